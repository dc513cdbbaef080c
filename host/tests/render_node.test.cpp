#include "platform/gtk/render_node.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tavix::gtk {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    bool expected;
  };
  const Case cases[] = {
      {"an empty device folder (a virtual machine without a GPU)", {}, false},
      {"a primary node only: display, not rendering", {"card0"}, false},
      {"a GPU's render node", {"card0", "renderD128"}, true},
      {"a render node beside a folder of links", {"by-path", "renderD129"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& entry : c.entries) std::ofstream(dir.path() / entry) << "";
    EXPECT_EQ(gpu_render_node_present(dir.path()), c.expected) << c.what;
  }
}

TEST(GpuRenderNode, AMissingDeviceFolderMeansNoGpu) {
  testing::TempDir dir;
  EXPECT_FALSE(gpu_render_node_present(dir.path() / "dri"));
}

}  // namespace
}  // namespace tavix::gtk
