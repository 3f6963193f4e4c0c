// What the package's benchmarks share: a photo-like picture, bitmaps of it, the interpreter with
// the package, loading through the image command, and peers timed in a Pillow process.
#pragma once

#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lumora/lumoratcl.h"
#include "lumora/memory.h"
#include "lumora/pixels.h"
#include "qorn_bench.h"

namespace lumorabench {

// Smooth gradients with a little noise: compresses about as well as a photograph.
inline std::vector<uint8_t> photo(int w, int h) {
  std::vector<uint8_t> v(size_t(w) * h * 3);
  std::mt19937 rng(7);
  uint8_t *p = v.data();
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      const int n = int(rng() % 9) - 4;
      const double s = std::sin(x * 0.002) * std::cos(y * 0.003);
      *p++ = uint8_t(std::clamp(int(x * 200.0 / w + 30 * s) + n, 0, 255));
      *p++ = uint8_t(std::clamp(int(y * 220.0 / h + 20 * s) + n, 0, 255));
      *p++ = uint8_t(std::clamp(int(128 + 100 * s) + n, 0, 255));
    }
  }
  return v;
}

inline LumoraBitmap *rgbBitmap(int w, int h) {
  const std::vector<uint8_t> pixels = photo(w, h);
  LumoraBitmap *b = LumoraBitmap_newRGB();
  LumoraBitmap_resize(b, w, h);
  LumoraBitmap_putRows(b, pixels.data(), w, h, w * 3, LUMORA_MODE_RGB);
  return b;
}

inline Tcl_Interp *interp() {
  static Tcl_Interp *i = [] {
    Tcl_FindExecutable(nullptr);
    Tcl_Interp *t = Tcl_CreateInterp();
    LumoraTcl_interpInit(t);
    return t;
  }();
  return i;
}

// The photo of w x h encoded by the package in the format.
inline std::string encodedPhoto(int w, int h, const char *format) {
  interp();  // the package's Tcl calls go through the stub table the init sets up
  LumoraBitmap *b = rgbBitmap(w, h);
  Tcl_Obj *bytes = LumoraTcl_saveToByteArray(b, format);
  LumoraBitmap_release(b);
  Tcl_Size n = 0;
  const unsigned char *p = bytes ? Tcl_GetBytesFromObj(nullptr, bytes, &n) : nullptr;
  std::string s(reinterpret_cast<const char *>(p), size_t(n));
  if (bytes) Tcl_DecrRefCount(bytes);
  return s;
}

// Saving a w x h photo in the format in a loop.
inline void saveThroughThePackage(benchmark::State &state, const char *format, int w, int h) {
  interp();
  LumoraBitmap *b = rgbBitmap(w, h);
  for (auto _ : state) {
    Tcl_Obj *bytes = LumoraTcl_saveToByteArray(b, format);
    if (!bytes) {
      state.SkipWithError("save failed");
      break;
    }
    Tcl_DecrRefCount(bytes);
  }
  LumoraBitmap_release(b);
}

// `img load -data bytes ?word ...?` in a loop.
inline void loadThroughTheCommand(benchmark::State &state, const std::string &bytes,
                                  const std::vector<std::string> &extra = {}) {
  Tcl_Interp *i = interp();
  Tcl_Eval(i, "lumora create img");
  std::vector<Tcl_Obj *> words = {
      Tcl_NewStringObj("img", -1), Tcl_NewStringObj("load", -1), Tcl_NewStringObj("-data", -1),
      Tcl_NewByteArrayObj(reinterpret_cast<const unsigned char *>(bytes.data()),
                          Tcl_Size(bytes.size()))};
  for (const std::string &w : extra) words.push_back(Tcl_NewStringObj(w.c_str(), -1));
  for (Tcl_Obj *w : words) Tcl_IncrRefCount(w);
  for (auto _ : state) {
    if (Tcl_EvalObjv(i, Tcl_Size(words.size()), words.data(), 0) != TCL_OK)
      state.SkipWithError(Tcl_GetStringResult(i));
  }
  for (Tcl_Obj *w : words) Tcl_DecrRefCount(w);
  Tcl_Eval(i, "lumora delete img");
}

// Runs Pillow on a file and gives its mean seconds per run and the bytes it wrote, or -1.
inline std::pair<double, double> pillow(const std::string &script, const std::string &data,
                                        const std::string &args) {
  char dir[] = "/tmp/pngbenchXXXXXX";
  if (!mkdtemp(dir)) return {-1, 0};
  const std::string file = std::string(dir) + "/in", code = std::string(dir) + "/run.py";
  FILE *f = fopen(file.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  f = fopen(code.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  // Debian's interpreter has python3-pil; a python3 earlier on PATH may not.
  const char *python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string cmd =
      std::string(python) + " " + code + " " + file + " " + args + " 2>/dev/null";
  double seconds = -1, bytes = 0;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    if (fscanf(p, "%lf %lf", &seconds, &bytes) != 2) seconds = -1;
    pclose(p);
  }
  std::remove(file.c_str());
  std::remove(code.c_str());
  rmdir(dir);
  return {seconds, bytes};
}

inline void reportPillow(benchmark::State &state, std::pair<double, double> r) {
  if (r.first < 0) {
    state.SkipWithError("Pillow is not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(r.first);
  if (r.second > 0) state.counters["bytes"] = r.second;
}

// Mean seconds of runs of a command line over the bytes as the file "in" (the command names it
// IN, and may write to OUT); -1 when the command is missing or fails.
inline double toolSeconds(const std::string &command, const std::string &data, int runs) {
  char dir[] = "/tmp/lumoratoolXXXXXX";
  if (!mkdtemp(dir)) return -1;
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  if (FILE *f = fopen(in.c_str(), "wb")) {
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
  }
  std::string cmd = command;
  for (auto [key, value] : {std::pair<std::string, std::string>{"IN", in}, {"OUT", out}}) {
    for (size_t at = cmd.find(key); at != std::string::npos;
         at = cmd.find(key, at + value.size())) {
      cmd.replace(at, key.size(), value);
    }
  }
  cmd += " > /dev/null 2>&1";
  double seconds = std::system(cmd.c_str()) == 0 ? 0 : -1;  // warm-up, and the check
  if (seconds == 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs && seconds == 0; i++) {
      if (std::system(cmd.c_str()) != 0) seconds = -1;
    }
    if (seconds == 0) {
      seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return seconds;
}

// A tool's time as a peer, or a skip when the tool is missing.
inline void reportTool(benchmark::State &state, double seconds) {
  if (seconds < 0) {
    state.SkipWithError("the tool is not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(seconds);
}

// The photo as a binary PPM.
inline std::string photoPpm(int w, int h) {
  const std::vector<uint8_t> px = photo(w, h);
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" +
         std::string(px.begin(), px.end());
}

}  // namespace lumorabench
