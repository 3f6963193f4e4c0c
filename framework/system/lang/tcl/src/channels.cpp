// The two bridges: a system-layer stream over a Tcl channel ("tclchannel"), and a Tcl channel over
// a system-layer stream ("zynstream"). The channel tells Tcl when the stream can be read or
// written, so file events fire; events that re-arm from inside a handler wait for the next pass
// of the event loop, so timers and other sources keep their turn.
#include <cerrno>
#include <cstring>

#include "zynsal/format.h"
#include "zynsal/mem.h"
#include "zyntcl_internal.h"

namespace {

// ---- "tclchannel" streams ----

struct ChannelStreamData {
  Tcl_Channel channel;
  Tcl_Interp *interp;  // registration interpreter: always null
  int registered;
};

Tcl_Channel channelOf(ZynStream *stream) {
  auto *d = static_cast<ChannelStreamData *>(ZynStream_getData(stream));
  return d ? d->channel : nullptr;
}

int channelRead(ZynStream *stream, void *buffer, int count) {
  Tcl_Channel c = channelOf(stream);
  if (!c) return -1;
  if (count < 1) return 0;
  const Tcl_Size got = Tcl_Read(c, static_cast<char *>(buffer), count);
  if (got != 0) return (int)got;
  return Tcl_Eof(c) ? -1 : 0;
}

int channelRewind(ZynStream *stream) {
  Tcl_Channel c = channelOf(stream);
  if (!c) return 0;
  return Tcl_Seek(c, 0, SEEK_SET) == 0 ? 0 : -1;
}

int64_t channelSize(ZynStream *stream) {
  Tcl_Channel c = channelOf(stream);
  if (!c) return -1;
  const Tcl_WideInt here = Tcl_Seek(c, 0, SEEK_CUR);
  if (here < 0) return -1;
  const Tcl_WideInt end = Tcl_Seek(c, 0, SEEK_END);
  if (end < here) return -1;
  if (Tcl_Seek(c, here, SEEK_SET) != here) return -1;
  return end - here;
}

int channelSeek(ZynStream *stream, uint64_t offset) {
  Tcl_Channel c = channelOf(stream);
  if (!c || offset > (uint64_t)INT64_MAX) return -1;
  return Tcl_Seek(c, (Tcl_WideInt)offset, SEEK_SET) == (Tcl_WideInt)offset ? 0 : -1;
}

int channelWrite(ZynStream *stream, const void *bytes, int count) {
  Tcl_Channel c = channelOf(stream);
  if (!c) return -1;
  if (count == 0) return 0;
  const Tcl_Size written = Tcl_Write(c, static_cast<const char *>(bytes), count);
  return written < 0 ? -1 : (int)written;
}

int channelFlush(ZynStream *stream) {
  Tcl_Channel c = channelOf(stream);
  if (!c) return 0;
  return Tcl_Flush(c) == TCL_OK ? 0 : -1;
}

int channelClose(ZynStream *stream) {
  auto *d = static_cast<ChannelStreamData *>(ZynStream_getData(stream));
  if (!d) return -1;
  if (d->channel) {
    if (ZynStream_isWritable(stream)) Tcl_Flush(d->channel);
    if (d->registered) {
      if (ZynStream_ownsHandle(stream)) {
        Tcl_UnregisterChannel(nullptr, d->channel);
      } else {
        Tcl_DetachChannel(nullptr, d->channel);
      }
    }
  }
  ZynMem_free(d);
  return 0;
}

// ---- "zynstream" channels ----

struct StreamChannel;

// A queued notification; its owner is cleared when the channel no longer wants it.
struct ChannelEvent {
  Tcl_Event header;
  StreamChannel *owner;
};

struct StreamChannel {
  ZynStream *stream;
  ChannelEvent *pendingEvent;
  int watchMask;
  Tcl_Channel channel;
  Tcl_TimerToken rearm;  // a notification waiting for the next pass of the event loop
  int notifying;         // inside Tcl_NotifyChannel for this channel
};

Tcl_Mutex gCounterMutex;
uint64_t gCounter = 0;

void detachPending(StreamChannel *s) {
  if (s->pendingEvent) s->pendingEvent->owner = nullptr;
  s->pendingEvent = nullptr;
  if (s->rearm) Tcl_DeleteTimerHandler(s->rearm);
  s->rearm = nullptr;
}

int streamEventProc(Tcl_Event *event, int flags);

void queueEvent(StreamChannel *s) {
  auto *e = static_cast<ChannelEvent *>(Tcl_Alloc(sizeof(ChannelEvent)));
  e->header.proc = streamEventProc;
  e->header.nextPtr = nullptr;
  e->owner = s;
  s->pendingEvent = e;
  Tcl_QueueEvent(&e->header, TCL_QUEUE_TAIL);
}

void rearmLater(void *data) {
  auto *s = static_cast<StreamChannel *>(data);
  s->rearm = nullptr;
  if (s->watchMask && !s->pendingEvent) queueEvent(s);
}

// What the stream can serve of the watched readiness.
int readiness(StreamChannel *s) {
  int ready = 0;
  if (ZynStream_isReadable(s->stream)) ready |= TCL_READABLE;
  if (ZynStream_isWritable(s->stream)) ready |= TCL_WRITABLE;
  return ready & s->watchMask;
}

int streamEventProc(Tcl_Event *event, int flags) {
  StreamChannel *s = reinterpret_cast<ChannelEvent *>(event)->owner;
  if (!s) return 1;
  if (!(flags & TCL_FILE_EVENTS)) return 0;
  s->pendingEvent = nullptr;
  const int ready = readiness(s);
  if (ready) {
    // A handler may close the channel: the record stays until this notification is over.
    Tcl_Preserve(s);
    s->notifying = 1;
    Tcl_NotifyChannel(s->channel, ready);
    s->notifying = 0;
    Tcl_Release(s);
  }
  return 1;
}

void streamWatch(void *instance, int mask) {
  auto *s = static_cast<StreamChannel *>(instance);
  s->watchMask = mask;
  if (mask == 0) {
    detachPending(s);
    return;
  }
  if (s->pendingEvent || s->rearm) return;
  if (s->notifying) {
    s->rearm = Tcl_CreateTimerHandler(0, rearmLater, s);
    return;
  }
  queueEvent(s);
}

void freeStreamChannel(void *block) {
  auto *s = static_cast<StreamChannel *>(block);
  ZynStream_release(s->stream);
  Tcl_Free(block);
}

int streamClose2(void *instance, Tcl_Interp *, int flags) {
  if (flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) return EINVAL;
  auto *s = static_cast<StreamChannel *>(instance);
  detachPending(s);
  s->watchMask = 0;
  Tcl_EventuallyFree(s, freeStreamChannel);
  return 0;
}

int streamInput(void *instance, char *buffer, int toRead, int *errorCode) {
  auto *s = static_cast<StreamChannel *>(instance);
  *errorCode = 0;
  if (toRead == 0) return 0;
  const int got = ZynStream_read(s->stream, buffer, toRead);
  if (got > 0) return got;
  if (got == 0) {
    // Nothing now is not the end: Tcl sees EAGAIN and keeps the channel open.
    *errorCode = EAGAIN;
    return -1;
  }
  if (ZynStream_atEnd(s->stream)) return 0;
  *errorCode = ENODATA;
  return -1;
}

int streamOutput(void *instance, const char *bytes, int toWrite, int *errorCode) {
  auto *s = static_cast<StreamChannel *>(instance);
  *errorCode = 0;
  if (toWrite == 0) return 0;
  if (!ZynStream_isWritable(s->stream)) {
    *errorCode = EINVAL;
    return -1;
  }
  // A stream that takes nothing has failed for good (its writer gave up); reporting 0 would make
  // Tcl offer the same bytes again forever.
  const int64_t written = ZynStream_write(s->stream, bytes, toWrite);
  if (written <= 0) {
    *errorCode = EIO;
    return -1;
  }
  return (int)written;
}

long long streamWideSeek(void *instance, long long offset, int mode, int *errorCode) {
  auto *s = static_cast<StreamChannel *>(instance);
  // The base of the offset; an end that the stream cannot tell, or a sum beyond 64 bits, is no
  // position to go to.
  long long base;
  switch (mode) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = (long long)ZynStream_tell(s->stream);
      break;
    case SEEK_END:
      base = (long long)ZynStream_getSize(s->stream);
      break;
    default:
      Tcl_Panic("illegal seek-mode specified");
      return -1;
  }
  long long position;
  if (base < 0 || __builtin_add_overflow(offset, base, &position) || position < 0 ||
      ZynStream_seek(s->stream, (uint64_t)position) != 0) {
    *errorCode = EINVAL;
    return -1;
  }
  *errorCode = 0;
  return position;
}

int streamGetOption(void *, Tcl_Interp *interp, const char *name, Tcl_DString *) {
  if (name) return Tcl_BadChannelOption(interp, name, "");
  return TCL_OK;
}

int streamGetHandle(void *, int, void **) { return TCL_ERROR; }

int streamBlockMode(void *, int) { return 0; }

int streamTruncate(void *, long long) { return EINVAL; }

void streamThreadAction(void *instance, int action) {
  if (action != TCL_CHANNEL_THREAD_REMOVE) return;
  auto *s = static_cast<StreamChannel *>(instance);
  detachPending(s);
  s->watchMask = 0;
}

// Tcl 9's channel type has no legacy close or 32-bit seek: those slots stay empty.
const Tcl_ChannelType kStreamChannelType = {
    "zynstream",     TCL_CHANNEL_VERSION_5,
    nullptr,  // close
    streamInput,     streamOutput,
    nullptr,  // seek
    nullptr,  // set option
    streamGetOption, streamWatch,           streamGetHandle, streamClose2, streamBlockMode,
    nullptr,  // flush
    nullptr,  // handler
    streamWideSeek,  streamThreadAction,    streamTruncate,
};

}  // namespace

namespace zyntcl::detail {

const Tcl_ChannelType *streamChannelType() { return &kStreamChannelType; }

void primeChannelCounter() {
  Tcl_MutexLock(&gCounterMutex);
  Tcl_MutexUnlock(&gCounterMutex);
}

}  // namespace zyntcl::detail

ZynStream *ZynTcl_newChannelStream(Tcl_Channel channel, int write) {
  if (!channel) return nullptr;
  auto *d = static_cast<ChannelStreamData *>(ZynMem_alloc(sizeof(ChannelStreamData)));
  if (!d) return nullptr;
  *d = ChannelStreamData{channel, nullptr, 1};
  Tcl_RegisterChannel(nullptr, channel);
  ZynStream *stream =
      write ? ZynStream_newWriter("tclchannel", d, channelWrite, channelFlush, channelClose)
            : ZynStream_newReader("tclchannel", d, channelRead, channelRewind, channelClose);
  if (!stream) {
    Tcl_UnregisterChannel(nullptr, channel);
    ZynMem_free(d);
    return nullptr;
  }
  if (!write) {
    ZynStream_setSizeCallback(stream, channelSize);
    ZynStream_setSeekCallback(stream, channelSeek);
  }
  return stream;
}

Tcl_Channel ZynTcl_newStreamChannel(Tcl_Interp *, ZynStream *stream) {
  if (!stream || (!ZynStream_isReadable(stream) && !ZynStream_isWritable(stream))) return nullptr;
  auto *s = static_cast<StreamChannel *>(Tcl_AttemptAlloc(sizeof(StreamChannel)));
  if (!s) return nullptr;
  *s = StreamChannel{ZynStream_retain(stream), nullptr, 0, nullptr, nullptr, 0};
  Tcl_MutexLock(&gCounterMutex);
  const uint64_t number = gCounter++;
  Tcl_MutexUnlock(&gCounterMutex);
  char name[40];
  ZynFormat_snprintf(name, sizeof name, "zynstream%llu", (unsigned long long)number);
  s->channel = Tcl_CreateChannel(&kStreamChannelType, name, s, TCL_READABLE | TCL_WRITABLE);
  if (!s->channel) {
    ZynStream_release(s->stream);
    Tcl_Free(s);
    return nullptr;
  }
  Tcl_SetChannelOption(nullptr, s->channel, "-buffering", "none");
  Tcl_SetChannelOption(nullptr, s->channel, "-blocking", "0");
  return s->channel;
}
