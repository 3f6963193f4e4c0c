// GL enum names for scripts (scene::GLES) and the colour strings every colour argument of the
// package accepts.
#include <cstring>

#include "scene_internal.h"

namespace {

// Turns the words a script passes into numbers, by two separate routes. glesCommand first tries
// its argument as an integer, then strips a leading GL_ and hands the rest to Scene_findGLEnum,
// which searches kEnums by halving, so the table must stay in ascending strcmp order.
// Scene_parseColor uses only kColors and hexDigit, and packs a colour name or a # string into 32
// bits.
constexpr scene::detail::GLEnum kEnums[] = {
#include "glenums.inc"
};
constexpr int32_t kEnumCount = sizeof kEnums / sizeof kEnums[0];

struct NamedColor {
  const char *name;
  uint32_t packed;  // alpha << 24 | blue << 16 | green << 8 | red
};
constexpr NamedColor kColors[] = {
    {"none", 0x00000000},   {"white", 0xFFFFFFFF}, {"black", 0xFF000000},
    {"red", 0xFF0000FF},    {"green", 0xFF00FF00}, {"blue", 0xFFFF0000},
    {"yellow", 0xFF00FFFF}, {"cyan", 0xFFFFFF00},  {"magenta", 0xFFFF00FF},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace scene::detail {

const GLEnum *glEnumTable(int32_t *count) {
  if (count) *count = kEnumCount;
  return kEnums;
}

int glesCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "GLenum");
    return TCL_ERROR;
  }
  Tcl_WideInt number = 0;
  int64_t value = -1;
  // The null interpreter keeps Tcl from leaving an error message, since a failed parse only means
  // the word may be a name. A number is not looked up: 7 comes back as 7.
  if (Tcl_GetWideIntFromObj(nullptr, objv[1], &number) == TCL_OK) {
    // Negative input becomes -1, the same mark a failed lookup gives, so one test below rejects
    // both.
    value = number >= 0 ? number : -1;
  } else {
    const char *name = Tcl_GetString(objv[1]);
    if (name[0] == 'G' && name[1] == 'L' && name[2] == '_') name += 3;
    value = Scene_findGLEnum(name);
  }
  if (value < 0) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid GL enum", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
  return TCL_OK;
}

}  // namespace scene::detail

extern "C" {

int64_t Scene_findGLEnum(const char *name) {
  if (!name) return -1;
  int32_t low = 0, high = kEnumCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int order = std::strcmp(name, kEnums[middle].name);
    if (order == 0) return kEnums[middle].value;
    if (order > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return -1;
}

// Returns 1 on success and 0 otherwise; packed may be null and is written only on success.
int Scene_parseColor(const char *text, uint32_t *packed) {
  if (!text) return 0;
  if (text[0] != '#') {
    for (const NamedColor &c : kColors) {
      if (std::strcmp(text, c.name) == 0) {
        if (packed) *packed = c.packed;
        return 1;
      }
    }
    return 0;
  }
  const char *digits = text + 1;
  const size_t count = std::strlen(digits);
  int perChannel = 0;
  switch (count) {
    case 3:
    case 4:
      perChannel = 1;
      break;
    case 6:
    case 8:
      perChannel = 2;
      break;
    case 9:
      perChannel = 3;
      break;
    // Twelve digits mean three channels of four, not four channels of three.
    case 12:
    case 16:
      perChannel = 4;
      break;
    default:
      return 0;
  }
  const size_t channels = count / size_t(perChannel);
  // Alpha starts at the largest value of the channel width, so a string without alpha digits is
  // opaque.
  uint32_t value[4] = {0, 0, 0, (1u << (4 * perChannel)) - 1};
  for (size_t c = 0; c < channels; c++) {
    uint32_t v = 0;
    for (int d = 0; d < perChannel; d++) {
      const int h = hexDigit(digits[c * size_t(perChannel) + size_t(d)]);
      if (h < 0) return 0;
      v = v << 4 | uint32_t(h);
    }
    value[c] = v;
  }
  uint32_t result = 0;
  for (int c = 0; c < 4; c++) {
    uint32_t byte = value[c];
    switch (perChannel) {
      case 1:
        // Times 17 repeats the hex digit: 0x8 becomes 0x88 and 0xF becomes 0xFF.
        byte *= 17;
        break;
      case 3:
        byte >>= 4;
        break;
      case 4:
        byte >>= 8;
        break;
      default:
        break;
    }
    // Red lands in the lowest byte: #F80 gives FF, 88, 00 and default alpha FF, packed as
    // 0xFF0088FF.
    result |= (byte & 0xFF) << (8 * c);
  }
  if (packed) *packed = result;
  return 1;
}
}
