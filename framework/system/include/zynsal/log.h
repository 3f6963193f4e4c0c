/* The process-wide logger: a level, a module tag and a printf format become one time-stamped line
   on standard error (coloured on a terminal); a threshold decides which levels pass. Also the
   fatal stop for broken invariants and loggers for blocks of text and byte dumps. */
#ifndef ZYNSAL_LOG_H
#define ZYNSAL_LOG_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Levels; 0 stands for the default level (info). */
#define ZYN_LOG_DEFAULT 0
#define ZYN_LOG_VERBOSE 1
#define ZYN_LOG_DEBUG 2
#define ZYN_LOG_INFO 3
#define ZYN_LOG_WARNING 4
#define ZYN_LOG_ERROR 5
#define ZYN_LOG_FATAL 6

/* Threshold values besides a positive lowest level. */
#define ZYN_LOG_ALL (-2)
#define ZYN_LOG_NONE (-3)

/* Writes one line when level passes the threshold. Returns 0 when filtered, -1 when the logger
   has no output, else the character count of the message part (or -1 from the formatter). A
   filtered message is not formatted. */
int ZynLog_print(int32_t level, const char *tag, const char *format, ...) ZYN_PRINTF(3, 4);
/* ZynLog_print with a va_list. */
int ZynLog_vprint(int32_t level, const char *tag, const char *format, va_list args);
/* Logs bytes[0, length) as one line per text line (CR, LF or CR LF end a line). Returns the lines
   written; 0 when filtered. Null data or length 0 writes one empty line. */
int ZynLog_printLines(int32_t level, const char *tag, const void *bytes, uint64_t length);
/* ZynLog_printLines over a NUL-terminated text (null: length 0). */
int ZynLog_printStringLines(int32_t level, const char *tag, const char *text);
/* Logs bytes[0, length) as a hex dump through ZynLog_printLines: 16 bytes a line, the offset as 8
   hex digits, the bytes as hex pairs, then the printable characters ("." for others). Returns the
   lines written; 0 when filtered. */
int ZynLog_hexDump(int32_t level, const char *tag, const void *bytes, uint64_t length);
/* Logs the message and "fatal condition: <condition>" at level 6 (when they pass and are not
   empty), then stops the process through ZynSys_trap. Never returns. */
void ZynLog_fatal(const char *condition, const char *tag, const char *format, ...) ZYN_PRINTF(3, 4)
    __attribute__((noreturn));
/* Raises SIGTRAP, then aborts. Never returns. */
void ZynSys_trap(void) __attribute__((noreturn));
/* The threshold: a positive lowest level, ZYN_LOG_ALL or ZYN_LOG_NONE. */
int32_t ZynLog_getThreshold(void);
/* -1 only queries, -2 and -3 are stored, other negatives are ignored, 0 stores 3, a positive value
   is stored. Returns the threshold after the call. */
int32_t ZynLog_setThreshold(int32_t level);
/* Moves a positive threshold by delta, never below 1; -2 and -3 never move. Returns the
   threshold after the call. */
int32_t ZynLog_adjustThreshold(int32_t delta);

/* 1 when a message of level would be written under the current threshold, else 0. */
int ZynLog_passes(int32_t level);

ZYN_END_DECLS

#endif
