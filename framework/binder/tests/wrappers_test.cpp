// The hand-written wrappers of Xlib's and Xft's variadic calls: what they hand the library.
#include <gtest/gtest.h>
// (Xlib after gtest: its macros would break gtest's templates)
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "zynbinder/stub_fontconfig.h"
#include "zynbinder/stub_x11.h"
#include "zynbinder/stub_xft.h"

#include "stub_fakes.h"

namespace {


using bindertest::Fake;
using bindertest::installed;

// What the fake Xlib entry received: the fixed argument and the nested list's items.
struct Received {
  int calls = 0;
  void *first = nullptr;
  std::string marker;
  std::vector<void *> items;
  // Starts as a non-null value, so that a null seen later must have come from the call.
  void *terminator = reinterpret_cast<void *>(1);
} got;

// Stands in the table where the real variadic function would be and takes the four arguments a
// wrapper should pass: the fixed one, the XNVaNestedList marker, the array of pairs and a closing
// null.
char *fakeNested(void *first, const char *marker, void **items, void *end) {
  got.calls++;
  got.first = first;
  got.marker = marker;
  got.items.clear();
  // Only a name, at an even position, can end the list. For spot location, point, font set, null,
  // null the loop stops at i = 4 and not at the null value in position 3.
  for (int i = 0; items[i]; i += 2) {
    got.items.push_back(items[i]);
    got.items.push_back(items[i + 1]);
  }
  // The closing null is recorded too, so n pairs give 2n + 1 items.
  got.items.push_back(nullptr);
  got.terminator = end;
  return const_cast<char *>("result");
}

// Makes a pointer-sized value for the variadic calls, where a plain int could be narrower than
// what the callee reads.
void *V(intptr_t n) { return reinterpret_cast<void *>(n); }

ZynStub *x11() { return installed("libX11.so.6") ? ZynStubX11_getGlobal() : nullptr; }

TEST(X11Wrappers, PairsReachXlibAsOneNestedList) {
  ZynStub *stub = x11();
  if (!stub) GTEST_SKIP() << "no libX11 here";
  auto *im = reinterpret_cast<XIM>(0x51);
  // The names are checked by address, so each needs storage of its own.
  char n[8][4] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  // Seven pairs fit the fixed array, eight need an allocated one of 17 items.
  for (int pairs : {7, 8}) {
    SCOPED_TRACE(pairs);
    // Built anew for each round, so the saved entry is back in the table before the next one
    // starts.
    Fake fake(stub, ZYN_STUB_X11_INDEX_XCreateIC, reinterpret_cast<void *>(fakeNested));
    got = {};
    // The number of variadic arguments is fixed at compile time, so each length needs a call of
    // its own.
    XIC ic = pairs == 7 ? XCreateIC(im, n[0], V(1), n[1], V(2), n[2], V(3), n[3], V(4), n[4], V(5),
                                    n[5], V(6), n[6], V(7), nullptr)
                        : XCreateIC(im, n[0], V(1), n[1], V(2), n[2], V(3), n[3], V(4), n[4], V(5),
                                    n[5], V(6), n[6], V(7), n[7], V(8), nullptr);
    EXPECT_EQ(reinterpret_cast<char *>(ic), std::string("result"));
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.first, im);
    EXPECT_EQ(got.marker, XNVaNestedList);
    EXPECT_EQ(got.terminator, nullptr);
    ASSERT_EQ(got.items.size(), static_cast<size_t>(2 * pairs + 1));
    for (int i = 0; i < pairs; ++i) {
      EXPECT_EQ(got.items[2 * i], n[i]);
      EXPECT_EQ(got.items[2 * i + 1], V(i + 1));
    }
  }
}

TEST(X11Wrappers, EveryWrapperPassesItsFixedArgumentAndPairs) {
  ZynStub *stub = x11();
  if (!stub) GTEST_SKIP() << "no libX11 here";
  auto *ic = reinterpret_cast<XIC>(0x61);
  auto *im = reinterpret_cast<XIM>(0x62);
  XPoint spot = {3, 4};
  unsigned long mask = 0;
  struct Case {
    int32_t index;
    void *first;
    // Counts the closing null: one pair gives 3, two give 5 and none gives 1.
    size_t items;
    char *(*call)(XIC, XIM, XPoint *, unsigned long *);
  };
  const Case cases[] = {
      {ZYN_STUB_X11_INDEX_XGetICValues, ic, 3,
       [](XIC c, XIM, XPoint *, unsigned long *m) {
         return XGetICValues(c, XNFilterEvents, m, nullptr);
       }},
      {ZYN_STUB_X11_INDEX_XSetICValues, ic, 5,
       [](XIC c, XIM, XPoint *p, unsigned long *) {
         return XSetICValues(c, XNSpotLocation, p, XNFontSet, nullptr, nullptr);
       }},
      {ZYN_STUB_X11_INDEX_XGetIMValues, im, 3,
       [](XIC, XIM m, XPoint *, unsigned long *v) {
         return XGetIMValues(m, XNQueryInputStyle, v, nullptr);
       }},
      {ZYN_STUB_X11_INDEX_XSetIMValues, im, 1,
       [](XIC, XIM m, XPoint *, unsigned long *) { return XSetIMValues(m, nullptr); }},
      // The null font set is a value: it does not cut the list short.
      {ZYN_STUB_X11_INDEX_XVaCreateNestedList, V(0), 5,
       [](XIC, XIM, XPoint *p, unsigned long *) {
         return static_cast<char *>(
             XVaCreateNestedList(0, XNSpotLocation, p, XNFontSet, nullptr, nullptr));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(ZynStubX11_nameOf(c.index));
    Fake fake(stub, c.index, reinterpret_cast<void *>(fakeNested));
    got = {};
    EXPECT_EQ(std::string(c.call(ic, im, &spot, &mask)), "result");
    EXPECT_EQ(got.first, c.first);
    ASSERT_EQ(got.items.size(), c.items);
    EXPECT_EQ(got.items.back(), nullptr);
    // The two rows with five items both pass a spot location and a null font set.
    if (c.items == 5) {
      EXPECT_STREQ(static_cast<char *>(got.items[0]), XNSpotLocation);
      EXPECT_EQ(got.items[1], &spot);
      EXPECT_STREQ(static_cast<char *>(got.items[2]), XNFontSet);
      EXPECT_EQ(got.items[3], nullptr);
    }
  }
}

TEST(X11Wrappers, MissingEntryReturnsNullAndTheProcessGoesOn) {
  ZynStub *stub = x11();
  if (!stub) GTEST_SKIP() << "no libX11 here";
  // A null entry is also what a load leaves for a function the library lacks.
  Fake fake(stub, ZYN_STUB_X11_INDEX_XCreateIC, nullptr);
  char n[8][2] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_EQ(XCreateIC(nullptr, n[0], V(1), nullptr), nullptr);
  // One pair fits the fixed array; eight take the allocated one, and that path has to end in null
  // as well.
  EXPECT_EQ(XCreateIC(nullptr, n[0], V(1), n[1], V(2), n[2], V(3), n[3], V(4), n[4], V(5), n[5],
                      V(6), n[6], V(7), n[7], V(8), nullptr),
            nullptr);
}

// Fakes of fontconfig and Xft that record how the Xft wrappers use them.
struct FontLog {
  std::vector<std::string> calls;
  std::vector<void *> destroyed;
  std::vector<std::string> objects;
  std::vector<std::string> tripleObjects;
  bool buildFails = false;
  bool matchFails = false;
  bool openFails = false;
} fonts;

// Distinct addresses that are only compared, never read through, so a fake can tell which object
// it was given.
auto *const kPattern = reinterpret_cast<FcPattern *>(0x100);
auto *const kMatch = reinterpret_cast<FcPattern *>(0x200);
auto *const kFont = reinterpret_cast<XftFont *>(0x300);
auto *const kSet = reinterpret_cast<FcFontSet *>(0x400);
auto *const kObjects = reinterpret_cast<FcObjectSet *>(0x500);

// Reads the triples as fontconfig would, from the list it is handed.
FcPattern *fakeVaBuild(FcPattern *, va_list va) {
  fonts.calls.push_back("build");
  while (const char *object = va_arg(va, const char *)) {
    fonts.tripleObjects.push_back(object);
    // The type decides what to take from the list. With the wrong C type the next read could start
    // in the wrong place, and the object names after it would be garbage. An FcBool travels as an
    // int.
    switch (va_arg(va, int)) {
      case FcTypeInteger:
      case FcTypeBool:
        (void)va_arg(va, int);
        break;
      case FcTypeDouble:
        (void)va_arg(va, double);
        break;
      default:
        (void)va_arg(va, void *);
    }
  }
  // The triples are read and logged before the failure is returned, so a test sees them in either
  // case.
  return fonts.buildFails ? nullptr : kPattern;
}
FcObjectSet *fakeObjectSetVaBuild(const char *first, va_list va) {
  fonts.calls.push_back("objects");
  // The first name comes as an ordinary argument and only the rest are in the list.
  for (const char *o = first; o; o = va_arg(va, const char *)) fonts.objects.push_back(o);
  return kObjects;
}
FcFontSet *fakeFontList(FcConfig *, FcPattern *p, FcObjectSet *os) {
  // Anything but the expected address, null included, is logged as none.
  fonts.calls.push_back(std::string("list ") + (p == kPattern ? "pattern" : "none") +
                        (os == kObjects ? " objects" : " none"));
  return kSet;
}
void fakePatternDestroy(FcPattern *p) { fonts.destroyed.push_back(p); }
// Shares one list with the pattern fake, so the order between both kinds is visible.
void fakeObjectSetDestroy(FcObjectSet *os) { fonts.destroyed.push_back(os); }
FcPattern *fakeMatch(Display *, int, FcPattern *p, FcResult *r) {
  fonts.calls.push_back(p == kPattern ? "match pattern" : "match ?");
  *r = FcResultMatch;
  return fonts.matchFails ? nullptr : kMatch;
}
XftFont *fakeOpenPattern(Display *, FcPattern *p) {
  fonts.calls.push_back(p == kMatch ? "open match" : "open ?");
  return fonts.openFails ? nullptr : kFont;
}

// Replaces the fontconfig and Xft entries that the wrappers call for the length of one test. The
// wrappers themselves stay real, so the log shows what they did with the arguments and with each
// failure.
class XftWrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves fakes_ empty; TearDown still runs and then has nothing to delete.
    if (!installed("libfontconfig.so.1") || !installed("libXft.so.2")) GTEST_SKIP();
    ZynStub *fc = ZynStubFontconfig_getGlobal();
    ZynStub *xft = ZynStubXft_getGlobal();
    ASSERT_TRUE(fc && xft);
    auto fcFake = [&](const char *name, void *fn) {
      fakes_.emplace_back(new Fake(fc, ZynStubFontconfig_indexOf(name), fn));
    };
    fcFake("FcPatternVaBuild", reinterpret_cast<void *>(fakeVaBuild));
    fcFake("FcObjectSetVaBuild", reinterpret_cast<void *>(fakeObjectSetVaBuild));
    fcFake("FcFontList", reinterpret_cast<void *>(fakeFontList));
    fcFake("FcPatternDestroy", reinterpret_cast<void *>(fakePatternDestroy));
    fcFake("FcObjectSetDestroy", reinterpret_cast<void *>(fakeObjectSetDestroy));
    fakes_.emplace_back(
        new Fake(xft, ZynStubXft_indexOf("XftFontMatch"), reinterpret_cast<void *>(fakeMatch)));
    fakes_.emplace_back(new Fake(xft, ZynStubXft_indexOf("XftFontOpenPattern"),
                                 reinterpret_cast<void *>(fakeOpenPattern)));
    fonts = {};
  }
  void TearDown() override {
    for (Fake *f : fakes_) delete f;
  }
  // Pointers, because a Fake can be neither copied nor moved and so cannot sit in a growing vector
  // itself.
  std::vector<Fake *> fakes_;
};

TEST_F(XftWrappers, ListFontsReadsTheObjectNamesBehindTheTriples) {
  FcMatrix m = {1, 0, 0, 1};
  // Triples of every size class: strings, integers, doubles and pointers.
  FcFontSet *set =
      XftListFonts(nullptr, 0, FC_FAMILY, FcTypeString, "sans", FC_WEIGHT, FcTypeInteger, 200,
                   FC_SIZE, FcTypeDouble, 12.5, FC_MATRIX, FcTypeMatrix, &m, FC_ANTIALIAS,
                   FcTypeBool, FcTrue, nullptr, FC_FAMILY, FC_STYLE, nullptr);
  EXPECT_EQ(set, kSet);
  EXPECT_EQ(fonts.tripleObjects,
            (std::vector<std::string>{FC_FAMILY, FC_WEIGHT, FC_SIZE, FC_MATRIX, FC_ANTIALIAS}));
  // These two names lie behind the five triples and their null, so they are found only if the
  // wrapper steps over each value with its proper type, such as the double 12.5.
  EXPECT_EQ(fonts.objects, (std::vector<std::string>{FC_FAMILY, FC_STYLE}));
  EXPECT_EQ(fonts.calls, (std::vector<std::string>{"build", "objects", "list pattern objects"}));
  // Both temporary objects are given back, the pattern first; the font set goes to the caller.
  EXPECT_EQ(fonts.destroyed, (std::vector<void *>{kPattern, kObjects}));
}

TEST_F(XftWrappers, ListFontsWithAnEmptyPatternOrNone) {
  EXPECT_EQ(XftListFonts(nullptr, 0, nullptr, FC_FAMILY, nullptr), kSet);
  EXPECT_EQ(fonts.objects, (std::vector<std::string>{FC_FAMILY}));
  EXPECT_EQ(fonts.calls.back(), "list pattern objects");
  fonts = {};
  fonts.buildFails = true;
  EXPECT_EQ(XftListFonts(nullptr, 0, nullptr, FC_FAMILY, nullptr), kSet);
  // Without a pattern no object set is built, but the list call is still made and its result
  // returned.
  EXPECT_EQ(fonts.calls, (std::vector<std::string>{"build", "list none none"}));
  EXPECT_TRUE(fonts.destroyed.empty());
}

TEST_F(XftWrappers, FontOpenMatchesOpensAndLeaksNoPattern) {
  struct Case {
    bool buildFails, matchFails, openFails;
    XftFont *font;
    std::vector<void *> destroyed;
  };
  const Case cases[] = {
      {false, false, false, kFont, {kPattern}},           // the font owns the match
      {false, false, true, nullptr, {kMatch, kPattern}},  // an unopened match is destroyed
      {false, true, false, nullptr, {kPattern}},
      {true, false, false, nullptr, {}},
  };
  for (const Case &c : cases) {
    // The log grows with each call and the flags stay set, so each case starts from an empty one.
    fonts = {};
    fonts.buildFails = c.buildFails;
    fonts.matchFails = c.matchFails;
    fonts.openFails = c.openFails;
    XftFont *font = XftFontOpen(nullptr, 0, FC_FAMILY, FcTypeString, "sans", FC_SIZE, FcTypeDouble,
                                12.0, nullptr);
    EXPECT_EQ(font, c.font);
    EXPECT_EQ(fonts.destroyed, c.destroyed);
    EXPECT_EQ(fonts.tripleObjects, (std::vector<std::string>{FC_FAMILY, FC_SIZE}));
  }
}

// Runs without the fixture, so the calls reach the installed libraries. The listing half needs no
// display; the half that opens a font is skipped without an X server.
TEST(XftWrappersLive, ListFontsAndOpenAFontForReal) {
  if (!installed("libfontconfig.so.1") || !installed("libXft.so.2")) GTEST_SKIP();
  FcFontSet *set = XftListFonts(nullptr, 0, nullptr, FC_FAMILY, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_GT(set->nfont, 0);
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8 *family = nullptr;
    EXPECT_EQ(FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family), FcResultMatch);
  }
  FcFontSetDestroy(set);
  Display *dpy = getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (!dpy) GTEST_SKIP() << "no X server";
  // A quarter turn: x becomes -y and y becomes x. Passing it by pointer after the double mixes
  // both argument kinds in one list.
  FcMatrix rotation = {0, -1, 1, 0};
  XftFont *font = XftFontOpen(dpy, DefaultScreen(dpy), XFT_FAMILY, XftTypeString, "sans", XFT_SIZE,
                              XftTypeDouble, 12.0, XFT_MATRIX, XftTypeMatrix, &rotation, nullptr);
  ASSERT_NE(font, nullptr);
  double size = 0;
  // Reading the size back from the opened font shows that the double came through the variadic
  // call. 12.0 is exact in binary, so it can be compared for equality.
  EXPECT_EQ(FcPatternGetDouble(font->pattern, FC_SIZE, 0, &size), FcResultMatch);
  EXPECT_EQ(size, 12.0);
  XftFontClose(dpy, font);
  XCloseDisplay(dpy);
}

}  // namespace
