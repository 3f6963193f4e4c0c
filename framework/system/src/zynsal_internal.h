// The system layer's internals that its own modules share and its tests reach: test seams that
// pin a choice the library makes once (CPU kernels, epoll or select, processor counts), pieces
// that tests drive with their own inputs, and the terminal's output blocks the logger uses.
// Nothing outside framework/system includes this header.
#pragma once

#include <stdint.h>
#include <time.h>

#include "zynsal/lock.h"
#include "zynsal/mp.h"
#include "zynsal/taskqueue.h"
#include "zynsal/term.h"

namespace zynsal::detail {

// ---- CPU features: the probe over an exchangeable cpuid, so the decisions it makes (vendor-only
// bits, AVX-512 only with AVX2, wide registers only when the OS saves them) can be checked on any
// host.

struct CpuRegs {
  uint32_t eax, ebx, ecx, edx;
};

struct CpuRecord {
  uint64_t features;
  char vendor[16];
  char brand[64];
};

// cpuid of (leaf, sub-leaf); xgetbv of register 0, only asked when cpuid reports OSXSAVE.
using CpuidFn = CpuRegs (*)(uint32_t leaf, uint32_t subleaf);
using XgetbvFn = uint64_t (*)();

// Clears rec and fills it from the given instructions.
void probeX86(CpuRecord *rec, CpuidFn cpuid, XgetbvFn xgetbv);

// ---- Byte search: the kernel level is normally chosen once from the processor; tests pin it to
// check every path on one machine.

enum SearchLevel { kSearchUnknown = 0, kSearchPlain, kSearchSSE2, kSearchAVX2 };

// Pins the level (capped at what the processor and build have); kSearchUnknown chooses afresh.
// Returns the level now in force.
int pinSearchLevel(int level);

// ---- Locks

// now + timeoutMs milliseconds, with whole seconds carried out of the nanoseconds.
struct timespec deadlineAfter(struct timespec now, uint32_t timeoutMs);

// ---- Event dispatcher: new descriptor providers poll with select, as they do when no epoll
// instance can be created.

void setForceSelect(bool force);

// ---- Worker pool and timed queue

// Workers wanted for a processor count (before any requested size applies).
int32_t wantedWorkers(int32_t processors);

// Replaces the online-processor count read by pools that start afterwards (null: the system's
// own count). Each pool still reads it once.
void setProcessorCountSource(int32_t (*source)(void));

// Called on a worker between taking a task (counted busy) and running it; null: nothing.
void setTaskTakenHook(void (*hook)(ZynMP *pool));

// Replaces the queue's monitor (null: every lock of it fails) and returns the one it had.
ZynMPMonitor *swapTaskQueueMonitor(ZynMPTaskQueue *queue, ZynMPMonitor *monitor);

// ---- System information: the set-up's pieces over given inputs.

// The CPU mask of a sysfs list file ("0-3,8\n" gives 0x10F); 0 when it cannot be read.
uint64_t readCpuMask(const char *path);
// The processor count from a sysconf answer, falling back to the two mask files; at least 1.
int32_t countProcessors(long online, const char *presentPath, const char *possiblePath);
// The seven CPU counters for n processors.
void fillCpuCounters(int32_t n, int32_t counters[7]);
// The first three numbers of a release text (0 where missing).
void parseRelease(const char *release, int32_t out[3]);

// ---- Terminal: what the logger and the line editor need beyond the public interface.

// Opens an output block like ZynTerm_beginOutput, without the cursor save (log lines must leave
// the cursor after themselves); 0 or -1.
int beginBlock(ZynTerm *term, int32_t stream);
// Closes a block opened by beginBlock; 0 or -1.
int endBlock(ZynTerm *term);
// Capability bits of a stream (3 or 4); 0 for others.
int32_t streamCapabilities(ZynTerm *term, int32_t stream);
// 1 once the terminal's input has ended (end of file, hang-up or a read error) and every byte
// read from it has been decoded; then no key will ever come.
int inputEnded(ZynTerm *term);

}  // namespace zynsal::detail
