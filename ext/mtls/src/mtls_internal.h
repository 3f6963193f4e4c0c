// What the TLS package's sources share and its tests reach: the option table and option arrays,
// the context of one TLS channel with its mbedTLS objects, the channel driver's entry points and
// the process-wide crypto state.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/dhm.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crl.h>
#include <mbedtls/x509_crt.h>
#include <tcl.h>

#include <cstddef>

namespace mtls::detail {

// Slots of an option array, in the order of the option table (also the order ::mtls::init
// reports them in).
enum Option : int {
  kCadir,
  kCafile,
  kCertfile,
  kCert,
  kCipher,
  kCommand,
  kDhparams,
  kKeyfile,
  kKey,
  kModel,
  kPassword,
  kRequest,
  kRequire,
  kServer,
  kServername,
  kSsl2,
  kSsl3,
  kTls1,
  kTls11,
  kTls12,
  kTls13,
  kAlpn,
  kAutoservername,
  kCiphersuites,
  kPostHandshake,
  kSecurityLevel,
  kSessionId,
  kValidatecommand,
  kVcmd,
  kAccept,
  kOptionCount
};

// The option names, null-terminated for Tcl_GetIndexFromObjStruct.
extern const char *const kOptionNames[kOptionCount + 1];

// One value per option, each a Tcl value holding one reference, or null when unset.
struct MtlsConfig {
  Tcl_Obj *slot[kOptionCount];
};

enum MergeKind : int { kMergeReplace = 0, kMergeSet = 1, kMergeFill = 2 };

// A zeroed array, or null when out of memory.
MtlsConfig *Mtls_newConfig();
// Releases every value and the array; null is ignored.
void Mtls_freeConfig(MtlsConfig *config);
// Drops one slot's value.
void Mtls_clearOption(MtlsConfig *config, int slot);
// Stores value (taking a new reference) in the slot.
void Mtls_setOption(MtlsConfig *config, int slot, Tcl_Obj *value);
// The slot's text, or null when unset.
const char *Mtls_optionText(const MtlsConfig *config, int slot);

// Parses option/value pairs objv[first, objc) and merges them into target (when not null) with
// the given kind. 0, or 1 with the error result and errorCode set.
int Mtls_parseOptions(Tcl_Interp *interp, Tcl_Size first, Tcl_Size objc, Tcl_Obj *const objv[],
                      MtlsConfig *target, MergeKind kind);
// Merges source into target (set, fill or replace); slots left holding "" are cleared.
void Mtls_mergeOptions(const MtlsConfig *source, MtlsConfig *target, MergeKind kind);

// Sets the result from the format and errorCode to {MTLS code}; returns TCL_ERROR.
int Mtls_fail(Tcl_Interp *interp, const char *code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

enum State : int {
  kPreInit = 0,
  kInitialised = 1,
  kHandshaking = 2,
  kEstablished = 3,
  kFailed = 4
};
enum ErrorSlot : int { kErrComposed = 0, kErrMain = 1, kErrBackend = 2, kErrIo = 3 };
enum ContextFlag : int { kNonBlocking = 1, kClosed = 2 };
enum BioDirection : int { kBioRead = 0, kBioWrite = 1 };
// Results of the handshake steps.
enum HandshakeResult : int { kHandshakeDone = 0, kHandshakeFailed = 1, kHandshakeWouldBlock = 4 };

struct MtlsContext;
using MtlsMapProc = int (*)(int direction, int err, int result);

// What mbedTLS hands back to the I/O callbacks.
struct MtlsIo {
  MtlsMapProc map;
  Tcl_Interp *interp;
  MtlsContext *context;
};

struct MtlsContext {
  MtlsConfig *config;  // null once the interpreter is gone
  Tcl_Channel lower;
  Tcl_Channel upper;
  int pendingMask;
  Tcl_TimerToken timer;
  int flags;
  int state;
  char *errors[4];
  Tcl_Interp *interp;
  Tcl_Obj *command;
  MtlsIo io;
  bool objectsReady;  // the mbedTLS objects below were initialised
  mbedtls_ctr_drbg_context drbg;
  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  mbedtls_x509_crt ca;
  mbedtls_x509_crt own;
  mbedtls_x509_crl crl;
  mbedtls_pk_context key;
  mbedtls_dhm_context dhm;
  int *ciphers;
  char **alpn;
  int alpnCount;
};

// The channel type "mtls".
extern const Tcl_ChannelType kChannelType;

// A context in the pre-init state over the lower channel, tied to the interpreter (which may be
// null) and keeping the -command value; null when out of memory. Holds a use of the crypto state.
MtlsContext *Mtls_newContext(Tcl_Channel lower, Tcl_Interp *interp, Tcl_Obj *command);
// Configures the session from the options; the password (may be null) unlocks the key. 0 and
// the state initialised, or 1 with the error texts set.
int Mtls_setupSession(MtlsContext *context, const MtlsConfig *config, const char *password,
                      size_t passwordLength);
// Ends a context that no channel holds (set-up failed): the same steps as a close.
void Mtls_discardContext(MtlsContext *context);
// Frees everything of a context; Tcl_EventuallyFree's procedure.
void Mtls_freeContext(void *context);

// kHandshakeDone, kHandshakeWouldBlock or kHandshakeFailed.
int Mtls_doHandshake(MtlsContext *context);
// 0 done, 4 would block, otherwise the library's error code (with the error texts stored).
int Mtls_handshakeStep(MtlsContext *context);
// Byte count (0 at the end of the data), or -1 with *err set.
int Mtls_sessionRead(MtlsContext *context, char *buffer, int length, int *err);
int Mtls_sessionWrite(MtlsContext *context, const char *data, int length, int *err);

// Writes a formatted message (at most 511 characters) into an error slot.
void Mtls_setError(MtlsContext *context, int slot, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The composed error text (owned by the context).
const char *Mtls_errorText(MtlsContext *context);
// mbedTLS's send and receive callbacks over the lower channel (data is the context's MtlsIo).
int Mtls_bioSend(void *data, const unsigned char *buffer, size_t length);
int Mtls_bioRecv(void *data, unsigned char *buffer, size_t length);
// The mapping of the lower channel's results onto mbedTLS's I/O results.
int Mtls_mapBioResult(int direction, int err, int result);

// Session facts for status: 0 cipher suite name, 1 protocol name, 2 cipher key bits, 4 SHA-1 and
// 5 SHA-256 of the peer certificate (uppercase hex); null when the library has none.
Tcl_Obj *Mtls_sessionInfo(MtlsContext *context, int kind);

// The context of a channel whose top channel is of the type "mtls", else null.
MtlsContext *Mtls_topContext(Tcl_Channel channel);

// The process-wide crypto state (entropy and PSA), counted per user. 0, or -1 when PSA Crypto
// could not start (nothing is held then).
int Mtls_cryptoAcquire();
void Mtls_cryptoRelease();
// The entropy callback of every random generator: the shared entropy context under its mutex.
int Mtls_entropySource(void *unused, unsigned char *output, size_t length);

// The commands that stack TLS on channels.
int Mtls_socketCmd(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]);
int Mtls_importCmd(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]);

}  // namespace mtls::detail
