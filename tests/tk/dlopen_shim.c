/* Preloaded into a qorn under test: dlopen of a library named in QORN_TEST_BLOCK (blank-separated
   file names) fails as a missing file would, and a name starting with "libXft.so" opens
   QORN_TEST_XFT instead when that is set. With QORN_TEST_NODELETE set no library is ever unloaded,
   so that the leak checker can still name the library that allocated what the process keeps. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int blocked(const char *file) {
  const char *list = getenv("QORN_TEST_BLOCK");
  size_t n = strlen(file);
  while (list != NULL && *list != '\0') {
    while (*list == ' ') list++;
    size_t len = strcspn(list, " ");
    if (len == n && strncmp(list, file, n) == 0) return 1;
    list += len;
  }
  return 0;
}

void *dlopen(const char *file, int mode) {
  static void *(*real)(const char *, int);
  if (real == NULL) real = (void *(*)(const char *, int))dlsym(RTLD_NEXT, "dlopen");
  if (file != NULL) {
    if (blocked(file)) return NULL;
    const char *xft = getenv("QORN_TEST_XFT");
    if (xft != NULL && strncmp(file, "libXft.so", 9) == 0) file = xft;
  }
  if (getenv("QORN_TEST_NODELETE") != NULL) mode |= RTLD_NODELETE;
  return real(file, mode);
}
