// The renderer node tree. A walk visits a node's children before the node, taking each node's
// mutex only for its own step, so no two node mutexes are ever held at once and a parent draws
// over its children.
#include "zyngpu/renderer.h"

#include <pthread.h>

#include <cstring>

#include "zyngpu_internal.h"
#include "zynsal/array.h"
#include "zynsal/clock.h"
#include "zynsal/hashmap.h"
#include "zynsal/lock.h"
#include "zynsal/log.h"

// The fields a draw pass reads come first, the mutex inside the record: a walk touches each
// node's first cache lines and nothing else.
struct ZynGPURenderer {
  ZynMutex lock;
  int32_t state;       // 0 not initialised, 1 initialised
  int32_t childCount;  // read without touching the array (most nodes are leaves)
  int32_t requestedWidth, requestedHeight, width, height;
  ZynGPURendererDrawFn drawHook;
  uint64_t firstFrame, currentFrame;
  uint64_t frameCount;
  int32_t walking;  // passes walking the children now
  uint64_t previousFrame;
  ZynGPURendererInitFn initHook;
  ZynGPURendererResizeFn resizeHook;
  ZynArray *children;  // in insertion order, one reference per child; contiguous for the walks;
                       // made by the first addChild (most nodes are leaves)
  ZynGPURenderer *parent;
  ZynGPURendererFiniFn finiHook;
  ZynGPURendererEventFn eventHook;
  ZynGPURendererPropertyFn propertyHook;
  ZynGPURendererDestroyFn destroyHook;
  void *userData;
  void *data;
  ZynGPUView *view;
  ZynHashmap *properties;
  float scaleX, scaleY;
  int32_t pointerX, pointerY;
};

namespace {

constexpr const char *kTag = "zyngpu::renderer";

ZynGPURenderer **kids(const ZynGPURenderer *node) {
  return static_cast<ZynGPURenderer **>(ZynArray_data(node->children));
}

void *rendererInit(void *object, int32_t) {
  auto *r = static_cast<ZynGPURenderer *>(object);
  *r = ZynGPURenderer{};
  r->scaleX = r->scaleY = 1.0f;
  if (ZynMutex_init(&r->lock) != 0) return nullptr;
  return r;
}

void rendererDestroy(void *object) {
  auto *r = static_cast<ZynGPURenderer *>(object);
  if (r->destroyHook) r->destroyHook(r);
  ZynHashmap_release(r->properties);
  for (int32_t i = 0; i < r->childCount; ++i) {
    ZynGPURenderer *child = kids(r)[i];
    child->parent = nullptr;  // a child that outlives us must not point back
    ZynGPURenderer_release(child);
  }
  ZynArray_release(r->children);
  ZynObject_releaseAny(r->view);
  ZynMutex_destroy(&r->lock);
}

// A node whose children are being walked refuses changes to its list (see addChild, takeChild
// and detach), so the walk needs no references of its own: the list holds one per child.
template <typename Step>
int walk(ZynGPURenderer *node, ZynGPURenderer *target, const Step &step) {
  if (const int32_t n = node->childCount) {
    __atomic_add_fetch(&node->walking, 1, __ATOMIC_RELAXED);
    ZynGPURenderer *const *children = kids(node);
    for (int32_t i = 0; i < n; ++i) {
      if (i + 1 < n) __builtin_prefetch(children[i + 1]);
      if (walk(children[i], target, step) == 1) break;
    }
    __atomic_sub_fetch(&node->walking, 1, __ATOMIC_RELAXED);
  }
  // A ZynMutex is the POSIX mutex (zynsal/lock.h). The pass takes one per node, and the system
  // layer's out-of-line wrappers around it were a fifth of the pass: it is called directly.
  if (pthread_mutex_lock(&node->lock) != 0) return -1;
  const int result = step(node, target);
  pthread_mutex_unlock(&node->lock);
  return result;
}

bool walked(const ZynGPURenderer *node) {
  return __atomic_load_n(&node->walking, __ATOMIC_RELAXED) > 0;
}

int initStep(ZynGPURenderer *node, ZynGPURenderer *target) {
  if (node->state == 1) return 0;
  if (node->state != 0) return -1;
  const int result = node->initHook ? node->initHook(node, target) : 0;
  node->state = 1;  // a failing hook is not called again
  return result;
}

int finiStep(ZynGPURenderer *node, ZynGPURenderer *target) {
  if (node->state != 1) return 0;
  const int result = node->finiHook ? node->finiHook(node, target) : 0;
  node->state = 0;
  return result;
}

int sizeStep(ZynGPURenderer *node, ZynGPURenderer *target) {
  // Fields are written only when they change: a steady frame leaves the nodes' lines clean.
  if (node->requestedWidth != target->requestedWidth) node->requestedWidth = target->requestedWidth;
  if (node->requestedHeight != target->requestedHeight)
    node->requestedHeight = target->requestedHeight;
  if (node->width == node->requestedWidth && node->height == node->requestedHeight) return 0;
  if (node->resizeHook) {
    const int result = node->resizeHook(node, node->requestedWidth, node->requestedHeight);
    if (result != 0) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "renderer resize failed");
      return result;
    }
  }
  node->width = node->requestedWidth;
  node->height = node->requestedHeight;
  return 0;
}

void clockStep(ZynGPURenderer *node, ZynGPURenderer *target) {
  ZynGPURenderer *root = ZynGPURenderer_getRoot(target);
  if (node != root && node->currentFrame != root->currentFrame) {
    node->firstFrame = root->firstFrame;
    node->previousFrame = root->previousFrame;
    node->currentFrame = root->currentFrame;
  }
  if (!(node->firstFrame && node->firstFrame < node->currentFrame))
    node->firstFrame = node->currentFrame;
}

// A steady frame: the node has the target's requested size and has applied it.
bool sized(const ZynGPURenderer *node, const ZynGPURenderer *target) {
  return node->requestedWidth == target->requestedWidth &&
         node->requestedHeight == target->requestedHeight && node->width == node->requestedWidth &&
         node->height == node->requestedHeight;
}

int drawStep(ZynGPURenderer *node, ZynGPURenderer *target) {
  if (node->state == 0 && initStep(node, target) != 0) return -1;
  if (node->state != 1) return -1;
  if (!sized(node, target))
    if (const int resized = sizeStep(node, target)) return resized;
  clockStep(node, target);
  const int result = node->drawHook ? node->drawHook(node) : 0;
  node->frameCount++;
  return result;
}

// What a tree reads from its root; the fallback for a null node.
template <typename T>
T ofRoot(ZynGPURenderer *node, T ZynGPURenderer::*field, T fallback) {
  ZynGPURenderer *root = ZynGPURenderer_getRoot(node);
  return root ? root->*field : fallback;
}

bool isAncestorOrSelf(const ZynGPURenderer *candidate, const ZynGPURenderer *node) {
  for (; node; node = node->parent)
    if (node == candidate) return true;
  return false;
}

void scaleTree(ZynGPURenderer *node, float sx, float sy) {
  if (sx > 0) node->scaleX = sx;
  if (sy > 0) node->scaleY = sy;
  for (int32_t i = 0; i < node->childCount; ++i) scaleTree(kids(node)[i], sx, sy);
}

// Takes the child at index out of the list, closing the gap; its reference goes to the caller.
ZynGPURenderer *removeAt(ZynGPURenderer *node, int32_t index) {
  ZynGPURenderer **all = kids(node);
  ZynGPURenderer *child = all[index];
  std::memmove(all + index, all + index + 1, sizeof *all * size_t(node->childCount - index - 1));
  ZynArray_truncate(node->children, uint64_t(--node->childCount));
  child->parent = nullptr;
  return child;
}

ZynHashmap *propertyMap(ZynGPURenderer *node) {
  if (!node->properties) {
    node->properties = ZynHashmap_new();
    if (node->properties && ZynHashmap_setValueClass(node->properties, ZynValue_class()) != 0) {
      ZynHashmap_release(node->properties);
      node->properties = nullptr;
    }
  }
  return node->properties;
}

}  // namespace

namespace zyngpu::detail {

ZynMutex *rendererMutex(ZynGPURenderer *node) { return node ? &node->lock : nullptr; }

}  // namespace zyngpu::detail

extern "C" {

ZYN_CLASS_DEFINE(ZynGPURenderer, "ZynGPURenderer", sizeof(ZynGPURenderer), rendererInit,
                 rendererDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPURenderer)

ZynGPURenderer *ZynGPURenderer_newWithData(void *data) {
  ZynGPURenderer *r = ZynGPURenderer_new();
  if (r) r->data = data;
  return r;
}

void *ZynGPURenderer_getData(const ZynGPURenderer *node) { return node ? node->data : nullptr; }

int ZynGPURenderer_addChild(ZynGPURenderer *parent, ZynGPURenderer *child) {
  // A node that is the parent or above it would make the tree a cycle that walks never leave.
  if (!parent || !child || child->parent || isAncestorOrSelf(child, parent) || walked(parent))
    return -1;
  if (!parent->children && !(parent->children = ZynArray_new())) return -1;
  if (ZynArray_append(parent->children, child) != 0) return -1;
  ZynGPURenderer_retain(child);
  child->parent = parent;
  parent->childCount++;
  return 0;
}

int32_t ZynGPURenderer_getChildCount(const ZynGPURenderer *node) {
  return node ? node->childCount : 0;
}

ZynGPURenderer *ZynGPURenderer_getChild(const ZynGPURenderer *node, int32_t index) {
  if (!node || index < 0 || index >= node->childCount) return nullptr;
  return kids(node)[index];
}

ZynGPURenderer *ZynGPURenderer_takeChild(ZynGPURenderer *node, int32_t index) {
  if (!node || index < 0 || index >= node->childCount || walked(node)) return nullptr;
  return removeAt(node, index);
}

int ZynGPURenderer_detach(ZynGPURenderer *child) {
  if (!child || !child->parent || walked(child->parent)) return -1;
  ZynGPURenderer *parent = child->parent;
  for (int32_t i = 0; i < parent->childCount; ++i) {
    if (kids(parent)[i] == child) {
      ZynGPURenderer_release(removeAt(parent, i));  // drops the list's reference
      return 0;
    }
  }
  return -1;
}

ZynGPURenderer *ZynGPURenderer_getRoot(ZynGPURenderer *node) {
  while (node && node->parent) node = node->parent;
  return node;
}

// The steps go in as lambdas, so that each is compiled into its walk rather than called.
int ZynGPURenderer_init(ZynGPURenderer *node) {
  return node
             ? walk(node, node, [](ZynGPURenderer *n, ZynGPURenderer *t) { return initStep(n, t); })
             : -1;
}

int ZynGPURenderer_fini(ZynGPURenderer *node) {
  return node
             ? walk(node, node, [](ZynGPURenderer *n, ZynGPURenderer *t) { return finiStep(n, t); })
             : -1;
}

int ZynGPURenderer_dispatchEvent(ZynGPURenderer *node, ZynGPUEvent *event, void *extra) {
  if (!node) return -1;
  return walk(node, node, [event, extra](ZynGPURenderer *n, ZynGPURenderer *) {
    if (n->eventHook) n->eventHook(n, event, extra);
    return 0;
  });
}

int ZynGPURenderer_render(ZynGPURenderer *node) {
  if (!node) return -1;
  if (ZynMutex_lock(&node->lock) != 0) return -1;
  const int resized = sizeStep(node, node);
  ZynMutex_unlock(&node->lock);
  if (resized != 0) return -1;
  return walk(node, node, [](ZynGPURenderer *n, ZynGPURenderer *t) { return drawStep(n, t); });
}

uint64_t ZynGPURenderer_tick(ZynGPURenderer *node) {
  if (!node) return 0;
  const uint64_t now = ZynClock_monotonicMicros();
  node->previousFrame = node->currentFrame;
  node->currentFrame = now;
  if (node->firstFrame == 0 || node->firstFrame >= now) {
    node->firstFrame = now;
    return 0;
  }
  return ZynGPURenderer_getElapsed(node);
}

int ZynGPURenderer_setView(ZynGPURenderer *node, ZynGPUView *view) {
  if (!node) return -1;
  ZynObject_retainAny(view);
  ZynGPUView *old = node->view;
  node->view = view;
  ZynObject_releaseAny(old);
  return 0;
}

int ZynGPURenderer_clearView(ZynGPURenderer *node) { return ZynGPURenderer_setView(node, nullptr); }

ZynGPUView *ZynGPURenderer_getView(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::view, static_cast<ZynGPUView *>(nullptr));
}

int ZynGPURenderer_setSize(ZynGPURenderer *node, int32_t width, int32_t height) {
  ZynGPURenderer *root = ZynGPURenderer_getRoot(node);
  if (!root) return -1;
  root->requestedWidth = width;
  root->requestedHeight = height;
  return 0;
}

int32_t ZynGPURenderer_getWidth(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::width, 0);
}

int32_t ZynGPURenderer_getHeight(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::height, 0);
}

int ZynGPURenderer_setScale(ZynGPURenderer *node, float sx, float sy) {
  if (!node) return -1;
  scaleTree(node, sx, sy);
  return 0;
}

float ZynGPURenderer_getScaleX(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::scaleX, 1.0f);
}

float ZynGPURenderer_getScaleY(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::scaleY, 1.0f);
}

int ZynGPURenderer_setPointer(ZynGPURenderer *node, int32_t x, int32_t y) {
  if (!node) return -1;
  node->pointerX = x;
  node->pointerY = y;
  return 0;
}

int32_t ZynGPURenderer_getPointerX(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::pointerX, 0);
}

int32_t ZynGPURenderer_getPointerY(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::pointerY, 0);
}

uint64_t ZynGPURenderer_getFrameCount(ZynGPURenderer *node) {
  return ofRoot(node, &ZynGPURenderer::frameCount, uint64_t{0});
}

uint64_t ZynGPURenderer_getElapsed(ZynGPURenderer *node) {
  ZynGPURenderer *root = ZynGPURenderer_getRoot(node);
  if (!root || !root->firstFrame || root->currentFrame <= root->firstFrame) return 0;
  return root->currentFrame - root->firstFrame;
}

uint64_t ZynGPURenderer_getFrameInterval(ZynGPURenderer *node) {
  ZynGPURenderer *root = ZynGPURenderer_getRoot(node);
  if (!root || !root->previousFrame || root->currentFrame <= root->previousFrame) return 0;
  return root->currentFrame - root->previousFrame;
}

int ZynGPURenderer_setUserData(ZynGPURenderer *node, void *data) {
  if (!node) return -1;
  node->userData = data;
  return 0;
}

void *ZynGPURenderer_getUserData(const ZynGPURenderer *node) {
  return node ? node->userData : nullptr;
}

#define ZYNGPU_RENDERER_HOOK(Name, field, Type)                 \
  int ZynGPURenderer_set##Name(ZynGPURenderer *node, Type fn) { \
    if (!node) return -1;                                       \
    node->field = fn;                                           \
    return 0;                                                   \
  }
ZYNGPU_RENDERER_HOOK(InitCallback, initHook, ZynGPURendererInitFn)
ZYNGPU_RENDERER_HOOK(DrawCallback, drawHook, ZynGPURendererDrawFn)
ZYNGPU_RENDERER_HOOK(ResizeCallback, resizeHook, ZynGPURendererResizeFn)
ZYNGPU_RENDERER_HOOK(DestroyCallback, destroyHook, ZynGPURendererDestroyFn)
ZYNGPU_RENDERER_HOOK(FiniCallback, finiHook, ZynGPURendererFiniFn)
ZYNGPU_RENDERER_HOOK(PropertyCallback, propertyHook, ZynGPURendererPropertyFn)
ZYNGPU_RENDERER_HOOK(EventCallback, eventHook, ZynGPURendererEventFn)
#undef ZYNGPU_RENDERER_HOOK

int ZynGPURenderer_setProperty(ZynGPURenderer *node, const char *name, ZynValue *value) {
  if (!node || !name || !value) return -1;
  ZynHashmap *map = propertyMap(node);
  if (!map || !ZynHashmap_set(map, name, value)) return -1;
  if (node->propertyHook) node->propertyHook(node, name, value);
  return 0;
}

int ZynGPURenderer_setPropertyInt(ZynGPURenderer *node, const char *name, int32_t value) {
  ZynValue *v = ZynValue_newInt(value);
  const int result = ZynGPURenderer_setProperty(node, name, v);
  ZynValue_release(v);
  return result;
}

int ZynGPURenderer_setPropertyFloat(ZynGPURenderer *node, const char *name, float value) {
  ZynValue *v = ZynValue_newDouble(value);
  const int result = ZynGPURenderer_setProperty(node, name, v);
  ZynValue_release(v);
  return result;
}

ZynValue *ZynGPURenderer_getProperty(ZynGPURenderer *node, const char *name) {
  if (!node || !node->properties || !name) return nullptr;
  return static_cast<ZynValue *>(ZynHashmap_get(node->properties, name));
}

int64_t ZynGPURenderer_getPropertyInt(ZynGPURenderer *node, const char *name) {
  return ZynValue_getInt(ZynGPURenderer_getProperty(node, name));
}

double ZynGPURenderer_getPropertyDouble(ZynGPURenderer *node, const char *name) {
  return ZynValue_getDouble(ZynGPURenderer_getProperty(node, name));
}

}  // extern "C"
