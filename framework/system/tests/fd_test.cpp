// Descriptor wrappers and the line reader: flag translation, short reads and writes, retries on
// non-blocking descriptors, and how lines are cut into pieces across reads and buffer sizes.
#include "zynsal/fd.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "zynsal/clock.h"

namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  void closeWrite() {
    close(w);
    w = -1;
  }
};

std::string makeFile(const std::string &content) {
  std::string path = zyntest::tempPath("fd");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
  close(fd);
  return path;
}

struct Piece {
  std::string text;
  int breakLength;
  bool hasBreak;
  int64_t offset;
  int complete;
  int64_t total;
  int64_t line;
  bool operator==(const Piece &o) const {
    return text == o.text && breakLength == o.breakLength && hasBreak == o.hasBreak &&
           offset == o.offset && complete == o.complete && total == o.total && line == o.line;
  }
};

std::ostream &operator<<(std::ostream &os, const Piece &p) {
  return os << "{\"" << p.text << "\" brk " << p.breakLength << (p.hasBreak ? "+" : "-") << " off "
            << p.offset << " c " << p.complete << " tot " << p.total << " line " << p.line << "}";
}

void collect(const char *piece, int length, const char *brk, int brkLen, int64_t offset,
             int complete, int64_t total, int64_t line, void *data) {
  auto *out = static_cast<std::vector<Piece> *>(data);
  if (brk != nullptr) {
    EXPECT_EQ(brk, piece + length);
  }
  out->push_back(
      {std::string(piece, length), brkLen, brk != nullptr, offset, complete, total, line});
}

int readLinesOf(const std::string &content, uint64_t bufferSize, std::vector<Piece> *out) {
  std::string path = makeFile(content);
  int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(bufferSize ? bufferSize : 1);
  int r = ZynFd_readLines(fd, bufferSize ? buffer.data() : nullptr, bufferSize, collect, out);
  close(fd);
  unlink(path.c_str());
  return r;
}

}  // namespace

TEST(FdRead, SizeNullBufferAndBadDescriptor) {
  Pipe p;
  ASSERT_EQ(write(p.w, std::string(40, 'x').data(), 40), 40);
  char buf[8];
  EXPECT_EQ(ZynFd_read(p.r, buf, 0), 0);
  EXPECT_EQ(ZynFd_read(p.r, buf, -5), 0);
  EXPECT_EQ(ZynFd_read(p.r, nullptr, 100), 16);  // discards into its own scratch area
  EXPECT_EQ(ZynFd_read(p.r, buf, 8), 8);
  EXPECT_EQ(ZynFd_read(-1, buf, 8), -1);
  EXPECT_EQ(ZynFd_readFully(p.r, nullptr, 16), 16);  // skipping, 16 at most a call
  p.closeWrite();
  EXPECT_EQ(ZynFd_read(p.r, buf, 8), 0);
}

TEST(FdOpen, FlagsAndPermissionsReachTheSystem) {
  mode_t old = umask(0);
  std::string path = zyntest::tempPath("open");

  // write + create with owner read and write: a new file of mode 0600, opened write-only.
  int fd = ZynFd_open(path.c_str(), 0x06, 0x003u);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  close(fd);

  // read + append + truncate on an existing file: read-only, append, and the file emptied.
  fd = ZynFd_open(path.c_str(), 0x61);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND), O_RDONLY | O_APPEND);
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(fd);

  // Exclusive and temporary bits change nothing without create.
  for (int flags : {0x08, 0x10, 0x18 | 0x03}) {
    fd = ZynFd_open(path.c_str(), flags);
    EXPECT_GE(fd, 0) << flags;
    if (fd >= 0) close(fd);
  }
  // With create they do: exclusive refuses an existing file, temporary makes an unnamed one.
  EXPECT_EQ(ZynFd_open(path.c_str(), 0x0E, 0x1FFu), -1);
  EXPECT_EQ(errno, EEXIST);
  std::string dir = path.substr(0, path.rfind('/'));
  fd = ZynFd_open(dir.c_str(), 0x17, 0x007u);
  if (fd >= 0 || errno != EOPNOTSUPP) {
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    close(fd);
  }

  EXPECT_EQ(ZynFd_open("", 0), -1);
  EXPECT_EQ(ZynFd_open(nullptr, 0), -1);
  unlink(path.c_str());
  umask(old);
}

TEST(FdReadFully, StopsAtEndOfDataAndReportsWhatArrived) {
  Pipe p;
  ASSERT_EQ(write(p.w, "0123456789", 10), 10);
  p.closeWrite();
  char buf[100];
  EXPECT_EQ(ZynFd_readFully(p.r, buf, 100), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(ZynFd_readFully(-1, buf, 10), -1);
  EXPECT_EQ(ZynFd_readFully(12345, buf, 10), -1);  // failure before any byte
}

TEST(FdWriteFully, EmptyAndBadArguments) {
  Pipe p;
  EXPECT_EQ(ZynFd_writeFully(p.w, nullptr, 0), 0);
  EXPECT_EQ(ZynFd_writeFully(-1, "x", 1), -1);
  EXPECT_EQ(ZynFd_writeFully(p.w, nullptr, 5), -1);
  EXPECT_EQ(ZynFd_writeFully(12345, "x", 1), -1);
}

// The pipe's ends are non-blocking: a full pipe or an empty one makes the wrappers wait for the
// other side instead of failing or spinning.
TEST(FdPipe, NonBlockingEndsCarryLargeTransfersBothWays) {
  int r = -1, w = -1;
  ASSERT_EQ(ZynFd_pipe(&r, &w), 0);
  EXPECT_TRUE(fcntl(r, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(w, F_GETFL) & O_NONBLOCK);

  const int kSize = 1 << 20;
  std::string data(kSize, '\0');
  for (int i = 0; i < kSize; ++i) data[i] = (char)(i * 131 + i / 7);
  std::string got(kSize, '\0');
  int readResult = -2;
  std::thread reader([&] {
    ZynClock_sleepMillis(20);  // let the writer fill the pipe first
    readResult = ZynFd_readFully(r, got.data(), kSize);
  });
  uint64_t t0 = ZynClock_monotonicNanos();
  EXPECT_EQ(ZynFd_writeFully(w, data.data(), kSize), kSize);
  reader.join();
  EXPECT_EQ(readResult, kSize);
  EXPECT_TRUE(got == data);

  // An empty non-blocking pipe: the read waits until the writer comes.
  std::thread writer([&] {
    ZynClock_sleepMillis(30);
    ZynFd_write(w, "late", 4);
  });
  char buf[8];
  t0 = ZynClock_monotonicNanos();
  EXPECT_EQ(ZynFd_read(r, buf, 8), 4);
  EXPECT_GE(ZynClock_monotonicNanos() - t0, 20000000u);
  writer.join();
  close(r);
  close(w);
}

TEST(FdPipe, AnEndNobodyAskedForIsClosed) {
  int lowestFree = dup(0);
  close(lowestFree);
  int r = -1, w = -1;
  ASSERT_EQ(ZynFd_pipe(&r, nullptr), 0);
  ASSERT_EQ(ZynFd_pipe(nullptr, &w), 0);
  ASSERT_EQ(ZynFd_pipe(nullptr, nullptr), 0);
  close(r);
  close(w);
  int probe = dup(0);
  close(probe);
  EXPECT_EQ(probe, lowestFree);
}

TEST(FdPipe, FailureLeavesNothingOpen) {
  auto res = zyntest::runInChild([] {
    int lowestFree = dup(0);  // every descriptor below it is in use
    close(lowestFree);
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = (rlim_t)lowestFree + 1;  // room for one more descriptor, a pipe needs two
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
    int r = 7, w = 7;
    int rc = ZynFd_pipe(&r, &w);
    lim.rlim_cur = lim.rlim_max;  // the sanitizers' exit checks need descriptors again
    setrlimit(RLIMIT_NOFILE, &lim);
    if (rc != -1 || r != -1 || w != -1) {
      fprintf(stderr, "pipe %d: %d %d (lowest free %d)\n", rc, r, w, lowestFree);
      return 1;
    }
    // Nothing was left open: the lowest free descriptor is the same as before.
    int probe = dup(0);
    close(probe);
    return probe == lowestFree ? 0 : 3;
  });
  EXPECT_EQ(res.status, 0) << res.err;
}

TEST(FdDescriptors, ValidityTerminalsSeekSyncClose) {
  Pipe p;
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string path = makeFile("abcdef");
  int file = open(path.c_str(), O_RDWR);
  int closed = dup(file);
  close(closed);

  EXPECT_EQ(ZynFd_isValid(-1), 0);
  EXPECT_EQ(ZynFd_isValid(closed), 0);
  EXPECT_EQ(ZynFd_isValid(p.r), 1);
  EXPECT_EQ(ZynFd_isTerminal(slave), 1);
  EXPECT_EQ(ZynFd_isTerminal(p.r), 0);
  EXPECT_EQ(ZynFd_isTerminal(file), 0);
  EXPECT_EQ(ZynFd_isTerminal(-1), 0);
  EXPECT_EQ(ZynFd_check(-1), -1);
  EXPECT_EQ(ZynFd_check(0), 0);

  EXPECT_EQ(ZynFd_seek(file, 2, SEEK_SET), 2);
  EXPECT_EQ(ZynFd_seek(file, 0, SEEK_END), 6);
  EXPECT_EQ(ZynFd_seek(p.r, 0, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(ZynFd_sync(file), 0);
  EXPECT_EQ(ZynFd_sync(-1), -1);
  EXPECT_EQ(ZynFd_close(file), 0);
  EXPECT_EQ(ZynFd_close(file), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(ZynFd_startup(), nullptr);
  close(master);
  close(slave);
  unlink(path.c_str());
}

TEST(FdReadLines, BreaksOfEveryKind) {
  struct Case {
    std::string input;
    std::vector<Piece> pieces;
  } cases[] = {
      {std::string("a\r\nb\n\rc"),
       {{"a", 2, true, 0, 1, 0, 1}, {"b", 2, true, 0, 1, 3, 2}, {"c", 0, false, 0, 1, 6, 3}}},
      {std::string("a\r\rb"),
       {{"a", 1, true, 0, 1, 0, 1}, {"", 1, true, 0, 1, 2, 2}, {"b", 0, false, 0, 1, 3, 3}}},
      {std::string("x\n"), {{"x", 1, true, 0, 1, 0, 1}}},
      {std::string("\n\n"), {{"", 1, true, 0, 1, 0, 1}, {"", 1, true, 0, 1, 1, 2}}},
      {std::string(""), {}},
  };
  for (const auto &c : cases) {
    std::vector<Piece> got;
    EXPECT_EQ(readLinesOf(c.input, 64, &got), (int)c.input.size()) << c.input;
    EXPECT_EQ(got, c.pieces) << c.input;
  }
}

TEST(FdReadLines, LongLinesArriveInBufferSizedPieces) {
  std::vector<Piece> got;
  std::string input(5000, 'q');
  EXPECT_EQ(readLinesOf(input, 2048, &got), 5000);
  std::vector<Piece> want = {{std::string(2048, 'q'), 0, false, 0, 0, 0, 1},
                             {std::string(2048, 'q'), 0, false, 2048, 0, 2048, 1},
                             {std::string(904, 'q'), 0, false, 4096, 1, 4096, 1}};
  EXPECT_EQ(got, want);

  // A last line that fills the buffer exactly still gets its closing piece.
  got.clear();
  EXPECT_EQ(readLinesOf(std::string(4096, 'q'), 2048, &got), 4096);
  want = {{std::string(2048, 'q'), 0, false, 0, 0, 0, 1},
          {std::string(2048, 'q'), 0, false, 2048, 0, 2048, 1},
          {"", 0, false, 4096, 1, 4096, 1}};
  EXPECT_EQ(got, want);
}

TEST(FdReadLines, PairSplitAcrossReads) {
  // A full tiny buffer ending in CR: the line goes out as an incomplete piece, the CR waits.
  std::vector<Piece> got;
  EXPECT_EQ(readLinesOf("ab\r\ncd", 3, &got), 6);
  std::vector<Piece> want = {
      {"ab", 0, false, 0, 0, 0, 1}, {"", 2, true, 2, 1, 2, 1}, {"cd", 0, false, 0, 1, 4, 2}};
  EXPECT_EQ(got, want);

  // A CR that ends one read and an LF that starts the next are one break.
  Pipe p;
  ASSERT_EQ(write(p.w, "ab\r", 3), 3);
  std::thread writer([&] {
    ZynClock_sleepMillis(30);
    ASSERT_EQ(write(p.w, "\ncd", 3), 3);
    p.closeWrite();
  });
  got.clear();
  EXPECT_EQ(ZynFd_forEachLine(p.r, collect, &got), 6);
  writer.join();
  want = {{"ab", 2, true, 0, 1, 0, 1}, {"cd", 0, false, 0, 1, 4, 2}};
  EXPECT_EQ(got, want);
}

// Whatever the buffer size, the pieces put back together are the input, and the lines are those
// a plain split would give.
TEST(FdReadLines, PiecesReassembleForEveryBufferSize) {
  const std::string inputs[] = {"one\ntwo\r\nthree\n\rfour\r\rfive",
                                std::string(300, 'z') + "\r\n" + std::string(7, 'y') + "\n",
                                "\r\n\r\n\n\r\r\r", "no break at all"};
  for (const auto &input : inputs) {
    for (uint64_t size : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 7ull, 16ull, 2048ull}) {
      std::vector<Piece> got;
      ASSERT_EQ(readLinesOf(input, size, &got), (int)input.size()) << size;
      std::string joined, line;
      std::vector<std::string> lines;
      int64_t total = 0, lineNo = 1;
      for (const auto &p : got) {
        EXPECT_EQ(p.total, total);
        EXPECT_EQ(p.line, lineNo);
        EXPECT_EQ(p.offset, (int64_t)line.size());
        line += p.text;
        joined += p.text + input.substr(joined.size() + p.text.size(), p.breakLength);
        total += (int64_t)p.text.size() + p.breakLength;
        if (p.complete) {
          lines.push_back(line);
          line.clear();
          ++lineNo;
        }
      }
      EXPECT_EQ(joined, input) << "buffer " << size;
      EXPECT_TRUE(line.empty());
      // Reference split: CR LF and LF CR are one break, CR or LF alone one.
      std::vector<std::string> want;
      std::string cur;
      for (size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c != '\r' && c != '\n') {
          cur += c;
          continue;
        }
        want.push_back(cur);
        cur.clear();
        if (i + 1 < input.size() && (input[i + 1] == '\r' || input[i + 1] == '\n') &&
            input[i + 1] != c)
          ++i;
      }
      if (!cur.empty()) want.push_back(cur);
      EXPECT_EQ(lines, want) << "buffer " << size;
    }
  }
}

TEST(FdReadLines, WithoutCallbackCountsBytes) {
  std::string path = makeFile("a\nbb\ncc");
  int fd = open(path.c_str(), O_RDONLY);
  char buf[4];
  EXPECT_EQ(ZynFd_readLines(fd, buf, sizeof buf, nullptr, nullptr), 7);
  close(fd);
  unlink(path.c_str());
  EXPECT_EQ(ZynFd_readLines(-1, buf, sizeof buf, nullptr, nullptr), 0);
}
