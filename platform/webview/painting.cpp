#include "platform/webview/painting.h"

namespace tev::webview {

bool paint_on_cpu(const GraphicsFacts& facts) {
  return !facts.render_node || !facts.display_direct_rendering;
}

}  // namespace tev::webview
