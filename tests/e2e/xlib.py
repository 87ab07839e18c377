"""The few Xlib calls the end-to-end tests need, through ctypes.

Reading the window tree and properties in-process is exact (titles are
UTF-8 _NET_WM_NAME, which xwininfo -name does not match) and cheap enough to
poll at a fine interval. X errors are trapped: windows come and go between a
query and the next, and Xlib's default handler would end the process.
"""

import ctypes
import ctypes.util
from ctypes import (POINTER, Structure, byref, c_char_p, c_int, c_long, c_ubyte, c_uint,
                    c_ulong, c_void_p)

_x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")


class XWindowAttributes(Structure):
    _fields_ = [
        ("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
        ("border_width", c_int), ("depth", c_int), ("visual", c_void_p), ("root", c_ulong),
        ("c_class", c_int), ("bit_gravity", c_int), ("win_gravity", c_int),
        ("backing_store", c_int), ("backing_planes", c_ulong), ("backing_pixel", c_ulong),
        ("save_under", c_int), ("colormap", c_ulong), ("map_installed", c_int),
        ("map_state", c_int), ("all_event_masks", c_long), ("your_event_mask", c_long),
        ("do_not_propagate_mask", c_long), ("override_redirect", c_int), ("screen", c_void_p),
    ]


class XErrorEvent(Structure):
    _fields_ = [
        ("type", c_int), ("display", c_void_p), ("resourceid", c_ulong), ("serial", c_ulong),
        ("error_code", c_ubyte), ("request_code", c_ubyte), ("minor_code", c_ubyte),
    ]


class XSizeHints(Structure):
    _fields_ = [
        ("flags", c_long), ("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
        ("min_width", c_int), ("min_height", c_int), ("max_width", c_int), ("max_height", c_int),
        ("width_inc", c_int), ("height_inc", c_int), ("min_aspect", c_int * 2),
        ("max_aspect", c_int * 2), ("base_width", c_int), ("base_height", c_int),
        ("win_gravity", c_int),
    ]


class XAnyEvent(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int),
                ("display", c_void_p), ("window", c_ulong)]


class XEvent(ctypes.Union):
    _fields_ = [("type", c_int), ("any", XAnyEvent), ("pad", c_long * 24)]


class XKeyEvent(Structure):
    _fields_ = [
        ("type", c_int), ("serial", c_ulong), ("send_event", c_int), ("display", c_void_p),
        ("window", c_ulong), ("root", c_ulong), ("subwindow", c_ulong), ("time", c_ulong),
        ("x", c_int), ("y", c_int), ("x_root", c_int), ("y_root", c_int),
        ("state", c_uint), ("keycode", c_uint), ("same_screen", c_int),
    ]


class XClientMessageEvent(Structure):
    _fields_ = [("type", c_int), ("serial", c_ulong), ("send_event", c_int),
                ("display", c_void_p), ("window", c_ulong), ("message_type", c_ulong),
                ("format", c_int), ("l", c_long * 5)]


_ErrorHandler = ctypes.CFUNCTYPE(c_int, c_void_p, POINTER(XErrorEvent))


def _sig(name, restype, *argtypes):
    f = getattr(_x11, name)
    f.restype = restype
    f.argtypes = list(argtypes)
    return f


XOpenDisplay = _sig("XOpenDisplay", c_void_p, c_char_p)
XCloseDisplay = _sig("XCloseDisplay", c_int, c_void_p)
XDefaultRootWindow = _sig("XDefaultRootWindow", c_ulong, c_void_p)
XInternAtom = _sig("XInternAtom", c_ulong, c_void_p, c_char_p, c_int)
XGetSelectionOwner = _sig("XGetSelectionOwner", c_ulong, c_void_p, c_ulong)
XQueryTree = _sig("XQueryTree", c_int, c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong),
                  POINTER(POINTER(c_ulong)), POINTER(c_uint))
XFree = _sig("XFree", c_int, c_void_p)
XGetWindowAttributes = _sig("XGetWindowAttributes", c_int, c_void_p, c_ulong,
                            POINTER(XWindowAttributes))
XTranslateCoordinates = _sig("XTranslateCoordinates", c_int, c_void_p, c_ulong, c_ulong, c_int,
                             c_int, POINTER(c_int), POINTER(c_int), POINTER(c_ulong))
XGetWindowProperty = _sig("XGetWindowProperty", c_int, c_void_p, c_ulong, c_ulong, c_long,
                          c_long, c_int, c_ulong, POINTER(c_ulong), POINTER(c_int),
                          POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ubyte)))
XChangeProperty = _sig("XChangeProperty", c_int, c_void_p, c_ulong, c_ulong, c_ulong, c_int,
                       c_int, c_void_p, c_int)
XGetInputFocus = _sig("XGetInputFocus", c_int, c_void_p, POINTER(c_ulong), POINTER(c_int))
XSync = _sig("XSync", c_int, c_void_p, c_int)
XFlush = _sig("XFlush", c_int, c_void_p)
XSetErrorHandler = _sig("XSetErrorHandler", c_void_p, _ErrorHandler)
XCreateSimpleWindow = _sig("XCreateSimpleWindow", c_ulong, c_void_p, c_ulong, c_int, c_int, c_uint,
                           c_uint, c_uint, c_ulong, c_ulong)
XSetWMNormalHints = _sig("XSetWMNormalHints", None, c_void_p, c_ulong, POINTER(XSizeHints))
XMapWindow = _sig("XMapWindow", c_int, c_void_p, c_ulong)
XStoreName = _sig("XStoreName", c_int, c_void_p, c_ulong, c_char_p)
XSelectInput = _sig("XSelectInput", c_int, c_void_p, c_ulong, c_long)
XStringToKeysym = _sig("XStringToKeysym", c_ulong, c_char_p)
XKeysymToKeycode = _sig("XKeysymToKeycode", c_ubyte, c_void_p, c_ulong)
XGrabKey = _sig("XGrabKey", c_int, c_void_p, c_int, c_uint, c_ulong, c_int, c_int, c_int)
XPending = _sig("XPending", c_int, c_void_p)
XNextEvent = _sig("XNextEvent", c_int, c_void_p, POINTER(XEvent))
XSendEvent = _sig("XSendEvent", c_int, c_void_p, c_ulong, c_int, c_long, POINTER(XEvent))
XConnectionNumber = _sig("XConnectionNumber", c_int, c_void_p)
XDefaultGC = _sig("XDefaultGC", c_void_p, c_void_p, c_int)
XSetForeground = _sig("XSetForeground", c_int, c_void_p, c_void_p, c_ulong)
XFillRectangle = _sig("XFillRectangle", c_int, c_void_p, c_ulong, c_void_p, c_int, c_int, c_uint,
                      c_uint)

IsViewable = 2
ShapeBounding = 0

_xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
XShapeGetRectangles = _xext.XShapeGetRectangles
XShapeGetRectangles.restype = c_void_p
XShapeGetRectangles.argtypes = [c_void_p, c_ulong, c_int, POINTER(c_int), POINTER(c_int)]
InputOutput = 1
KeyPress = 2
Expose = 12
KeyPressMask = 1 << 0
ExposureMask = 1 << 15
StructureNotifyMask = 1 << 17
SubstructureNotifyMask, SubstructureRedirectMask = 1 << 19, 1 << 20
ClientMessage = 33
USPosition, USSize = 1, 2
ShiftMask, LockMask, ControlMask, Mod1Mask, Mod2Mask = 1, 2, 4, 8, 16
GrabModeAsync = 1
BadAccess = 10


class Window:
    """One window as read from the server at one moment."""

    def __init__(self, wid, parent, pid, title, viewable, x, y, width, height, embedded_info):
        self.id, self.parent, self.pid, self.title = wid, parent, pid, title
        self.viewable = viewable
        self.x, self.y, self.width, self.height = x, y, width, height
        self.xembed = embedded_info

    @property
    def rect(self):
        return (self.x, self.y, self.width, self.height)

    def __repr__(self):
        return (f"<window 0x{self.id:x} pid={self.pid} {self.title!r} "
                f"{'viewable' if self.viewable else 'hidden'} {self.width}x{self.height}"
                f"+{self.x}+{self.y}>")


class Display:
    def __init__(self, name):
        self.errors = []
        # Kept referenced: Xlib calls it for as long as the process runs.
        self._handler = _ErrorHandler(self._on_error)
        XSetErrorHandler(self._handler)
        self.d = XOpenDisplay(name.encode())
        if not self.d:
            raise RuntimeError(f"cannot open display {name}")
        self.root = XDefaultRootWindow(self.d)
        self._atoms = {}

    def _on_error(self, _display, event):
        self.errors.append(event.contents.error_code)
        return 0

    def close(self):
        if self.d:
            XCloseDisplay(self.d)
            self.d = None

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = XInternAtom(self.d, name.encode(), 0)
        return self._atoms[name]

    def prop(self, wid, name, kind=0):
        """(format, bytes or list of longs) of a property, or None."""
        actual, fmt = c_ulong(), c_int()
        count, after = c_ulong(), c_ulong()
        data = POINTER(c_ubyte)()
        ok = XGetWindowProperty(self.d, wid, self.atom(name), 0, 1 << 20, 0, kind, byref(actual),
                                byref(fmt), byref(count), byref(after), byref(data))
        if ok != 0 or not data:
            return None
        try:
            if actual.value == 0:
                return None
            if fmt.value == 32:
                longs = ctypes.cast(data, POINTER(c_long))
                return [longs[i] & 0xFFFFFFFF for i in range(count.value)]
            if fmt.value == 8:
                return ctypes.string_at(data, count.value)
            return None
        finally:
            XFree(data)

    def cardinals(self, wid, name):
        value = self.prop(wid, name)
        return value if isinstance(value, list) else []

    def title(self, wid):
        for name in ("_NET_WM_NAME", "WM_NAME"):
            value = self.prop(wid, name)
            if isinstance(value, bytes):
                return value.decode("utf-8", "replace")
        return None

    def children(self, wid):
        root, parent = c_ulong(), c_ulong()
        kids, count = POINTER(c_ulong)(), c_uint()
        if not XQueryTree(self.d, wid, byref(root), byref(parent), byref(kids), byref(count)):
            return 0, []
        try:
            return parent.value, [kids[i] for i in range(count.value)]
        finally:
            if kids:
                XFree(kids)

    def parent(self, wid):
        return self.children(wid)[0]

    def attributes(self, wid):
        attrs = XWindowAttributes()
        if not XGetWindowAttributes(self.d, wid, byref(attrs)):
            return None
        return attrs

    def origin(self, wid):
        x, y, child = c_int(), c_int(), c_ulong()
        XTranslateCoordinates(self.d, wid, self.root, 0, 0, byref(x), byref(y), byref(child))
        return x.value, y.value

    def describe(self, wid, parent):
        attrs = self.attributes(wid)
        if attrs is None:
            return None
        pid = self.cardinals(wid, "_NET_WM_PID")
        x, y = self.origin(wid)
        xembed = self.cardinals(wid, "_XEMBED_INFO") or None
        return Window(wid, parent, pid[0] if pid else None, self.title(wid),
                      self._shows(wid, attrs), x, y, attrs.width, attrs.height, xembed)

    def windows(self):
        """Every window of the tree that carries _NET_WM_PID, in stacking order."""
        found, stack = [], [(self.root, 0)]
        while stack:
            wid, parent = stack.pop(0)
            _, kids = self.children(wid)
            for kid in kids:
                if self.cardinals(kid, "_NET_WM_PID"):
                    w = self.describe(kid, wid)
                    if w:
                        found.append(w)
                stack.append((kid, wid))
        XSync(self.d, 0)
        return found

    def descendants(self, wid):
        out, todo = [], [wid]
        while todo:
            _, kids = self.children(todo.pop())
            out.extend(kids)
            todo.extend(kids)
        return out

    def toplevel(self, wid):
        """The child of the root that holds wid (the window manager's frame)."""
        while True:
            parent = self.parent(wid)
            if parent in (0, self.root):
                return wid
            wid = parent

    def painted_above(self, wid):
        """Viewable windows that paint (not input-only) stacked above wid's top level."""
        top = self.toplevel(wid)
        _, order = self.children(self.root)  # bottom to top
        above = []
        for kid in order[order.index(top) + 1:] if top in order else []:
            attrs = self.attributes(kid)
            if attrs and attrs.map_state == IsViewable and attrs.c_class == InputOutput:
                x, y = self.origin(kid)
                above.append((kid, self.title(kid), (x, y, attrs.width, attrs.height)))
        return above

    def active_window(self):
        value = self.cardinals(self.root, "_NET_ACTIVE_WINDOW")
        return value[0] if value else None

    def input_focus(self):
        focus, revert = c_ulong(), c_int()
        XGetInputFocus(self.d, byref(focus), byref(revert))
        return focus.value

    def work_area(self):
        area = self.cardinals(self.root, "_NET_WORKAREA")
        desktop = self.cardinals(self.root, "_NET_CURRENT_DESKTOP")
        i = desktop[0] if desktop else 0
        if len(area) >= 4 * (i + 1):
            return tuple(area[4 * i:4 * i + 4])
        return None

    def request_close(self, wid):
        """Asks the window manager to close a window, as a pager or a window
        list does (_NET_CLOSE_WINDOW): it sends the window WM_DELETE_WINDOW."""
        event = XEvent()
        message = ctypes.cast(byref(event), POINTER(XClientMessageEvent)).contents
        message.type, message.window, message.format = ClientMessage, wid, 32
        message.message_type = self.atom("_NET_CLOSE_WINDOW")
        message.l[0], message.l[1] = 0, 2  # no timestamp; from a pager
        XSendEvent(self.d, self.root, 0, SubstructureNotifyMask | SubstructureRedirectMask,
                   byref(event))
        XSync(self.d, 0)

    def selection_owner(self, name):
        return XGetSelectionOwner(self.d, self.atom(name))

    def viewable(self, wid):
        attrs = self.attributes(wid)
        return bool(attrs) and self._shows(wid, attrs)

    def shape_is_empty(self, wid):
        count, ordering = c_int(), c_int()
        rects = XShapeGetRectangles(self.d, wid, ShapeBounding, byref(count), byref(ordering))
        if rects:
            XFree(rects)
        return count.value == 0

    def _shows(self, wid, attrs):
        """Mapped and not shaped to nothing: a window readied unseen shows nothing."""
        return attrs.map_state == IsViewable and not self.shape_is_empty(wid)
