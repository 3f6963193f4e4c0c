// The X11 event pump (core and XInput 2 events to windows, views and the input manager), the
// XInput device records, and the key and modifier tables.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

#include "x11.h"
#include "zyngpu/input.h"
#include "zynsal/log.h"

namespace zyngpu::x11 {

namespace {

// ---- Devices ----

DeviceRecord recordFrom(int32_t id, XIAnyClassInfo **classes, int count) {
  // Starts with all fields but the id at zero, so a device without a touch class is recorded as
  // having no touch, and storing that replaces what an earlier scan said.
  DeviceRecord r{id, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    // A device lists several classes of different layouts; only the type tag tells which struct a
    // pointer really leads to, so it is tested before the cast.
    if (classes[i] && classes[i]->type == XITouchClass) {
      auto *touch = reinterpret_cast<XITouchClassInfo *>(classes[i]);
      r.hasTouch = 1;
      r.touchCount = touch->num_touches;
      // A touchscreen reports direct mode and gets 1; a touchpad, whose touches are relative to
      // the pointer, gets 0.
      r.directTouch = touch->mode == XIDirectTouch ? 1 : 0;
    }
  }
  return r;
}

void storeDevice(DisplayRecord *d, const DeviceRecord &r) {
  int32_t created = 0;
  // The created flag is not looked at, since a new id and a known one get the same value set. If
  // no entry can be had, the device stays unrecorded and isTouchSource answers false for it.
  if (ZynHashmapEntry *e = ZynHashmap_insertInt(d->devices, r.deviceId, &created))
    ZynHashmapEntry_setValue(d->devices, e, &r, int32_t(sizeof r));
}

// An id with no record counts as no touch source, so motion from an unknown device still reaches
// its target.
bool isTouchSource(DisplayRecord *d, int32_t deviceId) {
  ZynHashmapEntry *e = ZynHashmap_findInt(d->devices, deviceId);
  const auto *r =
      e ? static_cast<const DeviceRecord *>(ZynHashmapEntry_getValue(e, nullptr)) : nullptr;
  return r && r->hasTouch;
}

// ---- Targets ----

struct Target {
  // At most one of the two is set. When both are null the X window belongs to nobody here, and
  // callers must test for that before using the helpers below.
  ZynGPUWindow *window = nullptr;  // a top-level window, or
  ZynGPUView *view = nullptr;      // a view window
  explicit operator bool() const { return window || view; }
  // What input goes to: the view, or the window's root view.
  ZynGPUView *inputView() const { return view ? view : ZynGPUWindow_getRootView(window); }
};

Target targetOf(ZynGPUApplication *app, DisplayRecord *d, Window xwindow) {
  Target t;
  // Top-level windows are tried first; the view lookup runs only when that finds nothing, which
  // keeps the two fields exclusive.
  t.window = findWindow(app, d, xwindow);
  if (!t.window) t.view = findView(d, xwindow);
  return t;
}

// The window record a view's events are filtered by: the one of its window.
bool xiSelectedFor(const Target &t) {
  // A missing window or record gives false, and then the core crossing events are the ones used.
  ZynGPUWindow *window = t.window ? t.window : ZynGPUView_getWindow(t.view);
  WindowRecord *w = window ? windowRecordOf(window) : nullptr;
  return w && w->xiSelected;
}

void motion(const Target &t, int32_t x, int32_t y) {
  // Needs a target that tested true: with neither field set, the else branch would pass on a null
  // view.
  if (t.window)
    ZynGPUWindow_pointerMotion(t.window, x, y);
  else
    ZynGPUView_pointerMotion(t.view, x, y);
}

void button(const Target &t, int32_t x, int32_t y, int32_t number, bool pressed) {
  // The position goes first, so the press or release that follows is applied where the event
  // happened and not where the pointer was last seen.
  motion(t, x, y);
  // X numbers its buttons from 1; for any lower number only the motion above takes effect.
  if (number <= 0) return;
  if (t.window)
    ZynGPUWindow_pointerButton(t.window, number, pressed);
  else
    ZynGPUView_pointerButton(t.view, number, pressed);
}

void crossing(ZynGPUApplication *app, const Target &t, int32_t x, int32_t y, bool enter) {
  // Position before hover, in the same order as for buttons, so the hover change is judged with
  // current coordinates.
  motion(t, x, y);
  ZynGPUApplication_hover(app, t.inputView(), enter ? 1 : 0);
}

// ---- Keys ----

void key(ZynGPUApplication *app, DisplayRecord *d, const Target &t, XKeyEvent &e, int32_t type) {
  // A release that a press of the same key and serial follows at once is auto-repeat.
  if (type == 18 && XEventsQueued(d->display, QueuedAfterReading) > 0) {
    // The queue length was checked first because XPeekEvent blocks on an empty queue. Peeking
    // leaves an unrelated event in place for the main loop; only the matching press is taken out.
    XEvent next;
    XPeekEvent(d->display, &next);
    if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.serial == e.serial) {
      XNextEvent(d->display, &next);
      // The release and its press become one event of type 17. A key held through two repeats
      // therefore posts 16, 17, 17 and finally 18.
      type = 17;
    }
  }
  // Only Shift selects the second level. Caps Lock does not alter the key symbol; it is reported
  // through the modifier bits alone.
  const KeySym sym =
      XkbKeycodeToKeysym(d->display, KeyCode(e.keycode), 0, (e.state & ShiftMask) ? 1 : 0);
  ZynGPUInputManager_postKey(ZynGPUApplication_getInputManager(app), t.inputView(), type,
                             int32_t(e.keycode), keyFor(sym), modifiersFor(e.state));
}

// ---- Core events ----

void readFrameExtents(DisplayRecord *d, WindowRecord *w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  // The length of 4 counts 32-bit units, one for each side of the frame. Data can be returned even
  // when the type or format is unexpected, so freeing it does not depend on the checks inside.
  if (XGetWindowProperty(d->display, w->xwindow, d->atoms[kFrameExtents], 0, 4, False,
                         AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
      data) {
    // Extents are taken off a window position, which X keeps in 16 bits: larger ones are no
    // frame, and are ignored like a property of another type.
    const auto *l = reinterpret_cast<const unsigned long *>(data);
    // Xlib hands out format 32 items as longs, even where a long has 64 bits, hence the cast
    // above. The count is tested before all_of reads four items, and a negative extent shows up as
    // a huge unsigned value and fails the range.
    if (type == XA_CARDINAL && format == 32 && count >= 4 &&
        std::all_of(l, l + 4, [](unsigned long v) { return v <= 0x7FFF; })) {
      // The property's order is left, right, top, bottom: 1, 1, 28, 1 means a title bar of 28.
      // When the test fails, the earlier extents stay.
      w->frameLeft = int32_t(l[0]), w->frameRight = int32_t(l[1]);
      w->frameTop = int32_t(l[2]), w->frameBottom = int32_t(l[3]);
    }
    XFree(data);
  }
}

void windowEvent(ZynGPUApplication *app, DisplayRecord *d, ZynGPUWindow *window, XEvent &e) {
  WindowRecord *w = windowRecordOf(window);
  switch (e.type) {
    case DestroyNotify:
      // The id is cleared before the window is told, so code that tests xwindow sends no more
      // requests for a window the server has destroyed.
      if (w) w->xwindow = 0;
      ZynGPUWindow_closedBySystem(window);
      break;
    case UnmapNotify:
      // State 1 makes this unmap the first half of a hide-and-show: the window is mapped again at
      // once. Moving to 2 first keeps a further unmap from mapping it again.
      if (w && w->hideState == 1) {
        w->hideState = 2;
        XMapWindow(d->display, w->xwindow);
      }
      ZynGPUWindow_setHidden(window);
      break;
    case MapNotify:
      windowMapped(app, d, window);
      break;
    case ReparentNotify: {
      XWindowAttributes a;
      // A window manager reparents a window into its frame, mapped or not. Only one that the
      // server reports as mapped is treated as such; a mapped window under an unmapped frame
      // counts too.
      if (w && w->xwindow && XGetWindowAttributes(d->display, w->xwindow, &a) &&
          a.map_state != IsUnmapped)
        windowMapped(app, d, window);
      break;
    }
    case ConfigureNotify: {
      int32_t x = e.xconfigure.x, y = e.xconfigure.y;
      // Inside a window manager's frame the event's position is relative to the frame, so the root
      // position is asked for. If that fails, the event's own values are put back over whatever x
      // and y hold by then.
      if (w && w->xwindow && !rootPosition(d, w->xwindow, &x, &y))
        x = e.xconfigure.x, y = e.xconfigure.y;
      ZynGPUWindow_requestGeometry(window, x, y, e.xconfigure.width, e.xconfigure.height);
      // Composite gives a resized window a new pixmap, while a name taken earlier stays with the
      // old one.
      if (w && w->xwindow) refreshNamedPixmap(d, w);
      break;
    }
    case PropertyNotify:
      if (w && w->xwindow && e.xproperty.atom == d->atoms[kFrameExtents]) readFrameExtents(d, w);
      break;
    case ClientMessage:
      // The data is read as longs below, which holds only for format 32.
      if (e.xclient.message_type != d->atoms[kWMProtocols] || e.xclient.format != 32) break;
      if (Atom(e.xclient.data.l[0]) == d->atoms[kWMDeleteWindow]) {
        ZynGPUWindow_terminate(window);
      } else if (Atom(e.xclient.data.l[0]) == d->atoms[kNetWMPing]) {
        // The reply is the same message with only its window changed to the root; the timestamp
        // and window id in the data must go back untouched for the window manager to match it.
        XEvent reply = e;
        Window root = RootWindow(d->display, d->screenNumber);
        reply.xclient.window = root;
        XSendEvent(d->display, root, False, SubstructureNotifyMask | SubstructureRedirectMask,
                   &reply);
      }
      break;
    case FocusIn:
      ZynGPUWindow_focusIn(window);
      break;
    case FocusOut:
      ZynGPUWindow_focusOut(window);
      break;
    default:
      break;
  }
}

void viewEvent(DisplayRecord *d, ZynGPUView *view, XEvent &e) {
  ViewRecord *r = viewRecordOf(view);
  switch (e.type) {
    case DestroyNotify: {
      // The key is built from the event, not from the view's record, which may be null here.
      const NativeKey k = keyOf(d->display, e.xdestroywindow.window);
      if (ZynHashmap_lock(d->views) == 0) {
        if (ZynHashmapEntry *entry = ZynHashmap_find(d->views, &k, sizeof k))
          ZynHashmap_removeEntry(d->views, entry);
        ZynHashmap_unlock(d->views);
      }
      // Zero tells freeRecord that there is neither a map entry to remove nor a window to destroy,
      // and makes the view operations that need a window return -1.
      if (r) r->xwindow = 0;
      break;
    }
    case UnmapNotify:
      ZynGPUView_setUnmapped(view);
      break;
    case MapNotify:
    // A reparented view may have a new position and size, so it goes through the same path as a
    // mapped one, which reads both from the server.
    case ReparentNotify:
      viewMapped(d, view);
      break;
    case ConfigureNotify:
      // Unlike a top-level's, a view's position is meant relative to its parent, so the event's
      // values are used without translation.
      ZynGPUView_setBounds(view, e.xconfigure.x, e.xconfigure.y, e.xconfigure.width,
                           e.xconfigure.height);
      ZynGPUView_setSurfaceSize(view, e.xconfigure.width, e.xconfigure.height);
      break;
    case FocusIn:
      ZynGPUView_focusIn(view);
      break;
    case FocusOut:
      ZynGPUView_focusOut(view);
      break;
    default:
      break;
  }
}

// The window a structure event is about. The top-level selects SubstructureNotify, so it also
// hears of its view windows' mapping, configuration and destruction; those copies carry the
// top-level as their event window and the view as the subject.
Window subjectOf(const XEvent &e) {
  // When view window V in top-level T is mapped, T's copy has T in xany.window and V in
  // xmap.window, while V's own copy has V in both.
  switch (e.type) {
    case DestroyNotify:
      return e.xdestroywindow.window;
    case UnmapNotify:
      return e.xunmap.window;
    case MapNotify:
      return e.xmap.window;
    case ReparentNotify:
      return e.xreparent.window;
    case ConfigureNotify:
      return e.xconfigure.window;
    case CreateNotify:
      // Here xany.window is the parent, so the two differ and coreEvent drops creations.
      return e.xcreatewindow.window;
    default:
      return e.xany.window;
  }
}

void coreEvent(ZynGPUApplication *app, DisplayRecord *d, XEvent &e) {
  // A view's own copy of the event (it selects StructureNotify) is the one that counts.
  if (subjectOf(e) != e.xany.window) return;
  // The lookup is done afresh for each event, because handling an earlier one may have removed the
  // window or view.
  const Target t = targetOf(app, d, e.xany.window);
  if (!t) return;
  switch (e.type) {
    case KeyPress:
      key(app, d, t, e.xkey, 16);
      return;
    case KeyRelease:
      key(app, d, t, e.xkey, 18);
      return;
    case ButtonPress:
    case ButtonRelease:
      button(t, e.xbutton.x, e.xbutton.y, int32_t(e.xbutton.button), e.type == ButtonPress);
      return;
    case MotionNotify:
      motion(t, e.xmotion.x, e.xmotion.y);
      return;
    case EnterNotify:
    case LeaveNotify:
      // Where XInput 2 is selected, the same crossing also arrives as XI_Enter or XI_Leave; taking
      // both would report the hover twice.
      if (!xiSelectedFor(t)) crossing(app, t, e.xcrossing.x, e.xcrossing.y, e.type == EnterNotify);
      return;
    default:
      break;
  }
  if (t.window)
    windowEvent(app, d, t.window, e);
  else
    viewEvent(d, t.view, e);
}

// ---- XInput 2 ----

void touch(ZynGPUApplication *app, DisplayRecord *d, const XIDeviceEvent *e) {
  ZynGPUInputManager *m = ZynGPUApplication_getInputManager(app);
  const Target t = targetOf(app, d, e->event);
  // The touch id serves as the pointer's name, passed as its four raw bytes. Only a begin uses the
  // getting call; updates and ends merely look up, so one whose touch is unknown is dropped.
  const int32_t id = e->detail;
  ZynGPUInputPointer *p =
      e->evtype == XI_TouchBegin
          ? ZynGPUInputManager_getNamedPointer(m, reinterpret_cast<const char *>(&id), 4)
          : ZynGPUInputManager_findNamedPointer(m, reinterpret_cast<const char *>(&id), 4);
  if (!p) return;
  ZynGPUView *target = t ? t.inputView() : nullptr;
  // Without a view to receive it, the touch is reported with a null target in root coordinates.
  // The fractional XInput position is cut towards zero, so 12.7 becomes 12.
  const int32_t x = int32_t(target ? e->event_x : e->root_x);
  const int32_t y = int32_t(target ? e->event_y : e->root_y);
  if (e->evtype == XI_TouchBegin)
    ZynGPUInputManager_touchDown(m, p, target, x, y);
  else if (e->evtype == XI_TouchUpdate)
    ZynGPUInputManager_touchMove(m, p, target, x, y);
  else
    ZynGPUInputManager_touchUp(m, p, target, x, y);
}

}  // namespace

void handleXIEvent(ZynGPUApplication *app, DisplayRecord *d, XGenericEventCookie *cookie) {
  switch (cookie->evtype) {
    case XI_DeviceChanged: {
      auto *e = static_cast<XIDeviceChangedEvent *>(cookie->data);
      // The event carries the full class list, so the record is rebuilt rather than patched.
      storeDevice(d, recordFrom(e->deviceid, e->classes, e->num_classes));
      return;
    }
    case XI_HierarchyChanged:
      // Devices may have been added or removed, so the whole map is rebuilt.
      scanDevices(app, d);
      return;
    case XI_ButtonPress:
    case XI_ButtonRelease:
    case XI_Motion: {
      auto *e = static_cast<XIDeviceEvent *>(cookie->data);
      const Target t = targetOf(app, d, e->event);
      if (!t) return;
      const int32_t x = int32_t(e->event_x), y = int32_t(e->event_y);
      if (cookie->evtype == XI_Motion) {
        // A touch device's motion is left to the touch events. The sourceid names the physical
        // device, whereas deviceid may be the master shared by several.
        if (!isTouchSource(d, e->sourceid)) motion(t, x, y);
      } else {
        button(t, x, y, e->detail, cookie->evtype == XI_ButtonPress);
      }
      return;
    }
    case XI_Enter:
    case XI_Leave: {
      auto *e = static_cast<XIEnterEvent *>(cookie->data);
      const Target t = targetOf(app, d, e->event);
      if (t && !isTouchSource(d, e->sourceid))
        crossing(app, t, int32_t(e->event_x), int32_t(e->event_y), cookie->evtype == XI_Enter);
      return;
    }
    case XI_TouchBegin:
    case XI_TouchUpdate:
    case XI_TouchEnd:
      touch(app, d, static_cast<XIDeviceEvent *>(cookie->data));
      return;
    default:
      return;
  }
}

void scanDevices(ZynGPUApplication *, DisplayRecord *d) {
  // Cleared before any early return, so without XInput 2 or after a failed query the map is empty
  // and every device counts as no touch source.
  ZynHashmap_clear(d->devices);
  if (d->xiOpcode <= 0 || d->xiMajor < 2) return;
  int count = 0;
  XIDeviceInfo *devices = XIQueryDevice(d->display, XIAllDevices, &count);
  if (!devices) return;
  for (int i = 0; i < count; ++i)
    storeDevice(d, recordFrom(devices[i].deviceid, devices[i].classes, devices[i].num_classes));
  XIFreeDeviceInfo(devices);
}

void frame(ZynGPUApplication *app, uint32_t, uint64_t) {
  DisplayRecord *d = displayOf(app);
  if (!d) return;
  // XPending also flushes the requests queued so far and does not block when there is nothing to
  // read.
  while (XPending(d->display)) {
    XEvent e;
    XNextEvent(d->display, &e);
    // Without windows no event has a target, but each is read all the same: one left on the
    // connection (the last window's own DestroyNotify, a screen change) keeps it readable and
    // wakes an idle loop for ever.
    if (!ZynGPUApplication_hasWindows(app)) continue;
    // The screen change is RandR's event number 0, so its type equals the base itself. The base is
    // tested too, so an unset one matches nothing.
    if (d->xrr && d->xrrEventBase >= 1 && e.type == d->xrrEventBase) {
      ZynLog_print(ZYN_LOG_DEBUG, kTag, "Xrandr screen change");
      continue;
    }
    if (e.type == GenericEvent) {
      // The payload exists only between XGetEventData and XFreeEventData, so handleXIEvent must
      // not keep pointers into it. Generic events of other extensions are skipped.
      if (d->xiOpcode > 0 && e.xcookie.extension == d->xiOpcode &&
          XGetEventData(d->display, &e.xcookie)) {
        handleXIEvent(app, d, &e.xcookie);
        XFreeEventData(d->display, &e.xcookie);
      }
      continue;
    }
    coreEvent(app, d, e);
    // A terminated application has closed its display.
    if (!displayOf(app)) return;
  }
}

int32_t modifiersFor(unsigned int state) {
  static const struct {
    unsigned mask;
    int32_t bit;
  } table[] = {{ShiftMask, 0x1}, {ControlMask, 0x2}, {Mod1Mask, 0x4},  {Mod4Mask, 0x8},
               {LockMask, 0x10}, {Mod2Mask, 0x20},   {Mod3Mask, 0x80}, {Mod5Mask, 0x100}};
  // Several bits can be set at once: Shift and Control give 0x3, Caps Lock with Mod2 gives 0x30.
  // Mouse button bits in the state match no entry and drop out.
  int32_t bits = 0;
  for (const auto &m : table)
    if (state & m.mask) bits |= m.bit;
  return bits;
}

int32_t keyFor(unsigned long keysym) {
  // Together these ranges cover 0x20 to 0x7E, where X key symbols equal the character codes, so
  // the symbol is returned as it is.
  if ((keysym >= XK_a && keysym <= XK_z) || (keysym >= XK_A && keysym <= XK_Z) ||
      (keysym >= XK_0 && keysym <= XK_9) || (keysym >= 0x20 && keysym <= 0x2F) ||
      (keysym >= 0x3A && keysym <= 0x40) || (keysym >= 0x5B && keysym <= 0x60) ||
      (keysym >= 0x7B && keysym <= 0x7E) || keysym == 0xBF)
    return int32_t(keysym);
  if (keysym == XK_Delete) return 0x7F;
  constexpr int32_t k = 0xF0000;
  // Each run is contiguous on both sides, so an offset is enough: F5 is 4 past F1 and gives
  // 0xF003E.
  if (keysym >= XK_F1 && keysym <= XK_F12) return k + 0x3A + int32_t(keysym - XK_F1);
  if (keysym >= XK_F13 && keysym <= XK_F24) return k + 0x68 + int32_t(keysym - XK_F13);
  // Keypad 1 to 9 map to 0xF0059 to 0xF0061. Zero comes after nine in the result but before one
  // among the symbols, so it has its own table entry.
  if (keysym >= XK_KP_1 && keysym <= XK_KP_9) return k + 0x59 + int32_t(keysym - XK_KP_1);
  // Shift with Tab yields XK_ISO_Left_Tab, as the shifted level is looked up; giving it the same
  // value as XK_Tab keeps it one key.
  static const struct {
    unsigned long sym;
    int32_t key;
  } table[] = {
      {XK_BackSpace, 0x2A}, {XK_Tab, 0x2B},        {XK_ISO_Left_Tab, 0x2B}, {XK_Clear, 0x9C},
      {XK_Return, 0x28},    {XK_Pause, 0x48},      {XK_Scroll_Lock, 0x47},  {XK_Sys_Req, 0x9A},
      {XK_Escape, 0x29},    {XK_Home, 0x4A},       {XK_Left, 0x50},         {XK_Up, 0x52},
      {XK_Right, 0x4F},     {XK_Down, 0x51},       {XK_Prior, 0x4B},        {XK_Next, 0x4E},
      {XK_End, 0x4D},       {XK_Print, 0x46},      {XK_Insert, 0x49},       {XK_KP_0, 0x62},
      {XK_Shift_L, 0xE1},   {XK_Shift_R, 0xE5},    {XK_Control_L, 0xE0},    {XK_Control_R, 0xE4},
      {XK_Caps_Lock, 0x39}, {XK_Shift_Lock, 0x53}, {XK_Meta_L, 0xEA},       {XK_Meta_R, 0xEB},
      {XK_Alt_L, 0xE2},     {XK_Alt_R, 0xE6},      {XK_Super_L, 0xE3},      {XK_Super_R, 0xE7},
      {XK_Hyper_L, 0xE8},   {XK_Hyper_R, 0xE9},
  };
  for (const auto &e : table)
    if (e.sym == keysym) return k + e.key;
  // Zero means that no key value is known; the event is still posted with its keycode.
  return 0;
}

}  // namespace zyngpu::x11
