// The built-in codecs, registered while the format database is made. The order is the probing
// order: the first format whose probe accepts a stream decodes it.
#include "lumora/pngcodec.h"
#include "lumora/svgcodec.h"

namespace {

// "spng" is a name only and never claims data.
int neverClaims(ZynStream *) { return 0; }

}  // namespace

extern "C" int LumoraFormatsDB_registerBuiltins(LumoraFormatsDB *db) {
  LumoraFormatsDB_register(db, "jpeg");
  LumoraFormatsDB_register(db, "sjpeg");
  LumoraFormatsDB_register(db, "webp");
  LumoraPng_register(db);
  LumoraFormat_setProbe(LumoraFormatsDB_register(db, "spng"), neverClaims);
  LumoraFormatsDB_register(db, "bmp");
  LumoraSvg_register(db);
  LumoraFormatsDB_register(db, "gif");
  LumoraFormatsDB_register(db, "bpg");
  return 0;
}
