// The format database's built-in registration for programs linked without the codec library: it
// registers nothing, so every load finds no format and fails cleanly.
#include "lumora/format.h"

extern "C" int LumoraFormatsDB_registerBuiltins(LumoraFormatsDB *) { return 0; }
