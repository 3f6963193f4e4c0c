// Shared inside the qvfs library: Tcl allocator wrappers, the archive and node records, and the
// entry and memory channel constructors.
#pragma once

#include <tcl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "qvfs/crypto.h"
#include "qvfs/qvfs.h"

namespace qvfs {

// Zero-byte requests still get a block, so a null result always means exhaustion.
inline void *alloc(size_t n) { return Tcl_AttemptAlloc(n ? n : 1); }
inline void *realloc(void *p, size_t n) { return Tcl_AttemptRealloc(p, n ? n : 1); }
inline void release(void *p) {
  if (p) Tcl_Free(p);
}
inline char *copyString(const char *s, Tcl_Size n) {
  if (n < 0) n = 0;
  char *r = static_cast<char *>(alloc(size_t(n) + 1));
  if (!r) return nullptr;
  if (n) std::memcpy(r, s, size_t(n));
  r[n] = 0;
  return r;
}

// Channel procedures for what the library's channels never do: no descriptor to watch or hand
// out, no blocking to change, no thread state, no truncation.
inline void channelNoWatch(void *, int) {}
inline int channelNoHandle(void *, int, void **) { return TCL_ERROR; }
inline int channelAcceptBlockMode(void *, int) { return 0; }
inline void channelNoThreadAction(void *, int) {}
inline int channelRefuseTruncate(void *, long long) { return EINVAL; }

inline uint16_t le16(const unsigned char *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const unsigned char *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Bytes of a memory archive: used in place (borrowed) or owned and freed with the last holder.
struct Bytes {
  std::atomic<int> refs{1};
  const unsigned char *data = nullptr;
  int64_t length = 0;
  void (*dispose)(Bytes *) = nullptr;
  void *context = nullptr;
};
void Bytes_release(Bytes *b);

}  // namespace qvfs

struct QvfsNode {
  int32_t kind = QVFS_NODE_NEW;
  const char *name = nullptr;  // the key string of the parent's table entry
  int32_t nameLength = 0;
  Tcl_HashTable *children = nullptr;
  int64_t offset = 0;  // base + local header offset
  int64_t size = 0;
  int64_t compressedSize = 0;
  uint32_t crc = 0;
};

namespace qvfs {
// Nodes of one archive come from chunks freed together with it: a mount of many entries then
// costs one allocation per few hundred names instead of one per name.
struct NodeChunk {
  static constexpr int kNodes = 256;
  NodeChunk *next;
  int used;
  QvfsNode nodes[kNodes];
};
}  // namespace qvfs

struct QvfsArchive {
  // The mount table holds one reference and every open entry channel one more, so an archive
  // outlives the exit handler while a channel still reads it.
  std::atomic<int> refs{1};
  int32_t kind = 0;
  qvfs::Bytes *bytes = nullptr;
  Tcl_Obj *path = nullptr;
  char *mountPoint = nullptr;
  Tcl_Size mountPointLength = 0;
  unsigned char *password = nullptr;
  int passwordLength = 0;
  int64_t start = 0;
  int64_t plainSize = 0;
  int64_t base = 0;
  int64_t directoryStart = 0;
  int64_t streamEnd = 0;  // end of the end record: nothing of the ZIP lies beyond it
  // The archive stream as addressable bytes (memory archives, and native files mapped at
  // mount), or null: entries then read straight from memory instead of through a stream.
  const unsigned char *direct = nullptr;
  int64_t directLength = 0;
  void *mapping = nullptr;
  size_t mappingLength = 0;
  int32_t isVolume = 0;
  int32_t isPublic = 0;
  int32_t caseSensitive = 1;
  std::atomic<int> openCount{0};
  char *mountId = nullptr;
  qvfs::NodeChunk *chunks = nullptr;
  QvfsNode root;
};

namespace qvfs {

// zlib's crc32, faster on large blocks.
uint32_t crc32(uint32_t crc, const unsigned char *data, size_t length);
// Copies n bytes to dst and returns the CRC continued over them.
uint32_t copyCrc32(uint32_t crc, unsigned char *dst, const unsigned char *src, size_t n);

void Archive_retain(QvfsArchive *a);
void Archive_release(QvfsArchive *a);
// Registers the file system once; false when the process-wide state cannot be had.
bool ensureRegistered();
const Tcl_Filesystem *filesystem();
// Tree walk without creating: the node or null. Callers hold the mount lock.
QvfsNode *Tree_find(QvfsNode *root, const char *path, Tcl_Size length);
// Finds the node of a normalised path across all mounts (mount lock held by the caller).
QvfsNode *lookupLocked(const char *path, Tcl_Size length, QvfsArchive **archive,
                       const char **mountId, int *containing);
// The mount lock guards the table, the trees and the archive records' mount state.
void lockMounts();
void unlockMounts();
// Mounts in mount order, and the node of a normalised path in one mount (contains: the path
// lies at or below its mount point); callers hold the mount lock.
int mountCountLocked();
QvfsArchive *mountAtLocked(int index);
QvfsNode *nodeInMount(QvfsArchive *archive, const char *path, Tcl_Size length, bool *contains);
// Visits every mount in table order under the mount lock.
void forEachMount(void (*visit)(QvfsArchive *, void *), void *context);
void configureArchiveChannel(Tcl_Channel chan);

enum EntryMode { ENTRY_STORED = 0, ENTRY_DEFLATED = 1, ENTRY_METHOD93 = 2 };

}  // namespace qvfs

// A new readable entry channel over the stream (which it then owns), counted in the archive's
// open channels; null leaves the stream to the caller.
Tcl_Channel QvfsEntryChannel_new(QvfsArchive *archive, Tcl_Channel stream, Tcl_Obj *name,
                                 int64_t dataStart, int64_t size, int64_t compressedSize, int mode,
                                 uint32_t crc);
// The same over the archive's direct bytes (no stream): data is the entry's first data byte.
Tcl_Channel QvfsEntryChannel_newDirect(QvfsArchive *archive, const unsigned char *data,
                                       Tcl_Obj *name, int64_t size, int64_t compressedSize,
                                       int mode, uint32_t crc);
// A new readable and writable memory channel; positive length with bytes borrows them.
Tcl_Channel QvfsMemChannel_new(const unsigned char *bytes, int64_t length);
