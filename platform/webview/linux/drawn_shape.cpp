// The surfaces a see-through window's page draws, as the window's shape: a click on the clear
// rest reaches the window underneath, as what the person sees there suggests.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <vector>

#include "platform/webview/linux/gtk_shell.h"

namespace tev::webview::linux_gtk {

namespace {

constexpr const char* kAreasKey = "tev-drawn-areas";

// A rounded rectangle as rows of pixels: each row of the corners is inset to the pixels whose
// centres lie within the corner's circle, the rows between them span the whole width.
void add_rounded(cairo_region_t* region, int x, int y, int width, int height, double radius) {
  if (width <= 0 || height <= 0) return;
  const int rows = static_cast<int>(std::ceil(std::min(radius, std::min(width, height) / 2.0)));
  for (int row = 0; row < rows; ++row) {
    const double from_centre = rows - row - 0.5;
    const int inset = static_cast<int>(
        std::lround(rows - std::sqrt(std::max(0.0, rows * rows - from_centre * from_centre))));
    const cairo_rectangle_int_t top{x + inset, y + row, width - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{x + inset, y + height - 1 - row, width - 2 * inset, 1};
    cairo_region_union_rectangle(region, &top);
    cairo_region_union_rectangle(region, &bottom);
  }
  const cairo_rectangle_int_t middle{x, y + rows, width, height - 2 * rows};
  if (middle.height > 0) cairo_region_union_rectangle(region, &middle);
}

// The window's outline, set on the X window behind GDK's back. Given to GDK, the outline also
// limits GDK's painting, and the web view's content then shows only in the outline's rows
// mirrored top to bottom: the rows from the outline's top down to the window's height less the
// outline's bottom stay empty.
void set_outline(GtkWidget* widget, const cairo_region_t* region) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
  // The X window counts device pixels, the region logical points.
  const int scale = gdk_window_get_scale_factor(native);
  std::vector<XRectangle> rectangles;
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
    cairo_rectangle_int_t rectangle;
    cairo_region_get_rectangle(region, i, &rectangle);
    rectangles.push_back({static_cast<short>(rectangle.x * scale),
                          static_cast<short>(rectangle.y * scale),
                          static_cast<unsigned short>(rectangle.width * scale),
                          static_cast<unsigned short>(rectangle.height * scale)});
  }
  XShapeCombineRectangles(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), ShapeBounding, 0, 0,
                          rectangles.data(), static_cast<int>(rectangles.size()), ShapeSet,
                          Unsorted);
}

void apply(GtkWidget* widget) {
  const auto* areas =
      static_cast<const std::vector<DrawnArea>*>(g_object_get_data(G_OBJECT(widget), kAreasKey));
  if (areas == nullptr) return;
  int window_width = 0;
  int window_height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &window_width, &window_height);
  const cairo_rectangle_int_t whole{0, 0, window_width, window_height};
  // Only a compositor with a window of an alpha channel keeps a clear pixel clear; otherwise the
  // X server shows every pixel inside the outline as the window paints it, a clear one as black,
  // and lets the window take the pointer only inside its outline, whatever its input shape says.
  // There a see-through surface (a corner button that its card's hover reveals) is left out until
  // the page shows it, or it would show as a black blot; with clear pixels it stays in, and takes
  // the pointer where it will show.
  const bool keeps_clear = gdk_screen_is_composited(gtk_widget_get_screen(widget)) &&
                           gdk_visual_get_depth(gtk_widget_get_visual(widget)) == 32;
  cairo_region_t* region = cairo_region_create();
  for (const DrawnArea& area : *areas) {
    if (area.visibility == DrawnVisibility::SeeThrough && !keeps_clear) continue;
    // Whole pixels that hold all of the area.
    const double left = window_width - area.right - area.width;
    const int x = static_cast<int>(std::floor(left));
    const int y = static_cast<int>(std::floor(area.top));
    const int width = static_cast<int>(std::ceil(left + area.width)) - x;
    const int height = static_cast<int>(std::ceil(area.top + area.height)) - y;
    add_rounded(region, x, y, width, height, area.corner_radius);
  }
  cairo_region_intersect_rectangle(region, &whole);
  gtk_widget_input_shape_combine_region(widget, region);
  // The window's outline too: a reparenting window manager (openbox) gives its frame the client's
  // outline but not its input shape, so with the input shape alone the frame takes the clicks.
  set_outline(widget, region);
  cairo_region_destroy(region);
}

void on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer) { apply(widget); }
void on_realize(GtkWidget* widget, gpointer) { apply(widget); }
void on_composited_changed(GtkWidget* widget, GdkScreen*) { apply(widget); }

}  // namespace

void set_drawn_areas(GtkWidget* widget, std::vector<DrawnArea> areas) {
  const bool first = g_object_get_data(G_OBJECT(widget), kAreasKey) == nullptr;
  g_object_set_data_full(G_OBJECT(widget), kAreasKey, new std::vector<DrawnArea>(std::move(areas)),
                         [](gpointer data) { delete static_cast<std::vector<DrawnArea>*>(data); });
  if (first) {
    // The areas keep their distance from the top-right corner as the window grows or shrinks.
    g_signal_connect(widget, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
    // The outline goes on the X window, which exists once the window is realized.
    g_signal_connect(widget, "realize", G_CALLBACK(on_realize), nullptr);
    // A compositor that starts or ends changes what a see-through surface would show.
    g_signal_connect_object(gtk_widget_get_screen(widget), "composited-changed",
                            G_CALLBACK(on_composited_changed), widget, G_CONNECT_SWAPPED);
  }
  apply(widget);
}

}  // namespace tev::webview::linux_gtk
