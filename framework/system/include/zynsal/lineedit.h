/* A single-line editor for interactive input on a raw terminal: a prompt, Emacs-style and cursor
   keys, horizontal scrolling of long lines; the caller drives it one call at a time with a
   time-out. It keeps no history. */
#ifndef ZYNSAL_LINEEDIT_H
#define ZYNSAL_LINEEDIT_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/term.h"

ZYN_BEGIN_DECLS

typedef struct ZynREPL ZynREPL;

/* Asked before Enter completes a line; non-zero keeps the line open. */
typedef int (*ZynREPLEnterHook)(ZynREPL *repl, void *data);

/* Results of ZynREPL_processInput. */
#define ZYN_REPL_IDLE 0
#define ZYN_REPL_LINE 1
#define ZYN_REPL_CANCEL 2
#define ZYN_REPL_EOF 3
#define ZYN_REPL_INSERT_FAILED (-2)

/* Class "ZynREPL": registerClass, class, alloc (no terminal, no buffers), retain, recycle,
   release, isInstance, isShared. Destruction restores the terminal. */
ZYN_CLASS_DECLARE(ZynREPL)

/* An editor on term (null: the shared terminal), which it retains and switches to raw mode;
   null when there is no terminal or no memory. */
ZynREPL *ZynREPL_new(ZynTerm *term);
/* Starts a new line behind prompt (null: "> ") and draws it. */
void ZynREPL_setPrompt(ZynREPL *repl, const char *prompt);
/* Reads and applies keys until a result: 0 no key within the time-out (ms, negative: no limit),
   1 line complete, 2 Ctrl+C, 3 Ctrl+D on an empty line or the input has ended (hang-up, end of
   file), -1 null editor, -2 insertion failed. */
int ZynREPL_processInput(ZynREPL *repl, int32_t timeoutMs);
/* The line's bytes (not NUL-terminated by the editor; null without storage), their number, and
   the number of characters. */
const char *ZynREPL_getLine(ZynREPL *repl);
uint64_t ZynREPL_getLineLength(ZynREPL *repl);
uint64_t ZynREPL_getLength(ZynREPL *repl);
/* Empties the line and redraws; 0. */
int ZynREPL_clearLine(ZynREPL *repl);
/* Redraws the prompt and the visible part of the line. */
void ZynREPL_refresh(ZynREPL *repl);
/* 0, -1 for null. */
int ZynREPL_setEnterHook(ZynREPL *repl, ZynREPLEnterHook hook, void *data);
int ZynREPL_setUserData(ZynREPL *repl, intptr_t value);
intptr_t ZynREPL_getUserData(ZynREPL *repl);
/* Output on the editor's terminal: the line terminator; formatted text without (print) and with
   (printf) the terminator; clearing the screen; the bell. */
int ZynREPL_newline(ZynREPL *repl);
int ZynREPL_print(ZynREPL *repl, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynREPL_vprint(ZynREPL *repl, const char *format, va_list args);
int ZynREPL_printf(ZynREPL *repl, const char *format, ...) ZYN_PRINTF(2, 3);
int ZynREPL_vprintf(ZynREPL *repl, const char *format, va_list args);
int ZynREPL_clearScreen(ZynREPL *repl);
int ZynREPL_bell(ZynREPL *repl);

ZYN_END_DECLS

#endif
