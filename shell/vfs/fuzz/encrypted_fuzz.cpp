// Feeds arbitrary archives to the encrypted road: the input's ZIP part is encrypted with a fixed
// password and given a trailer that the first input bytes may spoil (wrong magic, a plain size of
// their own, a cut trailer), behind a prefix of their chosen length. The result is mounted with
// the password as a file and from memory, walked, read and unmounted.
#include <tcl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvfs/crypto.h"
#include "qvfs/qvfs.h"

namespace {

Tcl_Interp *gInterp = nullptr;
std::string gFile;
const unsigned char kPassword[] = "fuzzpass";
const int kPasswordLength = 8;

const char kWalk[] = R"(
proc walk {dir} {
  foreach f [glob -nocomplain -directory $dir *] {
    if {[file isdirectory $f]} { walk $f; continue }
    if {[catch {open $f rb} ch]} continue
    catch {read $ch}
    catch {seek $ch 5; read $ch 20; seek $ch -17 end; read $ch}
    close $ch
  }
}
proc unmountAll {} {
  foreach id [lreverse [qvfs::mount]] { catch {qvfs::unmount $id} }
}
)";

// The archive the way the build tools seal one: prefix, the ZIP encrypted block by block with
// space padding, the 16-byte trailer.
std::string seal(const uint8_t *data, size_t size) {
  uint8_t mode = size > 0 ? data[0] : 0;
  uint32_t spoiledSize = 0;
  for (size_t i = 1; i < 5 && i < size; ++i) spoiledSize |= uint32_t(data[i]) << (8 * (i - 1));
  size_t prefixLength = size > 5 ? data[5] : 0;
  size_t skip = size < 6 ? size : 6;
  std::string zip(reinterpret_cast<const char *>(data + skip), size - skip);

  unsigned char key[32] = {0};
  std::memcpy(key, kPassword, kPasswordLength);
  QornAesSchedule schedule;
  int rounds = QornAes_setupEncrypt(&schedule, key, 256);
  std::string out(prefixLength, 'P');
  std::string padded = zip;
  padded.append((16 - padded.size() % 16) % 16, ' ');
  for (size_t at = 0; at < padded.size(); at += 16) {
    unsigned char block[16];
    QornAes_encryptBlock(&schedule, rounds, reinterpret_cast<const unsigned char *>(&padded[at]),
                         block);
    out.append(reinterpret_cast<const char *>(block), 16);
  }
  uint32_t plain = (mode & 1) ? spoiledSize : uint32_t(zip.size());
  out += (mode & 2) ? "QCVX" : "QCVF";
  for (int i = 0; i < 4; ++i) out += char((plain >> (8 * i)) & 0xff);
  out.append(8, '\0');
  if (mode & 4) out.pop_back();
  return out;
}

void unmountAll() { Tcl_Eval(gInterp, "unmountAll"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!gInterp) {
    Tcl_FindExecutable(nullptr);
    gInterp = Tcl_CreateInterp();
    Qvfs_packageInit(gInterp);
    Tcl_Eval(gInterp, kWalk);
    gFile = "/tmp/qvfs_encrypted_fuzz_" + std::to_string(getpid());
  }
  if (size > (1u << 24)) return 0;
  std::string sealed = seal(data, size);
  FILE *out = std::fopen(gFile.c_str(), "wb");
  if (!out) return 0;
  std::fwrite(sealed.data(), 1, sealed.size(), out);
  std::fclose(out);

  Tcl_Obj *path = Tcl_NewStringObj(gFile.c_str(), -1);
  Tcl_Obj *fileMount = Tcl_NewStringObj("/fuzz/file", -1);
  Tcl_Obj *memoryMount = Tcl_NewStringObj("/fuzz/memory", -1);
  Tcl_IncrRefCount(path);
  Tcl_IncrRefCount(fileMount);
  Tcl_IncrRefCount(memoryMount);
  if (Qvfs_mountFile(gInterp, path, fileMount, kPassword, kPasswordLength, 1))
    Tcl_Eval(gInterp, "walk /fuzz/file");
  if (Qvfs_mountMemoryCopy(gInterp, reinterpret_cast<const unsigned char *>(sealed.data()),
                           int32_t(sealed.size()), memoryMount, kPassword, kPasswordLength, 1))
    Tcl_Eval(gInterp, "walk /fuzz/memory");
  unmountAll();
  Tcl_DecrRefCount(memoryMount);
  Tcl_DecrRefCount(fileMount);
  Tcl_DecrRefCount(path);
  return 0;
}
