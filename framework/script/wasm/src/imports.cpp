// Import sets: host functions registered by module and function name, an optional resolver asked
// first, the signature check that decides whether a registered function fits an import, and the
// raw-convention trampoline every host function of this system is called through.
#include <string.h>

#include "zynsal/log.h"
#include "zynsal/mem.h"
#include "zynwasm_internal.h"

namespace rt = zynwasm::detail;

namespace {

// A null modules map means that nothing is registered yet: functionsOf creates the map on the
// first add, and a lookup before that simply finds nothing.
void *setInit(void *object, int32_t) {
  auto *s = static_cast<ZynWasmImport *>(object);
  *s = ZynWasmImport{};
  return s;
}

// Only the module map is released here. The function maps are held by it, since functionsOf gives
// up its own reference right after storing one.
void setDestroy(void *object) { ZynHashmap_release(static_cast<ZynWasmImport *>(object)->modules); }

// Remove callback of each function map. The record holds just a pointer to the signature copy made
// in ZynWasmImport_add, so the copy has to be freed separately. The null check covers an entry
// that has no record.
void freeRecordSignature(ZynHashmapEntry *entry, void *) {
  auto *record = static_cast<rt::ImportRecord *>(ZynHashmapEntry_getValue(entry, nullptr));
  if (record != nullptr) ZynMem_free(record->signature);
}

// The function map of a module name, made on first use.
ZynHashmap *functionsOf(ZynWasmImport *imports, const char *moduleName, bool create) {
  if (imports->modules == nullptr) {
    if (!create || (imports->modules = ZynHashmap_new()) == nullptr) return nullptr;
    ZynHashmap_setValueClass(imports->modules, ZynHashmap_class());
  }
  auto *functions = static_cast<ZynHashmap *>(ZynHashmap_get(imports->modules, moduleName));
  // Without create an unknown module gives null, so lookups never leave empty maps behind.
  if (functions != nullptr || !create) return functions;
  if ((functions = ZynHashmap_new()) == nullptr) return nullptr;
  ZynHashmap_setRemoveCallback(functions, freeRecordSignature, nullptr);
  ZynHashmapEntry *e = ZynHashmap_set(imports->modules, moduleName, functions);
  ZynHashmap_release(functions);  // the module map holds it now
  // If the set failed, the release above dropped the last reference, so the pointer must not be
  // handed out.
  return e ? functions : nullptr;
}

// The exact name wins, then the name without one leading underscore: an import "_puts" finds a
// registered "puts", but an import "puts" does not find "_puts". The record stays owned by the
// map.
const rt::ImportRecord *findRecord(ZynWasmImport *imports, const char *moduleName,
                                   const char *functionName) {
  ZynHashmap *functions = functionsOf(imports, moduleName, false);
  if (functions == nullptr) return nullptr;
  ZynHashmapEntry *e = ZynHashmap_find(functions, functionName, -1);
  if (e == nullptr && functionName[0] == '_') e = ZynHashmap_find(functions, functionName + 1, -1);
  return e ? static_cast<const rt::ImportRecord *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
}

char letterOf(uint8_t t) {
  switch (t) {
    case rt::kI32:
      return 'i';
    case rt::kI64:
      return 'I';
    case rt::kF32:
      return 'f';
    case rt::kF64:
      return 'F';
  }
  return '?';
}

}  // namespace

ZYN_CLASS_DEFINE(ZynWasmImport, "ZynWasmImport", sizeof(ZynWasmImport), setInit, setDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynWasmImport)

namespace zynwasm::detail {

// Walks the signature and the parameter types in step. For example "(i*~)i" fits (i32, i32, i32)
// -> i32: 'i' takes the first parameter, '*' and '~' together take the next two, then ')' and the
// result letter must end the string.
bool signatureMatches(const char *sig, const FuncType *t) {
  size_t len = strlen(sig);
  // Each parameter uses up one character, so this length check keeps the loop inside the string;
  // at worst p ends on the terminator.
  if (sig[0] != '(' || len < 2 || len - 1 < t->nparams) return false;
  const char *p = sig + 1;
  for (uint32_t i = 0; i < t->nparams; ++i, ++p) {
    uint8_t type = t->params[i];
    if (*p == letterOf(type)) continue;
    if (type != kI32) return false;
    if (*p == '$') continue;
    if (*p != '*') return false;
    // A '~' is accepted only here, right after '*' and with a second i32 to take. Anywhere else it
    // matches no parameter and the signature is refused.
    if (i + 1 < t->nparams && t->params[i + 1] == kI32 && p[1] == '~') {
      ++i;
      ++p;
    }
  }
  if (*p++ != ')') return false;
  // Nothing may follow ')' when there is no result, and a type with more than one result never
  // fits.
  if (t->nresults == 0) return *p == '\0';
  return t->nresults == 1 && *p == letterOf(t->results[0]) && p[1] == '\0';
}

}  // namespace zynwasm::detail

extern "C" {

// A null resolver switches the hook off, and resolve then goes straight to the registered
// functions.
int ZynWasmImport_setResolver(ZynWasmImport *imports, ZynWasmResolver resolver) {
  if (imports == nullptr) return -1;
  imports->resolver = resolver;
  return 0;
}

// Copies the signature, so the caller may discard its string. A null or empty signature is stored
// as null, and resolve then skips the type check for this function.
int ZynWasmImport_add(ZynWasmImport *imports, const char *moduleName, const char *functionName,
                      void *function, int raw, const char *signature, void *attachment) {
  if (imports == nullptr || moduleName == nullptr || *moduleName == '\0' ||
      functionName == nullptr) {
    return -1;
  }
  ZynHashmap *functions = functionsOf(imports, moduleName, true);
  if (functions == nullptr) return -1;
  int32_t created = 0;
  ZynHashmapEntry *e = ZynHashmap_insert(functions, functionName, -1, &created);
  if (e == nullptr || !created) return -1;  // the first registration stays
  rt::ImportRecord record{function, attachment, nullptr, raw};
  if (signature != nullptr && *signature != '\0' &&
      (record.signature = static_cast<char *>(ZynMem_alloc(strlen(signature) + 1))) != nullptr) {
    memcpy(record.signature, signature, strlen(signature) + 1);
  }
  // On failure the new entry has to go as well: left in place, it would make a later add of the
  // same name fail as a duplicate.
  if (ZynHashmapEntry_setValue(functions, e, &record, sizeof record) != 0) {
    ZynMem_free(record.signature);
    ZynHashmap_removeEntry(functions, e);
    return -1;
  }
  return 0;
}

// Returns null without touching the output pointers when nothing fits. A signature returned from a
// record still belongs to the set, so the caller must not free it.
void *ZynWasmImport_resolve(ZynWasmImport *imports, ZynWasm *wrapper, const char *moduleName,
                            const char *functionName, const ZynWasmFuncType *functionType,
                            const char **signature, void **attachment, int *raw) {
  if (imports == nullptr || moduleName == nullptr || functionName == nullptr) return nullptr;
  const char *sig = nullptr;
  void *att = nullptr;
  int isRaw = 0;
  void *function = nullptr;
  if (imports->resolver != nullptr) {
    function = imports->resolver(imports, wrapper, moduleName, functionName, functionType, &sig,
                                 &att, &isRaw);
  }
  // A resolver that returns null passes the import on to the registered functions; whatever it
  // wrote to the outputs is then replaced from the record.
  if (function == nullptr) {
    const rt::ImportRecord *record = findRecord(imports, moduleName, functionName);
    if (record == nullptr) return nullptr;
    const auto *type = reinterpret_cast<const rt::FuncType *>(functionType);
    if (record->signature != nullptr && type != nullptr &&
        !rt::signatureMatches(record->signature, type)) {
      ZynLog_print(2, "", "invalid signature '%s' for %s::%s\n", record->signature, moduleName,
                   functionName);
      return nullptr;
    }
    function = record->function;
    sig = record->signature;
    att = record->attachment;
    isRaw = 1;
  }
  if (signature) *signature = sig;
  if (attachment) *attachment = att;
  if (raw) *raw = isRaw;
  return function;
}

// The environment's attachment is the handler itself, and its user data is the wrapper if one was
// set; otherwise the wrapper is looked up from the environment. If either is missing, no handler
// runs and the cells stay as they were.
void ZynWasmImport_invokeRaw(ZynWasmExecEnv *env, uint64_t *cells) {
  auto handler = reinterpret_cast<ZynWasmRawHandler>(rt::execEnvAttachment(env));
  auto *wrapper = static_cast<ZynWasmExec *>(rt::execEnvUserData(env));
  if (wrapper == nullptr) wrapper = ZynWasmExec_fromExecEnv(env);
  if (handler != nullptr && wrapper != nullptr) handler(wrapper, cells);
}

}  // extern "C"
