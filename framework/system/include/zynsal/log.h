/* The process-wide logger: levels, tags and exactly formatted lines on standard error. */
#ifndef ZYNSAL_LOG_H
#define ZYNSAL_LOG_H

#include "zynsal/base.h"

ZYN_BEGIN_DECLS

int ZynLog_print(int32_t level, const char *tag, const char *format, ...) ZYN_PRINTF(3, 4);
int ZynLog_vprint(int32_t level, const char *tag, const char *format, va_list args);

ZYN_END_DECLS

#endif
