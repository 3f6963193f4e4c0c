// The process entry: nothing of the program runs before this.
#include "qorn/app.h"

int main(int argc, char **argv) {
  QornApp_run(ZynRuntime_init(argc, argv), QornApp_init, -1);
  return 0;
}
