// A libGLX of the tests' own: framebuffer configs, visuals and contexts as its script says, each
// call recorded. It makes no X requests; an X error is raised through the test's own function.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "fakes.h"

namespace {

// Plays the part of GLX for the tests from one script structure and records the calls that matter
// to them. fakeGLXScript comes first, setting the defaults and returning the live structure for
// the test to adjust. A config handle is the address of an entry in script.configs and a context
// handle an address in a static array, so both turn back into indexes for the record. The current
// context is kept per thread, while the script and the record are shared by all threads.
FakeGLXScript script;
std::string calls;
thread_local GLXContext currentContext = nullptr;
thread_local Display *currentDisplay = nullptr;
char contexts[64];
int nextContext = 0;

std::mutex callsMutex;  // tests call from several threads

// The lock spans both appends, so lines from two threads cannot mix. It guards only the record;
// the script is to be set before other threads start calling.
void record(const std::string &line) {
  std::lock_guard<std::mutex> hold(callsMutex);
  calls += line;
  calls += '\n';
}

// Handles repeat after 64 contexts, as the counter is taken modulo the array size.
GLXContext newContext() { return reinterpret_cast<GLXContext>(contexts + nextContext++ % 64); }

// Null gives -1, so releasing the context is recorded as context -1.
int contextIndex(GLXContext c) {
  const char *p = reinterpret_cast<const char *>(c);
  return p >= contexts && p < contexts + 64 ? int(p - contexts) : -1;
}

int configIndex(GLXFBConfig c) {
  const auto *p = reinterpret_cast<const FakeGLXConfig *>(c);
  return p >= script.configs && p < script.configs + 8 ? int(p - script.configs) : -1;
}

XVisualInfo *visualInfo(int index) {
  // A config whose visual is -1 ends here and has no XVisualInfo.
  if (index < 0 || index >= 8) return nullptr;
  // The caller owns the result and frees it with XFree, so it must come from the C allocator.
  auto *info = static_cast<XVisualInfo *>(std::calloc(1, sizeof(XVisualInfo)));
  info->visual = static_cast<Visual *>(script.visuals[index]);
  // Ids start at 1, because 0 is None in X: visual index 2 has id 3.
  info->visualid = index + 1;
  info->depth = 24;
  return info;
}

int valueOf(const int *attributes, int name, int absent) {
  // Steps over name and value together, so a value of 0 does not end the list: in {major, 3,
  // minor, 0, None} the minor version is found as 0.
  for (; attributes && *attributes != None; attributes += 2)
    if (attributes[0] == name) return attributes[1];
  return absent;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FakeGLXScript *fakeGLXScript(void) {
  script = FakeGLXScript{};
  script.major = 1;
  script.minor = 4;
  script.extensions = "GLX_ARB_create_context GLX_ARB_create_context_profile";
  script.createContextAttribs = true;
  script.configCount = 1;
  // The default config has no visual and no samples; a test that needs a visual sets both the
  // index and the entry in visuals.
  script.configs[0] = FakeGLXConfig{-1, 0, 0};
  calls.clear();
  nextContext = 0;
  return &script;
}

// Read this once the calling threads are done: the pointer is into the live record and is taken
// without the lock.
__attribute__((visibility("default"))) const char *fakeGLXCalls(void) { return calls.c_str(); }

Bool glXQueryVersion(Display *, int *major, int *minor) {
  record("glXQueryVersion");
  if (script.queryVersionFails) return False;
  *major = script.major;
  *minor = script.minor;
  return True;
}

const char *glXQueryExtensionsString(Display *, int screen) {
  record("glXQueryExtensionsString " + std::to_string(screen));
  return script.extensions;
}

GLXFBConfig *glXChooseFBConfig(Display *, int screen, const int *attributes, int *count) {
  record("glXChooseFBConfig " + std::to_string(screen) + " drawable " +
         std::to_string(valueOf(attributes, GLX_DRAWABLE_TYPE, 0)));
  *count = 0;
  // The count is already 0 here, so a caller sees an empty result along with the null list.
  if (script.chooseNull || script.configCount <= 0) return nullptr;
  // Every scripted config is returned whatever the attributes ask for. The caller frees the list
  // with XFree; configCount must not exceed the 8 entries of script.configs.
  auto *list = static_cast<GLXFBConfig *>(std::calloc(script.configCount, sizeof(GLXFBConfig)));
  for (int i = 0; i < script.configCount; ++i)
    list[i] = reinterpret_cast<GLXFBConfig>(script.configs + i);
  *count = script.configCount;
  return list;
}

XVisualInfo *glXGetVisualFromFBConfig(Display *, GLXFBConfig config) {
  const int i = configIndex(config);
  return i < 0 ? nullptr : visualInfo(script.configs[i].visual);
}

int glXGetFBConfigAttrib(Display *, GLXFBConfig config, int attribute, int *value) {
  const int i = configIndex(config);
  // Only the two sample attributes carry scripted values; others read as 0 with Success.
  if (i < 0) return GLX_BAD_ATTRIBUTE;
  *value = attribute == GLX_SAMPLES          ? script.configs[i].samples
           : attribute == GLX_SAMPLE_BUFFERS ? script.configs[i].sampleBuffers
                                             : 0;
  return Success;
}

// Records "glXCreateContextAttribsARB <config> <major>.<minor> mask <mask>".
GLXContext glXCreateContextAttribsARB(Display *display, GLXFBConfig config, GLXContext, Bool,
                                      const int *attributes) {
  const int major = valueOf(attributes, GLX_CONTEXT_MAJOR_VERSION_ARB, 1);
  const int minor = valueOf(attributes, GLX_CONTEXT_MINOR_VERSION_ARB, 0);
  const int mask = valueOf(attributes, GLX_CONTEXT_PROFILE_MASK_ARB, 0);
  record("glXCreateContextAttribsARB " + std::to_string(configIndex(config)) + " " +
         std::to_string(major) + "." + std::to_string(minor) + " mask " + std::to_string(mask));
  // Version 3.3 becomes 330, so a maxVersion of 330 lets 3.3 through and refuses 4.6, which is
  // 460. The ES profile bit selects the separate ES limit.
  const int version = major * 100 + minor * 10;
  const int limit =
      mask & GLX_CONTEXT_ES2_PROFILE_BIT_EXT ? script.maxESVersion : script.maxVersion;
  if (limit && version > limit) return nullptr;
  // A context is returned even after the X error, so a caller has to notice the error through its
  // handler. Versions over the limit have already returned and raise none.
  if (version == script.errorVersion && script.raiseXError) script.raiseXError(display);
  return newContext();
}

GLXContext glXCreateNewContext(Display *display, GLXFBConfig config, int, GLXContext, Bool) {
  record("glXCreateNewContext " + std::to_string(configIndex(config)));
  if (script.newContextFails) return nullptr;
  if (script.newContextError && script.raiseXError) script.raiseXError(display);
  return newContext();
}

XVisualInfo *glXChooseVisual(Display *, int screen, int *) {
  record("glXChooseVisual " + std::to_string(screen));
  return script.chooseVisualNull ? nullptr : visualInfo(0);
}

GLXContext glXCreateContext(Display *, XVisualInfo *, GLXContext, Bool) {
  record("glXCreateContext");
  return script.createContextFails ? nullptr : newContext();
}

void glXDestroyContext(Display *, GLXContext context) {
  record("glXDestroyContext " + std::to_string(contextIndex(context)));
}

Bool glXMakeCurrent(Display *display, GLXDrawable drawable, GLXContext context) {
  record("glXMakeCurrent " + std::to_string(drawable) + " " +
         std::to_string(contextIndex(context)));
  if (script.makeCurrentFails) {
    // The old binding is dropped even though the call fails, so a caller that wants it back must
    // bind it again.
    currentContext = nullptr, currentDisplay = nullptr;
    return False;
  }
  currentContext = context;
  currentDisplay = context ? display : nullptr;
  return True;
}

Bool glXMakeContextCurrent(Display *display, GLXDrawable draw, GLXDrawable, GLXContext context) {
  // Forwards the call, so it appears in the record as glXMakeCurrent, with the draw drawable only.
  return glXMakeCurrent(display, draw, context);
}

GLXContext glXGetCurrentContext(void) { return currentContext; }
Display *glXGetCurrentDisplay(void) { return currentDisplay; }

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte *nameBytes) {
  const char *name = reinterpret_cast<const char *>(nameBytes);
  struct Entry {
    const char *name;
    void *function;
  };
#define FAKE_ENTRY(f) \
  { #f, reinterpret_cast < void *>(f) }
  static const Entry entries[] = {
      FAKE_ENTRY(glXChooseFBConfig),        FAKE_ENTRY(glXChooseVisual),
      FAKE_ENTRY(glXCreateContext),         FAKE_ENTRY(glXCreateNewContext),
      FAKE_ENTRY(glXDestroyContext),        FAKE_ENTRY(glXGetCurrentContext),
      FAKE_ENTRY(glXGetCurrentDisplay),     FAKE_ENTRY(glXGetFBConfigAttrib),
      FAKE_ENTRY(glXGetProcAddressARB),     FAKE_ENTRY(glXGetVisualFromFBConfig),
      FAKE_ENTRY(glXMakeContextCurrent),    FAKE_ENTRY(glXMakeCurrent),
      FAKE_ENTRY(glXQueryExtensionsString), FAKE_ENTRY(glXQueryVersion),
  };
#undef FAKE_ENTRY
  // Looked up apart from the table because the script decides whether it exists.
  if (std::strcmp(name, "glXCreateContextAttribsARB") == 0)
    return script.createContextAttribs
               ? reinterpret_cast<__GLXextFuncPtr>(glXCreateContextAttribsARB)
               : nullptr;
  // Both spellings of the lookup function lead to the same code.
  if (std::strcmp(name, "glXGetProcAddress") == 0)
    return reinterpret_cast<__GLXextFuncPtr>(glXGetProcAddressARB);
  for (const Entry &e : entries)
    if (std::strcmp(e.name, name) == 0) return reinterpret_cast<__GLXextFuncPtr>(e.function);
  return nullptr;
}

}  // extern "C"
