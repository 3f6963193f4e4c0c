// Prints its arguments, the contents of a file named by the first one (when it can be opened) and
// exits with the code named by "exit=<n>".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  printf("hello from wasm, %d argument(s)\n", argc);
  for (int i = 0; i < argc; ++i) printf("argv[%d]=%s\n", i, argv[i]);
  int code = 0;
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "exit=", 5) == 0) {
      code = atoi(argv[i] + 5);
      continue;
    }
    FILE *f = fopen(argv[i], "r");
    if (f == NULL) {
      printf("cannot open %s\n", argv[i]);
      continue;
    }
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
    fclose(f);
  }
  fflush(stdout);
  return code;
}
