// The "ZynTensor" value type and ::zyn::tensor: tensors as Tcl values and as named handles, both
// converted from and to nested lists, outermost dimension first.
#include <cstring>

#include "zynsal/mem.h"
#include "zynsal/object.h"
#include "zyntcl_internal.h"

namespace {

// Type names of the load subcommand; index i >= 1 is the type code -i.
constexpr const char *kTypeNames[] = {"generic", "float",  "double", "int",        "uint",
                                      "short",   "ushort", "long",   "ulong",      "bool",
                                      "int64",   "uint64", "int32",  "uint32",     "int16",
                                      "uint16",  "int8",   "uint8",  "uint8clamp", nullptr};

// The pointer is borrowed and means a tensor only while the value's typePtr is tensorType(). Other
// types keep their own data in the same words, so callers test the type first.
ZynTensor *tensorOf(const Tcl_Obj *value) {
  return static_cast<ZynTensor *>(value->internalRep.twoPtrValue.ptr1);
}

// Takes over one reference from the caller and does not free what the value held before. An old
// representation must be gone by the time this runs.
void setTensorRep(Tcl_Obj *value, ZynTensor *tensor) {
  value->internalRep.twoPtrValue.ptr1 = tensor;
  value->internalRep.twoPtrValue.ptr2 = nullptr;
  value->typePtr = zyntcl::detail::tensorType();
}

// ---- Elements ----

bool readable(int32_t type) {
  // The element types that can be parsed from a list. convertElement needs a case for each of
  // them; parse refuses the others before any element is read.
  return type == ZYN_TENSOR_FLOAT || type == ZYN_TENSOR_DOUBLE || type == ZYN_TENSOR_INT ||
         type == ZYN_TENSOR_UINT || type == ZYN_TENSOR_SHORT || type == ZYN_TENSOR_USHORT ||
         type == ZYN_TENSOR_LONG || type == ZYN_TENSOR_ULONG || type == ZYN_TENSOR_BOOL ||
         type == ZYN_TENSOR_INT64 || type == ZYN_TENSOR_UINT64;
}

// The codes run downwards: by kTypeNames float is -1 and bool is -9, so the range covers these
// nine and leaves out int64 (-10) and what follows.
bool writable(int32_t type) { return type <= ZYN_TENSOR_FLOAT && type >= ZYN_TENSOR_BOOL; }

// Copying bytes makes no demand on the alignment of the address. T sets how many bytes are
// written, so it must match the width of the element type.
template <typename T>
void put(void *at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// T also decides the sign: the bytes FF FF read as -1 for int16_t and as 65535 for uint16_t.
template <typename T>
T get(const void *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A one-element list wraps its element: {{5}} is read as 5. Stops at a word that is itself.
Tcl_Obj *unwrap(Tcl_Obj *value) {
  // The bound ends the walk on deep nesting; what has been reached by then is returned.
  for (int depth = 0; depth < 64; ++depth) {
    Tcl_Size n;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(nullptr, value, &n, &items) != TCL_OK || n != 1) return value;
    Tcl_Size a, b;
    const char *outer = Tcl_GetStringFromObj(value, &a);
    const char *inner = Tcl_GetStringFromObj(items[0], &b);
    // A plain word is a one-element list of itself, so equal text means there is nothing left to
    // remove. For the value {5} the texts {5} and 5 differ and the walk goes on; for 5 they match
    // and it stops.
    if (a == b && std::memcmp(outer, inner, (size_t)a) == 0) return value;
    value = items[0];
  }
  return value;
}

// Converts one element word into the element at `at`; TCL_ERROR with Tcl's message.
int convertElement(Tcl_Interp *interp, Tcl_Obj *word, int32_t type, void *at) {
  switch (type) {
    case ZYN_TENSOR_FLOAT:
    case ZYN_TENSOR_DOUBLE: {
      double d;
      if (Tcl_GetDoubleFromObj(interp, word, &d) != TCL_OK) return TCL_ERROR;
      if (type == ZYN_TENSOR_FLOAT) {
        put<float>(at, (float)d);
      } else {
        put<double>(at, d);
      }
      return TCL_OK;
    }
    case ZYN_TENSOR_INT:
    case ZYN_TENSOR_UINT:
    case ZYN_TENSOR_SHORT:
    case ZYN_TENSOR_USHORT: {
      int i;
      if (Tcl_GetIntFromObj(interp, word, &i) != TCL_OK) return TCL_ERROR;
      if (type == ZYN_TENSOR_INT || type == ZYN_TENSOR_UINT) {
        put<int32_t>(at, i);
      } else {
        // Signed and unsigned shorts share this store because only the low 16 bits count: -1 and
        // 65535 leave the same bytes.
        put<uint16_t>(at, (uint16_t)i);
      }
      return TCL_OK;
    }
    case ZYN_TENSOR_LONG:
    case ZYN_TENSOR_ULONG: {
      // A C long has 32 bits on some platforms and 64 on others. It is widened before the store,
      // so the element takes 8 bytes everywhere.
      long l;
      if (Tcl_GetLongFromObj(interp, word, &l) != TCL_OK) return TCL_ERROR;
      put<int64_t>(at, (int64_t)l);
      return TCL_OK;
    }
    case ZYN_TENSOR_INT64:
    case ZYN_TENSOR_UINT64: {
      Tcl_WideInt w;
      if (Tcl_GetWideIntFromObj(interp, word, &w) != TCL_OK) return TCL_ERROR;
      put<int64_t>(at, (int64_t)w);
      return TCL_OK;
    }
    case ZYN_TENSOR_BOOL: {
      int b;
      // Takes Tcl's boolean words, such as yes, off or true, as well as numbers, and stores one
      // byte that is 0 or 1.
      if (Tcl_GetBooleanFromObj(interp, word, &b) != TCL_OK) return TCL_ERROR;
      put<uint8_t>(at, b ? 1 : 0);
      return TCL_OK;
    }
    default:
      return TCL_ERROR;
  }
}

// The word as it stands first (no conversion to a list on the common path), then unwrapped.
int readElement(Tcl_Interp *interp, Tcl_Obj *word, int32_t type, void *at) {
  // The first attempt gets no interpreter, so its failure leaves no message behind; only the
  // second one, on the unwrapped word, reports an error.
  if (convertElement(nullptr, word, type, at) == TCL_OK) return TCL_OK;
  return convertElement(interp, unwrap(word), type, at);
}

// The value of one element. Types a list cannot carry back (the fixed-width and generic ones) are
// written for the string form only: integers as their values, generic elements as hexadecimal.
Tcl_Obj *elementValue(const ZynTensor *t, const void *at) {
  switch (ZynTensor_getType(t)) {
    case ZYN_TENSOR_FLOAT:
      // Widening to double shows the exact stored value: a float set from 0.1 is written as
      // 0.10000000149011612.
      return Tcl_NewDoubleObj(get<float>(at));
    case ZYN_TENSOR_DOUBLE:
      return Tcl_NewDoubleObj(get<double>(at));
    case ZYN_TENSOR_INT:
    case ZYN_TENSOR_UINT:
    case ZYN_TENSOR_INT32:
      return Tcl_NewWideIntObj(get<int32_t>(at));
    case ZYN_TENSOR_SHORT:
    case ZYN_TENSOR_INT16:
      return Tcl_NewWideIntObj(get<int16_t>(at));
    case ZYN_TENSOR_USHORT:
    case ZYN_TENSOR_UINT16:
      return Tcl_NewWideIntObj(get<uint16_t>(at));
    case ZYN_TENSOR_LONG:
    case ZYN_TENSOR_ULONG:
    case ZYN_TENSOR_INT64:
      return Tcl_NewWideIntObj(get<int64_t>(at));
    case ZYN_TENSOR_BOOL:
      return Tcl_NewWideIntObj(get<uint8_t>(at) ? 1 : 0);
    case ZYN_TENSOR_UINT64: {
      // Tcl_WideInt is signed and would show values from 2^63 on as negative, so the number is
      // made as unsigned decimal text.
      const uint64_t u = get<uint64_t>(at);
      return Tcl_ObjPrintf("%llu", (unsigned long long)u);
    }
    case ZYN_TENSOR_UINT32:
      return Tcl_NewWideIntObj(get<uint32_t>(at));
    case ZYN_TENSOR_INT8:
      return Tcl_NewWideIntObj(get<int8_t>(at));
    case ZYN_TENSOR_UINT8:
    case ZYN_TENSOR_UINT8CLAMP:
      return Tcl_NewWideIntObj(get<uint8_t>(at));
    default: {
      const int32_t size = ZynTensor_getElementSize(t);
      Tcl_Obj *text = Tcl_NewObj();
      // Two digits per byte and a terminator: a 4-byte element needs 9 bytes, of which 8 go into
      // the text. If the buffer cannot be allocated the text stays empty.
      if (char *s = static_cast<char *>(ZynMem_alloc((uint64_t)(2 * size + 1)))) {
        ZynHex_encode(s, (uint64_t)(2 * size + 1), at, (uint64_t)size);
        Tcl_SetStringObj(text, s, 2 * size);
        ZynMem_free(s);
      }
      return text;
    }
  }
}

// The list form of the sub-tensor at `at` from dimension `level` on.
Tcl_Obj *listForm(const ZynTensor *t, const char *at, int32_t level) {
  // Past the last dimension the address is that of one element. A tensor of rank 0 ends here at
  // once and gives a bare value, not a list.
  if (level == ZynTensor_getRank(t)) return elementValue(t, at);
  const int32_t n = ZynTensor_getDim(t, level), stride = ZynTensor_getStride(t, level);
  // With a null array this only reserves room for n elements; the list starts empty and is filled
  // by the appends.
  Tcl_Obj *list = Tcl_NewListObj(n, nullptr);
  for (int32_t i = 0; i < n; ++i) {
    // Strides are in bytes, and the product is taken in 64 bits. In a packed 2 by 3 float tensor
    // with strides 12 and 4, element [1][2] lies at 12 + 8 = 20.
    Tcl_ListObjAppendElement(nullptr, list, listForm(t, at + (int64_t)i * stride, level + 1));
  }
  return list;
}

Tcl_Obj *listOf(const ZynTensor *t) {
  return listForm(t, static_cast<const char *>(ZynTensor_getPointer(t, 0)), 0);
}

// ---- Shapes and parsing ----

// Sizes of a nested list: each level's element count, down the first elements. The rank is the
// number of levels before the first two consecutive one-element levels.
struct Shape {
  int32_t inlined[8];
  // Points at the inline array until a ninth level needs the heap. Copying is deleted because a
  // copied pointer would still refer to the other object's storage, and heap storage would be
  // freed twice.
  int32_t *dims = inlined;
  int32_t capacity = 8;
  int32_t rank = 0;
  bool ok = true;
  Shape() = default;
  Shape(const Shape &) = delete;
  Shape &operator=(const Shape &) = delete;
  ~Shape() {
    if (dims != inlined) ZynMem_free(dims);
  }
  bool push(int32_t n) {
    // Doubles the room, from 8 to 16 at first, and frees the old block only if it came from the
    // heap. When the allocation fails the shape is left as it was.
    if (rank == capacity) {
      auto *grown = static_cast<int32_t *>(ZynMem_alloc(sizeof(int32_t) * 2 * (uint64_t)capacity));
      if (!grown) return false;
      std::memcpy(grown, dims, sizeof(int32_t) * (size_t)rank);
      if (dims != inlined) ZynMem_free(dims);
      dims = grown;
      capacity *= 2;
    }
    dims[rank++] = n;
    return true;
  }
};

// Deeper nesting is refused: filling and writing walk the dimensions recursively.
constexpr int32_t kMaxRank = 1024;

// For {1 2 3} {4 5 6} the counts are 2, 3, then 1 for the word 1, then 1 again for the same word;
// the pair ends the walk and the first 1 is dropped, leaving 2 and 3. The scalar 5 gives 1 and 1
// at once, hence rank 0. Only first elements are followed, so uneven lists pass here and are
// caught in Filler::fill.
bool discover(Tcl_Obj *value, Shape &shape) {
  Tcl_Size previous = 0;
  for (Tcl_Obj *level = value;;) {
    Tcl_Size n;
    Tcl_Obj **items;
    // An empty list on this path is refused, so no dimension found here is ever 0.
    if (Tcl_ListObjGetElements(nullptr, level, &n, &items) != TCL_OK || n == 0 || n > INT32_MAX) {
      return false;
    }
    if (n == 1 && previous == 1) {
      --shape.rank;  // the level above began the pair
      return true;
    }
    // One level above kMaxRank is let in because the last one-element level is taken off again
    // when its pair is found.
    if (shape.rank == kMaxRank + 1 || !shape.push((int32_t)n)) return false;
    previous = n;
    level = items[0];
  }
}

// Walks the list and the tensor's memory side by side, one recursion level per dimension, with the
// dimensions and strides read from the tensor itself.
struct Filler {
  Tcl_Interp *interp;
  const ZynTensor *tensor;
  int32_t type;
  int32_t rank;
  int fill(Tcl_Obj *value, char *at, int32_t level) {
    // At full depth the word is one element, even if it still looks like a list; readElement
    // removes extra braces.
    if (level == rank) return readElement(interp, value, type, at);
    Tcl_Size n;
    Tcl_Obj **items;
    // Holds each sub-list to the size found along the first elements: {1 2} {3} gives the shape 2
    // by 2 and fails at the second row. No message is set for this.
    if (Tcl_ListObjGetElements(nullptr, value, &n, &items) != TCL_OK ||
        n != ZynTensor_getDim(tensor, level)) {
      return TCL_ERROR;
    }
    const int64_t stride = ZynTensor_getStride(tensor, level);
    for (Tcl_Size i = 0; i < n; ++i) {
      // Stops at the first bad element and leaves the tensor partly filled; parse then releases
      // it.
      if (fill(items[i], at + i * stride, level + 1) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
  }
};

// A new tensor of the type parsed from the value's list form; null with the result set:
// "internal error : out of memory." when the tensor cannot be made, Tcl's message of a bad
// element, or nothing for a malformed shape or an element type lists cannot carry.
ZynTensor *parse(Tcl_Interp *interp, Tcl_Obj *value, int32_t type) {
  Shape shape;
  if (!discover(value, shape)) return nullptr;
  ZynTensor *t = ZynTensor_createArray(type, 1, shape.rank, shape.dims);
  if (!t) {
    if (interp) Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error : out of memory.", -1));
    return nullptr;
  }
  Filler filler{interp, t, type, shape.rank};
  // The type is tested first, so fill never runs for an element type that convertElement cannot
  // handle.
  if (!readable(type) ||
      filler.fill(value, static_cast<char *>(ZynTensor_getPointer(t, 0)), 0) != TCL_OK) {
    ZynTensor_release(t);
    return nullptr;
  }
  return t;
}

// ---- The value type ----

void freeTensorRep(Tcl_Obj *value) {
  // Drops only the value's own reference. A handle or a C caller that retained the tensor keeps it
  // alive.
  ZynTensor_release(tensorOf(value));
  value->internalRep.twoPtrValue.ptr1 = nullptr;
  value->typePtr = nullptr;
}

// A copy holds a tensor of its own: changing one value's tensor never shows in the other.
void dupTensorRep(Tcl_Obj *source, Tcl_Obj *copy) {
  ZynTensor *t = ZynTensor_dup(tensorOf(source));
  if (!t) t = ZynTensor_retain(tensorOf(source));  // no memory for a copy: share rather than lose
  setTensorRep(copy, t);
}

// Tcl calls this when a value without text needs its string. It writes the nested list for
// whatever element type the tensor has, including those that save refuses.
void updateTensorString(Tcl_Obj *value) {
  Tcl_Obj *list = listOf(tensorOf(value));
  // The list is held while its text is in use; the matching decrement then frees it, after
  // Tcl_InitStringRep has made its own copy.
  Tcl_IncrRefCount(list);
  Tcl_Size length;
  const char *text = Tcl_GetStringFromObj(list, &length);
  Tcl_InitStringRep(value, text, (size_t)length);
  Tcl_DecrRefCount(list);
}

// A conversion asked for by type alone names no element type, so it parses as float.
int setTensorFromAny(Tcl_Interp *interp, Tcl_Obj *value) {
  if (value->typePtr == zyntcl::detail::tensorType()) return TCL_OK;
  // Parsed before the old representation is freed, so a failure leaves the value with its content.
  ZynTensor *t = parse(interp, value, ZYN_TENSOR_FLOAT);
  if (!t) return TCL_ERROR;
  Tcl_GetString(value);  // keep the text before the list form goes
  Tcl_FreeInternalRep(value);
  setTensorRep(value, t);
  return TCL_OK;
}

Tcl_ObjType gTensorType = {"ZynTensor",        freeTensorRep,    dupTensorRep,
                           updateTensorString, setTensorFromAny, TCL_OBJTYPE_V0};
// Written once inside ZynThread_once and only read afterwards, through tensorType().
const Tcl_ObjType *gTypeInUse = nullptr;
ZynOnce gTypeOnce = ZYN_ONCE_INIT;

// A type already registered under the name is adopted, not replaced, so values made with it pass
// the typePtr tests here.
void findOrRegisterType() {
  if (const Tcl_ObjType *found = Tcl_GetObjType("ZynTensor")) {
    gTypeInUse = found;
    return;
  }
  Tcl_RegisterObjType(&gTensorType);
  gTypeInUse = &gTensorType;
}

// ---- ::zyn::tensor ----

int destroyTensor(QornUtilsHandleType *, const char *, void *object, Tcl_HashEntry *,
                  QornUtilsHandle *) {
  // Drops the reference that load handed over to the handle.
  ZynTensor_release(static_cast<ZynTensor *>(object));
  return 0;
}

void noFini(Tcl_Interp *, QornUtilsPackage *) {}

// Tcl runs this when the command is deleted; it balances the retain in registerTensorCommand.
void releaseType(void *clientData) {
  QornUtilsHandleType_release(static_cast<QornUtilsHandleType *>(clientData));
}

int fail(Tcl_Interp *interp, const char *message) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  return TCL_ERROR;
}

// Uses up the caller's reference: the new value retains the tensor for itself, so after the
// release the value is its holder.
int setTensorResult(Tcl_Interp *interp, ZynTensor *t) {
  Tcl_SetObjResult(interp, Tcl_NewTensorObj(t));
  ZynTensor_release(t);
  return TCL_OK;
}

// The type word of load: a name (not "generic"), or a non-zero integer code.
int typeOf(Tcl_Interp *interp, Tcl_Obj *word, int32_t *type) {
  int index;
  // Names must match in full and a miss is silent, because the word may still be a number. "float"
  // is found at index 1 and gives -1.
  if (Tcl_GetIndexFromObjStruct(nullptr, word, kTypeNames, sizeof(char *), "type", TCL_EXACT,
                                &index) == TCL_OK) {
    if (index == 0) return fail(interp, "invalid tensor type");
    *type = -index;
    return TCL_OK;
  }
  int code;
  if (Tcl_GetIntFromObj(interp, word, &code) != TCL_OK) return TCL_ERROR;
  if (code == 0) return fail(interp, "invalid tensor type");
  *type = code;
  return TCL_OK;
}

// Must keep the order of the subcommands array in tensorCommand: the index found there is switched
// on directly.
enum Subcommand { kCreate, kVector, kMatrix, kRank, kShape, kLoad, kSave, kDelete };

int tensorCommand(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  static const char *const subcommands[] = {"create", "vector", "matrix", "rank", "shape",
                                            "load",   "save",   "delete", nullptr};
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "mode");
    return TCL_ERROR;
  }
  auto *type = static_cast<QornUtilsHandleType *>(clientData);
  if (!type) return fail(interp, "internal error");
  int index;
  // Flag 0 allows unique abbreviations: "cr" selects create, while "s" fits both shape and save
  // and is an error.
  if (Tcl_GetIndexFromObjStruct(interp, objv[1], subcommands, sizeof(char *), "option", 0,
                                &index) != TCL_OK) {
    return TCL_ERROR;
  }
  switch (index) {
    case kCreate: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "value");
        return TCL_ERROR;
      }
      // Parsed without an interpreter, since one general message covers every reason for failure.
      ZynTensor *t = parse(nullptr, objv[2], ZYN_TENSOR_FLOAT);
      if (!t) return fail(interp, "invalid tensor constructor");
      return setTensorResult(interp, t);
    }
    case kVector: {
      ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 1, 4);
      if (!t) return fail(interp, "internal error : out of memory.");
      // Four floats of 4 bytes each, all set to zero.
      std::memset(ZynTensor_getPointer(t, 0), 0, 16);
      return setTensorResult(interp, t);
    }
    case kMatrix: {
      ZynTensor *t = ZynTensor_create(ZYN_TENSOR_FLOAT, 0, 2, 4, 4);
      if (!t) return fail(interp, "internal error : out of memory.");
      auto *m = static_cast<float *>(ZynTensor_getPointer(t, 0));
      // The diagonal of a 4 by 4 matrix lies at the flat indices 0, 5, 10 and 15, the multiples of
      // 5, so this writes the identity.
      for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0f : 0.0f;
      return setTensorResult(interp, t);
    }
    case kRank:
    case kShape: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
      }
      Shape shape;
      // A value that already holds a tensor is asked for its dimensions directly. This avoids
      // building its list form, and it keeps trailing dimensions of size 1, which discover would
      // drop.
      if (objv[2]->typePtr == zyntcl::detail::tensorType()) {
        const ZynTensor *t = tensorOf(objv[2]);
        for (int32_t i = 0; i < ZynTensor_getRank(t); ++i) {
          if (!shape.push(ZynTensor_getDim(t, i)))
            return fail(interp, "internal error : out of memory.");
        }
      } else if (!discover(objv[2], shape)) {
        return fail(interp, "invalid tensor constructor");
      }
      if (index == kRank) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(shape.rank));
        return TCL_OK;
      }
      Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
      for (int32_t i = 0; i < shape.rank; ++i) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(shape.dims[i]));
      }
      Tcl_SetObjResult(interp, list);
      return TCL_OK;
    }
    case kLoad: {
      if (objc != 3 && objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "?type? data");
        return TCL_ERROR;
      }
      int32_t elementType = ZYN_TENSOR_FLOAT;
      if (objc == 4 && typeOf(interp, objv[2], &elementType) != TCL_OK) return TCL_ERROR;
      Tcl_Obj *data = objv[objc - 1];
      Tcl_ResetResult(interp);
      // A value that holds a tensor is shared, not parsed: the handle refers to the same tensor,
      // which keeps its own element type. Both branches give one reference to hand on.
      ZynTensor *t = data->typePtr == zyntcl::detail::tensorType()
                         ? ZynTensor_retain(tensorOf(data))
                         : parse(interp, data, elementType);
      if (!t) return TCL_ERROR;
      const char *name = QornUtilsHandleType_addHandleInInterp(type, interp, nullptr, t);
      if (!name) {
        // The handle took nothing over, so the reference is still held here and has to be dropped.
        ZynTensor_release(t);
        return fail(interp, "internal error : failed to create tensor instance.");
      }
      Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
      return TCL_OK;
    }
    case kSave:
    case kDelete: {
      if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name");
        return TCL_ERROR;
      }
      const char *name = Tcl_GetString(objv[2]);
      // Borrowed from the handle table: save only reads it and must not release it.
      auto *t = static_cast<ZynTensor *>(QornUtilsHandleType_getHandle(type, name));
      if (!t) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("tensor \"%s\" doesn't exist", name));
        return TCL_ERROR;
      }
      if (index == kDelete) {
        // Taking the handle out passes its reference to this call, which drops it. The tensor
        // itself lives on if a value still shares it.
        ZynTensor_release(static_cast<ZynTensor *>(QornUtilsHandleType_takeHandle(type, name)));
        Tcl_ResetResult(interp);
        return TCL_OK;
      }
      // Checked before the list is built, so a refused type leaves only the error message as
      // result.
      if (!writable(ZynTensor_getType(t))) {
        return fail(interp, "tensor element type cannot be written to a list");
      }
      Tcl_SetObjResult(interp, listOf(t));
      return TCL_OK;
    }
    default:
      return fail(interp, "internal error (unsupported option)");
  }
}

}  // namespace

namespace zyntcl::detail {

// The first caller on any thread finds or registers the type; the others wait for it and get the
// same pointer.
const Tcl_ObjType *tensorType() {
  ZynThread_once(&gTypeOnce, findOrRegisterType);
  return gTypeInUse;
}

int registerTensorCommand(Tcl_Interp *interp) {
  tensorType();
  QornUtilsPackage *package = QornUtils_getPackage(interp, "zyn::tensor");
  if (!package) return TCL_ERROR;
  QornUtilsPackage_setFiniProc(package, noFini);
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(package, "tensor");
  if (!type) return TCL_ERROR;
  QornUtilsHandleType_setDestroyProc(type, destroyTensor);
  // The command keeps its own reference to the handle type as client data, so the pointer stays
  // valid until releaseType runs.
  QornUtilsHandleType_retain(type);
  Tcl_CreateObjCommand(interp, "::zyn::tensor", tensorCommand, type, releaseType);
  return TCL_OK;
}

}  // namespace zyntcl::detail

// The value takes a reference of its own, so the caller still has to release the one it came with.
Tcl_Obj *Tcl_NewTensorObj(ZynTensor *tensor) {
  Tcl_Obj *value = Tcl_NewObj();
  // A new object starts with an empty string. Without this the value would read as empty text
  // instead of having its list form made on demand.
  Tcl_InvalidateStringRep(value);
  setTensorRep(value, ZynTensor_retain(tensor));
  return value;
}

void Tcl_SetTensorObj(Tcl_Obj *value, ZynTensor *tensor) {
  // A shared value has other holders who would see it change, so this follows Tcl's rule for
  // setters and panics.
  if (Tcl_IsShared(value)) Tcl_Panic("%s called with shared object", "Tcl_SetTensorObj");
  if (!zyntcl::detail::tensorType()) Tcl_Panic("Undefined Tcl object type '%s'", "ZynTensor");
  // Retained before the old representation goes: the tensor may be the one the value held.
  ZynTensor *kept = ZynTensor_retain(tensor);
  Tcl_FreeInternalRep(value);
  Tcl_InvalidateStringRep(value);
  setTensorRep(value, kept);
}

// The caller must release the tensor it gets. One already held by the value is returned with its
// own element type, whatever type asks for, and type 0 means float. A parsed tensor is not stored
// in the value, so a plain list is parsed anew on each call.
ZynTensor *Tcl_GetTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value, int32_t type) {
  if (!value) return nullptr;
  if (value->typePtr == zyntcl::detail::tensorType()) return ZynTensor_retain(tensorOf(value));
  return parse(interp, value, type ? type : ZYN_TENSOR_FLOAT);
}

// Float applies to parsing only: a value that already holds a tensor returns that one, which may
// have another element type.
ZynTensor *ZynTcl_getFloatTensorFromObj(Tcl_Interp *interp, Tcl_Obj *value) {
  return Tcl_GetTensorFromObj(interp, value, ZYN_TENSOR_FLOAT);
}

// The result carries a reference for the caller, so it stays usable after the handle is deleted.
ZynTensor *ZynTcl_getTensorFromHandle(Tcl_Interp *interp, const char *name) {
  QornUtilsPackage *package = QornUtils_findPackage(interp, "zyn::tensor");
  if (!package || !name) return nullptr;
  QornUtilsHandleType *type = QornUtilsPackage_getHandleType(package, "tensor");
  return ZynTensor_retain(static_cast<ZynTensor *>(QornUtilsHandleType_getHandle(type, name)));
}
