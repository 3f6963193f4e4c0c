/* QR-code symbols of texts and byte strings (error correction level low, versions 1 to 40, the
   mask chosen automatically, the correction level raised where the version allows), read back
   module by module. */
#ifndef LUMORA_QRCODE_H
#define LUMORA_QRCODE_H

#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct LumoraQRCodeEncoder LumoraQRCodeEncoder;

/* The largest byte string a symbol is made from. */
#define LUMORA_QRCODE_MAX_BINARY 3918

/* Class "LumoraQRCodeEncoder": a new encoder holds no symbol (size 0). */
ZYN_CLASS_DECLARE(LumoraQRCodeEncoder)
ZYN_CLASS_DECLARE_NEW(LumoraQRCodeEncoder)

/* Encodes a NUL-terminated text (numeric, alphanumeric or byte mode as it allows); 0, or -1 with
   no symbol left when it does not fit version 40. */
int LumoraQRCodeEncoder_encodeText(LumoraQRCodeEncoder *encoder, const char *text);
/* Encodes 1 to 3918 bytes in byte mode; other lengths are refused (-1) with the previous symbol
   kept, and a string that does not fit leaves no symbol. */
int LumoraQRCodeEncoder_encodeBinary(LumoraQRCodeEncoder *encoder, const uint8_t *bytes,
                                     int32_t length);
/* Modules per side of the symbol, 0 without one (and for null). */
int32_t LumoraQRCodeEncoder_getSize(const LumoraQRCodeEncoder *encoder);
/* 1 for a dark module, 0 for a light one and outside the symbol. */
int LumoraQRCodeEncoder_getModule(const LumoraQRCodeEncoder *encoder, int32_t x, int32_t y);

ZYN_END_DECLS

#endif
