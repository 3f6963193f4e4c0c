/* The media command ::lumora::media of the package "lumora": capture devices of the video
   capture library, their streams, and frames fetched into images. A media object (ZynMediaTcl)
   owns one device scan and the script that a finished scan calls through the event loop of the
   thread that set it. */
#ifndef LUMORA_MEDIATCL_H
#define LUMORA_MEDIATCL_H

#include <tcl.h>

#include "zynmedia/media.h"
#include "zynmedia/stream.h"
#include "zynsal/base.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

typedef struct ZynMediaTcl ZynMediaTcl;

/* Class "ZynMediaTcl": a new object holds a new ZynMedia (creation fails without one). */
ZYN_CLASS_DECLARE(ZynMediaTcl)
ZYN_CLASS_DECLARE_NEW(ZynMediaTcl)
/* The capture library's media object (borrowed), or null. */
ZynMedia *ZynMediaTcl_getMedia(ZynMediaTcl *media);

/* The interpreter's "lumora::media" record with its handle types "media" and "mediastream", and
   the command ::lumora::media: 0, or 1 when the record cannot be had. */
int LumoraTcl_mediaInit(Tcl_Interp *interp);
/* The object of a "media" handle of the interpreter with a reference for the caller, or null. */
ZynMediaTcl *LumoraTcl_findMedia(Tcl_Interp *interp, const char *name);
/* The stream of a "mediastream" handle of the interpreter with a reference for the caller, or
   null. */
ZynMediaStream *LumoraTcl_findMediaStream(Tcl_Interp *interp, const char *name);

/* The done callback of a device scan started by "list": queues the media object's event to the
   thread of its callback's interpreter (any thread may call it). */
void LumoraTcl_mediaScanDone(ZynMedia *media, void *userData);

ZYN_END_DECLS

#endif
