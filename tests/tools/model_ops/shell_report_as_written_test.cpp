// The shell report made from the rows the checked writer proves a solid as
// written, against the report of the written file read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "repair_fixtures.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/surface_mesh_loader.h"
#include "tools/model_ops/repair/repair_model.h"
#include "tools/model_ops/repair/shell_report.h"

namespace {

using namespace model_ops;
using repair_fixtures::Point;
using repair_fixtures::Soup;

constexpr ShellParseConfig kRepairReport{true, true, false, true, false, false};

// A sphere read from an STL of its faces with holes cut and a patch turned,
// then repaired (holes filled, the reader's turns kept): the mesh the repair
// tool writes for a damaged scan.
SurfaceMesh RepairedScan(const std::string& stl) {
  constexpr int kSegments = 96, kRings = 48;
  Soup scan;
  scan.AddUvSphere(Point(3.5, -2.0, 7.25), 6.0, kSegments, kRings);
  for (int j = 10; j < 30; ++j) {
    for (int ring = 20; ring < 24; ++ring) {
      for (int half = 0; half < 2; ++half) {
        auto& t = scan.tris[Soup::UvFace(kSegments, ring, j, half)];
        std::swap(t[1], t[2]);
      }
    }
  }
  std::vector<size_t> cut{Soup::UvFace(kSegments, 5, 3), Soup::UvFace(kSegments, 30, 50, 1),
                          Soup::UvFace(kSegments, 40, 80)};
  std::sort(cut.rbegin(), cut.rend());
  for (const size_t f : cut) scan.tris.erase(scan.tris.begin() + static_cast<std::ptrdiff_t>(f));
  scan.WriteStl(stl);
  SurfaceMesh mesh;
  SoupLoadCounts counts;
  EXPECT_EQ(ReadSurfaceMeshCounted(stl, mesh, counts), 0);
  EXPECT_GT(counts.reoriented, 0);
  RepairTask task;
  task.mesh = &mesh;
  task.readerReversed = &counts.reversedFaces;
  task.reorientNormal = task.fixHoles = true;
  EXPECT_EQ(RepairModel(task).status, RepairError::kOk);
  return mesh;
}

// Every mesh kind a repaired part comes as: the report from the rows equals
// the report of the file, byte for byte, and it is made from the rows for a
// part of one shell clear of the thresholds; the rest is left to the
// read-back.
TEST(ShellReportOfSolidAsWritten, IsTheReportOfTheFileReadBack) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("shell_report_as_written_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    SurfaceMesh mesh;
    bool fromRows;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, const Soup& soup, bool fromRows) { cases.push_back({name, soup.ToMesh(), fromRows}); };
  {
    Soup sphere;
    sphere.AddUvSphere(Point(-40.0, 12.5, 3.0), 9.0, 64, 32);
    add("one shell", sphere, true);
    // Past the size whose crossing search the writer runs before the encode.
    Soup large;
    large.AddUvSphere(Point(5.0, 5.0, 5.0), 12.0, 800, 330);
    ASSERT_GT(large.tris.size(), size_t(1) << 19);
    add("one shell searched before its encode", large, true);
  }
  {
    Soup apart;
    apart.AddCube(0, 0, 0, 10);
    apart.AddCube(20, 0, 0, 5);
    add("shells apart", apart, false);
    Soup nested;
    nested.AddCube(-10, -10, -10, 20);
    nested.AddCube(-2.5, -2.5, -2.5, 5, false);
    add("a cavity inside", nested, false);
    Soup crossing;
    crossing.AddCube(0, 0, 0, 10);
    crossing.AddCube(5, 5, 5, 10);
    add("shells crossing", crossing, false);
  }
  {
    // Two cubes on one corner point: the point has two fans.
    Soup touching;
    touching.AddCube(0, 0, 0, 10);
    touching.AddCube(10, 10, 10, 10);
    for (auto& t : touching.tris) std::replace(t.begin(), t.end(), 8u, 7u);
    add("touching at a vertex", touching, false);
  }
  {
    // A cube whose bottom is a fan round a point 1e-6 from a corner, far
    // below the 22-bit step: the writer welds the two and drops the faces
    // between them, and the report is of the settled rows.
    Soup fan;
    fan.AddCube(0, 0, 0, 100);
    fan.tris.erase(fan.tris.begin(), fan.tris.begin() + 2);  // the z = 0 side
    const uint32_t centre = static_cast<uint32_t>(fan.points.size());
    fan.points.emplace_back(1e-6, 1e-6, 0);
    for (const auto& [a, b] : {std::pair<uint32_t, uint32_t>{1, 0}, {3, 1}, {2, 3}, {0, 2}}) fan.tris.push_back({centre, a, b});
    add("rows the rounding merges", fan, true);
  }
  {
    Soup sheet;
    const uint32_t n = 12;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) sheet.points.emplace_back(x, y, 0.01 * x * y);
    for (uint32_t y = 0; y + 1 < n; ++y)
      for (uint32_t x = 0; x + 1 < n; ++x) {
        sheet.tris.push_back({y * n + x, y * n + x + 1, (y + 1) * n + x + 1});
        sheet.tris.push_back({y * n + x, (y + 1) * n + x + 1, (y + 1) * n + x});
      }
    add("a flat sheet", sheet, false);
  }
  {
    // About the volume threshold (0.1): just above it, and below it (noise).
    Soup above, below;
    above.AddCube(1, 1, 1, 0.47);
    below.AddCube(1, 1, 1, 0.46);
    add("a cube of volume 0.104", above, true);
    add("a cube of volume 0.097", below, false);
  }
  cases.push_back({"a repaired scan", RepairedScan((dir / "scan.stl").string()), true});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "part.slm").string();
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ASSERT_EQ(ModelConvert::SurfaceMeshToVF(c.mesh, V, F), 0);
    std::string fromRows;
    bool made = false;
    const SolidAsWritten tell = [&](const Eigen::MatrixXd& Q, const Eigen::MatrixXi& G) {
      made = ShellReportOfSolidAsWritten(Q, G, kRepairReport, fromRows);
    };
    testing::internal::CaptureStdout();
    ASSERT_EQ(WriteSolidModelFile(path, std::move(c.mesh), V, F, 1, 6, 22, tell), 0);
    const std::string readBack = LoadMeshAndParseShells(path, kRepairReport);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(IsEmptyShellReport(readBack));
    EXPECT_EQ(made, c.fromRows) << readBack;
    if (made) EXPECT_EQ(fromRows, readBack);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
