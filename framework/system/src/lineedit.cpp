// The line editor: one UTF-8 line edited in a ZynBuffer, counted in code points (one column
// each), redrawn whole after every change with the visible window scrolled to the cursor.
#include "zynsal/lineedit.h"

#include <cstring>

#include "zynsal/buffer.h"
#include "zynsal/utf8.h"
#include "zynsal_internal.h"

// Keys come from the terminal one event at a time; applyKey turns each into a change of the text
// or of the position, and the editing helpers redraw through ZynREPL_refresh. The position is held
// twice, as a character index (cursor) and as a byte index (offset), and both must move together.
// The text buffer is made by ZynREPL_setPrompt or ZynREPL_clearLine, so one of them has to run
// before typed characters are accepted. After Enter the text stays in place for ZynREPL_getLine
// until one of those two calls empties it.
struct ZynREPL {
  ZynTerm *term;
  intptr_t user;
  ZynBuffer *prompt;
  ZynBuffer *line;
  // Counted in characters, unlike the size of the buffer: "né" has length 2 and takes 3 bytes.
  uint64_t length;
  uint64_t cursor;
  // Byte position of the cursor in line; buffer edits use this, drawing uses cursor.
  uint64_t offset;
  // Index of the leftmost character drawn. Edits may leave it out of date, since ZynREPL_refresh
  // corrects it before drawing.
  uint64_t firstVisible;
  // Stays -1 until ZynREPL_setPrompt asks the terminal. ZynREPL_refresh takes a negative width as
  // 80 and draws nothing at 0.
  int32_t width;
  ZynREPLEnterHook hook;
  void *hookData;
};

namespace {

// Key codes with Ctrl are the plain code plus the modifier, added at compile time so that they can
// serve as case labels.
constexpr int32_t kCtrlDelete = ZYN_TERM_KEY_DELETE + ZYN_TERM_KEY_CTRL;
constexpr int32_t kCtrlUp = ZYN_TERM_KEY_UP + ZYN_TERM_KEY_CTRL;
constexpr int32_t kCtrlDown = ZYN_TERM_KEY_DOWN + ZYN_TERM_KEY_CTRL;
constexpr int32_t kCtrlRight = ZYN_TERM_KEY_RIGHT + ZYN_TERM_KEY_CTRL;
constexpr int32_t kCtrlLeft = ZYN_TERM_KEY_LEFT + ZYN_TERM_KEY_CTRL;
// D is the fourth letter, counting A as 1.
constexpr int32_t kAltD = ZYN_TERM_KEY_ALT_LETTER + 4;

// A missing buffer gives length 0. Callers turn pointers into this text back into offsets before
// they change the buffer.
const char *bytesOf(ZynBuffer *b, uint64_t *length) {
  int32_t n = 0;
  const char *p = b ? ZynBuffer_getData(b, &n) : nullptr;
  *length = p ? static_cast<uint64_t>(n) : 0;
  return p;
}

int32_t codeAt(const char *p, uint64_t available) {
  return ZynUtf8_decode(p, available, 0, nullptr);
}

// Among ASCII only letters and digits belong to words, so "foo_bar" is two words. Above ASCII
// everything counts except space class 1, and a negative decode result never does.
bool isWordChar(int32_t c) {
  if (c < 0) return false;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return ZynUtf8_spaceClass(c) != 1;
}

void *replInit(void *object, int32_t) {
  auto *r = static_cast<ZynREPL *>(object);
  *r = ZynREPL{};
  r->width = -1;
  return r;
}

// The terminal is restored while the reference to it is still held. term is null here when
// ZynREPL_new could not retain it.
void replDestroy(void *object) {
  auto *r = static_cast<ZynREPL *>(object);
  if (r->term) {
    ZynTerm_restore(r->term);
    ZynTerm_release(r->term);
  }
  r->term = nullptr;
  ZynBuffer_release(r->prompt);
  ZynBuffer_release(r->line);
  r->prompt = r->line = nullptr;
}

bool ensureLine(ZynREPL *r) {
  if (r->line == nullptr) r->line = ZynBuffer_new();
  return r->line != nullptr;
}

// Keeps the buffer for reuse and only empties it. The counters are zeroed even if no buffer could
// be made, so they never describe old text.
void resetLine(ZynREPL *r) {
  if (ensureLine(r)) ZynBuffer_truncate(r->line, 0);
  r->length = r->cursor = r->offset = r->firstVisible = 0;
}

// Removes the bytes [from, to) holding chars characters; the cursor goes to from.
void removeSpan(ZynREPL *r, uint64_t from, uint64_t to, uint64_t chars, uint64_t cursorAfter) {
  // The caller gives the same place in both units. Deleting the last character of "aé" passes from
  // 1, to 3, chars 1 and cursorAfter 1.
  ZynBuffer_remove(r->line, from, to - from);
  r->length -= chars;
  r->cursor = cursorAfter;
  r->offset = from;
}

// Characters and bytes of the word motion forwards from the cursor.
uint64_t wordForward(ZynREPL *r, uint64_t *bytesOut) {
  // Skips separators, then a word, then one character behind it. From the start of "  ab, c" that
  // is 2 + 2 + 1 = 5 characters.
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *p = text + r->offset, *end = text + total;
  uint64_t chars = 0;
  while (p < end && !isWordChar(codeAt(p, end - p))) {
    p = ZynUtf8_stepForward(p, end - p);
    chars++;
  }
  while (p < end && isWordChar(codeAt(p, end - p))) {
    p = ZynUtf8_stepForward(p, end - p);
    chars++;
  }
  // Taking the separator too makes a deletion at the start of "foo bar" leave "bar", and a motion
  // land on the b.
  if (p < end) {
    p = ZynUtf8_stepForward(p, end - p);
    chars++;
  }
  *bytesOut = static_cast<uint64_t>(p - (text + r->offset));
  return chars;
}

// Mirror of wordForward without the extra character: from the end of "foo bar  " it covers 2
// separators and 3 letters, leaving "foo ".
uint64_t wordBack(ZynREPL *r, uint64_t *bytesOut) {
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *p = text + r->offset;
  uint64_t chars = 0;
  // The step is told how many bytes lie before q, which bounds it at the start of the line.
  auto before = [&](const char *q) { return ZynUtf8_stepBack(q, static_cast<uint64_t>(q - text)); };
  auto codeBefore = [&](const char *q) {
    const char *b = before(q);
    return b ? codeAt(b, static_cast<uint64_t>(q - b)) : -1;
  };
  while (p > text && !isWordChar(codeBefore(p))) {
    p = before(p);
    chars++;
  }
  while (p > text && isWordChar(codeBefore(p))) {
    p = before(p);
    chars++;
  }
  *bytesOut = static_cast<uint64_t>((text + r->offset) - p);
  return chars;
}

// Inserts at the byte offset and leaves the cursor behind the new character. A result of -2 passes
// through applyKey and ends ZynREPL_processInput.
int insertChar(ZynREPL *r, int32_t code) {
  char bytes[4];
  int n = ZynUtf8_encode(bytes, sizeof bytes, code);
  if (n <= 0) return 0;  // surrogates have no encoding: nothing to insert
  // The counters change only after the buffer has taken the bytes, so a failed insertion leaves
  // the state consistent.
  if (r->line == nullptr || ZynBuffer_insert(r->line, r->offset, bytes, n) != 0) return -2;
  r->length++;
  r->cursor++;
  r->offset += static_cast<uint64_t>(n);
  ZynREPL_refresh(r);
  return 0;
}

// With the cursor on the b of "abc" the text becomes "bac" and the cursor moves to 2. At the end
// of "abc" it becomes "acb" and the cursor stays at 3.
void transpose(ZynREPL *r) {
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  if (r->length < 2 || total < 2 || r->cursor == 0) return;
  // The pair: the two last characters at the end, else the one before and the one under.
  const char *mid = text + r->offset;
  if (r->cursor == r->length) mid = ZynUtf8_stepBack(mid, r->offset);
  if (mid == nullptr) return;
  const char *first = ZynUtf8_stepBack(mid, static_cast<uint64_t>(mid - text));
  const char *after = ZynUtf8_stepForward(mid, static_cast<uint64_t>(text + total - mid));
  // The bound keeps both copies inside swapped; a pair taking more than four bytes together is
  // left as it is.
  if (first == nullptr || after == nullptr || after - first > 4) return;
  char swapped[4];
  uint64_t a = static_cast<uint64_t>(mid - first), b = static_cast<uint64_t>(after - mid);
  memcpy(swapped, mid, b);
  memcpy(swapped + b, first, a);
  // Worked out before the removal, because first points into the text that is about to change.
  uint64_t at = static_cast<uint64_t>(first - text);
  ZynBuffer_remove(r->line, at, a + b);
  ZynBuffer_insert(r->line, at, swapped, a + b);
  // At the end of the line the cursor is already behind the pair, and the swap keeps the byte
  // count, so offset still fits.
  if (r->cursor < r->length) {
    r->cursor++;
    r->offset = at + a + b;
  }
  ZynREPL_refresh(r);
}

// At the end of the line, or when no step is possible, nothing changes and nothing is redrawn.
void moveRight(ZynREPL *r) {
  if (r->cursor >= r->length) return;
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *next = ZynUtf8_stepForward(text + r->offset, total - r->offset);
  if (next == nullptr) return;
  r->cursor++;
  r->offset = static_cast<uint64_t>(next - text);
  ZynREPL_refresh(r);
}

void moveLeft(ZynREPL *r) {
  if (r->cursor == 0) return;
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *prev = ZynUtf8_stepBack(text + r->offset, r->offset);
  if (prev == nullptr) return;
  r->cursor--;
  r->offset = static_cast<uint64_t>(prev - text);
  ZynREPL_refresh(r);
}

// The cursor keeps its index while the following text moves up to it.
void deleteUnder(ZynREPL *r) {
  if (r->cursor >= r->length) return;
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *next = ZynUtf8_stepForward(text + r->offset, total - r->offset);
  if (next == nullptr) return;
  removeSpan(r, r->offset, static_cast<uint64_t>(next - text), 1, r->cursor);
  ZynREPL_refresh(r);
}

void deleteBefore(ZynREPL *r) {
  if (r->cursor == 0) return;
  uint64_t total = 0;
  const char *text = bytesOf(r->line, &total);
  const char *prev = ZynUtf8_stepBack(text + r->offset, r->offset);
  if (prev == nullptr) return;
  removeSpan(r, static_cast<uint64_t>(prev - text), r->offset, 1, r->cursor - 1);
  ZynREPL_refresh(r);
}

void deleteWordBefore(ZynREPL *r) {
  uint64_t bytes = 0, chars = wordBack(r, &bytes);
  if (chars == 0) return;
  removeSpan(r, r->offset - bytes, r->offset, chars, r->cursor - chars);
  ZynREPL_refresh(r);
}

void deleteWordAfter(ZynREPL *r) {
  uint64_t bytes = 0, chars = wordForward(r, &bytes);
  if (chars == 0) return;
  removeSpan(r, r->offset, r->offset + bytes, chars, r->cursor);
  ZynREPL_refresh(r);
}

// Applies one key; a result ends the call, -100 carries on.
constexpr int kContinue = -100;

// The small codes are ASCII control characters, 1 for Ctrl+A up to 26 for Ctrl+Z. Results other
// than kContinue go straight to the caller of ZynREPL_processInput.
int applyKey(ZynREPL *r, int32_t code) {
  switch (code) {
    case 1:
      r->cursor = r->offset = r->firstVisible = 0;
      ZynREPL_refresh(r);
      return kContinue;
    case 2:
    case ZYN_TERM_KEY_LEFT:
      moveLeft(r);
      return kContinue;
    case 3:
      return ZYN_REPL_CANCEL;
    // Ctrl+D ends the input only on an empty line; otherwise it deletes like the Delete key.
    case 4:
      if (r->length == 0) return ZYN_REPL_EOF;
      deleteUnder(r);
      return kContinue;
    case 5:
      if (r->cursor < r->length) {
        r->cursor = r->length;
        // The buffer's byte size is the offset that matches a cursor at length.
        r->offset = ZynBuffer_length(r->line);
        ZynREPL_refresh(r);
      }
      return kContinue;
    case 6:
    case ZYN_TERM_KEY_RIGHT:
      moveRight(r);
      return kContinue;
    case 8:
    case 127:
      deleteBefore(r);
      return kContinue;
    // These keys are listed so that they are swallowed instead of reaching the insertion in the
    // default case.
    case 9:
    case 14:
    case 16:
    case ZYN_TERM_KEY_UP:
    case ZYN_TERM_KEY_DOWN:
    case kCtrlUp:
    case kCtrlDown:
      return kContinue;
    case 10:
    case 13:
      // The hook sees the line first, and a nonzero result keeps the editing going. Otherwise the
      // line is redrawn, with whatever the hook changed, before the terminal leaves its row.
      if (r->hook && r->hook(r, r->hookData) != 0) return kContinue;
      ZynREPL_refresh(r);
      ZynTerm_newline(r->term);
      return ZYN_REPL_LINE;
    case 11:
      if (r->cursor < r->length) {
        ZynBuffer_truncate(r->line, r->offset);
        // Everything behind the cursor is gone, so the cursor index is the new length.
        r->length = r->cursor;
        ZynREPL_refresh(r);
      }
      return kContinue;
    case 12:
      ZynTerm_clearScreen(r->term);
      ZynREPL_refresh(r);
      return kContinue;
    case 20:
      transpose(r);
      return kContinue;
    case 21:
      if (r->offset > 0) {
        ZynBuffer_remove(r->line, 0, r->offset);
        // Must come before cursor is zeroed: with "hello" and cursor 2, length becomes 3 for
        // "llo".
        r->length -= r->cursor;
        r->cursor = r->offset = 0;
        ZynREPL_refresh(r);
      }
      return kContinue;
    case 23:
    case ZYN_TERM_KEY_ALT_BACKSPACE:
      deleteWordBefore(r);
      return kContinue;
    case ZYN_TERM_KEY_DELETE:
      deleteUnder(r);
      return kContinue;
    case kCtrlDelete:
    case kAltD:
      deleteWordAfter(r);
      return kContinue;
    // Moves over the same span that Ctrl+Delete would remove.
    case kCtrlRight: {
      uint64_t bytes = 0, chars = wordForward(r, &bytes);
      if (chars > 0) {
        r->cursor += chars;
        r->offset += bytes;
        ZynREPL_refresh(r);
      }
      return kContinue;
    }
    case kCtrlLeft: {
      uint64_t bytes = 0, chars = wordBack(r, &bytes);
      if (chars > 0) {
        r->cursor -= chars;
        r->offset -= bytes;
        ZynREPL_refresh(r);
      }
      return kContinue;
    }
    default:
      // Codes outside this range change nothing.
      if (code >= 1 && code <= 0x10FFFF) {
        int rc = insertChar(r, code);
        return rc == 0 ? kContinue : rc;
      }
      return kContinue;
  }
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynREPL, "ZynREPL", sizeof(ZynREPL), replInit, replDestroy, nullptr)

ZynREPL *ZynREPL_new(ZynTerm *term) {
  // A null argument selects the shared terminal. The editor takes its own reference, which
  // replDestroy gives back.
  ZynTerm *t = term ? term : ZynTerm_shared();
  if (t == nullptr) return nullptr;
  auto *r = static_cast<ZynREPL *>(ZynREPL_alloc());
  if (r == nullptr) return nullptr;
  r->term = ZynTerm_retain(t);
  if (r->term == nullptr) {
    ZynREPL_release(r);
    return nullptr;
  }
  // Failing to enter raw mode is not an error for the caller: only the two queries are skipped.
  if (ZynTerm_enterRaw(r->term) == 0) {
    ZynTerm_queryColumns(r->term);
    ZynTerm_requestCursor(r->term);
  }
  return r;
}

// Also starts a new line, discarding the text typed so far. The width is read only here, so a
// resized terminal is noticed at the next call. A null prompt gives "> ", an empty one gives none.
void ZynREPL_setPrompt(ZynREPL *repl, const char *prompt) {
  if (repl == nullptr) return;
  int32_t columns = ZynTerm_getColumns(repl->term);
  repl->width = columns > 0 ? columns : 80;
  if (repl->prompt == nullptr) repl->prompt = ZynBuffer_new();
  if (repl->prompt != nullptr) {
    ZynBuffer_truncate(repl->prompt, 0);
    const char *text = prompt ? prompt : "> ";
    ZynBuffer_append(repl->prompt, text, strlen(text));
  }
  resetLine(repl);
  ZynREPL_refresh(repl);
}

// The time-out applies to each key, not to the whole call. Text typed before ZYN_REPL_IDLE is
// kept, so the next call goes on with the same line.
int ZynREPL_processInput(ZynREPL *repl, int32_t timeoutMs) {
  if (repl == nullptr) return -1;
  for (;;) {
    const ZynTermEvent *ev = ZynTerm_readKey(repl->term, timeoutMs);
    // A hung-up terminal or a closed input ends the input as Ctrl+D on an empty line would.
    if (ev == nullptr) return zynsal::detail::inputEnded(repl->term) ? ZYN_REPL_EOF : ZYN_REPL_IDLE;
    int rc = applyKey(repl, ev->code);
    if (rc != kContinue) return rc;
  }
}

const char *ZynREPL_getLine(ZynREPL *repl) {
  uint64_t n = 0;
  return repl ? bytesOf(repl->line, &n) : nullptr;
}

// The size in bytes, to go with ZynREPL_getLine; ZynREPL_getLength counts characters.
uint64_t ZynREPL_getLineLength(ZynREPL *repl) {
  return repl && repl->line ? ZynBuffer_length(repl->line) : 0;
}

uint64_t ZynREPL_getLength(ZynREPL *repl) { return repl ? repl->length : 0; }

int ZynREPL_clearLine(ZynREPL *repl) {
  if (repl == nullptr) return -1;
  resetLine(repl);
  ZynREPL_refresh(repl);
  return 0;
}

// Draws prompt and visible text from column 0, clears what remains and puts the cursor back. It
// changes no state but firstVisible.
void ZynREPL_refresh(ZynREPL *repl) {
  if (repl == nullptr || repl->term == nullptr) return;
  int32_t w = repl->width < 0 ? 80 : repl->width;
  if (w == 0) return;
  ZynTerm *t = repl->term;
  ZynTerm_showCursor(t, 0);
  ZynTerm_moveToColumn(t, 0);
  uint64_t promptBytes = 0;
  const char *prompt = bytesOf(repl->prompt, &promptBytes);
  uint64_t p = prompt ? ZynUtf8_count(prompt, promptBytes) : 0;
  uint64_t promptColumns = 0;
  // A prompt that would fill the whole width is left out, so at least one column remains for the
  // text.
  if (p > 0 && p < static_cast<uint64_t>(w)) {
    ZynTerm_write(t, prompt, static_cast<int32_t>(promptBytes));
    promptColumns = p;
  }
  uint64_t a = static_cast<uint64_t>(w) - promptColumns;
  if (repl->cursor < repl->firstVisible) repl->firstVisible = repl->cursor;
  // Scrolls just far enough. With width 20 and a prompt of 2, a is 18; cursor 18 moves
  // firstVisible from 0 to 1 and lands in column 2 + 18 - 1 = 19, the last one.
  if (repl->cursor >= repl->firstVisible + a) repl->firstVisible = repl->cursor - a + 1;
  uint64_t column = promptColumns + repl->cursor - repl->firstVisible;
  uint64_t total = 0;
  const char *text = bytesOf(repl->line, &total);
  uint64_t shown = 0;
  if (text != nullptr && repl->firstVisible < repl->length) {
    // The window is counted in characters, so its byte limits have to be found by stepping through
    // the text.
    const char *from = ZynUtf8_skipChars(text, total, 0, repl->firstVisible);
    uint64_t want = repl->length - repl->firstVisible;
    if (want > a) want = a;
    const char *to =
        from ? ZynUtf8_skipChars(from, static_cast<uint64_t>(text + total - from), 0, want)
             : nullptr;
    if (from != nullptr && to != nullptr) {
      ZynTerm_write(t, from, static_cast<int32_t>(to - from));
      shown = want;
    }
  }
  // Starts behind the last character drawn, to remove what a longer earlier line left there.
  ZynTerm_clearLine(t, static_cast<int32_t>(promptColumns + shown));
  ZynTerm_moveToColumn(t, static_cast<int32_t>(column));
  ZynTerm_showCursor(t, 1);
}

// A null hook makes Enter always finish the line. data is handed to the hook unchanged.
int ZynREPL_setEnterHook(ZynREPL *repl, ZynREPLEnterHook hook, void *data) {
  if (repl == nullptr) return -1;
  repl->hook = hook;
  repl->hookData = data;
  return 0;
}

int ZynREPL_setUserData(ZynREPL *repl, intptr_t value) {
  if (repl == nullptr) return -1;
  repl->user = value;
  return 0;
}

intptr_t ZynREPL_getUserData(ZynREPL *repl) { return repl ? repl->user : 0; }

int ZynREPL_newline(ZynREPL *repl) { return repl ? ZynTerm_newline(repl->term) : -1; }

// Writes to the terminal without redrawing the line; the caller uses ZynREPL_refresh to bring
// prompt and text back.
int ZynREPL_vprint(ZynREPL *repl, const char *format, va_list args) {
  return repl ? ZynTerm_vprint(repl->term, format, args) : -1;
}

int ZynREPL_print(ZynREPL *repl, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynREPL_vprint(repl, format, args);
  va_end(args);
  return n;
}

int ZynREPL_vprintf(ZynREPL *repl, const char *format, va_list args) {
  return repl ? ZynTerm_vprintf(repl->term, format, args) : -1;
}

int ZynREPL_printf(ZynREPL *repl, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynREPL_vprintf(repl, format, args);
  va_end(args);
  return n;
}

// Unlike Ctrl+L, this does not redraw the line afterwards.
int ZynREPL_clearScreen(ZynREPL *repl) { return repl ? ZynTerm_clearScreen(repl->term) : -1; }
int ZynREPL_bell(ZynREPL *repl) { return repl ? ZynTerm_bell(repl->term) : -1; }

}  // extern "C"
