// GLX contexts from a request on the tests' X server (Mesa's llvmpipe): the version search
// without a version and the X error of its first attempt, an exact version, OpenGL ES through
// the ES2 profile bit, pbuffer configs, and the outputs the caller owns.
#include <gtest/gtest.h>
// (GL after gtest)
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "gltest.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::StderrCapture;

int otherErrors = 0;
int countError(Display *, XErrorEvent *) {
  ++otherErrors;
  return 0;
}

struct Made {
  GLXContext context = nullptr;
  XVisualInfo *visual = nullptr;
  GLXFBConfig fbconfig = nullptr;
  std::string log;
};

class GLXContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = gputest::xConnection();
    if (!display) GTEST_SKIP() << "no X server";
  }
  void TearDown() override {
    if (!display) return;
    if (glXGetCurrentContext()) glXMakeContextCurrent(display, None, None, nullptr);
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    for (GLXContext c : made) glXDestroyContext(display, c);
  }

  Made create(const ZynGPUConf *conf, int pbufferFlag = 0) {
    gputest::LogLevel all(ZYN_LOG_ALL);
    StderrCapture log;
    Made m;
    void *visual = nullptr, *fbconfig = nullptr;
    m.context = static_cast<GLXContext>(ZynGPUConf_createGLXContext(
        conf, display, XDefaultScreen(display), pbufferFlag, &visual, &fbconfig));
    m.visual = static_cast<XVisualInfo *>(visual);
    m.fbconfig = static_cast<GLXFBConfig>(fbconfig);
    m.log = log.text();
    if (m.context) made.push_back(m.context);
    return m;
  }

  // Makes the context current on a small pbuffer of its config.
  bool makeCurrent(const Made &m) {
    const int size[] = {GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None};
    if (!pbuffer) pbuffer = glXCreatePbuffer(display, m.fbconfig, size);
    return pbuffer && glXMakeContextCurrent(display, pbuffer, pbuffer, m.context);
  }

  Display *display = nullptr;
  GLXPbuffer pbuffer = 0;
  std::vector<GLXContext> made;
};

TEST_F(GLXContextTest, WithoutVersionTheSearchEndsAtTheNewestCompatibilityContext) {
  otherErrors = 0;
  XErrorHandler before = XSetErrorHandler(countError);
  Made m = create(nullptr);
  // The program's handler is back in place and saw none of the search's errors.
  EXPECT_EQ(XSetErrorHandler(before), countError);
  EXPECT_EQ(otherErrors, 0);
  ASSERT_NE(m.context, nullptr) << m.log;
  ASSERT_TRUE(makeCurrent(m));
  int32_t version = 0;
  ASSERT_EQ(ZynGPU_getGLVersion(&version), 1);
  EXPECT_EQ(countOf(m.log, "Created GLX context " + std::to_string(version) +
                               " (0.0 requested) using GLX_ARB_create_context"),
            1)
      << m.log;
  GLint mask = 0;
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
  EXPECT_EQ(mask, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
  EXPECT_FALSE(ZynGPU_glIsCoreProfile());
  EXPECT_EQ(countOf(m.log, "created GL 4.6 context"), 0);
  EXPECT_EQ(countOf(m.log, "created GL "), 1);
  EXPECT_NE(m.fbconfig, nullptr);
  ASSERT_NE(m.visual, nullptr);
  int visualId = 0;
  glXGetFBConfigAttrib(display, m.fbconfig, GLX_VISUAL_ID, &visualId);
  EXPECT_EQ(m.visual->visualid, VisualID(visualId));
  XFree(m.visual);  // the caller's
}

// What the trap keeps away: the driver answers an attempt above its versions with an X error,
// which reaches whatever handler is installed.
TEST_F(GLXContextTest, TheDriverRaisesAnXErrorForAVersionItLacks) {
  Made m = create(nullptr);
  ASSERT_NE(m.context, nullptr);
  auto createAttribs = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
      glXGetProcAddress(reinterpret_cast<const GLubyte *>("glXCreateContextAttribsARB")));
  ASSERT_NE(createAttribs, nullptr);
  otherErrors = 0;
  XErrorHandler before = XSetErrorHandler(countError);
  const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 4, GLX_CONTEXT_MINOR_VERSION_ARB, 6,
                            None};
  GLXContext none = createAttribs(display, m.fbconfig, nullptr, True, attributes);
  XSync(display, False);
  XSetErrorHandler(before);
  EXPECT_EQ(none, nullptr);
  EXPECT_GE(otherErrors, 1);
  if (m.visual) XFree(m.visual);
}

TEST_F(GLXContextTest, AnExactVersionIsOneAttemptAndTheDriverMayGiveALaterCoreOne) {
  ZynGPUConf *conf = ZynGPUConf_new();
  ZynGPUConf_setAPI(conf, 1);
  ZynGPUConf_setGLVersion(conf, 3, 3);
  Made m = create(conf);
  ZynGPUConf_release(conf);
  ASSERT_NE(m.context, nullptr) << m.log;
  EXPECT_EQ(countOf(m.log, "created GL "), 1) << m.log;
  EXPECT_EQ(countOf(m.log, "created GL 3.3 context"), 1);
  EXPECT_EQ(countOf(m.log, "Created GLX context"), 0);
  ASSERT_TRUE(makeCurrent(m));
  int32_t version = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&version), 1);
  EXPECT_GE(version, 330);
  EXPECT_TRUE(ZynGPU_glIsCoreProfile());
  if (m.visual) XFree(m.visual);
}

TEST_F(GLXContextTest, OpenGLESComesThroughTheES2ProfileBit) {
  ZynGPUConf *conf = ZynGPUConf_new();
  ZynGPUConf_setAPI(conf, 2);
  Made m = create(conf);
  ZynGPUConf_release(conf);
  ASSERT_NE(m.context, nullptr) << m.log;
  EXPECT_EQ(countOf(m.log, "Created GLX context 320 (0.0 requested) using GLX_ARB_create_context"),
            1)
      << m.log;
  ASSERT_TRUE(makeCurrent(m));
  int32_t version = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&version), 2);
  EXPECT_EQ(version, 320);
  if (m.visual) XFree(m.visual);
}

TEST_F(GLXContextTest, ThePbufferFlagChoosesAPbufferConfig) {
  Made m = create(nullptr, 1);
  ASSERT_NE(m.context, nullptr) << m.log;
  ASSERT_NE(m.fbconfig, nullptr);
  int drawables = 0;
  glXGetFBConfigAttrib(display, m.fbconfig, GLX_DRAWABLE_TYPE, &drawables);
  EXPECT_NE(drawables & GLX_PBUFFER_BIT, 0);
  EXPECT_TRUE(makeCurrent(m));
  EXPECT_EQ(ZynGPU_getGLVersion(nullptr), 1);
  if (m.visual) XFree(m.visual);
  // Without outputs the visual is freed here (the leak checker would see it otherwise).
  void *context =
      ZynGPUConf_createGLXContext(nullptr, display, XDefaultScreen(display), 1, nullptr, nullptr);
  ASSERT_NE(context, nullptr);
  made.push_back(static_cast<GLXContext>(context));
}

}  // namespace
