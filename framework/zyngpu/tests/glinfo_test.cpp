// What the current context is: every GL_VERSION form, feature row and GLSL rule through a fake
// driver, the same on real contexts (surfaceless EGL, GLX), and GL debug output into the log.
#include "zyngpu/glinfo.h"

#include <gtest/gtest.h>
// (GL and Xlib after gtest: Xlib's macros would break gtest's templates)
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cstring>
#include <regex>
#include <string>

#include "gltest.h"
#include "zynbinder/stub_gl.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"

namespace {

using gputest::FakeGL;
using gputest::StderrCapture;

TEST(GLInfo, ParseVersion) {
  // Two rows pin what happens on overflow. 4294967296 is 2^32, whose low 32 bits are 0, so only
  // the minor is left and the result is 10. 42949672 * 100 is past INT32_MAX, and there the result
  // stays at INT32_MAX instead of turning negative.
  const std::pair<const char *, int32_t> cases[] = {{"4.6.0 NVIDIA 535.54", 460},
                                                    {"3.10", 300},
                                                    {"2", 200},
                                                    {"1.1 ", 110},
                                                    {"9.", 900},
                                                    {"", 0},
                                                    {"x1.2", 0},
                                                    {"4294967296.1", 10},
                                                    {"42949672.9", INT32_MAX},
                                                    {"0.9", 90},
                                                    {"3.2.1.4", 320}};
  for (auto [text, want] : cases) EXPECT_EQ(ZynGPU_parseVersion(text), want) << text;
  EXPECT_EQ(ZynGPU_parseVersion(nullptr), 0);
}

// One row: the three answers the fake driver gives, then what the layer must make of them. The
// kind is 1 for desktop GL, 2 for a string with an "OpenGL ES" prefix and 0 when no version can be
// read.
struct Context {
  const char *version;
  int flags, mask;  // GL_CONTEXT_FLAGS, GL_CONTEXT_PROFILE_MASK
  // features is a bit mask. Bits 1, 4 and 8 have accessors that the test checks one by one; 13,
  // for instance, is 8 + 4 + 1.
  int32_t kind, number, features, glsl;
};

// Bit 8 needs desktop GL: from 3.1 on it is set unless the compatibility bit stands alone in the
// profile mask, and at 3.0 only the forward-compatible flag brings it, which is why the 3.0 rows
// give 13 and 5. The GLSL number equals the GL number from 3.3 on; the versions before have their
// own, such as 150 for 3.2 and 130 for 3.0.
TEST(GLInfo, EveryVersionFormAndFeatureRow) {
  const Context cases[] = {
      {"4.6.0 NVIDIA 535.54", 0, GL_CONTEXT_CORE_PROFILE_BIT, 1, 460, 15, 460},
      {"4.6.0 NVIDIA 535.54", 0, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 1, 460, 7, 460},
      {"4.5 (Compatibility Profile) Mesa", 0, 3, 1, 450, 15, 450},  // both bits: not compatibility
      {"3.3", 0, 0, 1, 330, 15, 330},
      {"3.2", 0, GL_CONTEXT_COMPATIBILITY_PROFILE_BIT, 1, 320, 7, 150},
      {"3.1", 0, 0, 1, 310, 15, 140},
      {"3.0", GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT, 0, 1, 300, 13, 130},
      {"3.0 Mesa", 0, 0, 1, 300, 5, 130},
      {"3.10", 0, 0, 1, 300, 5, 130},
      {"2.1 Mesa 10.0", 0, 0, 1, 210, 1, 120},
      {"2.0", 0, 0, 1, 200, 1, 110},
      {"OpenGL ES 3.2 Mesa 23.0", 0, 0, 2, 320, 7, 320},
      {"OpenGL ES 3.0", 0, 0, 2, 300, 7, 300},
      {"OpenGL ES 2.0", 0, 0, 2, 200, 1, 100},
      {"OpenGL ES-CM 1.1", 0, 0, 2, 110, 0, 100},
      {"OpenGL ES ", 0, 0, 0, 0, 0, 0},  // nothing after the prefix
      {"0.9", 0, 0, 0, 0, 0, 0},
      {"Vendor 4.6", 0, 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0, 0},
  };
  for (const Context &c : cases) {
    SCOPED_TRACE(c.version);
    // Made inside the loop, so that no row sees the strings or integers that the row before it
    // set.
    FakeGL gl;
    gl.version(c.version);
    gl.integers[GL_CONTEXT_FLAGS] = c.flags;
    gl.integers[GL_CONTEXT_PROFILE_MASK] = c.mask;
    // Starts at -1 because the unreadable rows expect 0: the number has to be written even when
    // the returned kind is 0.
    int32_t number = -1;
    EXPECT_EQ(ZynGPU_getGLVersion(&number), c.kind);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(ZynGPU_getGLVersionNumber(), c.number);
    EXPECT_EQ(ZynGPU_getGLFeatures(), c.features);
    EXPECT_EQ(ZynGPU_glUsesVertexArrays(), (c.features & 4) != 0);
    EXPECT_EQ(ZynGPU_glIsCoreProfile(), (c.features & 8) != 0);
    EXPECT_EQ(ZynGPU_glHasFeature0(), (c.features & 1) != 0);
    EXPECT_EQ(ZynGPU_getGLSLVersion(), c.glsl);
  }
}

// Below OpenGL 2.0 the GLSL version can't be derived from the GL version. It comes from the
// extension list or from the shading language string, and that string follows the same rule as a
// GL version, so "1.20" gives 100 and "1.2" gives 120.
TEST(GLInfo, GLSLBelowOpenGL2) {
  struct Case {
    const char *what;
    const char *extensions;
    const char *shading;  // null: glGetString answers null
    bool invalidEnum;
    int32_t glsl;
  };
  // In the second row a mere prefix match on the extension would answer 100; the expected 120
  // shows that the name has to match as a whole word.
  const Case cases[] = {
      {"extension", "GL_ARB_multitexture GL_ARB_shading_language_100", "1.30", false, 100},
      {"prefix of the extension only", "GL_ARB_shading_language_1000", "1.2", false, 120},
      {"text", "", "1.2 Vendor", false, 120},
      {"two-digit minors dropped", "", "1.20", false, 100},
      {"INVALID_ENUM", "", "1.20", true, 0},
      {"no text", "", nullptr, false, 0},
      {"empty text", "", "", false, 0},
      {"ES prefix", "", "OpenGL ES GLSL ES 1.00", false, 100},
      {"bare ES prefix", "", "OpenGL ES GLSL ES ", false, 0},
      {"other text", "", "GLSL 1.2", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeGL gl;
    gl.version("1.5 Vendor");
    gl.strings[GL_EXTENSIONS] = c.extensions;
    if (c.shading) gl.strings[GL_SHADING_LANGUAGE_VERSION] = c.shading;
    gl.errors = {GL_INVALID_VALUE};  // an older pending error does not count
    // The key names the call and its argument, so the error appears only after the shading
    // language query and not after the glGetString calls for the version or the extensions.
    if (c.invalidEnum)
      gl.errorsAfter["glGetString:" + std::to_string(GL_SHADING_LANGUAGE_VERSION)] = {
          GL_INVALID_ENUM};
    EXPECT_EQ(ZynGPU_getGLSLVersion(), c.glsl);
  }
}

TEST(GLInfo, WithoutAContextEveryQueryAnswersZero) {
  // An assertion rather than an expectation, since the zeros below mean nothing if an earlier test
  // left a context bound on this thread.
  ASSERT_EQ(ZynStubGL_getCurrent(), nullptr);
  int32_t v = 7;
  EXPECT_EQ(ZynGPU_getGLVersion(&v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(ZynGPU_getGLFeatures(), 0);
  EXPECT_EQ(ZynGPU_getGLSLVersion(), 0);
  EXPECT_EQ(ZynGPU_enableGLDebugOutput(1), -1);
  // A context before 4.3 has no debug output either.
  FakeGL gl;
  gl.version("4.2");
  EXPECT_EQ(ZynGPU_enableGLDebugOutput(1), -1);
}

TEST(GLInfo, NDCAndRadians) {
  EXPECT_FLOAT_EQ(ZynGPU_toNDC(640, 0), -1);
  EXPECT_FLOAT_EQ(ZynGPU_toNDC(640, 480), 0.5f);
  EXPECT_FLOAT_EQ(ZynGPU_fromNDC(640, 0.5f), 480);
  EXPECT_EQ(ZynGPU_toNDC(0, 3), 0);
  EXPECT_EQ(ZynGPU_fromNDC(-1, 3), 0);
  EXPECT_DOUBLE_EQ(ZynGPU_degreesToRadians(180), 3.141592653589793);
}

// gtest builds a new fixture object for each test, so the log level set by this member lasts for
// exactly one test. The D lines expected below need it.
class DebugLog : public ::testing::Test {
  gputest::LogLevel all_{ZYN_LOG_ALL};
};

// One log line: level letter, tag, message.
std::regex line(const char *level, const char *tag, const std::string &message) {
  // The message must run up to the end of the line, so any extra text after it fails the match,
  // while the padding after the tag may vary. The message is used as a pattern: characters such as
  // brackets would have to be escaped by the caller.
  return std::regex(std::string(" ") + level + " " + tag + " +" + message + "\r?\n");
}

TEST_F(DebugLog, MessagesGetTheirTagsAndLevels) {
  struct Case {
    GLenum source, type, severity;
    GLuint id;
    const char *text;
    const char *level, *tag, *line;  // null level: not logged
  };
  // A source that isn't a known enum, here 0x1234, is reported as "other". An empty text leaves no
  // trailing space after the id, because the pattern wants the line end right there. The last two
  // rows are ids that are dropped without a line.
  const Case cases[] = {
      {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, 1, "bad", "E",
       "zyngpu::GL", "src=API type=error id=1 bad"},
      {GL_DEBUG_SOURCE_SHADER_COMPILER, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_MEDIUM, 2, "x", "W",
       "zyngpu::GL", "src=compiler type=error id=2 x"},
      {GL_DEBUG_SOURCE_WINDOW_SYSTEM, GL_DEBUG_TYPE_PERFORMANCE, GL_DEBUG_SEVERITY_MEDIUM, 3, "p",
       "I", "zyngpu::gldebug", "src=Winsys type=performance id=3 p"},
      {GL_DEBUG_SOURCE_THIRD_PARTY, GL_DEBUG_TYPE_MARKER, GL_DEBUG_SEVERITY_NOTIFICATION, 4, "m",
       "D", "zyngpu::gldebug", "src=3rdparty type=marker id=4 m"},
      {GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR, GL_DEBUG_SEVERITY_LOW, 5,
       "d", "D", "zyngpu::gldebug", "src=application type=deprecated id=5 d"},
      {GL_DEBUG_SOURCE_OTHER, GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR, GL_DEBUG_SEVERITY_HIGH, 6, "u", "I",
       "zyngpu::gldebug", "src=other type=undefined id=6 u"},
      {0x1234, GL_DEBUG_TYPE_PUSH_GROUP, GL_DEBUG_SEVERITY_LOW, 7, "g", "D", "zyngpu::gldebug",
       "src=other type=push id=7 g"},
      {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_POP_GROUP, GL_DEBUG_SEVERITY_LOW, 8, "", "D",
       "zyngpu::gldebug", "src=API type=pop id=8"},
      {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_PORTABILITY, GL_DEBUG_SEVERITY_LOW, 9, "q", "D",
       "zyngpu::gldebug", "src=API type=portability id=9 q"},
      {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_LOW, 131185, "buffer", nullptr,
       nullptr, nullptr},
      {GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_OTHER, GL_DEBUG_SEVERITY_LOW, 131218, "s", nullptr,
       nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    StderrCapture log;
    ZynGPU_onGLDebugMessage(c.source, c.type, c.id, c.severity, int32_t(std::strlen(c.text)),
                            c.text, nullptr);
    const std::string text = log.text();
    if (!c.level) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_TRUE(std::regex_search(text, line(c.level, c.tag, c.line))) << text;
    }
  }
  // Same source, type, severity and id as the first row, which is logged as E, so it is the length
  // of 1024 alone that keeps this message out of the log.
  StderrCapture log;
  const std::string long1024(1024, 'x');
  ZynGPU_onGLDebugMessage(GL_DEBUG_SOURCE_API, GL_DEBUG_TYPE_ERROR, GL_DEBUG_SEVERITY_HIGH, 1, 1024,
                          long1024.c_str(), nullptr);
  EXPECT_EQ(log.text(), "");
}

TEST(GLInfo, EntryPointsComeFromTheLibraries) {
  // Debian's dispatchers answer every name; the miss is shown where no library loads.
  EXPECT_NE(ZynGPU_getProcAddress("glClear"), nullptr);
}

// Real contexts: what the layer reads matches what the driver made.
TEST(GLInfoLive, SurfacelessContexts) {
  gputest::EGLTarget es, desktop;
  if (!es.make(EGL_OPENGL_ES_API) || !desktop.make(EGL_OPENGL_API))
    GTEST_SKIP() << "no surfaceless EGL here";
  // The bound API is state of the thread, and a release acts on the context of that API. It is
  // therefore set before each context is used, and the ES context is released before the switch to
  // desktop GL.
  eglBindAPI(EGL_OPENGL_ES_API);
  ASSERT_TRUE(es.current());
  int32_t v = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&v), 2);
  EXPECT_GE(v, 320);
  EXPECT_EQ(ZynGPU_getGLFeatures(), 7);
  EXPECT_EQ(ZynGPU_getGLSLVersion(), v);
  es.release();
  eglBindAPI(EGL_OPENGL_API);
  ASSERT_TRUE(desktop.current());
  EXPECT_EQ(ZynGPU_getGLVersion(&v), 1);
  EXPECT_GE(v, 330);
  // Mesa's default desktop context is a compatibility profile.
  EXPECT_EQ(ZynGPU_getGLFeatures(), 7);
  EXPECT_EQ(ZynGPU_getGLSLVersion(), v);
  desktop.release();
  es.destroy();
  desktop.destroy();
}

TEST(GLInfoLive, ACoreProfileContext) {
  EGLDisplay d = gputest::surfacelessDisplay();
  if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) GTEST_SKIP() << "no surfaceless EGL";
  EGLConfig config = gputest::pbufferConfig(d, EGL_OPENGL_API);
  // Pairs of name and value, ended by EGL_NONE. The driver may answer a request for 3.3 with a
  // later compatible version, so the checks below take 330 as a lower bound.
  const EGLint core[] = {EGL_CONTEXT_MAJOR_VERSION,
                         3,
                         EGL_CONTEXT_MINOR_VERSION,
                         3,
                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                         EGL_NONE};
  EGLContext context = eglCreateContext(d, config, EGL_NO_CONTEXT, core);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, context));
  int32_t v = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&v), 1);
  EXPECT_GE(v, 330);
  // 15 is the 7 of the compatibility context above plus bit 8 for the core profile.
  EXPECT_EQ(ZynGPU_getGLFeatures(), 15);
  EXPECT_EQ(ZynGPU_getGLSLVersion(), v);
  // Unbound first, because destroying a context that is still current only marks it for deletion.
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, context);
}

TEST(GLInfoLive, AGLXContext) {
  Display *x = gputest::xConnection();
  int major = 0, minor = 0;
  if (!x || !glXQueryVersion(x, &major, &minor)) GTEST_SKIP() << "no GLX on an X server here";
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            None};
  int n = 0;
  GLXFBConfig *configs = glXChooseFBConfig(x, DefaultScreen(x), attributes, &n);
  ASSERT_TRUE(configs && n > 0);
  const int size[] = {GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None};
  GLXPbuffer pbuffer = glXCreatePbuffer(x, configs[0], size);
  GLXContext context = glXCreateNewContext(x, configs[0], GLX_RGBA_TYPE, nullptr, True);
  // Frees just the array that glXChooseFBConfig allocated; the config handles taken from it stay
  // usable.
  XFree(configs);
  ASSERT_TRUE(glXMakeContextCurrent(x, pbuffer, pbuffer, context));
  int32_t v = 0;
  EXPECT_EQ(ZynGPU_getGLVersion(&v), 1);
  EXPECT_GE(v, 210);
  // glXCreateNewContext takes no version, so the expected mask follows from the version the driver
  // chose: a 4.5 context must give 7, a 3.0 context 5 and a 2.1 context 1.
  EXPECT_EQ(ZynGPU_getGLFeatures(), v >= 320 ? 7 : v >= 300 ? 5 : 1);
  EXPECT_GE(ZynGPU_getGLSLVersion(), 120);
  EXPECT_TRUE(ZynGPU_hasGLXExtension(x, DefaultScreen(x), "GLX_ARB_create_context"));
  glXMakeCurrent(x, None, nullptr);
  glXDestroyContext(x, context);
  glXDestroyPbuffer(x, pbuffer);
}

// The same path as the direct callback test, but driven by the driver: enabling the output has to
// install the callback, and messages inserted by the application then come back through it.
TEST_F(DebugLog, InsertedMessagesReachTheLog) {
  gputest::EGLTarget es;
  if (!es.make(EGL_OPENGL_ES_API) || !es.current()) GTEST_SKIP() << "no surfaceless EGL here";
  ASSERT_EQ(ZynGPU_enableGLDebugOutput(1), 0);
  StderrCapture log;
  // A length of -1 tells GL that the text is null-terminated.
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 71, GL_DEBUG_SEVERITY_HIGH,
                       -1, "boom");
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 72,
                       GL_DEBUG_SEVERITY_NOTIFICATION, -1, "mark");
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 131204,
                       GL_DEBUG_SEVERITY_MEDIUM, -1, "ignored");
  // Turned off before the last insert, so that "after" shows that disabling really stops the
  // messages.
  ASSERT_EQ(ZynGPU_enableGLDebugOutput(0), 0);
  glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_ERROR, 73, GL_DEBUG_SEVERITY_HIGH,
                       -1, "after");
  const std::string text = log.text();
  EXPECT_TRUE(
      std::regex_search(text, line("E", "zyngpu::GL", "src=application type=error id=71 boom")))
      << text;
  EXPECT_TRUE(std::regex_search(
      text, line("D", "zyngpu::gldebug", "src=application type=marker id=72 mark")))
      << text;
  EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
  EXPECT_EQ(text.find("after"), std::string::npos) << text;
  es.release();
  es.destroy();
}

}  // namespace
