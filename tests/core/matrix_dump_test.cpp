// The core library's diagnostic dump of a 4 x 4 matrix into the core log. The
// expected lines are written out from their format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/image/image.h"
#include "core/log_capture.h"

namespace {

using test_log::CoreLogLines;

TEST(CoreDebugDumps, Matrix4x4InStorageOrder) {
  double values[16];
  for (int k = 0; k < 16; ++k) values[k] = k * 0.5 - 1;
  const core::_Matrix4<double> m(values);
  const std::vector<std::string> expected = {
      "Mat:", "[-1.000000, -0.500000, 0.000000, 0.500000]", "[1.000000, 1.500000, 2.000000, 2.500000]",
      "[3.000000, 3.500000, 4.000000, 4.500000]", "[5.000000, 5.500000, 6.000000, 6.500000]"};
  EXPECT_EQ(CoreLogLines("matrix.log", [&] { core::LogMatrix4x4(m); }), expected);
}

}  // namespace
