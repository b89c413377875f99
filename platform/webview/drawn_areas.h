#pragma once

// What the page of a see-through window draws on, as the page itself lays it out: the window
// shows, and takes the pointer, only there, so a click on the clear rest reaches the window
// underneath as what the person sees there suggests.
//
// The page marks each surface it draws (a card, a capsule, a button that stands out of a card, a
// menu) with the attribute data-tev-drawn, also while it is see-through until hovered. A script
// of the shell, in its isolated world, measures the marked elements whenever the page changes or
// moves them and reports their rounded rectangles to the native side. The page's script cannot
// reach that report.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tev::webview {

inline constexpr std::string_view kDrawnAreasHandler = "tevDrawn";

// Whether a surface shows now: a control that its card reveals when hovered or focused is
// marked as drawn while it is still see-through.
enum class DrawnVisibility { Shown, SeeThrough };

// One drawn surface in logical points: a rectangle with rounded corners held at a distance from
// the window's top-right corner, where the page anchors what it draws, so it stays in place
// while the window grows or shrinks around that corner.
struct DrawnArea {
  double right = 0;  // from the window's right edge to the area's
  double top = 0;
  double width = 0;
  double height = 0;
  double corner_radius = 0;
  DrawnVisibility visibility = DrawnVisibility::Shown;
  bool operator==(const DrawnArea&) const = default;
};

// At most this many surfaces are taken from one report; a page draws a handful.
inline constexpr std::size_t kMaxDrawnAreas = 64;

// Runs in the shell's isolated world of a see-through window's top-level app page.
[[nodiscard]] std::string drawn_areas_script();

// The areas of one report: {"width": the page's viewport width, "areas": [{"x", "y", "width",
// "height", "radius", "seeThrough"}, ...]} in CSS pixels from the viewport's top-left corner;
// "seeThrough" (a boolean) may be left out for a surface that shows. Nothing when the report is
// malformed: a non-finite or negative size, a viewport that is not positive, more than
// kMaxDrawnAreas areas.
[[nodiscard]] std::optional<std::vector<DrawnArea>> parse_drawn_areas(std::string_view report);

}  // namespace tev::webview
