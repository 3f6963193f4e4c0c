// SHA-1 and the portable SHA-256 against OpenSSL with its SHA extensions switched off: the
// program starts itself again with OPENSSL_ia32cap set (OpenSSL reads it when it loads), and
// forces our portable compression.
#include <unistd.h>

#include <cstdlib>

#include "evp_peer.h"
#include "qorn_bench.h"
#include "zyndigest/digest.h"
#include "zyndigest_internal.h"

using namespace zyndigest::bench;

namespace {

// Runs whole-message digests through the library and through OpenSSL, with both held to restricted
// code paths. The two functions start, feed and finish a digest in each iteration, reusing context
// memory set up before the loop. The process-wide setup is in main, which must complete it before
// any benchmark runs.
void digestOurs(benchmark::State &state, const char *name) {
  const ZynDigestAlgorithm *a = ZynDigest_lookupAlgorithm(name);
  const std::vector<uint8_t> m = benchMessage();
  alignas(16) uint8_t context[512], out[64];
  for (auto _ : state) {
    ZynDigestOps_init(a, context, sizeof context);
    ZynDigestOps_update(a, context, m.data(), m.size());
    ZynDigestOps_final(a, context, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

void digestPeer(benchmark::State &state, const EVP_MD *md) {
  Evp evp(md);
  const std::vector<uint8_t> m = benchMessage();
  uint8_t out[64];
  for (auto _ : state) {
    evp.digest(m.data(), m.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * m.size()));
}

}  // namespace

BENCHMARK_CAPTURE(digestOurs, sha256_portable_ours, "sha256")->Name("sha256_portable_ours");
BENCHMARK_CAPTURE(digestPeer, sha256_portable_peer, EVP_sha256())->Name("sha256_portable_peer");
BENCHMARK_CAPTURE(digestOurs, sha1_portable_ours, "sha1")->Name("sha1_portable_ours");
BENCHMARK_CAPTURE(digestPeer, sha1_portable_peer, EVP_sha1())->Name("sha1_portable_peer");

int main(int argc, char **argv) {
  // The variable also marks the second start, which prevents an endless restart. A value already
  // set by the user is kept and no restart happens.
  if (!std::getenv("OPENSSL_ia32cap")) {
    setenv("OPENSSL_ia32cap", ":~0x20000000", 1);
    // Replaces the process with the same executable and passes argv on, so benchmark options
    // survive. It returns only on failure, hence the exit status 1.
    execv("/proc/self/exe", argv);
    return 1;
  }
  // Set after the restart, since execv discards everything held in memory.
  zyndigest::detail::setPortableSha256Only(true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
