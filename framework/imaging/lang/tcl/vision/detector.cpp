// The Detector: a classifier network, its lazily made runtime and a frame, classified with the
// frame letterboxed into the network's input size.
#include "lumora/detector.h"

#include <cstdio>

#include "lumora/tensor.h"
#include "zynmind/zynmind.h"
#include "zynsal/clock.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Classifies one frame at a time with a network whose runtime is built on first use. A caller
// loads a network and sets a frame, in either order; Detector_classify then prepares the runtime,
// scales the frame to the network's input size and copies out classes and scores. Network, runtime
// and frame belong to the Detector, and a new network discards the runtime made for the old one.
// Frame changes, runtime creation and classification take the detector's mutex through Hold, which
// also keeps a reference for the same span.
constexpr const char *kTag = "lumora::detect";

// The size is read once when the frame is set, so the size getters need not lock the bitmap. The
// struct owns one reference to the bitmap, which freeFrame drops.
struct DetectorFrame {
  uint32_t width, height;
  LumoraBitmap *bitmap;
};

}  // namespace

// The runtime is null until Detector_prepareRuntime makes it and is valid only for the network
// beside it, so the two are replaced together. A null network or frame means that none is set.
struct Detector {
  ZynMutex *mutex;
  DetectorFrame *frame;
  ZynCNN *network;
  ZynCNNRuntime *runtime;
  void *predictor;  // no shape predictor in this build
};

namespace {

void freeFrame(DetectorFrame *frame) {
  if (!frame) return;
  LumoraBitmap_release(frame->bitmap);
  ZynMem_free(frame);
}

// Clears the fields before anything else, so a failed start leaves no stray pointers. Null reports
// that the mutex could not be made.
void *detectorInit(void *object, int32_t) {
  auto *d = static_cast<Detector *>(object);
  *d = Detector{};
  d->mutex = ZynMutex_create();
  return d->mutex ? d : nullptr;
}

void detectorDestroy(void *object) {
  auto *d = static_cast<Detector *>(object);
  // The runtime goes before the network it was made from, and the mutex goes last.
  freeFrame(d->frame);
  ZynCNNRuntime_release(d->runtime);
  ZynCNN_release(d->network);
  ZynMutex_free(d->mutex);
  *d = Detector{};
}

// A reference and the mutex for the scope; held() is false when either failed.
class Hold {
 public:
  // Locking is tried only after the retain has succeeded, so a null or dying detector is not
  // touched.
  explicit Hold(Detector *d) : d_(Detector_retain(d)) { locked_ = d_ && Detector_lock(d_) == 0; }
  ~Hold() {
    // Unlock comes first: the release may drop the last reference, and that destroys the mutex.
    if (locked_) Detector_unlock(d_);
    Detector_release(d_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;
  bool held() const { return locked_; }

 private:
  Detector *d_;
  bool locked_ = false;
};

// Puts a loaded network (or null) in place of the old one and its runtime.
void replaceNetwork(Detector *d, ZynCNN *network) {
  ZynCNNRuntime_release(d->runtime);
  // Clearing the pointer is what makes the next Detector_prepareRuntime build a runtime for the
  // new network.
  d->runtime = nullptr;
  ZynCNN_release(d->network);
  d->network = network;
}

void logLoaded(uint64_t t0) {
  // Whole milliseconds, rounded down: 2,500,000 ns is logged as 2ms.
  ZynLog_print(ZYN_LOG_DEBUG, kTag, "loaded network in %ldms",
               long((ZynClock_monotonicNanos() - t0) / 1000000));
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(Detector, "Detector", sizeof(Detector), detectorInit, detectorDestroy, nullptr)

Detector *Detector_new(void) { return static_cast<Detector *>(Detector_alloc()); }

// Returns 0 on success and -1 for a null detector, a missing mutex or any failure of the mutex
// itself.
int Detector_lock(Detector *detector) {
  if (!detector || !detector->mutex) return -1;
  return ZynMutex_lock(detector->mutex) == 0 ? 0 : -1;
}

int Detector_unlock(Detector *detector) {
  if (!detector || !detector->mutex) return -1;
  return ZynMutex_unlock(detector->mutex) == 0 ? 0 : -1;
}

// The new network is loaded completely before the old one is given up, so a failed load returns -1
// and leaves the detector as it was. A null modelPath unloads the current network and succeeds.
int Detector_loadNetworkFile(Detector *detector, const char *modelPath, const char *labelsPath) {
  if (!detector) return -1;
  ZynCNN *network = nullptr;
  if (modelPath) {
    const uint64_t t0 = ZynClock_monotonicNanos();
    network = ZynCNN_new();
    if (!network || ZynCNN_loadFile(network, modelPath, nullptr) != 0) {
      ZynCNN_release(network);
      return -1;
    }
    logLoaded(t0);
  }
  if (network && labelsPath) {
    // Labels are optional: a file that does not open is passed over and the network is still
    // installed. The first line becomes the label of index 0.
    if (FILE *f = fopen(labelsPath, "rb")) {
      ZynStream *stream = ZynStream_newFile(f, 0);
      ZynCNN_loadLabels(network, stream, 0);
      ZynStream_release(stream);
      fclose(f);
    }
  }
  replaceNetwork(detector, network);
  return 0;
}

// Follows the same rules as the file variant, with a null stream to unload. The stream stays the
// caller's and is not released here.
int Detector_loadNetworkStream(Detector *detector, ZynStream *stream) {
  if (!detector) return -1;
  ZynCNN *network = nullptr;
  if (stream) {
    const uint64_t t0 = ZynClock_monotonicNanos();
    network = ZynCNN_new();
    if (!network || ZynCNN_loadStream(network, stream, nullptr) != 0) {
      ZynCNN_release(network);
      return -1;
    }
    logLoaded(t0);
  }
  replaceNetwork(detector, network);
  return 0;
}

int Detector_setFrame(Detector *detector, LumoraBitmap *bitmap) {
  Hold hold(detector);
  if (!hold.held()) return -1;
  // The old frame goes first, so a failure further down leaves the detector without a frame and
  // not with the previous one. A null bitmap is the way to clear it.
  freeFrame(detector->frame);
  detector->frame = nullptr;
  if (!bitmap) return 0;
  if (!LumoraBitmap_retain(bitmap)) return -1;
  auto *frame = static_cast<DetectorFrame *>(ZynMem_alloc(sizeof(DetectorFrame)));
  if (!frame) {
    LumoraBitmap_release(bitmap);
    return -1;
  }
  *frame = DetectorFrame{0, 0, bitmap};
  // If the bitmap cannot be locked, the size stays 0x0 but the frame is still set and the call
  // succeeds. Classification does not use these two numbers.
  if (LumoraBitmap_lock(bitmap) == 0) {
    frame->width = uint32_t(LumoraBitmap_getVisibleWidth(bitmap));
    frame->height = uint32_t(LumoraBitmap_getVisibleHeight(bitmap));
    LumoraBitmap_unlock(bitmap);
  }
  detector->frame = frame;
  return 0;
}

uint32_t Detector_getFrameWidth(Detector *detector) {
  return detector && detector->frame ? detector->frame->width : 0;
}

uint32_t Detector_getFrameHeight(Detector *detector) {
  return detector && detector->frame ? detector->frame->height : 0;
}

const char *Detector_getLabel(Detector *detector, int32_t index) {
  return detector ? ZynCNN_getLabel(detector->network, index) : nullptr;
}

int Detector_prepareRuntime(Detector *detector) {
  Hold hold(detector);
  if (!hold.held()) return 0;
  // An existing runtime is kept, so repeated calls cost little. If creation fails the pointer
  // stays null and the next call tries again.
  if (detector->network && !detector->runtime) {
    detector->runtime = ZynCNNRuntime_new(detector->network);
    if (!detector->runtime) return -1;
    // OpenCL is switched off before the preparation, so the layers are prepared with that setting.
    ZynCNNRuntime_setOpenCL(detector->runtime, 0);
    ZynCNNRuntime_prepare(detector->runtime);
  }
  return 0;
}

// Returns the number of results, at most maximum, and 0 when nothing could be classified. Both
// arrays need room for maximum entries; either may be null if the caller does not want it.
int32_t Detector_classify(Detector *detector, int32_t maximum, int32_t *classes, float *scores) {
  if (!Detector_retain(detector)) {
    ZynLog_print(ZYN_LOG_ERROR, kTag, "reference to detector not available");
    return 0;
  }
  // Runs before the Hold below because it takes the mutex itself. Its result is not needed here:
  // the check for a runtime further down covers a failure.
  Detector_prepareRuntime(detector);
  ZynCNNClassify *result = nullptr;
  {
    // The lock spans the scaling and the run, so Detector_setFrame cannot free the bitmap in
    // between. It ends before the results are copied, which concern only this call.
    Hold hold(detector);
    if (!hold.held()) {
      Detector_release(detector);
      return 0;
    }
    if (!detector->network) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "no active network for classifier");
    } else if (!detector->frame) {
      ZynLog_print(ZYN_LOG_ERROR, kTag, "no active frame for classifier");
    } else if (detector->frame->bitmap && detector->runtime) {
      const int32_t width = ZynCNN_getInputWidth(detector->network);
      const int32_t height = ZynCNN_getInputHeight(detector->network);
      const uint64_t t0 = ZynClock_monotonicNanos();
      ZynTensor *tensor = LumoraBitmap_toScaledTensor(detector->frame->bitmap, width, height);
      if (!tensor) {
        ZynLog_print(ZYN_LOG_ERROR, kTag, "can't create scaled copy (%dx%d) of input", width,
                     height);
      } else {
        ZynCNNRuntime_clearProfile(detector->runtime);
        result = ZynCNNRuntime_classify(detector->runtime, tensor, 0, maximum);
        ZynTensor_release(tensor);
      }
      ZynCNNRuntime_printProfile(detector->runtime);
      // The time covers the scaling, the run and the printing of the profile: 12,345,678 ns is
      // logged as 12.35 ms.
      ZynLog_print(ZYN_LOG_INFO, kTag, "classify completed in %.2f ms",
                   double(float(ZynClock_monotonicNanos() - t0) * 1e-6f));
    }
  }
  Detector_release(detector);
  if (!result) return 0;
  int32_t count = ZynCNNClassify_getCount(result);
  if (count > maximum) count = maximum;
  for (int32_t i = 0; i < count; ++i) {
    if (classes) classes[i] = ZynCNNClassify_classAt(result, i);
    if (scores) scores[i] = ZynCNNClassify_getScore(result, i);
  }
  ZynCNNClassify_release(result);
  return count;
}

int32_t Detector_detectFaces(Detector *detector, int32_t) {
  {
    Hold hold(detector);
    (void)ZynClock_monotonicNanos();
  }
  (void)ZynClock_monotonicNanos();
  return 0;
}

int32_t Detector_predictShape(Detector *detector, const int32_t *, float *, int32_t) {
  uint64_t t0;
  {
    Hold hold(detector);
    // The clock starts once the lock has been tried, so time spent waiting for another thread is
    // not counted.
    t0 = ZynClock_monotonicNanos();
  }
  ZynLog_print(ZYN_LOG_INFO, kTag, "shape predictor completed in %.2f ms",
               double(ZynClock_monotonicNanos() - t0) * 1e-6);
  return 0;
}

int Detector_loadShapePredictor(Detector *detector, const char *path) {
  // Only a null path is accepted, and it clears the predictor; any other path gives -1 and changes
  // nothing.
  if (!detector || path) return -1;
  detector->predictor = nullptr;
  return 0;
}

}  // extern "C"
