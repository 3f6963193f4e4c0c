// Compiling a fragment shader with a 2 KiB body through the layer's prologue, against handing the
// same assembled text to glShaderSource and glCompileShader directly.
#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <string>

#include "gltest.h"
#include "qorn_bench.h"
#include "zyngpu/gltables.h"

namespace {

// Both benchmarks compile the text built here, creating and deleting a shader object in each
// iteration. The body relies on macros such as FRAGMENTOUTPUT that it does not define, so the peer
// first runs one untimed compile through the layer and records the complete source it must submit.
std::string body() {
  std::string b = "DECL_VARYING vec2 uv;\nvoid main() {\n  float v = 0.0;\n";
  // Lines are added until the text reaches 2000 bytes: i runs from 0 to 52, giving 2004 bytes
  // before the closing lines. The ".0" suffix keeps each factor a float literal, as GLSL ES 1.00
  // does not convert integers implicitly.
  for (int i = 0; b.size() < 2000; ++i)
    b += "  v += sin(uv.x * " + std::to_string(i) + ".0) * cos(uv.y);\n";
  return b + "  FRAGMENTOUTPUT = vec4(v, 0.0, 0.0, 1.0);\n}\n";
}

void compile_shader_ours(benchmark::State &state) {
  gputest::EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !t.current()) return state.SkipWithError("no surfaceless EGL");
  const std::string text = body();
  const char *bodies[] = {text.c_str()};
  for (auto _ : state) {
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    benchmark::DoNotOptimize(
        ZynGPU_compileShader(shader, GL_FRAGMENT_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr));
    glDeleteShader(shader);
  }
  t.release();
  t.destroy();
}
BENCHMARK(compile_shader_ours)->Unit(benchmark::kMicrosecond);

void compile_shader_peer(benchmark::State &state) {
  gputest::EGLTarget t;
  if (!t.make(EGL_OPENGL_ES_API) || !t.current()) return state.SkipWithError("no surfaceless EGL");
  const std::string text = body();
  const char *bodies[] = {text.c_str()};
  std::string whole;  // the text the layer hands to GL for that body on this context
  {
    // The inner scope ends the recorder's life before the timed loop starts.
    gputest::ShaderSourceRecorder recorded;
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    ZynGPU_compileShader(shader, GL_FRAGMENT_SHADER, 0, nullptr, nullptr, 1, bodies, nullptr);
    glDeleteShader(shader);
    for (const std::string &s : recorded.strings()) whole += s;
  }
  const char *source = whole.c_str();
  for (auto _ : state) {
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    // A driver may defer compilation, and asking for the status makes it finish, so the measured
    // time includes the compile itself.
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    benchmark::DoNotOptimize(status);
    glDeleteShader(shader);
  }
  t.release();
  t.destroy();
}
BENCHMARK(compile_shader_peer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
