// ZynGPUVG: the NanoVG kit on the current GL context, with the back end chosen for the context's
// API and version at creation, and the host's GL state saved before a frame and handed back after
// it (the kit leaves its program unbound, blending on and face culling off).
#include "zyngpu/vg.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "nanovg.h"
#include "nanovg_gl.h"  // the create and image flags
#include "vg_internal.h"
#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zynsal/log.h"

// GL ES 2's vertex arrays, an extension the desktop headers do not declare; the binder's GL
// forwarders define it.
extern "C" void glBindVertexArrayOES(GLuint array);

namespace {

constexpr const char *kTag = "zyngpu::vg";

// How the context names vertex arrays: not at all, with the GL 3 / GL ES 3 names, or with the
// GL ES 2 extension's.
enum VertexArrays : int32_t { kNoVertexArrays, kCoreVertexArrays, kOESVertexArrays };

}  // namespace

struct ZynGPUVG {
  NVGcontext *nvg;  // owned
  const ZynGPUVGFlavour *flavour;
  int32_t frameOpen;
  int32_t saveDepth;  // frames that saved the host's state and have not restored it
  int32_t vertexArrays;
  struct {
    GLint program;
    uint8_t blend;
    uint8_t cullFace;
    GLint arrayBuffer;
    GLint elementBuffer;
    GLint vertexArray;
  } saved;
};

struct ZynGPUVGPaint {
  NVGpaint paint;
};

namespace zyngpu::detail {

const ZynGPUVGFlavour *vgFlavourFor(int32_t api, int32_t version) {
  if (version <= 0) return nullptr;
  if (api == 2) return version < 300 ? &ZynGPUVGFlavour_gles2 : &ZynGPUVGFlavour_gles3;
  if (api == 1) return version < 300 ? &ZynGPUVGFlavour_gl2 : &ZynGPUVGFlavour_gl3;
  return nullptr;
}

}  // namespace zyngpu::detail

namespace {

// Querying a vertex-array binding the context does not know would leave the host an error flag.
int32_t vertexArraysOf(int32_t api, int32_t version) {
  if (version >= 300) return kCoreVertexArrays;
  if (api == 2)
    return ZynGPU_hasGLExtension("GL_OES_vertex_array_object") ? kOESVertexArrays : kNoVertexArrays;
  return ZynGPU_hasGLExtension("GL_ARB_vertex_array_object") ? kCoreVertexArrays : kNoVertexArrays;
}

GLint integer(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

void saveHostState(ZynGPUVG *vg) {
  auto &s = vg->saved;
  s.program = integer(GL_CURRENT_PROGRAM);
  s.vertexArray = vg->vertexArrays != kNoVertexArrays ? integer(GL_VERTEX_ARRAY_BINDING) : 0;
  s.arrayBuffer = integer(GL_ARRAY_BUFFER_BINDING);
  s.elementBuffer = integer(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  s.blend = glIsEnabled(GL_BLEND) ? 1 : 0;
  s.cullFace = glIsEnabled(GL_CULL_FACE) ? 1 : 0;
}

void enable(GLenum capability, bool on) {
  if (on)
    glEnable(capability);
  else
    glDisable(capability);
}

// Only the outermost saving frame hands the state back; the element buffer is bound after the
// vertex array because it belongs to it.
void restoreHostState(ZynGPUVG *vg) {
  if (vg->saveDepth <= 0) return;
  if (--vg->saveDepth > 0) return;
  const auto &s = vg->saved;
  glUseProgram(GLuint(s.program));
  enable(GL_BLEND, s.blend);
  enable(GL_CULL_FACE, s.cullFace);
  if (s.vertexArray) {
    if (vg->vertexArrays == kOESVertexArrays)
      glBindVertexArrayOES(GLuint(s.vertexArray));
    else
      glBindVertexArray(GLuint(s.vertexArray));
  }
  if (s.arrayBuffer) glBindBuffer(GL_ARRAY_BUFFER, GLuint(s.arrayBuffer));
  if (s.elementBuffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, GLuint(s.elementBuffer));
}

// The kit makes a placeholder texture when it is created: it binds it on the active unit, sets
// the unpack state for its upload and leaves texture 0 bound and the unpack state at GL's
// defaults. The host's binding and unpack state are put back around that. GL ES 2 has only the
// alignment.
class CreationState {
 public:
  CreationState(int32_t api, int32_t version) : full_(api == 1 || version >= 300) {
    texture_ = integer(GL_TEXTURE_BINDING_2D);
    for (int i = 0; i < (full_ ? 4 : 1); i++) unpack_[i] = integer(kUnpack[i]);
  }
  ~CreationState() {
    glBindTexture(GL_TEXTURE_2D, GLuint(texture_));
    for (int i = 0; i < (full_ ? 4 : 1); i++) glPixelStorei(kUnpack[i], unpack_[i]);
  }
  CreationState(const CreationState &) = delete;
  CreationState &operator=(const CreationState &) = delete;

 private:
  static constexpr GLenum kUnpack[4] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,
                                        GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_ROWS};
  bool full_;
  GLint texture_ = 0;
  GLint unpack_[4] = {};
};

void *vgInit(void *object, int32_t) {
  auto *vg = static_cast<ZynGPUVG *>(object);
  std::memset(vg, 0, sizeof *vg);
  int32_t version = 0;
  const int32_t api = ZynGPU_getGLVersion(&version);
  if (api != 1 && api != 2) {
    ZynLog_print(ZYN_LOG_WARNING, nullptr, "invalid GL context");
    return nullptr;
  }
  vg->flavour = zyngpu::detail::vgFlavourFor(api, version);
  if (!vg->flavour) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "no back end for %s version %d", api == 2 ? "GL ES" : "GL",
                 version);
    return nullptr;
  }
  vg->vertexArrays = vertexArraysOf(api, version);
  {
    const CreationState host(api, version);
    vg->nvg = vg->flavour->create(NVG_ANTIALIAS | NVG_STENCIL_STROKES);
  }
  if (!vg->nvg) {
    // The GL 3 back end's shaders declare GLSL 1.50, which GL 3.0 and 3.1 do not compile.
    ZynLog_print(ZYN_LOG_WARNING, kTag, "the %s back end could not be made on %s %d.%d",
                 vg->flavour->name, api == 2 ? "GL ES" : "GL", version / 100, version / 10 % 10);
    return nullptr;
  }
  return vg;
}

void vgDestroy(void *object) {
  auto *vg = static_cast<ZynGPUVG *>(object);
  if (!vg->nvg) return;
  if (vg->frameOpen) {
    nvgCancelFrame(vg->nvg);
    restoreHostState(vg);
    vg->frameOpen = 0;
  }
  vg->flavour->destroy(vg->nvg);
  vg->nvg = nullptr;
}

void *paintInit(void *object, int32_t) {
  std::memset(object, 0, sizeof(ZynGPUVGPaint));
  return object;
}

NVGcontext *kit(const ZynGPUVG *vg) { return vg ? vg->nvg : nullptr; }

// One kit call on a context that has one: 0, else -1.
template <typename... P, typename... A>
int call(ZynGPUVG *vg, void (*fn)(NVGcontext *, P...), A... args) {
  NVGcontext *c = kit(vg);
  if (!c) return -1;
  fn(c, args...);
  return 0;
}

uint8_t clampByte(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

NVGcolor unpack(uint32_t c) {
  return nvgRGBA(uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
}

int32_t floatChannel(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  return int32_t(v * 255 + 0.5f);
}

// A paint operation: the kit's paint into the record.
template <typename Make>
int makePaint(ZynGPUVG *vg, ZynGPUVGPaint *paint, Make make) {
  NVGcontext *c = kit(vg);
  if (!c || !paint) return -1;
  paint->paint = make(c);
  return 0;
}

}  // namespace

ZYN_CLASS_DEFINE(ZynGPUVG, "ZynGPUVG", sizeof(ZynGPUVG), vgInit, vgDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUVG)
ZYN_CLASS_DEFINE(ZynGPUVGPaint, "ZynGPUVGPaint", sizeof(ZynGPUVGPaint), paintInit, nullptr, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUVGPaint)

int ZynGPUVG_beginFrame(ZynGPUVG *vg, float width, float height, float pixelRatio) {
  NVGcontext *c = kit(vg);
  if (!c) return -1;
  if (vg->frameOpen) {
    nvgCancelFrame(c);
  } else if (vg->saveDepth > 0) {
    ++vg->saveDepth;
  } else {
    saveHostState(vg);
    vg->saveDepth = 1;
  }
  nvgBeginFrame(c, width, height, pixelRatio);
  vg->frameOpen = 1;
  return 0;
}

// Ends the open frame with the kit's end or cancel.
static int finishFrame(ZynGPUVG *vg, void (*finish)(NVGcontext *)) {
  NVGcontext *c = kit(vg);
  if (!c) return -1;
  if (!vg->frameOpen) return 0;
  // Only the kit's GL 3 back end brings a vertex array of its own; the others set up and then
  // disable attributes 0 and 1 on whatever array is bound, which would spoil the host's.
  if (vg->vertexArrays == kOESVertexArrays)
    glBindVertexArrayOES(0);
  else if (vg->vertexArrays == kCoreVertexArrays)
    glBindVertexArray(0);
  finish(c);
  restoreHostState(vg);
  vg->frameOpen = 0;
  return 0;
}

int ZynGPUVG_endFrame(ZynGPUVG *vg) { return finishFrame(vg, nvgEndFrame); }
int ZynGPUVG_cancelFrame(ZynGPUVG *vg) { return finishFrame(vg, nvgCancelFrame); }

int ZynGPUVG_save(ZynGPUVG *vg) { return call(vg, nvgSave); }
int ZynGPUVG_restore(ZynGPUVG *vg) { return call(vg, nvgRestore); }

int ZynGPUVG_setFillColor(ZynGPUVG *vg, uint32_t color) {
  return call(vg, nvgFillColor, unpack(color));
}
int ZynGPUVG_setStrokeColor(ZynGPUVG *vg, uint32_t color) {
  return call(vg, nvgStrokeColor, unpack(color));
}
int ZynGPUVG_setFillPaint(ZynGPUVG *vg, const ZynGPUVGPaint *paint) {
  if (!paint) return -1;
  return call(vg, nvgFillPaint, paint->paint);
}
int ZynGPUVG_setStrokeWidth(ZynGPUVG *vg, float width) { return call(vg, nvgStrokeWidth, width); }
int ZynGPUVG_setGlobalAlpha(ZynGPUVG *vg, float alpha) { return call(vg, nvgGlobalAlpha, alpha); }

int ZynGPUVG_setLineCap(ZynGPUVG *vg, int32_t cap) {
  static constexpr int kCaps[] = {NVG_BUTT, NVG_ROUND, NVG_SQUARE};
  if (cap < 0 || cap > 2) return -1;
  return call(vg, nvgLineCap, kCaps[cap]);
}

// The kit's joins are NVG_MITER, NVG_ROUND and NVG_BEVEL; its cap values 0 and 2 would both
// mean a miter, leaving no way to a bevel.
int ZynGPUVG_setLineJoin(ZynGPUVG *vg, int32_t join) {
  static constexpr int kJoins[] = {NVG_MITER, NVG_ROUND, NVG_BEVEL};
  if (join < 0 || join > 2) return -1;
  return call(vg, nvgLineJoin, kJoins[join]);
}

int ZynGPUVG_resetTransform(ZynGPUVG *vg) { return call(vg, nvgResetTransform); }
int ZynGPUVG_translate(ZynGPUVG *vg, float x, float y) { return call(vg, nvgTranslate, x, y); }
int ZynGPUVG_scale(ZynGPUVG *vg, float x, float y) { return call(vg, nvgScale, x, y); }
int ZynGPUVG_rotate(ZynGPUVG *vg, float radians) { return call(vg, nvgRotate, radians); }
int ZynGPUVG_rotateDegrees(ZynGPUVG *vg, float degrees) {
  return call(vg, nvgRotate, nvgDegToRad(degrees));
}

int ZynGPUVG_beginPath(ZynGPUVG *vg) { return call(vg, nvgBeginPath); }
int ZynGPUVG_closePath(ZynGPUVG *vg) { return call(vg, nvgClosePath); }
int ZynGPUVG_moveTo(ZynGPUVG *vg, float x, float y) { return call(vg, nvgMoveTo, x, y); }
int ZynGPUVG_lineTo(ZynGPUVG *vg, float x, float y) { return call(vg, nvgLineTo, x, y); }
int ZynGPUVG_bezierTo(ZynGPUVG *vg, float c1x, float c1y, float c2x, float c2y, float x, float y) {
  return call(vg, nvgBezierTo, c1x, c1y, c2x, c2y, x, y);
}
int ZynGPUVG_quadTo(ZynGPUVG *vg, float cx, float cy, float x, float y) {
  return call(vg, nvgQuadTo, cx, cy, x, y);
}
int ZynGPUVG_arcTo(ZynGPUVG *vg, float x1, float y1, float x2, float y2, float radius) {
  return call(vg, nvgArcTo, x1, y1, x2, y2, radius);
}
int ZynGPUVG_arc(ZynGPUVG *vg, float cx, float cy, float r, float a0, float a1, int32_t direction) {
  if (direction != 0 && direction != 1) return -1;
  return call(vg, nvgArc, cx, cy, r, a0, a1, direction == 0 ? int(NVG_CCW) : int(NVG_CW));
}
int ZynGPUVG_rect(ZynGPUVG *vg, float x, float y, float w, float h) {
  return call(vg, nvgRect, x, y, w, h);
}
int ZynGPUVG_roundedRect(ZynGPUVG *vg, float x, float y, float w, float h, float r) {
  return call(vg, nvgRoundedRect, x, y, w, h, r);
}
int ZynGPUVG_roundedRectVarying(ZynGPUVG *vg, float x, float y, float w, float h, float topLeft,
                                float topRight, float bottomRight, float bottomLeft) {
  return call(vg, nvgRoundedRectVarying, x, y, w, h, topLeft, topRight, bottomRight, bottomLeft);
}
int ZynGPUVG_ellipse(ZynGPUVG *vg, float cx, float cy, float rx, float ry) {
  return call(vg, nvgEllipse, cx, cy, rx, ry);
}
int ZynGPUVG_circle(ZynGPUVG *vg, float cx, float cy, float r) {
  return call(vg, nvgCircle, cx, cy, r);
}
int ZynGPUVG_setPathWinding(ZynGPUVG *vg, int32_t winding) {
  if (winding != 0 && winding != 1) return -1;
  return call(vg, nvgPathWinding, winding == 0 ? int(NVG_CCW) : int(NVG_CW));
}
int ZynGPUVG_fill(ZynGPUVG *vg) { return call(vg, nvgFill); }
int ZynGPUVG_stroke(ZynGPUVG *vg) { return call(vg, nvgStroke); }

int ZynGPUVG_linearGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float sx, float sy, float ex,
                            float ey, uint32_t inner, uint32_t outer) {
  return makePaint(vg, paint, [&](NVGcontext *c) {
    return nvgLinearGradient(c, sx, sy, ex, ey, unpack(inner), unpack(outer));
  });
}
int ZynGPUVG_radialGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float cx, float cy,
                            float innerRadius, float outerRadius, uint32_t inner, uint32_t outer) {
  return makePaint(vg, paint, [&](NVGcontext *c) {
    return nvgRadialGradient(c, cx, cy, innerRadius, outerRadius, unpack(inner), unpack(outer));
  });
}
int ZynGPUVG_boxGradient(ZynGPUVG *vg, ZynGPUVGPaint *paint, float x, float y, float w, float h,
                         float radius, float feather, uint32_t inner, uint32_t outer) {
  return makePaint(vg, paint, [&](NVGcontext *c) {
    return nvgBoxGradient(c, x, y, w, h, radius, feather, unpack(inner), unpack(outer));
  });
}
int ZynGPUVG_imagePattern(ZynGPUVG *vg, ZynGPUVGPaint *paint, float ox, float oy, float ex,
                          float ey, float angle, int32_t image, float alpha) {
  return makePaint(vg, paint, [&](NVGcontext *c) {
    return nvgImagePattern(c, ox, oy, ex, ey, angle, image, alpha);
  });
}

int32_t ZynGPUVG_wrapTexture(ZynGPUVG *vg, uint32_t texture, int32_t width, int32_t height) {
  NVGcontext *c = kit(vg);
  if (!c || texture == 0 || width < 1 || height < 1) return -1;
  // The kit's no-delete flag keeps the texture the host's.
  const int image = vg->flavour->wrapTexture(c, texture, width, height,
                                             int(NVG_IMAGE_FLIPY) | int(NVG_IMAGE_NODELETE));
  if (image <= 0) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "texture %u could not be wrapped", texture);
    return -1;
  }
  return image;
}

int ZynGPUVG_deleteImage(ZynGPUVG *vg, int32_t image) { return call(vg, nvgDeleteImage, image); }

uint32_t ZynGPUVG_packColor(int32_t red, int32_t green, int32_t blue, int32_t alpha) {
  return uint32_t(clampByte(red)) << 24 | uint32_t(clampByte(green)) << 16 |
         uint32_t(clampByte(blue)) << 8 | clampByte(alpha);
}

uint32_t ZynGPUVG_packColorFloat(float red, float green, float blue, float alpha) {
  return ZynGPUVG_packColor(floatChannel(red), floatChannel(green), floatChannel(blue),
                            floatChannel(alpha));
}

uint32_t ZynGPUVG_packColorHSLA(float hue, float saturation, float lightness, int32_t alpha) {
  const NVGcolor c = nvgHSLA(hue, saturation, lightness, clampByte(alpha));
  auto channel = [](float v) { return v > 0 ? int32_t(v * 256) : 0; };
  return ZynGPUVG_packColor(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

float ZynGPUVG_degreesToRadians(float degrees) { return nvgDegToRad(degrees); }
float ZynGPUVG_radiansToDegrees(float radians) { return nvgRadToDeg(radians); }
