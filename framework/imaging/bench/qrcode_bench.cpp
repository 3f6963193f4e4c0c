// QR-code encoding of a 100-character text against qrcodegen_encodeText with the same settings.
#include <string>

#include "lumora/qrcode.h"
#include "qorn_bench.h"
#include "qrcodegen/qrcodegen.h"

namespace {

// Encoding one fixed text into a QR code is timed, with the text built before the loop and the
// encoder or work buffers reused on each pass. The text joins numbered pieces until it has at
// least 100 characters, then cuts it: ten pieces of 7 and four of 8 make 102, cut to 100.
std::string text() {
  std::string t;
  for (int i = 0; t.size() < 100; i++) t += "qorn " + std::to_string(i) + " ";
  return t.substr(0, 100);
}

void encodeText_ours(benchmark::State &state) {
  const std::string t = text();
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  for (auto _ : state) benchmark::DoNotOptimize(LumoraQRCodeEncoder_encodeText(e, t.c_str()));
  LumoraQRCodeEncoder_release(e);
}

void encodeText_peer(benchmark::State &state) {
  const std::string t = text();
  static uint8_t temp[qrcodegen_BUFFER_LEN_MAX], symbol[qrcodegen_BUFFER_LEN_MAX];
  for (auto _ : state) {
    // Versions 1 to 40 let the encoder take the smallest symbol that fits, and the last argument
    // raises the error correction level when that needs no larger symbol.
    benchmark::DoNotOptimize(qrcodegen_encodeText(t.c_str(), temp, symbol, qrcodegen_Ecc_LOW, 1, 40,
                                                  qrcodegen_Mask_AUTO, true));
  }
}

}  // namespace

BENCHMARK(encodeText_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeText_peer)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
