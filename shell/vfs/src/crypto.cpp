// The "crypto" channel transform: AES-256 on each 16-byte block on its own, so encrypted archives
// can be read at any block boundary. Also the qorn::crypto package with ::qorn::crypto.
#include <cerrno>
#include <cstring>

#include "qvfs_internal.h"

namespace {

// Stacks a block cipher on a Tcl channel: reads pull whole 16-byte blocks from the channel below
// and decrypt them, writes gather bytes until a block is full and encrypt it. One CryptoChannel
// holds the state both directions share, and its position counts plain bytes from where the
// channel below stood at stacking. QornCrypto_stackChannel builds it and hands it to Tcl, which
// then drives it through kCryptoType until cryptoClose frees it. Seeks flush pending output, drop
// buffered input and restart at a block boundary.
constexpr int kBlock = 16;

struct CryptoChannel {
  Tcl_Channel channel = nullptr;
  Tcl_Channel below = nullptr;
  int directions = 0;
  int keyBits = 256;
  int keyBytes = 32;
  int blockSize = kBlock;
  // Offset in the channel below where the first block begins. Tcl_Tell gives -1 for a channel that
  // cannot seek, and cryptoWideSeek then refuses to move.
  int64_t start = 0;
  // Plain length, or -1 when unknown. Seeks are clamped to it and SEEK_END counts from it;
  // cryptoInput does not consult it.
  int64_t limit = -1;
  int64_t position = 0;
  unsigned char readBlock[kBlock];
  // Bytes of readBlock gathered so far. It survives between calls, so a block that arrives in
  // pieces is completed later.
  int readCount = 0;
  unsigned char plainBlock[kBlock];
  int plainAvailable = 0;
  int plainConsumed = 0;
  QornAesSchedule decryptKey;
  int decryptRounds = 0;
  unsigned char writeBlock[kBlock];
  int writePending = 0;
  unsigned char cipherBlock[kBlock];
  QornAesSchedule encryptKey;
  int encryptRounds = 0;
  unsigned char pad = 0x20;
};

// The volatile pointer keeps the compiler from dropping stores to memory that is about to be
// freed. Buffered plain text is cleared along with the schedules.
void wipeAndFree(CryptoChannel *c) {
  // The schedules are the key in another form: clear them before the block goes back.
  volatile unsigned char *p = reinterpret_cast<volatile unsigned char *>(c);
  for (size_t i = 0; i < sizeof *c; ++i) p[i] = 0;
  qvfs::release(c);
}

// Serves leftover plain bytes first, then decrypts another block. With toRead 20 and nothing
// buffered, it delivers 16 bytes, then 4 of the next block, leaving 12 for the next call.
int cryptoInput(void *data, char *buf, int toRead, int *errorCode) {
  auto *c = static_cast<CryptoChannel *>(data);
  int delivered = 0;
  *errorCode = 0;
  while (delivered < toRead) {
    if (c->plainAvailable > c->plainConsumed) {
      int n = c->plainAvailable - c->plainConsumed;
      if (n > toRead - delivered) n = toRead - delivered;
      // A null buf discards the bytes but still advances position; cryptoWideSeek uses this to
      // step into a block.
      if (buf) std::memcpy(buf + delivered, c->plainBlock + c->plainConsumed, size_t(n));
      delivered += n;
      c->plainConsumed += n;
      c->position += n;
      if (c->plainConsumed == c->plainAvailable) c->plainAvailable = c->plainConsumed = 0;
      continue;
    }
    while (c->readCount < kBlock) {
      Tcl_Size got = Tcl_ReadRaw(c->below, reinterpret_cast<char *>(c->readBlock) + c->readCount,
                                 kBlock - c->readCount);
      if (got > 0) {
        c->readCount += int(got);
        continue;
      }
      // Nothing more below: the end of its data, or an error or "try again" (a non-blocking
      // channel with nothing yet), which is passed on rather than taken for the end. Bytes
      // already delivered go first; the condition shows again at the next call. A partly
      // gathered block stays for the next call too.
      int code = got < 0 ? (Tcl_GetErrno() ? Tcl_GetErrno() : EIO)
                         : (Tcl_InputBlocked(c->below) ? EAGAIN : 0);
      // Zero with no error means end of data to Tcl, so a blocked channel has to reach the -1 path
      // with EAGAIN instead.
      if (delivered > 0 || code == 0) return delivered;
      *errorCode = code;
      return -1;
    }
    QornAes_decryptBlock(&c->decryptKey, c->decryptRounds, c->readBlock, c->plainBlock);
    c->readCount = 0;
    c->plainAvailable = kBlock;
    c->plainConsumed = 0;
  }
  return delivered;
}

int flushBlock(CryptoChannel *c, int *errorCode) {
  QornAes_encryptBlock(&c->encryptKey, c->encryptRounds, c->writeBlock, c->cipherBlock);
  // Cleared before the write, so the buffer is empty even after a failure and closing does not
  // send the same block again.
  c->writePending = 0;
  Tcl_Size wrote = Tcl_WriteRaw(c->below, reinterpret_cast<char *>(c->cipherBlock), kBlock);
  if (wrote != kBlock) {
    *errorCode = Tcl_GetErrno() ? Tcl_GetErrno() : EIO;
    return -1;
  }
  return 0;
}

// Writes out a partial block padded as at close, so bytes written before a seek land where they
// were written.
int flushPending(CryptoChannel *c, int *errorCode) {
  if (c->writePending == 0) return 0;
  // With 5 bytes pending, 11 pad bytes fill the block. Nothing in the stream records the padding,
  // so a reader needs the plain length from elsewhere.
  std::memset(c->writeBlock + c->writePending, c->pad, size_t(kBlock - c->writePending));
  return flushBlock(c, errorCode);
}

// Reports all bytes as taken although up to 15 may still wait in writeBlock. With 3 pending,
// writing 20 sends one block and leaves 7.
int cryptoOutput(void *data, const char *buf, int toWrite, int *errorCode) {
  auto *c = static_cast<CryptoChannel *>(data);
  *errorCode = 0;
  for (int i = 0; i < toWrite; ++i) {
    c->writeBlock[c->writePending++] = static_cast<unsigned char>(buf[i]);
    if (c->writePending == kBlock && flushBlock(c, errorCode) < 0) return -1;
  }
  c->position += toWrite;
  return toWrite;
}

int cryptoClose(void *data, Tcl_Interp *, int flags) {
  auto *c = static_cast<CryptoChannel *>(data);
  // Closing only one direction is refused, since both share this one record.
  if (flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) return EINVAL;
  int result = 0;
  int err = 0;
  // The final partial block can only go out here. An error is returned, but the record is freed
  // either way.
  if (flushPending(c, &err) < 0) result = err;
  wipeAndFree(c);
  return result;
}

long long cryptoWideSeek(void *data, long long offset, int mode, int *errorCode) {
  auto *c = static_cast<CryptoChannel *>(data);
  *errorCode = 0;
  // A mere position query must not reach the flush below, which would put padding in the middle of
  // the data.
  if (offset == 0 && mode == SEEK_CUR) return c->position;
  if (flushPending(c, errorCode) < 0) return -1;
  // Input gathered so far belongs to the old position and would be decrypted as part of the wrong
  // block.
  c->readCount = 0;
  c->plainAvailable = c->plainConsumed = 0;
  if (c->start < 0) {
    *errorCode = EINVAL;
    return -1;
  }
  // The driver below is called directly because Tcl_Seek acts on the top of the stack and would
  // come back here.
  Tcl_DriverWideSeekProc *belowSeek = Tcl_ChannelWideSeekProc(Tcl_GetChannelType(c->below));
  void *belowData = Tcl_GetChannelInstanceData(c->below);
  // Positions count from the transform's start; an offset that would pass the 64-bit range is
  // refused rather than wrapped.
  long long base;
  switch (mode) {
    case SEEK_SET:
      if (offset < 0) {
        *errorCode = EINVAL;
        return -1;
      }
      base = 0;
      break;
    case SEEK_CUR:
      base = c->position;
      break;
    case SEEK_END:
      if (c->limit >= 0) {
        base = c->limit;
      } else {
        int err = 0;
        long long end = belowSeek ? belowSeek(belowData, 0, SEEK_END, &err) : -1;
        if (end < 0) {
          *errorCode = EINVAL;
          return -1;
        }
        // Converts to a position relative to start: an end at 164 with start 100 gives 64.
        base = end - c->start;
      }
      break;
    default:
      *errorCode = EINVAL;
      return -1;
  }
  long long target;
  if (__builtin_add_overflow(base, offset, &target)) {
    *errorCode = EINVAL;
    return -1;
  }
  if (target < 0) target = 0;
  if (c->limit >= 0 && target > c->limit) target = c->limit;
  // Only block starts can be decrypted from. For target 37, r is 5: the channel below goes to
  // start + 32, then 5 plain bytes are read and dropped.
  long long r = target % kBlock;
  long long at;
  int err = 0;
  if (__builtin_add_overflow(c->start, target - r, &at) || !belowSeek ||
      belowSeek(belowData, at, SEEK_SET, &err) != at) {
    *errorCode = EINVAL;
    return -1;
  }
  // Set to the block start because cryptoInput adds the r skipped bytes itself.
  c->position = target - r;
  if (r > 0) {
    int readErr = 0;
    if (cryptoInput(c, nullptr, int(r), &readErr) != int(r)) {
      *errorCode = EINVAL;
      return -1;
    }
  }
  return c->position;
}

const Tcl_ChannelType kCryptoType = {
    .typeName = "crypto",
    .version = TCL_CHANNEL_VERSION_5,
    .closeProc = nullptr,
    .inputProc = cryptoInput,
    .outputProc = cryptoOutput,
    .seekProc = nullptr,
    .setOptionProc = nullptr,
    .getOptionProc = nullptr,
    .watchProc = qvfs::channelNoWatch,
    .getHandleProc = qvfs::channelNoHandle,
    .close2Proc = cryptoClose,
    .blockModeProc = qvfs::channelAcceptBlockMode,
    .flushProc = nullptr,
    .handlerProc = nullptr,
    .wideSeekProc = cryptoWideSeek,
    .threadActionProc = qvfs::channelNoThreadAction,
    .truncateProc = qvfs::channelRefuseTruncate,
};

Tcl_Mutex gInitMutex;
int gInitialised = 0;

int cryptoCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "chan password");
    return TCL_ERROR;
  }
  const char *name = Tcl_GetString(objv[1]);
  int mode = 0;
  Tcl_Channel chan = Tcl_GetChannel(interp, name, &mode);
  if (!chan) {
    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("channel \"%s\" doesn't exist", name));
    return TCL_ERROR;
  }
  Tcl_Size length = 0;
  unsigned char *password = Tcl_GetBytesFromObj(interp, objv[2], &length);
  if (!password) return TCL_ERROR;
  if (length > INT32_MAX) length = INT32_MAX;  // only the first 32 bytes matter anyway
  // The plain size is unknown here, so -1 makes SEEK_END ask the channel below for its end.
  if (!QornCrypto_stackChannel(interp, chan, mode & (TCL_READABLE | TCL_WRITABLE), -1, password,
                               int(length))) {
    Tcl_SetObjResult(interp,
                     Tcl_NewStringObj("cryptographic transformation initialization failed", -1));
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace

// Returns the new top channel, or null with the given channel left unstacked. A negative plainSize
// means unknown.
extern "C" Tcl_Channel QornCrypto_stackChannel(Tcl_Interp *interp, Tcl_Channel channel,
                                               int directions, int32_t plainSize,
                                               const unsigned char *password, int passwordLength) {
  directions &= TCL_READABLE | TCL_WRITABLE;
  if (!channel || !directions) return nullptr;
  auto *c = static_cast<CryptoChannel *>(qvfs::alloc(sizeof(CryptoChannel)));
  if (!c) return nullptr;
  // The allocator returns raw memory; this runs the field initialisers, such as limit and pad.
  new (c) CryptoChannel();
  c->directions = directions;
  c->below = channel;
  // Must be taken before stacking, while Tcl_Tell still reports the position of the channel below.
  c->start = Tcl_Tell(channel);
  c->limit = plainSize < 0 ? -1 : plainSize;
  unsigned char key[32] = {0};
  // The password bytes are the key itself: shorter ones are filled up with zeros, and bytes past
  // the 32nd are ignored.
  for (int i = 0; i < 32 && password && i < passwordLength; ++i) key[i] = password[i];
  if (directions & TCL_READABLE) c->decryptRounds = QornAes_setupDecrypt(&c->decryptKey, key, 256);
  if (directions & TCL_WRITABLE) c->encryptRounds = QornAes_setupEncrypt(&c->encryptKey, key, 256);
  volatile unsigned char *k = key;
  for (size_t i = 0; i < sizeof key; ++i) k[i] = 0;
  c->channel = Tcl_StackChannel(interp, &kCryptoType, c, directions, channel);
  // On success Tcl owns the record and frees it through cryptoClose; on failure that never runs,
  // so it is freed here.
  if (!c->channel) {
    wipeAndFree(c);
    return nullptr;
  }
  return c->channel;
}

// The command and the provided package belong to the interpreter passed in, so each interpreter
// needs its own call.
extern "C" int QornCrypto_packageInit(Tcl_Interp *interp) {
  Tcl_MutexLock(&gInitMutex);
  gInitialised = 1;
  Tcl_MutexUnlock(&gInitMutex);
  Tcl_CreateObjCommand(interp, "::qorn::crypto", cryptoCommand, nullptr, nullptr);
  return Tcl_PkgProvideEx(interp, "qorn::crypto", "2.2", nullptr);
}
