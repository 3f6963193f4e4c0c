/* The KMS/DRM back end: the GPU layer without a window system, full screen on the first
   connected output of a DRM device, rendering through a GBM scan-out surface with an OpenGL ES 2
   context and presenting each frame by a page flip. ZynGPUApplication_open tries it. */
#ifndef ZYNGPU_KMSDRM_H
#define ZYNGPU_KMSDRM_H

#include "zyngpu/app.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPUKMSDevice ZynGPUKMSDevice;
typedef struct ZynGPUKMSFramebuffer ZynGPUKMSFramebuffer;

/* Opens the first usable DRM device and installs the back end's hooks and view operations: 0, or
   -1 (no libdrm, GBM or EGL, no view-operation table, no memory, no usable device). */
int ZynGPUBackendKMSDRM_open(ZynGPUApplication *app);

/* The device at path, or the first usable "/dev/dri/cardN" (N 0 to 8, stopping at the first that
   cannot be opened), with its GBM device and surface; null when none. */
ZynGPUKMSDevice *ZynGPUKMS_openDevice(const char *path);
/* The output, CRTC and mode of an open descriptor (no GBM yet); null when it has none (the
   descriptor stays open). */
ZynGPUKMSDevice *ZynGPUKMS_initDevice(int fd);
void ZynGPUKMS_destroyDevice(ZynGPUKMSDevice *device);
/* The mode's size; 0 for a null device. */
int32_t ZynGPUKMS_getWidth(ZynGPUKMSDevice *device);
int32_t ZynGPUKMS_getHeight(ZynGPUKMSDevice *device);
/* The framebuffer of a GBM buffer object, made once and kept as the buffer's user data. */
ZynGPUKMSFramebuffer *ZynGPUKMS_fbForBuffer(ZynGPUKMSDevice *device, void *buffer);
/* The EGL display of the device's GBM device, or null. */
void *ZynGPUKMS_getEGLDisplay(ZynGPUKMSDevice *device);
/* An EGL window surface on the device's GBM surface, or null. */
void *ZynGPUKMS_createEGLSurface(ZynGPUKMSDevice *device, void *display, void *config);
/* Shows the first frame of the surface on the output: 0 or -1. */
int ZynGPUKMS_setMode(void *display, void *surface, ZynGPUKMSDevice *device);
/* Flips to the surface's newest buffer and waits for the flip (about a second at most): 0 or -1. */
int ZynGPUKMS_pageFlip(ZynGPUKMSDevice *device);

ZYN_END_DECLS

#endif
