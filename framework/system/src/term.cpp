// The terminal: the standard descriptors as a text terminal with VT100 output requests, raw mode
// and a key decoder. The shared instance carries every log line; nothing here logs, since the
// logger writes through this code.
#include "zynsal/term.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "zynsal/clock.h"
#include "zynsal/fd.h"
#include "zynsal/format.h"
#include "zynsal/lock.h"
#include "zynsal/runtime.h"
#include "zynsal/utf8.h"
#include "zynsal_internal.h"

// Sends text and VT100 requests to a standard descriptor and turns the bytes typed on standard
// input into key events. Output goes to the open block's stream or else the default one, and from
// there through rawWrite to a descriptor. A block holds the lock from its opening to its closing.
// Input runs the other way: ZynTerm_readKey takes one code point at a time, the escape decoder
// collects sequences across calls, and finished keys pass through a small ring to the caller.
// Colour, weight, style and cursor visibility requests send nothing unless the stream has the
// capability bit.
struct ZynTerm {
  ZynMutex lock;
  // ZynTerm_setup moves this from 0 to 1 when at least one of the descriptors 0, 1 and 2 passes
  // its checks; otherwise it stays 0.
  int32_t state;
  int32_t defaultOutput;  // read by other threads outside blocks: accessed atomically
  int32_t blockOutput;    // likewise
  int32_t inFd, outFd, errFd;
  // Both stay -1 until ZynTerm_queryColumns gets a size from the window-size call.
  int32_t rows, columns;
  // Taken from the latest cursor report that the key decoder saw, counted from 1; -1 before the
  // first report.
  int32_t cursorColumn, cursorRow;
  uint8_t raw;
  uint8_t outCaps, errCaps;
  uint8_t nonBlockingState;  // stays 0: standard input's flags are never changed
  uint8_t cursorSaved;
  uint8_t lineTermLength;
  char lineTerm[3];
  // Bytes read but not yet decoded lie from inputPos up to inputCount. A UTF-8 character cut at
  // the end waits here for its remaining bytes.
  uint8_t input[32];
  uint8_t inputPos, inputCount;
  uint8_t inputEnded;  // end of file, hang-up or a failed read: no byte will come any more
  int32_t escape[32];
  // Can grow past 32 on an overlong sequence, so it must be checked before it serves as an index.
  int32_t escapeCount;
  int32_t escapeState;
  // A ring whose oldest entry is at eventHead. With eventHead 6 and three events held, the next
  // one goes to (6 + 3) % 8, which is 1.
  ZynTermEvent events[8];
  uint8_t eventHead, eventCount;
  uint8_t modesSaved;
  struct termios savedModes;
};

namespace {

constexpr char ESC = 0x1B;
constexpr int32_t kNeedMore = -1;
constexpr uint64_t kPeriodBudget = 0x40000000;  // microseconds, about 18 minutes

// SGR foreground code of each colour number 1 to 21 (index 0 unused); 0 means none.
constexpr int32_t kColorCodes[22] = {0,  39, 0,  0, 30, 90, 37, 97, 31, 32, 33,
                                     34, 35, 36, 0, 0,  91, 92, 93, 94, 95, 96};

// Relaxed access keeps the value whole but orders nothing else, so a reader can't conclude from it
// that other fields are up to date.
int32_t loadI(const int32_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
void storeI(int32_t *p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

// Numbers outside 1 to 21 count as no colour. Number 8 gives 31, while 2 gives 0, which the caller
// takes as nothing to send.
int32_t colorCode(int32_t number) { return number >= 1 && number <= 21 ? kColorCodes[number] : 0; }

// Leaves the lock alone, so ZynTerm_setup can run this again on an object whose lock already
// exists. Old events need no clearing, since a count of 0 hides them.
void resetFields(ZynTerm *t) {
  t->state = 0;
  storeI(&t->defaultOutput, 0);
  storeI(&t->blockOutput, 0);
  t->inFd = t->outFd = t->errFd = -1;
  t->rows = t->columns = -1;
  t->cursorColumn = t->cursorRow = -1;
  t->raw = 0;
  t->outCaps = t->errCaps = 0;
  t->nonBlockingState = 0;
  t->cursorSaved = 0;
  t->lineTermLength = 2;
  t->lineTerm[0] = '\r';
  t->lineTerm[1] = '\n';
  t->lineTerm[2] = 0;
  t->inputPos = t->inputCount = 0;
  t->inputEnded = 0;
  t->escapeCount = 0;
  t->escapeState = 0;
  t->eventHead = t->eventCount = 0;
  t->modesSaved = 0;
  std::memset(&t->savedModes, 0, sizeof t->savedModes);
}

void *termInit(void *object, int32_t) {
  ZynTerm *t = static_cast<ZynTerm *>(object);
  if (ZynMutex_init(&t->lock) != 0) return nullptr;
  resetFields(t);
  return t;
}

void termDestroy(void *object) {
  ZynTerm *t = static_cast<ZynTerm *>(object);
  // Comes first because it still needs the descriptors and the saved modes, which are cleared
  // below.
  ZynTerm_restore(t);
  if (t->state == 3) t->state = 0;
  t->modesSaved = 0;
  t->inFd = t->outFd = t->errFd = -1;
  ZynMutex_destroy(&t->lock);
}

// The stream output goes to now: the open block's, else the default.
int32_t currentStream(const ZynTerm *t) {
  int32_t block = loadI(&t->blockOutput);
  return block ? block : loadI(&t->defaultOutput);
}

int streamFd(const ZynTerm *t, int32_t stream) {
  switch (stream) {
    case ZYN_TERM_STDIN:
      return t->inFd;
    case ZYN_TERM_STDOUT:
      return t->outFd;
    case ZYN_TERM_STDERR:
      return t->errFd;
    default:
      return -1;
  }
}

// With no output stream chosen this gives -1, and rawWrite then fails without touching a
// descriptor.
int currentFd(const ZynTerm *t) {
  int32_t s = currentStream(t);
  return s == ZYN_TERM_STDOUT || s == ZYN_TERM_STDERR ? streamFd(t, s) : -1;
}

int32_t capsOf(const ZynTerm *t, int32_t stream) {
  if (stream == ZYN_TERM_STDOUT) return t->outCaps;
  if (stream == ZYN_TERM_STDERR) return t->errCaps;
  return 0;
}

int32_t currentCaps(const ZynTerm *t) { return capsOf(t, currentStream(t)); }

// Takes no lock. Writers whose pieces must stay together each open a block, which holds the
// terminal's lock for them.
int rawWrite(ZynTerm *t, const void *bytes, int length) {
  int fd = currentFd(t);
  if (fd < 0) return -1;
  return ZynFd_writeFully(fd, bytes, length);
}

// 0 when all bytes went out, else -1.
int writeAll(ZynTerm *t, const char *bytes, int length) {
  return rawWrite(t, bytes, length) == length ? 0 : -1;
}

// Decimal digits of a non-negative value into out; the count written.
int putDecimal(char *out, int32_t value) {
  char digits[12];
  int n = 0;
  uint32_t v = value < 0 ? 0 : static_cast<uint32_t>(value);
  // Digits come out lowest first and are turned round below: 120 gives 0, 2, 1 and is then written
  // as 120. The do loop makes zero produce one digit. No terminator is added.
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// ESC "[" number final.
int csiNumber(ZynTerm *t, int32_t number, char final) {
  // Two lead bytes, at most ten digits and the final byte make 13, so 16 is enough.
  char seq[16];
  int n = 0;
  seq[n++] = ESC;
  seq[n++] = '[';
  n += putDecimal(seq + n, number);
  seq[n++] = final;
  return writeAll(t, seq, n);
}

int formatSink(void *data, const char *text, uint64_t length, uint64_t) {
  // Every piece counts as written, so a missing stream never stops the formatter half-way.
  ZynTerm *t = static_cast<ZynTerm *>(data);
  while (length > 0) {
    // The write takes an int length, so longer text goes out in pieces of at most 0x40000000
    // bytes.
    int piece = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    rawWrite(t, text, piece);
    text += piece;
    length -= static_cast<uint64_t>(piece);
  }
  return 0;
}

// ---- Key decoding ----

void queueKey(ZynTerm *t, int32_t code) {
  // A full ring drops the new key and keeps the older ones.
  if (t->eventCount >= 8) return;
  ZynTermEvent &e = t->events[(t->eventHead + t->eventCount) % 8];
  e.kind = ZYN_TERM_EVENT_KEY;
  // ASCII keys carry themselves as the character. Codes outside 1 to 127, such as 0xE9, get -253
  // here and are told apart by code alone.
  e.character = code >= 1 && code <= 127 ? code : -253;
  e.code = code;
  e.modifiers = 0;
  ++t->eventCount;
}

// The pointer leads into the ring, so the event's contents last until a later key is queued in the
// same slot.
const ZynTermEvent *popEvent(ZynTerm *t) {
  if (t->eventCount == 0) return nullptr;
  const ZynTermEvent *e = &t->events[t->eventHead];
  t->eventHead = static_cast<uint8_t>((t->eventHead + 1) % 8);
  --t->eventCount;
  return e;
}

void storeEscape(ZynTerm *t, int32_t cp) {
  if (t->escapeCount < 32) t->escape[t->escapeCount] = cp;
  ++t->escapeCount;  // counted even when not stored: the sequence is then ignored
}

void resetEscape(ZynTerm *t) {
  t->escapeState = 0;
  t->escapeCount = 0;
}

// Reads the digits at escape[*pos] (count bytes); -1 when there is none.
int32_t escapeNumber(const ZynTerm *t, int32_t *pos, int32_t count) {
  int32_t i = *pos;
  if (i >= count || t->escape[i] < '0' || t->escape[i] > '9') return -1;
  int32_t value = 0;
  while (i < count && t->escape[i] >= '0' && t->escape[i] <= '9') {
    // Growth stops once the value reaches 100000000, so the largest result is 999999999 and can't
    // overflow. Further digits are consumed without effect.
    if (value < 100000000) value = value * 10 + (t->escape[i] - '0');
    ++i;
  }
  *pos = i;
  return value;
}

// Works on what followed ESC [, final byte included. For ESC [ 1 ; 5 A the array holds 1;5A, so
// params is 3, n is 1 and m is 5, and Up with Ctrl is queued. Numbers left out stay 1.
void decodeCsi(ZynTerm *t) {
  int32_t count = t->escapeCount;
  // storeEscape counts beyond 32 without storing, so an overlong sequence is dropped before its
  // final byte would be looked up outside the array.
  if (count < 1 || count > 32) return;
  int32_t final = t->escape[count - 1];
  if (!((final >= 'A' && final <= 'Z') || final == '~')) return;
  int32_t params = count - 1;
  int32_t n = 1, m = 1;
  int32_t pos = 0;
  int32_t first = escapeNumber(t, &pos, params);
  if (first >= 0) {
    n = first;
    if (pos < params && t->escape[pos] == ';') {
      ++pos;
      int32_t second = escapeNumber(t, &pos, params);
      if (second >= 0) m = second;
    }
  } else if (params >= 2 && t->escape[0] == ';') {
    // A leading semicolon means the first number was left out: ;5A reads as n 1 and m 5.
    pos = 1;
    int32_t second = escapeNumber(t, &pos, params);
    if (second >= 0) m = second;
  }
  // Terminals send 1 plus a set of modifier bits, which makes Alt 3 and Ctrl 5. Other values, such
  // as 2 for Shift, report the plain key.
  int32_t modifier = m == 5 ? ZYN_TERM_KEY_CTRL : m == 3 ? ZYN_TERM_KEY_ALT : 0;
  switch (final) {
    case 'A':
      queueKey(t, ZYN_TERM_KEY_UP + modifier);
      break;
    case 'B':
      queueKey(t, ZYN_TERM_KEY_DOWN + modifier);
      break;
    case 'C':
      queueKey(t, ZYN_TERM_KEY_RIGHT + modifier);
      break;
    case 'D':
      queueKey(t, ZYN_TERM_KEY_LEFT + modifier);
      break;
    case 'H':
      queueKey(t, ZYN_TERM_KEY_HOME);
      break;
    case 'F':
      queueKey(t, ZYN_TERM_KEY_END);
      break;
    case 'R':
      // The answer to a cursor request: ESC [ 12 ; 40 R stores row 12 and column 40. The queued
      // event tells the reader of keys that both fields are fresh.
      t->cursorRow = n;
      t->cursorColumn = m;
      queueKey(t, ZYN_TERM_KEY_CURSOR_REPORT);
      break;
    case '~':
      if (n == 3) queueKey(t, ZYN_TERM_KEY_DELETE + modifier);
      break;
    default:
      break;
  }
}

// Takes one code point and queues at most one key; escapeState carries over between calls. State 0
// is plain input, 1 follows ESC, 2 and 3 are inside ESC [, 4 and 5 follow ESC N and ESC O, and 6
// and 7 are inside a control string.
void feedEscape(ZynTerm *t, int32_t cp) {
  switch (t->escapeState) {
    case 0:
      if (cp == ESC) {
        t->escapeState = 1;
        t->escapeCount = 0;
      } else {
        queueKey(t, cp);
      }
      break;
    case 1:
      if (cp == ESC) {
        // One ESC alone looks like the start of a sequence, so the Escape key is reported when a
        // second ESC follows it.
        queueKey(t, ZYN_TERM_KEY_ESCAPE);
        resetEscape(t);
      } else if (cp == '[') {
        t->escapeState = 2;
      } else if (cp == 'N') {
        t->escapeState = 4;
      } else if (cp == 'O') {
        t->escapeState = 5;
      } else if (cp == 'P' || cp == 'X' || cp == ']' || cp == '^' || cp == '_') {
        storeEscape(t, cp);
        t->escapeState = 6;
      } else if (cp == 127) {
        queueKey(t, ZYN_TERM_KEY_ALT_BACKSPACE);
        resetEscape(t);
      } else if (cp >= 'a' && cp <= 'z') {
        // Both letter cases share one Alt code: a is 0x61 and gives 0x110081, and A is 0x41 and
        // gives 0x110081 below. The result lies above 0x10FFFF, the last Unicode code point, so it
        // can't clash with a typed character.
        queueKey(t, 0x110020 + cp);
        resetEscape(t);
      } else if (cp >= 'A' && cp <= 'Z') {
        queueKey(t, 0x110040 + cp);
        resetEscape(t);
      } else {
        resetEscape(t);
      }
      break;
    case 2:
      if (cp >= 0x30 && cp <= 0x3F) {
        storeEscape(t, cp);
      } else if (cp >= 0x20 && cp <= 0x2F) {
        // After such an intermediate byte no more parameters may follow; state 3 abandons the
        // sequence if one does.
        storeEscape(t, cp);
        t->escapeState = 3;
      } else if (cp >= 0x40 && cp <= 0x7E) {
        storeEscape(t, cp);
        decodeCsi(t);
        resetEscape(t);
      } else {
        // A character that doesn't belong in the sequence ends it and is dropped as well, not
        // queued as a key.
        resetEscape(t);
      }
      break;
    case 3:
      if (cp >= 0x20 && cp <= 0x2F) {
        storeEscape(t, cp);
      } else if (cp >= 0x40 && cp <= 0x7E) {
        storeEscape(t, cp);
        decodeCsi(t);
        resetEscape(t);
      } else {
        resetEscape(t);
      }
      break;
    case 4:
      // The single character after ESC N is swallowed.
      resetEscape(t);
      break;
    case 5:
      // Some terminals send Home and End as ESC O H and ESC O F. Other characters end the sequence
      // without a key.
      if (cp == 'H')
        queueKey(t, ZYN_TERM_KEY_HOME);
      else if (cp == 'F')
        queueKey(t, ZYN_TERM_KEY_END);
      resetEscape(t);
      break;
    case 6:
      if (cp == ESC)
        t->escapeState = 7;
      else
        storeEscape(t, cp);
      break;
    case 7:
      if (cp == '\\') {
        resetEscape(t);
      } else {
        // The string did not end after all: the ESC is forgotten and collecting goes on.
        storeEscape(t, cp);
        t->escapeState = 6;
      }
      break;
    default:
      resetEscape(t);
      break;
  }
}

// The next code point of the held input bytes, or kNeedMore.
int32_t nextCodePoint(ZynTerm *t) {
  if (t->inputPos >= t->inputCount) return kNeedMore;
  const uint8_t *p = t->input + t->inputPos;
  uint64_t held = static_cast<uint64_t>(t->inputCount - t->inputPos);
  if (*p < 0x80) {
    ++t->inputPos;
    return *p;
  }
  const char *next = nullptr;
  int32_t cp = ZynUtf8_decode(reinterpret_cast<const char *>(p), held, 0, &next);
  // inputPos is not moved, so the bytes stay held and the next read can complete the character.
  if (cp == ZYN_UTF8_CUTOFF) return kNeedMore;
  uint64_t used = next ? static_cast<uint64_t>(next - reinterpret_cast<const char *>(p)) : 0;
  if (used == 0 || used > held) used = 1;  // always make progress
  t->inputPos = static_cast<uint8_t>(t->inputPos + used);
  if (cp == ZYN_UTF8_ILLFORMED) return 0xFFFD;
  if (cp < 0) return *p;
  return cp;
}

int readable(int fd) {
  struct pollfd pfd = {fd, POLLIN, 0};
  int r;
  do {
    // The zero timeout makes this a check, not a wait. A signal that interrupts it just causes
    // another try.
    r = poll(&pfd, 1, 0);
  } while (r < 0 && errno == EINTR);
  // Hang-up and error count as readable, so that takeCodePoint tries the read, gets nothing and
  // marks the input as ended.
  return r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

int32_t takeCodePoint(ZynTerm *t) {
  int32_t cp = nextCodePoint(t);
  if (cp != kNeedMore) return cp;
  int held = t->inputCount - t->inputPos;
  // Moves the leftover to the front to make room. With inputPos 30 and inputCount 32, the two
  // bytes of a cut character go to places 0 and 1, and up to 30 new bytes follow them.
  if (held > 0 && t->inputPos > 0) std::memmove(t->input, t->input + t->inputPos, held);
  t->inputPos = 0;
  t->inputCount = static_cast<uint8_t>(held);
  if (held <= 31 && t->inFd >= 0 && !t->inputEnded && readable(t->inFd)) {
    // Readable and yet nothing to read: the input is at its end for good.
    int got = ZynFd_read(t->inFd, t->input + held, 32 - held);
    if (got > 0)
      t->inputCount = static_cast<uint8_t>(held + got);
    else
      t->inputEnded = 1;
    return nextCodePoint(t);
  }
  return kNeedMore;
}

// ---- Shared terminal ----

ZynTerm *gShared = nullptr;
// Set during exit; from then on ZynTerm_shared gives null, and calls that fall back to it fail
// with -1.
std::atomic<bool> gSharedClosed{false};
ZynOnce gSharedOnce = ZYN_ONCE_INIT;
volatile sig_atomic_t gResized = 0;

// Sets just a flag, because very little is allowed inside a signal handler. ZynTerm_takeResized
// collects it later.
void onWindowChange(int, siginfo_t *, void *) { gResized = 1; }

void sharedAtExit(void *) {
  // The terminal stays allocated (detached threads may still write through it); only raw mode
  // is undone, so a process that never entered it leaves the terminal exactly as it found it.
  gSharedClosed.store(true);
  if (gShared && gShared->raw) ZynTerm_restore(gShared);
}

void makeShared() {
  ZynTerm *t = ZynTerm_new();
  // The once guard has been used up by now, so after a failure here ZynTerm_shared keeps returning
  // null.
  if (!t) return;
  gShared = t;
  // SIGWINCH stays unblocked so that children started later inherit a normal signal mask.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onWindowChange;
  // SA_RESTART lets many system calls that a window resize interrupts carry on instead of failing
  // with EINTR.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  ZynExit_register(sharedAtExit, nullptr);
}

// Returns 0 with the lock still held, so each success needs one closeBlock. A result of -1 leaves
// no lock behind.
int openBlock(ZynTerm *t, int32_t stream, bool saveCursor) {
  if (!t) return -1;
  if (stream != ZYN_TERM_DEFAULT && stream != ZYN_TERM_STDOUT && stream != ZYN_TERM_STDERR)
    return -1;
  if (ZynMutex_lock(&t->lock) != 0) return -1;
  int32_t s = stream == ZYN_TERM_DEFAULT ? loadI(&t->defaultOutput) : stream;
  if (s != ZYN_TERM_STDOUT && s != ZYN_TERM_STDERR) {
    ZynMutex_unlock(&t->lock);
    return -1;
  }
  // Must come before the cursor save, since writeAll finds its descriptor through blockOutput.
  storeI(&t->blockOutput, s);
  if (saveCursor && (capsOf(t, s) & ZYN_TERM_CAP_CURSOR)) {
    const char seq[2] = {ESC, '7'};
    writeAll(t, seq, 2);
  }
  return 0;
}

int closeBlock(ZynTerm *t, bool restoreCursor) {
  if (!t) return -1;
  int32_t s = loadI(&t->blockOutput);
  // With no block open there is no lock to give back.
  if (s == 0) return -1;
  if (restoreCursor && (capsOf(t, s) & ZYN_TERM_CAP_CURSOR)) {
    const char seq[2] = {ESC, '8'};
    writeAll(t, seq, 2);
  }
  // The block's stream becomes the default, if it has a descriptor, before the block is marked
  // closed. Plain writes after a block on standard error therefore go to standard error too.
  ZynTerm_setOutput(t, s);
  storeI(&t->blockOutput, 0);
  ZynMutex_unlock(&t->lock);
  return 0;
}

ZynTerm *orShared(ZynTerm *t) { return t ? t : ZynTerm_shared(); }

}  // namespace

namespace zynsal::detail {

int beginBlock(ZynTerm *term, int32_t stream) { return openBlock(term, stream, false); }
int endBlock(ZynTerm *term) { return closeBlock(term, false); }
int32_t streamCapabilities(ZynTerm *term, int32_t stream) {
  return term ? capsOf(term, stream) : 0;
}
int inputEnded(ZynTerm *term) {
  // Bytes still held may yield more keys after the end was seen, so the end is reported once they
  // are used up.
  return term && term->inputEnded && term->inputPos >= term->inputCount ? 1 : 0;
}

}  // namespace zynsal::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynTerm, "ZynTerm", sizeof(ZynTerm), termInit, termDestroy, nullptr)

ZynTerm *ZynTerm_shared(void) {
  ZynThread_once(&gSharedOnce, makeShared);
  return gSharedClosed.load(std::memory_order_relaxed) ? nullptr : gShared;
}

ZynTerm *ZynTerm_new(void) {
  ZynTerm *t = static_cast<ZynTerm *>(ZynTerm_alloc());
  // The result needs no check, since setup returns 0 for any non-null terminal. Without a usable
  // descriptor the caller still gets an object, but writes to it fail.
  if (t) ZynTerm_setup(t);
  return t;
}

int ZynTerm_setup(ZynTerm *t) {
  if (!t) return -1;
  resetFields(t);
  bool took = false;
  if (ZynFd_isValid(0) == 1 && ZynFd_check(0) == 0) {
    t->inFd = 0;
    took = true;
  }
  if (ZynFd_isValid(1) == 1 && ZynFd_check(1) == 0) {
    t->outFd = 1;
    took = true;
    // The bits are given only to a real terminal. With output sent to a file or pipe they stay 0,
    // which keeps colour and style codes out of the data.
    if (ZynFd_isTerminal(1)) t->outCaps = 0x1F;
    // Standard output is tried first and wins; standard error becomes the default when standard
    // output is not usable.
    if (loadI(&t->defaultOutput) == 0) storeI(&t->defaultOutput, ZYN_TERM_STDOUT);
  }
  if (ZynFd_isValid(2) == 1 && ZynFd_check(2) == 0) {
    t->errFd = 2;
    took = true;
    if (ZynFd_isTerminal(2)) t->errCaps = 0x1F;
    if (loadI(&t->defaultOutput) == 0)
      storeI(&t->defaultOutput, t->outFd >= 0 ? ZYN_TERM_STDOUT : ZYN_TERM_STDERR);
  }
  // Only the modes are saved; the descriptor's status flags (O_NONBLOCK) are shared with other
  // processes on the same open file and are left alone.
  if (t->inFd >= 0 && tcgetattr(t->inFd, &t->savedModes) == 0) t->modesSaved = 1;
  if (took && t->state == 0) t->state = 1;
  return 0;
}

int32_t ZynTerm_getState(ZynTerm *t) { return t ? t->state : 0; }
int ZynTerm_isOpen(ZynTerm *t) { return t && t->state == 1 ? 1 : 0; }
int ZynTerm_isState3(ZynTerm *t) { return t && t->state == 3 ? 1 : 0; }

int ZynTerm_checkState3(ZynTerm *t) {
  if (!t || ZynMutex_lock(&t->lock) != 0) return -1;
  int32_t state = t->state;
  ZynMutex_unlock(&t->lock);
  return state == 3 ? 0 : -1;
}

// A stream without a descriptor leaves the default as it was, so the caller must compare the
// returned value to learn whether the change took place.
int32_t ZynTerm_setOutput(ZynTerm *t, int32_t stream) {
  if (!t) return 0;
  if (stream == 0)
    storeI(&t->defaultOutput, 0);
  else if (stream == ZYN_TERM_STDOUT && t->outFd != -1)
    storeI(&t->defaultOutput, stream);
  else if (stream == ZYN_TERM_STDERR && t->errFd != -1)
    storeI(&t->defaultOutput, stream);
  return loadI(&t->defaultOutput);
}

int32_t ZynTerm_getOutput(ZynTerm *t) { return t ? loadI(&t->defaultOutput) : 0; }

int ZynTerm_beginOutput(ZynTerm *t, int32_t stream) { return openBlock(t, stream, true); }
int ZynTerm_endOutput(ZynTerm *t) { return closeBlock(t, true); }

int ZynTerm_isUsable(ZynTerm *t, int32_t stream) {
  if (!t || stream < 1 || stream > 4) return 0;
  int fd = streamFd(t, stream == ZYN_TERM_DEFAULT ? loadI(&t->defaultOutput) : stream);
  return ZynFd_isValid(fd) ? 1 : 0;
}

int ZynTerm_isTty(ZynTerm *t, int32_t stream) {
  if (!ZynTerm_isUsable(t, stream)) return 0;
  int fd = streamFd(t, stream == ZYN_TERM_DEFAULT ? loadI(&t->defaultOutput) : stream);
  return ZynFd_isTerminal(fd) ? 1 : 0;
}

int32_t ZynTerm_getCapabilities(ZynTerm *t) { return t ? t->outCaps : 0; }

int ZynTerm_isOutputFd(ZynTerm *t, int fd) {
  return t && fd >= 0 && (fd == t->outFd || fd == t->errFd) ? 1 : 0;
}

int ZynTerm_write(ZynTerm *t, const void *bytes, int32_t length) {
  t = orShared(t);
  if (!t) return -1;
  // Comes before the null check, so a null pointer with length 0 succeeds here, while
  // ZynTerm_writeBytes refuses it.
  if (length <= 0) return 0;
  if (!bytes) return -1;
  return rawWrite(t, bytes, length);
}

int ZynTerm_writeLine(ZynTerm *t, const void *bytes, int32_t length) {
  // Resolved here because ZynTerm_newline does not fall back to the shared terminal.
  t = orShared(t);
  int r = ZynTerm_write(t, bytes, length);
  if (r >= 0) ZynTerm_newline(t);
  // Counts the text alone; the line break's bytes and its outcome are left out.
  return r;
}

int ZynTerm_writeBytes(ZynTerm *t, const void *bytes, int32_t length) {
  if (!bytes) return -1;
  if (length == 0) return 0;
  return ZynTerm_write(t, bytes, length);
}

int ZynTerm_putBuffer(ZynTerm *t, ZynBuffer *buffer) {
  if (!t || !buffer) return -1;
  int32_t length = 0;
  char *data = ZynBuffer_getData(buffer, &length);
  // An empty buffer is an error here, unlike a zero length in ZynTerm_write.
  if (!data || length <= 0) return -1;
  return ZynTerm_write(t, data, length);
}

int ZynTerm_writeString(ZynTerm *t, const char *text) {
  if (!text) return -1;
  // The bound keeps the length within int32_t, so the cast can't turn it negative.
  return ZynTerm_write(t, text, static_cast<int32_t>(strnlen(text, INT32_MAX)));
}

int ZynTerm_writeStringLine(ZynTerm *t, const char *text) {
  if (!text) return -1;
  return ZynTerm_writeLine(t, text, static_cast<int32_t>(strnlen(text, INT32_MAX)));
}

int ZynTerm_newline(ZynTerm *t) {
  if (!t || t->lineTermLength == 0) return -1;
  return rawWrite(t, t->lineTerm, t->lineTermLength);
}

int ZynTerm_putByte(int byte) {
  ZynTerm *t = ZynTerm_shared();
  if (!t) return -1;
  char c = static_cast<char>(byte);
  return rawWrite(t, &c, 1) == 1 ? 0 : -1;
}

int ZynTerm_vprint(ZynTerm *t, const char *format, va_list args) {
  t = orShared(t);
  if (!t) return -1;
  return ZynFormat_vprintTo(formatSink, t, format, args);
}

int ZynTerm_print(ZynTerm *t, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = ZynTerm_vprint(t, format, ap);
  va_end(ap);
  return r;
}

int ZynTerm_vprintf(ZynTerm *t, const char *format, va_list args) {
  t = orShared(t);
  if (!t) return -1;
  int r = ZynFormat_vprintTo(formatSink, t, format, args);
  if (r >= 0) ZynTerm_newline(t);
  return r;
}

int ZynTerm_printf(ZynTerm *t, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = ZynTerm_vprintf(t, format, ap);
  va_end(ap);
  return r;
}

int ZynTerm_sgr(ZynTerm *t, int32_t code) {
  if (!t) return -1;
  return csiNumber(t, code, 'm');
}

int ZynTerm_setColors(ZynTerm *t, int32_t foreground, int32_t background) {
  if (!t || currentFd(t) < 0) return -1;
  // Nothing to set, or a stream without colour support, counts as success with no bytes sent.
  if ((foreground == 0 && background == 0) || !(currentCaps(t) & ZYN_TERM_CAP_COLOR)) return 0;
  int32_t fg = colorCode(foreground);
  int32_t bg = colorCode(background);
  if (fg && ZynTerm_sgr(t, fg) != 0) return -1;
  // Background codes lie ten above the foreground ones: 31 becomes 41 and 91 becomes 101.
  if (bg && ZynTerm_sgr(t, bg + 10) != 0) return -1;
  return 0;
}

int ZynTerm_resetColors(ZynTerm *t) {
  return ZynTerm_setColors(t, ZYN_TERM_COLOR_DEFAULT, ZYN_TERM_COLOR_DEFAULT);
}

int ZynTerm_resetAttributes(ZynTerm *t) {
  if (!t) return -1;
  if (!(currentCaps(t) & ZYN_TERM_CAP_COLOR)) return 0;
  return ZynTerm_sgr(t, 0);
}

int ZynTerm_setWeight(ZynTerm *t, int32_t weight) {
  if (!t) return -1;
  if (!(currentCaps(t) & ZYN_TERM_CAP_WEIGHT)) return 0;
  if (weight >= 1 && weight <= 3) return ZynTerm_sgr(t, 2);
  // Code 22 cancels both bold and faint, so it stands for the normal weight.
  if (weight >= 4 && weight <= 5) return ZynTerm_sgr(t, 22);
  if (weight >= 6 && weight <= 9) return ZynTerm_sgr(t, 1);
  return 0;
}

int ZynTerm_setStyle(ZynTerm *t, int32_t style, int on) {
  // The code that ends a style is its start code plus 20: style 2 sends 4 to begin underlining and
  // 24 to stop. Index 0 is a filler, as styles count from 1.
  static constexpr int32_t kOn[7] = {0, 3, 4, 5, 7, 8, 9};
  if (!t) return -1;
  if (!(currentCaps(t) & ZYN_TERM_CAP_STYLE)) return 0;
  if (style < 1 || style > 6) return 0;
  return ZynTerm_sgr(t, on ? kOn[style] : kOn[style] + 20);
}

int ZynTerm_showCursor(ZynTerm *t, int show) {
  if (!t) return -1;
  if (!(currentCaps(t) & ZYN_TERM_CAP_CURSOR)) return 0;
  const char seq[6] = {ESC, '[', '?', '2', '5', show ? 'h' : 'l'};
  return writeAll(t, seq, 6);
}

int ZynTerm_saveCursor(ZynTerm *t) {
  if (!t) return -1;
  const char seq[2] = {ESC, '7'};
  if (writeAll(t, seq, 2) != 0) return -1;
  t->cursorSaved = 1;
  return 0;
}

int ZynTerm_restoreCursor(ZynTerm *t) {
  if (!t) return -1;
  if (!t->cursorSaved) return 0;
  // Cleared before the write, so one save serves one restore and a second call sends nothing.
  t->cursorSaved = 0;
  const char seq[2] = {ESC, '8'};
  return writeAll(t, seq, 2);
}

int ZynTerm_moveToColumn(ZynTerm *t, int32_t column) {
  if (!t) return -1;
  // A bare return is needed because terminals treat a move by 0 as a move by 1.
  if (column < 1) {
    rawWrite(t, "\r", 1);
    return 0;
  }
  char seq[16];
  int n = 0;
  seq[n++] = '\r';
  seq[n++] = ESC;
  seq[n++] = '[';
  // The column counts from 0: 5 means a return and then five steps right. The cap holds the number
  // to four digits, so the sequence fits its array.
  n += putDecimal(seq + n, column > 9999 ? 9999 : column);
  seq[n++] = 'C';
  rawWrite(t, seq, n);
  return 0;
}

int ZynTerm_clearLine(ZynTerm *t, int32_t column) {
  if (!t) return -1;
  // A negative column clears from the cursor to the line's end and 0 clears the whole line; the
  // cursor stays put in both cases.
  if (column < 0) {
    const char seq[4] = {ESC, '[', '0', 'K'};
    return writeAll(t, seq, 4);
  }
  if (column == 0) {
    const char seq[4] = {ESC, '[', '2', 'K'};
    return writeAll(t, seq, 4);
  }
  // For a positive column the cursor is saved, moved there, and put back after the rest of the
  // line is erased. With four digits this takes 16 bytes.
  char seq[24];
  int n = 0;
  seq[n++] = ESC;
  seq[n++] = '7';
  seq[n++] = '\r';
  seq[n++] = ESC;
  seq[n++] = '[';
  n += putDecimal(seq + n, column > 9999 ? 9999 : column);
  seq[n++] = 'C';
  seq[n++] = ESC;
  seq[n++] = '[';
  seq[n++] = '0';
  seq[n++] = 'K';
  seq[n++] = ESC;
  seq[n++] = '8';
  rawWrite(t, seq, n);
  return 0;
}

int ZynTerm_clearScreen(ZynTerm *t) {
  if (!t) return -1;
  // Goes home first, since erasing the screen does not move the cursor.
  const char seq[7] = {ESC, '[', 'H', ESC, '[', '2', 'J'};
  return rawWrite(t, seq, 7);
}

int ZynTerm_bell(ZynTerm *t) {
  if (!t) return -1;
  return rawWrite(t, "\a", 1);
}

int ZynTerm_enterRaw(ZynTerm *t) {
  if (!t || t->inFd < 0) return -1;
  if (t->raw) return 0;
  struct termios modes;
  if (tcgetattr(t->inFd, &modes) != 0) return -1;
  modes.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_cflag |= CS8;
  // Keys now arrive at once and without echo, and Ctrl+C comes as code 3 instead of raising a
  // signal.
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  // A read would wait for at least one byte, which is why takeCodePoint asks readable first.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // TCSAFLUSH throws away input that was typed but not yet read; bytes already held in the input
  // array stay.
  if (tcsetattr(t->inFd, TCSAFLUSH, &modes) != 0) return -1;
  t->raw = 1;
  // Output post-processing is off now, so every line break must carry its own CR.
  t->lineTermLength = 2;
  t->lineTerm[0] = '\r';
  t->lineTerm[1] = '\n';
  return 0;
}

int ZynTerm_isRaw(ZynTerm *t) { return t && t->raw ? 1 : 0; }

int ZynTerm_restore(ZynTerm *t) {
  if (!t) return -1;
  // This and the colour reset depend on the capability bits, so both must run before the bits are
  // cleared below.
  ZynTerm_showCursor(t, 1);
  ZynTerm_resetColors(t);
  // The modes go back only when this terminal changed them, and pending output is drained, not
  // thrown away; typed-ahead input is kept as well.
  if (t->inFd >= 0 && t->raw && t->modesSaved) tcsetattr(t->inFd, TCSADRAIN, &t->savedModes);
  t->raw = 0;
  // Requests that check capabilities send nothing from here on, until ZynTerm_setup finds a
  // terminal again.
  t->outCaps = t->errCaps = 0;
  t->nonBlockingState = 0;
  t->lineTermLength = 2;
  t->lineTerm[0] = '\r';
  t->lineTerm[1] = '\n';
  t->cursorSaved = 0;
  return 0;
}

int32_t ZynTerm_queryColumns(ZynTerm *t) {
  if (!t) return 0;
  int fd = currentFd(t);
  if (fd >= 0) {
    struct winsize ws;
    // A terminal that doesn't know its size may answer with zeros, which is treated as no answer.
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 && ws.ws_col != 0) {
      t->rows = ws.ws_row;
      t->columns = ws.ws_col;
      return t->columns;
    }
  }
  // The answer to the probe arrives as input; outside raw mode it would be echoed and held back
  // until Enter.
  if (ZynTerm_enterRaw(t) != 0) return t->columns;
  static constexpr char kProbe[18] = {ESC, '7', ESC, '[', '9', '9', '9', ';', '9',
                                      '9', '9', 'f', ESC, '[', '6', 'n', ESC, '8'};
  // Saves the cursor, jumps far past the corner so that it stops at the last cell, asks for the
  // position and goes back. The answer reaches cursorRow and cursorColumn later, through
  // ZynTerm_readKey; the value returned here is the one known before.
  rawWrite(t, kProbe, 18);
  return t->columns;
}

int32_t ZynTerm_getColumns(ZynTerm *t) { return t ? t->columns : 0; }
int32_t ZynTerm_getRows(ZynTerm *t) { return t ? t->rows : 0; }

int32_t ZynTerm_requestCursor(ZynTerm *t) {
  if (!t) return 0;
  if (ZynTerm_enterRaw(t) == 0) {
    const char seq[4] = {ESC, '[', '6', 'n'};
    rawWrite(t, seq, 4);
  }
  // The column from an earlier report, or -1. The answer to this request is decoded when
  // ZynTerm_readKey next reads it.
  return t->cursorColumn;
}

int32_t ZynTerm_getCursorRow(ZynTerm *t) { return t ? t->cursorRow : 0; }

const ZynTermEvent *ZynTerm_readKey(ZynTerm *t, int32_t timeoutMs) {
  if (!t) return nullptr;
  if (t->eventCount) return popEvent(t);
  // A negative timeout sets no deadline: the wait then lasts until a key is complete or the input
  // ends.
  uint64_t deadline =
      timeoutMs >= 0 ? ZynClock_monotonicMicros() + static_cast<uint64_t>(timeoutMs) * 1000 : 0;
  for (;;) {
    uint64_t budget = kPeriodBudget;
    if (timeoutMs >= 0) {
      uint64_t now = ZynClock_monotonicMicros();
      budget = now >= deadline ? 0 : deadline - now;
      if (budget > kPeriodBudget) budget = kPeriodBudget;
    }
    uint64_t start = ZynClock_monotonicMicros();
    for (;;) {
      int32_t cp = takeCodePoint(t);
      // One code point may not finish a key. The decoder's state lives in the terminal, so a
      // sequence cut off by the timeout goes on in the next call.
      if (cp != kNeedMore && ZynUtf8_isValidCodePoint(cp)) feedEscape(t, cp);
      if (t->eventCount) return popEvent(t);
      // Tested after the attempt above, so a timeout of 0 still looks at the input once.
      if (budget == 0 || zynsal::detail::inputEnded(t)) return nullptr;
      uint64_t now = ZynClock_monotonicMicros();
      if (now >= start && now - start < budget) {
        uint64_t left = budget - (now - start);
        // Pauses 2 ms at most, or less when the period ends sooner, so waiting neither spins nor
        // oversleeps by design of the budget.
        ZynClock_sleepMicros(left < 2000 ? left : 2000);
        continue;
      }
      break;  // the period is used up: start the next one
    }
  }
}

const ZynTermEvent *ZynTerm_peekEvent(ZynTerm *t, int32_t kind) {
  if (!t) return nullptr;
  // Searches the queued events from the oldest on, without reading input or removing anything;
  // kind 0 matches them all.
  for (int i = 0; i < t->eventCount; ++i) {
    const ZynTermEvent *e = &t->events[(t->eventHead + i) % 8];
    if (kind == 0 || e->kind == kind) return e;
  }
  return nullptr;
}

int ZynTerm_takeResized(void) {
  if (!gResized) return 0;
  // One flag covers every resize since the last call, so several of them are reported once.
  gResized = 0;
  return 1;
}
}
