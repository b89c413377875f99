#include "dock/dock_geometry.h"

#include <gtest/gtest.h>

namespace tev_desktop_lib::dock {

void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << ", " << p.y << ")"; }
void PrintTo(const DockPlacement& p, std::ostream* out) {
  *out << p.size.width << "x" << p.size.height << " at (" << p.position.x << ", " << p.position.y
       << ")";
}

namespace {

class FakeScreen : public DockScreen {
 public:
  std::optional<WorkArea> pointer_area;  // the monitor under the pointer
  std::optional<WorkArea> window_area;   // the dock's (or main window's) monitor
  std::optional<WindowFrame> frame;

  std::optional<WorkArea> work_area(bool follow_pointer) override {
    if (follow_pointer && pointer_area) return pointer_area;
    return window_area;
  }
  std::optional<WindowFrame> dock_frame() override { return frame; }
};

constexpr WorkArea kLaptop{0, 25, 1440, 875};
constexpr WorkArea kExternal{1440, 0, 2560, 1415};

TEST(DockGeometry, WithoutMonitorInformation) {
  FakeScreen screen;
  std::optional<Point> anchor;
  EXPECT_EQ(initial_dock_position(screen), (Point{1140, 25}));
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Notice),
            (DockPlacement{{412, 96}, {1028, 25}}));
  EXPECT_FALSE(anchor);
  // The collapsed dock reads its own frame, so it stays where it was created.
  screen.frame = WindowFrame{1140, 25, 300, 72, 1};
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Collapsed),
            (DockPlacement{{300, 72}, {1140, 25}}));
  EXPECT_EQ(anchor, (Point{1440, 25}));
}

TEST(DockGeometry, ClampKeepsTheWindowInsideTheWorkArea) {
  struct Case {
    const char* name;
    WorkArea area;
    Point anchor;
    Size size;
    Point expected;
  };
  const Case cases[] = {
      {"fits: right edge at the anchor", kLaptop, {1440, 25}, {300, 72}, {1140, 25}},
      {"narrower than the dock", {100, 0, 200, 800}, {300, 0}, {300, 72}, {100, 0}},
      {"shorter than the dock", {0, 50, 1000, 60}, {1000, 50}, {600, 470}, {400, 50}},
      {"anchor left of the area", kExternal, {1500, 10}, {600, 470}, {1440, 10}},
      {"anchor above the area", kLaptop, {900, 0}, {300, 72}, {600, 25}},
      {"anchor below the area", kLaptop, {900, 880}, {300, 72}, {600, 828}},
      {"anchor right of the area", kLaptop, {5000, 100}, {300, 72}, {1140, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dock_clamp_position(c.area, c.anchor, c.size), c.expected);
  }
}

TEST(DockGeometry, ExpandAndCollapseKeepTheTopRightCorner) {
  FakeScreen screen;
  screen.window_area = kLaptop;
  std::optional<Point> anchor;
  screen.frame = WindowFrame{1000, 200, 300, 72, 1};
  const DockPlacement expanded = plan_dock_resize(screen, anchor, DockSize::Expanded);
  EXPECT_EQ(expanded, (DockPlacement{{600, 470}, {700, 200}}));
  screen.frame = WindowFrame{700, 200, 600, 470, 1};
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Collapsed),
            (DockPlacement{{300, 72}, {1000, 200}}));

  // Physical pixels on a scale-2 monitor are halved.
  screen.frame = WindowFrame{2000, 400, 600, 144, 2};
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Expanded).position, (Point{700, 200}));
  EXPECT_EQ(anchor, (Point{1300, 200}));

  // A failed read falls back to the stored corner, then to the monitor's top-right corner.
  screen.frame.reset();
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Collapsed).position, (Point{1000, 200}));
  anchor.reset();
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Collapsed).position, (Point{1140, 25}));
}

TEST(DockGeometry, NoticeGoesUnderThePointerAndIgnoresTheDraggedCorner) {
  FakeScreen screen;
  screen.window_area = kLaptop;
  screen.pointer_area = kExternal;
  std::optional<Point> anchor;
  screen.frame = WindowFrame{80, 500, 300, 72, 1};  // dragged to the lower left
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Expanded).position, (Point{0, 430}));
  EXPECT_EQ(anchor, (Point{380, 500}));
  EXPECT_EQ(plan_dock_resize(screen, anchor, DockSize::Notice),
            (DockPlacement{{412, 96}, {3588, 0}}));
  EXPECT_EQ(anchor, (Point{380, 500}));
}

}  // namespace
}  // namespace tev_desktop_lib::dock
