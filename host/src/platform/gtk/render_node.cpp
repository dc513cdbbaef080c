/*
 * Scans `dri_dir` for any entry whose name begins with "renderD"; a directory that cannot be
 * opened leaves the loop empty, giving false.
 */
#include "platform/gtk/render_node.h"

#include <system_error>

namespace tavix::gtk {

bool gpu_render_node_present(const std::filesystem::path& dri_dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_dir, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace tavix::gtk
