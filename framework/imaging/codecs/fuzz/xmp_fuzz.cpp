// Arbitrary bytes as an XMP packet: the panorama reader must end cleanly, and succeed only with
// every measure found.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lumora/jpegcodec.h"
#include "lumora/metadata.h"
#include "zynsal/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const int32_t quiet = ZynLog_setThreshold(ZYN_LOG_NONE);
  (void)quiet;
  std::vector<char> text(data, data + size);
  LumoraBitmapXmp *x = LumoraBitmapXmp_new();
  if (LumoraXmp_parse(x, text.data(), text.size()) == 0 &&
      (x->croppedWidth < 0 || x->croppedHeight < 0 || x->fullWidth < 0 || x->fullHeight < 0 ||
       x->croppedLeft < 0 || x->croppedTop < 0)) {
    abort();
  }
  LumoraBitmapXmp_release(x);
  return 0;
}
