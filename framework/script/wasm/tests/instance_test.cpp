// Instantiation: memory, table and globals as declared, segments checked against their bounds
// exactly at the end, imports linked through the resolver with their names and types, function
// exports in order, and the address services at the edge of linear memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "tools.h"

using namespace wasmtest;
namespace rt = zynwasm::detail;

namespace {

// Assembles small WAT modules, instantiates them through the internal interface and inspects the
// resulting structures directly. Each test hands a Loaded to instantiate, which loads the module,
// passes an optional import resolver on and leaves either an instance or an error text behind.
// Loaded then frees the instance before the module it was made from. A failed ASSERT inside
// instantiate returns only from that helper with the instance still null, so the tests check the
// pointer before they use it.
struct Loaded {
  rt::Module *module = nullptr;
  rt::Instance *instance = nullptr;
  std::string error;
  ~Loaded() {
    rt::instanceFree(instance);
    rt::moduleFree(module);
  }
};

void instantiate(Loaded &l, const std::string &wat, rt::ImportResolverFn resolver = nullptr,
                 void *data = nullptr) {
  Bytes bytes = assemble(wat);
  ASSERT_FALSE(bytes.empty());
  // The module keeps pointing into its bytes, so they must outlive it.
  static std::vector<Bytes> keep;
  // When keep grows, the byte vectors move but their heap buffers stay where they are, so modules
  // loaded earlier still point at valid bytes.
  keep.push_back(bytes);
  l.module = load(keep.back(), &l.error);
  ASSERT_NE(l.module, nullptr) << l.error;
  char text[128];
  l.instance = rt::instantiate(l.module, 16384, 0, resolver, data, text, sizeof text);
  // The text buffer starts uninitialized and is read only when instantiation has failed.
  l.error = l.instance ? "" : text;
}

TEST(Instantiate, DataSegmentsEndExactlyAtTheEndOfMemory) {
  // One page is 65536 bytes: 65528 + 8 just fits and 65529 + 8 is one too many. An empty segment
  // may sit at 65536 but not at 65537, so the offset counts even with no bytes to copy. The offset
  // -1 reads as unsigned 4294967295. In the last case the first segment fits, yet the second,
  // 65535 + 2, refuses the whole module.
  struct Case {
    const char *segments;
    bool fits;
  } cases[] = {
      {R"((data (i32.const 65528) "12345678"))", true},
      {R"((data (i32.const 65529) "12345678"))", false},
      {R"((data (i32.const 65536) ""))", true},
      {R"((data (i32.const 65537) ""))", false},
      {R"((data (i32.const -1) "x"))", false},
      {R"((data (i32.const 0) "ok") (data (i32.const 65535) "xy"))", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.segments);
    Loaded l;
    instantiate(l, std::string("(module (memory 1) ") + c.segments + ")");
    EXPECT_EQ(l.instance != nullptr, c.fits) << l.error;
    if (l.instance) {
      EXPECT_EQ(l.instance->memory.size, 65536u);
    } else {
      EXPECT_NE(l.error.find("data segment does not fit"), std::string::npos) << l.error;
    }
  }
  Loaded l;
  instantiate(l, R"((module (memory 1) (data (i32.const 65532) "\01\02\03\04")))");
  ASSERT_NE(l.instance, nullptr);
  // The fourth byte lands at 65532 + 3 = 65535, the last one of the page.
  EXPECT_EQ(l.instance->memory.data[65535], 4);
}

TEST(Instantiate, ElementSegmentsEndExactlyAtTheEndOfTheTable) {
  // The table has 4 entries: 2 + 2 fits and 3 + 2 does not. As with memory, an empty segment is
  // accepted at the end, 4, and refused at 5.
  struct Case {
    const char *segments;
    bool fits;
  } cases[] = {
      {"(elem (i32.const 2) $f $f)", true},
      {"(elem (i32.const 3) $f $f)", false},
      {"(elem (i32.const 4))", true},
      {"(elem (i32.const 5))", false},
      {"(elem (i32.const 0) $f) (elem (i32.const 4) $f)", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.segments);
    Loaded l;
    instantiate(l, std::string("(module (table 4 funcref) (func $f) ") + c.segments + ")");
    EXPECT_EQ(l.instance != nullptr, c.fits) << l.error;
  }
}

TEST(Instantiate, BuildsMemoryTableGlobalsAndSegmentState) {
  Loaded l;
  instantiate(l, R"((module
    (memory 2 5) (table 3 7 funcref)
    (global i32 (i32.const -7)) (global (mut i64) (i64.const 0x123456789))
    (global f32 (f32.const 1.5)) (global f64 (f64.const -2.25))
    (func $a) (func $b)
    (elem (i32.const 1) funcref (ref.func $b) (ref.null func))
    (elem $p func $a)
    (elem declare func $b)
    (data (i32.const 8) "hi") (data $q "passive")
    (func $start) (start $start)
    (export "second" (func $b)) (export "mem" (memory 0)) (export "first" (func $a))))");
  // There are no imports, so $a, $b and $start are functions 0, 1 and 2 in funcs.
  rt::Instance *i = l.instance;
  ASSERT_NE(i, nullptr) << l.error;
  EXPECT_EQ(i->memory.pages, 2u);
  EXPECT_EQ(i->memory.maxPages, 5u);
  EXPECT_EQ(memcmp(i->memory.data + 8, "hi", 2), 0);
  EXPECT_EQ(i->tableSize, 3u);
  EXPECT_EQ(i->tableMax, 7u);
  // Entry 0 is null because no segment writes it; entry 2 is null because the active segment puts
  // ref.null there, after $b in entry 1.
  EXPECT_EQ(i->table[0], nullptr);
  EXPECT_EQ(i->table[1], &i->funcs[1]);
  EXPECT_EQ(i->table[2], nullptr);
  // Only the low 32 bits are compared, so the test does not fix what the upper half of an i32
  // global holds.
  EXPECT_EQ(static_cast<uint32_t>(i->globals[0]), static_cast<uint32_t>(-7));
  EXPECT_EQ(i->globals[1], 0x123456789u);
  float f;
  double d;
  // Float globals are kept as bit patterns, an f32 in the first four bytes of its cell, so they
  // are copied out and not converted.
  memcpy(&f, &i->globals[2], 4);
  memcpy(&d, &i->globals[3], 8);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(d, -2.25);
  // Active and declared segments are spent by instantiation; passive ones wait for their use.
  EXPECT_TRUE(i->elemDropped[0]);
  EXPECT_FALSE(i->elemDropped[1]);
  EXPECT_TRUE(i->elemDropped[2]);
  EXPECT_TRUE(i->dataDropped[0]);
  EXPECT_FALSE(i->dataDropped[1]);
  // The memory export is not counted, and the indexes follow the order of the export declarations,
  // not of the functions: "second" is 0 although it names function 1.
  ASSERT_EQ(rt::instanceExportCount(i), 2u);
  EXPECT_STREQ(rt::instanceExportName(i, 0), "second");
  EXPECT_STREQ(rt::instanceExportName(i, 1), "first");
  EXPECT_EQ(rt::instanceExportFunc(i, 1), &i->funcs[0]);
  // An index equal to the count gives null.
  EXPECT_EQ(rt::instanceExportFunc(i, 2), nullptr);
  EXPECT_EQ(rt::instanceLookupFunc(i, "second"), &i->funcs[1]);
  // The name exists but belongs to the memory, so a function lookup does not find it.
  EXPECT_EQ(rt::instanceLookupFunc(i, "mem"), nullptr);
  EXPECT_EQ(rt::instanceStart(i), &i->funcs[2]);
}

struct Seen {
  std::string module, field, params, results;
};

// Records the import before deciding on it, so a refused one is seen too. Each value type becomes
// one character, which lets the test compare whole signatures as strings.
bool recordingResolver(void *data, const char *module, const char *field, const rt::FuncType *t,
                       rt::ImportResolution *out) {
  auto *seen = static_cast<std::vector<Seen> *>(data);
  Seen s{module, field, "", ""};
  for (uint32_t k = 0; k < rt::funcTypeParamCount(t); ++k)
    s.params += char(rt::funcTypeParam(t, k));
  for (uint32_t k = 0; k < rt::funcTypeResultCount(t); ++k)
    s.results += char(rt::funcTypeResult(t, k));
  seen->push_back(s);
  if (std::string(field) == "unresolved") return false;
  // Only its address matters, as a non-null native pointer; the test never calls it.
  static int target;
  out->native = &target;
  out->attachment = seen;
  out->signature = std::string(field) == "raw" ? "(i*~)i" : nullptr;
  out->raw = std::string(field) == "raw";
  return true;
}

TEST(Instantiate, ResolverSeesEveryImportWithItsNamesAndType) {
  std::vector<Seen> seen;
  Loaded l;
  instantiate(l, R"((module
    (import "wasi_unstable" "raw" (func (param i32 i32 i32) (result i32)))
    (import "env" "unresolved" (func (param f64)))
    (import "env" "typed" (func (param i64 f32) (result f64)))))",
              recordingResolver, &seen);
  // Instantiation succeeds although the resolver refused one of the imports.
  ASSERT_NE(l.instance, nullptr) << l.error;
  ASSERT_EQ(seen.size(), 3u);
  const char i32 = char(rt::kI32), i64 = char(rt::kI64), f32 = char(rt::kF32), f64 = char(rt::kF64);
  EXPECT_EQ(seen[0].module, "wasi_unstable");
  EXPECT_EQ(seen[0].field, "raw");
  EXPECT_EQ(seen[0].params, std::string(3, i32));
  EXPECT_EQ(seen[0].results, std::string(1, i32));
  EXPECT_EQ(seen[1].field, "unresolved");
  EXPECT_EQ(seen[1].params, std::string(1, f64));
  EXPECT_EQ(seen[1].results, "");
  EXPECT_EQ(seen[2].params, (std::string{i64, f32}));
  EXPECT_EQ(seen[2].results, std::string(1, f64));
  // Imports take the first function indexes, in the order in which they are declared.
  const rt::FuncInst *f = l.instance->funcs;
  EXPECT_TRUE(f[0].raw);
  EXPECT_STREQ(f[0].signature, "(i*~)i");
  EXPECT_EQ(f[0].attachment, &seen);
  // An import that was refused has no native pointer but keeps its module and field names.
  EXPECT_EQ(f[1].native, nullptr);
  EXPECT_STREQ(f[1].moduleName, "env");
  EXPECT_STREQ(f[1].fieldName, "unresolved");
  EXPECT_NE(f[2].native, nullptr);
  EXPECT_FALSE(f[2].raw);
  EXPECT_EQ(f[2].signature, nullptr);
}

TEST(Instantiate, OnlyFunctionsCanBeImported) {
  for (const char *import :
       {R"((import "env" "m" (memory 1)))", R"((import "env" "t" (table 1 funcref)))",
        R"((import "env" "g" (global i32)))"}) {
    SCOPED_TRACE(import);
    Loaded l;
    instantiate(l, std::string("(module ") + import + ")");
    // The module itself loads, as the helper asserts; the refusal comes from instantiation.
    EXPECT_EQ(l.instance, nullptr);
    EXPECT_NE(l.error.find("only functions can be imported"), std::string::npos) << l.error;
  }
}

TEST(Instantiate, AddressServicesAreExactAtTheEndOfMemory) {
  Loaded l;
  instantiate(l, R"((module (memory 1) (data (i32.const 65530) "ab\00def")))");
  rt::Instance *i = l.instance;
  ASSERT_NE(i, nullptr) << l.error;
  // 65532 + 4 = 65536 touches the end exactly; one byte further is out of range.
  EXPECT_TRUE(rt::validateAppAddr(i, 65532, 4));
  EXPECT_FALSE(rt::validateAppAddr(i, 65533, 4));
  EXPECT_TRUE(rt::validateAppAddr(i, 65536, 0));
  EXPECT_FALSE(rt::validateAppAddr(i, 65537, 0));
  // The sum 1 + UINT64_MAX wraps to 0, so a check that simply adds offset and size would accept
  // it.
  EXPECT_FALSE(rt::validateAppAddr(i, 1, UINT64_MAX));
  // The bytes from 65530 on are a, b, NUL, d, e, f: a string starting at 65530 ends at 65532,
  // while one starting at 65533 runs into the end of memory.
  EXPECT_TRUE(rt::validateAppStrAddr(i, 65530));
  EXPECT_FALSE(rt::validateAppStrAddr(i, 65533));  // no NUL before the end
  EXPECT_FALSE(rt::validateAppStrAddr(i, 65536));
  uint8_t *base = i->memory.data;
  EXPECT_TRUE(rt::validateNativeAddr(i, base + 65535, 1));
  EXPECT_FALSE(rt::validateNativeAddr(i, base + 65535, 2));
  EXPECT_FALSE(rt::validateNativeAddr(i, base - 1, 1));
  // The address one past the last byte still converts, matching the zero-size range accepted at
  // 65536.
  EXPECT_EQ(rt::appToNative(i, 65536), base + 65536);
  EXPECT_EQ(rt::appToNative(i, 65537), nullptr);
  EXPECT_EQ(rt::nativeToApp(i, base + 100), 100u);
  Loaded none;
  instantiate(none, "(module)");
  ASSERT_NE(none.instance, nullptr);
  // Without a memory even an empty range at 0 is refused, unlike the empty range at the end of a
  // real one.
  EXPECT_FALSE(rt::validateAppAddr(none.instance, 0, 0));
  EXPECT_EQ(rt::appToNative(none.instance, 0), nullptr);
}

}  // namespace
