/* The qvfs archive file system: ZIP archives (files, memory, encrypted) mounted read-only into
 * Tcl's virtual file system, their entry channels, and the qvfs Tcl package. */
#ifndef QVFS_QVFS_H
#define QVFS_QVFS_H

#include <tcl.h>

#include "qvfs/crypto.h"
#include "zynsal/base.h"

ZYN_BEGIN_DECLS

typedef struct QvfsArchive QvfsArchive;
typedef struct QvfsNode QvfsNode;
typedef struct ZynByteArray ZynByteArray;

/* Archive kinds and node kinds reported by the accessors. */
enum { QVFS_ARCHIVE_MEMORY = 1, QVFS_ARCHIVE_FILE = 2 };
enum { QVFS_NODE_NEW = 0, QVFS_NODE_DIRECTORY = 1, QVFS_NODE_FILE = 2 };

/* Mounting. With isPublic 1 the mount id is "qvfs<n>" and becomes the interpreter's result;
 * with 0 it is "ifs<n>" and interp may be null. A password (length > 0) mounts an encrypted
 * archive. Each returns the new archive (owned by the mount table) or null, with a message in
 * interp where one is defined. */
QvfsArchive *Qvfs_mountFile(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint,
                            const unsigned char *password, int passwordLength, int isPublic);
/* Retains the byte array for the life of the mount. */
QvfsArchive *Qvfs_mountBuffer(Tcl_Interp *interp, ZynByteArray *bytes, Tcl_Obj *mountPoint,
                              const unsigned char *password, int passwordLength, int isPublic);
/* Uses the bytes in place: they must outlive the mount. */
QvfsArchive *Qvfs_mountStaticMemory(Tcl_Interp *interp, const unsigned char *bytes, int32_t length,
                                    Tcl_Obj *mountPoint, const unsigned char *password,
                                    int passwordLength, int isPublic);
/* Mounts a private copy of the bytes, freed with the mount. */
QvfsArchive *Qvfs_mountMemoryCopy(Tcl_Interp *interp, const unsigned char *bytes, int32_t length,
                                  Tcl_Obj *mountPoint, const unsigned char *password,
                                  int passwordLength, int isPublic);
/* Mounts the bytes in place, internal, at <VFS root>/modules/<name>; 0 on success, 1 on
 * failure (also while no VFS root is available, see Qvfs_setVfsRootSource). */
int Qvfs_mountModuleArchive(Tcl_Interp *interp, const char *name, const unsigned char *bytes,
                            int32_t length);
/* Mounts the built-in archive of a type ("core"; "extensions" has none) at the mount point,
 * internal, in place; 0 on success, 1 on failure. */
int Qvfs_mountVfsType(Tcl_Interp *interp, Tcl_Obj *type, Tcl_Obj *mountPoint);
/* TCL_OK, or TCL_ERROR with a message (unknown id, open entry channels). */
int Qvfs_unmount(Tcl_Interp *interp, Tcl_Obj *mountId);

/* What the file system needs of the program above it, handed down at start-up: the function
 * that gives the VFS root (asked at each module mount; null: none), and the bytes of the built-in
 * core archive (used in place, so they must live as long as the process). */
void Qvfs_setVfsRootSource(Tcl_Obj *(*vfsRoot)(void));
void Qvfs_setCoreArchive(const unsigned char *bytes, int32_t length);

/* Queries. Another thread may unmount at any time, so what they find is held by a reference:
 * release it with QvfsArchive_release; nodes and mount ids stay valid while it is held. */
/* The archive with a new reference, or null. */
QvfsArchive *Qvfs_findMount(const char *mountId);
void QvfsArchive_release(QvfsArchive *archive);
/* The number of mounts; with a list, every mount id is appended to it. */
int Qvfs_listMountIds(Tcl_Interp *interp, Tcl_Obj *list);
/* The node of a path inside a mounted archive, or null. The outs (each optional) receive the
 * archive with a new reference, its mount id (valid with that reference; null without
 * archiveOut) and the number of mount points containing the path. Without archiveOut the node
 * only tells whether the path was found: it must not be read. */
QvfsNode *Qvfs_lookup(Tcl_Obj *path, QvfsArchive **archiveOut, const char **mountIdOut,
                      int *containingOut);
/* A new read-only entry channel (not registered in any interpreter), or null with a message. */
Tcl_Channel Qvfs_openEntry(Tcl_Interp *interp, Tcl_Obj *path, int mode, int permissions);
/* A new string value: the prefix and the next number of the process-wide name counter. */
Tcl_Obj *Qvfs_uniqueName(const char *prefix);
/* A new channel positioned at the start of the archive stream (decrypting when encrypted). */
Tcl_Channel QvfsArchive_openChannel(QvfsArchive *archive);
/* Adds delta to the open channel count (never below 0) and returns it; delta 0 reads it. */
int QvfsArchive_adjustOpenCount(QvfsArchive *archive, int delta);

/* Joins the components below base (null: the components alone) into a new path value holding one
 * reference for the caller. Every value handed to Tcl is released, so nothing leaks. */
Tcl_Obj *Qvfs_joinPath(Tcl_Obj *base, int count, const char *const parts[]);

/* Accessors (0 or null for a null object). */
int QvfsArchive_kind(const QvfsArchive *archive);
/* A new value of the archive file's normalised path (no reference held), or null. */
Tcl_Obj *QvfsArchive_path(const QvfsArchive *archive);
const char *QvfsArchive_mountId(const QvfsArchive *archive);
int64_t QvfsArchive_dataLength(const QvfsArchive *archive);
int QvfsArchive_isVolume(const QvfsArchive *archive);
int QvfsArchive_isPublic(const QvfsArchive *archive);
int QvfsArchive_isCaseSensitive(const QvfsArchive *archive);
int QvfsNode_kind(const QvfsNode *node);
int64_t QvfsNode_size(const QvfsNode *node);
int64_t QvfsNode_compressedSize(const QvfsNode *node);
int64_t QvfsNode_offset(const QvfsNode *node);

/* Package init of "qvfs" 2.2 (no safe init): the ::qvfs:: commands. */
int Qvfs_packageInit(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
