// The process-wide crypto state under several threads: uses come and go (the last one frees PSA
// Crypto and the entropy context) while other threads seed random generators from the shared
// entropy.
#include <gtest/gtest.h>
#include <mbedtls/ctr_drbg.h>
#include <tcl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mtls/mtls.h"
#include "mtls_internal.h"

using namespace mtls::detail;

TEST(Crypto, UsesAndEntropyAcrossThreads) {
  Tcl_FindExecutable(nullptr);
  // The package's init sets up the stub table; deleting the interpreter drops its use again, so
  // that the threads below take the count through zero.
  Tcl_Interp *interp = Tcl_CreateInterp();
  ASSERT_EQ(Mtls_packageInit(interp), TCL_OK) << Tcl_GetStringResult(interp);
  Tcl_DeleteInterp(interp);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 100; ++i) {
        if (Mtls_cryptoAcquire() != 0) {
          ++failures;
          continue;
        }
        mbedtls_ctr_drbg_context drbg;
        mbedtls_ctr_drbg_init(&drbg);
        unsigned char bytes[32];
        if (mbedtls_ctr_drbg_seed(&drbg, Mtls_entropySource, nullptr, nullptr, 0) != 0 ||
            mbedtls_ctr_drbg_random(&drbg, bytes, sizeof bytes) != 0) {
          ++failures;
        }
        mbedtls_ctr_drbg_free(&drbg);
        Mtls_cryptoRelease();
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}
