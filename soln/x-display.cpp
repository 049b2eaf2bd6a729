// The X display check, with Xlib itself.

#include "x-display.h"

#include <X11/Xlib.h>

bool CanOpenXDisplay(const char* name) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}
