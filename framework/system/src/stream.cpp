// Byte streams: a read-ahead block in front of the source, a write block in front of the sink,
// a memory block for streams over caller memory, and the Base64 filter. Positions are logical
// stream positions; the source offset counts what the read callbacks delivered.
#include "zynsal/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "zynsal/fd.h"
#include "zynsal/format.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/memsearch.h"

namespace {

constexpr const char *kTag = "zynsal::stream";
// The largest 64-bit value marks a stream whose total size has not been declared.
constexpr uint64_t kUnknown = ~uint64_t{0};
constexpr uint64_t kReadChunk = 0x10000;
constexpr uint64_t kWriteChunk = 0x8000;
constexpr uint64_t kMaxChunk = 0x40000000;
// Keeps each request within the int that the read callbacks take as their count.
constexpr uint64_t kMaxSourceRead = 0x10000000;
constexpr int64_t kMaxRead = 0x7fffffff;

// A block holds the logical stream positions from start up to but not including end, either in
// storage it owns or in borrowed memory. A write block uses only filled and capacity and leaves
// start and end at 0.
struct Block {
  uint64_t start;
  uint64_t end;
  uint8_t *owned;
  const uint8_t *borrowed;
  uint64_t filled;
  uint64_t capacity;

  const uint8_t *bytes() const { return owned ? owned : borrowed; }
  bool covers(uint64_t p) const { return p >= start && p < end; }
};

// A capacity of 0 makes a block without storage of its own, ready to point at borrowed memory. If
// the storage cannot be had, the header is freed too and null comes back.
Block *newBlock(uint64_t capacity) {
  auto *b = static_cast<Block *>(ZynMem_calloc(1, sizeof(Block)));
  if (b == nullptr) return nullptr;
  if (capacity > 0) {
    b->owned = static_cast<uint8_t *>(ZynMem_alloc(capacity));
    if (b->owned == nullptr) {
      ZynMem_free(b);
      return nullptr;
    }
  }
  b->capacity = capacity;
  return b;
}

// Takes the pointer by reference so that the owner's field becomes null with it. Borrowed bytes
// are left to their owner.
void freeBlock(Block *&b) {
  if (b == nullptr) return;
  ZynMem_free(b->owned);
  ZynMem_free(b);
  b = nullptr;
}

}  // namespace

// position is where the caller reads or writes next, while sourceOffset counts what the source has
// already handed over. After 65536 bytes were read ahead and 10 consumed, position is 10 and
// sourceOffset is 65536. Bytes of the memory block come before the source and are not part of
// sourceOffset.
struct ZynStream {
  // Bit 1 allows reading and bit 2 allows writing.
  int32_t mode;
  uint64_t size;
  uint64_t position;
  uint64_t sourceOffset;
  Block *memory;
  Block *readAhead;
  uint64_t readChunk;
  Block *writeBlock;
  uint64_t writeChunk;
  // Set when a source reports its end or an error, and also when a write fails. Buffered bytes can
  // still be read while it is set.
  int32_t end;
  // Decides whether the close callback also closes the descriptor or FILE; it starts as 0, so the
  // caller keeps the handle unless it says otherwise.
  int32_t ownsHandle;
  void *data;
  ZynStreamCloseFn close;
  ZynStreamReadFn read;
  ZynStreamReadAtFn readAt;
  ZynStreamWriteFn write;
  ZynStreamFlushFn flush;
  ZynStreamRewindFn rewind;
  ZynStreamSizeFn sizeFn;
  ZynStreamSeekFn seek;
  ZynStreamSkipFn skip;
};

struct ZynFilter {
  void *state;
  ZynFilterDestroyFn destroy;
  ZynFilterReadFn read;
  ZynFilterSkipFn skip;
};

namespace {

bool readable(const ZynStream *s) { return s != nullptr && (s->mode & 1); }
bool writable(const ZynStream *s) { return s != nullptr && (s->mode & 2); }

// Counts only what one block can supply at the current position. The read-ahead block comes first
// because it may hold bytes pushed back in front of the memory block.
uint64_t buffered(const ZynStream *s) {
  if (s->readAhead && s->readAhead->covers(s->position)) return s->readAhead->end - s->position;
  if (s->memory && s->memory->covers(s->position)) return s->memory->end - s->position;
  return 0;
}

// Asks the source for bytes into buf; the count, 0, or -1.
int takeFromSource(ZynStream *s, uint8_t *buf, uint64_t capacity, uint64_t wanted) {
  if (!readable(s) || capacity == 0) return 0;
  uint64_t req = capacity < kMaxSourceRead ? capacity : kMaxSourceRead;
  // With a declared size the request never reaches past the end. The position stands for the
  // source here because callers come only after the buffered bytes are used up.
  if (s->size != kUnknown) {
    if (req > s->size) req = s->size;
    uint64_t left = s->position < s->size ? s->size - s->position : 0;
    if (req > left) req = left;
    if (req == 0) return 0;
  }
  // A small wish is raised to the read chunk, but not beyond the capacity. With a chunk of 100 and
  // a 65536-byte block, a wish for 10 bytes asks for 100.
  if (wanted < req) {
    uint64_t grow = s->readChunk > wanted ? s->readChunk : wanted;
    if (grow < req) req = grow;
  }
  int r;
  // The positioned callback wins over the plain one and is told the source offset, so it need not
  // keep a position of its own.
  if (s->readAt)
    r = s->readAt(s, s->sourceOffset, buf, static_cast<int>(req));
  else if (s->read)
    r = s->read(s, buf, static_cast<int>(req));
  else
    return -1;
  if (r > 0) s->sourceOffset += static_cast<uint64_t>(r);
  return r;
}

// Bytes at the position, consumed; with fill the read-ahead block is refilled when empty.
const uint8_t *fetchAt(ZynStream *s, uint64_t count, int64_t *out, bool fill) {
  *out = 0;
  // The declared end cuts the request short, and a position on or past it counts as the end even
  // when the source has more.
  if (s->size != kUnknown) {
    uint64_t left = s->position < s->size ? s->size - s->position : 0;
    if (count > left) count = left;
    if (left == 0) {
      s->end = 1;
      *out = -1;
      return nullptr;
    }
  }
  if (count == 0) return nullptr;
  // The first pass serves what is buffered or refills the block; the second serves the fresh
  // bytes. Without fill the source is never asked.
  for (int pass = 0; pass < 2; pass++) {
    const Block *b = nullptr;
    if (s->readAhead && s->readAhead->covers(s->position))
      b = s->readAhead;
    else if (s->memory && s->memory->covers(s->position))
      b = s->memory;
    if (b != nullptr) {
      // One call serves one block only, so a result can be shorter than count and callers loop.
      // The pointer leads straight into the block and holds only until that block is refilled or
      // freed.
      uint64_t n = b->end - s->position;
      if (n > count) n = count;
      const uint8_t *p = b->bytes() + (s->position - b->start);
      s->position += n;
      *out = static_cast<int64_t>(n);
      return p;
    }
    if (!fill || pass == 1) break;
    uint64_t capacity = s->readChunk ? s->readChunk : 512;
    // ZynStream_unread may have left a block just large enough for its bytes, so one that is
    // smaller than the chunk is replaced before the refill.
    if (s->readAhead == nullptr || s->readAhead->owned == nullptr ||
        s->readAhead->capacity < capacity) {
      freeBlock(s->readAhead);
      s->readAhead = newBlock(capacity);
      if (s->readAhead == nullptr) {
        s->end = 1;
        break;
      }
    }
    Block *ra = s->readAhead;
    // The block covers nothing until bytes arrive, so a read that fails or delivers none leaves no
    // stale range behind.
    ra->start = ra->end = s->position;
    ra->filled = 0;
    int r = takeFromSource(s, ra->owned, ra->capacity, count);
    // A negative result marks the end for good, while 0 only means that nothing is there at the
    // moment and leaves end alone.
    if (r < 0) s->end = 1;
    if (r <= 0) break;
    ra->filled = static_cast<uint64_t>(r);
    ra->end = ra->start + ra->filled;
  }
  *out = s->end ? -1 : 0;
  return nullptr;
}

// Passes the pending write block to the write callback; 0 when it is empty afterwards.
int writeOut(ZynStream *s) {
  // The sink may take fewer bytes than offered, so the loop goes on until the block is empty. No
  // write callback counts as a failed write.
  Block *b = s->writeBlock;
  if (b == nullptr || b->filled == 0) return 0;
  uint64_t done = 0;
  while (done < b->filled) {
    uint64_t pending = b->filled - done;
    int piece = pending > static_cast<uint64_t>(kMaxRead) ? static_cast<int>(kMaxRead)
                                                          : static_cast<int>(pending);
    int r = s->write ? s->write(s, b->owned + done, piece) : -1;
    if (r <= 0) {
      s->end = 1;
      // What the sink did not take moves to the front and stays pending: with 100 bytes filled and
      // 60 written, 40 remain.
      memmove(b->owned, b->owned + done, b->filled - done);
      b->filled -= done;
      return -1;
    }
    if (r > piece) {
      ZynLog_print(5, kTag, "write overflow");
      r = piece;
    }
    done += static_cast<uint64_t>(r);
  }
  b->filled = 0;
  // A write chunk of 0 turns buffering off, so the emptied block goes and later writes reach the
  // callback directly.
  if (s->writeChunk == 0) freeBlock(s->writeBlock);
  return 0;
}

// Moves the position back by up to n bytes; how far it moved.
uint64_t moveBack(ZynStream *s, uint64_t n) {
  // Tries the cheapest way first: back inside the read-ahead block, then a seek of the source,
  // then back inside the memory block. With the block starting at 80 and the position at 100,
  // going back 50 takes 20 from the block and seeks for the other 30.
  if (!readable(s)) return 0;
  // Pending output must leave the write block first; if that fails, nothing moves.
  if (s->writeBlock && s->writeBlock->filled > 0 && writeOut(s) != 0) return 0;
  if (n > s->position) n = s->position;
  uint64_t moved = 0;
  Block *ra = s->readAhead;
  // The position may equal the block's end, as it does once the block is used up, so covers()
  // would be too strict here.
  if (ra && s->position >= ra->start && s->position <= ra->end) {
    uint64_t room = s->position - ra->start;
    moved = n < room ? n : room;
    s->position -= moved;
  }
  uint64_t remaining = n - moved;
  if (remaining == 0) return moved;
  uint64_t target = s->position - remaining;
  if (s->seek) {
    // The source begins where the memory block ends, so that length is taken off the target to get
    // an offset in the source.
    uint64_t behind = s->memory ? s->memory->end : 0;
    if (target >= behind && s->seek(s, target - behind) == 0) {
      s->sourceOffset = target - behind;
      s->position = target;
      freeBlock(s->readAhead);  // its bytes no longer line up with the source
      return n;
    }
  }
  Block *m = s->memory;
  if (m && s->position >= m->start && s->position <= m->end) {
    uint64_t room = s->position - m->start;
    uint64_t step = remaining < room ? remaining : room;
    s->position -= step;
    moved += step;
  }
  return moved;
}

void *streamInit(void *object, int32_t) {
  auto *s = static_cast<ZynStream *>(object);
  *s = ZynStream{};
  s->size = kUnknown;
  s->readChunk = kReadChunk;
  s->writeChunk = kWriteChunk;
  return s;
}

void streamDestroy(void *object) {
  auto *s = static_cast<ZynStream *>(object);
  // Pending output has to go out before close, which gives up the handle that the write callback
  // needs.
  ZynStream_flush(s);
  if (s->close) s->close(s);
  s->close = nullptr;
  freeBlock(s->memory);
  freeBlock(s->readAhead);
  freeBlock(s->writeBlock);
  s->position = 0;
  s->end = 0;
}

void *filterInit(void *object, int32_t) {
  *static_cast<ZynFilter *>(object) = ZynFilter{};
  return object;
}

void filterDestroy(void *object) {
  auto *f = static_cast<ZynFilter *>(object);
  if (f->destroy) f->destroy(f);
  f->state = nullptr;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynStream, "ZynStream", sizeof(ZynStream), streamInit, streamDestroy, nullptr)
ZYN_CLASS_DEFINE(ZynFilter, "ZynFilter", sizeof(ZynFilter), filterInit, filterDestroy, nullptr)

// ---- Creation ----

ZynStream *ZynStream_newCustom(const char *, void *data, ZynStreamCloseFn close) {
  auto *s = static_cast<ZynStream *>(ZynStream_alloc());
  // On failure close is not called, so data still belongs to the caller; the constructors below
  // free their cell themselves in that case.
  if (s == nullptr) return nullptr;
  // The mode stays 0, so the stream can be neither read nor written until a constructor or
  // ZynStream_setMode turns that on.
  s->data = data;
  s->close = close;
  return s;
}

ZynStream *ZynStream_newReader(const char *name, void *data, ZynStreamReadFn read,
                               ZynStreamRewindFn rewind, ZynStreamCloseFn close) {
  ZynStream *s = ZynStream_newCustom(name, data, close);
  if (s == nullptr) return nullptr;
  s->mode = 1;
  s->read = read;
  s->rewind = rewind;
  return s;
}

ZynStream *ZynStream_newWriter(const char *name, void *data, ZynStreamWriteFn write,
                               ZynStreamFlushFn flush, ZynStreamCloseFn close) {
  ZynStream *s = ZynStream_newCustom(name, data, close);
  if (s == nullptr) return nullptr;
  s->mode = 2;
  s->write = write;
  s->flush = flush;
  return s;
}

}  // extern "C"

namespace {

// The stream's data is a small heap cell that holds the descriptor; fdClose frees it. The file,
// buffer and filter streams use the same pattern.
int fdOf(ZynStream *s) { return s->data ? *static_cast<int *>(s->data) : -1; }

int fdRead(ZynStream *s, void *buffer, int count) {
  int fd = fdOf(s);
  if (fd < 0) return -1;
  int r = ZynFd_read(fd, buffer, count);
  // read() gives 0 at the end of a file, but here 0 means that nothing is available yet, so the
  // end is turned into -1.
  return r == 0 ? -1 : r;
}

int fdWrite(ZynStream *s, const void *bytes, int count) {
  int fd = fdOf(s);
  if (fd < 0) return -1;
  return count <= 0 ? 0 : ZynFd_write(fd, bytes, count);
}

int fdRewind(ZynStream *s) {
  int fd = fdOf(s);
  return fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

// Returns the bytes left after the descriptor's current offset, not the whole size, and puts the
// offset back: 1000 bytes in all with 600 read gives 400. Descriptors that cannot seek, such as
// pipes, give -1.
int64_t fdSize(ZynStream *s) {
  int fd = fdOf(s);
  if (fd < 0) return -1;
  off_t cur = lseek(fd, 0, SEEK_CUR);
  if (cur < 0) return -1;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0 || lseek(fd, cur, SEEK_SET) != cur) return -1;
  return end - cur;
}

int fdSeek(ZynStream *s, uint64_t offset) {
  int fd = fdOf(s);
  if (fd < 0) return -1;
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset) ? 0 : -1;
}

// Flushing hands the bytes to the kernel; forcing them to the disk is the caller's choice.
int fdClose(ZynStream *s) {
  auto *cell = static_cast<int *>(s->data);
  if (cell == nullptr) return 0;
  // The descriptor is closed only if the stream owns it, while the cell is always freed.
  if (s->ownsHandle && *cell >= 0) ZynFd_close(*cell);
  *cell = -1;
  ZynMem_free(cell);
  s->data = nullptr;
  return 0;
}

FILE *fileOf(ZynStream *s) { return s->data ? *static_cast<FILE **>(s->data) : nullptr; }

int fileRead(ZynStream *s, void *buffer, int count) {
  FILE *f = fileOf(s);
  if (f == nullptr) return -1;
  size_t got = fread(buffer, 1, static_cast<size_t>(count), f);
  if (got > 0) return static_cast<int>(got);
  // An error would otherwise read as "nothing yet" for ever.
  return feof(f) || ferror(f) ? -1 : 0;
}

// A short count is returned as it is, and the write loop offers the rest again. Only a write that
// takes nothing is an error.
int fileWrite(ZynStream *s, const void *bytes, int count) {
  FILE *f = fileOf(s);
  if (f == nullptr || count <= 0) return count == 0 ? 0 : -1;
  size_t put = fwrite(bytes, 1, static_cast<size_t>(count), f);
  return put > 0 ? static_cast<int>(put) : -1;
}

int fileFlush(ZynStream *s) {
  FILE *f = fileOf(s);
  return f && fflush(f) == 0 ? 0 : -1;
}

int fileRewind(ZynStream *s) {
  FILE *f = fileOf(s);
  return f && fseeko(f, 0, SEEK_SET) == 0 ? 0 : -1;
}

// Like fdSize, counts from the current offset to the end and then restores the offset, because the
// next read must continue where the last one stopped.
int64_t fileSize(ZynStream *s) {
  FILE *f = fileOf(s);
  if (f == nullptr) return -1;
  off_t cur = ftello(f);
  if (cur < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(f);
  if (fseeko(f, cur, SEEK_SET) != 0 || end < 0) return -1;
  return end - cur;
}

int fileSeek(ZynStream *s, uint64_t offset) {
  FILE *f = fileOf(s);
  return f && fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int fileClose(ZynStream *s) {
  auto *cell = static_cast<FILE **>(s->data);
  if (cell == nullptr) return 0;
  if (*cell) {
    // The flush also covers a FILE that stays open because the caller owns it, so nothing written
    // through the stream waits in the stdio buffer.
    if (s->mode & 2) fflush(*cell);
    if (s->ownsHandle) fclose(*cell);
  }
  *cell = nullptr;
  ZynMem_free(cell);
  s->data = nullptr;
  return 0;
}

int bufferWrite(ZynStream *s, const void *bytes, int count) {
  auto *cell = static_cast<ZynBuffer **>(s->data);
  // Without a target buffer the bytes are dropped but reported as written, so such a stream only
  // counts.
  if (cell == nullptr || *cell == nullptr) return count;
  if (ZynBuffer_append(*cell, bytes, static_cast<uint64_t>(count)) == 0) return count;
  // When the whole piece cannot be added, one byte is tried. If that works the writer sees a short
  // write and goes on with the rest; if not, it sees a failure.
  return ZynBuffer_append(*cell, bytes, 1) == 0 ? 1 : -1;
}

int bufferFlush(ZynStream *) { return 0; }

int bufferClose(ZynStream *s) {
  auto *cell = static_cast<ZynBuffer **>(s->data);
  if (cell == nullptr) return 0;
  ZynBuffer_release(*cell);
  ZynMem_free(cell);
  s->data = nullptr;
  return 0;
}

ZynFilter *filterOf(ZynStream *s) {
  return s->data ? *static_cast<ZynFilter **>(s->data) : nullptr;
}

int filterRead(ZynStream *s, void *buffer, int count) {
  return ZynFilter_read(filterOf(s), buffer, count);
}

int64_t filterSkip(ZynStream *s, int64_t count) { return ZynFilter_skip(filterOf(s), count); }

int filterClose(ZynStream *s) {
  auto *cell = static_cast<ZynFilter **>(s->data);
  if (cell == nullptr) return 0;
  ZynFilter_release(*cell);
  ZynMem_free(cell);
  s->data = nullptr;
  return 0;
}

}  // namespace

extern "C" {

// The new stream goes one way only: for writing it gets no size, seek or rewind callback. The
// descriptor is not owned until ZynStream_setOwnsHandle says so.
ZynStream *ZynStream_newFd(int fd, int writable) {
  if (!ZynFd_isValid(fd)) return nullptr;
  auto *cell = static_cast<int *>(ZynMem_alloc(sizeof(int)));
  if (cell == nullptr) return nullptr;
  *cell = fd;
  ZynStream *s = ZynStream_newCustom("fd", cell, fdClose);
  // The close callback was never attached to a stream, so the cell has to be freed here.
  if (s == nullptr) {
    ZynMem_free(cell);
    return nullptr;
  }
  if (writable) {
    s->mode = 2;
    s->write = fdWrite;
  } else {
    s->mode = 1;
    s->read = fdRead;
    s->rewind = fdRewind;
    s->sizeFn = fdSize;
    s->seek = fdSeek;
  }
  return s;
}

ZynStream *ZynStream_newFile(FILE *file, int writable) {
  if (file == nullptr) return nullptr;
  auto *cell = static_cast<FILE **>(ZynMem_alloc(sizeof(FILE *)));
  if (cell == nullptr) return nullptr;
  *cell = file;
  ZynStream *s = ZynStream_newCustom("file", cell, fileClose);
  if (s == nullptr) {
    ZynMem_free(cell);
    return nullptr;
  }
  if (writable) {
    s->mode = 2;
    s->write = fileWrite;
    s->flush = fileFlush;
  } else {
    s->mode = 1;
    s->read = fileRead;
    s->rewind = fileRewind;
    s->sizeFn = fileSize;
    s->seek = fileSeek;
  }
  return s;
}

// The stream holds its own reference to the buffer, so the caller may release its one while
// writing goes on. A null buffer is allowed and gives a stream that discards what it is given.
ZynStream *ZynStream_newBuffer(ZynBuffer *buffer) {
  auto *cell = static_cast<ZynBuffer **>(ZynMem_alloc(sizeof(ZynBuffer *)));
  if (cell == nullptr) return nullptr;
  *cell = buffer ? ZynBuffer_retain(buffer) : nullptr;
  ZynStream *s = ZynStream_newWriter("buffer", cell, bufferWrite, bufferFlush, bufferClose);
  if (s == nullptr) {
    ZynBuffer_release(*cell);
    ZynMem_free(cell);
  }
  return s;
}

// The bytes are borrowed, not copied, so they must outlive the stream. With no read callback a
// read past them ends the stream, while a callback set later supplies what follows them.
ZynStream *ZynStream_newMemory(const void *bytes, uint64_t length) {
  if (bytes == nullptr && length > 0) return nullptr;
  ZynStream *s = ZynStream_newCustom("memory", nullptr, nullptr);
  if (s == nullptr) return nullptr;
  s->mode = 1;
  s->memory = newBlock(0);
  if (s->memory == nullptr) {
    ZynStream_release(s);
    return nullptr;
  }
  s->memory->borrowed = static_cast<const uint8_t *>(bytes);
  s->memory->start = 0;
  s->memory->end = s->memory->filled = s->memory->capacity = length;
  return s;
}

// The stream takes a reference of its own and the caller keeps the one it had; filterClose
// releases the stream's.
ZynStream *ZynStream_newFromFilter(ZynFilter *filter) {
  if (filter == nullptr) return nullptr;
  auto *cell = static_cast<ZynFilter **>(ZynMem_alloc(sizeof(ZynFilter *)));
  if (cell == nullptr) return nullptr;
  *cell = ZynFilter_retain(filter);
  ZynStream *s = ZynStream_newReader("filter", cell, filterRead, nullptr, filterClose);
  if (s == nullptr) {
    ZynFilter_release(*cell);
    ZynMem_free(cell);
    return nullptr;
  }
  s->skip = filterSkip;
  return s;
}

ZynStream *ZynStream_newFiltered(ZynStream *source) {
  ZynFilter *f = ZynFilter_newBase64(source);
  if (f == nullptr) return nullptr;
  ZynStream *s = ZynStream_newFromFilter(f);
  // The stream holds its own reference by now, so dropping this one makes it the only owner of the
  // filter. If the stream could not be made, this frees the filter.
  ZynFilter_release(f);
  return s;
}

// ---- Settings and queries ----

int ZynStream_setMode(ZynStream *s, int readableFlag, int writableFlag) {
  if (s == nullptr) return -1;
  s->mode = (readableFlag ? 1 : 0) | (writableFlag ? 2 : 0);
  return 0;
}

int ZynStream_setReadChunk(ZynStream *s, int64_t bytes) {
  if (s == nullptr) return -1;
  // A negative value brings back the default and larger values are held at kMaxChunk. 0 is
  // allowed, and fetchAt then falls back to a block of 512 bytes.
  s->readChunk =
      bytes < 0
          ? kReadChunk
          : (static_cast<uint64_t>(bytes) > kMaxChunk ? kMaxChunk : static_cast<uint64_t>(bytes));
  return 0;
}

int ZynStream_setWriteChunk(ZynStream *s, int64_t bytes) {
  if (s == nullptr) return -1;
  // Follows the same rule as the read chunk, but 0 means unbuffered: no new block is made, and an
  // existing one is freed once it has been written out.
  s->writeChunk =
      bytes < 0
          ? kWriteChunk
          : (static_cast<uint64_t>(bytes) > kMaxChunk ? kMaxChunk : static_cast<uint64_t>(bytes));
  return 0;
}

// Makes one setter for each callback field; each returns -1 for a null stream. The code that uses
// a callback tests it first, so setting null removes it.
#define ZYN_STREAM_SETTER(Name, field, Type)       \
  int ZynStream_set##Name(ZynStream *s, Type fn) { \
    if (s == nullptr) return -1;                   \
    s->field = fn;                                 \
    return 0;                                      \
  }
ZYN_STREAM_SETTER(ReadCallback, read, ZynStreamReadFn)
ZYN_STREAM_SETTER(ReadAtCallback, readAt, ZynStreamReadAtFn)
ZYN_STREAM_SETTER(SkipCallback, skip, ZynStreamSkipFn)
ZYN_STREAM_SETTER(RewindCallback, rewind, ZynStreamRewindFn)
ZYN_STREAM_SETTER(SizeCallback, sizeFn, ZynStreamSizeFn)
ZYN_STREAM_SETTER(SeekCallback, seek, ZynStreamSeekFn)
ZYN_STREAM_SETTER(WriteCallback, write, ZynStreamWriteFn)
ZYN_STREAM_SETTER(FlushCallback, flush, ZynStreamFlushFn)
#undef ZYN_STREAM_SETTER

int ZynStream_setSize(ZynStream *s, uint64_t size) {
  if (s == nullptr) return -1;
  // The size counts from position 0, and reads stop there. kUnknown takes the limit away again.
  s->size = size;
  return 0;
}

int ZynStream_forgetSize(ZynStream *s) { return ZynStream_setSize(s, kUnknown); }

int ZynStream_setOwnsHandle(ZynStream *s, int flag) {
  if (s == nullptr) return -1;
  s->ownsHandle = flag ? 1 : 0;
  return 0;
}

int ZynStream_ownsHandle(ZynStream *s) { return s ? s->ownsHandle : 0; }
int ZynStream_isReadable(ZynStream *s) { return readable(s) ? 1 : 0; }
int ZynStream_isWritable(ZynStream *s) { return writable(s) ? 1 : 0; }
int ZynStream_isSeekable(ZynStream *s) { return s && s->seek ? 1 : 0; }
void *ZynStream_getData(ZynStream *s) { return s ? s->data : nullptr; }
uint64_t ZynStream_tell(ZynStream *s) { return readable(s) ? s->position : 0; }
uint64_t ZynStream_available(ZynStream *s) { return s ? buffered(s) : 0; }

// The end is known only after a read has met it. Right after the last byte was consumed this can
// still return 0, until the next read finds nothing more.
int ZynStream_atEnd(ZynStream *s) {
  if (!readable(s)) return 1;
  if (buffered(s) > 0) return 0;
  return s->end ? 1 : 0;
}

int64_t ZynStream_getSize(ZynStream *s) {
  if (s == nullptr) return -1;
  if (s->size != kUnknown) return static_cast<int64_t>(s->size);
  // The size callback counts from where the source stands, which is behind the buffered bytes.
  // With 100 bytes consumed, 500 buffered and 400 left in the source, the result is 600 + 400 =
  // 1000.
  uint64_t here = s->position + buffered(s);
  if (s->sizeFn) {
    int64_t left = s->sizeFn(s);
    return left < 0 ? -1 : static_cast<int64_t>(here) + left;
  }
  if (s->read == nullptr && s->readAt == nullptr) return static_cast<int64_t>(here);
  return -1;
}

// ---- Reading ----

int ZynStream_read(ZynStream *s, void *buffer, int64_t length) {
  if (!readable(s)) return -1;
  if (length <= 0) return 0;
  uint64_t len = static_cast<uint64_t>(length);
  if (s->size != kUnknown) {
    uint64_t left = s->position < s->size ? s->size - s->position : 0;
    if (left == 0) {
      s->end = 1;
      return -1;
    }
    if (len > left) len = left;
  }
  if (len > static_cast<uint64_t>(kMaxRead)) len = kMaxRead;
  auto *out = static_cast<uint8_t *>(buffer);
  uint64_t done = 0;
  int64_t n;
  // The first loop uses up what is already buffered and leaves the source alone, so the bytes keep
  // their order when the source is read directly afterwards.
  while (done < len) {
    const uint8_t *p = fetchAt(s, len - done, &n, false);
    if (p == nullptr) break;
    if (out) memcpy(out + done, p, static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
  // Large reads bypass the read-ahead block.
  if (out != nullptr && done < len && buffered(s) == 0 && len - done > s->readChunk) {
    while (done < len) {
      int r = takeFromSource(s, out + done, len - done, len - done);
      if (r < 0) s->end = 1;
      if (r <= 0) break;
      done += static_cast<uint64_t>(r);
      s->position += static_cast<uint64_t>(r);
    }
  }
  // Small remainders pass through the read-ahead block, which spares the source many short reads.
  // A null buffer takes this way too, and its bytes are consumed without being copied.
  while (done < len) {
    const uint8_t *p = fetchAt(s, len - done, &n, true);
    if (p == nullptr) break;
    if (out) memcpy(out + done, p, static_cast<size_t>(n));
    done += static_cast<uint64_t>(n);
  }
  // Bytes already read are returned even if the end was met on the way; the next call then reports
  // it. 0 means nothing for now and -1 the end.
  if (done > 0) return static_cast<int>(done);
  if (buffered(s) > 0 || !s->end) return 0;
  return -1;
}

int ZynStream_getByte(ZynStream *s) {
  // The shortcut does not look at a declared size, so it is used only without one. Other streams
  // go through ZynStream_read, which keeps the limit.
  if (s != nullptr && s->size == kUnknown) {
    // The common case: the byte is already buffered.
    const Block *b = s->readAhead;
    if (b != nullptr && b->covers(s->position)) return b->bytes()[s->position++ - b->start];
    b = s->memory;
    if (b != nullptr && b->covers(s->position)) return b->bytes()[s->position++ - b->start];
  }
  uint8_t byte;
  // -1 stands both for the end and for a source that has nothing at the moment; ZynStream_atEnd
  // tells them apart.
  return ZynStream_read(s, &byte, 1) == 1 ? byte : -1;
}

// Delivers all of length or nothing: a short read is pushed back, so the position is as before and
// the caller can try again. 0 means not enough yet, and -1 that it will not come.
int ZynStream_readFully(ZynStream *s, void *buffer, int64_t length) {
  int r = ZynStream_read(s, buffer, length);
  if (r < 0) return -1;
  if (r == 0) return 0;
  if (r == length) return r;
  if (buffer != nullptr && ZynStream_unread(s, buffer, r) == r) {
    if (s->end) {
      // The bytes pushed back can be read again, so the stream is not at its end any more,
      // although this request has failed.
      s->end = 0;
      return -1;
    }
    return 0;
  }
  s->end = 1;
  return -1;
}

const void *ZynStream_fetch(ZynStream *s, int64_t count, int64_t *outCount) {
  // -1 remains for a stream that cannot be read, while a count of 0 or less gives 0 and a null
  // pointer.
  int64_t n = -1;
  const void *p = nullptr;
  if (readable(s) && count > 0)
    p = fetchAt(s, static_cast<uint64_t>(count), &n, true);
  else if (readable(s))
    n = 0;
  if (outCount) *outCount = n;
  return p;
}

// Builds a new read-ahead block from the pushed bytes followed by what was still unread in the old
// one. Bytes consumed earlier from the old block are no longer in it.
int64_t ZynStream_unread(ZynStream *s, const void *bytes, int64_t length) {
  if (!readable(s) || bytes == nullptr || length <= 0) return 0;
  // Positions cannot go below 0, so only the last bytes that fit are kept: pushing 10 bytes back
  // at position 4 keeps the last 4.
  uint64_t pushed =
      static_cast<uint64_t>(length) < s->position ? static_cast<uint64_t>(length) : s->position;
  if (pushed == 0) return 0;
  uint64_t rest = 0;
  Block *old = s->readAhead;
  if (old && old->covers(s->position)) rest = old->end - s->position;
  Block *b = newBlock(pushed + rest);
  if (b == nullptr) return 0;
  memcpy(b->owned, static_cast<const uint8_t *>(bytes) + (length - pushed), pushed);
  if (rest) memcpy(b->owned + pushed, old->bytes() + (s->position - old->start), rest);
  b->start = s->position - pushed;
  b->filled = pushed + rest;
  b->end = b->start + b->filled;
  // The old block is freed only after both copies, since bytes may point into it.
  freeBlock(s->readAhead);
  s->readAhead = b;
  s->position -= pushed;
  return static_cast<int64_t>(pushed);
}

// Works from cheap to costly: buffered bytes, the skip callback, a seek, and at last reading and
// throwing away. The result can be less than count when the source ends or has nothing more for
// now.
int64_t ZynStream_skip(ZynStream *s, int64_t count) {
  if (s == nullptr || count <= 0) return 0;
  if (s->writeBlock && s->writeBlock->filled > 0 && writeOut(s) != 0) return 0;
  uint64_t remaining = static_cast<uint64_t>(count);
  int64_t n;
  while (remaining > 0) {
    const uint8_t *p = fetchAt(s, remaining, &n, false);
    if (p == nullptr) break;
    remaining -= static_cast<uint64_t>(n);
  }
  if (remaining > 0 && buffered(s) == 0) freeBlock(s->readAhead);
  if (remaining == 0) return count;
  bool sought = false;
  if (s->skip) {
    int64_t d = s->skip(s, static_cast<int64_t>(remaining));
    if (d > 0) {
      uint64_t step = static_cast<uint64_t>(d) < remaining ? static_cast<uint64_t>(d) : remaining;
      s->position += step;
      // The position and the source offset move together, because nothing is left buffered between
      // them.
      s->sourceOffset += step;
      remaining -= step;
      if (remaining == 0) return count;
      // The skip callback may cover only a part, and the seek then starts from the offset just
      // updated. If it fails, sought stops a second attempt and reading takes over.
      if (s->seek && s->seek(s, s->sourceOffset + remaining) == 0) {
        s->position += remaining;
        s->sourceOffset += remaining;
        return count;
      }
      sought = true;
    }
  }
  if (!sought && s->seek && s->seek(s, s->sourceOffset + remaining) == 0) {
    s->position += remaining;
    s->sourceOffset += remaining;
    return count;
  }
  while (remaining > 0 && readable(s)) {
    const uint8_t *p = fetchAt(s, remaining, &n, true);
    if (p == nullptr) {
      if (buffered(s) == 0 && s->end) break;
      if (n == 0) break;  // nothing now: do not spin on a source that has nothing yet
      continue;
    }
    remaining -= static_cast<uint64_t>(n);
  }
  return count - static_cast<int64_t>(remaining);
}

int ZynStream_seek(ZynStream *s, uint64_t position) {
  if (s == nullptr) return -1;
  if (!readable(s)) {
    if (position == 0) return 0;
    return ZynStream_skip(s, static_cast<int64_t>(position)) == static_cast<int64_t>(position) ? 0
                                                                                               : -1;
  }
  // Going back fails when the bytes are no longer buffered and the source cannot seek. The
  // position then stays where moveBack stopped, which can be short of the target.
  if (position <= s->position) {
    uint64_t diff = s->position - position;
    return moveBack(s, diff) == diff ? 0 : -1;
  }
  int64_t diff = static_cast<int64_t>(position - s->position);
  return ZynStream_skip(s, diff) == diff ? 0 : -1;
}

int ZynStream_rewind(ZynStream *s) {
  if (s == nullptr) return -1;
  // A source that has delivered nothing still stands at its beginning, so no callback is needed.
  // This is why a pure memory stream can be rewound without any.
  if (s->sourceOffset != 0) {
    bool ok = s->rewind && s->rewind(s) == 0;
    // A missing or failing rewind callback is followed by a seek to 0. If both fail, the blocks
    // and the position stay as they were.
    if (!ok) ok = s->seek && s->seek(s, 0) == 0;
    if (!ok) return -1;
  }
  s->sourceOffset = 0;
  freeBlock(s->readAhead);
  freeBlock(s->writeBlock);
  s->position = 0;
  s->end = 0;
  return 0;
}

const void *ZynStream_fetchUntil(ZynStream *s, int64_t max, int64_t *outLength, int first,
                                 int second) {
  int64_t n = -1;
  const uint8_t *p = nullptr;
  if (readable(s) && max > 0) p = fetchAt(s, static_cast<uint64_t>(max), &n, true);
  if (p != nullptr) {
    if (n > max)
      ZynLog_print(6, kTag, "stream fetch overflow (requested %d but got %d)",
                   static_cast<int>(max), static_cast<int>(n));
    const void *hit = nullptr;
    // A value outside 0 to 255 turns that delimiter off; ZynStream_fetchUntilByte passes 256 for
    // this.
    bool a = first >= 0 && first < 256, b = second >= 0 && second < 256;
    if (a && b)
      hit = ZynMem_findPair(p, first, second, static_cast<uint64_t>(n));
    else if (a || b)
      hit = ZynMem_findByte(p, a ? first : second, static_cast<uint64_t>(n));
    if (hit != nullptr) {
      // The delimiter stays part of the result and what follows it goes back to the stream. For
      // "ab", a line feed and "cd", the hit at index 2 keeps 3 bytes and moves back 2. Without a
      // hit the whole piece is returned, so the caller has to look at its last byte.
      int64_t keep = static_cast<const uint8_t *>(hit) - p + 1;
      moveBack(s, static_cast<uint64_t>(n - keep));
      n = keep;
    }
  }
  if (outLength) *outLength = n;
  return p;
}

const void *ZynStream_fetchUntilByte(ZynStream *s, int64_t max, int64_t *outLength, int delimiter) {
  return ZynStream_fetchUntil(s, max, outLength, delimiter, 256);
}

const void *ZynStream_readLine(ZynStream *s, int64_t max, int64_t *outLength) {
  return ZynStream_fetchUntil(s, max, outLength, '\r', '\n');
}

// To be called right after the first line-break byte was consumed. It steps back to read that byte
// again and swallows the next one only if both form CR LF or LF CR. Two equal bytes are two line
// breaks, so the second is put back.
int ZynStream_completeLineBreak(ZynStream *s) {
  if (!readable(s) || moveBack(s, 1) != 1) return 0;
  int first = ZynStream_getByte(s);
  int second = ZynStream_getByte(s);
  if (second < 0) return 0;
  if ((first == '\r' && second == '\n') || (first == '\n' && second == '\r')) return 1;
  moveBack(s, 1);
  return 0;
}

// Stores at most size - 1 bytes and a NUL, and ends the line with a single line feed whichever
// break was read. A null buffer only counts. The loop is needed because one fetch stops at the end
// of a block, often in the middle of a line.
int64_t ZynStream_gets(ZynStream *s, char *buffer, int64_t size) {
  if (size <= 0) return 0;
  if (buffer) buffer[0] = '\0';
  if (size == 1 || !readable(s)) return 0;
  int64_t stored = 0;
  while (stored < size - 1) {
    int64_t n = 0;
    auto *p = static_cast<const char *>(ZynStream_readLine(s, size - 1 - stored, &n));
    if (p == nullptr || n <= 0) break;
    char last = p[n - 1];
    bool lineEnd = last == '\r' || last == '\n';
    if (buffer) {
      memcpy(buffer + stored, p, static_cast<size_t>(n));
      if (lineEnd) buffer[stored + n - 1] = '\n';
    }
    stored += n;
    if (lineEnd) {
      ZynStream_completeLineBreak(s);
      break;
    }
  }
  if (buffer) buffer[stored] = '\0';
  return stored;
}

// Hands the stream to fn piece by piece and returns how much was taken. A negative answer puts the
// whole piece back and a short one puts back the rest; both end the loop, so the source stands
// right after the last byte taken.
int64_t ZynStream_drain(ZynStream *s, ZynStreamDrainFn fn, void *data) {
  if (!readable(s)) return 0;
  int64_t total = 0;
  for (;;) {
    int64_t n = 0;
    const void *p = ZynStream_fetch(s, 0x10000, &n);
    if (p == nullptr || n <= 0) break;
    int64_t took = fn ? fn(s, p, n, data) : n;
    if (took < 0) {
      moveBack(s, static_cast<uint64_t>(n));
      break;
    }
    if (took < n) {
      moveBack(s, static_cast<uint64_t>(n - took));
      total += took;
      break;
    }
    total += n;
  }
  return total;
}

}  // extern "C"

namespace {

int64_t copyPiece(ZynStream *, const void *bytes, int64_t count, void *data) {
  auto *dest = static_cast<ZynStream *>(data);
  if (dest == nullptr) return count;
  int64_t put = ZynStream_write(dest, bytes, count);
  // A write that takes nothing becomes -1, so that ZynStream_drain returns the piece to the
  // source. A partial write passes through as a short count.
  return put == 0 ? -1 : put;
}

int64_t appendPiece(ZynStream *, const void *bytes, int64_t count, void *data) {
  return ZynBuffer_append(static_cast<ZynBuffer *>(data), bytes, static_cast<uint64_t>(count)) == 0
             ? count
             : -1;
}

int formatToStream(void *data, const char *text, uint64_t length, uint64_t) {
  return static_cast<int>(
      ZynStream_write(static_cast<ZynStream *>(data), text, static_cast<int64_t>(length)));
}

}  // namespace

extern "C" {

int64_t ZynStream_copyTo(ZynStream *destination, ZynStream *source) {
  return ZynStream_drain(source, copyPiece, destination);
}

int64_t ZynStream_readAll(ZynBuffer *buffer, ZynStream *stream) {
  if (buffer == nullptr) return 0;
  return ZynStream_drain(stream, appendPiece, buffer);
}

// ---- Writing ----

int64_t ZynStream_write(ZynStream *s, const void *bytes, int64_t length) {
  if (!writable(s) || bytes == nullptr || length <= 0) return 0;
  auto *p = static_cast<const uint8_t *>(bytes);
  uint64_t len = static_cast<uint64_t>(length), accepted = 0;
  // Only a write shorter than the chunk creates a block; a longer one gains nothing from being
  // copied first. If the block cannot be allocated, the stream goes on unbuffered.
  if (s->writeBlock == nullptr && len < s->writeChunk) {
    s->writeBlock = newBlock(s->writeChunk);
    if (s->writeBlock == nullptr) s->writeChunk = 0;
  }
  Block *b = s->writeBlock;
  if (b != nullptr) {
    uint64_t room = b->capacity - b->filled;
    // A write that fills the block exactly does not return here, so a full block is passed on at
    // once. With 768 bytes of room, a write of 1000 copies 768, empties the block and sends the
    // other 232 directly.
    if (len < room) {
      memcpy(b->owned + b->filled, p, len);
      b->filled += len;
      s->position += len;
      return length;
    }
    memcpy(b->owned + b->filled, p, room);
    b->filled += room;
    accepted = room;
    s->position += room;
    // The bytes copied into the block count as accepted even when the sink refused them, because
    // they stay pending there.
    if (writeOut(s) != 0) return static_cast<int64_t>(accepted);
  }
  // The rest of a write that filled the block, or a large write, goes straight to the callback.
  while (accepted < len) {
    uint64_t pending = len - accepted;
    int piece = pending > static_cast<uint64_t>(kMaxRead) ? static_cast<int>(kMaxRead)
                                                          : static_cast<int>(pending);
    int r = s->write ? s->write(s, p + accepted, piece) : -1;
    if (r <= 0) {
      s->end = 1;
      break;
    }
    if (r > piece) {
      ZynLog_print(5, kTag, "write overflow");
      r = piece;
    }
    accepted += static_cast<uint64_t>(r);
    s->position += static_cast<uint64_t>(r);
  }
  return static_cast<int64_t>(accepted);
}

int ZynStream_putByte(ZynStream *s, int byte) {
  uint8_t b = static_cast<uint8_t>(byte);
  return ZynStream_write(s, &b, 1) == 1 ? 0 : -1;
}

int64_t ZynStream_puts(ZynStream *s, const char *text) {
  if (text == nullptr || text[0] == '\0') return 0;
  // The terminating NUL is not written.
  return ZynStream_write(s, text, static_cast<int64_t>(strlen(text)));
}

int ZynStream_vprintf(ZynStream *s, const char *format, va_list args) {
  if (format == nullptr || format[0] == '\0') return 0;
  if (!writable(s)) return -1;
  // Remembers the flag so that only a failure during this call turns the result into -1, not one
  // that was there before.
  int32_t endBefore = s->end;
  int n = ZynFormat_vprintTo(formatToStream, s, format, args);
  if (n < 0 || (s->end && !endBefore)) return -1;
  return n;
}

int ZynStream_printf(ZynStream *s, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = ZynStream_vprintf(s, format, args);
  va_end(args);
  return n;
}

int ZynStream_flush(ZynStream *s) {
  // A stream whose end flag is set is left alone and gives 0, so destroying it after a failed
  // write does not try the sink again.
  if (!writable(s) || s->end) return 0;
  if (writeOut(s) != 0) return -1;
  if (s->flush && s->flush(s) != 0) return -1;
  return 0;
}

// ---- Filters ----

ZynFilter *ZynFilter_new(void *state, ZynFilterDestroyFn destroy) {
  auto *f = static_cast<ZynFilter *>(ZynFilter_alloc());
  // On failure destroy is not called, so the state still belongs to the caller.
  if (f == nullptr) return nullptr;
  f->state = state;
  f->destroy = destroy;
  return f;
}

void *ZynFilter_getState(ZynFilter *filter) { return filter ? filter->state : nullptr; }

int ZynFilter_setReadCallback(ZynFilter *filter, ZynFilterReadFn fn) {
  if (filter == nullptr) return -1;
  filter->read = fn;
  return 0;
}

int ZynFilter_setSkipCallback(ZynFilter *filter, ZynFilterSkipFn fn) {
  if (filter == nullptr) return -1;
  filter->skip = fn;
  return 0;
}

int ZynFilter_read(ZynFilter *filter, void *buffer, int count) {
  if (filter == nullptr || filter->read == nullptr) return -1;
  return filter->read(filter, buffer, count);
}

int64_t ZynFilter_skip(ZynFilter *filter, int64_t count) {
  // Without a skip callback 0 is returned, which makes ZynStream_skip read through the bytes
  // instead. The Base64 filter works this way.
  if (filter == nullptr || filter->skip == nullptr) return 0;
  return filter->skip(filter, count);
}

}  // extern "C"

namespace {

// Both kEnded and kFailed stop the decoding; base64Read still hands out what is pending before it
// returns -1.
enum Base64End : int32_t { kRunning = 0, kEnded = 1, kFailed = 2 };

// Everything here lasts from one call to the next, so a group of four characters may be split over
// several reads. bits gathers 6 bits for each of groupCount characters, and pending holds decoded
// bytes that did not fit the caller's buffer.
struct Base64State {
  ZynStream *source;
  int32_t endState;
  int32_t groupCount;
  uint32_t bits;
  uint8_t pending[3];
  int32_t pendingCount;
};

// Value of a Base64 character (both alphabets), -2 for white space, -1 for anything else.
constexpr int8_t kSkip = -2;
struct Base64Table {
  int8_t v[256];
  // The constructor is constexpr, so the table is built by the compiler. Everything starts as -1,
  // and the later loops fill in the characters that are accepted.
  constexpr Base64Table() : v() {
    for (int i = 0; i < 256; i++) v[i] = -1;
    for (int i = 0; i < 26; i++) {
      v['A' + i] = static_cast<int8_t>(i);
      v['a' + i] = static_cast<int8_t>(26 + i);
    }
    for (int i = 0; i < 10; i++) v['0' + i] = static_cast<int8_t>(52 + i);
    for (unsigned char c : {'+', '-'}) v[c] = 62;
    for (unsigned char c : {'/', '_', ','}) v[c] = 63;
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) v[c] = kSkip;
  }
};
constexpr Base64Table kBase64;

void base64Destroy(ZynFilter *filter) {
  auto *st = static_cast<Base64State *>(filter->state);
  if (st == nullptr) return;
  ZynStream_release(st->source);
  ZynMem_free(st);
}

// Hands over the oldest bytes first and moves the rest to the front, so the order holds when room
// is smaller than what is pending.
int deliverPending(Base64State *st, uint8_t *out, int room) {
  int n = st->pendingCount < room ? st->pendingCount : room;
  memcpy(out, st->pending, static_cast<size_t>(n));
  memmove(st->pending, st->pending + n, static_cast<size_t>(st->pendingCount - n));
  st->pendingCount -= n;
  return n;
}

int base64Read(ZynFilter *filter, void *buffer, int count) {
  auto *st = static_cast<Base64State *>(filter->state);
  if (st == nullptr || buffer == nullptr || count <= 0) return st ? 0 : -1;
  auto *out = static_cast<uint8_t *>(buffer);
  int done = deliverPending(st, out, count);
  // Bytes still pending mean the caller's buffer is too small for them, so no more input is
  // decoded until they are gone.
  while (done < count && st->pendingCount == 0 && st->endState == kRunning) {
    int64_t asked = count - done;
    // Three bytes need four characters, so half as much again leaves some room for white space. A
    // request for 300 bytes fetches up to 450 characters where 400 would do.
    int64_t want = asked > 0x8000 ? 0xC000 : asked + asked / 2;
    if (want < 16) want = 16;
    int64_t n = 0;
    auto *p = static_cast<const uint8_t *>(ZynStream_fetch(st->source, want, &n));
    if (p == nullptr || n <= 0) {
      // The end of the source is a proper end only between groups; a group left open makes it a
      // failure. With n at 0 the state stays as it is, and a later call can go on.
      if (n < 0) st->endState = st->groupCount == 0 ? kEnded : kFailed;
      break;
    }
    int64_t i = 0;
    for (; i < n && done < count && st->pendingCount == 0 && st->endState == kRunning; i++) {
      uint8_t c = p[i];
      if (c == '=') {
        if (st->groupCount == 2) {
          // Two characters carry 12 bits, of which the upper 8 are the byte. "QQ=" gives 16 * 64 +
          // 16 = 1040, and 1040 >> 4 is 65, the letter A.
          st->pending[0] = static_cast<uint8_t>(st->bits >> 4);
          st->pendingCount = 1;
          st->endState = kEnded;
        } else if (st->groupCount == 3) {
          // Three characters carry 18 bits, of which the upper 16 make two bytes: "TWE=" gives
          // 79236, and the shifts by 10 and 2 yield 77 and 97, "Ma".
          st->pending[0] = static_cast<uint8_t>(st->bits >> 10);
          st->pending[1] = static_cast<uint8_t>(st->bits >> 2);
          st->pendingCount = 2;
          st->endState = kEnded;
        } else {
          // Padding after no character or just one cannot complete a byte.
          st->endState = kFailed;
        }
        st->groupCount = 0;
        st->bits = 0;
        done += deliverPending(st, out + done, count - done);
        continue;
      }
      int8_t v = kBase64.v[c];
      if (v == kSkip) continue;
      if (v < 0) {
        st->endState = kFailed;
        continue;
      }
      st->bits = (st->bits << 6) | static_cast<uint32_t>(v);
      // Four characters make 24 bits, split into three bytes from the top down. The group starts
      // again at 0 so that its bits do not run into the next one.
      if (++st->groupCount == 4) {
        st->pending[0] = static_cast<uint8_t>(st->bits >> 16);
        st->pending[1] = static_cast<uint8_t>(st->bits >> 8);
        st->pending[2] = static_cast<uint8_t>(st->bits);
        st->pendingCount = 3;
        st->groupCount = 0;
        st->bits = 0;
        // A group that does not fit whole waits for the next call.
        if (count - done >= 3) done += deliverPending(st, out + done, count - done);
      }
    }
    // The failing character itself is not decoded either: it goes back with the rest.
    if (st->endState == kFailed && i > 0) i--;
    // The source ends up right after the last character used, so its owner can read what follows
    // the encoded text. After a padded group the first '=' is used, while a second one stays in
    // the source.
    if (i < n) moveBack(st->source, static_cast<uint64_t>(n - i));
  }
  if (done > 0) return done;
  // Decoded bytes always go out first. The end, whether proper or failed, is reported only by a
  // call that has nothing left to deliver.
  if (st->endState != kRunning && st->pendingCount == 0) return -1;
  return 0;
}

}  // namespace

extern "C" {

ZynFilter *ZynFilter_newBase64(ZynStream *source) {
  if (source == nullptr) return nullptr;
  auto *st = static_cast<Base64State *>(ZynMem_calloc(1, sizeof(Base64State)));
  if (st == nullptr) return nullptr;
  // The filter keeps a reference of its own, so the caller may release the source; base64Destroy
  // gives it back.
  st->source = ZynStream_retain(source);
  ZynFilter *f = ZynFilter_new(st, base64Destroy);
  if (f == nullptr) {
    ZynStream_release(st->source);
    ZynMem_free(st);
    return nullptr;
  }
  f->read = base64Read;
  return f;
}

}  // extern "C"
