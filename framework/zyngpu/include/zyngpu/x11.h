/* The X11 back end: top-level X windows with window-manager hints, protocols, icon, title and
   modes on the monitors Xrandr and Xft describe; views as child X windows with a GLX or EGL
   context or a 2D graphics context; X and XInput 2 events turned into the layer's events.
   ZynGPUApplication_open tries it. */
#ifndef ZYNGPU_X11_H
#define ZYNGPU_X11_H

#include "zyngpu/app.h"

ZYN_BEGIN_DECLS

/* Opens the default X display for the application and installs the back end's hooks and view
   operations: 0, or -1 (no Xlib, no display, no memory). */
int ZynGPUBackendX11_open(ZynGPUApplication *app);
/* The descriptor of the application's X connection, or -1 when it has none. */
int ZynGPUBackendX11_connectionNumber(ZynGPUApplication *app);
/* 1 when X events have been read from the connection and wait in Xlib's queue. */
int ZynGPUBackendX11_hasQueuedEvents(ZynGPUApplication *app);

ZYN_END_DECLS

#endif
