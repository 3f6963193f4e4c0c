/* Common ground of every zynsal header: fixed-width types and the C linkage markers. */
#ifndef ZYNSAL_BASE_H
#define ZYNSAL_BASE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZYN_BEGIN_DECLS extern "C" {
#define ZYN_END_DECLS }
#else
#define ZYN_BEGIN_DECLS
#define ZYN_END_DECLS
#endif

/* printf-style checking for the system layer's own formatting entry points. */
#define ZYN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

#endif
