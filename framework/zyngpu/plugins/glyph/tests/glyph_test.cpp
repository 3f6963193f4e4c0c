// The glyph plug-in drawing into a framebuffer of an EGL context without window; the context kind
// comes from GLYPH_TEST_CONTEXT (es3: the layer's off-screen OpenGL ES context; es2, gl21, core45:
// contexts of the surfaceless display, Mesa's overrides giving ES 2.0 and GL 2.1). Expected boxes
// come from FreeType's metrics of the same font file.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gltest.h"
#include "glyph_internal.h"
#include "zyngpu/context.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/glyph.h"
#include "zynsal/buffer.h"
#include "zynsal/log.h"
#include "zynsal/stream.h"

namespace {

using zyngpu::detail::GlyphTextState;

// An unset variable and an empty one both give "es3", so a plain run uses the off-screen OpenGL ES
// context.
std::string contextKind() {
  const char *k = std::getenv("GLYPH_TEST_CONTEXT");
  return k && *k ? k : "es3";
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector rather
// than an error, which is why BuiltinFontsByName asserts that both fonts are non-empty before
// comparing.
std::vector<uint8_t> fontFile(const char *name) {
  std::ifstream in(std::string(GLYPH_TEST_FONTS_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// FreeType's view of Roboto Regular, in font units.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // FT_New_Memory_Face does not copy its input, so these bytes must live as long as the face. They
  // are filled before the constructor body runs and freed after the destructor body has closed the
  // face.
  std::vector<uint8_t> bytes = fontFile("Roboto-Regular.ttf");
  Face() {
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
  }
  // The face goes first: FT_Done_FreeType also destroys the faces still open in the library, so
  // the reverse order would hand FT_Done_Face freed memory.
  ~Face() {
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  // Returned as double so that dividing font units by it gives fractions of an em and not a
  // truncated integer.
  double upem() const { return face->units_per_EM; }
  // Fills the face's single glyph slot, replacing the glyph loaded before, so callers copy out
  // what they need. FT_LOAD_NO_SCALE keeps metrics and outline in font units, with no size to set
  // first. A code point the font does not map gets glyph index 0, the missing-glyph shape, and so
  // still has an advance.
  void load(uint32_t codepoint) {
    FT_Load_Glyph(face, FT_Get_Char_Index(face, codepoint), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
  }
  // The advance in ems; multiplied by a text size it gives text-space units.
  double advance(uint32_t codepoint) {
    load(codepoint);
    return double(face->glyph->metrics.horiAdvance) / upem();
  }
  // The exact extent of the curves in font units, y up, not the looser box around their control
  // points.
  FT_BBox box(uint32_t codepoint) {
    load(codepoint);
    FT_BBox b;
    FT_Outline_Get_BBox(&face->glyph->outline, &b);
    return b;
  }
};

// The time testClock reports, in milliseconds. It is a global because the clock seam takes a plain
// function pointer that can carry no state. A test moves time by adding to it, and SetUp puts it
// back to 5000 so that no test sees another's advance.
uint64_t gNow = 5000;
uint64_t testClock() { return gNow; }

// Gives each test a current context of the chosen kind, a 256 x 128 framebuffer to draw into and a
// clock that stands still. Tests draw with draw(), measure the result with litBox() and predict it
// with fitOf(); all three use the size last given to viewport().
class GlyphText : public ::testing::Test {
 protected:
  static constexpr int kWidth = 256, kHeight = 128;

  void SetUp() override {
    kind_ = contextKind();
    if (kind_ == "es3") {
      offscreen_ = ZynGPU_createOffscreenEGLContext(nullptr);
      ASSERT_NE(offscreen_, nullptr);
    } else {
      display_ = gputest::surfacelessDisplay();
      ASSERT_NE(display_, EGL_NO_DISPLAY);
      const bool es = kind_ == "es2";
      const EGLenum api = es ? EGL_OPENGL_ES_API : EGL_OPENGL_API;
      // eglCreateContext makes a context for the API bound on this thread, so the binding has to
      // come before it.
      ASSERT_TRUE(eglBindAPI(api));
      EGLConfig config = gputest::pbufferConfig(display_, api);
      ASSERT_NE(config, nullptr);
      const EGLint esAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
      const EGLint coreAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                       4,
                                       EGL_CONTEXT_MINOR_VERSION,
                                       5,
                                       EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                       EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                       EGL_NONE};
      // The gl21 kind passes no attributes and takes the default context; the version check below
      // confirms what came out.
      context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT,
                                  es                  ? esAttributes
                                  : kind_ == "core45" ? coreAttributes
                                                      : nullptr);
      ASSERT_NE(context_, EGL_NO_CONTEXT);
      ASSERT_TRUE(eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_));
    }
    int32_t version = 0;
    const int32_t api = ZynGPU_getGLVersion(&version);
    // API 2 stands for OpenGL ES and 1 for desktop GL; versions are major x 100 + minor x 10, so
    // 4.5 is 450. Without this check a driver handing out another context would let the tests pass
    // on the wrong kind.
    const bool expected = kind_ == "es3"   ? api == 2 && version >= 300
                          : kind_ == "es2" ? api == 2 && version == 200
                          : kind_ == "gl21"
                              ? api == 1 && version == 210
                              : api == 1 && version == 450 && ZynGPU_glIsCoreProfile();
    EXPECT_TRUE(expected) << kind_ << ": API " << api << " version " << version;
    glGenTextures(1, &target_);
    glBindTexture(GL_TEXTURE_2D, target_);
    // Storage without contents; draw() clears it before rendering. The framebuffer stays bound for
    // the whole test, so both rendering and glReadPixels reach this texture.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    viewport(kWidth, kHeight);
    // Installed before the test body creates a text, so the text never runs on real time. The
    // former clock is kept for TearDown.
    previousClock_ = zyngpu::detail::setGlyphClock(testClock);
    gNow = 5000;
  }

  // Runs even when an assertion stopped SetUp half-way, hence the checks on each handle. The GL
  // names are deleted and the error flag read while the context is still current; releasing the
  // context comes last.
  void TearDown() override {
    zyngpu::detail::setGlyphClock(previousClock_);
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (target_) glDeleteTextures(1, &target_);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "a GL error left pending";
    if (offscreen_) ZynGPUContext_release(offscreen_);
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
  }

  // Keeps w_ and h_ equal to the GL viewport, since the pixel reads and the fit depend on them.
  // The size must stay within kWidth x kHeight: pixels read from outside the framebuffer are
  // undefined.
  void viewport(int w, int h) {
    w_ = w, h_ = h;
    glViewport(0, 0, w, h);
  }

  // Clears to black, renders, reads the pixels (bottom row first, RGBA).
  std::vector<uint8_t> draw(ZynGPUGlyphText *text) {
    // Alpha is cleared to 0 as well, because litBox() tells drawn pixels from background by their
    // alpha.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ZynGPUGlyphText_render(text), 0);
    std::vector<uint8_t> pixels(size_t(w_) * h_ * 4);
    glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  // Starts inside out, so the first point added sets all four edges. A box that got no point keeps
  // x1 at -1e9, which is how the tests use x1 > 0 to mean that something was drawn.
  struct Box {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    void add(double x, double y) {
      x0 = std::fmin(x0, x), y0 = std::fmin(y0, y), x1 = std::fmax(x1, x), y1 = std::fmax(y1, y);
    }
  };

  // The box of lit pixels, in pixel edges.
  Box litBox(const std::vector<uint8_t> &pixels) const {
    Box b;
    for (int y = 0; y < h_; y++) {
      for (int x = 0; x < w_; x++) {
        // Any non-zero alpha counts, faint edge pixels included. Both corners of the pixel are
        // added: a single lit pixel at (3, 4) gives the box from (3, 4) to (4, 5), comparable with
        // the fractional edges Fit computes.
        if (pixels[(size_t(y) * w_ + x) * 4 + 3]) b.add(x, y), b.add(x + 1, y + 1);
      }
    }
    return b;
  }

  // Where a text-space point lands: the text's logical box fitted at 0.9 of the smaller ratio,
  // centred, y turned up.
  struct Fit {
    // k is pixels per text unit, (cx, cy) the text-space point that lands in the middle of the
    // viewport, and w, h the viewport in pixels.
    double k, cx, cy, w, h;
    double x(double tx) const { return w / 2 + k * (tx - cx); }
    double y(double ty) const { return h / 2 - k * (ty - cy); }
  };
  // Fits the advance box, not the ink. For a box 10 high in a 160 x 72 viewport where the height
  // limits, k = 0.9 x 72 / 10 = 6.48 pixels per unit.
  Fit fitOf(const GlyphTextState &s) const {
    const double lw = s.logical[2] - s.logical[0], lh = s.logical[3] - s.logical[1];
    return {0.9 * std::fmin(w_ / lw, h_ / lh), (s.logical[0] + s.logical[2]) / 2,
            (s.logical[1] + s.logical[3]) / 2, double(w_), double(h_)};
  }

  std::string kind_;
  // Set for the es3 kind; the other kinds use display_ and context_ instead, and TearDown releases
  // whichever was made.
  ZynGPUContext *offscreen_ = nullptr;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  GLuint target_ = 0, framebuffer_ = 0;
  int w_ = 0, h_ = 0;
  zyngpu::detail::GlyphClock previousClock_ = nullptr;
};

TEST_F(GlyphText, CreationLogsItsGlyphsAndUniforms) {
  std::string log;
  ZynGPUGlyphText *text;
  {
    gputest::StderrCapture capture;
    gputest::LogLevel level(ZYN_LOG_DEBUG);
    text = ZynGPUGlyphText_new();
    log = capture.text();
  }
  ASSERT_NE(text, nullptr) << log;
  // A new text already holds "hello". Its second l comes from the cache, so five letters make four
  // loads.
  EXPECT_EQ(gputest::countOf(log, "loading glyph for \\u"), 4) << log;
  for (const char *letter : {"h", "e", "l", "o"}) {
    Face face;
    char line[64];
    std::snprintf(line, sizeof line, "loading glyph for \\u%x",
                  FT_Get_Char_Index(face.face, FT_ULong(letter[0])));
    EXPECT_EQ(gputest::countOf(log, line), 1) << line;
  }
  EXPECT_EQ(gputest::countOf(log, "  4 glyphs; avg num endpoints"), 1) << log;
  for (const char *setting :
       {"Setting debug to 0", "Setting contrast to 1", "Setting gamma_adjust to 1",
        "Setting outline to 0", "Setting outline_thickness to 1", "Setting boldness to 0",
        "Setting color to (1,1,1,0.8)", "Setting translate to (0,0,0)"}) {
    EXPECT_EQ(gputest::countOf(log, gputest::logLine(ZYN_LOG_INFO, "zyngpu::glyphy", setting)), 1)
        << setting << "\n"
        << log;
  }
  // Together with the eight settings found above, this shows that no further setting is logged.
  EXPECT_EQ(gputest::countOf(log, "Setting "), 8);
  ZynGPUGlyphText_delete(text);
}

TEST_F(GlyphText, BuiltinFontsByName) {
  const auto regular = fontFile("Roboto-Regular.ttf"), bold = fontFile("Roboto-Bold.ttf");
  ASSERT_FALSE(regular.empty());
  ASSERT_FALSE(bold.empty());
  const struct {
    const char *name;
    const char *file;
  } cases[] = {{"sans", "Roboto-Regular.ttf"},
               {"", "Roboto-Regular.ttf"},
               {"sans-bold", "Roboto-Bold.ttf"},
               {"bold", "Roboto-Bold.ttf"},
               {"Sans", nullptr},
               {"sans ", nullptr},
               {"serif", nullptr},
               {"Bold", nullptr}};
  for (const auto &c : cases) {
    const zyngpu::detail::GlyphFontFile *f = zyngpu::detail::glyphBuiltinFont(c.name);
    if (!c.file) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_STREQ(f->file, c.file);
    // The built-in data must match the file byte for byte: the other tests take their expected
    // metrics from the file on disk while the plug-in draws with its own copy.
    const auto &bytes = std::string(c.file) == "Roboto-Bold.ttf" ? bold : regular;
    ASSERT_EQ(f->size, bytes.size()) << c.name;
    EXPECT_EQ(std::memcmp(f->data, bytes.data(), bytes.size()), 0) << c.name;
  }
  // A null name gives null, unlike the empty name, which gives the regular font.
  EXPECT_EQ(zyngpu::detail::glyphBuiltinFont(nullptr), nullptr);
}

// The plug-in's FreeType stream: a whole font opens (and closes with the face), a truncated one
// or a stream that cannot be read gives no face; nothing leaks either way.
TEST_F(GlyphText, FacesOpenThroughTheStream) {
  const auto bytes = fontFile("Roboto-Regular.ttf");
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ZynStream *whole = ZynStream_newMemory(bytes.data(), bytes.size());
  auto *face = static_cast<FT_Face>(zyngpu::detail::glyphOpenFace(library, whole));
  ZynStream_release(whole);  // the face holds its own reference
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(face->num_glyphs, Face().face->num_glyphs);
  // Loading an outline makes FreeType read through the stream again, after the test has dropped
  // its own reference; this would fail if the face did not keep the stream alive.
  EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, 'g'), FT_LOAD_NO_SCALE), 0);
  FT_Done_Face(face);
  // Prefixes of a good font, starting with no bytes at all. Each part is released here because no
  // face was made to take it over.
  for (uint64_t length : {0, 12, 4000}) {
    ZynStream *part = ZynStream_newMemory(bytes.data(), length);
    EXPECT_EQ(zyngpu::detail::glyphOpenFace(library, part), nullptr) << length;
    ZynStream_release(part);
  }
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *writable = ZynStream_newBuffer(buffer);
  EXPECT_EQ(zyngpu::detail::glyphOpenFace(library, writable), nullptr);
  ZynStream_release(writable);
  ZynBuffer_release(buffer);
  EXPECT_EQ(zyngpu::detail::glyphOpenFace(library, nullptr), nullptr);
  FT_Done_FreeType(library);
}

TEST_F(GlyphText, LaysOutLinesAdvancesAndUtf8) {
  ZynGPUGlyphText *text = ZynGPUGlyphText_new();
  ASSERT_NE(text, nullptr);
  Face face;
  GlyphTextState s;
  zyngpu::detail::glyphTextState(text, &s);
  // Advances are in ems, so size 20 scales the sum; the l counts twice.
  const double hello =
      20 * (face.advance('h') + face.advance('e') + 2 * face.advance('l') + face.advance('o'));
  EXPECT_NEAR(s.logical[0], 0, 1e-9);
  EXPECT_NEAR(s.logical[2], hello, 1e-9);
  EXPECT_NEAR(s.logical[1], 0, 1e-9);
  EXPECT_NEAR(s.logical[3], 20, 1e-9);
  // Six vertices for each of the five letters, while the cache below holds four glyphs because the
  // l repeats.
  EXPECT_EQ(s.vertices, 30u);
  EXPECT_EQ(s.cachedGlyphs, 4u);

  // a, line feed, b at size 1: b starts the next line one unit lower, at the line start.
  EXPECT_EQ(ZynGPUGlyphText_setText(text, nullptr, 1), 0);
  zyngpu::detail::glyphTextState(text, &s);
  EXPECT_EQ(s.vertices, 0u);
  EXPECT_EQ(s.cursorX + s.cursorY, 0);
  // The return value is the cursor x after the last line, and the line feed set x back to 0, so it
  // is the advance of b alone. The first baseline lies at y = 1 and the second at 2, the cursor y
  // checked below, while the logical width is that of the wider line.
  EXPECT_NEAR(ZynGPUGlyphText_setText(text, "a\nb", 1), face.advance('b'), 1e-9);
  zyngpu::detail::glyphTextState(text, &s);
  EXPECT_EQ(s.cursorY, 2);
  EXPECT_NEAR(s.logical[3], 2, 1e-9);
  EXPECT_NEAR(s.logical[2], std::fmax(face.advance('a'), face.advance('b')), 1e-9);
  EXPECT_EQ(s.vertices, 12u);
  // A final line feed returns the cursor y.
  ZynGPUGlyphText_setText(text, nullptr, 1);
  // Two lines of size 1 put the cursor y at 2. The result is that y and not an x, since the text
  // ends in the line feed.
  EXPECT_EQ(ZynGPUGlyphText_setText(text, "ab\n", 1), 2);

  // Decoded code points, as the simple decoder takes them.
  const struct {
    const char *name;
    // A std::string so that the NUL case can hold three bytes. setText gets c_str(), so for it the
    // string ends at the NUL and the x is never laid out.
    std::string bytes;
    // What the bytes should decode to. C3 A9 gives 3 x 64 + 0x29 = 0xE9. A sequence cut short
    // keeps the bits gathered so far: C3 alone gives 3, and E2 82 gives 2 x 64 + 2 = 0x82. In the
    // four-byte case F0 is dropped and 9F 98 is read as a pair, 0x1F x 64 + 0x18 = 0x7D8.
    std::vector<uint32_t> codepoints;
  } cases[] = {
      {"space", " ", {' '}},
      {"two bytes", "\xC3\xA9", {0xE9}},
      {"two bytes cut by the end", "\xC3", {0x03}},
      {"three bytes", "\xE2\x82\xAC", {0x20AC}},
      {"three bytes cut after two", "\xE2\x82", {0x82}},
      {"three bytes cut after one", "\xE2", {0x02}},
      {"a NUL inside a sequence", std::string("\xC3\0x", 3), {0x03}},
      {"four bytes skip their lead", "\xF0\x9F\x98\x80!", {0x7D8, 0x21}},
      {"high bytes skipped",
       "a\xF5\xFF"
       "b",
       {'a', 'b'}},
  };
  for (const auto &c : cases) {
    ZynGPUGlyphText_setText(text, nullptr, 1);
    double expected = 0;
    // Decoding is checked through the total width, not the code points themselves. Codes such as
    // 0x03 work here too, because Face gives unmapped ones the advance of the missing glyph.
    for (uint32_t cp : c.codepoints) expected += 10 * face.advance(cp);
    EXPECT_NEAR(ZynGPUGlyphText_setText(text, c.bytes.c_str(), 10), expected, 1e-9) << c.name;
    zyngpu::detail::glyphTextState(text, &s);
    EXPECT_NEAR(s.logical[2], expected, 1e-9) << c.name;
  }
  // A space advances without vertices.
  ZynGPUGlyphText_setText(text, nullptr, 1);
  ZynGPUGlyphText_setText(text, "  ", 10);
  zyngpu::detail::glyphTextState(text, &s);
  EXPECT_EQ(s.vertices, 0u);
  EXPECT_NEAR(s.cursorX, 20 * face.advance(' '), 1e-9);

  EXPECT_EQ(ZynGPUGlyphText_setText(nullptr, "a", 1), 0);
  EXPECT_EQ(ZynGPUGlyphText_render(nullptr), -1);
  EXPECT_EQ(ZynGPUGlyphText_useProgram(nullptr), -1);
  ZynGPUGlyphText_delete(nullptr);
  ZynGPUGlyphText_delete(text);
}

// The first render: the ink of "hello" where the fit puts FreeType's outline boxes, the same at
// size 5, alpha 0.8 over black inside; then the spin.
TEST_F(GlyphText, RenderFitsTheViewportAndSpins) {
  ZynGPUGlyphText *text = ZynGPUGlyphText_new();
  ASSERT_NE(text, nullptr);
  Face face;
  // Size 20 is the text as created; size 5 is set anew. As the fit scales with the logical box,
  // both sizes must land on the same pixels.
  for (double size : {20.0, 5.0}) {
    if (size != 20) {
      ZynGPUGlyphText_setText(text, nullptr, 0);
      ZynGPUGlyphText_setText(text, "hello", size);
    }
    GlyphTextState s;
    zyngpu::detail::glyphTextState(text, &s);
    const Fit fit = fitOf(s);
    Box expected;
    double pen = 0;
    for (char ch : std::string("hello")) {
      const FT_BBox b = face.box(uint32_t(ch));
      const double u = size / face.upem();
      // The baseline lies at y = size in text space, where y points down, while FreeType's y
      // points up; hence size minus the outline's y. fit.y then turns it up again to match the row
      // order of glReadPixels.
      expected.add(fit.x(pen + b.xMin * u), fit.y(size - b.yMin * u));
      expected.add(fit.x(pen + b.xMax * u), fit.y(size - b.yMax * u));
      pen += size * face.advance(uint32_t(ch));
    }
    const auto pixels = draw(text);
    const Box lit = litBox(pixels);
    EXPECT_NEAR(lit.x0, expected.x0, 2) << size;
    EXPECT_NEAR(lit.x1, expected.x1, 2) << size;
    EXPECT_NEAR(lit.y0, expected.y0, 2) << size;
    EXPECT_NEAR(lit.y1, expected.y1, 2) << size;
    // Inside the stem of the first l: white at alpha 0.8, blended over black.
    const FT_BBox l = face.box('l');
    const double lx =
        size * (face.advance('h') + face.advance('e')) + size * (l.xMin + l.xMax) / 2 / face.upem();
    const double ly = size - size * (l.yMin + l.yMax) / 2 / face.upem();
    const size_t at = (size_t(fit.y(ly)) * w_ + size_t(fit.x(lx))) * 4;
    // 0.8 x 255 = 204 in all four channels. For alpha this means the source alpha is added
    // unscaled; weighting it by itself would give 0.64 x 255 = 163.
    for (int c = 0; c < 4; c++) EXPECT_NEAR(pixels[at + c], 204, 1) << size << " channel " << c;
  }
  // The clock stood still: no turn yet. 1000 ms later, 1 radian about z.
  GlyphTextState s;
  zyngpu::detail::glyphTextState(text, &s);
  // rotation is a quaternion with w last, so w = 1 means no turn.
  EXPECT_FLOAT_EQ(s.rotation[3], 1);
  gNow += 1000;
  draw(text);
  zyngpu::detail::glyphTextState(text, &s);
  // For a turn of 1 radian w is cos(0.5), about 0.878, so 2 acos(w) gives the angle back, and z is
  // sin(0.5), about 0.479.
  EXPECT_NEAR(2 * std::acos(s.rotation[3]), 1, 1e-4);
  EXPECT_NEAR(s.rotation[2], std::sin(0.5), 1e-4);
  // Two draws in the loop and one after the clock moved; replacing the string does not reset the
  // count.
  EXPECT_EQ(s.frames, 3);
  ZynGPUGlyphText_delete(text);
}

// "g" at 64 px per em against FreeType's own rendering at the same place.
TEST_F(GlyphText, LetterGMatchesFreeTypesRasterisation) {
  ZynGPUGlyphText *text = ZynGPUGlyphText_new();
  ASSERT_NE(text, nullptr);
  ZynGPUGlyphText_setText(text, nullptr, 0);
  ZynGPUGlyphText_setText(text, "g", 10);
  viewport(160, 72);  // the height limits the fit: 0.9 x 72 = 64.8 px per em
  GlyphTextState s;
  zyngpu::detail::glyphTextState(text, &s);
  const Fit fit = fitOf(s);
  const double em = fit.k * 10;
  // Stops the test if the width limited the fit instead, as the reference would then be drawn at
  // the wrong scale.
  ASSERT_NEAR(em, 64.8, 1e-9);
  const auto pixels = draw(text);

  Face face;
  // At 72 dpi a point is a pixel, so the size in 1/64 points is the em in 1/64 pixels: 64.8 x 64
  // rounds to 4147. Hinting is turned off below because it would move the outline to the pixel
  // grid.
  FT_Set_Char_Size(face.face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72);
  FT_Load_Glyph(face.face, FT_Get_Char_Index(face.face, 'g'), FT_LOAD_NO_HINTING);
  // The glyph's origin in pixels, on the baseline at y = 10. Vertically that is 36 - 6.48 x 5 =
  // 3.6.
  const double ox = fit.x(0), oy = fit.y(10);
  // FreeType places bitmaps at whole pixels, so the fraction of the origin is moved into the
  // outline in 1/64 pixels (0.6 becomes 38) and the whole part is added when the bitmap is copied.
  FT_Outline_Translate(&face.face->glyph->outline, FT_Pos(std::lround((ox - std::floor(ox)) * 64)),
                       FT_Pos(std::lround((oy - std::floor(oy)) * 64)));
  ASSERT_EQ(FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap &bm = face.face->glyph->bitmap;
  std::vector<uint8_t> reference(size_t(w_) * h_);
  for (unsigned row = 0; row < bm.rows; row++) {
    for (unsigned col = 0; col < bm.width; col++) {
      const int x = int(std::floor(ox)) + face.face->glyph->bitmap_left + int(col);
      // bitmap_top is the height of the bitmap's upper edge above the baseline, so its first row
      // is the pixel one below that. Bitmap rows run downwards and the reference, like
      // glReadPixels, upwards, hence the subtraction.
      const int y = int(std::floor(oy)) + face.face->glyph->bitmap_top - 1 - int(row);
      if (x >= 0 && x < w_ && y >= 0 && y < h_)
        reference[size_t(y) * w_ + x] = bm.buffer[row * bm.pitch + col];
    }
  }
  int both = 0, either = 0;
  for (size_t i = 0; i < reference.size(); i++) {
    // Both thresholds mean half coverage: 102 is half of the 204 that full ink reaches at alpha
    // 0.8, and 128 is half of FreeType's 255.
    const bool ours = pixels[i * 4] >= 102, theirs = reference[i] >= 128;
    both += ours && theirs;
    either += ours || theirs;
  }
  // Rules out a match between two nearly blank images and keeps the division below from having a
  // zero divisor.
  ASSERT_GT(either, 500);
  // Pixels inked in both images over pixels inked in either, so a shift, a wrong size and missing
  // parts all lower the score.
  EXPECT_GE(double(both) / either, 0.95) << both << " / " << either;
  ZynGPUGlyphText_delete(text);
}

TEST_F(GlyphText, EmptiedBufferDrawsNothingAndDeleteFreesTheNames) {
  ZynGPUGlyphText *text = ZynGPUGlyphText_new();
  ASSERT_NE(text, nullptr);
  // Shows that the text draws before it is emptied, so the blank image afterwards is due to the
  // reset.
  EXPECT_GT(litBox(draw(text)).x1, 0);
  ZynGPUGlyphText_setText(text, nullptr, 0);
  const auto pixels = draw(text);
  // Every byte is still 0, the clear colour, although draw() expects the render of an empty text
  // to succeed.
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size()));
  EXPECT_EQ(ZynGPUGlyphText_useProgram(text), 0);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  GlyphTextState s;
  zyngpu::detail::glyphTextState(text, &s);
  EXPECT_EQ(GLuint(current), s.program);
  // GL merely marks a program for deletion while it is current, and glIsProgram would go on saying
  // true after the delete below.
  glUseProgram(0);
  ASSERT_TRUE(glIsProgram(s.program));
  ASSERT_TRUE(glIsTexture(s.texture));
  ASSERT_TRUE(glIsBuffer(s.vertexBuffer));
  // The state is copied before the delete, as the names must be tested once the text is gone. A
  // vertex array of 0 means that none is used, and glIsVertexArray is not called then, since such
  // a context may lack it.
  EXPECT_EQ(s.vertexArray != 0, ZynGPU_glUsesVertexArrays() != 0);
  ZynGPUGlyphText_delete(text);
  EXPECT_FALSE(glIsProgram(s.program));
  EXPECT_FALSE(glIsTexture(s.texture));
  EXPECT_FALSE(glIsBuffer(s.vertexBuffer));
  if (s.vertexArray) {
    EXPECT_FALSE(glIsVertexArray(s.vertexArray));
  }
}

TEST_F(GlyphText, AFullAtlasLeavesLaterGlyphsOut) {
  // Applies to texts created from now on in the whole process, so it is set back right after
  // creation, before an assertion could leave the test early.
  zyngpu::detail::setGlyphAtlasSize(64, 16);
  std::string log;
  ZynGPUGlyphText *text;
  {
    gputest::StderrCapture capture;
    text = ZynGPUGlyphText_new();
    log = capture.text();
  }
  zyngpu::detail::setGlyphAtlasSize(0, 0);
  ASSERT_NE(text, nullptr) << log;
  // One column of 16 rows holds the h; e, l and o find no room.
  EXPECT_EQ(gputest::countOf(log, gputest::logLine(ZYN_LOG_WARNING, "-", "out of memory in atlas")),
            3)
      << log;
  GlyphTextState s;
  zyngpu::detail::glyphTextState(text, &s);
  // Six vertices are the h alone; glyphs without room add none, and creation still succeeds.
  EXPECT_EQ(s.vertices, 6u);
  EXPECT_GT(litBox(draw(text)).x1, 0);
  ZynGPUGlyphText_delete(text);
}

// Views may render on two threads at once: each thread with a context and a text of its own,
// the rotations (composed under the process-wide renormalisation count) stay unit quaternions.
TEST(GlyphTextThreads, TwoThreadsRenderAtOnce) {
  if (contextKind() != "es3") GTEST_SKIP() << "once, on the off-screen contexts";
  // Takes no fixture, as a context can be current on one thread at a time and each thread must
  // make its own. Results go to the caller's slots; an early return leaves them at 0, which fails
  // the checks after the join.
  auto run = [](float *norm, int *ok) {
    ZynGPUContext *context = ZynGPU_createOffscreenEGLContext(nullptr);
    if (!context) return;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, 32, 32);
    ZynGPUGlyphText *text = ZynGPUGlyphText_new();
    if (text) {
      // Many frames let the rotation compose over and over, so rounding errors would show in the
      // length of the quaternion.
      for (int i = 0; i < 300; i++) *ok += ZynGPUGlyphText_render(text) == 0;
      GlyphTextState s;
      zyngpu::detail::glyphTextState(text, &s);
      *norm = std::sqrt(s.rotation[0] * s.rotation[0] + s.rotation[1] * s.rotation[1] +
                        s.rotation[2] * s.rotation[2] + s.rotation[3] * s.rotation[3]);
      ZynGPUGlyphText_delete(text);
    }
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    ZynGPUContext_release(context);
  };
  float norms[2] = {0, 0};
  int ok[2] = {0, 0};
  // Each thread writes its own array elements, and they are read after both joins, so no lock is
  // needed.
  std::thread a(run, &norms[0], &ok[0]), b(run, &norms[1], &ok[1]);
  a.join();
  b.join();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(ok[i], 300);
    EXPECT_NEAR(norms[i], 1, 1e-4);
  }
}

// Without a current context creation gives null (logged) instead of calling GL.
TEST(GlyphTextThreads, CreationWithoutAContextFails) {
  if (contextKind() != "es3") GTEST_SKIP() << "once";
  std::string log;
  // A non-null start value, so that the null checked below can come from nowhere but the call.
  ZynGPUGlyphText *text = reinterpret_cast<ZynGPUGlyphText *>(1);
  // Contexts are current per thread, so a new thread has none whatever the main thread holds. The
  // immediate join keeps the captured locals alive and their values ready to read.
  std::thread([&] {
    gputest::StderrCapture capture;
    text = ZynGPUGlyphText_new();
    log = capture.text();
  }).join();
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(gputest::countOf(log, "no GL context is current"), 1) << log;
}

}  // namespace
