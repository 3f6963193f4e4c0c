// The TensorFlow Lite model format: its layer class "tflite" and its loader, which recognises the
// flat buffer's file identifier "TFL3" at bytes 4 to 7.
#include <cstring>

#include "zynmind_internal.h"
#include "zynsal/log.h"

namespace {

constexpr const char *kTag = "zynmind::tflite";

int probeTflite(ZynCNN *, ZynStream *stream, const char *, const char *) {
  uint8_t head[8];
  return zynmind::detail::peekBytes(stream, head, 8) == 8 && memcmp(head + 4, "TFL3", 4) == 0;
}

int loadTflite(ZynCNN *, ZynStream *, const char *) {
  ZynLog_print(ZYN_LOG_ERROR, kTag, "TensorFlow Lite models cannot be run in this build");
  return -1;
}

ZynOnce gClassOnce = ZYN_ONCE_INIT;

void registerClass() {
  if (!ZynCNNLayerClass_find("tflite")) ZynCNNLayerClass_create("tflite");
}

}  // namespace

extern "C" int ZynCNNLoader_registerTflite(void) {
  ZynThread_once(&gClassOnce, registerClass);
  ZynCNNLoader *loader = ZynCNNLoader_register("tflite");
  ZynCNNLoader_setProbe(loader, probeTflite);
  ZynCNNLoader_setStreamLoader(loader, loadTflite);
  return 0;
}
