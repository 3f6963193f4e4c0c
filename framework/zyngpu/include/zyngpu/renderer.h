/* A tree of drawing nodes that a view drives: each node has optional client hooks, a frame
   clock, a target size, a scale, the pointer position, named properties and ordered children. A
   pass walks the children of a node before the node itself, each step under that node's own
   mutex, one node at a time; sizes, scales, the pointer and frame times are read from the root.
   The tree itself is changed by one thread at a time (the view's), and a node's list of
   children cannot be changed while a pass walks it (from a hook): addChild, takeChild and detach
   then refuse. Class "ZynGPURenderer". */
#ifndef ZYNGPU_RENDERER_H
#define ZYNGPU_RENDERER_H

#include "zynsal/object.h"
#include "zynsal/value.h"

ZYN_BEGIN_DECLS

typedef struct ZynGPURenderer ZynGPURenderer;
typedef struct ZynGPUView ZynGPUView;
typedef struct ZynGPUEvent ZynGPUEvent;

/* Hooks. Results other than 0 are failures; target is the node the pass started on. */
typedef int (*ZynGPURendererInitFn)(ZynGPURenderer *node, ZynGPURenderer *target);
typedef int (*ZynGPURendererDrawFn)(ZynGPURenderer *node);
typedef int (*ZynGPURendererResizeFn)(ZynGPURenderer *node, int32_t width, int32_t height);
typedef void (*ZynGPURendererDestroyFn)(ZynGPURenderer *node);
typedef int (*ZynGPURendererFiniFn)(ZynGPURenderer *node, ZynGPURenderer *target);
typedef void (*ZynGPURendererPropertyFn)(ZynGPURenderer *node, const char *name, ZynValue *value);
typedef void (*ZynGPURendererEventFn)(ZynGPURenderer *node, ZynGPUEvent *event, void *extra);

ZYN_CLASS_DECLARE(ZynGPURenderer)
ZYN_CLASS_DECLARE_NEW(ZynGPURenderer)
ZynGPURenderer *ZynGPURenderer_newWithData(void *data);
void *ZynGPURenderer_getData(const ZynGPURenderer *node);

/* Appends child (retained); -1 for null arguments, a child that has a parent, or a child that is
   the parent or one of its ancestors. */
int ZynGPURenderer_addChild(ZynGPURenderer *parent, ZynGPURenderer *child);
int32_t ZynGPURenderer_getChildCount(const ZynGPURenderer *node);
/* The child at index in insertion order (borrowed), or null. */
ZynGPURenderer *ZynGPURenderer_getChild(const ZynGPURenderer *node, int32_t index);
/* Removes the child at index and hands the list's reference to the caller; its parent is
   cleared, so it may be added again. Null when there is none. */
ZynGPURenderer *ZynGPURenderer_takeChild(ZynGPURenderer *node, int32_t index);
/* Removes child from its parent's list, dropping the list's reference; 0, or -1 without parent. */
int ZynGPURenderer_detach(ZynGPURenderer *child);
/* The topmost ancestor (the node itself without parent). */
ZynGPURenderer *ZynGPURenderer_getRoot(ZynGPURenderer *node);

/* Passes; each returns the walk's result (-1 for null): the last step's result, and a child
   whose walk gives 1 ends the walk over its remaining siblings. */
int ZynGPURenderer_init(ZynGPURenderer *node);
int ZynGPURenderer_fini(ZynGPURenderer *node);
int ZynGPURenderer_dispatchEvent(ZynGPURenderer *node, ZynGPUEvent *event, void *extra);
/* Applies the root's requested size, advances nothing, initialises nodes not yet initialised and
   draws every node; each drawn node counts a frame. */
int ZynGPURenderer_render(ZynGPURenderer *node);
/* Advances the node's clock to now; microseconds since the tree's first frame. */
uint64_t ZynGPURenderer_tick(ZynGPURenderer *node);

/* The view the node is bound to (held while bound; the root's is the tree's). */
int ZynGPURenderer_setView(ZynGPURenderer *node, ZynGPUView *view);
int ZynGPURenderer_clearView(ZynGPURenderer *node);
ZynGPUView *ZynGPURenderer_getView(ZynGPURenderer *node);
/* The root's requested size; its applied size. */
int ZynGPURenderer_setSize(ZynGPURenderer *node, int32_t width, int32_t height);
int32_t ZynGPURenderer_getWidth(ZynGPURenderer *node);
int32_t ZynGPURenderer_getHeight(ZynGPURenderer *node);
/* On the node and all its descendants; a value of 0 or less leaves that axis as it is. */
int ZynGPURenderer_setScale(ZynGPURenderer *node, float sx, float sy);
float ZynGPURenderer_getScaleX(ZynGPURenderer *node); /* the root's; 1.0 for null */
float ZynGPURenderer_getScaleY(ZynGPURenderer *node);
int ZynGPURenderer_setPointer(ZynGPURenderer *node, int32_t x, int32_t y);
int32_t ZynGPURenderer_getPointerX(ZynGPURenderer *node);
int32_t ZynGPURenderer_getPointerY(ZynGPURenderer *node);
/* The root's frame count, elapsed time since its first frame and last frame interval (µs). */
uint64_t ZynGPURenderer_getFrameCount(ZynGPURenderer *node);
uint64_t ZynGPURenderer_getElapsed(ZynGPURenderer *node);
uint64_t ZynGPURenderer_getFrameInterval(ZynGPURenderer *node);
int ZynGPURenderer_setUserData(ZynGPURenderer *node, void *data);
void *ZynGPURenderer_getUserData(const ZynGPURenderer *node);

/* Hook setters: 0, or -1 for a null node. */
int ZynGPURenderer_setInitCallback(ZynGPURenderer *node, ZynGPURendererInitFn fn);
int ZynGPURenderer_setDrawCallback(ZynGPURenderer *node, ZynGPURendererDrawFn fn);
int ZynGPURenderer_setResizeCallback(ZynGPURenderer *node, ZynGPURendererResizeFn fn);
int ZynGPURenderer_setDestroyCallback(ZynGPURenderer *node, ZynGPURendererDestroyFn fn);
int ZynGPURenderer_setFiniCallback(ZynGPURenderer *node, ZynGPURendererFiniFn fn);
int ZynGPURenderer_setPropertyCallback(ZynGPURenderer *node, ZynGPURendererPropertyFn fn);
int ZynGPURenderer_setEventCallback(ZynGPURenderer *node, ZynGPURendererEventFn fn);

/* Stores value under name (the node takes its own reference), then runs the property hook; -1
   when it cannot be stored. */
int ZynGPURenderer_setProperty(ZynGPURenderer *node, const char *name, ZynValue *value);
int ZynGPURenderer_setPropertyInt(ZynGPURenderer *node, const char *name, int32_t value);
int ZynGPURenderer_setPropertyFloat(ZynGPURenderer *node, const char *name, float value);
/* Borrowed, or null. */
ZynValue *ZynGPURenderer_getProperty(ZynGPURenderer *node, const char *name);
/* Converted between integer and double; 0 without a value. */
int64_t ZynGPURenderer_getPropertyInt(ZynGPURenderer *node, const char *name);
double ZynGPURenderer_getPropertyDouble(ZynGPURenderer *node, const char *name);

ZYN_END_DECLS

#endif
