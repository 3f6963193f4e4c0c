// Monitors and the monitor layout a back end describes: sizes, DPI, scale and density, and the
// overlap of a window with each monitor.
#include <algorithm>
#include <cstring>

#include "zyngpu/window.h"
#include "zynsal/cstr.h"
#include "zynsal/list.h"
#include "zynsal/log.h"
#include "zynsal/mem.h"

// Keeps what a back end reports about monitors and derives DPI and window overlap from it. A
// layout holds a list of monitors, one of them chosen as primary, and a further record of the same
// type for the whole virtual screen. The first monitor added becomes primary until another is
// selected. The layout's screen functions forward to the monitor functions, which accept null:
// setters then return -1, and getters give defaults such as 0 for a size, 96 for DPI and 1.0 for
// scale and density.
struct ZynGPUMonitor {
  char *name;
  int32_t x, y, width, height, widthMm, heightMm;
  float scale, density;
};

// primary is null until a monitor is added and then points to one that was appended to the list.
// It carries its own reference, separate from the list.
struct ZynGPUMonitorLayout {
  ZynList *monitors;
  ZynGPUMonitor *primary;  // retained
  ZynGPUMonitor *screen;   // the whole virtual screen
};

namespace {

constexpr const char *kTag = "zyngpu::monitor";

// Clearing the record makes name null, which matters because ZynGPUMonitor_setName frees the old
// pointer. Sizes of 0 count as unknown and yield 96 DPI.
void *monitorInit(void *object, int32_t) {
  auto *m = static_cast<ZynGPUMonitor *>(object);
  std::memset(m, 0, sizeof *m);
  m->scale = m->density = 1.0f;
  return m;
}

void monitorDestroy(void *object) { ZynMem_free(static_cast<ZynGPUMonitor *>(object)->name); }

void *layoutInit(void *object, int32_t) {
  auto *l = static_cast<ZynGPUMonitorLayout *>(object);
  l->primary = nullptr;
  l->monitors = ZynList_new();
  l->screen = ZynGPUMonitor_new();
  // The short-circuit order ensures that both objects exist before the list is given its element
  // class. If a step fails, both parts are released and null is returned, so no half-built layout
  // is handed back.
  if (!l->monitors || !l->screen ||
      ZynList_setElementClass(l->monitors, ZynGPUMonitor_class()) != 0) {
    ZynList_release(l->monitors);
    ZynGPUMonitor_release(l->screen);
    return nullptr;
  }
  return l;
}

// Gives up the layout's own reference to primary as well as the list, balancing the retain made
// when the primary was set.
void layoutDestroy(void *object) {
  auto *l = static_cast<ZynGPUMonitorLayout *>(object);
  ZynList_release(l->monitors);
  ZynGPUMonitor_release(l->primary);
  ZynGPUMonitor_release(l->screen);
}

// Passing on a null layout as a null monitor lets the screen functions below rely on the null
// handling of the monitor functions.
ZynGPUMonitor *screenOf(ZynGPUMonitorLayout *l) { return l ? l->screen : nullptr; }

}  // namespace

extern "C" {

ZYN_CLASS_DEFINE(ZynGPUMonitor, "ZynGPUMonitor", sizeof(ZynGPUMonitor), monitorInit, monitorDestroy,
                 nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUMonitor)
ZYN_CLASS_DEFINE(ZynGPUMonitorLayout, "ZynGPUMonitorLayout", sizeof(ZynGPUMonitorLayout),
                 layoutInit, layoutDestroy, nullptr)
ZYN_CLASS_DEFINE_NEW(ZynGPUMonitorLayout)

int ZynGPUMonitor_setName(ZynGPUMonitor *m, const char *name) {
  if (!m) return -1;
  ZynMem_free(m->name);
  // An empty name is stored as null, so ZynGPUMonitor_getName returns null for it just as for a
  // name never set.
  m->name = name && *name ? ZynCStr_dup(name) : nullptr;
  return 0;
}
// The string still belongs to the monitor and stays valid only until the next
// ZynGPUMonitor_setName or the monitor's destruction.
const char *ZynGPUMonitor_getName(ZynGPUMonitor *m) { return m ? m->name : nullptr; }

int ZynGPUMonitor_setSize(ZynGPUMonitor *m, int32_t w, int32_t h) {
  if (!m) return -1;
  m->width = w, m->height = h;
  return 0;
}
int32_t ZynGPUMonitor_getWidth(ZynGPUMonitor *m) { return m ? m->width : 0; }
int32_t ZynGPUMonitor_getHeight(ZynGPUMonitor *m) { return m ? m->height : 0; }
int ZynGPUMonitor_setPosition(ZynGPUMonitor *m, int32_t x, int32_t y) {
  if (!m) return -1;
  m->x = x, m->y = y;
  return 0;
}
int32_t ZynGPUMonitor_getX(ZynGPUMonitor *m) { return m ? m->x : 0; }
int32_t ZynGPUMonitor_getY(ZynGPUMonitor *m) { return m ? m->y : 0; }
int ZynGPUMonitor_setPhysicalSize(ZynGPUMonitor *m, int32_t wMm, int32_t hMm) {
  if (!m) return -1;
  m->widthMm = wMm, m->heightMm = hMm;
  return 0;
}
int32_t ZynGPUMonitor_getWidthMm(ZynGPUMonitor *m) { return m ? m->widthMm : 0; }
int32_t ZynGPUMonitor_getHeightMm(ZynGPUMonitor *m) { return m ? m->heightMm : 0; }

// There are 25.4 mm to an inch: 1920 pixels over 508 mm is 1920 * 25.4 / 508 = 96. A size of zero
// or less means unknown and gives 96 instead of a division by zero. The product is computed in
// double, so large pixel counts do not overflow.
float ZynGPU_dpiFromSize(int32_t pixels, int32_t millimetres) {
  if (pixels <= 0 || millimetres <= 0) return 96.0f;
  return static_cast<float>(pixels * 25.4 / millimetres);
}

float ZynGPUMonitor_getDpiX(ZynGPUMonitor *m) {
  return m ? ZynGPU_dpiFromSize(m->width, m->widthMm) : 96.0f;
}
float ZynGPUMonitor_getDpiY(ZynGPUMonitor *m) {
  return m ? ZynGPU_dpiFromSize(m->height, m->heightMm) : 96.0f;
}
// Takes the larger of the two axes. With both sizes known the result can be below 96: 48 across
// and 50 down gives 50. An axis of unknown size counts as 96, which then acts as a lower limit.
float ZynGPUMonitor_getDpi(ZynGPUMonitor *m) {
  if (!m) return 96.0f;
  const float dx = ZynGPUMonitor_getDpiX(m);
  if (m->height > 0 && m->heightMm > 0) return std::max(dx, ZynGPUMonitor_getDpiY(m));
  return std::max(dx, 96.0f);
}

int ZynGPUMonitor_setScale(ZynGPUMonitor *m, float scale) {
  if (!m) return -1;
  // Zero, negative and NaN values all fail the test and become 1.0, and the call still returns 0.
  m->scale = scale > 0 ? scale : 1.0f;
  return 0;
}
float ZynGPUMonitor_getScale(ZynGPUMonitor *m) { return m ? m->scale : 1.0f; }
int ZynGPUMonitor_setDensity(ZynGPUMonitor *m, float density) {
  if (!m) return -1;
  m->density = density > 0 ? density : 1.0f;
  return 0;
}
float ZynGPUMonitor_getDensity(ZynGPUMonitor *m) { return m ? m->density : 1.0f; }

// Returns the share of the rectangle that lies on the monitor, as the product of the shares along
// x and y. For a 1920 x 1080 monitor at 0,0, a rectangle from 1821,0 to 2020,99 has 100 of its 200
// columns and all its rows inside, giving 0.5. Monitors side by side both count their shared edge,
// so their shares can add up to slightly more than 1.
float ZynGPUMonitor_overlap(ZynGPUMonitor *m, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!m) return 0.0f;
  // The monitor's right and bottom edges count as inside, like the rectangle's.
  const int64_t mx2 = int64_t(m->x) + m->width, my2 = int64_t(m->y) + m->height;
  // The corners may come in any order. The 64-bit type keeps the sums and differences from
  // overflowing with extreme coordinates.
  const int64_t lx = std::min(x1, x2), hx = std::max(x1, x2);
  const int64_t ly = std::min(y1, y2), hy = std::max(y1, y2);
  if (mx2 < lx || my2 < ly || hx < m->x || hy < m->y) return 0.0f;
  // The + 1 counts both end pixels, so a rectangle of a single point has size 1 and the divisor is
  // never zero.
  const float fx = float(std::min(mx2, hx) - std::max(lx, int64_t(m->x)) + 1) / float(hx - lx + 1);
  const float fy = float(std::min(my2, hy) - std::max(ly, int64_t(m->y)) + 1) / float(hy - ly + 1);
  return fx * fy;
}

// The screen size is set on its own; adding monitors does not update it.
int ZynGPUMonitorLayout_setScreenSize(ZynGPUMonitorLayout *l, int32_t w, int32_t h) {
  return ZynGPUMonitor_setSize(screenOf(l), w, h);
}
int ZynGPUMonitorLayout_setScreenPhysicalSize(ZynGPUMonitorLayout *l, int32_t wMm, int32_t hMm) {
  return ZynGPUMonitor_setPhysicalSize(screenOf(l), wMm, hMm);
}
int32_t ZynGPUMonitorLayout_getScreenWidth(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getWidth(screenOf(l));
}
int32_t ZynGPUMonitorLayout_getScreenHeight(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getHeight(screenOf(l));
}
int32_t ZynGPUMonitorLayout_getScreenWidthMm(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getWidthMm(screenOf(l));
}
int32_t ZynGPUMonitorLayout_getScreenHeightMm(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getHeightMm(screenOf(l));
}
float ZynGPUMonitorLayout_getScreenDpi(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getDpi(screenOf(l));
}
int ZynGPUMonitorLayout_setScreenScale(ZynGPUMonitorLayout *l, float scale) {
  return ZynGPUMonitor_setScale(screenOf(l), scale);
}
float ZynGPUMonitorLayout_getScreenScale(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getScale(screenOf(l));
}
int ZynGPUMonitorLayout_setScreenDensity(ZynGPUMonitorLayout *l, float density) {
  return ZynGPUMonitor_setDensity(screenOf(l), density);
}
float ZynGPUMonitorLayout_getScreenDensity(ZynGPUMonitorLayout *l) {
  return ZynGPUMonitor_getDensity(screenOf(l));
}

int32_t ZynGPUMonitorLayout_count(ZynGPUMonitorLayout *l) {
  return l ? int32_t(ZynList_count(l->monitors)) : 0;
}

ZynGPUMonitor *ZynGPUMonitorLayout_monitorAt(ZynGPUMonitorLayout *l, int32_t index) {
  // The negative check has to come before the cast, since -1 would turn into a huge unsigned
  // index.
  if (!l || index < 0) return nullptr;
  ZynListNode *n = ZynList_nodeAt(l->monitors, uint64_t(index));
  return n ? static_cast<ZynGPUMonitor *>(ZynListNode_object(n)) : nullptr;
}

// Returns the index of the new monitor, 0 for the first, or -1 if an argument is null or the
// append fails. The primary is set only after a successful append, so a failure leaves the
// layout's choice unchanged.
int32_t ZynGPUMonitorLayout_addMonitor(ZynGPUMonitorLayout *l, ZynGPUMonitor *m) {
  if (!l || !m || !ZynList_append(l->monitors, m)) return -1;
  if (!l->primary) l->primary = ZynGPUMonitor_retain(m);
  return ZynGPUMonitorLayout_count(l) - 1;
}

ZynGPUMonitor *ZynGPUMonitorLayout_selectPrimary(ZynGPUMonitorLayout *l, int32_t index) {
  ZynGPUMonitor *m = ZynGPUMonitorLayout_monitorAt(l, index);
  if (!m) return nullptr;
  // Retaining before releasing matters when m is already the primary, because releasing first
  // could drop a reference that is still needed. An invalid index has returned by now, with the
  // old primary kept.
  ZynGPUMonitor_retain(m);
  ZynGPUMonitor_release(l->primary);
  l->primary = m;
  return m;
}

// The result is not retained for the caller and is null while no monitor has been added.
ZynGPUMonitor *ZynGPUMonitorLayout_getPrimary(ZynGPUMonitorLayout *l) {
  return l ? l->primary : nullptr;
}
ZynGPUMonitor *ZynGPUMonitorLayout_getScreen(ZynGPUMonitorLayout *l) { return screenOf(l); }

int ZynGPUMonitorLayout_log(ZynGPUMonitorLayout *l) {
  ZynGPUMonitor *s = screenOf(l);
  ZynLog_print(ZYN_LOG_INFO, kTag,
               "Monitor layout %4d x %4d px | %4d x %4d mm | %6.2f DPI scale=%.2f density=%.2f",
               ZynGPUMonitor_getWidth(s), ZynGPUMonitor_getHeight(s), ZynGPUMonitor_getWidthMm(s),
               ZynGPUMonitor_getHeightMm(s), double(ZynGPUMonitor_getDpi(s)),
               double(ZynGPUMonitor_getScale(s)), double(ZynGPUMonitor_getDensity(s)));
  const int32_t n = ZynGPUMonitorLayout_count(l);
  // A null layout has a count of 0, so the loop body, which reads l->primary, is not entered; the
  // summary above then shows the default values. The printed numbers start at 1, while
  // ZynGPUMonitorLayout_selectPrimary takes indices from 0.
  for (int32_t i = 0; i < n; ++i) {
    ZynGPUMonitor *m = ZynGPUMonitorLayout_monitorAt(l, i);
    if (!m) {
      ZynLog_print(ZYN_LOG_WARNING, kTag, "Monitor #%d/%d: undefined", i + 1, n);
      continue;
    }
    // An unnamed monitor has a null name, and the %s in the format needs a string.
    const char *name = m->name ? m->name : "";
    ZynLog_print(ZYN_LOG_INFO, kTag,
                 "  monitor #%d/%d %s @(%4d , %4d) | %4d x %4d px | %4d x %4d mm | %6.2f DPI -> "
                 "scale=%5.2f density=%5.2f '%s'",
                 i + 1, n, m == l->primary ? "*" : " ", m->x, m->y, m->width, m->height, m->widthMm,
                 m->heightMm, double(ZynGPUMonitor_getDpi(m)), double(m->scale), double(m->density),
                 name);
  }
  return 0;
}

}  // extern "C"
