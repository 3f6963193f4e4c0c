// An OpenGL ES program linked through the binder and nothing else graphical: it makes a
// surfaceless EGL context current, clears a pbuffer and reads it back. It prints "skip" where
// the machine has no surfaceless EGL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdio>

int main() {
  EGLDisplay dpy =
      eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr) ||
      !eglBindAPI(EGL_OPENGL_ES_API)) {
    std::puts("skip: no surfaceless EGL");
    return 0;
  }
  const EGLint want[] = {EGL_SURFACE_TYPE,
                         EGL_PBUFFER_BIT,
                         EGL_RENDERABLE_TYPE,
                         EGL_OPENGL_ES2_BIT,
                         EGL_RED_SIZE,
                         8,
                         EGL_GREEN_SIZE,
                         8,
                         EGL_BLUE_SIZE,
                         8,
                         EGL_NONE};
  EGLConfig config;
  EGLint n = 0;
  const EGLint size[] = {EGL_WIDTH, 4, EGL_HEIGHT, 4, EGL_NONE};
  const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
  if (!eglChooseConfig(dpy, want, &config, 1, &n) || n < 1) return 1;
  EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
  EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, version);
  if (!eglMakeCurrent(dpy, surface, surface, context)) return 1;
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char p[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
  std::printf("%s: pixel %d %d %d %d\n", glGetString(GL_VERSION), p[0], p[1], p[2], p[3]);
  eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(dpy, context);
  eglDestroySurface(dpy, surface);
  // No eglTerminate: it unloads the driver, whose memory the leak checker then cannot name.
  return p[0] == 0 && p[1] == 255 && p[2] == 0 ? 0 : 1;
}
