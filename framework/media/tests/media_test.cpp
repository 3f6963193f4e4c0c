// Back ends, media objects, scans and devices: the back-end walk, scans that end here or on
// another thread, the default-device rule and device texts.
#include "zynmedia/media.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_v4l.h"
#include "zynmedia/v4l.h"
#include "zynmedia_internal.h"
#include "zynsal/list.h"

namespace {

// A latch that opens once and stays open, so a release that comes before the wait is not lost. It
// also holds the scan's thread, which the test must join before the gate goes out of scope.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::thread thread;
  void release() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [this] { return open; });
  }
};

// What a test back end does, and what happened to it.
struct Script {
  std::string name;
  // Returned unchanged by scriptAttach: 0 accepts the media object, -1 refuses it.
  int attach = 0;
  bool withOpen = false;
  int open = 0;
  bool withClose = false;
  // False leaves the scan operation unset, which is not the same as a scan that fails.
  bool withScan = true;
  int scanResult = 0;
  bool scanEnds = true;                                   // the scan calls ZynMedia_scanDone itself
  std::vector<std::pair<int32_t, int32_t>> devices = {};  // (type, content) added by a scan
  // Set: the scan hands its work to a thread that waits for this gate first.
  Gate *gate = nullptr;
};

// Guards gEvents only. gScripts has no lock: the scan's thread works on the Script pointer
// captured before it started and does not look it up.
std::mutex gEventsMutex;
std::vector<std::string> gEvents;
// The callbacks get no user pointer, so the back end itself is the key to its script.
std::map<ZynMediaBackend *, Script *> gScripts;

void note(const std::string &e) {
  std::lock_guard<std::mutex> l(gEventsMutex);
  gEvents.push_back(e);
}

std::vector<std::string> events() {
  std::lock_guard<std::mutex> l(gEventsMutex);
  return gEvents;
}

// The open, close and scan callbacks get only the media object and reach their script through its
// back end. An entry must exist, since at() throws otherwise.
Script *scriptOf(ZynMedia *m) { return gScripts.at(ZynMedia_getBackend(m)); }

void addDevices(ZynMedia *m, const Script *s) {
  for (auto [type, content] : s->devices) {
    ZynMediaDevice *d = ZynMediaDevice_new(m, type);
    ZynMediaDevice_setContentType(d, content);
    ZynMedia_addDevice(m, d);
    // The media object holds its own reference once the device is added, so the creating one is
    // dropped here.
    ZynMediaDevice_release(d);
  }
}

int scriptOpen(ZynMedia *m) {
  Script *s = scriptOf(m);
  note("open " + s->name);
  return s->open;
}

int scriptClose(ZynMedia *m) {
  note("close " + scriptOf(m)->name);
  return 0;
}

// Runs in one of two ways. Without a gate it adds the devices and may end the scan before it
// returns, so the done callback runs inside ZynMedia_scanDevices. With a gate it returns 0 at once
// and a thread does the rest later.
int scriptScan(ZynMedia *m) {
  Script *s = scriptOf(m);
  note("scan " + s->name);
  if (s->gate != nullptr) {
    // This reference belongs to the thread, which drops it as its last step. Taken inside the
    // thread, it could come after the caller's release.
    ZynMedia_retain(m);
    s->gate->thread = std::thread([m, s] {
      s->gate->wait();
      addDevices(m, s);
      // The devices must be in place before the scan is signalled as over. The two signals
      // together lead to a single done callback, on this thread.
      ZynMedia_signalScanDone(m, 0);
      ZynMedia_signalScanDone(m, 1);
      ZynMedia_release(m);
    });
    return 0;
  }
  addDevices(m, s);
  if (s->scanEnds) ZynMedia_scanDone(m);
  return s->scanResult;
}

// Sets only the operations the script asks for, and does so even when it then refuses, so a
// refusal must count whatever ops holds.
int scriptAttach(ZynMediaBackend *b, ZynMedia *, ZynMediaOps *ops) {
  Script *s = gScripts.at(b);
  note("attach " + s->name);
  if (s->withOpen) ops->open = scriptOpen;
  if (s->withClose) ops->close = scriptClose;
  if (s->withScan) ops->scan = scriptScan;
  return s->attach;
}

// A test back end, registered at the head of the list for the test's life.
class TestBackend {
 public:
  explicit TestBackend(Script s, bool registered = true) : script_(std::move(s)) {
    backend_ = ZynMediaBackend_new();
    ZynMediaBackend_setAttachCallback(backend_, scriptAttach);
    // The map points into this object, so a TestBackend must stay where it was built. The entry is
    // made before registering, so that attach finds it whenever it is called.
    gScripts[backend_] = &script_;
    if (registered) {
      EXPECT_EQ(ZynMedia_registerBackend(backend_), 0);
    }
  }
  // Media objects bound to this back end must be released earlier, as closing one looks its script
  // up here. The removal also runs for a back end that was not registered. The last line drops the
  // reference from ZynMediaBackend_new.
  ~TestBackend() {
    ZynList_removeObject(zynmedia::detail::backendList(), backend_);
    gScripts.erase(backend_);
    ZynMediaBackend_release(backend_);
  }
  ZynMediaBackend *get() { return backend_; }
  Script &script() { return script_; }

 private:
  Script script_;
  ZynMediaBackend *backend_;
};

// Records how often, for which media object and on which thread a scan ended. The mutex covers the
// callback's writes; tests read the fields without it, so a threaded scan must be joined first.
struct DoneCount {
  std::mutex m;
  int calls = 0;
  ZynMedia *media = nullptr;
  std::thread::id thread;
};

void onDone(ZynMedia *m, void *data) {
  auto *d = static_cast<DoneCount *>(data);
  std::lock_guard<std::mutex> l(d->m);
  d->calls++;
  d->media = m;
  d->thread = std::this_thread::get_id();
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event list is global, so each test starts by emptying it.
    std::lock_guard<std::mutex> l(gEventsMutex);
    gEvents.clear();
  }
  zynmediatest::FakeV4L fake_;  // V4L2 finds nothing unless a test adds a camera
};

std::vector<int32_t> idsOf(ZynMedia *m) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < ZynMedia_getDeviceCount(m); i++)
    ids.push_back(ZynMedia_getDeviceId(m, i));
  return ids;
}

// The event list shows that the walk stops at the first back end that attaches, opens and scans.
// The second scan reuses it, and ids 1 and 2 are not handed out again.
TEST_F(MediaTest, ARegisteredBackEndIsTriedFirstAndScansKeepNumbering) {
  TestBackend a({.name = "A", .devices = {{3, 2}, {3, 3}}});
  ZynMedia *m = ZynMedia_new();
  DoneCount done;
  ASSERT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"attach A", "scan A"}));
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(done.media, m);
  EXPECT_EQ(ZynMedia_getState(m), ZYN_MEDIA_OPEN);
  EXPECT_EQ(ZynMedia_getBackend(m), a.get());
  EXPECT_EQ(idsOf(m), (std::vector<int32_t>{1, 2}));

  // A second scan forgets the devices; ids go on from the last one handed out.
  ASSERT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0);
  EXPECT_EQ(done.calls, 2);
  EXPECT_EQ(idsOf(m), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(ZynMedia_getDevice(m, 1), nullptr);
  // Id 4 is the second device of the second scan, content type 3. The lookup returns a reference
  // that the test must release.
  ZynMediaDevice *d = ZynMedia_getDevice(m, 4);
  EXPECT_EQ(ZynMediaDevice_getContentType(d), ZYN_MEDIA_CONTENT_GRAYSCALE);
  ZynMediaDevice_release(d);
  // These take an index, not an id: with two devices 0 and 1 are valid, and 2 and -1 give -1.
  EXPECT_EQ(ZynMedia_getDeviceId(m, 2), -1);
  EXPECT_EQ(ZynMedia_getDeviceId(m, -1), -1);
  ZynMedia_release(m);
}

// Registering puts a back end at the head, so C, registered last, is tried before B. C attaches
// but fails to open, B refuses and is not opened, and the walk goes on past both.
TEST_F(MediaTest, BackEndsThatRefuseOrFailToOpenAreSkipped) {
  TestBackend b({.name = "B", .attach = -1});
  TestBackend c({.name = "C", .withOpen = true, .open = -1});
  ZynMedia *m = ZynMedia_new();
  DoneCount done;
  ASSERT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"attach C", "open C", "attach B"}));
  // V4L2 took it, and found no device behind the fake.
  EXPECT_EQ(ZynMediaBackend_getAttachCallback(ZynMedia_getBackend(m)), ZynMediaV4L_attach);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(ZynMedia_getDeviceCount(m), 0);
  ZynMedia_release(m);
}

TEST_F(MediaTest, WithoutAnAcceptingBackEndTheMediaObjectFails) {
  // Only a refusing back end in the list.
  ZynList *list = zynmedia::detail::backendList();
  // Each pointer taken from the list carries a reference. It is given back after the append below,
  // when the list holds its own, and appending in the order taken restores the old order.
  std::vector<void *> saved;
  while (void *b = ZynList_takeFirst(list)) saved.push_back(b);
  {
    TestBackend b({.name = "B", .attach = -1});
    ZynMedia *m = ZynMedia_new();
    DoneCount done;
    EXPECT_EQ(ZynMedia_scanDevices(m, onDone, &done), -1);
    EXPECT_EQ(ZynMedia_getState(m), ZYN_MEDIA_FAILED);
    EXPECT_EQ(ZynMedia_getBackend(m), nullptr);
    // The failed state lasts: a second scan fails too, and neither attempt calls the done
    // callback.
    EXPECT_EQ(ZynMedia_scanDevices(m, onDone, &done), -1);
    EXPECT_EQ(done.calls, 0);
    ZynMedia_release(m);
  }
  for (void *b : saved) {
    ZynList_append(list, b);
    ZynObject_releaseAny(b);
  }

  // Bound from the start: refusing attach gives no object, a failing open a failed one.
  TestBackend refuses({.name = "R", .attach = -1}, false);
  EXPECT_EQ(ZynMedia_newWithBackend(refuses.get()), nullptr);
  // A back end without an attach callback counts as refusing.
  ZynMediaBackend *bare = ZynMediaBackend_new();
  EXPECT_EQ(ZynMedia_newWithBackend(bare), nullptr);
  ZynMediaBackend_release(bare);
  TestBackend failing({.name = "F", .withOpen = true, .open = -1}, false);
  // Creation only attaches. Opening waits for the first scan, which is why the object exists and
  // fails later.
  ZynMedia *m = ZynMedia_newWithBackend(failing.get());
  ASSERT_NE(m, nullptr);
  // onDone would dereference the null data, so this also relies on the callback not being called.
  EXPECT_EQ(ZynMedia_scanDevices(m, onDone, nullptr), -1);
  EXPECT_EQ(ZynMedia_getState(m), ZYN_MEDIA_FAILED);
  ZynMedia_release(m);
}

// A scan operation's failure is not passed on: ZynMedia_scanDevices still returns 0 and the
// callback runs once, whether the operation ended the scan, failed without ending it or is
// missing. A device added before the failure stays, hence 1 in the first case.
TEST_F(MediaTest, AFailingScanStillEndsOnceAndAMissingOneAtOnce) {
  struct Case {
    const char *what;
    Script script;
    int devices;
  } cases[] = {
      {"fails without ending",
       {.name = "S", .scanResult = -1, .scanEnds = false, .devices = {{3, 2}}},
       1},
      {"ends and fails", {.name = "S", .scanResult = -1, .scanEnds = true}, 0},
      {"no scan operation", {.name = "S", .withScan = false}, 0},
  };
  for (Case &c : cases) {
    TestBackend b(c.script, false);
    ZynMedia *m = ZynMedia_newWithBackend(b.get());
    DoneCount done;
    EXPECT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0) << c.what;
    EXPECT_EQ(done.calls, 1) << c.what;
    EXPECT_EQ(ZynMedia_getDeviceCount(m), c.devices) << c.what;
    EXPECT_EQ(ZynMedia_scanDone(m), -1) << c.what;  // nothing in progress any more
    ZynMedia_release(m);
  }
}

TEST_F(MediaTest, AScanEndedOnAnotherThread) {
  Gate gate;
  TestBackend b({.name = "T", .devices = {{3, 2}}, .gate = &gate}, false);
  ZynMedia *m = ZynMedia_newWithBackend(b.get());
  ZynMediaWaiter waiter{};
  // The waiter must be ready before it is attached, because the scan's thread may use it as soon
  // as the gate opens.
  ZynMutex_init(&waiter.mutex);
  ZynCond_initMonotonic(&waiter.cond);
  ZynMedia_setWaiter(m, &waiter);
  EXPECT_EQ(ZynMedia_getWaiter(m), &waiter);
  DoneCount done;
  ASSERT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0);
  // The gate is still closed, so the first scan is certain to be in progress and the callback
  // cannot have run.
  EXPECT_EQ(ZynMedia_scanDevices(m, onDone, &done), -1);  // one scan at a time
  EXPECT_EQ(done.calls, 0);
  gate.release();
  ZynMutex_lock(&waiter.mutex);
  while (!waiter.done) ZynCond_timedWait(&waiter.cond, &waiter.mutex, 5000);
  ZynMutex_unlock(&waiter.mutex);
  // Joining first makes the thread's writes to done visible and ensures its reference to m is
  // gone.
  gate.thread.join();
  EXPECT_EQ(done.calls, 1);
  EXPECT_NE(done.thread, std::this_thread::get_id());
  EXPECT_EQ(ZynMedia_getDeviceCount(m), 1);
  // Detached before its mutex and condition are destroyed, so m does not keep a pointer to dead
  // objects.
  ZynMedia_setWaiter(m, nullptr);
  EXPECT_EQ(ZynMedia_signalScanDone(m, 1), 0);  // no waiter: nothing to wake
  ZynMedia_release(m);
  ZynCond_destroy(&waiter.cond);
  ZynMutex_destroy(&waiter.mutex);
}

TEST_F(MediaTest, DestroyingAnOpenMediaObjectClosesItsBackEnd) {
  TestBackend b({.name = "K", .withClose = true}, false);
  ZynMedia *m = ZynMedia_newWithBackend(b.get());
  ZynMedia_release(m);  // never opened: no close
  m = ZynMedia_newWithBackend(b.get());
  // A scan without a callback is allowed. It opens the media object, so the release that follows
  // does close the back end.
  ZynMedia_scanDevices(m, nullptr, nullptr);
  ZynMedia_release(m);
  EXPECT_EQ(events(), (std::vector<std::string>{"attach K", "attach K", "scan K", "close K"}));
}

// Counts how often a device's back-end data is freed. The data pointer is ignored, so the tests
// can pass any address.
int gDataFreed = 0;
void countFree(ZynMediaDevice *, void *) { gDataFreed++; }

// After its release below, kept lives only through the media object, while held has a reference of
// the test's own. Releasing m therefore frees one and leaves the other with a null owner.
TEST_F(MediaTest, DevicesGoWithTheirMediaObjectAndOnlyPointBackWeakly) {
  ZynMedia *m = ZynMedia_new();
  ZynMediaDevice *kept = ZynMediaDevice_new(m, 3);
  ZynMediaDevice *held = ZynMediaDevice_new(m, 3);
  ZynMediaDevice_setBackendData(kept, &gDataFreed, countFree);
  ZynMediaDevice_setBackendData(held, &gDataFreed, countFree);
  EXPECT_EQ(ZynMedia_addDevice(m, kept), 1);
  EXPECT_EQ(ZynMedia_addDevice(m, held), 2);
  EXPECT_EQ(ZynMedia_addDevice(m, nullptr), -1);  // the id is used up all the same
  ZynMediaDevice_release(kept);
  ZynMedia *owner = ZynMediaDevice_getOwner(held);
  EXPECT_EQ(owner, m);
  // getOwner returned a strong reference. Without this release m would outlive the one below and
  // no data would be freed.
  ZynMedia_release(owner);
  gDataFreed = 0;
  ZynMedia_release(m);
  EXPECT_EQ(gDataFreed, 1);  // the map's device is gone with the media object
  EXPECT_EQ(ZynMediaDevice_getOwner(held), nullptr);
  ZynMediaDevice_release(held);
  EXPECT_EQ(gDataFreed, 2);
}

TEST_F(MediaTest, TheDefaultDevice) {
  using D = std::pair<int32_t, int32_t>;  // type, content type
  struct Case {
    // Devices get ids 1, 2 and so on in this order, so expected is also a position counted from 1.
    // Type 0 asks for any kind. For {1, 0} and {3, 5} the priorities are 10 and 40, so the second
    // device wins with id 2.
    std::vector<D> devices;
    int32_t type;
    int32_t expected;  // id of the default, -1 for none
  } cases[] = {
      {{{3, 3}, {3, 2}}, 0, 2},                             // color over grayscale
      {{{3, 2}, {3, 2}}, 0, 1},                             // among equals the first found
      {{{3, 1}, {3, 3}}, 0, 1},                             // unknown (80) over grayscale (50)
      {{{3, 5}, {3, 4}}, 0, 2},                             // infrared (40) over depth (30)
      {{{3, 0}}, 0, -1},                                    // content types outside 1..5 never
      {{{3, 6}}, 3, -1},        {{{1, 0}}, 0, 1},           // another kind of device: priority 10
      {{{1, 0}, {3, 5}}, 0, 2},                             // loses to any known video input
      {{{1, 0}, {3, 0}}, 0, 1}, {{{1, 0}, {2, 0}}, 3, -1},  // a type asked for
      {{{3, 2}, {2, 0}}, 2, 2}, {{}, 0, -1},
  };
  for (const Case &c : cases) {
    ZynMedia *m = ZynMedia_new();
    for (auto [type, content] : c.devices) {
      ZynMediaDevice *d = ZynMediaDevice_new(m, type);
      // Only type 3 starts with a content type, unknown; the other kinds start at 0.
      if (type != 3) {
        EXPECT_EQ(ZynMediaDevice_getContentType(d), 0);
      }
      ZynMediaDevice_setContentType(d, content);
      ZynMedia_addDevice(m, d);
      ZynMediaDevice_release(d);
    }
    ZynMediaDevice *best = ZynMedia_findDefaultDevice(m, c.type);
    int32_t id = -1;
    // The default is identified by pointer, as getDevice returns the very object that was added. A
    // null best skips the loop and leaves -1.
    for (int32_t i = 0; best && i < ZynMedia_getDeviceCount(m); i++) {
      ZynMediaDevice *d = ZynMedia_getDevice(m, ZynMedia_getDeviceId(m, i));
      if (d == best) id = ZynMedia_getDeviceId(m, i);
      ZynMediaDevice_release(d);
    }
    EXPECT_EQ(id, c.expected) << "case with " << c.devices.size() << " devices, type " << c.type;
    ZynMediaDevice_release(best);
    ZynMedia_release(m);
  }
}

TEST_F(MediaTest, DeviceTexts) {
  ZynMedia *m = ZynMedia_new();
  ZynMediaDevice *d = ZynMediaDevice_new(m, 3);
  EXPECT_EQ(ZynMediaDevice_getContentType(d), ZYN_MEDIA_CONTENT_UNKNOWN);
  // An unset id is null, while an unset group id or label is an empty string.
  EXPECT_EQ(ZynMediaDevice_getId(d), nullptr);
  EXPECT_STREQ(ZynMediaDevice_getGroupId(d), "");
  EXPECT_STREQ(ZynMediaDevice_getLabel(d), "");
  std::string longText(300, 'x');
  // Length -1 reads up to the terminator, and the text is cut to 255 characters. An explicit
  // length, as in the id below, takes just that many: 7 gives "camera0".
  EXPECT_EQ(ZynMediaDevice_setLabel(d, longText.c_str(), -1), 0);
  EXPECT_EQ(std::string(ZynMediaDevice_getLabel(d)), std::string(255, 'x'));
  EXPECT_EQ(ZynMediaDevice_setId(d, "camera0 and more", 7), 0);
  EXPECT_STREQ(ZynMediaDevice_getId(d), "camera0");
  EXPECT_EQ(ZynMediaDevice_setGroupId(d, "usb-1", -1), 0);
  EXPECT_STREQ(ZynMediaDevice_getGroupId(d), "usb-1");
  EXPECT_EQ(ZynMediaDevice_setId(d, nullptr, 0), 0);
  EXPECT_EQ(ZynMediaDevice_getId(d), nullptr);
  EXPECT_EQ(ZynMediaDevice_setLabel(nullptr, "x", -1), -1);
  EXPECT_EQ(ZynMediaDevice_new(nullptr, 3), nullptr);
  EXPECT_EQ(ZynMediaDevice_openStream(d, 0, 0, 0, nullptr), nullptr);  // no callback
  ZynMediaDevice_release(d);
  ZynMedia_release(m);
}

// Does not use the fixture, so no fake V4L is in place and the result depends on the host: the
// test needs a machine without a camera.
TEST(MediaOnThisMachine, TheRealTableFindsNoCameraAndEndsTheScanOnce) {
  ZynMedia *m = ZynMedia_new();
  DoneCount done;
  ASSERT_EQ(ZynMedia_scanDevices(m, onDone, &done), 0);
  EXPECT_EQ(done.calls, 1);
  EXPECT_EQ(ZynMedia_getDeviceCount(m), 0);
  ZynMedia_release(m);
}

}  // namespace
