// How the web process paints its pages. WebKit rasterises through GL; where the only GL is
// Mesa's software rasteriser (no GPU device, or a display that cannot hand one out, such as a
// virtual or remote X server), every new shader is compiled by LLVM on the CPU and a page's first
// frame costs seconds of processor time. Painting with the CPU there is much quicker.
#pragma once

namespace tev::webview {

struct GraphicsFacts {
  bool render_node = false;             // a DRM render node (/dev/dri/renderD*) exists
  bool display_direct_rendering = false;  // the X display offers DRI3 or DRI2
};

// True where GL can only be the software rasteriser.
bool paint_on_cpu(const GraphicsFacts& facts);

// Reads the facts of this machine and display and, where painting on the CPU is quicker, tells
// WebKit so through its environment switch, unless the person set that switch already. Call it
// before any thread starts: it changes the environment. Answers whether pages paint on the CPU.
bool choose_page_painting();

}  // namespace tev::webview
