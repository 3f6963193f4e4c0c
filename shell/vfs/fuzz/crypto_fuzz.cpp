// Drives the crypto transform with arbitrary sequences of writes, reads, seeks and tells over a
// file, then reads the file back through a decrypting transform with a plain-size limit. Besides
// memory errors it checks what must hold whatever the sequence: the encrypted file is whole
// blocks, and tell agrees with what seek returned.
#include <tcl.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvfs/crypto.h"

namespace {

std::string gFile;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (gFile.empty()) {
    Tcl_FindExecutable(nullptr);
    gFile = "/tmp/qvfs_crypto_fuzz_" + std::to_string(getpid());
  }
  Tcl_Obj *path = Tcl_NewStringObj(gFile.c_str(), -1);
  Tcl_IncrRefCount(path);
  Tcl_Channel file = Tcl_FSOpenFileChannel(nullptr, path, "w+", 0644);
  if (!file) {
    Tcl_DecrRefCount(path);
    return 0;
  }
  Tcl_SetChannelOption(nullptr, file, "-translation", "binary");
  static const unsigned char kPassword[] = "crypto fuzz";
  Tcl_Channel chan =
      QornCrypto_stackChannel(nullptr, file, TCL_READABLE | TCL_WRITABLE, -1, kPassword, 11);
  check(chan != nullptr);
  char buffer[512];
  size_t at = 0;
  while (at + 1 < size) {
    uint8_t op = data[at++];
    uint8_t arg = data[at++];
    switch (op & 3) {
      case 0: {
        size_t n = arg + 1u;
        if (n > size - at) n = size - at;
        Tcl_Write(chan, reinterpret_cast<const char *>(data + at), Tcl_Size(n));
        at += n;
        break;
      }
      case 1:
        Tcl_Read(chan, buffer, arg * 2);
        break;
      case 2: {
        static const int kModes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        // Now and then an offset at the edge of the 64-bit range, which no position sum may wrap.
        long long offset = !(op & 0x20) ? int8_t(arg) * 5
                           : arg & 1    ? LLONG_MAX - (arg >> 1)
                                        : LLONG_MIN + (arg >> 1);
        long long target = Tcl_Seek(chan, offset, kModes[(op >> 2) % 3]);
        if (target >= 0) check(Tcl_Tell(chan) == target);
        break;
      }
      default:
        if (op & 4) Tcl_Flush(chan);
        Tcl_Tell(chan);
        break;
    }
  }
  Tcl_CloseEx(nullptr, chan, 0);

  Tcl_StatBuf *st = Tcl_AllocStatBuf();
  if (Tcl_FSStat(path, st) == 0) check(Tcl_GetSizeFromStat(st) % 16 == 0);
  Tcl_Free(st);
  // Read back with a limit taken from the input, seeking around it.
  Tcl_Channel back = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
  if (back) {
    Tcl_SetChannelOption(nullptr, back, "-translation", "binary");
    int32_t limit = size > 0 ? int32_t(data[0]) * 3 : -1;
    Tcl_Channel top = QornCrypto_stackChannel(nullptr, back, TCL_READABLE, limit, kPassword, 11);
    check(top != nullptr);
    while (Tcl_Read(top, buffer, sizeof buffer) > 0) {
    }
    Tcl_Seek(top, 7, SEEK_SET);
    Tcl_Read(top, buffer, 40);
    Tcl_Seek(top, -9, SEEK_END);
    Tcl_Read(top, buffer, sizeof buffer);
    Tcl_CloseEx(nullptr, top, 0);
  }
  Tcl_DecrRefCount(path);
  return 0;
}
