// The WASI preview 1 host functions: program arguments, clocks, random bytes, standard output
// and error, and files opened read-only are real; every other call answers "nosys". Each
// out-parameter is checked over its full size before anything is written (65535 when it does not
// fit); the bridge has already turned address parameters into checked native pointers.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>

#include "zynsal/clock.h"
#include "zynsal/hashmap.h"
#include "zynsal/mem.h"
#include "zynwasm_internal.h"

namespace rt = zynwasm::detail;

struct ZynWasmWasiRuntime {
  ZynHashmap *files;  // descriptor -> ZynStream
  int32_t next;
};

namespace {

// WASI error numbers, and the answer for a pointer that does not fit or a failed write.
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kAccess = 2;
constexpr uint32_t kBadDescriptor = 8;
constexpr uint32_t kInvalid = 28;
constexpr uint32_t kNoSys = 52;
constexpr uint32_t kFault = 65535;

std::atomic<int> gOutputFd{-1};

void *stateInit(void *object, int32_t) {
  auto *s = static_cast<ZynWasmWasiRuntime *>(object);
  s->next = 3;
  s->files = ZynHashmap_new();
  if (s->files == nullptr) return nullptr;
  ZynHashmap_setValueClass(s->files, ZynStream_class());
  return s;
}

void stateDestroy(void *object) {
  ZynHashmap_release(static_cast<ZynWasmWasiRuntime *>(object)->files);
}

void releaseState(void *state) {
  ZynWasmWasiRuntime_release(static_cast<ZynWasmWasiRuntime *>(state));
}

ZynWasmInstance *instanceOf(ZynWasmExec *exec) { return ZynWasmExec_getInstance(exec); }

uint8_t *at(uint64_t cell) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(cell)); }

// Whether a native pointer (from a '*' cell) has size bytes of linear memory behind it.
bool fits(ZynWasmExec *exec, uint64_t cell, uint64_t size) {
  if (size > UINT32_MAX) return false;
  return ZynWasmInstance_validateNativeAddr(instanceOf(exec), at(cell),
                                            static_cast<uint32_t>(size));
}

// An (offset, length) pair read from linear memory, checked as a range there.
uint8_t *range(ZynWasmExec *exec, uint32_t offset, uint32_t length) {
  ZynWasmInstance *i = instanceOf(exec);
  if (!ZynWasmInstance_validateAppAddr(i, offset, length)) return nullptr;
  return static_cast<uint8_t *>(ZynWasmInstance_appToNative(i, offset));
}

void put32(uint8_t *to, uint32_t v) { memcpy(to, &v, 4); }
void put64(uint8_t *to, uint64_t v) { memcpy(to, &v, 8); }
uint32_t get32(const uint8_t *from) {
  uint32_t v;
  memcpy(&v, from, 4);
  return v;
}

void answer(uint64_t *cells, uint32_t code) { cells[0] = code; }

void argsGet(ZynWasmExec *exec, uint64_t *cells) {
  int n = ZynWasmExec_argCount(exec);
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += ZynWasmExec_argLength(exec, i) + 1;
  if (n <= 0) return answer(cells, kSuccess);
  if (!fits(exec, cells[0], uint64_t(n) * 4) || !fits(exec, cells[1], total)) {
    return answer(cells, kFault);
  }
  uint8_t *argv = at(cells[0]), *buf = at(cells[1]);
  uint32_t offset = ZynWasmInstance_nativeToApp(instanceOf(exec), buf);
  for (int i = 0; i < n; ++i) {
    uint32_t len = ZynWasmExec_argLength(exec, i);
    memcpy(buf, ZynWasmExec_argAt(exec, i), len + 1);
    put32(argv + 4 * i, offset);
    buf += len + 1;
    offset += len + 1;
  }
  answer(cells, kSuccess);
}

void argsSizesGet(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[0], 4) || !fits(exec, cells[1], 4)) return answer(cells, kFault);
  int n = ZynWasmExec_argCount(exec);
  uint32_t total = 0;
  for (int i = 0; i < n; ++i) total += ZynWasmExec_argLength(exec, i) + 1;
  put32(at(cells[0]), static_cast<uint32_t>(n));
  put32(at(cells[1]), total);
  answer(cells, kSuccess);
}

// WASI clock ids 0 to 3 are the system clocks of the same meaning; any other is monotonic.
int clockOf(uint64_t cell) {
  uint32_t id = static_cast<uint32_t>(cell);
  return id <= 3 ? static_cast<int>(id) : ZYN_CLOCK_MONOTONIC;
}

void clockResGet(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[1], 8)) return answer(cells, kFault);
  uint64_t resolution = ZynClock_resolution(clockOf(cells[0]));
  put64(at(cells[1]), resolution ? resolution : 1000);
  answer(cells, kSuccess);
}

void clockTimeGet(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[2], 8)) return answer(cells, kFault);
  put64(at(cells[2]), ZynClock_nanos(clockOf(cells[0])));
  answer(cells, kSuccess);
}

void environSizesGet(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[0], 4) || !fits(exec, cells[1], 4)) return answer(cells, kFault);
  put32(at(cells[0]), 0);
  put32(at(cells[1]), 0);
  answer(cells, kSuccess);
}

// No directory is ever preopened.
void prestatGet(ZynWasmExec *, uint64_t *cells) { answer(cells, kBadDescriptor); }

void fdClose(ZynWasmExec *exec, uint64_t *cells) {
  int32_t fd = static_cast<int32_t>(cells[0]);
  answer(cells, ZynWasmWasiRuntime_closeFile(ZynWasmExec_getWasiRuntime(exec), fd) == 0
                    ? kSuccess
                    : kBadDescriptor);
}

void fdFdstatGet(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[1], 24)) return answer(cells, kFault);
  uint32_t fd = static_cast<uint32_t>(cells[0]);
  if (fd > 2) return answer(cells, kBadDescriptor);
  uint8_t *stat = at(cells[1]);
  memset(stat, 0, 24);
  stat[0] = 2;                       // character device
  uint16_t flags = fd == 0 ? 0 : 1;  // append for output and error
  memcpy(stat + 2, &flags, 2);
  put64(stat + 8, 0x8e001ff);
  answer(cells, kSuccess);
}

// The iovec array (iovs, count) when it and the count field fit; null otherwise.
uint8_t *iovecs(ZynWasmExec *exec, uint64_t *cells) {
  uint32_t count = static_cast<uint32_t>(cells[2]);
  if (!fits(exec, cells[3], 4) || count >= 0x20000000 ||
      !fits(exec, cells[1], uint64_t(count) * 8)) {
    return nullptr;
  }
  return at(cells[1]);
}

bool writeAll(int fd, const uint8_t *bytes, uint32_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

void fdWrite(ZynWasmExec *exec, uint64_t *cells) {
  uint8_t *iovs = iovecs(exec, cells);
  uint32_t fd = static_cast<uint32_t>(cells[0]), count = static_cast<uint32_t>(cells[2]);
  if (iovs == nullptr || (fd != 1 && fd != 2)) return answer(cells, kFault);
  // Every buffer is checked before the first byte goes out.
  for (uint32_t i = 0; i < count; ++i) {
    if (range(exec, get32(iovs + 8 * i), get32(iovs + 8 * i + 4)) == nullptr) {
      return answer(cells, kFault);
    }
  }
  int to = gOutputFd.load(std::memory_order_relaxed);
  if (to < 0) to = static_cast<int>(fd);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = get32(iovs + 8 * i + 4);
    if (len == 0) continue;
    if (!writeAll(to, range(exec, get32(iovs + 8 * i), len), len)) return answer(cells, kFault);
    total += len;
  }
  put32(at(cells[3]), static_cast<uint32_t>(total));
  answer(cells, kSuccess);
}

void fdRead(ZynWasmExec *exec, uint64_t *cells) {
  uint8_t *iovs = iovecs(exec, cells);
  if (iovs == nullptr) return answer(cells, kFault);
  ZynStream *file =
      ZynWasmWasiRuntime_getFile(ZynWasmExec_getWasiRuntime(exec), static_cast<int32_t>(cells[0]));
  if (file == nullptr) return answer(cells, kBadDescriptor);
  uint32_t count = static_cast<uint32_t>(cells[2]);
  for (uint32_t i = 0; i < count; ++i) {
    if (range(exec, get32(iovs + 8 * i), get32(iovs + 8 * i + 4)) == nullptr) {
      return answer(cells, kInvalid);
    }
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = get32(iovs + 8 * i + 4);
    if (len == 0) continue;
    int n = ZynStream_read(file, range(exec, get32(iovs + 8 * i), len), len);
    if (n > 0) total += static_cast<uint32_t>(n);
    if (n < static_cast<int64_t>(len)) break;  // the end of the file, or an error
  }
  put32(at(cells[3]), static_cast<uint32_t>(total));
  answer(cells, kSuccess);
}

// path_open (dirfd, dirflags, path, length, oflags, rights, inheriting rights, fdflags, fd): the
// path is opened read-only as given; everything but the path is ignored.
void pathOpen(ZynWasmExec *exec, uint64_t *cells) {
  if (!fits(exec, cells[8], 4)) return answer(cells, kFault);
  ZynWasmInstance *instance = instanceOf(exec);
  if (instance == nullptr || (instance->imports && instance->imports->restricted)) {
    return answer(cells, kAccess);
  }
  uint32_t length = static_cast<uint32_t>(cells[3]);
  const uint8_t *path = at(cells[2]);
  if (length == 0 || memchr(path, '\0', length) != nullptr) return answer(cells, kAccess);
  auto *copy = static_cast<char *>(ZynMem_alloc(uint64_t{length} + 1));
  if (copy == nullptr) return answer(cells, kAccess);
  memcpy(copy, path, length);
  copy[length] = '\0';
  int32_t fd = ZynWasmWasiRuntime_openFile(ZynWasmExec_getWasiRuntime(exec), copy);
  ZynMem_free(copy);
  if (fd < 0) return answer(cells, kAccess);
  put32(at(cells[8]), static_cast<uint32_t>(fd));
  answer(cells, kSuccess);
}

// Ends the program at once: the interpreter stops at the exception; the code stays with the
// environment.
void procExit(ZynWasmExec *exec, uint64_t *cells) {
  ZynWasmExec_setExitCode(exec, static_cast<int32_t>(cells[0]));
  ZynWasmExec_setException(exec, "wasi proc exit");
  cells[0] = 0;
}

void randomGet(ZynWasmExec *, uint64_t *cells) {
  uint8_t *buf = at(cells[0]);
  uint32_t length = static_cast<uint32_t>(cells[1]);
  while (length > 0) {
    ssize_t n = getrandom(buf, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return answer(cells, kFault);
    buf += n;
    length -= static_cast<uint32_t>(n);
  }
  answer(cells, kSuccess);
}

struct Row {
  const char *name;
  ZynWasmRawHandler handler;
  const char *signature;
};

}  // namespace

extern "C" void ZynWasmWasi_unsupported(ZynWasmExec *, uint64_t *cells) { answer(cells, kNoSys); }

namespace {

#define NOSYS ZynWasmWasi_unsupported
const Row kTable[] = {
    {"args_get", argsGet, "(**)i"},
    {"args_sizes_get", argsSizesGet, "(**)i"},
    {"clock_res_get", clockResGet, "(i*)i"},
    {"clock_time_get", clockTimeGet, "(iI*)i"},
    {"environ_get", NOSYS, "(**)i"},
    {"environ_sizes_get", environSizesGet, "(**)i"},
    {"fd_prestat_get", prestatGet, "(i*)i"},
    {"fd_prestat_dir_name", NOSYS, "(i*~)i"},
    {"fd_close", fdClose, "(i)i"},
    {"fd_datasync", NOSYS, "(i)i"},
    {"fd_pread", NOSYS, "(i*iI*)i"},
    {"fd_pwrite", NOSYS, "(i*iI*)i"},
    {"fd_read", fdRead, "(i*i*)i"},
    {"fd_renumber", NOSYS, "(ii)i"},
    {"fd_seek", NOSYS, "(iIi*)i"},
    {"fd_tell", NOSYS, "(i*)i"},
    {"fd_fdstat_get", fdFdstatGet, "(i*)i"},
    {"fd_fdstat_set_flags", NOSYS, "(ii)i"},
    {"fd_fdstat_set_rights", NOSYS, "(iII)i"},
    {"fd_sync", NOSYS, "(i)i"},
    {"fd_write", fdWrite, "(i*i*)i"},
    {"fd_advise", NOSYS, "(iIIi)i"},
    {"fd_allocate", NOSYS, "(iII)i"},
    {"path_create_directory", NOSYS, "(i*~)i"},
    {"path_link", NOSYS, "(ii*~i*~)i"},
    {"path_open", pathOpen, "(ii*~iIIi*)i"},
    {"fd_readdir", NOSYS, "(i*~I*)i"},
    {"path_readlink", NOSYS, "(i*~*~*)i"},
    {"path_rename", NOSYS, "(i*~i*~)i"},
    {"fd_filestat_get", NOSYS, "(i*)i"},
    {"fd_filestat_set_times", NOSYS, "(iIIi)i"},
    {"fd_filestat_set_size", NOSYS, "(iI)i"},
    {"path_filestat_get", NOSYS, "(ii*~*)i"},
    {"path_filestat_set_times", NOSYS, "(ii*~IIi)i"},
    {"path_symlink", NOSYS, "(*~i*~)i"},
    {"path_unlink_file", NOSYS, "(i*~)i"},
    {"path_remove_directory", NOSYS, "(i*~)i"},
    {"poll_oneoff", NOSYS, "(**i*)i"},
    {"proc_exit", procExit, "(i)"},
    {"proc_raise", NOSYS, "(i)i"},
    {"random_get", randomGet, "(*~)i"},
    {"sock_recv", NOSYS, "(i*ii**)i"},
    {"sock_send", NOSYS, "(i*ii*)i"},
    {"sock_shutdown", NOSYS, "(ii)i"},
    {"sched_yield", NOSYS, "()i"},
};
#undef NOSYS
static_assert(sizeof kTable / sizeof kTable[0] == 45);

}  // namespace

ZYN_CLASS_DEFINE(ZynWasmWasiRuntime, "ZynWasmWasiRuntime", sizeof(ZynWasmWasiRuntime), stateInit,
                 stateDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynWasmWasiRuntime)

namespace zynwasm::detail {

void wasiRedirectOutput(int fd) { gOutputFd.store(fd); }

}  // namespace zynwasm::detail

extern "C" {

int ZynWasmImport_addWasi(ZynWasmImport *imports) {
  if (imports == nullptr) return -1;
  for (const char *module : {"wasi_unstable", "wasi_snapshot_preview1"}) {
    for (const Row &row : kTable) {
      ZynWasmImport_add(imports, module, row.name,
                        reinterpret_cast<void *>(ZynWasmImport_invokeRaw), 1, row.signature,
                        reinterpret_cast<void *>(row.handler));
    }
  }
  return 0;
}

int ZynWasmImport_setRestricted(ZynWasmImport *imports, int restricted) {
  if (imports == nullptr) return -1;
  imports->restricted = restricted != 0;
  return 0;
}

int ZynWasmImport_isRestricted(ZynWasmImport *imports) { return imports && imports->restricted; }

ZynWasmWasiRuntime *ZynWasmExec_getWasiRuntime(ZynWasmExec *exec) {
  if (exec == nullptr) return nullptr;
  if (exec->wasi == nullptr && (exec->wasi = ZynWasmWasiRuntime_new()) != nullptr) {
    exec->wasiFree = releaseState;
  }
  return static_cast<ZynWasmWasiRuntime *>(exec->wasi);
}

int32_t ZynWasmWasiRuntime_openFile(ZynWasmWasiRuntime *state, const char *path) {
  if (state == nullptr || path == nullptr || *path == '\0' || state->next == INT32_MAX) return -1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ZynStream *stream = ZynStream_newFd(fd, 0);
  if (stream == nullptr) {
    close(fd);
    return -1;
  }
  ZynStream_setOwnsHandle(stream, 1);
  int32_t descriptor = state->next;
  ZynHashmapEntry *e = ZynHashmap_setInt(state->files, descriptor, stream);
  ZynStream_release(stream);  // the map holds it now
  if (e == nullptr) return -1;
  ++state->next;
  return descriptor;
}

ZynStream *ZynWasmWasiRuntime_getFile(ZynWasmWasiRuntime *state, int32_t descriptor) {
  if (state == nullptr) return nullptr;
  return static_cast<ZynStream *>(ZynHashmap_getInt(state->files, descriptor));
}

int ZynWasmWasiRuntime_closeFile(ZynWasmWasiRuntime *state, int32_t descriptor) {
  if (state == nullptr) return -1;
  return ZynHashmap_removeInt(state->files, descriptor) == 0 ? 0 : -1;
}

}  // extern "C"
