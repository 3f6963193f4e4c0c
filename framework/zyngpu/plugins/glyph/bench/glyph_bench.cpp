// Encoding the printable ASCII glyphs into blobs (cold: every glyph loaded and encoded again)
// against FreeType's own distance-field renderer at 64 px; and a frame of 1,000 glyphs into
// 1024 x 1024 (finished with glFinish) through the plug-in against the same text drawn from a
// FreeType distance-field atlas with a one-fetch shader, on the layer's off-screen context.
#include <GL/gl.h>
#include <GL/glext.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <string>
#include <vector>

#include "arclist/arclist.h"
#include "glyph_internal.h"
#include "qorn_bench.h"
#include "zyngpu/context.h"
#include "zyngpu/gltables.h"
#include "zyngpu/glyph.h"

namespace {

// One size serves as the side of the frame buffer and of the peer's atlas; 40 columns by 25 lines
// make the 1,000 glyphs.
constexpr int kSize = 1024, kColumns = 40, kLines = 25;

// Owns a FreeType library and the built-in regular face for one benchmark. FreeType reads a memory
// face in place and copies nothing, so the font bytes have to outlive this object; they are static
// data of the executable.
struct Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Face() {
    const zyngpu::detail::GlyphFontFile *f = zyngpu::detail::glyphBuiltinFont("sans");
    FT_Init_FreeType(&library);
    FT_New_Memory_Face(library, f->data, FT_Long(f->size), 0, &face);
  }
  ~Face() {
    // The face goes before its library: FT_Done_FreeType destroys the faces still open, and
    // closing one afterwards would touch freed memory.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
};

// Working storage for encoding glyphs one after another on the CPU, without GL or an atlas. The
// accumulator, the endpoint vector and the 65,536-texel blob are reused from glyph to glyph, so
// the timed loop measures encoding and not repeated set-up.
struct Encoder {
  glyphy_arc_accumulator_t *acc = glyphy_arc_accumulator_create();
  std::vector<glyphy_arc_endpoint_t> endpoints;
  std::vector<glyphy_rgba_t> blob = std::vector<glyphy_rgba_t>(65536);
  ~Encoder() { glyphy_arc_accumulator_destroy(acc); }

  // Called by the accumulator for an endpoint it has settled on; self is the Encoder handed over
  // with the callback. The non-zero result tells the accumulator to go on.
  static glyphy_bool_t collect(glyphy_arc_endpoint_t *e, void *self) {
    static_cast<Encoder *>(self)->endpoints.push_back(*e);
    return 1;
  }
  // The plug-in's steps for one glyph; the blob's average fetch count.
  double encode(FT_Face face, FT_ULong ch) {
    // Unscaled loading leaves the outline in font units, the unit that the tolerance and the
    // distance limit below are derived from.
    FT_Load_Glyph(face, FT_Get_Char_Index(face, ch),
                  FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
    const double upem = face->units_per_EM;
    glyphy_arc_accumulator_reset(acc);
    // The permitted deviation of the arcs from the curves is 1/2048 em: 1 font unit for a
    // 2,048-unit em, about 0.49 for a 1,000-unit em.
    glyphy_arc_accumulator_set_tolerance(acc, upem / 2048);
    glyphy_arc_accumulator_set_callback(acc, collect, this);
    // Drops the previous glyph's endpoints but keeps the vector's capacity, so later glyphs seldom
    // allocate.
    endpoints.clear();
    FT_Outline_Funcs funcs{};
    // FreeType reports where a contour starts but not where it ends. The contour before is
    // therefore closed at the next move, and the last one after the walk.
    funcs.move_to = [](const FT_Vector *to, void *u) {
      auto *a = static_cast<glyphy_arc_accumulator_t *>(u);
      glyphy_arc_accumulator_close_path(a);
      const glyphy_point_t p{double(to->x), double(to->y)};
      glyphy_arc_accumulator_move_to(a, &p);
      return 0;
    };
    funcs.line_to = [](const FT_Vector *to, void *u) {
      const glyphy_point_t p{double(to->x), double(to->y)};
      glyphy_arc_accumulator_line_to(static_cast<glyphy_arc_accumulator_t *>(u), &p);
      return 0;
    };
    funcs.conic_to = [](const FT_Vector *c, const FT_Vector *to, void *u) {
      const glyphy_point_t p1{double(c->x), double(c->y)}, p2{double(to->x), double(to->y)};
      glyphy_arc_accumulator_conic_to(static_cast<glyphy_arc_accumulator_t *>(u), &p1, &p2);
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector *a, const FT_Vector *b, const FT_Vector *to, void *u) {
      const glyphy_point_t p1{double(a->x), double(a->y)}, p2{double(b->x), double(b->y)},
          p3{double(to->x), double(to->y)};
      glyphy_arc_accumulator_cubic_to(static_cast<glyphy_arc_accumulator_t *>(u), &p1, &p2, &p3);
      return 0;
    };
    FT_Outline_Decompose(&face->glyph->outline, &funcs, acc);
    glyphy_arc_accumulator_close_path(acc);
    // Gives the contours consistent directions from the even-odd rule, so that holes and solid
    // parts get the right sign. It edits the endpoints in place and has to run before they are
    // encoded.
    glyphy_outline_winding_from_even_odd(endpoints.data(), unsigned(endpoints.size()), 0);
    double fetches = 0;
    unsigned length, w, h;
    glyphy_extents_t ext;
    // The distance limit is the em over 10 times the square root of 2, about 144.8 units for a
    // 2,048-unit em. The encoder writes the average fetch count through the pointer; the sizes and
    // extents are required outputs that are not used here.
    glyphy_arc_list_encode_blob(endpoints.data(), unsigned(endpoints.size()), blob.data(),
                                unsigned(blob.size()), upem / 14.142135623730951, &fetches, &length,
                                &w, &h, &ext);
    return fetches;
  }
};

// One iteration encodes the 95 characters from space to tilde. Opening the face and creating the
// encoder stay outside the timed loop.
void encode_ascii_ours(benchmark::State &state) {
  Face face;
  Encoder encoder;
  for (auto _ : state) {
    for (FT_ULong ch = 32; ch <= 126; ch++) benchmark::DoNotOptimize(encoder.encode(face.face, ch));
  }
}
BENCHMARK(encode_ascii_ours)->Unit(benchmark::kMillisecond);

void encode_ascii_peer(benchmark::State &state) {
  Face face;
  // A width of 0 means the same as the height, so the em is 64 by 64 pixels.
  FT_Set_Pixel_Sizes(face.face, 0, 64);
  for (auto _ : state) {
    for (FT_ULong ch = 32; ch <= 126; ch++) {
      // Rendering replaces the slot's outline by a bitmap, so the glyph has to be loaded again
      // before it can be rendered in the next iteration.
      FT_Load_Glyph(face.face, FT_Get_Char_Index(face.face, ch), FT_LOAD_DEFAULT);
      FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_SDF);
      benchmark::DoNotOptimize(face.face->glyph->bitmap.buffer);
    }
  }
}
BENCHMARK(encode_ascii_peer)->Unit(benchmark::kMillisecond);

// 1,000 glyphs without spaces: 25 lines of 40.
std::string thousandGlyphs() {
  std::string s;
  for (int line = 0; line < kLines; line++) {
    // Cycles through the 94 visible characters: index 93 gives '~' and index 94, on the third line
    // at column 14, starts again at '!'. Spaces are left out because they would draw nothing.
    for (int i = 0; i < kColumns; i++) s += char('!' + (line * kColumns + i) % 94);
    // The last line gets no line feed, which would add an empty line and shrink the fitted text.
    // The string is 1,000 glyphs plus 24 line feeds.
    if (line + 1 < kLines) s += '\n';
  }
  return s;
}

// The off-screen context with a 1024 x 1024 frame buffer, made once and kept.
bool ready() {
  // The static initialiser runs at the first call and its result is kept, failure included. The
  // frame buffer and viewport stay bound, and both rendering benchmarks draw into them.
  static bool ok = [] {
    if (!ZynGPU_createOffscreenEGLContext(nullptr)) return false;
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, kSize, kSize);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }();
  return ok;
}

// Laying out, encoding and the first upload happen before timing starts, so an iteration is a
// clear, a draw and the wait for the GPU.
void render_1000_ours(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  ZynGPUGlyphText *text = ZynGPUGlyphText_new();
  if (!text) return state.SkipWithError("no glyph text");
  // A new text already holds "hello"; emptying it leaves exactly the 1,000 glyphs to draw.
  ZynGPUGlyphText_setText(text, nullptr, 0);
  const std::string s = thousandGlyphs();
  ZynGPUGlyphText_setText(text, s.c_str(), 1);
  // The first render uploads the vertices, and glFinish waits until that is done, so the first
  // timed frame doesn't pay for it.
  ZynGPUGlyphText_render(text);
  glFinish();
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    ZynGPUGlyphText_render(text);
    glFinish();
  }
  // The average texel fetches per pixel of the glyphs drawn, as the statistics line counts them.
  Face face;
  Encoder encoder;
  double fetches = 0;
  // Averages over the 94 different glyphs, each counted once. In the drawn text the first 60 occur
  // 11 times and the others 10 times, so this is not weighted by use.
  for (FT_ULong ch = '!'; ch <= '~'; ch++) fetches += encoder.encode(face.face, ch);
  state.counters["avg_fetch"] = fetches / 94;
  ZynGPUGlyphText_delete(text);
}
// Wall time is reported because the time spent waiting in glFinish would hardly show as CPU time.
BENCHMARK(render_1000_ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vertex packs position in xy and atlas coordinates in zw. A scale and an offset are enough
// here, as the peer's text lies flat and doesn't turn.
const char kPeerVertex[] =
    "uniform vec2 u_scale;\n"
    "uniform vec2 u_offset;\n"
    "DECL_IN vec4 a_vertex;\n"
    "DECL_VARYING vec2 v_uv;\n"
    "void main() { v_uv = a_vertex.zw; gl_Position = vec4(a_vertex.xy * u_scale + u_offset, 0.0, "
    "1.0); }\n";
// FreeType puts the outline at about half of the byte range, so d = 0.5 lies on the edge:
// smoothstep gives 0.5 and the output alpha is 0.4. The factor 0.8 equals the alpha of the
// plug-in's default colour.
const char kPeerFragment[] =
    "uniform sampler2D u_atlas;\n"
    "DECL_VARYING vec2 v_uv;\n"
    "void main() {\n"
    "#if defined(ZYNGPU_GLSL_VERSION) && (ZYNGPU_GLSL_VERSION >= 130)\n"
    "  float d = texture(u_atlas, v_uv).r;\n"
    "#else\n"
    "  float d = texture2D(u_atlas, v_uv).r;\n"
    "#endif\n"
    "  float alpha = smoothstep(0.45, 0.55, d);\n"
    "  if (alpha <= 0.0) discard;\n"
    "  FRAGMENTOUTPUT = vec4(1.0, 1.0, 1.0, 0.8 * alpha);\n"
    "}\n";

void render_1000_peer(benchmark::State &state) {
  if (!ready()) return state.SkipWithError("no off-screen context");
  // FreeType's distance fields of the 94 glyphs at 64 px in rows of an atlas.
  Face face;
  FT_Set_Pixel_Sizes(face.face, 0, 64);
  // Indexed directly by character code, so 128 entries cover ASCII; left and top place the bitmap
  // relative to the pen on the baseline.
  struct Cell {
    int x, y, w, h, left, top;
    double advance;
  } cells[128] = {};
  // Four bytes per texel for the RGBA upload, cleared to zero, which the shader discards as
  // outside.
  std::vector<uint8_t> atlas(size_t(kSize) * kSize * 4);
  int x = 0, y = 0, rowHeight = 0;
  for (int ch = '!'; ch <= '~'; ch++) {
    FT_Load_Glyph(face.face, FT_Get_Char_Index(face.face, FT_ULong(ch)), FT_LOAD_DEFAULT);
    FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_SDF);
    const FT_Bitmap &b = face.face->glyph->bitmap;
    // Glyphs fill a row from left to right. At x = 1000 a 40-wide bitmap would end at 1040, beyond
    // 1024, so a new row starts below the tallest glyph of the current one.
    if (x + int(b.width) > kSize) x = 0, y += rowHeight, rowHeight = 0;
    for (unsigned r = 0; r < b.rows; r++) {
      for (unsigned c = 0; c < b.width; c++) {
        uint8_t *p = &atlas[((size_t(y) + r) * kSize + x + c) * 4];
        // The pitch is the bitmap's distance between rows in bytes and may exceed its width, so it
        // has to be used to step down.
        p[0] = p[1] = p[2] = p[3] = b.buffer[r * b.pitch + c];
      }
    }
    // FreeType gives the advance in 1/64 pixel, hence the division by 64.
    cells[ch] = {x,
                 y,
                 int(b.width),
                 int(b.rows),
                 face.face->glyph->bitmap_left,
                 face.face->glyph->bitmap_top,
                 face.face->glyph->advance.x / 64.0};
    x += int(b.width);
    rowHeight = std::max(rowHeight, int(b.rows));
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Linear filtering interpolates the distances between texels. The minifying filter has to be set
  // as well, since the default expects mipmaps and this texture has none.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());
  // The same lines, in 64 px units, each quad the glyph's distance-field box.
  const std::string s = thousandGlyphs();
  std::vector<float> vertices;
  double penX = 0, penY = 64, width = 0;
  for (char ch : s) {
    if (ch == '\n') {
      penX = 0, penY += 64;
      continue;
    }
    const Cell &c = cells[int(ch)];
    const float x0 = float(penX + c.left), x1 = x0 + float(c.w);
    // Layout y grows downwards while bitmap_top counts upwards from the baseline, so it is
    // subtracted.
    const float y0 = float(penY - c.top), y1 = y0 + float(c.h);
    const float u0 = float(c.x) / kSize, u1 = float(c.x + c.w) / kSize;
    const float v0 = float(c.y) / kSize, v1 = float(c.y + c.h) / kSize;
    const float quad[6][4] = {{x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y0, u1, v0},
                              {x0, y1, u0, v1}, {x1, y0, u1, v0}, {x1, y1, u1, v1}};
    for (const auto &v : quad) vertices.insert(vertices.end(), v, v + 4);
    penX += c.advance;
    width = std::max(width, penX);
  }
  // Fits the text into 90 percent of the frame. After 25 lines penY is 1600, so the height alone
  // allows 0.9 * 1024 / 1600 = 0.576 pixels per unit.
  const double k = 0.9 * std::min(kSize / width, kSize / penY);
  const char *vertexBodies[] = {kPeerVertex}, *fragmentBodies[] = {kPeerFragment};
  const GLuint vs = ZynGPU_createShader(GL_VERTEX_SHADER, 1, vertexBodies, nullptr);
  const GLuint fs = ZynGPU_createShader(GL_FRAGMENT_SHADER, 1, fragmentBodies, nullptr);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glUseProgram(program);
  // Turns layout units into clip space, which is 2 wide, with y flipped. The offset centres the
  // text: for y = penY / 2 both terms are k * penY / kSize with opposite signs and cancel.
  glUniform2f(glGetUniformLocation(program, "u_scale"), float(2 * k / kSize),
              float(-2 * k / kSize));
  glUniform2f(glGetUniformLocation(program, "u_offset"), float(-k * width / kSize),
              float(k * penY / kSize));
  glUniform1i(glGetUniformLocation(program, "u_atlas"), 0);
  GLuint vao = 0, buffer = 0;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  const GLint location = glGetAttribLocation(program, "a_vertex");
  glEnableVertexAttribArray(GLuint(location));
  glVertexAttribPointer(GLuint(location), 4, GL_FLOAT, GL_FALSE, 16, nullptr);
  glEnable(GL_BLEND);
  // The same blending as the plug-in's, so both sides pay the same cost per covered pixel.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  const GLsizei count = GLsizei(vertices.size() / 4);
  // An untimed draw first, so that uploads and other work put off by the driver are over before
  // timing.
  glDrawArrays(GL_TRIANGLES, 0, count);
  glFinish();
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, count);
    glFinish();
  }
  glDisableVertexAttribArray(GLuint(location));
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteTextures(1, &texture);
}
BENCHMARK(render_1000_peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
