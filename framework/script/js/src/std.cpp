// The native module "std": process exit, collector, script evaluation and loading, environment,
// C streams as FILE objects, and formatted output through the system layer's formatter.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "zynjs_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/cstr.h"
#include "zynsal/format.h"
#include "zynsal/mem.h"
#include "zynsal/utf8.h"

namespace {

using namespace zynjs::detail;

// Gives scripts the C library's process, environment and stream calls. defineStdModule declares
// export names, and initStd later supplies values, registering the FILE class before it wraps the
// process streams. Each FILE object owns a StdFile whose stream pointer becomes null on close
// while the object lives on, so methods that convert arguments look at it again afterwards.
// Printing runs through formatted, which feeds script arguments to the formatter and sends the
// resulting pieces to a stream or a growing buffer. Failed opens and closed streams surface as
// error objects carrying errno.
struct StdFile {
  FILE *file;            // null once closed
  bool closeOnFinalize;  // false for in, out and err
  bool isPipe;           // closed with pclose
};

// One id serves the whole process, while the class itself is registered per runtime in initStd.
// The once guard keeps two threads that define the module together from both allocating an id.
JSClassID fileClassId;
ZynOnce fileClassOnce = ZYN_ONCE_INIT;
void newFileClassId() { JS_NewClassID(&fileClassId); }

// Shared by an explicit close and the finalizer. Clearing the pointer makes a second call do
// nothing, so a stream closed by script is not closed again at collection.
void closeStream(StdFile *f) {
  if (f->file == nullptr) return;
  // The process's own streams stay open: only the object lets go of them.
  if (f->closeOnFinalize) {
    // A popen stream must end with pclose, which also waits for the child process; fclose would
    // leave the child unreaped.
    if (f->isPipe)
      pclose(f->file);
    else
      fclose(f->file);
  }
  f->file = nullptr;
}

// The opaque pointer is null when newFile failed after creating the object, so there may be
// nothing to free. Only the runtime is at hand during finalization, hence js_free_rt for memory
// that came from the context's allocator.
void fileFinalizer(JSRuntime *rt, JSValue value) {
  auto *f = static_cast<StdFile *>(JS_GetOpaque(value, fileClassId));
  if (f == nullptr) return;
  closeStream(f);
  js_free_rt(rt, f);
}

// This form of strerror_r returns the text and may point at a static string instead of filling the
// buffer, so callers must use the result and not read the buffer.
const char *errnoText(int err, char *buffer, size_t size) { return strerror_r(err, buffer, size); }

// Builds the error without throwing it, so that std.Error can hand it back as a value while
// throwErrno raises it.
JSValue newErrnoError(JSContext *ctx, int err) {
  JSValue e = JS_NewError(ctx);
  if (JS_IsException(e)) return e;
  char buffer[256];
  // The flags leave out the enumerable bit, so message and errno do not show up when a script
  // loops over the error's keys.
  JS_DefinePropertyValueStr(ctx, e, "message",
                            JS_NewString(ctx, errnoText(err, buffer, sizeof buffer)),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_DefinePropertyValueStr(ctx, e, "errno", JS_NewInt32(ctx, err),
                            JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  return e;
}

// Takes over the stream even on failure: an owned stream is closed on each error path, so callers
// need no cleanup. Process streams are passed with closeOnFinalize false and are left alone.
JSValue newFile(JSContext *ctx, FILE *file, bool closeOnFinalize, bool isPipe) {
  JSValue obj = JS_NewObjectClass(ctx, static_cast<int>(fileClassId));
  if (JS_IsException(obj)) {
    if (closeOnFinalize) isPipe ? pclose(file) : fclose(file);
    return obj;
  }
  auto *f = static_cast<StdFile *>(js_mallocz(ctx, sizeof(StdFile)));
  if (f == nullptr) {
    if (closeOnFinalize) isPipe ? pclose(file) : fclose(file);
    // The object has no opaque data yet, so its finalizer returns early and the stream closed just
    // above is not touched twice.
    JS_FreeValue(ctx, obj);
    return JS_EXCEPTION;
  }
  *f = StdFile{file, closeOnFinalize, isPipe};
  JS_SetOpaque(obj, f);
  return obj;
}

// The open stream of a FILE object; null with an exception pending (EBADF once closed). Argument
// conversions run script code that may close the stream: methods take it after converting.
FILE *streamOf(JSContext *ctx, JSValueConst self) {
  // A receiver of another class gives null with a TypeError already pending, so callers return
  // JS_EXCEPTION for both kinds of failure.
  auto *f = static_cast<StdFile *>(JS_GetOpaque2(ctx, self, fileClassId));
  if (f == nullptr) return nullptr;
  if (f->file == nullptr) throwErrno(ctx, EBADF);
  return f->file;
}

// Accepts a non-empty mode made up only of allowed letters. With "rwa+b", "rb+" spans 3 of 3
// characters and passes, while "rx" spans 1 of 2 and fails. Order and repetition are not checked
// here.
bool validMode(const char *mode, const char *allowed) {
  return mode[0] != 0 && ZynCStr_span(mode, allowed) == ZynCStr_length(mode);
}

// ---- Formatted output ----

struct FetchData {
  JSContext *ctx;
  int argc;
  JSValueConst *argv;
  bool threw;  // a conversion raised an exception, which the call passes on
};

// The formatter calls this when it has finished with a string argument. The data pointer is the
// context that fetchArgument registered along with the text.
void releaseText(ZynFormatArg *, const char *text, void *data) {
  JS_FreeCString(static_cast<JSContext *>(data), text);
}

// Converts one script argument to the type the formatter asks for. Returns 0 on success and -1 on
// failure; threw tells a script exception apart from a missing or unusable argument, which
// formatted handles differently.
int32_t fetchArgument(void *data, ZynFormatArg *arg, int32_t index, int32_t wanted) {
  auto *d = static_cast<FetchData *>(data);
  // The format itself is argv[0], so argument 0 is argv[1]. For printf("%d %s", 5, "a") argc is 3:
  // index 1 reads argv[2], and index 2 is refused because 3 >= 3.
  if (index < 0 || index + 1 >= d->argc) return -1;
  JSContext *ctx = d->ctx;
  JSValueConst v = d->argv[index + 1];
  auto failed = [d]() {
    d->threw = true;
    return -1;
  };
  switch (wanted) {
    case ZYN_FORMAT_WANT_INT:
    case ZYN_FORMAT_WANT_UINT: {
      int32_t n = 0;
      // The conversion wraps modulo 2^32, so signed and unsigned can share it: 4294967295 becomes
      // -1 here, and the cast below turns it back into 4294967295.
      if (JS_ToInt32(ctx, &n, v) < 0) return failed();
      if (wanted == ZYN_FORMAT_WANT_INT)
        ZynFormatArg_setInt(arg, n);
      else
        ZynFormatArg_setUInt(arg, static_cast<uint32_t>(n));
      return 0;
    }
    case ZYN_FORMAT_WANT_INT64: {
      int64_t n = 0;
      if (JS_ToInt64(ctx, &n, v) < 0) return failed();
      ZynFormatArg_setInt64(arg, n);
      return 0;
    }
    case ZYN_FORMAT_WANT_UINT64: {
      uint64_t n = 0;
      // JS_ToIndex raises a RangeError for negative numbers and for those above 2^53 - 1, so a
      // 64-bit unsigned conversion does not wrap as the 32-bit one does.
      if (JS_ToIndex(ctx, &n, v) < 0) return failed();
      ZynFormatArg_setUInt64(arg, n);
      return 0;
    }
    case ZYN_FORMAT_WANT_DOUBLE: {
      double n = 0;
      if (JS_ToFloat64(ctx, &n, v) < 0) return failed();
      ZynFormatArg_setDouble(arg, n);
      return 0;
    }
    case ZYN_FORMAT_WANT_POINTER:
      // Script values have no address to show, so a pointer conversion prints null whatever the
      // argument is, and the argument is not converted.
      ZynFormatArg_setPointer(arg, nullptr);
      return 0;
    case ZYN_FORMAT_WANT_CHAR: {
      int32_t cp = -1;
      if (JS_IsString(v)) {
        size_t length = 0;
        const char *s = JS_ToCStringLen(ctx, &length, v);
        if (s == nullptr) return failed();
        // Only the first character of a string counts: "abc" gives 97. An empty string leaves -1,
        // which the check below rejects without raising an exception.
        cp = length > 0 ? ZynUtf8_decode(s, length, 0, nullptr) : -1;
        JS_FreeCString(ctx, s);
      } else if (JS_ToInt32(ctx, &cp, v) < 0) {
        return failed();
      }
      // A negative number, a surrogate or a value beyond Unicode names no character.
      if (!ZynUtf8_isValidCodePoint(cp)) return -1;
      ZynFormatArg_setChar(arg, cp);
      return 0;
    }
    case ZYN_FORMAT_WANT_STRING: {
      size_t length = 0;
      const char *s = JS_ToCStringLen(ctx, &length, v);
      if (s == nullptr) return failed();
      ZynFormatArg_setString(arg, s, length);
      // The text has to outlive this call because the formatter reads it later, so freeing it is
      // left to the release callback. The explicit length carries strings with embedded zero
      // bytes.
      ZynFormatArg_setRelease(arg, releaseText, ctx);
      return 0;
    }
    default:
      return -1;
  }
}

// Formatted output to a process stream, or to the stream of a FILE object as it is at each piece:
// fetching an argument runs script code, which may close it meanwhile.
struct StreamOut {
  // Exactly one of fixed and file is set: fixed for std.puts and std.printf, file for the methods
  // of a FILE object.
  FILE *fixed;
  const StdFile *file;
  // Set when a piece found the stream closed; the caller turns it into EBADF once the output call
  // has returned.
  bool lost;
};

int writeToStream(void *data, const char *text, uint64_t length, uint64_t) {
  auto *out = static_cast<StreamOut *>(data);
  FILE *stream = out->fixed != nullptr ? out->fixed : out->file->file;
  if (stream == nullptr) {
    out->lost = true;
    return 0;
  }
  fwrite(text, 1, static_cast<size_t>(length), stream);
  return 0;
}

// Collects sprintf output. The data starts null and stays null if no piece arrives; formatted
// frees it on each outcome.
struct GrowBuffer {
  JSContext *ctx;
  char *data;
  size_t length;
  size_t capacity;
  bool failed;
};

int writeToBuffer(void *data, const char *text, uint64_t length, uint64_t) {
  auto *b = static_cast<GrowBuffer *>(data);
  // Returning 0 lets the formatter run on after a failure. Later pieces are dropped, and formatted
  // reports the failure at the end.
  if (b->failed) return 0;
  // Rearranged so that the sum below cannot overflow: length + b->length + 1 is compared without
  // being computed.
  if (length > SIZE_MAX - b->length - 1) {
    b->failed = true;
    return 0;
  }
  size_t needed = b->length + static_cast<size_t>(length) + 1;
  if (needed > b->capacity) {
    // Grows by half, or to the exact need if that is more. A first piece of 5 bytes needs 6 and
    // gets 6; a further 2 bytes need 8, and 6 + 3 gives a capacity of 9.
    size_t grown = b->capacity + b->capacity / 2;
    if (grown < needed) grown = needed;
    // On failure the old block remains valid and still belongs to b->data, so it is kept for
    // formatted to free.
    auto *bigger = static_cast<char *>(js_realloc(b->ctx, b->data, grown));
    if (bigger == nullptr) {
      b->failed = true;
      return 0;
    }
    b->data = bigger;
    b->capacity = grown;
  }
  ZynMem_copy(b->data + b->length, text, length);
  b->length += static_cast<size_t>(length);
  return 0;
}

// printf to a stream (or, with no stream, sprintf into a string).
JSValue formatted(JSContext *ctx, StreamOut *stream, int argc, JSValueConst *argv) {
  // With no format, a stream print has written 0 characters, but sprintf has no string to return
  // and raises a RangeError.
  if (argc == 0) return stream ? JS_NewInt32(ctx, 0) : JS_ThrowRangeError(ctx, "invalid arguments");
  const char *format = JS_ToCString(ctx, argv[0]);
  if (format == nullptr) return JS_EXCEPTION;
  FetchData fetch{ctx, argc, argv, false};
  GrowBuffer buffer{ctx, nullptr, 0, 0, false};
  int n = stream ? ZynFormat_printWithFetcher(writeToStream, stream, fetchArgument, &fetch,
                                              UINT64_MAX, format)
                 : ZynFormat_printWithFetcher(writeToBuffer, &buffer, fetchArgument, &fetch,
                                              UINT64_MAX, format);
  JS_FreeCString(ctx, format);
  JSValue result;
  // The order matters: an exception from an argument is already pending and must not be replaced
  // by one of the errors below, which describe only the formatter's or the stream's outcome.
  if (fetch.threw) {
    result = JS_EXCEPTION;
  } else if (stream != nullptr && stream->lost) {
    result = throwErrno(ctx, EBADF);
  } else if (stream != nullptr) {
    result = JS_NewInt32(ctx, n);
  } else if (buffer.failed) {
    result = JS_ThrowOutOfMemory(ctx);
  } else if (n < 0) {
    result = JS_ThrowRangeError(ctx, "invalid arguments");
  } else {
    // An empty result may never have allocated a buffer, so a null data pointer stands for the
    // empty string.
    result = JS_NewStringLen(ctx, buffer.data ? buffer.data : "", buffer.length);
  }
  js_free(ctx, buffer.data);
  return result;
}

// Each argument's text to the stream, nothing between or after.
JSValue putTexts(JSContext *ctx, StreamOut *stream, int argc, JSValueConst *argv) {
  for (int i = 0; i < argc; i++) {
    size_t length = 0;
    const char *text = JS_ToCStringLen(ctx, &length, argv[i]);
    // Arguments are converted and written one at a time, so the texts before a failing conversion
    // have already gone to the stream.
    if (text == nullptr) return JS_EXCEPTION;
    writeToStream(stream, text, length, 0);
    JS_FreeCString(ctx, text);
    if (stream->lost) return throwErrno(ctx, EBADF);
  }
  return JS_UNDEFINED;
}

// ---- std functions ----

JSValue stdExit(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  int32_t status = -1;
  // A missing or unconvertible status ends the process with -1, which a POSIX parent sees as 255.
  // The pending exception does not matter, as exit does not return.
  if (argc > 0 && JS_ToInt32(ctx, &status, argv[0]) < 0) status = -1;
  exit(status);
}

JSValue stdGc(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  JS_RunGC(JS_GetRuntime(ctx));
  return JS_UNDEFINED;
}

// The engine calls this now and then while script runs, and a nonzero result stops the script.
// Pending signals are a bit mask: with SIGINT as 2, a mask of 4 shifts down to 1.
int interruptOnSigint(JSRuntime *, void *) { return (pendingSignals() >> SIGINT) & 1; }

// Evaluates text in the global scope, so its declarations remain after the call. While it runs,
// SIGINT can break off a script that would not end.
JSValue stdEvalScript(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  size_t length = 0;
  const char *text = JS_ToCStringLen(ctx, &length, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (text == nullptr) return JS_EXCEPTION;
  ZynJSRuntime *rt = ZynJSRuntime_fromJSRuntime(JS_GetRuntime(ctx));
  int *depth = evalDepth(rt);
  // Only the outermost evalScript of a runtime installs the handler. A nested call raises the
  // depth to 2 and leaves it alone, so its return does not take away the outer call's protection.
  if (depth != nullptr && ++*depth == 1)
    JS_SetInterruptHandler(JS_GetRuntime(ctx), interruptOnSigint, nullptr);
  JSValue result = JS_Eval(ctx, text, length, "<evalScript>", JS_EVAL_TYPE_GLOBAL);
  JS_FreeCString(ctx, text);
  if (depth != nullptr && --*depth == 0) {
    JS_SetInterruptHandler(JS_GetRuntime(ctx), nullptr, nullptr);
    // The signal is used up here, so the next evalScript does not stop at once because of an old
    // interrupt.
    clearPendingSignal(SIGINT);
    // An interrupt raises an error that script cannot catch. Resetting it at the outermost level
    // lets the calling script handle it with try and catch.
    if (JS_IsException(result)) JS_ResetUncatchableError(ctx);
  }
  return result;
}

JSValue stdGetenv(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (name == nullptr) return JS_EXCEPTION;
  const char *value = getenv(name);
  JS_FreeCString(ctx, name);
  // An unset variable gives undefined, while one set to nothing gives an empty string, so scripts
  // can tell them apart.
  return value ? JS_NewString(ctx, value) : JS_UNDEFINED;
}

// std.open (magic 0) and std.popen (magic 1).
JSValue stdOpen(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv, int pipe) {
  const char *name = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (name == nullptr) return JS_EXCEPTION;
  const char *mode = JS_ToCString(ctx, argc > 1 ? argv[1] : JS_UNDEFINED);
  if (mode == nullptr) {
    JS_FreeCString(ctx, name);
    return JS_EXCEPTION;
  }
  JSValue result;
  // A pipe runs one way, so popen takes neither the append, update nor binary letters that fopen
  // accepts.
  if (!validMode(mode, pipe ? "rw" : "rwa+b")) {
    result = throwErrno(ctx, EINVAL);
  } else {
    FILE *file = pipe ? popen(name, mode) : fopen(name, mode);
    // errno is read right after the failed call, before freeing the strings could change it. The
    // pipe flag travels into the object so that it is later closed with pclose.
    result = file ? newFile(ctx, file, true, pipe) : throwErrno(ctx, errno);
  }
  JS_FreeCString(ctx, mode);
  JS_FreeCString(ctx, name);
  return result;
}

JSValue stdTmpfile(JSContext *ctx, JSValueConst, int, JSValueConst *) {
  FILE *file = tmpfile();
  // The C library deletes the temporary file when the stream closes, so closing or collecting the
  // object also discards the contents.
  return file ? newFile(ctx, file, true, false) : throwErrno(ctx, errno);
}

JSValue stdPuts(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  StreamOut out{stdout, nullptr, false};
  return putTexts(ctx, &out, argc, argv);
}

JSValue stdPrintf(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  StreamOut out{stdout, nullptr, false};
  return formatted(ctx, &out, argc, argv);
}

JSValue stdSprintf(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  return formatted(ctx, nullptr, argc, argv);
}

JSValue stdStrerror(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  int32_t err = 0;
  if (JS_ToInt32(ctx, &err, argc > 0 ? argv[0] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  char buffer[256];
  return JS_NewString(ctx, errnoText(err, buffer, sizeof buffer));
}

// Returns the error object itself, so std.Error(2) gives the same result with or without new.
JSValue stdErrorConstruct(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  int32_t err = 0;
  if (JS_ToInt32(ctx, &err, argc > 0 ? argv[0] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  return newErrnoError(ctx, err);
}

// ---- FILE methods ----

JSValue fileClose(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  auto *f = static_cast<StdFile *>(JS_GetOpaque2(ctx, self, fileClassId));
  if (f == nullptr) return JS_EXCEPTION;
  // Closing twice raises EBADF, unlike the finalizer, which passes over a stream that is already
  // closed.
  if (f->file == nullptr) return throwErrno(ctx, EBADF);
  closeStream(f);
  return JS_UNDEFINED;
}

JSValue filePuts(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  // Keeps the StdFile and not the FILE pointer, because converting an argument may close this very
  // file; each write then sees the null.
  StreamOut out{nullptr, static_cast<StdFile *>(JS_GetOpaque(self, fileClassId)), false};
  return putTexts(ctx, &out, argc, argv);
}

JSValue filePrintf(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  StreamOut out{nullptr, static_cast<StdFile *>(JS_GetOpaque(self, fileClassId)), false};
  return formatted(ctx, &out, argc, argv);
}

JSValue fileFlush(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  fflush(stream);
  return JS_UNDEFINED;
}

JSValue fileTell(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  // A stream without a position, such as a pipe, makes ftello return -1, and script receives that
  // number and no exception.
  return stream ? JS_NewInt64(ctx, ftello(stream)) : JS_EXCEPTION;
}

JSValue fileSeek(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  int64_t offset = 0;
  int32_t whence = 0;
  if (JS_ToInt64(ctx, &offset, argc > 0 ? argv[0] : JS_UNDEFINED) < 0 ||
      JS_ToInt32(ctx, &whence, argc > 1 ? argv[1] : JS_UNDEFINED) < 0)
    return JS_EXCEPTION;
  // Taken again because the conversions above can run script that closes the file. The first check
  // lets a closed file fail before any conversion runs.
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  if (fseeko(stream, offset, whence) < 0) return throwErrno(ctx, EBADF);
  return JS_UNDEFINED;
}

JSValue fileEof(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  // True only after a read has run into the end; a file whose last byte was just read still
  // reports false.
  return stream ? JS_NewBool(ctx, feof(stream)) : JS_EXCEPTION;
}

JSValue fileFileno(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  return stream ? JS_NewInt32(ctx, fileno(stream)) : JS_EXCEPTION;
}

// FILE.read (magic 0) and FILE.write (magic 1).
JSValue fileReadWrite(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv,
                      int writing) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  uint8_t *bytes = nullptr;
  uint64_t position = 0, length = 0;
  if (arrayBufferRange(ctx, argc, argv, 0, &bytes, &position, &length) < 0) return JS_EXCEPTION;
  // Looked up after the range, since working out the range can convert arguments. From here to the
  // transfer no script code runs.
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  size_t n = writing ? fwrite(bytes + position, 1, length, stream)
                     : fread(bytes + position, 1, length, stream);
  // The count may be less than asked for at the end of the file or on an error, and 0 is a normal
  // result and not an exception.
  return JS_NewInt64(ctx, static_cast<int64_t>(n));
}

// Returns the next line without its newline, or null at the end. For "a", an empty line and an
// unterminated "b", the calls give "a", "", "b" and then null.
JSValue fileGetline(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  ZynBuffer *line = ZynBuffer_new();
  if (line == nullptr) return JS_ThrowOutOfMemory(ctx);
  bool any = false;
  int c;
  while ((c = fgetc(stream)) != EOF) {
    // Set before the newline test, so an empty line counts as input and is not mistaken for the
    // end.
    any = true;
    if (c == '\n') break;
    char byte = static_cast<char>(c);
    if (ZynBuffer_append(line, &byte, 1) != 0) {
      ZynBuffer_release(line);
      return JS_ThrowOutOfMemory(ctx);
    }
  }
  int32_t length = 0;
  char *text = ZynBuffer_getData(line, &length);
  // The string takes its size from ZynBuffer_length; the 32-bit length filled in above is not
  // used.
  JSValue result = any ? JS_NewStringLen(ctx, text ? text : "", ZynBuffer_length(line)) : JS_NULL;
  ZynBuffer_release(line);
  return result;
}

JSValue fileReadAsString(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  // Without a limit this reads to the end of the stream. The limit counts bytes, not characters,
  // and 0 gives an empty string without reading.
  uint64_t max = UINT64_MAX;
  if (argc > 0 && !JS_IsUndefined(argv[0]) && JS_ToIndex(ctx, &max, argv[0]) < 0)
    return JS_EXCEPTION;
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  ZynBuffer *text = ZynBuffer_new();
  if (text == nullptr) return JS_ThrowOutOfMemory(ctx);
  char chunk[4096];
  while (max > 0) {
    // With a limit of 5000, the first pass asks for 4096 bytes and the second for the remaining
    // 904.
    size_t want = max < sizeof chunk ? static_cast<size_t>(max) : sizeof chunk;
    size_t got = fread(chunk, 1, want, stream);
    // Covers both the end and a read error; the text gathered so far is returned either way.
    if (got == 0) break;
    if (ZynBuffer_append(text, chunk, got) != 0) {
      ZynBuffer_release(text);
      return JS_ThrowOutOfMemory(ctx);
    }
    max -= got;
  }
  int32_t length = 0;
  char *data = ZynBuffer_getData(text, &length);
  JSValue result = JS_NewStringLen(ctx, data ? data : "", ZynBuffer_length(text));
  ZynBuffer_release(text);
  return result;
}

JSValue fileGetByte(JSContext *ctx, JSValueConst self, int, JSValueConst *) {
  FILE *stream = streamOf(ctx, self);
  return stream ? JS_NewInt32(ctx, fgetc(stream)) : JS_EXCEPTION;
}

JSValue filePutByte(JSContext *ctx, JSValueConst self, int argc, JSValueConst *argv) {
  if (streamOf(ctx, self) == nullptr) return JS_EXCEPTION;
  int32_t c = 0;
  if (JS_ToInt32(ctx, &c, argc > 0 ? argv[0] : JS_UNDEFINED) < 0) return JS_EXCEPTION;
  FILE *stream = streamOf(ctx, self);
  if (stream == nullptr) return JS_EXCEPTION;
  // fputc keeps only the low byte: 321 writes 65 and returns 65.
  return JS_NewInt32(ctx, fputc(c, stream));
}

// The first number is the function's script-visible length, and the last, where present, is the
// magic value that selects read or write. The engine may keep pointers into such tables, so they
// need static lifetime.
const JSCFunctionListEntry kFileProto[] = {
    functionEntry("close", 0, fileClose),       functionEntry("puts", 1, filePuts),
    functionEntry("printf", 1, filePrintf),     functionEntry("flush", 0, fileFlush),
    functionEntry("tell", 0, fileTell),         functionEntry("seek", 2, fileSeek),
    functionEntry("eof", 0, fileEof),           functionEntry("fileno", 0, fileFileno),
    functionEntry("read", 3, fileReadWrite, 0), functionEntry("write", 3, fileReadWrite, 1),
    functionEntry("getline", 0, fileGetline),   functionEntry("readAsString", 0, fileReadAsString),
    functionEntry("getByte", 0, fileGetByte),   functionEntry("putByte", 1, filePutByte),
};

// Used twice, to declare the names in defineStdModule and to fill them in initStd, so an entry
// added here needs no second registration.
const JSCFunctionListEntry kStdExports[] = {
    functionEntry("exit", 1, stdExit),
    functionEntry("gc", 0, stdGc),
    functionEntry("evalScript", 1, stdEvalScript),
    functionEntry("loadScript", 1, stdLoadScript),
    functionEntry("getenv", 1, stdGetenv),
    functionEntry("open", 2, stdOpen, 0),
    functionEntry("popen", 2, stdOpen, 1),
    functionEntry("tmpfile", 0, stdTmpfile),
    functionEntry("puts", 1, stdPuts),
    functionEntry("printf", 1, stdPrintf),
    functionEntry("sprintf", 1, stdSprintf),
    intEntry("SEEK_SET", SEEK_SET),
    intEntry("SEEK_CUR", SEEK_CUR),
    intEntry("SEEK_END", SEEK_END),
};

// Attached to the Error constructor, so scripts write std.Error.ENOENT and std.Error.strerror(2).
const JSCFunctionListEntry kErrorProps[] = {
    functionEntry("strerror", 1, stdStrerror),
    intEntry("EINVAL", EINVAL),
    intEntry("EIO", EIO),
    intEntry("EACCES", EACCES),
    intEntry("EEXIST", EEXIST),
    intEntry("ENOSPC", ENOSPC),
    intEntry("ENOSYS", ENOSYS),
    intEntry("EBUSY", EBUSY),
    intEntry("ENOENT", ENOENT),
    intEntry("EPERM", EPERM),
    intEntry("EPIPE", EPIPE),
    intEntry("EBADF", EBADF),
};

// The reference parameter preserves the array type, so the division gives the number of entries:
// 12 for kErrorProps. A pointer would give a meaningless count.
constexpr int count(const auto &table) { return static_cast<int>(sizeof table / sizeof table[0]); }

int initStd(JSContext *ctx, JSModuleDef *module) {
  JSRuntime *rt = JS_GetRuntime(ctx);
  // A second context in the same runtime finds the class already registered and only needs its own
  // prototype.
  if (!JS_IsRegisteredClass(rt, fileClassId)) {
    JSClassDef def{};
    def.class_name = "FILE";
    def.finalizer = fileFinalizer;
    if (JS_NewClass(rt, fileClassId, &def) != 0) return -1;
  }
  JSValue proto = JS_NewObject(ctx);
  if (JS_IsException(proto)) return -1;
  JS_SetPropertyFunctionList(ctx, proto, kFileProto, count(kFileProto));
  // Hands the prototype to the context. This must come before newFile is called below, or in, out
  // and err would lack their methods.
  JS_SetClassProto(ctx, fileClassId, proto);
  if (JS_SetModuleExportList(ctx, module, kStdExports, count(kStdExports)) != 0) return -1;
  JSValue error =
      JS_NewCFunction2(ctx, stdErrorConstruct, "Error", 1, JS_CFUNC_constructor_or_func, 0);
  if (JS_IsException(error)) return -1;
  JS_SetPropertyFunctionList(ctx, error, kErrorProps, count(kErrorProps));
  if (JS_SetModuleExport(ctx, module, "Error", error) != 0 ||
      JS_SetModuleExport(ctx, module, "in", newFile(ctx, stdin, false, false)) != 0 ||
      JS_SetModuleExport(ctx, module, "out", newFile(ctx, stdout, false, false)) != 0 ||
      JS_SetModuleExport(ctx, module, "err", newFile(ctx, stderr, false, false)) != 0)
    return -1;
  return 0;
}

}  // namespace

namespace zynjs::detail {

// Returns JS_EXCEPTION in either case, so callers can return the result directly. If the error
// object cannot be created, the exception from that failure stays pending.
JSValue throwErrno(JSContext *ctx, int err) {
  JSValue e = newErrnoError(ctx, err);
  return JS_IsException(e) ? e : JS_Throw(ctx, e);
}

// Reads a whole file into memory the caller frees with js_free, or returns null with errno set.
// The length leaves out the final zero, and an empty file gives an empty string, not null.
char *readScriptFile(JSContext *ctx, const char *path, size_t *length) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
  char *text = nullptr;
  int err = 0;
  int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0) {
    err = errno;
  } else if (size == INT64_MAX) {
    err = EISDIR;  // what a directory reports as its size
  } else if (static_cast<uint64_t>(size) >= SIZE_MAX || fseeko(file, 0, SEEK_SET) != 0) {
    err = errno ? errno : EFBIG;
  } else if ((text = static_cast<char *>(js_malloc(ctx, static_cast<size_t>(size) + 1))) ==
             nullptr) {
    err = ENOMEM;
  } else if (fread(text, 1, static_cast<size_t>(size), file) != static_cast<size_t>(size)) {
    err = EIO;
    js_free(ctx, text);
    text = nullptr;
  } else {
    // JS_Eval requires a zero byte right after the given length, which is why one byte more than
    // the size was allocated.
    text[size] = 0;
    if (length != nullptr) *length = static_cast<size_t>(size);
  }
  fclose(file);
  // Restored after fclose, which may overwrite errno.
  if (text == nullptr) errno = err;
  return text;
}

JSValue stdLoadScript(JSContext *ctx, JSValueConst, int argc, JSValueConst *argv) {
  const char *path = JS_ToCString(ctx, argc > 0 ? argv[0] : JS_UNDEFINED);
  if (path == nullptr) return JS_EXCEPTION;
  size_t length = 0;
  char *text = readScriptFile(ctx, path, &length);
  // The path doubles as the script's file name in stack traces, and it is still needed for the
  // message when loading fails, so it is freed last.
  JSValue result = text ? JS_Eval(ctx, text, length, path, JS_EVAL_TYPE_GLOBAL)
                        : JS_ThrowReferenceError(ctx, "could not load '%s'", path);
  js_free(ctx, text);
  JS_FreeCString(ctx, path);
  return result;
}

int defineStdModule(JSContext *ctx) {
  // The class id has to exist before initStd runs, which happens only when a script imports the
  // module.
  ZynThread_once(&fileClassOnce, newFileClassId);
  JSModuleDef *module = JS_NewCModule(ctx, "std", initStd);
  if (module == nullptr) return -1;
  if (JS_AddModuleExportList(ctx, module, kStdExports, count(kStdExports)) != 0) return -1;
  for (const char *name : {"in", "out", "err", "Error", "urlGet"})
    if (JS_AddModuleExport(ctx, module, name) != 0) return -1;
  return 0;
}

}  // namespace zynjs::detail
