/* NUL-terminated byte strings: duplication, bounded copies, comparisons (bytes as unsigned, ASCII
   case folding only), lengths, character search and spans, ASCII tests. Nothing here logs. */
#ifndef ZYNSAL_CSTR_H
#define ZYNSAL_CSTR_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* A limit of all ones means no limit. */
#define ZYN_CSTR_NOLIMIT UINT64_MAX

/* A copy in a ZynMem_alloc block (length + 1 rounded up to 8, zero behind the text), owned by
   the caller; null for a null text or a failed allocation. */
char *ZynCStr_dup(const char *text);
/* The same for at most n bytes of text (up to its first NUL). */
char *ZynCStr_dupN(const char *text, uint64_t n);
/* Copies until a NUL (not copied) or n bytes; no terminator. Returns where copying stopped in dst.
 */
char *ZynCStr_copyN(char *dst, const char *src, uint64_t n);
/* As copyN, then zeros up to n bytes; returns where the copied text ends. */
char *ZynCStr_copyPadN(char *dst, const char *src, uint64_t n);
/* As copyN, then a terminator when fewer than n bytes were copied; returns dst. */
char *ZynCStr_copyTermN(char *dst, const char *src, uint64_t n);
/* Copies text and terminator; returns dst. */
char *ZynCStr_copy(char *dst, const char *src);

/* -1, 0 or 1 by the first differing byte; the same pointer is equal, a null text sorts first. */
int ZynCStr_compare(const char *a, const char *b);
/* The same over at most n bytes; n = 0 gives 0. */
int ZynCStr_compareN(const char *a, const char *b, uint64_t n);
/* As compare with ASCII "A"-"Z" folded onto "a"-"z". */
int ZynCStr_compareNoCase(const char *a, const char *b);
int ZynCStr_compareNoCaseN(const char *a, const char *b, uint64_t n);
/* 1 when the matching comparison gives 0, else 0. */
int ZynCStr_equal(const char *a, const char *b);
int ZynCStr_equalN(const char *a, const char *b, uint64_t n);
int ZynCStr_equalNoCase(const char *a, const char *b);
int ZynCStr_equalNoCaseN(const char *a, const char *b, uint64_t n);

/* Bytes before the terminator; 0 for null. */
uint64_t ZynCStr_length(const char *text);
/* The same (a second entry for the line logger). */
uint64_t ZynCStr_lengthOf(const char *text);
/* Position of the first NUL within n bytes, or n. */
uint64_t ZynCStr_lengthN(const char *text, uint64_t n);
/* The first occurrence of the byte, or the terminator. */
char *ZynCStr_findCharOrEnd(const char *text, int byte);
/* The first occurrence of the byte, or null (also for byte 0). */
char *ZynCStr_findChar(const char *text, int byte);
/* The last occurrence, or null; for byte 0 the terminator; null for a null text. */
char *ZynCStr_findLastChar(const char *text, int byte);
/* Leading bytes of text that occur (span) or do not occur (spanNot) in set; 0 when either is null
   or empty. */
uint64_t ZynCStr_span(const char *text, const char *set);
uint64_t ZynCStr_spanNot(const char *text, const char *set);

/* 1 when the value, taken as unsigned, is below 128. */
int ZynCStr_isAsciiChar(int c);
/* Leading bytes below 128; 0 for null. */
uint64_t ZynCStr_asciiPrefix(const char *text);
/* 1 when every byte is below 128 (also for ""), 0 otherwise and for null. */
int ZynCStr_isAscii(const char *text);
/* 1 for ASCII digits and letters. */
int ZynCStr_isAsciiAlnum(int c);

ZYN_END_DECLS

#endif
