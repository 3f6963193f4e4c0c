// The scene application: its view operations and hooks forward to the back-end table (here one
// that records its calls), and the widget's options become the context request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/scene.h"
#include "scene_internal.h"
#include "zyngpu/window.h"

namespace {

using scene::detail::backendOf;

// A back end that records which of its slots ran, and answers what the test sets.
struct Recorder {
  std::vector<std::string> calls;
  int result = 0;
  Window window = 77;
};
Recorder *gRecorder = nullptr;

int record(const char *what) {
  gRecorder->calls.push_back(what);
  return gRecorder->result;
}

void fillRecording(SceneBackend *t) {
  *t = SceneBackend{};
  t->create = [](Scene *) -> Window {
    record("create");
    return gRecorder->window;
  };
  t->destroy = [](Scene *) { return record("destroy"); };
  t->makeCurrent = [](Scene *) { return record("makeCurrent"); };
  t->leaveCurrent = [](Scene *) { return record("leaveCurrent"); };
  t->hasContext = [](Scene *) { return record("hasContext"); };
  t->swapBuffers = [](Scene *) { return record("swapBuffers"); };
  t->setSwapInterval = [](Scene *) { return record("setSwapInterval"); };
  t->reshape = [](Scene *) { return record("reshape"); };
  t->map = [](Scene *) { return record("map"); };
  t->unmap = [](Scene *) { return record("unmap"); };
}

class SceneApp : public ::testing::Test {
 protected:
  void SetUp() override {
    gRecorder = &recorder;
    app = sceneapp(nullptr);
    ASSERT_NE(app, nullptr);
    fillRecording(backendOf(app));
    record_ = Scene_new();
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    ZynGPUView_terminate(record_->view);
    Scene_release(record_);
    ZynGPUApplication_terminate(app);
    ZynGPUApplication_release(app);
    gRecorder = nullptr;
  }
  // A window and a view made through the application's hooks, as the make-window procedure does.
  ZynGPUView *makeView() {
    ZynGPUWindow *window = ZynGPUApplication_createWindow(app, record_->conf, record_);
    EXPECT_NE(window, nullptr);
    ZynGPUView *view = ZynGPUWindow_createView(window, record_->conf, record_);
    ZynGPUWindow_release(window);
    return view;
  }
  Recorder recorder;
  ZynGPUApplication *app = nullptr;
  Scene *record_ = nullptr;
};

TEST_F(SceneApp, IsAnOpenUserApplication) {
  EXPECT_EQ(ZynGPUApplication_getWindowSystem(app), ZYNGPU_WS_USER);
  EXPECT_EQ(ZynGPUApplication_getState(app), ZYNGPU_APP_OPENED);
  // The GLX set-up fills the table it was given.
  SceneBackend glx{};
  ASSERT_EQ(scene::detail::fillGLXBackend(&glx), 0);
  EXPECT_TRUE(glx.create && glx.destroy && glx.makeCurrent && glx.leaveCurrent && glx.hasContext &&
              glx.swapBuffers && glx.setSwapInterval && glx.reshape);
  EXPECT_FALSE(glx.createAlt || glx.map || glx.unmap || glx.unused[0] || glx.unused[1]);
}

TEST_F(SceneApp, ViewCreationGoesThroughTheBackEnd) {
  ZynGPUView *view = makeView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(record_->view, view);  // the record keeps the one reference makeView returned
  EXPECT_EQ(record_->window, 77u);
  EXPECT_EQ(ZynGPUView_getUserData(view), record_);
  EXPECT_EQ(ZynGPUView_getPlatform(view), ZYNGPU_PLATFORM_USER);
  EXPECT_EQ(ZynGPUView_getEngine(view), ZYNGPU_ENGINE_OPENGL);
  EXPECT_NE(ZynGPUView_getContext(view), nullptr);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"create"});
}

TEST_F(SceneApp, ACreateFailureOrAnAlternativeCreate) {
  recorder.window = 0;
  EXPECT_EQ(makeView(), nullptr);
  EXPECT_EQ(record_->view, nullptr);
  // Slot 1, when set, replaces slot 0; its non-zero result refuses the view.
  backendOf(app)->createAlt = [](Scene *) { return record("createAlt"); };
  recorder.result = 1;
  EXPECT_EQ(makeView(), nullptr);
  recorder.result = 0;
  ZynGPUView *view = makeView();
  EXPECT_NE(view, nullptr);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"create", "createAlt", "createAlt"}));
}

TEST_F(SceneApp, ViewOperationsReachTheirSlots) {
  ZynGPUView *view = makeView();
  ASSERT_NE(view, nullptr);
  recorder.calls.clear();
  // Make-current runs slot 3 at the outermost entry only (the first one also applies the view's
  // swap interval through slot 7), leave-current slot 4 at the last.
  ASSERT_EQ(ZynGPUView_makeCurrent(view), 0);
  ASSERT_EQ(ZynGPUView_makeCurrent(view), 0);
  ZynGPUView_leaveCurrent(view);
  ZynGPUView_leaveCurrent(view);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"makeCurrent", "setSwapInterval", "leaveCurrent"}));
  recorder.calls.clear();
  EXPECT_EQ(ZynGPUView_swapBuffers(view), 0);
  EXPECT_EQ(ZynGPUView_reshape(view), 0);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"swapBuffers", "reshape"}));
  recorder.calls.clear();
  // Map and unmap run slots 9 and 10, then set the view's state; a mapped view is redrawn at
  // once, with its context current and the buffers swapped.
  EXPECT_EQ(ZynGPUView_map(view), 0);
  EXPECT_EQ(ZynGPUView_getState(view), ZYNGPU_VIEW_MAPPED);
  EXPECT_EQ(ZynGPUView_unmap(view), 0);
  EXPECT_EQ(ZynGPUView_getState(view), ZYNGPU_VIEW_UNMAPPED);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"map", "makeCurrent", "swapBuffers",
                                                      "leaveCurrent", "unmap"}));
  recorder.calls.clear();
  // A new interval is applied through slot 7 at the next outermost make-current.
  ZynGPUView_setSwapInterval(view, 0);
  ASSERT_EQ(ZynGPUView_makeCurrent(view), 0);
  ZynGPUView_leaveCurrent(view);
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"makeCurrent", "setSwapInterval", "leaveCurrent"}));
}

TEST_F(SceneApp, SlotFailuresAreFailures) {
  ZynGPUView *view = makeView();
  ASSERT_NE(view, nullptr);
  recorder.result = 1;
  EXPECT_EQ(ZynGPUView_makeCurrent(view), -1);
  EXPECT_EQ(ZynGPUView_swapBuffers(view), -1);
  EXPECT_EQ(ZynGPUView_reshape(view), -1);
  EXPECT_EQ(ZynGPUView_map(view), -1);
  EXPECT_NE(ZynGPUView_getState(view), ZYNGPU_VIEW_MAPPED);
  // Without the record the operations have nothing to act on.
  recorder.result = 0;
  ZynGPUView_setUserData(view, nullptr);
  recorder.calls.clear();
  EXPECT_EQ(ZynGPUView_swapBuffers(view), -1);
  EXPECT_EQ(ZynGPUView_reshape(view), -1);
  EXPECT_TRUE(recorder.calls.empty());
  ZynGPUView_setUserData(view, record_);
}

TEST_F(SceneApp, PixelRatioOfTheSurface) {
  ZynGPUView *view = makeView();
  ASSERT_NE(view, nullptr);
  const struct {
    int32_t width, height, surfaceWidth, surfaceHeight;
    float ratio;
  } cases[] = {{100, 50, 200, 100, 2.0f}, {100, 50, 100, 50, 1.0f}, {100, 50, 150, 75, 1.5f},
               {0, 50, 200, 100, 1.0f},   {100, 50, 200, 0, 1.0f},  {100, -1, 200, 100, 1.0f}};
  for (const auto &c : cases) {
    ZynGPUView_setSize(view, c.width, c.height);
    ZynGPUView_setSurfaceSize(view, c.surfaceWidth, c.surfaceHeight);
    EXPECT_FLOAT_EQ(scene::detail::pixelRatio(view), c.ratio) << c.width << " " << c.surfaceWidth;
  }
}

TEST_F(SceneApp, TerminationFreesTheTable) {
  ZynGPUApplication_terminate(app);
  EXPECT_EQ(backendOf(app), nullptr);
  // Windows can no longer be made.
  EXPECT_EQ(ZynGPUApplication_createWindow(app, record_->conf, record_), nullptr);
}

// ---- Options to the context request ----

struct Request {
  int32_t kind, version, major, minor;
  int32_t color[4], colorSet;
  int32_t depth, stencil, backBuffer;
  int32_t accum[4], accumSet;
};

Request requestOf(Scene *r) {
  Request q{};
  scene::detail::toConf(r);
  q.kind = ZynGPUConf_getKind(r->conf);
  q.version = ZynGPUConf_getGLVersion(r->conf, &q.major, &q.minor);
  q.colorSet = ZynGPUConf_getColorSize(r->conf, q.color);
  q.depth = ZynGPUConf_getDepthSize(r->conf);
  q.stencil = ZynGPUConf_getStencilSize(r->conf);
  q.backBuffer = ZynGPUConf_getBackBuffer(r->conf);
  q.accumSet = ZynGPUConf_getAccumSize(r->conf, q.accum);
  return q;
}

TEST(SceneToConf, Versions) {
  const struct {
    double version;
    int32_t expected;
  } cases[] = {{0.0, 0},   {0.5, 0},   {0.99, 0},   {1.0, 100}, {2.1, 210},
               {3.3, 330}, {4.1, 410}, {4.56, 460}, {4.96, 490}};
  for (const auto &c : cases) {
    Scene *r = Scene_new();
    ASSERT_NE(r, nullptr);
    r->version = c.version;
    EXPECT_EQ(requestOf(r).version, c.expected) << c.version;
    Scene_release(r);
  }
}

TEST(SceneToConf, Sizes) {
  Scene *r = Scene_new();
  ASSERT_NE(r, nullptr);
  // The option defaults: colour 1, 1, 1 without alpha, double buffering, the request's own
  // depth, no stencil, no accumulation, a GL view.
  Request q = requestOf(r);
  EXPECT_EQ(q.kind, 2);
  EXPECT_EQ(q.colorSet, 1);
  EXPECT_EQ((std::vector<int32_t>(q.color, q.color + 4)), (std::vector<int32_t>{1, 1, 1, -1}));
  EXPECT_EQ(q.depth, 16);
  EXPECT_EQ(q.stencil, -1);
  EXPECT_EQ(q.backBuffer, 1);
  EXPECT_EQ(q.accumSet, 0);
  Scene_release(r);

  r = Scene_new();
  r->redSize = 5, r->greenSize = 6, r->blueSize = 7, r->alpha = 1, r->alphaSize = 8;
  r->depth = 1, r->depthSize = 24, r->stencil = 1, r->stencilSize = 8;
  r->accum = 1, r->accumRedSize = 2, r->accumGreenSize = 3, r->accumBlueSize = 4;
  r->accumAlphaSize = 5;
  q = requestOf(r);
  EXPECT_EQ((std::vector<int32_t>(q.color, q.color + 4)), (std::vector<int32_t>{5, 6, 7, 8}));
  EXPECT_EQ(q.depth, 24);
  EXPECT_EQ(q.stencil, 8);
  EXPECT_EQ(q.accumSet, 1);
  EXPECT_EQ((std::vector<int32_t>(q.accum, q.accum + 4)), (std::vector<int32_t>{2, 3, 4, 5}));
  // Accumulation alpha follows -alpha too.
  r->alpha = 0;
  q = requestOf(r);
  EXPECT_EQ(q.accum[3], -1);
  EXPECT_EQ(q.color[3], -1);
  Scene_release(r);

  // Without -rgba no colour size is asked for; without -double one buffer is.
  r = Scene_new();
  r->rgba = 0;
  r->doubleBuffer = 0;
  q = requestOf(r);
  EXPECT_EQ(q.backBuffer, 0);
  EXPECT_EQ(q.colorSet, 0);
  EXPECT_EQ((std::vector<int32_t>(q.color, q.color + 4)), (std::vector<int32_t>{-1, -1, -1, -1}));
  Scene_release(r);
}

}  // namespace
