// The terminal: set-up over the standard descriptors, output and control requests, raw mode,
// key decoding, and the shared terminal's effect on the process (signals, modes, flags).
#include "zynsal/term.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "term_support.h"
#include "zynsal_internal.h"

namespace {

// Runs a terminal object in a child process and judges it twice: inside, through return values,
// and outside, through the exact bytes and modes left behind. runInPty gives the child a pseudo
// terminal, while runInChild captures plain output, so escape sequences are expected in the first
// setting and plain text in the second. Each child arranges its descriptors before it creates the
// terminal, because set-up looks at them as they are at that moment. The child returns 0 on
// success, and the parent then compares the captured stream, a redirected file or the final
// terminal modes. Only the null-terminal case works directly in the test process.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What destroying (restoring) a terminal sends to a terminal stream.
const std::string kRestoreBytes = "\x1b[?25h\x1b[39m\x1b[49m";

// Makes standard input the read end of a new pipe; the write end.
int stdinFromPipe() {
  // Two descriptors reach this process: 0, which dup2 replaces with the read end, and the write
  // end that the caller must close. The spare copy of the read end is closed here, so descriptor 0
  // is the only reader. A failed pipe gives -1 and leaves standard input as it was.
  int p[2];
  if (pipe(p) != 0) return -1;
  dup2(p[0], 0);
  close(p[0]);
  return p[1];
}

// Compares what raw mode changes rather than the whole structure: three flag words in full, the
// character size from c_cflag, and VMIN. Other control flags, line speeds and VTIME may differ
// without making the modes unequal.
bool sameModes(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         (a.c_cflag & CSIZE) == (b.c_cflag & CSIZE) && a.c_cc[VMIN] == b.c_cc[VMIN];
}

TEST(Term, SetUpOnATerminal) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_new();
    CHECK(t != nullptr);
    CHECK(ZynTerm_isInstance(t));
    CHECK(ZynTerm_getState(t) == 1 && ZynTerm_isOpen(t) && !ZynTerm_isState3(t));
    CHECK(ZynTerm_checkState3(t) == -1);
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDOUT);
    CHECK(ZynTerm_getCapabilities(t) == 0x1F);
    CHECK(zynsal::detail::streamCapabilities(t, ZYN_TERM_STDERR) == 0x1F);
    // Streams 1 to 4 are all usable and on a terminal here, and 5 is the first number past the
    // range, which gives 0 rather than an error code.
    for (int stream = 1; stream <= 4; ++stream) {
      CHECK(ZynTerm_isUsable(t, stream) == 1);
      CHECK(ZynTerm_isTty(t, stream) == 1);
    }
    CHECK(ZynTerm_isUsable(t, 5) == 0);
    CHECK(ZynTerm_isOutputFd(t, 1) && ZynTerm_isOutputFd(t, 2) && !ZynTerm_isOutputFd(t, 0));
    CHECK(!ZynTerm_isOutputFd(t, -1));
    // Set-up does not measure the window: size and cursor row stay at -1 until a query or a cursor
    // report fills them in.
    CHECK(ZynTerm_getColumns(t) == -1 && ZynTerm_getRows(t) == -1);
    CHECK(ZynTerm_getCursorRow(t) == -1);
    CHECK(!ZynTerm_isRaw(t));
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.output, kRestoreBytes);  // from the release
}

TEST(Term, StandardErrorRedirectedToAFile) {
  std::string errPath = zyntest::tempPath("term.err");
  zyntest::PtyResult r = zyntest::runInPty([&errPath] {
    int f = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 has to point at the file before ZynTerm_new, so that set-up finds standard
    // error usable but not a terminal.
    dup2(f, 2);
    close(f);
    ZynTerm *t = ZynTerm_new();
    CHECK(ZynTerm_getCapabilities(t) == 0x1F);
    CHECK(zynsal::detail::streamCapabilities(t, ZYN_TERM_STDERR) == 0);
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDOUT);
    CHECK(ZynTerm_isTty(t, ZYN_TERM_STDERR) == 0 && ZynTerm_isUsable(t, ZYN_TERM_STDERR) == 1);
    // A block over standard error: no cursor save, no colours, and it stays the default.
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_STDERR) == 0);
    // On a stream without capabilities, colour, weight and cursor requests succeed with 0 and
    // write nothing. Callers therefore need no check of their own before asking.
    CHECK(ZynTerm_setColors(t, ZYN_TERM_COLOR_RED, ZYN_TERM_COLOR_DEFAULT) == 0);
    CHECK(ZynTerm_setWeight(t, 7) == 0 && ZynTerm_showCursor(t, 0) == 0);
    CHECK(ZynTerm_write(t, "x", 1) == 1);
    CHECK(ZynTerm_endOutput(t) == 0);
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDERR);
    // A block over the terminal saves and restores the cursor around its bytes.
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_STDOUT) == 0);
    CHECK(ZynTerm_write(t, "y", 1) == 1);
    CHECK(ZynTerm_endOutput(t) == 0);
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDOUT);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // The single byte also proves that release sends its restore sequence to the terminal alone,
  // never to the redirected stream.
  EXPECT_EQ(slurp(errPath), "x");
  // The literals are split after \x1b because a hex escape takes every hex digit that follows:
  // "\x1b7" would be read as one escape, not as ESC and then the digit 7. The same split appears
  // wherever 7, 8, b or B follows ESC.
  EXPECT_EQ(r.output,
            "\x1b"
            "7y\x1b"
            "8" +
                kRestoreBytes);
}

TEST(Term, OutputStreamsAndBlocks) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynTerm *t = ZynTerm_new();
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDOUT);
    // setOutput returns the stream in force after the call, so a refused number shows up as the
    // unchanged old stream and not as -1. Passing 0 is accepted and switches output off.
    CHECK(ZynTerm_setOutput(t, 1) == ZYN_TERM_STDOUT);  // 1 changes nothing
    CHECK(ZynTerm_setOutput(t, 9) == ZYN_TERM_STDOUT);
    CHECK(ZynTerm_setOutput(t, 0) == 0);
    // Without a stream writes fail, but formatting still reports its count.
    CHECK(ZynTerm_write(t, "lost", 4) == -1);
    // The count is that of the formatted text "12-ab", five characters, although none of them is
    // written.
    CHECK(ZynTerm_print(t, "%d-%s", 12, "ab") == 5);
    CHECK(ZynTerm_setColors(t, 8, 1) == -1);
    // The default stream is refused as a block when there is none; the lock is not kept.
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_DEFAULT) == -1);
    CHECK(ZynTerm_beginOutput(t, 7) == -1);
    // The refused blocks above opened nothing, so there is no block to end.
    CHECK(ZynTerm_endOutput(t) == -1);
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_STDERR) == 0);
    CHECK(ZynTerm_write(t, "E", 1) == 1);
    CHECK(ZynTerm_endOutput(t) == 0);
    // An explicit block makes its stream the default and leaves it so after the end. Standard
    // output must be chosen again before the next block can use ZYN_TERM_DEFAULT for it.
    CHECK(ZynTerm_getOutput(t) == ZYN_TERM_STDERR);
    CHECK(ZynTerm_setOutput(t, ZYN_TERM_STDOUT) == ZYN_TERM_STDOUT);
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_DEFAULT) == 0);
    CHECK(ZynTerm_write(t, "O", 1) == 1);
    CHECK(ZynTerm_endOutput(t) == 0);
    close(2);
    ZynTerm *u = ZynTerm_new();  // standard error is gone: never the default
    CHECK(ZynTerm_isUsable(u, ZYN_TERM_STDERR) == 0);
    CHECK(ZynTerm_setOutput(u, ZYN_TERM_STDERR) == ZYN_TERM_STDOUT);
    CHECK(ZynTerm_isOutputFd(u, 2) == 0);
    ZynTerm_release(u);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.out, "O");
  EXPECT_EQ(r.err, "E");
}

TEST(Term, TextOutput) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    ZynTerm *t = ZynTerm_new();
    CHECK(ZynTerm_write(t, "ab", 2) == 2);
    // A zero or negative length counts as an empty write: it returns 0 and adds nothing to the
    // output.
    CHECK(ZynTerm_write(t, "zz", 0) == 0 && ZynTerm_write(t, "zz", -4) == 0);
    // The line writers return the length of the text alone: 2 for "cd", although four bytes go out
    // with the carriage return and line feed. ZynTerm_newline has no text, so its 2 is the line
    // ending itself.
    CHECK(ZynTerm_writeLine(t, "cd", 2) == 2);
    CHECK(ZynTerm_writeBytes(t, nullptr, 3) == -1 && ZynTerm_writeBytes(t, "q", 0) == 0);
    CHECK(ZynTerm_writeBytes(t, "e", 1) == 1);
    CHECK(ZynTerm_writeString(t, "fg") == 2 && ZynTerm_writeString(t, nullptr) == -1);
    CHECK(ZynTerm_writeStringLine(t, "hi") == 2);
    CHECK(ZynTerm_newline(t) == 2);
    ZynBuffer *b = ZynBuffer_new();
    CHECK(ZynTerm_putBuffer(t, b) == -1);  // empty
    ZynBuffer_append(b, "jk", 2);
    CHECK(ZynTerm_putBuffer(t, b) == 2);
    ZynBuffer_release(b);
    CHECK(ZynTerm_print(t, "<%d:%s>", -7, "x") == 6);
    // printf ends its text with a carriage return and line feed that the result leaves out,
    // whereas print adds nothing. That is why "lm" is followed by \r\n in the expected output and
    // "<-7:x>" is not.
    CHECK(ZynTerm_printf(t, "%c%c", 'l', 'm') == 2);
    CHECK(ZynTerm_print(t, nullptr) == -1);
    // A null terminal means the shared one for the writers that say so.
    CHECK(ZynTerm_write(nullptr, "S", 1) == 1);
    CHECK(ZynTerm_writeStringLine(nullptr, "T") == 1);
    CHECK(ZynTerm_printf(nullptr, "%s", "U") == 1);
    // putByte reports success as 0, not as a count of bytes.
    CHECK(ZynTerm_putByte('V') == 0);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // The shared terminal writes to the same descriptor while t is still alive. The text of t comes
  // first, so t has not held any of it back until its release.
  EXPECT_EQ(r.out, "abcd\r\nefghi\r\n\r\njk<-7:x>lm\r\nST\r\nU\r\nV");
}

TEST(Term, ControlRequestsOnATerminal) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_new();
    // The bar closes the bytes of each request, so a request that sends nothing shows up as two
    // bars with nothing between them.
    auto mark = [t] { ZynTerm_write(t, "|", 1); };
    struct Colors {
      int32_t f, b;
    } colors[] = {{8, 1}, {2, 0}, {0, 8}, {16, 21}, {1, 2}, {22, 9}, {0, 0}, {7, 30}};
    // Foreground and background are encoded independently, and a value without a code drops only
    // its own half. For example 8 gives 41 as a background, {16, 21} gives 91 and 106, and {7, 30}
    // gives only 97 because 30 is out of range. The result is 0 in every case.
    for (const Colors &c : colors) {
      CHECK(ZynTerm_setColors(t, c.f, c.b) == 0);
      mark();
    }
    CHECK(ZynTerm_resetColors(t) == 0);
    mark();
    CHECK(ZynTerm_resetAttributes(t) == 0);
    mark();
    // Weights 2, 5 and 8 send the codes 2, 22 and 1. The values 0 and 10 have no code, so they
    // return 0 and leave just their bars.
    for (int32_t w : {2, 5, 8, 0, 10}) {
      CHECK(ZynTerm_setWeight(t, w) == 0);
      mark();
    }
    // Styles 1 to 6 send an on and off pair, such as 3 and 23 for style 1 or 7 and 27 for style 4.
    // The ends of the loop, 0 and 7, send nothing and still return 0.
    for (int32_t s = 0; s <= 7; ++s) {
      CHECK(ZynTerm_setStyle(t, s, 1) == 0);
      CHECK(ZynTerm_setStyle(t, s, 0) == 0);
      mark();
    }
    CHECK(ZynTerm_showCursor(t, 0) == 0 && ZynTerm_showCursor(t, 1) == 0);
    mark();
    // A positive column clears from that column to the end of the line: save the cursor, return to
    // the margin, move right 12, erase, and put the cursor back. Without the save and restore the
    // caller's position would be lost.
    CHECK(ZynTerm_clearLine(t, 12) == 0);
    mark();
    // The sign selects the form: -1 erases from the cursor onwards (0K) and 0 erases the whole
    // line (2K). Neither moves the cursor, so neither saves it.
    CHECK(ZynTerm_clearLine(t, -1) == 0 && ZynTerm_clearLine(t, 0) == 0);
    mark();
    // The distance is capped, so 20000 goes out as 9999.
    CHECK(ZynTerm_clearLine(t, 20000) == 0);
    mark();
    CHECK(ZynTerm_moveToColumn(t, 20000) == 0);
    // Moves start from the left margin. Column 0 needs just the carriage return, since a move
    // right by 0 would be taken by terminals as a move by 1.
    CHECK(ZynTerm_moveToColumn(t, 0) == 0);
    CHECK(ZynTerm_moveToColumn(t, 5) == 0);
    mark();
    // These two return the number of bytes sent instead of 0: three for the home sequence plus
    // four for the erase make 7, and the bell is 1.
    CHECK(ZynTerm_clearScreen(t) == 7 && ZynTerm_bell(t) == 1);
    mark();
    CHECK(ZynTerm_restoreCursor(t) == 0);  // nothing saved: nothing written
    CHECK(ZynTerm_saveCursor(t) == 0 && ZynTerm_restoreCursor(t) == 0);
    // A restore uses up the saved position, so this second one succeeds without writing.
    CHECK(ZynTerm_restoreCursor(t) == 0);
    mark();
    // The number is sent as it stands, with no check that it is a known attribute.
    CHECK(ZynTerm_sgr(t, 123) == 0);
    ZynTerm_release(t);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  std::string expected =
      "\x1b[31m\x1b[49m|"  // red on default
      "|"                  // 2 and 0: nothing
      "\x1b[41m|"          // background only
      "\x1b[91m\x1b[106m|"
      "\x1b[39m|"  // 2 has no code: the foreground alone
      "\x1b[42m|"  // foreground out of range: the background alone
      "|"
      "\x1b[97m|"
      "\x1b[39m\x1b[49m|"
      "\x1b[0m|"
      "\x1b[2m|\x1b[22m|\x1b[1m|||"
      "|"
      "\x1b[3m\x1b[23m|\x1b[4m\x1b[24m|\x1b[5m\x1b[25m|\x1b[7m\x1b[27m|\x1b[8m\x1b[28m|"
      "\x1b[9m\x1b[29m||"
      "\x1b[?25l\x1b[?25h|"
      "\x1b"
      "7\r\x1b[12C\x1b[0K\x1b"
      "8|"
      "\x1b[0K\x1b[2K|"
      "\x1b"
      "7\r\x1b[9999C\x1b[0K\x1b"
      "8|"
      "\r\x1b[9999C\r\r\x1b[5C|"
      "\x1b[H\x1b[2J\a|"
      "\x1b"
      "7\x1b"
      "8|"
      "\x1b[123m";
  EXPECT_EQ(r.output, expected + kRestoreBytes);
}

TEST(Term, NoRequestsAfterRestore) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_new();
    // Restore ends the terminal's right to send control sequences. Later requests still return 0
    // and plain text still goes out, but even the block below gets no cursor save around its "z".
    CHECK(ZynTerm_restore(t) == 0);
    ZynTerm_write(t, "|", 1);
    CHECK(ZynTerm_setColors(t, 8, 9) == 0 && ZynTerm_resetAttributes(t) == 0);
    CHECK(ZynTerm_setWeight(t, 7) == 0 && ZynTerm_setStyle(t, 2, 1) == 0);
    CHECK(ZynTerm_showCursor(t, 0) == 0);
    CHECK(ZynTerm_beginOutput(t, ZYN_TERM_STDOUT) == 0);
    ZynTerm_write(t, "z", 1);
    CHECK(ZynTerm_endOutput(t) == 0);
    ZynTerm_release(t);  // destruction restores again: nothing left to send
    return 0;
  });
  ASSERT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.output, "\x1b[?25h\x1b[39m\x1b[49m|z");
}

TEST(Term, RawModeAndRestore) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_new();
    struct termios before, raw, after;
    tcgetattr(0, &before);
    CHECK(ZynTerm_enterRaw(t) == 0 && ZynTerm_isRaw(t) == 1);
    tcgetattr(0, &raw);
    CHECK(!(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG)));
    CHECK(!(raw.c_iflag & (ICRNL | IXON)));
    CHECK((raw.c_cflag & CSIZE) == CS8);
    CHECK(raw.c_cc[VMIN] == 1 && raw.c_cc[VTIME] == 0);
    // Entering twice must keep the modes saved the first time. If this call saved the current
    // ones, restore would put raw mode back and the comparison below would fail.
    CHECK(ZynTerm_enterRaw(t) == 0);
    CHECK(ZynTerm_restore(t) == 0 && ZynTerm_isRaw(t) == 0);
    tcgetattr(0, &after);
    CHECK(sameModes(before, after));
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // Without a terminal on standard input there is no raw mode.
  zyntest::ChildResult c = zyntest::runInChild([] {
    int w = stdinFromPipe();
    ZynTerm *t = ZynTerm_new();
    CHECK(ZynTerm_enterRaw(t) == -1 && ZynTerm_isRaw(t) == 0);
    // With neither raw mode nor a stored column there is nothing to ask and nothing to return. The
    // empty output checked below shows that no request was sent.
    CHECK(ZynTerm_requestCursor(t) == -1);
    close(w);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(c.status, 0) << "check failed near line " << c.status - 1;
  EXPECT_EQ(c.out, "");
}

TEST(Term, ColumnsFromTheWindowSizeOrAProbe) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_new();
    // The window size answers directly with 100 columns and 30 rows, so no raw mode is needed and
    // no probe bytes appear in the output.
    CHECK(ZynTerm_queryColumns(t) == 100);
    CHECK(ZynTerm_getColumns(t) == 100 && ZynTerm_getRows(t) == 30);
    CHECK(!ZynTerm_isRaw(t));
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.output, kRestoreBytes);

  // Output to a file has no window size: raw mode on the terminal, and the probe goes out.
  std::string outPath = zyntest::tempPath("probe.out");
  r = zyntest::runInPty([&outPath] {
    int f = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(f, 1);
    close(f);
    ZynTerm *t = ZynTerm_new();
    // The probe saves the cursor, jumps to 999;999, which a terminal limits to its last cell, asks
    // for the position with 6n and returns. The answer can only arrive later on standard input, so
    // the call gives -1 and raw mode stays on to read it. The requestCursor call after it adds the
    // final 6n.
    CHECK(ZynTerm_queryColumns(t) == -1);
    CHECK(ZynTerm_isRaw(t));
    CHECK(ZynTerm_requestCursor(t) == -1);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(slurp(outPath),
            "\x1b"
            "7\x1b[999;999f\x1b[6n\x1b"
            "8\x1b[6n");
}

// Feeds bytes through a pipe on standard input and lists the events as "code/character".
std::string decode(const std::string &bytes) {
  zyntest::ChildResult r = zyntest::runInChild([&bytes] {
    int w = stdinFromPipe();
    // A failure in the child becomes the text "status 2" or "status 3", which matches no event
    // list, so the table comparison reports it.
    if (write(w, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 2;
    ZynTerm *t = ZynTerm_new();
    // The loop ends when 120 ms pass without an event. The write end stays open until then, so the
    // reader meets a quiet pipe and not the end of the input.
    while (const ZynTermEvent *e = ZynTerm_readKey(t, 120)) {
      // The modifiers field has to be 0 even for keys typed with Ctrl or Alt, because the decoder
      // folds those into the code itself.
      if (e->kind != ZYN_TERM_EVENT_KEY || e->modifiers != 0) return 3;
      std::printf("%x/%d ", static_cast<unsigned>(e->code), e->character);
    }
    close(w);
    ZynTerm_release(t);
    return 0;
  });
  return r.status == 0 ? r.out : "status " + std::to_string(r.status);
}

// Special keys have codes from 0x110000 up, past the last Unicode code point, so they cannot
// collide with text. Ctrl adds 0x40 and Alt 0x80: Up is 110023, with Ctrl 110063. Escape plus a
// letter gives 110080 plus its place in the alphabet in either case, so b is 110082 and z is
// 11009a. Home ignores its modifier. The character is the code itself for ASCII and -253 for
// everything else.
TEST(Term, KeyDecoding) {
  // Unknown or overlong sequences are swallowed whole, and the next byte is read afresh. A string
  // sequence runs to its ESC backslash, so an inner ESC q does not end it. Stray bytes such as 80
  // or ff stand for themselves, but a complete UTF-8 form that is not allowed, such as the
  // overlong c0 80 or the surrogate ed a0 80, becomes a single fffd.
  struct Case {
    std::string input;
    std::string events;
  } cases[] = {
      {"a", "61/97 "},
      {"\r\x7f\x03", "d/13 7f/127 3/3 "},
      {"\x1b[1;5A", "110063/-253 "},
      {"\x1b[3;3~", "1100a2/-253 "},
      {"\x1b[3~\x1b[3;5~", "110022/-253 110062/-253 "},
      {"\x1b[2~", ""},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "110023/-253 110024/-253 110025/-253 110026/-253 "},
      {"\x1b[1;3D\x1b[;5B", "1100a6/-253 110064/-253 "},
      {"\x1b[H\x1b[F\x1b[1;5H", "110020/-253 110021/-253 110020/-253 "},
      {"\x1bOH\x1bOF\x1bOx", "110020/-253 110021/-253 "},
      {"\x1b"
       "b\x1b"
       "B\x1bz",
       "110082/-253 110082/-253 11009a/-253 "},
      {"\x1b\x1b", "1b/27 "},
      {"\x1b\x7f", "1100a7/-253 "},
      {"\x1bNxy", "79/121 "},
      {"\x1b#x", "78/120 "},
      {"\x1b]0;title\x1b\\x", "78/120 "},
      {"\x1bP\x1bq\x1b\\", ""},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14A"
       "z",
       "7a/122 "},  // too long: ignored
      {"\x1b[2 q!", "21/33 "},
      {"\x1b[24;80R", "110009/-253 "},
      {"\xc3\xa9\xe2\x82\xac", "e9/-253 20ac/-253 "},
      {"\xff", "ff/-253 "},
      {"\x80", "80/-253 "},
      {"\xc0\x80", "fffd/-253 "},
      {"\xed\xa0\x80", "fffd/-253 "},
  };
  for (const Case &c : cases) {
    // The inputs hold control bytes and broken UTF-8, so a failure message shows them in hex.
    std::string printable;
    for (unsigned char ch : c.input) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x", ch);
      printable += hex;
    }
    EXPECT_EQ(decode(c.input), c.events) << "input " << printable;
  }
}

TEST(Term, CursorReportIsStored) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    int w = stdinFromPipe();
    ZynTerm *t = ZynTerm_new();
    CHECK(write(w, "\x1b[24;80R", 8) == 8);
    const ZynTermEvent *e = ZynTerm_readKey(t, 200);
    CHECK(e && e->code == ZYN_TERM_KEY_CURSOR_REPORT);
    CHECK(ZynTerm_getCursorRow(t) == 24);
    CHECK(ZynTerm_requestCursor(t) == 80);  // no raw mode on a pipe: only the stored column
    // The report was the only event and readKey has consumed it, so the queue is empty.
    CHECK(ZynTerm_peekEvent(t, 0) == nullptr);
    close(w);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  EXPECT_EQ(r.out, "");
}

TEST(Term, ReadKeyTimeOuts) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    using Clock = std::chrono::steady_clock;
    int w = stdinFromPipe();
    ZynTerm *t = ZynTerm_new();
    auto start = Clock::now();
    CHECK(ZynTerm_readKey(t, 0) == nullptr);
    CHECK(Clock::now() - start < std::chrono::milliseconds(100));
    start = Clock::now();
    CHECK(ZynTerm_readKey(t, 40) == nullptr);
    auto waited = Clock::now() - start;
    // The lower bound lets the 40 ms wait end up to 2 ms early, and the upper one is wide enough
    // for a busy machine.
    CHECK(waited >= std::chrono::milliseconds(38) && waited < std::chrono::milliseconds(1000));
    // A character split across two reads becomes one event once its last byte arrives.
    CHECK(write(w, "\xc3", 1) == 1);
    // The lead byte must survive both time-outs without being reported on its own. Once a9
    // arrives, c3 a9 combines as 0xC0 + 0x29 = 0xE9.
    CHECK(ZynTerm_readKey(t, 0) == nullptr);
    CHECK(ZynTerm_readKey(t, 10) == nullptr);
    CHECK(write(w, "\xa9", 1) == 1);
    const ZynTermEvent *e = ZynTerm_readKey(t, 100);
    CHECK(e && e->code == 0xE9 && e->character == -253);
    // A key typed while a reader waits without limit.
    if (fork() == 0) {
      usleep(30000);
      (void)!write(w, "k", 1);
      // _exit skips the exit handlers and buffers copied by the fork, so this helper leaves the
      // terminal and the captured output alone.
      _exit(0);
    }
    e = ZynTerm_readKey(t, -1);
    CHECK(e && e->code == 'k');
    wait(nullptr);
    close(w);
    ZynTerm_release(t);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
}

// Requests answer -1 and most queries 0. A 0 from queryColumns or requestCursor therefore means no
// terminal, while a live one with no answer yet gives -1. ZynTerm_write and the other writers that
// fall back to the shared terminal are left out, since null is valid for them.
TEST(Term, NullTerminalGivesNeutralValues) {
  EXPECT_EQ(ZynTerm_setup(nullptr), -1);
  EXPECT_EQ(ZynTerm_getState(nullptr), 0);
  EXPECT_EQ(ZynTerm_isOpen(nullptr), 0);
  EXPECT_EQ(ZynTerm_isState3(nullptr), 0);
  EXPECT_EQ(ZynTerm_checkState3(nullptr), -1);
  EXPECT_EQ(ZynTerm_setOutput(nullptr, 3), 0);
  EXPECT_EQ(ZynTerm_getOutput(nullptr), 0);
  EXPECT_EQ(ZynTerm_beginOutput(nullptr, 3), -1);
  EXPECT_EQ(ZynTerm_endOutput(nullptr), -1);
  EXPECT_EQ(ZynTerm_isUsable(nullptr, 3), 0);
  EXPECT_EQ(ZynTerm_isTty(nullptr, 3), 0);
  EXPECT_EQ(ZynTerm_getCapabilities(nullptr), 0);
  EXPECT_EQ(ZynTerm_isOutputFd(nullptr, 1), 0);
  EXPECT_EQ(ZynTerm_writeBytes(nullptr, nullptr, 4), -1);
  EXPECT_EQ(ZynTerm_putBuffer(nullptr, nullptr), -1);
  EXPECT_EQ(ZynTerm_newline(nullptr), -1);
  EXPECT_EQ(ZynTerm_sgr(nullptr, 1), -1);
  EXPECT_EQ(ZynTerm_setColors(nullptr, 8, 1), -1);
  EXPECT_EQ(ZynTerm_resetColors(nullptr), -1);
  EXPECT_EQ(ZynTerm_resetAttributes(nullptr), -1);
  EXPECT_EQ(ZynTerm_setWeight(nullptr, 7), -1);
  EXPECT_EQ(ZynTerm_setStyle(nullptr, 1, 1), -1);
  EXPECT_EQ(ZynTerm_showCursor(nullptr, 1), -1);
  EXPECT_EQ(ZynTerm_saveCursor(nullptr), -1);
  EXPECT_EQ(ZynTerm_restoreCursor(nullptr), -1);
  EXPECT_EQ(ZynTerm_moveToColumn(nullptr, 3), -1);
  EXPECT_EQ(ZynTerm_clearLine(nullptr, 3), -1);
  EXPECT_EQ(ZynTerm_clearScreen(nullptr), -1);
  EXPECT_EQ(ZynTerm_bell(nullptr), -1);
  EXPECT_EQ(ZynTerm_enterRaw(nullptr), -1);
  EXPECT_EQ(ZynTerm_isRaw(nullptr), 0);
  EXPECT_EQ(ZynTerm_restore(nullptr), -1);
  EXPECT_EQ(ZynTerm_queryColumns(nullptr), 0);
  EXPECT_EQ(ZynTerm_getColumns(nullptr), 0);
  EXPECT_EQ(ZynTerm_getRows(nullptr), 0);
  EXPECT_EQ(ZynTerm_requestCursor(nullptr), 0);
  EXPECT_EQ(ZynTerm_getCursorRow(nullptr), 0);
  EXPECT_EQ(ZynTerm_readKey(nullptr, 0), nullptr);
  EXPECT_EQ(ZynTerm_peekEvent(nullptr, 0), nullptr);
  EXPECT_EQ(ZynTerm_retain(nullptr), nullptr);
  EXPECT_EQ(ZynTerm_release(nullptr), 0);
  EXPECT_EQ(ZynTerm_isInstance(nullptr), 0);
}

TEST(SharedTerm, StandardInputFlagsStayAsTheyWere) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    int w = stdinFromPipe();
    // The flags belong to the open file description, which other processes may share through
    // inheritance. Setting O_NONBLOCK here would change their reads too, and could outlast this
    // process.
    int before = fcntl(0, F_GETFL);
    ZynTerm *t = ZynTerm_shared();
    CHECK(t != nullptr && ZynTerm_shared() == t);
    CHECK(fcntl(0, F_GETFL) == before);
    CHECK(!(fcntl(0, F_GETFL) & O_NONBLOCK));
    close(w);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;

  zyntest::PtyResult p = zyntest::runInPty([] {
    int before = fcntl(0, F_GETFL);
    CHECK(ZynTerm_shared() != nullptr);
    CHECK(fcntl(0, F_GETFL) == before);
    return 0;
  });
  EXPECT_EQ(p.status, 0) << "check failed near line " << p.status - 1;
}

TEST(SharedTerm, WindowChangeSignalStaysUnblocked) {
  zyntest::ChildResult r = zyntest::runInChild([] {
    CHECK(ZynTerm_shared() != nullptr);
    sigset_t mask;
    // With a null set the call changes nothing and just reads the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    CHECK(!sigismember(&mask, SIGWINCH));
    // A signal mask is inherited across fork, so a blocked SIGWINCH would spread to every program
    // started from here.
    pid_t pid = fork();
    if (pid == 0) {
      sigset_t inChild;
      sigprocmask(SIG_BLOCK, nullptr, &inChild);
      _exit(sigismember(&inChild, SIGWINCH) ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The change is noted once.
    CHECK(ZynTerm_takeResized() == 0);
    // The signal is unblocked, so its handler has run by the time raise returns and the next line
    // needs no wait.
    raise(SIGWINCH);
    CHECK(ZynTerm_takeResized() == 1);
    CHECK(ZynTerm_takeResized() == 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
}

TEST(SharedTerm, ExitLeavesTheModesAloneWithoutRawMode) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    ZynTerm *t = ZynTerm_shared();
    CHECK(t != nullptr);
    ZynTerm_write(t, "ok", 2);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  // Unlike a terminal from ZynTerm_new, which sends the restore bytes on release, the shared one
  // stays silent at exit when raw mode was never entered.
  EXPECT_EQ(r.output, "ok");  // nothing sent at exit either
  ASSERT_TRUE(r.modesRead);
  EXPECT_TRUE(sameModes(r.modesAfter, zyntest::ptyStartModes()));
}

TEST(SharedTerm, ExitUndoesRawMode) {
  zyntest::PtyResult r = zyntest::runInPty([] {
    // Nothing here calls restore or release: returning from the child must be enough to bring back
    // the modes and send the restore bytes.
    CHECK(ZynTerm_enterRaw(ZynTerm_shared()) == 0);
    struct termios now;
    tcgetattr(0, &now);
    CHECK(!(now.c_lflag & ICANON));
    return 0;
  });
  EXPECT_EQ(r.status, 0) << "check failed near line " << r.status - 1;
  ASSERT_TRUE(r.modesRead);
  EXPECT_TRUE(sameModes(r.modesAfter, zyntest::ptyStartModes()));
  EXPECT_EQ(r.output, "\x1b[?25h\x1b[39m\x1b[49m");
}

}  // namespace
