/* The process clocks in the units the native code asks for, and sleeping. */
#ifndef ZYNSAL_CLOCK_H
#define ZYNSAL_CLOCK_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

/* Clock ids: 0 to 3 are the system's realtime, monotonic, process and thread CPU clocks; 4 and
   above mean monotonic. */
#define ZYN_CLOCK_REALTIME 0
#define ZYN_CLOCK_MONOTONIC 1
#define ZYN_CLOCK_PROCESS_CPU 2
#define ZYN_CLOCK_THREAD_CPU 3

/* Nanoseconds of the clock (the wall clock when the clock cannot be read). */
uint64_t ZynClock_nanos(int clockId);
/* Resolution of the clock in nanoseconds, 0 when it cannot be asked. */
uint64_t ZynClock_resolution(int clockId);
uint64_t ZynClock_realtimeMicros(void);
uint64_t ZynClock_realtimeMillis(void);
uint64_t ZynClock_realtimeSeconds(void);
uint64_t ZynClock_monotonicNanos(void);
uint64_t ZynClock_monotonicMicros(void);
uint64_t ZynClock_monotonicMillis(void);
/* Sleeps (resuming after signals); 0, or -1 when the sleep ended early. */
int ZynClock_sleepMicros(uint64_t micros);
/* 0 or -1; -1 at once when the microseconds would overflow 64 bits. */
int ZynClock_sleepMillis(uint64_t millis);

ZYN_END_DECLS

#endif
