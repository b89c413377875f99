#include "platform/webview/drawn_areas.h"

#include <gtest/gtest.h>

#include <string>

namespace tev::webview {
namespace {

using Areas = std::vector<DrawnArea>;

// A report names surfaces from the viewport's left edge; the window keeps them at their distance
// from its right edge, where the page anchors them.
TEST(DrawnAreas, ReportsBecomeAreasHeldFromTheTopRightCorner) {
  struct Case {
    const char* report;
    std::optional<Areas> areas;
  } cases[] = {
      {R"({"width":412,"areas":[{"x":16,"y":12,"width":380,"height":64,"radius":16},)"
       R"({"x":9.5,"y":5,"width":20,"height":20,"radius":10}]})",
       Areas{{16, 12, 380, 64, 16}, {382.5, 5, 20, 20, 10}}},
      // A corner button that shows only once its card is hovered is told apart.
      {R"({"width":412,"areas":[{"x":16,"y":12,"width":380,"height":64,"radius":16,)"
       R"("seeThrough":false},{"x":8,"y":4,"width":20,"height":20,"radius":10,)"
       R"("seeThrough":true}]})",
       Areas{{16, 12, 380, 64, 16}, {384, 4, 20, 20, 10, DrawnVisibility::SeeThrough}}},
      {R"({"width":300,"areas":[{"x":1,"y":1,"width":10,"height":10,"radius":0,)"
       R"("seeThrough":"yes"}]})",
       std::nullopt},
      // Nothing drawn: nothing shows.
      {R"({"width":300,"areas":[]})", Areas{}},
      // A menu still placed above the viewport before it is positioned is kept as it is; the
      // window cuts it to its own bounds.
      {R"({"width":600,"areas":[{"x":400,"y":-300,"width":180,"height":120,"radius":10}]})",
       Areas{{20, -300, 180, 120, 10}}},
      {R"({"width":0,"areas":[]})", std::nullopt},
      {R"({"width":300})", std::nullopt},
      {R"({"width":300,"areas":{}})", std::nullopt},
      {R"({"width":300,"areas":[{"x":1,"y":1,"width":-1,"height":1,"radius":0}]})", std::nullopt},
      {R"({"width":300,"areas":[{"x":1,"y":1,"width":10,"height":10}]})", std::nullopt},
      {R"({"width":300,"areas":[{"x":"1","y":1,"width":10,"height":10,"radius":0}]})",
       std::nullopt},
      {R"({"width":300,"areas":[{"x":1e300,"y":1,"width":10,"height":10,"radius":0}]})",
       std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"width":300,"areas":[)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(parse_drawn_areas(c.report), c.areas);
  }
}

TEST(DrawnAreas, AReportOfMoreSurfacesThanAPageDrawsIsRefused) {
  auto report = [](std::size_t count) {
    std::string text = R"({"width":300,"areas":[)";
    for (std::size_t i = 0; i < count; ++i) {
      text += std::string(i ? "," : "") + R"({"x":0,"y":0,"width":1,"height":1,"radius":0})";
    }
    return text + "]}";
  };
  ASSERT_TRUE(parse_drawn_areas(report(kMaxDrawnAreas)));
  EXPECT_EQ(parse_drawn_areas(report(kMaxDrawnAreas))->size(), kMaxDrawnAreas);
  EXPECT_FALSE(parse_drawn_areas(report(kMaxDrawnAreas + 1)));
}

}  // namespace
}  // namespace tev::webview
