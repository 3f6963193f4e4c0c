// Byte streams over memory, descriptors, stdio files and buffers: reads, push-back, seeking,
// lines with every break, writing and flushing, and the Base64 filter.
#include "zynsal/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "support.h"

namespace {

// Drives one stream interface over memory, descriptors, stdio files and byte buffers, and a Base64
// filter stacked on another stream. openAs gives the Readable tests the same text through three
// back ends, so seeking, push-back and line reading must act alike on them; the Fd and File kinds
// first put the text in a file with fileWith. The other tests deal with read-ahead in small
// chunks, pipes, buffered writing and decoding. A stream closes its handle on release once
// ZynStream_setOwnsHandle has been set; otherwise the test closes it.
std::string fileWith(const std::string &name, const std::string &content) {
  std::string path = zyntest::tempPath(name);
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

// The digit at offset i is i % 10, so a byte shows where it was read from.
std::string digits(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += static_cast<char>('0' + i % 10);
  return s;
}

// The same source read through every readable back end.
enum class Kind { Memory, Fd, File };
struct Opened {
  ZynStream *stream;
  std::string text;
};
Opened openAs(Kind kind, const std::string &text) {
  static int counter = 0;
  std::string path;
  switch (kind) {
    case Kind::Memory: {
      // push_back on a deque leaves the earlier strings where they are, so pointers into them stay
      // valid. A vector could move them, and short strings commonly keep their bytes inside the
      // object.
      static std::deque<std::string> keep;  // the memory outlives the stream
      keep.push_back(text);
      return {ZynStream_newMemory(keep.back().data(), keep.back().size()), text};
    }
    case Kind::Fd: {
      path = fileWith("fd" + std::to_string(counter++), text);
      ZynStream *s = ZynStream_newFd(open(path.c_str(), O_RDONLY), 0);
      // release then closes the descriptor, which is kept nowhere else.
      ZynStream_setOwnsHandle(s, 1);
      return {s, text};
    }
    case Kind::File: {
      path = fileWith("file" + std::to_string(counter++), text);
      ZynStream *s = ZynStream_newFile(fopen(path.c_str(), "rb"), 0);
      ZynStream_setOwnsHandle(s, 1);
      return {s, text};
    }
  }
  return {nullptr, ""};
}

class Readable : public ::testing::TestWithParam<Kind> {};

TEST_P(Readable, ReadSeekAndEnd) {
  Opened o = openAs(GetParam(), "0123456789");
  ZynStream *s = o.stream;
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynStream_getSize(s), 10);
  char buf[32];
  EXPECT_EQ(ZynStream_read(s, buf, 4), 4);
  EXPECT_EQ(ZynStream_seek(s, 2), 0);
  EXPECT_EQ(ZynStream_read(s, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");
  // tell counts from the start of the source: the seek to 2 plus 3 bytes read gives 5, whatever
  // was read before the seek.
  EXPECT_EQ(ZynStream_tell(s), 5u);
  EXPECT_EQ(ZynStream_seek(s, 0), 0);
  EXPECT_EQ(ZynStream_read(s, buf, 20), 10);
  EXPECT_EQ(std::string(buf, 10), o.text);
  // A read at the end gives -1, not 0, while the short read before it gave what was left.
  EXPECT_EQ(ZynStream_read(s, buf, 20), -1);
  EXPECT_EQ(ZynStream_atEnd(s), 1);
  EXPECT_EQ(ZynStream_getByte(s), -1);
  EXPECT_EQ(ZynStream_rewind(s), 0);
  EXPECT_EQ(ZynStream_getByte(s), '0');
  // One byte is consumed already, so skipping 5 lands on offset 6.
  EXPECT_EQ(ZynStream_skip(s, 5), 5);
  EXPECT_EQ(ZynStream_getByte(s), '6');
  ZynStream_release(s);
}

TEST_P(Readable, PushBackAndExactReads) {
  Opened o = openAs(GetParam(), "abcdefgh");
  ZynStream *s = o.stream;
  char buf[16];
  ASSERT_EQ(ZynStream_read(s, buf, 3), 3);
  EXPECT_EQ(ZynStream_unread(s, buf, 3), 3);
  EXPECT_EQ(ZynStream_tell(s), 0u);
  ASSERT_EQ(ZynStream_read(s, buf, 3), 3);
  // Only as many bytes as were read can go back: the last ones given.
  EXPECT_EQ(ZynStream_unread(s, "vwxyz", 5), 3);
  EXPECT_EQ(ZynStream_read(s, buf, 4), 4);
  // xyz came from the push-back and d from the source, so offset 4 is next.
  EXPECT_EQ(std::string(buf, 4), "xyzd");
  EXPECT_EQ(ZynStream_readFully(s, buf, 8), -1);  // 4 left: pushed back, nothing consumed
  EXPECT_EQ(ZynStream_readFully(s, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "efgh");
  ZynStream_release(s);
}

TEST_P(Readable, LinesWithEveryBreak) {
  Opened o = openAs(GetParam(), "ab\r\ncd\nef\rgh\n\rij");
  ZynStream *s = o.stream;
  struct {
    const char *line;
    int paired;
  } want[] = {{"ab\r", 1}, {"cd\n", 0}, {"ef\r", 0}, {"gh\n", 1}};
  for (auto &w : want) {
    int64_t n = 0;
    auto *p = static_cast<const char *>(ZynStream_readLine(s, 100, &n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, n), w.line);
    // readLine stops after the first break character; this call then takes the other half of a CR
    // LF or LF CR pair and returns 1. After ef and its CR the next byte is g, so there is nothing
    // to take.
    EXPECT_EQ(ZynStream_completeLineBreak(s), w.paired) << w.line;
  }
  int64_t n = 0;
  auto *p = static_cast<const char *>(ZynStream_readLine(s, 100, &n));
  EXPECT_EQ(std::string(p, n), "ij");
  EXPECT_EQ(ZynStream_readLine(s, 100, &n), nullptr);
  EXPECT_EQ(n, -1);
  ZynStream_release(s);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Readable, ::testing::Values(Kind::Memory, Kind::Fd, Kind::File));

TEST(Stream, GetsStoresOneLineBreak) {
  ZynStream *s = ZynStream_newMemory("a\r\nb\rc\n\nlonger line", 20);
  char buf[8];
  // A CR LF or a lone CR is stored as one LF, and the result is the length stored, not the bytes
  // consumed: a, CR, LF gives 2.
  EXPECT_EQ(ZynStream_gets(s, buf, 8), 2);
  EXPECT_STREQ(buf, "a\n");
  EXPECT_EQ(ZynStream_gets(s, buf, 8), 2);
  EXPECT_STREQ(buf, "b\n");
  EXPECT_EQ(ZynStream_gets(s, nullptr, 8), 2);  // "c\n" skipped
  EXPECT_EQ(ZynStream_gets(s, buf, 8), 1);
  EXPECT_STREQ(buf, "\n");
  EXPECT_EQ(ZynStream_gets(s, buf, 8), 7);  // cut at size - 1
  EXPECT_STREQ(buf, "longer ");
  EXPECT_EQ(ZynStream_gets(s, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ZynStream_gets(s, buf, 0), 0);
  ZynStream_release(s);
}

TEST(Stream, LinesAcrossReadAheadBlocks) {
  // Small read chunks put line breaks, and CR LF pairs, on block edges.
  std::string text;
  for (int i = 0; i < 200; i++) text += std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  std::string path = fileWith("lines", text);
  int fd = open(path.c_str(), O_RDONLY);
  ZynStream *s = ZynStream_newFd(fd, 0);
  ZynStream_setReadChunk(s, 7);
  for (int i = 0; i < 200; i++) {
    char buf[16];
    ASSERT_EQ(ZynStream_gets(s, buf, sizeof buf),
              static_cast<int64_t>(std::to_string(i).size() + 1));
    ASSERT_EQ(std::string(buf), std::to_string(i) + "\n");
  }
  EXPECT_EQ(ZynStream_getByte(s), -1);
  ZynStream_release(s);
  close(fd);
}

TEST(Stream, DescriptorSkipSeeksAndLargeReadsGoStraight) {
  std::string text = digits(100);
  std::string path = fileWith("skip", text);
  int fd = open(path.c_str(), O_RDONLY);
  ZynStream *s = ZynStream_newFd(fd, 0);
  EXPECT_EQ(ZynStream_isSeekable(s), 1);
  EXPECT_EQ(ZynStream_skip(s, 50), 50);
  // The descriptor itself stands at exactly 50: skip moved it without reading ahead.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 50);
  EXPECT_EQ(ZynStream_getSize(s), 100);
  EXPECT_EQ(ZynStream_getByte(s), '0');
  ZynStream_release(s);
  close(fd);

  std::string big = digits(300000);
  path = fileWith("big", big);
  fd = open(path.c_str(), O_RDONLY);
  s = ZynStream_newFd(fd, 0);
  std::vector<char> buf(big.size() + 10);
  EXPECT_EQ(ZynStream_read(s, buf.data(), 5), 5);
  int got = ZynStream_read(s, buf.data() + 5, 200000);
  // One call may return less than was asked. Up to 65536 bytes may be missing here, and the loop
  // below collects the rest.
  EXPECT_GE(got, 200000 - 65536);
  int total = 5 + got;
  while (true) {
    int r = ZynStream_read(s, buf.data() + total, 200000);
    if (r <= 0) break;
    total += r;
  }
  EXPECT_EQ(total, static_cast<int>(big.size()));
  EXPECT_EQ(std::string(buf.data(), total), big);
  ZynStream_release(s);
  close(fd);
}

TEST(Stream, PipesCannotRewindButFlush) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ZynStream *w = ZynStream_newFd(p[1], 1);
  ZynStream *r = ZynStream_newFd(p[0], 0);
  ZynStream_setOwnsHandle(w, 1);
  ZynStream_setOwnsHandle(r, 1);
  EXPECT_EQ(ZynStream_puts(w, "hello"), 5);
  EXPECT_EQ(ZynStream_flush(w), 0);  // nothing to sync on a pipe: writing out is enough
  EXPECT_EQ(ZynStream_printf(w, "-%d-%s", 42, "x"), 5);
  // Both flushes come before the read: with the write end still open, reading an empty pipe would
  // block.
  EXPECT_EQ(ZynStream_flush(w), 0);
  char buf[16];
  EXPECT_EQ(ZynStream_read(r, buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "hello-42-x");
  EXPECT_EQ(ZynStream_rewind(r), -1);
  // Since w owns its handle, release closes the write end; without that the next read would wait
  // instead of giving -1.
  ZynStream_release(w);  // the reader now sees the end
  EXPECT_EQ(ZynStream_read(r, buf, 1), -1);
  ZynStream_release(r);
  EXPECT_EQ(ZynStream_newFd(-1, 0), nullptr);
}

TEST(Stream, BufferStreamCollectsUntilFlush) {
  ZynBuffer *b = ZynBuffer_new();
  ZynStream *s = ZynStream_newBuffer(b);
  EXPECT_EQ(ZynStream_write(s, "0123456789", 10), 10);
  // The ten bytes still sit in the stream's own block, so the buffer stays empty until the flush.
  EXPECT_EQ(ZynBuffer_length(b), 0u);
  EXPECT_EQ(ZynStream_flush(s), 0);
  EXPECT_EQ(ZynBuffer_length(b), 10u);
  EXPECT_EQ(ZynStream_putByte(s, 'x'), 0);
  EXPECT_EQ(ZynStream_read(s, nullptr, 1), -1);  // wrong direction
  ZynStream_release(s);                          // destruction flushes
  EXPECT_EQ(ZynBuffer_length(b), 11u);

  // A fresh stream hands a large write straight through.
  ZynBuffer *big = ZynBuffer_new();
  s = ZynStream_newBuffer(big);
  std::string text = digits(0x8000);
  EXPECT_EQ(ZynStream_write(s, text.data(), text.size()), 0x8000);
  EXPECT_EQ(ZynBuffer_length(big), 0x8000u);
  // Writes across the block's edge lose nothing and keep their order.
  std::string more;
  for (int i = 0; i < 5000; i++) more += std::to_string(i) + ",";
  // The text is 23890 bytes long, so 1837 full pieces are followed by one of 9 bytes, which min
  // cuts to size.
  for (size_t at = 0; at < more.size(); at += 13)
    ZynStream_write(s, more.data() + at, std::min<size_t>(13, more.size() - at));
  ZynStream_flush(s);
  int32_t len = 0;
  char *data = ZynBuffer_getData(big, &len);
  EXPECT_EQ(std::string(data + 0x8000, len - 0x8000), more);
  ZynStream_release(s);

  // A write that fills the block sends the block out and its own rest straight after it.
  ZynBuffer *filled = ZynBuffer_new();
  s = ZynStream_newBuffer(filled);
  EXPECT_EQ(ZynStream_write(s, "0123456789", 10), 10);
  EXPECT_EQ(ZynStream_write(s, text.data(), text.size()), 0x8000);
  EXPECT_EQ(ZynBuffer_length(filled), 0x800Au);
  data = ZynBuffer_getData(filled, &len);
  EXPECT_EQ(std::string(data, len), "0123456789" + text);
  ZynStream_release(s);
  ZynBuffer_release(filled);
  ZynBuffer_release(big);
  ZynBuffer_release(b);
}

TEST(Stream, StdioWriterAndCopy) {
  std::string path = zyntest::tempPath("stdio-out");
  FILE *f = fopen(path.c_str(), "wb");
  ZynStream *w = ZynStream_newFile(f, 1);
  ZynStream *src = ZynStream_newMemory("copied bytes", 12);
  EXPECT_EQ(ZynStream_copyTo(w, src), 12);
  ZynStream_release(src);
  EXPECT_EQ(ZynStream_flush(w), 0);
  ZynStream_release(w);  // not owned: the FILE stays open
  EXPECT_EQ(fclose(f), 0);
  ZynStream *r = ZynStream_newFile(fopen(path.c_str(), "rb"), 0);
  ZynStream_setOwnsHandle(r, 1);
  ZynBuffer *b = ZynBuffer_new();
  EXPECT_EQ(ZynStream_readAll(b, r), 12);
  EXPECT_EQ(ZynBuffer_equalsString(b, "copied bytes"), 1);
  ZynBuffer_release(b);
  ZynStream_release(r);
}

std::string decode(const std::string &text, int piece, int *last) {
  ZynStream *src = ZynStream_newMemory(text.data(), text.size());
  ZynStream *s = ZynStream_newFiltered(src);
  // The filter holds its own reference to the source, so this one can go at once.
  ZynStream_release(src);
  std::string out;
  char buf[64];
  int r;
  while ((r = ZynStream_read(s, buf, piece)) > 0) out.append(buf, r);
  *last = r;
  ZynStream_release(s);
  return out;
}

// Four characters give three bytes: TWFu stands for 19, 22, 5 and 46, whose 24 bits make M, a, n.
// Both - and + mean 62, while _, the comma and / mean 63, so several alphabets are accepted side
// by side. Line breaks and spaces between digits are skipped. The data ends with -1 whether
// padding, a bad character or the end of the source stops it.
TEST(Stream, Base64Decoding) {
  struct {
    const char *text;
    const char *bytes;
    int last;
  } cases[] = {
      {"TWFu", "Man", -1},
      {"TWE=", "Ma", -1},
      {"TQ==", "M", -1},
      {"TW", "", -1},  // an open group at the end fails
      {"TW\r\nFu\n TWFu", "ManMan", -1},
      {"-_,+/A==", "\xfb\xff\xfe\xfc", -1},
      {"TWFu!TWFu", "Man", -1},  // a bad byte ends the data
      {"T=Fu", "", -1},
      {"", "", -1},
  };
  for (auto &c : cases) {
    // Pieces of 1 and 2 bytes split a decoded group of three over several reads.
    for (int piece : {1, 2, 3, 64}) {
      int last = 0;
      EXPECT_EQ(decode(c.text, piece, &last), std::string(c.bytes)) << c.text << " by " << piece;
      EXPECT_EQ(last, c.last) << c.text;
    }
  }
  // What follows the data stays readable in the source.
  ZynStream *src = ZynStream_newMemory("TWE=rest", 8);
  ZynStream *s = ZynStream_newFiltered(src);
  char buf[8];
  EXPECT_EQ(ZynStream_read(s, buf, 8), 2);
  EXPECT_EQ(ZynStream_read(s, buf, 8), -1);
  // The filter took the four characters of its group and no more, even on the read that gave -1,
  // so the source continues at rest.
  EXPECT_EQ(ZynStream_read(src, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "rest");
  ZynStream_release(s);
  ZynStream_release(src);
}

TEST(Stream, NullAndWrongDirection) {
  EXPECT_EQ(ZynStream_read(nullptr, nullptr, 1), -1);
  EXPECT_EQ(ZynStream_write(nullptr, "x", 1), 0);
  EXPECT_EQ(ZynStream_flush(nullptr), 0);
  EXPECT_EQ(ZynStream_atEnd(nullptr), 1);
  EXPECT_EQ(ZynStream_getSize(nullptr), -1);
  ZynStream *m = ZynStream_newMemory("ab", 2);
  // A memory stream can be read but not written: write reports 0 bytes, while printf gives -1.
  EXPECT_EQ(ZynStream_write(m, "x", 1), 0);
  EXPECT_EQ(ZynStream_printf(m, "%d", 1), -1);
  EXPECT_EQ(ZynStream_setOwnsHandle(nullptr, 1), -1);
  ZynStream_release(m);
}

}  // namespace
