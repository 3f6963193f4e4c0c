// The surface and context request, and its translation into EGL and GLX attribute lists.
#include "zyngpu/conf.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>

#include <cstring>

#include "zynbinder/stub_egl.h"
#include "zyngpu_internal.h"

// Setters normalise a request into this record, getters read it back with fallbacks for a null
// object, and the EGL and GLX list builders take the sizes through those getters. A size counts
// only when its flag is set and its value is not negative; the setters clear the flag and store -1
// together. The fields are plain numbers without pointers, so a byte copy is a complete copy.
struct ZynGPUConf {
  int32_t kind;
  int32_t api;
  // Zero until a version setter runs. The setters clamp to 1..99 and 0..9, so the values fit in a
  // byte.
  uint8_t glMajor, glMinor, glesMajor, glesMinor;
  int32_t colorSet;
  int32_t red, green, blue;
  int32_t alphaSet;
  int32_t alpha;
  int32_t accumSet;
  int32_t accumRed, accumGreen, accumBlue;
  int32_t accumAlphaSet;
  int32_t accumAlpha;
  int32_t backBuffer;
  int32_t depthSet;
  int32_t depth;
  int32_t stencilSet;
  int32_t stencil;
  // Starts at -1, which ZynGPUConf_getTransparent reports as 1 because it tests for nonzero.
  int32_t transparent;
  int32_t extraFlag;
};

namespace {

// Fields not named here stay zero, including the flags for accumulation and stencil. Their values
// of 1 are therefore hidden: a fresh object reports stencil -1 and no accumulation sizes, but
// colour 8/8/8/8 and depth 16.
void *confInit(void *object, int32_t) {
  auto *c = static_cast<ZynGPUConf *>(object);
  *c = ZynGPUConf{};
  c->colorSet = 1;
  c->red = c->green = c->blue = 8;
  c->alphaSet = 1;
  c->alpha = 8;
  c->accumRed = c->accumGreen = c->accumBlue = c->accumAlpha = 1;
  c->backBuffer = 1;
  c->depthSet = 1;
  c->depth = 16;
  c->stencil = 1;
  c->transparent = -1;
  return c;
}

// Zero and negative majors become 1, so a version that was set can be told from the zero of one
// that was not.
int32_t clampMajor(int32_t v) { return v <= 0 ? 1 : v > 99 ? 99 : v; }
int32_t clampMinor(int32_t v) { return v < 0 ? 0 : v > 9 ? 9 : v; }

// One requested size: flag 0 and value -1 when negative.
void setSize(int32_t *flag, int32_t *value, int32_t bits) {
  *flag = bits >= 0;
  *value = bits >= 0 ? bits : -1;
}

// The three colours share one flag, which is cleared only if all of them are negative. With (8,
// -1, 8) the flag is set and green stays -1, which getColor passes on as not requested. Alpha has
// its own flag and is judged separately.
void setColor(int32_t *set, int32_t *r, int32_t *g, int32_t *b, int32_t *alphaSet, int32_t *alpha,
              int32_t red, int32_t green, int32_t blue, int32_t a) {
  if (red < 0 && green < 0 && blue < 0) {
    *set = 0;
    *r = *g = *b = -1;
  } else {
    *set = 1;
    *r = red;
    *g = green;
    *b = blue;
  }
  setSize(alphaSet, alpha, a);
}

int getColor(int32_t set, int32_t r, int32_t g, int32_t b, int32_t alphaSet, int32_t alpha,
             int32_t *out) {
  // A cleared flag overrides whatever the value field holds, which is what hides the initial
  // accumulation values of 1.
  const int32_t v[4] = {set ? r : -1, set ? g : -1, set ? b : -1, alphaSet ? alpha : -1};
  if (out)
    for (int i = 0; i < 4; ++i) out[i] = v[i] < 0 ? -1 : v[i];
  // True when at least one channel is requested, so a caller may skip the whole group on 0. The
  // output array is filled in either case, with -1 for channels that are not requested.
  return (set && (r >= 0 || g >= 0 || b >= 0)) || (alphaSet && alpha >= 0);
}

// Packs the version into one comparable number: 3.1 gives 3 * 100 + 1 * 10 = 310. Since the stored
// minor is at most 9, it adds at most 90 and cannot run into the next major. Either output may be
// null.
int32_t version(uint8_t major, uint8_t minor, int32_t *outMajor, int32_t *outMinor) {
  if (outMajor) *outMajor = major;
  if (outMinor) *outMinor = minor;
  return major * 100 + minor * 10;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUConf, "ZynGPUConf", sizeof(ZynGPUConf), confInit, nullptr, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUConf)

ZynGPUConf *ZynGPUConf_copy(const ZynGPUConf *conf) {
  if (!conf) return nullptr;
  ZynGPUConf *copy = ZynGPUConf_new();
  // Overwrites the defaults set by confInit with the source's fields. The result is a separate
  // object, and later setters on one do not affect the other.
  if (copy) std::memcpy(copy, conf, sizeof *copy);
  return copy;
}

int ZynGPUConf_setKind(ZynGPUConf *conf, int32_t kind) {
  if (!conf) return -1;
  conf->kind = kind;
  return 0;
}

int ZynGPUConf_setAPI(ZynGPUConf *conf, int32_t api) {
  if (!conf) return -1;
  conf->api = api;
  return 0;
}

// Stores the version without selecting the API. ZynGPUConf_getAPIVersion reports it only if
// ZynGPUConf_setAPI was also given 1.
int ZynGPUConf_setGLVersion(ZynGPUConf *conf, int32_t major, int32_t minor) {
  if (!conf) return -1;
  conf->glMajor = static_cast<uint8_t>(clampMajor(major));
  conf->glMinor = static_cast<uint8_t>(clampMinor(minor));
  return 0;
}

int ZynGPUConf_setGLESVersion(ZynGPUConf *conf, int32_t major, int32_t minor) {
  if (!conf) return -1;
  conf->glesMajor = static_cast<uint8_t>(clampMajor(major));
  conf->glesMinor = static_cast<uint8_t>(clampMinor(minor));
  return 0;
}

int ZynGPUConf_setColorSize(ZynGPUConf *c, int32_t red, int32_t green, int32_t blue,
                            int32_t alpha) {
  if (!c) return -1;
  setColor(&c->colorSet, &c->red, &c->green, &c->blue, &c->alphaSet, &c->alpha, red, green, blue,
           alpha);
  return 0;
}

int ZynGPUConf_setAccumSize(ZynGPUConf *c, int32_t red, int32_t green, int32_t blue,
                            int32_t alpha) {
  if (!c) return -1;
  setColor(&c->accumSet, &c->accumRed, &c->accumGreen, &c->accumBlue, &c->accumAlphaSet,
           &c->accumAlpha, red, green, blue, alpha);
  return 0;
}

int ZynGPUConf_setDepthSize(ZynGPUConf *conf, int32_t bits) {
  if (!conf) return -1;
  setSize(&conf->depthSet, &conf->depth, bits);
  return 0;
}

int ZynGPUConf_setStencilSize(ZynGPUConf *conf, int32_t bits) {
  if (!conf) return -1;
  setSize(&conf->stencilSet, &conf->stencil, bits);
  return 0;
}

int ZynGPUConf_setBackBuffer(ZynGPUConf *conf, int32_t flag) {
  if (!conf) return -1;
  // A negative flag leaves the earlier choice in place, unlike ZynGPUConf_setTransparent, where a
  // negative flag is nonzero and is stored as 1.
  if (flag >= 0) conf->backBuffer = flag != 0;
  return 0;
}

int ZynGPUConf_setTransparent(ZynGPUConf *conf, int32_t flag) {
  if (!conf) return -1;
  conf->transparent = flag != 0;
  return 0;
}

int ZynGPUConf_setExtraFlag(ZynGPUConf *conf, int32_t flag) {
  if (!conf) return -1;
  conf->extraFlag = flag != 0;
  return 0;
}

int32_t ZynGPUConf_getKind(const ZynGPUConf *conf) { return conf ? conf->kind : 0; }

int ZynGPUConf_getColorSize(const ZynGPUConf *c, int32_t *out) {
  if (!c) return getColor(0, -1, -1, -1, 0, -1, out);
  return getColor(c->colorSet, c->red, c->green, c->blue, c->alphaSet, c->alpha, out);
}

int ZynGPUConf_getAccumSize(const ZynGPUConf *c, int32_t *out) {
  if (!c) return getColor(0, -1, -1, -1, 0, -1, out);
  return getColor(c->accumSet, c->accumRed, c->accumGreen, c->accumBlue, c->accumAlphaSet,
                  c->accumAlpha, out);
}

int32_t ZynGPUConf_getAlphaSize(const ZynGPUConf *c) {
  return c && c->alphaSet && c->alpha >= 0 ? c->alpha : -1;
}

int32_t ZynGPUConf_getDepthSize(const ZynGPUConf *c) {
  return c && c->depthSet && c->depth >= 0 ? c->depth : -1;
}

int32_t ZynGPUConf_getStencilSize(const ZynGPUConf *c) {
  return c && c->stencilSet && c->stencil >= 0 ? c->stencil : -1;
}

int ZynGPUConf_getBackBuffer(const ZynGPUConf *c) { return c ? c->backBuffer != 0 : 1; }

// A null object gives 1, the same answer as a fresh object.
int ZynGPUConf_getTransparent(const ZynGPUConf *c) { return c ? c->transparent != 0 : 1; }

int ZynGPUConf_getExtraFlag(const ZynGPUConf *c) { return c ? c->extraFlag != 0 : 0; }

int32_t ZynGPUConf_getGLVersion(const ZynGPUConf *c, int32_t *major, int32_t *minor) {
  return version(c ? c->glMajor : 0, c ? c->glMinor : 0, major, minor);
}

int32_t ZynGPUConf_getGLESVersion(const ZynGPUConf *c, int32_t *major, int32_t *minor) {
  return version(c ? c->glesMajor : 0, c ? c->glesMinor : 0, major, minor);
}

// Returns the stored API value, not the packed version; the version comes back only through the
// outputs. For a null object or an API other than 1 and 2, both outputs are set to 0.
int32_t ZynGPUConf_getAPIVersion(const ZynGPUConf *c, int32_t *major, int32_t *minor) {
  const int32_t api = c ? c->api : 0;
  if (api == 1) {
    ZynGPUConf_getGLVersion(c, major, minor);
  } else if (api == 2) {
    ZynGPUConf_getGLESVersion(c, major, minor);
  } else {
    version(0, 0, major, minor);
  }
  return api;
}

int32_t ZynGPUConf_chooseEGLConfig(void *display, int32_t surfaceTypeBits, const ZynGPUConf *conf,
                                   void **configsOut, int32_t maxConfigs) {
  // Without libEGL there is no display to choose from, whatever the caller passed.
  if (!display || !ZynStubEGL_getGlobal()) return 0;
  // The longest list eglConfigAttributes writes is nine pairs and the terminator, 19 values, so
  // the constant must not fall below that.
  EGLint attributes[zyngpu::detail::kEGLConfigAttributes];
  zyngpu::detail::eglConfigAttributes(conf, surfaceTypeBits, attributes);
  EGLint count = 0;
  // The first call passes no array and only learns the number of matches, which is the result when
  // configsOut is null.
  if (eglChooseConfig(display, attributes, nullptr, 0, &count) != EGL_TRUE) return 0;
  if (configsOut) {
    // Limits the second call to the caller's array. With 12 matches and maxConfigs 4, room is 4
    // and count is then overwritten with the number written. A negative maxConfigs is passed as 0.
    const EGLint room = count < maxConfigs ? count : maxConfigs;
    if (eglChooseConfig(display, attributes, reinterpret_cast<EGLConfig *>(configsOut),
                        room < 0 ? 0 : room, &count) != EGL_TRUE)
      return 0;
  }
  return count < 0 ? 0 : count;
}

// Writes a None-terminated list and returns its length with the terminator counted. The caller's
// array must hold the longest case, 31 values: four leading pairs, four colour, one double buffer,
// two depth and stencil, four accumulation pairs, and None.
int32_t ZynGPUConf_fillGLXAttributes(const ZynGPUConf *conf, int32_t *out, int32_t drawableBits,
                                     int32_t pbuffer) {
  if (!out) return 0;
  int32_t n = 0;
  auto pair = [&](int32_t attribute, int32_t value) {
    out[n++] = attribute;
    out[n++] = value;
  };
  // Nonzero drawableBits selects the glXChooseFBConfig form, in which every attribute has a value.
  // Zero selects the glXChooseVisual form, where GLX_USE_GL and GLX_RGBA stand alone.
  if (drawableBits) {
    pair(GLX_X_RENDERABLE, True);
    // A pbuffer request replaces drawableBits instead of adding to it.
    pair(GLX_DRAWABLE_TYPE, pbuffer ? GLX_PBUFFER_BIT : drawableBits);
    pair(GLX_RENDER_TYPE, GLX_RGBA_BIT);
    pair(GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR);
  } else {
    out[n++] = GLX_USE_GL;
    out[n++] = GLX_RGBA;
  }
  if (!conf) {
    pair(GLX_DOUBLEBUFFER, 1);
    pair(GLX_DEPTH_SIZE, 24);
    pair(GLX_STENCIL_SIZE, 8);
    out[n++] = None;
    return n;
  }
  int32_t color[4];
  if (ZynGPUConf_getColorSize(conf, color)) {
    const int32_t names[4] = {GLX_RED_SIZE, GLX_GREEN_SIZE, GLX_BLUE_SIZE, GLX_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i)
      if (color[i] >= 0) pair(names[i], color[i]);
  }
  // When no back buffer is wanted the attribute is left out, not set to 0. glXChooseFBConfig then
  // accepts either kind, while glXChooseVisual considers only single-buffered visuals.
  if (ZynGPUConf_getBackBuffer(conf)) pair(GLX_DOUBLEBUFFER, 1);
  const int32_t depth = ZynGPUConf_getDepthSize(conf), stencil = ZynGPUConf_getStencilSize(conf);
  // The 24/8 fallback applies only if both sizes are unset. A fresh object has depth 16 and no
  // stencil, so it yields GLX_DEPTH_SIZE 16 alone.
  if (depth < 0 && stencil < 0) {
    pair(GLX_DEPTH_SIZE, 24);
    pair(GLX_STENCIL_SIZE, 8);
  } else {
    if (depth >= 0) pair(GLX_DEPTH_SIZE, depth);
    if (stencil >= 0) pair(GLX_STENCIL_SIZE, stencil);
  }
  int32_t accum[4];
  if (ZynGPUConf_getAccumSize(conf, accum)) {
    const int32_t names[4] = {GLX_ACCUM_RED_SIZE, GLX_ACCUM_GREEN_SIZE, GLX_ACCUM_BLUE_SIZE,
                              GLX_ACCUM_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i)
      if (accum[i] >= 0) pair(names[i], accum[i]);
  }
  out[n++] = None;
  return n;
}

}  // extern "C"

namespace zyngpu::detail {

int32_t eglConfigAttributes(const ZynGPUConf *conf, int32_t surfaceTypeBits, int32_t *out) {
  int32_t n = 0;
  // Without a request the list is just the terminator, so EGL's default criteria apply and
  // surfaceTypeBits is not used.
  if (!conf) {
    out[n++] = EGL_NONE;
    return n;
  }
  auto pair = [&](int32_t attribute, int32_t value) {
    out[n++] = attribute;
    out[n++] = value;
  };
  pair(EGL_BUFFER_SIZE, 32);
  int32_t color[4];
  if (ZynGPUConf_getColorSize(conf, color)) {
    const int32_t names[4] = {EGL_RED_SIZE, EGL_GREEN_SIZE, EGL_BLUE_SIZE, EGL_ALPHA_SIZE};
    for (int i = 0; i < 4; ++i)
      if (color[i] >= 0) pair(names[i], color[i]);
  }
  // Unlike the colours, an unset depth or stencil is still written: its -1 equals EGL_DONT_CARE.
  pair(EGL_DEPTH_SIZE, ZynGPUConf_getDepthSize(conf));
  pair(EGL_STENCIL_SIZE, ZynGPUConf_getStencilSize(conf));
  int32_t renderable = EGL_OPENGL_BIT;
  // Any API other than 1 is treated as OpenGL ES. A major of 1 asks for ES 1, 3 and above for ES
  // 3, and the rest, including the 0 of an unset version, for ES 2.
  if (conf->api != 1) {
    const int32_t major = conf->glesMajor;
    renderable = major == 1   ? EGL_OPENGL_ES_BIT
                 : major >= 3 ? EGL_OPENGL_ES3_BIT_KHR
                              : EGL_OPENGL_ES2_BIT;
  }
  pair(EGL_RENDERABLE_TYPE, renderable);
  if (surfaceTypeBits) pair(EGL_SURFACE_TYPE, surfaceTypeBits);
  out[n++] = EGL_NONE;
  return n;
}

}  // namespace zyngpu::detail
