// The in-memory channel behind memory archives: reading borrowed bytes in place, writing and
// growing an owned buffer, seeking, truncating, its options and its end-of-data answer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "qvfs_internal.h"

namespace {

class MemChannel : public testing::Test {
 protected:
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }
  std::string option(Tcl_Channel chan, const char *name) {
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    Tcl_GetChannelOption(nullptr, chan, name, &ds);
    std::string r = Tcl_DStringValue(&ds);
    Tcl_DStringFree(&ds);
    return r;
  }
};

TEST_F(MemChannel, ReadsBorrowedBytesInPlaceAndRefusesToWriteThem) {
  static const unsigned char bytes[] = "borrowed archive bytes";
  Tcl_Channel chan = QvfsMemChannel_new(bytes, 22);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(std::string(Tcl_GetChannelName(chan)).rfind("zchan", 0), 0u);
  char buf[32] = {0};
  EXPECT_EQ(Tcl_Read(chan, buf, 8), 8);
  EXPECT_STREQ(buf, "borrowed");
  EXPECT_EQ(Tcl_Seek(chan, -5, SEEK_END), 17);
  EXPECT_EQ(Tcl_Read(chan, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  EXPECT_EQ(Tcl_Seek(chan, 23, SEEK_SET), -1);  // beyond the end
  // Offsets whose sum with the position passes the 64-bit range are refused, not wrapped.
  EXPECT_EQ(Tcl_Seek(chan, 3, SEEK_SET), 3);
  EXPECT_EQ(Tcl_Seek(chan, INT64_MAX, SEEK_CUR), -1);
  EXPECT_EQ(Tcl_Seek(chan, INT64_MAX, SEEK_END), -1);
  EXPECT_EQ(Tcl_Seek(chan, INT64_MIN, SEEK_END), -1);
  EXPECT_EQ(Tcl_Tell(chan), 3);
  EXPECT_EQ(Tcl_Seek(chan, 0, SEEK_SET), 0);
  // A borrowed buffer is never written: the write fails (once, without spinning).
  Tcl_SetChannelOption(nullptr, chan, "-buffering", "full");
  Tcl_Write(chan, "XXXX", 4);
  EXPECT_EQ(Tcl_Flush(chan), TCL_ERROR);
  EXPECT_EQ(bytes[0], 'b');
  EXPECT_EQ(option(chan, "-length"), "22");
  EXPECT_EQ(Tcl_TruncateChannel(chan, 10), TCL_ERROR);
  Tcl_CloseEx(nullptr, chan, 0);
}

TEST_F(MemChannel, OwnedBufferGrowsTruncatesAndReportsItsOptions) {
  Tcl_Channel chan = QvfsMemChannel_new(nullptr, 0);
  ASSERT_NE(chan, nullptr);
  std::string data(1000, 'a');
  EXPECT_EQ(Tcl_Write(chan, data.data(), Tcl_Size(data.size())), Tcl_Size(data.size()));
  EXPECT_EQ(option(chan, "-length"), "1000");
  EXPECT_TRUE(option(chan, "").ends_with(" -length 1000 -allocated 1000"));
  EXPECT_EQ(Tcl_TruncateChannel(chan, 1500), TCL_OK);  // grows with zeros
  EXPECT_EQ(Tcl_Seek(chan, 999, SEEK_SET), 999);
  char buf[4] = {1, 1, 1, 1};
  EXPECT_EQ(Tcl_Read(chan, buf, 2), 2);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(Tcl_TruncateChannel(chan, 10), TCL_OK);
  EXPECT_EQ(option(chan, "-length"), "10");
  Tcl_DString ds;
  Tcl_DStringInit(&ds);
  EXPECT_EQ(Tcl_GetChannelOption(nullptr, chan, "-bogus", &ds), TCL_ERROR);
  Tcl_DStringFree(&ds);
  Tcl_CloseEx(nullptr, chan, 0);
}

TEST_F(MemChannel, EndOfDataIsNotEndOfFile) {
  // A memory channel can still grow, so at its end a read reports "try again".
  static const unsigned char bytes[] = "ab";
  Tcl_Channel chan = QvfsMemChannel_new(bytes, 2);
  Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
  char buf[8];
  EXPECT_EQ(Tcl_Read(chan, buf, 8), 2);
  EXPECT_FALSE(Tcl_Eof(chan));
  EXPECT_TRUE(Tcl_InputBlocked(chan));
  Tcl_CloseEx(nullptr, chan, 0);
}

}  // namespace
