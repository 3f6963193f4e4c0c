// The process-wide logger. Each line is written piece by piece through the shared terminal's
// standard-error stream under the logger's mutex (taken before the terminal's own lock), so lines
// never interleave and no line buffer or heap block is needed.
#include "zynsal/log.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "zynsal/clock.h"
#include "zynsal/fd.h"
#include "zynsal/lock.h"
#include "zynsal/memsearch.h"
#include "zynsal/term.h"
#include "zynsal_internal.h"

namespace {

// Read first by every log call: a filtered message costs one relaxed load.
std::atomic<int32_t> gThreshold{ZYN_LOG_INFO};

// Stands in for level 0 both when a line is written and when the threshold is set. The filter in
// passes() names ZYN_LOG_INFO itself, so a new default has to be changed in both places.
constexpr int32_t kDefaultLevel = ZYN_LOG_INFO;
// Longest line, in bytes, that ZynLog_printLines writes; a longer one is left out whole, not cut.
constexpr uint64_t kMaxLine = 65535;

// Filled once by setUpOnce() and only read afterwards, apart from the mutex. The initial values
// describe a logger that writes nothing, so a set-up that stops early leaves it switched off.
struct Logger {
  ZynMutex mutex;
  bool mutexReady = false;
  int32_t enabled = 0;
  int32_t colour = 0;
  uint64_t startWall = 0;
  uint64_t startMono = 0;
  ZynTerm *term = nullptr;
};

Logger gLog;
ZynOnce gLogOnce = ZYN_ONCE_INIT;
// Set by the atexit clean-up: later lines write nothing. The mutex and the terminal stay alive,
// since detached threads may still be logging while the process ends.
std::atomic<bool> gClosed{false};

// Colours for the level letter and for the message text, used only when standard error is a
// terminal.
struct LevelStyle {
  char letter;
  int32_t letterColour;
  int32_t messageColour;
};

// Indexed by level. Row 0 catches levels above 6, which pass the filter but have no letter of
// their own.
constexpr LevelStyle kStyles[7] = {
    {'?', ZYN_TERM_COLOR_RED, ZYN_TERM_COLOR_RED},
    {'V', ZYN_TERM_COLOR_MAGENTA, ZYN_TERM_COLOR_MAGENTA},
    {'D', ZYN_TERM_COLOR_BLUE, ZYN_TERM_COLOR_BLUE},
    {'I', ZYN_TERM_COLOR_GREEN, ZYN_TERM_COLOR_DEFAULT},
    {'W', ZYN_TERM_COLOR_YELLOW, ZYN_TERM_COLOR_YELLOW},
    {'E', ZYN_TERM_COLOR_RED, ZYN_TERM_COLOR_RED},
    {'F', ZYN_TERM_COLOR_RED, ZYN_TERM_COLOR_RED},
};

void closeAtExit() { gClosed.store(true); }

// Set while this thread runs the set-up: the terminal and class code it calls may log on failure,
// and waiting for our own once would never end.
thread_local bool tInSetUp = false;

void setUpOnce() {
  // Leaving here keeps enabled at 0, so writeLine returns -1 before it could lock a mutex that was
  // never initialised.
  if (ZynMutex_init(&gLog.mutex) != 0) return;
  gLog.mutexReady = true;
  ZynTerm *term = ZynTerm_shared();
  if (term && ZynTerm_isUsable(term, ZYN_TERM_STDERR)) {
    gLog.enabled = 1;
    // The logger holds its own reference, which the exit handler does not give back.
    gLog.term = ZynTerm_retain(term);
    gLog.colour = ZynFd_isTerminal(2) ? 1 : 0;
  }
  // The two clocks are read together because writeLine adds monotonic time elapsed since this
  // moment to the wall time read here.
  gLog.startWall = ZynClock_realtimeMillis();
  gLog.startMono = ZynClock_monotonicMillis();
  atexit(closeAtExit);
}

void setUp() {
  tInSetUp = true;
  setUpOnce();
  tInSetUp = false;
}

// False when called from inside the set-up itself: such lines are dropped.
bool ensureSetUp() {
  if (tInSetUp) return false;
  ZynThread_once(&gLogOnce, setUp);
  return true;
}

int32_t loadThreshold() { return gThreshold.load(std::memory_order_relaxed); }
void storeThreshold(int32_t v) { gThreshold.store(v, std::memory_order_relaxed); }

// Level 0 is judged as INFO, and negative levels never pass, even with ZYN_LOG_ALL. Apart from
// ZYN_LOG_ALL, a threshold that is not positive lets nothing through.
inline bool passes(int32_t level) {
  int32_t threshold = loadThreshold();
  if (level == 0) level = ZYN_LOG_INFO;
  return level >= 0 && (threshold == ZYN_LOG_ALL || (threshold > 0 && level >= threshold));
}

const char *tagText(const char *tag) { return tag && *tag ? tag : "-"; }

// Writes one line; level already substituted, tag already defaulted.
int writeLine(int32_t level, const char *tag, const char *format, va_list args) {
  uint64_t mono = ZynClock_monotonicMillis();
  // Later changes to the wall clock do not move the stamps. With startWall 1700000000123 and 877
  // ms elapsed, stamp is 1700000001000 and prints as [1700000001.000]. A monotonic reading below
  // the start counts as zero elapsed.
  uint64_t stamp = gLog.startWall + (mono > gLog.startMono ? mono - gLog.startMono : 0);
  const LevelStyle &style = kStyles[level >= 1 && level <= 6 ? level : 0];
  ZynTerm *term = gLog.term;
  // Tested before locking, since the mutex is only known to be usable once enabled is 1. A thread
  // already past this test when the process starts to exit still finishes its line.
  if (gLog.enabled != 1 || !term || gClosed.load(std::memory_order_relaxed)) return -1;
  ZynMutex_lock(&gLog.mutex);
  if (zynsal::detail::beginBlock(term, ZYN_TERM_STDERR) != 0) {
    ZynMutex_unlock(&gLog.mutex);
    return -1;
  }
  unsigned long seconds = static_cast<unsigned long>(stamp / 1000);
  int millis = static_cast<int>(stamp % 1000);
  int result;
  if (!gLog.colour) {
    ZynTerm_print(term, "[%10lu.%03d] %c %-23s ", seconds, millis, style.letter, tag);
    result = ZynTerm_vprint(term, format, args);
  } else {
    // Each field is followed by a reset, so the letter's italic and underline do not run on into
    // the tag, nor the message colour into the next line.
    ZynTerm_resetAttributes(term);
    ZynTerm_setColors(term, ZYN_TERM_COLOR_CYAN, ZYN_TERM_COLOR_DEFAULT);
    ZynTerm_print(term, "[%10lu.%03d]", seconds, millis);
    ZynTerm_resetAttributes(term);
    ZynTerm_write(term, " ", 1);
    ZynTerm_setColors(term, style.letterColour, ZYN_TERM_COLOR_DEFAULT);
    ZynTerm_setWeight(term, 7);
    ZynTerm_setStyle(term, ZYN_TERM_STYLE_ITALIC, 1);
    ZynTerm_setStyle(term, ZYN_TERM_STYLE_UNDERLINE, 1);
    ZynTerm_write(term, &style.letter, 1);
    ZynTerm_resetAttributes(term);
    ZynTerm_write(term, " ", 1);
    ZynTerm_setColors(term, ZYN_TERM_COLOR_DEFAULT, ZYN_TERM_COLOR_DEFAULT);
    ZynTerm_print(term, "%-23s", tag);
    ZynTerm_resetAttributes(term);
    ZynTerm_write(term, " ", 1);
    ZynTerm_setColors(term, style.messageColour, ZYN_TERM_COLOR_DEFAULT);
    result = ZynTerm_vprint(term, format, args);
    ZynTerm_resetAttributes(term);
  }
  ZynTerm_newline(term);
  zynsal::detail::endBlock(term);
  ZynMutex_unlock(&gLog.mutex);
  // The value comes from printing the message alone; the prefix and the newline do not count.
  return result;
}

// Lets the code here write formatted lines without going through the filter and set-up again.
// Callers must have done both and must pass a level and tag already defaulted.
int writeLinef(int32_t level, const char *tag, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = writeLine(level, tag, format, ap);
  va_end(ap);
  return r;
}

int32_t effectiveLevel(int32_t level) { return level == 0 ? kDefaultLevel : level; }

}  // namespace

extern "C" {

int ZynLog_passes(int32_t level) { return passes(level) ? 1 : 0; }

// Returns 0 for a filtered line and -1 when it comes from inside the set-up or cannot be written.
// The filter runs first, so a filtered line never triggers the set-up.
int ZynLog_vprint(int32_t level, const char *tag, const char *format, va_list args) {
  if (!passes(level)) return 0;
  if (!ensureSetUp()) return -1;
  return writeLine(effectiveLevel(level), tagText(tag), format, args);
}

int ZynLog_print(int32_t level, const char *tag, const char *format, ...) {
  if (!passes(level)) return 0;
  va_list ap;
  va_start(ap, format);
  int r = ZynLog_vprint(level, tag, format, ap);
  va_end(ap);
  return r;
}

// Splits the bytes at CR, LF or CR LF and returns how many lines were written. A break at the very
// end adds no empty line: "a" followed by LF gives one line. Null or empty input still writes one
// blank line.
int ZynLog_printLines(int32_t level, const char *tag, const void *bytes, uint64_t length) {
  if (!passes(level)) return 0;
  if (!ensureSetUp()) return 0;
  level = effectiveLevel(level);
  tag = tagText(tag);
  if (!bytes || length == 0) return writeLinef(level, tag, "%s", "") >= 0 ? 1 : 0;
  const char *data = static_cast<const char *>(bytes);
  uint64_t pos = 0;
  int written = 0;
  while (pos < length) {
    const char *brk =
        static_cast<const char *>(ZynMem_findPairFast(data + pos, '\r', '\n', length - pos));
    uint64_t end = brk ? static_cast<uint64_t>(brk - data) : length;
    uint64_t lineLength = end - pos;
    // The rest holds no break and is too long, so there is nothing further to look for.
    if (!brk && lineLength > kMaxLine) break;
    // An overlong line that ends in a break is skipped and the scan goes on after it. The limit
    // also keeps the length within int for the precision argument.
    if (lineLength <= kMaxLine &&
        writeLinef(level, tag, "%.*s", static_cast<int>(lineLength), data + pos) >= 0)
      ++written;
    if (!brk) break;
    pos = end + 1;
    // CR LF counts as one break: in "a\r\nb", end is 1, pos becomes 2 and then 3, where "b"
    // starts. LF CR counts as two.
    if (data[end] == '\r' && pos < length && data[pos] == '\n') ++pos;
  }
  return written;
}

int ZynLog_printStringLines(int32_t level, const char *tag, const char *text) {
  uint64_t length = 0;
  if (text)
    while (text[length]) ++length;
  return ZynLog_printLines(level, tag, text, length);
}

int ZynLog_hexDump(int32_t level, const char *tag, const void *bytes, uint64_t length) {
  if (!passes(level) || !bytes) return 0;
  static constexpr char kHex[] = "0123456789abcdef";
  const unsigned char *data = static_cast<const unsigned char *>(bytes);
  int lines = 0;
  for (uint64_t offset = 0; offset < length; offset += 16) {
    // Exactly 75 bytes: offset, space, sixteen cells of three, two spaces and the text. There is
    // no terminator, because the length is passed along.
    char line[8 + 1 + 16 * 3 + 2 + 16];
    int n = 0;
    // Prints the low 32 bits of the offset, highest digit first, so 0x1230 becomes 00001230.
    for (int shift = 28; shift >= 0; shift -= 4) line[n++] = kHex[(offset >> shift) & 0xF];
    line[n++] = ' ';
    uint64_t count = length - offset < 16 ? length - offset : 16;
    for (uint64_t i = 0; i < 16; ++i) {
      line[n++] = ' ';
      if (i < count) {
        line[n++] = kHex[data[offset + i] >> 4];
        line[n++] = kHex[data[offset + i] & 0xF];
      } else {
        // Blanks fill the missing cells of a short last row and keep its text column in line.
        line[n++] = ' ';
        line[n++] = ' ';
      }
    }
    line[n++] = ' ';
    line[n++] = ' ';
    for (uint64_t i = 0; i < count; ++i) {
      unsigned char c = data[offset + i];
      // Replacing control bytes also removes CR and LF, so each row stays a single line in
      // ZynLog_printLines.
      line[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    lines += ZynLog_printLines(level, tag, line, static_cast<uint64_t>(n));
  }
  return lines;
}

void ZynSys_trap(void) {
  raise(SIGTRAP);
  // Ends the process if SIGTRAP is ignored or its handler returns.
  abort();
}

// The threshold can silence the text but not the trap, which is reached on every path.
void ZynLog_fatal(const char *condition, const char *tag, const char *format, ...) {
  if (ensureSetUp() && passes(ZYN_LOG_FATAL)) {
    tag = tagText(tag);
    if (format && *format) {
      va_list ap;
      va_start(ap, format);
      writeLine(ZYN_LOG_FATAL, tag, format, ap);
      va_end(ap);
    }
    if (condition && *condition) writeLinef(ZYN_LOG_FATAL, tag, "fatal condition: %s", condition);
  }
  ZynSys_trap();
}

int32_t ZynLog_getThreshold(void) {
  ensureSetUp();
  return loadThreshold();
}

// Negative values other than the two named constants leave the threshold as it was. The return
// value is the threshold now in force.
int32_t ZynLog_setThreshold(int32_t level) {
  ensureSetUp();
  if (level == ZYN_LOG_ALL || level == ZYN_LOG_NONE)
    storeThreshold(level);
  else if (level == 0)
    storeThreshold(kDefaultLevel);
  else if (level > 0)
    storeThreshold(level);
  return loadThreshold();
}

// Moves only a positive threshold. A decrease that would reach zero or less is ignored whole: 3
// with delta -2 gives 1, but 3 with delta -3 stays 3. The 64-bit sum lets an increase stop at
// INT32_MAX instead of overflowing.
int32_t ZynLog_adjustThreshold(int32_t delta) {
  ensureSetUp();
  int64_t t = loadThreshold();
  if (t > 0) {
    if (delta > 0)
      t += delta;
    else if (delta < 0 && -static_cast<int64_t>(delta) < t)
      t += delta;
    storeThreshold(static_cast<int32_t>(t > INT32_MAX ? INT32_MAX : t));
  }
  return loadThreshold();
}
}
