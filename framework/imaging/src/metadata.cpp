// Metadata records (a map from C-string keys to value objects, made on the first store) and the
// XMP panorama record.
#include "lumora/metadata.h"

#include "zynsal/hashmap.h"

// Keeps a map of counted values under string keys, along with plain defaults for a panorama
// record. The setters wrap an integer, real or byte string in a new value and pass it to store,
// which creates the map when it is first needed, so a fresh or recycled object has none and reads
// as empty. The getter looks a value up by key, and the type checks and readers then work on that
// value alone. Setters give 0 on success and -1 on failure, and null or empty keys are refused for
// both storing and reading.
struct LumoraMetadata {
  ZynHashmap *map;
};

namespace {

void *metadataInit(void *object, int32_t) {
  static_cast<LumoraMetadata *>(object)->map = nullptr;
  return object;
}

void metadataDestroy(void *object) {
  LumoraMetadata *md = static_cast<LumoraMetadata *>(object);
  if (md->map) ZynHashmap_release(md->map);
  md->map = nullptr;
}

// Clearing through metadataDestroy leaves map null, the same state metadataInit sets up, so a
// reused object starts empty.
void *metadataRecycle(void *object, int32_t) {
  metadataDestroy(object);
  return object;
}

constexpr LumoraBitmapXmp kXmpDefaults = {1, 0, -1, -1, -1, -1, -1, -1};

void *xmpInit(void *object, int32_t) {
  *static_cast<LumoraBitmapXmp *>(object) = kXmpDefaults;
  return object;
}

// Stores value under key (the map holds its own reference); consumes the caller's reference.
int store(LumoraMetadata *md, const char *key, ZynValue *value) {
  // A setter passes the result of its allocation straight in, so a failed one arrives here as null
  // with nothing to release.
  if (!value) return -1;
  int rc = -1;
  if (md && key && *key) {
    if (!md->map) {
      md->map = ZynHashmap_new();
      // A map that cannot take the value class is dropped and map goes back to null, so the next
      // store starts over with a new one.
      if (md->map && ZynHashmap_setValueClass(md->map, ZynValue_class()) != 0) {
        ZynHashmap_release(md->map);
        md->map = nullptr;
      }
    }
    if (md->map) {
      ZynHashmapEntry *entry = ZynHashmap_insert(md->map, key, -1, nullptr);
      rc = entry && ZynHashmapEntry_setValue(md->map, entry, value, 0) == 0 ? 0 : -1;
    }
  }
  // Reached on success and failure alike, so callers must not use value after the call.
  ZynValue_release(value);
  return rc;
}

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(LumoraMetadata, "LumoraMetadata", sizeof(LumoraMetadata), metadataInit,
                 metadataDestroy, metadataRecycle)
ZYN_CLASS_DEFINE_NEW(LumoraMetadata)

ZYN_CLASS_DEFINE(LumoraBitmapXmp, "LumoraBitmapXmp", sizeof(LumoraBitmapXmp), xmpInit, nullptr,
                 xmpInit)
ZYN_CLASS_DEFINE_NEW(LumoraBitmapXmp)

ZynValue *LumoraMetadata_get(LumoraMetadata *metadata, const char *key) {
  if (!metadata || !metadata->map || !key || !*key) return nullptr;
  ZynHashmapEntry *entry = ZynHashmap_find(metadata->map, key, -1);
  return entry ? static_cast<ZynValue *>(ZynHashmapEntry_getObject(entry)) : nullptr;
}

ZynValue *LumoraMetadata_retainValue(ZynValue *value) { return ZynValue_retain(value); }
int32_t LumoraMetadata_releaseValue(ZynValue *value) { return ZynValue_release(value); }

int LumoraMetadata_isInt(const ZynValue *value) { return ZynValue_isInt(value); }
int LumoraMetadata_isReal(const ZynValue *value) { return ZynValue_isDouble(value); }
int LumoraMetadata_isString(const ZynValue *value) { return ZynValue_isData(value); }

int64_t LumoraMetadata_getInt(const ZynValue *value) { return ZynValue_getInt(value); }
double LumoraMetadata_getReal(const ZynValue *value) { return ZynValue_getDouble(value); }

const void *LumoraMetadata_getString(const ZynValue *value, int64_t *length) {
  uint64_t n = 0;
  const void *bytes = ZynValue_getBytes(value, &n);
  if (length) *length = int64_t(n);
  return bytes;
}

int LumoraMetadata_setInt(LumoraMetadata *metadata, const char *key, int64_t value) {
  // Only the 32-bit range is stored as an integer. 2147483648 already goes in as a double, and
  // past 2^53 neighbouring integers can become the same number.
  if (value >= INT32_MIN && value <= INT32_MAX) {
    return store(metadata, key, ZynValue_newInt(int32_t(value)));
  }
  return store(metadata, key, ZynValue_newDouble(double(value)));
}

int LumoraMetadata_setReal(LumoraMetadata *metadata, const char *key, double value) {
  return store(metadata, key, ZynValue_newDouble(value));
}

int LumoraMetadata_setString(LumoraMetadata *metadata, const char *key, const void *bytes,
                             int64_t length) {
  // Null bytes are accepted only with a length of 0, and the upper bound keeps the cast to int32_t
  // below exact.
  if (length < 0 || length > INT32_MAX || (length > 0 && !bytes)) return -1;
  ZynValue *value = ZynValue_new();
  if (value && ZynValue_setBytes(value, bytes, int32_t(length), ZYN_VALUE_COPY) != 0) {
    ZynValue_release(value);
    return -1;
  }
  return store(metadata, key, value);
}

int32_t LumoraMetadata_count(const LumoraMetadata *metadata) {
  return metadata && metadata->map ? int32_t(ZynHashmap_count(metadata->map)) : 0;
}

}  // extern "C"
