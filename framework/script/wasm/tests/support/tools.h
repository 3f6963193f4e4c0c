// Test-time helpers: assembling WAT with wat2wasm, compiling C for wasm32-wasi, asking the wabt
// oracles for their verdict, files in a per-process work directory, and a small JSON reader for
// the command files that wast2json writes.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wasmtest {

// The directory of committed test data and a fresh work directory of this process.
std::string dataDir();
std::string workDir();

// Runs a shell command; its exit status (-1 when it could not run). Output goes to *output when
// given, else it is dropped.
int run(const std::string &command, std::string *output = nullptr);
std::string quote(const std::string &text);

std::vector<uint8_t> readFile(const std::string &path);
bool writeFile(const std::string &path, const void *bytes, size_t size);
std::vector<std::string> listDir(const std::string &dir, const std::string &suffix);

// Assembles a WAT file (with extra wat2wasm options) into out; false with the tool's output.
bool wat2wasm(const std::string &wat, const std::string &out, const std::string &options,
              std::string *messages = nullptr);
// Assembles WAT text given inline.
std::vector<uint8_t> assemble(const std::string &text, const std::string &options = "");
// 0 when wasm-validate accepts the file under the given feature options.
int wasmValidate(const std::string &wasm, const std::string &options);
// Compiles a C file for wasm32-wasi at -O2 with extra clang options.
bool compileC(const std::string &source, const std::string &out, const std::string &options,
              std::string *messages = nullptr);

// Wall time of one run of a program (found on PATH) with its standard output sent to /dev/null;
// 0 when it cannot start. The median of n runs, for the peers' start-up cost.
double processSeconds(const std::vector<std::string> &argv);
double medianProcessSeconds(const std::vector<std::string> &argv, int n);

// The directive lines ";; key: value" at the head of a test file.
std::map<std::string, std::string> directives(const std::string &path);

// JSON as wast2json writes it: objects, arrays, strings and numbers (kept as text).
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;  // strings, numbers, "true"/"false"
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
  const Json &operator[](const std::string &key) const;
  const Json &operator[](size_t index) const { return items.at(index); }
  bool has(const std::string &key) const;
};
bool parseJson(const std::string &text, Json &out);

// A .wast file through wast2json into the work directory; the parsed command file.
bool wast2json(const std::string &wast, Json &commands, std::string &dir,
               const std::string &options = "");

}  // namespace wasmtest
