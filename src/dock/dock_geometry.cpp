#include "dock/dock_geometry.h"

#include <algorithm>

namespace tev_desktop_lib::dock {
namespace {

Point top_right(const std::optional<WorkArea>& area) {
  if (!area) return kFallbackAnchor;
  return {area->x + area->width, area->y};
}

Point place(const std::optional<WorkArea>& area, Point anchor, Size size) {
  if (area) return dock_clamp_position(*area, anchor, size);
  return {anchor.x - size.width, anchor.y};
}

}  // namespace

Size dock_size(DockSize size) {
  switch (size) {
    case DockSize::Notice:
      return {412, 96};
    case DockSize::Expanded:
      return {600, 470};
    case DockSize::Collapsed:
      break;
  }
  return {300, 72};
}

Point dock_clamp_position(const WorkArea& area, Point anchor, Size size) {
  const double x = std::min(std::max(anchor.x - size.width, area.x),
                            std::max(area.x, area.x + area.width - size.width));
  const double y =
      std::min(std::max(anchor.y, area.y), std::max(area.y, area.y + area.height - size.height));
  return {x, y};
}

Point initial_dock_position(DockScreen& screen) {
  const Point anchor = top_right(screen.work_area(true));
  return place(screen.work_area(true), anchor, dock_size(DockSize::Collapsed));
}

DockPlacement plan_dock_resize(DockScreen& screen, std::optional<Point>& stored_anchor,
                               DockSize size) {
  Point anchor;
  if (size == DockSize::Notice) {
    anchor = top_right(screen.work_area(true));
  } else if (const auto frame = screen.dock_frame(); frame && frame->scale > 0) {
    anchor = {(frame->x + frame->width) / frame->scale, frame->y / frame->scale};
    stored_anchor = anchor;
  } else if (stored_anchor) {
    anchor = *stored_anchor;
  } else {
    anchor = top_right(screen.work_area(false));
  }
  const Size dimensions = dock_size(size);
  return {dimensions, place(screen.work_area(size == DockSize::Notice), anchor, dimensions)};
}

}  // namespace tev_desktop_lib::dock
