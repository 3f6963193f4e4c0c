// The built-in registration: nine records in their probing order with the slots and flags each
// codec fills, names only where there is no codec, and saving refused where there is no writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_support.h"
#include "lumora/options.h"
#include "lumora/pngcodec.h"
#include "lumora/svgcodec.h"

using namespace codectest;

namespace {

struct Record {
  const char *name;
  bool probe, reader, writer, transcoder, vector;
  int flags;  // 1 | 2
};

TEST(Registry, NineRecordsInOrder) {
  const Record want[] = {
      {"jpeg", true, true, true, true, false, 0},
      {"sjpeg", false, false, false, false, false, 0},
      {"webp", true, true, true, false, false, 0},
      {"png", true, true, true, false, false, 0},
      {"spng", true, false, false, false, false, 0},
      {"bmp", true, true, true, false, false, 0},
      {"svg", true, true, false, false, true, 3},
      {"gif", true, true, false, false, false, 0},
      {"bpg", true, true, false, false, false, 0},
  };
  LumoraFormatsDB *db = LumoraFormatsDB_get();
  ASSERT_EQ(LumoraFormatsDB_count(db), 9);
  LumoraFormat *f = LumoraFormatsDB_first(db);
  for (const Record &r : want) {
    ASSERT_NE(f, nullptr) << r.name;
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(LumoraFormat_getName(f), r.name);
    EXPECT_EQ(LumoraFormat_getProbe(f) != nullptr, r.probe);
    EXPECT_EQ(LumoraFormat_getReader(f) != nullptr, r.reader);
    EXPECT_EQ(LumoraFormat_getWriter(f) != nullptr, r.writer);
    EXPECT_EQ(LumoraFormat_getTranscoder(f) != nullptr, r.transcoder);
    EXPECT_EQ(LumoraFormat_getVectorLoader(f) != nullptr, r.vector);
    EXPECT_EQ(LumoraFormat_hasFlag(f, 1) | LumoraFormat_hasFlag(f, 2) << 1, r.flags);
    f = LumoraFormatsDB_next(db, f);
  }
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(LumoraFormatsDB_findByName("jpg"), LumoraFormatsDB_findByName("jpeg"));
  EXPECT_EQ(LumoraFormat_getProbe(LumoraFormatsDB_findByName("png")), LumoraPng_probe);
  EXPECT_EQ(LumoraFormat_getProbe(LumoraFormatsDB_findByName("svg")), LumoraSvg_probe);
}

TEST(Registry, NamesWithoutWritersRefuseToSave) {
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(LumoraBitmap_resize(b, 4, 4), 0);
  for (const char *name : {"sjpeg", "spng", "gif", "svg"}) {
    LumoraFormatOptions *o = LumoraFormatOptions_new();
    LumoraFormatOptions_setFormat(o, LumoraFormatsDB_findByName(name));
    Output out;
    EXPECT_NE(LumoraBitmap_save(b, out.s, o), 0) << name;
    EXPECT_TRUE(out.bytes.empty()) << name;
    LumoraFormatOptions_release(o);
  }
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setFormat(o, LumoraFormatsDB_findByName("png"));
  Output out;
  EXPECT_EQ(LumoraBitmap_save(b, out.s, o), 0);
  EXPECT_EQ(LumoraPng_probe(Input(out.bytes).s), 1);
  // Bytes the stream holds until the save's flush, which fails: the save fails.
  Output full(10, true);
  EXPECT_NE(LumoraBitmap_save(b, full.s, o), 0);
  LumoraFormatOptions_release(o);
  LumoraBitmap_release(b);
}

// The probing order decides: a PNG is claimed by "png" (the "spng" record after it never claims),
// and an XML document that is not SVG is claimed by "svg" and then fails to load.
TEST(Registry, ProbingOrder) {
  LumoraBitmap *b = LumoraBitmap_new();
  ASSERT_EQ(LumoraBitmap_resize(b, 2, 2), 0);
  LumoraFormatOptions *o = LumoraFormatOptions_new();
  LumoraFormatOptions_setFormat(o, LumoraFormatsDB_findByName("png"));
  Output out;
  ASSERT_EQ(LumoraBitmap_save(b, out.s, o), 0);
  LumoraFormatOptions_release(o);
  Input png(out.bytes);
  EXPECT_EQ(LumoraFormatsDB_detect(png.s), LumoraFormatsDB_findByName("png"));
  EXPECT_EQ(LumoraFormat_getProbe(LumoraFormatsDB_findByName("spng"))(png.s), 0);

  const std::string xml = "<?xml version='1.0'?><html><body/></html>";
  Input doc(Bytes(xml.begin(), xml.end()));
  EXPECT_EQ(LumoraFormatsDB_detect(doc.s), LumoraFormatsDB_findByName("svg"));
  EXPECT_NE(LumoraBitmap_load(b, doc.s, nullptr), 0);
  LumoraBitmap_release(b);
}

}  // namespace
