// The layer-image operations no slicing run calls: the vxi difference coding
// through files, the mask merge, the single-path rasterizer and the removal
// of a given-up archive.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/image/image.h"
#include "core/io/wide_path.h"
#include "core/mesh/polyline.h"
#include "printing/slice/bin_handler.h"
#include "printing/slice/layer_rasterizer.h"
#include "printing/slice/mesh_slicer.h"

namespace {

namespace fs = std::filesystem;
using printing::BinHandler;

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("slice_codec_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::wstring Wide(const fs::path& p) { return Utf8ToWidePath(p.string().c_str()); }

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Difference coding through a file: the stored streams follow the hand-worked
// runs, and decoding gives every pixel but the first as its value minus the
// first pixel's, modulo 256 (the first pixel is not carried).
TEST(SliceCodec, DifferenceCodingFilesRoundTrip) {
  struct Case {
    const char* name;
    std::vector<unsigned char> pixels;
    int width, height;
    uint32_t runCount;
    std::vector<unsigned char> values;  // unpacked values stream, when checked
  };
  std::vector<unsigned char> ramp(600);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<unsigned char>(i * 7);
  // A step, then 39999 equal pixels: the run of zero differences splits at
  // 32766.
  std::vector<unsigned char> longRun(40001, 9);
  longRun[0] = 0;
  const std::vector<Case> cases = {
      {"worked", {0, 0, 10, 10, 10, 5, 0, 0}, 8, 1, 5, {0x00, 0x0A, 0x00, 0x05, 0x00}},
      {"firstNotZero", {200, 210, 5, 5, 255}, 5, 1, 5, {}},
      {"ramp", ramp, 30, 20, 0, {}},
      {"longRun", longRun, 40001, 1, 4, {0, 9, 0, 0}},
  };
  const fs::path dir = Scratch("code");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".vxi");
    const int n = static_cast<int>(c.pixels.size());
    ASSERT_TRUE(BinHandler().ExportCodeToFile(Wide(file), c.pixels.data(), n, c.width, c.height));
    const std::string bytes = Slurp(file);
    ASSERT_GE(bytes.size(), BinHandler::kHeaderSize);
    EXPECT_EQ(bytes.compare(0, 8, std::string("VXIBIN\0\0", 8)), 0);
    EXPECT_EQ(bytes[8], 0);   // no gray stream
    EXPECT_EQ(bytes[44], 0);  // difference coding
    EXPECT_EQ(U32(bytes, 28), 0u);
    EXPECT_EQ(bytes.size(), BinHandler::kHeaderSize + U32(bytes, 12) + U32(bytes, 20));
    if (c.runCount) {
      EXPECT_EQ(U32(bytes, 36), c.runCount);
    }
    EXPECT_EQ(U32(bytes, 24), 2 * (U32(bytes, 36) - 1));
    if (!c.values.empty()) {
      std::vector<unsigned char> values(U32(bytes, 16));
      uLongf size = static_cast<uLongf>(values.size());
      const size_t at = BinHandler::kHeaderSize + U32(bytes, 20);
      ASSERT_EQ(uncompress(values.data(), &size, reinterpret_cast<const Bytef*>(bytes.data() + at), U32(bytes, 12)),
                Z_OK);
      EXPECT_EQ(values, c.values);
    }
    EXPECT_TRUE(BinHandler().ReadBinCode(Wide(file)));
    std::vector<unsigned char> back(c.pixels.size(), 0xAB);
    ASSERT_TRUE(BinHandler().ReadBinCode(Wide(file), back.data(), back.size()));
    EXPECT_EQ(back[0], 0xAB);  // not written
    for (size_t i = 1; i < c.pixels.size(); ++i)
      ASSERT_EQ(back[i], static_cast<unsigned char>(c.pixels[i] - c.pixels[0])) << "pixel " << i;
  }
  // A missing file: both readers say so.
  std::vector<unsigned char> out(8, 0);
  EXPECT_FALSE(BinHandler().ReadBinCode(Wide(dir / "absent.vxi")));
  EXPECT_FALSE(BinHandler().ReadBinCode(Wide(dir / "absent.vxi"), out.data(), out.size()));
  fs::remove_all(dir);
}

// 255 wherever either mask is set; other bytes keep their value; a null mask
// is skipped. The image form does the same over the images' bytes.
TEST(SliceCodec, MergeMasksTable) {
  const std::vector<unsigned char> first{0, 3, 0, 0, 1, 0};
  const std::vector<unsigned char> second{0, 0, 7, 0, 1, 0};
  const std::vector<unsigned char> start{5, 5, 5, 0, 0, 200};
  struct Case {
    const unsigned char* a;
    const unsigned char* b;
    std::vector<unsigned char> expected;
  };
  const std::vector<Case> cases = {
      {first.data(), second.data(), {5, 255, 255, 0, 255, 200}},
      {first.data(), nullptr, {5, 255, 5, 0, 255, 200}},
      {nullptr, second.data(), {5, 5, 255, 0, 255, 200}},
      {nullptr, nullptr, start},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<unsigned char> dst = start;
    BinHandler().MergeMasks(dst.data(), dst.size(), cases[k].a, cases[k].b);
    EXPECT_EQ(dst, cases[k].expected);

    core::Image image(3, 2, 1), ia(3, 2, 1), ib(3, 2, 1);
    std::memcpy(image.GetData(), start.data(), 6);
    std::memcpy(ia.GetData(), first.data(), 6);
    std::memcpy(ib.GetData(), second.data(), 6);
    EXPECT_TRUE(BinHandler().MergeMasks(image, 6, cases[k].a ? &ia : nullptr, cases[k].b ? &ib : nullptr));
    EXPECT_EQ(std::vector<unsigned char>(image.GetData(), image.GetData() + 6), cases[k].expected);
  }
  // A count below the buffer leaves the rest alone.
  std::vector<unsigned char> dst = start;
  BinHandler().MergeMasks(dst.data(), 2, first.data(), second.data());
  EXPECT_EQ(dst, (std::vector<unsigned char>{5, 255, 5, 0, 0, 200}));
}

// The single-path rasterizer fills like set 0 of the layer rasterizer: the
// anti-aliased form's values sum to the polygon's area (255 per pixel), the
// solid form lights every pixel the polygon touches, inner pixels are 255 in
// both, and nothing outside the polygon's pixel box is touched.
TEST(SliceCodec, RasterizePathCoversTheArea) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> polygon;  // pixel coordinates
    std::pair<int, int> inside;                      // a pixel well inside
  };
  std::vector<std::pair<double, double>> disc;
  for (int i = 0; i < 64; ++i)
    disc.push_back({32 + 20 * std::cos(i * M_PI / 32), 32 + 20 * std::sin(i * M_PI / 32)});
  const std::vector<Case> cases = {
      {"alignedSquare", {{10, 10}, {30, 10}, {30, 20}, {10, 20}}, {20, 15}},
      {"offsetSquare", {{10.5, 10.25}, {30.5, 10.25}, {30.5, 20.75}, {10.5, 20.75}}, {20, 15}},
      {"clockwiseTriangle", {{5, 5}, {5, 45}, {45, 5}}, {10, 10}},
      {"disc", disc, {32, 32}},
  };
  const int w = 64, h = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double area = 0, minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (size_t i = 0; i < c.polygon.size(); ++i) {
      const auto& p = c.polygon[i];
      const auto& q = c.polygon[(i + 1) % c.polygon.size()];
      area += p.first * q.second - q.first * p.second;
      minX = std::min(minX, p.first), maxX = std::max(maxX, p.first);
      minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
    }
    area = std::fabs(area) / 2;
    printing::RasterGrid grid{w, h, 1.0, 1.0};
    core::Polyline line;
    for (const auto& p : c.polygon) line.AddPoint({p.first, p.second, 0});
    printing::LayerPath path;
    path.AddContour(grid, line);

    std::vector<unsigned char> smooth(w * h, 0), solid(w * h, 0);
    printing::RasterizePath(smooth.data(), path, w, h, true);
    printing::RasterizePath(solid.data(), path, w, h, false);
    double sum = 0;
    int lit = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int i = y * w + x;
        sum += smooth[i] / 255.0;
        lit += solid[i] != 0;
        EXPECT_EQ(solid[i] != 0, smooth[i] != 0) << x << "," << y;
        if (solid[i]) {
          EXPECT_EQ(solid[i], 255);
        }
        const bool inBox = x + 1 > minX && x < maxX && y + 1 > minY && y < maxY;
        if (!inBox) {
          ASSERT_EQ(solid[i], 0) << x << "," << y;
        }
      }
    EXPECT_NEAR(sum, area, 0.01 * area + 1.0);
    EXPECT_GE(lit, area - 1e-9);
    const int in = c.inside.second * w + c.inside.first;
    EXPECT_EQ(smooth[in], 255);
    EXPECT_EQ(solid[in], 255);
  }
  // An empty path draws nothing.
  std::vector<unsigned char> img(w * h, 0);
  printing::RasterizePath(img.data(), printing::LayerPath(), w, h, true);
  EXPECT_EQ(std::count(img.begin(), img.end(), 0), w * h);
}

// The removal of a given-up archive: the file goes; a missing file or an
// empty path leaves no trace and no error.
TEST(SliceCodec, RemoveFileWidePath) {
  const fs::path dir = Scratch("remove");
  const fs::path file = dir / "job \xc3\xa9t\xc3\xa9.zip";  // a non-ASCII name
  std::ofstream(file) << "x";
  ASSERT_TRUE(fs::exists(file));
  printing::RemoveFileWidePath(Wide(file));
  EXPECT_FALSE(fs::exists(file));
  printing::RemoveFileWidePath(Wide(file));
  printing::RemoveFileWidePath(L"");
  EXPECT_TRUE(fs::exists(dir));
  fs::remove_all(dir);
}

}  // namespace
