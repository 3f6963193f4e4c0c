// The package seen from native code: its function table, its process-wide end, the bitmaps an
// interpreter lets go, and every load option arriving in the format options a reader sees.
#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lumora/format.h"
#include "lumora/load.h"
#include "lumora/lumoratcl.h"
#include "lumora/memory.h"
#include "lumora/stubs.h"

namespace {

// Makes an interpreter with the package in it; the caller owns it and must delete it.
// Tcl_FindExecutable comes first because it sets up the Tcl library that Tcl_CreateInterp relies
// on.
Tcl_Interp *newInterp() {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp *interp = Tcl_CreateInterp();
  EXPECT_EQ(LumoraTcl_interpInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
  return interp;
}

// A failing script gets "error: " in front of its message, so comparing with a plain result also
// checks that the script succeeded.
std::string eval(Tcl_Interp *interp, const char *script) {
  const int rc = Tcl_Eval(interp, script);
  return (rc == TCL_OK ? "" : "error: ") + std::string(Tcl_GetStringResult(interp));
}

// The table and the global state are process-wide: these cases run in a child process each.
#define CHECK(cond)                                 \
  do {                                              \
    if (!(cond)) {                                  \
      fprintf(stderr, "check failed: %s\n", #cond); \
      exit(1);                                      \
    }                                               \
  } while (0)

// EXPECT_EXIT runs the block in a child, so whatever the body does to the table or the global
// state stays out of the parent. exit(0) is reached only when the body returns; a failed CHECK
// leaves with 1 instead, which the parent reports. The empty pattern accepts any error output.
void inOwnProcess(void (*body)()) {
  EXPECT_EXIT(
      {
        body();
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

void tableResolvesScriptImages() {
  CHECK(LumoraTcl_fillStubs(nullptr) == -1);
  Tcl_Interp *interp = newInterp();
  CHECK(eval(interp, "lumora create img; img resize 3 2") == "");
  CHECK(LumoraStubs_init(interp) == 0);
  const LumoraStubs *t = LumoraStubs_get(interp);
  CHECK(t && t->getBitmapFromObj == LumoraTcl_getBitmapFromObj);
  Tcl_Obj *name = Tcl_NewStringObj("img", -1);
  // A new object has a count of zero, so a callee that took and dropped a reference would free it.
  // The count of one held here keeps it alive across both lookups, and still leaves it unshared,
  // as Tcl_SetStringObj demands.
  Tcl_IncrRefCount(name);
  LumoraBitmap *b = t->getBitmapFromObj(interp, name);
  CHECK(b && t->getVisibleWidth(b) == 3 && t->getVisibleHeight(b) == 2);
  // The table's lookup hands over a reference that the caller lets go through the table's own
  // release.
  t->release(b);
  // Tcl_SetStringObj drops whatever internal form the first lookup may have cached in the object,
  // so the second lookup has to go by the new name.
  Tcl_SetStringObj(name, "nosuch", -1);
  CHECK(t->getBitmapFromObj(interp, name) == nullptr);
  Tcl_DecrRefCount(name);
  Tcl_DeleteInterp(interp);
}

TEST(LumoraPackage, FunctionTableResolvesScriptImages) { inOwnProcess(tableResolvesScriptImages); }

void initFailsAfterTheGlobalEnd() {
  // This interpreter has to be initialized before the global end: afterwards the same call fails,
  // as the second one shows.
  Tcl_Interp *first = newInterp();
  LumoraTcl_globalFini();
  // Created directly, since newInterp expects the initialization to succeed.
  Tcl_Interp *second = Tcl_CreateInterp();
  CHECK(LumoraTcl_interpInit(second) == TCL_ERROR);
  CHECK(std::string(Tcl_GetStringResult(second)) ==
        "package 'lumora' global initialization failed");
  // An interpreter that has its record already keeps working.
  CHECK(eval(first, "lumora create a; a resize 1 1; a width") == "1");
  Tcl_DeleteInterp(second);
  Tcl_DeleteInterp(first);
}

TEST(LumoraPackage, InitFailsAfterTheGlobalEnd) { inOwnProcess(initFailsAfterTheGlobalEnd); }

TEST(LumoraPackage, DeletingTheInterpreterReleasesItsImages) {
  Tcl_Interp *interp = newInterp();
  // Tcl_Eval leaves the result of the last command, here the process-wide name that detach gives
  // to b. It is the name another interpreter uses further down.
  ASSERT_EQ(eval(interp, "lumora create a; lumora create b; a resize 4 4; lumora detach b"),
            "lumora1");
  Tcl_Obj *name = Tcl_NewStringObj("a", -1);
  Tcl_IncrRefCount(name);
  LumoraBitmap *a = LumoraTcl_getBitmapFromObj(interp, name);
  Tcl_DecrRefCount(name);
  ASSERT_NE(a, nullptr);
  // Two holders at this point: the image command in the interpreter and the reference just
  // fetched. Deleting the interpreter must drop the first, leaving the bitmap unshared but still
  // valid until the release below.
  EXPECT_TRUE(LumoraBitmap_isShared(a));
  Tcl_DeleteInterp(interp);
  EXPECT_FALSE(LumoraBitmap_isShared(a));
  LumoraBitmap_release(a);
  // The detached one lives on in the process-wide record until it is disposed of.
  Tcl_Interp *other = newInterp();
  EXPECT_EQ(eval(other, "lumora dispose lumora1"), "");
  Tcl_DeleteInterp(other);
}

// A format that only records the options its reader is given.
struct Seen {
  // The reader fills this by position, so the order of the members must match the order of its
  // initializer. Swapping two of the same type would compile and mix up the results.
  int calls = 0;
  int32_t scaleMode, width, height, maxWidth, maxHeight, minWidth, minHeight, index;
  float scaleX, scaleY, angle, blur, dpi, alpha;
} gSeen;

int recordingReader(ZynStream *, LumoraBitmap *, LumoraDecoderState *state) {
  const LumoraFormatOptions *o = LumoraDecoderState_getOptions(state);
  // The old count is read before the assignment replaces the record, so calls keeps growing while
  // the options are those of the latest load.
  gSeen = Seen{gSeen.calls + 1,
               LumoraFormatOptions_getScaleMode(o),
               LumoraFormatOptions_getWidth(o),
               LumoraFormatOptions_getHeight(o),
               LumoraFormatOptions_getMaxWidth(o),
               LumoraFormatOptions_getMaxHeight(o),
               LumoraFormatOptions_getMinWidth(o),
               LumoraFormatOptions_getMinHeight(o),
               LumoraFormatOptions_getIndex(o),
               LumoraFormatOptions_getScaleX(o),
               LumoraFormatOptions_getScaleY(o),
               LumoraFormatOptions_getAngle(o),
               LumoraFormatOptions_getBlur(o),
               LumoraFormatOptions_getDpi(o),
               LumoraFormatOptions_getAlpha(o)};
  // Failing on purpose: the options are recorded by now, no pixels have to be produced, and the
  // load ends in the "decode failed" that the test expects.
  return -1;
}

// The database probes every stream: this format claims what starts with "REC".
int recordingProbe(ZynStream *stream) {
  char head[3] = {};
  const int n = ZynStream_read(stream, head, 3);
  // Puts back exactly what was read, so that the next probe or the reader starts at the first
  // byte. With an empty or failing stream there is nothing to put back.
  if (n > 0) ZynStream_unread(stream, head, n);
  return n == 3 && memcmp(head, "REC", 3) == 0;
}

TEST(LumoraPackage, EveryLoadOptionReachesTheFormatOptions) {
  LumoraFormat *recording = LumoraFormatsDB_add("recording");
  LumoraFormat_setProbe(recording, recordingProbe);
  LumoraFormat_setReader(recording, recordingReader);
  Tcl_Interp *interp = newInterp();
  ASSERT_EQ(eval(interp, "lumora create img"), "img");
  // Runs one load with the given options and returns a copy of what the reader saw, so that a
  // later load cannot change it.
  auto load = [&](const std::string &options) {
    const std::string script = "img load -data REC -format recording " + options;
    EXPECT_EQ(eval(interp, script.c_str()), "error: decode failed") << options;
    return gSeen;
  };
  // With no options, unset sizes arrive as -1 and the scale and alpha as 1.
  Seen d = load("");
  EXPECT_EQ(d.scaleMode, 2);
  EXPECT_EQ(d.width, -1);
  EXPECT_EQ(d.maxWidth, -1);
  EXPECT_EQ(d.scaleX, 1);
  EXPECT_EQ(d.alpha, 1);
  EXPECT_EQ(d.index, 0);
  // Pointers to members let one loop check a different field per row. The last rows show that a
  // repeated option takes its last value, "-width 5 -width 6" giving 6, and that "-maxw" is
  // accepted for -maxwidth.
  struct Row {
    const char *options;
    int32_t Seen::*field;
    int32_t value;
  } ints[] = {
      {"-scalemode none", &Seen::scaleMode, 0},
      {"-scalemode stretch", &Seen::scaleMode, 3},
      {"-width 7", &Seen::width, 7},
      {"-width -1", &Seen::width, -1},
      {"-height 8", &Seen::height, 8},
      {"-maxwidth 9", &Seen::maxWidth, 9},
      {"-maxheight 10", &Seen::maxHeight, 10},
      {"-minwidth 11", &Seen::minWidth, 11},
      {"-minheight 12", &Seen::minHeight, 12},
      {"-index 3", &Seen::index, 3},
      {"-scaletowidth 13", &Seen::width, 13},
      {"-scaletoheight 14", &Seen::height, 14},
      {"-width 5 -width 6", &Seen::width, 6},
      {"-maxw 15", &Seen::maxWidth, 15},
  };
  for (const Row &r : ints) EXPECT_EQ(load(r.options).*r.field, r.value) << r.options;
  // The plain -scale sets both factors, hence its two rows. A blur of 0.5 and a negative dpi both
  // arrive as 0. The fractions used, 0.5, 0.25 and 2.5, are exact in binary, so comparing floats
  // for equality is sound.
  struct FloatRow {
    const char *options;
    float Seen::*field;
    float value;
  } floats[] = {
      {"-scale 0.5", &Seen::scaleX, 0.5f}, {"-scale 0.5", &Seen::scaleY, 0.5f},
      {"-scalex 2", &Seen::scaleX, 2},     {"-scaley 3", &Seen::scaleY, 3},
      {"-scalewidth 4", &Seen::scaleX, 4}, {"-scaleheight 5", &Seen::scaleY, 5},
      {"-angle 90", &Seen::angle, 90},     {"-blur 2.5", &Seen::blur, 2.5f},
      {"-blur 0.5", &Seen::blur, 0},       {"-dpi 96", &Seen::dpi, 96},
      {"-dpi -3", &Seen::dpi, 0},          {"-alpha 0.25", &Seen::alpha, 0.25f},
  };
  for (const FloatRow &r : floats) EXPECT_EQ(load(r.options).*r.field, r.value) << r.options;
  Tcl_DeleteInterp(interp);
}

}  // namespace
