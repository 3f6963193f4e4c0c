// The format database: one ordered hash map from names to plain records, made once per process
// and filled by the codec library's registration before anyone else can see it, so only probing
// (which runs codec code over a caller's stream) takes the mutex.
#include "lumora/format.h"

#include "zynsal/cstr.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynsal/runtime.h"

// The map owns the records, and each keeps its own entry: that is where its name is read from and
// where the walk to the next record starts. Callbacks that were not set stay null.
struct LumoraFormat {
  ZynHashmapEntry *entry;
  LumoraFormatProbeFn probe;
  LumoraFormatReaderFn reader;
  LumoraFormatWriterFn writer;
  LumoraFormatTranscoderFn transcoder;
  LumoraFormatVectorLoaderFn vectorLoader;
  uint32_t flags;
};

struct LumoraFormatsDB {
  ZynMutex mutex;
  ZynHashmap *map;
};

namespace {

constexpr const char *kTag = "lumora::formatsdb";

LumoraFormatsDB *gDatabase = nullptr;
ZynOnce gOnce = ZYN_ONCE_INIT;

// The map calls this for an entry that goes, so releasing the map frees the records with it.
void freeRecord(ZynHashmapEntry *entry, void *) {
  lumoraFree(ZynHashmapEntry_getValue(entry, nullptr));
}

// The global is cleared first, so later calls get null instead of a freed database. It is not
// built again, since the once flag has already been used.
void destroyDatabase(void *data) {
  LumoraFormatsDB *db = static_cast<LumoraFormatsDB *>(data);
  gDatabase = nullptr;
  ZynHashmap_release(db->map);
  ZynMutex_destroy(&db->mutex);
  ZynMem_free(db);
}

void createDatabase() {
  LumoraFormatsDB *db = static_cast<LumoraFormatsDB *>(ZynMem_calloc(1, sizeof(LumoraFormatsDB)));
  if (!db) return;
  db->map = ZynHashmap_new();
  // The steps run left to right and stop at the first failure. The mutex comes last, so the error
  // path never has one to destroy.
  if (!db->map || ZynHashmap_setRemoveCallback(db->map, freeRecord, nullptr) != 0 ||
      ZynHashmap_setOrdered(db->map) != 0 || ZynMutex_init(&db->mutex) != 0) {
    ZynHashmap_release(db->map);
    ZynMem_free(db);
    return;
  }
  // Registration gets db as an argument because the global is still null. It must not go through
  // database(), which would enter the running once call again.
  LumoraFormatsDB_registerBuiltins(db);
  ZynExit_register(destroyDatabase, db);
  // Published only after it is filled. If creation failed the global stays null for the rest of
  // the process, and the functions taking a database answer null, 0 or -1.
  gDatabase = db;
}

LumoraFormatsDB *database() {
  ZynThread_once(&gOnce, createDatabase);
  return gDatabase;
}

// Passes null through, so the result of a find, first or next can be handed in unchecked.
LumoraFormat *recordOf(const ZynHashmapEntry *entry) {
  return entry ? static_cast<LumoraFormat *>(ZynHashmapEntry_getValue(entry, nullptr)) : nullptr;
}

// Length must be that of path. The check keeps the pointer from going before the start of a short
// path; a path that is just ".png" still matches. Case is ignored.
bool endsWith(const char *path, uint64_t length, const char *suffix) {
  const uint64_t n = ZynCStr_length(suffix);
  return length >= n && ZynCStr_equalNoCase(path + length - n, suffix);
}

// Kinds other than 1 and 2 have no bit: setting one changes nothing and asking for one answers 0.
uint32_t flagBit(int32_t kind) { return kind == 1 ? 2u : kind == 2 ? 4u : 0u; }

}  // namespace

extern "C" {

LumoraFormatsDB *LumoraFormatsDB_get(void) { return database(); }

LumoraFormat *LumoraFormatsDB_add(const char *name) {
  return LumoraFormatsDB_register(database(), name);
}

LumoraFormat *LumoraFormatsDB_findByName(const char *name) {
  LumoraFormatsDB *db = database();
  LumoraFormat *found = LumoraFormatsDB_lookup(db, name);
  // The alias is tried only after a miss, so a format registered under "jpg" itself would win.
  if (!found && ZynCStr_equal(name, "jpg")) found = LumoraFormatsDB_lookup(db, "jpeg");
  return found;
}

LumoraFormat *LumoraFormatsDB_findForPath(const char *path) {
  return LumoraFormatsDB_findByExtension(database(), path);
}

LumoraFormat *LumoraFormatsDB_detect(ZynStream *stream) {
  return LumoraFormatsDB_probe(database(), stream);
}

// Registering a name twice returns the first record with its callbacks intact, so there is one
// record per name. Null means a missing database, an empty name or a failed allocation.
LumoraFormat *LumoraFormatsDB_register(LumoraFormatsDB *db, const char *name) {
  if (!db || !name || !*name) return nullptr;
  int32_t created = 0;
  ZynHashmapEntry *entry = ZynHashmap_insert(db->map, name, -1, &created);
  if (!entry) return nullptr;
  if (!created) return recordOf(entry);
  LumoraFormat *format = static_cast<LumoraFormat *>(lumoraCalloc(1, sizeof(LumoraFormat)));
  if (format) ZynLog_print(ZYN_LOG_DEBUG, kTag, "Registering format '%s'", name);
  // If the value cannot be attached, the record is freed by hand and the new entry removed;
  // otherwise the name would remain in the map without a record behind it.
  if (!format || ZynHashmapEntry_setValue(db->map, entry, format, 0) != 0) {
    lumoraFree(format);
    ZynHashmap_removeEntry(db->map, entry);
    return nullptr;
  }
  format->entry = entry;
  return format;
}

LumoraFormat *LumoraFormatsDB_lookup(LumoraFormatsDB *db, const char *name) {
  if (!db || !name || !*name) return nullptr;
  return recordOf(ZynHashmap_find(db->map, name, -1));
}

int32_t LumoraFormatsDB_count(LumoraFormatsDB *db) {
  return db ? int32_t(ZynHashmap_count(db->map)) : 0;
}

LumoraFormat *LumoraFormatsDB_first(LumoraFormatsDB *db) {
  return db ? recordOf(ZynHashmap_first(db->map)) : nullptr;
}

// The format must still be registered in this database, as its stored entry gives the position in
// the map.
LumoraFormat *LumoraFormatsDB_next(LumoraFormatsDB *db, LumoraFormat *format) {
  if (!db || !format) return nullptr;
  return recordOf(ZynHashmap_next(db->map, format->entry));
}

// Asks the formats in map order, and the first to accept wins, so a loose probe can hide a later
// one. The mutex is held while the probes run. The stream is not rewound between them, so each
// probe has to deal with its position itself.
LumoraFormat *LumoraFormatsDB_probe(LumoraFormatsDB *db, ZynStream *stream) {
  if (!db || !stream || !ZynStream_isReadable(stream)) return nullptr;
  if (LumoraFormatsDB_lock(db) != 0) return nullptr;
  LumoraFormat *found = nullptr;
  for (ZynHashmapEntry *e = ZynHashmap_first(db->map); e && !found;
       e = ZynHashmap_next(db->map, e)) {
    LumoraFormat *format = recordOf(e);
    if (format && format->probe && format->probe(stream) != 0) found = format;
  }
  LumoraFormatsDB_unlock(db);
  return found;
}

// Looks only at the name and never opens the file. Thus "a.PNG" finds png and "a.gif" finds jpeg.
// The result is null if the chosen format was never registered.
LumoraFormat *LumoraFormatsDB_findByExtension(LumoraFormatsDB *db, const char *path) {
  if (!db || !path) return nullptr;
  // Every suffix without a record of its own, and paths too short to carry one, keep jpeg.
  const uint64_t n = ZynCStr_length(path);
  const char *name = "jpeg";
  if (endsWith(path, n, ".png")) {
    name = "png";
  } else if (endsWith(path, n, ".webp")) {
    name = "webp";
  } else if (endsWith(path, n, ".svg")) {
    name = "svg";
  } else if (endsWith(path, n, ".bmp")) {
    name = "bmp";
  }
  return LumoraFormatsDB_lookup(db, name);
}

// A null database counts as a failed lock, so callers need only this one check before they unlock.
int LumoraFormatsDB_lock(LumoraFormatsDB *db) {
  return db && ZynMutex_lock(&db->mutex) == 0 ? 0 : -1;
}

int LumoraFormatsDB_unlock(LumoraFormatsDB *db) {
  return db && ZynMutex_unlock(&db->mutex) == 0 ? 0 : -1;
}

// This and the setters below return the format they were given, null included, so calls can be
// chained straight onto a registration that may have failed.
LumoraFormat *LumoraFormat_setProbe(LumoraFormat *format, LumoraFormatProbeFn fn) {
  if (format) format->probe = fn;
  return format;
}

LumoraFormat *LumoraFormat_setReader(LumoraFormat *format, LumoraFormatReaderFn fn) {
  if (format) format->reader = fn;
  return format;
}

LumoraFormat *LumoraFormat_setWriter(LumoraFormat *format, LumoraFormatWriterFn fn) {
  if (format) format->writer = fn;
  return format;
}

LumoraFormat *LumoraFormat_setTranscoder(LumoraFormat *format, LumoraFormatTranscoderFn fn) {
  if (format) format->transcoder = fn;
  return format;
}

LumoraFormat *LumoraFormat_setVectorLoader(LumoraFormat *format, LumoraFormatVectorLoaderFn fn) {
  if (format) format->vectorLoader = fn;
  return format;
}

// Flags add up: kinds 1 and 2 together give 2 | 4 = 6. Nothing here clears one again.
LumoraFormat *LumoraFormat_setFlag(LumoraFormat *format, int32_t kind) {
  if (format) format->flags |= flagBit(kind);
  return format;
}

// The record keeps no name of its own; this is the key of its map entry.
const char *LumoraFormat_getName(const LumoraFormat *format) {
  return format ? ZynHashmapEntry_getKeyString(format->entry) : nullptr;
}

LumoraFormatProbeFn LumoraFormat_getProbe(const LumoraFormat *format) {
  return format ? format->probe : nullptr;
}

LumoraFormatReaderFn LumoraFormat_getReader(const LumoraFormat *format) {
  return format ? format->reader : nullptr;
}

LumoraFormatWriterFn LumoraFormat_getWriter(const LumoraFormat *format) {
  return format ? format->writer : nullptr;
}

LumoraFormatTranscoderFn LumoraFormat_getTranscoder(const LumoraFormat *format) {
  return format ? format->transcoder : nullptr;
}

LumoraFormatVectorLoaderFn LumoraFormat_getVectorLoader(const LumoraFormat *format) {
  return format ? format->vectorLoader : nullptr;
}

// The bit is tested as well, so an unknown kind is simply not set.
int LumoraFormat_hasFlag(const LumoraFormat *format, int32_t kind) {
  const uint32_t bit = flagBit(kind);
  return format && bit && (format->flags & bit) ? 1 : 0;
}

// The functions from here on forward to the system layer. Blocks from the allocating ones belong
// with lumoraFree, as the format records above show.
void *lumoraAlloc(uint64_t size) { return ZynMem_alloc(size); }
void *lumoraCalloc(uint64_t count, uint64_t size) { return ZynMem_calloc(count, size); }
void *lumoraRealloc(void *block, uint64_t size) { return ZynMem_realloc(block, size); }
void lumoraFree(void *block) { ZynMem_free(block); }
char *lumoraStrdup(const char *text) { return ZynCStr_dup(text); }
uint64_t lumoraStrlen(const char *text) { return ZynCStr_length(text); }
int lumoraStrcmp(const char *a, const char *b) { return ZynCStr_compare(a, b); }
int lumoraStrncmp(const char *a, const char *b, uint64_t n) { return ZynCStr_compareN(a, b, n); }
int lumoraStrcasecmp(const char *a, const char *b) { return ZynCStr_compareNoCase(a, b); }
int lumoraStrncasecmp(const char *a, const char *b, uint64_t n) {
  return ZynCStr_compareNoCaseN(a, b, n);
}
int lumoraStreq(const char *a, const char *b) { return ZynCStr_equal(a, b); }
int lumoraStrneq(const char *a, const char *b, uint64_t n) { return ZynCStr_equalN(a, b, n); }
int lumoraStrcaseeq(const char *a, const char *b) { return ZynCStr_equalNoCase(a, b); }
int lumoraStrncaseeq(const char *a, const char *b, uint64_t n) {
  return ZynCStr_equalNoCaseN(a, b, n);
}
void *lumoraAlignPointer(const void *pointer, uint64_t alignment) {
  return ZynMem_alignPointer(pointer, alignment);
}
int lumoraIsAligned(const void *pointer, uint64_t alignment) {
  return ZynMem_isAligned(uint64_t(uintptr_t(pointer)), alignment);
}
int lumoraNoop(void) { return 0; }

}  // extern "C"
