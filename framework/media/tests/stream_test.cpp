// Streams: the request state machine over a back end's operations, the two log lines, polling
// and the frame hand-over, stop and destruction.
#include "zynmedia/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media_support.h"
#include "zynmedia/media.h"

namespace {

using zynmediatest::LogCapture;
using zynmediatest::logLine;

// The complete expected line. Tests count its occurrences in a LogCapture, so a change of level,
// tag or text shows up as a count of 0.
const std::string kInvalid =
    logLine('W', "zynmedia::video", "request on media stream in invalid state");
const std::string kReopened =
    logLine('W', "zynmedia::video", "trying to set status on already opened stream");

// A back end whose operations do what the test says and note what they were asked.
struct Backend {
  int openResult = 0;
  int32_t stateAfterOpen = -1;  // -1: the open operation leaves the state alone
  int requestResult = 0;
  int stopResult = 0;
  int grabs = 0;  // frames the grab delivers before it finds nothing
  // Each operation adds its name when it is called, and tests compare the whole list, so order and
  // repeats count as well.
  std::vector<std::string> calls;
};

// Works only once setBackendData has run, because the operations use the result without a null
// check.
Backend *backendOf(ZynMediaStream *s) {
  return static_cast<Backend *>(ZynMediaStream_getBackendData(s));
}

int opOpen(ZynMediaStream *s) {
  Backend *b = backendOf(s);
  b->calls.push_back("open");
  // The state can change inside the open operation, before its result is returned. This is how a
  // case plays a back end that opens at once, is still opening or stops by itself.
  if (b->stateAfterOpen >= 0) ZynMediaStream_setState(s, b->stateAfterOpen);
  return b->openResult;
}

int opRequest(ZynMediaStream *s) {
  backendOf(s)->calls.push_back("request");
  return backendOf(s)->requestResult;
}

int opStop(ZynMediaStream *s) {
  backendOf(s)->calls.push_back("stop");
  return backendOf(s)->stopResult;
}

void opDestroy(ZynMediaStream *s) { backendOf(s)->calls.push_back("destroy"); }

// Fills a frame of 2x2 pixels with its id.
ZynMediaFrame *opGrab(ZynMediaStream *s) {
  Backend *b = backendOf(s);
  // Noted before the check for remaining frames, so a grab that finds nothing is listed too.
  b->calls.push_back("grab");
  if (b->grabs == 0) return nullptr;
  b->grabs--;
  ZynMediaFrame *f = ZynMediaStream_newFrame(s);
  ZynMediaFrame_setFormat(f, 2, 2, ZYN_MEDIA_FRAME_RGB);
  // 2 x 2 pixels of 3 bytes make 12. Each byte holds the frame's id, so one byte is enough to tell
  // which capture filled a buffer.
  std::memset(ZynMediaFrame_getData(f), int(ZynMediaFrame_getId(f)), 12);
  return f;
}

// Owns the media, device and stream but only borrows the Backend. Releasing the stream still calls
// stop and destroy, which write to the Backend, so tests declare the Backend first and it is
// destroyed last.
struct Fixture {
  explicit Fixture(Backend *b, bool withOpen = true, bool withRequest = true) {
    media = ZynMedia_new();
    device = ZynMediaDevice_new(media, ZYN_MEDIA_DEVICE_VIDEO_INPUT);
    stream = ZynMediaStream_new(device);
    ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
    // A null pointer stands for a back end without that operation: without open, the first request
    // goes straight to the request operation.
    ops->open = withOpen ? opOpen : nullptr;
    ops->request = withRequest ? opRequest : nullptr;
    ops->stop = opStop;
    ops->grab = opGrab;
    ops->destroy = opDestroy;
    ZynMediaStream_setBackendData(stream, b);
  }
  ~Fixture() {
    ZynMediaStream_release(stream);
    ZynMediaDevice_release(device);
    ZynMedia_release(media);
  }
  ZynMedia *media;
  ZynMediaDevice *device;
  ZynMediaStream *stream;
};

TEST(Stream, RequestByState) {
  // One row is one request on a fresh stream. In "new, open opens it" the open operation stores 2,
  // the stream then calls request and ends in 3 with result 0. In "new, open requests" it stores 3
  // itself, so request is not called. In "new, open leaves it opening" the state is 1, and the
  // result is -1 without a log line.
  struct Case {
    const char *what;
    bool withOpen, withRequest;
    int openResult;
    int32_t stateAfterOpen;
    int requestResult;
    int32_t startState;  // set before the request (-1: leave the new stream at 0)
    int result;
    int32_t state;
    std::vector<std::string> calls;
    int invalidLines;
  } cases[] = {
      {"new, no open operation", false, true, 0, -1, 0, -1, 0, 3, {"request"}, 0},
      {"new, open fails", true, true, -1, -1, 0, -1, -1, 4, {"open"}, 0},
      {"new, open leaves it opening", true, true, 0, 1, 0, -1, -1, 1, {"open"}, 0},
      {"new, open opens it", true, true, 0, 2, 0, -1, 0, 3, {"open", "request"}, 0},
      {"new, open requests", true, true, 0, 3, 0, -1, 0, 3, {"open"}, 0},
      {"new, open stops it", true, true, 0, 5, 0, -1, -1, 5, {"open"}, 1},
      {"new, open leaves it new", true, true, 0, -1, 0, -1, -1, 0, {"open"}, 1},
      {"opening", true, true, 0, -1, 0, 1, 0, 1, {}, 0},
      {"open", true, true, 0, -1, 0, 2, 0, 3, {"request"}, 0},
      {"open, request fails", true, true, 0, -1, -1, 2, -1, 2, {"request"}, 0},
      {"open, no request operation", true, false, 0, -1, 0, 2, -1, 2, {}, 0},
      {"requested", true, true, 0, -1, 0, 3, 0, 3, {}, 0},
      {"failed", true, true, 0, -1, 0, 4, -1, 4, {}, 1},
      {"stopped", true, true, 0, -1, 0, 5, -1, 5, {}, 1},
      {"a state of the back end's own", true, true, 0, -1, 0, 9, -1, 9, {}, 1},
  };
  for (const Case &c : cases) {
    Backend b;
    b.openResult = c.openResult;
    b.stateAfterOpen = c.stateAfterOpen;
    b.requestResult = c.requestResult;
    Fixture f(&b, c.withOpen, c.withRequest);
    // Storing 2 on a new stream calls no operation, as no request is pending, so the recorded
    // calls come from the request alone.
    if (c.startState >= 0) ZynMediaStream_setState(f.stream, c.startState);
    // Created after the setup, so it sees only what the request logs.
    LogCapture log;
    EXPECT_EQ(ZynMediaStream_requestFrame(f.stream), c.result) << c.what;
    EXPECT_EQ(ZynMediaStream_getState(f.stream), c.state) << c.what;
    EXPECT_EQ(b.calls, c.calls) << c.what;
    EXPECT_EQ(log.count(kInvalid), c.invalidLines) << c.what;
    b.calls.clear();
  }
}

TEST(Stream, ARequestWhileOpeningIsPerformedWhenTheBackEndOpens) {
  Backend b;
  b.stateAfterOpen = 1;
  Fixture f(&b);
  // The open operation stores 1 and returns 0, so the stream is still opening and the first
  // request reports -1.
  EXPECT_EQ(ZynMediaStream_requestFrame(f.stream), -1);
  EXPECT_EQ(ZynMediaStream_requestFrame(f.stream), 0);  // pending
  EXPECT_EQ(b.calls, (std::vector<std::string>{"open"}));
  // The return value is the state the stream ends in. Storing 2 carries out the pending request at
  // once, which moves the stream on to 3.
  EXPECT_EQ(ZynMediaStream_setState(f.stream, 2), 3);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"open", "request"}));
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 3);
}

TEST(Stream, SettingOpenTwiceFailsTheStream) {
  Backend b;
  Fixture f(&b);
  EXPECT_EQ(ZynMediaStream_setState(f.stream, 2), 2);  // no request pending: nothing asked
  EXPECT_TRUE(b.calls.empty());
  LogCapture log;
  // The second open logs the line and turns the stream to failed (4) instead of keeping it open.
  EXPECT_EQ(ZynMediaStream_setState(f.stream, 2), 4);
  EXPECT_EQ(log.count(kReopened), 1);
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 4);
  EXPECT_EQ(ZynMediaStream_setState(f.stream, 1), 1);  // other values are stored as they are
  // A null stream is answered with the failed state.
  EXPECT_EQ(ZynMediaStream_setState(nullptr, 2), 4);
}

TEST(Stream, PollHandsOverFramesAndRefillsOnlyTheUnkeptOne) {
  Backend b;
  // Without an open operation, the first request takes the new stream directly to requested.
  Fixture f(&b, false);
  EXPECT_EQ(ZynMediaStream_poll(f.stream), 0);  // new: no grab
  ASSERT_EQ(ZynMediaStream_requestFrame(f.stream), 0);
  // The grab returns null, so the poll gives 0 and the request stays in force; a later poll can
  // deliver without a new request.
  EXPECT_EQ(ZynMediaStream_poll(f.stream), 0);  // nothing captured yet: still requested
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 3);
  b.grabs = 3;
  EXPECT_EQ(ZynMediaStream_poll(f.stream), 1);
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 2);
  // Two frames are still left in the back end, but the delivery has used up the request, so no
  // grab is made.
  EXPECT_EQ(ZynMediaStream_poll(f.stream), 0);  // open again: the caller must request
  ZynMediaFrame *first = ZynMediaStream_getFrame(f.stream);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ZynMediaFrame_getId(first), 1u);
  // From here the stream is the only holder. The pointer is kept just to compare it with the next
  // frame.
  ZynMediaFrame_release(first);

  // Nobody else holds it: the next capture refills the same frame and buffer.
  ZynMediaStream_requestFrame(f.stream);
  ASSERT_EQ(ZynMediaStream_poll(f.stream), 1);
  ZynMediaFrame *second = ZynMediaStream_getFrame(f.stream);
  // Same frame object, but with a new id and new content: a caller who wants to keep a picture
  // must keep its reference.
  EXPECT_EQ(second, first);
  EXPECT_EQ(ZynMediaFrame_getId(second), 2u);
  EXPECT_EQ(ZynMediaFrame_getData(second)[0], 2);

  // Kept across a poll: a new frame for the capture, the kept one untouched.
  ZynMediaStream_requestFrame(f.stream);
  ASSERT_EQ(ZynMediaStream_poll(f.stream), 1);
  ZynMediaFrame *third = ZynMediaStream_getFrame(f.stream);
  // The test still holds the second frame, so refilling it would change data in use; the stream
  // takes another frame instead.
  EXPECT_NE(third, second);
  EXPECT_EQ(ZynMediaFrame_getId(third), 3u);
  EXPECT_EQ(ZynMediaFrame_getData(third)[0], 3);
  // The last of the 12 bytes still holds id 2, so the third capture did not write into the kept
  // buffer.
  EXPECT_EQ(ZynMediaFrame_getData(second)[11], 2);
  ZynMediaFrame_release(second);
  ZynMediaFrame_release(third);
}

TEST(Stream, StopReleasesTheFrameAndRefusesLaterRequests) {
  Backend b;
  b.grabs = 1;
  Fixture f(&b, false);
  ZynMediaStream_requestFrame(f.stream);
  ASSERT_EQ(ZynMediaStream_poll(f.stream), 1);

  b.stopResult = -7;  // a failing stop changes nothing
  // The back end's own error code is passed on unchanged, and the stream keeps both its state and
  // its frame.
  EXPECT_EQ(ZynMediaStream_stop(f.stream), -7);
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 2);
  ZynMediaFrame *frame = ZynMediaStream_getFrame(f.stream);
  EXPECT_NE(frame, nullptr);
  ZynMediaFrame_release(frame);

  b.stopResult = 0;
  EXPECT_EQ(ZynMediaStream_stop(f.stream), 0);
  EXPECT_EQ(ZynMediaStream_getState(f.stream), 5);
  EXPECT_EQ(ZynMediaStream_getFrame(f.stream), nullptr);
  EXPECT_EQ(ZynMediaStream_stop(f.stream), 0);  // twice: 0 without asking the back end again
  // The two stops are the failing one and the successful one; the third call to
  // ZynMediaStream_stop left no entry.
  EXPECT_EQ(b.calls, (std::vector<std::string>{"request", "grab", "stop", "stop"}));
  LogCapture log;
  EXPECT_EQ(ZynMediaStream_requestFrame(f.stream), -1);
  EXPECT_EQ(log.count(kInvalid), 1);
  // A stopped stream is polled without a grab and without an error.
  EXPECT_EQ(ZynMediaStream_poll(f.stream), 0);
}

// Runs between the stop and destroy operations. The back end data must still be set at this point,
// so a notice can use it.
void noteDestroy(ZynMediaStream *s, void *data) {
  static_cast<Backend *>(data)->calls.push_back("notice");
  EXPECT_NE(ZynMediaStream_getBackendData(s), nullptr);
}

TEST(Stream, DestructionStopsNotifiesThenDestroys) {
  Backend b;
  ZynMedia *media = ZynMedia_new();
  ZynMediaDevice *device = ZynMediaDevice_new(media, 3);
  ZynMediaStream *s = ZynMediaStream_new(device);
  ZynMediaStreamOps *ops = ZynMediaStream_getOps(s);
  ops->stop = opStop;
  ops->destroy = opDestroy;
  ZynMediaStream_setBackendData(s, &b);
  ZynMediaStream_setDestroyCallback(s, noteDestroy, &b);

  ZynValue *v = ZynValue_newInt(42);
  EXPECT_EQ(ZynMediaStream_setProperty(s, "fps", v), 0);
  // The property keeps its own reference, so the test can drop its one at once. The getter returns
  // another, which is released below.
  ZynValue_release(v);
  ZynValue *back = ZynMediaStream_getProperty(s, "fps");
  EXPECT_EQ(ZynValue_getInt(back), 42);
  ZynValue_release(back);
  EXPECT_EQ(ZynMediaStream_getProperty(s, "none"), nullptr);
  ZynMediaStream_setObject(s, device);
  void *object = ZynMediaStream_getObject(s);
  EXPECT_EQ(object, device);
  // The object comes back as a plain pointer with a reference, so it goes through the release that
  // takes any type.
  ZynObject_releaseAny(object);
  ZynMediaStream_setUserData(s, &b);
  EXPECT_EQ(ZynMediaStream_getUserData(s), &b);
  EXPECT_EQ(ZynMediaStream_getDevice(s), device);

  // This is the last reference, so the destruction runs inside the call and the recorded order can
  // be checked on the next line.
  ZynMediaStream_release(s);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"stop", "notice", "destroy"}));
  ZynMediaDevice_release(device);
  ZynMedia_release(media);
  EXPECT_EQ(ZynMediaStream_new(nullptr), nullptr);
  EXPECT_EQ(ZynMediaStream_requestFrame(nullptr), -1);
  EXPECT_EQ(ZynMediaStream_getState(nullptr), 4);
}

}  // namespace
