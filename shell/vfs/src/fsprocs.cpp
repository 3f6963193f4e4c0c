// The "qvfs" record of Tcl's virtual file system: which paths belong to a mount, stat, access,
// glob listings, and opening an entry (local header, then an entry channel over a fresh stream).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "qvfs_internal.h"

namespace {

std::mutex gListingMutex;  // held while mount points are listed for glob

using qvfs::isSep;

const char *normalized(Tcl_Obj *path, Tcl_Size *n) {
  if (!path) return nullptr;
  Tcl_Obj *norm = Tcl_FSGetNormalizedPath(nullptr, path);
  if (!norm) return nullptr;
  return Tcl_GetStringFromObj(norm, n);
}

// What a caller needs of a node once the mount lock is dropped.
struct Found {
  int kind = 0;
  int64_t size = 0;
  int64_t compressedSize = 0;
  int64_t offset = 0;
  uint32_t crc = 0;
  int containing = 0;

  void take(const QvfsNode *node) {
    kind = node->kind;
    size = node->size;
    compressedSize = node->compressedSize;
    offset = node->offset;
    crc = node->crc;
  }
};

bool find(Tcl_Obj *path, Found *out) {
  if (!qvfs::ensureRegistered()) return false;
  Tcl_Size n = 0;
  const char *p = normalized(path, &n);
  if (!p) return false;
  qvfs::lockMounts();
  QvfsNode *node = qvfs::lookupLocked(p, n, nullptr, &out->containing);
  if (node) out->take(node);
  qvfs::unlockMounts();
  return node != nullptr;
}

int pathInFs(Tcl_Obj *path, void **clientData) {
  Found f;
  if (find(path, &f)) {
    *clientData = nullptr;
    return TCL_OK;
  }
  if (f.containing > 0) {
    *clientData = nullptr;
    return TCL_OK;
  }
  return -1;
}

Tcl_Obj *separator(Tcl_Obj *) { return Tcl_NewStringObj("/", 1); }

int statProc(Tcl_Obj *path, Tcl_StatBuf *buf) {
  Found f;
  if (!find(path, &f)) return -1;
  std::memset(buf, 0, sizeof *buf);
  if (f.kind == QVFS_NODE_DIRECTORY) {
    buf->st_mode = S_IFDIR;
  } else if (f.kind == QVFS_NODE_FILE) {
    buf->st_mode = S_IFREG;
    buf->st_size = f.size;
  }
  return 0;
}

int accessProc(Tcl_Obj *path, int mode) {
  Found f;
  if (!find(path, &f)) return -1;
  return (mode & (W_OK | X_OK)) ? -1 : 0;
}

// Names beginning with "." are hidden, as in the native file system: listed only when the
// pattern begins with "." too, and with the hidden permission asked for, only they are listed.
bool passesHidden(const char *name, const char *pattern, Tcl_GlobTypeData *types) {
  bool hidden = name[0] == '.';
  if (types && (types->perm & TCL_GLOB_PERM_HIDDEN)) return hidden;
  return !hidden || pattern[0] == '.';
}

bool passesTypes(int kind, Tcl_GlobTypeData *types) {
  if (!types || types->type == 0) return true;
  if (kind == QVFS_NODE_DIRECTORY) return (types->type & TCL_GLOB_TYPE_DIR) != 0;
  if (kind == QVFS_NODE_FILE) return (types->type & TCL_GLOB_TYPE_FILE) != 0;
  return false;
}

struct MountListing {
  Tcl_Interp *interp;
  Tcl_Obj *result;
  const char *dir;
  Tcl_Size dirLength;
  const char *pattern;
};

void listMountPoint(QvfsArchive *a, void *context) {
  auto *l = static_cast<MountListing *>(context);
  if (!a->mountPoint || a->mountPointLength == 0) return;
  Tcl_Size last = -1;
  for (Tcl_Size i = 0; i < a->mountPointLength; ++i)
    if (a->mountPoint[i] == '/') last = i;
  if (last < 0) return;
  // The root directory "/" is the parent of "/x".
  Tcl_Size parentLength = last == 0 ? 1 : last;
  if (parentLength != l->dirLength) return;
  for (Tcl_Size i = 0; i < parentLength; ++i) {
    char x = a->mountPoint[i], y = l->dir[i];
    if (x != y && !(isSep(x) && isSep(y))) return;
  }
  const char *leaf = a->mountPoint + last + 1;
  if (l->pattern && !Tcl_StringCaseMatch(leaf, l->pattern, 0)) return;
  Tcl_ListObjAppendElement(l->interp, l->result,
                           Tcl_NewStringObj(a->mountPoint, a->mountPointLength));
}

int matchProc(Tcl_Interp *interp, Tcl_Obj *result, Tcl_Obj *dirPath, const char *pattern,
              Tcl_GlobTypeData *types) {
  if (!qvfs::ensureRegistered()) return TCL_OK;
  Tcl_Size n = 0;
  const char *dir = normalized(dirPath, &n);
  if (!dir) return TCL_OK;
  if (types && (types->type & TCL_GLOB_TYPE_MOUNT)) {
    std::lock_guard<std::mutex> lock(gListingMutex);
    MountListing l{interp, result, dir, n, pattern};
    qvfs::forEachMount(listMountPoint, &l);
    return TCL_OK;
  }
  // Names are gathered under the mount lock; list values are made after it is dropped, since
  // Tcl may call back into this file system while handling them.
  Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(names);
  bool self = false;
  qvfs::lockMounts();
  QvfsNode *node = qvfs::lookupLocked(dir, n, nullptr, nullptr);
  if (node && !pattern) {
    self = passesTypes(node->kind, types);
  } else if (node) {
    // Mounts at one point show the union of their trees: list the directory of every mount
    // that has it, each name once.
    Tcl_HashTable seen;
    Tcl_InitHashTable(&seen, TCL_STRING_KEYS);
    for (int i = 0, count = qvfs::mountCountLocked(); i < count; ++i) {
      bool contains = false;
      QvfsNode *d = qvfs::nodeInMount(qvfs::mountAtLocked(i), dir, n, &contains);
      if (!d || d->kind != QVFS_NODE_DIRECTORY || !d->children) continue;
      Tcl_HashSearch search;
      for (Tcl_HashEntry *e = Tcl_FirstHashEntry(d->children, &search); e;
           e = Tcl_NextHashEntry(&search)) {
        auto *child = static_cast<QvfsNode *>(Tcl_GetHashValue(e));
        if (!Tcl_StringCaseMatch(child->name, pattern, 0) || !passesTypes(child->kind, types) ||
            !passesHidden(child->name, pattern, types))
          continue;
        int isNew = 0;
        Tcl_CreateHashEntry(&seen, child->name, &isNew);
        if (isNew)
          Tcl_ListObjAppendElement(nullptr, names,
                                   Tcl_NewStringObj(child->name, child->nameLength));
      }
    }
    Tcl_DeleteHashTable(&seen);
    // The native file system also lists every directory's "." and "..", which archives do not
    // hold: they come only where a hidden name would.
    for (const char *special : {".", ".."}) {
      if (node->kind == QVFS_NODE_DIRECTORY && Tcl_StringCaseMatch(special, pattern, 0) &&
          passesTypes(QVFS_NODE_DIRECTORY, types) && passesHidden(special, pattern, types))
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(special, -1));
    }
  }
  qvfs::unlockMounts();
  // Results keep the form in which the caller gave the directory, as Tcl's native file system
  // gives them: that path, a "/" unless it is empty or ends in one, then the name. Tcl derives
  // -tails and paths relative to the working directory from this form.
  Tcl_Size prefixLength = 0;
  const char *prefix = Tcl_GetStringFromObj(dirPath, &prefixLength);
  bool separate = prefixLength > 0 && prefix[prefixLength - 1] != '/';
  if (self) Tcl_ListObjAppendElement(interp, result, dirPath);
  Tcl_Size count = 0;
  Tcl_Obj **items = nullptr;
  Tcl_ListObjGetElements(nullptr, names, &count, &items);
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Obj *full = Tcl_NewStringObj(prefix, prefixLength);
    if (separate) Tcl_AppendToObj(full, "/", 1);
    Tcl_AppendObjToObj(full, items[i]);
    Tcl_ListObjAppendElement(interp, result, full);
  }
  Tcl_DecrRefCount(names);
  return TCL_OK;
}

Tcl_Obj *listVolumes() { return nullptr; }

Tcl_Channel openProc(Tcl_Interp *interp, Tcl_Obj *path, int mode, int permissions) {
  return Qvfs_openEntry(interp, path, mode, permissions);
}

const Tcl_Filesystem kFilesystem = {
    "qvfs",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    pathInFs,
    nullptr,  // dupInternalRep
    nullptr,  // freeInternalRep
    nullptr,  // internalToNormalized
    nullptr,  // createInternalRep
    nullptr,  // normalizePath
    nullptr,  // filesystemPathType
    separator,
    statProc,
    accessProc,
    openProc,
    matchProc,
    nullptr,  // utime
    nullptr,  // link
    listVolumes,
    nullptr,  // fileAttrStrings
    nullptr,  // fileAttrsGet
    nullptr,  // fileAttrsSet
    nullptr,  // createDirectory
    nullptr,  // removeDirectory
    nullptr,  // deleteFile
    nullptr,  // copyFile
    nullptr,  // renameFile
    nullptr,  // copyDirectory
    nullptr,  // lstat
    nullptr,  // loadFile
    nullptr,  // getCwd
    nullptr,  // chdir
};

void setMessage(Tcl_Interp *interp, Tcl_Obj *msg) {
  if (!interp) {
    Tcl_BounceRefCount(msg);
    return;
  }
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, msg);
}

}  // namespace

namespace qvfs {
const Tcl_Filesystem *filesystem() { return &kFilesystem; }
}  // namespace qvfs

extern "C" QvfsNode *Qvfs_lookup(Tcl_Obj *path, QvfsArchive **archiveOut, const char **mountIdOut,
                                 int *containingOut) {
  if (archiveOut) *archiveOut = nullptr;
  if (mountIdOut) *mountIdOut = nullptr;
  if (containingOut) *containingOut = 0;
  if (!qvfs::ensureRegistered()) return nullptr;
  Tcl_Size n = 0;
  const char *p = normalized(path, &n);
  if (!p) return nullptr;
  QvfsArchive *archive = nullptr;
  qvfs::lockMounts();
  QvfsNode *node = qvfs::lookupLocked(p, n, &archive, containingOut);
  // The node lives as long as its archive: a caller that wants more than "found or not" holds
  // the archive, taken before another thread can unmount it.
  if (archiveOut) {
    qvfs::Archive_retain(archive);
    *archiveOut = archive;
    if (mountIdOut && archive) *mountIdOut = archive->mountId;
  }
  qvfs::unlockMounts();
  return node;
}

extern "C" Tcl_Channel Qvfs_openEntry(Tcl_Interp *interp, Tcl_Obj *path, int mode, int) {
  if (!qvfs::ensureRegistered() || !path) return nullptr;
  // Entries are read-only: refuse writing modes here rather than hand out a channel that
  // fails on its first write.
  if (mode & (O_WRONLY | O_RDWR | O_APPEND | O_CREAT | O_TRUNC)) {
    Tcl_SetErrno(EROFS);
    if (interp) {
      Tcl_ResetResult(interp);
      const char *why = Tcl_PosixError(interp);  // also sets the POSIX error code
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(path), why));
    }
    return nullptr;
  }
  Tcl_Size n = 0;
  const char *p = normalized(path, &n);
  QvfsArchive *archive = nullptr;
  Found f;
  if (p) {
    qvfs::lockMounts();
    if (QvfsNode *node = qvfs::lookupLocked(p, n, &archive, nullptr)) {
      f.take(node);
      // The channel to be is counted while the archive is still in the table, so an unmount in
      // another thread sees it and refuses.
      qvfs::Archive_retain(archive);
      QvfsArchive_adjustOpenCount(archive, 1);
    }
    qvfs::unlockMounts();
  }
  if (!archive) {
    setMessage(interp, Tcl_NewStringObj("file not found in archive", -1));
    return nullptr;
  }
  Tcl_Channel result = nullptr;
  Tcl_Channel stream = nullptr;
  const char *failure = nullptr;
  unsigned char h[30];
  int method = 0;
  int64_t dataStart = 0;
  if (f.kind == QVFS_NODE_DIRECTORY) {
    setMessage(interp, Tcl_ObjPrintf("couldn't open \"%s\": illegal operation on a directory",
                                     Tcl_GetString(path)));
    goto done;
  }
  if (qvfs::Archive_isPositional(archive)) {
    if (f.offset < 0 || f.offset + 30 > archive->streamEnd ||
        qvfs::Archive_readAt(archive, f.offset, h, 30) != 30) {
      failure = "invalid local header";
      goto done;
    }
  } else {
    stream = QvfsArchive_openChannel(archive);
    if (!stream) {
      failure = "failed to open device channel";
      goto done;
    }
    if (f.offset < 0 || f.offset + 30 > archive->streamEnd ||
        Tcl_Seek(stream, f.offset, SEEK_SET) != f.offset ||
        Tcl_Read(stream, reinterpret_cast<char *>(h), 30) != 30) {
      failure = "invalid local header";
      goto done;
    }
  }
  if (qvfs::le32(h) != 0x04034b50u) {
    failure = "invalid local header";
    goto done;
  }
  method = qvfs::le16(h + 8);
  dataStart = f.offset + 30 + qvfs::le16(h + 26) + qvfs::le16(h + 28);
  {
    int entryMode = method == 0 ? qvfs::ENTRY_STORED : method == 8 ? qvfs::ENTRY_DEFLATED : -1;
    // Sizes come from the central directory (streamed entries have zeros in the local
    // header); data reaching past the archive's end is refused rather than read short.
    int64_t stored = entryMode == qvfs::ENTRY_STORED ? f.size : f.compressedSize;
    if (entryMode == qvfs::ENTRY_STORED && f.compressedSize != f.size) entryMode = -1;
    if (entryMode < 0 || dataStart + stored > archive->streamEnd) {
      failure = "failed to initialize zchannel";
      goto done;
    }
    Tcl_Obj *name = Qvfs_uniqueName("zchan");
    Tcl_IncrRefCount(name);
    result = QvfsEntryChannel_new(archive, stream, name, dataStart, f.size, f.compressedSize,
                                  entryMode, f.crc);
    Tcl_DecrRefCount(name);
    if (!result) failure = "failed to initialize zchannel";
  }
done:
  if (failure) setMessage(interp, Tcl_NewStringObj(failure, -1));
  if (!result) {
    if (stream) Tcl_CloseEx(nullptr, stream, 0);
    QvfsArchive_adjustOpenCount(archive, -1);
  }
  qvfs::Archive_release(archive);
  return result;
}
