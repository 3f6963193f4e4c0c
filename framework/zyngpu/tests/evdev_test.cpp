// Gamepads from evdev nodes, against scripted devices (a scratch directory for the input
// directory, pipes for the nodes), and the reader alone over any split of the record stream.
#include "zyngpu/evdev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "backend.h"
#include "evdevfake.h"
#include "gltest.h"
#include "zyngpu_internal.h"

namespace {

using L = std::vector<std::string>;
using gputest::FakeEvdevDevice;
using gputest::readerClosed;
std::string record(uint16_t type, uint16_t code, int32_t value) {
  return gputest::evdevRecord(type, code, value);
}

std::vector<std::string> got;
std::vector<void *> gotDevices;
int recordPad(void *, ZynGPUEvent *e, void *) {
  const int32_t t = ZynGPUEvent_getType(e);
  if (t < ZYNGPU_EVENT_GAMEPAD_SYNC || t > ZYNGPU_EVENT_GAMEPAD_BUTTON) return 0;
  got.push_back(std::to_string(t) + " " + std::to_string(ZynGPUEvent_getCode(e)) + " " +
                std::to_string(ZynGPUEvent_getValue(e)));
  gotDevices.push_back(ZynGPUEvent_getDevice(e));
  return 0;
}

class Evdev : public ::testing::Test {
 public:
  ~Evdev() override { delete backend_; }
  FakeEvdevDevice &addDevice(const std::string &node, dev_t rdev) { return fake.add(node, rdev); }
  // The application whose input manager scans the scratch directory now.
  ZynGPUApplication *app() {
    if (!backend_) {
      backend_ = new gputest::TestBackend;
      ZynGPUApplication_addEventHandler(backend_->app(), recordPad, nullptr);
    }
    return backend_->app();
  }
  L pass() {
    got.clear(), gotDevices.clear();
    ZynGPUApplication_iterate(app());
    return got;
  }
  static void write(const FakeEvdevDevice &d, const std::string &bytes) {
    ASSERT_TRUE(gputest::FakeEvdev::write(d, bytes));
  }
  // Destroyed before the fake: the application closes its pads while the table is in place.
  gputest::FakeEvdev fake;
  gputest::TestBackend *backend_ = nullptr;
};

TEST_F(Evdev, ProbeOpensGamepadsOnly) {
  FakeEvdevDevice &keyboard = addDevice("event0", 0x0d40);
  keyboard.keys = {KEY_A, KEY_B};
  FakeEvdevDevice &relative = addDevice("event1", 0x0d41);
  relative.types = {EV_SYN, EV_KEY, EV_REL};
  relative.keys = {BTN_JOYSTICK};
  addDevice("event2", 0x0d42).character = false;
  addDevice("event3", 0x0d43).name = "";
  addDevice("event4", 0x0d44).failing = EVIOCGID;
  addDevice("event5", 0x0d45).failing = EVIOCGBIT(EV_ABS, 8);
  FakeEvdevDevice &joystick = addDevice("event6", 0x0d46);
  joystick.keys = {BTN_TRIGGER, BTN_JOYSTICK};
  joystick.axes = {ABS_X, ABS_HAT0X, ABS_VOLUME};
  addDevice("event7", 0x0d47);  // the same name as event6: both live
  addDevice(".event8", 0x0d48);
  app();
  EXPECT_EQ(fake.devices[".event8"].readFd, -1) << "dot entries are not opened";
  EXPECT_EQ(fake.closes, 6) << "every rejected node is closed";
  EXPECT_EQ(fake.absQueries,
            (std::vector<unsigned long>{ABS_X, ABS_HAT0X, ABS_VOLUME, ABS_X, ABS_Y}));
  EXPECT_EQ(joystick.openFlags, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

  write(joystick, record(EV_KEY, BTN_TRIGGER, 1) + record(EV_SYN, SYN_REPORT, 0));
  write(fake.devices["event7"], record(EV_ABS, ABS_Y, -7));
  EXPECT_TRUE(readerClosed(keyboard.writeFd));
  L events = pass();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (L{"23 0 -1", "24 2 -7", "25 74 1"}));
  EXPECT_NE(gotDevices[0], nullptr);
}

TEST_F(Evdev, NodesCreatedOrMovedInLaterAreProbed) {
  app();
  FakeEvdevDevice &created = addDevice("event3", 0x0d53);
  pass();
  ASSERT_GE(created.readFd, 0);
  const std::string outside = fake.dir + "-staged";
  FILE *f = std::fopen(outside.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  FakeEvdevDevice &moved = fake.script("event5", 0x0d55);
  ASSERT_EQ(std::rename(outside.c_str(), (fake.dir + "/event5").c_str()), 0);
  pass();
  ASSERT_GE(moved.readFd, 0);
  write(created, record(EV_KEY, BTN_EAST, 1));
  write(moved, record(EV_KEY, BTN_SOUTH, 0));
  L events = pass();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (L{"25 87 0", "25 88 1"}));
}

// The reader alone over a pipe: what each byte stream posts.
struct Reads {
  int fds[2];
  zyngpu::detail::EvdevBuffer buffer{};
  L events;
  Reads() { EXPECT_EQ(pipe2(fds, O_NONBLOCK), 0); }
  ~Reads() { ::close(fds[0]), ::close(fds[1]); }
  static void sink(void *data, int32_t type, int32_t code, int32_t value) {
    static_cast<Reads *>(data)->events.push_back(std::to_string(type) + " " + std::to_string(code) +
                                                 " " + std::to_string(value));
  }
  int feed(const std::string &bytes) {
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    return zyngpu::detail::evdevRead(&buffer, fds[0], sink, this);
  }
};

TEST_F(Evdev, ReaderMapsCodesThroughBothTables) {
  struct Case {
    uint16_t type, code;
    const char *event;  // null: nothing posted
  };
  const Case cases[] = {
      {EV_SYN, SYN_REPORT, "23 0 -1"},
      {EV_SYN, SYN_DROPPED, nullptr},
      {EV_SYN, SYN_CONFIG, nullptr},
      {EV_MSC, MSC_SCAN, nullptr},
      {EV_REL, REL_X, nullptr},
      {EV_ABS, ABS_X, "24 1 5"},
      {EV_ABS, ABS_BRAKE, "24 11 5"},
      {EV_ABS, 11, nullptr},
      {EV_ABS, ABS_HAT0X, "24 12 5"},
      {EV_ABS, ABS_HAT3Y, "24 19 5"},
      {EV_ABS, ABS_PRESSURE, "24 20 5"},
      {EV_ABS, ABS_TOOL_WIDTH, "24 24 5"},
      {EV_ABS, 29, nullptr},
      {EV_ABS, ABS_VOLUME, "24 25 5"},
      {EV_ABS, ABS_MISC, nullptr},
      {EV_KEY, BTN_0, "25 1 5"},
      {EV_KEY, BTN_9, "25 10 5"},
      {EV_KEY, KEY_HOMEPAGE, "25 32 5"},
      {EV_KEY, KEY_BACK, "25 33 5"},
      {EV_KEY, KEY_FORWARD, "25 34 5"},
      {EV_KEY, KEY_A, nullptr},
      {EV_KEY, BTN_LEFT, "25 64 5"},
      {EV_KEY, BTN_TASK, "25 71 5"},
      {EV_KEY, BTN_GEAR_DOWN, "25 72 5"},
      {EV_KEY, BTN_GEAR_UP, "25 73 5"},
      {EV_KEY, BTN_TRIGGER, "25 74 5"},
      {EV_KEY, BTN_BASE6, "25 85 5"},
      {EV_KEY, 300, nullptr},
      {EV_KEY, BTN_DEAD, "25 86 5"},
      {EV_KEY, BTN_SOUTH, "25 87 5"},
      {EV_KEY, BTN_THUMBR, "25 101 5"},
      {EV_KEY, 319, nullptr},
      {EV_KEY, BTN_TOOL_PEN, "25 102 5"},
      {EV_KEY, BTN_TOOL_QUADTAP, "25 117 5"},
  };
  for (const Case &c : cases) {
    Reads r;
    EXPECT_EQ(r.feed(record(c.type, c.code, 5)), 0);
    EXPECT_EQ(r.events, c.event ? L{c.event} : L{}) << c.type << " " << c.code;
  }
}

TEST_F(Evdev, ReaderKeepsPartialRecordsAcrossReads) {
  Reads r;
  const std::string a = record(EV_KEY, BTN_SOUTH, 1), b = record(EV_ABS, ABS_Y, -300);
  r.feed(a + b.substr(0, 6));
  EXPECT_EQ(r.events, L{"25 87 1"});
  EXPECT_EQ(r.buffer.used, 6u);
  r.feed(b.substr(6));
  EXPECT_EQ(r.events, (L{"25 87 1", "24 2 -300"}));

  // The same stream in every split gives the same events.
  const std::string stream = a + b + record(EV_MSC, MSC_SCAN, 9) + record(EV_SYN, SYN_REPORT, 0);
  const L want{"25 87 1", "24 2 -300", "23 0 -1"};
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Reads s;
    s.feed(stream.substr(0, cut));
    s.feed(stream.substr(cut));
    EXPECT_EQ(s.events, want) << "cut at " << cut;
    EXPECT_EQ(s.buffer.used, 0u);
  }
  // A buffer's worth and more arrive over as many reads as it takes.
  Reads big;
  std::string many;
  for (int i = 0; i < 40; ++i) many += record(EV_ABS, ABS_X, i);
  big.feed(many);
  while (big.events.size() < 40 &&
         zyngpu::detail::evdevRead(&big.buffer, big.fds[0], Reads::sink, &big) == 0) {
  }
  ASSERT_EQ(big.events.size(), 40u);
  EXPECT_EQ(big.events.back(), "24 1 39");
}

TEST_F(Evdev, ReadsThatFindNothingKeepThePad) {
  FakeEvdevDevice &pad = addDevice("event0", 0x0d60);
  app();
  pad.readErrors = {EAGAIN, EINTR};
  write(pad, record(EV_KEY, BTN_SOUTH, 1));
  EXPECT_EQ(pass(), L{});
  EXPECT_EQ(pass(), L{});
  EXPECT_EQ(pass(), L{"25 87 1"});
}

// A pad that reads the end of its stream (the writer hung up) or an error: one log line, then no
// more reads from it, and events already posted still name it.
void endsOnce(Evdev &t, int error);

TEST_F(Evdev, EndOfFileEndsThePad) { endsOnce(*this, 0); }
TEST_F(Evdev, ReadErrorEndsThePad) { endsOnce(*this, EIO); }

// A pad whose writer hung up after writing more than one read takes: everything it wrote is
// delivered and the pad ends in that same pass.
TEST_F(Evdev, HangUpWithDataLeftReadsItThenEnds) {
  FakeEvdevDevice &pad = addDevice("event0", 0x0d78);
  app();
  gputest::LogLevel level(3);
  gputest::StderrCapture log;
  std::string many;
  for (int i = 0; i < 40; ++i) many += record(EV_ABS, ABS_X, i);
  write(pad, many);
  ::close(pad.writeFd);
  pad.writeFd = -1;
  const L first = pass();
  ASSERT_EQ(first.size(), 40u);
  EXPECT_EQ(first.back(), "24 1 39");
  EXPECT_EQ(gputest::countOf(log.text(), "delete gamepad"), 1) << "ended in the same pass";
  EXPECT_EQ(pass(), L{});
  EXPECT_EQ(gputest::countOf(log.text(), "delete gamepad"), 1);
}

TEST_F(Evdev, MissingPrivateStateIsLogged) {
  FakeEvdevDevice &pad = addDevice("event0", 0x0d80);
  app();
  write(pad, record(EV_KEY, BTN_SOUTH, 1));
  ASSERT_EQ(pass(), L{"25 87 1"});
  auto *gamepad = static_cast<ZynGPUInputGamepad *>(gotDevices.at(0));
  void *state = ZynGPUInputGamepad_getData(gamepad);
  ZynGPUInputGamepad_setData(gamepad, nullptr);
  {
    gputest::StderrCapture log;
    write(pad, record(EV_KEY, BTN_SOUTH, 0));
    EXPECT_EQ(pass(), L{});
    EXPECT_EQ(gputest::countOf(log.text(), "missing internal state for gamepad input device"), 1);
  }
  ZynGPUInputGamepad_setData(gamepad, state);
  EXPECT_EQ(pass(), L{"25 87 0"});
}

TEST_F(Evdev, ShutdownClosesEveryPad) {
  FakeEvdevDevice &a = addDevice("event0", 0x0d90);
  FakeEvdevDevice &b = addDevice("event1", 0x0d91);
  app();
  ASSERT_GE(a.readFd, 0);
  ASSERT_GE(b.readFd, 0);
  delete backend_;
  backend_ = nullptr;
  // Both read ends are closed: the pipes report their reader gone.
  for (FakeEvdevDevice *d : {&a, &b}) EXPECT_TRUE(readerClosed(d->writeFd));
}

// The manager's own poll still runs the provider after its shutdown: a node plugged in then must
// not start a new device map, which a pad an event still holds would later unlink its stale
// entry from (and whose new pads would hold the provider for ever).
TEST_F(Evdev, ShutDownProviderTakesNoNewPads) {
  FakeEvdevDevice &pad = addDevice("event0", 0x0db0);
  app();
  write(pad, record(EV_KEY, BTN_SOUTH, 1));
  ASSERT_EQ(pass(), L{"25 87 1"});
  auto *held = static_cast<ZynGPUInputGamepad *>(gotDevices.at(0));
  ZynGPUInputGamepad_retain(held);  // as an event not yet delivered would
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(app());
  ASSERT_EQ(ZynGPUInputManager_shutdown(m), 0);
  FakeEvdevDevice &later = addDevice("event1", 0x0db1);
  ZynGPUInputManager_poll(m, app(), 0);
  EXPECT_TRUE(later.readFd < 0 || readerClosed(later.writeFd)) << "not taken after shutdown";
  ::close(pad.writeFd);  // the held pad's end of file
  pad.writeFd = -1;
  ZynGPUInputManager_poll(m, app(), 0);
  ZynGPUInputManager_poll(m, app(), 0);
  ZynGPUInputGamepad_release(held);
}

TEST_F(Evdev, NodeSeenAgainReplacesItsPad) {
  FakeEvdevDevice &pad = addDevice("event0", 0x0da0);
  app();
  const int first = pad.readFd;
  ZynGPUInputProvider *provider = nullptr;
  write(pad, record(EV_KEY, BTN_SOUTH, 1));
  pass();
  auto *old = static_cast<ZynGPUInputGamepad *>(gotDevices.at(0));
  ZynGPUInputGamepad_retain(old);  // as an event not yet delivered would
  provider = ZynGPUInputGamepad_getProvider(old);
  const int oldWriter = pad.writeFd;
  ASSERT_EQ(ZynGPUEvdev_openDevice(provider, "event0"), 0);
  EXPECT_NE(pad.readFd, first);
  EXPECT_TRUE(readerClosed(oldWriter)) << "the old descriptor is closed";
  ::close(oldWriter);
  write(pad, record(EV_KEY, BTN_SOUTH, 0));
  EXPECT_EQ(pass(), L{"25 87 0"});
  EXPECT_NE(gotDevices.at(0), old);
  ZynGPUInputGamepad_release(old);
}

// ---- The gamepad object ----

std::vector<std::string> order;
void hookSeesProvider(ZynGPUInputGamepad *g) {
  order.push_back(
      ZynGPUInputProvider_isInstance(ZynGPUInputGamepad_getProvider(g)) ? "hook+provider" : "hook");
}
void providerGone(ZynGPUInputProvider *) { order.push_back("provider destroyed"); }

TEST_F(Evdev, GamepadPostsThroughItsProvidersManager) {
  EXPECT_EQ(ZynGPUInputGamepad_new(nullptr), nullptr);
  EXPECT_EQ(ZynGPUInputGamepad_postButton(nullptr, 86, 1), -1);
  EXPECT_EQ(ZynGPUInputGamepad_getProvider(nullptr), nullptr);
  EXPECT_EQ(ZynGPUInputGamepad_setData(nullptr, nullptr), -1);

  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(app());
  got.clear(), gotDevices.clear();
  ZynGPUInputProvider *provider = ZynGPUInputProvider_new(m);
  ZynGPUInputGamepad *g = ZynGPUInputGamepad_new(provider);
  EXPECT_EQ(ZynGPUInputGamepad_postButton(g, 86, 1), 0);
  ZynGPUApplication_dispatchEvents(app());
  EXPECT_EQ(got, L{"25 86 1"});
  EXPECT_EQ(gotDevices, std::vector<void *>{g});

  // A provider whose manager is gone posts nothing.
  ZynGPUInputProvider *orphan = ZynGPUInputProvider_new(nullptr);
  ZynGPUInputGamepad *lost = ZynGPUInputGamepad_new(orphan);
  EXPECT_EQ(ZynGPUInputGamepad_postSync(lost), -1);
  EXPECT_EQ(ZynGPUInputGamepad_postAxis(lost, 1, 2), -1);

  // Destruction runs the hook while the provider is still held.
  order.clear();
  ZynGPUInputProvider_setDestroyCallback(orphan, providerGone);
  ZynGPUInputGamepad_setDestroyCallback(lost, hookSeesProvider);
  ZynGPUInputProvider_release(orphan);
  EXPECT_EQ(order, L{});
  ZynGPUInputGamepad_release(lost);
  EXPECT_EQ(order, (L{"hook+provider", "provider destroyed"}));

  ZynGPUInputGamepad_release(g);
  ZynGPUInputProvider_release(provider);
}

void endsOnce(Evdev &t, int error) {
  FakeEvdevDevice &pad = t.addDevice("event0", 0x0d70);
  t.app();
  gputest::LogLevel level(3);
  gputest::StderrCapture log;
  t.write(pad, record(EV_KEY, BTN_SOUTH, 1));
  ASSERT_EQ(t.pass(), L{"25 87 1"});
  auto *gamepad = static_cast<ZynGPUInputGamepad *>(gotDevices.at(0));
  ZynGPUInputGamepad_retain(gamepad);  // an event still naming it
  if (error) {
    pad.readErrors = {error};
    t.write(pad, record(EV_KEY, BTN_SOUTH, 0));
  } else {
    ::close(pad.writeFd);
    pad.writeFd = -1;
  }
  EXPECT_EQ(t.pass(), L{});
  EXPECT_EQ(t.pass(), L{});
  EXPECT_EQ(gputest::countOf(log.text(), "delete gamepad " + gputest::pointerText(gamepad)), 1);
  EXPECT_EQ(ZynGPUInputGamepad_postSync(gamepad), 0) << "the object itself still works";
  ZynGPUInputGamepad_release(gamepad);
}

}  // namespace
