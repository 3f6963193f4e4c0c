// Shared inside the qvfs library: Tcl allocator wrappers, the archive and node records, the entry
// and memory channel constructors, and (namespace qvfs::detail) the seams the tests reach.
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

inline bool isSep(char c) { return c == '/' || c == '\\'; }

// Writes v in decimal without leading zeros, NUL-terminated at the end of the buffer, and
// returns where the digits start.
inline char *decimal(char (&buf)[24], uint64_t v) {
  char *at = buf + sizeof buf - 1;
  *at = 0;
  do {
    *--at = char('0' + v % 10);
    v /= 10;
  } while (v);
  return at;
}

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
  // The normalised path of a file archive as text: Tcl values cannot be shared between
  // threads, so every user makes a value of its own from it.
  char *path = nullptr;
  Tcl_Size pathLength = 0;
  char *mountPoint = nullptr;
  Tcl_Size mountPointLength = 0;
  unsigned char *password = nullptr;
  int passwordLength = 0;
  int64_t start = 0;
  int64_t plainSize = 0;
  int64_t base = 0;
  int64_t directoryStart = 0;
  int64_t streamEnd = 0;  // end of the end record: nothing of the ZIP lies beyond it
  // Where entries are read without a Tcl channel: the bytes of a memory archive in place, or a
  // descriptor of a native archive file read with positional reads. A file is never mapped: one
  // rewritten or truncated under a mount must give read errors, not a fault on the next access.
  // Encrypted archives and archives inside other file systems have neither and read through a
  // fresh archive stream per entry.
  const unsigned char *memory = nullptr;
  int fd = -1;
  int64_t sourceLength = 0;  // bytes of the memory, or of the file when it was mounted
  int32_t isVolume = 0;
  int32_t isPublic = 0;
  int32_t caseSensitive = 1;
  std::atomic<int> openCount{0};
  char *mountId = nullptr;
  qvfs::NodeChunk *chunks = nullptr;
  QvfsNode root;
};

namespace qvfs {

void Archive_retain(QvfsArchive *a);
void Archive_release(QvfsArchive *a);
// True when entries are read from the archive's memory or descriptor, without a stream.
inline bool Archive_isPositional(const QvfsArchive *a) { return a->memory || a->fd >= 0; }
// Copies up to n bytes at an offset of the archive stream of a positional archive; the count
// copied (short only at the end of the data), or -1 with errno set.
int64_t Archive_readAt(const QvfsArchive *a, int64_t offset, void *buffer, int64_t n);
// Registers the file system once; false when the process-wide state cannot be had.
bool ensureRegistered();
const Tcl_Filesystem *filesystem();
// Tree walk without creating: the node or null. Callers hold the mount lock.
QvfsNode *Tree_find(QvfsNode *root, const char *path, Tcl_Size length);
// Finds the node of a normalised path across all mounts (mount lock held by the caller).
QvfsNode *lookupLocked(const char *path, Tcl_Size length, QvfsArchive **archive, int *containing);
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

// A new readable entry channel, holding a reference to the archive and one of the open channel
// count that the caller took for it. It reads through the stream (which it then owns) or, with
// no stream, positionally from the archive. Null leaves the stream and the count to the caller.
Tcl_Channel QvfsEntryChannel_new(QvfsArchive *archive, Tcl_Channel stream, Tcl_Obj *name,
                                 int64_t dataStart, int64_t size, int64_t compressedSize, int mode,
                                 uint32_t crc);
// A new readable and writable memory channel; positive length with bytes borrows them.
Tcl_Channel QvfsMemChannel_new(const unsigned char *bytes, int64_t length);

namespace qvfs::detail {
// Sets the next number of the name counter behind mount ids and channel names.
void setNameCounter(uint64_t next);
}  // namespace qvfs::detail
