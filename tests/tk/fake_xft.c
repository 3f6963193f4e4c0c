/* A libXft that loads and initialises but reports version 20000 (Xft 2.0.0), too old for Tk. */
int XftInit(const char *config) {
  (void)config;
  return 1;
}
int XftGetVersion(void) { return 20000; }
