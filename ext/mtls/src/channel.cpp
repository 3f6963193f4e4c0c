// The channel type "mtls": TLS records carried over a lower Tcl channel through mbedTLS's I/O
// callbacks, the handshake run lazily on the first read or write, the lower channel's events
// relayed upwards, and the error texts that every command reports.
#include <mbedtls/error.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/ssl_ciphersuites.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mtls_internal.h"
#include "zynsal/mem.h"

namespace mtls::detail {
namespace {

// Size of each allocated error slot and of the scratch text for library messages. Longer text is
// cut by vsnprintf to 511 characters plus the terminator.
constexpr size_t kErrorSize = 512;
char kNoErrorBuffer[] = "Could not initialize error buffer due to out of memory";

// A slot counts as set when it holds a non-empty text.
const char *errorIn(const MtlsContext *c, int slot) {
  const char *text = c->errors[slot];
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// These four codes mean that the same call can be repeated later, so callers must not record an
// error or fail the channel for them.
bool wouldBlock(int ret) {
  return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE ||
         ret == MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS || ret == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS;
}

void setLibraryError(MtlsContext *c, int ret) {
  char text[kErrorSize];
  mbedtls_strerror(ret, text, sizeof text);
  Mtls_setError(c, kErrBackend, "%s", text);
}

// The failure road of input and output: the channel is failed for good and its error carries
// the composed text.
int failChannel(MtlsContext *c) {
  // The state is set first so that later reads and writes stop in Mtls_doHandshake instead of
  // touching the session again. Tcl takes the error as an option list whose last word is the
  // message, and -1 is the driver's failure result.
  c->state = kFailed;
  Tcl_Obj *words[3] = {Tcl_NewStringObj("-errorcode", -1), Tcl_NewIntObj(-1),
                       Tcl_NewStringObj(Mtls_errorText(c), -1)};
  Tcl_SetChannelError(c->upper, Tcl_NewListObj(3, words));
  return -1;
}

bool nonBlocking(const MtlsContext *c) { return (c->flags & kNonBlocking) != 0; }

// Reads decrypted bytes, finishing the handshake first if necessary. When no data is ready, a
// non-blocking channel gets EAGAIN, while a blocking one goes round the loop, again through the
// handshake check. A result of 0 is passed on as end of file and is not a failure.
int inputProc(void *data, char *buffer, int toRead, int *errorCode) {
  auto *c = static_cast<MtlsContext *>(data);
  *errorCode = 0;
  for (;;) {
    int hs = Mtls_doHandshake(c);
    if (hs == kHandshakeWouldBlock) {
      if (nonBlocking(c)) {
        *errorCode = EAGAIN;
        return -1;
      }
      continue;
    }
    if (hs == kHandshakeFailed) {
      *errorCode = EPROTO;
      return failChannel(c);
    }
    int err = 0;
    int got = Mtls_sessionRead(c, buffer, toRead, &err);
    if (got >= 0) return got;
    if (err == EAGAIN) {
      if (nonBlocking(c)) {
        *errorCode = EAGAIN;
        return -1;
      }
      continue;
    }
    *errorCode = err;
    return failChannel(c);
  }
}

// Makes one handshake attempt and one write. A lack of progress is reported as EAGAIN whatever the
// blocking mode, and a count below toWrite is a valid result that leaves the rest for Tcl to offer
// again.
int outputProc(void *data, const char *buffer, int toWrite, int *errorCode) {
  auto *c = static_cast<MtlsContext *>(data);
  *errorCode = 0;
  int hs = Mtls_doHandshake(c);
  if (hs == kHandshakeWouldBlock) {
    *errorCode = EAGAIN;
    return -1;
  }
  if (hs == kHandshakeFailed) {
    *errorCode = EPROTO;
    return failChannel(c);
  }
  int err = 0;
  int written = Mtls_sessionWrite(c, buffer, toWrite, &err);
  if (written >= 0) return written;
  if (err == EAGAIN) {
    *errorCode = EAGAIN;
    return -1;
  }
  *errorCode = err;
  return failChannel(c);
}

int setOptionProc(void *data, Tcl_Interp *interp, const char *name, const char *value) {
  auto *c = static_cast<MtlsContext *>(data);
  // Options are handed straight to the lower channel's driver, with that channel's own instance
  // data. If its driver has no option procedure, the name is rejected.
  Tcl_DriverSetOptionProc *proc = Tcl_ChannelSetOptionProc(Tcl_GetChannelType(c->lower));
  if (proc == nullptr) return Tcl_BadChannelOption(interp, name, nullptr);
  return proc(Tcl_GetChannelInstanceData(c->lower), interp, name, value);
}

int getOptionProc(void *data, Tcl_Interp *interp, const char *name, Tcl_DString *out) {
  auto *c = static_cast<MtlsContext *>(data);
  Tcl_DriverGetOptionProc *proc = Tcl_ChannelGetOptionProc(Tcl_GetChannelType(c->lower));
  // A null name asks for all options, so a lower driver without any simply adds nothing; only a
  // named option is an error.
  if (proc == nullptr)
    return name == nullptr ? TCL_OK : Tcl_BadChannelOption(interp, name, nullptr);
  return proc(Tcl_GetChannelInstanceData(c->lower), interp, name, out);
}

void notifyTimer(void *data) {
  auto *c = static_cast<MtlsContext *>(data);
  // Timer and mask are cleared before the notification, so an event relayed while the handler runs
  // schedules a fresh timer instead of being lost or merged into this one.
  c->timer = nullptr;
  int mask = c->pendingMask;
  c->pendingMask = 0;
  if (mask == 0 || (c->flags & kClosed) != 0) return;
  // A channel handler may close the channel; the context outlives this call.
  Tcl_Preserve(c);
  Tcl_NotifyChannel(c->upper, mask);
  Tcl_Release(c);
}

// Events arriving within a millisecond reach the TLS channel as one notification.
void relay(MtlsContext *c, int mask) {
  // Bits that are already pending leave the running timer alone; a new bit restarts it. With
  // TCL_READABLE pending, another readable event changes nothing, but a writable one makes the
  // mask hold both and the 1 ms wait begin again.
  if ((c->pendingMask & mask) == mask) return;
  c->pendingMask |= mask;
  if (c->timer != nullptr) Tcl_DeleteTimerHandler(c->timer);
  c->timer = Tcl_CreateTimerHandler(1, notifyTimer, c);
}

// Input that no event of the lower channel will announce: plaintext the TLS layer decrypted but
// has not handed out yet, a record it holds unprocessed, or bytes the lower channel had buffered
// before TLS was stacked on it.
bool hasHiddenInput(const MtlsContext *c) {
  // The session is queried only once it is initialised and established; before that, only the
  // lower channel's buffer can hold input.
  if (c->objectsReady && c->state == kEstablished &&
      (mbedtls_ssl_get_bytes_avail(&c->ssl) > 0 || mbedtls_ssl_check_pending(&c->ssl) != 0)) {
    return true;
  }
  return Tcl_ChannelBuffered(c->lower) > 0;
}

// Interest is passed to the lower driver, whose events come back through handlerProc. Hidden input
// would cause no such event, so a readable notification is scheduled here; without it a reader
// could wait forever for data that has already arrived.
void watchProc(void *data, int mask) {
  auto *c = static_cast<MtlsContext *>(data);
  Tcl_DriverWatchProc *proc = Tcl_ChannelWatchProc(Tcl_GetChannelType(c->lower));
  if (proc != nullptr) proc(Tcl_GetChannelInstanceData(c->lower), mask);
  if ((mask & TCL_READABLE) != 0 && hasHiddenInput(c)) relay(c, TCL_READABLE);
}

int getHandleProc(void *data, int direction, void **handle) {
  auto *c = static_cast<MtlsContext *>(data);
  return Tcl_GetChannelHandle(c->lower, direction, handle);
}

int blockModeProc(void *data, int mode) {
  auto *c = static_cast<MtlsContext *>(data);
  if (mode == TCL_MODE_NONBLOCKING) {
    c->flags |= kNonBlocking;
  } else {
    c->flags &= ~kNonBlocking;
  }
  return 0;
}

// Returning 0 tells Tcl that the event is consumed at this level. The channel's users see it when
// notifyTimer fires.
int handlerProc(void *data, int mask) {
  relay(static_cast<MtlsContext *>(data), mask);
  return 0;
}

// Drops everything tied to the interpreter. The null interp also marks the context as detached,
// which detachInterp tests to avoid a second release.
void releaseInterpValues(MtlsContext *c) {
  Mtls_freeConfig(c->config);
  c->config = nullptr;
  if (c->command != nullptr) Tcl_DecrRefCount(c->command);
  c->command = nullptr;
  c->interp = nullptr;
  c->io.interp = nullptr;
}

// The interpreter's deletion callback holds the context (Tcl_Preserve) until it has run or been
// cancelled, so that neither order of channel close and interpreter deletion touches freed memory.
void interpDeleted(void *data, Tcl_Interp *) {
  auto *c = static_cast<MtlsContext *>(data);
  releaseInterpValues(c);
  Tcl_Release(c);
}

void detachInterp(MtlsContext *c) {
  // While the interpreter is being deleted its callbacks can no longer be cancelled; the pending
  // one lets the context go when it runs.
  if (c->interp == nullptr || Tcl_InterpDeleted(c->interp)) return;
  // Cancelling the callback means interpDeleted will not run, so its two duties, dropping the
  // values and giving back the Tcl_Preserve from Mtls_newContext, are done here.
  Tcl_DontCallWhenDeleted(c->interp, interpDeleted, c);
  releaseInterpValues(c);
  Tcl_Release(c);
}

// Safe to repeat, since kClosed makes later calls return at once; close2Proc, Mtls_discardContext
// and Mtls_freeContext all rely on this. The close notice goes out through the lower channel, so
// that channel must still exist. The timer holds no reference to the context and must be deleted
// before the memory can go.
void closeContext(MtlsContext *c) {
  if ((c->flags & kClosed) != 0) return;
  if (c->state == kEstablished) mbedtls_ssl_close_notify(&c->ssl);
  if (c->timer != nullptr) Tcl_DeleteTimerHandler(c->timer);
  c->timer = nullptr;
  c->flags |= kClosed;
  detachInterp(c);
}

int close2Proc(void *data, Tcl_Interp *, int flags) {
  // Closing only one direction is refused. A full close arrives with neither flag, and the memory
  // is then freed once no Tcl_Preserve is outstanding.
  if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) return EINVAL;
  auto *c = static_cast<MtlsContext *>(data);
  closeContext(c);
  Tcl_EventuallyFree(c, Mtls_freeContext);
  return 0;
}

Tcl_Obj *hexDigest(const unsigned char *digest, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Room for two digits for each of at most 32 bytes, with no terminator because the length is
  // passed on. The byte 0xAF becomes "AF".
  char text[64];
  for (size_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[digest[i] >> 4];
    text[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return Tcl_NewStringObj(text, static_cast<Tcl_Size>(2 * length));
}

}  // namespace

// The address of this table identifies the channel type in Mtls_topContext. The plain close slot
// is null because closing goes through close2Proc.
const Tcl_ChannelType kChannelType = {
    "mtls",        TCL_CHANNEL_VERSION_5, nullptr,   inputProc,     outputProc, nullptr,
    setOptionProc, getOptionProc,         watchProc, getHandleProc, close2Proc, blockModeProc,
    nullptr,       handlerProc,           nullptr,   nullptr,       nullptr,
};

int Mtls_bioSend(void *data, const unsigned char *buffer, size_t length) {
  auto *io = static_cast<MtlsIo *>(data);
  MtlsContext *c = io->context;
  // Cleared so that an errno left by an earlier call is not mistaken for the outcome of this
  // write.
  Tcl_SetErrno(0);
  Tcl_Size written =
      Tcl_WriteRaw(c->lower, reinterpret_cast<const char *>(buffer), static_cast<Tcl_Size>(length));
  if (written == static_cast<Tcl_Size>(length)) return static_cast<int>(written);
  int err = Tcl_GetErrno();
  if (err != 0 && err != EAGAIN) {
    Mtls_setError(c, kErrIo, "unsuccessful write: %s (%d)", Tcl_ErrnoMsg(err), err);
  }
  return io->map(kBioWrite, err, static_cast<int>(written));
}

int Mtls_bioRecv(void *data, unsigned char *buffer, size_t length) {
  auto *io = static_cast<MtlsIo *>(data);
  MtlsContext *c = io->context;
  if (length == 0) return 0;
  Tcl_SetErrno(0);
  Tcl_Size got =
      Tcl_ReadRaw(c->lower, reinterpret_cast<char *>(buffer), static_cast<Tcl_Size>(length));
  if (got > 0) return static_cast<int>(got);
  int err = Tcl_GetErrno();
  if (err != 0 && err != EAGAIN) {
    Mtls_setError(c, kErrIo, "unsuccessful read: %s (%d)", Tcl_ErrnoMsg(err), err);
  }
  // End of file must be tested before mapping, because the map turns a result of 0 into "want
  // read" and the handshake or read would then be retried on a finished connection. mbedTLS takes
  // 0 as the end of the connection.
  if (Tcl_Eof(c->lower)) return 0;
  return io->map(kBioRead, err, static_cast<int>(got));
}

// The buffer is allocated on first use and then overwritten by later errors in the same slot.
// Arguments must not point into the slot being written, which is why Mtls_errorText composes into
// a slot of its own.
void Mtls_setError(MtlsContext *c, int slot, const char *format, ...) {
  if (c->errors[slot] == nullptr) {
    auto *buffer = static_cast<char *>(ZynMem_alloc(kErrorSize));
    c->errors[slot] = buffer != nullptr ? buffer : kNoErrorBuffer;
  }
  if (c->errors[slot] == kNoErrorBuffer) return;
  va_list args;
  va_start(args, format);
  vsnprintf(c->errors[slot], kErrorSize, format, args);
  va_end(args);
}

// The main text leads, or the backend text if there is none; the others follow with labels.
// "Handshake failed" with backend text "X" gives "Handshake failed. SSL backend: X". The result
// belongs to the context and changes with the next call.
const char *Mtls_errorText(MtlsContext *c) {
  const char *main = errorIn(c, kErrMain);
  const char *io = errorIn(c, kErrIo);
  const char *backend = errorIn(c, kErrBackend);
  if (main != nullptr) {
    if (io != nullptr && backend != nullptr) {
      Mtls_setError(c, kErrComposed, "%s. IO error: %s. SSL backend: %s", main, io, backend);
    } else if (io != nullptr) {
      Mtls_setError(c, kErrComposed, "%s. IO error: %s", main, io);
    } else if (backend != nullptr) {
      Mtls_setError(c, kErrComposed, "%s. SSL backend: %s", main, backend);
    } else {
      Mtls_setError(c, kErrComposed, "%s", main);
    }
  } else if (backend == nullptr) {
    Mtls_setError(c, kErrComposed, "%s", io != nullptr ? io : "Unknown error");
  } else if (io != nullptr) {
    Mtls_setError(c, kErrComposed, "%s. IO error: %s", backend, io);
  } else {
    Mtls_setError(c, kErrComposed, "%s", backend);
  }
  return c->errors[kErrComposed];
}

// Translates a raw channel result for mbedTLS. A write of 300 out of 500 bytes stays 300, and -1
// with EAGAIN becomes "want write". A read of 0 or one with EAGAIN becomes "want read", while any
// other read error becomes 0, which ends the connection.
int Mtls_mapBioResult(int direction, int err, int result) {
  if (direction == kBioWrite) {
    return result < 0 && err == EAGAIN ? MBEDTLS_ERR_SSL_WANT_WRITE : result;
  }
  if (result > 0) return result;
  if (result == 0 || err == EAGAIN) return MBEDTLS_ERR_SSL_WANT_READ;
  return 0;
}

// Returns null, with nothing held, if memory or the crypto acquisition fails. The context starts
// in kPreInit, where Mtls_doHandshake refuses to run, so the caller has to set up the session and
// move the state on. The command is kept only when an interpreter is given.
MtlsContext *Mtls_newContext(Tcl_Channel lower, Tcl_Interp *interp, Tcl_Obj *command) {
  auto *c = static_cast<MtlsContext *>(ZynMem_calloc(1, sizeof(MtlsContext)));
  if (c == nullptr) return nullptr;
  if (Mtls_cryptoAcquire() != 0) {
    ZynMem_free(c);
    return nullptr;
  }
  c->lower = lower;
  c->state = kPreInit;
  c->io.map = Mtls_mapBioResult;
  c->io.context = c;
  if (interp != nullptr) {
    c->interp = interp;
    c->io.interp = interp;
    if (command != nullptr) {
      c->command = command;
      Tcl_IncrRefCount(command);
    }
    Tcl_Preserve(c);
    Tcl_CallWhenDeleted(interp, interpDeleted, c);
  }
  return c;
}

void Mtls_discardContext(MtlsContext *c) {
  closeContext(c);
  Tcl_EventuallyFree(c, Mtls_freeContext);
}

void Mtls_freeContext(void *data) {
  auto *c = static_cast<MtlsContext *>(data);
  closeContext(c);
  // The TLS objects are freed only if they were initialised. The session goes first because it
  // refers to the configuration, which in turn refers to the certificates and key.
  if (c->objectsReady) {
    mbedtls_ssl_free(&c->ssl);
    mbedtls_ssl_config_free(&c->conf);
    mbedtls_ctr_drbg_free(&c->drbg);
    mbedtls_x509_crt_free(&c->ca);
    mbedtls_x509_crt_free(&c->own);
    mbedtls_pk_free(&c->key);
    mbedtls_x509_crl_free(&c->crl);
    mbedtls_dhm_free(&c->dhm);
  }
  ZynMem_free(c->ciphers);
  ZynMem_free(c->alpn);
  for (char *&text : c->errors) {
    if (text != kNoErrorBuffer) ZynMem_free(text);
  }
  Mtls_cryptoRelease();
  ZynMem_free(c);
}

// Advances the handshake by one attempt and is cheap once established. kFailed is final. Success
// is 0 and other step results are library codes, so kHandshakeWouldBlock must differ from all of
// those.
int Mtls_doHandshake(MtlsContext *c) {
  if (c->state == kEstablished) return kHandshakeDone;
  if (c->state == kPreInit || c->state == kFailed) return kHandshakeFailed;
  c->state = kHandshaking;
  int step = Mtls_handshakeStep(c);
  if (step == 0) {
    c->state = kEstablished;
    return kHandshakeDone;
  }
  if (step == kHandshakeWouldBlock) return kHandshakeWouldBlock;
  Mtls_setError(c, kErrMain, "Handshake failed");
  c->state = kFailed;
  return kHandshakeFailed;
}

int Mtls_handshakeStep(MtlsContext *c) {
  int ret = mbedtls_ssl_handshake(&c->ssl);
  if (ret == 0) return 0;
  if (wouldBlock(ret)) return kHandshakeWouldBlock;
  if (ret == MBEDTLS_ERR_SSL_HELLO_VERIFY_REQUIRED) {
    Mtls_setError(c, kErrBackend, "unexpected HELLO_VERIFY_REQUIRED");
    return ret;
  }
  // The verify flags are read only for a certificate failure. If they are 0, the general library
  // text is used instead.
  uint32_t flags =
      ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED ? mbedtls_ssl_get_verify_result(&c->ssl) : 0;
  if (flags == 0) {
    setLibraryError(c, ret);
    return ret;
  }
  // One reason a line, each behind the prefix; the lines become one text joined by ";".
  char reasons[256];
  reasons[0] = '\0';
  mbedtls_x509_crt_verify_info(reasons, sizeof reasons, " ", flags);
  size_t length = strlen(reasons);
  // The trailing newline is removed first so that no ";" ends the text: " A\n B\n" becomes " A;
  // B". The leading space comes from the prefix, hence none after the colon in the message.
  if (length > 0 && reasons[length - 1] == '\n') reasons[--length] = '\0';
  for (size_t i = 0; i < length; ++i) {
    if (reasons[i] == '\n') reasons[i] = ';';
  }
  Mtls_setError(c, kErrBackend, "Certificate verification failed:%s", reasons);
  return ret;
}

// A session ticket is not application data, so the read is simply repeated. The peer's close
// notice becomes 0 with no error, which inputProc reports as end of file. Early data counts as
// "try again", and other codes become ECONNRESET with the reason in the backend slot.
int Mtls_sessionRead(MtlsContext *c, char *buffer, int length, int *err) {
  int ret;
  do {
    ret = mbedtls_ssl_read(&c->ssl, reinterpret_cast<unsigned char *>(buffer),
                           static_cast<size_t>(length));
  } while (ret == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET);
  if (ret >= 0) {
    *err = 0;
    return ret;
  }
  if (wouldBlock(ret) || ret == MBEDTLS_ERR_SSL_RECEIVED_EARLY_DATA) {
    *err = EAGAIN;
    return -1;
  }
  if (ret == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    *err = 0;
    return 0;
  }
  *err = ECONNRESET;
  if (ret == MBEDTLS_ERR_SSL_CLIENT_RECONNECT) {
    Mtls_setError(c, kErrBackend, "The client initiated a reconnect from the same port");
  } else {
    setLibraryError(c, ret);
  }
  return -1;
}

int Mtls_sessionWrite(MtlsContext *c, const char *data, int length, int *err) {
  int ret = mbedtls_ssl_write(&c->ssl, reinterpret_cast<const unsigned char *>(data),
                              static_cast<size_t>(length));
  if (ret >= 0) {
    *err = 0;
    return ret;
  }
  if (wouldBlock(ret)) {
    *err = EAGAIN;
    return -1;
  }
  *err = ECONNRESET;
  setLibraryError(c, ret);
  return -1;
}

// Returns a new object without a reference, or null when the kind is unknown or the value is
// unavailable. Kinds 4 and 5 hash the peer certificate's raw encoding into 40 or 64 hex digits.
Tcl_Obj *Mtls_sessionInfo(MtlsContext *c, int kind) {
  switch (kind) {
    case 0:
    case 1: {
      const char *text =
          kind == 0 ? mbedtls_ssl_get_ciphersuite(&c->ssl) : mbedtls_ssl_get_version(&c->ssl);
      return text != nullptr ? Tcl_NewStringObj(text, -1) : nullptr;
    }
    case 2: {
      const mbedtls_ssl_ciphersuite_t *suite =
          mbedtls_ssl_ciphersuite_from_id(mbedtls_ssl_get_ciphersuite_id_from_ssl(&c->ssl));
      if (suite == nullptr) return nullptr;
      return Tcl_NewWideIntObj(
          static_cast<Tcl_WideInt>(mbedtls_ssl_ciphersuite_get_cipher_key_bitlen(suite)));
    }
    case 4:
    case 5: {
      const mbedtls_x509_crt *peer = mbedtls_ssl_get_peer_cert(&c->ssl);
      if (peer == nullptr || peer->raw.p == nullptr) return nullptr;
      unsigned char digest[32];
      if (kind == 4) {
        if (mbedtls_sha1(peer->raw.p, peer->raw.len, digest) != 0) return nullptr;
        return hexDigest(digest, 20);
      }
      if (mbedtls_sha256(peer->raw.p, peer->raw.len, digest, 0) != 0) return nullptr;
      return hexDigest(digest, 32);
    }
    default:
      return nullptr;
  }
}

MtlsContext *Mtls_topContext(Tcl_Channel channel) {
  Tcl_Channel top = Tcl_GetTopChannel(channel);
  // Only the top of the stack is examined, so a TLS channel with another transformation stacked
  // above it yields null.
  if (Tcl_GetChannelType(top) != &kChannelType) return nullptr;
  return static_cast<MtlsContext *>(Tcl_GetChannelInstanceData(top));
}

}  // namespace mtls::detail
