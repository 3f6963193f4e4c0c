// ::scene::matrix: 4 by 4 matrix arithmetic on tensor values with the GPU layer's matrix helpers.
// Row i of a matrix tensor holds the floats 4i to 4i + 3 of the GPU layer's column-major matrix,
// that is its column i.
#include "zyngpu/matrix.h"

#include <cstring>

#include "scene_internal.h"
#include "zyngpu/glinfo.h"
#include "zyntcl/zyntcl.h"

namespace {

using scene::detail::tensorFloats;
using scene::detail::tensorOf;

// A 4 by 4 matrix value into m; TCL_ERROR with the result set.
int matrixFrom(Tcl_Interp *interp, Tcl_Obj *value, float m[16]) {
  ZynTensor *t = tensorOf(interp, value, ZYN_TENSOR_FLOAT);
  if (!t) return TCL_ERROR;
  // The rank is tested first, so the two dimensions are read only from a rank-2 tensor.
  const bool fits =
      ZynTensor_getRank(t) == 2 && ZynTensor_getDim(t, 0) == 4 && ZynTensor_getDim(t, 1) == 4;
  if (fits) {
    for (int32_t i = 0; i < 4; i++) {
      // Each row is copied through its own pointer, so rows need not be adjacent in the tensor.
      // Row 3 fills m[12] to m[15].
      std::memcpy(&m[4 * i], ZynTensor_getPointer2(t, i, 0), 4 * sizeof(float));
    }
  }
  // Released before the shape is judged, so the success and error paths both give up the reference
  // exactly once.
  ZynTensor_release(t);
  if (!fits) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("expected a 4 by 4 matrix", -1));
    return TCL_ERROR;
  }
  return TCL_OK;
}

// A rank-1 float tensor (n elements) or a 4 by 4 one as the result; TCL_ERROR when either cannot
// be made.
int setResult(Tcl_Interp *interp, const float *values, int32_t n) {
  // The count also picks the shape: 16 makes a 4 by 4 matrix, while the 3 or 4 passed for apply
  // makes a vector.
  ZynTensor *t = n == 16 ? ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 2, 4, 4)
                         : ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 1, n);
  if (!t) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid tensor constructor", -1));
    return TCL_ERROR;
  }
  std::memcpy(ZynTensor_getPointerv(t, 0, nullptr), values, size_t(n) * sizeof(float));
  Tcl_Obj *value = Tcl_NewTensorObj(t);
  // Drops this function's reference whether or not the value was made, so the error path below
  // needs no release of its own.
  ZynTensor_release(t);
  if (!value) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, value);
  return TCL_OK;
}

// Reads six words without checking that they exist, so the caller must test argc first. On failure
// the message is Tcl's own, and out may already hold the earlier numbers.
int sixNumbers(Tcl_Interp *interp, Tcl_Obj *const objv[], float out[6]) {
  for (int i = 0; i < 6; i++) {
    double d = 0;
    if (Tcl_GetDoubleFromObj(interp, objv[i], &d) != TCL_OK) return TCL_ERROR;
    out[i] = float(d);
  }
  return TCL_OK;
}

// The order must match kOptions, because the index Tcl finds there is used directly as the switch
// case: "ortho" is entry 3, which is kOrtho. The closing null ends Tcl's search.
enum Option { kIdentity, kQuaternion, kFrustum, kOrtho, kTranslate, kScale, kRotate, kApply };
constexpr const char *kOptions[] = {"identity", "quaternion", "frustum", "ortho", "translate",
                                    "scale",    "rotate",     "apply",   nullptr};

}  // namespace

namespace scene::detail {

// Each mode reads its arguments into local arrays, computes into out and returns through
// setResult. A break from the switch means a wrong argument count and leads to the usage error at
// the end; the modes with longer usage texts report their own.
int matrixCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "mode");
    return TCL_ERROR;
  }
  int option = 0;
  // Flags of 0 let Tcl accept unique abbreviations, so "r" selects rotate.
  if (Tcl_GetIndexFromObj(interp, objv[1], kOptions, "option", 0, &option) != TCL_OK) {
    return TCL_ERROR;
  }
  const int argc = objc - 2;
  Tcl_Obj *const *argv = objv + 2;
  float m[16], out[16];
  switch (option) {
    case kIdentity:
      if (argc != 0) break;
      ZynGPU_matrixIdentity(out);
      return setResult(interp, out, 16);
    case kQuaternion: {
      if (argc != 1) break;
      float q[4];
      if (tensorFloats(interp, argv[0], 4, 4, q, nullptr) != TCL_OK) return TCL_ERROR;
      ZynGPU_matrixFromQuaternion(out, q);
      return setResult(interp, out, 16);
    }
    case kFrustum:
    case kOrtho: {
      if (argc != 6) {
        Tcl_WrongNumArgs(interp, 2, objv, "left right bottom top near far");
        return TCL_ERROR;
      }
      float v[6];
      if (sixNumbers(interp, argv, v) != TCL_OK) return TCL_ERROR;
      if (option == kFrustum) {
        ZynGPU_matrixFrustum(out, nullptr, v[0], v[1], v[2], v[3], v[4], v[5]);
      } else {
        ZynGPU_matrixOrtho(out, nullptr, v[0], v[1], v[2], v[3], v[4], v[5]);
      }
      return setResult(interp, out, 16);
    }
    case kTranslate:
    case kScale: {
      if (argc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "matrix t");
        return TCL_ERROR;
      }
      float t[3];
      // The first argument that fails stops the chain, so the error message left in the
      // interpreter belongs to that argument.
      if (matrixFrom(interp, argv[0], m) != TCL_OK ||
          tensorFloats(interp, argv[1], 3, 3, t, nullptr) != TCL_OK) {
        return TCL_ERROR;
      }
      if (option == kTranslate) {
        ZynGPU_matrixTranslate(out, m, t[0], t[1], t[2]);
      } else {
        ZynGPU_matrixScale(out, m, t[0], t[1], t[2]);
      }
      return setResult(interp, out, 16);
    }
    case kRotate: {
      if (argc != 2 && argc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "matrix angle ?axis?");
        return TCL_ERROR;
      }
      double degrees = 0;
      // The z axis stands unless a third argument replaces it, so a matrix and an angle alone turn
      // about z.
      float axis[3] = {0, 0, 1};
      if (matrixFrom(interp, argv[0], m) != TCL_OK ||
          Tcl_GetDoubleFromObj(interp, argv[1], &degrees) != TCL_OK ||
          (argc == 3 && tensorFloats(interp, argv[2], 3, 3, axis, nullptr) != TCL_OK)) {
        return TCL_ERROR;
      }
      // Scripts give degrees and the helper takes radians: 90 becomes about 1.5708.
      ZynGPU_matrixRotate(out, m, axis, float(ZynGPU_degreesToRadians(degrees)));
      return setResult(interp, out, 16);
    }
    case kApply: {
      if (argc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "matrix vector");
        return TCL_ERROR;
      }
      // The preset fourth element makes a three-element vector a point, so translation acts on it:
      // moving (2, 0, 0) by (1, 0, 0) gives (3, 0, 0).
      float v[4] = {0, 0, 0, 1};
      int32_t n = 0;
      if (matrixFrom(interp, argv[0], m) != TCL_OK ||
          tensorFloats(interp, argv[1], 3, 4, v, &n) != TCL_OK) {
        return TCL_ERROR;
      }
      ZynGPU_matrixTransform(out, m, v);
      // n is the length of the input vector, so three elements give three back and the fourth
      // computed one is dropped.
      return setResult(interp, out, n);
    }
    default:
      Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
      return TCL_ERROR;
  }
  Tcl_WrongNumArgs(interp, 2, objv, nullptr);
  return TCL_ERROR;
}

}  // namespace scene::detail
