// The panorama properties of an XMP packet, read by expat from the attributes named "GPano:..."
// (properties written as child elements are not read).
#include <expat.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "lumora/jpegcodec.h"
#include "lumora/metadata.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

namespace {

// Runs the whole packet through an expat parser in one call and gathers the panorama values into
// the caller's struct. The start-element handler gets that struct as user data and fills it
// attribute by attribute, so the values may be spread over several elements. The parse function
// resets the struct first and checks it afterwards, returning 0 only when the XML is well formed
// and no checked field is negative.
constexpr const char *kTag = "lumora::xmp";
constexpr char kPrefix[] = "GPano:";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;

void *xmlMalloc(size_t size) { return ZynMem_alloc(size); }
void *xmlRealloc(void *block, size_t size) { return ZynMem_realloc(block, size); }
void xmlFree(void *block) { ZynMem_free(block); }

void onStart(void *data, const XML_Char *, const XML_Char **attributes) {
  auto *x = static_cast<LumoraBitmapXmp *>(data);
  struct Measure {
    const char *name;
    int32_t LumoraBitmapXmp::*field;
  };
  static const Measure kMeasures[] = {
      {"CroppedAreaImageWidthPixels", &LumoraBitmapXmp::croppedWidth},
      {"CroppedAreaImageHeightPixels", &LumoraBitmapXmp::croppedHeight},
      {"FullPanoWidthPixels", &LumoraBitmapXmp::fullWidth},
      {"FullPanoHeightPixels", &LumoraBitmapXmp::fullHeight},
      {"CroppedAreaLeftPixels", &LumoraBitmapXmp::croppedLeft},
      {"CroppedAreaTopPixels", &LumoraBitmapXmp::croppedTop},
  };
  // Expat passes names and values alternately, ending with a null name, hence the step of two.
  for (const XML_Char **a = attributes; a && a[0]; a += 2) {
    if (strncmp(a[0], kPrefix, kPrefixLength) != 0) continue;
    const char *name = a[0] + kPrefixLength, *value = a[1];
    if (strcmp(name, "UsePanoramaViewer") == 0) {
      if (strcasecmp(value, "True") == 0) x->usePanoramaViewer = 1;
    } else if (strcmp(name, "ProjectionType") == 0) {
      if (strcasecmp(value, "equirectangular") == 0) x->projection = 1;
    } else {
      for (const Measure &m : kMeasures) {
        // strtol stops at the first character that is not a digit: "4096px" gives 4096, and text
        // without a number gives 0, which still counts as present. A later element with the same
        // property overwrites the value.
        if (strcmp(name, m.name) == 0) x->*m.field = int32_t(strtol(value, nullptr, 10));
      }
    }
  }
}

void onEnd(void *, const XML_Char *) {}
void onText(void *, const XML_Char *, int) {}

}  // namespace

extern "C" int LumoraXmp_parse(LumoraBitmapXmp *x, const char *text, uint64_t length) {
  if (!x) return -1;
  *x = LumoraBitmapXmp{1, 0, -1, -1, -1, -1, -1, -1};
  // XML_Parse takes an int length. The struct is already reset here, so a rejected packet leaves
  // the initial values, not stale ones.
  if (!text || length > uint64_t(INT32_MAX)) return -1;
  static const XML_Memory_Handling_Suite kMemory = {xmlMalloc, xmlRealloc, xmlFree};
  // The null separator turns namespace processing off, so attribute names arrive with their prefix
  // as written, which the prefix comparison relies on.
  XML_Parser parser = XML_ParserCreate_MM("UTF-8", &kMemory, nullptr);
  if (!parser) {
    ZynLog_print(ZYN_LOG_WARNING, kTag, "Failed to create XML parser");
    return -1;
  }
  XML_SetElementHandler(parser, onStart, onEnd);
  XML_SetCharacterDataHandler(parser, onText);
  XML_SetUserData(parser, x);
  // The final 1 marks this as the last piece, so a truncated packet is an error.
  if (XML_Parse(parser, text, int(length), 1) == XML_STATUS_ERROR) {
    const XML_Error code = XML_GetErrorCode(parser);
    const char *message = XML_ErrorString(code);
    if (!message) message = "unknown error";
    const long long at = XML_GetCurrentByteIndex64(parser);
    if (at >= 0) {
      // The offset can equal the length when the packet ends too early; 0 is logged then instead
      // of reading past the text.
      const unsigned c = uint64_t(at) < length ? static_cast<unsigned char>(text[at]) : 0;
      ZynLog_print(ZYN_LOG_WARNING, kTag,
                   "XMP parsing error at %llu:%llu (offset %lld char 0x%02x): %s (code %d)",
                   static_cast<unsigned long long>(XML_GetCurrentLineNumber64(parser)),
                   static_cast<unsigned long long>(XML_GetCurrentColumnNumber64(parser)), at, c,
                   message, int(code));
    } else {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "XMP parsing error: %s (code %d)", message, int(code));
    }
    XML_ParserFree(parser);
    return -1;
  }
  XML_ParserFree(parser);
  // The measures start at -1, so a packet lacking just one, say the top offset, fails here
  // although it parsed.
  if (x->projection >= 0 && x->croppedWidth >= 0 && x->croppedHeight >= 0 && x->fullWidth >= 0 &&
      x->fullHeight >= 0 && x->croppedLeft >= 0 && x->croppedTop >= 0) {
    ZynLog_print(ZYN_LOG_DEBUG, kTag, "XMP: pano=%d cropped=%dx%d full=%dx%d offset=%d,%d",
                 x->usePanoramaViewer, x->croppedWidth, x->croppedHeight, x->fullWidth,
                 x->fullHeight, x->croppedLeft, x->croppedTop);
    return 0;
  }
  return -1;
}
