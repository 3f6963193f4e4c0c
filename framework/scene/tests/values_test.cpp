// The argument forms of the widget command (float and byte colours, vectors, angles), the draw
// buffer mapping and the stored camera, through an interpreter with the package.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "scene_internal.h"
#include "zyngpu/matrix.h"

namespace {

using namespace scene::detail;

// Each test gets a fresh interpreter with the package loaded. The helpers hand out borrowed Tcl
// objects, and the fixture keeps one reference to each object it made in held until TearDown.
class Values : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(ScenePkg_interpInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
  }
  void TearDown() override {
    // Drops the references taken by words and word; pointers they returned must not be used after
    // this.
    for (Tcl_Obj *o : held) Tcl_DecrRefCount(o);
    Tcl_DeleteInterp(interp);
  }
  // The words of a Tcl list (a vector, when eval'd first, may be a tensor value).
  std::vector<Tcl_Obj *> words(const std::string &list) {
    Tcl_Obj *l = Tcl_NewStringObj(list.c_str(), -1);
    // A new Tcl object starts with a reference count of zero, so it needs a reference before other
    // calls may use it.
    Tcl_IncrRefCount(l);
    held.push_back(l);
    Tcl_Size n = 0;
    Tcl_Obj **items = nullptr;
    // Without an interpreter a malformed list reports nothing; n stays 0 and the helper returns no
    // words.
    Tcl_ListObjGetElements(nullptr, l, &n, &items);
    // Copies the element pointers without taking references. They stay valid because the list in
    // held owns the elements and is itself never handed out.
    return std::vector<Tcl_Obj *>(items, items + n);
  }
  Tcl_Obj *word(const std::string &text) {
    Tcl_Obj *o = Tcl_NewStringObj(text.c_str(), -1);
    Tcl_IncrRefCount(o);
    held.push_back(o);
    return o;
  }
  std::string result() const { return Tcl_GetStringResult(interp); }
  Tcl_Interp *interp = nullptr;
  std::vector<Tcl_Obj *> held;
};

TEST_F(Values, FloatColours) {
  const struct {
    const char *text;
    int code;
    float rgba[4];
  } cases[] = {
      {"red", TCL_OK, {1, 0, 0, 1}},
      {"#00000080", TCL_OK, {0, 0, 0, 128 / 255.0f}},
      {"0.5", TCL_OK, {0.5f, 0.5f, 0.5f, 1}},
      {"0.25 0.5 0.75", TCL_OK, {0.25f, 0.5f, 0.75f, 1}},
      {"0.1 0.2 0.3 0.4", TCL_OK, {0.1f, 0.2f, 0.3f, 0.4f}},
      {"2 -1 0.5 9", TCL_OK, {1, 0, 0.5f, 1}},
      {"1 2", TCL_ERROR, {}},
      {"1 2 3 4 5", TCL_ERROR, {}},
      {"Red", TCL_ERROR, {}},
      {"0.5 x 1", TCL_ERROR, {}},
      {"{", TCL_ERROR, {}},
  };
  for (const auto &c : cases) {
    // No valid channel is -7, so one that the call left unwritten fails the comparison. Numbers
    // outside 0 to 1 are clamped: "2 -1 0.5 9" becomes 1, 0, 0.5, 1.
    float rgba[4] = {-7, -7, -7, -7};
    ASSERT_EQ(floatColour(interp, word(c.text), rgba), c.code) << c.text;
    // After an error only the code is compared; the contents of rgba are not part of the check.
    if (c.code != TCL_OK) continue;
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(rgba[i], c.rgba[i]) << c.text << " " << i;
  }
  // This text is refused, so no output array is needed to look at the message.
  floatColour(interp, word("1 2 3 4 5"), nullptr);
  EXPECT_EQ(result(), "invalid color \"1 2 3 4 5\"");
}

TEST_F(Values, ByteColours) {
  const struct {
    const char *text;
    int code;
    uint8_t rgba[4];
  } cases[] = {
      {"cyan", TCL_OK, {0, 255, 255, 255}},
      {"#1234", TCL_OK, {0x11, 0x22, 0x33, 0x44}},
      {"0.5", TCL_OK, {128, 128, 128, 255}},
      {"2.0", TCL_OK, {255, 255, 255, 255}},
      {"0 1 -3", TCL_OK, {0, 255, 0, 255}},
      {"0.2 0.4 0.6 0.0", TCL_OK, {51, 102, 153, 0}},
      {"0.999 0.001 1 0", TCL_OK, {255, 0, 255, 0}},
      {"1 2 3 4 5", TCL_ERROR, {}},
      {"", TCL_ERROR, {}},
  };
  // Channels are clamped, scaled by 255 and rounded to the nearest byte: 0.5 gives 127.5 and so
  // 128, 0.999 gives 254.7 and so 255, 0.001 gives 0.255 and so 0.
  for (const auto &c : cases) {
    uint8_t rgba[4] = {7, 7, 7, 7};
    ASSERT_EQ(byteColour(interp, word(c.text), rgba), c.code) << c.text;
    if (c.code != TCL_OK) continue;
    EXPECT_EQ(std::vector<int>(rgba, rgba + 4), std::vector<int>(c.rgba, c.rgba + 4)) << c.text;
  }
}

TEST_F(Values, Vectors) {
  // Applying the identity leaves 4 5 6 unchanged but yields the matrix command's own result value
  // instead of a plain string, which exercises the tensor path.
  ASSERT_EQ(Tcl_Eval(interp, "set v [::scene::matrix apply [::scene::matrix identity] {4 5 6}]"),
            TCL_OK);
  // Borrowed from the variable v, which keeps the object alive for the rest of the test.
  Tcl_Obj *tensor = Tcl_GetVar2Ex(interp, "v", nullptr, 0);
  const struct {
    std::vector<Tcl_Obj *> words;
    int32_t n;
    // 1 when a vector was read, 0 when the number of words fits neither form, -1 when the form
    // fits but its content is bad. One word is taken as a whole vector and n words as its
    // components, so "1 2" for n = 3 gives 0 while "{1 2}" gives -1.
    int read;
    std::vector<float> out;
    const char *message;
  } cases[] = {
      {words("1 2 3"), 3, 1, {1, 2, 3}, ""},
      {words("{1 2 3}"), 3, 1, {1, 2, 3}, ""},
      {{tensor}, 3, 1, {4, 5, 6}, ""},
      {words("{1 2}"), 2, 1, {1, 2}, ""},
      {words("{1 2}"), 3, -1, {}, "expected a vector of 3 numbers"},
      {words("{1 2 3 4}"), 3, -1, {}, "expected a vector of 3 numbers"},
      {words("{{1 2 3}}"), 3, -1, {}, "expected a vector of 3 numbers"},
      {{tensor}, 2, -1, {}, "expected a vector of 2 numbers"},
      {words("1 x 3"), 3, -1, {}, "expected floating-point number but got \"x\""},
      {words("1 2"), 3, 0, {}, ""},
      {words(""), 3, 0, {}, ""},
      // Shapes the tensor conversion cannot read say so.
      {words("{}"), 3, -1, {}, "expected a tensor but got \"\""},
      {words("{{1 2} 3}"), 3, -1, {}, "expected a tensor but got \"{1 2} 3\""},
  };
  for (const auto &c : cases) {
    float out[4] = {0, 0, 0, 0};
    // Clears the previous row's message, which could otherwise satisfy this row's comparison.
    Tcl_ResetResult(interp);
    ASSERT_EQ(vectorArguments(interp, int(c.words.size()), c.words.data(), c.n, out), c.read)
        << c.words.size();
    if (c.read == 1) {
      EXPECT_EQ(std::vector<float>(out, out + c.n), c.out);
    } else if (c.read < 0) {
      EXPECT_EQ(result(), c.message);
    }
  }
}

TEST_F(Values, Angles) {
  const struct {
    const char *words;
    // 1 for a usable angle, 0 for a word count that does not fit, -1 for a word that cannot be
    // read. Whole turns are taken off, 370 becoming 10, while -30 keeps its sign. An option other
    // than -axis is ignored.
    int read;
    float angle;
    std::vector<float> axis;
  } cases[] = {
      {"370", 1, 10, {0, 1, 0}},
      {"-30", 1, -30, {0, 1, 0}},
      {"90 -axis 1 0 0", 1, 90, {1, 0, 0}},
      {"90 -axis {0 0 1}", 1, 90, {0, 0, 1}},
      {"45 -other 1 0 0", 1, 45, {0, 1, 0}},
      {"45 7", 1, 45, {0, 1, 0}},
      {"", 0, 0, {}},
      {"90 -axis", 0, 0, {}},
      {"90 -axis 1 0", 0, 0, {}},
      {"90 -axis 1 0 0 0", 0, 0, {}},
      {"x", -1, 0, {}},
      {"90 -axis {1 0}", -1, 0, {}},
      {"90 -axis 1 y 0", -1, 0, {}},
  };
  for (const auto &c : cases) {
    std::vector<Tcl_Obj *> w = words(c.words);
    // The caller supplies the default axis, and it stays in place unless -axis is read.
    float angle = 0, axis[3] = {0, 1, 0};
    ASSERT_EQ(angleArguments(interp, int(w.size()), w.data(), &angle, axis), c.read) << c.words;
    if (c.read != 1) continue;
    EXPECT_FLOAT_EQ(angle, c.angle) << c.words;
    EXPECT_EQ(std::vector<float>(axis, axis + 3), c.axis) << c.words;
  }
}

TEST(DrawBuffer, Mapping) {
  const struct {
    uint32_t mode, buffer;
  } cases[] = {
      {GL_FRONT_LEFT, GL_FRONT}, {GL_FRONT_RIGHT, GL_FRONT},
      {GL_LEFT, GL_FRONT},       {GL_RIGHT, GL_FRONT},
      {GL_BACK_LEFT, GL_BACK},   {GL_BACK_RIGHT, GL_BACK},
      {GL_FRONT, GL_FRONT},      {GL_BACK, GL_BACK},
      {GL_NONE, GL_NONE},        {GL_FRONT_AND_BACK, GL_FRONT_AND_BACK},
  };
  // The left and right variants collapse to plain front or back; the other modes listed come back
  // unchanged.
  for (const auto &c : cases) EXPECT_EQ(drawBufferFor(c.mode), c.buffer) << c.mode;
}

TEST(Fixed, Conversion) {
  // Fixed values count units of 1/65536: 1.5 * 65536 = 98304 and -0.25 * 65536 = -16384.
  EXPECT_EQ(fixedOf(1.5f), 98304);
  EXPECT_EQ(fixedOf(-0.25f), -16384);
  EXPECT_EQ(fixedOf(1.0f / 131072), 0);     // below one unit: truncated
  EXPECT_EQ(fixedOf(-1.0f / 131072), 0);    // towards zero
  // The largest whole part that fits in 32 bits is 32767, so 40000 is held at the limit.
  EXPECT_EQ(fixedOf(40000.0f), INT32_MAX);  // saturated
  EXPECT_EQ(fixedOf(-40000.0f), INT32_MIN);
  // NaN needs a case of its own, since converting it to an integer is undefined in C++.
  EXPECT_EQ(fixedOf(std::nanf("")), 0);
}

// The camera subcommands on a record without a view: they need no GL.
TEST_F(Values, Camera) {
  Scene *r = Scene_new();
  ASSERT_NE(r, nullptr);
  std::vector<Tcl_Obj *> w = words(".s cameramove 1.5 -2 0.25");
  // The count includes the widget and subcommand words, so the three coordinates start at index 2.
  ASSERT_EQ(cmdCameraMove(r, interp, 5, w.data()), TCL_OK);
  EXPECT_EQ(std::vector<float>(r->cameraPosition, r->cameraPosition + 3),
            (std::vector<float>{1.5f, -2, 0.25f}));
  // The fixed copy is updated by the same command: -2 * 65536 = -131072.
  EXPECT_EQ(std::vector<int32_t>(r->cameraPositionFixed, r->cameraPositionFixed + 3),
            (std::vector<int32_t>{98304, -131072, 16384}));
  EXPECT_EQ(r->redisplayPending, 1);
  w = words(".s cameramove 1 2");
  EXPECT_EQ(cmdCameraMove(r, interp, 4, w.data()), TCL_ERROR);
  EXPECT_EQ(result(), "wrong # args: should be \".s cameramove x y z\"");

  // 90 degrees about (0, 0, -1) turns x into -y; the fixed copy follows.
  w = words(".s camerarotate 450");
  // 450 degrees loses one full turn and acts as 90.
  ASSERT_EQ(cmdCameraRotate(r, interp, 3, w.data()), TCL_OK);
  float x[4] = {1, 0, 0, 1}, out[4];
  ZynGPU_matrixTransform(out, r->cameraMatrix, x);
  EXPECT_NEAR(out[0], 0, 1e-6);
  EXPECT_NEAR(out[1], -1, 1e-6);
  int32_t fixed[16];
  // Converts the float matrix afresh and compares exactly, so the stored fixed copy has to come
  // from the same conversion.
  ZynGPU_fixedMatrixFromFloat(fixed, r->cameraMatrix);
  EXPECT_EQ(std::vector<int32_t>(fixed, fixed + 16),
            std::vector<int32_t>(r->cameraMatrixFixed, r->cameraMatrixFixed + 16));
  w = words(".s camerarotate");
  EXPECT_EQ(cmdCameraRotate(r, interp, 2, w.data()), TCL_ERROR);
  EXPECT_EQ(result(), "wrong # args: should be \".s camerarotate angle ?-axis vector?\"");

  w = words(".s camerareset");
  ASSERT_EQ(cmdCameraReset(r, interp, 2, w.data()), TCL_OK);
  float identity[16];
  int32_t fixedIdentity[16];
  ZynGPU_matrixIdentity(identity);
  ZynGPU_fixedMatrixIdentity(fixedIdentity);
  EXPECT_EQ(std::vector<float>(r->cameraMatrix, r->cameraMatrix + 16),
            std::vector<float>(identity, identity + 16));
  EXPECT_EQ(std::vector<int32_t>(r->cameraMatrixFixed, r->cameraMatrixFixed + 16),
            std::vector<int32_t>(fixedIdentity, fixedIdentity + 16));
  // The reset also clears the position set by cameramove, not just the rotation.
  EXPECT_EQ(std::vector<int32_t>(r->cameraPositionFixed, r->cameraPositionFixed + 3),
            (std::vector<int32_t>{0, 0, 0}));
  // One redisplay stays pending for all of them.
  EXPECT_EQ(r->redisplayPending, 1);
  // The camera commands left a redisplay timer that no event loop has run here. It is deleted
  // while the record still exists, because the token is read from it.
  Tcl_DeleteTimerHandler(r->redisplayTimer);
  Scene_release(r);
}

}  // namespace
