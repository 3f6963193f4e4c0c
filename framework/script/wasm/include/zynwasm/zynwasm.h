/* ZynWasm: the WebAssembly binding. Reference-counted modules (ZynWasm), instances
   (ZynWasmInstance), execution environments (ZynWasmExec) and sets of host functions offered as
   imports (ZynWasmImport), over the project's own runtime layer. Every function accepts null
   objects and then returns -1, 0 or null. Modules, instances and environments are used from one
   thread at a time. */
#ifndef ZYNWASM_ZYNWASM_H
#define ZYNWASM_ZYNWASM_H

#include "zynsal/base.h"
#include "zynsal/object.h"
#include "zynsal/stream.h"

ZYN_BEGIN_DECLS

typedef struct ZynWasm ZynWasm;
typedef struct ZynWasmInstance ZynWasmInstance;
typedef struct ZynWasmExec ZynWasmExec;
typedef struct ZynWasmImport ZynWasmImport;
typedef struct ZynWasmWasiRuntime ZynWasmWasiRuntime;
/* The runtime's own records, opaque: an instance's function, a function type, an execution
   environment. */
typedef struct ZynWasmFunction ZynWasmFunction;
typedef struct ZynWasmFuncType ZynWasmFuncType;
typedef struct ZynWasmExecEnv ZynWasmExecEnv;

/* Value types as the signature texts write them. */
#define ZYN_WASM_I32 'i'
#define ZYN_WASM_I64 'I'
#define ZYN_WASM_F32 'f'
#define ZYN_WASM_F64 'F'

/* ---- Modules ---- */

ZYN_CLASS_DECLARE(ZynWasm)
ZYN_CLASS_DECLARE_NEW(ZynWasm)
/* Copies the bytes and loads them: 0, or -1 (already loaded, not a module, refused by the
   runtime). */
int ZynWasm_load(ZynWasm *module, const uint8_t *bytes, uint64_t length);
/* A new instance (one reference) using the import set (retained; may be null) with an operand
   stack of stackSize bytes for its start function; null on failure, also when the start function
   traps. */
ZynWasmInstance *ZynWasm_instantiate(ZynWasm *module, ZynWasmImport *imports, uint32_t stackSize,
                                     uint32_t heapSize);
/* The import set consulted while an instantiation runs (retained; null clears). */
int ZynWasm_setImports(ZynWasm *module, ZynWasmImport *imports);
ZynWasmImport *ZynWasm_getImports(ZynWasm *module);
/* The process-wide map from runtime handles to their wrappers (not retained); a null wrapper
   removes the key. */
int ZynWasm_registerWrapper(const void *key, void *wrapper);
int ZynWasm_unregisterWrapper(const void *key);
void *ZynWasm_lookupWrapper(const void *key);

/* ---- Instances ---- */

ZYN_CLASS_DECLARE(ZynWasmInstance)
/* Runs "_start" with argc/argv as its WASI arguments, else an exported "main", "__main_argc_argv"
   or "_main"; 0 whatever the program did. */
int ZynWasmInstance_executeMain(ZynWasmInstance *instance, int argc, char **argv);
/* Calls the exported function with arguments given as text, parsed by its parameter types; the
   results go to the log. 0, or -1. */
int ZynWasmInstance_executeFunction(ZynWasmInstance *instance, const char *name, int argc,
                                    char **argv);
/* The exported function of exactly that name (the signature is not consulted), or null. */
ZynWasmFunction *ZynWasmInstance_lookupFunction(ZynWasmInstance *instance, const char *name,
                                                const char *signature);
/* Exported functions in export order; null for an index out of range. */
uint32_t ZynWasmInstance_getExportCount(ZynWasmInstance *instance);
ZynWasmFunction *ZynWasmInstance_getExportFunction(ZynWasmInstance *instance, uint32_t index);
const char *ZynWasmInstance_getExportName(ZynWasmInstance *instance, uint32_t index);
/* 1 when the range lies in linear memory (its end may be the end of memory), else 0. */
int ZynWasmInstance_validateAppAddr(ZynWasmInstance *instance, uint32_t offset, uint32_t size);
int ZynWasmInstance_validateAppStrAddr(ZynWasmInstance *instance, uint32_t offset);
int ZynWasmInstance_validateNativeAddr(ZynWasmInstance *instance, const void *pointer,
                                       uint32_t size);
void *ZynWasmInstance_appToNative(ZynWasmInstance *instance, uint32_t offset);
uint32_t ZynWasmInstance_nativeToApp(ZynWasmInstance *instance, const void *pointer);
/* The instance's last exception: a trap, a failed call, or a host's request to stop. The getter
   gives null when there is none; every ZynWasmExec_call clears it first. */
void ZynWasmInstance_setException(ZynWasmInstance *instance, const char *message);
const char *ZynWasmInstance_getException(ZynWasmInstance *instance);
void ZynWasmInstance_clearException(ZynWasmInstance *instance);

/* ---- Execution environments ---- */

ZYN_CLASS_DECLARE(ZynWasmExec)
/* A new environment of the instance (retained) with an operand stack of stackSize bytes. */
ZynWasmExec *ZynWasmExec_new(ZynWasmInstance *instance, uint32_t stackSize);
/* The WASI arguments: copies of argv (argc <= 0 clears them); -1 for a null entry. */
int ZynWasmExec_assignArgs(ZynWasmExec *exec, int argc, const char *const *argv);
int ZynWasmExec_argCount(ZynWasmExec *exec);
uint32_t ZynWasmExec_argLength(ZynWasmExec *exec, int index);
const char *ZynWasmExec_argAt(ZynWasmExec *exec, int index);
/* Calls the function with argc 32-bit cells (an i64 or f64 takes two, low half first); the
   results replace the first cells, so argc must cover them as well as the parameters (argc 0
   passes no cells and drops the results). 0, or -1 after a trap, a call of an unlinked import,
   a host's request to stop or cells too few (the message is the instance's exception). */
int ZynWasmExec_call(ZynWasmExec *exec, ZynWasmFunction *function, uint32_t argc, uint32_t *argv);
/* The wrapper of a runtime environment; null (and a log line) when it has none. */
ZynWasmExec *ZynWasmExec_fromExecEnv(ZynWasmExecEnv *env);
ZynWasmExecEnv *ZynWasmExec_getExecEnv(ZynWasmExec *exec);
ZynWasmInstance *ZynWasmExec_getInstance(ZynWasmExec *exec);
int ZynWasmExec_hasInstance(ZynWasmExec *exec);
/* The WASI state, made on first use and released with the environment. */
ZynWasmWasiRuntime *ZynWasmExec_getWasiRuntime(ZynWasmExec *exec);
/* The code a program gave proc_exit, or 0 when it has not called it. */
int32_t ZynWasmExec_getExitCode(ZynWasmExec *exec);
void ZynWasmExec_setExitCode(ZynWasmExec *exec, int32_t code);
void ZynWasmExec_setException(ZynWasmExec *exec, const char *message);
const char *ZynWasmExec_getException(ZynWasmExec *exec);
void ZynWasmExec_clearException(ZynWasmExec *exec);

/* ---- Function types ---- */

uint32_t ZynWasmFuncType_paramCount(const ZynWasmFuncType *type);
uint32_t ZynWasmFuncType_resultCount(const ZynWasmFuncType *type);
/* ZYN_WASM_I32 ... ZYN_WASM_F64, or 0 out of range. */
int ZynWasmFuncType_paramType(const ZynWasmFuncType *type, uint32_t index);
int ZynWasmFuncType_resultType(const ZynWasmFuncType *type, uint32_t index);

/* ---- Imports ---- */

/* Asked first for every function import: the native function or null, with the signature,
   attachment and raw flag it sets (raw starts off). */
typedef void *(*ZynWasmResolver)(ZynWasmImport *imports, ZynWasm *wrapper, const char *moduleName,
                                 const char *functionName, const ZynWasmFuncType *functionType,
                                 const char **signature, void **attachment, int *raw);
/* A host function of the raw convention: cells are the arguments, one 64-bit cell each, '*' and
   '$' parameters already turned into checked native addresses; the result goes to cells[0]. */
typedef void (*ZynWasmRawHandler)(ZynWasmExec *exec, uint64_t *cells);

ZYN_CLASS_DECLARE(ZynWasmImport)
ZYN_CLASS_DECLARE_NEW(ZynWasmImport)
int ZynWasmImport_setResolver(ZynWasmImport *imports, ZynWasmResolver resolver);
/* Registers a host function under module and function name; -1 for a name already there (the
   first stays). A non-empty signature is copied. */
int ZynWasmImport_add(ZynWasmImport *imports, const char *moduleName, const char *functionName,
                      void *function, int raw, const char *signature, void *attachment);
/* The WASI preview 1 table under "wasi_unstable" and "wasi_snapshot_preview1"; 0. */
int ZynWasmImport_addWasi(ZynWasmImport *imports);
/* The handler of every WASI function that has no effect here: answers 52 ("nosys"). */
void ZynWasmWasi_unsupported(ZynWasmExec *exec, uint64_t *cells);
/* A restricted set (for safe interpreters): its WASI path_open opens nothing. */
int ZynWasmImport_setRestricted(ZynWasmImport *imports, int restricted);
int ZynWasmImport_isRestricted(ZynWasmImport *imports);
/* The resolver's answer, else the registered function (a leading '_' may be dropped once) whose
   signature fits the type; null when none. Functions from the table are always raw. */
void *ZynWasmImport_resolve(ZynWasmImport *imports, ZynWasm *wrapper, const char *moduleName,
                            const char *functionName, const ZynWasmFuncType *functionType,
                            const char **signature, void **attachment, int *raw);
/* The native function of every host function registered here: calls the attachment as a
   ZynWasmRawHandler with the environment's wrapper. */
void ZynWasmImport_invokeRaw(ZynWasmExecEnv *env, uint64_t *cells);

/* ---- WASI state: files a module opened, by WASI descriptor (3, 4, ... per environment) ---- */

ZYN_CLASS_DECLARE(ZynWasmWasiRuntime)
ZYN_CLASS_DECLARE_NEW(ZynWasmWasiRuntime)
/* Opens the path read-only (relative to the working directory); the new descriptor or -1. */
int32_t ZynWasmWasiRuntime_openFile(ZynWasmWasiRuntime *state, const char *path);
/* The descriptor's stream (borrowed), or null. */
ZynStream *ZynWasmWasiRuntime_getFile(ZynWasmWasiRuntime *state, int32_t descriptor);
/* Closes and forgets the descriptor; 0, or -1 when it is not open. */
int ZynWasmWasiRuntime_closeFile(ZynWasmWasiRuntime *state, int32_t descriptor);

ZYN_END_DECLS

#endif
