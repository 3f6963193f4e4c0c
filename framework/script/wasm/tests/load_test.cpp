// Decoding and validation: the verdicts on a corpus of modules agree with wasm-validate, the
// assertions of the own .wast files hold, C programs of the wasm32-wasi toolchain load and
// instantiate, and malformed input fails cleanly without large allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fixture.h"
#include "tools.h"

using namespace wasmtest;
using zynwasm::detail::Module;
using zynwasm::detail::moduleFree;

namespace {

// Our verdict on a file: true when it loads.
bool loads(const std::string &path, std::string *error = nullptr) {
  // The module points into these bytes, so it is freed before they go out of scope and only the
  // verdict leaves the function.
  Bytes bytes = readFile(path);
  Module *m = load(bytes, error);
  moduleFree(m);
  return m != nullptr;
}

// Assembles each .wat file, then asks both wasm-validate and the loader for a verdict. Directives
// in the file can set the assembler flags, the features given to wasm-validate and the verdict
// expected from it.
void checkCorpus(const std::string &dir, bool valid) {
  auto files = listDir(dataDir() + "/" + dir, ".wat");
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(files.empty());
  for (const std::string &wat : files) {
    SCOPED_TRACE(wat);
    auto d = directives(wat);
    std::string wasm = workDir() + "/" + wat.substr(wat.find_last_of('/') + 1) + ".wasm";
    std::string messages;
    ASSERT_TRUE(wat2wasm(wat, wasm, d["wat2wasm"], &messages)) << messages;
    std::string features =
        d.count("validate") ? d["validate"] : "--disable-simd --disable-reference-types";
    // The two verdicts may differ on purpose: a file in the invalid directory marked oracle
    // "valid" must pass wasm-validate and still be refused by the loader.
    bool oracleValid = d.count("oracle") ? d["oracle"] == "valid" : valid;
    EXPECT_EQ(wasmValidate(wasm, features) == 0, oracleValid) << "wasm-validate " << features;
    std::string error;
    EXPECT_EQ(loads(wasm, &error), valid) << error;
  }
}

TEST(Corpus, ValidModulesOfEveryFeatureLoad) { checkCorpus("valid", true); }

TEST(Corpus, InvalidModulesAndOtherFeaturesAreRefused) { checkCorpus("invalid", false); }

TEST(Corpus, WastAssertionsHold) {
  auto files = listDir(dataDir() + "/wast", ".wast");
  ASSERT_FALSE(files.empty());
  for (const std::string &wast : files) {
    SCOPED_TRACE(wast);
    Json commands;
    std::string dir;
    ASSERT_TRUE(wast2json(wast, commands, dir));
    int checked = 0;
    for (const Json &c : commands["commands"].items) {
      const std::string &type = c["type"].text;
      bool expectValid = type == "module";
      // Modules must load, and invalid or malformed ones must not; commands that run code are
      // skipped because nothing is instantiated here.
      if (!expectValid && type != "assert_invalid" && type != "assert_malformed") continue;
      // Modules in text form test a text parser, which the loader does not have to be.
      if (c.has("module_type") && c["module_type"].text != "binary") continue;
      SCOPED_TRACE("line " + c["line"].text);
      std::string error;
      EXPECT_EQ(loads(dir + "/" + c["filename"].text, &error), expectValid) << error;
      ++checked;
    }
    // Catches a file whose commands were all skipped.
    EXPECT_GT(checked, 0);
  }
}

// The toolchain's own output, with and without the post-MVP features it can target.
TEST(CPrograms, LoadAndInstantiateWithImportsUnlinked) {
  const char *variants[] = {"", "-mbulk-memory -msign-ext -mnontrapping-fptoint -mmultivalue"};
  for (const std::string &c : listDir(dataDir() + "/c", ".c")) {
    for (int v = 0; v < 2; ++v) {
      SCOPED_TRACE(c + " " + variants[v]);
      // The variant number ends the name, as in compute.c0 and compute.c1, so the two builds do
      // not overwrite each other.
      std::string wasm = workDir() + "/" + c.substr(c.find_last_of('/') + 1) + std::to_string(v);
      std::string messages;
      // The math library is linked for programs that call functions such as sin and exp.
      ASSERT_TRUE(compileC(c, wasm, std::string(variants[v]) + " -lm", &messages)) << messages;
      Bytes bytes = readFile(wasm);
      std::string error;
      Module *m = load(bytes, &error);
      ASSERT_NE(m, nullptr) << error;
      char text[128];
      // The null resolver leaves the imports unlinked, and instantiation must succeed all the
      // same.
      auto *inst = zynwasm::detail::instantiate(m, 65536, 0, nullptr, nullptr, text, sizeof text);
      ASSERT_NE(inst, nullptr) << text;
      EXPECT_NE(zynwasm::detail::instanceLookupFunc(inst, "_start"), nullptr);
      // Makes sure the loop below has at least one import to look at.
      ASSERT_GT(m->numImportedFuncs, 0u);
      for (uint32_t i = 0; i < m->numImportedFuncs; ++i) {
        EXPECT_TRUE(inst->funcs[i].isImport);
        EXPECT_EQ(inst->funcs[i].native, nullptr);
        EXPECT_STREQ(inst->funcs[i].moduleName, "wasi_snapshot_preview1");
      }
      EXPECT_TRUE(inst->hasMemory);
      // The instance goes before its module, and the bytes outlive both.
      zynwasm::detail::instanceFree(inst);
      moduleFree(m);
    }
  }
}

// A load that fails must stay within a small multiple of its input.
void expectCleanFailure(const Bytes &bytes, const char *what) {
  // Resetting just before the load makes the peak read below belong to this load.
  resetAllocationStats();
  std::string error;
  Module *m = load(bytes, &error);
  EXPECT_EQ(m, nullptr) << what;
  moduleFree(m);
  EXPECT_FALSE(error.empty()) << what;
  // For an input of 20 bytes the limit is 64 * 20 + 65536 = 66816 bytes, far below what reserving
  // room for 0xFFFFFFFF entries would take.
  EXPECT_LE(largestAllocation(), 64 * bytes.size() + 65536) << what << ": " << error;
}

// Where each section ends; a module cut there is a shorter module, not a broken one.
std::vector<size_t> sectionEnds(const Bytes &m) {
  // The first 8 bytes are the magic number and version; a cut there leaves an empty module. The
  // input must be well formed, which the caller ensures by loading the full file first.
  std::vector<size_t> ends{8};
  size_t p = 8;
  while (p < m.size()) {
    ++p;
    uint64_t size = 0;
    // Decodes the LEB128 size, seven bits per byte with the lowest first: 0x80 0x01 gives 0 + (1
    // << 7) = 128.
    for (int shift = 0;; shift += 7) {
      uint8_t b = m[p++];
      size |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) break;
    }
    // The size counts only the content after the size field, so p now stands at the next section
    // id.
    p += size;
    ends.push_back(p);
  }
  return ends;
}

TEST(Malformed, EveryTruncationFailsCleanly) {
  for (const char *name : {"control", "bulk_memory", "multi_value", "ref_encodings"}) {
    std::string wat = dataDir() + "/valid/" + name + ".wat";
    std::string wasm = workDir() + "/" + name + ".cut.wasm";
    ASSERT_TRUE(wat2wasm(wat, wasm, ""));
    Bytes full = readFile(wasm);
    // The whole file must load, so that the failures below come from the cut alone.
    ASSERT_TRUE(loads(wasm));
    std::vector<size_t> ends = sectionEnds(full);
    // Stops short of the full length; lengths 0 to 7 cut into the header and must fail as well.
    for (size_t n = 0; n < full.size(); ++n) {
      Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      std::string what = std::string(name) + " cut at " + std::to_string(n);
      if (std::find(ends.begin(), ends.end(), n) != ends.end()) {
        // A whole-section prefix may still be a module (or lack the bodies of its functions).
        std::string error;
        // The verdict is ignored at these cuts; the load only has to return and its module be
        // freed.
        moduleFree(load(cut, &error));
        continue;
      }
      expectCleanFailure(cut, what.c_str());
    }
  }
}

TEST(Malformed, HugeCountsWithoutTheirData) {
  // The largest u32, five bytes long, claims 4294967295 items that the input does not hold.
  const Bytes huge = leb(0xFFFFFFFF);
  // One function type without parameters or results; the next section declares one function of
  // that type.
  const Bytes type = section(1, {0x01, 0x60, 0x00, 0x00});
  const Bytes func = section(3, {0x01, 0x00});
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"types", header() + section(1, huge)},
      {"imports", header() + section(2, huge)},
      {"functions", header() + type + section(3, huge)},
      {"tables", header() + section(4, huge)},
      {"globals", header() + section(6, huge)},
      {"exports", header() + section(7, huge)},
      {"elements", header() + section(9, huge)},
      {"bodies", header() + type + func + section(10, huge)},
      {"data", header() + section(11, huge)},
      {"parameters", header() + section(1, Bytes{0x01, 0x60} + huge)},
      {"name length", header() + section(7, Bytes{0x01} + huge)},
      {"local groups", oneFunction(huge + Bytes{0x0B})},
      {"locals in one group", oneFunction(Bytes{0x01} + huge + Bytes{0x7F, 0x0B})},
      {"br_table entries", oneFunction(Bytes{0x00, 0x41, 0x00, 0x0E} + huge + Bytes{0x0B})},
      {"data bytes", header() + section(5, {0x01, 0x00, 0x01}) +
                         section(11, Bytes{0x01, 0x00, 0x41, 0x00, 0x0B} + huge)},
      {"element entries", header() + type + func + section(4, {0x01, 0x70, 0x00, 0x01}) +
                              section(9, Bytes{0x00, 0x41, 0x00, 0x0B} + huge)},
      {"section size", header() + Bytes{0x01} + huge},
      {"body size", header() + type + func + section(10, Bytes{0x01} + huge)},
  };
  for (const Case &c : cases) expectCleanFailure(c.bytes, c.what);
}

TEST(Malformed, OverlongAndOversizedLebs) {
  // The type returns an i32, so each body must leave one on the stack to be valid.
  const Bytes i32Type = section(1, {0x01, 0x60, 0x00, 0x01, 0x7F});
  const Bytes func = section(3, {0x01, 0x00});
  auto body = [&](const Bytes &code) {
    // The code section holds one body, preceded by its length; code starts with the count of local
    // groups.
    return header() + i32Type + func + section(10, Bytes{0x01} + leb(code.size()) + code);
  };
  // A 32-bit LEB has at most five bytes, and padding within them is allowed. The fifth byte
  // supplies bits 28 to 31, so 0x10 there would set bit 32. For signed values its remaining bits
  // must repeat the sign: 0x7F is all ones and encodes -1, while 0x0F sets bit 31 but leaves the
  // copies zero.
  struct Case {
    const char *what;
    Bytes bytes;
    bool valid;
  } cases[] = {
      {"u32 in five bytes",
       header() + Bytes{0x01} + paddedLeb(4, 5) + Bytes{0x01, 0x60, 0x00, 0x00}, true},
      {"u32 in six bytes", header() + Bytes{0x01} + paddedLeb(4, 6) + Bytes{0x01, 0x60, 0x00, 0x00},
       false},
      {"u32 above 32 bits", header() + section(1, Bytes{0x80, 0x80, 0x80, 0x80, 0x10}), false},
      {"s32 -1 padded", body({0x00, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x0B}), true},
      {"s32 sign bits disagree", body({0x00, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0B}), false},
      {"s32 in six bytes", body({0x00, 0x41, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x0B}), false},
      {"local index padded", body(Bytes{0x01, 0x01, 0x7F, 0x20} + paddedLeb(0, 5) + Bytes{0x0B}),
       true},
  };
  for (const Case &c : cases) {
    std::string error;
    Module *m = load(c.bytes, &error);
    EXPECT_EQ(m != nullptr, c.valid) << c.what << ": " << error;
    moduleFree(m);
  }
}

TEST(Malformed, LocalCountsSummingPast32Bits) {
  // 0xFFFFFFFF + 2 wraps to 1 in 32-bit arithmetic.
  Bytes body = Bytes{0x02} + leb(0xFFFFFFFF) + Bytes{0x7F} + leb(2) + Bytes{0x7F, 0x0B};
  expectCleanFailure(oneFunction(body), "locals past 2^32");
  std::string error;
  // Here nothing wraps: 70000 locals in one group are refused for their number, and the message
  // must say so.
  moduleFree(load(oneFunction(Bytes{0x01} + leb(70000) + Bytes{0x7F, 0x0B}), &error));
  EXPECT_NE(error.find("too many locals"), std::string::npos) << error;
}

TEST(Malformed, DeepNestingNeedsNoRecursion) {
  const size_t depth = 200000;
  Bytes code{0x00};
  // Each pair of bytes opens a block without a result, so the blocks nest 200000 deep. A loader
  // that recursed per block could exhaust the native stack here.
  for (size_t i = 0; i < depth; ++i) code.insert(code.end(), {0x02, 0x40});
  // Copied before the ends are added, so this version has only open blocks.
  Bytes open = code;
  code.insert(code.end(), depth, 0x0B);
  // The blocks took one end each; this one closes the function.
  code.push_back(0x0B);
  std::string error;
  Module *m = load(oneFunction(code), &error);
  EXPECT_NE(m, nullptr) << error;
  moduleFree(m);
  // A single end closes the innermost block, leaving 199999 blocks and the function open.
  open.push_back(0x0B);
  moduleFree(m = load(oneFunction(open), &error));
  EXPECT_EQ(m, nullptr);
}

// Cases the core format makes malformed where wabt 1.0.32 is lenient, so they cannot live in a
// .wast file that its interpreter checks.
TEST(Malformed, CoreFormatCasesWabtLetsThrough) {
  // The first announces one data segment that never comes. In the second the only end closes the
  // block, not the function. In the third the first end already closes the function, so the second
  // is left over.
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"data count without a data section",
       header() + section(5, {0x01, 0x00, 0x01}) + section(12, {0x01})},
      {"a block left open", oneFunction({0x00, 0x02, 0x40, 0x0B})},
      {"bytes after the final end", oneFunction({0x00, 0x0B, 0x0B})},
  };
  for (const Case &c : cases) expectCleanFailure(c.bytes, c.what);
}

}  // namespace
