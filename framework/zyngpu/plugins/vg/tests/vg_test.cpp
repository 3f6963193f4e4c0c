// ZynGPUVG on one EGL context without window per run, picked by ZYNGPU_VG_CONTEXT (es3: the
// layer's off-screen GL ES 3 context; es2, gl21: the driver held down to GL ES 2.0 and GL 2.1 by
// Mesa's overrides; gl45: a 4.5 core context), so that every back-end flavour draws: into a frame
// buffer with a depth-stencil buffer, read back with glReadPixels. Also the host's GL state around
// frames, the colour packing, bad arguments and the life of wrapped textures. A fifth run (gl30:
// GL 3.0 with GLSL 1.30) shows the GL 3 back end failing where its shaders cannot compile.
#include <gtest/gtest.h>
// (EGL and GL after gtest)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gltest.h"
#include "nanovg.h"
#include "nanovg_gl.h"  // the create and image flags
#include "target.h"
#include "vg_internal.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/vg.h"
#include "zynsal/log.h"

// The desktop headers included above declare no OES vertex array functions, so they are declared
// here with C linkage. VGHost calls them on GL ES below 3.0, where vertex arrays are an extension
// and the unsuffixed names are not part of core.
extern "C" void glGenVertexArraysOES(GLsizei n, GLuint *arrays);
extern "C" void glBindVertexArrayOES(GLuint array);
extern "C" void glDeleteVertexArraysOES(GLsizei n, const GLuint *arrays);

namespace {

using gputest::StderrCapture;

// Width and height of both the frame buffer and the kit's frame. Frames begin with a pixel ratio
// of 1, so one unit of path coordinates is one pixel and a test can probe the same numbers it
// draws with.
constexpr int kSize = 128;

// An unset variable and an empty one both mean es3.
std::string contextKind() {
  const char *kind = std::getenv("ZYNGPU_VG_CONTEXT");
  return kind && *kind ? kind : "es3";
}

// The context of this run, current on the test thread for the whole program.
struct Context {
  // Set in the es3 run alone, where display and context are taken from it. The other runs create
  // their context through EGL directly.
  ZynGPUContext *offscreen = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  std::string expectedFlavour;
  int32_t expectedApi = 0;

  // Failure is not reported here: each early return leaves context at EGL_NO_CONTEXT and the
  // expectations unset. current() then returns false, and the tests that need a context stop at
  // their first assertion.
  Context() {
    const std::string kind = contextKind();
    if (kind == "es3") {
      offscreen = ZynGPU_createOffscreenEGLContext(nullptr);
      if (!offscreen) return;
      display = ZynGPUContext_getEGLDisplay(offscreen);
      context = ZynGPUContext_getEGLContext(offscreen);
      expectedFlavour = "GLES3";
      expectedApi = 2;
      return;
    }
    display = gputest::surfacelessDisplay();
    const bool es = kind == "es2";
    // eglCreateContext makes a context for whichever API was last bound on this thread, so the
    // bind has to come before it and has to match the API the config is chosen for.
    if (display == EGL_NO_DISPLAY || !eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) return;
    EGLConfig config = gputest::pbufferConfig(display, es ? EGL_OPENGL_ES_API : EGL_OPENGL_API);
    const EGLint gles2[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
    const EGLint core45[] = {EGL_CONTEXT_MAJOR_VERSION,
                             4,
                             EGL_CONTEXT_MINOR_VERSION,
                             5,
                             EGL_CONTEXT_OPENGL_PROFILE_MASK,
                             EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                             EGL_NONE};
    // Only es2 and gl45 ask for a version. gl21 and gl30 pass null and take the driver's default
    // desktop context, so their version comes from the environment and is checked later by the
    // tests.
    const EGLint *attributes = es ? gles2 : kind == "gl45" ? core45 : nullptr;
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) return;
    expectedFlavour = es ? "GLES2" : kind == "gl21" ? "GL2" : "GL3";  // gl30 too
    expectedApi = es ? 2 : 1;
  }
  // Binds the context without any surface, which suits these tests because they draw into a frame
  // buffer object. Calling it again while the context is already current changes nothing, so tests
  // call it freely, also to come back after release().
  bool current() const {
    return context != EGL_NO_CONTEXT &&
           eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
  }
  void release() const { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
};

// Built on first use and held through a pointer, so no destructor runs at exit.
Context &theContext() {
  static Context *c = new Context;  // lives as long as the process, as the driver does
  return *c;
}

struct RGBA {
  int r, g, b, a;
};

// The frame buffer's pixels, addressed as the kit draws: y grows downward from the top.
struct Pixels {
  // 128 * 128 * 4 = 65536 bytes. A row is 512 bytes, a multiple of every pack alignment GL allows,
  // so glReadPixels adds no padding and the index in at() holds whatever the alignment is.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize * kSize * 4);
  // Reads whatever frame buffer is bound at construction, so a Pixels must be made after the frame
  // has ended: the kit queues its drawing until then.
  Pixels() { glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data()); }
  RGBA at(int x, int y) const {
    // glReadPixels delivers the bottom row first, so y is mirrored. For (20, 10) the row is 128 -
    // 1 - 10 = 117 and the offset (117 * 128 + 20) * 4 = 59984. There is no range check: x and y
    // must lie in 0..127.
    const uint8_t *p = &bytes[size_t(((kSize - 1 - y) * kSize + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Each channel is compared separately and the limit is inclusive, so a tolerance of 0 asks for
// equality.
bool near(RGBA got, RGBA want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string text(RGBA c) {
  return "(" + std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
         std::to_string(c.a) + ")";
}

// What SetUp's clear leaves, alpha included. Comparing with it at tolerance 0 therefore shows that
// a pixel was not drawn on at all.
constexpr RGBA kBlack = {0, 0, 0, 255};
constexpr uint32_t kWhite = 0xffffffffu;

// Each test gets the run's context current, a cleared frame buffer and a fresh ZynGPUVG.
class VG : public ::testing::Test {
 protected:
  // The order matters: the skip comes before any use of the context, the target needs a current
  // context, and ZynGPUVG_new needs one too. A failed assertion leaves the members after it at
  // their defaults, which is how TearDown knows what there is to undo.
  void SetUp() override {
    if (contextKind() == "gl30") GTEST_SKIP() << "no ZynGPUVG on this context";
    ASSERT_TRUE(theContext().current()) << "no " << contextKind() << " context";
    ASSERT_TRUE(target_.make(kSize));
    glClearColor(0, 0, 0, 1);
    // The target's texture and render buffer are allocated without contents, so they are undefined
    // until this clear. The stencil part matters as much as the colour, because the kit's fills
    // and strokes test against it.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Set before the creation below, so that GL errors are still checked for when ZynGPUVG_new
    // fails.
    current_ = true;
    vg_ = ZynGPUVG_new();
    ASSERT_NE(vg_, nullptr);
  }
  // A test that releases vg_ itself must set it to null, or it would be released twice here. The
  // release comes before the error check so that GL errors it raises are caught as well; an error
  // left by any step of the test fails it here.
  void TearDown() override {
    if (vg_) ZynGPUVG_release(vg_);
    if (current_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
  }
  // A fatal assertion in a helper leaves just the helper: the test is marked failed but runs on
  // with its next line.
  void begin() { ASSERT_EQ(ZynGPUVG_beginFrame(vg_, kSize, kSize, 1), 0); }
  void end() { ASSERT_EQ(ZynGPUVG_endFrame(vg_), 0); }
  void fillRect(float x, float y, float w, float h, uint32_t color) {
    ZynGPUVG_beginPath(vg_);
    ZynGPUVG_rect(vg_, x, y, w, h);
    ZynGPUVG_setFillColor(vg_, color);
    ZynGPUVG_fill(vg_);
  }

  // Being a member, it is destroyed after TearDown, so the frame buffer is still there while vg_
  // is released.
  vgtest::Target target_;
  bool current_ = false;  // the run's context is current
  ZynGPUVG *vg_ = nullptr;
};

// ---- Creation ----

TEST(VGFlavour, APIAndVersionPickTheBackEnd) {
  struct Case {
    int32_t api, version;
    const ZynGPUVGFlavour *want;
  };
  // Versions are major * 100 + minor * 10, so GL 4.6 is 460. The cases sit on both sides of the
  // step at 300 for each API, and the last four give null: versions of 0 and below, and kinds
  // other than 1 and 2.
  const Case cases[] = {
      {2, 100, &ZynGPUVGFlavour_gles2},
      {2, 200, &ZynGPUVGFlavour_gles2},
      {2, 290, &ZynGPUVGFlavour_gles2},
      {2, 300, &ZynGPUVGFlavour_gles3},
      {2, 320, &ZynGPUVGFlavour_gles3},
      {1, 210, &ZynGPUVGFlavour_gl2},
      {1, 290, &ZynGPUVGFlavour_gl2},
      {1, 300, &ZynGPUVGFlavour_gl3},
      {1, 460, &ZynGPUVGFlavour_gl3},
      {1, 0, nullptr},
      {2, -10, nullptr},
      {0, 460, nullptr},
      {3, 300, nullptr},
  };
  for (const Case &c : cases)
    EXPECT_EQ(zyngpu::detail::vgFlavourFor(c.api, c.version), c.want) << c.api << " " << c.version;
}

TEST_F(VG, TheRunsContextTakesItsFlavour) {
  int32_t version = 0;
  const int32_t api = ZynGPU_getGLVersion(&version);
  EXPECT_EQ(api, theContext().expectedApi);
  const ZynGPUVGFlavour *f = zyngpu::detail::vgFlavourFor(api, version);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, theContext().expectedFlavour) << version;
  // These runs depend on the version being held to exactly this number; otherwise an es2 run on a
  // newer context would quietly test another back end. es3 is left out because its context may
  // report a later 3.x version, which takes the same flavour.
  const std::map<std::string, int32_t> versions = {{"es2", 200}, {"gl21", 210}, {"gl45", 450}};
  const auto want = versions.find(contextKind());
  if (want != versions.end()) {
    EXPECT_EQ(version, want->second);
  }
  EXPECT_TRUE(ZynGPUVG_isInstance(vg_));
}

TEST(VGCreation, WithoutACurrentContextItFailsLoggedAndTheProcessGoesOn) {
  ASSERT_TRUE(theContext().current());
  // The context was made current just before, so a null result below comes from its absence and
  // not from a context that could not be created.
  theContext().release();
  StderrCapture log;
  EXPECT_EQ(ZynGPUVG_new(), nullptr);
  const std::string text = log.text();
  EXPECT_EQ(gputest::countOf(text, gputest::logLine(ZYN_LOG_WARNING, "-", "invalid GL context")), 1)
      << text;
  // One line break in the captured text means that the warning is all that was written.
  EXPECT_EQ(gputest::countOf(text, "\n"), 1) << text;
  ASSERT_TRUE(theContext().current());
  // In the gl30 run creation fails even with a current context, so the recovery below can be
  // checked in the other runs only.
  if (contextKind() == "gl30") return;
  ZynGPUVG *vg = ZynGPUVG_new();
  EXPECT_NE(vg, nullptr);
  ZynGPUVG_release(vg);
}

// The GL 3 back end's shaders declare GLSL 1.50.
TEST(VGCreation, OnGL30WithGLSL130TheGL3BackEndFailsLogged) {
  if (contextKind() != "gl30") GTEST_SKIP() << "a gl30 run only";
  ASSERT_TRUE(theContext().current());
  int32_t version = 0;
  ASSERT_EQ(ZynGPU_getGLVersion(&version), 1);
  ASSERT_EQ(version, 300);
  StderrCapture log;
  EXPECT_EQ(ZynGPUVG_new(), nullptr);
  const std::string text = log.text();
  EXPECT_EQ(
      gputest::countOf(text, gputest::logLine(ZYN_LOG_WARNING, "zyngpu::vg",
                                              "the GL3 back end could not be made on GL 3.0")),
      1)
      << text;
  // Drops whatever GL errors the failed creation left behind, since the context outlives this
  // test.
  ZynGPU_clearGLErrors();
}

// ---- Packing and angles ----

TEST(VGPacking, ColoursAndAngles) {
  struct Case {
    const char *what;
    uint32_t got, want;
  };
  // Floats are scaled by 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.2 gives 51 or 0x33, and
  // NaN counts as 0. Hue is a fraction of a full turn, so 1/3 is green, while the alpha of the
  // HSLA form is an integer clamped to 0..255: 300 becomes 0xff and -4 becomes 0.
  const Case cases[] = {
      {"clamped at both ends", ZynGPUVG_packColor(300, -5, 128, 255), 0xff0080ffu},
      {"red in the top byte", ZynGPUVG_packColor(1, 2, 3, 4), 0x01020304u},
      {"zero", ZynGPUVG_packColor(0, 0, 0, 0), 0u},
      {"floats", ZynGPUVG_packColorFloat(0, 1, 0.5f, 1), 0x00ff80ffu},
      {"floats clamped", ZynGPUVG_packColorFloat(-1, 2, 0.2f, NAN), 0x00ff3300u},
      {"HSLA red", ZynGPUVG_packColorHSLA(0, 1, 0.5f, 255), 0xff0000ffu},
      {"HSLA green, alpha clamped", ZynGPUVG_packColorHSLA(1.0f / 3, 1, 0.5f, 300), 0x00ff00ffu},
      {"HSLA grey x 256", ZynGPUVG_packColorHSLA(0, 0, 0.5f, 128), 0x80808080u},
      {"HSLA negative alpha", ZynGPUVG_packColorHSLA(0, 0, 1, -4), 0xffffff00u},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << " " << c.got;

  EXPECT_FLOAT_EQ(ZynGPUVG_degreesToRadians(180), 3.1415927f);
  EXPECT_FLOAT_EQ(ZynGPUVG_degreesToRadians(-90), -1.5707964f);
  EXPECT_FLOAT_EQ(ZynGPUVG_radiansToDegrees(3.1415927f / 2), 90);
}

// ---- Bad arguments ----

TEST(VGArguments, ANullContextFailsEveryOperation) {
  // The paint is a real one, so that in the calls taking both, the null context is what makes them
  // fail.
  ZynGPUVGPaint *paint = ZynGPUVGPaint_new();
  ASSERT_NE(paint, nullptr);
  ZynGPUVG *n = nullptr;
  // Wrapping the calls as functions without arguments lets one loop check signatures that differ.
  // A failure names the index in this list. The test makes no GL context current, so each call has
  // to refuse the null before any GL work.
  const std::vector<std::function<int()>> ops = {
      [&] { return ZynGPUVG_beginFrame(n, 1, 1, 1); },
      [&] { return ZynGPUVG_endFrame(n); },
      [&] { return ZynGPUVG_cancelFrame(n); },
      [&] { return ZynGPUVG_save(n); },
      [&] { return ZynGPUVG_restore(n); },
      [&] { return ZynGPUVG_setFillColor(n, 0); },
      [&] { return ZynGPUVG_setStrokeColor(n, 0); },
      [&] { return ZynGPUVG_setFillPaint(n, paint); },
      [&] { return ZynGPUVG_setStrokeWidth(n, 1); },
      [&] { return ZynGPUVG_setGlobalAlpha(n, 1); },
      [&] { return ZynGPUVG_setLineCap(n, 0); },
      [&] { return ZynGPUVG_setLineJoin(n, 0); },
      [&] { return ZynGPUVG_resetTransform(n); },
      [&] { return ZynGPUVG_translate(n, 1, 1); },
      [&] { return ZynGPUVG_scale(n, 1, 1); },
      [&] { return ZynGPUVG_rotate(n, 1); },
      [&] { return ZynGPUVG_rotateDegrees(n, 1); },
      [&] { return ZynGPUVG_beginPath(n); },
      [&] { return ZynGPUVG_closePath(n); },
      [&] { return ZynGPUVG_moveTo(n, 1, 1); },
      [&] { return ZynGPUVG_lineTo(n, 1, 1); },
      [&] { return ZynGPUVG_bezierTo(n, 1, 1, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_quadTo(n, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_arcTo(n, 1, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_arc(n, 1, 1, 1, 0, 1, 0); },
      [&] { return ZynGPUVG_rect(n, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_roundedRect(n, 1, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_roundedRectVarying(n, 1, 1, 1, 1, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_ellipse(n, 1, 1, 1, 1); },
      [&] { return ZynGPUVG_circle(n, 1, 1, 1); },
      [&] { return ZynGPUVG_setPathWinding(n, 0); },
      [&] { return ZynGPUVG_fill(n); },
      [&] { return ZynGPUVG_stroke(n); },
      [&] { return ZynGPUVG_linearGradient(n, paint, 0, 0, 1, 1, 0, 0); },
      [&] { return ZynGPUVG_radialGradient(n, paint, 0, 0, 1, 1, 0, 0); },
      [&] { return ZynGPUVG_boxGradient(n, paint, 0, 0, 1, 1, 1, 1, 0, 0); },
      [&] { return ZynGPUVG_imagePattern(n, paint, 0, 0, 1, 1, 0, 1, 1); },
      [&] { return ZynGPUVG_wrapTexture(n, 1, 1, 1); },
      [&] { return ZynGPUVG_deleteImage(n, 1); },
  };
  for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i](), -1) << "operation " << i;
  ZynGPUVGPaint_release(paint);
}

TEST_F(VG, OutOfRangeValuesFailAndChangeNothing) {
  EXPECT_EQ(ZynGPUVG_setFillPaint(vg_, nullptr), -1);
  EXPECT_EQ(ZynGPUVG_linearGradient(vg_, nullptr, 0, 0, 1, 1, 0, 0), -1);
  // Texture name 0 is GL's "no texture", and a width of 0 describes no image; each is tried with
  // the other arguments valid.
  EXPECT_EQ(ZynGPUVG_wrapTexture(vg_, 0, 4, 4), -1);
  EXPECT_EQ(ZynGPUVG_wrapTexture(vg_, 1, 0, 4), -1);

  begin();
  // A square cap and a round join stay what they were set to.
  ZynGPUVG_setLineCap(vg_, 2);
  // -1 and 3 lie just outside the range 0..2 of caps and joins. Winding ends at 1, so its nearest
  // bad value, 2, is tried further down.
  for (int bad : {-1, 3, 99}) {
    EXPECT_EQ(ZynGPUVG_setLineCap(vg_, bad), -1);
    EXPECT_EQ(ZynGPUVG_setLineJoin(vg_, bad), -1);
    EXPECT_EQ(ZynGPUVG_setPathWinding(vg_, bad), -1);
  }
  ZynGPUVG_beginPath(vg_);
  ZynGPUVG_moveTo(vg_, 30, 100);
  ZynGPUVG_lineTo(vg_, 90, 100);
  // Half the width is 12, so a square cap fills x from 18 and y from 88 to 112. The probe at (20,
  // 90) is in its corner, which a butt or round cap leaves dark; it is lit only if the bad values
  // did not replace the cap.
  ZynGPUVG_setStrokeWidth(vg_, 24);
  ZynGPUVG_setStrokeColor(vg_, kWhite);
  ZynGPUVG_stroke(vg_);
  // An arc of no direction adds nothing to fill; a circle after a bad winding stays solid.
  ZynGPUVG_beginPath(vg_);
  // Only 0 and 1 are directions. Had either call added its arc, the fill would light the centre
  // (30, 30), which is checked to be black.
  EXPECT_EQ(ZynGPUVG_arc(vg_, 30, 30, 20, 0, 6, 2), -1);
  EXPECT_EQ(ZynGPUVG_arc(vg_, 30, 30, 20, 0, 6, -1), -1);
  ZynGPUVG_setFillColor(vg_, kWhite);
  ZynGPUVG_fill(vg_);
  ZynGPUVG_beginPath(vg_);
  ZynGPUVG_circle(vg_, 96, 30, 16);
  EXPECT_EQ(ZynGPUVG_setPathWinding(vg_, 2), -1);
  ZynGPUVG_fill(vg_);
  end();
  Pixels px;
  EXPECT_GT(px.at(20, 90).r, 200) << "square cap corner";
  EXPECT_TRUE(near(px.at(30, 30), kBlack, 0)) << text(px.at(30, 30));
  EXPECT_GT(px.at(96, 30).r, 200) << "solid circle";
}

// ---- Drawing ----

TEST_F(VG, AFilledRectCoversItsAreaFromTheTop) {
  begin();
  // Covers x 10..49 and y 5..24, so (49, 24) is the last pixel inside. Drawn upside down it would
  // cover y 103..122, which the dark probe at (20, 118) would catch.
  fillRect(10, 5, 40, 20, 0x20c040ffu);
  end();
  Pixels px;
  EXPECT_TRUE(near(px.at(20, 10), {0x20, 0xc0, 0x40, 255}, 1)) << text(px.at(20, 10));
  EXPECT_TRUE(near(px.at(49, 24), {0x20, 0xc0, 0x40, 255}, 1)) << text(px.at(49, 24));
  for (auto [x, y] : {std::pair{20, kSize - 10}, {5, 10}, {20, 30}, {60, 10}})
    EXPECT_TRUE(near(px.at(x, y), kBlack, 0)) << x << "," << y << " " << text(px.at(x, y));
}

struct Shape {
  const char *what;
  std::function<void(ZynGPUVG *)> draw;
  // Shapes are white on black, so red alone tells them apart: above 200 is lit, below 55 is dark.
  // A value between fails either check, so probes belong away from antialiased edges.
  std::vector<std::pair<int, int>> lit, dark;
};

// Each shape gets a cleared target and a frame of its own, so one table can hold many shapes that
// do not show through each other. The clear colour is the black set in SetUp.
void drawShapes(ZynGPUVG *vg, const std::vector<Shape> &shapes) {
  for (const Shape &s : shapes) {
    SCOPED_TRACE(s.what);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    ASSERT_EQ(ZynGPUVG_beginFrame(vg, kSize, kSize, 1), 0);
    ZynGPUVG_setFillColor(vg, kWhite);
    ZynGPUVG_setStrokeColor(vg, kWhite);
    s.draw(vg);
    ASSERT_EQ(ZynGPUVG_endFrame(vg), 0);
    Pixels px;
    for (auto [x, y] : s.lit) EXPECT_GT(px.at(x, y).r, 200) << "lit " << x << "," << y;
    for (auto [x, y] : s.dark) EXPECT_LT(px.at(x, y).r, 55) << "dark " << x << "," << y;
  }
}

// A 60 x 8 bar centred on the origin, so a rotation turns it about its own middle. Moved to (64,
// 64) it covers x 34..94 and y 60..68; upright the two ranges change places.
void bar(ZynGPUVG *vg) {
  ZynGPUVG_beginPath(vg);
  ZynGPUVG_rect(vg, -30, -4, 60, 8);
  ZynGPUVG_fill(vg);
}

TEST_F(VG, TransformsMoveScaleAndTurnWhatFollows) {
  drawShapes(vg_, {
                      {"translate",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_translate(vg, 64, 64);
                         bar(vg);
                       },
                       {{64 + 25, 64}, {64 - 25, 64}},
                       {{64, 64 + 20}, {10, 10}}},
                      {"rotate by pi/2 turns the bar upright",
                       [](ZynGPUVG *vg) {
                         // The call made last acts first on the points: the bar turns about its
                         // centre and is then moved. In the other order the move itself would be
                         // turned, putting the centre at (-64, 64), outside the frame.
                         ZynGPUVG_translate(vg, 64, 64);
                         ZynGPUVG_rotate(vg, float(M_PI / 2));
                         bar(vg);
                       },
                       {{64, 64 + 25}, {64, 64 - 25}},
                       {{64 + 20, 64}, {64 - 20, 64}}},
                      {"rotate by 90 degrees",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_translate(vg, 64, 64);
                         ZynGPUVG_rotateDegrees(vg, 90);
                         bar(vg);
                       },
                       {{64, 64 + 25}},
                       {{64 + 20, 64}}},
                      {"scale, then reset",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_scale(vg, 2, 3);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_rect(vg, 10, 10, 5, 5);  // 20..30 x 30..45
                         ZynGPUVG_fill(vg);
                         // With the scale still in force the next rectangle would start at (200,
                         // 300), outside the frame, so the lit probe at (102, 102) proves the
                         // reset.
                         ZynGPUVG_resetTransform(vg);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_rect(vg, 100, 100, 5, 5);
                         ZynGPUVG_fill(vg);
                       },
                       {{25, 40}, {102, 102}},
                       {{25, 50}, {35, 40}, {12, 12}}},
                      {"save and restore",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_save(vg);
                         ZynGPUVG_translate(vg, 100, 0);
                         // If the translation survived, the rectangle would start at x 110 and
                         // light the dark probe at (115, 15).
                         ZynGPUVG_restore(vg);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_rect(vg, 10, 10, 10, 10);
                         ZynGPUVG_fill(vg);
                       },
                       {{15, 15}},
                       {{115, 15}}},
                  });
}

// A 24 wide stroke: caps on a line from (30, 100) to (90, 100), joins on a right-angled corner
// at (60, 60) whose outer square ends at (72, 72).
TEST_F(VG, StrokeWidthCapsAndJoins) {
  // The cap is captured by value because the returned function runs after this call has ended.
  // With half width 12 a butt cap stops at x 30. A round one reaches (24, 100), 6 away, but not
  // (20, 90), about 14 away. A square one fills up to x 18, so it has (20, 90) and leaves (15,
  // 100) dark.
  auto line = [](int cap) {
    return [cap](ZynGPUVG *vg) {
      ASSERT_EQ(ZynGPUVG_setLineCap(vg, cap), 0);
      ZynGPUVG_setStrokeWidth(vg, 24);
      ZynGPUVG_beginPath(vg);
      ZynGPUVG_moveTo(vg, 30, 100);
      ZynGPUVG_lineTo(vg, 90, 100);
      ZynGPUVG_stroke(vg);
    };
  };
  // Distances from (60, 60) tell the joins apart. (70, 70) is about 14 away, beyond the round
  // join's 12, and lit by a miter only. (67, 67) is about 10 away, inside the round join. The
  // bevel cuts along x + y = 132, so it keeps (64, 64) with 128 and loses (67, 67) with 134.
  auto corner = [](int join) {
    return [join](ZynGPUVG *vg) {
      ASSERT_EQ(ZynGPUVG_setLineJoin(vg, join), 0);
      ZynGPUVG_setStrokeWidth(vg, 24);
      ZynGPUVG_beginPath(vg);
      ZynGPUVG_moveTo(vg, 10, 60);
      ZynGPUVG_lineTo(vg, 60, 60);
      ZynGPUVG_lineTo(vg, 60, 10);
      ZynGPUVG_stroke(vg);
    };
  };
  // Before the start: (24, 100) on the axis, (20, 90) off it.
  drawShapes(vg_, {
                      {"butt cap", line(0), {{30, 100}, {60, 110}}, {{24, 100}, {20, 90}}},
                      {"round cap", line(1), {{24, 100}}, {{20, 90}}},
                      {"square cap", line(2), {{24, 100}, {20, 90}}, {{15, 100}}},
                      {"miter join", corner(0), {{70, 70}, {67, 67}}, {{75, 75}}},
                      {"round join", corner(1), {{67, 67}}, {{70, 70}}},
                      {"bevel join", corner(2), {{64, 64}}, {{67, 67}, {70, 70}}},
                      {"width 4",
                       [](ZynGPUVG *vg) {
                         // Half of 4 on either side of y 50 gives 48..52: 51 is inside, 46 and 54
                         // are out.
                         ZynGPUVG_setStrokeWidth(vg, 4);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_moveTo(vg, 10, 50);
                         ZynGPUVG_lineTo(vg, 110, 50);
                         ZynGPUVG_stroke(vg);
                       },
                       {{60, 50}, {60, 51}},
                       {{60, 54}, {60, 46}}},
                  });
}

TEST_F(VG, ACirclesLitAreaIsPiRSquared) {
  begin();
  ZynGPUVG_beginPath(vg_);
  ZynGPUVG_circle(vg_, 64, 64, 40);
  ZynGPUVG_setFillColor(vg_, kWhite);
  ZynGPUVG_fill(vg_);
  end();
  Pixels px;
  double lit = 0;
  // Each pixel adds its brightness as a fraction, so an antialiased edge pixel counts for about
  // the part of it that is covered. The sum should be near 5026.5, and 1 % allows about 50 pixels
  // of error.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) lit += px.at(x, y).r / 255.0;
  const double want = M_PI * 40 * 40;
  EXPECT_NEAR(lit, want, want * 0.01);
}

TEST_F(VG, AHoleByPathWinding) {
  auto ring = [](int winding) {
    return [winding](ZynGPUVG *vg) {
      ZynGPUVG_beginPath(vg);
      ZynGPUVG_rect(vg, 16, 16, 96, 96);
      ZynGPUVG_circle(vg, 64, 64, 24);
      // Winding applies to the sub-path added last, here the circle, so the call has to stand
      // between the circle and the fill. 1 cuts the circle out and 0 keeps it solid. (64, 30) is
      // 34 from the centre, outside the radius of 24, and stays lit in the ring.
      ASSERT_EQ(ZynGPUVG_setPathWinding(vg, winding), 0);
      ZynGPUVG_fill(vg);
    };
  };
  drawShapes(vg_, {{"hole", ring(1), {{20, 20}, {64, 30}}, {{64, 64}, {70, 58}, {8, 8}}},
                   {"solid", ring(0), {{20, 20}, {64, 64}}, {{8, 8}}}});
}

TEST_F(VG, GradientsEndInTheirColours) {
  struct Case {
    const char *what;
    std::function<int(ZynGPUVGPaint *)> make;
    // Probes past the ends of the gradient, where the colour is constant. The linear one runs over
    // x 8..120 and is read at 2 and 125. The radial one blends from radius 10 to 50 and is read at
    // the centre and about 88 away. (2, 2) is also well outside the box and its feather of 8.
    std::pair<int, int> inner, outer;
  };
  const uint32_t red = 0xff0000ffu, blue = 0x0000ffffu;
  const Case cases[] = {
      {"linear",
       [&](ZynGPUVGPaint *p) { return ZynGPUVG_linearGradient(vg_, p, 8, 0, 120, 0, red, blue); },
       {2, 64},
       {125, 64}},
      {"radial",
       [&](ZynGPUVGPaint *p) { return ZynGPUVG_radialGradient(vg_, p, 64, 64, 10, 50, red, blue); },
       {64, 64},
       {2, 2}},
      {"box",
       [&](ZynGPUVGPaint *p) {
         return ZynGPUVG_boxGradient(vg_, p, 32, 32, 64, 64, 4, 8, red, blue);
       },
       {64, 64},
       {2, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZynGPUVGPaint *paint = ZynGPUVGPaint_new();
    ASSERT_NE(paint, nullptr);
    begin();
    ASSERT_EQ(c.make(paint), 0);
    ASSERT_EQ(ZynGPUVG_setFillPaint(vg_, paint), 0);
    ZynGPUVG_beginPath(vg_);
    ZynGPUVG_rect(vg_, 0, 0, kSize, kSize);
    ZynGPUVG_fill(vg_);
    end();
    ZynGPUVGPaint_release(paint);
    Pixels px;
    const RGBA in = px.at(c.inner.first, c.inner.second);
    const RGBA out = px.at(c.outer.first, c.outer.second);
    EXPECT_TRUE(near(in, {255, 0, 0, 255}, 4)) << text(in);
    EXPECT_TRUE(near(out, {0, 0, 255, 255}, 4)) << text(out);
  }
}

// A 2 x 2 host texture whose first row (GL's bottom) is red and second green.
GLuint twoRowTexture() {
  // GL takes the first row as the bottom of the texture, at t = 0, which is what makes a flip
  // visible.
  const uint8_t rows[] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, rows);
  // The default minifying filter needs mipmaps, and without them the texture would be incomplete.
  // Nearest filtering also keeps red and green from blending, so the test can expect pure colours.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

TEST_F(VG, AnImagePatternOverAWrappedTextureIsFlippedInY) {
  const GLuint tex = twoRowTexture();
  const int32_t image = ZynGPUVG_wrapTexture(vg_, tex, 2, 2);
  ASSERT_GT(image, 0);
  ZynGPUVGPaint *paint = ZynGPUVGPaint_new();
  begin();
  // The pattern stretches the 2 x 2 texture over the whole frame, 64 pixels to a texel. The upper
  // half, read at y 16, must show the second row, green, and the lower half, read at y 112, the
  // first row, red.
  ASSERT_EQ(ZynGPUVG_imagePattern(vg_, paint, 0, 0, kSize, kSize, 0, image, 1), 0);
  ZynGPUVG_setFillPaint(vg_, paint);
  ZynGPUVG_beginPath(vg_);
  ZynGPUVG_rect(vg_, 0, 0, kSize, kSize);
  ZynGPUVG_fill(vg_);
  end();
  ZynGPUVGPaint_release(paint);
  Pixels px;
  EXPECT_TRUE(near(px.at(64, 16), {0, 255, 0, 255}, 2)) << text(px.at(64, 16));
  EXPECT_TRUE(near(px.at(64, 112), {255, 0, 0, 255}, 2)) << text(px.at(64, 112));
  EXPECT_EQ(ZynGPUVG_deleteImage(vg_, image), 0);
  glDeleteTextures(1, &tex);
}

TEST_F(VG, GlobalAlphaHalvesWhatFollows) {
  begin();
  // White at half alpha over the black clear gives 255 * 0.5 = 127.5, hence 128 with a small
  // allowance for rounding.
  ZynGPUVG_setGlobalAlpha(vg_, 0.5f);
  fillRect(0, 0, kSize, kSize, kWhite);
  end();
  Pixels px;
  const RGBA c = px.at(64, 64);
  EXPECT_NEAR(c.r, 128, 3) << text(c);
  EXPECT_NEAR(c.g, 128, 3) << text(c);
}

TEST_F(VG, OtherPathsDraw) {
  drawShapes(vg_, {
                      {"rounded rect: the corner stays clear",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_beginPath(vg);
                         // The corner's arc is centred at (30, 30) with radius 20, and (12, 12) is
                         // about 25 away, so it stays dark. (12, 40) lies by the straight part of
                         // the left edge and is lit.
                         ZynGPUVG_roundedRect(vg, 10, 10, 60, 60, 20);
                         ZynGPUVG_fill(vg);
                       },
                       {{40, 40}, {12, 40}},
                       {{12, 12}}},
                      {"varying radii: only the top left is round",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_beginPath(vg);
                         // The first radius belongs to the top left corner. With 0 for the rest,
                         // the probes in the other three corners are lit.
                         ZynGPUVG_roundedRectVarying(vg, 10, 10, 60, 60, 20, 0, 0, 0);
                         ZynGPUVG_fill(vg);
                       },
                       {{68, 12}, {68, 68}, {12, 68}},
                       {{12, 12}}},
                      {"ellipse",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_ellipse(vg, 64, 64, 50, 10);
                         ZynGPUVG_fill(vg);
                       },
                       {{20, 64}, {108, 64}},
                       {{64, 80}, {64, 48}}},
                      {"lines, curves and an arc closed and filled",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_moveTo(vg, 10, 10);
                         ZynGPUVG_lineTo(vg, 60, 10);
                         // The curve passes through (47.5, 47.5) at its middle, so (58, 58) stays
                         // dark, though it would be lit if the control point were joined by
                         // straight lines.
                         ZynGPUVG_quadTo(vg, 60, 60, 10, 60);
                         ZynGPUVG_closePath(vg);
                         ZynGPUVG_fill(vg);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_moveTo(vg, 70, 70);
                         // At x 110 the curve runs at about y 73.6. (110, 72) is just above it and
                         // dark; (110, 110) is well inside the closed shape.
                         ZynGPUVG_bezierTo(vg, 120, 70, 120, 70, 120, 120);
                         ZynGPUVG_lineTo(vg, 70, 120);
                         ZynGPUVG_closePath(vg);
                         ZynGPUVG_fill(vg);
                         ZynGPUVG_beginPath(vg);  // a half disc above (100, 40)
                         // With y downward, going from pi to 0 in direction 1 passes over the top.
                         // The other direction would fill the half below, where (100, 50) is
                         // expected dark.
                         ZynGPUVG_arc(vg, 100, 40, 20, float(M_PI), 0, 1);
                         ZynGPUVG_closePath(vg);
                         ZynGPUVG_fill(vg);
                       },
                       {{20, 20}, {110, 110}, {100, 30}},
                       {{58, 58}, {110, 72}, {100, 50}}},
                      {"arcTo rounds a corner",
                       [](ZynGPUVG *vg) {
                         ZynGPUVG_setStrokeWidth(vg, 4);
                         ZynGPUVG_beginPath(vg);
                         ZynGPUVG_moveTo(vg, 10, 100);
                         // Radius 40 in the right angle at (100, 100) puts the arc's centre at
                         // (60, 60) and its ends at (60, 100) and (100, 60). The corner point (99,
                         // 99) is about 55 from that centre, outside the stroke, so it stays dark.
                         ZynGPUVG_arcTo(vg, 100, 100, 100, 10, 40);
                         ZynGPUVG_lineTo(vg, 100, 10);
                         ZynGPUVG_stroke(vg);
                       },
                       {{30, 100}, {100, 30}},
                       {{99, 99}}},
                  });
}

// ---- The host's GL state ----

struct HostState {
  GLint program = 0, vertexArray = 0, arrayBuffer = 0, elementBuffer = 0;
  GLboolean blend = GL_FALSE, cullFace = GL_FALSE;

  static HostState read(bool vertexArrays) {
    HostState s;
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    // Where the context has no vertex arrays this query would raise a GL error, which TearDown
    // would then report. The field stays 0 instead.
    if (vertexArrays) glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    // This binding belongs to the bound vertex array, not to the context, so its value follows
    // from which vertex array is bound when the state is read.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementBuffer);
    s.blend = glIsEnabled(GL_BLEND);
    s.cullFace = glIsEnabled(GL_CULL_FACE);
    return s;
  }
  // Compares the fields one by one. The stream operator below lets a failed comparison print both
  // states readably.
  bool operator==(const HostState &) const = default;
};

std::ostream &operator<<(std::ostream &out, const HostState &s) {
  return out << "program " << s.program << " vertex array " << s.vertexArray << " array "
             << s.arrayBuffer << " element " << s.elementBuffer << " blend " << int(s.blend)
             << " cull " << int(s.cullFace);
}

// A host with its own program, vertex array (where the context has them), buffers, blending off
// and culling on: the opposite of what the kit leaves.
class VGHost : public VG {
 protected:
  void SetUp() override {
    VG::SetUp();
    // A fatal failure or a skip in the base SetUp returns from that function only, so it has to be
    // asked for here before any GL call is made.
    if (HasFatalFailure() || IsSkipped()) return;
    int32_t version = 0;
    const int32_t api = ZynGPU_getGLVersion(&version);
    oes_ = api == 2 && version < 300;
    // From 3.0 on both APIs have vertex arrays in core; below that an extension decides. The ARB
    // extension uses the unsuffixed function names, so only GL ES below 3.0 needs the OES calls.
    vertexArrays_ = version >= 300 || ZynGPU_hasGLExtension(oes_ ? "GL_OES_vertex_array_object"
                                                                 : "GL_ARB_vertex_array_object");
    program_ = linkProgram();
    ASSERT_NE(program_, 0u);
    other_ = linkProgram();
    if (vertexArrays_) {
      if (oes_) {
        glGenVertexArraysOES(1, &vao_);
        glBindVertexArrayOES(vao_);
      } else {
        glGenVertexArrays(1, &vao_);
        glBindVertexArray(vao_);
      }
    }
    // The vertex array is bound first, so the element buffer bound here is recorded in it. A host
    // state with both restored then depends on the vertex array coming back.
    glGenBuffers(2, buffers_);
    glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
    glUseProgram(program_);
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    // The reference for the tests below. The two checks after it make sure that the host's
    // bindings really took hold, so that a later match means something.
    host_ = state();
    ASSERT_EQ(host_.program, GLint(program_));
    ASSERT_EQ(host_.elementBuffer, GLint(buffers_[1]));
  }
  void TearDown() override {
    if (!current_) return VG::TearDown();
    // The host's objects go before the base TearDown, so its error check covers these calls too.
    // If SetUp stopped early some names are still 0, which GL's delete calls ignore.
    glUseProgram(0);
    glDisable(GL_CULL_FACE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers_);
    // Deleting the vertex array that is bound puts the binding back to 0, so no separate unbinding
    // is needed.
    if (vao_) oes_ ? glDeleteVertexArraysOES(1, &vao_) : glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
    glDeleteProgram(other_);
    VG::TearDown();
  }
  // Returns 0 when the link fails, which SetUp checks for program_. DECL_IN and FRAGMENTOUTPUT are
  // not GLSL words: ZynGPU_createShader has to supply them, so that the same source compiles for
  // each of the runs' GLSL dialects.
  static GLuint linkProgram() {
    const char *vertex[] = {"DECL_IN vec2 position;\n",
                            "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n"};
    const char *fragment[] = {"void main() { FRAGMENTOUTPUT = vec4(1.0); }\n"};
    const GLuint vs = ZynGPU_createShader(GL_VERTEX_SHADER, 2, vertex, nullptr);
    const GLuint fs = ZynGPU_createShader(GL_FRAGMENT_SHADER, 1, fragment, nullptr);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // An attached shader is merely marked here and goes away together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked ? program : 0;
  }
  HostState state() const { return HostState::read(vertexArrays_); }
  // The host's own GL work inside a frame: what the frame's end must undo besides the kit's.
  void disturb() {
    // Turns each value of the host's state to something else. The element buffer is not touched
    // directly: where there are vertex arrays, unbinding the host's takes its element buffer out
    // of view too. The final check guards the callers, whose comparison would prove nothing if the
    // state had not moved.
    glUseProgram(other_);
    glEnable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    if (vertexArrays_) oes_ ? glBindVertexArrayOES(0) : glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ASSERT_NE(state(), host_);
  }
  // One fill and one stroke, so that a frame goes through both of the kit's kinds of drawing. The
  // rectangle covers (20, 20), which tests read back.
  void draw() {
    fillRect(10, 10, 20, 20, kWhite);
    ZynGPUVG_beginPath(vg_);
    ZynGPUVG_circle(vg_, 64, 64, 20);
    ZynGPUVG_setStrokeColor(vg_, kWhite);
    ZynGPUVG_stroke(vg_);
  }

  bool oes_ = false, vertexArrays_ = false;
  GLuint program_ = 0, other_ = 0, vao_ = 0, buffers_[2] = {};
  HostState host_;
};

TEST_F(VGHost, TheKitAloneLeavesItsOwnState) {
  int32_t version = 0;
  const int32_t api = ZynGPU_getGLVersion(&version);
  const ZynGPUVGFlavour *f = zyngpu::detail::vgFlavourFor(api, version);
  // Goes past ZynGPUVG to the flavour's own context. It shows that the kit does change program,
  // blending and culling, without which the restoring tests could pass with nothing restored.
  NVGcontext *kit = f->create(NVG_ANTIALIAS | NVG_STENCIL_STROKES);
  ASSERT_NE(kit, nullptr);
  nvgBeginFrame(kit, kSize, kSize, 1);
  nvgBeginPath(kit);
  nvgRect(kit, 10, 10, 20, 20);
  nvgFill(kit);
  nvgEndFrame(kit);
  // Read before the destroy call, so that what is compared is the state left by the frame alone.
  const HostState after = state();
  f->destroy(kit);
  EXPECT_EQ(after.program, 0);
  EXPECT_TRUE(after.blend);
  EXPECT_FALSE(after.cullFace);
}

TEST_F(VGHost, EndAndCancelHandTheHostsStateBack) {
  for (auto finish : {ZynGPUVG_endFrame, ZynGPUVG_cancelFrame}) {
    begin();
    draw();
    // The kit queues its drawing until the frame ends, so a cancelled frame makes little GL state
    // of its own to undo. These changes give the cancel round something that must be restored.
    disturb();
    EXPECT_EQ(finish(vg_), 0);
    EXPECT_EQ(state(), host_);
  }
  Pixels px;  // the cancelled frame drew nothing over the ended one
  EXPECT_GT(px.at(20, 20).r, 200);
}

TEST_F(VGHost, ASecondBeginRestartsTheFrameAndOneEndRestores) {
  begin();
  fillRect(0, 0, 40, 40, 0xff0000ffu);
  // The red rectangle of the first begin is dropped with its frame, so (20, 20) stays black, and
  // the single end() that follows must be enough to reach the host's state.
  begin();
  fillRect(80, 80, 40, 40, 0x00ff00ffu);
  end();
  EXPECT_EQ(state(), host_);
  Pixels px;
  EXPECT_TRUE(near(px.at(20, 20), kBlack, 0)) << text(px.at(20, 20));
  EXPECT_TRUE(near(px.at(100, 100), {0, 255, 0, 255}, 1)) << text(px.at(100, 100));

  // Nothing stays saved: the next frame saves and restores the host's new program.
  glUseProgram(other_);
  begin();
  draw();
  end();
  EXPECT_EQ(state().program, GLint(other_));
}

TEST_F(VGHost, EndAndCancelWithoutAFrameDoNothing) {
  EXPECT_EQ(ZynGPUVG_endFrame(vg_), 0);
  EXPECT_EQ(ZynGPUVG_cancelFrame(vg_), 0);
  EXPECT_EQ(state(), host_);
  begin();
  end();
  // Changed after a complete frame: if the stray end still held that frame's saved state, it would
  // bring program_ back.
  glUseProgram(other_);
  EXPECT_EQ(ZynGPUVG_endFrame(vg_), 0);  // the last frame's program is not brought back
  EXPECT_EQ(state().program, GLint(other_));
}

// The kit's GL 2, GL ES 2 and GL ES 3 back ends set up their vertex attributes 0 and 1 on
// whatever vertex array is bound when the frame is drawn, and disable them after.
TEST_F(VGHost, TheHostsVertexArrayKeepsItsAttributes) {
  if (!vertexArrays_) GTEST_SKIP() << "no vertex arrays on this context";
  glEnableVertexAttribArray(0);
  // The pointer call also records the buffer bound to GL_ARRAY_BUFFER, buffers_[0]. Offset 64 is a
  // value to recognise later; nothing is drawn from it, so the buffer needs no storage.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<const void *>(64));
  begin();
  draw();
  end();
  EXPECT_EQ(state(), host_);
  GLint enabled = 0, buffer = 0;
  void *pointer = nullptr;
  // HostState holds no attribute data, so its comparison would miss a lost attribute. Flag, buffer
  // and pointer are therefore asked for separately.
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
  glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
  glGetVertexAttribPointerv(0, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
  EXPECT_EQ(enabled, GL_TRUE);
  EXPECT_EQ(buffer, GLint(buffers_[0]));
  EXPECT_EQ(pointer, reinterpret_cast<void *>(64));
  glDisableVertexAttribArray(0);
}

// The kit's creation uploads a placeholder texture of its own.
TEST_F(VGHost, CreationKeepsTheHostsTextureAndUnpackState) {
  int32_t version = 0;
  const bool es2 = ZynGPU_getGLVersion(&version) == 2 && version < 300;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Core GL ES 2 has no row length or skip settings, and setting them there would raise an error.
  // The values 7, 2 and 3 differ from the default 0, so both a reset and a failure to restore
  // would show.
  if (!es2) {
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 3);
  }
  // A second instance beside vg_, because the fixture's own was created before the host had set up
  // this state.
  ZynGPUVG *vg = ZynGPUVG_new();
  ASSERT_NE(vg, nullptr);
  auto integer = [](GLenum name) {
    // Starts at a value that none of the checks expect, so a query that fails and writes nothing
    // cannot pass.
    GLint v = -1;
    glGetIntegerv(name, &v);
    return v;
  };
  EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), GLint(texture));
  EXPECT_EQ(integer(GL_UNPACK_ALIGNMENT), 1);
  if (!es2) {
    EXPECT_EQ(integer(GL_UNPACK_ROW_LENGTH), 7);
    EXPECT_EQ(integer(GL_UNPACK_SKIP_PIXELS), 2);
    EXPECT_EQ(integer(GL_UNPACK_SKIP_ROWS), 3);
    // Back to GL's defaults, since the context is shared with the tests that follow: an upload
    // such as twoRowTexture's would otherwise read past its eight bytes a row.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  EXPECT_EQ(state(), host_);
  ZynGPUVG_release(vg);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
}

TEST_F(VGHost, ReleaseWithAFrameOpenRestores) {
  begin();
  draw();
  disturb();
  // No end or cancel comes first: the release itself has to close the open frame and undo the
  // changes of disturb().
  ZynGPUVG_release(vg_);
  vg_ = nullptr;
  EXPECT_EQ(state(), host_);
}

// ---- Lifetimes ----

TEST_F(VG, AWrappedHostTextureOutlivesItsImageAndTheContext) {
  const GLuint tex = twoRowTexture();
  const int32_t first = ZynGPUVG_wrapTexture(vg_, tex, 2, 2);
  const int32_t second = ZynGPUVG_wrapTexture(vg_, tex, 2, 2);
  ASSERT_GT(first, 0);
  // Wrapping the same texture twice gives two images with different numbers, so deleting one
  // leaves the other in place for the release below.
  ASSERT_GT(second, first);
  EXPECT_EQ(ZynGPUVG_deleteImage(vg_, first), 0);
  EXPECT_TRUE(glIsTexture(tex));
  ZynGPUVG_release(vg_);  // with the second image still in it
  vg_ = nullptr;
  EXPECT_TRUE(glIsTexture(tex));
  glDeleteTextures(1, &tex);
}

TEST_F(VG, HundredRoundsOfCreateDrawAndRelease) {
  // Runs beside the fixture's vg_, with each round's own instance and paint released before the
  // next. An error in a creation, a frame or a release stays in GL's error state and is reported
  // by TearDown.
  for (int i = 0; i < 100; ++i) {
    ZynGPUVG *vg = ZynGPUVG_new();
    ASSERT_NE(vg, nullptr);
    ZynGPUVGPaint *paint = ZynGPUVGPaint_new();
    ASSERT_EQ(ZynGPUVG_beginFrame(vg, kSize, kSize, 1), 0);
    ZynGPUVG_linearGradient(vg, paint, 0, 0, kSize, 0, kWhite, 0xff);
    ZynGPUVG_setFillPaint(vg, paint);
    ZynGPUVG_beginPath(vg);
    ZynGPUVG_rect(vg, 0, 0, 50, 50);
    ZynGPUVG_fill(vg);
    ZynGPUVG_beginPath(vg);
    ZynGPUVG_circle(vg, 64, 64, 30);
    ZynGPUVG_stroke(vg);
    ASSERT_EQ(ZynGPUVG_endFrame(vg), 0);
    ZynGPUVGPaint_release(paint);
    EXPECT_EQ(ZynGPUVG_release(vg), 0);
  }
}

}  // namespace
