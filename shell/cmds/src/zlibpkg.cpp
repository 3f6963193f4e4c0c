// The zlib command package: checksums, one-shot compression and decompression in the zlib and
// raw deflate formats, and decompressing streams fed and drained piece by piece.
#include <zlib.h>

#include <climits>

#include "qorn/commands.h"

namespace {

// Handed to the underscore forms of the init functions in place of the header's macro. zlib
// compares the first character with its own version and checks the size of z_stream, and refuses
// the set-up on a mismatch.
constexpr const char *kZlibVersion = "1.3.1";

// Multiplies in 64 bits so that the product of two 32-bit counts can't wrap. Null tells zlib that
// memory ran out, and a request for zero bytes becomes one byte so that it isn't mistaken for a
// failure.
voidpf zAlloc(voidpf, uInt items, uInt size) {
  uint64_t n = uint64_t(items) * size;
  return n > SIZE_MAX ? nullptr : Tcl_AttemptAlloc(size_t(n ? n : 1));
}
void zFree(voidpf, voidpf p) {
  if (p != nullptr) Tcl_Free(p);
}

// Must run before an init call, since zlib takes its allocators from the structure at that point
// and releases its state through the same pair.
void zeroStream(z_stream *z) {
  *z = z_stream{};
  z->zalloc = zAlloc;
  z->zfree = zFree;
}

// Leaves zlib's text for the code as the result and returns TCL_ERROR, so callers can return this
// call directly.
int zlibError(Tcl_Interp *interp, int code) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(zError(code), -1));
  return TCL_ERROR;
}

// zlib counts input and output in 32-bit units: a larger byte string cannot be handed over in
// one call, and is refused rather than fed short.
bool fitsOneCall(uint64_t n) { return n <= UINT_MAX; }

struct OptionName {
  const char *name;
};
// The values are the indexes Tcl finds in kOptions, so both lists must keep the same order.
enum Option {
  kAdler32,
  kCrc32,
  kCompress,
  kDeflate,
  kDecompress,
  kInflate,
  kSdecompress,
  kSinflate
};
constexpr OptionName kOptions[] = {{"adler32"},     {"crc32"},      {"compress"},
                                   {"deflate"},     {"decompress"}, {"inflate"},
                                   {"sdecompress"}, {"sinflate"},   {nullptr}};

// A negative window size makes zlib use raw deflate data, without the zlib header and the trailing
// checksum. The stream option sdecompress takes the zlib format and sinflate the raw one.
int windowBits(int option) {
  return option == kCompress || option == kDecompress || option == kSdecompress ? MAX_WBITS
                                                                                : -MAX_WBITS;
}

// A given start continues an earlier sum: the crc32 of "a" passed as start with "b" gives the
// crc32 of "ab". Without one, zlib's own initial value is used, 1 for adler32 and 0 for crc32.
int checksum(Tcl_Interp *interp, int option, const unsigned char *bytes, Tcl_Size length,
             bool haveStart, long start) {
  // The _z forms take a size_t, so large strings are summed whole.
  uLong value = haveStart            ? uLong(start)
                : option == kAdler32 ? adler32(0, nullptr, 0)
                                     : crc32(0, nullptr, 0);
  value = option == kAdler32 ? adler32_z(value, bytes, size_t(length))
                             : crc32_z(value, bytes, size_t(length));
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(value)));
  return TCL_OK;
}

int compress(Tcl_Interp *interp, int option, const unsigned char *bytes, Tcl_Size length,
             long level) {
  // The level is checked before it is narrowed to int, so a huge number can't turn into a valid
  // level. Values that fit int but lie outside -1 to 9 are refused by the init call below.
  if (!fitsOneCall(uint64_t(length)) || level < INT_MIN || level > INT_MAX)
    return zlibError(interp, Z_STREAM_ERROR);
  z_stream z;
  zeroStream(&z);
  int rc = deflateInit2_(&z, int(level), Z_DEFLATED, windowBits(option), 9, Z_DEFAULT_STRATEGY,
                         kZlibVersion, int(sizeof(z_stream)));
  if (rc != Z_OK) return zlibError(interp, rc);
  // The bound depends on the window and memory settings, so it is asked for after the init. An
  // output area of that size lets a single Z_FINISH call complete the stream.
  uLong bound = deflateBound(&z, uLong(length));
  if (!fitsOneCall(bound)) {
    deflateEnd(&z);
    return zlibError(interp, Z_BUF_ERROR);
  }
  Tcl_Obj *out = Tcl_NewObj();
  unsigned char *room = Tcl_SetByteArrayLength(out, Tcl_Size(bound));
  z.next_in = const_cast<Bytef *>(bytes);
  z.avail_in = uInt(length);
  z.next_out = room;
  z.avail_out = uInt(bound);
  rc = deflate(&z, Z_FINISH);
  if (rc != Z_STREAM_END) {
    deflateEnd(&z);
    // The object has no reference yet, so this call frees it. Each error exit after the init also
    // ends the stream to release zlib's state.
    Tcl_BounceRefCount(out);
    return zlibError(interp, rc == Z_OK ? Z_BUF_ERROR : rc);
  }
  Tcl_Size produced = Tcl_Size(z.total_out);
  rc = deflateEnd(&z);
  if (rc != Z_OK) {
    Tcl_BounceRefCount(out);
    return zlibError(interp, rc);
  }
  // Cuts the array from the worst-case bound to the bytes actually written.
  Tcl_SetByteArrayLength(out, produced);
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

// Inflates the whole input in one call per attempt, and firstSize only sets the first output size.
// A wrong estimate costs further attempts but doesn't limit the result.
int decompress(Tcl_Interp *interp, int option, const unsigned char *bytes, Tcl_Size length,
               bool haveSize, long firstSize) {
  if (!fitsOneCall(uint64_t(length))) return zlibError(interp, Z_BUF_ERROR);
  uint64_t guess = 3 * uint64_t(length) + 3;
  // For 100 input bytes the first size is 303 without a hint, 50 with a hint of 50, and 100 with a
  // hint of zero or less. If the input is empty as well, the next line falls back to the guess of
  // 3, because doubling zero would never grow.
  uint64_t size = !haveSize ? guess : firstSize > 0 ? uint64_t(firstSize) : uint64_t(length);
  if (size == 0) size = guess;
  Tcl_Obj *out = Tcl_NewObj();
  // This reference keeps the object alive over all attempts and is dropped at the end. On success
  // the interpreter's result holds its own.
  Tcl_IncrRefCount(out);
  int result = TCL_ERROR;
  // Each attempt starts from the beginning of the input with an output area twice as large,
  // until the stream ends inside it.
  for (;;) {
    // Doubling ends here once the size no longer fits zlib's 32-bit count, so the loop can't run
    // forever.
    if (!fitsOneCall(size)) {
      zlibError(interp, Z_BUF_ERROR);
      break;
    }
    unsigned char *room = Tcl_SetByteArrayLength(out, Tcl_Size(size));
    z_stream z;
    zeroStream(&z);
    int rc = inflateInit2_(&z, windowBits(option), kZlibVersion, int(sizeof(z_stream)));
    if (rc != Z_OK) {
      zlibError(interp, rc);
      break;
    }
    z.next_in = const_cast<Bytef *>(bytes);
    z.avail_in = uInt(length);
    z.next_out = room;
    z.avail_out = uInt(size);
    rc = inflate(&z, Z_FINISH);
    bool full = z.avail_out == 0;
    Tcl_Size produced = Tcl_Size(z.total_out);
    int ended = inflateEnd(&z);
    if (rc == Z_STREAM_END && ended == Z_OK) {
      Tcl_SetByteArrayLength(out, produced);
      Tcl_SetObjResult(interp, out);
      result = TCL_OK;
      break;
    }
    if (rc == Z_STREAM_END) {
      zlibError(interp, ended);
      break;
    }
    // Z_BUF_ERROR with a full output area means the area was too small, so another attempt
    // follows: 303 bytes become 606, then 1212. With room left over, it means that the input
    // stopped before the end of the stream, and that is reported.
    if (!(rc == Z_OK || (rc == Z_BUF_ERROR && full))) {
      zlibError(interp, rc);
      break;
    }
    size *= 2;
  }
  Tcl_DecrRefCount(out);
  return result;
}

// ---- Streams ---------------------------------------------------------------------------------

struct Stream {
  Tcl_Obj *input;  // private bytes being fed, one reference
  z_stream z;
};

// Tcl calls this when the stream's command goes away. The structure is freed last because it holds
// both the inflate state and the input reference.
void deleteStream(void *data) {
  auto *s = static_cast<Stream *>(data);
  inflateEnd(&s->z);
  Tcl_DecrRefCount(s->input);
  Tcl_Free(s);
}

// The command of one stream: fill hands over input, and drain inflates as much as fits in count
// bytes. The position in the compressed data lives in s->z and carries over between calls.
int streamCommand(void *data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  auto *s = static_cast<Stream *>(data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?arg?");
    return TCL_ERROR;
  }
  // Static because Tcl may remember the table's address inside the option value after this call
  // returns.
  static const OptionName options[] = {{"fill"}, {"drain"}, {nullptr}};
  int index = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(OptionName), "option", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  if (index == 0) {
    // Without data, fill reports how many input bytes inflate has not consumed yet.
    if (objc == 2) {
      Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(s->z.avail_in)));
      return TCL_OK;
    }
    Tcl_Size length = 0;
    const unsigned char *bytes = Tcl_GetBytesFromObj(interp, objv[2], &length);
    if (bytes == nullptr) return TCL_ERROR;
    if (!fitsOneCall(uint64_t(length))) return zlibError(interp, Z_BUF_ERROR);
    // A copy of our own: the caller's value may change its representation while it is fed.
    Tcl_Obj *input = Tcl_NewByteArrayObj(bytes, length);
    Tcl_IncrRefCount(input);
    // The new input replaces the old, including bytes not yet consumed. A script that feeds in
    // pieces drains until fill reports 0 before it fills again.
    Tcl_DecrRefCount(s->input);
    s->input = input;
    // next_in points into the private copy, so s->input must keep its reference until the next
    // fill or the deletion of the stream.
    s->z.next_in = Tcl_GetBytesFromObj(nullptr, input, nullptr);
    s->z.avail_in = uInt(length);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(length));
    return TCL_OK;
  }
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 2, objv, "count");
    return TCL_ERROR;
  }
  int count = 0;
  if (Tcl_GetIntFromObj(interp, objv[2], &count) != TCL_OK) return TCL_ERROR;
  if (count < 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected non-negative integer but got \"%s\"",
                                           Tcl_GetString(objv[2])));
    return TCL_ERROR;
  }
  Tcl_Obj *out = Tcl_NewObj();
  s->z.next_out = Tcl_SetByteArrayLength(out, count);
  s->z.avail_out = uInt(count);
  int rc = inflate(&s->z, Z_NO_FLUSH);
  // Z_BUF_ERROR means that no progress was possible, for instance when drain is called before any
  // input was fed. It is returned as an error, not as an empty result.
  if (rc != Z_OK && rc != Z_STREAM_END) {
    Tcl_BounceRefCount(out);
    return zlibError(interp, rc);
  }
  // avail_out is the space left over: with count 100 and 40 left, the result is cut to 60 bytes.
  Tcl_SetByteArrayLength(out, count - Tcl_Size(s->z.avail_out));
  Tcl_SetObjResult(interp, out);
  return TCL_OK;
}

int createStream(Tcl_Interp *interp, int option, Tcl_Obj *name) {
  auto *s = static_cast<Stream *>(Tcl_AttemptAlloc(sizeof(Stream)));
  if (s == nullptr) return zlibError(interp, Z_MEM_ERROR);
  // An empty object stands in until the first fill, so that fill and deleteStream can drop a
  // reference without testing for null.
  s->input = Tcl_NewObj();
  Tcl_IncrRefCount(s->input);
  zeroStream(&s->z);
  // A failed set-up shows as the error of the first drain.
  inflateInit2_(&s->z, windowBits(option), kZlibVersion, int(sizeof(z_stream)));
  // From here the command owns s, and deleteStream releases it. An existing command of that name
  // is replaced.
  Tcl_CreateObjCommand(interp, Tcl_GetString(name), streamCommand, s, deleteStream);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int zlibCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 3 && objc != 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "option data ?...?");
    return TCL_ERROR;
  }
  int option = 0;
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kOptions, sizeof(OptionName), "option", 0,
                                &option) != TCL_OK) {
    return TCL_ERROR;
  }
  long param = 0;
  bool haveParam = objc == 4;
  // The fourth word is a start value for checksums, a level for compression or a first output size
  // for decompression. It is parsed before the option is looked at, so it must be an integer for
  // streams too, which don't use it.
  if (haveParam && Tcl_GetLongFromObj(interp, objv[3], &param) != TCL_OK) return TCL_ERROR;
  // For streams the third word is the name of the command to create, so this comes before it is
  // read as bytes.
  if (option == kSdecompress || option == kSinflate) return createStream(interp, option, objv[2]);
  Tcl_Size length = 0;
  const unsigned char *bytes = Tcl_GetBytesFromObj(interp, objv[2], &length);
  if (bytes == nullptr) return TCL_ERROR;
  switch (option) {
    case kAdler32:
    case kCrc32:
      return checksum(interp, option, bytes, length, haveParam, param);
    case kCompress:
    case kDeflate:
      return compress(interp, option, bytes, length, haveParam ? param : Z_DEFAULT_COMPRESSION);
    // Only decompress and inflate arrive here, as the stream options have returned above.
    default:
      return decompress(interp, option, bytes, length, haveParam, param);
  }
}

}  // namespace

extern "C" int QornZlib_packageInit(Tcl_Interp *interp) {
  Tcl_CreateObjCommand(interp, "zlib", zlibCommand, nullptr, nullptr);
  // Providing fails, with Tcl's message, if the interpreter already has a different version of
  // "zlib".
  return Tcl_PkgProvideEx(interp, "zlib", "1.2", nullptr);
}
