// Processors on their worker: started by the first frame, missing frames while busy, failing for
// good, closing while a callback runs; and the frame producer record.
#include "zynmedia/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "zynmedia/media.h"
#include "zynmedia/stream.h"
#include "zyntensor/tensor.h"

namespace {

using Clock = std::chrono::steady_clock;

// A one-way gate: once open() has run, each waiting and later wait() returns, and nothing closes
// it again. It therefore does not matter whether the test opens it before or after the worker gets
// there.
class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    // The predicate covers both a wakeup without a cause and a gate that was opened before the
    // wait began.
    cv_.wait(l, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Checks the condition about every millisecond for up to 10 seconds, so a state the worker never
// reaches fails the test instead of hanging it. The condition runs on the calling thread and may
// be called many times, so it must have no side effects.
template <typename F>
bool eventually(F condition) {
  for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check, since the condition may have come true during the final sleep.
  return condition();
}

// A stream whose back end always has a frame: every request and poll yields a new one.
ZynMediaFrame *grabAlways(ZynMediaStream *s) {
  ZynMediaFrame *f = ZynMediaStream_newFrame(s);
  ZynMediaFrame_setFormat(f, 2, 2, ZYN_MEDIA_FRAME_RGB);
  return f;
}
int requestOk(ZynMediaStream *) { return 0; }

// Holds one reference each to a media object, a device and a stream. The stream is set to open by
// hand and has no open operation, so a capture goes straight to request and grab.
struct Camera {
  Camera() {
    media = ZynMedia_new();
    device = ZynMediaDevice_new(media, 3);
    stream = ZynMediaStream_new(device);
    ZynMediaStreamOps *ops = ZynMediaStream_getOps(stream);
    ops->request = requestOk;
    ops->grab = grabAlways;
    ZynMediaStream_setState(stream, ZYN_MEDIA_STREAM_OPEN);
  }
  ~Camera() {
    // The processors are stopped while the stream is still held; then the references go in the
    // reverse order of creation. The stream may be null here, because one test releases it itself.
    ZynMediaStream_stopProcessors(stream);
    ZynMediaStream_release(stream);
    ZynMediaDevice_release(device);
    ZynMedia_release(media);
  }
  // One capture; the id of the frame that became current.
  uint64_t capture() {
    ZynMediaStream_requestFrame(stream);
    EXPECT_EQ(ZynMediaStream_poll(stream), 1);
    ZynMediaFrame *f = ZynMediaStream_getFrame(stream);
    uint64_t id = ZynMediaFrame_getId(f);
    // getFrame hands out a reference, so it is given back here and only the id leaves. A frame
    // kept across captures could not be refilled.
    ZynMediaFrame_release(f);
    return id;
  }
  ZynMedia *media;
  ZynMediaDevice *device;
  ZynMediaStream *stream;
};

// The data pointer of both callbacks, shared by the worker and the test thread. The gate switches
// and results are set before attach(), the flags that change while the worker runs are atomic, and
// the list has its mutex. It must live for as long as a callback can still use it.
struct Work {
  Latch startGate;
  std::atomic<bool> gateStart{false};
  int startResult = 0;
  Latch processGate;
  std::atomic<bool> gateProcess{false};
  std::atomic<bool> inProcess{false};
  int processResult = 0;
  std::mutex m;
  // Guarded by m; tests read it through processed().
  std::vector<uint64_t> processed;
};

int onStart(ZynMediaProcessor *, void *data) {
  auto *w = static_cast<Work *>(data);
  // Parks the worker inside the start callback, which holds the processor in its starting state
  // until the test opens the gate.
  if (w->gateStart) w->startGate.wait();
  return w->startResult;
}

int onProcess(ZynMediaProcessor *p, void *data, ZynMediaFrame *frame) {
  auto *w = static_cast<Work *>(data);
  // While the callback runs, the processor's current frame is the one passed in. The getter adds a
  // reference, which has to be released.
  ZynMediaFrame *same = ZynMediaProcessor_getFrame(p);
  EXPECT_EQ(same, frame);
  ZynMediaFrame_release(same);
  {
    // The lock ends before the wait on processGate below; held across it, it would block a test
    // that calls processed() while the callback is parked.
    std::lock_guard<std::mutex> l(w->m);
    w->processed.push_back(ZynMediaFrame_getId(frame));
  }
  // Set after the id is recorded, so a test that sees true also finds this frame in the list.
  w->inProcess = true;
  if (w->gateProcess) w->processGate.wait();
  w->inProcess = false;
  return w->processResult;
}

// The callbacks are in place before the processor is added, as the next capture can already start
// it. The caller owns the returned reference besides the one the stream keeps.
ZynMediaProcessor *attach(Camera &cam, Work &work) {
  ZynMediaProcessor *p = ZynMediaProcessor_new(cam.stream);
  ZynMediaProcessor_setStartCallback(p, onStart, &work);
  ZynMediaProcessor_setProcessCallback(p, onProcess, &work);
  EXPECT_EQ(ZynMediaStream_addProcessor(cam.stream, p), 0);
  return p;
}

// Copies the list under the lock, so the result can be compared while the worker goes on.
std::vector<uint64_t> processed(Work &w) {
  std::lock_guard<std::mutex> l(w.m);
  return w.processed;
}

TEST(Processor, TheFirstFrameStartsItAndLaterOnesAreProcessedWhenReady) {
  Camera cam;
  Work work;
  // Without the gate the start could finish before the checks below, and the starting state and
  // the missed second frame would depend on timing.
  work.gateStart = true;
  ZynMediaProcessor *p = attach(cam, work);
  EXPECT_EQ(ZynMediaProcessor_getState(p), ZYN_MEDIA_PROCESSOR_NEW);
  cam.capture();  // frame 1 starts it
  EXPECT_EQ(ZynMediaProcessor_getState(p), ZYN_MEDIA_PROCESSOR_STARTING);
  cam.capture();  // still starting: frame 2 is missed
  work.startGate.open();
  ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
  // Of three captures only this one reaches the process callback: the first just starts the
  // processor and the second comes while it is starting.
  uint64_t third = cam.capture();
  ASSERT_TRUE(eventually([&] { return processed(work).size() == 1; }));
  // The list grows inside the callback, before the processor is done with the frame. Waiting for
  // ready again is what makes the check for a null frame below reliable.
  ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReadyAlias(p) == 1; }));
  EXPECT_EQ(processed(work), (std::vector<uint64_t>{third}));
  EXPECT_EQ(ZynMediaProcessor_getFrame(p), nullptr);  // dropped once processed
  ZynMediaProcessor_release(p);
}

TEST(Processor, ABusyProcessorMissesFrames) {
  Camera cam;
  Work work;
  work.gateProcess = true;
  ZynMediaProcessor *p = attach(cam, work);
  cam.capture();
  ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
  // The second capture, but the first to be processed, since the one before it was used up by the
  // start.
  uint64_t first = cam.capture();
  ASSERT_TRUE(eventually([&] { return work.inProcess.load(); }));
  // Both captures pass while the callback is parked. They are not queued for later, so the final
  // list holds only first and next.
  cam.capture();
  cam.capture();
  EXPECT_EQ(ZynMediaProcessor_getState(p), ZYN_MEDIA_PROCESSOR_PROCESSING);
  ZynMediaFrame *frame = ZynMediaStream_getFrame(cam.stream);
  EXPECT_EQ(ZynMediaProcessor_submit(p, frame), 0);  // busy: 0, the frame is not taken
  ZynMediaFrame_release(frame);
  work.processGate.open();
  ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
  uint64_t next = cam.capture();
  ASSERT_TRUE(eventually([&] { return processed(work).size() == 2; }));
  EXPECT_EQ(processed(work), (std::vector<uint64_t>{first, next}));
  ZynMediaProcessor_release(p);
}

TEST(Processor, FailingCallbacksFailItForGood) {
  // The first round lets the start callback return 1; in the second the start succeeds and the
  // process callback returns 1.
  for (bool failStart : {true, false}) {
    Camera cam;
    Work work;
    (failStart ? work.startResult : work.processResult) = 1;
    ZynMediaProcessor *p = attach(cam, work);
    cam.capture();
    // A failing process callback needs one more capture, because the first frame only starts the
    // processor.
    if (!failStart) {
      ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
      cam.capture();
    }
    ASSERT_TRUE(
        eventually([&] { return ZynMediaProcessor_getState(p) == ZYN_MEDIA_PROCESSOR_FAILED; }));
    // 0 when the start failed and 1 when processing failed, as the callback records the id before
    // it returns its result.
    size_t seen = processed(work).size();
    cam.capture();
    cam.capture();
    EXPECT_EQ(processed(work).size(), seen);
    EXPECT_EQ(ZynMediaProcessor_start(p), -1);
    ZynMediaProcessor_release(p);
  }
}

TEST(Processor, CloseReturnsWhileACallbackStillRuns) {
  Camera cam;
  Work work;
  work.gateProcess = true;
  ZynMediaProcessor *p = attach(cam, work);
  cam.capture();
  ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
  cam.capture();
  ASSERT_TRUE(eventually([&] { return work.inProcess.load(); }));
  ZynWeakRef *alive = ZynObject_weakRef(p);

  auto start = Clock::now();
  // The process callback is parked on its gate during this whole call, so a return shows that
  // closing does not wait for it to end.
  EXPECT_EQ(ZynMediaStream_stopProcessors(cam.stream), 0);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_LT(took.count(), 2000);  // about 200 ms on a quiet machine
  EXPECT_EQ(ZynMediaProcessor_getState(p), ZYN_MEDIA_PROCESSOR_CLOSED);
  // Closing drops the link to the stream, although the stream still keeps the processor attached.
  EXPECT_EQ(ZynMediaProcessor_getStream(p), nullptr);
  cam.capture();  // closed processors stay attached and ignore frames

  // The late task holds the last reference to the processor besides the stream's map; it ends
  // after the owner let go.
  ZynMediaProcessor_release(p);
  work.processGate.open();
  ASSERT_TRUE(eventually([&] { return !work.inProcess.load(); }));
  // The late end of the callback must not move the processor out of closed. Reading p after the
  // release above relies on the reference in the stream's map.
  EXPECT_EQ(ZynMediaProcessor_getState(p), ZYN_MEDIA_PROCESSOR_CLOSED);
  ZynWeakRef_release(alive);
}

TEST(Processor, StoppingTheProcessorsOfAStoppedOrFailedStreamLetsItGo) {
  for (int32_t end : {ZYN_MEDIA_STREAM_STOPPED, ZYN_MEDIA_STREAM_FAILED}) {
    Camera cam;
    Work work;
    ZynMediaProcessor *p = attach(cam, work);
    cam.capture();  // starts it on its worker
    ASSERT_TRUE(eventually([&] { return ZynMediaProcessor_isReady(p) == 1; }));
    // Leaves the stream's own reference, so the processor lives on while stream and processor can
    // hold each other.
    ZynMediaProcessor_release(p);
    if (end == ZYN_MEDIA_STREAM_STOPPED) {
      EXPECT_EQ(ZynMediaStream_stop(cam.stream), 0);
    } else {
      ZynMediaStream_setState(cam.stream, end);
    }
    // The weak reference is taken while the stream is alive. If it yields null after the last
    // release below, nothing else, the processor included, still held the stream.
    ZynWeakRef *alive = ZynObject_weakRef(cam.stream);
    EXPECT_EQ(ZynMediaStream_stopProcessors(cam.stream), 0);
    ZynMediaStream_release(cam.stream);
    // Keeps the Camera destructor from releasing the stream a second time.
    cam.stream = nullptr;
    void *still = ZynWeakRef_get(alive);
    EXPECT_EQ(still, nullptr) << "state " << end << ": the processor still holds the stream";
    // A non-null result is a new reference, so it is given back even when the check has failed.
    if (still != nullptr) ZynObject_releaseAny(still);
    ZynWeakRef_release(alive);
  }
}

TEST(Processor, AttachmentAndTheCallersOwnFields) {
  Camera a, b;
  ZynMediaProcessor *p = ZynMediaProcessor_new(a.stream);
  // The refusal leaves the processor unattached, so its own stream still accepts it on the next
  // line.
  EXPECT_EQ(ZynMediaStream_addProcessor(b.stream, p), -1);  // made for another stream
  EXPECT_EQ(ZynMediaStream_addProcessor(a.stream, p), 0);
  EXPECT_EQ(ZynMediaProcessor_new(nullptr), nullptr);

  ZynValue *v = ZynValue_newInt(5);
  EXPECT_EQ(ZynMediaProcessor_setProperty(p, "n", v), 0);
  // Stored through the alias and read below with getProperty: both names work on the same
  // properties.
  EXPECT_EQ(ZynMediaProcessor_setPropertyAlias(p, "device", a.device), 0);
  ZynValue *got = ZynMediaProcessor_getPropertyValue(p, "n");
  // The same object comes back, not a copy, with a reference for the caller.
  EXPECT_EQ(got, v);
  ZynValue_release(got);
  EXPECT_EQ(ZynMediaProcessor_getPropertyValue(p, "device"), nullptr);  // not a ZynValue
  void *device = ZynMediaProcessor_getProperty(p, "device");
  EXPECT_EQ(device, a.device);
  ZynObject_releaseAny(device);
  ZynValue_release(v);

  ZynTensorSet *set = ZynTensorSet_new();
  EXPECT_EQ(ZynMediaProcessor_setTensors(p, set), 0);
  ZynTensorSet *back = ZynMediaProcessor_getTensors(p);
  EXPECT_EQ(back, set);
  ZynTensorSet_release(back);
  ZynTensorSet_release(set);
  EXPECT_EQ(ZynMediaProcessor_setObject(p, a.media), 0);
  void *object = ZynMediaProcessor_getObject(p);
  EXPECT_EQ(object, a.media);
  ZynObject_releaseAny(object);
  int tag = 0;
  ZynMediaProcessor_setUserData(p, &tag);
  EXPECT_EQ(ZynMediaProcessor_getUserData(p), &tag);
  EXPECT_EQ(ZynMediaProcessor_setThread(p), 0);
  ZynMediaStream *s = ZynMediaProcessor_getStream(p);
  EXPECT_EQ(s, a.stream);
  ZynMediaStream_release(s);
  ZynMediaProcessor_release(p);
}

TEST(Producer, TheRecordMovesFromWaitingToWritingToWritten) {
  Camera cam;
  EXPECT_EQ(ZynMediaProducer_getBuffer(cam.stream, 4, 4), nullptr);  // no record yet
  EXPECT_EQ(ZynMediaProducer_commit(cam.stream), -1);
  ASSERT_EQ(ZynMediaProducer_attach(cam.stream), 0);
  EXPECT_EQ(ZynMediaProducer_attach(cam.stream), -1);
  // A refused size leaves the record waiting, which is why the 3 x 2 request after it succeeds.
  EXPECT_EQ(ZynMediaProducer_getBuffer(cam.stream, 0, 4), nullptr);  // 0 x 0: nothing to write
  uint8_t *buffer = ZynMediaProducer_getBuffer(cam.stream, 3, 2);
  ASSERT_NE(buffer, nullptr);
  // For 3 x 2 that is 24 bytes, so index 23 is the last one.
  buffer[3 * 2 * 4 - 1] = 1;  // the whole width x height x 4 bytes are there
  EXPECT_EQ(ZynMediaProducer_getBuffer(cam.stream, 3, 2), nullptr);  // being written
  EXPECT_EQ(ZynMediaProducer_commit(cam.stream), 0);
  EXPECT_EQ(ZynMediaProducer_getBuffer(cam.stream, 3, 2), nullptr);  // written

  // Opening: only a stream in state 1 moves, to 2 or to 4.
  ZynMediaProducer_opened(cam.stream, 1);
  // An already open stream stays open here, whereas setting the open state a second time with
  // setState would fail it.
  EXPECT_EQ(ZynMediaStream_getState(cam.stream), ZYN_MEDIA_STREAM_OPEN);
  ZynMediaStream_setState(cam.stream, ZYN_MEDIA_STREAM_OPENING);
  ZynMediaProducer_opened(cam.stream, 1);
  EXPECT_EQ(ZynMediaStream_getState(cam.stream), ZYN_MEDIA_STREAM_OPEN);
  ZynMediaStream_setState(cam.stream, ZYN_MEDIA_STREAM_OPENING);
  // The second argument is the outcome of the opening: 1 led to open above, 0 leads to failed.
  ZynMediaProducer_opened(cam.stream, 0);
  EXPECT_EQ(ZynMediaStream_getState(cam.stream), ZYN_MEDIA_STREAM_FAILED);
}

}  // namespace
