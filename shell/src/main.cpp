// The process entry: nothing of the program runs before this. It hands the libraries what this
// executable carries (the core archive, the password of its own encrypted archive), so a build
// without them fails to link rather than to start.
#include "qorn/app.h"
#include "qvfs/qvfs.h"

#ifndef QORN_ARCHIVE_PASSWORD
#error "QORN_ARCHIVE_PASSWORD: the build sets the executable's archive password"
#endif

extern "C" const unsigned char QornCore_archiveData[];
extern "C" const int32_t QornCore_archiveSize;

int main(int argc, char **argv) {
  Qvfs_setCoreArchive(QornCore_archiveData, QornCore_archiveSize);
  QornApp_setArchivePassword(QORN_ARCHIVE_PASSWORD);
  QornApp_run(ZynRuntime_init(argc, argv), QornApp_init, -1);
  return 0;
}
