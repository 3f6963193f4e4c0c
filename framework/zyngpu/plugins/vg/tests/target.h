// A frame buffer for the vector-graphics tests and benchmark: an RGBA colour texture and a
// depth-stencil render buffer (the kit's fills and stencil strokes need one), bound with its
// viewport while it lives. A GL context must be current.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

namespace vgtest {

struct Target {
  GLuint fbo = 0, color = 0, depthStencil = 0;

  // Whether the frame buffer is complete.
  bool make(int size) {
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenRenderbuffers(1, &depthStencil);
    glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size, size);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    // GL ES 2 has no combined depth-stencil attachment point.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    glViewport(0, 0, size, size);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  ~Target() {
    if (!fbo && !color && !depthStencil) return;  // never made: no context to call
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (fbo) glDeleteFramebuffers(1, &fbo);
    if (depthStencil) glDeleteRenderbuffers(1, &depthStencil);
    if (color) glDeleteTextures(1, &color);
  }
};

}  // namespace vgtest
