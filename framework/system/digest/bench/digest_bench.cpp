// Digest throughput on 16 KiB messages against the peers of each row: OpenSSL's EVP digests for
// SHA-1/2/3 and MD5 and its PBKDF2, zlib's crc32 and adler32, and the xxHash library called
// directly. Ours runs through the records and the generic operations, as callers use them.
#include <xxhash.h>
#include <zlib.h>

#include "evp_peer.h"
#include "qorn_bench.h"
#include "zyndigest/crc.h"
#include "zyndigest/digest.h"
#include "zyndigest/xxhash.h"

using namespace zyndigest::bench;

namespace {

// Times one complete digest of the same message per iteration, for the library and for a peer. Two
// parameterised functions serve most rows: this one takes a registry name and drives init, update
// and final, while digestPeer takes an OpenSSL digest; zlib, xxHash and PBKDF2 have functions of
// their own. The registrations at the end pair them under names ending in _ours and _peer. Message
// creation and lookup stay outside the timed loop, but starting the context is inside it.
void digestOurs(benchmark::State &state, const char *name) {
  // The name must exist in the registry: an unknown one gives null, for which the generic
  // operations do no hashing, and the row would time empty calls.
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(name);
  const std::vector<uint8_t> m = benchMessage();
  // The context must be aligned to at least 8 bytes and be no smaller than the algorithm's context
  // size, or init returns null. The output holds the longest digest used here, the 64 bytes of
  // SHA-512.
  alignas(16) uint8_t context[512], out[64];
  for (auto _ : state) {
    // Done in every iteration because final does not restart the context and some algorithms
    // cannot be reused without it.
    ZynDigestOps_init(a, context, sizeof context);
    ZynDigestOps_update(a, context, m.data(), m.size());
    ZynDigestOps_final(a, context, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void digestPeer(benchmark::State &state, const EVP_MD *md) {
  // Constructed before the loop, so the allocation of the EVP context is not timed; each digest
  // call still initialises it again.
  Evp evp(md);
  const std::vector<uint8_t> m = benchMessage();
  uint8_t out[64];
  for (auto _ : state) {
    evp.digest(m.data(), m.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void zlibCrc32(benchmark::State &state) {
  const std::vector<uint8_t> m = benchMessage();
  // zlib's running CRC starts from 0, so every iteration computes the whole message independently.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, m.data(), (uInt)m.size()));
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void zlibAdler32(benchmark::State &state) {
  const std::vector<uint8_t> m = benchMessage();
  // Adler-32 starts from 1, its value for empty input, where the CRC starts from 0.
  for (auto _ : state) benchmark::DoNotOptimize(adler32(1, m.data(), (uInt)m.size()));
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void xxh32Peer(benchmark::State &state) {
  const std::vector<uint8_t> m = benchMessage();
  // One state serves all iterations; the reset with seed 0 makes each hash independent of the
  // last.
  XXH32_state_t *s = XXH32_createState();
  for (auto _ : state) {
    XXH32_reset(s, 0);
    XXH32_update(s, m.data(), m.size());
    benchmark::DoNotOptimize(XXH32_digest(s));
  }
  XXH32_freeState(s);
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void xxh64Peer(benchmark::State &state) {
  const std::vector<uint8_t> m = benchMessage();
  XXH64_state_t *s = XXH64_createState();
  for (auto _ : state) {
    XXH64_reset(s, 0);
    XXH64_update(s, m.data(), m.size());
    benchmark::DoNotOptimize(XXH64_digest(s));
  }
  XXH64_freeState(s);
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

// Shared by both PBKDF2 rows, whose times compare only while the round counts agree.
constexpr uint32_t kRounds = 100000;

void pbkdf2_sha256_ours(benchmark::State &state) {
  uint8_t key[32];
  for (auto _ : state) {
    // The lengths 8 and 16 leave out the terminating NULs. The 32-byte key is exactly one SHA-256
    // output, so PBKDF2 derives a single block and runs the rounds once.
    ZynDigest_pbkdf2WithKey(ZynDigest_lookupAlgorithm("sha256"), key, sizeof key, "password", 8,
                            "saltsaltsaltsalt", 16, kRounds);
    benchmark::DoNotOptimize(key);
  }
}

void pbkdf2_sha256_peer(benchmark::State &state) {
  uint8_t key[32];
  for (auto _ : state) {
    // Same password, salt, rounds and key length as above, though OpenSSL takes the digest and
    // output last.
    PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char *>("saltsaltsaltsalt"),
                      16, (int)kRounds, EVP_sha256(), sizeof key, key);
    benchmark::DoNotOptimize(key);
  }
}

}  // namespace

// Name replaces the default "digestOurs/sha256_ours", leaving just the row name with its suffix.
BENCHMARK_CAPTURE(digestOurs, sha256_ours, "sha256")->Name("sha256_ours");
BENCHMARK_CAPTURE(digestPeer, sha256_peer, EVP_sha256())->Name("sha256_peer");
BENCHMARK_CAPTURE(digestOurs, md5_ours, "md5")->Name("md5_ours");
BENCHMARK_CAPTURE(digestPeer, md5_peer, EVP_md5())->Name("md5_peer");
BENCHMARK_CAPTURE(digestOurs, sha3_256_ours, "sha3-256")->Name("sha3_256_ours");
BENCHMARK_CAPTURE(digestPeer, sha3_256_peer, EVP_sha3_256())->Name("sha3_256_peer");
BENCHMARK_CAPTURE(digestOurs, sha512_ours, "sha512")->Name("sha512_ours");
BENCHMARK_CAPTURE(digestPeer, sha512_peer, EVP_sha512())->Name("sha512_peer");
BENCHMARK_CAPTURE(digestOurs, sha1_ours, "sha1")->Name("sha1_ours");
BENCHMARK_CAPTURE(digestPeer, sha1_peer, EVP_sha1())->Name("sha1_peer");
BENCHMARK_CAPTURE(digestOurs, crc32_ours, "crc32")->Name("crc32_ours");
BENCHMARK(zlibCrc32)->Name("crc32_peer");
BENCHMARK_CAPTURE(digestOurs, crc32c_ours, "crc32c")->Name("crc32c_ours");
// zlib offers no CRC-32C or 16-bit CRC, so this row and the crc16, ccitt and xmodem rows use its
// crc32 as a speed reference; the checksums themselves differ.
BENCHMARK(zlibCrc32)->Name("crc32c_peer");
BENCHMARK_CAPTURE(digestOurs, crc16_ours, "crc16")->Name("crc16_ours");
BENCHMARK(zlibCrc32)->Name("crc16_peer");
BENCHMARK_CAPTURE(digestOurs, ccitt_ours, "ccitt")->Name("ccitt_ours");
BENCHMARK(zlibCrc32)->Name("ccitt_peer");
BENCHMARK_CAPTURE(digestOurs, xmodem_ours, "xmodem")->Name("xmodem_ours");
BENCHMARK(zlibCrc32)->Name("xmodem_peer");
BENCHMARK_CAPTURE(digestOurs, adler32_ours, "adler32")->Name("adler32_ours");
BENCHMARK(zlibAdler32)->Name("adler32_peer");
BENCHMARK_CAPTURE(digestOurs, xxhash32_ours, "xxhash32")->Name("xxhash32_ours");
BENCHMARK(xxh32Peer)->Name("xxhash32_peer");
BENCHMARK_CAPTURE(digestOurs, xxhash64_ours, "xxhash64")->Name("xxhash64_ours");
BENCHMARK(xxh64Peer)->Name("xxhash64_peer");
BENCHMARK(pbkdf2_sha256_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(pbkdf2_sha256_peer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
