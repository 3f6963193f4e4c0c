// How a TLS channel comes to be: the option table shared by init, import and socket, parsing and
// merging of option arrays, ::mtls::socket and ::mtls::import, and the configuration of the
// mbedTLS session from the options.
#include <mbedtls/error.h>
#include <mbedtls/platform_util.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "mtls_internal.h"
#include "zynsal/mem.h"

namespace mtls::detail {

// Tcl_GetIndexFromObjStruct turns a name's position here straight into an Option value, so the
// order has to match the enum exactly. A name added here without its enum slot in the same place
// would shift each option after it onto the wrong value.
const char *const kOptionNames[kOptionCount + 1] = {
    "-cadir",
    "-cafile",
    "-certfile",
    "-cert",
    "-cipher",
    "-command",
    "-dhparams",
    "-keyfile",
    "-key",
    "-model",
    "-password",
    "-request",
    "-require",
    "-server",
    "-servername",
    "-ssl2",
    "-ssl3",
    "-tls1",
    "-tls1.1",
    "-tls1.2",
    "-tls1.3",
    "-alpn",
    "-autoservername",
    "-ciphersuites",
    "-post_handshake",
    "-security_level",
    "-session_id",
    "-validatecommand",
    "-vcmd",
    "-accept",
    nullptr,
};

namespace {

const char kSystemTrust[] = "/etc/ssl/certs";

// These names pass the parser so that scripts using them keep running. They still need a value
// after them, but Mtls_parseOptions drops it without storing it, so it can reach neither the
// defaults nor a session.
bool isIgnored(int slot) {
  switch (slot) {
    case kSsl2:
    case kSsl3:
    case kTls1:
    case kCiphersuites:
    case kPostHandshake:
    case kSecurityLevel:
    case kSessionId:
    case kValidatecommand:
    case kVcmd:
      return true;
    default:
      return false;
  }
}

// Options listed here have their value checked while parsing, so a bad one is reported by name.
// Ignored options such as -ssl2 are not listed, which is why they take any value.
bool isBoolean(int slot) {
  switch (slot) {
    case kRequest:
    case kRequire:
    case kServer:
    case kTls11:
    case kTls12:
    case kTls13:
    case kAutoservername:
      return true;
    default:
      return false;
  }
}

// Options that name files: a safe interpreter may not choose what is read.
bool namesFile(int slot) {
  return slot == kCadir || slot == kCafile || slot == kCertfile || slot == kKeyfile ||
         slot == kDhparams;
}

// A certificate can be given as text or as a file name, and so can a key. The fill merge uses
// these two tests to treat the two slots of such a pair as one choice.
bool isCert(int slot) { return slot == kCert || slot == kCertfile; }
bool isKey(int slot) { return slot == kKey || slot == kKeyfile; }

// An unset slot and a value that is no boolean both give the fallback. The null interpreter keeps
// Tcl from writing an error message into the current result.
bool boolOption(const MtlsConfig *config, int slot, bool fallback) {
  int value;
  if (config->slot[slot] == nullptr ||
      Tcl_GetBooleanFromObj(nullptr, config->slot[slot], &value) != TCL_OK) {
    return fallback;
  }
  return value != 0;
}

// The failure of a set-up step: the main message says the backend could not start.
int setupFailed(MtlsContext *c) {
  // The failure helpers below put the detail into the backend slot and end here for the main slot.
  // The returned 1 is the failure code of the set-up steps, so a caller can return the helper's
  // result directly.
  Mtls_setError(c, kErrMain, "Could not initialize SSL backend");
  return 1;
}

int libraryFailure(MtlsContext *c, int ret) {
  char text[512];
  mbedtls_strerror(ret, text, sizeof text);
  // Built text goes through "%s" because it may contain percent signs, for example from a file
  // name, which must not be read as a format.
  Mtls_setError(c, kErrBackend, "%s", text);
  return setupFailed(c);
}

// A formatted prefix followed by the library's text of ret, when room is left.
int prefixedFailure(MtlsContext *c, int ret, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int prefixedFailure(MtlsContext *c, int ret, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so a cut-off prefix fails this test
  // too. With 512 bytes, a prefix of 510 characters leaves room for one more character and the
  // NUL, while 511 leaves none and the prefix stands alone.
  if (length >= 0 && static_cast<size_t>(length) < sizeof text - 1) {
    mbedtls_strerror(ret, text + length, sizeof text - static_cast<size_t>(length));
  }
  Mtls_setError(c, kErrBackend, "%s", text);
  return setupFailed(c);
}

int ownFailure(MtlsContext *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
int ownFailure(MtlsContext *c, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Mtls_setError(c, kErrBackend, "%s", text);
  return setupFailed(c);
}

// CA chain and own certificate chain; *haveOwn tells whether an own certificate was loaded.
int loadCertificates(MtlsContext *c, const MtlsConfig *config, bool *haveOwn) {
  *haveOwn = false;
  // Both sources feed the same chain: with -cafile and -cadir set, the directory's certificates
  // are added behind those of the file.
  const char *cafile = Mtls_optionText(config, kCafile);
  const char *cadir = Mtls_optionText(config, kCadir);
  if (cafile != nullptr) {
    int ret = mbedtls_x509_crt_parse_file(&c->ca, cafile);
    if (ret < 0) return libraryFailure(c, ret);
    // A negative result from mbedTLS means that the parse failed as a whole; a positive one counts
    // the certificates it had to skip while the others were loaded. Both are errors here, so a
    // bundle with 1 unreadable entry out of 100 is refused rather than used in part.
    if (ret > 0) {
      return ownFailure(c, "Failed to parse %d CA certificate(s) from the file: %s", ret, cafile);
    }
  }
  if (cadir != nullptr) {
    int ret = mbedtls_x509_crt_parse_path(&c->ca, cadir);
    if (ret < 0) return libraryFailure(c, ret);
    if (ret > 0) {
      return ownFailure(c, "Failed to parse %d CA certificate(s) from the directory: %s", ret,
                        cadir);
    }
  }
  // Without a choice of the script's, the system's trust store; a missing one just means that
  // verification will fail.
  if (cafile == nullptr && cadir == nullptr) mbedtls_x509_crt_parse_path(&c->ca, kSystemTrust);
  // mbedTLS stores these addresses and copies nothing, so the chain and the revocation list live
  // in the context beside the configuration. The list was just initialised and holds no entries.
  mbedtls_ssl_conf_ca_chain(&c->conf, &c->ca, &c->crl);

  Tcl_Size textLength = 0;
  const char *certText = nullptr;
  if (config->slot[kCert] != nullptr) {
    certText = Tcl_GetStringFromObj(config->slot[kCert], &textLength);
  }
  const char *certfile = Mtls_optionText(config, kCertfile);
  // Certificate text takes precedence over a file. Text that is empty counts as not given and lets
  // the file be tried.
  if (certText != nullptr && *certText != '\0') {
    // PEM text is parsed with its terminating NUL.
    int ret = mbedtls_x509_crt_parse(&c->own, reinterpret_cast<const unsigned char *>(certText),
                                     static_cast<size_t>(textLength) + 1);
    if (ret < 0) return prefixedFailure(c, ret, "Failed to loadspecified client certificate: ");
    if (ret > 0) return ownFailure(c, "Failed to parse %d client certificate(s)", ret);
    *haveOwn = true;
  } else if (certfile != nullptr) {
    int ret = mbedtls_x509_crt_parse_file(&c->own, certfile);
    if (ret < 0) {
      return prefixedFailure(
          c, ret, "Failed to load the client certificate from the file \"%s\": ", certfile);
    }
    if (ret > 0) {
      return ownFailure(c, "Failed to parse %d client certificate(s) from the file: %s", ret,
                        certfile);
    }
    // A server sends the CA file's certificates after its own (its intermediates).
    if (cafile != nullptr) {
      // The walk covers the whole CA chain and does not look at the role or at where an entry came
      // from. Certificates read from -cadir are therefore added as well when both options are set.
      for (const mbedtls_x509_crt *crt = &c->ca; crt != nullptr; crt = crt->next) {
        // The head of the list is a member of the context and exists even before a certificate is
        // parsed into it; a null raw pointer marks such an empty entry.
        if (crt->raw.p == nullptr) continue;
        // Parsing the DER bytes again gives the own chain its own copy of each certificate.
        // Linking the existing nodes instead would put them in two lists, and freeing both lists
        // would release them twice.
        int added = mbedtls_x509_crt_parse_der(&c->own, crt->raw.p, crt->raw.len);
        if (added != 0) return libraryFailure(c, added);
      }
    }
    *haveOwn = true;
  }
  return 0;
}

// Needs the random generator to be seeded already, since mbedTLS draws from it while parsing a
// key. Here the file comes first and the text second, the reverse of the order used for
// certificates.
int loadKey(MtlsContext *c, const MtlsConfig *config, const char *password, size_t passwordLength) {
  const char *keyfile = Mtls_optionText(config, kKeyfile);
  Tcl_Size textLength = 0;
  const char *keyText = nullptr;
  if (config->slot[kKey] != nullptr)
    keyText = Tcl_GetStringFromObj(config->slot[kKey], &textLength);
  int ret = 0;
  if (keyfile != nullptr) {
    // This call takes the password as a NUL-terminated string without a length, which is why
    // askPassword copies the terminator too. The text form below gets the length passed
    // separately.
    ret = mbedtls_pk_parse_keyfile(&c->key, keyfile, password, mbedtls_ctr_drbg_random, &c->drbg);
  } else if (keyText != nullptr && *keyText != '\0') {
    // As with certificates, the terminating NUL is counted in the length, because mbedTLS
    // recognises PEM data by it: text of 1200 bytes is passed as 1201.
    ret = mbedtls_pk_parse_key(
        &c->key, reinterpret_cast<const unsigned char *>(keyText),
        static_cast<size_t>(textLength) + 1, reinterpret_cast<const unsigned char *>(password),
        password != nullptr ? passwordLength : 0, mbedtls_ctr_drbg_random, &c->drbg);
  } else {
    // Having no key is no error at this point. When a certificate is configured without one,
    // completeOptions has already pointed the key option at the certificate's own value.
    return 0;
  }
  if (ret != 0) return libraryFailure(c, ret);
  // A key that parses but is neither RSA nor elliptic curve is turned down now, with a type
  // mismatch as the text, instead of surfacing later during a handshake.
  if (mbedtls_pk_can_do(&c->key, MBEDTLS_PK_RSA) == 0 &&
      mbedtls_pk_can_do(&c->key, MBEDTLS_PK_ECKEY) == 0) {
    return libraryFailure(c, MBEDTLS_ERR_PK_TYPE_MISMATCH);
  }
  return 0;
}

// Without -cipher, mbedTLS's full list of suites is set explicitly. With it, the suites are
// offered in the order the script gave them.
int configureCiphers(MtlsContext *c, const MtlsConfig *config) {
  if (config->slot[kCipher] == nullptr) {
    mbedtls_ssl_conf_ciphersuites(&c->conf, mbedtls_ssl_list_ciphersuites());
    return 0;
  }
  Tcl_Size count = 0;
  Tcl_Obj **names = nullptr;
  // The result is not checked because completeOptions has already refused a value that is not a
  // list.
  Tcl_ListObjGetElements(nullptr, config->slot[kCipher], &count, &names);
  // The array ends with a 0, which the zeroed extra element supplies: two names give three ints.
  // It is kept in the context because mbedTLS stores the pointer and reads the list during
  // handshakes.
  c->ciphers = static_cast<int *>(ZynMem_calloc(static_cast<uint64_t>(count) + 1, sizeof(int)));
  if (c->ciphers == nullptr) return ownFailure(c, "failed to alloc chiphers");
  for (Tcl_Size i = 0; i < count; ++i) {
    const char *name = Tcl_GetString(names[i]);
    c->ciphers[i] = mbedtls_ssl_get_ciphersuite_id(name);
    // The lookup gives 0 for an unknown name, and 0 is also the end mark of the list. Letting it
    // through would silently drop the names after it.
    if (c->ciphers[i] == 0) return ownFailure(c, "invalid cipher \"%s\" specified", name);
  }
  mbedtls_ssl_conf_ciphersuites(&c->conf, c->ciphers);
  return 0;
}

// mbedTLS keeps the pointers it is given: one block holds the array and the copied names.
int configureAlpn(MtlsContext *c, const MtlsConfig *config) {
  if (config->slot[kAlpn] == nullptr) return 0;
  Tcl_Size count = 0;
  Tcl_Obj **names = nullptr;
  Tcl_ListObjGetElements(nullptr, config->slot[kAlpn], &count, &names);
  // The size is the pointer array with its null end mark, then each name with its NUL. With 8-byte
  // pointers, "h2" and "http/1.1" need 24 + 3 + 9 = 36 bytes.
  uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(char *);
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Size length;
    Tcl_GetStringFromObj(names[i], &length);
    bytes += static_cast<uint64_t>(length) + 1;
  }
  c->alpn = static_cast<char **>(ZynMem_calloc(1, bytes));
  if (c->alpn == nullptr) return ownFailure(c, "failed to alloc alpn");
  // The names start right behind the null end mark. In the example above, "h2" lies at offset 24
  // and "http/1.1" at offset 27.
  char *text = reinterpret_cast<char *>(c->alpn + count + 1);
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Size length;
    const char *name = Tcl_GetStringFromObj(names[i], &length);
    memcpy(text, name, static_cast<size_t>(length) + 1);
    c->alpn[i] = text;
    text += length + 1;
  }
  c->alpnCount = static_cast<int>(count);
  // mbedTLS checks the names here and refuses an empty one or one longer than 255 bytes. The block
  // already belongs to the context then, so it is not freed on this path.
  int ret = mbedtls_ssl_conf_alpn_protocols(&c->conf, const_cast<const char **>(c->alpn));
  return ret != 0 ? libraryFailure(c, ret) : 0;
}

// Evaluates the words of a list at global level.
int evalList(Tcl_Interp *interp, Tcl_Obj *list) {
  Tcl_Size count = 0;
  Tcl_Obj **words = nullptr;
  Tcl_ListObjGetElements(nullptr, list, &count, &words);
  // The word array belongs to the list, so the caller must hold a reference to the list until the
  // evaluation has returned.
  return Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL);
}

// The list takes its own reference, so a newly created word can be passed without further
// bookkeeping. Tcl allows the change only while the list value is not shared.
void append(Tcl_Obj *list, Tcl_Obj *word) { Tcl_ListObjAppendElement(nullptr, list, word); }
void append(Tcl_Obj *list, const char *word) { append(list, Tcl_NewStringObj(word, -1)); }

// Closes the socket of a failed client, keeping the import's error as the result.
void closeQuietly(Tcl_Interp *interp, Tcl_Obj *channel) {
  // Running ::close replaces the interpreter's result and error information, so both are saved
  // first and put back after it. Otherwise the script would see the outcome of the close instead
  // of the reason the import failed.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_ERROR);
  Tcl_Obj *words[2] = {Tcl_NewStringObj("::close", -1), channel};
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  Tcl_RestoreInterpState(interp, state);
}

// The key's password from the -password script, copied into a block the caller wipes and frees.
int askPassword(Tcl_Interp *interp, Tcl_Obj *script, char **password, size_t *length) {
  // The script runs arbitrary Tcl code, so the interpreter's state is saved around it. Preserving
  // the interpreter keeps its memory valid even if the script deletes it, and the extra reference
  // does the same for the script value.
  Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_Preserve(interp);
  Tcl_IncrRefCount(script);
  int code = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(script);
  // A script that ends with a plain "return" is accepted like one that completes normally. Other
  // codes are reported as a background error with the script's own message, while the caller gets
  // a general one.
  if (code != TCL_OK && code != TCL_RETURN) {
    Tcl_BackgroundException(interp, code);
    Tcl_RestoreInterpState(interp, state);
    Tcl_Release(interp);
    return Mtls_fail(interp, "CALLBACK", "password callback failed with error");
  }
  Tcl_Size size = 0;
  const char *text = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &size);
  *password = static_cast<char *>(ZynMem_alloc(static_cast<uint64_t>(size) + 1));
  if (*password != nullptr) {
    // The copy has to be made before the state is restored, because restoring replaces the result
    // that text points into. The stored length leaves out the NUL, and an empty password still
    // gives a non-null block of one byte.
    memcpy(*password, text, static_cast<size_t>(size) + 1);
    *length = static_cast<size_t>(size);
  }
  Tcl_RestoreInterpState(interp, state);
  Tcl_Release(interp);
  if (*password == nullptr) return Mtls_fail(interp, "OUTOFMEM", "failed to allocate context");
  return TCL_OK;
}

// Clearing goes through mbedTLS's zeroize because a plain memset just before a free may be
// optimised away. A null password, the case without -password, needs nothing.
void wipe(char *password, size_t length) {
  if (password == nullptr) return;
  mbedtls_platform_zeroize(password, length);
  ZynMem_free(password);
}

// The options a new TLS channel gets: its own, the defaults (of the model channel or of the
// interpreter), then the values derived from them. TCL_OK or TCL_ERROR with the result set.
int completeOptions(Tcl_Interp *interp, MtlsConfig *config, const MtlsConfig *defaults) {
  // One source of defaults is used, not both: a model channel's options replace the interpreter's
  // defaults completely.
  const MtlsConfig *fill = defaults;
  if (config->slot[kModel] != nullptr) {
    const char *model = Tcl_GetString(config->slot[kModel]);
    Tcl_Channel chan = Tcl_GetChannel(interp, model, nullptr);
    if (chan == nullptr) {
      return Mtls_fail(interp, "WRONGARGS", "can not find model channel named \"%s\"", model);
    }
    MtlsContext *mc = Mtls_topContext(chan);
    if (mc == nullptr) {
      return Mtls_fail(interp, "WRONGARGS", "bad model channel \"%s\": not a TLS channel", model);
    }
    // A channel can outlive its interpreter, and its options are released at that point, so a
    // model may still be a TLS channel yet have nothing to copy from.
    if (mc->config == nullptr) {
      return Mtls_fail(interp, "WRONGARGS", "bad model channel \"%s\": no config", model);
    }
    fill = mc->config;
  }
  // The fill comes before the role is read, since -server may itself come from the defaults or the
  // model. Values are shared by reference, so later changes to the source's slots do not reach
  // this channel.
  Mtls_mergeOptions(fill, config, kMergeFill);

  // Clients verify their peer, servers do not, unless told otherwise.
  bool server = boolOption(config, kServer, false);
  if (config->slot[kRequire] == nullptr) {
    Mtls_setOption(config, kRequest, Tcl_NewBooleanObj(!server));
    Mtls_setOption(config, kRequire, Tcl_NewBooleanObj(!server));
  }
  // A PEM file or text can hold a certificate and its private key together. With only "-certfile
  // a.pem" set, the key is therefore looked for in a.pem too. The test runs after the fill, so a
  // default key is preferred.
  if (config->slot[kKeyfile] == nullptr && config->slot[kKey] == nullptr) {
    if (config->slot[kCertfile] != nullptr) {
      Mtls_setOption(config, kKeyfile, config->slot[kCertfile]);
    } else if (config->slot[kCert] != nullptr) {
      Mtls_setOption(config, kKey, config->slot[kCert]);
    }
  }
  // Checking the lists here gives the script a clear error before a context exists, and lets the
  // session set-up read them without checking again.
  for (int slot : {kCipher, kAlpn}) {
    Tcl_Size count;
    Tcl_Obj **words;
    if (config->slot[slot] != nullptr &&
        Tcl_ListObjGetElements(nullptr, config->slot[slot], &count, &words) != TCL_OK) {
      return Mtls_fail(interp, "WRONGARGS", "%s arg is not valid list: %s",
                       slot == kCipher ? "cipher" : "alpn", Tcl_GetString(config->slot[slot]));
    }
  }
  return TCL_OK;
}

// Stacks the channel type on the lower channel; the script keeps seeing the options the plain
// channel had, while the lower channel carries raw bytes and blocks.
Tcl_Channel stackTls(Tcl_Interp *interp, MtlsContext *c, Tcl_Channel lower) {
  static const char *const kKept[] = {"-eofchar", "-encoding", "-translation", "-blocking"};
  Tcl_DString saved[4];
  for (int i = 0; i < 4; ++i) {
    Tcl_DStringInit(&saved[i]);
    Tcl_GetChannelOption(nullptr, lower, kKept[i], &saved[i]);
  }
  // TLS records are binary, so newline translation or an encoding on the lower channel would
  // corrupt them. The old values must be read before this, as it overwrites them.
  Tcl_SetChannelOption(nullptr, lower, "-translation", "binary");
  Tcl_SetChannelOption(nullptr, lower, "-blocking", "1");
  Tcl_Channel top = Tcl_StackChannel(interp, &kChannelType, c, TCL_READABLE | TCL_WRITABLE, lower);
  if (top != nullptr) c->upper = top;
  // Translation is restored first because setting it to binary in Tcl also changes the encoding
  // and the end-of-file character; the saved values of those two then have the last word. If
  // stacking failed, the options go back to the lower channel, leaving it as it was found.
  for (int i : {2, 1, 0, 3}) {
    Tcl_SetChannelOption(nullptr, top != nullptr ? top : lower, kKept[i],
                         Tcl_DStringValue(&saved[i]));
  }
  for (Tcl_DString &d : saved) Tcl_DStringFree(&d);
  return top;
}

}  // namespace

MtlsConfig *Mtls_newConfig() {
  return static_cast<MtlsConfig *>(ZynMem_calloc(1, sizeof(MtlsConfig)));
}

void Mtls_clearOption(MtlsConfig *config, int slot) {
  if (config->slot[slot] != nullptr) Tcl_DecrRefCount(config->slot[slot]);
  config->slot[slot] = nullptr;
}

void Mtls_setOption(MtlsConfig *config, int slot, Tcl_Obj *value) {
  // The new reference is taken before the old one is dropped, so storing the value a slot already
  // holds cannot free it in between. A null value simply empties the slot.
  if (value != nullptr) Tcl_IncrRefCount(value);
  Mtls_clearOption(config, slot);
  config->slot[slot] = value;
}

void Mtls_freeConfig(MtlsConfig *config) {
  if (config == nullptr) return;
  for (int slot = 0; slot < kOptionCount; ++slot) Mtls_clearOption(config, slot);
  ZynMem_free(config);
}

// An empty value reads as unset. The text belongs to the Tcl value and stays valid only while that
// value does, so it must not be kept after the slot changes.
const char *Mtls_optionText(const MtlsConfig *config, int slot) {
  if (config->slot[slot] == nullptr) return nullptr;
  const char *text = Tcl_GetString(config->slot[slot]);
  return *text != '\0' ? text : nullptr;
}

void Mtls_mergeOptions(const MtlsConfig *source, MtlsConfig *target, MergeKind kind) {
  if (kind == kMergeSet) {
    // A newly set certificate clears both forms of the old one. If the target holds -cert and the
    // source brings -certfile, leaving -cert in place would make the old text win when the session
    // is set up. Keys are handled the same way.
    if (source->slot[kCert] != nullptr || source->slot[kCertfile] != nullptr) {
      Mtls_clearOption(target, kCert);
      Mtls_clearOption(target, kCertfile);
    }
    if (source->slot[kKey] != nullptr || source->slot[kKeyfile] != nullptr) {
      Mtls_clearOption(target, kKey);
      Mtls_clearOption(target, kKeyfile);
    }
    for (int slot = 0; slot < kOptionCount; ++slot) {
      if (source->slot[slot] != nullptr) Mtls_setOption(target, slot, source->slot[slot]);
    }
  } else if (kind == kMergeFill) {
    // The own certificate and the key each come whole from one side.
    bool takeCert = target->slot[kCert] == nullptr && target->slot[kCertfile] == nullptr;
    // Both decisions are made before the loop, as the loop itself fills these slots. If the target
    // has -keyfile and the source has -key, takeKey is false and the source's key is left out, so
    // no mixed pair arises.
    bool takeKey = target->slot[kKey] == nullptr && target->slot[kKeyfile] == nullptr;
    for (int slot = 0; slot < kOptionCount; ++slot) {
      if (source->slot[slot] == nullptr) continue;
      if (isCert(slot) ? takeCert : isKey(slot) ? takeKey : target->slot[slot] == nullptr) {
        Mtls_setOption(target, slot, source->slot[slot]);
      }
    }
  } else {
    for (int slot = 0; slot < kOptionCount; ++slot)
      Mtls_setOption(target, slot, source->slot[slot]);
  }
  // Setting an option to "" is how a script removes it. The empty value first displaces the old
  // one above and is then cleared here, so "-cafile {}" with the set merge leaves -cafile unset.
  for (int slot = 0; slot < kOptionCount; ++slot) {
    Tcl_Size length;
    if (target->slot[slot] != nullptr &&
        (Tcl_GetStringFromObj(target->slot[slot], &length), length == 0)) {
      Mtls_clearOption(target, slot);
    }
  }
}

int Mtls_parseOptions(Tcl_Interp *interp, Tcl_Size first, Tcl_Size objc, Tcl_Obj *const objv[],
                      MtlsConfig *target, MergeKind kind) {
  // Values are collected here and reach the target in one merge at the end, so an error in a later
  // pair leaves the target untouched. An option given twice keeps its last value.
  MtlsConfig scratch{};
  int status = 1;
  bool safe = Tcl_IsSafe(interp) != 0;
  for (Tcl_Size i = first; i < objc; i += 2) {
    int slot;
    // Abbreviations are refused, and on failure Tcl has already left its own message listing the
    // valid names.
    if (Tcl_GetIndexFromObjStruct(interp, objv[i], kOptionNames, sizeof(char *), "option",
                                  TCL_EXACT, &slot) != TCL_OK) {
      goto done;
    }
    const char *name = kOptionNames[slot];
    if (i + 1 >= objc) {
      Mtls_fail(interp, "NOVAL", "missing argument to %s option", name);
      goto done;
    }
    Tcl_Obj *value = objv[i + 1];
    if (safe && namesFile(slot)) {
      Mtls_fail(interp, "BADARG", "file I/O not permitted in safe mode");
      goto done;
    }
    if (slot == kModel && Tcl_GetChannel(interp, Tcl_GetString(value), nullptr) == nullptr) {
      Mtls_fail(interp, "BADARG", "channel name expected for option %s but got '%s' instead", name,
                Tcl_GetString(value));
      goto done;
    }
    int flag;
    if (isBoolean(slot) && Tcl_GetBooleanFromObj(nullptr, value, &flag) != TCL_OK) {
      Mtls_fail(interp, "BADARG", "boolean value expected for option %s but got '%s' instead", name,
                Tcl_GetString(value));
      goto done;
    }
    if (!isIgnored(slot)) Mtls_setOption(&scratch, slot, value);
  }
  // This looks at the options of this call alone. A -cert here and a -certfile in the target do
  // not clash, because the merge settles that.
  if (scratch.slot[kCertfile] != nullptr && scratch.slot[kCert] != nullptr) {
    Mtls_fail(interp, "INVAL",
              "both %s and %s options are specified, but only one of them is allowed", "-certfile",
              "-cert");
    goto done;
  }
  if (scratch.slot[kKeyfile] != nullptr && scratch.slot[kKey] != nullptr) {
    Mtls_fail(interp, "INVAL",
              "both %s and %s options are specified, but only one of them is allowed", "-keyfile",
              "-key");
    goto done;
  }
  if (target != nullptr) Mtls_mergeOptions(&scratch, target, kind);
  status = 0;
done:
  // Success and failure both pass here, since scratch holds its own references. The merge has
  // taken separate ones for the target.
  for (int slot = 0; slot < kOptionCount; ++slot) Mtls_clearOption(&scratch, slot);
  return status;
}

int Mtls_setupSession(MtlsContext *c, const MtlsConfig *config, const char *password,
                      size_t passwordLength) {
  // All objects are initialised before the first step that can fail, and the flag is set right
  // after. Whichever step fails later, each object is in a state that can be freed.
  mbedtls_ctr_drbg_init(&c->drbg);
  mbedtls_x509_crt_init(&c->ca);
  mbedtls_x509_crt_init(&c->own);
  mbedtls_pk_init(&c->key);
  mbedtls_x509_crl_init(&c->crl);
  mbedtls_ssl_config_init(&c->conf);
  mbedtls_ssl_init(&c->ssl);
  mbedtls_dhm_init(&c->dhm);
  c->objectsReady = true;

  // Seeding comes first because parsing a key and the TLS session both draw random bytes from this
  // generator.
  int ret = mbedtls_ctr_drbg_seed(&c->drbg, Mtls_entropySource, nullptr, nullptr, 0);
  if (ret != 0) return libraryFailure(c, ret);

  bool haveOwn = false;
  if (loadCertificates(c, config, &haveOwn) != 0) return 1;
  if (loadKey(c, config, password, passwordLength) != 0) return 1;
  if (haveOwn) {
    ret = mbedtls_ssl_conf_own_cert(&c->conf, &c->own, &c->key);
    if (ret != 0) return libraryFailure(c, ret);
  }

  bool server = boolOption(config, kServer, false);
  // The preset fills in its own versions, authentication mode and cipher suites, so the calls that
  // choose those have to follow it.
  ret =
      mbedtls_ssl_config_defaults(&c->conf, server ? MBEDTLS_SSL_IS_SERVER : MBEDTLS_SSL_IS_CLIENT,
                                  MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
  if (ret != 0) return libraryFailure(c, ret);

  bool tls12 = boolOption(config, kTls12, true);
  bool tls13 = boolOption(config, kTls13, true);
  if (!tls12 && !tls13) return ownFailure(c, "both TLS1.2 and TLS1.3 protocols are disabled");
  // The two switches become a range: both on gives 1.2 to 1.3, and with -tls1.2 off both ends are
  // 1.3. Having both off was refused above, as it would give a minimum above the maximum.
  mbedtls_ssl_conf_min_tls_version(&c->conf,
                                   tls12 ? MBEDTLS_SSL_VERSION_TLS1_2 : MBEDTLS_SSL_VERSION_TLS1_3);
  mbedtls_ssl_conf_max_tls_version(&c->conf,
                                   tls13 ? MBEDTLS_SSL_VERSION_TLS1_3 : MBEDTLS_SSL_VERSION_TLS1_2);

  mbedtls_ssl_conf_authmode(&c->conf, boolOption(config, kRequire, true)
                                          ? MBEDTLS_SSL_VERIFY_REQUIRED
                                          : MBEDTLS_SSL_VERIFY_NONE);
  mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &c->drbg);
  // The session keeps a pointer to the configuration, not a copy, so conf must live as long as ssl
  // does.
  ret = mbedtls_ssl_setup(&c->ssl, &c->conf);
  if (ret != 0) return libraryFailure(c, ret);

  if (configureCiphers(c, config) != 0) return 1;

  if (const char *dhparams = Mtls_optionText(config, kDhparams)) {
    ret = mbedtls_dhm_parse_dhmfile(&c->dhm, dhparams);
    if (ret != 0) return libraryFailure(c, ret);
    ret = mbedtls_ssl_conf_dh_param_ctx(&c->conf, &c->dhm);
    if (ret != 0) return libraryFailure(c, ret);
  }

  mbedtls_ssl_conf_renegotiation(&c->conf, MBEDTLS_SSL_RENEGOTIATION_ENABLED);
  mbedtls_ssl_conf_session_tickets(&c->conf, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);

  if (const char *servername = Mtls_optionText(config, kServername)) {
    // The name is sent to the server in the handshake and is also the name the peer's certificate
    // is checked against.
    ret = mbedtls_ssl_set_hostname(&c->ssl, servername);
    if (ret != 0) return libraryFailure(c, ret);
  }
  if (configureAlpn(c, config) != 0) return 1;

  // The callbacks receive the address of a member of the context, so the context must stay at the
  // same place in memory while the session exists. The state changes only after this, so a context
  // marked initialised has passed each step.
  mbedtls_ssl_set_bio(&c->ssl, &c->io, Mtls_bioSend, Mtls_bioRecv, nullptr);
  c->state = kInitialised;
  return 0;
}

int Mtls_importCmd(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *defaults = static_cast<MtlsConfig *>(data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "channel ?options?");
    return TCL_ERROR;
  }
  // The accept form is what a TLS server socket runs: options, channel, address, port.
  bool acceptForm = objc > 4 && strcmp(Tcl_GetString(objv[1]), "accept") == 0;
  // For "::mtls::import accept -server 1 -accept cb sock1 addr port" objc is 9, so the channel is
  // word 6 and the options are words 2 to 5. In the plain form the channel is word 1 and the
  // options run from word 2 to the end.
  Tcl_Size chanIndex = acceptForm ? objc - 3 : 1;
  Tcl_Obj *chanName = objv[chanIndex];
  Tcl_Channel chan = Tcl_GetChannel(interp, Tcl_GetString(chanName), nullptr);
  if (chan == nullptr) {
    return Mtls_fail(interp, "WRONGARGS", "invalid channel \"%s\" specified",
                     Tcl_GetString(chanName));
  }
  // Stacking starts from the top of the channel's stack, so TLS goes over any transformation that
  // is already there.
  Tcl_Channel lower = Tcl_GetTopChannel(chan);
  MtlsConfig *config = Mtls_newConfig();
  if (config == nullptr) {
    Mtls_fail(interp, "OUTOFMEM", "Unable to initialize mtls config");
  } else if (Mtls_parseOptions(interp, 2, acceptForm ? objc - 3 : objc, objv, config, kMergeSet) ==
                 0 &&
             completeOptions(interp, config, defaults) == TCL_OK) {
    char *password = nullptr;
    size_t passwordLength = 0;
    if (config->slot[kPassword] == nullptr ||
        askPassword(interp, config->slot[kPassword], &password, &passwordLength) == TCL_OK) {
      MtlsContext *c = Mtls_newContext(lower, interp, config->slot[kCommand]);
      if (c == nullptr) {
        Mtls_fail(interp, "OUTOFMEM", "failed to allocate context");
      } else if (Mtls_setupSession(c, config, password, passwordLength) != 0) {
        // The text belongs to the context, so it is copied into the result before the context is
        // discarded.
        Mtls_fail(interp, "INTERNAL", "%s", Mtls_errorText(c));
        Mtls_discardContext(c);
      } else if (stackTls(interp, c, lower) == nullptr) {
        Tcl_AppendResult(interp, ". Could not create Tcl channel", nullptr);
        Tcl_SetErrorCode(interp, "MTLS", "IO", nullptr);
        Mtls_discardContext(c);
      } else {
        wipe(password, passwordLength);
        // From here the channel owns the options, so this branch returns without reaching the free
        // below. On the failure paths the context does not have them yet, and they are freed once,
        // at the end.
        c->config = config;
        Tcl_Obj *name = Tcl_NewStringObj(Tcl_GetChannelName(c->upper), -1);
        Tcl_Obj *script = acceptForm ? config->slot[kAccept] : nullptr;
        if (script == nullptr) {
          Tcl_SetObjResult(interp, name);
          return TCL_OK;
        }
        // The call is built from a copy, so the stored script stays unchanged. It also holds its
        // own references, as the script may close the channel and with it release the options.
        Tcl_Obj *call = Tcl_DuplicateObj(script);
        Tcl_IncrRefCount(call);
        append(call, name);
        append(call, objv[objc - 2]);
        append(call, objv[objc - 1]);
        // The context is not touched after this, because the script may have closed the channel.
        // An error in the script is returned as this command's result.
        int code = Tcl_EvalObjEx(interp, call, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(call);
        return code;
      }
    }
    wipe(password, passwordLength);
  }
  Mtls_freeConfig(config);
  // In the accept form Tcl closes the accepted connection when this fails.
  return TCL_ERROR;
}

int Mtls_socketCmd(void *data, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  auto *defaults = static_cast<MtlsConfig *>(data);
  static const char *const kSocketOptions[] = {"-server", "-myaddr", "-myport", "-async", nullptr};
  enum { kSockServer, kSockMyaddr, kSockMyport, kSockAsync };
  Tcl_Obj *socketCmd = Tcl_NewListObj(0, nullptr);
  Tcl_Obj *importCmd = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(socketCmd);
  Tcl_IncrRefCount(importCmd);
  append(socketCmd, "::socket");
  append(importCmd, "::mtls::import");
  bool server = false;
  Tcl_Obj *autoName = nullptr;
  Tcl_Size i = 1;
  // Words are sorted into two commands: options that ::socket knows go to it, other words with a
  // dash go to the import with their value. The first word without a dash ends the options, and it
  // and the rest go to ::socket.
  for (; i < objc; ++i) {
    const char *word = Tcl_GetString(objv[i]);
    int option;
    if (Tcl_GetIndexFromObjStruct(nullptr, objv[i], kSocketOptions, sizeof(char *), "option",
                                  TCL_EXACT, &option) == TCL_OK) {
      // A -server without a value takes the other branch and is handed to ::socket unchanged,
      // which then reports the mistake.
      if (option == kSockServer && i + 1 < objc) {
        server = true;
        append(importCmd, "-server");
        append(importCmd, Tcl_NewBooleanObj(1));
        append(importCmd, "-accept");
        append(importCmd, objv[++i]);
      } else {
        append(socketCmd, objv[i]);
        if (option != kSockAsync && i + 1 < objc) append(socketCmd, objv[++i]);
      }
    } else if (word[0] == '-') {
      append(importCmd, objv[i]);
      if (i + 1 < objc) {
        ++i;
        append(importCmd, objv[i]);
        if (strcmp(word, "-autoservername") == 0) autoName = objv[i];
      }
    } else {
      break;
    }
  }
  for (; i < objc; ++i) append(socketCmd, objv[i]);

  int code;
  if (server) {
    Tcl_Obj *acceptWord = Tcl_NewStringObj("accept", -1);
    // The word has to go in before importCmd becomes an element of socketCmd, since Tcl does not
    // allow a shared list to be changed. For "-server cb 8443" the result is "::socket -server
    // {::mtls::import accept -server 1 -accept cb} 8443", and Tcl adds channel, address and port
    // per connection.
    Tcl_ListObjReplace(nullptr, importCmd, 1, 0, 1, &acceptWord);
    Tcl_Obj *serverWords[2] = {Tcl_NewStringObj("-server", -1), importCmd};
    Tcl_ListObjReplace(nullptr, socketCmd, 1, 0, 2, serverWords);
    code = evalList(interp, socketCmd);
  } else {
    if (objc >= 3) {
      // The host goes last, so it wins over any -servername given.
      int on = 1;
      // The option in this call is preferred over the interpreter's default. With neither set, on
      // stays 1, so the host name is used unless it is switched off.
      Tcl_Obj *setting = autoName != nullptr ? autoName : defaults->slot[kAutoservername];
      if (setting != nullptr && Tcl_GetBooleanFromObj(nullptr, setting, &on) != TCL_OK) on = 1;
      if (on) {
        append(importCmd, "-servername");
        // A client call ends with host and port, so the host is the word before the last: in
        // "::mtls::socket -async host 443" objc is 4 and the host is word 2.
        append(importCmd, objv[objc - 2]);
      }
    }
    code = evalList(interp, socketCmd);
    if (code == TCL_OK) {
      Tcl_Obj *sock = Tcl_GetObjResult(interp);
      // The channel name is the interpreter's result, which the import replaces. The reference
      // keeps it alive for the close after a failure.
      Tcl_IncrRefCount(sock);
      Tcl_ListObjReplace(nullptr, importCmd, 1, 0, 1, &sock);
      code = evalList(interp, importCmd);
      if (code != TCL_OK) closeQuietly(interp, sock);
      Tcl_DecrRefCount(sock);
    }
  }
  Tcl_DecrRefCount(socketCmd);
  Tcl_DecrRefCount(importCmd);
  return code;
}

}  // namespace mtls::detail
