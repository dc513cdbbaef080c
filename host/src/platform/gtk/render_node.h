// Whether the machine has a GPU the webview can draw with.
#pragma once

#include <filesystem>

namespace tavix::gtk {

/// True when `dri_dir` holds a DRM render node ("renderD" and a number), the device
/// through which the web process reaches a GPU. Without one, Mesa composites on its
/// software rasteriser, where each repaint of the page costs tens of milliseconds of CPU.
[[nodiscard]] bool gpu_render_node_present(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace tavix::gtk
