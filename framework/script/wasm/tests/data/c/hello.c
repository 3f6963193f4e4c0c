// Prints its arguments, the contents of the files they name (and of INPUT_FILE when compiled in)
// and exits with the code named by "exit=<n>" (else EXIT_CODE, else 0). No directory is
// preopened for it, so it opens files through WASI's path_open.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wasi/api.h>

#ifndef EXIT_CODE
#define EXIT_CODE 0
#endif

static void show(const char *path) {
  __wasi_fd_t fd;
  if (__wasi_path_open(3, 0, path, 0, __WASI_RIGHTS_FD_READ, 0, 0, &fd) != 0) {
    printf("cannot open %s\n", path);
    return;
  }
  char buf[100];
  ssize_t n;
  while ((n = read((int)fd, buf, sizeof buf)) > 0) fwrite(buf, 1, (size_t)n, stdout);
  close((int)fd);
}

int main(int argc, char **argv) {
  printf("hello from wasm, %d argument(s)\n", argc);
  for (int i = 0; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  int code = EXIT_CODE;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "exit=", 5) == 0) {
      code = atoi(argv[i] + 5);
    } else {
      show(argv[i]);
    }
  }
#ifdef INPUT_FILE
  show(INPUT_FILE);
#endif
  fflush(stdout);
  return code;
}
