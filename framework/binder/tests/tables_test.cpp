// The name tables of every module: sizes, order, fixed indexes and the look-ups over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zynbinder/modules.h"

namespace {

// Each row holds one module's two look-ups, index to name and name to index, with the size and end
// names they should agree on. The first test walks all rows and checks bounds, byte order and the
// round trip from index to name and back. The second pins single indexes, since code that uses a
// number instead of a name would reach another function if a table shifted. The last checks that a
// new table for one module carries the same data before it is loaded.
struct Module {
  const char *table;
  int32_t count;
  const char *(*nameOf)(int32_t);
  int32_t (*indexOf)(const char *);
  const char *first;
  const char *last;
};

// Prefix is pasted into the function names: with X11 the row gets ZynStubX11_nameOf and
// ZynStubX11_indexOf. The table string is only a label for failure messages.
#define MODULE(table, Prefix, count, first, last) \
  Module { table, count, ZynStub##Prefix##_nameOf, ZynStub##Prefix##_indexOf, first, last }

// The count and the last name have to agree: x11 has 242 names, so its last one sits at index 241.
// The order is by byte value, which puts the underscore of _XInitImageFuncPtrs behind the capital
// X.
const Module kModules[] = {
    MODULE("x11", X11, 242, "XAllocClassHint", "_XInitImageFuncPtrs"),
    MODULE("fontconfig", Fontconfig, 28, "FcCharSetCopy", "FcUtf8ToUcs4"),
    MODULE("xft", Xft, 33, "XftCharIndex", "XftXlfdParse"),
    MODULE("xrandr", Xrandr, 20, "XRRConfigCurrentConfiguration", "XRRSizes"),
    MODULE("xrender", Xrender, 44, "XRenderAddGlyphs", "XRenderSetSubpixelOrder"),
    MODULE("xcomposite", Xcomposite, 11, "XCompositeCreateRegionFromBorderClip",
           "XCompositeVersion"),
    MODULE("xfixes", Xfixes, 9, "XFixesCreateRegion", "XFixesSetWindowShapeRegion"),
    MODULE("xinput", Xinput, 4, "XIFreeDeviceInfo", "XISelectEvents"),
    MODULE("xss", Xss, 4, "XScreenSaverAllocInfo", "XScreenSaverQueryVersion"),
    MODULE("kmsdrm", Kmsdrm, 13, "drmHandleEvent", "drmModeSetCrtc"),
    MODULE("gbm", Gbm, 21, "gbm_bo_get_bpp", "gbm_surface_release_buffer"),
    MODULE("opencl", OpenCL, 245, "clBuildProgram", "clWaitForEvents"),
    MODULE("egl", EGL, 144, "eglBindAPI", "eglWaitSyncKHR"),
    MODULE("glx", GLX, 131, "glXBindChannelToWindowSGIX", "glXWaitX"),
    MODULE("gl", GL, 3287, "glAccum", "glWriteMaskEXT"),
    MODULE("tflite", Tflite, 20, "TfLiteInterpreterAllocateTensors", "TfLiteTensorType"),
};

TEST(Tables, CountsBoundsAndOrderOfEveryModule) {
  for (const Module &m : kModules) {
    SCOPED_TRACE(m.table);
    EXPECT_STREQ(m.nameOf(0), m.first);
    EXPECT_STREQ(m.nameOf(m.count - 1), m.last);
    EXPECT_EQ(m.nameOf(m.count), nullptr);
    EXPECT_EQ(m.nameOf(-1), nullptr);
    // Strictly less also rules out duplicates, which would leave one of the two indexes
    // unreachable by name. The loop starts at 1 because each name is compared with the one before
    // it.
    for (int32_t i = 1; i < m.count; ++i) {
      ASSERT_LT(std::strcmp(m.nameOf(i - 1), m.nameOf(i)), 0) << "at " << i;
    }
    // Every name finds its own index, and a name just behind it finds nothing.
    for (int32_t i = 0; i < m.count; ++i) {
      const char *name = m.nameOf(i);
      ASSERT_EQ(m.indexOf(name), i) << name;
      // The longer name shares its whole beginning with a real one, so a look-up that compared
      // only a prefix would fail here. glAccum_ falls between glAccum and glAccumxOES, because the
      // underscore sorts before the x.
      ASSERT_EQ(m.indexOf((std::string(name) + "_").c_str()), -1);
    }
    EXPECT_EQ(m.indexOf(""), -1);
    EXPECT_EQ(m.indexOf(nullptr), -1);
    EXPECT_EQ(m.indexOf("\x7f"), -1);  // beyond the last name
    EXPECT_EQ(m.indexOf("A"), -1);     // before the first
  }
}

// Adding or removing a name moves all names sorted behind it in the same table: one more before
// XCreateIC would turn its 28 into 29 and shift the fixed X11 numbers after it as well.
TEST(Tables, FixedIndexesThatCallersAndForwardersRelyOn) {
  struct Case {
    int32_t (*indexOf)(const char *);
    const char *name;
    int32_t index;
  };
  const Case cases[] = {
      {ZynStubX11_indexOf, "XAllocClassHint", 0},
      {ZynStubX11_indexOf, "XCreateIC", 28},
      {ZynStubX11_indexOf, "XGetICValues", 94},
      {ZynStubX11_indexOf, "XGetIMValues", 95},
      {ZynStubX11_indexOf, "XQueryExtension", 151},
      {ZynStubX11_indexOf, "XSetICValues", 181},
      {ZynStubX11_indexOf, "XSetIMValues", 182},
      {ZynStubX11_indexOf, "XVaCreateNestedList", 225},
      {ZynStubX11_indexOf, "XkbQueryExtension", 233},
      {ZynStubX11_indexOf, "_XInitImageFuncPtrs", 241},
      {ZynStubX11_indexOf, "XOpenDisplayX", -1},
      {ZynStubFontconfig_indexOf, "FcPatternVaBuild", 26},
      {ZynStubXft_indexOf, "XftFontOpen", 18},
      {ZynStubXft_indexOf, "XftGetVersion", 22},
      {ZynStubXft_indexOf, "XftListFonts", 26},
      {ZynStubXrandr_indexOf, "XRRQueryExtension", 13},
      {ZynStubXrandr_indexOf, "XRRQueryVersion", 14},
      {ZynStubXrender_indexOf, "XRenderQueryExtension", 32},
      {ZynStubXrender_indexOf, "XRenderQueryFormats", 34},
      {ZynStubXrender_indexOf, "XRenderQueryVersion", 37},
      {ZynStubXcomposite_indexOf, "XCompositeQueryExtension", 3},
      {ZynStubXcomposite_indexOf, "XCompositeQueryVersion", 4},
      {ZynStubXfixes_indexOf, "XFixesQueryExtension", 6},
      {ZynStubXfixes_indexOf, "XFixesQueryVersion", 7},
      {ZynStubXinput_indexOf, "XIQueryVersion", 2},
      {ZynStubXinput_indexOf, "XISelectEvents", 3},
      {ZynStubKmsdrm_indexOf, "drmModeAddFB", 1},
      {ZynStubKmsdrm_indexOf, "drmModeSetCrtc", 12},
      {ZynStubGbm_indexOf, "gbm_create_device", 14},
      {ZynStubOpenCL_indexOf, "clBuildProgram", 0},
      {ZynStubOpenCL_indexOf, "clEnqueueNDRangeKernel", 93},
      {ZynStubOpenCL_indexOf, "clGetPlatformIDs", 166},
      {ZynStubOpenCL_indexOf, "clWaitForEvents", 244},
      {ZynStubEGL_indexOf, "eglDestroyContext", 39},
      {ZynStubEGL_indexOf, "eglMakeCurrent", 79},
      {ZynStubGLX_indexOf, "glXDestroyContext", 34},
      {ZynStubGLX_indexOf, "glXMakeContextCurrent", 83},
      {ZynStubGLX_indexOf, "glXMakeCurrent", 84},
      {ZynStubGLX_indexOf, "glXQueryExtension", 94},
      {ZynStubGLX_indexOf, "glXQueryVersion", 108},
      {ZynStubGL_indexOf, "glAccum", 0},
      {ZynStubGL_indexOf, "glAccumxOES", 1},
      {ZynStubGL_indexOf, "glGetError", 920},  // the registry's own order
  };
  // EXPECT carries on after a mismatch, so one run lists all the indexes that moved.
  for (const Case &c : cases) EXPECT_EQ(c.indexOf(c.name), c.index) << c.name;
  // The counts are 9 and 242, so these are the first indexes past the end.
  EXPECT_EQ(ZynStubXfixes_nameOf(9), nullptr);
  EXPECT_EQ(ZynStubX11_nameOf(242), nullptr);
}

TEST(Tables, AFreshModuleTableCarriesTheModuleData) {
  ZynStub *stub = ZynStubXrandr_new();
  ASSERT_NE(stub, nullptr);
  EXPECT_STREQ(ZynStub_getTableName(stub), "xrandr");
  EXPECT_EQ(ZynStub_getCount(stub), 20);
  // The fixed list above gives the same index for this name; here it is read through the stub.
  EXPECT_STREQ(ZynStub_getName(stub, 13), "XRRQueryExtension");
  EXPECT_EQ(ZynStub_getEntry(stub, 0), nullptr);  // not loaded
  EXPECT_EQ(ZynStub_getHandle(stub), nullptr);
  ZynStubXrandr_release(stub);
}

}  // namespace
