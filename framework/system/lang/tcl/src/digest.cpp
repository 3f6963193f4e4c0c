// ::zyn::digest: one-shot digests, HMAC, PBKDF2, CRC-32 and Adler-32 of byte strings, and digest
// handles fed piece by piece. Byte arrays are read in place, never copied or converted.
#include <cstring>

#include "zynsal/mem.h"
#include "zyntcl_internal.h"

namespace {

// Turns each ::zyn::digest subcommand into calls on ZynDigest objects and leaves the answer, or an
// error message, in the interpreter's result. registerDigestCommand sets up the interpreter's
// handle type and passes it to the command as client data. One-shot subcommands build their digest
// or key, use it and drop it within the call. create instead stores a digest in the handle type,
// where the later subcommands and ZynTcl_getDigestFromHandle find it by name. A handle can be fed
// until it is finalised, and release or a successful close removes it.
constexpr const char *kDefaultAlgorithm = "sha1";
// PBKDF2 keys are derived into one Tcl value; beyond this they are refused.
constexpr Tcl_WideInt kMaxKeyLength = 1 << 20;

// Drops the reference a handle holds on its digest. The release and close subcommands take the
// handle out and drop that reference themselves.
int destroyDigest(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  ZynDigest_release(static_cast<ZynDigest *>(object));
  return 0;
}

void noFini(Tcl_Interp *, QornUtilsPackage *) {}

// Delete callback of the Tcl command: gives back the reference registerDigestCommand took, so the
// type outlives the command that uses it as client data.
void releaseType(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

// Returning TCL_ERROR lets a command set the message and leave in one statement.
int fail(Tcl_Interp *interp, const char *message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// The record a name stands for; null with "invalid algorithm" in the result.
const ZynDigestAlgorithm *algorithmOf(Tcl_Interp *interp, Tcl_Obj *name) {
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(Tcl_GetString(name));
  if (!a) fail(interp, "invalid algorithm");
  return a;
}

// Feeds every word's bytes; false (with Tcl's message) when one is not a byte string, checked
// before anything is fed.
bool feedAll(Tcl_Interp *interp, ZynDigest *d, int objc, Tcl_Obj *const objv[]) {
  // The separate checking pass keeps a handle unchanged on error: if the third of three words is
  // bad, the first two have not been hashed and the append can be repeated.
  for (int i = 0; i < objc; ++i) {
    Tcl_Size n;
    if (!zyntcl::detail::bytesOf(interp, objv[i], &n)) return false;
  }
  for (int i = 0; i < objc; ++i) {
    Tcl_Size n;
    // No interpreter is needed here, as every word already passed the check above.
    const unsigned char *bytes = zyntcl::detail::bytesOf(nullptr, objv[i], &n);
    if (n > 0) ZynDigest_update(d, bytes, (uint64_t)n);
  }
  return true;
}

// The finished digest as a byte array (empty when it did not finish).
Tcl_Obj *resultBytes(ZynDigest *d) {
  const int32_t size = ZynDigest_getSize(d);
  if (ZynDigest_finalize(d) != 0) return Tcl_NewObj();
  // Tcl copies the bytes into the new value, so the digest may be released right afterwards.
  return Tcl_NewByteArrayObj(ZynDigest_getResult(d), size);
}

// Releases the digest on every way out of a one-shot command. The destructor also runs with a null
// pointer, for instance when the HMAC key is refused before a digest exists.
struct DigestPtr {
  ZynDigest *d;
  ~DigestPtr() { ZynDigest_release(d); }
};

int hashCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool keyed) {
  // Word count without the optional algorithm: "digest hash data" is 3 and "digest hmac key data"
  // is 4. One word more means that an algorithm was given.
  const int plain = keyed ? 4 : 3;
  if (objc != plain && objc != plain + 1) {
    Tcl_WrongNumArgs(interp, 2, objv, keyed ? "?algorithm? key data" : "?algorithm? data");
    return TCL_ERROR;
  }
  // Index of the next word to consume. For "digest hmac sha256 key data" the algorithm is word 2,
  // the key word 3 and the data word 4; without the algorithm, key and data move down to 2 and 3.
  int at = 2;
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(kDefaultAlgorithm);
  if (objc == plain + 1 && !(a = algorithmOf(interp, objv[at++]))) return TCL_ERROR;
  DigestPtr d{nullptr};
  if (keyed) {
    Tcl_Size keyLength;
    const unsigned char *key = zyntcl::detail::bytesOf(interp, objv[at++], &keyLength);
    if (!key) return TCL_ERROR;
    d.d = ZynDigest_newHmac(a, key, (uint64_t)keyLength);
  } else {
    d.d = ZynDigest_new(a);
  }
  if (!d.d) return fail(interp, "digest initialization failed");
  if (!feedAll(interp, d.d, 1, objv + at)) return TCL_ERROR;
  Tcl_SetObjResult(interp, resultBytes(d.d));
  return TCL_OK;
}

// Checks all arguments before deriving, then lets the derivation write straight into the storage
// of a new Tcl byte array, so the key needs no second buffer.
int pbkdf2Command(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 6 && objc != 7) {
    Tcl_WrongNumArgs(interp, 2, objv, "?algorithm? pass salt rounds keylen");
    return TCL_ERROR;
  }
  int at = 2;
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(kDefaultAlgorithm);
  if (objc == 7 && !(a = algorithmOf(interp, objv[at++]))) return TCL_ERROR;
  Tcl_Size passLength, saltLength;
  const unsigned char *pass = zyntcl::detail::bytesOf(interp, objv[at++], &passLength);
  if (!pass) return TCL_ERROR;
  const unsigned char *salt = zyntcl::detail::bytesOf(interp, objv[at++], &saltLength);
  if (!salt) return TCL_ERROR;
  Tcl_WideInt rounds, keyLength;
  if (Tcl_GetWideIntFromObj(interp, objv[at++], &rounds) != TCL_OK) return TCL_ERROR;
  // The upper limit is the largest uint32_t, so the cast of rounds in the derivation call loses
  // nothing.
  if (rounds < 1 || rounds > 4294967295ll) return fail(interp, "rounds must be at least 1");
  if (Tcl_GetWideIntFromObj(interp, objv[at++], &keyLength) != TCL_OK) return TCL_ERROR;
  if (keyLength < 1 || keyLength > kMaxKeyLength) return fail(interp, "key length out of range");
  // With a null source Tcl allocates the bytes without filling them; they have no meaning until
  // the derivation has written all of them.
  Tcl_Obj *key = Tcl_NewByteArrayObj(nullptr, (Tcl_Size)keyLength);
  if (!key) return fail(interp, "key buffer not available");
  // This reference belongs to the function. On success the interpreter's result adds its own, so
  // the release at the end frees the key only on the failure paths.
  Tcl_IncrRefCount(key);
  Tcl_Size length = 0;
  unsigned char *storage = Tcl_GetBytesFromObj(nullptr, key, &length);
  int code = TCL_ERROR;
  if (!storage || length != (Tcl_Size)keyLength) {
    fail(interp, "invalid key buffer");
  } else if (ZynDigest_pbkdf2WithKey(a, storage, (uint64_t)keyLength, pass, (uint64_t)passLength,
                                     salt, (uint64_t)saltLength,
                                     (uint32_t)rounds) != (uint64_t)keyLength) {
    fail(interp, "incomplete key");
  } else {
    // The bytes were written directly into the value's storage, so a string form made earlier
    // would no longer match them.
    Tcl_InvalidateStringRep(key);
    Tcl_SetObjResult(interp, key);
    code = TCL_OK;
  }
  Tcl_DecrRefCount(key);
  return code;
}

// Hashes all words after the subcommand as one continuous byte string and returns the 4-byte
// checksum as an unsigned integer.
int checksumCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *name) {
  DigestPtr d{ZynDigest_new(ZynDigest_lookupAlgorithm(name))};
  uint32_t value = 0;
  if (d.d) {
    if (!feedAll(interp, d.d, objc - 2, objv + 2)) return TCL_ERROR;
    uint8_t bytes[4] = {0, 0, 0, 0};
    ZynDigest_copyResult(d.d, bytes, 4);
    // The first byte is the most significant: 00 00 01 02 gives 258. Each shifted byte is widened
    // first because a byte of 128 or more shifted by 24 would not fit a signed int.
    value =
        (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)value));
  return TCL_OK;
}

int createCommand(Tcl_Interp *interp, QornUtilsHandleType *type, int objc, Tcl_Obj *const objv[]) {
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(kDefaultAlgorithm);
  if (objc >= 3 && !(a = algorithmOf(interp, objv[2]))) return TCL_ERROR;
  ZynDigest *d = ZynDigest_new(a);
  if (!d) return fail(interp, "out of memory");
  // On success the handle owns the digest's only reference; on failure it is still ours and is
  // released below.
  const char *name = QornUtilsHandleType_addHandleInInterp(type, interp, nullptr, d);
  if (!name) {
    ZynDigest_release(d);
    return fail(interp, "internal error : failed to create digest instance.");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// The order must match the formats table in finalCommand, whose index is used directly as a
// Format.
enum Format { kByteArray, kHexadecimal, kInteger };

// The finished digest in a format.
Tcl_Obj *formatted(ZynDigest *d, int format) {
  const int32_t n = ZynDigest_finalize(d) == 0 ? ZynDigest_getSize(d) : 0;
  if (n == 0) return Tcl_NewObj();
  const uint8_t *r = ZynDigest_getResult(d);
  if (format == kByteArray) return Tcl_NewByteArrayObj(r, n);
  if (format == kHexadecimal) {
    // Two digits for each byte plus the terminator: a 32-byte digest needs 65 characters.
    char *text = static_cast<char *>(ZynMem_alloc((uint64_t)(2 * n + 1)));
    if (!text) return nullptr;
    ZynHex_encode(text, (uint64_t)(2 * n + 1), r, (uint64_t)n);
    Tcl_Obj *value = Tcl_NewStringObj(text, 2 * n);
    ZynMem_free(text);
    return value;
  }
  // Unsigned 32-bit words, big-endian; a short last word is padded with zero bytes.
  auto word = [&](int32_t at) {
    uint32_t w = 0;
    for (int32_t i = 0; i < 4; ++i) w = w << 8 | (at + i < n ? r[at + i] : 0);
    return Tcl_NewWideIntObj((Tcl_WideInt)w);
  };
  // A digest of up to four bytes, such as a CRC-32, is a plain integer; a longer one is a list,
  // five integers for a 20-byte digest.
  if (n <= 4) return word(0);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (int32_t at = 0; at < n; at += 4) Tcl_ListObjAppendElement(nullptr, list, word(at));
  return list;
}

// final and close: the options after the handle, then the formatted digest.
int finalCommand(Tcl_Interp *interp, ZynDigest *d, int objc, Tcl_Obj *const objv[]) {
  // Tcl may cache the table's address inside the looked-up word, so these tables must be static.
  static const char *const options[] = {"-format", nullptr};
  static const char *const formats[] = {"bytearray", "hexadecimal", "integer", nullptr};
  int format = kByteArray;
  for (int i = 3; i < objc; i += 2) {
    int option;
    if (Tcl_GetIndexFromObj(interp, objv[i], options, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("value for \"%s\" missing", Tcl_GetString(objv[i])));
      return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObj(interp, objv[i + 1], formats, "format", 0, &format) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  Tcl_Obj *result = formatted(d, format);
  if (!result) return fail(interp, "out of memory");
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

// The order must match the subcommands table in digestCommand. Values up to kCreate work without
// an existing handle; those from kRelease on need one.
enum Subcommand {
  kHash,
  kHmac,
  kPbkdf2,
  kCrc32,
  kAdler32,
  kCreate,
  kRelease,
  kInfo,
  kAppend,
  kFinal,
  kClose
};

// Dispatches in two steps: the first switch serves the subcommands that need no handle, then the
// handle is looked up once for all the others.
int digestCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const subcommands[] = {"hash",    "hmac",   "pbkdf2",  "crc32",
                                            "adler32", "create", "release", "info",
                                            "append",  "final",  "close",   nullptr};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (!type) return fail(interp, "internal error");
  int index;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], subcommands, sizeof(char *), "option", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (index) {
    case kHash:
      return hashCommand(interp, objc, objv, false);
    case kHmac:
      return hashCommand(interp, objc, objv, true);
    case kPbkdf2:
      return pbkdf2Command(interp, objc, objv);
    case kCrc32:
      return checksumCommand(interp, objc, objv, "crc32");
    case kAdler32:
      return checksumCommand(interp, objc, objv, "adler32");
    case kCreate:
      return createCommand(interp, type, objc, objv);
    default:
      break;
  }
  if (objc < 3 || (index == kInfo && objc != 3)) {
    Tcl_WrongNumArgs(interp, 2, objv, "handle");
    return TCL_ERROR;
  }
  const char *name = Tcl_GetString(objv[2]);
  // The pointer is borrowed from the handle, so it must not be used once the handle has been taken
  // out and released.
  auto *d = static_cast<ZynDigest *>(QornUtilsHandleType_getHandle(type, name));
  if (!d) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("digest \"%s\" doesn't exist", name));
    return TCL_ERROR;
  }
  switch (index) {
    case kRelease:
      // Taking the handle removes the name and passes its reference here to be dropped. The digest
      // lives on if ZynTcl_getDigestFromHandle gave out another reference.
      ZynDigest_release(static_cast<ZynDigest *>(QornUtilsHandleType_takeHandle(type, name)));
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kInfo: {
      // A flat list of names and values that a script can read as a dictionary. The mode is always
      // empty, and bits is the digest size times eight, 256 for 32 bytes.
      Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("mode", -1));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewObj());
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("bits", -1));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(8 * ZynDigest_getSize(d)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("offset", -1));
      Tcl_ListObjAppendElement(nullptr, list,
                               Tcl_NewWideIntObj((Tcl_WideInt)ZynDigest_getLength(d)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("final", -1));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(ZynDigest_isFinal(d)));
      Tcl_SetObjResult(interp, list);
      return TCL_OK;
    }
    case kAppend:
      if (ZynDigest_isFinal(d)) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("digest \"%s\" has been finalized", name));
        return TCL_ERROR;
      }
      if (!feedAll(interp, d, objc - 3, objv + 3)) return TCL_ERROR;
      Tcl_ResetResult(interp);
      return TCL_OK;
    case kFinal:
      return finalCommand(interp, d, objc, objv);
    case kClose: {
      const int code = finalCommand(interp, d, objc, objv);
      // The handle goes away only after success; after a mistyped option the script can call close
      // again.
      if (code == TCL_OK)
        ZynDigest_release(static_cast<ZynDigest *>(QornUtilsHandleType_takeHandle(type, name)));
      return code;
    }
    default:
      return fail(interp, "internal error (unsupported option)");
  }
}

}  // namespace

namespace zyntcl::detail {

// Null means the value is not a byte string, that is, it has a character above U+00FF; Tcl then
// leaves its message in the interpreter if one is given. The bytes belong to the value and must
// not be freed.
const unsigned char *bytesOf(Tcl_Interp *interp, Tcl_Obj *value, Tcl_Size *length) {
  return Tcl_GetBytesFromObj(interp, value, length);
}

int registerDigestCommand(Tcl_Interp *interp) {
  QornUtilsPackage *package = QornUtils_getPackage(interp, "zyn::digest");
  if (!package) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, noFini);
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(package, "digest");
  if (!type) return TCL_ERROR;
  QornUtilsHandleType_setDestroyProc(type, destroyDigest);
  // The command's own reference, returned by releaseType. It is taken before the command is
  // created because creating it over an existing one runs the old command's delete callback.
  QornUtilsHandleType_retain(type);
  Tcl_CreateObjCommand(interp, "::zyn::digest", digestCommand, type, releaseType);
  return TCL_OK;
}

}  // namespace zyntcl::detail

// The caller gets its own reference and must release it; the digest then stays valid even if a
// script releases the handle meanwhile.
ZynDigest *ZynTcl_getDigestFromHandle(Tcl_Interp *interp, const char *name) {
  QornUtilsPackage *package = QornUtils_findPackage(interp, "zyn::digest");
  if (!package || !name) return nullptr;
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(package, "digest");
  return ZynDigest_retain(static_cast<ZynDigest *>(QornUtilsHandleType_getHandle(type, name)));
}
