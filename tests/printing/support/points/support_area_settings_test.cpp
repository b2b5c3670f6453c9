// Settings of the support area that the support tool leaves at their
// defaults, seen through the getters the record has and through the stages
// that read them, and the two debug wrappers no stage calls.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/points/support_area.h"
#include "tests/printing/support/points/support_fixtures.h"

namespace {

using printing::SupportArea;
using printing::SupportCandidate;
using V3 = core::_Vector3<double>;
using A = SupportArea;

struct Setting {
  const char* name;
  std::function<void(A&, double)> set;
  std::function<double(const A&)> get;
  double byDefault, value;
};

SupportCandidate Candidate(double x, double topZ, double footZ, int type, bool keep = false) {
  SupportCandidate c;
  c.topPoint = V3(x, 0, topZ);
  c.footPoint = V3(x, 0, footZ);
  c.direction = V3(0, 0, -1);
  c.type = type;
  c.keep = keep;
  return c;
}

// The corner points of a binary STL file, three per triangle.
std::vector<V3> StlCorners(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<V3> corners;
  if (bytes.size() < 84) return corners;
  uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 80, 4);
  EXPECT_EQ(bytes.size(), 84u + 50u * n);
  for (uint32_t t = 0; t < n && 84 + 50 * (t + 1) <= bytes.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      float v[3];
      std::memcpy(v, bytes.data() + 84 + 50 * t + 12 + 12 * k, 12);
      corners.emplace_back(v[0], v[1], v[2]);
    }
  return corners;
}

}  // namespace

// Defaults of a new record and the value each setter stores.
TEST(SupportAreaSettings, SettingsTable) {
  const std::vector<Setting> settings = {
      {"maxNormalAngle", [](A& a, double v) { a.SetMaxNormalAngle(v); }, [](const A& a) { return a.GetMaxNormalAngle(); }, 60, 45},
      {"manualDriverParameter", [](A& a, double v) { a.SetManualDriverParameter(v); },
       [](const A& a) { return a.GetManualDriverParameter(); }, 0, 0.8},
      {"hangingEdge", [](A& a, double v) { a.SetHangingEdge(v != 0); }, [](const A& a) { return double(a.GetHangingEdge()); }, 1, 0},
      {"localLowestPoint", [](A& a, double v) { a.SetLocalLowestPoint(v != 0); },
       [](const A& a) { return double(a.GetLocalLowestPoint()); }, 1, 0},
      {"localLowerPointFace", [](A& a, double v) { a.SetLocalLowerPointFace(v != 0); },
       [](const A& a) { return double(a.GetLocalLowerPointFace()); }, 1, 0},
      {"lowestPointEnhancementHeight", [](A& a, double v) { a.SetLowestPointEnhancementHeight(v); },
       [](const A& a) { return a.GetLowestPointEnhancementHeight(); }, 1.0, 2.5},
      {"edgeRegionSpacing", [](A& a, double v) { a.SetEdgeRegionSpacing(v); },
       [](const A& a) { return a.GetEdgeRegionSpacing(); }, 0.0, 1.5},
      {"heightTolerance", [](A& a, double v) { a.SetHeightTolerance(v); }, [](const A& a) { return a.GetHeightTolerance(); },
       std::nextafter(0.0001, 0.0), 0.002},
      {"cosineTolerance", [](A& a, double v) { a.SetCosineTolerance(v); }, [](const A& a) { return a.GetCosineTolerance(); },
       std::nextafter(0.05, 0.0), 0.01},
      {"distanceTolerance", [](A& a, double v) { a.SetDistanceTolerance(v); },
       [](const A& a) { return a.GetDistanceTolerance(); }, 0.05, 0.2},
      {"minAuxiliarySurfaceArea", [](A& a, double v) { a.SetMinAuxiliarySurfaceArea(v); },
       [](const A& a) { return a.GetMinAuxiliarySurfaceArea(); }, 2.0, 3.5},
      {"enhancedAngle", [](A& a, double v) { a.SetEnhancedAngle(v); }, [](const A& a) { return a.GetEnhancedAngle(); }, 70, 80},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    A a;
    EXPECT_EQ(s.get(a), s.byDefault);
    s.set(a, s.value);
    EXPECT_EQ(s.get(a), s.value);
  }
}

// The part mesh pointers and the second list are the caller's to set; the
// list is a copy, and clearing the per-part state keeps all three.
TEST(SupportAreaSettings, PartMeshesSurviveClearResults) {
  A a;
  EXPECT_EQ(a.GetPartMesh(), nullptr);
  EXPECT_EQ(a.GetPartMesh2(), nullptr);
  core::Mesh first = support_test::Box(V3(0, 0, 0), V3(1, 1, 1)), second = support_test::Box(V3(0, 0, 0), V3(2, 2, 2));
  a.SetPartMesh(&first);
  a.SetPartMesh2(&second);
  std::vector<core::Mesh> list{first, second};
  a.SetPartMeshes2(list);
  list.clear();
  a.SetPartMeshes2(a.GetPartMeshes2());  // its own list: nothing to do
  a.ClearResults();
  EXPECT_EQ(a.GetPartMesh(), &first);
  EXPECT_EQ(a.GetPartMesh2(), &second);
  ASSERT_EQ(a.GetPartMeshes2().size(), 2u);
  EXPECT_EQ(a.GetPartMeshes2()[1].GetFaceCount(), second.GetFaceCount());
  EXPECT_EQ(a.GetPartMeshes2()[1].GetBoundingBox().max.x, 2.0);
  EXPECT_TRUE(a.GetPartMeshes().empty());
}

// The small-vertex filter drops candidates shorter than the minimum support
// length; the final filter keeps type 4 among the main points only when
// asked, and thins type 5 at internalFilterRatio x internalSupportSpacing.
TEST(SupportAreaSettings, FilterSettingsTable) {
  struct Case {
    const char* name;
    std::function<void(A&)> configure;
    std::vector<SupportCandidate> input;
    bool small;  // run the small-vertex filter, otherwise the final one
    std::vector<double> keptX;
  };
  const std::vector<SupportCandidate> lengths{Candidate(0, 5, 4.95, 0), Candidate(1, 5, 4.8, 0), Candidate(2, 5, 4.5, 0)};
  // Type 5 points 2 mm apart: closer than 0.6 x 4 mm, not closer than 0.4 x 4 mm.
  const std::vector<SupportCandidate> fives{Candidate(0, 5, 0, 5), Candidate(2, 5, 0, 5)};
  const std::vector<SupportCandidate> withFour{Candidate(0, 5, 0, 0), Candidate(10, 5, 0, 4)};
  const std::vector<Case> cases = {
      {"defaultLength", [](A&) {}, lengths, true, {1, 2}},
      {"longerMinimum", [](A& a) { a.SetMinSupportLength(0.3); }, lengths, true, {2}},
      {"noMinimum", [](A& a) { a.SetMinSupportLength(0); }, lengths, true, {0, 1, 2}},
      {"typeFourDropped", [](A&) {}, withFour, false, {0}},
      {"typeFourKept", [](A& a) { a.SetFilterType4Points(true); }, withFour, false, {0, 10}},
      {"fivesDefaultRatio", [](A&) {}, fives, false, {0}},
      {"fivesSmallerRatio", [](A& a) { a.SetInternalFilterRatio(0.4); }, fives, false, {0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    A a;
    c.configure(a);
    a.GetSupportPoints() = c.input;
    if (c.small) a.FilterSmallVertices();
    else a.FilterAllVertices();
    std::vector<double> xs;
    for (const SupportCandidate& s : a.GetSupportPoints()) xs.push_back(s.topPoint.x);
    EXPECT_EQ(xs, c.keptX);
  }
}

// Simple mode switches the auxiliary surface stage and the lowest point
// enhancement off for the run, and they stay off in the record.
TEST(SupportAreaSettings, SimpleModeClearsTwoStages) {
  for (const bool simple : {false, true}) {
    SCOPED_TRACE(simple);
    core::Mesh mesh = support_test::Box(V3(0, 0, 5), V3(6, 4, 7));
    A a;
    a.SetParallelTimes(2);
    a.SetSimpleMode(simple);
    core::MeshRayTree tree;
    tree.Build(mesh);
    a.SetMesh(&mesh);
    a.SupportAreaPipeline(&tree);
    EXPECT_FALSE(a.GetSupportPoints().empty());
    EXPECT_EQ(a.GetAuxiliaryFace(), !simple);
    EXPECT_EQ(a.GetLowestPointEnhancement(), !simple);
  }
}

// Three edges along x then one turning to y: the wrapper merges as the
// pairwise merge does and dumps the edge ends before and each merged edge after.
TEST(SupportAreaSettings, DebugMergeParallelEdgesDumps) {
  const auto dir = std::filesystem::temp_directory_path() / ("support_area_merge_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  core::Mesh mesh;
  for (const V3& p : {V3(0, 0, 0), V3(1, 0, 0), V3(2, 0, 0), V3(2, 1, 0), V3(3, 0, 0)}) mesh.AddVertex(p);
  mesh.AddFace(0, 1, 3);
  const std::vector<core::Mesh::Edge> edges{{0, 1}, {1, 2}, {2, 3}, {2, 4}};
  const std::vector<printing::IndexList> faces{{10}, {11}, {12}, {13}};

  A plain;
  plain.SetMesh(&mesh);
  std::vector<core::Mesh::Edge> e1 = edges, r1;
  std::vector<printing::IndexList> f1 = faces;
  plain.MergeParallelEdgesPairwise(e1, r1, f1);

  A dumping;
  dumping.SetMesh(&mesh);
  dumping.SetDebugDump(true, dir.string() + "/");
  std::vector<core::Mesh::Edge> e2 = edges, r2;
  std::vector<printing::IndexList> f2 = faces;
  dumping.DebugMergeParallelEdges(e2, r2, f2);
  EXPECT_EQ(r2, r1);
  EXPECT_EQ(f2, f1);
  ASSERT_EQ(r2.size(), 2u);  // 0-1-2-4 along x, and 2-3

  const std::vector<V3> before = StlCorners(dir / "PointList.stl");
  ASSERT_EQ(before.size(), 3 * 2 * edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(before[6 * i], mesh.GetVertex(edges[i].first));
    EXPECT_EQ(before[6 * i + 3], mesh.GetVertex(edges[i].second));
  }
  for (std::size_t i = 0; i < r2.size(); ++i) {
    const std::vector<V3> after = StlCorners(dir / ("TempPointList2_" + std::to_string(i) + ".stl"));
    ASSERT_EQ(after.size(), 6u) << i;
    EXPECT_EQ(after[0], mesh.GetVertex(r2[i].first));
    EXPECT_EQ(after[3], mesh.GetVertex(r2[i].second));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "TempPointList2_2.stl"));

  // Without the switch the wrapper writes nothing.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<core::Mesh::Edge> e3 = edges, r3;
  std::vector<printing::IndexList> f3 = faces;
  plain.DebugMergeParallelEdges(e3, r3, f3);
  EXPECT_EQ(r3, r1);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

// The faces whose normal lies within 20 degrees of straight down: of a box
// whose bottom is tilted 15 degrees about x, the two bottom triangles.
TEST(SupportAreaSettings, DebugWriteDownFacingFaces) {
  const auto dir = std::filesystem::temp_directory_path() / ("support_area_down_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Face");
  for (const double tilt : {15.0, 25.0}) {
    SCOPED_TRACE(tilt);
    core::Mesh mesh = support_test::Box(V3(-1, -1, -1), V3(1, 1, 1));
    const double t = tilt * M_PI / 180;
    for (int32_t v = 0; v < static_cast<int32_t>(mesh.GetVertexCount()); ++v) {
      const V3 p = mesh.GetVertex(v);
      mesh.SetVertex(v, V3(p.x, std::cos(t) * p.y - std::sin(t) * p.z, std::sin(t) * p.y + std::cos(t) * p.z));
    }
    mesh.ComputeFaceNormals(true, false);
    std::filesystem::remove(dir / "Face" / "faceList.stl");
    A a;
    a.SetMesh(&mesh);
    a.DebugWriteDownFacingFaces();  // switch off: nothing
    EXPECT_FALSE(std::filesystem::exists(dir / "Face" / "faceList.stl"));
    a.SetDebugDump(true, dir.string() + "/");
    a.DebugWriteDownFacingFaces();
    const std::vector<V3> corners = StlCorners(dir / "Face" / "faceList.stl");
    ASSERT_EQ(corners.size(), tilt < 20 ? 6u : 0u);
    // The tilted bottom: every corner on the plane z cos t - y sin t = -1.
    for (const V3& c : corners) EXPECT_NEAR(c.z * std::cos(t) - c.y * std::sin(t), -1.0, 1e-5);
  }
  std::filesystem::remove_all(dir);
}

// A thin plate's region image (its 8 x 6 mm footprint at 0.25 mm, 32 x 24
// pixels, written as a debug image) is eroded and then dilated by the two
// thin-wall settings: eroded by e pixels it keeps the (32 - 2e) x (24 - 2e)
// rectangle; dilating that by one pixel adds a row on each side but not the
// corner pixels; a dilation past the footprint is cut at the image border.
TEST(SupportAreaSettings, ThinWallImageErosionAndDilation) {
  const auto dir = std::filesystem::temp_directory_path() / ("support_area_thin_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "PNG");
  struct Case {
    const char* name;
    int erosion, dilation;
    int count, x0, x1, y0, y1;
  };
  const std::vector<Case> cases = {
      {"none", 0, 0, 32 * 24, 0, 31, 0, 23},
      {"eroded", 2, 0, 28 * 20, 2, 29, 2, 21},
      {"erodedThenDilated", 3, 1, 28 * 20 - 4, 2, 29, 2, 21},
      {"defaults", 1, 3, 32 * 24, 0, 31, 0, 23},  // 1 and 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support_test::AnalysedMesh an(support_test::Box(V3(0, 0, 5), V3(8, 6, 5.2)), true);
    A& a = an.area;
    a.SetThinWallThickness(0.5);
    a.SetSupportResolution(0.25);
    if (std::string(c.name) != "defaults") {
      a.SetThinWallErosion(c.erosion);
      a.SetThinWallDilation(c.dilation);
    }
    a.SetDebugDump(true, dir.string() + "/");
    std::filesystem::remove_all(dir / "PNG");
    std::filesystem::create_directories(dir / "PNG");
    a.RenderThinWallRegions();
    // The plate's faces make one region.
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "PNG")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    core::Image img;
    ASSERT_TRUE(PNGHandler().Import(files[0].wstring(), img));
    int count = 0, x0 = 1 << 30, x1 = -1, y0 = 1 << 30, y1 = -1;
    for (int y = 0; y < img.GetHeight(); ++y)
      for (int x = 0; x < img.GetWidth(); ++x)
        if (img.GetData()[(static_cast<std::size_t>(y) * img.GetWidth() + x) * img.GetChannels()]) {
          ++count;
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_EQ(img.GetWidth(), 32);
    ASSERT_EQ(img.GetHeight(), 24);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y0, c.y0);
    EXPECT_EQ(y1, c.y1);
  }
  std::filesystem::remove_all(dir);
}

// The pipeline tilts every candidate direction back to the maximum normal
// angle from straight down: a lumpy crown gets directions up to the limit
// with the default and none beyond a smaller one.
TEST(SupportAreaSettings, MaxNormalAngleBoundsDirections) {
  const core::Mesh crown = support_test::ToothLike();
  double widest[2] = {0, 0};
  const double limits[2] = {60, 20};
  for (int k = 0; k < 2; ++k) {
    core::Mesh mesh = crown;
    A a;
    a.SetParallelTimes(2);
    if (k == 1) a.SetMaxNormalAngle(limits[k]);
    core::MeshRayTree tree;
    tree.Build(mesh);
    a.SetMesh(&mesh);
    a.SupportAreaPipeline(&tree);
    ASSERT_FALSE(a.GetSupportPoints().empty());
    for (const SupportCandidate& c : a.GetSupportPoints()) {
      const double len = c.direction.Length();
      if (len == 0) continue;
      widest[k] = std::max(widest[k], std::acos(std::clamp(-c.direction.z / len, -1.0, 1.0)) * 180 / M_PI);
    }
    EXPECT_LE(widest[k], limits[k] + 1e-6) << k;
  }
  EXPECT_GT(widest[0], limits[1] + 1);
}
