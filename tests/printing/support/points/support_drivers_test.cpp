// The meshing drivers (automatic and manual points to support bodies), the
// coarse voxel model binding and the point list copies with their dumps.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "printing/support/points/support_drivers.h"
#include "support_fixtures.h"

using printing::PointListTriple;
using printing::SupportArea;
using printing::SupportBodyMesher;
using support_test::V3;

namespace {

// Starts inside out so that the first vertex sets both corners. A mesh without vertices keeps lo
// at 1e300 and hi at -1e300, so a check such as lo.z < 0.5 fails for it.
struct Bounds {
  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
};

Bounds BoundsOf(const core::Mesh& m) {
  Bounds b;
  for (const V3& v : m.GetVertices()) {
    b.lo = V3(std::min(b.lo.x, v.x), std::min(b.lo.y, v.y), std::min(b.lo.z, v.z));
    b.hi = V3(std::max(b.hi.x, v.x), std::max(b.hi.y, v.y), std::max(b.hi.z, v.z));
  }
  return b;
}

// A mesh without faces passes, so the tests also check the face count.
bool IndicesInRange(const core::Mesh& m) {
  for (int32_t i : m.GetFaces())
    if (i < 0 || static_cast<std::size_t>(i) >= std::size_t(m.GetVertexCount())) return false;
  return true;
}

// No two vertices closer than the weld radius remain after the driver's weld.
bool Welded(const core::Mesh& m) {
  const auto& v = m.GetVertices();
  for (std::size_t i = 0; i < v.size(); ++i)
    for (std::size_t j = i + 1; j < v.size(); ++j)
      if ((v[i] - v[j]).Length() < 1e-7) return false;
  return true;
}

// Enhancement points are left out because the class rule also puts them in auxiliaryPoints. A
// point of kind 3 lands in both lists but counts once here.
std::size_t Total(const PointListTriple& l) { return l.lowestPoints.size() + l.auxiliaryPoints.size(); }

}  // namespace

// The meshing drivers' class rule differs from the automatic driver's for
// unknown kinds (9 goes to auxiliaryPoints here).
TEST(SupportDrivers, ClassRule) {
  // Columns are the kind and the expected size of each list after one insertion. Kinds 0 to 2 go
  // to the lowest list, the rest to the auxiliary list, and 3, 6 and 7 are copied to the
  // enhancement list as well.
  const struct {
    int kind;
    std::size_t lowest, auxiliary, enhancement;
  } cases[] = {{0, 1, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 1},  {4, 0, 1, 0},
               {5, 0, 1, 0}, {6, 0, 1, 1}, {7, 0, 1, 1}, {-1, 0, 1, 0}, {9, 0, 1, 0}};
  for (const auto& c : cases) {
    PointListTriple lists;
    printing::AddToPointListsByClass(lists, V3(1, 2, 3), c.kind);
    EXPECT_EQ(lists.lowestPoints.size(), c.lowest) << c.kind;
    EXPECT_EQ(lists.auxiliaryPoints.size(), c.auxiliary) << c.kind;
    EXPECT_EQ(lists.enhancementPoints.size(), c.enhancement) << c.kind;
    // The predicate has to agree with the list the point was put in, for unknown kinds too.
    EXPECT_EQ(printing::IsLowestClassKind(c.kind), c.lowest == 1) << c.kind;
  }
}

// Each row breaks one precondition and leaves the others valid, so a refusal can be traced to that
// one input.
TEST(SupportDrivers, RefusedInputsChangeNothing) {
  SupportArea area;
  SupportBodyMesher mesher;
  std::vector<core::Mesh> one{support_test::DownCone(8)}, none;
  const std::size_t faces = one[0].GetFaceCount();
  const struct {
    const char* name;
    SupportArea* area;
    SupportBodyMesher* mesher;
    std::vector<core::Mesh>* meshes;
  } cases[] = {{"no area", nullptr, &mesher, &one}, {"no mesher", &area, nullptr, &one}, {"no meshes", &area, &mesher, &none}};
  for (const auto& c : cases) {
    PointListTriple lists;
    // Starts with one mesh, so a driver that clears or refills the output before it checks its
    // arguments is caught by the size test below.
    std::vector<core::Mesh> out(1);
    EXPECT_FALSE(printing::GenerateAllSupport1(lists, *c.meshes, out, c.area, c.mesher)) << c.name;
    // The mesh list `one` also serves as the scene. A manual driver that appended the scene before
    // refusing would change its face count, which is compared after the loop.
    EXPECT_FALSE(printing::GenerateManualSupport(lists, *c.meshes, one, out, c.area, c.mesher, {V3(0, 0, 5)}))
        << c.name;
    EXPECT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(Total(lists), 0u) << c.name;
  }
  EXPECT_EQ(one[0].GetFaceCount(), faces);
}

// Meshes [cone, empty, lifted box]: one welded support mesh per mesh with
// faces, standing between the platform and its part; every candidate's top
// point is listed; the connector step is logged although it is off.
TEST(SupportDrivers, AllSupportMeshesEachPartWithFaces) {
  core::SetGpuEnabled(false);
  std::vector<core::Mesh> meshes{support_test::DownCone(16), core::Mesh(),
                                 support_test::Box(V3(20, 20, 3), V3(26, 26, 6))};
  SupportArea area;
  SupportBodyMesher mesher;
  PointListTriple lists;
  std::vector<core::Mesh> supports;
  bool ok = false;
  const auto lines = support_test::LoggedLines(
      [&] { ok = printing::GenerateAllSupport1(lists, meshes, supports, &area, &mesher); }, "");
  ASSERT_TRUE(ok);
  // Three meshes go in but two come out: the empty one leaves no placeholder, so support indices
  // do not match mesh indices.
  ASSERT_EQ(supports.size(), 2u);
  EXPECT_GT(Total(lists), 1u);
  // Maps each support to its part. Support 1 belongs to mesh 2 because mesh 1 has no faces.
  const struct {
    std::size_t support, part;
  } pairs[] = {{0, 0}, {1, 2}};
  for (const auto& p : pairs) {
    const core::Mesh& s = supports[p.support];
    ASSERT_GT(s.GetFaceCount(), 0u) << p.support;
    EXPECT_TRUE(IndicesInRange(s));
    EXPECT_TRUE(Welded(s)) << p.support;
    const Bounds b = BoundsOf(s), part = BoundsOf(meshes[p.part]);
    EXPECT_LT(b.lo.z, 0.5) << "reaches the platform";
    EXPECT_LE(b.hi.z, part.hi.z + 0.5) << "stops at the part";
    EXPECT_GT(b.lo.x, part.lo.x - 2.0);
    EXPECT_LT(b.hi.x, part.hi.x + 2.0);
  }
  // The mesher still points at the last part that was meshed, inside the caller's vector, so that
  // pointer is valid only while the vector lives and is not reallocated. The area, in contrast,
  // has been unbound and emptied.
  EXPECT_EQ(mesher.Params().mesh, &meshes[2]);
  EXPECT_EQ(area.GetMesh(), nullptr);
  EXPECT_TRUE(area.GetSupportPoints().empty());
  for (const char* needle : {"CriticalAngleArea1 ", "generateSlantConnector ", "GenerateAllSupport1 ", "MergePoint "}) {
    std::size_t count = 0;
    // Adds one for each line that contains the text, however often it occurs there. Two lines mean
    // one per part with faces.
    for (const auto& l : lines) count += l.find(needle) != std::string::npos;
    EXPECT_EQ(count, 2u) << needle;
  }
}

// Each part's no-support faces travel with it: the second box's underside is
// barred, so only the first box gets points on its underside.
TEST(SupportDrivers, NoSupportListsFollowTheirParts) {
  core::SetGpuEnabled(false);
  std::vector<core::Mesh> meshes{support_test::Box(V3(0, 0, 5), V3(6, 6, 8)),
                                 support_test::Box(V3(20, 0, 5), V3(26, 6, 8))};
  std::vector<int> barred;
  for (int f = 0; f < static_cast<int>(meshes[1].GetFaceCount()); ++f)
    if (meshes[1].GetFaceNormals()[f].z < -0.99) barred.push_back(f);
  ASSERT_FALSE(barred.empty());
  SupportArea area;
  SupportBodyMesher mesher;
  PointListTriple lists;
  std::vector<core::Mesh> supports;
  // The outer list runs parallel to the meshes and the face numbers are local to each mesh. The
  // empty first entry bars nothing on the first box.
  ASSERT_TRUE(printing::GenerateAllSupport1(lists, meshes, supports, &area, &mesher, {{}, barred}));
  // Only points at z = 5, the height of both undersides, are counted. The boxes span x 0 to 6 and
  // 20 to 26, so x < 10 tells them apart.
  std::size_t first = 0, second = 0;
  for (const auto* l : {&lists.lowestPoints, &lists.auxiliaryPoints})
    for (const V3& p : *l)
      if (std::fabs(p.z - 5.0) < 1e-6) ++(p.x < 10 ? first : second);
  EXPECT_GT(first, 0u);
  EXPECT_EQ(second, 0u);
}

// With the connectors on, the same part gets the same bodies plus struts
// between neighbouring supports appended after them.
TEST(SupportDrivers, SlantConnectorsAreAppendedAfterTheBodies) {
  core::SetGpuEnabled(false);
  // Each run builds its own meshes, area and mesher, so the connector switch is the only
  // difference between the two results.
  auto run = [](bool connectors) {
    std::vector<core::Mesh> meshes{support_test::Box(V3(0, 0, 8), V3(12, 12, 9))};
    SupportArea area;
    SupportBodyMesher mesher;
    mesher.Params().slantConnectorsEnabled = connectors;
    mesher.Params().slantConnectorParams.heightStep = 2.0;
    PointListTriple lists;
    std::vector<core::Mesh> supports;
    // The fatal ASSERT macros return without a value and cannot be used in a lambda that returns a
    // mesh. A failure here is recorded and the run goes on.
    EXPECT_TRUE(printing::GenerateAllSupport1(lists, meshes, supports, &area, &mesher));
    EXPECT_EQ(supports.size(), 1u);
    // If there is no support, an empty mesh is returned instead of indexing past the end, and the
    // face count check after the runs stops the test.
    return supports.empty() ? core::Mesh() : supports[0];
  };
  const core::Mesh plain = run(false), joined = run(true);
  ASSERT_GT(plain.GetFaceCount(), 0u);
  ASSERT_GT(joined.GetFaceCount(), plain.GetFaceCount());
  EXPECT_TRUE(IndicesInRange(joined));
  // Compares the index arrays entry by entry: the bodies must come first and keep their vertex
  // numbers. The larger face count asserted above keeps the reads from `joined` in range.
  for (std::size_t i = 0; i < plain.GetFaces().size(); ++i) ASSERT_EQ(plain.GetFaces()[i], joined.GetFaces()[i]);
}

// Hand-placed points reach the body mesher: a point under each part's
// underside gets a body, a point far from the part none; each part mesh has
// the scene mesh appended.
TEST(SupportDrivers, ManualPointsGetBodiesAndPartsTakeTheScene) {
  core::SetGpuEnabled(false);
  std::vector<core::Mesh> meshes{support_test::Box(V3(0, 0, 5), V3(4, 4, 6)),
                                 support_test::Box(V3(10, 0, 5), V3(14, 4, 6))};
  const std::vector<core::Mesh> scene{support_test::Box(V3(30, 30, 0), V3(31, 31, 1))};
  // Read before the call, because the driver appends the scene to the part meshes in place.
  const std::size_t partFaces = meshes[0].GetFaceCount(), sceneFaces = scene[0].GetFaceCount();
  SupportArea area;
  SupportBodyMesher mesher;
  PointListTriple lists;
  std::vector<core::Mesh> supports;
  // The first two points lie 0.1 and 0.05 below an underside at z = 5. The third is at x = 7,
  // midway between the parts and 3 away from each, so it should reach neither.
  const printing::PointList points{V3(2, 2, 4.9), V3(12, 2, 4.95), V3(7, 2, 2.0)};
  ASSERT_TRUE(printing::GenerateManualSupport(lists, meshes, scene, supports, &area, &mesher, points));
  ASSERT_EQ(supports.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(meshes[j].GetFaceCount(), partFaces + sceneFaces) << j;
    ASSERT_GT(supports[j].GetFaceCount(), 0u) << j;
    EXPECT_TRUE(IndicesInRange(supports[j]));
    const Bounds b = BoundsOf(supports[j]);
    const double x = j == 0 ? 2.0 : 12.0;
    EXPECT_LT(b.lo.x, x);
    EXPECT_GT(b.hi.x, x);
    EXPECT_LT(b.lo.z, 0.5);
    // The parts end at z = 6, so a body may run into its part but must not come out of the top.
    EXPECT_LT(b.hi.z, 6.0);
  }
  // Manual points are kind 5: auxiliary by the class rule; each part's point
  // is found once per part mesh that it lies near.
  EXPECT_TRUE(lists.lowestPoints.empty());
  // Two entries from three points: the distant one is missing from the list as well as from the
  // bodies.
  ASSERT_EQ(lists.auxiliaryPoints.size(), 2u);
  EXPECT_EQ(lists.auxiliaryPoints[0], V3(2, 2, 4.9));
  EXPECT_EQ(lists.auxiliaryPoints[1], V3(12, 2, 4.95));
}

TEST(SupportDrivers, SetMeshAndGenerateLDNIBindsTheCoarseModel) {
  core::SetGpuEnabled(false);
  core::Mesh box = support_test::Box(V3(0, 0, 1), V3(8, 6, 5));
  SupportArea area;
  printing::SetMeshAndGenerateLDNI(box, area);
  // The area holds the address of the caller's mesh, not a copy, so the mesh must outlive this
  // binding.
  EXPECT_EQ(area.GetMesh(), &box);
  const core::VoxelGrayShell& grid = area.GetColumnGrid();
  EXPECT_EQ(grid.voxelSize[0], 2.0);
  EXPECT_EQ(grid.voxelSize[2], 2.0);
  EXPECT_GT(grid.size[0], 0);
}

TEST(SupportDrivers, PointListCopiesAndTheirDumps) {
  namespace fs = std::filesystem;
  PointListTriple lists;
  lists.lowestPoints = {V3(0, 0, 1)};
  lists.auxiliaryPoints = {V3(1, 0, 1), V3(2, 0, 1)};
  lists.enhancementPoints = {V3(2, 0, 1)};
  // The first target already holds a point, which shows that the copy replaces the old content and
  // does not append to it.
  printing::PointList a{V3(9, 9, 9)}, b, c;
  printing::DumpPointListTriple(lists, a, b, c);
  EXPECT_EQ(a, lists.lowestPoints);
  EXPECT_EQ(b, lists.auxiliaryPoints);
  EXPECT_EQ(c, lists.enhancementPoints);

  const fs::path dir = fs::temp_directory_path() / ("support_drivers_dump_" + std::to_string(::getpid()));
  // The Face folder is made up front because the dumps below also write into it.
  fs::create_directories(dir / "Face");
  SupportArea dumps;
  dumps.SetDebugDump(true, dir.string() + "/");
  printing::PointList l, x;
  printing::DumpLowestAndAuxiliaryPoints(lists, l, x, &dumps);
  EXPECT_EQ(x, lists.auxiliaryPoints);
  for (const char* f : {"LowestPointList.stl", "AuxiliaryPointList.stl", "Face/LowestPointsArrayGlobular.stl",
                        "Face/AuxiliaryPointsArrayDownGlobular.stl"})
    EXPECT_TRUE(fs::exists(dir / f)) << f;
  // Must be checked before the three-list dump runs: the two-list version leaves the enhancement
  // points out, and the next call creates this very file.
  EXPECT_FALSE(fs::exists(dir / "EnhancementPointList.stl"));
  printing::DumpPointListTriple(lists, a, b, c, &dumps);
  EXPECT_TRUE(fs::exists(dir / "EnhancementPointList.stl"));
  EXPECT_TRUE(fs::exists(dir / "Face/EnhancementPointsArrayDownGlobular.stl"));
  fs::remove_all(dir);
}
