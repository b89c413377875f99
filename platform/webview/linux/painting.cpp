// The machine's side of the painting choice: a GPU device node and the X display's extensions.
#include <X11/Xlib.h>
#include <glob.h>

#include <cstdlib>

#include "platform/webview/painting.h"

namespace tev::webview {

namespace {

constexpr const char* kCpuPaintingSwitch = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

bool has_render_node() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// A short connection of its own: the toolkit has not opened the display yet.
bool display_offers_direct_rendering() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  int opcode = 0;
  int event = 0;
  int error = 0;
  const bool direct = XQueryExtension(display, "DRI3", &opcode, &event, &error) == True ||
                      XQueryExtension(display, "DRI2", &opcode, &event, &error) == True;
  XCloseDisplay(display);
  return direct;
}

}  // namespace

bool choose_page_painting() {
  if (const char* set = std::getenv(kCpuPaintingSwitch); set != nullptr) {
    return set[0] != '\0' && set[0] != '0';
  }
  GraphicsFacts facts;
  facts.render_node = has_render_node();
  facts.display_direct_rendering = facts.render_node && display_offers_direct_rendering();
  if (!paint_on_cpu(facts)) return false;
  setenv(kCpuPaintingSwitch, "1", 0);
  return true;
}

}  // namespace tev::webview
