// The one-integer rows: sysv, bsd, tcl and the four FNV hashes. Contexts are read and written
// through memcpy, so they may sit at any address. The fnv1a wrappers are written out rather than
// generated: the hash map calls them for every key, so they run the fold without the dispatch.
#include "zyndigest/checksum.h"

#include "zyndigest_internal.h"

using namespace zyndigest::detail;

namespace {

// Copying through memcpy keeps the access defined for a pointer that is not aligned for T or that
// points at plain bytes.
template <typename T>
T load(const void *context) {
  T v;
  std::memcpy(&v, context, sizeof v);
  return v;
}

template <typename T>
void store(void *context, T v) {
  std::memcpy(context, &v, sizeof v);
}

constexpr uint32_t kFnv32Basis = 2166136261u, kFnv32Prime = 16777619u;
constexpr uint64_t kFnv64Basis = 0xcbf29ce484222325ull, kFnv64Prime = 0x100000001b3ull;

// Adds the bytes modulo 65536, so splitting the input over several updates cannot change the
// result. From 0xFFFF a byte of 2 makes wide 0x10001, and the cast returns 1.
uint16_t sysvFold(uint16_t sum, const uint8_t *p, uint64_t n) {
  // A wide sum keeps the loop free of carries; only the low 16 bits matter.
  uint64_t wide = sum;
  for (uint64_t i = 0; i < n; ++i) wide += p[i];
  return (uint16_t)wide;
}

// Rotates the 16-bit sum right by one before adding each byte, so the order of the bytes matters.
// The cast drops what the shift and the addition push above bit 15: sum 1 and byte 2 give 0x8000 +
// 2 = 0x8002.
uint16_t bsdFold(uint16_t sum, const uint8_t *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) sum = (uint16_t)(((sum >> 1) | (sum << 15)) + p[i]);
  return sum;
}

// Wraps modulo 2^32. From 0 the bytes 97 and 98 give 97, then 97 * 9 + 98 = 971.
uint32_t tclFold(uint32_t h, const uint8_t *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) h = h * 9 + p[i];
  return h;
}

// Multiplies first and xors the byte afterwards; fnv1aFold does the two steps the other way round,
// so the two are not interchangeable. From the 32-bit basis, byte 0x61 gives 0x050C5D1F ^ 0x61 =
// 0x050C5D7E.
template <typename T, T Prime>
T fnv1Fold(T h, const uint8_t *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) h = (h * Prime) ^ p[i];
  return h;
}

template <typename T, T Prime>
T fnv1aFold(T h, const uint8_t *p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) h = (h ^ p[i]) * Prime;
  return h;
}

// One row: its integer type, start value, fold and the word store of its final.
template <typename T, T Start, T (*Fold)(T, const uint8_t *, uint64_t), T Empty>
struct Row {
  static void reset(const ZynDigestAlgorithm *, void *context) { store<T>(context, Start); }
  // The context is nothing but the running value, so each update is load, fold, store. Neither
  // pointer is checked here: context must be valid, and data is not read when length is 0.
  static void update(const ZynDigestAlgorithm *, void *context, const void *data, uint64_t length) {
    store<T>(context, Fold(load<T>(context), static_cast<const uint8_t *>(data), length));
  }
  // Only reads the context, so more bytes may follow. A null context yields Empty, which each row
  // below sets equal to its start value: the result for no bytes.
  static void final(const ZynDigestAlgorithm *, void *context, ZynDigestOut *out) {
    const T value = context ? load<T>(context) : Empty;
    if constexpr (sizeof(T) == 2) {
      ZynDigestOut_putU16(out, value);
    } else if constexpr (sizeof(T) == 4) {
      ZynDigestOut_putU32(out, value);
    } else {
      ZynDigestOut_putU64(out, value);
    }
  }
  // The initializers are positional and must follow the field order of ZynDigestAlgorithm. The
  // first slot, init, stays null because a reset is all the setup these rows need; the last value,
  // the context size, is 2, 4 or 8 bytes.
  static constexpr ZynDigestAlgorithm record() {
    return {nullptr,
            reset,
            update,
            final,
            nullptr,
            nullptr,
            (uint16_t)(8 * sizeof(T)),
            (uint16_t)(8 * sizeof(T)),
            0,
            (uint16_t)sizeof(T)};
  }
};

using Sysv = Row<uint16_t, 0, sysvFold, 0>;
using Bsd = Row<uint16_t, 0, bsdFold, 0>;
using Tcl = Row<uint32_t, 0, tclFold, 0>;
using Fnv1 = Row<uint32_t, kFnv32Basis, fnv1Fold<uint32_t, kFnv32Prime>, kFnv32Basis>;
using Fnv1a = Row<uint32_t, kFnv32Basis, fnv1aFold<uint32_t, kFnv32Prime>, kFnv32Basis>;
using Fnv1_64 = Row<uint64_t, kFnv64Basis, fnv1Fold<uint64_t, kFnv64Prime>, kFnv64Basis>;
using Fnv1a_64 = Row<uint64_t, kFnv64Basis, fnv1aFold<uint64_t, kFnv64Prime>, kFnv64Basis>;

constexpr ZynDigestAlgorithm kSysvRow = Sysv::record();
constexpr ZynDigestAlgorithm kBsdRow = Bsd::record();
constexpr ZynDigestAlgorithm kTclRow = Tcl::record();
constexpr ZynDigestAlgorithm kFnv1Row = Fnv1::record();
constexpr ZynDigestAlgorithm kFnv1aRow = Fnv1a::record();
constexpr ZynDigestAlgorithm kFnv1_64Row = Fnv1_64::record();
constexpr ZynDigestAlgorithm kFnv1a_64Row = Fnv1a_64::record();

}  // namespace

// The integer type and the final and hash helpers must agree with the row's T: a uint16_t row
// takes the 16 helpers, a uint64_t row the 64 ones.
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestSysv, kSysvRow, uint16_t, ZynDigestOps_final16,
                         ZynDigestOps_hash16)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestBsd, kBsdRow, uint16_t, ZynDigestOps_final16, ZynDigestOps_hash16)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestTcl, kTclRow, uint32_t, ZynDigestOps_final32, ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestFnv1, kFnv1Row, uint32_t, ZynDigestOps_final32,
                         ZynDigestOps_hash32)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestFnv1_64, kFnv1_64Row, uint64_t, ZynDigestOps_final64,
                         ZynDigestOps_hash64)
ZYN_DIGEST_WORD_WRAPPERS(ZynDigestFnv1a_64, kFnv1a_64Row, uint64_t, ZynDigestOps_final64,
                         ZynDigestOps_hash64)

const ZynDigestAlgorithm *ZynDigestFnv1a_algorithm(void) { return &kFnv1aRow; }

// Starting and resetting still go through the record; only update, final and hash call the fold
// directly.
void *ZynDigestFnv1a_init(void *memory, uint64_t size) {
  return ZynDigestOps_init(&kFnv1aRow, memory, size);
}

void *ZynDigestFnv1a_reset(void *context) {
  ZynDigestOps_reset(&kFnv1aRow, context);
  return context;
}

// Runs the same fold on the same 4-byte state as the row's update slot, so both may be mixed on
// one context. A null context or null data leaves the state as it was.
void ZynDigestFnv1a_update(void *context, const void *data, uint64_t length) {
  if (!context || !data) return;
  store<uint32_t>(context,
                  fnv1aFold<uint32_t, kFnv32Prime>(load<uint32_t>(context),
                                                   static_cast<const uint8_t *>(data), length));
}

uint32_t ZynDigestFnv1a_final(const void *context) {
  return context ? load<uint32_t>(context) : kFnv32Basis;
}

// Needs no context. Null data returns the basis whatever the length, the same value as for zero
// bytes.
uint32_t ZynDigestFnv1a_hash(const void *data, uint64_t length) {
  if (!data) return kFnv32Basis;
  return fnv1aFold<uint32_t, kFnv32Prime>(kFnv32Basis, static_cast<const uint8_t *>(data), length);
}
