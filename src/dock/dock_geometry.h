#pragma once

// Where the recorder dock goes and how big it is. Plain arithmetic over what the windowing
// system reports, so every placement rule is testable without a display. All values are logical
// points: physical pixels divided by the monitor's scale factor, origin at the top-left corner
// of the primary display, y growing downwards, a window's position being its top-left corner.
#include <optional>

namespace tev_desktop_lib::dock {

enum class DockSize { Notice = 0, Collapsed = 1, Expanded = 2 };

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct WorkArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The dock window's frame as the windowing system reports it, in physical pixels.
struct WindowFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// What placement needs of the windowing system; every read may fail. Main thread only.
class DockScreen {
 public:
  virtual ~DockScreen() = default;
  // The work area of the monitor the dock belongs on: the one under the pointer when asked to
  // follow it (falling back to the window's own monitor), else the dock's (or main window's)
  // monitor, else the primary one.
  [[nodiscard]] virtual std::optional<WorkArea> work_area(bool follow_pointer) = 0;
  [[nodiscard]] virtual std::optional<WindowFrame> dock_frame() = 0;
};

// Used when no monitor tells us where its top-right corner is.
inline constexpr Point kFallbackAnchor{1440, 25};

[[nodiscard]] Size dock_size(DockSize size);

// The top-left corner that keeps a window of the given size inside the area, with its right edge
// at the anchor when it fits; never left of or above the area.
[[nodiscard]] Point dock_clamp_position(const WorkArea& area, Point anchor, Size size);

// Where a new (collapsed) dock window is created.
[[nodiscard]] Point initial_dock_position(DockScreen& screen);

struct DockPlacement {
  Size size;
  Point position;
  bool operator==(const DockPlacement&) const = default;
};

// Size and position for a resize. Collapsing and expanding keep the dock's top-right corner
// (stored_anchor remembers it, also across a failed read); a notice always goes to the top-right
// corner of the display under the pointer and leaves stored_anchor alone.
[[nodiscard]] DockPlacement plan_dock_resize(DockScreen& screen,
                                             std::optional<Point>& stored_anchor, DockSize size);

}  // namespace tev_desktop_lib::dock
