/* The scene package: an OpenGL widget in Tk windows (class "Scene"), driven from Tcl through its
   widget command, with GL enum names, colour strings and 4x4 matrix arithmetic on tensor values.
   The GL context of each widget lives in a view of a GPU-layer application whose back end creates
   the native window with GLX inside the Tk parent window. */
#ifndef SCENE_SCENE_H
#define SCENE_SCENE_H

#include <tcl.h>

#include "zyngpu/app.h"
#include "zynsal/object.h"

ZYN_BEGIN_DECLS

/* Init and safe init of the static package "scene" 0.4: TCL_OK or TCL_ERROR. */
int ScenePkg_interpInit(Tcl_Interp *interp);

/* The value of a GL enum name without its "GL_" prefix ("TEXTURE_2D" is 3553), or -1 when the
   name is null or not in the table. */
int64_t Scene_findGLEnum(const char *name);
/* A colour name (none, white, black, red, green, blue, yellow, cyan, magenta; case-sensitive) or
   "#" with 3, 4, 6, 8, 9, 12 or 16 hex digits, into *packed as alpha << 24 | blue << 16 |
   green << 8 | red. 1 when the text is a colour, else 0 with *packed untouched. */
int Scene_parseColor(const char *text, uint32_t *packed);

/* The widget record, class "Scene". */
typedef struct Scene Scene;
ZYN_CLASS_DECLARE(Scene)
ZYN_CLASS_DECLARE_NEW(Scene)

/* A GPU application of window-system kind USER whose hooks and view operations forward to the
   GLX back end; null on failure. The interpreter is not used. */
ZynGPUApplication *sceneapp(Tcl_Interp *interp);

ZYN_END_DECLS

#endif
