// Append-only chunk buffers and the string builders that turn a series of texts into one compact
// "string" column. Bytes already written never move: the inline window is copied once into a heap
// chunk when it fills, so pools and builders of any size cost no reallocation.
#include <algorithm>

#include "colview_internal.h"
#include "zynsal/mem.h"

namespace colview::detail {

// Collects bytes in a small window and passes them on to a linked list of chunks, so a reader
// takes the chunks first and the window last; appending, patching, copying and the cursor all keep
// to that order. A string builder holds two such buffers, one for text and one for item lengths,
// inside a sequence. Finishing it lays both out in one block of pointers and text and changes the
// type of that same sequence, so items must be added before that step and read only after it.
constexpr uint32_t kWindow = 128;
// Has to stay a multiple of kWindow: a full window is copied into a chunk with no check that it
// fits.
constexpr uint32_t kChunk = 4096;

struct ColviewChunk {
  ColviewChunk *next;
  uint32_t used;
  alignas(8) unsigned char bytes[kChunk];
};

namespace {

// Returns the last chunk while it has room, or links a new one. Chunks fill in steps of 128 bytes,
// so one that is not full has space for a whole window.
ColviewChunk *roomyChunk(ColviewChunkBuffer *b) {
  if (b->last == nullptr || b->last->used == kChunk) {
    auto *c = static_cast<ColviewChunk *>(Colview_alloc(sizeof(ColviewChunk)));
    c->next = nullptr;
    c->used = 0;
    if (b->last != nullptr) {
      b->last->next = c;
    } else {
      b->first = c;
    }
    b->last = c;
  }
  return b->last;
}

void freeChunks(ColviewChunkBuffer *b) {
  for (ColviewChunk *c = b->first; c != nullptr;) {
    ColviewChunk *next = c->next;
    ZynMem_free(c);
    c = next;
  }
  b->first = b->last = nullptr;
}

}  // namespace

ColviewChunkBuffer::~ColviewChunkBuffer() { freeChunks(this); }

// On an empty buffer, 300 bytes put 256 in a chunk and 44 in the window; 100 more fill the window
// with 84, flush it and leave 16. The direct path needs an empty window, or new bytes would
// overtake those waiting there.
void Colview_bufferAppend(ColviewChunkBuffer *b, const void *bytes, uint64_t length) {
  auto *p = static_cast<const unsigned char *>(bytes);
  while (length > 0) {
    if (b->fill == 0 && length >= kWindow) {
      // Whole windows go straight into the chunk, keeping the chunk in window-sized steps.
      ColviewChunk *c = roomyChunk(b);
      uint64_t n = std::min<uint64_t>(length / kWindow * kWindow, kChunk - c->used);
      memcpy(c->bytes + c->used, p, n);
      c->used += static_cast<uint32_t>(n);
      b->flushed += n;
      p += n;
      length -= n;
      continue;
    }
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, kWindow - b->fill));
    memcpy(b->window + b->fill, p, n);
    b->fill += n;
    p += n;
    length -= n;
    if (b->fill == kWindow) {
      ColviewChunk *c = roomyChunk(b);
      memcpy(c->bytes + c->used, b->window, kWindow);
      c->used += kWindow;
      b->flushed += kWindow;
      b->fill = 0;
    }
  }
}

// Gives the chunks in order, then the window once if it holds anything. It needs a fresh cursor,
// and the window piece points into the buffer, so a later append may overwrite it.
bool Colview_bufferNext(const ColviewChunkBuffer *b, ColviewChunkCursor *cursor,
                        const unsigned char **bytes, uint64_t *length) {
  if (!cursor->started) {
    cursor->started = true;
    cursor->chunk = b->first;
  } else if (cursor->chunk != nullptr) {
    cursor->chunk = cursor->chunk->next;
  }
  if (cursor->chunk != nullptr) {
    *bytes = cursor->chunk->bytes;
    *length = cursor->chunk->used;
    return true;
  }
  if (cursor->windowDone || b->fill == 0) return false;
  cursor->windowDone = true;
  *bytes = b->window;
  *length = b->fill;
  return true;
}

void Colview_bufferCopy(const ColviewChunkBuffer *b, void *dest) {
  auto *out = static_cast<unsigned char *>(dest);
  for (const ColviewChunk *c = b->first; c != nullptr; c = c->next) {
    memcpy(out, c->bytes, c->used);
    out += c->used;
  }
  if (b->fill > 0) memcpy(out, b->window, b->fill);
}

// Overwrites bytes appended earlier, across chunks if needed: with a full first chunk, offset 4090
// and length 10 write 6 bytes there and 4 at the start of the next piece. The range has to lie
// within what was appended.
void Colview_bufferPatch(ColviewChunkBuffer *b, uint64_t offset, const void *bytes,
                         uint64_t length) {
  auto *p = static_cast<const unsigned char *>(bytes);
  for (ColviewChunk *c = b->first; c != nullptr && length > 0; c = c->next) {
    if (offset >= c->used) {
      offset -= c->used;
      continue;
    }
    uint64_t n = std::min<uint64_t>(length, c->used - offset);
    memcpy(c->bytes + offset, p, n);
    p += n;
    length -= n;
    offset = 0;
  }
  if (length > 0 && offset + length <= b->fill) memcpy(b->window + offset, p, length);
}

// Hands the caller one heap block to free and leaves the buffer empty for reuse.
void *Colview_bufferFlatten(ColviewChunkBuffer *b, uint64_t *size) {
  uint64_t n = Colview_bufferSize(b);
  void *block = Colview_alloc(n);
  Colview_bufferCopy(b, block);
  Colview_bufferReset(b);
  if (size != nullptr) *size = n;
  return block;
}

void Colview_bufferReset(ColviewChunkBuffer *b) {
  freeChunks(b);
  b->flushed = 0;
  b->fill = 0;
}

// Expects whole int32 values, as the vector gets a quarter of the byte count while the copy takes
// every byte.
ColviewSequence *Colview_bufferToInts(const ColviewChunkBuffer *b) {
  int32_t *out = nullptr;
  ColviewSequence *v = Colview_newIntVector(Colview_bufferSize(b) / 4, &out);
  if (v != nullptr && v->count > 0) Colview_bufferCopy(b, out);
  return v;
}

// ---- String builders ----------------------------------------------------------------------------

namespace {

struct Builder {
  ColviewChunkBuffer bytes;
  ColviewChunkBuffer lengths;  // one uint64_t per item
};

// An unfinished builder that dies (a conversion failed half-way) frees what it collected.
void dropBuilder(ColviewSequence *s) {
  auto *b = static_cast<Builder *>(s->data[0].p);
  if (b != nullptr) {
    b->~Builder();
    ZynMem_free(b);
    s->data[0].p = nullptr;
  }
}

int stringGetter(int32_t row, ColviewItem *item) {
  item->u.s = Colview_stringPointers(item->u.seq)[row];
  return kString;
}

int bytesGetter(int32_t row, ColviewItem *item) {
  const char *const *p = Colview_stringPointers(item->u.seq);
  item->u.b = p[row];
  item->v.len = p[row + 1] - p[row];
  return kBytes;
}

}  // namespace

const ColviewSeqType kTypeStringS = {"string", stringGetter, 0102, nullptr};
const ColviewSeqType kTypeStringB = {"string", bytesGetter, 0102, nullptr};
// These share the getters of the finished types, yet data[0] holds a Builder until the finish, so
// cells cannot be read before then.
const ColviewSeqType kTypeBuilderS = {"string", stringGetter, 0, dropBuilder};
const ColviewSeqType kTypeBuilderB = {"string", bytesGetter, 0, dropBuilder};

ColviewSequence *Colview_newStringBuilder(bool stringForm) {
  ColviewSequence *s = Colview_newSequence(0, stringForm ? &kTypeBuilderS : &kTypeBuilderB, 0);
  void *block = Colview_alloc(sizeof(Builder));
  s->data[0].p = new (block) Builder();
  return s;
}

// A negative length means NUL-terminated text, stored with its NUL: "ab" counts 3. A given length
// is stored as it is, so string-form items must count the NUL themselves. An empty item still
// records a length, which keeps the lengths and count in step.
void Colview_builderAdd(ColviewSequence *builder, const void *text, int64_t length) {
  auto *b = static_cast<Builder *>(builder->data[0].p);
  uint64_t n = length < 0 ? strlen(static_cast<const char *>(text)) + 1 : uint64_t(length);
  if (n > 0) Colview_bufferAppend(&b->bytes, text, n);
  Colview_bufferAppend(&b->lengths, &n, sizeof n);
  builder->count++;
}

ColviewSequence *Colview_builderFinish(ColviewSequence *builder) {
  auto *b = static_cast<Builder *>(builder->data[0].p);
  uint64_t count = static_cast<uint64_t>(builder->count);
  uint64_t total = Colview_bufferSize(&b->bytes);
  // For "ab" and "c" the lengths are 3 and 2, so the pointers are data + 0, data + 3 and data + 5;
  // the extra one lets the bytes getter measure the last item.
  uint64_t head = (count + 1) * sizeof(char *);
  auto *block = static_cast<char *>(Colview_alloc(head + total));
  auto **ptrs = reinterpret_cast<char **>(block);
  char *data = block + head;
  Colview_bufferCopy(&b->bytes, data);
  // Item lengths come back in append order; turn them into start pointers.
  ColviewChunkCursor cursor;
  const unsigned char *piece;
  uint64_t pieceLength, at = 0, index = 0;
  while (Colview_bufferNext(&b->lengths, &cursor, &piece, &pieceLength)) {
    // The window and chunk sizes are multiples of 8, so no length is split between two pieces.
    for (uint64_t k = 0; k + sizeof(uint64_t) <= pieceLength; k += sizeof(uint64_t)) {
      uint64_t n;
      memcpy(&n, piece + k, sizeof n);
      ptrs[index++] = data + at;
      at += n;
    }
  }
  ptrs[count] = data + at;
  // Comes only after both buffers have been read, as it frees them together with the Builder.
  dropBuilder(builder);
  builder->data[0].p = block;
  builder->type = builder->type == &kTypeBuilderS ? &kTypeStringS : &kTypeStringB;
  builder->getter = builder->type->getter;
  return builder;
}

ColviewSequence *Colview_stringColumn(int32_t n, const char *const *texts) {
  ColviewSequence *b = Colview_newStringBuilder(true);
  for (int32_t i = 0; i < n; ++i) Colview_builderAdd(b, texts[i], -1);
  return Colview_builderFinish(b);
}

}  // namespace colview::detail
