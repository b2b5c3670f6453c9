// The body mesher's settings, which only the (unreached) point drivers set,
// and its face-removing debug dump.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/mesh/mesh.h"
#include "printing/support/base/support_body_mesher.h"

namespace {

using printing::BodyPoint;
using printing::SupportBodyMesher;
using M = SupportBodyMesher;

struct Setting {
  const char* name;
  std::function<void(M&, double)> set;
  std::function<double(const M&)> get;
  double byDefault, value, stored;
};

// The triangles of a binary STL file, nine floats each.
std::vector<std::vector<float>> ReadStl(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<float>> tris;
  if (bytes.size() < 84) return tris;
  uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  EXPECT_EQ(bytes.size(), 84u + 50u * n);
  for (uint32_t t = 0; t < n && 84 + 50 * (t + 1) <= bytes.size(); ++t) {
    std::vector<float> v(9);
    std::memcpy(v.data(), bytes.data() + 84 + 50 * t + 12, 36);
    tris.push_back(v);
  }
  return tris;
}

}  // namespace

// Defaults of a new mesher, and each setter's value read back; the bools and
// the ring count come back as numbers.
TEST(BodyMesherSettings, SettingsTable) {
  const std::vector<Setting> settings = {
      {"tipDiameter", [](M& m, double v) { m.SetTipDiameter(v); }, [](const M& m) { return m.GetTipDiameter(); }, 0.3, 0.5, 0.5},
      {"tipRise", [](M& m, double v) { m.SetTipRise(v); }, [](const M& m) { return m.GetTipRise(); }, 0.2, 0.1, 0.1},
      {"neckLength", [](M& m, double v) { m.SetNeckLength(v); }, [](const M& m) { return m.GetNeckLength(); }, 1.0, 2.5, 2.5},
      {"footDrop", [](M& m, double v) { m.SetFootDrop(v); }, [](const M& m) { return m.GetFootDrop(); }, 0.2, 0.35, 0.35},
      {"upperClearanceLimit", [](M& m, double v) { m.SetUpperClearanceLimit(v); },
       [](const M& m) { return m.GetUpperClearanceLimit(); }, 1.0, 1.5, 1.5},
      {"lowerClearanceLimit", [](M& m, double v) { m.SetLowerClearanceLimit(v); },
       [](const M& m) { return m.GetLowerClearanceLimit(); }, 1.0, 0.5, 0.5},
      {"spareValue", [](M& m, double v) { m.SetSpareValue(v); }, [](const M& m) { return m.GetSpareValue(); }, 0.0, -4, -4},
      {"spareFlag", [](M& m, double v) { m.SetSpareFlag(v != 0); }, [](const M& m) { return double(m.GetSpareFlag()); }, 0, 1, 1},
      {"ringStep", [](M& m, double v) { m.SetRingStep(v); }, [](const M& m) { return m.GetRingStep(); }, 0.6, 0.8, 0.8},
      {"ringCount", [](M& m, double v) { m.SetRingCount(static_cast<int>(v)); },
       [](const M& m) { return m.GetRingCount(); }, 2, 5, 5},
      {"tiltLarge", [](M& m, double v) { m.SetTiltLarge(v); }, [](const M& m) { return m.GetTiltLarge(); }, 20, 30, 30},
      {"tiltSmall", [](M& m, double v) { m.SetTiltSmall(v); }, [](const M& m) { return m.GetTiltSmall(); }, 10, 5, 5},
      {"relocationLength", [](M& m, double v) { m.SetRelocationLength(v); },
       [](const M& m) { return m.GetRelocationLength(); }, 2.0, 3.0, 3.0},
      {"ballDiameter", [](M& m, double v) { m.SetBallDiameter(v); }, [](const M& m) { return m.GetBallDiameter(); }, 0.4, 0.7, 0.7},
      {"crossSize", [](M& m, double v) { m.SetCrossSize(v); }, [](const M& m) { return m.GetCrossSize(); }, -1.0, 0.5, 0.5},
      {"kneeFactor", [](M& m, double v) { m.SetKneeFactor(v); }, [](const M& m) { return m.GetKneeFactor(); }, 1.1, 1.3, 1.3},
      {"minimumDiameter", [](M& m, double v) { m.SetMinimumDiameter(v); },
       [](const M& m) { return m.Params().minimumRadius; }, 0.24, 0.3, 0.3},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    M m;
    EXPECT_DOUBLE_EQ(s.get(m), s.byDefault);
    s.set(m, s.value);
    EXPECT_DOUBLE_EQ(s.get(m), s.stored);
  }
  // The support area value has a getter only; it starts at the area's own default.
  EXPECT_EQ(M().GetSupportAreaValue(), 0.0);
}

// The settings reach the operations that read them: the diameter table is
// matched by rank after each list is sorted on its own, and a cross section
// takes its arm width from the cross size when that is positive.
TEST(BodyMesherSettings, SettingsReachTheirOperations) {
  M m;
  m.SetHeightSteps({30, 10, 20});
  m.SetStepDiameters({0.8, 0.4, 0.6});
  const struct {
    double height, diameter;
  } table[] = {{0, 0.4}, {10, 0.4}, {10.5, 0.6}, {20, 0.6}, {30, 0.8}, {31, 0.8}};
  for (const auto& t : table) {
    double out = -1;
    EXPECT_DOUBLE_EQ(m.DiameterForHeight(5 + t.height, 5, &out), t.diameter) << t.height;
    EXPECT_DOUBLE_EQ(out, t.diameter);
  }

  m.SetKind(1);
  for (const double cross : {-1.0, 0.5}) {
    m.SetCrossSize(cross);
    printing::BodyRingList rings;
    m.AppendSectionRing(BodyPoint(1, 2, 3), rings, 2.0);
    ASSERT_EQ(rings.size(), 1u);
    ASSERT_EQ(rings[0].size(), 12u);
    const double w = cross > 0 ? cross : 2.0 / std::sqrt(10.0);
    EXPECT_NEAR(rings[0][0].x, 1 + w / 2, 1e-12) << cross;
    EXPECT_NEAR(rings[0][0].y, 2 + 1.5 * w, 1e-12) << cross;
    EXPECT_EQ(rings[0][0].z, 3);
  }
}

// Two separate triangles, the first listed twice: with
// the dump on, the file holds the second triangle alone and the caller's
// mesh has lost the first with its vertices; with it off, nothing changes.
TEST(BodyMesherSettings, DumpMeshWithoutFaces) {
  const auto dir = std::filesystem::temp_directory_path() / ("body_mesher_dump_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto twoTriangles = [] {
    core::Mesh mesh;
    for (const BodyPoint& p : {BodyPoint(0, 0, 0), BodyPoint(1, 0, 0), BodyPoint(0, 1, 0), BodyPoint(5, 0, 2),
                               BodyPoint(6, 0, 2), BodyPoint(5, 1, 2)})
      mesh.AddVertex(p);
    mesh.AddFace(0, 1, 2);
    mesh.AddFace(3, 4, 5);
    return mesh;
  };
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    M m;
    m.SetDebugDirectory(dir.string());
    m.Params().debugDump = on;
    core::Mesh mesh = twoTriangles();
    m.DumpMeshWithoutFaces("without", mesh, {0, 0});
    const auto file = dir / "without.stl";
    if (!on) {
      EXPECT_FALSE(std::filesystem::exists(file));
      EXPECT_EQ(mesh.GetFaceCount(), 2u);
      EXPECT_EQ(mesh.GetVertexCount(), 6u);
      continue;
    }
    ASSERT_EQ(mesh.GetFaceCount(), 1u);
    EXPECT_EQ(mesh.GetVertexCount(), 3u);
    for (const BodyPoint& p : mesh.GetVertices()) EXPECT_GE(p.x, 5);
    const auto tris = ReadStl(file);
    ASSERT_EQ(tris.size(), 1u);
    const std::vector<float> expected{5, 0, 2, 6, 0, 2, 5, 1, 2};
    EXPECT_EQ(tris[0], expected);
  }
  std::filesystem::remove_all(dir);
}
