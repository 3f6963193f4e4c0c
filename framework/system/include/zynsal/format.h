/* The system layer's printf engine: one formatter for every native library, writing through an
   output callback (or into a buffer), with arguments from a va_list or from a fetch callback.
   It differs from C printf on purpose: %b is binary, %c takes a code point and writes UTF-8,
   %#.Ns counts UTF-8 characters, %p is 16 upper-case hex digits, there is no %n, fixed-point
   keeps at most nine decimals, and the text of one number is at most 32 characters. */
#ifndef ZYNSAL_FORMAT_H
#define ZYNSAL_FORMAT_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Stores text[0, length) as the output characters at [position, position + length). The text is
   not terminated and must not be kept. Never called at or beyond the limit; the result is not
   used. */
typedef int (*ZynFormatOutput)(void *data, const char *text, uint64_t length, uint64_t position);

/* Kinds of an argument record. */
#define ZYN_FORMAT_ARG_EMPTY 0
#define ZYN_FORMAT_ARG_INT 2
#define ZYN_FORMAT_ARG_INT64 3
#define ZYN_FORMAT_ARG_UINT64 4
#define ZYN_FORMAT_ARG_DOUBLE 5
#define ZYN_FORMAT_ARG_POINTER 6
#define ZYN_FORMAT_ARG_CHAR 7
#define ZYN_FORMAT_ARG_STRING 8

/* Kinds a fetch callback is asked for. */
#define ZYN_FORMAT_WANT_INT 1
#define ZYN_FORMAT_WANT_UINT 2
#define ZYN_FORMAT_WANT_INT64 3
#define ZYN_FORMAT_WANT_UINT64 4
#define ZYN_FORMAT_WANT_DOUBLE 5
#define ZYN_FORMAT_WANT_POINTER 6
#define ZYN_FORMAT_WANT_CHAR 7
#define ZYN_FORMAT_WANT_STRING 8

/* A string length of all ones: the string is NUL-terminated. */
#define ZYN_FORMAT_NUL_TERMINATED UINT64_MAX

typedef struct ZynFormatArg ZynFormatArg;

/* Called after a string argument was written, with (the record, the string, release data). */
typedef void (*ZynFormatRelease)(ZynFormatArg *arg, const char *string, void *data);

/* One typed argument, filled by a fetch callback through the setters below. */
struct ZynFormatArg {
  int32_t kind;
  union {
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    double f64;
    const void *pointer;
    int32_t codePoint;
    const char *string;
  } value;
  uint64_t length; /* strings: byte length, or ZYN_FORMAT_NUL_TERMINATED */
  ZynFormatRelease release;
  void *releaseData;
};

/* Fills arg for argument number index (counted from 0 within one call) of the wanted kind;
   0 or more on success, negative on failure (the engine then returns -1). */
typedef int32_t (*ZynFormatFetch)(void *data, ZynFormatArg *arg, int32_t index, int32_t wanted);

/* The engine's context: where text goes and, when fetch is set, where arguments come from. */
typedef struct ZynFormatContext {
  ZynFormatOutput output; /* may be null: the engine only counts */
  void *outputData;
  ZynFormatFetch fetch; /* null: arguments come from the va_list */
  void *fetchData;
} ZynFormatContext;

/* Setters; each does nothing for a null record. */
void ZynFormatArg_clear(ZynFormatArg *arg);
void ZynFormatArg_setInt(ZynFormatArg *arg, int32_t value);
void ZynFormatArg_setUInt(ZynFormatArg *arg, uint32_t value);
void ZynFormatArg_setInt64(ZynFormatArg *arg, int64_t value);
void ZynFormatArg_setUInt64(ZynFormatArg *arg, uint64_t value);
/* Returns value. */
double ZynFormatArg_setDouble(ZynFormatArg *arg, double value);
void ZynFormatArg_setPointer(ZynFormatArg *arg, const void *value);
void ZynFormatArg_setChar(ZynFormatArg *arg, int32_t codePoint);
/* The string stays owned by the caller (see setRelease); length may be
   ZYN_FORMAT_NUL_TERMINATED. */
void ZynFormatArg_setString(ZynFormatArg *arg, const char *string, uint64_t length);
/* Sets the release function and its data; kind and value stay. */
void ZynFormatArg_setRelease(ZynFormatArg *arg, ZynFormatRelease release, void *data);
/* 1 for a null record or an empty one, else 0. */
int ZynFormatArg_isEmpty(const ZynFormatArg *arg);

/* The output callback of the buffer forms: data is the buffer's start; copies text to
   position. Returns 0. */
int ZynFormat_bufferWriter(void *data, const char *text, uint64_t length, uint64_t position);

/* The engine: the full output length, or all ones for a null format, a failed fetch or an
   unacceptable record. Stores only below limit. When context->fetch is set, args is not read.
   A null context only counts. */
uint64_t ZynFormat_core(const ZynFormatContext *context, uint64_t limit, const char *format,
                        va_list args);

/* Every form below returns the length of the complete output (stored or not), or -1 for a null
   format, a failed fetch, or an output of 2^31 characters or more. */

/* Stores at most size bytes into buffer and a terminator (at count, or size - 1 when cut);
   size 0 stores nothing; a null buffer only counts. */
int ZynFormat_snprintf(char *buffer, uint64_t size, const char *format, ...) ZYN_PRINTF(3, 4);
int ZynFormat_vsnprintf(char *buffer, uint64_t size, const char *format, va_list args);
/* Unbounded: the buffer must hold the output and its terminator. */
int ZynFormat_sprintf(char *buffer, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynFormat_vsprintf(char *buffer, const char *format, va_list args);
/* Through an output callback (may be null) without a limit. */
int ZynFormat_printTo(ZynFormatOutput output, void *data, const char *format, ...) ZYN_PRINTF(3, 4);
int ZynFormat_vprintTo(ZynFormatOutput output, void *data, const char *format, va_list args);
/* Through an output callback, storing only positions below limit. */
int ZynFormat_printToN(ZynFormatOutput output, void *data, uint64_t limit, const char *format, ...)
    ZYN_PRINTF(4, 5);
int ZynFormat_vprintToN(ZynFormatOutput output, void *data, uint64_t limit, const char *format,
                        va_list args);
/* Arguments come only from fetch (called once per consumed argument, `*` included). */
int ZynFormat_printWithFetcher(ZynFormatOutput output, void *data, ZynFormatFetch fetch,
                               void *fetchData, uint64_t limit, const char *format);

/* Splits a double into a mantissa (nominally 1 <= m < 10; 0 for zero), a decimal exponent and
   the sign bit, by double arithmetic only, as the float conversions do. Any output pointer may be
   null. */
void ZynNum_splitDecimal(double value, double *mantissa, int32_t *exponent, int *negative);

ZYN_END_DECLS

#endif
