/* What the system layer knows of the machine and the process: processor counts, OS and platform
   names, memory sizes, the build's architecture, the Valgrind check, and the small number parsers
   that read version texts and sysfs lists. Facts are gathered once and read without locks. */
#ifndef ZYNSAL_SYSINFO_H
#define ZYNSAL_SYSINFO_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Architecture ids of ZynSystem_architecture. */
#define ZYN_ARCH_GENERIC 0
#define ZYN_ARCH_X86_64 1
#define ZYN_ARCH_X86 2
#define ZYN_ARCH_AARCH64 3
#define ZYN_ARCH_ARM 4
#define ZYN_ARCH_MIPS64 5
#define ZYN_ARCH_MIPS 6
#define ZYN_ARCH_WASM64 7
#define ZYN_ARCH_WASM32 8

/* Memory kinds of ZynSystem_memoryInfo (bytes). */
#define ZYN_MEM_TOTAL 0     /* physical + swap */
#define ZYN_MEM_AVAILABLE 1 /* available physical + free swap */
#define ZYN_MEM_PHYS_TOTAL 2
#define ZYN_MEM_PHYS_AVAILABLE 3
#define ZYN_MEM_PHYS_FREE 4
#define ZYN_MEM_SWAP_TOTAL 5
#define ZYN_MEM_SWAP_FREE 6

/* Gathers the facts (once per process); 0. Every query below calls it first. */
int ZynSystem_ensureInfo(void);
/* The processor count, at least 1 (both answer CPU counter 3). */
int32_t ZynSystem_cpuAvailable(void);
int32_t ZynSystem_cpuCount(void);
/* CPU counter 0 to 6 (1, 1, n, n, 1, n, n for n processors); 0 for any other kind. */
int32_t ZynSystem_cpuCounter(int32_t kind);
/* The OS name from uname (borrowed, kept for the life of the process); "" when uname failed. */
const char *ZynSystem_osName(void);
/* The OS release text (borrowed; "" when unknown); stores its first three numbers (0 where
   missing) into each non-null out value. */
const char *ZynSystem_osVersion(int32_t *major, int32_t *minor, int32_t *patch);
/* The OS release text (borrowed; "" when unknown). */
const char *ZynSystem_osRelease(void);
/* Platform name and version for non-plain-OS builds: always "" and 0 on Linux. */
const char *ZynSystem_platformName(void);
const char *ZynSystem_platformVersion(int32_t *major, int32_t *minor, int32_t *patch);
const char *ZynSystem_platformVersionText(void);
/* Platform trait bytes; 0 in this build. */
int ZynSystem_platformTraitA(void);
int ZynSystem_platformTraitB(void);
int ZynSystem_platformTraitC(void);
/* 1 when the process runs under Valgrind, else 0. */
int ZynSystem_isValgrind(void);
/* The build's architecture id (ZYN_ARCH_X86_64 here). */
int32_t ZynSystem_architecture(void);
/* The name of an architecture id (static text); "generic" for unknown ids. */
const char *ZynSystem_architectureName(int32_t id);
/* Fills results[i] with the value of kinds[i] for i < count (0 for unknown kinds); returns count,
   or 0 when count is 0 or less or an array is null. */
int32_t ZynSystem_memoryInfo(int32_t count, const int32_t *kinds, uint64_t *results);
/* One memory kind; 0 when the query fails or the kind is unknown. */
uint64_t ZynSystem_memory(int32_t kind);
uint64_t ZynSystem_memoryTotal(void);
uint64_t ZynSystem_memoryAvailable(void);
/* Memcheck MAKE_MEM_DEFINED over [address, address + length); the request's answer, 0 outside
   Valgrind. */
uint64_t ZynSystem_valgrindMarkDefined(const void *address, uint64_t length);
/* Memcheck MAKE_MEM_DEFINED_IF_ADDRESSABLE; the request's answer, 0 outside Valgrind. */
uint64_t ZynSystem_valgrindMakeDefined(const void *address, uint64_t length);

/* Reads an unsigned number in base 2 to 36 from text up to end (null end: up to the NUL). The
   value wraps in 32 bits. Returns the position after the last digit and stores the value (when
   out is not null), or null without touching out when there is no digit, the text is null, the
   base is out of range or end is at or before text. */
const char *ZynText_parseUInt(const char *text, const char *end, int32_t base, uint32_t *value);
const char *ZynText_parseDecimal(const char *text, const char *end, uint32_t *value);
const char *ZynText_parseHex(const char *text, const char *end, uint32_t *value);
/* Reads up to count dot-separated decimal numbers ("6.1.0-18" gives 6, 1, 0) into values (may be
   null); entries after the parsed ones are set to 0. Returns how many were parsed. */
int32_t ZynText_parseNumbers(const char *text, const char *end, uint32_t *values, int32_t count);

ZYN_END_DECLS

#endif
