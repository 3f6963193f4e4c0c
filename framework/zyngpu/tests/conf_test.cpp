// The context request: setters with their clamps and flags read back through the getters, and
// the exact EGL and GLX attribute lists it becomes (eglChooseConfig faked in the binder's table).
#include "zyngpu/conf.h"

#include <gtest/gtest.h>
// (EGL and GLX after gtest: Xlib's macros would break gtest's templates)
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>

#include <functional>
#include <vector>

#include "stub_fakes.h"
#include "zynbinder/stub_egl.h"

namespace {

// Owns one new request for a scope, so each case starts from the defaults and none of its settings
// reach the next case.
struct Conf {
  ZynGPUConf *c = ZynGPUConf_new();
  ~Conf() { ZynGPUConf_release(c); }
};

// Packs the four channel sizes and the getter's return value into one vector, so that a single
// comparison covers all five. The fifth number is 1 when some channel was asked for and 0 when
// none was.
std::vector<int32_t> color(const ZynGPUConf *c) {
  std::vector<int32_t> out(4);
  // The getter writes through data(), so the four elements must exist beforehand. The argument is
  // evaluated before push_back can reallocate, which keeps that pointer valid during the write.
  out.push_back(ZynGPUConf_getColorSize(c, out.data()));
  return out;
}

TEST(Conf, SettersClampAndFlagWhatTheGettersReport) {
  struct Case {
    const char *what;
    std::function<void(ZynGPUConf *)> set;
    std::function<void(const ZynGPUConf *)> check;
  };
  const Case cases[] = {
      {"defaults", [](ZynGPUConf *) {},
       [](const ZynGPUConf *c) {
         EXPECT_EQ(color(c), (std::vector<int32_t>{8, 8, 8, 8, 1}));
         EXPECT_EQ(ZynGPUConf_getDepthSize(c), 16);
         EXPECT_EQ(ZynGPUConf_getStencilSize(c), -1);
         int32_t accum[4];
         EXPECT_EQ(ZynGPUConf_getAccumSize(c, accum), 0);
         EXPECT_EQ(accum[0], -1);
         EXPECT_TRUE(ZynGPUConf_getBackBuffer(c));
         EXPECT_TRUE(ZynGPUConf_getTransparent(c));  // -1 counts as asked
         EXPECT_EQ(ZynGPUConf_getKind(c), 0);
         // Starting from 5 shows that the getter writes zeros for a request of no kind, instead of
         // leaving the caller's variables alone.
         int32_t major = 5, minor = 5;
         EXPECT_EQ(ZynGPUConf_getAPIVersion(c, &major, &minor), 0);
         EXPECT_EQ(major, 0);
         EXPECT_EQ(minor, 0);
       }},
      {"versions clamp",
       [](ZynGPUConf *c) {
         // A major of 0 is raised to 1 and a minor of 12 lowered to 9. The getter returns major *
         // 100 + minor * 10, here 190. In the next call 150 becomes 99 and -3 becomes 0, which
         // gives 9900.
         ZynGPUConf_setGLVersion(c, 0, 12);
         ZynGPUConf_setGLESVersion(c, 150, -3);
       },
       [](const ZynGPUConf *c) {
         int32_t major = 0, minor = 0;
         EXPECT_EQ(ZynGPUConf_getGLVersion(c, &major, &minor), 190);
         EXPECT_EQ(major, 1);
         EXPECT_EQ(minor, 9);
         EXPECT_EQ(ZynGPUConf_getGLESVersion(c, nullptr, nullptr), 9900);
       }},
      {"API picks its version",
       [](ZynGPUConf *c) {
         // Both versions are stored side by side and the kind selects which one is reported: kind
         // 2 gives the GL ES pair, 3 * 10 + 1 = 31, where the GL pair would give 46.
         ZynGPUConf_setAPI(c, 2);
         ZynGPUConf_setGLVersion(c, 4, 6);
         ZynGPUConf_setGLESVersion(c, 3, 1);
       },
       [](const ZynGPUConf *c) {
         int32_t major = 0, minor = 0;
         EXPECT_EQ(ZynGPUConf_getAPIVersion(c, &major, &minor), 2);
         EXPECT_EQ(major * 10 + minor, 31);
       }},
      {"no colour", [](ZynGPUConf *c) { ZynGPUConf_setColorSize(c, -1, -1, -1, -1); },
       [](const ZynGPUConf *c) {
         // The flag drops to 0 only when all four channels are -1; the next two cases keep it at 1
         // with some channels left at -1.
         EXPECT_EQ(color(c), (std::vector<int32_t>{-1, -1, -1, -1, 0}));
         EXPECT_EQ(ZynGPUConf_getAlphaSize(c), -1);
       }},
      {"one channel don't care", [](ZynGPUConf *c) { ZynGPUConf_setColorSize(c, 8, -1, 8, -1); },
       [](const ZynGPUConf *c) {
         EXPECT_EQ(color(c), (std::vector<int32_t>{8, -1, 8, -1, 1}));
       }},
      {"alpha alone", [](ZynGPUConf *c) { ZynGPUConf_setColorSize(c, -1, -1, -1, 0); },
       [](const ZynGPUConf *c) {
         // A size of 0 is still a request, unlike -1, so alpha alone is enough to set the flag.
         EXPECT_EQ(color(c), (std::vector<int32_t>{-1, -1, -1, 0, 1}));
       }},
      {"accumulation", [](ZynGPUConf *c) { ZynGPUConf_setAccumSize(c, 16, 16, 16, 4); },
       [](const ZynGPUConf *c) {
         int32_t accum[4];
         EXPECT_EQ(ZynGPUConf_getAccumSize(c, accum), 1);
         EXPECT_EQ(accum[3], 4);
       }},
      {"depth and stencil",
       [](ZynGPUConf *c) {
         // Negative sizes collapse to -1, the value for don't care, so -4 reads back as -1.
         ZynGPUConf_setDepthSize(c, -4);
         ZynGPUConf_setStencilSize(c, 8);
       },
       [](const ZynGPUConf *c) {
         EXPECT_EQ(ZynGPUConf_getDepthSize(c), -1);
         EXPECT_EQ(ZynGPUConf_getStencilSize(c), 8);
       }},
      {"back buffer -1 keeps it",
       [](ZynGPUConf *c) {
         // The default is on, so it has to be switched off first; otherwise a -1 that turned the
         // buffer on would look the same as one that kept it.
         ZynGPUConf_setBackBuffer(c, 0);
         ZynGPUConf_setBackBuffer(c, -1);
       },
       [](const ZynGPUConf *c) { EXPECT_FALSE(ZynGPUConf_getBackBuffer(c)); }},
      {"flags",
       [](ZynGPUConf *c) {
         // An explicit 0 is needed to turn transparency off, since the default of -1 reads as
         // true.
         ZynGPUConf_setTransparent(c, 0);
         ZynGPUConf_setExtraFlag(c, 7);
         ZynGPUConf_setKind(c, 1);
       },
       [](const ZynGPUConf *c) {
         EXPECT_FALSE(ZynGPUConf_getTransparent(c));
         EXPECT_TRUE(ZynGPUConf_getExtraFlag(c));
         EXPECT_EQ(ZynGPUConf_getKind(c), 1);
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Conf conf;
    k.set(conf.c);
    k.check(conf.c);
    ZynGPUConf *copy = ZynGPUConf_copy(conf.c);  // a copy reads the same
    k.check(copy);
    ZynGPUConf_release(copy);
  }
  // A null request makes a setter fail, while the getters answer with fixed values: no colour
  // asked, but a back buffer wanted.
  EXPECT_EQ(ZynGPUConf_setDepthSize(nullptr, 8), -1);
  EXPECT_EQ(ZynGPUConf_copy(nullptr), nullptr);
  EXPECT_EQ(color(nullptr), (std::vector<int32_t>{-1, -1, -1, -1, 0}));
  EXPECT_TRUE(ZynGPUConf_getBackBuffer(nullptr));
}

// eglChooseConfig stood in by a fake that records each call.
struct Chosen {
  // One entry per call, holding the attribute and value pairs without the closing EGL_NONE.
  std::vector<std::vector<EGLint>> lists;
  // The room passed in each call, or -1 when configs was null and only the count was wanted.
  std::vector<EGLint> sizes;
  // How many configs the fake claims to have; a test sets it below or above the caller's room.
  EGLint matches = 5;
  EGLBoolean result = EGL_TRUE;
} chosen;

EGLBoolean fakeChoose(EGLDisplay, const EGLint *attributes, EGLConfig *configs, EGLint size,
                      EGLint *count) {
  std::vector<EGLint> list;
  // Steps by pairs and stops at EGL_NONE in an attribute position, so the list must be terminated
  // and hold whole pairs.
  for (const EGLint *a = attributes; *a != EGL_NONE; a += 2) list.insert(list.end(), {a[0], a[1]});
  chosen.lists.push_back(list);
  chosen.sizes.push_back(configs ? size : -1);
  // Fills all of size, even beyond matches, so the caller's array must really have that room. The
  // handles are 1, 2, 3 and so on, which lets a test recognise a slot by its number.
  if (configs)
    for (EGLint i = 0; i < size; ++i) configs[i] = reinterpret_cast<EGLConfig>(intptr_t(i + 1));
  *count = configs ? (size < chosen.matches ? size : chosen.matches) : chosen.matches;
  return chosen.result;
}

TEST(Conf, EGLListsOfTheRequest) {
  ZynStub *egl = ZynStubEGL_getGlobal();
  if (!egl) GTEST_SKIP() << "no libEGL here";
  bindertest::Fake fake(egl, ZynStubEGL_indexOf("eglChooseConfig"),
                        reinterpret_cast<void *>(fakeChoose));
  // Any non-null value will do, because the fake ignores its display; null is refused before the
  // call, as the end of this test checks.
  void *display = reinterpret_cast<void *>(0x10);
  using L = std::vector<EGLint>;
  const L colour = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8};
  // Builds the expected list in the exact order the request emits it, since the vectors are
  // compared element by element. The buffer size of 32 stays even when no colour is asked, and a
  // stencil of -1 is still passed on.
  auto list = [](const L &middle, EGLint renderable, EGLint depth = 16, EGLint stencil = -1) {
    L l = {EGL_BUFFER_SIZE, 32};
    l.insert(l.end(), middle.begin(), middle.end());
    l.insert(l.end(),
             {EGL_DEPTH_SIZE, depth, EGL_STENCIL_SIZE, stencil, EGL_RENDERABLE_TYPE, renderable});
    return l;
  };
  struct Case {
    const char *what;
    std::function<void(ZynGPUConf *)> set;
    int32_t surfaceBits;
    L expect;
  };
  const Case cases[] = {
      {"defaults", [](ZynGPUConf *) {}, 0, list(colour, EGL_OPENGL_ES2_BIT)},
      {"no colour", [](ZynGPUConf *c) { ZynGPUConf_setColorSize(c, -1, -1, -1, -1); }, 0,
       list({}, EGL_OPENGL_ES2_BIT)},
      {"red and blue", [](ZynGPUConf *c) { ZynGPUConf_setColorSize(c, 8, -1, 8, -1); }, 0,
       list({EGL_RED_SIZE, 8, EGL_BLUE_SIZE, 8}, EGL_OPENGL_ES2_BIT)},
      {"GLES 3.1",
       [](ZynGPUConf *c) {
         // Here the kind is set as well, while the GLES 1 and GLES 2 cases leave it at 0 and still
         // get the bit of their GL ES version.
         ZynGPUConf_setAPI(c, 2);
         ZynGPUConf_setGLESVersion(c, 3, 1);
       },
       0, list(colour, EGL_OPENGL_ES3_BIT_KHR)},
      {"GLES 1", [](ZynGPUConf *c) { ZynGPUConf_setGLESVersion(c, 1, 1); }, 0,
       list(colour, EGL_OPENGL_ES_BIT)},
      {"GLES 2", [](ZynGPUConf *c) { ZynGPUConf_setGLESVersion(c, 2, 0); }, 0,
       list(colour, EGL_OPENGL_ES2_BIT)},
      {"desktop GL", [](ZynGPUConf *c) { ZynGPUConf_setAPI(c, 1); }, 0,
       list(colour, EGL_OPENGL_BIT)},
      {"window surface, stencil", [](ZynGPUConf *c) { ZynGPUConf_setStencilSize(c, 8); },
       EGL_WINDOW_BIT,
       [&] {
         // The surface type pair comes last and appears only for nonzero surface bits; the cases
         // with 0 expect no such pair.
         L l = list(colour, EGL_OPENGL_ES2_BIT, 16, 8);
         l.insert(l.end(), {EGL_SURFACE_TYPE, EGL_WINDOW_BIT});
         return l;
       }()},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Conf conf;
    k.set(conf.c);
    // The recorder is global, so it is cleared before each call under test or the lists of earlier
    // calls would be counted too.
    chosen = Chosen();
    void *configs[3];
    // The fake has 5 matches and the array room for 3, so 3 is both the size of the second call
    // and the result.
    EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, k.surfaceBits, conf.c, configs, 3), 3);
    // An assertion rather than an expectation, because the lines below index both lists.
    ASSERT_EQ(chosen.lists.size(), 2u);  // counted, then fetched into min(count, room)
    EXPECT_EQ(chosen.lists[0], k.expect);
    EXPECT_EQ(chosen.lists[1], k.expect);
    EXPECT_EQ(chosen.sizes, (std::vector<EGLint>{-1, 3}));
    EXPECT_EQ(configs[2], reinterpret_cast<void *>(3));
  }
  // The count alone, fewer matches than room, a failing call, no request, no display.
  Conf conf;
  chosen = Chosen();
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, 0, conf.c, nullptr, 0), 5);
  EXPECT_EQ(chosen.lists.size(), 1u);
  chosen = Chosen();
  // With 2 matches and room for 8, the second call asks for 2, not 8.
  chosen.matches = 2;
  void *configs[8];
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, 0, conf.c, configs, 8), 2);
  EXPECT_EQ(chosen.sizes, (std::vector<EGLint>{-1, 2}));
  chosen = Chosen();
  // The fake still writes a count of 5 here, so the result of 0 shows that the return value is
  // heeded before the count.
  chosen.result = EGL_FALSE;
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, 0, conf.c, configs, 8), 0);
  chosen = Chosen();
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(display, 0, nullptr, nullptr, 0), 5);
  EXPECT_EQ(chosen.lists[0], L{});  // EGL_NONE alone
  chosen = Chosen();
  EXPECT_EQ(ZynGPUConf_chooseEGLConfig(nullptr, 0, conf.c, configs, 8), 0);
  EXPECT_TRUE(chosen.lists.empty());
}

TEST(Conf, GLXListsOfBothKinds) {
  using L = std::vector<int32_t>;
  // Marks the whole array with 0x7777 before the call, so the element just after the reported
  // count reveals a write past it. The four spare elements keep that check inside the array even
  // for a list of full length. The count includes the closing None.
  auto fill = [](const ZynGPUConf *c, int32_t drawable, int32_t pbuffer) {
    int32_t out[ZYNGPU_GLX_ATTRIBUTES + 4];
    for (int32_t &v : out) v = 0x7777;
    const int32_t n = ZynGPUConf_fillGLXAttributes(c, out, drawable, pbuffer);
    EXPECT_LE(n, ZYNGPU_GLX_ATTRIBUTES);
    EXPECT_EQ(out[n], 0x7777);  // nothing written beyond what it reports
    return L(out, out + n);
  };
  // The opening of a list for a nonzero drawable type, made of attribute and value pairs. With a
  // drawable of 0 the list opens with GLX_USE_GL and GLX_RGBA instead, which stand without values.
  const L fbHead = {GLX_X_RENDERABLE, True,         GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                    GLX_RENDER_TYPE,  GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR};
  const L colour = {GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8};
  auto join = [](std::initializer_list<L> parts) {
    L l;
    for (const L &p : parts) l.insert(l.end(), p.begin(), p.end());
    return l;
  };
  Conf conf;
  // Defaults: no stencil asked, depth 16.
  EXPECT_EQ(fill(conf.c, GLX_WINDOW_BIT, 0),
            join({fbHead, colour, {GLX_DOUBLEBUFFER, 1, GLX_DEPTH_SIZE, 16, None}}));
  EXPECT_EQ(
      fill(conf.c, 0, 0),
      join({{GLX_USE_GL, GLX_RGBA}, colour, {GLX_DOUBLEBUFFER, 1, GLX_DEPTH_SIZE, 16, None}}));
  // Neither depth nor stencil asked: 24 and 8.
  ZynGPUConf_setDepthSize(conf.c, -1);
  // Without a back buffer the GLX_DOUBLEBUFFER pair is left out altogether, not written with a 0.
  ZynGPUConf_setBackBuffer(conf.c, 0);
  EXPECT_EQ(fill(conf.c, GLX_WINDOW_BIT, 0),
            join({fbHead, colour, {GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8, None}}));
  // A pbuffer drawable, everything asked: the longest list, 31 entries.
  ZynGPUConf_setBackBuffer(conf.c, 1);
  ZynGPUConf_setDepthSize(conf.c, 24);
  ZynGPUConf_setStencilSize(conf.c, 8);
  ZynGPUConf_setAccumSize(conf.c, 16, 16, 16, 16);
  L pbufferHead = fbHead;
  // Index 3 is the value of GLX_DRAWABLE_TYPE. The pbuffer argument replaces the window bit passed
  // as the drawable.
  pbufferHead[3] = GLX_PBUFFER_BIT;
  const L all = fill(conf.c, GLX_WINDOW_BIT, 1);
  EXPECT_EQ(all, join({pbufferHead,
                       colour,
                       {GLX_DOUBLEBUFFER, 1, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 8},
                       {GLX_ACCUM_RED_SIZE, 16, GLX_ACCUM_GREEN_SIZE, 16, GLX_ACCUM_BLUE_SIZE, 16,
                        GLX_ACCUM_ALPHA_SIZE, 16, None}}));
  // 8 for the head, 8 for colour, 6 for double buffering, depth and stencil, 8 for accumulation
  // and 1 for None.
  EXPECT_EQ(all.size(), 31u);
  // Without a request: double buffering, depth 24, stencil 8.
  EXPECT_EQ(fill(nullptr, 0, 0), (L{GLX_USE_GL, GLX_RGBA, GLX_DOUBLEBUFFER, 1, GLX_DEPTH_SIZE, 24,
                                    GLX_STENCIL_SIZE, 8, None}));
  // A null output array gives 0 entries even with a valid request.
  EXPECT_EQ(ZynGPUConf_fillGLXAttributes(conf.c, nullptr, 0, 0), 0);
}

}  // namespace
