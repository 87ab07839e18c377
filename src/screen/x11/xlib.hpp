#pragma once
// Every X header the screen layer uses, in one place: Xlib defines `Status` as
// a macro, which would hide bm::Status, so it is undefined after them all.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#undef Status
