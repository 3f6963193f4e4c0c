// Textures on each context kind: OpenGL ES 3 (the off-screen EGL context), OpenGL ES 2 (the same
// context reporting 2.0), a compatibility GLX context (2.1 asked) and a 3.3 core one. The storage
// each pixel kind gets, how the one- and two-channel kinds read in a shader, the test pattern
// read back through a framebuffer, and the refusals.
#include <gtest/gtest.h>
// (GL after gtest)
#include <GL/gl.h>
#include <GL/glext.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "gltest.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu/texture.h"
#include "zynsal/log.h"

namespace {

using gputest::countOf;
using gputest::GLEntryOverride;
using gputest::StderrCapture;

// Both sides round up to a multiple of 4, so 30 x 17 becomes 32 x 20. The expected results fit
// clamping negatives to zero first, then emptying both sides if either is zero. The flag compares
// with the clamped size: -3 x -1 reports no change, while -3 x 8 does because the 8 is lost.
// INT32_MAX has no larger multiple of 4 in range, so it goes down to 2147483644.
TEST(TextureSize, AlignmentRoundsUpToFours) {
  struct Case {
    int32_t w, h, outW, outH, changed;
  };
  const Case cases[] = {
      {30, 17, 32, 20, 1}, {32, 20, 32, 20, 0},
      {1, 1, 4, 4, 1},     {4, 5, 4, 8, 1},
      {0, 5, 0, 0, 1},     {5, 0, 0, 0, 1},
      {0, 0, 0, 0, 0},     {-3, -1, 0, 0, 0},
      {-3, 8, 0, 0, 1},    {INT32_MAX, 4, INT32_MAX & ~3, 4, 1},
  };
  for (const Case &c : cases) {
    // -7 is not an expected output, so a result that was never written fails the comparison.
    int32_t w = -7, h = -7;
    EXPECT_EQ(ZynGPU_alignTextureSize(c.w, c.h, &w, &h), c.changed) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
  // Both outputs may be null, and the return value still tells whether the size would change.
  EXPECT_EQ(ZynGPU_alignTextureSize(30, 17, nullptr, nullptr), 1);
}

// Relies on the thread having no current context, which is one reason the fixture below has to
// give up its contexts in TearDown.
TEST(TextureSize, NothingWithoutAContext) {
  uint32_t texture = 99;
  EXPECT_EQ(ZynGPU_createTexture(4, 4, 1, &texture), -1);
  // The starting value 99 proves that a refused creation leaves the caller's variable untouched.
  EXPECT_EQ(texture, 99u);
  EXPECT_EQ(ZynGPU_allocTextureStorage(1, 4, 4, 1), -1);
  EXPECT_EQ(ZynGPU_fillTextureTestPattern(1, 4, 4, 1, 0), -1);
}

enum ContextKind { kES3, kES2, kCompatibility, kCore };

// Indexed by the enumerator's value, so the names must stay in the order of ContextKind.
const char *nameOf(ContextKind k) {
  static const char *const names[] = {"ES3", "ES2", "Compatibility", "Core"};
  return names[k];
}

// The same context reporting OpenGL ES 2.0, as a GL ES 2 driver does.
const GLubyte *(*driverGetString)(GLenum) = nullptr;
// Replaces two answers and hands the remaining names to the driver's entry. driverGetString must
// be set before such a name is asked for.
const GLubyte *es2GetString(GLenum name) {
  if (name == GL_VERSION) return reinterpret_cast<const GLubyte *>("OpenGL ES 2.0 Mesa");
  if (name == GL_SHADING_LANGUAGE_VERSION)
    return reinterpret_cast<const GLubyte *>("OpenGL ES GLSL ES 1.0.16");
  return driverGetString(name);
}

// What glTexImage2D was last given.
struct TexImage {
  GLint internal = 0;
  GLsizei width = 0, height = 0;
  GLenum format = 0, type = 0;
  // The texture bound to GL_TEXTURE_2D during the call. It is how the refusal test learns the name
  // of a texture that createTexture never returned.
  GLint bound = 0;
};
TexImage lastTexImage;
void (*driverTexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum,
                         const void *) = nullptr;
// Records first and then calls the driver, so the details survive even when the driver refuses the
// storage and real textures still come into being.
void recordTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h,
                      GLint border, GLenum format, GLenum type, const void *data) {
  lastTexImage = TexImage{internal, w, h, format, type, 0};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexImage.bound);
  driverTexImage2D(target, level, internal, w, h, border, format, type, data);
}

// Runs each test on the four context kinds. SetUp makes a context current, then patches its GL
// table; the tests look at lastTexImage and at pixels read back, and TearDown unpatches before
// dropping the context.
class TextureTest : public ::testing::TestWithParam<ContextKind> {
 protected:
  void SetUp() override {
    const ContextKind k = GetParam();
    if (k == kES3 || k == kES2) {
      egl_ = ZynGPU_createOffscreenEGLContext(nullptr);
      ASSERT_NE(egl_, nullptr);
      if (k == kES2) {
        es2_ = std::make_unique<GLEntryOverride>("glGetString",
                                                 reinterpret_cast<void *>(es2GetString));
        // The driver's entry is known only once the override has replaced it, so this follows the
        // construction directly, before the version is queried below.
        driverGetString = reinterpret_cast<decltype(driverGetString)>(es2_->original());
      }
    } else {
      ZynGPUConf *conf = ZynGPUConf_new();
      ZynGPUConf_setAPI(conf, 1);
      // Core asks for 3.3 and compatibility for 2.1, a version from before profiles existed.
      ZynGPUConf_setGLVersion(conf, k == kCore ? 3 : 2, k == kCore ? 3 : 1);
      const bool made = glx_.make(conf);
      // Released before the check because GTEST_SKIP returns from SetUp and would otherwise leak
      // the configuration.
      ZynGPUConf_release(conf);
      if (!made) GTEST_SKIP() << "no GLX context";
    }
    // The override patches the calling thread's GL table, so it has to come after the context was
    // made current.
    recorder_ = std::make_unique<GLEntryOverride>("glTexImage2D",
                                                  reinterpret_cast<void *>(recordTexImage2D));
    driverTexImage2D = reinterpret_cast<decltype(driverTexImage2D)>(recorder_->original());
    int32_t version = 0;
    api_ = ZynGPU_getGLVersion(&version);
    // The API number is 2 for both OpenGL ES kinds and 1 for desktop. Reporting ES 2.0 changes the
    // version, not the API.
    ASSERT_EQ(api_, k == kES3 || k == kES2 ? 2 : 1);
    if (k == kCore || k == kCompatibility) {
      ASSERT_EQ(ZynGPU_glIsCoreProfile(), k == kCore);
    }
    // A core profile has no usable default vertex array, so attribute setup and drawing in
    // sample() would raise errors without one bound.
    if (ZynGPU_glUsesVertexArrays()) {
      glGenVertexArrays(1, &vertexArray_);
      glBindVertexArray(vertexArray_);
    }
  }

  void TearDown() override {
    if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
    // TearDown also runs after a skipped or failed SetUp. api_ is still 0 if no context was
    // reached, and then GL must not be called.
    if (api_) {
      EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a GL error left pending";
    }
    // The overrides write the saved entries back into the table, so they go while the context is
    // still there, before either release below.
    recorder_.reset();
    es2_.reset();
    if (egl_) ZynGPUContext_release(egl_);
    glx_.destroy();
  }

  // Tells which contexts store the one- and two-channel kinds as GL_R8 and GL_RG8; the other two
  // use the alpha and luminance formats.
  bool redGreen() const { return GetParam() == kES3 || GetParam() == kCore; }
  bool es() const { return GetParam() == kES3 || GetParam() == kES2; }

  // Draws texture over the whole of a 4 x 4 RGBA framebuffer and reads one pixel, 0xRRGGBBAA.
  uint32_t sample(GLuint texture) {
    // Renders into a texture of its own instead of the context's surface, so the result does not
    // depend on the surface's size or format. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    GLuint target = 0, framebuffer = 0;
    EXPECT_EQ(ZynGPU_createTexture(4, 4, 1, &target), 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 4, 4);
    // The sources are not complete GLSL: the DECL_ macros, FRAGMENTOUTPUT and ZYNGPU_GLSL_VERSION
    // have to come from ZynGPU_createShader. That lets one text serve all four contexts, with the
    // version test choosing between texture and texture2D.
    static const char *vertex =
        "DECL_IN vec2 position;\n"
        "DECL_VARYING vec2 uv;\n"
        "void main() { uv = position * 0.5 + 0.5; gl_Position = vec4(position, 0.0, 1.0); }\n";
    static const char *fragment =
        "uniform sampler2D image;\n"
        "DECL_VARYING vec2 uv;\n"
        "void main() {\n"
        "#if ZYNGPU_GLSL_VERSION >= 130\n"
        "  FRAGMENTOUTPUT = texture(image, uv);\n"
        "#else\n"
        "  FRAGMENTOUTPUT = texture2D(image, uv);\n"
        "#endif\n"
        "}\n";
    GLuint vs = ZynGPU_createShader(GL_VERTEX_SHADER, 1, &vertex, nullptr);
    GLuint fs = ZynGPU_createShader(GL_FRAGMENT_SHADER, 1, &fragment, nullptr);
    EXPECT_TRUE(vs && fs);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Attribute locations are fixed at link time, so this must precede glLinkProgram. The vertex
    // setup below uses location 0 without asking.
    glBindAttribLocation(program, 0, "position");
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    glUseProgram(program);
    // A strip of two triangles covering clip space. The vertex shader maps -1 to 0 and 1 to 1, so
    // the whole texture spans the target.
    static const float corners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(glGetUniformLocation(program, "image"), 0);
    // Grey with half alpha reads as about 0x80 in each channel, which matches none of the expected
    // colours, so a draw that did nothing is noticed.
    glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    uint8_t rgba[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glDisableVertexAttribArray(0);
    glDeleteBuffers(1, &buffer);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    // The casts matter: a uint8_t promotes to int, and 200 << 24 does not fit a signed 32-bit int.
    return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
  }

  // Reads pixel (x, y) of an RGBA texture through a framebuffer, 0xRRGGBBAA.
  uint32_t readTexel(GLuint texture, int x, int y) {
    // Attaches the texture itself, so the stored bytes come back without a shader, filter or
    // swizzle in between. It suits kinds that can be rendered to, such as the RGBA one.
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    uint8_t rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
  }

  int32_t api_ = 0;

 private:
  ZynGPUContext *egl_ = nullptr;
  gputest::GLXTarget glx_;
  std::unique_ptr<GLEntryOverride> es2_, recorder_;
  GLuint vertexArray_ = 0;
};

TEST_P(TextureTest, EachKindGetsStorageThatFitsTheContext) {
  struct Row {
    GLint internal;
    GLenum format, type;
  };
  // Kind 3 is uploaded as packed 16-bit pixels on OpenGL ES but as three separate bytes on
  // desktop.
  const GLenum rgb565 = es() ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE;
  const std::vector<Row> rows =
      redGreen() ? std::vector<Row>{{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
                                    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
                                    {GL_RGB, GL_RGB, rgb565},
                                    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
                                    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
                                    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE}}
                 : std::vector<Row>{{GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
                                    {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
                                    {GL_RGB, GL_RGB, rgb565},
                                    {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE},
                                    {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
                                    {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE}};
  for (int32_t kind = 1; kind <= 6; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    // Kinds start at 1, so kind 4 reads rows[3], the first row that differs between the two
    // tables.
    const Row &row = rows[kind - 1];
    uint32_t texture = 0;
    // Cleared so that values left by the previous kind cannot satisfy the checks.
    lastTexImage = TexImage{};
    ASSERT_EQ(ZynGPU_createTexture(30, 17, kind, &texture), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // Shows that the storage was specified while the new texture was bound, and not on some other
    // one.
    EXPECT_EQ(lastTexImage.bound, GLint(texture));
    EXPECT_EQ(lastTexImage.internal, row.internal);
    EXPECT_EQ(lastTexImage.format, row.format);
    EXPECT_EQ(lastTexImage.type, row.type);
    EXPECT_EQ(lastTexImage.width, 32);
    EXPECT_EQ(lastTexImage.height, 20);
    GLint width = 0, height = 0, internal = 0;
    // These queries act on the bound texture, so they depend on ZynGPU_createTexture leaving the
    // new one bound.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 20);
    // Checked for the sized formats alone. For an unsized one such as GL_RGB the driver picks the
    // actual format and may report a different value.
    if (row.internal == GL_R8 || row.internal == GL_RG8) {
      EXPECT_EQ(internal, row.internal);
    }
    glDeleteTextures(1, &texture);
  }
}

// With 200 as 0xc8 and 100 as 0x64, alpha reads as black with alpha c8, luminance as opaque grey,
// and luminance-alpha as grey with alpha 64. Unaided, GL_R8 would sample as red with full alpha,
// so on ES 3 and core contexts the texture needs a channel swizzle to pass.
TEST_P(TextureTest, OneAndTwoChannelKindsReadAsAlphaLuminanceAndLuminanceAlpha) {
  struct Case {
    int32_t kind;
    uint8_t texel[2];
    uint32_t seen;  // 0xRRGGBBAA
  };
  const Case cases[] = {
      {4, {200, 0}, 0x000000c8},
      {5, {200, 0}, 0xc8c8c8ff},
      {6, {200, 100}, 0xc8c8c864},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    uint32_t texture = 0;
    // Asking for 1 x 1 gives 4 x 4 storage by the rounding to fours, which is why 16 texels are
    // uploaded below.
    ASSERT_EQ(ZynGPU_createTexture(1, 1, c.kind, &texture), 0);
    const GLenum format = lastTexImage.format;
    // GL's default minifying filter wants mipmaps. With just level 0 filled, the texture would be
    // incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    uint8_t texels[4 * 4 * 2];
    for (int i = 0; i < 16; ++i) {
      texels[2 * i] = c.texel[0];
      texels[2 * i + 1] = c.texel[1];
    }
    const bool two = format == GL_RG || format == GL_LUMINANCE_ALPHA;
    // One-channel data is packed at one byte per texel, so the first 16 bytes are rewritten
    // without the second channel. Rows are then 4 bytes long, which fits GL's default unpack
    // alignment of 4.
    if (!two)
      for (int i = 0; i < 16; ++i) texels[i] = c.texel[0];
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 4, 4, format, GL_UNSIGNED_BYTE, texels);
    const uint32_t seen = sample(texture);
    // Compared byte by byte with a tolerance of 1, because one step of rounding in a channel must
    // not look like a large difference in the packed word.
    for (int shift = 0; shift < 32; shift += 8) {
      const int got = int(seen >> shift & 0xff), want = int(c.seen >> shift & 0xff);
      EXPECT_NEAR(got, want, 1) << std::hex << seen << " for " << c.seen;
    }
    glDeleteTextures(1, &texture);
  }
}

// The squares are 32 texels wide, and a texel is odd when (x + phase) / 32 and (y + phase) / 32
// differ in parity. The cases fit division that truncates toward zero: at phase -20, x = 51 gives
// 31 / 32 = 0 and x = 52 gives 1, while y = 0 gives -20 / 32 = 0. Square 0 is therefore wider
// there, covering x from 0 to 51.
TEST_P(TextureTest, ThePatternIsACheckerboardShiftedByThePhase) {
  struct Case {
    int32_t phase, x, y;
    uint32_t rgba;
  };
  const uint32_t even = 0x8000c0ff, odd = 0xc00080ff;
  const Case cases[] = {
      {0, 0, 0, even},    {0, 16, 16, even}, {0, 16, 0, even},    {0, 32, 0, odd},
      {0, 32, 32, even},  {0, 63, 0, odd},   {16, 0, 0, even},    {16, 16, 16, even},
      {16, 16, 0, odd},   {16, 15, 0, even}, {48, 16, 0, odd},    {16, 47, 0, odd},
      {16, 47, 47, even}, {-20, 0, 0, even}, {-20, 51, 0, even},  {-20, 52, 0, odd},
      {-20, 0, 19, even}, {-20, 0, 52, odd}, {-20, 52, 52, even},
  };
  uint32_t texture = 0;
  ASSERT_EQ(ZynGPU_createTexture(64, 64, 1, &texture), 0);
  // One texture is refilled for each phase, which also shows that a fill fully replaces the one
  // before.
  for (const int32_t phase : {0, 16, 48, -20}) {
    ASSERT_EQ(ZynGPU_fillTextureTestPattern(texture, 64, 64, 1, phase), 0);
    for (const Case &c : cases) {
      if (c.phase != phase) continue;
      EXPECT_EQ(readTexel(texture, c.x, c.y), c.rgba)
          << "phase " << phase << " at " << c.x << "," << c.y;
    }
  }
  // 30 x 17 fills the 32 x 20 storage.
  uint32_t small = 0;
  ASSERT_EQ(ZynGPU_createTexture(30, 17, 1, &small), 0);
  EXPECT_EQ(ZynGPU_fillTextureTestPattern(small, 30, 17, 1, 0), 0);
  // Texel (31, 19) lies outside the 30 x 17 asked for, so it has the pattern's colour only if the
  // fill covers the rounded size.
  EXPECT_EQ(readTexel(small, 31, 19), even);
  glDeleteTextures(1, &small);
  glDeleteTextures(1, &texture);
}

TEST_P(TextureTest, RefusalsLeaveNoTextureAndNoErrorBehind) {
  // Lets messages of all levels through, so that the check for silence below means something.
  gputest::LogLevel all(ZYN_LOG_ALL);
  uint32_t texture = 0;
  ASSERT_EQ(ZynGPU_createTexture(8, 8, 1, &texture), 0);
  {
    StderrCapture log;
    for (int32_t kind = 2; kind <= 6; ++kind)
      EXPECT_EQ(ZynGPU_fillTextureTestPattern(texture, 8, 8, kind, 0), -1);
    // A snapshot taken while the capture goes on. The later refusals, an unknown kind and a zero
    // width, must add nothing to it.
    const std::string told = log.text();
    EXPECT_EQ(ZynGPU_fillTextureTestPattern(texture, 8, 8, 7, 0), -1);
    EXPECT_EQ(ZynGPU_fillTextureTestPattern(texture, 0, 8, 1, 0), -1);
    EXPECT_EQ(log.text(), told);  // silently
    // The bytes per pixel of kinds 2 to 6, in order.
    std::string seen;
    const std::regex line("unsupported bpp ([0-9]+)");
    for (std::sregex_iterator i(told.begin(), told.end(), line), end; i != end; ++i)
      seen += (*i)[1].str();
    // One digit per refused kind. On OpenGL ES kinds 2 to 6 take 3, 2, 1, 1 and 2 bytes; on
    // desktop kind 3 takes 3, matching its upload as separate bytes.
    EXPECT_EQ(seen, es() ? "32112" : "33112") << told;
    // Kinds 4 and 5 both use one byte per pixel, hence two identical lines.
    EXPECT_EQ(
        countOf(told, gputest::logLine(ZYN_LOG_ERROR, "zyngpu::texture", "unsupported bpp 1")), 2);
  }
  // The values just outside the valid range 1 to 6, and a negative one.
  for (const int32_t kind : {0, 7, -1})
    EXPECT_EQ(ZynGPU_allocTextureStorage(texture, 8, 8, kind), -1);
  EXPECT_EQ(ZynGPU_allocTextureStorage(texture, 0, 8, 1), -1);
  EXPECT_EQ(ZynGPU_allocTextureStorage(texture, 8, -1, 1), -1);
  glDeleteTextures(1, &texture);

  // Storage the driver refuses: the error is logged and drained and the texture deleted.
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  StderrCapture log;
  uint32_t none = 12345;
  lastTexImage = TexImage{};
  // Twice the largest size is over the driver's limit, so glTexImage2D itself fails with
  // GL_INVALID_VALUE, the 0x501 expected in the log.
  EXPECT_EQ(ZynGPU_createTexture(largest * 2, 4, 1, &none), -1);
  EXPECT_EQ(none, 12345u);
  // A nonzero name shows that a texture had been created and bound before the refusal. Without
  // this check the next one would pass trivially, since glIsTexture(0) is false.
  ASSERT_NE(lastTexImage.bound, 0);
  EXPECT_FALSE(glIsTexture(GLuint(lastTexImage.bound)));
  // Exactly one report is expected. That the error was also taken off GL's queue is checked by
  // glGetError in TearDown.
  EXPECT_EQ(countOf(log.text(), "[FAIL] OpenGL: 0x501"), 1) << log.text();
}

// The name function puts the context kind into the test names, so a failure or a skip shows which
// context it concerns.
INSTANTIATE_TEST_SUITE_P(Contexts, TextureTest,
                         ::testing::Values(kES3, kES2, kCompatibility, kCore),
                         [](const ::testing::TestParamInfo<ContextKind> &info) {
                           return std::string(nameOf(info.param));
                         });

}  // namespace
