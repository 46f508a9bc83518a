"""The few X11 operations the launcher's end-to-end tests need, over ctypes:
find top-level windows by title, ask one to close as a window manager would,
and take a screenshot."""
import ctypes
import ctypes.util
import subprocess
import time

_x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
_x.XOpenDisplay.restype = ctypes.c_void_p
_x.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x.XDefaultRootWindow.restype = ctypes.c_ulong
_x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                          ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                          ctypes.POINTER(ctypes.c_uint)]
_x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_x.XFree.argtypes = [ctypes.c_void_p]
_x.XInternAtom.restype = ctypes.c_ulong
_x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_x.XFlush.argtypes = [ctypes.c_void_p]
_x.XCloseDisplay.argtypes = [ctypes.c_void_p]


class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


_x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
_IS_VIEWABLE = 2
_CLIENT_MESSAGE = 33


class Display:
    def __init__(self):
        self._d = _x.XOpenDisplay(None)
        if not self._d:
            raise RuntimeError("no X display")

    def close(self):
        _x.XCloseDisplay(self._d)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not _x.XQueryTree(self._d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                             ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            _x.XFree(children)
        return found

    def _title(self, window):
        name = ctypes.c_char_p()
        if _x.XFetchName(self._d, window, ctypes.byref(name)) and name.value is not None:
            title = name.value.decode("utf-8", "replace")
            _x.XFree(name)
            return title
        return None

    def viewable_windows(self, title):
        """Mapped top-level windows with this title, bottom to top, with their sizes."""
        found = []
        for window in self._children(_x.XDefaultRootWindow(self._d)):
            attributes = _WindowAttributes()
            _x.XGetWindowAttributes(self._d, window, ctypes.byref(attributes))
            if attributes.map_state == _IS_VIEWABLE and self._title(window) == title:
                found.append((window, attributes.width, attributes.height))
        return found

    def request_close(self, window):
        """WM_DELETE_WINDOW, as a window manager sends for a close button."""
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = _x.XInternAtom(self._d, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = _x.XInternAtom(self._d, b"WM_DELETE_WINDOW", 0)
        _x.XSendEvent(self._d, window, 0, 0, ctypes.byref(event))
        _x.XFlush(self._d)


def wait_for_drawing(width, height, timeout):
    """Waits until the centred area of this size holds more than one colour."""
    crop = f"{width}x{height}+{(1920 - width) // 2}+{(1080 - height) // 2}"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        spread = subprocess.run(["import", "-window", "root", "-crop", crop, "-format", "%[fx:standard_deviation]",
                                 "info:"], capture_output=True, text=True).stdout.strip()
        if spread and float(spread) > 0.0:
            return
        time.sleep(0.1)
    raise AssertionError(f"nothing was drawn in the centred {crop} area within {timeout} s")


def screenshot(path):
    subprocess.run(["import", "-window", "root", str(path)], check=True, capture_output=True)
