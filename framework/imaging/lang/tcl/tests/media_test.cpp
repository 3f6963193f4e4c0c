// The media command over a capture back end of the test's own: its options and messages, device
// lists, scans that end here or on another thread and call back through the event loop, media
// objects and interpreters that go before their event runs, and frames fetched into images.
#include "zynmedia/media.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumora/lumoratcl.h"
#include "lumora/mediatcl.h"
#include "lumora/memory.h"
#include "lumora/transfer.h"
#include "zynmedia/frame.h"
#include "zynmedia/stream.h"

namespace {

// The fields are filled by position in SetUp, so their order matters. A row that leaves out the
// last one describes a device that can be opened.
struct DeviceSpec {
  int32_t type;
  int32_t content;
  const char *id;
  const char *group;
  const char *label;
  // False leaves the device without an open callback; device 7 uses this to reach the "failed to
  // obtain stream handle" message.
  bool opens = true;
};

// What the back end finds and captures; set by each test.
struct Camera {
  // Reported in this order, and the expected lists number the devices by it. The scan thread reads
  // it without a lock, so it must not change between the start of a threaded scan and join().
  std::vector<DeviceSpec> devices;
  int32_t format = ZYN_MEDIA_FRAME_RGB;
  int32_t width = 4, height = 2;
  // An RGB frame uses only the first three bytes.
  uint8_t pixel[4] = {10, 20, 30, 40};  // every pixel of a frame, in the layout's byte order
  // Handed back by streamRequest; scripts see it as the result of "request".
  int requestResult = 0;
  // Set: the scan ends on a thread of its own once the gate opens.
  bool threaded = false;
  // Guards gateOpen only.
  std::mutex m;
  std::condition_variable cv;
  bool gateOpen = false;
  // Has to be joined before the Camera goes or another threaded scan is assigned to it, since
  // destroying or overwriting a joinable std::thread ends the process.
  std::thread scanThread;
  int stops = 0;

  // Sets the flag under the lock, so a thread about to wait cannot miss it. Nothing closes the
  // gate again: a later threaded scan in the same test would run straight through.
  void openGate() {
    std::lock_guard<std::mutex> l(m);
    gateOpen = true;
    cv.notify_all();
  }
  // May be called twice. TearDown calls it again after tests that have joined already, and also
  // when no thread was started.
  void join() {
    if (scanThread.joinable()) scanThread.join();
  }
} *gCamera = nullptr;

// Starts no work; the frame is made in streamGrab.
int streamRequest(ZynMediaStream *) { return gCamera->requestResult; }

// Only counts, so that tests can tell how many streams have been closed.
int streamStop(ZynMediaStream *) {
  gCamera->stops++;
  return 0;
}

// Builds a new frame on each call from the camera's current settings, so a test can change layout,
// size or pixel between requests on the same open stream.
ZynMediaFrame *streamGrab(ZynMediaStream *stream) {
  ZynMediaFrame *f = ZynMediaStream_newFrame(stream);
  // The format comes first: the pixel size, data pointer and byte count below are all read back
  // from the frame it sets up.
  ZynMediaFrame_setFormat(f, gCamera->width, gCamera->height, gCamera->format);
  // YUYV falls under 4 as well; there four bytes cover two pixels.
  const int32_t size = ZynMediaFrame_getFormat(f) == ZYN_MEDIA_FRAME_RGB ? 3 : 4;
  uint8_t *p = ZynMediaFrame_getData(f);
  // The count comes from the frame's own byte size and not from the width and height asked for,
  // which tests also set to 0 and -4. A packed 4 x 2 RGB frame has 24 bytes, giving 8 copies; the
  // division drops any rest, so the loop stays inside the buffer.
  const int64_t pixels = int64_t(ZynMediaFrame_getSize(f)) / size;
  for (int64_t i = 0; i < pixels; i++) std::memcpy(p + i * size, gCamera->pixel, size);
  return f;
}

// The three integers and the map are ignored: frame sizes come from gCamera, so a script's -width
// and -height have no effect on what is captured.
ZynMediaStream *openStream(ZynMediaDevice *device, int32_t, int32_t, int32_t, ZynHashmap *) {
  ZynMediaStream *s = ZynMediaStream_new(device);
  ZynMediaStreamOps *ops = ZynMediaStream_getOps(s);
  ops->stop = streamStop;
  ops->request = streamRequest;
  ops->grab = streamGrab;
  return s;
}

// Runs on whichever thread performs the scan: the script's own, or scanThread when the camera is
// threaded.
void addDevices(ZynMedia *media) {
  for (const DeviceSpec &spec : gCamera->devices) {
    ZynMediaDevice *d = ZynMediaDevice_new(media, spec.type);
    ZynMediaDevice_setContentType(d, spec.content);
    // The id, group and label may be null, as for the fourth device in SetUp; the device list is
    // expected to show these as empty strings, just like the "" group of the third.
    ZynMediaDevice_setId(d, spec.id, -1);
    ZynMediaDevice_setGroupId(d, spec.group, -1);
    ZynMediaDevice_setLabel(d, spec.label, -1);
    if (spec.opens) ZynMediaDevice_setOpenStreamCallback(d, openStream);
    ZynMedia_addDevice(media, d);
    // Gives up the local reference now that the media has been given the device.
    ZynMediaDevice_release(d);
  }
}

// Unthreaded, the scan is over before this returns, so ZynMedia_scanDone runs inside the script's
// "list". Threaded, it returns at once and the devices appear only after openGate().
int scan(ZynMedia *media) {
  if (!gCamera->threaded) {
    addDevices(media);
    ZynMedia_scanDone(media);
    return 0;
  }
  // Taken before the thread starts, not inside it: a script may release the media while the thread
  // still waits at the gate. The release at the end of the thread pairs with it.
  ZynMedia_retain(media);
  // Assigning over a running thread would end the process, so a second "list" during a threaded
  // scan must be refused before it gets here.
  gCamera->scanThread = std::thread([media] {
    {
      std::unique_lock<std::mutex> l(gCamera->m);
      // The predicate covers a gate opened before the wait began as well as spurious wakeups. The
      // enclosing block drops the lock before the devices are added.
      gCamera->cv.wait(l, [] { return gCamera->gateOpen; });
    }
    addDevices(media);
    ZynMedia_scanDone(media);
    ZynMedia_release(media);
  });
  return 0;
}

int attach(ZynMediaBackend *, ZynMedia *, ZynMediaOps *ops) {
  ops->scan = scan;
  return 0;
}

// The back end stays at the head of the process-wide list: registered once.
void registerCamera() {
  // A static local runs its initialiser once per process, however many fixtures call this, and
  // remembers the result, so a failed registration fails every test.
  static const bool registered = [] {
    ZynMediaBackend *b = ZynMediaBackend_new();
    ZynMediaBackend_setAttachCallback(b, attach);
    const int rc = ZynMedia_registerBackend(b);
    ZynMediaBackend_release(b);
    return rc == 0;
  }();
  ASSERT_TRUE(registered);
}

// Gives each test a camera and an interpreter of its own. The back end's callbacks are plain
// functions, so they reach the camera through gCamera. Handle numbers begin again with each
// interpreter, which is why tests can expect "media1" and "mediastream1".
class MediaCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    registerCamera();
    gCamera = &camera_;
    // The place of a row decides the id that tests use: 1 is the grey camera, 2 the colour one, 3
    // has no video, 5 is infrared and 7 cannot be opened. Inserting a row shifts the ids after it.
    camera_.devices = {
        {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_CONTENT_GRAYSCALE, "v0", "g0", "Grey camera"},
        {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_CONTENT_COLOR, "v1", "g0", "Colour camera"},
        {ZYN_MEDIA_DEVICE_AUDIO_INPUT, 0, "a0", "", "Microphone"},
        {ZYN_MEDIA_DEVICE_AUDIO_OUTPUT, 0, nullptr, nullptr, nullptr},
        {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_CONTENT_INFRARED, "v2", "g1", "IR"},
        {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_CONTENT_DEPTH, "v3", "g1", "Depth"},
        {ZYN_MEDIA_DEVICE_VIDEO_INPUT, ZYN_MEDIA_CONTENT_UNKNOWN, "v4", "", "Unknown", false},
    };
    // Tcl wants this called before the first interpreter is created, as it sets up the library.
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    ASSERT_EQ(LumoraTcl_interpInit(interp_), TCL_OK) << Tcl_GetStringResult(interp_);
  }
  // The order matters. The gate opens first, or join() would hang on a thread still waiting there.
  // The thread is joined before gCamera is cleared because it reads the camera. gCamera goes last,
  // since deleting the interpreter can stop streams and streamStop counts through it.
  void TearDown() override {
    camera_.openGate();
    camera_.join();
    // Null when the test has deleted the interpreter itself.
    if (interp_) Tcl_DeleteInterp(interp_);
    drainEvents();
    gCamera = nullptr;
  }

  std::string eval(const std::string &script) { return evalIn(interp_, script); }
  // Puts the return code and the result into one string, so a single comparison checks both. A
  // failure without a message comes out as "error: ", which some tests expect.
  static std::string evalIn(Tcl_Interp *interp, const std::string &script) {
    const int rc = Tcl_EvalEx(interp, script.c_str(), -1, 0);
    return (rc == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(interp));
  }
  // Runs events until none is ready, including those queued by the handlers themselves. An event
  // that another thread queues later is missed, so tests with a scan thread join it first or use
  // waitFor.
  static void drainEvents() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
  }
  // Runs the event loop until the script gives 1, for at most five seconds.
  bool waitFor(const std::string &condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      // A condition that raises an error gives "error: ..." and counts as not yet true.
      if (eval("expr {" + condition + "}") == "1") return true;
      // Polls and then sleeps for a millisecond: a blocking wait could run past the deadline if no
      // event ever came.
      Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // The rgba bytes of an image's pixel.
  std::vector<int> rgbaAt(const char *name, int32_t x, int32_t y) {
    Tcl_Obj *word = Tcl_NewStringObj(name, -1);
    // A new object has a count of zero; holding one reference keeps the word alive throughout the
    // lookup.
    Tcl_IncrRefCount(word);
    LumoraBitmap *b = LumoraTcl_getBitmapFromObj(interp_, word);
    Tcl_DecrRefCount(word);
    uint8_t p[4] = {0, 0, 0, 0};
    // An image that is not found leaves the four zeros.
    if (b) LumoraBitmap_getRGBA(b, p, x, y, 1, 1);
    LumoraBitmap_release(b);
    return {p[0], p[1], p[2], p[3]};
  }

  Camera camera_;
  Tcl_Interp *interp_ = nullptr;
};

TEST_F(MediaCommand, UsageAndMessages) {
  // One media object with a finished scan is shared by all rows, so that the later ones get past
  // the handle lookup and fail on their options or device ids instead.
  ASSERT_EQ(eval("::lumora::media create"), "media1");
  ASSERT_EQ(eval("::lumora::media list media1"), "");
  struct Case {
    const char *script;
    const char *result;
  } cases[] = {
      {"::lumora::media", "error: wrong # args: should be \"::lumora::media option ?args?\""},
      {"::lumora::media bogus",
       "error: bad option \"bogus\": must be create, release, event, list, devices, open, close, "
       "request, refresh, or fetch"},
      {"::lumora::media event",
       "error: wrong # args: should be \"::lumora::media option handle ?args?\""},
      {"::lumora::media fetch",
       "error: wrong # args: should be \"::lumora::media option handle ?args?\""},
      {"::lumora::media event nosuch", "error: media \"nosuch\" doesn't exist"},
      {"::lumora::media list nosuch", "error: media \"nosuch\" doesn't exist"},
      {"::lumora::media devices nosuch", "error: media \"nosuch\" doesn't exist"},
      {"::lumora::media open nosuch", "error: media \"nosuch\" doesn't exist"},
      {"::lumora::media close nosuch", "error: invalid media stream \"nosuch\""},
      {"::lumora::media request nosuch", "error: invalid media stream \"nosuch\""},
      {"::lumora::media refresh nosuch", "error: invalid media stream \"nosuch\""},
      {"::lumora::media fetch nosuch img", "error: invalid media stream \"nosuch\""},
      {"::lumora::media close media1", "error: invalid media stream \"media1\""},
      {"::lumora::media open mediastream1", "error: media \"mediastream1\" doesn't exist"},
      {"::lumora::media release nosuch", "error: invalid media \"nosuch\""},
      {"::lumora::media event media1 a b",
       "error: wrong # args: should be \"::lumora::media event media1 ?callback?\""},
      {"::lumora::media event media1 \"{\"", "error: unmatched open brace in list"},
      {"::lumora::media devices media1 -type", "error: missing value after -type option"},
      {"::lumora::media devices media1 -type bogus",
       "error: bad devicetype \"bogus\": must be videoinput, audioinput, or audiooutput"},
      {"::lumora::media devices media1 -kind videoinput",
       "error: bad devices option \"-kind\": must be -type"},
      {"::lumora::media open media1 -width", "error: missing value after -width option"},
      {"::lumora::media open media1 -size 3",
       "error: bad create option \"-size\": must be -device, -width, -height, or -framerate"},
      {"::lumora::media open media1 -height x", "error: expected integer but got \"x\""},
      {"::lumora::media open media1 -device 99", "error: invalid device Id"},
      {"::lumora::media open media1 -device 3",
       "error: no video input capability for requested device Id"},
      {"::lumora::media open media1 -device 7",
       "error: failed to obtain stream handle for video input device"},
  };
  // EXPECT rather than ASSERT lets every row run, and the script is printed to tell which one
  // failed.
  for (const Case &c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
}

TEST_F(MediaCommand, HandlesAreNumberedAndReleasedOnce) {
  EXPECT_EQ(eval("list [::lumora::media create] [::lumora::media create]"), "media1 media2");
  // Names are taken from left to right: the first media1 is released, the second is no longer
  // found. The error does not bring the handle back, as the "devices" call below shows.
  EXPECT_EQ(eval("::lumora::media release media1 media1"), "error: invalid media \"media1\"");
  EXPECT_EQ(eval("::lumora::media release"), "");
  EXPECT_EQ(eval("::lumora::media devices media1"), "error: media \"media1\" doesn't exist");
  // Options may be shortened while unique: "rel" is enough, whereas "re" would also fit request
  // and refresh.
  EXPECT_EQ(eval("::lumora::media rel media2"), "");
}

TEST_F(MediaCommand, DevicesListEveryTypeOrOne) {
  eval("set m [::lumora::media create]");
  // Before the first scan the list is empty and not an error.
  EXPECT_EQ(eval("::lumora::media devices $m"), "");
  EXPECT_EQ(eval("::lumora::media list $m"), "");
  EXPECT_EQ(eval("::lumora::media devices $m"),
            "{1 {contenttype grayscale id v0 groupid g0 label {Grey camera}}} "
            "{2 {contenttype color id v1 groupid g0 label {Colour camera}}} "
            "{3 {contenttype {} id a0 groupid {} label Microphone}} "
            "{4 {contenttype {} id {} groupid {} label {}}} "
            "{5 {contenttype infrared id v2 groupid g1 label IR}} "
            "{6 {contenttype depth id v3 groupid g1 label Depth}} "
            "{7 {contenttype {} id v4 groupid {} label Unknown}}");
  // Ids belong to the whole list and are not renumbered by the filter, so the audio devices 3 and
  // 4 leave a gap.
  EXPECT_EQ(eval("lmap d [::lumora::media devices $m -type videoinput] {lindex $d 0}"),
            "1 2 5 6 7");
  // Type names can be shortened too; "audioin" is enough to tell audioinput from audiooutput.
  EXPECT_EQ(eval("::lumora::media devices $m -type audioin"),
            "{3 {contenttype {} id a0 groupid {} label Microphone}}");
  EXPECT_EQ(eval("::lumora::media devices $m -t audiooutput"),
            "{4 {contenttype {} id {} groupid {} label {}}}");
  // A second scan forgets the first one's devices; ids go on.
  camera_.devices.resize(1);
  // The first scan used ids 1 to 7, so the grey camera, 1 before, now comes back as 8.
  EXPECT_EQ(eval("::lumora::media list $m; ::lumora::media devices $m"),
            "{8 {contenttype grayscale id v0 groupid g0 label {Grey camera}}}");
}

TEST_F(MediaCommand, OpenTakesTheDefaultDeviceOrTheOneNamed) {
  eval("set m [::lumora::media create]");
  // Nothing has been scanned yet, so there is no device to fall back on.
  EXPECT_EQ(eval("::lumora::media open $m"),
            "error: no default device with video input capability found");
  eval("::lumora::media list $m");
  // The colour camera is the default; -framerate is read and not used.
  EXPECT_EQ(eval("::lumora::media open $m -width -5 -framerate 30"), "mediastream1");
  EXPECT_EQ(eval("::lumora::media open $m -device 5 -width 640 -height 480"), "mediastream2");
  // Ids start at 1, so 0 names no device, yet it opens a stream where 99 is refused in
  // UsageAndMessages.
  EXPECT_EQ(eval("::lumora::media open $m -device 0"), "mediastream3");
  EXPECT_EQ(eval("::lumora::media close mediastream2"), "");
  // Only the closed stream has stopped; the other two are still open.
  EXPECT_EQ(camera_.stops, 1);
  EXPECT_EQ(eval("::lumora::media request mediastream2"),
            "error: invalid media stream \"mediastream2\"");
  // Releasing the media object leaves its streams open.
  EXPECT_EQ(eval("::lumora::media release $m; ::lumora::media request mediastream1"), "0");
}

TEST_F(MediaCommand, CallbackRunsFromTheEventLoopWithListAppended) {
  eval("set m [::lumora::media create]");
  EXPECT_EQ(eval("::lumora::media event $m"), "");
  EXPECT_EQ(eval("::lumora::media event $m {lappend ::got a}"), "");
  EXPECT_EQ(eval("::lumora::media event $m"), "lappend ::got a");
  // The scan ends inside "list"; the script waits for the event loop.
  EXPECT_EQ(eval("::lumora::media list $m; info exists ::got"), "0");
  drainEvents();
  // The word "list" is added to the callback, so "lappend ::got a" runs as "lappend ::got a list"
  // and leaves two elements.
  EXPECT_EQ(eval("set ::got"), "a list");
  EXPECT_EQ(eval("llength [::lumora::media devices $m]"), "7");
  // An empty callback drops it: the next scan calls nothing.
  EXPECT_EQ(eval("::lumora::media event $m {}; ::lumora::media event $m"), "");
  eval("::lumora::media list $m");
  drainEvents();
  // Another call would have made this "a list a list".
  EXPECT_EQ(eval("set ::got"), "a list");
}

TEST_F(MediaCommand, ScanEndedOnAnotherThreadCallsBackOnThisOne) {
  camera_.threaded = true;
  eval("set m [::lumora::media create]");
  // Asks for the devices from inside the callback, to show that the scan's result is already in
  // place when it runs.
  eval("proc seen {args} {lappend ::got [::lumora::media devices $::m -type audioinput] {*}$args}");
  eval("::lumora::media event $m seen");
  EXPECT_EQ(eval("::lumora::media list $m"), "");
  // A second scan while one runs is refused quietly.
  EXPECT_EQ(eval("::lumora::media list $m"), "");
  // Until now the thread has been held at the gate, so both "list" calls above are certain to have
  // come during the scan.
  camera_.openGate();
  ASSERT_TRUE(waitFor("[info exists ::got]"));
  // A single "list" at the end shows that the refused scan brought no callback of its own.
  EXPECT_EQ(eval("set ::got"), "{{3 {contenttype {} id a0 groupid {} label Microphone}}} list");
  camera_.join();
}

TEST_F(MediaCommand, FailingCallbackReachesBackgroundErrors) {
  // Tcl reports a background error from a later event, so drainEvents has to run both the failing
  // callback and this handler. errorInfo is saved here, before later scripts can overwrite it.
  eval("proc bgerror {message} {set ::bg [list $message $::errorInfo]}");
  eval("set m [::lumora::media create]; ::lumora::media event $m {error boom}");
  eval("::lumora::media list $m");
  drainEvents();
  EXPECT_EQ(eval("lindex $::bg 0"), "boom");
  EXPECT_EQ(eval("string match {*\n    (command handling media event)*} [lindex $::bg 1]"), "1");
  // The loop goes on: the next scan calls back again.
  eval("set ::bg {}; ::lumora::media list $m");
  drainEvents();
  // ::bg was emptied before this scan, so the message comes from a new call.
  EXPECT_EQ(eval("lindex $::bg 0"), "boom");
}

TEST_F(MediaCommand, ReleaseBeforeTheEventRunsRunsNothing) {
  eval("set m [::lumora::media create]; ::lumora::media event $m {set ::got 1}");
  // Both commands run in one script, with no turn of the event loop between them: the event is
  // already queued when the media is released.
  eval("::lumora::media list $m; ::lumora::media release $m");
  drainEvents();
  EXPECT_EQ(eval("info exists ::got"), "0");
  // A scan that ends on another thread after the release queues nothing.
  camera_.threaded = true;
  eval("set m [::lumora::media create]; ::lumora::media event $m {set ::got 1}");
  eval("::lumora::media list $m; ::lumora::media release $m");
  camera_.openGate();
  // After the join the scan has surely ended, so anything it might have queued would be seen by
  // drainEvents.
  camera_.join();
  drainEvents();
  EXPECT_EQ(eval("info exists ::got"), "0");
}

TEST_F(MediaCommand, InterpreterDeletedBeforeTheEventRuns) {
  eval("set m [::lumora::media create]; ::lumora::media event $m {set ::got 1}");
  eval("::lumora::media list $m");
  Tcl_DeleteInterp(interp_);
  // Keeps TearDown from deleting the interpreter a second time.
  interp_ = nullptr;
  // There is no result left to compare; the test passes if the queued event copes with its
  // interpreter being gone.
  drainEvents();
  // Also with the scan ending on another thread once the interpreter is gone.
  camera_.threaded = true;
  Tcl_Interp *second = Tcl_CreateInterp();
  ASSERT_EQ(LumoraTcl_interpInit(second), TCL_OK);
  evalIn(second, "set m [::lumora::media create]; ::lumora::media event $m {set ::got 1}");
  evalIn(second, "::lumora::media list $m");
  // The thread is still held at the gate, so its scan ends only after this.
  Tcl_DeleteInterp(second);
  camera_.openGate();
  camera_.join();
  drainEvents();
}

// The callback keeps nothing of its interpreter alive: deleting an interpreter whose media object
// has a callback frees it, and its streams stop with it.
TEST_F(MediaCommand, InterpreterWithACallbackIsFreedWithItsStreams) {
  Tcl_Interp *second = Tcl_CreateInterp();
  ASSERT_EQ(LumoraTcl_interpInit(second), TCL_OK);
  evalIn(second,
         "set m [::lumora::media create]; ::lumora::media event $m {set ::got 1}; ::lumora::media "
         "list $m");
  ASSERT_EQ(evalIn(second, "::lumora::media open $m"), "mediastream1");
  bool freed = false;
  // Tcl runs this callback when the interpreter is really torn down, which waits while anything
  // still preserves it. The flag being set straight after Tcl_DeleteInterp shows that not even the
  // event still in the queue holds it.
  Tcl_CallWhenDeleted(
      second, [](void *flag, Tcl_Interp *) { *static_cast<bool *>(flag) = true; }, &freed);
  Tcl_DeleteInterp(second);
  EXPECT_TRUE(freed);
  EXPECT_EQ(camera_.stops, 1);
  drainEvents();
}

// Frames of odd sizes, empty and negative ones too, fetched and read as images in every layout.
TEST_F(MediaCommand, FramesOfOddSizesFetchAndReadSafely) {
  eval("set m [::lumora::media create]; ::lumora::media list $m; set s [::lumora::media open $m]");
  // The last field is the image's expected size after the fetch: frames with an empty or negative
  // side leave the 1 x 1 image as it was.
  const struct {
    int32_t width, height;
    const char *fetched;
  } cases[] = {
      {0, 0, "1 1"}, {0, 5, "1 1"}, {1, 3000, "1 3000"}, {70000, 1, "70000 1"}, {-4, 3, "1 1"}};
  for (const auto &c : cases) {
    for (int32_t format : {ZYN_MEDIA_FRAME_RGB, ZYN_MEDIA_FRAME_RGBA, ZYN_MEDIA_FRAME_BGRA}) {
      camera_.format = format;
      camera_.width = c.width;
      camera_.height = c.height;
      // A new image each round keeps an earlier size from showing through: after 70000 x 1, the -4
      // x 3 frame must still give "1 1". The catch is for the first round, when there is no img to
      // delete.
      eval("catch {lumora delete img}; lumora create img; img resize 1 1");
      eval("::lumora::media request $s; ::lumora::media refresh $s");
      // If the fetch failed, "list" would not run and the error text would be compared, so empty
      // frames have to be fetched without an error.
      EXPECT_EQ(eval("::lumora::media fetch $s img; list [img width] [img height]"), c.fetched)
          << c.width << " x " << c.height << " format " << format;
      // The stream's name also serves as an image name. The results are not compared; the commands
      // only have to come back for every size and layout.
      eval("lumora get $s; lumora get $s -format rgb; lumora copy img $s; lumora scale img $s");
      EXPECT_EQ(eval("lumora resize $s 2 2"), "error: resizing image failed");
    }
  }
}

TEST_F(MediaCommand, CallbackMayReleaseItsOwnMedia) {
  eval("set m [::lumora::media create]");
  // The media is released while its own callback is running. ::got is set after the release, so it
  // proves that the script still ran to its end.
  eval("proc seen {word} {::lumora::media release $::m; set ::got $word}");
  eval("::lumora::media event $m seen");
  eval("::lumora::media list $m");
  drainEvents();
  EXPECT_EQ(eval("set ::got"), "list");
  EXPECT_EQ(eval("::lumora::media devices $m"), "error: media \"media1\" doesn't exist");
}

TEST_F(MediaCommand, FramesAreRequestedPolledAndFetched) {
  eval("set m [::lumora::media create]; ::lumora::media list $m");
  eval("set s [::lumora::media open $m]; lumora create img; img resize 1 1");
  // Nothing has been requested, so there is no new frame to report.
  EXPECT_EQ(eval("::lumora::media refresh $s"), "0");
  // No frame yet: a failure with an empty result.
  EXPECT_EQ(eval("::lumora::media fetch $s img"), "error: ");
  EXPECT_EQ(eval("::lumora::media request $s"), "0");
  EXPECT_EQ(eval("::lumora::media request $s"), "0");
  // The two requests above give one new frame, not two: the next refresh is back to 0.
  EXPECT_EQ(eval("::lumora::media refresh $s"), "1");
  EXPECT_EQ(eval("::lumora::media refresh $s"), "0");
  EXPECT_EQ(eval("::lumora::media fetch $s nosuch"), "error: image \"nosuch\" doesn't exist");
  // A missing or empty image name fails without a message, unlike an unknown one.
  EXPECT_EQ(eval("::lumora::media fetch $s"), "error: ");
  EXPECT_EQ(eval("::lumora::media fetch $s {}"), "error: ");
  EXPECT_EQ(eval("::lumora::media fetch $s img; list [img width] [img height]"), "4 2");
  // This is the last pixel of the 4 x 2 frame. Its alpha is 255 because RGB carries none; the
  // fourth byte of the camera's pixel, 40, is never copied.
  EXPECT_EQ(rgbaAt("img", 3, 1), (std::vector<int>{10, 20, 30, 255}));
  // A back end that refuses the request.
  camera_.requestResult = -1;
  // The back end's refusal reaches the script as an ordinary result, not as an error.
  EXPECT_EQ(eval("::lumora::media request $s"), "-1");
}

TEST_F(MediaCommand, FetchCopiesEachLayoutInItsOwnColours) {
  eval("set m [::lumora::media create]; ::lumora::media list $m; set s [::lumora::media open $m]");
  // Each row pairs the bytes in memory with the colour to be read back. In BGRA, 50, 100, 200 must
  // come out as 200, 100, 50. The 0 in the RGB row is unused and must not turn up as alpha, while
  // the 128 in the RGBA row must be kept.
  struct Case {
    int32_t format;
    uint8_t pixel[4];
    std::vector<int> rgba;
  } cases[] = {
      {ZYN_MEDIA_FRAME_RGB, {200, 100, 50, 0}, {200, 100, 50, 255}},
      {ZYN_MEDIA_FRAME_RGBA, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {ZYN_MEDIA_FRAME_BGRA, {50, 100, 200, 255}, {200, 100, 50, 255}},
  };
  for (const Case &c : cases) {
    camera_.format = c.format;
    std::memcpy(camera_.pixel, c.pixel, 4);
    eval("catch {lumora delete img}; lumora create img; img resize 1 1");
    eval("::lumora::media request $s; ::lumora::media refresh $s");
    EXPECT_EQ(eval("::lumora::media fetch $s img; list [img width] [img height]"), "4 2");
    EXPECT_EQ(rgbaAt("img", 0, 0), c.rgba) << c.format;
  }
  // The layout is refused only at the fetch; the open stream accepts the request and refresh
  // before it.
  camera_.format = ZYN_MEDIA_FRAME_YUYV;
  eval("::lumora::media request $s; ::lumora::media refresh $s");
  EXPECT_EQ(eval("::lumora::media fetch $s img"), "error: unsupported frame colormode");
}

// An image that cannot take the frame's size gets the frame fitted into it, bars on two sides.
TEST_F(MediaCommand, FetchIntoAFixedSizeImageLetterboxes) {
  eval("set m [::lumora::media create]; ::lumora::media list $m; set s [::lumora::media open $m]");
  // Declared outside the loop because the images use this memory directly and it has to outlive
  // each of them.
  std::vector<uint8_t> memory(8 * 8 * 4);
  struct Case {
    int32_t format;
    uint8_t pixel[4];
  } cases[] = {{ZYN_MEDIA_FRAME_RGB, {255, 0, 0, 0}},
               {ZYN_MEDIA_FRAME_RGBA, {255, 0, 0, 255}},
               {ZYN_MEDIA_FRAME_BGRA, {0, 0, 255, 255}}};
  for (const Case &c : cases) {
    camera_.format = c.format;
    std::memcpy(camera_.pixel, c.pixel, 4);
    // Starts each round fully transparent, so that pixels left from the round before cannot pass
    // for the new frame.
    std::fill(memory.begin(), memory.end(), 0);
    // An 8 x 8 image over memory of the test's own, which it can never outgrow.
    LumoraBitmap *fixed = LumoraBitmap_newFromBuffer(LUMORA_MODE_RGBA, 8, 8, 32, memory.data());
    ASSERT_NE(fixed, nullptr);
    // The image is put straight into the interpreter's table of image handles, so that scripts can
    // name a bitmap made here in C++.
    QornUtilsHandleType *images =
        QornUtilsPackage_getHandleType(QornUtils_findPackage(interp_, "lumora::core"), "lumora");
    ASSERT_NE(QornUtilsHandleType_addHandle(images, "fixed", fixed), nullptr);
    // The frame is wider than the image may grow: it is scaled to 8 x 4 in rows 2 to 5.
    camera_.width = 16;
    camera_.height = 8;
    eval("::lumora::media request $s; ::lumora::media refresh $s");
    EXPECT_EQ(
        eval("::lumora::media fetch $s fixed; list [lumora width fixed] [lumora height fixed]"),
        "8 8");
    // Rows 3 and 4 lie in the middle of the picture, away from its edges at rows 2 and 5, where
    // scaling might blend. All three layouts hold the same opaque red.
    EXPECT_EQ(rgbaAt("fixed", 0, 3), (std::vector<int>{255, 0, 0, 255})) << c.format;
    EXPECT_EQ(rgbaAt("fixed", 7, 4), (std::vector<int>{255, 0, 0, 255})) << c.format;
    // Opposite corners, one in each bar; only the alpha is checked.
    EXPECT_EQ(rgbaAt("fixed", 0, 0)[3], 0) << c.format;
    EXPECT_EQ(rgbaAt("fixed", 7, 7)[3], 0) << c.format;
    // Frees the name "fixed" for the next round, and the image goes before its memory does.
    eval("lumora delete fixed");
  }
}

}  // namespace
