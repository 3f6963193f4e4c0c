// The built-in codecs, registered while the format database is made. The order is the probing
// order: the first format whose probe accepts a stream decodes it.
#include "lumora/bmpcodec.h"
#include "lumora/bpgcodec.h"
#include "lumora/gifcodec.h"
#include "lumora/jpegcodec.h"
#include "lumora/pngcodec.h"
#include "lumora/svgcodec.h"
#include "lumora/webpcodec.h"

namespace {

// "spng" is a name only and never claims data.
int neverClaims(ZynStream *) { return 0; }

}  // namespace

extern "C" int LumoraFormatsDB_registerBuiltins(LumoraFormatsDB *db) {
  LumoraJpeg_register(db);
  LumoraFormatsDB_register(db, "sjpeg");
  LumoraWebp_register(db);
  LumoraPng_register(db);
  LumoraFormat_setProbe(LumoraFormatsDB_register(db, "spng"), neverClaims);
  LumoraBmp_register(db);
  LumoraSvg_register(db);
  LumoraGif_register(db);
  LumoraBpg_register(db);
  return 0;
}
