// ::lumora::vision: detectors as handles of the interpreter's "lumora::vision" record, loaded with
// a classifier network from a channel, given an image of the lumora package as their frame, and
// classified.
#include "lumora/vision.h"

#include <cstring>

#include "lumora/detector.h"
#include "lumora/stubs.h"
#include "vision_internal.h"
#include "zynsal/mem.h"
#include "zyntcl/zyntcl.h"

using namespace lumoravision::detail;

namespace {

// Implements one Tcl command whose second word picks a subcommand. Creating a detector stores it
// in the interpreter's handle table and returns its name, and the later subcommands find it by
// that name. A script that classifies loads a network, prepares a frame and then asks for the
// classes. The table holds one reference to a detector and a running subcommand takes another. The
// state behind the command is shared with the package record but is freed when the command is
// deleted.
constexpr const char *kDetectorType = "detector";

// Installed as the handle type's destroy procedure, it gives up the table's reference to a
// detector. The delete subcommand takes the handle out of the table and releases the detector
// itself.
int releaseDetector(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                    QornUtilsHandle *) {
  Detector_release(static_cast<Detector *>(object));
  return 0;
}

// count is the number of leading words Tcl repeats in the message: 1 for the command alone, 2 to
// include the subcommand. It returns TCL_ERROR so that callers can return its value directly.
int wrongArgs(Tcl_Interp *interp, Tcl_Size count, Tcl_Obj *const objv[], const char *usage) {
  Tcl_WrongNumArgs(interp, count, objv, usage);
  return TCL_ERROR;
}

// The pointer is borrowed from the table, so a caller that keeps using it takes its own reference.
// On null the error message is already set.
Detector *findDetector(Tcl_Interp *interp, LumoraVisionState *state, Tcl_Obj *name) {
  auto *d =
      static_cast<Detector *>(QornUtilsHandleType_getHandle(state->detectors, Tcl_GetString(name)));
  if (!d) failf(interp, "can not find detector \"%s\"", Tcl_GetString(name));
  return d;
}

int createDetector(Tcl_Interp *interp, LumoraVisionState *state, Tcl_Size objc,
                   Tcl_Obj *const objv[]) {
  if (objc != 2) return wrongArgs(interp, 2, objv, nullptr);
  Detector *d = Detector_new();
  if (!d) return fail(interp, "failed to create detector");
  const char *name = QornUtilsHandleType_addHandle(state->detectors, nullptr, d);
  if (!name) {
    // The table did not take the detector, so the reference from Detector_new is still ours to
    // drop.
    Detector_release(d);
    return fail(interp, "internal error : could not create a new entry for detector.");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

int loadClassifier(Tcl_Interp *interp, Detector *d, Tcl_Size objc, Tcl_Obj *const objv[]) {
  ZynStream *stream = nullptr;
  // Options come in pairs after the handle. A last word without a value is ignored: with objc = 4
  // the loop does not run at all.
  for (Tcl_Size i = 3; i + 1 < objc; i += 2) {
    const char *option = Tcl_GetString(objv[i]);
    if (strcmp(option, "-channel") != 0) continue;  // -file has no effect; others are skipped
    int mode = 0;
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(objv[i + 1]), &mode);
    // A channel opened just for writing is refused like an unknown name, and fail replaces the
    // message Tcl may have left.
    if (!channel || !(mode & TCL_READABLE)) {
      ZynStream_release(stream);
      return fail(interp, "invalid input channel");
    }
    // When -channel is repeated the last one wins, so the stream of the earlier one goes first.
    ZynStream_release(stream);
    stream = ZynTcl_newChannelStream(channel, 0);
    if (!stream) return fail(interp, "failed to read classifier");
  }
  if (!stream) return TCL_ERROR;  // no channel given: a failure with an empty result
  const int rc = Detector_loadNetworkStream(d, stream);
  ZynStream_release(stream);
  if (rc != 0) return fail(interp, "failed to load classifier");
  return TCL_OK;
}

int prepareFrame(Tcl_Interp *interp, Detector *d, Tcl_Obj *image) {
  const LumoraStubs *stubs = LumoraStubs_get(interp);
  // A missing stub table ends in the same error as an unknown image. Past the check below, stubs
  // is therefore known to be non-null.
  LumoraBitmap *bitmap = stubs ? stubs->getBitmapFromObj(interp, image) : nullptr;
  if (!bitmap) return failf(interp, "can not find image \"%s\"", Tcl_GetString(image));
  Detector_setFrame(d, bitmap);
  // The detector keeps its own reference to the frame, so the one obtained here is dropped.
  stubs->release(bitmap);
  return TCL_OK;
}

// Builds a flat list of score, class and label triples, at most 15 elements, with "?" for a class
// that has no label.
int classifyFrame(Tcl_Interp *interp, Detector *d) {
  int32_t classes[5];
  float scores[5];
  const int32_t n = Detector_classify(d, 5, classes, scores);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  for (int32_t i = 0; i < n; ++i) {
    const char *label = Detector_getLabel(d, classes[i]);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(scores[i]));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(classes[i]));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(label ? label : "?", -1));
  }
  // The result was reset in visionCommand, so it is an empty object that may be appended to. The
  // list becomes its single element, and a script reads the triples from element 0.
  Tcl_ListObjAppendElement(interp, Tcl_GetObjResult(interp), list);
  return TCL_OK;
}

int visionCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  // The positions are the case numbers used below, so a new name goes at the end, before the null
  // that ends the table. Tcl caches a pointer to the table in the word it looked up, which is why
  // it is static.
  static const char *const kOptions[] = {"create", "loadcnn",  "loadpredictor", "prepare",
                                         "delete", "classify", "detect",        nullptr};
  auto *state = static_cast<LumoraVisionState *>(clientData);
  if (objc < 2) return wrongArgs(interp, 1, objv, "option ?args?");
  int index = 0;
  // Flags of 0 accept unique abbreviations: "cr" means create, while "de" fits both delete and
  // detect and is an error.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], kOptions, sizeof(char *), "option", 0, &index) !=
      TCL_OK) {
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  if (index == 0) return createDetector(interp, state, objc, objv);
  if (index == 4) {
    // Names are handled from left to right, and an unknown one stops the loop with the earlier
    // detectors already deleted. No names at all is a success.
    for (Tcl_Size i = 2; i < objc; i++) {
      auto *d = static_cast<Detector *>(
          QornUtilsHandleType_takeHandle(state->detectors, Tcl_GetString(objv[i])));
      if (!d) return failf(interp, "can not find detector \"%s\"", Tcl_GetString(objv[i]));
      Detector_release(d);
    }
    return TCL_OK;
  }
  // The words each subcommand needs before its handle is looked up.
  switch (index) {
    case 1:
      if (objc < 4) return wrongArgs(interp, 2, objv, "classifier ?-channel channel?");
      break;
    case 2:
      if (objc < 4) return wrongArgs(interp, 2, objv, "handle predictorfile");
      break;
    case 3:
      if (objc != 4) return wrongArgs(interp, 2, objv, "handle image");
      break;
    default:
      if (objc != 3) return wrongArgs(interp, 2, objv, "handle");
      break;
  }
  Detector *d = findDetector(interp, state, objv[2]);
  if (!d) return TCL_ERROR;
  // The detector stays alive while its subcommand runs, whatever happens to its handle.
  Detector_retain(d);
  int code = TCL_ERROR;
  switch (index) {
    case 1:
      code = loadClassifier(interp, d, objc, objv);
      break;
    case 2:
      code = Detector_loadShapePredictor(d, Tcl_GetString(objv[3])) == 0
                 ? TCL_OK
                 : fail(interp, "failed to load shape predictor");
      break;
    case 3:
      code = prepareFrame(interp, d, objv[3]);
      break;
    case 5:
      code = classifyFrame(interp, d);
      break;
    case 6: {
      // Passes 7 percent of the frame's shorter side, rounded down: 33 for 640 x 480, and 0
      // without a frame.
      const uint32_t w = Detector_getFrameWidth(d), h = Detector_getFrameHeight(d);
      Detector_detectFaces(d, int32_t((w < h ? w : h) * 7 / 100));
      code = TCL_OK;
      break;
    }
    default:
      // Reached only if a name is added to kOptions without a case here, as create and delete have
      // returned above.
      code = fail(interp, "Internal error");
      break;
  }
  // Balances the retain above. The cases set code instead of returning, so that they all pass
  // through here.
  Detector_release(d);
  return code;
}

// Tcl calls this when the command goes away. The handle type is released before the state that
// holds its pointer is freed.
void visionCommandDeleted(void *clientData) {
  auto *state = static_cast<LumoraVisionState *>(clientData);
  QornUtilsHandleType_release(state->detectors);
  ZynMem_free(state);
}

}  // namespace

namespace lumoravision::detail {

LumoraVisionState *createVisionCommand(Tcl_Interp *interp, QornUtilsPackage *package) {
  auto *state = static_cast<LumoraVisionState *>(ZynMem_alloc(sizeof(LumoraVisionState)));
  if (!state) return nullptr;
  state->detectors = QornUtilsPackage_getHandleType(package, kDetectorType);
  if (!state->detectors) {
    ZynMem_free(state);
    return nullptr;
  }
  QornUtilsHandleType_setDestroyProc(state->detectors, releaseDetector);
  // The command holds the handle type and the state: the records may go before the command.
  QornUtilsHandleType_retain(state->detectors);
  // If the command already exists, Tcl deletes it first, which runs visionCommandDeleted on the
  // old state.
  Tcl_CreateObjCommand2(interp, "::lumora::vision", visionCommand, state, visionCommandDeleted);
  return state;
}

}  // namespace lumoravision::detail
