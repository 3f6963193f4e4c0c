// The bridges: "tclchannel" streams over Tcl channels (size, seek, end, write and the two close
// rules) and "zynstream" channels over streams (names, errors, options, half-close, threads and
// file events that fire without starving timers).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support.h"
#include "zyntcl/zyntcl.h"
#include "zyntcl_support.h"

using zyntcl::test::WithInterp;

namespace {

std::string tempFile(const char *name, const std::string &content) {
  std::string path = zyntest::tempPath(name);
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  return path;
}

std::string fileContent(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

int descriptorOf(Tcl_Channel channel) {
  void *handle = nullptr;
  Tcl_GetChannelHandle(channel, TCL_READABLE, &handle);
  return (int)(intptr_t)handle;
}

// A reader that has nothing at first, then its bytes, then ends; or fails instead of ending.
struct Scripted {
  int calls = 0;
  bool failAtEnd = false;
};

int scriptedRead(ZynStream *stream, void *buffer, int count) {
  auto *s = static_cast<Scripted *>(ZynStream_getData(stream));
  ++s->calls;
  if (s->calls == 1) return 0;
  if (s->calls == 2 && count >= 3) {
    std::memcpy(buffer, "abc", 3);
    return 3;
  }
  return -1;
}

// Ten digits that can be read and sought, but whose size the stream is never told.
struct Unsized {
  int64_t at = 0;
};

int unsizedRead(ZynStream *stream, void *buffer, int count) {
  auto *u = static_cast<Unsized *>(ZynStream_getData(stream));
  const int64_t left = 10 - u->at;
  if (left <= 0) return -1;
  const int n = count < left ? count : (int)left;
  std::memcpy(buffer, "0123456789" + u->at, (size_t)n);
  u->at += n;
  return n;
}

int unsizedSeek(ZynStream *stream, uint64_t position) {
  auto *u = static_cast<Unsized *>(ZynStream_getData(stream));
  if (position > 10) return -1;
  u->at = (int64_t)position;
  return 0;
}

int failingWrite(ZynStream *, const void *, int) { return -1; }
int noClose(ZynStream *) { return 0; }

class Channels : public WithInterp {
 protected:
  // A channel over the bytes 0 to 9 in memory, registered, in a variable of that name.
  std::string exposeDigits(const char *variable = "chan") {
    static const char data[] = "0123456789";
    ZynStream *s = ZynStream_newMemory(data, 10);
    std::string name = expose(s, variable);
    ZynStream_release(s);
    return name;
  }
  // Registers a stream channel in the interpreter as a variable's value.
  std::string expose(ZynStream *stream, const char *variable = "chan") {
    Tcl_Channel c = ZynTcl_newStreamChannel(interp, stream);
    EXPECT_NE(c, nullptr);
    if (!c) return "";
    Tcl_RegisterChannel(interp, c);
    Tcl_SetVar(interp, variable, Tcl_GetChannelName(c), 0);
    return Tcl_GetChannelName(c);
  }
};

}  // namespace

TEST_F(Channels, ChannelStreamSizeSeekAndEnd) {
  std::string path = tempFile("ten.bin", "0123456789");
  Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
  ASSERT_NE(c, nullptr);
  Tcl_SetChannelOption(nullptr, c, "-translation", "binary");
  Tcl_Seek(c, 4, SEEK_SET);
  ZynStream *s = ZynTcl_newChannelStream(c, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynStream_getSize(s), 6);
  EXPECT_EQ(Tcl_Tell(c), 4);
  char buf[16];
  EXPECT_EQ(ZynStream_read(s, buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(ZynStream_read(s, buf, 16), -1);
  EXPECT_EQ(ZynStream_atEnd(s), 1);
  // Rewinding seeks the channel to its start.
  EXPECT_EQ(ZynStream_rewind(s), 0);
  EXPECT_EQ(ZynStream_read(s, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "012");
  // Not owning the channel: releasing the stream leaves it open.
  const int fd = descriptorOf(c);
  ZynStream_release(s);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  Tcl_Close(interp, c);
}

TEST_F(Channels, ChannelStreamOwningTheChannelClosesIt) {
  std::string path = tempFile("owned.bin", "");
  Tcl_Channel c = Tcl_OpenFileChannel(interp, path.c_str(), "w", 0644);
  ASSERT_NE(c, nullptr);
  const int fd = descriptorOf(c);
  ZynStream *s = ZynTcl_newChannelStream(c, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynStream_isWritable(s), 1);
  EXPECT_EQ(ZynStream_write(s, "hello", 5), 5);
  ZynStream_setOwnsHandle(s, 1);
  ZynStream_release(s);  // flushes, then drops the only registration
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(fileContent(path), "hello");
  // With another registration left the channel stays open.
  c = Tcl_OpenFileChannel(interp, path.c_str(), "r", 0);
  Tcl_RegisterChannel(interp, c);
  s = ZynTcl_newChannelStream(c, 0);
  ZynStream_setOwnsHandle(s, 1);
  ZynStream_release(s);
  EXPECT_NE(Tcl_GetChannel(interp, Tcl_GetChannelName(c), nullptr), nullptr);
  EXPECT_EQ(Tcl_UnregisterChannel(interp, c), TCL_OK);
  EXPECT_EQ(ZynTcl_newChannelStream(nullptr, 0), nullptr);
}

TEST_F(Channels, StreamChannelNamesCountUp) {
  const char data[] = "0123456789";
  ZynStream *a = ZynStream_newMemory(data, 10);
  ZynStream *b = ZynStream_newMemory(data, 10);
  Tcl_Channel ca = ZynTcl_newStreamChannel(nullptr, a);
  Tcl_Channel cb = ZynTcl_newStreamChannel(nullptr, b);
  ASSERT_TRUE(ca && cb);
  unsigned long long na = 0, nb = 0;
  ASSERT_EQ(sscanf(Tcl_GetChannelName(ca), "zynstream%llu", &na), 1);
  ASSERT_EQ(sscanf(Tcl_GetChannelName(cb), "zynstream%llu", &nb), 1);
  EXPECT_EQ(nb, na + 1);
  EXPECT_EQ(std::string(Tcl_ChannelName(Tcl_GetChannelType(ca))), "zynstream");
  // The channel holds its own reference to the stream.
  EXPECT_EQ(ZynObject_refCount(a), 2);
  Tcl_Close(nullptr, ca);
  Tcl_Close(nullptr, cb);
  EXPECT_EQ(ZynObject_refCount(a), 1);
  ZynStream_release(a);
  ZynStream_release(b);
  ZynStream *none = ZynStream_newMemory(data, 10);
  ZynStream_setMode(none, 0, 0);
  EXPECT_EQ(ZynTcl_newStreamChannel(nullptr, none), nullptr);
  ZynStream_release(none);
}

TEST_F(Channels, StreamChannelReadsSeeksAndRefusesWrites) {
  exposeDigits();
  EXPECT_EQ(eval("list [fconfigure $chan -buffering] [fconfigure $chan -blocking]"), "none 0");
  EXPECT_EQ(eval("seek $chan 3; read $chan 2"), "34");
  EXPECT_EQ(eval("tell $chan"), "5");
  EXPECT_EQ(eval("seek $chan -2 end; read $chan"), "89");
  EXPECT_EQ(eval("list [read $chan] [eof $chan]"), "{} 1");
  const std::string seekError =
      "error: error during seek on \"" + eval("set chan") + "\": invalid argument";
  EXPECT_EQ(eval("seek $chan 2 current"), seekError);
  // Offsets whose sum with the position or the size passes 64 bits are refused, not wrapped.
  EXPECT_EQ(eval("seek $chan 1; seek $chan 9223372036854775807 current"), seekError);
  EXPECT_EQ(eval("seek $chan 9223372036854775807 end"), seekError);
  EXPECT_EQ(eval("seek $chan 1; read $chan 1"), "1");
  // A read-only stream accepts puts; the write fails with EINVAL.
  EXPECT_EQ(eval("puts -nonewline $chan x"),
            "error: error writing \"" + eval("set chan") + "\": invalid argument");
  EXPECT_EQ(eval("chan configure $chan -nosuch"),
            "error: bad option \"-nosuch\": should be one of -blocking, -buffering, -buffersize, "
            "-encoding, -eofchar, -profile, or -translation");
  EXPECT_EQ(eval("close $chan"), "");
}

TEST_F(Channels, SeeksFromAnEndTheStreamCannotTellAreRefused) {
  Unsized unsized;
  ZynStream *s = ZynStream_newReader("unsized", &unsized, unsizedRead, nullptr, noClose);
  ZynStream_setSeekCallback(s, unsizedSeek);
  expose(s);
  ZynStream_release(s);
  EXPECT_EQ(eval("seek $chan 5 end"),
            "error: error during seek on \"" + eval("set chan") + "\": invalid argument");
  EXPECT_EQ(eval("seek $chan 5; read $chan 2"), "56");
  EXPECT_EQ(eval("close $chan"), "");
}

TEST_F(Channels, StreamChannelErrors) {
  // Nothing available now is EAGAIN, not the end; a failing read that is not the end is ENODATA.
  Scripted scripted;
  ZynStream *reader = ZynStream_newReader("scripted", &scripted, scriptedRead, nullptr, noClose);
  expose(reader);
  ZynStream_release(reader);
  EXPECT_EQ(eval("list [read $chan] [eof $chan] [fblocked $chan]"), "{} 0 1");
  EXPECT_EQ(eval("read $chan"), "abc");
  EXPECT_EQ(eval("list [read $chan] [eof $chan]"), "{} 1");
  EXPECT_EQ(eval("close $chan"), "");

  // A source that fails ends the channel: the system layer's streams mark their end on every
  // failed read (so the ENODATA branch of the channel needs a stream failing before its end).
  Scripted failing;
  failing.calls = 2;
  ZynStream *broken = ZynStream_newReader("broken", &failing, scriptedRead, nullptr, noClose);
  ZynStream_setReadChunk(broken, 1);
  Tcl_Channel c = ZynTcl_newStreamChannel(interp, broken);
  ZynStream_release(broken);
  char buf[4];
  EXPECT_EQ(Tcl_Read(c, buf, 4), 0);
  EXPECT_TRUE(Tcl_Eof(c));
  Tcl_Close(nullptr, c);

  // A stream whose writes fail gives EIO.
  ZynStream *writer = ZynStream_newWriter("failing", nullptr, failingWrite, nullptr, noClose);
  ZynStream_setWriteChunk(writer, 1);
  c = ZynTcl_newStreamChannel(interp, writer);
  ZynStream_release(writer);
  EXPECT_EQ(Tcl_Write(c, "xy", 2), -1);
  EXPECT_EQ(Tcl_GetErrno(), EIO);
  // A half close is refused and closes nothing.
  Tcl_RegisterChannel(interp, c);
  EXPECT_EQ(Tcl_CloseEx(interp, c, TCL_CLOSE_READ), TCL_ERROR);
  EXPECT_NE(Tcl_GetChannel(interp, Tcl_GetChannelName(c), nullptr), nullptr);
  Tcl_UnregisterChannel(interp, c);
}

TEST_F(Channels, FileEventsFireWithoutStarvingTimers) {
  exposeDigits();
  // A readable handler that reads everything and closes.
  EXPECT_EQ(eval("set got {}; fileevent $chan readable {append got [read $chan]; if {[eof $chan]} "
                 "{close $chan; set done 1}};"
                 "after 3000 {set done timeout}; vwait done; set got"),
            "0123456789");
  // A handler that never reads fires again and again, and a timer still gets its turn.
  exposeDigits("again");
  EXPECT_EQ(eval("set fired 0; fileevent $again readable {incr fired};"
                 "after 50 {set tick 1}; after 3000 {set tick timeout}; vwait tick;"
                 "list $tick [expr {$fired > 1}]"),
            "1 1");
  // Writable handlers fire on a writable stream.
  ZynBuffer *sink = ZynBuffer_new();
  ZynStream *w = ZynStream_newBuffer(sink);
  expose(w, "out");
  ZynStream_release(w);
  EXPECT_EQ(eval("fileevent $out writable {puts -nonewline $out hi; fileevent $out writable {}; "
                 "set wrote 1};"
                 "after 3000 {set wrote timeout}; vwait wrote; close $out; set wrote"),
            "1");
  EXPECT_TRUE(ZynBuffer_equalsString(sink, "hi"));
  ZynBuffer_release(sink);
  eval("close $again");
}

TEST_F(Channels, LeavingTheThreadDetachesThePendingEvent) {
  exposeDigits();
  EXPECT_EQ(eval("set fired 0; fileevent $chan readable {incr fired}"), "");
  Tcl_Channel c = Tcl_GetChannel(interp, Tcl_GetVar(interp, "chan", 0), nullptr);
  ASSERT_NE(c, nullptr);
  Tcl_RegisterChannel(nullptr, c);  // keeps the channel while the interpreter lets it go
  EXPECT_EQ(Tcl_UnregisterChannel(interp, c), TCL_OK);
  Tcl_CutChannel(c);
  while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
  }
  EXPECT_EQ(eval("set fired"), "0");
  Tcl_SpliceChannel(c);
  Tcl_UnregisterChannel(nullptr, c);
}
