// Runs the own .wast files of the interpreter through wast2json and ZynWasmExec_call: every
// assertion (results with NaN classes, traps with their messages, exhaustion, failing start
// functions) must hold. CTest also runs wabt's spectest-interp on the same files, so the
// expectations themselves are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools.h"
#include "zynwasm/zynwasm.h"

using namespace wasmtest;

namespace {

// Replays the commands wast2json makes from a .wast file against one current module, instance and
// execution environment. A module command rebuilds that trio, and later commands call its exported
// functions through invoke, which packs arguments into 32-bit cells and reads results back from
// the same array. Results are compared as raw bits, which keeps NaN classes apart, and traps by
// the exception text of the instance. Current owns the trio, so a failed ASSERT that leaves
// runWast early still releases it.
struct Current {
  ZynWasm *module = nullptr;
  ZynWasmInstance *instance = nullptr;
  ZynWasmExec *exec = nullptr;
  // Releases in reverse order of creation, since the exec was made from the instance and the
  // instance from the module. Clearing the pointers keeps the destructor from releasing them again
  // after an explicit reset.
  void reset() {
    ZynWasmExec_release(exec);
    ZynWasmInstance_release(instance);
    ZynWasm_release(module);
    exec = nullptr;
    instance = nullptr;
    module = nullptr;
  }
  ~Current() { reset(); }
};

// The caller owns the returned module; a failed load releases it here and gives nullptr.
ZynWasm *loadFile(const std::string &path) {
  std::vector<uint8_t> bytes = readFile(path);
  ZynWasm *m = ZynWasm_new();
  if (ZynWasm_load(m, bytes.data(), bytes.size()) != 0) {
    ZynWasm_release(m);
    return nullptr;
  }
  return m;
}

bool wide(const std::string &type) { return type == "i64" || type == "f64"; }

uint32_t cellCount(const Json &values) {
  uint32_t n = 0;
  // An argument list of i32 and i64 needs 1 + 2 = 3 cells.
  for (const Json &v : values.items) n += wide(v["type"].text) ? 2 : 1;
  return n;
}

// Whether the bits match an expected value of the command file.
bool matches(const Json &expected, uint64_t bits) {
  const std::string &type = expected["type"].text, &value = expected["value"].text;
  bool f32 = type == "f32";
  // The mask drops the sign, and the rest must be exactly the quiet NaN with no other payload bit:
  // 0xFFC00000 matches, 0x7FC00001 does not.
  if (value == "nan:canonical") {
    return f32 ? (bits & 0x7FFFFFFFu) == 0x7FC00000u
               : (bits & 0x7FFFFFFFFFFFFFFFull) == 0x7FF8000000000000ull;
  }
  // Only the exponent and the top mantissa bit must be set, so 0x7FC00001 matches here.
  if (value == "nan:arithmetic") {
    return f32 ? (bits & 0x7FC00000u) == 0x7FC00000u
               : (bits & 0x7FF8000000000000ull) == 0x7FF8000000000000ull;
  }
  // Values are bit patterns in decimal, floats included: an f32 1.0 arrives as 1065353216, which
  // is 0x3F800000.
  uint64_t want = std::stoull(value);
  return wide(type) ? bits == want : static_cast<uint32_t>(bits) == static_cast<uint32_t>(want);
}

// Invokes the action on the current instance; the call's result code and its results.
int invoke(Current &c, const Json &action, std::vector<uint64_t> &results, const Json &expected) {
  ZynWasmFunction *f =
      ZynWasmInstance_lookupFunction(c.instance, action["field"].text.c_str(), nullptr);
  EXPECT_NE(f, nullptr) << action["field"].text;
  // Differs from the -1 that trap assertions expect, so a missing export cannot pass as a trap.
  if (f == nullptr) return -2;
  // Results overwrite the arguments, so the array fits the larger of the two; the extra cell keeps
  // it non-empty when both are absent.
  std::vector<uint32_t> cells(std::max(cellCount(action["args"]), cellCount(expected)) + 1);
  size_t k = 0;
  for (const Json &a : action["args"].items) {
    uint64_t v = std::stoull(a["value"].text);
    cells[k++] = static_cast<uint32_t>(v);
    if (wide(a["type"].text)) cells[k++] = static_cast<uint32_t>(v >> 32);
  }
  int rc = ZynWasmExec_call(c.exec, f, static_cast<uint32_t>(cells.size()), cells.data());
  k = 0;
  for (const Json &e : expected.items) {
    uint64_t v = cells[k++];
    // The low half comes first, the same order in which the arguments were stored.
    if (wide(e["type"].text)) v |= uint64_t{cells[k++]} << 32;
    results.push_back(v);
  }
  return rc;
}

std::string exception(Current &c) {
  const char *e = ZynWasmInstance_getException(c.instance);
  return e ? e : "";
}

void runWast(const std::string &wast) {
  Json commands;
  std::string dir;
  ASSERT_TRUE(wast2json(wast, commands, dir));
  Current c;
  for (const Json &cmd : commands["commands"].items) {
    const std::string &type = cmd["type"].text;
    SCOPED_TRACE(wast + ":" + cmd["line"].text + " " + type);
    std::string file = cmd.has("filename") ? dir + "/" + cmd["filename"].text : "";
    if (type == "module") {
      c.reset();
      c.module = loadFile(file);
      ASSERT_NE(c.module, nullptr);
      c.instance = ZynWasm_instantiate(c.module, nullptr, 65536, 0);
      ASSERT_NE(c.instance, nullptr);
      c.exec = ZynWasmExec_new(c.instance, 65536);
      ASSERT_NE(c.exec, nullptr);
    } else if (type == "assert_return" || type == "action") {
      std::vector<uint64_t> results;
      const Json &expected = cmd["expected"];
      // Must stop on failure: when the function is missing, results stays empty and the loop below
      // would index past its end.
      ASSERT_EQ(invoke(c, cmd["action"], results, expected), 0) << exception(c);
      for (size_t i = 0; i < expected.items.size(); ++i) {
        EXPECT_TRUE(matches(expected[i], results[i]))
            << "result " << i << ": 0x" << std::hex << results[i] << " for "
            << expected[i]["value"].text;
      }
    } else if (type == "assert_trap" || type == "assert_exhaustion") {
      // Exhaustion is matched against the interpreter's own message instead of the text in the
      // command.
      std::string want =
          type == "assert_exhaustion" ? "wasm operand stack overflow" : cmd["text"].text;
      std::vector<uint64_t> results;
      // The empty Json means no results are read after the trap.
      EXPECT_EQ(invoke(c, cmd["action"], results, Json{}), -1);
      EXPECT_EQ(exception(c), want);
    } else if (type == "assert_uninstantiable") {
      // A trap in the start function.
      ZynWasm *m = loadFile(file);
      ASSERT_NE(m, nullptr);
      ZynWasmInstance *i = ZynWasm_instantiate(m, nullptr, 65536, 0);
      EXPECT_EQ(i, nullptr);
      ZynWasmInstance_release(i);
      ZynWasm_release(m);
    } else {
      ADD_FAILURE() << "command not handled by the driver";
    }
  }
}

TEST(Interpreter, OwnWastFilesHold) {
  auto files = listDir(dataDir() + "/exec", ".wast");
  // Without a minimum, a wrong directory would make the loop empty and the test pass.
  ASSERT_GE(files.size(), 4u);
  for (const std::string &wast : files) runWast(wast);
}

}  // namespace
