// The qvfs Tcl package: ::qvfs::mount, ::qvfs::unmount, ::qvfs::exists and ::qvfs::info, and the
// mounts of built-in archives that the start-up code asks for.
#include "qvfs_internal.h"
#include "zynsal/buffer.h"

namespace {

// Handed down by the program at start-up (Qvfs_setVfsRootSource, Qvfs_setCoreArchive), before
// any other thread exists.
Tcl_Obj *(*gVfsRoot)(void) = nullptr;
// Only the pointer is kept, not a copy, so the bytes must stay valid for as long as
// Qvfs_mountVfsType may still mount them.
const unsigned char *gCoreBytes = nullptr;
int32_t gCoreLength = 0;

// Returns a new value with no reference; appending it to a list hands it over, so the callers here
// never release it.
Tcl_Obj *str(const char *s) { return Tcl_NewStringObj(s, -1); }

// The argument count picks the form: none lists the mount ids, one describes that mount, two mount
// a file at a mount point, and three do the same behind "-file" or "-data". Since objc counts the
// command name too, these are objc 1 to 4.
int mountCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
    return TCL_ERROR;
  }
  if (objc == 1) {
    Tcl_ResetResult(interp);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Qvfs_listMountIds(interp, list);
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  if (objc == 2) {
    const char *id = Tcl_GetString(objv[1]);
    // The reference keeps the archive while its description is made, whatever other threads
    // unmount meanwhile.
    QvfsArchive *a = Qvfs_findMount(id);
    if (!a) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid mount id \"%s\"", id));
      return TCL_ERROR;
    }
    Tcl_Obj *r = Tcl_NewListObj(0, nullptr);
    int kind = QvfsArchive_kind(a);
    Tcl_ListObjAppendElement(nullptr, r, str("-type"));
    Tcl_ListObjAppendElement(nullptr, r,
                             str(kind == QVFS_ARCHIVE_FILE     ? "file"
                                 : kind == QVFS_ARCHIVE_MEMORY ? "memory"
                                                               : "unknown"));
    // When a file archive has no path, the "-file" pair is left out altogether; the other branch
    // is for memory archives only, so no "-length" appears in its place.
    if (Tcl_Obj *path = kind == QVFS_ARCHIVE_FILE ? QvfsArchive_path(a) : nullptr) {
      Tcl_ListObjAppendElement(nullptr, r, str("-file"));
      Tcl_ListObjAppendElement(nullptr, r, path);
    } else if (kind == QVFS_ARCHIVE_MEMORY) {
      Tcl_ListObjAppendElement(nullptr, r, str("-length"));
      Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(QvfsArchive_dataLength(a)));
    }
    Tcl_ListObjAppendElement(nullptr, r, str("-count"));
    // Adjusting by 0 leaves the count unchanged and just returns it. Closing an entry channel
    // adjusts the same count by -1.
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(QvfsArchive_adjustOpenCount(a, 0)));
    Tcl_ListObjAppendElement(nullptr, r, str("-volume"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(QvfsArchive_isVolume(a)));
    Tcl_ListObjAppendElement(nullptr, r, str("-public"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(QvfsArchive_isPublic(a)));
    Tcl_ListObjAppendElement(nullptr, r, str("-case"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(QvfsArchive_isCaseSensitive(a)));
    // This gives back the reference from Qvfs_findMount and must stay after the last read of the
    // archive. The path appended above survives because the list holds its own reference to it.
    QvfsArchive_release(a);
    Tcl_SetObjResult(interp, r);
    return TCL_OK;
  }
  Tcl_ResetResult(interp);
  if (objc == 3) {
    return Qvfs_mountFile(interp, objv[1], objv[2], nullptr, 0, 1) ? TCL_OK : TCL_ERROR;
  }
  static const char *const options[] = {"-file", "-data", nullptr};
  int index = 0;
  // Flags of 0 let Tcl accept unique abbreviations, so "-d" selects index 1. On a mismatch Tcl
  // leaves the message in the interpreter.
  if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK)
    return TCL_ERROR;
  if (index == 0) {
    return Qvfs_mountFile(interp, objv[2], objv[3], nullptr, 0, 1) ? TCL_OK : TCL_ERROR;
  }
  Tcl_Size length = 0;
  unsigned char *bytes = Tcl_GetBytesFromObj(nullptr, objv[2], &length);
  // Tcl_GetBytesFromObj yields null when the value has characters that don't fit in a byte. The
  // upper bound keeps the cast to int32_t below from changing the length.
  if (!bytes || length == 0 || length > INT32_MAX) return TCL_ERROR;
  // These bytes belong to the Tcl value, which can be freed or change its representation once the
  // command returns, so the mount must not go on reading them in place.
  return Qvfs_mountMemoryCopy(interp, bytes, int32_t(length), objv[3], nullptr, 0, 1) ? TCL_OK
                                                                                      : TCL_ERROR;
}

int unmountCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "mountdir");
    return TCL_ERROR;
  }
  return Qvfs_unmount(interp, objv[1]);
}

int existsCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "filename");
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp,
                   Tcl_NewBooleanObj(Qvfs_lookup(objv[1], nullptr, nullptr, nullptr) != nullptr));
  return TCL_OK;
}

int infoCommand(void *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "filename");
    return TCL_ERROR;
  }
  const char *id = nullptr;
  QvfsArchive *archive = nullptr;
  // The archive comes back with a reference that both exits below release.
  QvfsNode *node = Qvfs_lookup(objv[1], &archive, &id, nullptr);
  // An unknown path is not an error here: the command succeeds without setting a result, unlike an
  // invalid id given to the mount command.
  if (!node) {
    QvfsArchive_release(archive);
    return TCL_OK;
  }
  Tcl_ResetResult(interp);
  Tcl_Obj *r = Tcl_NewListObj(0, nullptr);
  int kind = QvfsNode_kind(node);
  Tcl_ListObjAppendElement(nullptr, r, str("-type"));
  Tcl_ListObjAppendElement(nullptr, r,
                           str(kind == QVFS_NODE_DIRECTORY ? "directory"
                               : kind == QVFS_NODE_FILE    ? "file"
                                                           : "unknown"));
  if (kind == QVFS_NODE_FILE) {
    Tcl_ListObjAppendElement(nullptr, r, str("-size"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(QvfsNode_size(node)));
    Tcl_ListObjAppendElement(nullptr, r, str("-compsize"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(QvfsNode_compressedSize(node)));
    Tcl_ListObjAppendElement(nullptr, r, str("-offset"));
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewWideIntObj(QvfsNode_offset(node)));
  }
  Tcl_ListObjAppendElement(nullptr, r, str("-archive"));
  // A missing id becomes an empty element, so the list keeps its even number of elements and can
  // still be read as key and value pairs.
  Tcl_ListObjAppendElement(nullptr, r, str(id ? id : ""));
  // Released only now because the node and the id were read up to this point and may not outlive
  // the archive.
  QvfsArchive_release(archive);
  Tcl_SetObjResult(interp, r);
  return TCL_OK;
}

}  // namespace

extern "C" int Qvfs_packageInit(Tcl_Interp *interp) {
  // Safe interpreters are refused before any command is created, since mounting would give their
  // scripts a way to read files.
  if (!interp || Tcl_IsSafe(interp)) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::qvfs::mount", mountCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::qvfs::unmount", unmountCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::qvfs::exists", existsCommand, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::qvfs::info", infoCommand, nullptr, nullptr);
  Tcl_PkgProvideEx(interp, "qvfs", "2.2", nullptr);
  return TCL_OK;
}

namespace {
// Dispose hook set by Qvfs_mountBuffer: its context is the retained array, and one call drops
// exactly that one reference.
void releaseByteArray(qvfs::Bytes *b) {
  ZynByteArray_release(static_cast<ZynByteArray *>(b->context));
}
}  // namespace

extern "C" QvfsArchive *Qvfs_mountBuffer(Tcl_Interp *interp, ZynByteArray *bytes,
                                         Tcl_Obj *mountPoint, const unsigned char *password,
                                         int passwordLength, int isPublic) {
  // The archive reads the array's bytes in place and keeps the array alive through a retained
  // reference, dropped with the mount.
  uint64_t length = ZynByteArray_length(bytes);
  // The mount call takes a 32-bit signed length, so a longer array is refused before anything is
  // retained.
  if (length > INT32_MAX) return nullptr;
  ZynByteArray *held = bytes ? ZynByteArray_retain(bytes) : nullptr;
  QvfsArchive *a =
      Qvfs_mountStaticMemory(interp, static_cast<const unsigned char *>(ZynByteArray_data(bytes)),
                             int32_t(length), mountPoint, password, passwordLength, isPublic);
  // Ownership of the reference moves to the archive's byte holder, whose dispose hook drops it
  // later. If the mount fails, it is dropped right here instead, so each retain is matched by one
  // release.
  if (a && held && a->bytes) {
    a->bytes->context = held;
    a->bytes->dispose = releaseByteArray;
  } else if (held) {
    ZynByteArray_release(held);
  }
  return a;
}

extern "C" void Qvfs_setVfsRootSource(Tcl_Obj *(*vfsRoot)(void)) { gVfsRoot = vfsRoot; }

extern "C" void Qvfs_setCoreArchive(const unsigned char *bytes, int32_t length) {
  gCoreBytes = bytes;
  // A null pointer or a negative length is stored as length 0, so the length is never negative.
  gCoreLength = bytes && length > 0 ? length : 0;
}

// The result carries one reference that the caller must release. The base is only borrowed: its
// count is the same afterwards as before.
extern "C" Tcl_Obj *Qvfs_joinPath(Tcl_Obj *base, int count, const char *const parts[]) {
  // Tcl's join keeps the values it is handed alive when they come with no reference, so each
  // one is held here and released once the result holds what it needs.
  constexpr int kMax = 8;
  if (count < 0 || count > kMax || (!base && count == 0)) return nullptr;
  Tcl_Obj *elems[kMax] = {};
  for (int i = 0; i < count; ++i) {
    elems[i] = Tcl_NewStringObj(parts[i], -1);
    Tcl_IncrRefCount(elems[i]);
  }
  if (base) Tcl_IncrRefCount(base);
  // Without a base the first part takes its role: for three parts, elems[0] is the base and the
  // remaining two are joined to it.
  Tcl_Obj *joined = base ? Tcl_FSJoinToPath(base, count, elems)
                         : Tcl_FSJoinToPath(elems[0], count - 1, elems + 1);
  // Taken before the inputs are released, so the result survives even if it is one of them or
  // refers to them.
  Tcl_IncrRefCount(joined);
  for (int i = 0; i < count; ++i) Tcl_DecrRefCount(elems[i]);
  if (base) Tcl_DecrRefCount(base);
  return joined;
}

// Mounts the archive at "modules/<name>" below the root and returns 0 on success or 1 on failure.
// As static memory the bytes are read in place, so they must outlive the mount.
extern "C" int Qvfs_mountModuleArchive(Tcl_Interp *interp, const char *name,
                                       const unsigned char *bytes, int32_t length) {
  if (!name || !*name || !gVfsRoot) return 1;
  Tcl_Obj *root = gVfsRoot();
  if (!root) return 1;
  const char *parts[] = {"modules", name};
  Tcl_Obj *mp = Qvfs_joinPath(root, 2, parts);
  QvfsArchive *a = Qvfs_mountStaticMemory(interp, bytes, length, mp, nullptr, 0, 0);
  // Drops the reference that Qvfs_joinPath handed over; the root itself is not released here.
  Tcl_DecrRefCount(mp);
  return a ? 0 : 1;
}

extern "C" int Qvfs_mountVfsType(Tcl_Interp *interp, Tcl_Obj *type, Tcl_Obj *mountPoint) {
  struct TypeName {
    const char *name;
  };
  // Tcl steps through this table by sizeof(TypeName) until the null name, and may cache its
  // address inside the type value, so it must be static and keep its terminator.
  static const TypeName types[] = {{"core"}, {"extensions"}, {nullptr}};
  int index = 0;
  // A null type skips the lookup and leaves index at 0, which means "core".
  if (type && Tcl_GetIndexFromObjStruct(interp, type, types, sizeof(TypeName), "vfstype", 0,
                                        &index) != TCL_OK)
    return 1;
  // "extensions" is a recognised name with index 1, but it ends here with 1 as well; only "core"
  // with its bytes already set goes on to the mount.
  if (index != 0 || !gCoreBytes) return 1;
  return Qvfs_mountStaticMemory(interp, gCoreBytes, gCoreLength, mountPoint, nullptr, 0, 0) ? 0 : 1;
}
