// The QR-code encoder over qrcodegen: one version-40 symbol buffer inside the object.
#include "lumora/qrcode.h"

#include <cstring>

#include "qrcodegen/qrcodegen.h"

// Turns text or raw bytes into a QR symbol and answers questions about its modules. Both encode
// calls set the size to 0, let the encoder write into the object's own buffer and pass the outcome
// to finish, which stores the new side length on success. The readers depend on that size: 0 means
// no symbol, so after a failed encode a module query returns 0 without looking at the buffer.
struct LumoraQRCodeEncoder {
  uint8_t symbol[qrcodegen_BUFFER_LEN_MAX];
  int32_t size;
};

// encodeBinary accepts up to LUMORA_QRCODE_MAX_BINARY bytes and copies them into a stack buffer of
// qrcodegen_BUFFER_LEN_MAX, so the two must stay equal.
static_assert(qrcodegen_BUFFER_LEN_MAX == LUMORA_QRCODE_MAX_BINARY);

namespace {

void *encoderInit(void *object, int32_t) {
  static_cast<LumoraQRCodeEncoder *>(object)->size = 0;
  return object;
}

void encoderDestroy(void *) {}

int finish(LumoraQRCodeEncoder *e, bool encoded) {
  if (!encoded) return -1;
  e->size = qrcodegen_getSize(e->symbol);
  return 0;
}

}  // namespace

ZYN_CLASS_DEFINE(LumoraQRCodeEncoder, "LumoraQRCodeEncoder", sizeof(LumoraQRCodeEncoder),
                 encoderInit, encoderDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(LumoraQRCodeEncoder)

extern "C" {

int LumoraQRCodeEncoder_encodeText(LumoraQRCodeEncoder *encoder, const char *text) {
  if (!encoder || !text) return -1;
  encoder->size = 0;
  uint8_t temp[qrcodegen_BUFFER_LEN_MAX];
  return finish(encoder, qrcodegen_encodeText(text, temp, encoder->symbol, qrcodegen_Ecc_LOW,
                                              qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                                              qrcodegen_Mask_AUTO, true));
}

int LumoraQRCodeEncoder_encodeBinary(LumoraQRCodeEncoder *encoder, const uint8_t *bytes,
                                     int32_t length) {
  if (!encoder || !bytes || length < 1 || length > LUMORA_QRCODE_MAX_BINARY) return -1;
  encoder->size = 0;
  // qrcodegen uses its input array as scratch space too, so it gets a full-size local copy and the
  // caller's bytes stay untouched.
  uint8_t data[qrcodegen_BUFFER_LEN_MAX];
  memcpy(data, bytes, size_t(length));
  return finish(encoder, qrcodegen_encodeBinary(data, size_t(length), encoder->symbol,
                                                qrcodegen_Ecc_LOW, qrcodegen_VERSION_MIN,
                                                qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true));
}

int32_t LumoraQRCodeEncoder_getSize(const LumoraQRCodeEncoder *encoder) {
  return encoder ? encoder->size : 0;
}

int LumoraQRCodeEncoder_getModule(const LumoraQRCodeEncoder *encoder, int32_t x, int32_t y) {
  if (!encoder || x < 0 || y < 0 || x >= encoder->size || y >= encoder->size) return 0;
  return qrcodegen_getModule(encoder->symbol, x, y) ? 1 : 0;
}

}  // extern "C"
