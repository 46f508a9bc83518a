"""The few X11 operations the launcher's end-to-end tests need, over ctypes:
find top-level windows by title, ask one to close as a window manager would,
give keys and clicks, and take a screenshot."""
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
_x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]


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

# A window can go away between listing it and asking about it (a dialog that
# closes): Xlib's default handler would end the test on that error.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x.XSetErrorHandler.restype = ctypes.c_void_p
_x.XSetErrorHandler(_ignore_errors)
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
            if not _x.XGetWindowAttributes(self._d, window, ctypes.byref(attributes)):
                continue
            if attributes.map_state == _IS_VIEWABLE and self._title(window) == title:
                found.append((window, attributes.width, attributes.height))
        return found

    def input_focus(self):
        """The window that has the keyboard focus (1 when it follows the pointer, 0 for none)."""
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        _x.XGetInputFocus(self._d, ctypes.byref(window), ctypes.byref(revert))
        return window.value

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


def grab():
    """The whole display now, as a binary PPM image: quick to take, however busy the machine."""
    return subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout


def save(image, path):
    """A grabbed image as a file; its name gives the format."""
    subprocess.run(["convert", "ppm:-", str(path)], input=image, check=True, capture_output=True)


def screenshot(path):
    save(grab(), path)


def region_mean(image, crop):
    """The mean colour (0..1) of an area ("WxH+X+Y") of a grabbed image."""
    width, height = (int(n) for n in image.split(maxsplit=3)[1:3])  # "P6 <width> <height> 255" and the pixels
    pixels = image[len(image) - width * height * 3:]
    w, h, x, y = (int(n) for n in crop.replace("+", "x").split("x"))
    total = 0
    for row in range(y, y + h):
        start = (row * width + x) * 3
        total += sum(pixels[start:start + w * 3])
    return total / (w * h * 3 * 255)


# Input as a player gives it: keys and clicks through the XTEST extension, so the
# page sees real key and pointer events from the server.
_xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_x.XStringToKeysym.restype = ctypes.c_ulong
_x.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x.XKeysymToKeycode.restype = ctypes.c_ubyte
_x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# Characters that type_text sends through a named key, with Shift where needed.
_SHIFTED = set('~!@#$%^&*()_+{}|:"<>?ABCDEFGHIJKLMNOPQRSTUVWXYZ')
_CHAR_KEYS = {" ": "space", "/": "slash", ".": "period", "-": "minus", "_": "underscore", ":": "colon",
              ",": "comma", "~": "asciitilde", "+": "plus", "=": "equal", "'": "apostrophe", '"': "quotedbl",
              "\\": "backslash", "\n": "Return"}


class Input:
    """Keyboard and pointer of the test display."""

    def __init__(self):
        self._d = _x.XOpenDisplay(None)
        if not self._d:
            raise RuntimeError("cannot open the X display")

    def close(self):
        _x.XCloseDisplay(self._d)

    def _keycode(self, name):
        keysym = _x.XStringToKeysym(name.encode())
        code = _x.XKeysymToKeycode(self._d, keysym) if keysym else 0
        if not code:
            raise ValueError(f"no key for {name!r}")
        return code

    def key(self, name, *modifiers, hold=0.03):
        """Presses and releases one key (an X keysym name: "Return", "Down", "a"), with
        modifiers ("Shift_L", "Control_L") held around it."""
        codes = [self._keycode(m) for m in modifiers]
        for code in codes:
            _xtst.XTestFakeKeyEvent(self._d, code, 1, 0)
        code = self._keycode(name)
        _xtst.XTestFakeKeyEvent(self._d, code, 1, 0)
        _x.XSync(self._d, 0)
        time.sleep(hold)
        _xtst.XTestFakeKeyEvent(self._d, code, 0, 0)
        for code in reversed(codes):
            _xtst.XTestFakeKeyEvent(self._d, code, 0, 0)
        _x.XSync(self._d, 0)
        time.sleep(0.03)

    def type_text(self, text):
        for char in text:
            name = _CHAR_KEYS.get(char, char)
            if char in _SHIFTED:
                self.key(name, "Shift_L")
            else:
                self.key(name)

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self._d, -1, int(x), int(y), 0)
        _x.XSync(self._d, 0)

    def click(self, x, y, button=1):
        """A click at screen position (x, y)."""
        self.move(x, y)
        time.sleep(0.05)
        _xtst.XTestFakeButtonEvent(self._d, button, 1, 0)
        _x.XSync(self._d, 0)
        time.sleep(0.03)
        _xtst.XTestFakeButtonEvent(self._d, button, 0, 0)
        _x.XSync(self._d, 0)
        time.sleep(0.05)
