// The runtime's accelerators: the OpenCL context and the off-screen GPU context that its
// preparation sets up when the options ask for them, and their release with the runtime.
#include "zyngpu/context.h"
#include "zynmind_internal.h"
#include "zynsal/log.h"

namespace zynmind::detail {

namespace {

std::atomic<GpuContextFactory> gGpuFactory{nullptr};

void *createGpuContext() {
  GpuContextFactory factory = gGpuFactory.load();
  if (factory) return factory();
  // The GPU layer asks for OpenGL ES 3.1 itself and leaves the context current on this thread.
  ZynGPUContext *context = ZynGPU_createOffscreenEGLContext(nullptr);
  if (context) ZynGPUContext_doneCurrent(context);
  return context;
}

// The GPU context holder's set-up; a holder that failed once never tries again.
bool setUpGpu(ZynCNNGpuHolder &holder) {
  if (holder.state != 0) return holder.state == 1;
  holder.context = createGpuContext();
  holder.state = holder.context ? 1 : -1;
  return holder.state == 1;
}

}  // namespace

void setGpuContextFactoryForTests(GpuContextFactory factory) { gGpuFactory.store(factory); }

void prepareAccelerators(ZynCNNRuntime *rt) {
  // Without library, platform or device the layers simply stay on the CPU.
  if (ZynCNNRuntime_getIntOption(rt, "opencl", 0) > 0 && !rt->opencl) {
    rt->opencl = ZynCLContext_new();
    ZynCLContext_setup(rt->opencl);
    rt->openclEnabled = ZynCLContext_isReady(rt->opencl) != 0;
  }
  if (ZynCNNRuntime_getIntOption(rt, "gpu", 0) > 0 && rt->gpu.state == 0) {
    if (setUpGpu(rt->gpu)) {
      ZynLog_print(ZYN_LOG_DEBUG, kTagRuntime, "GPU acceleration enabled for runtime");
      rt->gpuEnabled = true;
    } else {
      ZynLog_print(ZYN_LOG_WARNING, kTagRuntime, "GPU acceleration could not be prepared");
    }
  }
}

void releaseAccelerators(ZynCNNRuntime *rt) {
  auto *context = static_cast<ZynGPUContext *>(rt->gpu.context);
  if (context) {
    // Made current here and released from this thread, so the GL objects go with the context.
    ZynGPUContext_makeCurrent(context);
    ZynGPUContext_doneCurrent(context);
    ZynGPUContext_release(context);
  }
  rt->gpu = ZynCNNGpuHolder{};
  rt->gpuEnabled = false;
  ZynCLContext_free(rt->opencl);
  rt->opencl = nullptr;
  rt->openclEnabled = false;
}

}  // namespace zynmind::detail

extern "C" {

int ZynCNNRuntime_isOpenCLReady(ZynCNNRuntime *runtime) {
  return runtime && runtime->openclEnabled && ZynCLContext_isReady(runtime->opencl);
}

int ZynCNNRuntime_isGPUReady(ZynCNNRuntime *runtime) {
  return runtime && runtime->gpuEnabled && runtime->gpu.state == 1;
}

int ZynCNNRuntime_gpuMakeCurrent(ZynCNNRuntime *runtime) {
  if (!ZynCNNRuntime_isGPUReady(runtime)) return -1;
  return ZynGPUContext_makeCurrent(static_cast<ZynGPUContext *>(runtime->gpu.context)) == 0 ? 0
                                                                                            : -1;
}

int ZynCNNRuntime_gpuDoneCurrent(ZynCNNRuntime *runtime) {
  if (!ZynCNNRuntime_isGPUReady(runtime)) return -1;
  return ZynGPUContext_doneCurrent(static_cast<ZynGPUContext *>(runtime->gpu.context)) == 0 ? 0
                                                                                            : -1;
}

}  // extern "C"
