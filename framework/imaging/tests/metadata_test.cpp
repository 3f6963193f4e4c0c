// Metadata records and the XMP panorama record.
#include "lumora/metadata.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Strings are stored with an explicit length, so the 8 bytes include the zero after "hi". The
// value 2^40 does not fit 32 bits and would expose a narrowed integer. The four refused stores
// must add nothing, which leaves the count at 4.
TEST(Metadata, StoreAndLookUp) {
  LumoraMetadata *md = LumoraMetadata_new();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(LumoraMetadata_get(md, "GIF.comment"), nullptr);  // no map yet
  EXPECT_EQ(LumoraMetadata_count(md), 0);
  ASSERT_EQ(LumoraMetadata_setString(md, "GIF.comment", "hi\0there", 8), 0);
  ASSERT_EQ(LumoraMetadata_setInt(md, "GIF.delayTime", 40), 0);
  ASSERT_EQ(LumoraMetadata_setInt(md, "big", int64_t(1) << 40), 0);
  ASSERT_EQ(LumoraMetadata_setReal(md, "gamma", 2.2), 0);
  EXPECT_EQ(LumoraMetadata_setInt(md, "", 1), -1);
  EXPECT_EQ(LumoraMetadata_setInt(md, nullptr, 1), -1);
  EXPECT_EQ(LumoraMetadata_setString(md, "x", nullptr, 3), -1);
  EXPECT_EQ(LumoraMetadata_setInt(nullptr, "x", 1), -1);
  EXPECT_EQ(LumoraMetadata_count(md), 4);

  // Each successful lookup hands the caller a reference of its own, which must be released even
  // though the map still holds the value.
  ZynValue *v = LumoraMetadata_get(md, "GIF.comment");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(LumoraMetadata_isString(v), 1);
  EXPECT_EQ(LumoraMetadata_isInt(v), 0);
  int64_t n = 0;
  const char *bytes = static_cast<const char *>(LumoraMetadata_getString(v, &n));
  EXPECT_EQ(std::string(bytes, size_t(n)), std::string("hi\0there", 8));
  EXPECT_EQ(LumoraMetadata_releaseValue(v), 1);  // the map keeps its own reference

  v = LumoraMetadata_get(md, "GIF.delayTime");
  EXPECT_EQ(LumoraMetadata_isInt(v), 1);
  EXPECT_EQ(LumoraMetadata_getInt(v), 40);
  EXPECT_DOUBLE_EQ(LumoraMetadata_getReal(v), 40.0);
  LumoraMetadata_releaseValue(v);
  v = LumoraMetadata_get(md, "big");
  EXPECT_EQ(LumoraMetadata_getInt(v), int64_t(1) << 40);
  LumoraMetadata_releaseValue(v);
  v = LumoraMetadata_get(md, "gamma");
  EXPECT_EQ(LumoraMetadata_isReal(v), 1);
  // A real can be read as an integer and loses its fraction, 2.2 becoming 2; the integer 40 above
  // reads as 40.0 the other way.
  EXPECT_EQ(LumoraMetadata_getInt(v), 2);
  LumoraMetadata_releaseValue(v);

  // Replacing a value releases the old one (the leak check under the sanitizers shows it).
  ASSERT_EQ(LumoraMetadata_setInt(md, "GIF.comment", 5), 0);
  EXPECT_EQ(LumoraMetadata_count(md), 4);
  v = LumoraMetadata_get(md, "GIF.comment");
  EXPECT_EQ(LumoraMetadata_getInt(v), 5);
  LumoraMetadata_releaseValue(v);

  EXPECT_EQ(LumoraMetadata_get(md, ""), nullptr);
  EXPECT_EQ(LumoraMetadata_get(md, nullptr), nullptr);
  EXPECT_EQ(LumoraMetadata_get(md, "absent"), nullptr);
  EXPECT_EQ(LumoraMetadata_get(nullptr, "gamma"), nullptr);
  EXPECT_EQ(LumoraMetadata_getInt(nullptr), 0);
  // Getting a string from null also resets the length: n still held 8 from the earlier read.
  EXPECT_EQ(LumoraMetadata_getString(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0);

  // Recycling hands back the same record, so the single release afterwards drops the last
  // reference and returns 0.
  EXPECT_EQ(LumoraMetadata_recycle(md), md);  // recycling empties the record
  EXPECT_EQ(LumoraMetadata_count(md), 0);
  EXPECT_EQ(LumoraMetadata_release(md), 0);
}

// Sizes and positions that were never set read -1, which keeps them apart from a real 0. Two
// fields are changed first, so their defaults after recycling prove a reset and not just untouched
// memory.
TEST(Metadata, XmpDefaultsAndRecycle) {
  LumoraBitmapXmp *x = LumoraBitmapXmp_new();
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->usePanoramaViewer, 1);
  EXPECT_EQ(x->projection, 0);
  EXPECT_EQ(x->croppedWidth, -1);
  EXPECT_EQ(x->croppedTop, -1);
  x->projection = 1;
  x->fullWidth = 4000;
  EXPECT_EQ(LumoraBitmapXmp_recycle(x), x);
  EXPECT_EQ(x->projection, 0);
  EXPECT_EQ(x->fullWidth, -1);
  EXPECT_EQ(LumoraBitmapXmp_release(x), 0);
}

}  // namespace
