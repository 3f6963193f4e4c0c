// The chunk reader and writer under CNWB files. The reader never reads past the current chunk,
// and refuses a chunk that claims more bytes than a stream of known size still holds; from a
// stream of unknown size (a pipe, a socket) it reads the whole payload ahead, in pieces, before
// handing out any of it. Either way a hostile length fails before anything is allocated for it.
#include <cstring>

#include "zynmind_internal.h"
#include "zynsal/buffer.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Reads and writes chunks made of a four-byte id, a little-endian 32-bit length and a payload. The
// typed reads all go through ZynRiffReader_readBytes and the typed writes through
// ZynRiffWriter_writeBytes, which keep the bounds and set a failure flag that no function here
// clears, so callers can do many operations and check once. ZynRiffReader_nextChunk must come
// before reads that are to be bounded by a chunk. On the writing side, begin collects the payload
// in memory and end sends header and payload, since the length is known only then.
constexpr const char *kTagRiff = "zynmind::riff";
constexpr const char *kTagRiffIO = "zynmind::riffio";

// Reads exactly n bytes (buffer null: skips them); false on a short read.
bool readExact(ZynStream *stream, void *buffer, int64_t n) {
  auto *out = static_cast<uint8_t *>(buffer);
  while (n > 0) {
    // Pieces stop at 1 GiB because the stream reports the count as an int.
    int64_t piece = n < (int64_t(1) << 30) ? n : (int64_t(1) << 30);
    int got = ZynStream_read(stream, out, piece);
    // A partial read just continues the loop; zero or a negative count ends it as a failure.
    if (got <= 0) return false;
    n -= got;
    if (out) out += got;
  }
  return true;
}

// Assembles the value byte by byte, so the host's byte order does not matter: 10 01 00 00 in hex
// gives 0x110, or 272. The casts come before the shifts because a byte of 128 or more shifted by
// 24 would not fit a signed int.
uint32_t littleU32(const uint8_t *b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void putU32(uint8_t *b, uint32_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

}  // namespace

struct ZynRiffReader {
  // Borrowed: ZynRiffReader_free does not release it, so the stream must outlive the reader.
  ZynStream *stream;
  char id[4];
  int64_t length;    // -1 without a current chunk
  int64_t consumed;  // payload bytes read of the current chunk
  ZynBuffer *ahead;  // the payload read ahead from a stream of unknown size, else null
  bool failed;
};

struct ZynRiffWriter {
  ZynStream *stream;
  char id[4];
  // Also serves as the test for an open chunk, so a chunk with no data still needs a buffer.
  ZynBuffer *payload;  // the open chunk's payload; null when no chunk is open
  bool failed;
};

// Reads a payload of the given length into the reader's own buffer, which grows only with the bytes
// that arrive; false when the stream ends first.
static bool readAhead(ZynRiffReader *reader, uint32_t length) {
  reader->ahead = ZynBuffer_new();
  if (!reader->ahead) return false;
  uint8_t piece[16384];
  for (uint32_t rest = length; rest > 0;) {
    const uint32_t n = rest < sizeof piece ? rest : uint32_t(sizeof piece);
    // A partly filled buffer is dropped, so a non-null ahead means the whole payload is present,
    // even one of length 0.
    if (!readExact(reader->stream, piece, n) || ZynBuffer_append(reader->ahead, piece, n) != 0) {
      ZynBuffer_release(reader->ahead);
      reader->ahead = nullptr;
      return false;
    }
    rest -= n;
  }
  return true;
}

extern "C" {

ZynRiffReader *ZynRiffReader_new(ZynStream *stream) {
  if (!stream) return nullptr;
  auto *r = static_cast<ZynRiffReader *>(ZynMem_calloc(1, sizeof(ZynRiffReader)));
  if (!r) return nullptr;
  r->stream = stream;
  memset(r->id, ' ', 4);
  r->length = -1;
  return r;
}

void ZynRiffReader_free(ZynRiffReader *reader) {
  if (!reader) return;
  ZynBuffer_release(reader->ahead);
  ZynMem_free(reader);
}

// Reads exactly n bytes or fails, and a null buffer skips them. Inside a chunk the request must
// fit in what is left; without one, bytes come straight from the stream with no limit and are not
// counted. Every error, a negative n included, makes the reader fail for good.
int ZynRiffReader_readBytes(ZynRiffReader *reader, void *buffer, int64_t n) {
  if (!reader || reader->failed || n < 0) {
    if (reader) reader->failed = true;
    return -1;
  }
  // Written as a subtraction because consumed + n could overflow for a huge n.
  if (reader->length >= 0 && n > reader->length - reader->consumed) {
    reader->failed = true;
    return -1;
  }
  if (reader->ahead) {
    if (buffer && n > 0) {
      memcpy(buffer, ZynBuffer_getData(reader->ahead, nullptr) + reader->consumed, size_t(n));
    }
  } else if (!readExact(reader->stream, buffer, n)) {
    reader->failed = true;
    return -1;
  }
  if (reader->length >= 0) reader->consumed += n;
  return 0;
}

int ZynRiffReader_skipChunk(ZynRiffReader *reader) {
  if (!reader) return -1;
  // Without a current chunk this succeeds even on a failed reader, which is why
  // ZynRiffReader_nextChunk tests the flag as well.
  if (reader->length < 0) return 0;
  int64_t rest = reader->length - reader->consumed;
  // Cleared before skipping, so the reader has no current chunk afterwards even if the skip fails.
  reader->length = -1;
  reader->consumed = 0;
  if (reader->ahead) {
    // The stream is already past the payload.
    ZynBuffer_release(reader->ahead);
    reader->ahead = nullptr;
    rest = 0;
  }
  if (reader->failed) return -1;
  while (rest > 0) {
    int64_t skipped = ZynStream_skip(reader->stream, rest);
    if (skipped <= 0) {
      reader->failed = true;
      return -1;
    }
    rest -= skipped;
  }
  return 0;
}

int ZynRiffReader_nextChunk(ZynRiffReader *reader, char id[4]) {
  if (!reader) return -1;
  if (ZynRiffReader_skipChunk(reader) != 0 || reader->failed) return -1;
  uint8_t header[8];
  // The plain end of the stream is reported the same way as a cut-off header: -1 with the failure
  // flag set.
  if (!readExact(reader->stream, header, 8)) {
    reader->failed = true;
    return -1;
  }
  uint32_t length = littleU32(header + 4);
  memcpy(reader->id, header, 4);
  if (id) memcpy(id, header, 4);
  if (length > INT32_MAX) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRiff, "chunk '%.4s' has an invalid length %u", reader->id,
                 length);
    reader->failed = true;
    return -1;
  }
  // The position is already past the header, so size minus position is the room for the payload.
  // With 100 bytes in all and position 20, a length of 80 passes and 81 is refused.
  int64_t size = ZynStream_getSize(reader->stream);
  if ((size >= 0 && int64_t(length) > size - int64_t(ZynStream_tell(reader->stream))) ||
      (size < 0 && !readAhead(reader, length))) {
    ZynLog_print(ZYN_LOG_ERROR, kTagRiff, "chunk '%.4s' of %u bytes passes the end of the file",
                 reader->id, length);
    reader->failed = true;
    return -1;
  }
  // Set only after the checks, so a refused chunk does not become the current one.
  reader->length = length;
  reader->consumed = 0;
  return 0;
}

uint32_t ZynRiffReader_readU32(ZynRiffReader *reader) {
  uint8_t b[4];
  // A failed read gives 0, the same as a stored 0; only the failure flag tells them apart.
  return ZynRiffReader_readBytes(reader, b, 4) == 0 ? littleU32(b) : 0;
}

int32_t ZynRiffReader_readI32(ZynRiffReader *reader) {
  return static_cast<int32_t>(ZynRiffReader_readU32(reader));
}

float ZynRiffReader_readFloat(ZynRiffReader *reader) {
  uint32_t bits = ZynRiffReader_readU32(reader);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// Reads a 32-bit length and then that many bytes, with no terminator in the stream: "abc" takes 7
// bytes. The caller owns the result and frees it with ZynMem_free.
char *ZynRiffReader_readString(ZynRiffReader *reader) {
  if (!reader || reader->failed) return nullptr;
  int32_t length = ZynRiffReader_readI32(reader);
  if (reader->failed) return nullptr;
  if (length < 0 || (reader->length >= 0 && length > reader->length - reader->consumed)) {
    reader->failed = true;
    return nullptr;
  }
  // Widened before adding 1, since the largest 32-bit length would overflow.
  auto *text = static_cast<char *>(ZynMem_alloc(uint64_t(length) + 1));
  if (!text) {
    reader->failed = true;
    return nullptr;
  }
  if (ZynRiffReader_readBytes(reader, text, length) != 0) {
    ZynMem_free(text);
    return nullptr;
  }
  text[length] = '\0';
  return text;
}

int64_t ZynRiffReader_chunkLength(const ZynRiffReader *reader) {
  return reader ? reader->length : -1;
}

int64_t ZynRiffReader_chunkRemaining(const ZynRiffReader *reader) {
  return reader && reader->length >= 0 ? reader->length - reader->consumed : 0;
}

int ZynRiffReader_failed(const ZynRiffReader *reader) { return !reader || reader->failed; }

void ZynRiffReader_setFailed(ZynRiffReader *reader) {
  if (reader) reader->failed = true;
}

// ---- Writer ----

ZynRiffWriter *ZynRiffWriter_new(ZynStream *stream) {
  if (!stream) return nullptr;
  auto *w = static_cast<ZynRiffWriter *>(ZynMem_calloc(1, sizeof(ZynRiffWriter)));
  if (!w) return nullptr;
  w->stream = stream;
  memset(w->id, ' ', 4);
  return w;
}

void ZynRiffWriter_free(ZynRiffWriter *writer) {
  if (!writer) return;
  ZynBuffer_release(writer->payload);
  ZynMem_free(writer);
}

int ZynRiffChunk_begin(ZynRiffWriter *writer, const char *id) {
  if (!writer || !id) return -1;
  // Chunks do not nest: a second begin marks the writer as failed, and the open chunk will then
  // not be written.
  if (writer->payload || writer->failed) {
    writer->failed = true;
    return -1;
  }
  writer->payload = ZynBuffer_new();
  if (!writer->payload) {
    writer->failed = true;
    return -1;
  }
  // A shorter id is filled up with zero bytes and a longer one is cut after four.
  size_t n = strnlen(id, 4);
  memset(writer->id, 0, 4);
  memcpy(writer->id, id, n);
  return 0;
}

// With a chunk open the bytes only reach its buffer; otherwise they go straight to the stream. A
// null pointer is accepted with n = 0, which ZynRiffWriter_writeString needs for a null text.
int ZynRiffWriter_writeBytes(ZynRiffWriter *writer, const void *bytes, int64_t n) {
  if (!writer || writer->failed || n < 0 || (n > 0 && !bytes)) {
    if (writer) writer->failed = true;
    return -1;
  }
  if (n == 0) return 0;
  if (writer->payload) {
    if (ZynBuffer_append(writer->payload, bytes, (uint64_t)n) != 0) {
      writer->failed = true;
      return -1;
    }
    return 0;
  }
  if (ZynStream_write(writer->stream, bytes, n) != n) {
    writer->failed = true;
    return -1;
  }
  return 0;
}

int ZynRiffChunk_end(ZynRiffWriter *writer) {
  if (!writer) return -1;
  if (!writer->payload) {
    writer->failed = true;
    return -1;
  }
  ZynBuffer *payload = writer->payload;
  // Detached first, so the chunk is closed whatever happens below.
  writer->payload = nullptr;
  uint64_t length = ZynBuffer_length(payload);
  int rc = -1;
  // After a failed write the chunk is dropped whole, and nothing of it reaches the stream. The
  // length counts the payload alone, and no pad byte follows an odd length, unlike in standard
  // RIFF; the reader expects none either.
  if (!writer->failed && length <= INT32_MAX) {
    uint8_t header[8];
    memcpy(header, writer->id, 4);
    putU32(header + 4, (uint32_t)length);
    int32_t n = 0;
    const char *data = ZynBuffer_getData(payload, &n);
    if (ZynStream_write(writer->stream, header, 8) == 8 &&
        (length == 0 ||
         ZynStream_write(writer->stream, data, (int64_t)length) == (int64_t)length)) {
      rc = 0;
      ZynLog_print(ZYN_LOG_DEBUG, kTagRiffIO, "saved chunk %.4s %d", writer->id, (int)length);
    }
  }
  ZynBuffer_release(payload);
  if (rc != 0) writer->failed = true;
  return rc;
}

int ZynRiffWriter_writeU32(ZynRiffWriter *writer, uint32_t value) {
  uint8_t b[4];
  putU32(b, value);
  return ZynRiffWriter_writeBytes(writer, b, 4);
}

int ZynRiffWriter_writeFloat(ZynRiffWriter *writer, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  return ZynRiffWriter_writeU32(writer, bits);
}

int ZynRiffWriter_writeString(ZynRiffWriter *writer, const char *text) {
  size_t length = text ? strlen(text) : 0;
  if (length > INT32_MAX) {
    if (writer) writer->failed = true;
    return -1;
  }
  if (ZynRiffWriter_writeU32(writer, (uint32_t)length) != 0) return -1;
  return ZynRiffWriter_writeBytes(writer, text, (int64_t)length);
}

int ZynRiffWriter_failed(const ZynRiffWriter *writer) { return !writer || writer->failed; }

// Lets a caller reject what it has written so far: an open chunk is then discarded by
// ZynRiffChunk_end.
void ZynRiffWriter_setFailed(ZynRiffWriter *writer) {
  if (writer) writer->failed = true;
}

}  // extern "C"
