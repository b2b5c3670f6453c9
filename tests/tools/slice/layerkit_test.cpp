/*
 * Checks two library pieces through their public calls: the lit area that CalculateQIndex finds in
 * a grey layer image, and the peel, edge flood and density data that ReadPP loads from a package.
 * The area is compared with hand-worked values, then with a reference built from OpenCV's resize
 * and threshold. The package test writes its input with Package into a temporary folder, reads it
 * back and queries the resulting object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/libs/jobres/jobres_fixtures.h"
#include "libs/layer/q_index.h"
#include "libs/layer/techbag.h"

namespace {

using jobres_test::TempDir;

TEST(QIndex, LitAreaInSquareMillimetres) {
  struct Case {
    const char* label;
    cv::Rect lit;  // on a 400 x 400 image, 0.1 mm pixels
    int value;
    double scale;
    double area;
    double pixelSize = 0.1;
    // Zero stands for square pixels: rows that leave it out still expect pixelSize to count both
    // ways.
    double pixelSizeY = 0.0;
  };
  const double nan = std::nan("");
  // At scale 0.125 the 80 x 80 square becomes 10 x 10 cells of 0.8 mm a side, so 100 x 0.64 = 64
  // mm²; with 0.2 mm in y a cell is 0.8 x 1.6 mm and the sum is 128.
  const Case cases[] = {
      {"black layer", {}, 0, 0.125, 0.0},
      {"80 x 80 px square on whole cells", {80, 80, 80, 80}, 255, 0.125, 64.0},
      {"grey below the threshold", {80, 80, 80, 80}, 100, 0.125, 0.0},
      {"full scale", {10, 10, 30, 20}, 200, 1.0, 6.0},
      {"scale 0 refused", {80, 80, 80, 80}, 255, 0.0, 0.0},
      {"pixels of 0.1 x 0.2 mm", {80, 80, 80, 80}, 255, 0.125, 128.0, 0.1, 0.2},
      {"pixel size 0 refused", {80, 80, 80, 80}, 255, 0.125, 0.0, 0.0},
      {"pixel size NaN refused", {80, 80, 80, 80}, 255, 0.125, 0.0, nan},
      {"negative pixel size refused", {80, 80, 80, 80}, 255, 0.125, 0.0, -0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    cv::Mat image(400, 400, CV_8UC1, cv::Scalar(0));
    if (c.lit.area() > 0) image(c.lit).setTo(c.value);
    CA::QIndexParam param;
    param.pixelSize = c.pixelSize;
    param.pixelSizeY = c.pixelSizeY;
    param.scale = c.scale;
    // Starts at a value that no row expects, so a refused call must itself write 0 to pass.
    double out = -99.0;
    EXPECT_EQ(CA::CalculateQIndex(image, param, out), c.area > 0.0);
    EXPECT_NEAR(out, c.area, 1e-9);
  }
}

TEST(QIndex, BlockCountAgreesWithTheAreaReduction) {
  // Random grey levels around the threshold, whole 8 x 8 blocks and sides
  // that are not: the count equals the lit cells of OpenCV's INTER_AREA.
  cv::RNG rng(7);
  for (const cv::Size size : {cv::Size(256, 128), cv::Size(200, 96), cv::Size(203, 97)}) {
    for (double scale : {0.125, 0.25, 0.5}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " at " + std::to_string(scale));
      cv::Mat image(size, CV_8UC1);
      rng.fill(image, cv::RNG::UNIFORM, 96, 160);
      image(cv::Rect(0, 0, 64, 32)).setTo(255);
      image(cv::Rect(64, 32, 16, 16)).setTo(127);  // exactly below the threshold
      // Half black, half white: a block mean of exactly 127.5 at every scale.
      image(cv::Rect(80, 32, 16, 16)).setTo(0);
      for (int x = 80; x < 96; x += 2) image(cv::Rect(x, 32, 1, 16)).setTo(255);
      cv::Mat reduced, lit;
      cv::resize(image, reduced, cv::Size(), scale, scale, cv::INTER_AREA);
      cv::threshold(reduced, lit, 127, 255, cv::THRESH_BINARY);
      CA::QIndexParam param;
      param.pixelSize = 1.0;
      param.scale = scale;
      double out = 0.0;
      CA::CalculateQIndex(image, param, out);
      // With 1 mm pixels a cell covers 1 / scale² mm², so multiplying by scale² turns the area
      // back into a cell count: at 0.125 each lit cell adds 64, and 64 x 0.015625 = 1.
      EXPECT_DOUBLE_EQ(out * scale * scale, cv::countNonZero(lit));
    }
  }
}

jobres_test::TechbagFiles Package(const std::string& modes, bool density) {
  jobres_test::TechbagFiles files;
  files.config = jobres_test::ConfigText("", modes);
  // The braces left open here are closed by the last piece: Info, BasicStrategy and the root with
  // a density, the last two without one.
  const std::string normal = std::string(R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100)") +
                             (density ? R"(,"Info":{"Density":1.5}}})" : "}}");
  files.strategies = {{"normal.json", jobres_test::StoredOld(normal)}};
  return files;
}

TEST(Techbag, ModesPeelAndDensity) {
  TempDir dir;
  jobres_test::ConsoleCapture console;
  jobres_test::WriteTechbag(dir / "two.pp",
                            Package("[OperatingMode-1]\npeelMode=2\nnAdaptive=1\nnEdgeFlood=0\n"
                                    "[OperatingMode-2]\npeelMode=1\nnAdaptive=1\nnEdgeFlood=0\n",
                                    true));
  std::shared_ptr<CA::Techbag_2_0> bag;
  ASSERT_TRUE(CA::ReadPP(dir / "two.pp", bag));
  ASSERT_NE(bag, nullptr);
  std::vector<int> modes;
  EXPECT_TRUE(bag->GetOperatingModeArray(modes));
  EXPECT_EQ(modes, (std::vector<int>{1, 2}));
  // Mode numbers count from 1. Mode 1 carries peelMode=2 and has M peel on, mode 2 carries
  // peelMode=1 and has it off; 0 and 3 fall outside and throw.
  EXPECT_TRUE(bag->MPeelModeEnable(1));
  EXPECT_FALSE(bag->MPeelModeEnable(2));
  EXPECT_THROW(bag->MPeelModeEnable(0), std::out_of_range);
  EXPECT_THROW(bag->MPeelModeEnable(3), std::out_of_range);
  CA::Techbag_2_0::EdgeFloodInfo flood;
  EXPECT_FALSE(bag->GetEdgeFloodInfo(1, flood));  // edge flood off
  double density = 0.0;
  EXPECT_TRUE(bag->GetDensity(density));
  EXPECT_DOUBLE_EQ(density, 1.5);

  // Without operating modes the package is read with M peel off; without a
  // density there is none.
  jobres_test::WriteTechbag(dir / "none.pp", Package("", false));
  std::shared_ptr<CA::Techbag_2_0> plain;
  ASSERT_TRUE(CA::ReadPP(dir / "none.pp", plain));
  // modes still holds {1, 2} from the first package, so the empty check below shows that the
  // failed call clears it.
  EXPECT_FALSE(plain->GetOperatingModeArray(modes));
  EXPECT_TRUE(modes.empty());
  EXPECT_FALSE(plain->GetDensity(density));

  // An unreadable package leaves the pointer alone.
  jobres_test::WriteFile(dir / "bad.pp", "not a package");
  std::shared_ptr<CA::Techbag_2_0> untouched;
  EXPECT_FALSE(CA::ReadPP(dir / "bad.pp", untouched));
  EXPECT_EQ(untouched, nullptr);
}

}  // namespace
