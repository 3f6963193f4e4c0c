// Mounts of the qvfs file system: the process-wide mount table, archive records, and the reading
// of a ZIP's end record and central directory into a tree of names. Nothing is inflated here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "qvfs_internal.h"

namespace {

struct State {
  Tcl_HashTable mounts;  // mount id -> QvfsArchive
  // The same archives in mount order, which decides lookups and listings: a hash table's
  // order would make "the first mount wins" depend on the ids' hash values.
  QvfsArchive **order = nullptr;
  int count = 0;
  int capacity = 0;
  int registered = 0;
};

bool appendOrder(State *s, QvfsArchive *a) {
  if (s->count == s->capacity) {
    int cap = s->capacity ? s->capacity * 2 : 16;
    auto *o =
        static_cast<QvfsArchive **>(qvfs::realloc(s->order, sizeof(QvfsArchive *) * size_t(cap)));
    if (!o) return false;
    s->order = o;
    s->capacity = cap;
  }
  s->order[s->count++] = a;
  return true;
}

void removeOrder(State *s, QvfsArchive *a) {
  for (int i = 0; i < s->count; ++i) {
    if (s->order[i] == a) {
      std::memmove(s->order + i, s->order + i + 1,
                   sizeof(QvfsArchive *) * size_t(s->count - i - 1));
      --s->count;
      return;
    }
  }
}

State *gState = nullptr;
bool gFinished = false;  // the exit handler ran: the file system stays unregistered
std::mutex gStateMutex;  // creation and destruction of the state
std::mutex gMountMutex;  // the mount table, trees and mount records
// Unsigned and 64 bits wide: a long-running process never wraps it into names that repeat.
std::atomic<uint64_t> gCounter{0};

constexpr int64_t kReaderChunk = 16384;

void exitHandler(void *);

// ---- Trees ---------------------------------------------------------------------------------

using qvfs::isSep;

// Calls visit(component, length, isLast) for every component; false when one is "..".
template <typename F>
bool splitPath(const char *p, Tcl_Size n, F &&visit) {
  Tcl_Size i = 0;
  // Components are gathered first so the last real one is known ("." and separators skipped).
  struct Piece {
    const char *s;
    Tcl_Size n;
  };
  Piece stackPieces[32];
  Piece *pieces = stackPieces;
  Tcl_Size count = 0, cap = 32;
  bool ok = true;
  while (i < n) {
    while (i < n && isSep(p[i])) ++i;
    Tcl_Size b = i;
    while (i < n && !isSep(p[i])) ++i;
    Tcl_Size len = i - b;
    if (len == 0 || (len == 1 && p[b] == '.')) continue;
    if (len == 2 && p[b] == '.' && p[b + 1] == '.') {
      ok = false;
      break;
    }
    if (count == cap) {
      auto *bigger = static_cast<Piece *>(qvfs::alloc(sizeof(Piece) * size_t(cap) * 2));
      if (!bigger) {
        ok = false;
        break;
      }
      std::memcpy(bigger, pieces, sizeof(Piece) * size_t(count));
      if (pieces != stackPieces) qvfs::release(pieces);
      pieces = bigger;
      cap *= 2;
    }
    pieces[count++] = {p + b, len};
  }
  for (Tcl_Size k = 0; ok && k < count; ++k) ok = visit(pieces[k].s, pieces[k].n, k + 1 == count);
  if (pieces != stackPieces) qvfs::release(pieces);
  return ok;
}

bool makeDirectory(QvfsNode *node) {
  if (node->kind == QVFS_NODE_DIRECTORY) return true;
  if (node->kind != QVFS_NODE_NEW) return false;
  node->children = static_cast<Tcl_HashTable *>(qvfs::alloc(sizeof(Tcl_HashTable)));
  if (!node->children) return false;
  Tcl_InitHashTable(node->children, TCL_STRING_KEYS);
  node->kind = QVFS_NODE_DIRECTORY;
  return true;
}

QvfsNode *newNode(QvfsArchive *a) {
  qvfs::NodeChunk *c = a->chunks;
  if (!c || c->used == qvfs::NodeChunk::kNodes) {
    c = static_cast<qvfs::NodeChunk *>(qvfs::alloc(sizeof(qvfs::NodeChunk)));
    if (!c) return nullptr;
    c->next = a->chunks;
    c->used = 0;
    a->chunks = c;
  }
  return new (&c->nodes[c->used++]) QvfsNode();
}

// Finds a child, or with an archive creates it from the archive's node chunks.
QvfsNode *nodeChild(QvfsNode *parent, const char *name, Tcl_Size n, QvfsArchive *create) {
  if (parent->kind != QVFS_NODE_DIRECTORY || !parent->children) return nullptr;
  char small[256];
  char *key = n < Tcl_Size(sizeof small) ? small : qvfs::copyString(name, n);
  if (!key) return nullptr;
  if (key == small) {
    std::memcpy(small, name, size_t(n));
    small[n] = 0;
  }
  QvfsNode *child = nullptr;
  if (!create) {
    Tcl_HashEntry *e = Tcl_FindHashEntry(parent->children, key);
    if (e) child = static_cast<QvfsNode *>(Tcl_GetHashValue(e));
  } else {
    int isNew = 0;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(parent->children, key, &isNew);
    if (!isNew) {
      child = static_cast<QvfsNode *>(Tcl_GetHashValue(e));
    } else {
      child = newNode(create);
      if (!child) {
        Tcl_DeleteHashEntry(e);
      } else {
        child->name = static_cast<const char *>(Tcl_GetHashKey(parent->children, e));
        // A name from the archive may hold a NUL byte: the key, and so the node's name, ends there.
        child->nameLength = int32_t(std::strlen(child->name));
        Tcl_SetHashValue(e, child);
      }
    }
  }
  if (key != small) qvfs::release(key);
  return child;
}

// Gives a node reached as the last component the kind asked for; false where it cannot be.
bool settleLast(QvfsNode *node, int kind) {
  if (kind == QVFS_NODE_DIRECTORY) return makeDirectory(node);
  if (node->kind == QVFS_NODE_NEW) node->kind = QVFS_NODE_FILE;
  return node->kind == QVFS_NODE_FILE;
}

// parentOut, when given, receives the directory that holds the returned node.
QvfsNode *treeInsert(QvfsArchive *a, const char *path, Tcl_Size n, int kind,
                     QvfsNode **parentOut = nullptr) {
  QvfsNode *cur = &a->root;
  QvfsNode *parent = nullptr;
  bool ok = splitPath(path, n, [&](const char *s, Tcl_Size len, bool last) {
    QvfsNode *child = nodeChild(cur, s, len, a);
    if (!child) return false;
    if (last ? !settleLast(child, kind) : !makeDirectory(child)) return false;
    parent = cur;
    cur = child;
    return true;
  });
  if (!ok) return nullptr;
  // A file path made only of separators names the root, which is no file.
  if (kind == QVFS_NODE_FILE && cur->kind != QVFS_NODE_FILE) return nullptr;
  if (parentOut) *parentOut = parent;
  return cur;
}

// Names in a central directory come grouped by directory, so the directory reached by the last
// name is kept with the exact bytes before its last separator: a name that repeats those bytes
// walks only its last component. Directories never change once made, so the node stays right.
struct DirCache {
  char prefix[512];
  Tcl_Size length = -1;
  QvfsNode *dir = nullptr;
};

QvfsNode *treeInsertCached(QvfsArchive *a, const char *path, Tcl_Size n, int kind,
                           DirCache *cache) {
  Tcl_Size last = n - 1;
  while (last >= 0 && !isSep(path[last])) --last;
  const char *tail = path + last + 1;
  Tcl_Size tailLength = n - last - 1;
  // Only a plain last component ("." and ".." have meaning, empty means a separator ran last)
  // can be settled on its own.
  bool plainTail = tailLength > 0 &&
                   !(tail[0] == '.' && (tailLength == 1 || (tailLength == 2 && tail[1] == '.')));
  if (!plainTail || last < 0) return treeInsert(a, path, n, kind);
  Tcl_Size prefixLength = last + 1;
  if (cache->dir && cache->length == prefixLength &&
      std::memcmp(cache->prefix, path, size_t(prefixLength)) == 0) {
    QvfsNode *child = nodeChild(cache->dir, tail, tailLength, a);
    return child && settleLast(child, kind) ? child : nullptr;
  }
  QvfsNode *parent = nullptr;
  QvfsNode *node = treeInsert(a, path, n, kind, &parent);
  if (node && parent && prefixLength <= Tcl_Size(sizeof cache->prefix)) {
    std::memcpy(cache->prefix, path, size_t(prefixLength));
    cache->length = prefixLength;
    cache->dir = parent;
  }
  return node;
}

void freeTable(QvfsNode *node) {
  if (!node->children) return;
  Tcl_DeleteHashTable(node->children);
  qvfs::release(node->children);
  node->children = nullptr;
}

void freeTree(QvfsArchive *a) {
  while (qvfs::NodeChunk *c = a->chunks) {
    for (int i = 0; i < c->used; ++i) freeTable(&c->nodes[i]);
    a->chunks = c->next;
    qvfs::release(c);
  }
  freeTable(&a->root);
}

// ---- Archive records -----------------------------------------------------------------------

QvfsArchive *newArchive(int kind) {
  auto *a = static_cast<QvfsArchive *>(qvfs::alloc(sizeof(QvfsArchive)));
  if (!a) return nullptr;
  new (a) QvfsArchive();
  a->kind = kind;
  a->root.kind = QVFS_NODE_NEW;
  if (!makeDirectory(&a->root)) {
    qvfs::release(a);
    return nullptr;
  }
  return a;
}

void freeArchive(QvfsArchive *a) {
  qvfs::release(a->path);
  if (a->fd >= 0) close(a->fd);
  qvfs::Bytes_release(a->bytes);
  if (a->password) {
    volatile unsigned char *p = a->password;
    for (int i = 0; i < a->passwordLength; ++i) p[i] = 0;
    qvfs::release(a->password);
  }
  qvfs::release(a->mountPoint);
  qvfs::release(a->mountId);
  freeTree(a);
  a->~QvfsArchive();
  qvfs::release(a);
}

// ---- Central directory reader --------------------------------------------------------------

struct Reader {
  Tcl_Channel chan;
  unsigned char *buffer = nullptr;
  int64_t capacity = 0;
  int64_t filled = 0;
  int64_t pos = 0;
  int64_t limit;
  int64_t consumed = 0;
  // The directory's bytes in memory, read in place of the channel; the limit keeps reads in it.
  const unsigned char *memory = nullptr;
  ~Reader() { qvfs::release(buffer); }

  const unsigned char *read(int64_t n) {
    if (limit >= 0 && (consumed >= limit || limit - consumed < n)) return nullptr;
    if (memory) {
      const unsigned char *r = memory + consumed;
      consumed += n;
      return r;
    }
    if (filled - pos >= n) {
      const unsigned char *r = buffer + pos;
      pos += n;
      consumed += n;
      return r;
    }
    int64_t unread = filled - pos;
    if (unread && pos) std::memmove(buffer, buffer + pos, size_t(unread));
    filled = unread;
    pos = 0;
    int64_t want = n > kReaderChunk ? n : kReaderChunk;
    if (limit >= 0 && want > limit - consumed) want = limit - consumed;
    if (want > capacity) {
      auto *b = static_cast<unsigned char *>(qvfs::realloc(buffer, size_t(want)));
      if (!b) return nullptr;
      buffer = b;
      capacity = want;
    }
    if (want > filled) {
      Tcl_Size got = Tcl_Read(chan, reinterpret_cast<char *>(buffer + filled), want - filled);
      if (got < 0) return nullptr;
      filled += got;
    }
    if (filled < n) return nullptr;
    pos = n;
    consumed += n;
    return buffer;
  }
};

void setError(Tcl_Interp *interp, const char *msg) {
  if (!interp) return;
  Tcl_ResetResult(interp);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(msg, -1));
}

// The trailer of an encrypted archive: sets start, plain size and the password copy.
bool readTrailer(QvfsArchive *a, const unsigned char *password, int passwordLength) {
  Tcl_Channel chan = QvfsArchive_openChannel(a);
  if (!chan) return false;
  long long end = Tcl_Seek(chan, -16, SEEK_END);
  unsigned char t[16];
  Tcl_Size got = end >= 0 ? Tcl_Read(chan, reinterpret_cast<char *>(t), 16) : -1;
  Tcl_CloseEx(nullptr, chan, 0);
  if (got != 16 || std::memcmp(t, "QCVF", 4) != 0) return false;
  int64_t plain = qvfs::le32(t + 4);
  int64_t padded = (plain + 15) / 16 * 16;
  if (padded < 1 || padded > end) return false;
  a->password = static_cast<unsigned char *>(qvfs::alloc(size_t(passwordLength)));
  if (!a->password) return false;
  std::memcpy(a->password, password, size_t(passwordLength));
  a->passwordLength = passwordLength;
  a->plainSize = plain;
  a->start = end - padded;
  return true;
}

// With memory (the directory's first byte) the entries are read in place, else through chan.
bool readEntries(Tcl_Interp *interp, QvfsArchive *a, Tcl_Channel chan, const unsigned char *memory,
                 int64_t count, int64_t dirSize) {
  Reader r{chan, nullptr, 0, 0, 0, dirSize, 0, memory};
  DirCache cache;
  int64_t taken = 0;
  while (taken < count) {
    const unsigned char *rec = r.read(46);
    if (!rec) {
      setError(interp, "premature EOF in central directory");
      return false;
    }
    if (qvfs::le32(rec) != 0x02014b50u) {
      setError(interp, "corrupted central directory entry");
      return false;
    }
    uint32_t crc = qvfs::le32(rec + 16);
    int64_t csize = qvfs::le32(rec + 20);
    int64_t usize = qvfs::le32(rec + 24);
    int nameLen = qvfs::le16(rec + 28);
    int64_t skip = int64_t(qvfs::le16(rec + 30)) + qvfs::le16(rec + 32);
    int64_t local = qvfs::le32(rec + 42);
    if (nameLen > 0) {
      const unsigned char *name = r.read(nameLen);
      if (!name) return false;
      const char *s = reinterpret_cast<const char *>(name);
      if (isSep(s[nameLen - 1])) {
        treeInsertCached(a, s, nameLen - 1, QVFS_NODE_DIRECTORY, &cache);
      } else if (QvfsNode *node = treeInsertCached(a, s, nameLen, QVFS_NODE_FILE, &cache)) {
        node->offset = a->base + local;
        node->size = usize;
        node->compressedSize = csize;
        node->crc = crc;
      }
      ++taken;
    }
    while (skip > 0) {
      int64_t piece = skip > 64 ? 64 : skip;
      if (!r.read(piece)) return false;
      skip -= piece;
    }
  }
  return true;
}

// The central directory of a positional archive: in place from memory, or from a file with one
// positional read (which a file shortened since it was mounted cuts short: no mount).
bool readEntriesAt(Tcl_Interp *interp, QvfsArchive *a, int64_t count, int64_t dirSize) {
  if (a->memory)
    return readEntries(interp, a, nullptr, a->memory + a->directoryStart, count, dirSize);
  auto *dir = static_cast<unsigned char *>(qvfs::alloc(size_t(dirSize)));
  if (!dir) return false;
  bool ok = qvfs::Archive_readAt(a, a->directoryStart, dir, dirSize) == dirSize &&
            readEntries(interp, a, nullptr, dir, count, dirSize);
  qvfs::release(dir);
  return ok;
}

// Finds the end record at the very end of the archive stream and reads the central directory
// it points to; through chan, or positionally from the archive's memory or file when chan is
// null.
bool readEndAndEntries(Tcl_Interp *interp, QvfsArchive *a, Tcl_Channel chan) {
  bool encrypted = a->passwordLength > 0;
  unsigned char copy[22];
  const unsigned char *e = nullptr;
  long long endPos = -1;
  if (!chan) {
    endPos = a->sourceLength - 22;
    if (endPos >= 0 && a->memory) {
      e = a->memory + endPos;
    } else if (endPos >= 0 && qvfs::Archive_readAt(a, endPos, copy, 22) == 22) {
      e = copy;
    }
  } else {
    Tcl_SetChannelBufferSize(chan, 0);
    endPos = Tcl_Seek(chan, -22, SEEK_END);
    if (endPos >= 0 && Tcl_Read(chan, reinterpret_cast<char *>(copy), 22) == 22) e = copy;
  }
  bool ok = e && qvfs::le32(e) == 0x06054b50u;
  int64_t count = 0, dirSize = 0, dirOffset = 0;
  if (ok) {
    count = qvfs::le16(e + 8);
    dirSize = qvfs::le32(e + 12);
    dirOffset = qvfs::le32(e + 16);
    ok = dirSize + dirOffset <= endPos;
  }
  if (ok) {
    a->base = endPos - dirSize - dirOffset;
    a->directoryStart = endPos - dirSize;
    a->streamEnd = endPos + 22;
    if (encrypted) ok = count && dirSize && dirOffset;
  }
  if (ok && dirSize > 0) {
    if (!chan) return readEntriesAt(interp, a, count, dirSize);
    ok = Tcl_Seek(chan, a->directoryStart, SEEK_SET) == a->directoryStart;
    if (ok) {
      Tcl_SetChannelBufferSize(chan, dirSize < 65536 ? Tcl_Size(dirSize) : 65536);
      ok = readEntries(interp, a, chan, nullptr, count, dirSize);
    }
  }
  return ok;
}

// Reads the directory of an archive record that has its kind and source set, and enters it in
// the mount table. The caller frees the record on failure.
bool readDirectory(Tcl_Interp *interp, QvfsArchive *a, Tcl_Obj *mountPoint,
                   const unsigned char *password, int passwordLength, int isPublic) {
  if (!qvfs::ensureRegistered()) return false;
  bool encrypted = password && passwordLength > 0;
  bool empty = a->kind == QVFS_ARCHIVE_MEMORY && (!a->bytes || a->bytes->length == 0);
  if (!(empty && !encrypted)) {
    if (encrypted && !readTrailer(a, password, passwordLength)) {
      setError(interp, "invalid encryption signature");
      return false;
    }
    if (encrypted) {
      // The bytes must pass the decrypting transform.
      a->memory = nullptr;
      if (a->fd >= 0) close(a->fd);
      a->fd = -1;
    }
    if (qvfs::Archive_isPositional(a) && a->start == 0) {
      // End record and directory are read without a channel, with the same checks as through
      // one.
      if (!readEndAndEntries(interp, a, nullptr)) return false;
    } else {
      Tcl_Channel chan = QvfsArchive_openChannel(a);
      if (!chan) {
        setError(interp, "Could not get channel from archive");
        return false;
      }
      bool ok = readEndAndEntries(interp, a, chan);
      Tcl_CloseEx(nullptr, chan, 0);
      if (!ok) return false;
    }
  }
  if (mountPoint) {
    Tcl_Size n = 0;
    const char *mp = Tcl_GetStringFromObj(mountPoint, &n);
    if (n == 0) return false;
    a->mountPoint = qvfs::copyString(mp, n);
    if (!a->mountPoint) return false;
    a->mountPointLength = n;
  }
  a->isPublic = isPublic ? 1 : 0;
  Tcl_Obj *id = Qvfs_uniqueName(isPublic ? "qvfs" : "ifs");
  Tcl_IncrRefCount(id);
  Tcl_Size idLen = 0;
  const char *idStr = Tcl_GetStringFromObj(id, &idLen);
  a->mountId = qvfs::copyString(idStr, idLen);
  bool entered = false;
  if (a->mountId) {
    std::lock_guard<std::mutex> lock(gMountMutex);
    if (gState) {
      int isNew = 0;
      Tcl_HashEntry *he = Tcl_CreateHashEntry(&gState->mounts, a->mountId, &isNew);
      if (isNew && appendOrder(gState, a)) {
        Tcl_SetHashValue(he, a);
        entered = true;
      } else if (isNew) {
        Tcl_DeleteHashEntry(he);
      }
    }
  }
  if (entered) {
    Tcl_FSMountsChanged(qvfs::filesystem());
    if (isPublic && interp) Tcl_SetObjResult(interp, id);
  }
  Tcl_DecrRefCount(id);
  return entered;
}

QvfsArchive *finishMount(Tcl_Interp *interp, QvfsArchive *a, Tcl_Obj *mountPoint,
                         const unsigned char *password, int passwordLength, int isPublic) {
  if (!a) return nullptr;
  if (!readDirectory(interp, a, mountPoint, password, passwordLength, isPublic)) {
    freeArchive(a);
    return nullptr;
  }
  return a;
}

// A regular file of the native file system is read with positional reads on one descriptor,
// shared by every entry channel (no seek state, so threads do not disturb each other). Archives
// inside other file systems, and other kinds of files, read through Tcl channels instead.
void openNativeFile(QvfsArchive *a, Tcl_Obj *normalized) {
  const char *native = static_cast<const char *>(Tcl_FSGetNativePath(normalized));
  if (!native) return;
  int fd = open(native, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    a->fd = fd;
    a->sourceLength = st.st_size;
  } else {
    close(fd);
  }
}

void disposeCopy(qvfs::Bytes *b) { qvfs::release(const_cast<unsigned char *>(b->data)); }

qvfs::Bytes *newBytes(const unsigned char *data, int64_t length, void (*dispose)(qvfs::Bytes *)) {
  auto *b = static_cast<qvfs::Bytes *>(qvfs::alloc(sizeof(qvfs::Bytes)));
  if (!b) return nullptr;
  new (b) qvfs::Bytes();
  b->data = data;
  b->length = length;
  b->dispose = dispose;
  return b;
}

void exitHandler(void *) {
  State *s;
  {
    std::lock_guard<std::mutex> lock(gStateMutex);
    gFinished = true;
    s = gState;
    if (!s) return;
    if (s->registered) Tcl_FSUnregister(qvfs::filesystem());
  }
  {
    std::lock_guard<std::mutex> lock(gMountMutex);
    gState = nullptr;
  }
  for (int i = 0; i < s->count; ++i) qvfs::Archive_release(s->order[i]);
  Tcl_DeleteHashTable(&s->mounts);
  qvfs::release(s->order);
  qvfs::release(s);
}

}  // namespace

namespace qvfs {

void Bytes_release(Bytes *b) {
  if (!b || b->refs.fetch_sub(1) != 1) return;
  if (b->dispose) b->dispose(b);
  release(b);
}

void Archive_retain(QvfsArchive *a) {
  if (a) a->refs.fetch_add(1);
}

void Archive_release(QvfsArchive *a) {
  if (a && a->refs.fetch_sub(1) == 1) freeArchive(a);
}

int64_t Archive_readAt(const QvfsArchive *a, int64_t offset, void *buffer, int64_t n) {
  if (offset < 0 || n < 0) {
    errno = EINVAL;
    return -1;
  }
  if (a->memory) {
    if (offset >= a->sourceLength) return 0;
    int64_t k = n < a->sourceLength - offset ? n : a->sourceLength - offset;
    std::memcpy(buffer, a->memory + offset, size_t(k));
    return k;
  }
  if (a->fd < 0) {
    errno = EINVAL;
    return -1;
  }
  auto *out = static_cast<unsigned char *>(buffer);
  int64_t done = 0;
  while (done < n) {
    int64_t piece = n - done < (int64_t(1) << 30) ? n - done : int64_t(1) << 30;
    ssize_t got = pread(a->fd, out + done, size_t(piece), off_t(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool ensureRegistered() {
  std::lock_guard<std::mutex> lock(gStateMutex);
  if (gState) return true;
  // Once the exit handler has run the file system stays gone: lookups made while Tcl finalises
  // find nothing instead of registering it again.
  if (gFinished) return false;
  auto *s = static_cast<State *>(alloc(sizeof(State)));
  if (!s) return false;
  new (s) State();
  Tcl_InitHashTable(&s->mounts, TCL_STRING_KEYS);
  if (Tcl_FSRegister(nullptr, filesystem()) != TCL_OK) {
    Tcl_DeleteHashTable(&s->mounts);
    release(s);
    return false;
  }
  Tcl_CreateExitHandler(exitHandler, nullptr);
  s->registered = 1;
  std::lock_guard<std::mutex> mlock(gMountMutex);
  gState = s;
  return true;
}

void lockMounts() { gMountMutex.lock(); }
void unlockMounts() { gMountMutex.unlock(); }

void forEachMount(void (*visit)(QvfsArchive *, void *), void *context) {
  std::lock_guard<std::mutex> lock(gMountMutex);
  if (!gState) return;
  for (int i = 0; i < gState->count; ++i) visit(gState->order[i], context);
}

int mountCountLocked() { return gState ? gState->count : 0; }
QvfsArchive *mountAtLocked(int i) { return gState->order[i]; }

QvfsNode *nodeInMount(QvfsArchive *a, const char *path, Tcl_Size n, bool *contains) {
  *contains = false;
  Tcl_Size m = a->mountPointLength;
  if (!a->mountPoint || m > n) return nullptr;
  for (Tcl_Size i = 0; i < m; ++i) {
    char x = path[i], y = a->mountPoint[i];
    if (x != y && !(isSep(x) && isSep(y))) return nullptr;
  }
  if (m < n && !isSep(path[m])) return nullptr;
  *contains = true;
  Tcl_Size rest = m;
  while (rest < n && isSep(path[rest])) ++rest;
  return Tree_find(&a->root, path + rest, n - rest);
}

QvfsNode *Tree_find(QvfsNode *root, const char *path, Tcl_Size length) {
  QvfsNode *cur = root;
  bool ok = splitPath(path, length, [&](const char *s, Tcl_Size len, bool) {
    cur = nodeChild(cur, s, len, nullptr);
    return cur != nullptr;
  });
  return ok ? cur : nullptr;
}

QvfsNode *lookupLocked(const char *path, Tcl_Size n, QvfsArchive **archiveOut, int *containingOut) {
  QvfsNode *found = nullptr;
  QvfsArchive *foundArchive = nullptr;
  int containing = 0;
  if (gState && n > 0 && n <= 65535) {
    for (int i = 0; i < gState->count; ++i) {
      QvfsArchive *a = gState->order[i];
      bool contains = false;
      QvfsNode *node = nodeInMount(a, path, n, &contains);
      if (contains) ++containing;
      if (node && (!found || a->mountPointLength > foundArchive->mountPointLength)) {
        found = node;
        foundArchive = a;
      }
    }
  }
  if (archiveOut) *archiveOut = found ? foundArchive : nullptr;
  if (containingOut) *containingOut = containing;
  return found;
}

void configureArchiveChannel(Tcl_Channel chan) {
  Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
  Tcl_SetChannelOption(nullptr, chan, "-encoding", "iso8859-1");
  Tcl_SetChannelOption(nullptr, chan, "-blocking", "true");
}

}  // namespace qvfs

namespace qvfs::detail {
void setNameCounter(uint64_t next) { gCounter.store(next); }
}  // namespace qvfs::detail

extern "C" {

Tcl_Obj *Qvfs_uniqueName(const char *prefix) {
  // Every entry open names a channel, so the digits are written here rather than through a
  // format parser.
  char digits[24];
  const char *at = qvfs::decimal(digits, gCounter.fetch_add(1));
  Tcl_Obj *name = Tcl_NewStringObj(prefix ? prefix : "", -1);
  Tcl_AppendToObj(name, at, -1);
  return name;
}

Tcl_Channel QvfsArchive_openChannel(QvfsArchive *a) {
  if (!a) return nullptr;
  Tcl_Channel chan = nullptr;
  if (a->kind == QVFS_ARCHIVE_MEMORY) {
    chan = QvfsMemChannel_new(a->bytes ? a->bytes->data : nullptr, a->bytes ? a->bytes->length : 0);
  } else if (a->kind == QVFS_ARCHIVE_FILE && a->path) {
    Tcl_Obj *path = QvfsArchive_path(a);
    Tcl_IncrRefCount(path);
    chan = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    Tcl_DecrRefCount(path);
  }
  if (!chan) return nullptr;
  qvfs::configureArchiveChannel(chan);
  if (a->start != 0 && Tcl_Seek(chan, a->start, SEEK_SET) != a->start) {
    Tcl_CloseEx(nullptr, chan, 0);
    return nullptr;
  }
  if (a->passwordLength > 0) {
    int32_t plain = a->plainSize > INT32_MAX ? INT32_MAX : int32_t(a->plainSize);
    Tcl_Channel top =
        QornCrypto_stackChannel(nullptr, chan, TCL_READABLE, plain, a->password, a->passwordLength);
    if (!top) {
      Tcl_CloseEx(nullptr, chan, 0);
      return nullptr;
    }
    chan = top;
  }
  return chan;
}

int QvfsArchive_adjustOpenCount(QvfsArchive *a, int delta) {
  if (!a) return 0;
  int now = a->openCount.fetch_add(delta) + delta;
  if (now < 0) {
    a->openCount.store(0);
    now = 0;
  }
  return now;
}

void QvfsArchive_release(QvfsArchive *a) { qvfs::Archive_release(a); }

QvfsArchive *Qvfs_mountFile(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint,
                            const unsigned char *password, int passwordLength, int isPublic) {
  if (!path) return nullptr;
  Tcl_Obj *norm = Tcl_FSGetNormalizedPath(interp, path);
  if (!norm) return nullptr;
  QvfsArchive *a = newArchive(QVFS_ARCHIVE_FILE);
  if (!a) return nullptr;
  Tcl_Size n = 0;
  const char *text = Tcl_GetStringFromObj(norm, &n);
  a->path = qvfs::copyString(text, n);
  if (!a->path) {
    freeArchive(a);
    return nullptr;
  }
  a->pathLength = n;
  openNativeFile(a, norm);
  return finishMount(interp, a, mountPoint, password, passwordLength, isPublic);
}

QvfsArchive *Qvfs_mountStaticMemory(Tcl_Interp *interp, const unsigned char *bytes, int32_t length,
                                    Tcl_Obj *mountPoint, const unsigned char *password,
                                    int passwordLength, int isPublic) {
  QvfsArchive *a = newArchive(QVFS_ARCHIVE_MEMORY);
  if (!a) return nullptr;
  a->bytes = newBytes(bytes, bytes && length > 0 ? length : 0, nullptr);
  if (!a->bytes) {
    freeArchive(a);
    return nullptr;
  }
  a->memory = a->bytes->data;
  a->sourceLength = a->bytes->length;
  return finishMount(interp, a, mountPoint, password, passwordLength, isPublic);
}

QvfsArchive *Qvfs_mountMemoryCopy(Tcl_Interp *interp, const unsigned char *bytes, int32_t length,
                                  Tcl_Obj *mountPoint, const unsigned char *password,
                                  int passwordLength, int isPublic) {
  QvfsArchive *a = newArchive(QVFS_ARCHIVE_MEMORY);
  if (!a) return nullptr;
  unsigned char *copy = nullptr;
  if (bytes && length > 0) {
    copy = static_cast<unsigned char *>(qvfs::alloc(size_t(length)));
    if (!copy) {
      freeArchive(a);
      return nullptr;
    }
    std::memcpy(copy, bytes, size_t(length));
  }
  a->bytes = newBytes(copy, copy ? length : 0, disposeCopy);
  if (!a->bytes) {
    qvfs::release(copy);
    freeArchive(a);
    return nullptr;
  }
  a->memory = a->bytes->data;
  a->sourceLength = a->bytes->length;
  return finishMount(interp, a, mountPoint, password, passwordLength, isPublic);
}

int Qvfs_unmount(Tcl_Interp *interp, Tcl_Obj *mountId) {
  const char *id = mountId ? Tcl_GetString(mountId) : "";
  enum { kDone, kUnknown, kLocked } outcome = kUnknown;
  QvfsArchive *a = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMountMutex);
    Tcl_HashEntry *e = (gState && *id) ? Tcl_FindHashEntry(&gState->mounts, id) : nullptr;
    if (e) {
      a = static_cast<QvfsArchive *>(Tcl_GetHashValue(e));
      // Opening an entry counts its channel under this lock, so no channel can appear on an
      // archive once it has left the table.
      if (a->openCount.load() > 0) {
        outcome = kLocked;
        a = nullptr;
      } else {
        Tcl_DeleteHashEntry(e);
        removeOrder(gState, a);
        outcome = kDone;
      }
    }
  }
  if (outcome != kDone) {
    if (interp) {
      Tcl_ResetResult(interp);
      Tcl_SetObjResult(interp, outcome == kLocked
                                   ? Tcl_NewStringObj("archive is locked (has opened channels)", -1)
                                   : Tcl_ObjPrintf("invalid mount id \"%s\"", id));
    }
    return TCL_ERROR;
  }
  qvfs::Archive_release(a);
  Tcl_FSMountsChanged(qvfs::filesystem());
  return TCL_OK;
}

QvfsArchive *Qvfs_findMount(const char *mountId) {
  if (!mountId || !*mountId) return nullptr;
  std::lock_guard<std::mutex> lock(gMountMutex);
  if (!gState) return nullptr;
  Tcl_HashEntry *e = Tcl_FindHashEntry(&gState->mounts, mountId);
  if (!e) return nullptr;
  auto *a = static_cast<QvfsArchive *>(Tcl_GetHashValue(e));
  qvfs::Archive_retain(a);
  return a;
}

int Qvfs_listMountIds(Tcl_Interp *interp, Tcl_Obj *list) {
  int count = 0;
  std::lock_guard<std::mutex> lock(gMountMutex);
  if (!gState) return 0;
  for (int i = 0; i < gState->count; ++i) {
    ++count;
    if (list)
      Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(gState->order[i]->mountId, -1));
  }
  return count;
}

int QvfsArchive_kind(const QvfsArchive *a) { return a ? a->kind : 0; }
Tcl_Obj *QvfsArchive_path(const QvfsArchive *a) {
  return a && a->path ? Tcl_NewStringObj(a->path, a->pathLength) : nullptr;
}
const char *QvfsArchive_mountId(const QvfsArchive *a) { return a ? a->mountId : nullptr; }
int64_t QvfsArchive_dataLength(const QvfsArchive *a) {
  return a && a->bytes ? a->bytes->length : 0;
}
int QvfsArchive_isVolume(const QvfsArchive *a) { return a ? a->isVolume : 0; }
int QvfsArchive_isPublic(const QvfsArchive *a) { return a ? a->isPublic : 0; }
int QvfsArchive_isCaseSensitive(const QvfsArchive *a) { return a ? a->caseSensitive : 0; }
int QvfsNode_kind(const QvfsNode *n) { return n ? n->kind : 0; }
int64_t QvfsNode_size(const QvfsNode *n) { return n && n->kind == QVFS_NODE_FILE ? n->size : 0; }
int64_t QvfsNode_compressedSize(const QvfsNode *n) {
  return n && n->kind == QVFS_NODE_FILE ? n->compressedSize : 0;
}
int64_t QvfsNode_offset(const QvfsNode *n) {
  return n && n->kind == QVFS_NODE_FILE ? n->offset : 0;
}

}  // extern "C"
