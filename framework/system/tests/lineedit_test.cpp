// The line editor driven through a pseudo-terminal: editing keys, word motions, transposition,
// the enter hook, the end results, and the horizontal scrolling of a long line behind a prompt.
#include "zynsal/lineedit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support.h"
#include "term_support.h"

namespace {

const std::string kLeft = "\x1b[D", kRight = "\x1b[C", kDelete = "\x1b[3~";
const std::string kCtrlLeft = "\x1b[1;5D", kCtrlRight = "\x1b[1;5C", kCtrlDelete = "\x1b[3;5~";

struct Session {
  int result = -99;
  std::string line;
  std::string screen;  // every byte the editor drew
};

// Reads from the master until marker shows up (or the time runs out); appends to out.
bool readUntil(int master, const std::string &marker, std::string &out, int ms) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (out.find(marker) != std::string::npos) return true;
    struct pollfd pfd = {master, POLLIN, 0};
    if (poll(&pfd, 1, 10) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return out.find(marker) != std::string::npos;
      out.append(buf, n);
    }
  }
  return out.find(marker) != std::string::npos;
}

int gHookCalls = 0;
int openOnce(ZynREPL *, void *) { return gHookCalls++ == 0 ? 1 : 0; }

// Runs an editor in a child on a terminal of the given width, types keys once the prompt is
// drawn, and reports the first result with the line.
Session edit(const std::string &keys, int columns = 100, const char *prompt = "> ",
             bool hook = false) {
  std::string path = zyntest::tempPath("repl-line");
  Session s;
  zyntest::PtyResult r = zyntest::runInPty(
      [&]() -> int {
        struct winsize ws = {};
        ws.ws_row = 30;
        ws.ws_col = static_cast<unsigned short>(columns);
        ioctl(0, TIOCSWINSZ, &ws);
        ZynTerm *term = ZynTerm_new();
        ZynREPL *repl = ZynREPL_new(term);
        if (repl == nullptr) return 100;
        if (hook) ZynREPL_setEnterHook(repl, openOnce, nullptr);
        ZynREPL_setPrompt(repl, prompt);
        int rc = ZynREPL_processInput(repl, 800);
        std::ofstream(path) << std::string(ZynREPL_getLine(repl) ? ZynREPL_getLine(repl) : "",
                                           ZynREPL_getLineLength(repl));
        ZynREPL_release(repl);
        ZynTerm_release(term);
        return rc + 10;
      },
      [&](int master) {
        readUntil(master, "\x1b[?25h", s.screen, 3000);  // the first drawing is done
        (void)!write(master, keys.data(), keys.size());
        readUntil(master, "\x01never", s.screen, 400);
      });
  s.screen += r.output;
  s.result = r.status - 10;
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  s.line = all.str();
  return s;
}

TEST(LineEditor, EditingKeys) {
  struct Case {
    std::string keys;
    int result;
    std::string line;
  } cases[] = {
      {"hello world" + kLeft + kLeft + kLeft + kLeft + kLeft + "big \r", 1, "hello big world"},
      {"abc\x7f\x02" + kDelete + "\r", 1, "a"},  // Backspace, Ctrl+B, Delete
      {"abc\x01\x04\x05X\r", 1, "bcX"},          // Ctrl+A, Ctrl+D, Ctrl+E
      {"abc" + kLeft + kLeft + kRight + "X\r", 1, "abXc"},
      {"\xc3\xa9"
       "a" +
           kLeft + "\x0b\r",
       1, "\xc3\xa9"},  // Ctrl+K after the two-byte é
      {"\xc3\xa9"
       "a" +
           kLeft + "\x0b\x15\r",
       1, ""},                               // then Ctrl+U
      {"\xc3\xa9\x7fz\r", 1, "z"},           // Backspace takes both bytes of é
      {"ab\x14\r", 1, "ba"},                 // Ctrl+T at the end
      {"ab" + kLeft + "\x14X\r", 1, "baX"},  // Ctrl+T on b moves the cursor on
      {"a\tb\r", 1, "ab"},                   // Tab is ignored
      {"typed\x03", 2, "typed"},             // Ctrl+C keeps the line
      {"\x04", 3, ""},                       // Ctrl+D on an empty line
  };
  for (const Case &c : cases) {
    Session s = edit(c.keys);
    EXPECT_EQ(s.result, c.result) << c.keys;
    EXPECT_EQ(s.line, c.line) << c.keys;
  }
}

TEST(LineEditor, WordMotions) {
  struct Case {
    std::string keys;
    std::string line;
  } cases[] = {
      {"foo bar\x17\r", "foo "},                         // Ctrl+W
      {"foo bar\x01" + kCtrlRight + "X\r", "foo Xbar"},  // lands on the next word
      {"foo bar" + kCtrlLeft + "X\r", "foo Xbar"},       // to the word's first character
      {"foo bar" + kCtrlLeft + kCtrlLeft + "X\r", "Xfoo bar"},
      {"foo bar\x01" + kCtrlDelete + "\r", "bar"},  // the same span as the motion
      {"foo bar\x01\x1b"
       "d\r",
       "bar"},                               // Alt+D
      {"a, b" + kCtrlLeft + "\x17\r", "b"},  // punctuation is not a word
      {"caf\xc3\xa9 ok" + kCtrlLeft + kCtrlLeft + "X\r", "Xcaf\xc3\xa9 ok"},
  };
  for (const Case &c : cases) {
    Session s = edit(c.keys);
    EXPECT_EQ(s.result, 1) << c.keys;
    EXPECT_EQ(s.line, c.line) << c.keys;
  }
}

TEST(LineEditor, EnterHookKeepsTheLineOpen) {
  gHookCalls = 0;
  Session s = edit("one\rtwo\r", 100, "> ", true);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.line, "onetwo");
}

// The last drawing: the text shown after the prompt and the column the cursor was put in.
void lastFrame(const std::string &screen, std::string &shown, int &column) {
  size_t at = screen.rfind("\x1b[?25l\r");
  ASSERT_NE(at, std::string::npos);
  size_t textStart = at + 7;
  size_t textEnd = screen.find('\x1b', textStart);
  shown = screen.substr(textStart, textEnd - textStart);
  // The last move before the cursor is shown again (the erase before it may move too).
  size_t shownAgain = screen.find("\x1b[?25h", textEnd);
  size_t move = screen.rfind("\r\x1b[", shownAgain);
  column = 0;
  if (move != std::string::npos && move >= textEnd) column = std::stoi(screen.substr(move + 3));
}

TEST(LineEditor, LongLinesScrollBehindThePrompt) {
  std::string text = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
  std::string shown;
  int column = -1;
  Session s = edit(text, 20);
  EXPECT_EQ(s.result, 0);
  lastFrame(s.screen, shown, column);
  EXPECT_EQ(shown, "> " + text.substr(13));  // characters 13 to 29
  EXPECT_EQ(column, 19);

  // Back to the start and right past the window's edge: the window follows by one.
  std::string rights;
  for (int i = 0; i < 10; i++) rights += kRight;
  s = edit(text.substr(0, 20) + "\x01" + rights, 10, "");
  lastFrame(s.screen, shown, column);
  EXPECT_EQ(shown, text.substr(1, 10));
  EXPECT_EQ(column, 9);

  // A prompt as wide as the terminal is not shown; the line takes every column.
  std::string wide(100, '%');
  s = edit("xy", 80, wide.c_str());
  lastFrame(s.screen, shown, column);
  EXPECT_EQ(shown, "xy");
  EXPECT_EQ(column, 2);
}

TEST(LineEditor, NullEditor) {
  EXPECT_EQ(ZynREPL_processInput(nullptr, 0), -1);
  EXPECT_EQ(ZynREPL_getLine(nullptr), nullptr);
  EXPECT_EQ(ZynREPL_setEnterHook(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ZynREPL_clearLine(nullptr), -1);
}

// An input that has ended (the terminal hung up, or standard input at end of file) ends an
// endless wait as end of input instead of polling for keys that never come.
TEST(LineEditor, EndedInputIsTheEndOfInput) {
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "end of file");
    zyntest::PtyResult r = zyntest::runInPty(
        [&]() -> int {
          alarm(10);  // a spinning editor fails the test instead of hanging it
          signal(SIGHUP, SIG_IGN);
          if (!hangUp) {
            int empty = open("/dev/null", O_RDONLY);
            dup2(empty, 0);
            close(empty);
          }
          ZynTerm *term = ZynTerm_new();
          ZynREPL *repl = ZynREPL_new(term);
          if (repl == nullptr) return 100;
          ZynREPL_setPrompt(repl, "> ");
          int rc = ZynREPL_processInput(repl, -1);
          int again = ZynREPL_processInput(repl, -1);
          ZynREPL_release(repl);
          ZynTerm_release(term);
          return rc == again ? rc + 10 : 101;
        },
        [&](int master) {
          std::string screen;
          readUntil(master, "\x1b[?25h", screen, 3000);
          if (hangUp) close(master);
        });
    EXPECT_EQ(r.status - 10, ZYN_REPL_EOF);
  }
}

}  // namespace
