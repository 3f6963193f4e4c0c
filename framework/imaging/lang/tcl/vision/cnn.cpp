// ::lumora::cnn and ::lumora::cnnrt: networks and runtimes of the zynmind library as handles of
// the record "zynmind::tcl" (types "cnn" and "cnnrt"), models and labels from files, channels or
// bytes, runtimes that move between interpreters and run images of the lumora package.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "lumora/stubs.h"
#include "lumora/vision.h"
#include "vision_internal.h"
#include "zynmind/zynmind.h"
#include "zynsal/log.h"
#include "zyntcl/zyntcl.h"

using namespace lumoravision::detail;

namespace {

// Tcl commands look up a network or runtime by its handle name, act on it and leave the answer in
// the interpreter result. LumoraVision_createCnnCommands registers both commands and gives each
// its handle type as client data, so a command goes from a name to an object without global
// tables. A model load runs from option parsing through a stream into the network; a runtime is
// then made from that network and prepared before it runs an image. Loads and runs hold an extra
// reference, because a script may drop the handle meanwhile. A thread-local list of running model
// loads keeps a runtime from being built on a half-read network.
constexpr const char *kCnnType = "cnn";
constexpr const char *kRuntimeType = "cnnrt";

// Destroy proc of the "cnn" handle type: it drops the reference the handle owned. The network
// itself lives on while a running load still holds its own reference.
int releaseNetwork(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                   QornUtilsHandle *) {
  ZynCNN_release(static_cast<ZynCNN *>(object));
  return 0;
}

int releaseRuntime(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                   QornUtilsHandle *) {
  ZynCNNRuntime_release(static_cast<ZynCNNRuntime *>(object));
  return 0;
}

// Balances the retain made when the command was registered, so the handle type lives at least as
// long as the command that uses it.
void commandDeleted(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

int wrongArgs(Tcl_Interp *interp, Tcl_Size count, Tcl_Obj *const objv[], const char *usage) {
  Tcl_WrongNumArgs(interp, count, objv, usage);
  return TCL_ERROR;
}

// Flags of 0 let Tcl accept unique abbreviations: "cr" finds create, while "lo" is ambiguous
// between load and loadlabels and fails with a message. An exact word such as "load" wins over
// longer ones. Tcl may cache the table's address in the word, so tables passed here must be static
// and end with a null pointer.
int matchOption(Tcl_Interp *interp, Tcl_Obj *word, const char *const *table, const char *what,
                int *index) {
  return Tcl_GetIndexFromObjStruct(interp, word, table, sizeof(char *), what, 0, index);
}

int missingValue(Tcl_Interp *interp, const char *option) {
  return failf(interp, "missing value after %s option", option);
}

// ---- Model and label input ----

// The networks loads on this thread are filling, innermost first. A script that a reflected
// channel runs during a load could otherwise make a runtime of half a network; its preparation
// would keep layer data of layers the rest of the file replaces, and a later run would read it.
struct LoadingMark {
  ZynCNN *network;
  LoadingMark *outer;
};
thread_local LoadingMark *gLoading = nullptr;

// Pushes a mark for its lifetime and pops it on every way out of the block. The list points at the
// member itself, so a copy would leave the list with a wrong address; scopes must end in the
// reverse order of their start, which block scope ensures.
class LoadingScope {
 public:
  explicit LoadingScope(ZynCNN *network) : mark_{network, gLoading} { gLoading = &mark_; }
  ~LoadingScope() { gLoading = mark_.outer; }
  LoadingScope(const LoadingScope &) = delete;
  LoadingScope &operator=(const LoadingScope &) = delete;

 private:
  LoadingMark mark_;
};

// Walks the whole list and not just its head, since a script run by an inner load may name the
// network of an outer one. Loads on other threads are not seen, as the list is thread-local.
bool isLoading(ZynCNN *network) {
  for (LoadingMark *m = gLoading; m; m = m->outer) {
    if (m->network == network) return true;
  }
  return false;
}

// Where a load reads from: a file it opened, a channel, or bytes.
struct Input {
  const char *file = nullptr;
  const char *channel = nullptr;
  Tcl_Obj *data = nullptr;
  const char *options = nullptr;
  int skip = 0;
};

// Options start at word 3, after the command, the subcommand and the handle, and go in pairs. A
// repeated option overwrites the earlier one. The case numbers below are positions in kOptions, so
// the table and the switch must change together.
int readInputOptions(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], Input *in) {
  static const char *const kOptions[] = {"-file",    "-channel", "-data",
                                         "-options", "-skip",    nullptr};
  for (Tcl_Size i = 3; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "load option", &index) != TCL_OK) return TCL_ERROR;
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    Tcl_Obj *value = objv[i + 1];
    switch (index) {
      case 0:
        in->file = Tcl_GetString(value);
        break;
      case 1:
        in->channel = Tcl_GetString(value);
        break;
      case 2:
        in->data = value;
        break;
      case 3:
        in->options = Tcl_GetString(value);
        break;
      // Only index 4, -skip, arrives here; negative numbers are accepted and get their meaning in
      // loadInto.
      default:
        if (Tcl_GetIntFromObj(interp, value, &in->skip) != TCL_OK) return TCL_ERROR;
        break;
    }
  }
  return TCL_OK;
}

// The stream of the input (first of -file, -channel, -data); *opened is a file channel the caller
// unregisters at the end. TCL_ERROR with the message.
int openInput(Tcl_Interp *interp, const Input &in, ZynStream **stream, Tcl_Channel *opened) {
  *stream = nullptr;
  *opened = nullptr;
  Tcl_Channel channel = nullptr;
  if (in.file) {
    // A safe interpreter is refused as soon as -file is given, even when -channel or -data is
    // there too, because the file has precedence. The other two sources stay open to it.
    if (Tcl_IsSafe(interp)) return fail(interp, "file I/O not permitted in safe mode");
    channel = Tcl_OpenFileChannel(interp, in.file, "r", 0644);
    if (!channel) return TCL_ERROR;
    // Registering with a null interpreter gives the channel a reference that belongs to no
    // interpreter, so scripts do not see it by name and the matching unregister in loadInto closes
    // it.
    Tcl_RegisterChannel(nullptr, channel);
    // Model bytes must arrive unchanged: no line-end conversion and one byte for each character.
    // Blocking mode makes a read wait for data instead of coming back short.
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Tcl_SetChannelOption(nullptr, channel, "-encoding", "iso8859-1");
    Tcl_SetChannelOption(nullptr, channel, "-blocking", "true");
    *opened = channel;
  } else if (in.channel) {
    int mode = 0;
    // A channel named by the script stays the script's own: its options are left as they are, and
    // it is not handed back through opened, so the load does not close it.
    channel = Tcl_GetChannel(interp, in.channel, &mode);
    if (!channel) return TCL_ERROR;
    if (!(mode & TCL_READABLE)) return fail(interp, "channel is not readable");
  }
  if (channel) {
    *stream = ZynTcl_newChannelStream(channel, 0);
  } else if (in.data) {
    Tcl_Size length = 0;
    // A value with characters that do not fit in a byte yields null here. With no interpreter
    // passed, Tcl leaves no message, and the call ends in the general "no input specified" error
    // below.
    const unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, in.data, &length);
    // The memory stream reads the value's bytes in place: the value outlives the command.
    if (bytes) *stream = ZynStream_newMemory(bytes, uint64_t(length));
  }
  if (!*stream) return fail(interp, "no input specified");
  return TCL_OK;
}

// Shared by load and loadlabels, which differ in the busy check and in the call that reads the
// stream. Success leaves an empty result; each failure goes through the common cleanup once the
// network has been retained.
int loadInto(Tcl_Interp *interp, ZynCNN *network, bool labels, Tcl_Size objc,
             Tcl_Obj *const objv[]) {
  if (objc == 3) {
    return wrongArgs(interp, 2, objv,
                     "classifier ?-channel channel | -file filename | -data blob? ?-options str?");
  }
  Input in;
  if (readInputOptions(interp, objc, objv, &in) != TCL_OK) return TCL_ERROR;
  // A runtime prepared its layers from this network: new nodes would go past its preparation.
  if (!labels && ZynObject_refCount(network) > 1) {
    return fail(interp, "model is in use by a runtime");
  }
  // The network stays alive while it loads, whatever a reflected channel's script does to its
  // handle meanwhile.
  ZynCNN_retain(network);
  ZynStream *stream = nullptr;
  Tcl_Channel opened = nullptr;
  int code = openInput(interp, in, &stream, &opened);
  if (code == TCL_OK) {
    Tcl_ResetResult(interp);
    if (labels) {
      // The first -skip lines fall below index 0 and are not stored; a negative -skip starts
      // above 0, at most at the last index (minus INT_MIN has no int).
      const auto first = int32_t(std::min<int64_t>(-int64_t(in.skip), INT32_MAX));
      // A result below 1 counts as failure, so an input that yields no label is an error and not
      // an empty success.
      if (ZynCNN_loadLabels(network, stream, first) < 1) {
        code = fail(interp, "loading of labels failed");
      }
    } else {
      // The mark covers just the model load and is gone before the cleanup below, so a runtime can
      // be created as soon as the layers are complete.
      LoadingScope loading(network);
      if (ZynCNN_loadStream(network, stream, in.options) != 0) {
        code = fail(interp, "loading of model failed");
      }
    }
  }
  // The stream goes before the channel it reads from. Both lines also run after a failed
  // openInput, which may already have opened the file, for instance when no stream could be made
  // for it.
  ZynStream_release(stream);
  if (opened) Tcl_UnregisterChannel(nullptr, opened);
  ZynCNN_release(network);
  return code;
}

// ---- ::lumora::cnn ----

ZynCNN *findNetwork(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Obj *name) {
  auto *network = static_cast<ZynCNN *>(QornUtilsHandleType_getHandle(type, Tcl_GetString(name)));
  if (!network) failf(interp, "can not find model \"%s\"", Tcl_GetString(name));
  return network;
}

// Lists the layer classes known to the library, in registry order; it needs no network, which is
// why cnnCommand calls it before looking for a handle.
int catalog(Tcl_Interp *interp) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  ZynCNNLayerRegistry *registry = ZynCNNLayerClass_getRegistry();
  for (ZynCNNLayerClass *c = ZynCNNLayerClass_first(registry); c;
       c = ZynCNNLayerClass_next(registry, c)) {
    const char *name = ZynCNNLayerClass_getName(c);
    if (name) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int createNetwork(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Size objc,
                  Tcl_Obj *const objv[]) {
  if (objc != 2) return wrongArgs(interp, 2, objv, nullptr);
  ZynCNN *network = ZynCNN_new();
  if (!network) return fail(interp, "failed to create cnn");
  const char *name = QornUtilsHandleType_addHandle(type, nullptr, network);
  // Without an entry no handle owns the new network, so its reference has to be dropped here. On
  // success the reference passes to the handle.
  if (!name) {
    ZynCNN_release(network);
    return fail(interp, "could not create a new entry for cnn");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// Answers the read-only subcommands. The index is the position in cnnCommand's option table, where
// label is 5 and nodeclass is 8.
int describe(Tcl_Interp *interp, ZynCNN *network, int index, Tcl_Size objc, Tcl_Obj *const objv[]) {
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  switch (index) {
    case 5: {  // label
      if (objc < 4) return wrongArgs(interp, 2, objv, "cnn index");
      int i = 0;
      if (Tcl_GetIntFromObj(interp, objv[3], &i) != TCL_OK) return TCL_ERROR;
      const char *label = ZynCNN_getLabel(network, i);
      // An index without a label gives an empty string and no error, so a script cannot tell a
      // missing label from an empty one.
      Tcl_SetObjResult(interp, Tcl_NewStringObj(label ? label : "", -1));
      return TCL_OK;
    }
    case 6:  // input
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ZynCNN_getInputWidth(network)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ZynCNN_getInputHeight(network)));
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(ZynCNN_getInputChannels(network)));
      break;
    case 7:  // nodes
      for (ZynGraphNode *n = ZynCNN_firstNode(network); n; n = ZynCNN_nextNode(network, n)) {
        // The root is left out of the listing, so a script sees just the other nodes.
        if (n == ZynCNN_getRoot(network)) continue;
        Tcl_ListObjAppendElement(nullptr, list,
                                 Tcl_NewStringObj(ZynCNN_getNodeName(network, n), -1));
      }
      break;
    default:  // nodeclass
      // Takes any number of node names and returns their classes in the same order; no names give
      // an empty list.
      for (Tcl_Size i = 3; i < objc; i++) {
        ZynGraphNode *n = ZynCNN_findNode(network, Tcl_GetString(objv[i]));
        if (!n) {
          // Nothing has taken a reference to the list yet, so this call frees it together with the
          // classes gathered so far. One unknown name fails the whole request.
          Tcl_DecrRefCount(list);
          return failf(interp, "invalid node \"%s\"", Tcl_GetString(objv[i]));
        }
        const char *cls =
            ZynCNNLayerClass_getName(ZynCNNLayer_classOf(ZynCNN_getNodeLayer(network, n)));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(cls ? cls : "", -1));
      }
      break;
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int cnnCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  // Dispatch here and in describe uses positions in this table: inserting a word in the middle
  // shifts the case numbers of both.
  static const char *const kOptions[] = {"catalog", "create", "load",  "loadlabels", "delete",
                                         "label",   "input",  "nodes", "nodeclass",  nullptr};
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (objc < 2) return wrongArgs(interp, 1, objv, "option ?args?");
  int index = 0;
  if (matchOption(interp, objv[1], kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  if (index == 0) return catalog(interp);
  if (index == 1) return createNetwork(interp, type, objc, objv);
  if (objc < 3) return wrongArgs(interp, 2, objv, "cnn");
  ZynCNN *network = findNetwork(interp, type, objv[2]);
  if (!network) return TCL_ERROR;
  switch (index) {
    case 2:
    case 3:
      return loadInto(interp, network, index == 3, objc, objv);
    case 4:
      // Taking the handle removes the name and passes its reference to this call, which drops it.
      // A load in progress has its own reference, so deleting from a channel's script does not
      // pull the network away from under it.
      ZynCNN_release(
          static_cast<ZynCNN *>(QornUtilsHandleType_takeHandle(type, Tcl_GetString(objv[2]))));
      return TCL_OK;
    default:
      return describe(interp, network, index, objc, objv);
  }
}

// ---- ::lumora::cnnrt ----

ZynCNNRuntime *findRuntime(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Obj *name) {
  auto *runtime =
      static_cast<ZynCNNRuntime *>(QornUtilsHandleType_getHandle(type, Tcl_GetString(name)));
  if (!runtime) failf(interp, "can not find runtime \"%s\"", Tcl_GetString(name));
  return runtime;
}

int createRuntime(Tcl_Interp *interp, QornUtilsHandleType *type, Tcl_Size objc,
                  Tcl_Obj *const objv[]) {
  if (objc != 3) return wrongArgs(interp, 2, objv, "cnn");
  // The client data of this command is the runtime type, so the network type has to be found
  // through the interpreter's record. A network handle of another interpreter is therefore not
  // found by its name.
  QornUtilsPackage *record = QornUtils_findPackage(interp, kRecord);
  QornUtilsHandleType *networks =
      record ? QornUtilsPackage_getHandleType(record, kCnnType) : nullptr;
  auto *network =
      static_cast<ZynCNN *>(QornUtilsHandleType_getHandle(networks, Tcl_GetString(objv[2])));
  if (!network) return failf(interp, "can not find cnn \"%s\"", Tcl_GetString(objv[2]));
  // Reached when a reflected channel's script asks for a runtime in the middle of the load that
  // fills this network; the script gets an error and can try again after the load.
  if (isLoading(network)) return fail(interp, "failed to create cnn runtime");
  ZynCNNRuntime *runtime = ZynCNNRuntime_new(network);
  if (!runtime) return fail(interp, "failed to create cnn runtime");
  const char *name = QornUtilsHandleType_addHandle(type, nullptr, runtime);
  if (!name) {
    ZynCNNRuntime_release(runtime);
    return fail(interp, "internal error : could not create a new entry for cnn runtime.");
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
  return TCL_OK;
}

// Applies options one by one, left to right. An error stops the loop but keeps what was set before
// it: "-threads 4 -opencl maybe" leaves 4 threads set and then fails on the boolean.
int configure(Tcl_Interp *interp, ZynCNNRuntime *runtime, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"-threads", "-interthreads", "-intrathreads", "-opencl",
                                         nullptr};
  if (objc < 5) return TCL_OK;
  for (Tcl_Size i = 3; i < objc; i += 2) {
    int index = 0;
    if (matchOption(interp, objv[i], kOptions, "configure option", &index) != TCL_OK) {
      return TCL_ERROR;
    }
    if (i + 1 >= objc) return missingValue(interp, kOptions[index]);
    int value = 0;
    if (index == 3) {
      if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &value) != TCL_OK) return TCL_ERROR;
      ZynCNNRuntime_setOpenCL(runtime, value);
      continue;
    }
    if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) return TCL_ERROR;
    // All negative numbers mean the same, so -8 is passed on as -1, while 0 and above go through
    // unchanged.
    if (value < 0) value = -1;  // the runtime's automatic choice
    if (index == 0) ZynCNNRuntime_setConcurrency(runtime, value);
    if (index == 1) ZynCNNRuntime_setConcurrencyInter(runtime, value);
    if (index == 2) ZynCNNRuntime_setConcurrencyIntra(runtime, value);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// An output matrix as nested lists: planes of rows of pixels of channel values, with single
// outer levels folded away (inner levels never fold).
Tcl_Obj *render(ZynMatrix *m) {
  Tcl_Obj *out = Tcl_NewListObj(0, nullptr);
  int32_t planes = ZynMatrix_getPlaneCount(m), height = ZynMatrix_getHeight(m);
  int32_t width = ZynMatrix_getWidth(m), channels = ZynMatrix_getChannels(m);
  if (!m || planes < 1 || height < 1 || width < 1 || channels < 1) return out;
  // Each fold needs the one outside it, so folding stops at the first level with more than one
  // entry. One plane of 1x1 with 1000 channels gives a flat list of 1000 numbers; one plane of 2
  // rows by 3 pixels with 1 channel gives two rows of three one-element lists. Two planes fold
  // nothing, even when each is 1x1.
  const bool foldPlane = planes == 1, foldRow = foldPlane && height == 1;
  const bool foldPixel = foldRow && width == 1, foldValue = foldPixel && channels == 1;
  for (int32_t p = 0; p < planes; ++p) {
    // A folded level shares the list of the level outside it, so its entries land there directly.
    // Such a list must not be appended to its parent, which would be itself; the checks after each
    // loop see to that.
    Tcl_Obj *plane = foldPlane ? out : Tcl_NewListObj(0, nullptr);
    for (int32_t y = 0; y < height; ++y) {
      const float *row = ZynMatrix_getPlaneRow(m, p, y);
      Tcl_Obj *rowList = foldRow ? plane : Tcl_NewListObj(0, nullptr);
      for (int32_t x = 0; x < width; ++x) {
        // A single number is returned as a plain double and not as a list of one. Here plane and
        // rowList are both the out list, so freeing out leaves nothing behind.
        if (foldValue) {
          Tcl_DecrRefCount(out);
          return Tcl_NewDoubleObj(row[0]);
        }
        Tcl_Obj *pixel = foldPixel ? rowList : Tcl_NewListObj(0, nullptr);
        for (int32_t c = 0; c < channels; ++c) {
          // Channels are interleaved within a row: with 3 channels, x = 2 and c = 1 read element
          // 7. The 64-bit product keeps wide rows from overflowing the index.
          Tcl_ListObjAppendElement(nullptr, pixel,
                                   Tcl_NewDoubleObj(row[int64_t(x) * channels + c]));
        }
        if (!foldPixel) Tcl_ListObjAppendElement(nullptr, rowList, pixel);
      }
      if (!foldRow) Tcl_ListObjAppendElement(nullptr, plane, rowList);
    }
    if (!foldPlane) Tcl_ListObjAppendElement(nullptr, out, plane);
  }
  return out;
}

// Prepares the runtime, scales the image to the network's input size and runs it. With classify
// the result is a list of class and score pairs; otherwise it is a list with one rendered matrix
// for each output tensor.
int runImage(Tcl_Interp *interp, ZynCNNRuntime *runtime, bool classify, Tcl_Size objc,
             Tcl_Obj *const objv[]) {
  if (objc < 4) return wrongArgs(interp, 2, objv, "runtime image");
  if (ZynCNNRuntime_prepare(runtime) != 0) return fail(interp, "failed to prepare runtime");
  const LumoraStubs *stubs = LumoraStubs_get(interp);
  // Bitmaps are reached through the stubs table taken from the interpreter. Without that table the
  // call ends with the same message as for an unknown image.
  LumoraBitmap *bitmap = stubs ? stubs->getBitmapFromObj(interp, objv[3]) : nullptr;
  if (!bitmap) return failf(interp, "can not find image \"%s\"", Tcl_GetString(objv[3]));
  ZynCNN *network = ZynCNNRuntime_getNetwork(runtime);
  int32_t width = ZynCNN_getInputWidth(network), height = ZynCNN_getInputHeight(network);
  ZynTensor *tensor = stubs->toScaledTensor(bitmap, width, height);
  // The tensor is a scaled copy, so the bitmap reference is given up before the run, and on the
  // failure path too.
  stubs->release(bitmap);
  if (!tensor) {
    ZynLog_print(ZYN_LOG_DEBUG, "lumora::tclcnn", "can't create scaled copy (%dx%d) of input",
                 width, height);
    return failf(interp, "failed to prepare scaled copy of input image \"%s\"",
                 Tcl_GetString(objv[3]));
  }
  ZynCNNRuntime_clearProfile(runtime);
  Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
  if (classify) {
    ZynCNNClassify *result = ZynCNNRuntime_classify(runtime, tensor, 0, 5);
    ZynTensor_release(tensor);
    int32_t n = ZynCNNClassify_getCount(result);
    // The limit of 5 matches the maximum asked of the classifier above; change both together.
    for (int32_t i = 0; i < n && i < 5; ++i) {
      Tcl_Obj *pair[2] = {Tcl_NewIntObj(ZynCNNClassify_classAt(result, i)),
                          Tcl_NewDoubleObj(ZynCNNClassify_getScore(result, i))};
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    ZynCNNClassify_release(result);
  } else {
    ZynTensorSet *in = ZynTensorSet_new();
    // The run happens only if the set was made and took the tensor. Otherwise out stays null, and
    // the input set and the tensor are still released below.
    ZynTensorSet *out =
        in && ZynTensorSet_add(in, tensor) == 0 ? ZynCNNRuntime_run(runtime, in) : nullptr;
    ZynTensorSet_release(in);
    ZynTensor_release(tensor);
    for (int32_t i = 0; i < ZynTensorSet_getCount(out); ++i) {
      ZynMatrix *m = ZynTensor_toMatrix(ZynTensorSet_get(out, i));
      Tcl_ListObjAppendElement(nullptr, list, render(m));
      ZynMatrix_release(m);
    }
    ZynTensorSet_release(out);
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int runtimeCommand(void *clientData, Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[]) {
  static const char *const kOptions[] = {"create",    "attach", "detach",   "dispose", "delete",
                                         "configure", "run",    "classify", "detect",  nullptr};
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (objc < 2) return wrongArgs(interp, 1, objv, "option ?args?");
  int index = 0;
  if (matchOption(interp, objv[1], kOptions, "option", &index) != TCL_OK) return TCL_ERROR;
  Tcl_ResetResult(interp);
  switch (index) {
    case 0:
      return createRuntime(interp, type, objc, objv);
    case 1:
    case 2: {
      // Attach moves a detached runtime into this interpreter and detach moves one out to the
      // process-wide record. The script must go on with the name returned here, not the one it
      // passed in.
      if (objc != 3) return wrongArgs(interp, 2, objv, index == 1 ? "detachedname" : "name");
      const char *name = Tcl_GetString(objv[2]);
      const char *moved = index == 1
                              ? QornUtils_importGlobalHandle(type, kRecord, kRuntimeType, name)
                              : QornUtils_exportGlobalHandle(type, kRecord, kRuntimeType, name);
      if (!moved) {
        return fail(interp, index == 1 ? "invalid object to attach" : "invalid object to detach");
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(moved, -1));
      return TCL_OK;
    }
    case 3:
      // Names are handled in order, and the first invalid one ends the call with an error; those
      // before it are already gone. No names at all is a success. The delete case below behaves
      // alike for runtimes of this interpreter.
      for (Tcl_Size i = 2; i < objc; i++) {
        if (QornUtils_deleteGlobalHandle(nullptr, kRecord, kRuntimeType, Tcl_GetString(objv[i])) !=
            0) {
          return failf(interp, "invalid detached runtime \"%s\"", Tcl_GetString(objv[i]));
        }
      }
      return TCL_OK;
    case 4:
      for (Tcl_Size i = 2; i < objc; i++) {
        if (QornUtilsHandleType_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
          return failf(interp, "invalid runtime \"%s\"", Tcl_GetString(objv[i]));
        }
      }
      return TCL_OK;
    default:
      break;
  }
  if (objc < 3) return wrongArgs(interp, 2, objv, "runtime");
  ZynCNNRuntime *runtime = findRuntime(interp, type, objv[2]);
  if (!runtime) return TCL_ERROR;
  // The runtime stays alive while it runs, whatever the script does to its handle meanwhile.
  ZynCNNRuntime_retain(runtime);
  // Only index 7, classify, asks for ranked classes. Both run (6) and detect (8) return the
  // rendered output tensors.
  int code = index == 5 ? configure(interp, runtime, objc, objv)
                        : runImage(interp, runtime, index == 7, objc, objv);
  ZynCNNRuntime_release(runtime);
  return code;
}

}  // namespace

// Returns 0 on success and 1 when a handle type is not available, in which case no command is
// registered. The destroy procs are set before the commands exist, so a handle made by a script
// has its cleanup in place.
extern "C" int LumoraVision_createCnnCommands(Tcl_Interp *interp) {
  QornUtilsPackage *record = QornUtils_getPackage(interp, kRecord);
  QornUtilsHandleType *networks = QornUtilsPackage_getHandleType(record, kCnnType);
  QornUtilsHandleType *runtimes = QornUtilsPackage_getHandleType(record, kRuntimeType);
  if (!networks || !runtimes) return 1;
  QornUtilsHandleType_setDestroyProc(networks, releaseNetwork);
  QornUtilsHandleType_setDestroyProc(runtimes, releaseRuntime);
  // Detached runtimes wait in the process-wide record, where nothing else releases them.
  if (QornUtilsPackage *global = QornUtils_lockGlobalPackage(kRecord)) {
    // The global record may be touched only between the lock and the unlock, so both stay within
    // this block.
    QornUtilsHandleType_setDestroyProc(QornUtilsPackage_getHandleType(global, kRuntimeType),
                                       releaseRuntime);
    QornUtils_unlockGlobal();
  }
  // Each command holds its handle type: the interpreter's records may go before its commands.
  Tcl_CreateObjCommand2(interp, "::lumora::cnn", cnnCommand, QornUtilsHandleType_retain(networks),
                        commandDeleted);
  Tcl_CreateObjCommand2(interp, "::lumora::cnnrt", runtimeCommand,
                        QornUtilsHandleType_retain(runtimes), commandDeleted);
  return 0;
}
