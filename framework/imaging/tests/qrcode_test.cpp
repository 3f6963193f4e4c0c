// The QR-code encoder: symbol sizes, the capacity limit at version 40, refused lengths keeping the
// previous symbol, modules equal to qrcodegen's own, and a symbol that a reader decodes back.
#include "lumora/qrcode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qrcodegen/qrcodegen.h"

namespace {

// Collects the modules row by row as 0 or 1; an encoder without a symbol gives an empty vector.
std::vector<uint8_t> modulesOf(const LumoraQRCodeEncoder *e) {
  std::vector<uint8_t> m;
  const int32_t n = LumoraQRCodeEncoder_getSize(e);
  for (int32_t y = 0; y < n; y++) {
    for (int32_t x = 0; x < n; x++) m.push_back(uint8_t(LumoraQRCodeEncoder_getModule(e, x, y)));
  }
  return m;
}

TEST(QRCode, SizesAndTheCapacityLimit) {
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 0);
  ASSERT_EQ(LumoraQRCodeEncoder_encodeText(e, "hello"), 0);
  // The smallest symbol is 21 modules wide and each further version adds 4, so version 40 comes to
  // 21 + 39 * 4 = 177.
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 21);
  // Finder pattern corners are dark; outside the symbol is light.
  EXPECT_EQ(LumoraQRCodeEncoder_getModule(e, 0, 0), 1);
  EXPECT_EQ(LumoraQRCodeEncoder_getModule(e, 20, 0), 1);
  EXPECT_EQ(LumoraQRCodeEncoder_getModule(e, -1, 0), 0);
  EXPECT_EQ(LumoraQRCodeEncoder_getModule(e, 0, 21), 0);
  // 2953 bytes fill version 40 at level low; one more does not fit and leaves no symbol.
  const std::string fits(2953, 'q');
  ASSERT_EQ(LumoraQRCodeEncoder_encodeText(e, fits.c_str()), 0);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 177);
  EXPECT_EQ(LumoraQRCodeEncoder_encodeText(e, (fits + "q").c_str()), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 0);
  // Samples places all over the former symbol: after the failed encode its dark modules must read
  // as light.
  for (int32_t y = 0; y < 177; y += 7) {
    for (int32_t x = 0; x < 177; x += 3) ASSERT_EQ(LumoraQRCodeEncoder_getModule(e, x, y), 0);
  }
  EXPECT_EQ(LumoraQRCodeEncoder_encodeText(e, nullptr), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(nullptr), 0);
  EXPECT_EQ(LumoraQRCodeEncoder_getModule(nullptr, 0, 0), 0);
  LumoraQRCodeEncoder_release(e);
}

// A zero length, a length of 3919 or null data is turned away with the old symbol intact. A length
// that is accepted but then does not fit clears it, so the two kinds of -1 leave different states.
TEST(QRCode, RefusedBinaryLengthsKeepThePreviousSymbol) {
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  const uint8_t bytes[] = {0, 1, 2, 255};
  ASSERT_EQ(LumoraQRCodeEncoder_encodeBinary(e, bytes, 4), 0);
  const std::vector<uint8_t> before = modulesOf(e);
  std::vector<uint8_t> big(3919, 7);
  EXPECT_EQ(LumoraQRCodeEncoder_encodeBinary(e, big.data(), 0), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_encodeBinary(e, big.data(), 3919), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_encodeBinary(e, nullptr, 4), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 21);
  EXPECT_EQ(modulesOf(e), before);
  // 3918 bytes are taken and do not fit: no symbol then.
  EXPECT_EQ(LumoraQRCodeEncoder_encodeBinary(e, big.data(), 3918), -1);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 0);
  ASSERT_EQ(LumoraQRCodeEncoder_encodeBinary(e, big.data(), 2953), 0);
  EXPECT_EQ(LumoraQRCodeEncoder_getSize(e), 177);
  LumoraQRCodeEncoder_release(e);
}

TEST(QRCode, ModulesEqualQrcodegens) {
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  // The texts cover digits, the alphanumeric set, plain bytes, UTF-8 and an empty string. The
  // UTF-8 literal is split after \x9F because the "e" that follows is a hex digit and would be
  // read as part of the escape.
  for (const char *text : {"0123456789012345", "HELLO WORLD $%*+-./:", "hello, world",
                           "gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x82\xAC",
                           ""}) {
    ASSERT_EQ(LumoraQRCodeEncoder_encodeText(e, text), 0) << text;
    uint8_t temp[qrcodegen_BUFFER_LEN_MAX], symbol[qrcodegen_BUFFER_LEN_MAX];
    // Level low is only the floor: the final true lets the library raise it where the version
    // stays the same, so equal modules also mean the same level and the same automatic mask.
    ASSERT_TRUE(qrcodegen_encodeText(text, temp, symbol, qrcodegen_Ecc_LOW, 1, 40,
                                     qrcodegen_Mask_AUTO, true));
    const int n = qrcodegen_getSize(symbol);
    ASSERT_EQ(LumoraQRCodeEncoder_getSize(e), n) << text;
    std::vector<uint8_t> theirs;
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) theirs.push_back(qrcodegen_getModule(symbol, x, y) ? 1 : 0);
    }
    EXPECT_EQ(modulesOf(e), theirs) << text;
  }
  LumoraQRCodeEncoder_release(e);
}

// Writes the symbol as a PGM with a quiet zone of four modules, four pixels a module, and reads
// it back with zbarimg.
std::string decoded(const LumoraQRCodeEncoder *e) {
  // A symbol of 21 modules gives (21 + 8) * 4 = 116 pixels a side.
  const int n = LumoraQRCodeEncoder_getSize(e), scale = 4, side = (n + 8) * scale;
  char path[] = "/tmp/lumora-qr-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "wb");
  fprintf(f, "P5\n%d %d\n255\n", side, side);
  for (int y = 0; y < side; y++) {
    for (int x = 0; x < side; x++) {
      // Pixels 0 to 15 map to modules -4 to -1, so the quiet zone comes out white because
      // getModule answers 0 outside the symbol; pixel 16 is the first of module 0.
      fputc(LumoraQRCodeEncoder_getModule(e, x / scale - 4, y / scale - 4) ? 0 : 255, f);
    }
  }
  // Closing flushes the buffered image and closes fd too. It must come before the reader starts,
  // or that process could find the file cut short.
  fclose(f);
  std::string out;
  FILE *p = popen(("zbarimg --raw -q '" + std::string(path) + "' 2>/dev/null").c_str(), "r");
  char buf[256];
  size_t got;
  while (p && (got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  if (p) pclose(p);
  // pclose has waited for the reader to end, so the file is no longer needed.
  unlink(path);
  return out;
}

TEST(QRCode, AReaderDecodesTheSymbol) {
  if (system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "zbarimg not installed";
  LumoraQRCodeEncoder *e = LumoraQRCodeEncoder_new();
  ASSERT_EQ(LumoraQRCodeEncoder_encodeText(e, "hello"), 0);
  EXPECT_EQ(decoded(e), "hello\n");
  // Capitals, digits and these signs all fit the alphanumeric mode, while the lower case and the
  // tab in the next text need byte mode. The newline expected at the end is added by zbarimg.
  ASSERT_EQ(LumoraQRCodeEncoder_encodeText(e, "HTTPS://QORN.EXAMPLE/IMAGING/0123456789"), 0);
  EXPECT_EQ(decoded(e), "HTTPS://QORN.EXAMPLE/IMAGING/0123456789\n");
  const std::string bytes = "binary: tab\there";
  ASSERT_EQ(LumoraQRCodeEncoder_encodeBinary(e, reinterpret_cast<const uint8_t *>(bytes.data()),
                                             int32_t(bytes.size())),
            0);
  EXPECT_EQ(decoded(e), bytes + "\n");
  LumoraQRCodeEncoder_release(e);
}

}  // namespace
