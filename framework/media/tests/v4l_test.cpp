// The V4L2 back end against the scripted camera: the scan of "/dev", the probe, the format and size
// choice, every open failure, streaming, conversion and stop.
#include "zynmedia/v4l.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_v4l.h"
#include "media_support.h"
#include "zynmedia/convert.h"
#include "zynmedia/media.h"

namespace {

using namespace zynmediatest;

// Drives the V4L2 back end through the public media API while the scripted camera answers, then
// checks both the visible result and the camera's own record of calls. The fake has to exist, with
// its camera scripted, before a Capture is built, because the Capture scans in its constructor.
// From there the path is open, request, bytes put into the camera's frames, poll, and a look at
// the frame and at the queued buffers. A Capture is declared after its fake so that it is
// destroyed first and its stream stops while the fake is still in place.
const uint32_t kYUYV = fourcc("YUYV"), kMJPG = fourcc("MJPG"), kGREY = fourcc("GREY"),
               kBG10 = fourcc("BG10"), kRGB3 = fourcc("RGB3"), kUYVY = fourcc("UYVY"),
               kRG10 = fourcc("RG10");

// A media object that scanned the fake, and the stream opened on one of its devices.
class Capture {
 public:
  // The scan happens here, so formats or capabilities changed later no longer affect which devices
  // are listed, though they do affect a later open.
  Capture() {
    media = ZynMedia_new();
    ZynMedia_scanDevices(media, nullptr, nullptr);
  }
  // The stream goes before the media object it came from. It is still null here when no open was
  // made or the open failed.
  ~Capture() {
    ZynMediaStream_release(stream);
    ZynMedia_release(media);
  }
  // The device reference is dropped at once, while the stream is kept in the member for the
  // destructor. The returned pointer is therefore borrowed: callers must not release it, and a
  // second open would lose the first stream.
  ZynMediaStream *open(int32_t index = 0) {
    ZynMediaDevice *d = ZynMedia_getDevice(media, ZynMedia_getDeviceId(media, index));
    stream = ZynMediaDevice_openStream(d, 0, 0, 0, nullptr);
    ZynMediaDevice_release(d);
    return stream;
  }
  // Requests and polls once; the current frame (a reference for the caller) or null.
  ZynMediaFrame *next() {
    // Null covers each poll result other than 1, so a refused dequeue and a failed conversion look
    // the same to the caller. Tests that care check the stream's state or the recorded calls as
    // well.
    ZynMediaStream_requestFrame(stream);
    return ZynMediaStream_poll(stream) == 1 ? ZynMediaStream_getFrame(stream) : nullptr;
  }
  ZynMedia *media;
  ZynMediaStream *stream = nullptr;
};

FakeFormat format(uint32_t code, std::vector<FakeSize> sizes) { return FakeFormat{code, sizes}; }

// The size and code the back end set on the camera.
std::string choiceOf(std::vector<FakeFormat> formats) {
  // Each call gets its own fake and scan, so no camera or choice carries over from one case to the
  // next.
  FakeV4L fake;
  FakeCamera &cam = fake.addCamera("video0");
  cam.formats = std::move(formats);
  Capture c;
  if (c.open() == nullptr) return "no stream";
  // Undoes fourcc(): the first letter is in the lowest byte, so "MJPG" comes back as M from bits 0
  // to 7 and G from bits 24 to 31. The fifth element terminates the string.
  char code[5] = {char(cam.chosenCode), char(cam.chosenCode >> 8), char(cam.chosenCode >> 16),
                  char(cam.chosenCode >> 24), 0};
  return std::string(code) + " " + std::to_string(cam.chosenWidth) + "x" +
         std::to_string(cam.chosenHeight);
}

// The cases pin a target of 1280x720 and a score where the lower one wins. The scores quoted in
// the table equal 1024 times the larger width over the smaller: 800 gives 1280 / 800 x 1024 =
// 1638, 1920 gives 1536, and both 640 and 2560 give 2048. That last tie is why 640x360 in YUYV and
// 2560x1440 in MJPG can test the preference for MJPG.
TEST(V4L, FormatAndSizeChoice) {
  struct Case {
    const char *what;
    std::vector<FakeFormat> formats;
    // For ranges the choice is the grid point nearest the target from below, or the range's end.
    // Widths 100 to 2000 in steps of 300 are 100, 400, 700, 1000, 1300, so 1000 is taken; heights
    // from 120 in steps of 8 reach 720 exactly. A range of 16 to 640 by 800 to 1200 lies below the
    // target in width and above it in height, which gives 640x800.
    const char *choice;
  } cases[] = {
      {"MJPG over YUYV at one size",
       {format(kYUYV, {discrete(1280, 720)}), format(kMJPG, {discrete(1280, 720)})},
       "MJPG 1280x720"},
      {"the exact size wins over MJPG",
       {format(kMJPG, {discrete(1920, 1080)}), format(kYUYV, {discrete(1280, 720)})},
       "YUYV 1280x720"},
      {"the only size covering the target",
       {format(kYUYV, {discrete(640, 480), discrete(1920, 1080)})},
       "YUYV 1920x1080"},
      {"score 1638 beats 2048",
       {format(kYUYV, {discrete(640, 480), discrete(800, 600)})},
       "YUYV 800x600"},
      {"score 1536 beats 2048",
       {format(kYUYV, {discrete(2560, 1440), discrete(1920, 1080)})},
       "YUYV 1920x1080"},
      {"a stepwise grid through the target",
       {format(kYUYV, {stepwise(160, 2592, 16, 120, 1944, 8)})},
       "YUYV 1280x720"},
      {"the largest grid width below the target",
       {format(kYUYV, {stepwise(100, 2000, 300, 120, 1944, 8)})},
       "YUYV 1000x720"},
      {"stepwise ranges below and above the target",
       {format(kYUYV, {stepwise(16, 640, 16, 800, 1200, 8)})},
       "YUYV 640x800"},
      {"a continuous range", {format(kYUYV, {continuous(320, 4000, 100, 700)})}, "YUYV 1280x700"},
      {"equal scores: MJPG wins",
       {format(kYUYV, {discrete(640, 360)}), format(kMJPG, {discrete(2560, 1440)})},
       "MJPG 2560x1440"},
      {"codes without converter take part",
       {format(kUYVY, {discrete(1280, 720)})},
       "UYVY 1280x720"},
      {"the Bayer size", {format(kBG10, {discrete(1280, 720)})}, "BG10 1280x720"},
  };
  for (const Case &c : cases) EXPECT_EQ(choiceOf(c.formats), c.choice) << c.what;
}

TEST(V4L, ASizeWithoutIntervalsOrSizesIsNoCandidate) {
  FakeSize silent = discrete(1280, 720);
  // The silent size is exactly the target and would win on score, so getting 640x480 shows that a
  // size without intervals was dropped before scoring.
  silent.intervals.clear();
  EXPECT_EQ(choiceOf({format(kYUYV, {silent, discrete(640, 480)})}), "YUYV 640x480");
  FakeSize zero = discrete(0, 480);
  EXPECT_EQ(choiceOf({format(kYUYV, {zero, discrete(320, 240)})}), "YUYV 320x240");
  // Nothing usable: the empty choice comes back as the camera's own code and is refused.
  EXPECT_EQ(choiceOf({format(kYUYV, {zero})}), "no stream");
  // Here the format lists no size at all, instead of one that is rejected, and the open still has
  // to end without a stream.
  EXPECT_EQ(choiceOf({format(kYUYV, {})}), "no stream");
}

// Four of the entries become devices: video0, video10, video15 and video16. The others each fail
// for one reason, so a wrong count points to one rule of the scan.
TEST(V4L, TheScanProbesVideoNodesOnly) {
  FakeV4L fake;
  fake.addCamera("video0").card = "Front";
  fake.addCamera("v4l-subdev0");
  fake.addEntry("null");
  fake.addCamera("video10").formats = {format(kGREY, {discrete(640, 480)})};
  FakeCamera &noCapture = fake.addCamera("video11");
  // The general capabilities still offer capture and carry the flag that device capabilities are
  // valid, so this node is rejected only if the scan reads the per-device field.
  noCapture.deviceCaps = V4L2_CAP_VIDEO_OUTPUT;
  fake.addCamera("video12").characterDevice = false;
  fake.addCamera("video13").openFails = true;
  fake.addCamera("video14");  // lists no format
  fake.addEntry("videoX");    // a character device that answers no ioctl
  // 32 characters fill the card field of v4l2_capability completely and leave no room for a
  // terminator; the label must still come out whole and end there.
  std::string card32(32, 'c');
  fake.addCamera("video15").card = card32;
  fake.addCamera("video16").card = "";
  // The nodes that are to be rejected for their capabilities, file type or failing open get a
  // usable format too. Otherwise the empty format list would explain their absence and the test
  // would prove nothing about those rules.
  for (auto name : {"video0", "video11", "video12", "video13", "video15", "video16"}) {
    fake.camera(name).formats = {format(kYUYV, {discrete(640, 480)})};
  }

  Capture c;
  // Names follow the order in which the entries were added, not their numbers. v4l-subdev0 and
  // null are missing because their names rule them out before any open, while video12 and video13
  // are listed although they are then rejected.
  EXPECT_EQ(fake.opened(),
            (std::vector<std::string>{"video0", "video10", "video11", "video12", "video13",
                                      "video14", "videoX", "video15", "video16"}));
  EXPECT_EQ(fake.openDescriptors(), 0);
  ASSERT_EQ(ZynMedia_getDeviceCount(c.media), 4);
  struct Expected {
    const char *label;
    int32_t content;
  } expected[] = {{"Front", ZYN_MEDIA_CONTENT_COLOR},
                  {"Fake Camera", ZYN_MEDIA_CONTENT_INFRARED},
                  {card32.c_str(), ZYN_MEDIA_CONTENT_COLOR},
                  {"", ZYN_MEDIA_CONTENT_COLOR}};
  for (int i = 0; i < 4; i++) {
    ZynMediaDevice *d = ZynMedia_getDevice(c.media, ZynMedia_getDeviceId(c.media, i));
    EXPECT_STREQ(ZynMediaDevice_getLabel(d), expected[i].label);
    EXPECT_EQ(ZynMediaDevice_getContentType(d), expected[i].content);
    EXPECT_EQ(ZynMediaDevice_getType(d), ZYN_MEDIA_DEVICE_VIDEO_INPUT);
    EXPECT_EQ(ZynMediaDevice_getId(d), nullptr);
    ZynMediaDevice_release(d);
  }
  ZynMediaDevice *d = ZynMedia_getDevice(c.media, ZynMedia_getDeviceId(c.media, 1));
  // The back end's data is the device path. Index 1 is video10 because video0 is the one accepted
  // entry before it.
  EXPECT_STREQ(static_cast<const char *>(ZynMediaDevice_getBackendData(d)), "/dev/video10");
  ZynMediaDevice_release(d);

  // A second fake takes over the system table while the first is still alive. With an unreadable
  // directory the scan finds nothing, yet the completion callback must still run exactly once.
  FakeV4L empty;
  empty.failDirectory = true;
  ZynMedia *m = ZynMedia_new();
  int done = 0;
  ZynMedia_scanDevices(
      m, [](ZynMedia *, void *n) { ++*static_cast<int *>(n); }, &done);
  EXPECT_EQ(done, 1);
  ZynMedia_release(m);
}

// Infrared needs a grey format with no colour or Bayer format beside it. Compressed formats don't
// count against it: GREY with MJPG stays infrared, GREY with YUYV or RG10 is colour, and MJPG
// alone is colour. H264 falls in none of the groups, so that camera is not listed and its summary
// is not compared.
TEST(V4L, ContentTypeByFormatGroups) {
  struct Case {
    std::vector<uint32_t> codes;
    int captures;
    int32_t content;
    ZynMediaV4LSummary counts;
  } cases[] = {
      {{kGREY}, 1, ZYN_MEDIA_CONTENT_INFRARED, {0, 1, 0, 0, 1, 0}},
      {{kGREY, kMJPG}, 1, ZYN_MEDIA_CONTENT_INFRARED, {0, 2, 0, 0, 1, 1}},
      {{kGREY, kYUYV}, 1, ZYN_MEDIA_CONTENT_COLOR, {0, 2, 0, 1, 1, 0}},
      {{kRG10, kGREY}, 1, ZYN_MEDIA_CONTENT_COLOR, {0, 2, 1, 0, 1, 0}},
      {{kMJPG}, 1, ZYN_MEDIA_CONTENT_COLOR, {0, 1, 0, 0, 0, 1}},
      {{fourcc("pgAA"), kRGB3, kUYVY}, 1, ZYN_MEDIA_CONTENT_COLOR, {0, 3, 1, 2, 0, 0}},
      {{fourcc("H264")}, 0, 0, {}},
  };
  for (const Case &c : cases) {
    FakeV4L fake;
    FakeCamera &cam = fake.addCamera("video0");
    for (uint32_t code : c.codes) cam.formats.push_back(format(code, {discrete(640, 480)}));
    int fd = fake.nextFd;
    Capture capture;
    ASSERT_EQ(ZynMedia_getDeviceCount(capture.media), c.captures);
    fd = fake.nextFd;
    // Entering a descriptor by hand lets the probe be called directly, without an open. The number
    // is read after the scan, so it is the next one the fake would hand out and collides with none
    // in use.
    fake.descriptors[fd] = {"video0", &cam};
    ZynMediaV4LSummary s{};
    EXPECT_EQ(ZynMediaV4L_probe(fd, nullptr, &s), c.captures);
    if (c.captures) {
      EXPECT_EQ(s.contentType, c.content);
      EXPECT_EQ(s.formats, c.counts.formats);
      EXPECT_EQ(s.bayer, c.counts.bayer);
      EXPECT_EQ(s.color, c.counts.color);
      EXPECT_EQ(s.grey, c.counts.grey);
      EXPECT_EQ(s.compressed, c.counts.compressed);
    }
  }
}

// A camera that streams YUYV at 4x2.
FakeCamera &yuyvCamera(FakeV4L &fake) {
  // The fake owns the camera through a unique_ptr, so the reference stays valid when more cameras
  // are added. At 4x2 and two bytes per pixel, a full frame is 16 bytes.
  FakeCamera &cam = fake.addCamera("video0");
  cam.formats = {format(kYUYV, {discrete(4, 2)})};
  return cam;
}

TEST(V4L, EveryOpenFailureLeavesNoDescriptorOrMapping) {
  struct Case {
    const char *what;
    void (*script)(FakeCamera &);
    // An empty message means that the case expects no particular log line, and the check is
    // skipped.
    std::string message;
  } cases[] = {
      {"the probe fails", [](FakeCamera &c) { c.failOnce[VIDIOC_QUERYCAP] = EIO; }, ""},
      {"the driver changes the code", [](FakeCamera &c) { c.replaceCode = kMJPG; }, ""},
      {"no memory-mapped buffers", [](FakeCamera &c) { c.grant = -1; },
       logLine('W', "zynmedia::v4l", "driver does not support memory mapped buffers")},
      {"buffers refused otherwise",
       [](FakeCamera &c) {
         c.grant = -1;
         c.reqbufsErrno = EBUSY;
       },
       ""},
      {"one buffer granted", [](FakeCamera &c) { c.grant = 1; }, ""},
      {"a buffer query fails", [](FakeCamera &c) { c.queryFailsAt = 2; },
       logLine('D', "zynmedia::v4l", "VIDIOC_QUERYBUF failed 2")},
      {"a mapping fails", [](FakeCamera &c) { c.mmapFailsAt = 1; },
       logLine('D', "zynmedia::v4l", "failed to map buffer 1")},
      {"the device cannot be opened read-write", [](FakeCamera &c) { c.openFails = true; }, ""},
  };
  for (const Case &c : cases) {
    FakeV4L fake;
    FakeCamera &cam = yuyvCamera(fake);
    Capture capture;
    ASSERT_EQ(ZynMedia_getDeviceCount(capture.media), 1);
    // The fault is scripted after the scan, so the device is listed normally and the failure
    // strikes during the open. Scripted earlier, a failing QUERYCAP would drop the camera from the
    // list and the open under test would not be reached.
    c.script(cam);
    LogCapture log;
    EXPECT_EQ(capture.open(), nullptr) << c.what;
    EXPECT_EQ(fake.openDescriptors(), 0) << c.what;
    // Matters most for the failures in mid-sequence: when mapping buffer 1 fails, buffer 0 is
    // already mapped and has to be unmapped on the way out.
    EXPECT_EQ(fake.mappings(), 0) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(log.count(c.message), 1) << c.what << "\n" << log.text();
    }
    EXPECT_EQ(log.count("starting v4l stream"), 0) << c.what;
  }

  // A device path that is not absolute is not opened at all.
  FakeV4L fake;
  yuyvCamera(fake);
  Capture capture;
  ZynMediaDevice *d = ZynMedia_getDevice(capture.media, 1);
  char *path = static_cast<char *>(ZynMediaDevice_getBackendData(d));
  // The data pointer leads to the device's own path, not to a copy, so this edit turns
  // "/dev/video0" into "xdev/video0" for the open that follows.
  path[0] = 'x';
  // The scan has already opened the node once, so the test compares with the count before the call
  // and not with zero.
  size_t before = fake.opened().size();
  EXPECT_EQ(ZynMediaDevice_openStream(d, 0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(fake.opened().size(), before);
  ZynMediaDevice_release(d);
}

std::vector<std::string> callsMatching(const FakeCamera &cam, const std::string &prefix) {
  std::vector<std::string> out;
  for (const auto &c : cam.calls) {
    // The match is anchored at position 0, so the prefix "QBUF" does not also pick up "DQBUF 0".
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  }
  return out;
}

// Follows one stream through its whole life. Opening maps four buffers and turns streaming on but
// queues nothing; the first request queues all four; each delivered frame takes one buffer out and
// puts it back; stopping undoes the mappings and closes the descriptor.
TEST(V4L, StreamingQueuesOnFirstRequestRequeuesAndStops) {
  FakeV4L fake;
  FakeCamera &cam = yuyvCamera(fake);
  Capture capture;
  LogCapture log;
  ZynMediaStream *s = capture.open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ZynMediaStream_getState(s), ZYN_MEDIA_STREAM_OPEN);
  EXPECT_EQ(log.count(logLine('D', "zynmedia::v4l", "starting v4l stream using 4 buffers")), 1);
  EXPECT_EQ(log.count(logLine('D', "zynmedia::v4l", "VIDIOC_STREAMON completed")), 1);
  EXPECT_EQ(fake.openDescriptors(), 1);
  EXPECT_EQ(fake.mappings(), 4);
  EXPECT_TRUE(callsMatching(cam, "QBUF").empty());  // nothing queued before the caller asks

  ASSERT_EQ(ZynMediaStream_requestFrame(s), 0);
  EXPECT_EQ(callsMatching(cam, "QBUF"),
            (std::vector<std::string>{"QBUF 0", "QBUF 1", "QBUF 2", "QBUF 3"}));
  EXPECT_EQ(ZynMediaStream_poll(s), 0);  // nothing filled yet

  // Each group of four bytes is Y U Y V for two pixels, here luma 81, U 90 and V 240, which is red
  // and must convert to the 253, 0, 0 checked below. Two groups make a row of four pixels, and
  // there are two rows.
  const std::vector<uint8_t> red = {81, 90, 81, 240, 81, 90, 81, 240,
                                    81, 90, 81, 240, 81, 90, 81, 240};
  // Filled only after the previous poll, which needed an empty camera to return 0.
  cam.frames = {red};
  ASSERT_EQ(ZynMediaStream_poll(s), 1);
  ZynMediaFrame *f = ZynMediaStream_getFrame(s);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZynMediaFrame_getWidth(f), 4);
  EXPECT_EQ(ZynMediaFrame_getHeight(f), 2);
  EXPECT_EQ(ZynMediaFrame_getFormat(f), ZYN_MEDIA_FRAME_RGB);
  const uint8_t *px = ZynMediaFrame_getData(f);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 3), (std::vector<uint8_t>{253, 0, 0}));
  ZynMediaFrame_release(f);
  EXPECT_EQ(callsMatching(cam, "DQBUF"), (std::vector<std::string>{"DQBUF 0"}));
  EXPECT_EQ(callsMatching(cam, "QBUF").back(), "QBUF 0");
  // Buffer 0 was dequeued and queued again within the same poll, so the driver holds all four once
  // more.
  EXPECT_EQ(cam.queued.size(), 4u);
  ASSERT_EQ(ZynMediaStream_requestFrame(s), 0);
  // Five is the four from the first request plus the one requeue after the frame. A request that
  // queued everything again would make it nine.
  EXPECT_EQ(callsMatching(cam, "QBUF").size(), 5u);  // later requests queue nothing more

  ASSERT_EQ(ZynMediaStream_stop(s), 0);
  EXPECT_EQ(cam.calls.back(), "STREAMOFF");
  EXPECT_EQ(fake.mappings(), 0);
  EXPECT_EQ(fake.openDescriptors(), 0);
  // The public stop has already removed the back end's record of this stream, so a direct second
  // stop finds none and must report -1 instead of closing anything twice.
  EXPECT_EQ(ZynMediaV4L_stop(s), -1);  // no record any more
}

TEST(V4L, EveryDequeuedBufferIsRequeuedAlsoAfterAFailedConversion) {
  FakeV4L fake;
  FakeCamera &cam = fake.addCamera("video0");
  cam.formats = {format(kMJPG, {discrete(16, 8)})};
  // Encoded without optimized coding, so the image uses the standard Huffman tables. A decoder
  // that supplies those for the stripped segments can therefore still read it; with tables of its
  // own the image would be lost.
  std::vector<uint8_t> jpeg = stripHuffmanTables(encodeJpeg(testPicture(16, 8), 16, 8, false));
  Capture capture;
  ZynMediaStream *s = capture.open();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ZynMediaStream_requestFrame(s), 0);
  // The first buffer does not begin with a JPEG start marker, so its conversion fails; the second
  // is a good frame.
  cam.frames = {std::vector<uint8_t>(64, 0x42), jpeg};
  EXPECT_EQ(ZynMediaStream_poll(s), 0);  // no JPEG: no frame, the stream stays requested
  EXPECT_EQ(ZynMediaStream_getState(s), ZYN_MEDIA_STREAM_REQUESTED);
  // No new request is made in between: the failed conversion has not used up the first one.
  EXPECT_EQ(ZynMediaStream_poll(s), 1);
  EXPECT_EQ(callsMatching(cam, "DQBUF"), (std::vector<std::string>{"DQBUF 0", "DQBUF 1"}));
  // After the initial four, buffer 0 comes back although its data was bad. Without that requeue,
  // each broken frame would cost the driver a buffer until none were left.
  EXPECT_EQ(callsMatching(cam, "QBUF"),
            (std::vector<std::string>{"QBUF 0", "QBUF 1", "QBUF 2", "QBUF 3", "QBUF 0", "QBUF 1"}));
  EXPECT_EQ(cam.queued.size(), 4u);
}

// Neither failure is fatal to the caller: a stream whose STREAMON failed is still returned in the
// open state, and a request whose queueing breaks off still returns 0. Both show up in the log.
TEST(V4L, QueueFailuresAndAFailedStreamOn) {
  FakeV4L fake;
  FakeCamera &cam = yuyvCamera(fake);
  cam.qbufFailsAt = 1;
  cam.streamOnFails = true;
  Capture capture;
  LogCapture log;
  ZynMediaStream *s = capture.open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(log.count(logLine('D', "zynmedia::v4l", "VIDIOC_STREAMON failed")), 1);
  EXPECT_EQ(ZynMediaStream_getState(s), ZYN_MEDIA_STREAM_OPEN);
  EXPECT_EQ(ZynMediaStream_requestFrame(s), 0);
  EXPECT_EQ(log.count(logLine('W', "zynmedia::v4l", "request failed")), 1);
  // The call counted as 1 is the second, so buffer 1 is refused and buffers 2 and 3 are not tried.
  EXPECT_EQ(callsMatching(cam, "QBUF"), (std::vector<std::string>{"QBUF 0", "QBUF 1"}));
  cam.frames = {std::vector<uint8_t>(16)};
  EXPECT_EQ(ZynMediaStream_poll(s), 0);  // not streaming: nothing ever ready
}

TEST(V4L, InterruptedAndUnavailableCallsAreRetried) {
  FakeV4L fake;
  FakeCamera &cam = yuyvCamera(fake);
  // Each entry fails a single call and is then used up, so a call that is repeated after EINTR
  // succeeds the second time.
  for (unsigned long r : {VIDIOC_QUERYCAP, VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES, VIDIOC_S_FMT,
                          VIDIOC_G_FMT, VIDIOC_REQBUFS, VIDIOC_QUERYBUF, VIDIOC_STREAMON}) {
    cam.failOnce[r] = EINTR;
  }
  Capture capture;
  ASSERT_EQ(ZynMedia_getDeviceCount(capture.media), 1);
  // The scan has used up these two entries, and opening probes the device again, so they are armed
  // once more to cover that second probe.
  for (unsigned long r : {VIDIOC_QUERYCAP, VIDIOC_ENUM_FMT}) cam.failOnce[r] = EINTR;
  ASSERT_NE(capture.open(), nullptr);
  // An empty map proves that each armed request was really issued, so none of the retries passes
  // just because its ioctl was not called.
  EXPECT_TRUE(cam.failOnce.empty());
  EXPECT_TRUE(cam.streaming);
  cam.failOnce[VIDIOC_QBUF] = EINTR;
  ASSERT_EQ(ZynMediaStream_requestFrame(capture.stream), 0);
  EXPECT_EQ(cam.queued.size(), 4u);
  cam.frames = {std::vector<uint8_t>(16, 128)};
  // EAGAIN after a poll that reported input must be retried within the same grab: one stream poll
  // has to deliver the frame.
  cam.failOnce[VIDIOC_DQBUF] = EAGAIN;
  EXPECT_EQ(ZynMediaStream_poll(capture.stream), 1);
  cam.frames = {std::vector<uint8_t>(16, 128)};
  cam.failOnce[VIDIOC_DQBUF] = EINTR;
  ZynMediaFrame *f = capture.next();
  EXPECT_NE(f, nullptr);
  ZynMediaFrame_release(f);
}

// A driver that reports input and then keeps refusing the dequeue: the grab gives up after a few
// short waits with a warning, and the stream still delivers once the driver does.
TEST(V4L, DequeueThatKeepsRefusingEndsTheGrab) {
  FakeV4L fake;
  FakeCamera &cam = yuyvCamera(fake);
  Capture capture;
  ASSERT_NE(capture.open(), nullptr);
  LogCapture log;
  cam.frames = {std::vector<uint8_t>(16, 128)};
  // Far more refusals than a bounded retry can use up. A grab that waited for success would sit
  // here through all of them, while the check below allows ten dequeues at most.
  cam.dequeueRefusals = 100000;
  EXPECT_EQ(capture.next(), nullptr);
  EXPECT_LE(callsMatching(cam, "DQBUF").size(), 10u);
  EXPECT_EQ(log.count(logLine('W', "zynmedia::v4l",
                              "VIDIOC_DQBUF found no buffer although input was reported")),
            1);
  EXPECT_EQ(ZynMediaStream_getState(capture.stream), ZYN_MEDIA_STREAM_REQUESTED);
  // The frame was not consumed by the refused calls, so it is still waiting, and the next request
  // and poll deliver it.
  cam.dequeueRefusals = 0;
  ZynMediaFrame *f = capture.next();
  EXPECT_NE(f, nullptr);
  ZynMediaFrame_release(f);
}

TEST(V4L, EachCodeConvertsIntoTheFrame) {
  std::vector<uint8_t> picture = testPicture(16, 8);
  std::vector<uint8_t> jpeg = stripHuffmanTables(encodeJpeg(picture, 16, 8, false));
  std::vector<uint16_t> mosaic(16 * 8, 0);
  // Fills 2x2 blocks in BGGR order with 10-bit samples in 16-bit words. Blue 1000 and red 40 come
  // out as a quarter, 250 and 10. Green 400 is expected as 87 and not as 100, so it is not a plain
  // quarter.
  for (int y = 0; y < 8; y += 2) {
    for (int x = 0; x < 16; x += 2) {
      mosaic[y * 16 + x] = 1000;          // blue
      mosaic[y * 16 + x + 1] = 400;       // green
      mosaic[(y + 1) * 16 + x] = 400;     // green
      mosaic[(y + 1) * 16 + x + 1] = 40;  // red
    }
  }
  std::vector<uint8_t> mosaicBytes(reinterpret_cast<uint8_t *>(mosaic.data()),
                                   reinterpret_cast<uint8_t *>(mosaic.data()) + mosaic.size() * 2);
  std::vector<uint8_t> grey(16 * 8);
  for (size_t i = 0; i < grey.size(); i++) grey[i] = uint8_t(i);

  int w = 0, h = 0;
  // The reference is decoded from the JPEG with its tables, while the camera sends the stripped
  // one. The pixels must match exactly, so the converter has to decode as libjpeg does with the
  // tables put back.
  std::vector<uint8_t> jpegPixels = decodeWithLibjpeg(encodeJpeg(picture, 16, 8, false), &w, &h);
  std::vector<uint8_t> greyPixels;
  for (uint8_t g : grey) greyPixels.insert(greyPixels.end(), {g, g, g});
  std::vector<uint8_t> mosaicPixels;
  // One output pixel per 2x2 block: 16x8 samples give 8x4 pixels, all equal because the blocks
  // are.
  for (int i = 0; i < 8 * 4; i++) mosaicPixels.insert(mosaicPixels.end(), {10, 87, 250});

  struct Case {
    uint32_t code;
    std::vector<uint8_t> data;
    // A width of 0 marks a code without a converter: the stream opens, but no frame may come out.
    int32_t width, height;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {kMJPG, jpeg, 16, 8, jpegPixels},
      {kRGB3, picture, 16, 8, picture},
      {kGREY, grey, 16, 8, greyPixels},
      {kBG10, mosaicBytes, 8, 4, mosaicPixels},  // half size
      {kUYVY, std::vector<uint8_t>(16 * 8 * 2), 0, 0, {}},
      {kRG10, mosaicBytes, 0, 0, {}},
  };
  for (const Case &c : cases) {
    FakeV4L fake;
    FakeCamera &cam = fake.addCamera("video0");
    cam.formats = {format(c.code, {discrete(16, 8)})};
    Capture capture;
    ASSERT_NE(capture.open(), nullptr);
    cam.frames = {c.data};
    ZynMediaFrame *f = capture.next();
    EXPECT_EQ(f != nullptr, c.width > 0) << c.code;
    if (f == nullptr) {
      // Four initial queues and one requeue. The rest of the loop body needs a frame, so the case
      // ends here.
      EXPECT_EQ(callsMatching(cam, "QBUF").size(), 5u);  // the buffer went back all the same
      continue;
    }
    EXPECT_EQ(ZynMediaFrame_getWidth(f), c.width);
    EXPECT_EQ(ZynMediaFrame_getHeight(f), c.height);
    const uint8_t *px = ZynMediaFrame_getData(f);
    // Compares the whole frame, so row padding or a wrong size fails as surely as a wrong pixel.
    EXPECT_EQ(std::vector<uint8_t>(px, px + ZynMediaFrame_getSize(f)), c.pixels) << c.code;
    ZynMediaFrame_release(f);
  }
}

TEST(V4L, ABayerCameraAtTheTargetGivesHalfSizeFrames) {
  FakeV4L fake;
  FakeCamera &cam = fake.addCamera("video0");
  cam.formats = {format(kBG10, {discrete(1280, 720)})};
  Capture capture;
  ASSERT_NE(capture.open(), nullptr);
  // Bayer samples take two bytes each, so a full frame is 1280 x 720 x 2 = 1,843,200 bytes.
  cam.frames = {std::vector<uint8_t>(1280 * 720 * 2, 0)};
  ZynMediaFrame *f = capture.next();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZynMediaFrame_getWidth(f), 640);
  EXPECT_EQ(ZynMediaFrame_getHeight(f), 360);
  ZynMediaFrame_release(f);
}

// The stream is released with its buffers queued and without an explicit stop. The inner scope
// ends the Capture while the fake and its camera live on to be inspected.
TEST(V4L, DestroyingAStreamStopsIt) {
  FakeV4L fake;
  FakeCamera &cam = yuyvCamera(fake);
  {
    Capture capture;
    ASSERT_NE(capture.open(), nullptr);
    ZynMediaStream_requestFrame(capture.stream);
  }
  EXPECT_EQ(cam.calls.back(), "STREAMOFF");
  EXPECT_EQ(fake.mappings(), 0);
  EXPECT_EQ(fake.openDescriptors(), 0);
}

}  // namespace
