// The mtls package: its init, the ::mtls:: commands and their ::tls:: aliases, the package
// configuration, and the crypto state that every interpreter and channel of the process shares.
#include <mbedtls/entropy.h>
#include <mbedtls/ssl_ciphersuites.h>
#include <psa/crypto.h>

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "mtls/mtls.h"
#include "mtls_internal.h"
#include "zynsal/mem.h"

namespace mtls::detail {
namespace {

// Loading the package takes one use of the process-wide crypto state, makes one set of defaults
// for the interpreter and hands it to each command as client data. The init command rewrites those
// defaults in place, so what it sets is there for later commands of the same interpreter. The
// channel commands here look up the channel's context, act on its state and report errors through
// Mtls_fail. Deleting the interpreter drops its crypto use and frees the defaults, and the last
// use to go tears the shared state down.
const char kVersion[] = "1.1.0";
const char kBackendName[] = "mbedTLS 3.6.3";
const char kBuildInfo[] = "1.1.0+qorn-1.1.0.gcc-1501.no-optimize";

// gCryptoMutex guards the use count with the set-up and teardown that depend on it. gEntropyMutex
// only serialises draws, so gathering entropy does not hold up a thread that acquires or releases.
Tcl_Mutex gCryptoMutex;
Tcl_Mutex gEntropyMutex;
int gCryptoUses = 0;
mbedtls_entropy_context gEntropy;

// Scripts read this through ::mtls::pkgconfig. The protocol flags have to agree with ciphersCmd
// and protocolsCmd, and the null pair ends the table for Tcl_RegisterConfig.
const Tcl_Config kPackageConfig[] = {
    {"version", kVersion},
    {"client", "1"},
    {"server", "1"},
    {"ssl2,protocol", "0"},
    {"ssl3,protocol", "0"},
    {"tls1,protocol", "0"},
    {"tls1.1,protocol", "0"},
    {"tls1.2,protocol", "1"},
    {"tls1.3,protocol", "1"},
    {"version,backend", "3.6.3"},
    {"name,backend", kBackendName},
    {"type,backend", "mbedtls"},
    {nullptr, nullptr},
};

const char *const kProtocols[] = {"ssl2", "ssl3", "tls1", "tls1.1", "tls1.2", "tls1.3", nullptr};
// Positions in kProtocols, counted from 0; a name inserted before "tls1.2" would shift both.
enum { kProtoTls12 = 4, kProtoTls13 = 5 };
const char *const kLevels[] = {"none", "error", "warning", "info", "debug", "trace", nullptr};

// The channel argument of handshake and status: it must exist and carry TLS on top.
MtlsContext *tlsChannel(Tcl_Interp *interp, Tcl_Obj *name, const char *missing) {
  // The missing argument is a format that takes the channel name as its one %s. After a null
  // return the interpreter already holds the error.
  Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(name), nullptr);
  if (chan == nullptr) {
    Mtls_fail(interp, "WRONGARGS", missing, Tcl_GetString(name));
    return nullptr;
  }
  MtlsContext *c = Mtls_topContext(chan);
  if (c == nullptr) {
    Mtls_fail(interp, "WRONGARGS", "bad channel \"%s\": not a TLS channel", Tcl_GetString(name));
  }
  return c;
}

int initCmd(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *defaults = static_cast<MtlsConfig *>(data);
  if (Mtls_parseOptions(interp, 1, objc, objv, defaults, kMergeReplace) != 0) return TCL_ERROR;
  // These three are dropped before the dictionary is built, so the result describes the defaults
  // as later commands will find them.
  for (int slot : {kModel, kServer, kServername}) Mtls_clearOption(defaults, slot);
  Tcl_Obj *result = Tcl_NewDictObj();
  for (int slot = 0; slot < kOptionCount; ++slot) {
    if (defaults->slot[slot] == nullptr) continue;
    Tcl_DictObjPut(nullptr, result, Tcl_NewStringObj(kOptionNames[slot], -1), defaults->slot[slot]);
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int handshakeCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "channel");
    return TCL_ERROR;
  }
  MtlsContext *c = tlsChannel(interp, objv[1], "invalid channel \"%s\" specified");
  if (c == nullptr) return TCL_ERROR;
  // Only these two states have handshake work left; an established channel goes straight to the
  // switch and answers true again. A step that does not fail may still leave the handshake
  // unfinished, which gives false.
  if (c->state == kInitialised || c->state == kHandshaking) {
    if (Mtls_doHandshake(c) == kHandshakeFailed) {
      return Mtls_fail(interp, "INTERNAL", "%s", Mtls_errorText(c));
    }
  }
  switch (c->state) {
    case kPreInit:
      return Mtls_fail(interp, "WRONGSTATE", "channel TLS context is in pre-init state");
    case kInitialised:
      return Mtls_fail(interp, "INTERNAL", "the channel is in an unexpected state");
    case kHandshaking:
    case kEstablished:
      Tcl_SetObjResult(interp, Tcl_NewBooleanObj(c->state == kEstablished));
      return TCL_OK;
    default:
      return Mtls_fail(interp, "INTERNAL", "%s", Mtls_errorText(c));
  }
}

int statusCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2 && objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "?-local? channel");
    return TCL_ERROR;
  }
  if (objc == 3 && strcmp(Tcl_GetString(objv[1]), "-local") != 0) {
    return Mtls_fail(interp, "WRONGARGS",
                     "unknown flag \"%s\" is specified where \"-local\" is expected",
                     Tcl_GetString(objv[1]));
  }
  MtlsContext *c = tlsChannel(interp, objv[objc - 1], "invalid channel \"%s\" specified");
  if (c == nullptr) return TCL_ERROR;
  Tcl_Obj *result = Tcl_NewDictObj();
  if (c->state == kEstablished) {
    static const struct {
      const char *key;
      int kind;
    } kFields[] = {
        {"version", 1}, {"cipher", 0}, {"sbits", 2}, {"sha1_hash", 4}, {"sha256_hash", 5}};
    for (const auto &field : kFields) {
      if (Tcl_Obj *value = Mtls_sessionInfo(c, field.kind)) {
        Tcl_DictObjPut(nullptr, result, Tcl_NewStringObj(field.key, -1), value);
      }
    }
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int unimportCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "channel");
    return TCL_ERROR;
  }
  const char *name = Tcl_GetString(objv[1]);
  Tcl_Channel chan = Tcl_GetChannel(interp, name, nullptr);
  if (chan == nullptr) {
    return Mtls_fail(interp, "WRONGARGS", "can not find channel named \"%s\"", name);
  }
  if (Mtls_topContext(chan) == nullptr) {
    return Mtls_fail(interp, "WRONGARGS", "bad channel \"%s\": not a TLS channel", name);
  }
  // Unstacking takes off whatever layer is on top, so the check above is what keeps this from
  // removing another transformation.
  return Tcl_UnstackChannel(interp, Tcl_GetTopChannel(chan));
}

int ciphersCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc < 2 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "protocol ?verbose? ?supported?");
    return TCL_ERROR;
  }
  int protocol;
  if (Tcl_GetIndexFromObjStruct(nullptr, objv[1], kProtocols, sizeof(char *), "protocol", 0,
                                &protocol) != TCL_OK) {
    return Mtls_fail(interp, "WRONGARGS", "unknown protocol \"%s\" specified",
                     Tcl_GetString(objv[1]));
  }
  // Indexed by argument position, hence the two nulls for the command name and the protocol; objc
  // is at most 4, so i stops at 3.
  static const char *const kFlagNames[] = {nullptr, nullptr, "verbose", "supported"};
  for (Tcl_Size i = 2; i < objc; ++i) {
    int flag;
    if (Tcl_GetBooleanFromObj(nullptr, objv[i], &flag) != TCL_OK) {
      return Mtls_fail(interp, "WRONGARGS", "expected boolean value for %s arg but got \"%s\"",
                       kFlagNames[i], Tcl_GetString(objv[i]));
    }
  }
  if (protocol != kProtoTls12 && protocol != kProtoTls13) {
    return Mtls_fail(interp, "WRONGPROTO", "%s: protocol not supported", kProtocols[protocol]);
  }
  Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
  for (const int *id = mbedtls_ssl_list_ciphersuites(); *id != 0; ++id) {
    const mbedtls_ssl_ciphersuite_t *suite = mbedtls_ssl_ciphersuite_from_id(*id);
    if (suite == nullptr) continue;
    // A suite counts if its version range reaches the protocol asked for. One whose minimum and
    // maximum are both TLS 1.2 is listed for tls1.2, but fails the maximum test for tls1.3.
    bool usable = protocol == kProtoTls12
                      ? suite->MBEDTLS_PRIVATE(min_tls_version) <= MBEDTLS_SSL_VERSION_TLS1_2
                      : suite->MBEDTLS_PRIVATE(max_tls_version) >= MBEDTLS_SSL_VERSION_TLS1_3;
    if (usable) {
      Tcl_ListObjAppendElement(nullptr, result,
                               Tcl_NewStringObj(mbedtls_ssl_ciphersuite_get_name(suite), -1));
    }
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int protocolsCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  Tcl_Obj *names[2] = {Tcl_NewStringObj("tls1.2", -1), Tcl_NewStringObj("tls1.3", -1)};
  Tcl_SetObjResult(interp, Tcl_NewListObj(2, names));
  return TCL_OK;
}

int versionCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, nullptr);
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(kBackendName, -1));
  return TCL_OK;
}

// Reports levels only: the library's own debug output stays off whatever is asked.
int debugCmd(void *, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  if (objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "?level? ?backend_level?");
    return TCL_ERROR;
  }
  int level = 0;
  int backend = 0;
  if (objc >= 2) {
    bool numeric = Tcl_GetIntFromObj(nullptr, objv[1], &level) == TCL_OK;
    if (numeric && objc == 3) {
      return Mtls_fail(interp, "WRONGARGS",
                       "backend_level should not be specified if the first parameter is an "
                       "integer");
    }
    if (!numeric && Tcl_GetIndexFromObjStruct(interp, objv[1], kLevels, sizeof(char *), "level", 0,
                                              &level) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  if (objc == 3 && Tcl_GetIndexFromObjStruct(interp, objv[2], kLevels, sizeof(char *),
                                             "backend_level", 0, &backend) != TCL_OK) {
    return TCL_ERROR;
  }
  // Both levels travel in one number, the backend's in steps of 8: "info debug" is 3 + 8 * 4 = 35,
  // and no arguments give 0.
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(level) + 8 * backend));
  return TCL_OK;
}

void interpDeleted(void *data, Tcl_Interp *) {
  Mtls_cryptoRelease();
  Mtls_freeConfig(static_cast<MtlsConfig *>(data));
}

// ::mtls::build-info answers like ::tcl::build-info, through that command's own procedure.
void createBuildInfo(Tcl_Interp *interp) {
  Tcl_CmdInfo info;
  if (Tcl_GetCommandInfo(interp, "::tcl::build-info", &info) == 0) return;
  void *text = const_cast<char *>(kBuildInfo);
  // A value of 2 marks a command made with Tcl_CreateObjCommand2, whose procedure takes a Tcl_Size
  // count. It has to be registered again through the matching call, or its arguments would be
  // passed wrongly.
  if (info.isNativeObjectProc == 2 && info.objProc2 != nullptr) {
    Tcl_CreateObjCommand2(interp, "::mtls::build-info", info.objProc2, text, nullptr);
  } else if (info.objProc != nullptr) {
    Tcl_CreateObjCommand(interp, "::mtls::build-info", info.objProc, text, nullptr);
  }
}

struct Command {
  const char *name;
  Tcl_ObjCmdProc2 *proc;
};
const Command kCommands[] = {
    {"socket", Mtls_socketCmd},  {"init", initCmd},       {"import", Mtls_importCmd},
    {"handshake", handshakeCmd}, {"debug", debugCmd},     {"ciphers", ciphersCmd},
    {"protocols", protocolsCmd}, {"version", versionCmd}, {"unimport", unimportCmd},
    {"status", statusCmd},
};

}  // namespace

// Returns TCL_ERROR so that a command can set its message and leave in one statement. Scripts see
// the error code as the list "MTLS" and code.
int Mtls_fail(Tcl_Interp *interp, const char *code, const char *format, ...) {
  // Messages quote script values of any length.
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass for a long message needs its own copy,
  // taken before that call.
  va_copy(again, args);
  char small[256];
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) length = 0;
  // The length excludes the terminator: 255 characters still fit in small, while 256 need a heap
  // block of 257 bytes. If that allocation fails, the message is the first 255 characters.
  if (static_cast<size_t>(length) < sizeof small) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(small, length));
  } else {
    auto *large = static_cast<char *>(ZynMem_alloc(static_cast<uint64_t>(length) + 1));
    if (large != nullptr) vsnprintf(large, static_cast<size_t>(length) + 1, format, again);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(large != nullptr ? large : small, -1));
    ZynMem_free(large);
  }
  va_end(again);
  Tcl_SetErrorCode(interp, "MTLS", code, nullptr);
  return TCL_ERROR;
}

// Each return of 0 must be matched by one Mtls_cryptoRelease; a return of -1 leaves nothing to
// release. psa_crypto_init may be repeated, so it runs on each acquire and not just the first.
int Mtls_cryptoAcquire() {
  Tcl_MutexLock(&gCryptoMutex);
  if (gCryptoUses == 0) mbedtls_entropy_init(&gEntropy);
  ++gCryptoUses;
  // Under the same mutex, so that a last release elsewhere cannot free PSA Crypto in between.
  bool started = psa_crypto_init() == PSA_SUCCESS;
  Tcl_MutexUnlock(&gCryptoMutex);
  if (started) return 0;
  // The count was raised before PSA Crypto started, so failure goes through the normal release,
  // which locks the mutex itself and therefore comes after the unlock.
  Mtls_cryptoRelease();
  return -1;
}

void Mtls_cryptoRelease() {
  Tcl_MutexLock(&gCryptoMutex);
  // With two uses, the first release only lowers the count to 1 and the second frees both parts.
  // At zero a further call does nothing.
  if (gCryptoUses > 0 && --gCryptoUses == 0) {
    mbedtls_psa_crypto_free();
    mbedtls_entropy_free(&gEntropy);
  }
  Tcl_MutexUnlock(&gCryptoMutex);
}

// Has the signature mbedTLS expects of an entropy callback; the context pointer is ignored because
// the source is shared. The caller must hold a crypto use for the whole call, since this mutex
// does not keep a last release from freeing gEntropy.
int Mtls_entropySource(void *, unsigned char *output, size_t length) {
  Tcl_MutexLock(&gEntropyMutex);
  int ret = mbedtls_entropy_func(&gEntropy, output, length);
  Tcl_MutexUnlock(&gEntropyMutex);
  return ret;
}

}  // namespace mtls::detail

using namespace mtls::detail;

extern "C" int Mtls_packageInit(Tcl_Interp *interp) {
  if (Tcl_InitStubs(interp, "9.0", 0) == nullptr) {
    // Tcl_SetObjResult is itself reached through the stub table, so a message can be left only if
    // that table was found.
    if (tclStubsPtr != nullptr) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("Unable to initialize Tcl stubs", -1));
    }
    return TCL_ERROR;
  }
  if (Mtls_cryptoAcquire() != 0) return Mtls_fail(interp, "INTERNAL", "Unable to initialize mtls");
  MtlsConfig *defaults = Mtls_newConfig();
  if (defaults == nullptr) {
    Mtls_cryptoRelease();
    return Mtls_fail(interp, "INTERNAL", "Unable to initialize the default config");
  }
  // From here the interpreter owns the defaults and the crypto use. A failure before this point
  // has to undo its own steps, while one after it leaves them to interpDeleted.
  Tcl_CallWhenDeleted(interp, interpDeleted, defaults);
  createBuildInfo(interp);
  Tcl_RegisterConfig(interp, "mtls", kPackageConfig, "iso8859-1");
  if (Tcl_PkgProvideEx(interp, "mtls", kVersion, nullptr) != TCL_OK) {
    return Mtls_fail(interp, "INTERNAL", "Unable to provide package");
  }
  // An existing ::tls namespace is left alone, so its commands are not replaced. The answer is
  // settled once before the loop, because creating the namespace would change the outcome of a
  // later check.
  bool aliases = Tcl_FindNamespace(interp, "::tls", nullptr, 0) == nullptr;
  if (aliases) Tcl_CreateNamespace(interp, "::tls", nullptr, nullptr);
  for (const Command &cmd : kCommands) {
    Tcl_Obj *name = Tcl_ObjPrintf("::mtls::%s", cmd.name);
    Tcl_IncrRefCount(name);
    Tcl_CreateObjCommand2(interp, Tcl_GetString(name), cmd.proc, defaults, nullptr);
    if (aliases) {
      Tcl_Obj *alias = Tcl_ObjPrintf("::tls::%s", cmd.name);
      Tcl_IncrRefCount(alias);
      Tcl_CreateAlias(interp, Tcl_GetString(alias), interp, Tcl_GetString(name), 0, nullptr);
      Tcl_DecrRefCount(alias);
    }
    Tcl_DecrRefCount(name);
  }
  return TCL_OK;
}
