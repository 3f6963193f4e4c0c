/* Numeric literals as written in program text (base prefixes, fractions, exponents, type
   suffixes), character escapes and quoted strings, and the number parsers built on the scanner.
   The double parsers read plain decimal numbers only, locale-independent: short tokens convert
   as strtod does, long ones to within one unit in the last place. */
#ifndef ZYNSAL_LITERAL_H
#define ZYNSAL_LITERAL_H

#include "zynsal/base.h"
#include "zynsal/buffer.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynLiteral ZynLiteral;

/* Literal types (ZynLiteral_getType). */
#define ZYN_LITERAL_NIL 0
#define ZYN_LITERAL_BOOL 1
#define ZYN_LITERAL_INT 2
#define ZYN_LITERAL_UINT 3
#define ZYN_LITERAL_LONG 4
#define ZYN_LITERAL_ULONG 5
#define ZYN_LITERAL_LONGLONG 6
#define ZYN_LITERAL_ULONGLONG 7
#define ZYN_LITERAL_FLOAT 8
#define ZYN_LITERAL_DOUBLE 9
#define ZYN_LITERAL_LONGDOUBLE 10

/* ZynLiteral_scanChar marks a raw byte (a \x escape, or a byte that starts no valid UTF-8
   character) by setting bit 31: the result is ZYN_LITERAL_RAW_BYTE | byte, a negative int32. */
#define ZYN_LITERAL_RAW_BYTE ((int32_t)0x80000000u)
/* ZynLiteral_scanChar of a backslash that ends the text. */
#define ZYN_LITERAL_LONE_BACKSLASH 0xFF00

ZYN_CLASS_DECLARE(ZynLiteral)
/* An empty literal (type NIL). */
ZYN_CLASS_DECLARE_NEW(ZynLiteral)
/* A new literal with the same fields, or null. */
ZynLiteral *ZynLiteral_copy(const ZynLiteral *literal);
int ZynLiteral_setBool(ZynLiteral *literal, int flag);
int ZynLiteral_setInt(ZynLiteral *literal, int64_t value);
int ZynLiteral_negate(ZynLiteral *literal);
int32_t ZynLiteral_getType(const ZynLiteral *literal);
uint64_t ZynLiteral_getValue(const ZynLiteral *literal);
uint8_t ZynLiteral_getBase(const ZynLiteral *literal);
int32_t ZynLiteral_getExponent(const ZynLiteral *literal);
/* The value, negated when negative (the exponent is not applied). */
int64_t ZynLiteral_asInteger(const ZynLiteral *literal);
/* value x base^exponent, negated when negative. */
double ZynLiteral_asDouble(const ZynLiteral *literal);

/* Texts run from text to end; a null end means up to the NUL. */

/* Scans one number at the start of text into literal (may be null): characters consumed, 0 when
   no number starts there, -1 for an invalid suffix. */
int64_t ZynLiteral_scanNumber(ZynLiteral *literal, const char *text, const char *end);
int64_t ZynLiteral_parse(ZynLiteral *literal, const char *text, const char *end);
/* An unsigned integer without point, exponent or suffix, in base (0: from the prefix); at least
   minDigits and at most maxDigits digits (0: no limit), not above maxValue (0: no limit).
   Characters consumed, or 0 / -1 with *value 0. */
int64_t ZynLiteral_scanUnsigned(const char *text, const char *end, int32_t base, int32_t minDigits,
                                int32_t maxDigits, uint64_t maxValue, uint64_t *value);

/* The double parsers: blanks (space, tab), one optional sign, then a plain decimal number
   (digits, optional point and digits, optional exponent with at least one digit). Nothing else is
   consumed: no base prefix, no suffix; an "e" without digits stays unread. next receives the first
   unread byte, or text when there is no number (the value is then 0). */
double ZynLiteral_parseDouble(const char *text);
double ZynLiteral_scan(const char *text);
double ZynLiteral_scanDouble(const char *text, const char *end, const char **next);
double ZynLiteral_scanDoubleN(const char *text, const char **next, uint64_t length);
/* 0 with *value set, -1 (value 0) when there is no number. */
int ZynLiteral_parseDoubleEnd(const char *text, const char **next, double *value);
float ZynLiteral_parseFloat(const char *text, const char **next);
/* Blanks, one optional sign, digits in base (0: from the prefix); the value (negated for "-"), or
   0 with next at text when there is none. */
int64_t ZynLiteral_parseLong(const char *text, const char **next, int32_t base);
uint64_t ZynLiteral_parseUnsignedLong(const char *text, const char **next, int32_t base);

/* One character or escape: the code point (UTF-8 decoded), a raw byte (see above), 0xFF00 for a
   backslash at the end, -256 for an empty text or a malformed escape. next gets the position
   after it. */
int32_t ZynLiteral_scanChar(const char *text, const char *end, const char **next);
/* One quoted literal (" or '), its characters appended to buffer (may be null) as UTF-8 (raw bytes
   as themselves). The length consumed with both quotes; 0 for a malformed escape or a NUL inside;
   the length read when the text ends before the closing quote. */
int64_t ZynLiteral_scanString(const char *text, const char *end, ZynBuffer *buffer);

/* Logs the literal's type and value at level 3 under "zynsal::scan". */
void ZynLiteral_log(const ZynLiteral *literal);

ZYN_END_DECLS

#endif
