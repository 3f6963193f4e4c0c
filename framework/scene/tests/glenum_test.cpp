// GL enum names against the GL headers, scene::GLES's word forms, and the colour strings.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "scene_internal.h"

namespace {

// The desktop GL headers hold the two names the GL ES ones lack.
constexpr int64_t GL_STENCIL_INDEX = 0x1901;
constexpr int64_t GL_VERTEX_ARRAY_BINDING_APPLE = 0x85B5;

struct Row {
  const char *name;
  int64_t value;
};
// Each entry n of glenums.def becomes a row of its text and the constant GL_n, so TEXTURE_2D gives
// the string "TEXTURE_2D" and the value of GL_TEXTURE_2D. The values thus come from the GL headers
// and the constants above, independently of the table under test, and an entry that neither
// defines stops the build.
#define SCENE_GL_ENUM(n) {#n, GL_##n},
const Row kHeaderRows[] = {
#include "glenums.def"
};
#undef SCENE_GL_ENUM

TEST(GLEnums, EveryNameHasItsHeaderValue) {
  int32_t count = 0;
  const scene::detail::GLEnum *table = scene::detail::glEnumTable(&count);
  ASSERT_EQ(count, 352);
  // Both sizes are asserted before the loop because it indexes the two arrays with one counter; a
  // shorter array would be read past its end.
  ASSERT_EQ(sizeof kHeaderRows / sizeof kHeaderRows[0], 352u);
  for (int32_t i = 0; i < count; i++) {
    EXPECT_STREQ(table[i].name, kHeaderRows[i].name) << i;
    EXPECT_EQ(table[i].value, kHeaderRows[i].value) << table[i].name;
    // The search by name may land on either row of a doubled name, which is harmless while both
    // carry the same value.
    EXPECT_EQ(Scene_findGLEnum(kHeaderRows[i].name), kHeaderRows[i].value) << table[i].name;
  }
  EXPECT_STREQ(table[175].name, "NUM_SHADER_BINARY_FORMATS");
  // The two names listed twice sit side by side.
  std::vector<std::string> twice;
  // Starts at 1 since each row is compared with the one before it. The order is that of strcmp and
  // not strict, because equal neighbours are allowed for the doubled names.
  for (int32_t i = 1; i < count; i++) {
    EXPECT_LE(std::strcmp(table[i - 1].name, table[i].name), 0) << table[i].name;
    if (std::strcmp(table[i - 1].name, table[i].name) == 0) twice.push_back(table[i].name);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"BGRA_EXT", "HALF_FLOAT_OES"}));
}

TEST(GLEnums, NamesOutsideTheTable) {
  // The lookup is case-sensitive and takes names without the GL_ prefix; the prefixed form is
  // accepted only by the command, as WordForms shows.
  for (const char *name : {"", "AAA", "ACTIVE_ATTRIBUTE", "ZZZ", "texture_2d", "GL_TEXTURE_2D"}) {
    EXPECT_EQ(Scene_findGLEnum(name), -1) << name;
  }
  EXPECT_EQ(Scene_findGLEnum(nullptr), -1);
  // Zero is a real enum value, so a caller has to test for -1 to detect a miss.
  EXPECT_EQ(Scene_findGLEnum("ZERO"), 0);
}

// The command's words, through an interpreter of the package.
class GLES : public ::testing::Test {
 protected:
  void SetUp() override {
    Tcl_FindExecutable(nullptr);
    interp = Tcl_CreateInterp();
    ASSERT_EQ(ScenePkg_interpInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
  }
  void TearDown() override { Tcl_DeleteInterp(interp); }
  // Folds the return code and the interpreter's result into one string, so a table can list values
  // and errors in the same column.
  std::string eval(const std::string &script) {
    const int code = Tcl_Eval(interp, script.c_str());
    return (code == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(interp));
  }
  Tcl_Interp *interp = nullptr;
};

TEST_F(GLES, WordForms) {
  const struct {
    const char *word, *result;
  } cases[] = {
      {"GL_TEXTURE_2D", "3553"},
      {"TEXTURE_2D", "3553"},
      {"42", "42"},
      {"0", "0"},
      {"0x10", "16"},
      {"-1", "error: invalid GL enum"},
      {"texture_2d", "error: invalid GL enum"},
      {"GL_", "error: invalid GL enum"},
      {"AAA", "error: invalid GL enum"},
      {"GL_GL_TEXTURE_2D", "error: invalid GL enum"},
      {"Gl_TEXTURE_2D", "error: invalid GL enum"},
      {"GL_STENCIL_INDEX", "6401"},
      {"VERTEX_ARRAY_BINDING_APPLE", "34229"},
  };
  // One GL_ prefix is dropped before the lookup, hence GL_GL_TEXTURE_2D fails. Integers pass
  // through in decimal, 0x10 giving 16, but -1 is refused.
  for (const auto &c : cases) {
    EXPECT_EQ(eval(std::string("scene::GLES ") + c.word), c.result) << c.word;
  }
  EXPECT_EQ(eval("scene::GLES"), "error: wrong # args: should be \"scene::GLES GLenum\"");
  EXPECT_EQ(eval("scene::GLES a b"), "error: wrong # args: should be \"scene::GLES GLenum\"");
}

TEST(Colors, ParseTable) {
  const struct {
    const char *text;
    int ok;
    // In the short forms each digit is doubled: #1234 has red 0x11, green 0x22, blue 0x33 and
    // alpha 0x44, packed as 0x44332211. Forms without alpha get 0xFF.
    uint32_t packed;  // alpha << 24 | blue << 16 | green << 8 | red
  } cases[] = {
      {"none", 1, 0x00000000},
      {"white", 1, 0xFFFFFFFF},
      {"black", 1, 0xFF000000},
      {"red", 1, 0xFF0000FF},
      {"green", 1, 0xFF00FF00},
      {"blue", 1, 0xFFFF0000},
      {"yellow", 1, 0xFF00FFFF},
      {"cyan", 1, 0xFFFFFF00},
      {"magenta", 1, 0xFFFF00FF},
      {"Red", 0, 0},
      {"RED", 0, 0},
      {"grey", 0, 0},
      {"", 0, 0},
      {"#", 0, 0},
      {"#f", 0, 0},
      {"#ff", 0, 0},
      {"#fff", 1, 0xFFFFFFFF},
      {"#123", 1, 0xFF332211},
      {"#1234", 1, 0x44332211},
      {"#12345", 0, 0},
      {"#123456", 1, 0xFF563412},
      {"#1234567", 0, 0},
      {"#00000080", 1, 0x80000000},
      {"#AbCdEf", 1, 0xFFEFCDAB},
      // 12-bit channels keep their top 8 bits; 16-bit ones theirs.
      {"#123456789", 1, 0xFF784512},
      {"#fffabc000", 1, 0xFF00ABFF},
      {"#1234567890ab", 1, 0xFF905612},
      {"#1234567890abcdef", 1, 0xCD905612},
      {"#1234567890abcdef0", 0, 0},
      {"#12g", 0, 0},
      {"#12 ", 0, 0},
      {"#-12", 0, 0},
  };
  for (const auto &c : cases) {
    // The marker value shows that a refused text leaves the caller's variable untouched.
    uint32_t packed = 0xDEADBEEF;
    EXPECT_EQ(Scene_parseColor(c.text, &packed), c.ok) << c.text;
    EXPECT_EQ(packed, c.ok ? c.packed : 0xDEADBEEF) << c.text;
  }
  EXPECT_EQ(Scene_parseColor(nullptr, nullptr), 0);
}

}  // namespace
