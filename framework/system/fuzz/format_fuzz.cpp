// Formats of outside origin (the script engines pass script formats to the engine): any format
// with arguments from a fetch callback must neither crash nor read outside its strings, and the
// bounded output must be a prefix of the unbounded one with the same count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zynsal/format.h"

namespace {

struct Source {
  const uint8_t *bytes;
  size_t size;
  size_t at = 0;
  const char *text;  // an unterminated heap copy of the input, for string arguments
  size_t textSize;

  uint64_t next64() {
    uint64_t v = 0;
    for (int i = 0; i < 8 && at < size; ++i) v = v << 8 | bytes[at++];
    return v;
  }
};

int32_t fetch(void *data, ZynFormatArg *arg, int32_t, int32_t wanted) {
  Source *s = static_cast<Source *>(data);
  uint64_t v = s->next64();
  switch (v % 11) {
    case 0:
      return -1;
    case 1:
      ZynFormatArg_clear(arg);
      return 0;
    case 2:
      ZynFormatArg_setDouble(arg, 1.0);  // often the wrong kind
      return 0;
    default:
      break;
  }
  switch (wanted) {
    case ZYN_FORMAT_WANT_INT:
      // Keep * widths modest so one input does not spend its time counting blanks.
      ZynFormatArg_setInt(arg, (int32_t)(v >> 8) % 4096);
      break;
    case ZYN_FORMAT_WANT_UINT:
      ZynFormatArg_setUInt(arg, (uint32_t)(v >> 8));
      break;
    case ZYN_FORMAT_WANT_INT64:
      ZynFormatArg_setInt64(arg, (int64_t)v);
      break;
    case ZYN_FORMAT_WANT_UINT64:
      ZynFormatArg_setUInt64(arg, v);
      break;
    case ZYN_FORMAT_WANT_DOUBLE: {
      double d;
      std::memcpy(&d, &v, sizeof d);
      ZynFormatArg_setDouble(arg, d);
      break;
    }
    case ZYN_FORMAT_WANT_POINTER:
      ZynFormatArg_setPointer(arg, reinterpret_cast<const void *>(v));
      break;
    case ZYN_FORMAT_WANT_CHAR:
      ZynFormatArg_setChar(arg, (int32_t)(v >> 8));
      break;
    case ZYN_FORMAT_WANT_STRING: {
      if ((v >> 8) % 5 == 0) {
        ZynFormatArg_setString(arg, nullptr, ZYN_FORMAT_NUL_TERMINATED);
        break;
      }
      size_t from = s->textSize ? (size_t)((v >> 16) % s->textSize) : 0;
      ZynFormatArg_setString(arg, s->text + from, s->textSize - from);
      break;
    }
    default:
      return -1;
  }
  return 0;
}

int collect(void *data, const char *text, uint64_t length, uint64_t position) {
  std::vector<char> *out = static_cast<std::vector<char> *>(data);
  if (position + length > out->size()) abort();  // beyond the limit
  std::memcpy(out->data() + position, text, length);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  size_t formatLength = data[0] % (size - 1);
  const uint8_t *rest = data + 1;
  std::vector<char> format(rest, rest + formatLength);
  format.push_back('\0');
  size_t argBytes = size - 1 - formatLength;
  char *text = static_cast<char *>(malloc(argBytes ? argBytes : 1));
  std::memcpy(text, rest + formatLength, argBytes);

  // Unlimited into a large buffer would need the full count first: count through a null output.
  Source counting{rest + formatLength, argBytes, 0, text, argBytes};
  int full =
      ZynFormat_printWithFetcher(nullptr, nullptr, fetch, &counting, UINT64_MAX, format.data());
  if (full < -1) abort();

  // With a limit, through the buffer writer and through a callback: the same count and bytes.
  const uint64_t limit = 256;
  std::vector<char> viaWriter(limit, 0), viaCallback(limit, 0);
  Source a{rest + formatLength, argBytes, 0, text, argBytes};
  int n1 = ZynFormat_printWithFetcher(ZynFormat_bufferWriter, viaWriter.data(), fetch, &a, limit,
                                      format.data());
  Source b{rest + formatLength, argBytes, 0, text, argBytes};
  int n2 = ZynFormat_printWithFetcher(collect, &viaCallback, fetch, &b, limit, format.data());
  if (n1 != full || n2 != full) abort();
  if (full >= 0) {
    uint64_t stored = (uint64_t)full < limit ? (uint64_t)full : limit;
    if (std::memcmp(viaWriter.data(), viaCallback.data(), stored) != 0) abort();
  }
  free(text);
  return 0;
}
