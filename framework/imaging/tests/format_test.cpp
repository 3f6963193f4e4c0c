// The format database: registration order and idempotence, look-ups by name and by suffix, flag
// kinds, and probing in order (never for a stream that cannot be read).
#include "lumora/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumora_support.h"
#include "zynsal/buffer.h"

namespace {

using lumoratest::LogCapture;

// Walks the database from first to next until null, so the result is in list order. The database
// is shared by the tests in this process and may hold formats they added.
std::vector<std::string> names() {
  std::vector<std::string> out;
  LumoraFormatsDB *db = LumoraFormatsDB_get();
  for (LumoraFormat *f = LumoraFormatsDB_first(db); f; f = LumoraFormatsDB_next(db, f)) {
    out.push_back(LumoraFormat_getName(f));
  }
  return out;
}

// Only its address matters: it marks a record so that the test can tell whether the callback
// survived a second registration.
int anyWriter(LumoraBitmap *, ZynStream *, LumoraFormatOptions *) { return 0; }

TEST(FormatsDB, RegistrationOrderAndIdempotence) {
  LogCapture log;
  LumoraFormatsDB *db = LumoraFormatsDB_get();
  ASSERT_NE(db, nullptr);
  const std::vector<std::string> builtins = {"jpeg", "sjpeg", "webp", "png", "spng",
                                             "bmp",  "svg",   "gif",  "bpg", "pnm"};
  std::vector<std::string> all = names();
  // Guards the begin() + 10 below. More than ten names are allowed, since other tests add their
  // own formats to the same database.
  ASSERT_GE(all.size(), builtins.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 10), builtins);

  const int32_t before = LumoraFormatsDB_count(db);
  LumoraFormat *x = LumoraFormatsDB_add("x-test");
  ASSERT_NE(x, nullptr);
  LumoraFormat_setWriter(x, anyWriter);
  // The second registration returns the same record with its callbacks, and says nothing.
  EXPECT_EQ(LumoraFormatsDB_register(db, "x-test"), x);
  EXPECT_EQ(LumoraFormat_getWriter(x), anyWriter);
  // Two registrations of one name add a single record, and the next check finds it at the end of
  // the list.
  EXPECT_EQ(LumoraFormatsDB_count(db), before + 1);
  EXPECT_EQ(names().back(), "x-test");
  // The loose search and the search for the full debug line must both find one entry, so the
  // second registration logged nothing at any level.
  EXPECT_EQ(log.count("Registering format 'x-test'"), 1);
  EXPECT_EQ(log.count(lumoratest::logLine('D', "lumora::formatsdb", "Registering format 'x-test'")),
            1);

  EXPECT_EQ(LumoraFormatsDB_add(""), nullptr);
  EXPECT_EQ(LumoraFormatsDB_add(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatsDB_register(nullptr, "y"), nullptr);
  EXPECT_EQ(LumoraFormatsDB_count(nullptr), 0);
  EXPECT_EQ(LumoraFormatsDB_first(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatsDB_next(db, nullptr), nullptr);
  EXPECT_EQ(LumoraFormatsDB_lock(db), 0);
  EXPECT_EQ(LumoraFormatsDB_unlock(db), 0);
  EXPECT_EQ(LumoraFormatsDB_lock(nullptr), -1);
}

TEST(FormatsDB, NameLookups) {
  LumoraFormatsDB *db = LumoraFormatsDB_get();
  LumoraFormat *jpeg = LumoraFormatsDB_lookup(db, "jpeg");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_STREQ(LumoraFormat_getName(jpeg), "jpeg");
  EXPECT_EQ(LumoraFormatsDB_findByName("jpeg"), jpeg);
  // The short name works as an alias here but not in the plain look-up below, which knows only
  // registered names. Both spell out their case: "JPG" isn't found.
  EXPECT_EQ(LumoraFormatsDB_findByName("jpg"), jpeg);
  EXPECT_EQ(LumoraFormatsDB_findByName("JPG"), nullptr);
  EXPECT_EQ(LumoraFormatsDB_findByName("PNG"), nullptr);
  EXPECT_EQ(LumoraFormatsDB_lookup(db, "jpg"), nullptr);
  EXPECT_EQ(LumoraFormatsDB_findByName(""), nullptr);
  EXPECT_EQ(LumoraFormatsDB_findByName(nullptr), nullptr);
  // An unknown name gives null; only the choice by path falls back to jpeg.
  EXPECT_EQ(LumoraFormatsDB_findByName("tiff"), nullptr);
}

TEST(FormatsDB, ChoiceBySuffix) {
  const struct {
    const char *path;
    // Only a suffix at the very end counts, in any letter case and with its dot: ".png" matches,
    // while "png" and "a.png.txt" don't. Anything unmatched gets jpeg, and that includes "a.gif"
    // although a gif format is registered.
    const char *format;
  } cases[] = {
      {"photo.png", "png"}, {"PHOTO.PNG", "png"}, {".png", "png"},       {"a.jpg", "jpeg"},
      {"A.JPG", "jpeg"},    {"a.jpeg", "jpeg"},   {"a.Jpeg", "jpeg"},    {"a.webp", "webp"},
      {"a.WebP", "webp"},   {".svg", "svg"},      {"dir/a.SVG", "svg"},  {"a.bmp", "bmp"},
      {"a.BMP", "bmp"},     {"a.tif", "jpeg"},    {"a.gif", "jpeg"},     {"x", "jpeg"},
      {"png", "jpeg"},      {"", "jpeg"},         {"a.png.txt", "jpeg"}, {"bmp", "jpeg"},
  };
  for (const auto &c : cases) {
    LumoraFormat *f = LumoraFormatsDB_findForPath(c.path);
    ASSERT_NE(f, nullptr) << c.path;
    EXPECT_STREQ(LumoraFormat_getName(f), c.format) << c.path;
  }
  // A null path gives null, unlike the empty path, which still gets the jpeg fallback.
  EXPECT_EQ(LumoraFormatsDB_findForPath(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatsDB_findByExtension(nullptr, "a.png"), nullptr);
}

TEST(FormatsDB, FlagKinds) {
  LumoraFormat *svg = LumoraFormatsDB_findByName("svg");
  LumoraFormat *png = LumoraFormatsDB_findByName("png");
  EXPECT_EQ(LumoraFormat_hasFlag(svg, LUMORA_FORMAT_ROTATES), 1);
  EXPECT_EQ(LumoraFormat_hasFlag(svg, LUMORA_FORMAT_VECTOR), 1);
  EXPECT_EQ(LumoraFormat_hasFlag(png, LUMORA_FORMAT_ROTATES), 0);
  LumoraFormat *f = LumoraFormatsDB_add("flags-test");
  // Kinds other than 1 and 2 must change nothing. Used as a bit mask, 3 would set both real flags,
  // and so would 31 or -1. The same record goes through all rounds, so a flag set early would also
  // show later.
  for (int kind : {0, 3, 4, -1, 31}) {
    EXPECT_EQ(LumoraFormat_setFlag(f, kind), f);
    EXPECT_EQ(LumoraFormat_hasFlag(f, 1) + LumoraFormat_hasFlag(f, 2), 0) << kind;
    EXPECT_EQ(LumoraFormat_hasFlag(f, kind), 0) << kind;
  }
  LumoraFormat_setFlag(f, LUMORA_FORMAT_VECTOR);
  EXPECT_EQ(LumoraFormat_hasFlag(f, 1), 1);
  // The flags are independent: setting one must not bring the other along.
  EXPECT_EQ(LumoraFormat_hasFlag(f, 2), 0);
  EXPECT_EQ(LumoraFormat_setFlag(nullptr, 1), nullptr);
  EXPECT_EQ(LumoraFormat_hasFlag(nullptr, 1), 0);
  EXPECT_EQ(LumoraFormat_getName(nullptr), nullptr);
  EXPECT_EQ(LumoraFormat_getReader(nullptr), nullptr);
}

// Probes that record the order they ran in and answer as told.
std::vector<std::string> gCalls;
// Zero refuses and nonzero accepts. Each test step sets these before detecting and clears the
// record of calls.
int gJpegAnswer = 0, gWebpAnswer = 0;
int probeJpeg(ZynStream *) {
  gCalls.push_back("jpeg");
  return gJpegAnswer;
}
int probeWebp(ZynStream *) {
  gCalls.push_back("webp");
  return gWebpAnswer;
}

TEST(FormatsDB, ProbingInRegistrationOrder) {
  LumoraFormat *jpeg = LumoraFormatsDB_findByName("jpeg");
  LumoraFormat *webp = LumoraFormatsDB_findByName("webp");
  LumoraFormat_setProbe(jpeg, probeJpeg);
  LumoraFormat_setProbe(webp, probeWebp);
  const uint8_t bytes[] = {1, 2, 3};
  ZynStream *s = ZynStream_newMemory(bytes, sizeof bytes);

  gJpegAnswer = gWebpAnswer = 1;
  // Both probes would accept, so the winner is decided by registration order, and webp is never
  // asked once jpeg has said yes.
  EXPECT_EQ(LumoraFormatsDB_detect(s), jpeg);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"jpeg"}));

  gCalls.clear();
  gJpegAnswer = 0;
  // A refusal passes the same stream on to the next probe in order.
  EXPECT_EQ(LumoraFormatsDB_detect(s), webp);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"jpeg", "webp"}));

  // Nobody accepts: the pnm probe looks too and refuses these bytes.
  gCalls.clear();
  gWebpAnswer = 0;
  EXPECT_EQ(LumoraFormatsDB_detect(s), nullptr);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"jpeg", "webp"}));
  ZynStream_release(s);

  // A stream made for writing is never shown to a probe.
  gCalls.clear();
  gJpegAnswer = 1;
  ZynBuffer *buffer = ZynBuffer_new();
  ZynStream *w = ZynStream_newBuffer(buffer);
  EXPECT_EQ(LumoraFormatsDB_detect(w), nullptr);
  EXPECT_EQ(LumoraFormatsDB_detect(nullptr), nullptr);
  EXPECT_EQ(LumoraFormatsDB_probe(nullptr, w), nullptr);
  // Still empty although the jpeg probe would now accept anything, so the stream was turned away
  // before any probe ran.
  EXPECT_TRUE(gCalls.empty());
  ZynStream_release(w);
  ZynBuffer_release(buffer);

  // The records belong to the shared database, so the recording probes must be taken off again or
  // later detection in this process would run them.
  LumoraFormat_setProbe(jpeg, nullptr);
  LumoraFormat_setProbe(webp, nullptr);
}

}  // namespace
