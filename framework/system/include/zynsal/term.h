/* The process's standard descriptors seen as a text terminal: plain and formatted output to a
   chosen stream, VT100 colours, attributes and cursor requests, raw mode, and key events decoded
   from the bytes typed. One terminal is shared by the process (the logger writes through it). */
#ifndef ZYNSAL_TERM_H
#define ZYNSAL_TERM_H

#include "zynsal/base.h"
#include "zynsal/buffer.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* Stream numbers. */
#define ZYN_TERM_DEFAULT 1
#define ZYN_TERM_STDIN 2
#define ZYN_TERM_STDOUT 3
#define ZYN_TERM_STDERR 4

/* Capability bits of a stream (a terminal gets all of them, anything else none). */
#define ZYN_TERM_CAP_COLOR 0x01
#define ZYN_TERM_CAP_WEIGHT 0x02
#define ZYN_TERM_CAP_STYLE 0x04
#define ZYN_TERM_CAP_OTHER 0x08
#define ZYN_TERM_CAP_CURSOR 0x10

/* Colour numbers of ZynTerm_setColors. */
#define ZYN_TERM_COLOR_DEFAULT 1
#define ZYN_TERM_COLOR_BLACK 4
#define ZYN_TERM_COLOR_BRIGHT_BLACK 5
#define ZYN_TERM_COLOR_WHITE 6
#define ZYN_TERM_COLOR_BRIGHT_WHITE 7
#define ZYN_TERM_COLOR_RED 8
#define ZYN_TERM_COLOR_GREEN 9
#define ZYN_TERM_COLOR_YELLOW 10
#define ZYN_TERM_COLOR_BLUE 11
#define ZYN_TERM_COLOR_MAGENTA 12
#define ZYN_TERM_COLOR_CYAN 13
#define ZYN_TERM_COLOR_BRIGHT_RED 16
#define ZYN_TERM_COLOR_BRIGHT_GREEN 17
#define ZYN_TERM_COLOR_BRIGHT_YELLOW 18
#define ZYN_TERM_COLOR_BRIGHT_BLUE 19
#define ZYN_TERM_COLOR_BRIGHT_MAGENTA 20
#define ZYN_TERM_COLOR_BRIGHT_CYAN 21

/* Styles of ZynTerm_setStyle. */
#define ZYN_TERM_STYLE_ITALIC 1
#define ZYN_TERM_STYLE_UNDERLINE 2
#define ZYN_TERM_STYLE_BLINK 3
#define ZYN_TERM_STYLE_INVERSE 4
#define ZYN_TERM_STYLE_HIDDEN 5
#define ZYN_TERM_STYLE_CROSSED 6

/* Key codes beyond the characters (1 to 0x10FFFF are the character typed). */
#define ZYN_TERM_KEY_ESCAPE 27
#define ZYN_TERM_KEY_CURSOR_REPORT 0x110009
#define ZYN_TERM_KEY_HOME 0x110020
#define ZYN_TERM_KEY_END 0x110021
#define ZYN_TERM_KEY_DELETE 0x110022
#define ZYN_TERM_KEY_UP 0x110023
#define ZYN_TERM_KEY_DOWN 0x110024
#define ZYN_TERM_KEY_RIGHT 0x110025
#define ZYN_TERM_KEY_LEFT 0x110026
#define ZYN_TERM_KEY_CTRL 0x40           /* added to Delete and the arrows */
#define ZYN_TERM_KEY_ALT 0x80            /* added to Delete and the arrows */
#define ZYN_TERM_KEY_ALT_LETTER 0x110080 /* + 1 to 26 for a to z */
#define ZYN_TERM_KEY_ALT_BACKSPACE 0x1100A7

/* Event kinds. */
#define ZYN_TERM_EVENT_KEY 1

/* One decoded key. */
typedef struct ZynTermEvent {
  int32_t kind;       /* ZYN_TERM_EVENT_KEY */
  int32_t character;  /* the code for codes 1 to 127, otherwise -253 */
  int32_t code;       /* see the key codes */
  uint16_t modifiers; /* always 0 */
} ZynTermEvent;

typedef struct ZynTerm ZynTerm;

/* Class "ZynTerm": registerClass, class, alloc (no set-up), retain, recycle, release, isInstance,
   isShared. */
ZYN_CLASS_DECLARE(ZynTerm)

/* ---- Creation and life ---- */
/* The process-wide terminal, made on first use; borrowed (no reference added); null when it could
   not be made or after it was dropped at exit. */
ZynTerm *ZynTerm_shared(void);
/* A new terminal over the standard descriptors (one reference for the caller), or null. */
ZynTerm *ZynTerm_new(void);
/* Takes the usable standard descriptors again (set-up of a fresh terminal); 0, -1 for null. */
int ZynTerm_setup(ZynTerm *term);
int32_t ZynTerm_getState(ZynTerm *term);
/* 1 when the state is 1 (a standard descriptor was taken), else 0. */
int ZynTerm_isOpen(ZynTerm *term);
int ZynTerm_isState3(ZynTerm *term);
/* Under the lock: 0 when the state is 3, else -1. */
int ZynTerm_checkState3(ZynTerm *term);

/* ---- Output streams ---- */
/* 0 clears the default; 3 or 4 become it when that descriptor is usable; returns the default. */
int32_t ZynTerm_setOutput(ZynTerm *term, int32_t stream);
int32_t ZynTerm_getOutput(ZynTerm *term);
/* Takes the terminal's lock and opens an output block on stream (1 = default, 3 or 4); 0 or -1. */
int ZynTerm_beginOutput(ZynTerm *term, int32_t stream);
/* Closes the block (the block's stream stays the default) and releases the lock; 0 or -1. */
int ZynTerm_endOutput(ZynTerm *term);
/* 1 when the stream's descriptor is usable (resp. also a terminal), else 0. */
int ZynTerm_isUsable(ZynTerm *term, int32_t stream);
int ZynTerm_isTty(ZynTerm *term, int32_t stream);
/* Capability bits of standard output. */
int32_t ZynTerm_getCapabilities(ZynTerm *term);
/* 1 when fd is the terminal's output or error descriptor, else 0. */
int ZynTerm_isOutputFd(ZynTerm *term, int fd);

/* ---- Text (null term: the shared terminal, where stated); byte counts or -1 ---- */
int ZynTerm_write(ZynTerm *term, const void *bytes, int32_t length);     /* null: shared */
int ZynTerm_writeLine(ZynTerm *term, const void *bytes, int32_t length); /* null: shared */
int ZynTerm_writeBytes(ZynTerm *term, const void *bytes, int32_t length);
int ZynTerm_putBuffer(ZynTerm *term, ZynBuffer *buffer);
int ZynTerm_writeString(ZynTerm *term, const char *text);     /* null: shared */
int ZynTerm_writeStringLine(ZynTerm *term, const char *text); /* null: shared */
int ZynTerm_newline(ZynTerm *term);
/* One byte to the shared terminal; 0 or -1. */
int ZynTerm_putByte(int byte);
/* Formatted by the system's format engine straight to the current stream (null: shared); the
   engine's result. printf/vprintf add the line terminator when the result is not negative. */
int ZynTerm_print(ZynTerm *term, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynTerm_vprint(ZynTerm *term, const char *format, va_list args);
int ZynTerm_printf(ZynTerm *term, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynTerm_vprintf(ZynTerm *term, const char *format, va_list args);

/* ---- Control sequences on the current stream (0 when the capability is missing) ---- */
int ZynTerm_sgr(ZynTerm *term, int32_t code);
int ZynTerm_setColors(ZynTerm *term, int32_t foreground, int32_t background);
int ZynTerm_resetColors(ZynTerm *term);
int ZynTerm_resetAttributes(ZynTerm *term);
/* 1-3 faint, 4-5 normal, 6-9 bold. */
int ZynTerm_setWeight(ZynTerm *term, int32_t weight);
int ZynTerm_setStyle(ZynTerm *term, int32_t style, int on);
int ZynTerm_showCursor(ZynTerm *term, int show);
int ZynTerm_saveCursor(ZynTerm *term);
int ZynTerm_restoreCursor(ZynTerm *term);
int ZynTerm_moveToColumn(ZynTerm *term, int32_t column);
int ZynTerm_clearLine(ZynTerm *term, int32_t column);
int ZynTerm_clearScreen(ZynTerm *term);
int ZynTerm_bell(ZynTerm *term);

/* ---- Modes, size and keys ---- */
/* Raw mode on standard input; 0 when on, -1 without input or when a call fails. */
int ZynTerm_enterRaw(ZynTerm *term);
int ZynTerm_isRaw(ZynTerm *term);
/* Leaves raw mode (modes restored only when raw mode was entered); 0, -1 for null. */
int ZynTerm_restore(ZynTerm *term);
/* The column count (from the window size, else asked through a cursor probe). */
int32_t ZynTerm_queryColumns(ZynTerm *term);
int32_t ZynTerm_getColumns(ZynTerm *term);
int32_t ZynTerm_getRows(ZynTerm *term);
/* Asks for a cursor-position report; the stored cursor column (-1 until a report arrived). */
int32_t ZynTerm_requestCursor(ZynTerm *term);
int32_t ZynTerm_getCursorRow(ZynTerm *term);
/* The next key event within timeoutMs (negative: no limit), or null; null at once when the input
   has ended (end of file, hang-up) and nothing read is left. The event stays owned by the
   terminal and valid until eight more events have been queued. */
const ZynTermEvent *ZynTerm_readKey(ZynTerm *term, int32_t timeoutMs);
/* The first queued event of kind (0: any), left queued; null when none. */
const ZynTermEvent *ZynTerm_peekEvent(ZynTerm *term, int32_t kind);
/* 1 (and clears the flag) when a window-size change was seen, else 0. */
int ZynTerm_takeResized(void);

ZYN_END_DECLS

#endif
