// Channels of the archive file system: "qvfschan" reads one entry (stored or inflated on the fly)
// and "qvfsmemchan" serves memory archives, so memory and file archives share one code path.
#include <zlib.h>

#include <cerrno>

#include "qvfs_internal.h"
#include "zyndigest/crc.h"

namespace {

// Compressed input is fetched in pieces: small ones through a Tcl stream (it buffers itself),
// larger ones by positional reads from a file, one system call each.
constexpr int kStreamInput = 4096;
constexpr int kFileInput = 65536;
// Large entries get a larger channel buffer, up to the largest Tcl allows (1 MiB), so Tcl asks
// for more per call. Stored data from a file: each call is one positional read straight into
// Tcl's buffer, so fewer calls are fewer system calls. Inflating: zlib's fast path stops ~258
// bytes before the end of each output area and every call copies its last 32 KiB into the
// window, which costs a third more with Tcl's default 4 KiB and still a few per cent at 256 KiB.
// Small entries keep the default.
constexpr int64_t kMaxBuffer = 1048576;

void sizeBuffer(Tcl_Channel chan, int64_t size) {
  if (size > 4096) Tcl_SetChannelBufferSize(chan, Tcl_Size(size < kMaxBuffer ? size : kMaxBuffer));
}

// An entry's data comes from one of three places: a Tcl stream over the archive (encrypted
// archives, archives inside other file systems), the archive's bytes in memory, or the archive
// file read positionally at dataStart + offset (neither stream nor memory).
struct EntryChannel {
  int64_t remaining = 0;
  int64_t compressedLeft = 0;
  int64_t compressedSize = 0;
  int64_t position = 0;
  int64_t dataStart = 0;
  int mode = 0;
  Tcl_Channel stream = nullptr;
  const unsigned char *memory = nullptr;  // the entry's data in memory
  unsigned char *input = nullptr;
  int inputSize = 0;
  z_stream z;
  bool zActive = false;
  QvfsArchive *archive = nullptr;
  // CRC of what was delivered, valid while the entry is read front to back without a seek.
  uint32_t expectedCrc = 0;
  uint32_t crc = 0;
  bool crcValid = true;
  int failed = 0;  // a sticky read error: the error code returned by every later read
};

voidpf zAlloc(voidpf, uInt items, uInt size) {
  uint64_t n = uint64_t(items) * size;
  return n > SIZE_MAX ? nullptr : qvfs::alloc(size_t(n));
}
void zFree(voidpf, voidpf p) { qvfs::release(p); }

bool initInflate(EntryChannel *e) {
  if (e->zActive) inflateEnd(&e->z);
  e->zActive = false;
  if (!e->memory && !e->input) {
    e->inputSize = e->stream ? kStreamInput : kFileInput;
    e->input = static_cast<unsigned char *>(qvfs::alloc(size_t(e->inputSize)));
    if (!e->input) return false;
  }
  std::memset(&e->z, 0, sizeof e->z);
  e->z.zalloc = zAlloc;
  e->z.zfree = zFree;
  // Entry data is raw deflate; no zlib wrapper, so nothing but our own CRC check is verified.
  if (inflateInit2_(&e->z, -MAX_WBITS, "1.3.1", int(sizeof(z_stream))) != Z_OK) {
    qvfs::release(e->input);
    e->input = nullptr;
    return false;
  }
  e->zActive = true;
  e->compressedLeft = e->compressedSize;
  if (e->memory) {
    // All compressed bytes are at hand; sizes come from a 32-bit field, so they fit.
    e->z.next_in = const_cast<Bytef *>(e->memory);
    e->z.avail_in = uInt(e->compressedSize);
    e->compressedLeft = 0;
  }
  return true;
}

// The error code of a failed read from where the entry's data comes from.
int readError(const EntryChannel *e) {
  int code = e->stream ? Tcl_GetErrno() : errno;
  return code ? code : EIO;
}

// The next piece of compressed input into the input buffer: its size, or -1 with the error.
int64_t fetchInput(EntryChannel *e, int *errorCode) {
  int64_t want = e->compressedLeft < e->inputSize ? e->compressedLeft : e->inputSize;
  int64_t got;
  if (e->stream) {
    got = Tcl_Read(e->stream, reinterpret_cast<char *>(e->input), want);
  } else {
    int64_t at = e->dataStart + (e->compressedSize - e->compressedLeft);
    got = qvfs::Archive_readAt(e->archive, at, e->input, want);
  }
  if (got < 0) {
    *errorCode = readError(e);
    return -1;
  }
  // A short piece means the archive ends inside the entry's data (a file cut short).
  if (got == 0) {
    *errorCode = EIO;
    return -1;
  }
  return got;
}

// Stored data into buf: n bytes or -1 with the error.
int readStored(EntryChannel *e, char *buf, int64_t n, int *errorCode) {
  if (e->memory) {
    if (e->crcValid) {
      e->crc = ZynCrc32_copy(e->crc, buf, e->memory + e->position, uint64_t(n));
    } else {
      std::memcpy(buf, e->memory + e->position, size_t(n));
    }
    return 0;
  }
  int64_t got = e->stream ? Tcl_Read(e->stream, buf, n)
                          : qvfs::Archive_readAt(e->archive, e->dataStart + e->position, buf, n);
  if (got < 0) {
    *errorCode = readError(e);
    return -1;
  }
  if (got < n) {
    *errorCode = e->failed = EIO;  // the archive ends inside the entry's data
    return -1;
  }
  if (e->crcValid) e->crc = ZynCrc32_compute(e->crc, buf, uint64_t(n));
  return 0;
}

int entryInput(void *data, char *buf, int toRead, int *errorCode) {
  auto *e = static_cast<EntryChannel *>(data);
  *errorCode = 0;
  if (e->failed) {
    *errorCode = e->failed;
    return -1;
  }
  int64_t n = toRead < e->remaining ? toRead : e->remaining;
  if (n <= 0) return 0;
  if (e->mode != qvfs::ENTRY_DEFLATED) {
    if (readStored(e, buf, n, errorCode) < 0) return -1;
  } else {
    e->z.next_out = reinterpret_cast<Bytef *>(buf);
    e->z.avail_out = uInt(n);
    while (e->z.avail_out > 0) {
      if (e->z.avail_in == 0 && e->compressedLeft > 0) {
        int64_t got = fetchInput(e, errorCode);
        if (got < 0) {
          e->failed = *errorCode;
          return -1;
        }
        e->compressedLeft -= got;
        e->z.next_in = e->input;
        e->z.avail_in = uInt(got);
      }
      int rc = inflate(&e->z, Z_NO_FLUSH);
      if (rc == Z_OK) continue;
      if (rc == Z_STREAM_END && e->z.avail_out == 0) break;
      // Z_BUF_ERROR here means the compressed data ran out before the promised size.
      *errorCode = e->failed = (rc == Z_STREAM_END || rc == Z_BUF_ERROR) ? Z_DATA_ERROR : rc;
      return -1;
    }
    if (e->crcValid) e->crc = ZynCrc32_compute(e->crc, buf, uint64_t(n));
  }
  e->remaining -= n;
  e->position += n;
  if (e->remaining == 0 && e->crcValid && e->crc != e->expectedCrc) {
    *errorCode = e->failed = EIO;
    return -1;
  }
  return int(n);
}

int entryOutput(void *, const char *, int, int *errorCode) {
  *errorCode = EINVAL;
  return -1;
}

long long entryWideSeek(void *data, long long offset, int mode, int *errorCode) {
  auto *e = static_cast<EntryChannel *>(data);
  *errorCode = 0;
  int64_t size = e->position + e->remaining;
  int64_t base = mode == SEEK_CUR ? e->position : mode == SEEK_END ? size : 0;
  // A sum past the 64-bit range lies beyond either end, where the position is clamped anyway.
  int64_t target;
  if (__builtin_add_overflow(base, int64_t(offset), &target)) target = offset > 0 ? size : 0;
  if (target < 0) target = 0;
  if (target > size) target = size;
  if (e->mode == qvfs::ENTRY_METHOD93) return e->position;
  if (target == e->position) return target;
  e->crcValid = false;
  if (e->mode == qvfs::ENTRY_STORED) {
    if (e->stream &&
        Tcl_Seek(e->stream, e->dataStart + target, SEEK_SET) != e->dataStart + target) {
      *errorCode = EINVAL;
      return -1;
    }
    e->position = target;
    e->remaining = size - target;
    return target;
  }
  if (target < e->position) {
    if (!initInflate(e) ||
        (e->stream && Tcl_Seek(e->stream, e->dataStart, SEEK_SET) != e->dataStart)) {
      *errorCode = EINVAL;
      return -1;
    }
    e->failed = 0;
    e->remaining = size;
    e->position = 0;
  }
  char scratch[4096];
  while (e->position < target) {
    int64_t piece = target - e->position < 4096 ? target - e->position : 4096;
    int err = 0;
    if (entryInput(e, scratch, int(piece), &err) <= 0) {
      *errorCode = err ? err : EIO;
      return -1;
    }
  }
  return e->position;
}

int entryClose(void *data, Tcl_Interp *, int flags) {
  if (flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) return EINVAL;
  auto *e = static_cast<EntryChannel *>(data);
  if (e->zActive) inflateEnd(&e->z);
  qvfs::release(e->input);
  if (e->stream) Tcl_CloseEx(nullptr, e->stream, 0);
  QvfsArchive_adjustOpenCount(e->archive, -1);
  qvfs::Archive_release(e->archive);
  qvfs::release(e);
  return 0;
}

const Tcl_ChannelType kEntryType = {
    .typeName = "qvfschan",
    .version = TCL_CHANNEL_VERSION_5,
    .closeProc = nullptr,
    .inputProc = entryInput,
    .outputProc = entryOutput,
    .seekProc = nullptr,
    .setOptionProc = nullptr,
    .getOptionProc = nullptr,
    .watchProc = qvfs::channelNoWatch,
    .getHandleProc = qvfs::channelNoHandle,
    .close2Proc = entryClose,
    .blockModeProc = qvfs::channelAcceptBlockMode,
    .flushProc = nullptr,
    .handlerProc = nullptr,
    .wideSeekProc = entryWideSeek,
    .threadActionProc = qvfs::channelNoThreadAction,
    .truncateProc = qvfs::channelRefuseTruncate,
};

// ---- Memory channel ------------------------------------------------------------------------

struct MemChannel;

struct MemEvent {
  Tcl_Event header;
  MemChannel *owner;  // null once detached
};

struct MemChannel {
  int64_t position = 0;
  int64_t allocated = 0;
  int64_t length = 0;
  unsigned char *data = nullptr;
  int borrowed = 0;
  Tcl_Channel channel = nullptr;
  MemEvent *pending = nullptr;
  int watchMask = 0;
};

void detachEvent(MemChannel *m) {
  if (m->pending) {
    m->pending->owner = nullptr;
    m->pending = nullptr;
  }
}

int memEventProc(Tcl_Event *ev, int flags) {
  auto *me = reinterpret_cast<MemEvent *>(ev);
  if (!me->owner) return 1;
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  MemChannel *m = me->owner;
  m->pending = nullptr;
  int mask = m->watchMask & (TCL_READABLE | TCL_WRITABLE);
  if (mask) Tcl_NotifyChannel(m->channel, mask);
  return 1;
}

int memInput(void *data, char *buf, int toRead, int *errorCode) {
  auto *m = static_cast<MemChannel *>(data);
  *errorCode = 0;
  if (toRead == 0) return 0;
  if (m->length <= m->position) {
    *errorCode = EAGAIN;
    return -1;
  }
  int64_t n = m->length - m->position;
  if (n > toRead) n = toRead;
  std::memcpy(buf, m->data + m->position, size_t(n));
  m->position += n;
  return int(n);
}

int memOutput(void *data, const char *buf, int toWrite, int *errorCode) {
  auto *m = static_cast<MemChannel *>(data);
  *errorCode = 0;
  if (toWrite <= 0) return 0;
  // Borrowed bytes are never written. Taking nothing would make Tcl retry the flush forever,
  // so the write is refused.
  if (m->borrowed) {
    *errorCode = EINVAL;
    return -1;
  }
  int64_t end = m->position + toWrite;
  if (end > m->allocated) {
    int64_t grow = m->allocated + 512 > end ? m->allocated + 512 : end;
    auto *d = static_cast<unsigned char *>(qvfs::realloc(m->data, size_t(grow)));
    if (!d) {
      *errorCode = ENOMEM;
      return -1;
    }
    m->data = d;
    m->allocated = grow;
  }
  std::memcpy(m->data + m->position, buf, size_t(toWrite));
  m->position = end;
  if (m->length < m->position) m->length = m->position;
  return toWrite;
}

long long memWideSeek(void *data, long long offset, int mode, int *errorCode) {
  auto *m = static_cast<MemChannel *>(data);
  *errorCode = 0;
  long long base;
  switch (mode) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = m->position;
      break;
    case SEEK_END:
      base = m->length;
      break;
    default:
      *errorCode = EINVAL;
      return -1;
  }
  long long target;
  if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > m->length) {
    *errorCode = EINVAL;
    return -1;
  }
  m->position = target;
  return target;
}

int memTruncate(void *data, long long length) {
  auto *m = static_cast<MemChannel *>(data);
  if (length < 0) return EINVAL;
  if (m->borrowed) return length == m->length ? 0 : EINVAL;
  if (length > m->allocated) {
    auto *d = static_cast<unsigned char *>(Tcl_AttemptRealloc(m->data, size_t(length)));
    if (!d) return ENOMEM;
    m->data = d;
    m->allocated = length;
  } else if (length < m->allocated / 2) {
    int64_t keep = length > 512 ? length : 512;
    if (keep < m->allocated) {
      if (auto *d = static_cast<unsigned char *>(qvfs::realloc(m->data, size_t(keep)))) {
        m->data = d;
        m->allocated = keep;
      }
    }
  }
  if (length > m->length) std::memset(m->data + m->length, 0, size_t(length - m->length));
  m->length = length;
  if (m->position > m->length) m->position = m->length;
  return 0;
}

int memGetOption(void *data, Tcl_Interp *interp, const char *name, Tcl_DString *ds) {
  auto *m = static_cast<MemChannel *>(data);
  char num[24];
  if (!name || !*name) {
    Tcl_DStringAppendElement(ds, "-length");
    Tcl_DStringAppendElement(ds, qvfs::decimal(num, uint64_t(m->length)));
    Tcl_DStringAppendElement(ds, "-allocated");
    Tcl_DStringAppendElement(ds, qvfs::decimal(num, uint64_t(m->allocated)));
    return TCL_OK;
  }
  if (!std::strcmp(name, "-length") || !std::strcmp(name, "-allocated")) {
    Tcl_DStringAppend(ds, qvfs::decimal(num, uint64_t(name[1] == 'l' ? m->length : m->allocated)),
                      -1);
    return TCL_OK;
  }
  Tcl_SetErrno(EINVAL);
  return Tcl_BadChannelOption(interp, name, "length allocated");
}

void memWatch(void *data, int mask) {
  auto *m = static_cast<MemChannel *>(data);
  if (mask && !m->pending) {
    auto *ev = static_cast<MemEvent *>(Tcl_Alloc(sizeof(MemEvent)));
    ev->header.proc = memEventProc;
    ev->owner = m;
    m->pending = ev;
    Tcl_QueueEvent(&ev->header, TCL_QUEUE_TAIL);
  } else if (!mask) {
    detachEvent(m);
  }
  m->watchMask = mask;
}

void memThreadAction(void *data, int action) {
  auto *m = static_cast<MemChannel *>(data);
  if (action == TCL_CHANNEL_THREAD_REMOVE) {
    detachEvent(m);
    m->watchMask = 0;
  }
}

int memClose(void *data, Tcl_Interp *, int flags) {
  if (flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) return EINVAL;
  auto *m = static_cast<MemChannel *>(data);
  if (!m->borrowed) qvfs::release(m->data);
  detachEvent(m);
  qvfs::release(m);
  return 0;
}

const Tcl_ChannelType kMemType = {
    .typeName = "qvfsmemchan",
    .version = TCL_CHANNEL_VERSION_5,
    .closeProc = nullptr,
    .inputProc = memInput,
    .outputProc = memOutput,
    .seekProc = nullptr,
    .setOptionProc = nullptr,
    .getOptionProc = memGetOption,
    .watchProc = memWatch,
    .getHandleProc = qvfs::channelNoHandle,
    .close2Proc = memClose,
    .blockModeProc = qvfs::channelAcceptBlockMode,
    .flushProc = nullptr,
    .handlerProc = nullptr,
    .wideSeekProc = memWideSeek,
    .threadActionProc = memThreadAction,
    .truncateProc = memTruncate,
};

}  // namespace

Tcl_Channel QvfsEntryChannel_new(QvfsArchive *archive, Tcl_Channel stream, Tcl_Obj *name,
                                 int64_t dataStart, int64_t size, int64_t compressedSize, int mode,
                                 uint32_t crc) {
  if (mode < 0 || !archive || !name || (!stream && !qvfs::Archive_isPositional(archive)))
    return nullptr;
  auto *e = static_cast<EntryChannel *>(qvfs::alloc(sizeof(EntryChannel)));
  if (!e) return nullptr;
  new (e) EntryChannel();
  e->stream = stream;
  e->archive = archive;
  e->dataStart = dataStart;
  if (!stream && archive->memory) e->memory = archive->memory + dataStart;
  e->mode = mode;
  e->expectedCrc = crc;
  e->crcValid = mode != qvfs::ENTRY_METHOD93;
  e->remaining = size;
  e->compressedLeft = e->compressedSize = compressedSize;
  bool ok = !stream || Tcl_Tell(stream) == dataStart ||
            Tcl_Seek(stream, dataStart, SEEK_SET) == dataStart;
  if (ok && mode == qvfs::ENTRY_DEFLATED) ok = initInflate(e);
  Tcl_Channel chan =
      ok ? Tcl_CreateChannel(&kEntryType, Tcl_GetString(name), e, TCL_READABLE) : nullptr;
  if (!chan) {
    if (e->zActive) inflateEnd(&e->z);
    qvfs::release(e->input);
    qvfs::release(e);
    return nullptr;
  }
  qvfs::Archive_retain(archive);
  sizeBuffer(chan, size);
  return chan;
}

Tcl_Channel QvfsMemChannel_new(const unsigned char *bytes, int64_t length) {
  auto *m = static_cast<MemChannel *>(qvfs::alloc(sizeof(MemChannel)));
  if (!m) return nullptr;
  new (m) MemChannel();
  if (length > 0 && bytes) {
    m->data = const_cast<unsigned char *>(bytes);
    m->allocated = m->length = length;
    m->borrowed = 1;
  } else if (length > 0) {
    m->data = static_cast<unsigned char *>(qvfs::alloc(size_t(length)));
    if (!m->data) {
      qvfs::release(m);
      return nullptr;
    }
    m->allocated = length;
  }
  Tcl_Obj *name = Qvfs_uniqueName("zchan");
  Tcl_IncrRefCount(name);
  m->channel = Tcl_CreateChannel(&kMemType, Tcl_GetString(name), m, TCL_READABLE | TCL_WRITABLE);
  Tcl_DecrRefCount(name);
  if (!m->channel) {
    if (!m->borrowed) qvfs::release(m->data);
    qvfs::release(m);
    return nullptr;
  }
  Tcl_SetChannelOption(nullptr, m->channel, "-buffering", "none");
  Tcl_SetChannelOption(nullptr, m->channel, "-blocking", "0");
  return m->channel;
}
