// Debug geometry dumps: off by default, points as degenerate triangles, face
// subsets of the analysed mesh.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "printing/support/points/support_area.h"
#include "support_fixtures.h"

using printing::SupportArea;
using support_test::V3;

namespace {
// Triangle count of a binary STL (its size is 84 + 50 per triangle).
long Triangles(const std::filesystem::path& p) {
  // A missing file gives -1, which keeps it apart from a file with no triangles, 0. Three
  // triangles take 234 bytes, and (234 - 84) / 50 = 3. The cast to a signed type comes before the
  // subtraction, so a file shorter than the header cannot wrap to a huge count.
  return std::filesystem::exists(p) ? (static_cast<long>(std::filesystem::file_size(p)) - 84) / 50 : -1;
}
}  // namespace

TEST(SupportDebugDump, WritesOnlyWhenSwitchedOn) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("support_dump_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  core::Mesh box = support_test::Box(V3(0, 0, 0), V3(1, 1, 1));
  SupportArea a;
  a.SetMesh(&box);
  const printing::PointList three = {V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)};

  a.SetDebugDump(false, dir.string() + "/");
  a.DebugWritePointList(three, "off");
  EXPECT_FALSE(std::filesystem::exists(dir / "off.stl"));

  a.SetDebugDump(true, dir.string() + "/");
  a.DebugWritePointList(three, "points");
  EXPECT_EQ(Triangles(dir / "points.stl"), 3);
  a.DebugWritePointLists({{V3(0, 0, 0), V3(1, 1, 1)}, three}, "lists");
  // Both lists go into one file, one triangle per point: 2 + 3 = 5.
  EXPECT_EQ(Triangles(dir / "lists.stl"), 5);
  a.DebugWritePointList({}, "empty");
  // An empty list still produces a file; a skipped write would show as -1 here.
  EXPECT_EQ(Triangles(dir / "empty.stl"), 0);

  // Without a "Face/" folder the face dump writes nothing and returns.
  a.DebugWriteFaceList({5, 2, 5}, "faces");
  EXPECT_FALSE(std::filesystem::exists(dir / "Face" / "faces.stl"));
  std::filesystem::create_directories(dir / "Face");
  a.DebugWriteFaceList({5, 2, 5}, "faces");
  // Face 5 is listed twice but written once, so three entries give two triangles.
  EXPECT_EQ(Triangles(dir / "Face" / "faces.stl"), 2);
  a.DebugWriteFaceMesh(std::vector<bool>(12, false), "none");
  // The mask has one flag per box face, 12 in all. With none set, a file without triangles is
  // still written, and outside the Face folder.
  EXPECT_EQ(Triangles(dir / "none.stl"), 0);
  std::filesystem::remove_all(dir);
}

TEST(SupportDebugDump, ProjectionImagesOnlyWhenSwitchedOn) {
  const auto dir = std::filesystem::temp_directory_path() / ("support_png_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  core::Image label(6, 4, 1);
  label.SetZero();
  label.SetValue(2, 2, 255);
  const std::vector<std::vector<int64_t>> chains{{static_cast<int64_t>(core::PackPixel(2, 2))}};
  SupportArea a;
  a.SetDebugDump(false, dir.string() + "/");
  a.DumpProjectionImages(label, chains, 1, "off");
  a.DumpProjectionImages2(label, chains, 0, "off2");
  // One check after both calls covers every file name either of them might have used.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  a.SetDebugDump(true, dir.string() + "/");
  // A step of 0 marks every pixel rather than dividing by zero.
  a.DumpProjectionImages(label, chains, 0, "on");
  a.DumpProjectionImages2(label, chains, 0, "two");
  for (const char* f : {"1-on.png", "2-on.png", "3-on.png", "2-two.png"})
    EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  // The second dump function shares the numbering but writes no image 1 under its own name.
  EXPECT_FALSE(std::filesystem::exists(dir / "1-two.png"));
  std::filesystem::remove_all(dir);
}

TEST(SupportDebugDump, PointGlobesAreClosedOutwardAndSized) {
  core::Mesh globes;
  const V3 c(1, 2, 3);
  SupportArea::BuildPointGlobes({c, V3(5, 5, 5)}, 0.5, globes);
  // Both globes have the same tessellation, so half of the faces belong to the first centre and
  // the loop below measures that globe alone.
  const std::size_t perGlobe = globes.GetFaceCount() / 2;
  double volume = 0.0, plan = 0.0, top = -1e9, bottom = 1e9;
  for (std::size_t f = 0; f < perGlobe; ++f) {
    const V3 a = globes.GetCorner(f, 0) - c, b = globes.GetCorner(f, 1) - c, d = globes.GetCorner(f, 2) - c;
    // Signed volume of the tetrahedron from the centre to this face. The terms add up to a
    // positive total when the corners run counter-clockwise seen from outside; a globe wound
    // inward would give a negative one.
    volume += a.Dot(b.Cross(d)) / 6.0;
    for (const V3& v : {a, b, d}) {
      plan = std::max(plan, std::hypot(v.x, v.y));
      top = std::max(top, v.z);
      bottom = std::min(bottom, v.z);
    }
  }
  EXPECT_GT(volume, 0.0);  // closed and wound outward
  // The size argument 0.5 is a diameter, so the widest ring has radius 0.25.
  EXPECT_NEAR(plan, 0.25, 1e-6);
  // The highest ring sits at 75 degrees latitude, not at the pole: 0.25 * sin(75) is about 0.2415.
  EXPECT_NEAR(top, 0.25 * std::sin(75.0 * 3.1415926 / 180.0), 1e-6);
  EXPECT_NEAR(bottom, -top, 1e-9);

  const auto dir = std::filesystem::temp_directory_path() / ("support_globes_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  SupportArea a;
  a.SetDebugDump(false, dir.string() + "/");
  a.DebugWritePointGlobes({c}, "globes", 0.5);
  EXPECT_EQ(Triangles(dir / "Face" / "globes.stl"), -1);
  a.SetDebugDump(true, dir.string() + "/");
  a.DebugWritePointGlobes({c}, "globes", 0.5);
  // The test never creates the Face folder here, so the globe dump has to make it itself, unlike
  // the face list dump.
  EXPECT_EQ(Triangles(dir / "Face" / "globes.stl"), static_cast<long>(perGlobe));
  EXPECT_EQ(Triangles(dir / "SpherePoint.stl"), 6);
  std::filesystem::remove_all(dir);
}
