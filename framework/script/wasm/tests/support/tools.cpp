// Test-time helpers over the wabt tools and clang (see tools.h).
#include "tools.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

// Drives external command-line tools as child processes and turns their files and output into
// values for the tests. The tool wrappers build a shell line with quote and pass it to run, while
// processSeconds spawns its program directly so that no shell start-up enters the time. assemble
// and wast2json put their products in workDir, which is created on first use and then stays the
// same for the process. wast2json finishes in parseJson, whose Json tree keeps numbers as text.
extern char **environ;

namespace wasmtest {

std::string dataDir() { return ZYNWASM_TEST_DATA; }

std::string workDir() {
  static std::string dir = [] {
    std::string base = ZYNWASM_TEST_WORK;
    mkdir(base.c_str(), 0755);
    std::string d = base + "/p" + std::to_string(getpid());
    // Process ids are reused, so a directory left by an earlier process with the same id is
    // removed before this one is made.
    run("rm -rf " + quote(d));
    mkdir(d.c_str(), 0755);
    return d;
  }();
  return dir;
}

// Single quotes stop the shell from expanding anything; an inner quote closes the string, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string quote(const std::string &text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

int run(const std::string &command, std::string *output) {
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  // The pipe is drained even when no output is wanted, since a child that fills it would otherwise
  // block or be cut off by the early close.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    if (output) output->append(buf, n);
  }
  int status = pclose(p);
  // A command ended by a signal has no exit status and also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool writeFile(const std::string &path, const void *bytes, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::vector<std::string> listDir(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The strict comparison leaves out a name that is nothing but the suffix, and keeps the
      // subtraction below from wrapping.
      if (n.size() > suffix.size() &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names.push_back(dir + "/" + n);
      }
    }
    closedir(d);
  }
  // readdir promises no order; sorting makes runs repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool wat2wasm(const std::string &wat, const std::string &out, const std::string &options,
              std::string *messages) {
  return run("wat2wasm " + options + " " + quote(wat) + " -o " + quote(out), messages) == 0;
}

std::vector<uint8_t> assemble(const std::string &text, const std::string &options) {
  // Each call gets its own number, so earlier .wat and .wasm files stay in the work directory for
  // inspection.
  static int counter = 0;
  std::string base = workDir() + "/inline" + std::to_string(++counter);
  if (!writeFile(base + ".wat", text.data(), text.size())) return {};
  std::string messages;
  if (!wat2wasm(base + ".wat", base + ".wasm", options, &messages)) {
    fprintf(stderr, "wat2wasm failed:\n%s\n", messages.c_str());
    return {};
  }
  return readFile(base + ".wasm");
}

int wasmValidate(const std::string &wasm, const std::string &options) {
  return run("wasm-validate " + options + " " + quote(wasm));
}

bool compileC(const std::string &source, const std::string &out, const std::string &options,
              std::string *messages) {
  return run("clang --target=wasm32-wasi -O2 " + options + " " + quote(source) + " -o " +
                 quote(out),
             messages) == 0;
}

double processSeconds(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  // The pointers borrow the strings of argv, which outlives the spawn; the array must end in a
  // null pointer.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 0;
  int status;
  // Waiting for the exit belongs to the measured span, and it also reaps the child.
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double medianProcessSeconds(const std::vector<std::string> &argv, int n) {
  std::vector<double> runs;
  for (int i = 0; i < n; ++i) runs.push_back(processSeconds(argv));
  std::sort(runs.begin(), runs.end());
  // For an even n this is the upper of the two middle values, index 2 of 4. n must be at least 1.
  return runs[runs.size() / 2];
}

std::map<std::string, std::string> directives(const std::string &path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  std::string line;
  // Reading stops at the first line that does not begin with ";;", so a directive further down is
  // not seen.
  while (std::getline(in, line) && line.rfind(";;", 0) == 0) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The split is at the first colon, so a value may contain more of them; a repeated key keeps
    // its last value.
    std::string key = line.substr(2, colon - 2), value = line.substr(colon + 1);
    auto trim = [](std::string &s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
    };
    trim(key);
    trim(value);
    out[key] = value;
  }
  return out;
}

// A missing key gives a shared kNull value instead of failing, so lookups by key can be chained.
// With duplicate keys the first one wins.
const Json &Json::operator[](const std::string &key) const {
  static const Json none;
  for (const auto &m : members) {
    if (m.first == key) return m.second;
  }
  return none;
}

bool Json::has(const std::string &key) const {
  for (const auto &m : members) {
    if (m.first == key) return true;
  }
  return false;
}

namespace {

// Recursive descent over one cursor i, which each method leaves just past what it consumed. At the
// end of the text s[i] reads as NUL, so the comparisons with punctuation fail there without a
// separate length check. The text is held by reference and must outlive the parser.
struct JsonParser {
  const std::string &s;
  size_t i = 0;

  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  bool string(std::string &out) {
    if (s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      char c = s[i++];
      if (c == '\\' && i < s.size()) {
        char e = s[i++];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            unsigned v = static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
            i += 4;
            out += static_cast<char>(v);  // wast2json escapes only ASCII here
            break;
          }
          // Covers the escapes that stand for themselves: quote, backslash and slash.
          default:
            out += e;
        }
      } else {
        out += c;
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  bool value(Json &out) {
    blanks();
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '{') {
      out.kind = Json::kObject;
      ++i;
      blanks();
      if (s[i] == '}') return ++i, true;
      while (true) {
        blanks();
        std::string key;
        if (!string(key)) return false;
        blanks();
        if (s[i++] != ':') return false;
        Json v;
        if (!value(v)) return false;
        out.members.emplace_back(key, std::move(v));
        blanks();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == '}') return ++i, true;
        return false;
      }
    }
    if (c == '[') {
      out.kind = Json::kArray;
      ++i;
      blanks();
      if (s[i] == ']') return ++i, true;
      while (true) {
        Json v;
        if (!value(v)) return false;
        out.items.push_back(std::move(v));
        blanks();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (s[i] == ']') return ++i, true;
        return false;
      }
    }
    if (c == '"') {
      out.kind = Json::kString;
      return string(out.text);
    }
    // A bare word runs over letters, digits, signs and dots, which takes in 1e-5 as one piece.
    // Whatever is not null, true or false is labelled a number without its form being checked; an
    // empty run, as at a stray comma, fails.
    size_t start = i;
    while (i < s.size() && (isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' ||
                            s[i] == '+' || s[i] == '.')) {
      ++i;
    }
    out.text = s.substr(start, i - start);
    out.kind = out.text == "null"                            ? Json::kNull
               : (out.text == "true" || out.text == "false") ? Json::kBool
                                                             : Json::kNumber;
    return i > start;
  }
};

}  // namespace

bool parseJson(const std::string &text, Json &out) {
  JsonParser p{text};
  return p.value(out);
}

bool wast2json(const std::string &wast, Json &commands, std::string &dir,
               const std::string &options) {
  // The name runs from the last slash to the first dot, so dir/i32.wast gives i32. Without a
  // slash, npos + 1 is 0 and the whole string is used.
  std::string name = wast.substr(wast.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  // dir is handed back because wast2json writes the modules beside the JSON file, which names them
  // relative to it.
  dir = workDir() + "/" + name;
  mkdir(dir.c_str(), 0755);
  std::string json = dir + "/" + name + ".json";
  std::string messages;
  if (run("wast2json " + options + " " + quote(wast) + " -o " + quote(json), &messages) != 0) {
    fprintf(stderr, "wast2json failed:\n%s\n", messages.c_str());
    return false;
  }
  std::ifstream in(json);
  std::stringstream ss;
  ss << in.rdbuf();
  return parseJson(ss.str(), commands);
}

}  // namespace wasmtest
