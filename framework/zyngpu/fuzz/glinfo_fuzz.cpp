// Version texts and extension lists come from drivers: the version parser, the GL_VERSION
// classification and the extension search over arbitrary bytes. The input is a text, then
// optionally a NUL and a name to look for in it.
#include <cstdint>
#include <cstring>
#include <string>

#include "zyngpu/glinfo.h"
#include "zyngpu/gltables.h"
#include "zyngpu_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t nul = input.find('\0');
  const std::string text = input.substr(0, nul);
  const std::string name = nul == std::string::npos ? text : input.substr(nul + 1);
  const int32_t version = ZynGPU_parseVersion(text.c_str());
  if (version < 0) __builtin_trap();
  int32_t classified = -1;
  const int32_t kind = zyngpu::detail::classifyVersion(text.c_str(), &classified);
  if (kind < 0 || kind > 2 || classified < 0 || (kind == 0 && classified != 0)) __builtin_trap();
  const char *found = ZynGPU_findExtension(text.c_str(), name.c_str());
  if (found) {
    // A hit is a whole word of the list, equal to the name.
    const size_t n = std::strlen(name.c_str());
    if (found < text.c_str() || found + n > text.c_str() + text.size() ||
        std::strncmp(found, name.c_str(), n) != 0)
      __builtin_trap();
  }
  return 0;
}
