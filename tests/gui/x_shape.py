"""What the X server holds of a window's shape: the parts of it that show (bounding) and that take
the pointer (input), read through the shape extension (libXext), as rows of pixel spans in the
window's own coordinates. A window without a shape of its own answers its whole area."""

import ctypes
import math

BOUNDING = 0  # ShapeBounding
INPUT = 2  # ShapeInput


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def _libraries():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    xext = ctypes.CDLL("libXext.so.6")
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
    return x11, xext


def shape_rows(window_id, kind):
    """{row: [(x0, x1), ...]} of the window's shape of `kind`, spans half-open and merged."""
    x11, xext = _libraries()
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        count = ctypes.c_int()
        ordering = ctypes.c_int()
        rectangles = xext.XShapeGetRectangles(display, window_id, kind, ctypes.byref(count),
                                              ctypes.byref(ordering))
        found = [(rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height)
                 for i in range(count.value)]
        if rectangles:
            x11.XFree(rectangles)
    finally:
        x11.XCloseDisplay(display)
    rows = {}
    for x, y, width, height in found:
        for row in range(y, y + height):
            rows.setdefault(row, []).append((x, x + width))
    return {row: merged(spans) for row, spans in rows.items()}


def merged(spans):
    result = []
    for start, end in sorted(spans):
        if result and start <= result[-1][1]:
            result[-1] = (result[-1][0], max(result[-1][1], end))
        else:
            result.append((start, end))
    return result


def holds(rows, x, y):
    return any(start <= x < end for start, end in rows.get(y, []))


def rounded_rows(left, top, width, height, radius):
    """{row: (x0, x1)}: the pixels whose whole square lies inside a rectangle with rounded
    corners (a pixel of the antialiased edge is not counted)."""
    return _rows(left, top, width, height, radius, whole=True)


def touched_rows(left, top, width, height, radius):
    """{row: (x0, x1)}: the pixels that a rectangle with rounded corners covers at all, however
    little (a pixel of the antialiased edge is counted)."""
    return _rows(left, top, width, height, radius, whole=False)


def _rows(left, top, width, height, radius, whole):
    """The rows of a rectangle with rounded corners: of the pixels wholly inside it when `whole`,
    else of every pixel it touches."""
    radius = max(0.0, min(radius, width / 2, height / 2))
    rows = {}
    for row in range(math.floor(top), math.ceil(top + height)):
        if whole:
            low, high = row, row + 1  # the pixel's top and bottom edges
            if low < top or high > top + height:
                continue
            # In a corner, the row's edge farther from the corner's centre is the narrower.
            upper, lower = low, high
        else:
            low, high = max(row, top), min(row + 1, top + height)
            if high <= low:
                continue
            # In a corner, the row's edge nearer the corner's centre is the wider.
            upper, lower = high, low
        if upper < top + radius:
            reach = top + radius - upper
        elif lower > top + height - radius:
            reach = lower - (top + height - radius)
        else:
            reach = 0.0
        inset = radius - math.sqrt(max(0.0, radius * radius - reach * reach)) if reach else 0.0
        if whole:
            start, end = math.ceil(left + inset), math.floor(left + width - inset)
        else:
            start, end = math.floor(left + inset), math.ceil(left + width - inset)
        if end > start:
            rows[row] = (start, end)
    return rows


def compositing():
    """Whether a compositing manager runs on the display's first screen: without one, a clear
    pixel of a see-through window shows as black."""
    x11, _ = _libraries()
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_WM_CM_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def intersection(first, second):
    """Of two {row: (x0, x1)}."""
    rows = {}
    for row, (start, end) in first.items():
        if row in second:
            low, high = max(start, second[row][0]), min(end, second[row][1])
            if high > low:
                rows[row] = (low, high)
    return rows


def outside(pixels, rows):
    """The pixels of {row: (x0, x1)} that the shape's rows do not hold, as (x, y) pairs."""
    missing = []
    for row, (start, end) in pixels.items():
        covered = start
        for span_start, span_end in rows.get(row, []):
            if span_start <= covered < span_end:
                covered = span_end
        if covered < end:
            missing.extend((x, row) for x in range(covered, end) if not holds(rows, x, row))
    return missing
