// The "json" loader: it recognises a JSON array, prints the parsed document on standard output,
// one line per value, and never builds a network.
#include <jansson.h>

#include "zynmind_internal.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Registers a loader with a probe and a stream reader for JSON. The probe looks at the first bytes
// only; the load step parses the stream with jansson, pulling data through readStream, and dump
// walks the resulting tree recursively to standard output. Registration installs the project's
// allocator in jansson once, before the loader can be used.
constexpr const char *kTag = "zynmind::json";

int probeJson(ZynCNN *, ZynStream *stream, const char *, const char *) {
  uint8_t head[16];
  int64_t got = zynmind::detail::peekBytes(stream, head, 16);
  for (int64_t i = 0; i < got; ++i) {
    uint8_t c = head[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    // The first byte that is not JSON whitespace decides: "  [1" matches, "{" does not. Sixteen
    // bytes of whitespace, or an empty stream, count as no match.
    return c == '[';
  }
  return 0;
}

size_t readStream(void *buffer, size_t length, void *data) {
  // The cap keeps the number of bytes read within the int result. End of data and a read error
  // both become 0, which jansson takes as the end of input.
  int n = ZynStream_read(static_cast<ZynStream *>(data), buffer,
                         (int64_t)(length > (1u << 30) ? (1u << 30) : length));
  return n > 0 ? (size_t)n : 0;
}

void indent(ZynStream *out, int depth) {
  for (int i = 0; i < depth; ++i) ZynStream_write(out, "  ", 2);
}

const char *plural(size_t n) { return n == 1 ? "" : "s"; }

void dump(ZynStream *out, json_t *value, int depth) {
  switch (json_typeof(value)) {
    case JSON_OBJECT: {
      indent(out, depth);
      size_t n = json_object_size(value);
      ZynStream_printf(out, "JSON Object of %ld pair%s:\n", (long)n, plural(n));
      const char *key;
      json_t *member;
      json_object_foreach(value, key, member) {
        indent(out, depth + 1);
        ZynStream_printf(out, "JSON Key: \"%s\"\n", key);
        // The value is printed at the same depth as its key, so {"a": 1} gives the object line
        // unindented, then the key and integer lines each indented by two spaces.
        dump(out, member, depth + 1);
      }
      break;
    }
    case JSON_ARRAY: {
      indent(out, depth);
      size_t n = json_array_size(value);
      ZynStream_printf(out, "JSON Array of %ld element%s:\n", (long)n, plural(n));
      size_t i;
      json_t *element;
      json_array_foreach(value, i, element) dump(out, element, depth + 1);
      break;
    }
    case JSON_STRING:
      indent(out, depth);
      ZynStream_printf(out, "JSON String: \"%s\"\n", json_string_value(value));
      break;
    case JSON_INTEGER:
      indent(out, depth);
      ZynStream_printf(out, "JSON Integer: %lld\n", (long long)json_integer_value(value));
      break;
    case JSON_REAL:
      indent(out, depth);
      ZynStream_printf(out, "JSON Real: %f\n", json_real_value(value));
      break;
    case JSON_TRUE:
      indent(out, depth);
      ZynStream_puts(out, "JSON True\n");
      break;
    case JSON_FALSE:
      indent(out, depth);
      ZynStream_puts(out, "JSON False\n");
      break;
    case JSON_NULL:
      indent(out, depth);
      ZynStream_puts(out, "JSON Null\n");
      break;
    default:
      ZynLog_print(ZYN_LOG_WARNING, kTag, "unrecognized JSON type %d", (int)json_typeof(value));
      break;
  }
}

int loadJson(ZynCNN *, ZynStream *stream, const char *) {
  if (!stream || !ZynStream_isReadable(stream)) return -1;
  json_error_t error;
  // The flag lets parsing stop after the first complete value, so bytes following it are not an
  // error.
  json_t *document = json_load_callback(readStream, stream, JSON_DISABLE_EOF_CHECK, &error);
  if (!document) return -1;
  ZynStream *out = ZynStream_newFd(1, 1);
  if (out) {
    // Descriptor 1 belongs to the process, so releasing this stream must not close it.
    ZynStream_setOwnsHandle(out, 0);
    dump(out, document, 0);
    ZynStream_flush(out);
    ZynStream_release(out);
  }
  json_decref(document);
  // Printing is the whole job; even a good document reports failure, since no network was filled.
  return -1;
}

void *allocate(size_t size) { return ZynMem_alloc(size); }

ZynOnce gAllocatorOnce = ZYN_ONCE_INIT;

void useSystemAllocator() { json_set_alloc_funcs(allocate, ZynMem_free); }

}  // namespace

extern "C" int ZynCNNLoader_registerJson(void) {
  // The allocator must be set before jansson allocates anything, because a block has to be freed
  // by the allocator that made it.
  ZynThread_once(&gAllocatorOnce, useSystemAllocator);
  ZynCNNLoader *loader = ZynCNNLoader_register("json");
  ZynCNNLoader_setProbe(loader, probeJson);
  ZynCNNLoader_setStreamLoader(loader, loadJson);
  return 0;
}
