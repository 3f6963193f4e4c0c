// The argument forms the package's commands share: tensors of a chosen element type, vectors given
// as separate numbers or as one tensor, float and byte colours, and angles with an optional axis.
#include <cmath>
#include <cstring>

#include "scene_internal.h"
#include "zyntcl/zyntcl.h"

namespace scene::detail {

namespace {

// The conversion leaves the result empty for a malformed shape (an empty or ragged list).
ZynTensor *notATensor(Tcl_Interp *interp, Tcl_Obj *value) {
  // A message already set by the conversion is kept, as it is more exact. The result is null in
  // every case, so callers can return it directly.
  if (interp && Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) {
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("expected a tensor but got \"%s\"", Tcl_GetString(value)));
  }
  return nullptr;
}

}  // namespace

// The caller owns the returned tensor and must release it.
ZynTensor *tensorOf(Tcl_Interp *interp, Tcl_Obj *value, int32_t type) {
  ZynTensor *tensor = Tcl_GetTensorFromObj(interp, value, type);
  if (!tensor) return notATensor(interp, value);
  if (ZynTensor_getType(tensor) == type) return tensor;
  // A tensor value of another element type is read again from its list form.
  ZynTensor_release(tensor);
  // A fresh string object carries no tensor, so the conversion has to parse the text for the
  // wanted type. The value's own object is left as it is.
  Tcl_Obj *text = Tcl_NewStringObj(Tcl_GetString(value), -1);
  Tcl_IncrRefCount(text);
  tensor = Tcl_GetTensorFromObj(interp, text, type);
  Tcl_DecrRefCount(text);
  return tensor ? tensor : notATensor(interp, value);
}

// On success out holds n floats, so it needs room for maximum of them. On failure neither out nor
// count is written.
int tensorFloats(Tcl_Interp *interp, Tcl_Obj *value, int32_t minimum, int32_t maximum, float *out,
                 int32_t *count) {
  ZynTensor *t = tensorOf(interp, value, ZYN_TENSOR_FLOAT);
  if (!t) return TCL_ERROR;
  // A tensor that is not a plain vector gets -1, which fails the range test for any minimum from 0
  // up.
  const int32_t n = ZynTensor_getRank(t) == 1 ? ZynTensor_getDim(t, 0) : -1;
  const bool fits = n >= minimum && n <= maximum;
  if (fits) {
    for (int32_t i = 0; i < n; i++)
      std::memcpy(&out[i], ZynTensor_getPointer1(t, i), sizeof(float));
    if (count) *count = n;
  }
  ZynTensor_release(t);
  if (!fits) {
    Tcl_SetObjResult(
        interp, minimum == maximum
                    ? Tcl_ObjPrintf("expected a vector of %d numbers", minimum)
                    : Tcl_ObjPrintf("expected a vector of %d to %d numbers", minimum, maximum));
    return TCL_ERROR;
  }
  return TCL_OK;
}

// Gives 1 when the vector was read, -1 on an error with a message set, and 0 without a message
// when the argument count fits neither form. With n of 1 the single argument is read as a number,
// not as a tensor. After -1 the first entries of out may already be overwritten.
int vectorArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int32_t n, float *out) {
  if (objc == n) {
    for (int32_t i = 0; i < n; i++) {
      double d = 0;
      if (Tcl_GetDoubleFromObj(interp, objv[i], &d) != TCL_OK) return -1;
      out[i] = float(d);
    }
    return 1;
  }
  if (objc == 1) return tensorFloats(interp, objv[0], n, n, out, nullptr) == TCL_OK ? 1 : -1;
  return 0;
}

namespace {

// The numbers of a colour list (1, 3 or 4 of them) into rgba, alpha unset; the count, or -1.
int colourNumbers(Tcl_Interp *interp, Tcl_Obj *value, double rgba[4]) {
  Tcl_Size n = 0;
  Tcl_Obj **items = nullptr;
  if (Tcl_ListObjGetElements(interp, value, &n, &items) != TCL_OK) return -1;
  if (n != 1 && n != 3 && n != 4) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid color \"%s\"", Tcl_GetString(value)));
    return -1;
  }
  for (Tcl_Size i = 0; i < n; i++) {
    if (Tcl_GetDoubleFromObj(interp, items[i], &rgba[i]) != TCL_OK) return -1;
  }
  // One number is a grey: 0.5 becomes 0.5, 0.5, 0.5.
  if (n == 1) rgba[1] = rgba[2] = rgba[0];
  return int(n);
}

}  // namespace

int floatColour(Tcl_Interp *interp, Tcl_Obj *value, float rgba[4]) {
  uint32_t packed = 0;
  if (Scene_parseColor(Tcl_GetString(value), &packed)) {
    // Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red: 1, 0, 0,
    // 1.
    for (int c = 0; c < 4; c++) rgba[c] = float((packed >> (8 * c)) & 0xFF) / 255.0f;
    return TCL_OK;
  }
  double d[4] = {0, 0, 0, 1};
  const int n = colourNumbers(interp, value, d);
  if (n < 0) return TCL_ERROR;
  if (n != 4) d[3] = 1;
  // Numbers outside 0 to 1 are clamped, not refused: 1.5 becomes 1.
  for (int c = 0; c < 4; c++) rgba[c] = float(d[c] < 0 ? 0 : d[c] > 1 ? 1 : d[c]);
  return TCL_OK;
}

int byteColour(Tcl_Interp *interp, Tcl_Obj *value, uint8_t rgba[4]) {
  uint32_t packed = 0;
  if (Scene_parseColor(Tcl_GetString(value), &packed)) {
    for (int c = 0; c < 4; c++) rgba[c] = uint8_t(packed >> (8 * c));
    return TCL_OK;
  }
  double d[4] = {0, 0, 0, 1};
  const int n = colourNumbers(interp, value, d);
  if (n < 0) return TCL_ERROR;
  if (n != 4) d[3] = 1;
  for (int c = 0; c < 4; c++) {
    // The half rounds to the nearest byte, so 0.5 gives 128. The clamp comes first because
    // converting an out-of-range double to uint8_t is undefined.
    rgba[c] = d[c] <= 0 ? 0 : d[c] >= 1 ? 255 : uint8_t(d[c] * 255 + 0.5);
  }
  return TCL_OK;
}

// Returns the same 1, 0 and -1 as vectorArguments. The axis is written just when -axis is given,
// so a caller that needs a default sets it beforehand.
int angleArguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float *angle,
                   float axis[3]) {
  if (objc < 1) return 0;
  double degrees = 0;
  // The angle is reduced to one turn as a double, before float loses digits, and keeps its sign:
  // 725 becomes 5 and -450 becomes -90.
  if (Tcl_GetDoubleFromObj(interp, objv[0], &degrees) != TCL_OK) return -1;
  *angle = float(std::fmod(degrees, 360.0));
  if (objc == 1 || std::strcmp(Tcl_GetString(objv[1]), "-axis") != 0) return 1;
  // After the angle and -axis there is room for one tensor (3 words) or three numbers (5 words).
  if (objc != 3 && objc != 5) return 0;
  return vectorArguments(interp, objc - 2, objv + 2, 3, axis);
}

}  // namespace scene::detail
