// The runtime layer as the binding sees it: initialisation with an allocator, modules, function
// types, instantiation with an import resolver, exports, address services and exceptions.
#pragma once

#include <stdint.h>

#include "runtime/instance.h"
#include "runtime/loader.h"
#include "runtime/platform.h"

// The execution environment is the very record the public header names, so that host functions
// registered through it are called with their exact type.
struct ZynWasmExecEnv;

namespace zynwasm::detail {

// Once per process before anything else; the allocator (null: the port's own) serves every
// record of the layer. 0, or -1.
int runtimeInit(const Allocator *allocator);
void runtimeDestroy();

// Value type codes as in the binary format.
uint32_t funcTypeParamCount(const FuncType *type);
uint32_t funcTypeResultCount(const FuncType *type);
uint8_t funcTypeParam(const FuncType *type, uint32_t index);
uint8_t funcTypeResult(const FuncType *type, uint32_t index);

// What a resolver answers for a function import: the native function (null: none), the
// signature text of the raw convention (copied by the instance), the attachment and the flag.
struct ImportResolution {
  void *native;
  const char *signature;
  void *attachment;
  bool raw;
};
typedef bool (*ImportResolverFn)(void *data, const char *moduleName, const char *fieldName,
                                 const FuncType *type, ImportResolution *out);

// Test-only ceilings: linear memory pages and table entries an instantiation may reach (0 keeps
// the built-in limits). Fuzzing uses them to keep within its memory budget.
void setInstanceLimits(uint32_t maxPages, uint32_t maxTableSize);

// Instantiates the module (which must outlive the instance): links every function import through
// the resolver (an unresolved one stays unlinked), refuses other imports, builds memory, table and
// globals, checks every active segment against its bounds and only then writes them. The start
// function is not run. Null with a text in error on failure.
Instance *instantiate(Module *module, uint32_t stackSize, uint32_t heapSize,
                      ImportResolverFn resolver, void *resolverData, char *error,
                      uint32_t errorSize);
void instanceFree(Instance *instance);

// The start function, or null.
FuncInst *instanceStart(Instance *instance);

// Function exports in export order.
uint32_t instanceExportCount(const Instance *instance);
const char *instanceExportName(const Instance *instance, uint32_t index);
FuncInst *instanceExportFunc(const Instance *instance, uint32_t index);
FuncInst *instanceLookupFunc(const Instance *instance, const char *name);

// Address services over linear memory; the end of memory itself is a valid end of a range.
bool validateAppAddr(const Instance *instance, uint64_t offset, uint64_t size);
bool validateAppStrAddr(const Instance *instance, uint64_t offset);
bool validateNativeAddr(const Instance *instance, const void *pointer, uint64_t size);
void *appToNative(const Instance *instance, uint64_t offset);
uint64_t nativeToApp(const Instance *instance, const void *pointer);

// ---- Execution ----

using ExecEnv = ::ZynWasmExecEnv;

// What the layer asks of the binding above it, installed once: the guard every execution passes
// (false: nothing runs), and the typed convention for native imports not marked raw (false fails
// the call; results go to the first cells).
struct RuntimeHooks {
  bool (*enter)(ExecEnv *env);
  bool (*typedCall)(ExecEnv *env, FuncInst *func, uint64_t *cells);
};
void setRuntimeHooks(const RuntimeHooks *hooks);

// A host function of the raw convention: arguments one per 64-bit cell, the result in the first.
typedef void (*RawNativeFn)(ExecEnv *env, uint64_t *cells);

// An execution environment with an operand stack of stackSize bytes (frames included), or null.
ExecEnv *execEnvNew(Instance *instance, uint32_t stackSize);
void execEnvFree(ExecEnv *env);
Instance *execEnvInstance(const ExecEnv *env);
// A pointer the layer keeps for its user (the binding's wrapper).
void execEnvSetUserData(ExecEnv *env, void *data);
void *execEnvUserData(const ExecEnv *env);
// The attachment of the host function being called.
void *execEnvAttachment(const ExecEnv *env);
// Test-only: backward branches and calls allowed per call (negative: no limit), for one
// environment or as the start value of every new one.
void execEnvSetFuel(ExecEnv *env, int64_t fuel);
void setDefaultFuel(int64_t fuel);

// Runs func with its arguments in cells, one 64-bit cell per parameter; its results replace them
// (cells must hold the larger count). False after a trap, with the instance's exception set.
bool invoke(ExecEnv *env, FuncInst *func, uint64_t *cells);
// The same over 32-bit cells, i64 and f64 taking two (low half first); argc must cover the
// parameters and, when argv is given, the results that replace them.
bool callWithCells(ExecEnv *env, FuncInst *func, uint32_t argc, uint32_t *argv);

// memory.grow: the previous page count, or -1 when the memory cannot grow by delta pages.
int64_t memoryGrowPages(Instance *instance, uint32_t delta);

// The last exception (a trap or a host's message): null when none.
void setException(Instance *instance, const char *message);
const char *getException(const Instance *instance);
void clearException(Instance *instance);

}  // namespace zynwasm::detail
