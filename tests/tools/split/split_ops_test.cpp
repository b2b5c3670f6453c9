// The split tool's operations: component check, split of chosen pieces,
// part records, model statistics and the projected area.

#include <gtest/gtest.h>

#include <CGAL/Boolean_set_operations_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_set_2.h>
#include <CGAL/boost/graph/iterator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/base/core_settings.h"
#include "tests/tools/model_ops/repair_fixtures.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"
#include "tools/split/ops/component_check.h"
#include "tools/split/ops/model_parameter.h"
#include "tools/split/ops/part_records.h"
#include "tools/split/ops/hidden_window_pool.h"
#include "tools/split/ops/split_model.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using repair_fixtures::Mesh;
using repair_fixtures::Point;
using repair_fixtures::Soup;
using split_ops::SplitError;

struct TempDir {
  TempDir() {
    path = fs::temp_directory_path() / ("split_ops_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  fs::path path;
  static inline int counter = 0;
};

// Hollowed cube (outer wall outward, cavity wall inward), a solid cube in
// the cavity and a small cube beside: four components, three pieces.
Soup HollowScene() {
  Soup s;
  s.AddCube(0, 0, 0, 10);
  s.AddBox(1, 1, 1, 9, 9, 9, false);
  s.AddCube(3, 3, 3, 2);
  s.AddCube(20, 0, 0, 1);
  return s;
}

// A flat square sheet of side `a` at height z, two triangles sharing an edge.
void AddSheet(Soup& s, double x, double a, double z) {
  const uint32_t b = static_cast<uint32_t>(s.points.size());
  s.points.push_back(Point(x, 0, z));
  s.points.push_back(Point(x + a, 0, z));
  s.points.push_back(Point(x + a, a, z));
  s.points.push_back(Point(x, a, z));
  s.tris.push_back({b, b + 1, b + 2});
  s.tris.push_back({b, b + 2, b + 3});
}

TEST(ComponentCheck, CavityWallsStayWithTheirEnclosingShell) {
  TempDir dir;
  Mesh mesh = HollowScene().ToMesh();
  std::string text;
  int32_t count = -1;
  ASSERT_EQ(split_ops::CheckModelSplittingCore(mesh, 4, dir / "out.slm", text, count), SplitError::kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(text,
            R"({"partInfo":[{"max":[10.0,10.0,10.0],"min":[0.0,0.0,0.0]},)"
            R"({"max":[5.0,5.0,5.0],"min":[3.0,3.0,3.0]},{"max":[21.0,1.0,1.0],"min":[20.0,0.0,0.0]}]})");
  std::vector<Mesh> meshes;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSceneMeshList(dir / "out.slm", meshes, extras, true, false), 0);
  ASSERT_EQ(meshes.size(), 3u);
  EXPECT_EQ(meshes[0].number_of_faces(), 24u);  // both walls of the hollowed piece
  EXPECT_EQ(meshes[1].number_of_faces(), 12u);
  EXPECT_EQ(json::parse(extras)["partInfo"], json::parse(text)["partInfo"]);

  std::vector<std::set<uint32_t>> slots;
  Mesh again = HollowScene().ToMesh();
  split_ops::GroupConnectedComponents(again, slots);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0], (std::set<uint32_t>{0, 1}));
  EXPECT_TRUE(slots[1].empty());
}

// Many shells, nested and separate, checked against a brute-force nesting:
// cubes are inside a shell when a corner is, octahedra when |d|_1 < r. The
// boxes of the octahedra also hold shells that lie outside them.
TEST(ComponentCheck, GroupingMatchesBruteForceNesting) {
  struct Shell {
    bool cube;
    double x, y, z, size;  // cube: min corner and side; octahedron: centre and radius
    bool outward;
  };
  std::vector<Shell> shells;
  for (int i = 0; i < 40; ++i) {
    const double x = 20.0 * (i % 8), y = 20.0 * (i / 8), o = 0.25 * (i % 5);
    switch (i % 4) {
      case 0:  // solid in a cavity, with a cavity of its own
        shells.push_back({true, x, y, 0, 16, true});
        shells.push_back({true, x + 2 + o, y + 2, 2 - o, 12, false});
        shells.push_back({true, x + 4, y + 4 + o, 4, 6, true});
        shells.push_back({true, x + 5 + o, y + 5, 5, 3, false});
        break;
      case 1:  // octahedron, a cavity inside it and an inverted cube in its box corner
        shells.push_back({false, x + 8, y + 8, 8, 8, true});
        shells.push_back({true, x + 7, y + 7 + o, 7, 2, false});
        shells.push_back({true, x + 0.5, y + 0.5, 13 + o, 2, false});
        break;
      case 2:  // inverted shell inside nothing, holding a hollowed solid
        shells.push_back({true, x, y, 0, 16, false});
        shells.push_back({true, x + 3, y + 3, 3 + o, 8, true});
        shells.push_back({false, x + 7, y + 7, 7, 2.5, false});
        break;
      default:  // two solids side by side
        shells.push_back({true, x, y, 0, 7, true});
        shells.push_back({true, x + 8, y, o, 7, true});
        break;
    }
  }
  Soup s;
  for (const Shell& sh : shells) {
    if (sh.cube) {
      s.AddCube(sh.x, sh.y, sh.z, sh.size, sh.outward);
      continue;
    }
    const uint32_t b = static_cast<uint32_t>(s.points.size());
    const double r = sh.size;
    for (int a = 0; a < 3; ++a) {
      for (double sign : {1.0, -1.0}) {
        double p[3] = {sh.x, sh.y, sh.z};
        p[a] += sign * r;
        s.points.emplace_back(p[0], p[1], p[2]);
      }
    }
    for (uint32_t ix : {0u, 1u}) {
      for (uint32_t iy : {2u, 3u}) {
        for (uint32_t iz : {4u, 5u}) {
          // Outward when the corner signs are an even number of minuses.
          const bool even = ((ix + iy + iz) % 2) == 0;
          if (even == sh.outward) s.tris.push_back({b + ix, b + iy, b + iz});
          else s.tris.push_back({b + ix, b + iz, b + iy});
        }
      }
    }
  }
  auto inside = [](const Shell& outer, const Shell& inner) {
    const Point p(inner.cube ? inner.x : inner.x + inner.size, inner.y, inner.z);  // a vertex of the inner shell
    if (outer.cube) {
      return p.x() > outer.x && p.x() < outer.x + outer.size && p.y() > outer.y && p.y() < outer.y + outer.size &&
             p.z() > outer.z && p.z() < outer.z + outer.size;
    }
    return std::abs(p.x() - outer.x) + std::abs(p.y() - outer.y) + std::abs(p.z() - outer.z) < outer.size;
  };
  const std::size_t n = shells.size();
  std::vector<int> depth(n, 0);
  for (std::size_t c = 0; c < n; ++c) {
    for (std::size_t q = 0; q < n; ++q) depth[c] += q != c && inside(shells[q], shells[c]);
  }
  std::vector<std::set<uint32_t>> expected(n);
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t root = c;
    for (std::size_t q = 0; q < n; ++q) {
      if (!shells[c].outward && q != c && inside(shells[q], shells[c]) && depth[q] == depth[c] - 1) root = q;
    }
    expected[root].insert(static_cast<uint32_t>(c));
  }
  Mesh mesh = s.ToMesh();
  std::vector<std::set<uint32_t>> slots;
  split_ops::GroupConnectedComponents(mesh, slots);
  EXPECT_EQ(slots, expected);
}

TEST(ComponentCheck, LimitCountsComponentsAndOrderIsFixed) {
  TempDir dir;
  std::string text = "untouched";
  int32_t count = -1;
  for (uint32_t maxcc : {0u, 3u}) {
    Mesh mesh = HollowScene().ToMesh();
    EXPECT_EQ(split_ops::CheckModelSplittingCore(mesh, maxcc, dir / "out.slm", text, count), SplitError::kShellLimit);
  }
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(fs::exists(dir / "out.slm"));

  // Equal boxes: the later piece first. A flat piece comes last. An inverted
  // shell inside nothing is its own piece.
  Soup s;
  s.AddCube(0, 0, 0, 1);
  AddSheet(s, 5, 3, 0);
  s.AddCube(10, 0, 0, 1);
  s.AddCube(20, 0, 0, 0.5, false);
  Mesh mesh = s.ToMesh();
  ASSERT_EQ(split_ops::CheckModelSplittingCore(mesh, 10, dir / "out.slm", text, count), SplitError::kOk);
  EXPECT_EQ(count, 4);
  const json info = json::parse(text)["partInfo"];
  EXPECT_EQ(info[0]["min"][0], 10.0);
  EXPECT_EQ(info[1]["min"][0], 0.0);
  EXPECT_EQ(info[2]["min"][0], 20.0);
  EXPECT_EQ(info[3]["min"][0], 5.0);

  Mesh empty;
  EXPECT_EQ(split_ops::CheckModelSplittingCore(empty, 0, dir / "e.stl", text, count), SplitError::kSceneWriteFailed);
  EXPECT_EQ(text, R"({"partInfo":null})");
}

TEST(ComponentCheck, LoadsFilesAndRefusesUnreadableOnes) {
  TempDir dir;
  HollowScene().WriteStl(dir / "scene.STL");
  std::ofstream(dir / "bad.stl") << "not a mesh";
  std::string text;
  int32_t count = -1;
  EXPECT_EQ(split_ops::CheckModelSplitting(dir / "scene.STL", 10, dir / "out.slm", text, count), SplitError::kOk);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(split_ops::CheckModelSplitting(dir / "bad.stl", 10, dir / "out2.slm", text, count),
            SplitError::kUnreadable);
  EXPECT_EQ(split_ops::CheckModelSplitting(dir / "missing.slm", 10, dir / "out2.slm", text, count),
            SplitError::kUnreadable);
  EXPECT_FALSE(fs::exists(dir / "out2.slm"));
  Mesh mesh;
  EXPECT_EQ(model_ops::LoadCgalMesh(dir / "out.slm", mesh), 0);
  EXPECT_EQ(mesh.number_of_faces(), 48u);
}

TEST(ComponentCheck, CentreHelpers) {
  Soup s;
  s.AddCube(2, 4, 6, 2);
  Mesh mesh = s.ToMesh();
  const auto m = split_ops::MoveMeshToCenter(mesh);
  EXPECT_EQ(split_ops::MatrixToJson(m), json::parse("[[1,0,0,3],[0,1,0,5],[0,0,1,7],[0,0,0,1]]"));
  const Point c = split_ops::ComputeMeshCenter(mesh);
  EXPECT_NEAR(c.x(), 0.0, 1e-12);
  EXPECT_NEAR(c.z(), 0.0, 1e-12);
}

TEST(PartRecords, ParseAabbToDimension) {
  struct Case {
    const char* text;
    int code;
    const char* out;
  } cases[] = {
      {R"({"partInfo":[{"max":[3,2,1],"min":[0,0,0]}]})", 0, R"([{"height":1.0,"length":3.0,"width":2.0}])"},
      {R"({"partInfo":{"b":{"max":[1,1,1],"min":[0,0,0]},"a":{"max":[2,2,2],"min":[0,0,0]}}})", 0,
       R"([{"height":2.0,"length":2.0,"width":2.0},{"height":1.0,"length":1.0,"width":1.0}])"},
      {R"({"partInfo":null})", 0, "null"},
      {R"({"other":1})", 0, "null"},
      {"{}", -1, "null"},
      {"", -1, "null"},
      {"[1]", -1, "null"},
      {R"({"partInfo":[{"max":[3,2],"min":[0,0,0]}]})", -1, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    json out;
    EXPECT_EQ(split_ops::ParseAabbToDimension(c.text, out), c.code);
    EXPECT_EQ(out, json::parse(c.out));
  }
}

json Measure(Mesh mesh, const std::string& hull = "") {
  split_ops::ModelParameterOptions o;
  o.enableCounts = o.enableBoundingBox = o.enableArea = o.enableVolume = o.enableComponents = o.enableHoles = true;
  o.enableHull = !hull.empty();
  o.hullPath = hull;
  std::string text;
  EXPECT_EQ(split_ops::modelParameter(mesh, text, o), SplitError::kOk);
  return json::parse(text);
}

TEST(ModelParameter, CubeAndItsVariants) {
  TempDir dir;
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  const json r = Measure(cube.ToMesh(), dir / "hull.slm");
  EXPECT_EQ(r["numFaces"], 12);
  EXPECT_EQ(r["numEdges"], 18);
  EXPECT_EQ(r["numVertexes"], 8);
  EXPECT_EQ(r["boundingBox"], "0.000000 10.000000 0.000000 10.000000 0.000000 10.000000");
  EXPECT_EQ(r["length"], 10.0);
  EXPECT_EQ(r["numOfComponents"], 1);
  EXPECT_EQ(r["unClosedComponent"], 0);
  EXPECT_NEAR(r["totalArea"].get<double>(), 600.0, 1e-9);
  EXPECT_NEAR(r["totalVolume"].get<double>(), 1000.0, 1e-9);
  EXPECT_EQ(r["nbHoles"], 0);
  EXPECT_TRUE(r.contains("convexHullCostTime"));
  EXPECT_FALSE(r.contains("totalProjectionArea"));
  Mesh hull;
  ASSERT_EQ(model_ops::LoadCgalMesh(dir / "hull.slm", hull), 0);
  EXPECT_EQ(hull.number_of_vertices(), 8u);

  Soup inverted;
  inverted.AddCube(0, 0, 0, 10, false);
  EXPECT_NEAR(Measure(inverted.ToMesh())["totalVolume"].get<double>(), -1000.0, 1e-9);

  // Without its two top triangles the cube is one open surface holding all
  // the area: the volume comes from that surface alone.
  Mesh open = cube.ToMesh();
  std::vector<Mesh::Face_index> top;
  for (auto f : open.faces()) {
    bool up = true;
    for (auto v : open.vertices_around_face(open.halfedge(f))) up = up && open.point(v).z() == 10.0;
    if (up) top.push_back(f);
  }
  ASSERT_EQ(top.size(), 2u);
  for (auto f : top) CGAL::Euler::remove_face(open.halfedge(f), open);
  const json o = Measure(open);
  EXPECT_EQ(o["nbHoles"], 1);
  EXPECT_EQ(o["unClosedComponent"], 1);
  EXPECT_NEAR(o["totalArea"].get<double>(), 500.0, 1e-9);
  EXPECT_TRUE(std::isfinite(o["totalVolume"].get<double>()));
  EXPECT_NE(o["totalVolume"].get<double>(), 0.0);

  // Every switch off: null.
  std::string text;
  Mesh m = cube.ToMesh();
  EXPECT_EQ(split_ops::modelParameter(m, text, {}), SplitError::kOk);
  EXPECT_EQ(text, "null");
  // No vertex: invalid, text kept.
  Mesh none;
  text = "kept";
  EXPECT_EQ(split_ops::modelParameter(none, text, {}), SplitError::kBadMesh);
  EXPECT_EQ(text, "kept");
}

TEST(ModelParameter, OpenSheetsChooseTheVolumeSurface) {
  TempDir dir;
  // Cube 600 beside sheets 400 and 300: open share 700/1300, no sheet over
  // half, so the hull of all vertices measures the volume (written once).
  Soup a;
  a.AddCube(0, 0, 0, 10);
  AddSheet(a, 20, 20, 0);
  AddSheet(a, 50, std::sqrt(300.0), 0);
  const json r = Measure(a.ToMesh(), dir / "hull.slm");
  EXPECT_EQ(r["unClosedComponent"], 2);
  EXPECT_GT(r["totalVolume"].get<double>(), 1000.0);
  EXPECT_TRUE(fs::exists(dir / "hull.slm"));

  // One sheet of 700: the sheet alone, measured as the cone from the
  // reference point a tenth of its side above it (upward faces: negative).
  Soup b;
  b.AddCube(0, 0, 0, 10);
  AddSheet(b, 20, std::sqrt(700.0), 0);
  EXPECT_NEAR(Measure(b.ToMesh())["totalVolume"].get<double>(), -700.0 * (std::sqrt(700.0) / 10.0) / 3.0, 1e-6);

  // Open area exactly half: the closed cube's volume stands.
  Soup c;
  c.AddCube(0, 0, 0, 10);
  AddSheet(c, 20, std::sqrt(600.0), 0);
  EXPECT_NEAR(Measure(c.ToMesh())["totalVolume"].get<double>(), 1000.0, 1e-6);

  // A flat hull (every point in one plane) has volume 0.
  Soup d;
  AddSheet(d, 0, 10, 0);
  AddSheet(d, 20, 10, 0);
  EXPECT_EQ(Measure(d.ToMesh())["totalVolume"].get<double>(), 0.0);
}

TEST(PartRecords, ReadSplitPartParameters) {
  TempDir dir;
  Soup cube;
  cube.AddCube(0, 0, 0, 10);
  ASSERT_EQ(ModelConvert::WriteSurfaceMesh(dir / "p.slm", cube.ToMesh(), "", true, 6, 22, true), 0);
  json record;
  ASSERT_EQ(split_ops::ReadSplitPartParameters(dir / "p.slm", dir / "p-hull.slm", record), 0);
  EXPECT_EQ(record["numFaces"], 12);
  EXPECT_TRUE(record["totalProjectionArea"].is_null());
  EXPECT_FALSE(record.contains("convexHullCostTime"));
  EXPECT_NEAR(record["totalVolume"].get<double>(), 1000.0, 1e-3);
  EXPECT_TRUE(fs::exists(dir / "p-hull.slm"));

  Soup thin;
  thin.AddBox(0, 0, 0, 0.1, 1, 1);
  ASSERT_EQ(ModelConvert::WriteSurfaceMesh(dir / "t.slm", thin.ToMesh(), "", true, 6, 22, true), 0);
  json t;
  ASSERT_EQ(split_ops::ReadSplitPartParameters(dir / "t.slm", dir / "t-hull.slm", t), 0);
  EXPECT_EQ(t["length"].get<double>(), static_cast<double>(static_cast<float>(t["length"].get<double>())));

  json untouched;
  EXPECT_EQ(split_ops::ReadSplitPartParameters(dir / "none.slm", dir / "none-hull.slm", untouched), -1);
  EXPECT_TRUE(untouched.is_null());
}

// Four cubes of sides 4, 3, 2, 1 written by the check: stored mesh k has side 4 - k.
std::string FourPieceScene(const TempDir& dir) {
  Soup s;
  for (int k = 0; k < 4; ++k) s.AddCube(10.0 * k, 0, 0, 4.0 - k);
  Mesh mesh = s.ToMesh();
  std::string text;
  int32_t count = -1;
  EXPECT_EQ(split_ops::CheckModelSplittingCore(mesh, 4, dir / "model.slm", text, count), SplitError::kOk);
  return dir / "model.slm";
}

const split_ops::PartMatrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(SplitModel, ChosenPiecesAndRemainder) {
  TempDir dir;
  const std::string input = FourPieceScene(dir);
  fs::create_directories(dir.path / "out");
  std::vector<uint32_t> positions{2, 0};
  std::vector<std::string> paths;
  std::string centres;
  std::vector<split_ops::PartMatrix> records;
  ASSERT_EQ(split_ops::SplitModel(input, positions, dir / "out", paths, centres, kIdentity, records), SplitError::kOk);
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 2}));
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], dir / "out/model_part0.slm");  // a path join, not glued text
  const size_t expectedVertices[] = {8, 8, 16};
  const double expectedSide[] = {4, 2, 0};
  for (int i = 0; i < 3; ++i) {
    Mesh m;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadSurfaceMesh(paths[i], m, extras, false, true), 0);
    EXPECT_EQ(m.number_of_vertices(), expectedVertices[i]);
    const auto box = CGAL::Polygon_mesh_processing::bbox(m);
    if (expectedSide[i] > 0) {
      EXPECT_NEAR(box.zmax() - box.zmin(), expectedSide[i], 1e-4);
    }
    EXPECT_NEAR(box.xmin() + box.xmax(), 0.0, 1e-4);  // centred
    EXPECT_TRUE(json::parse(extras).contains("move"));
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0][3], 2.0);  // centre x of the side-4 cube at the origin
  EXPECT_EQ(json::parse(centres)["preCenter"].size(), 3u);
}

TEST(SplitModel, RefusedValuesWriteNothing) {
  TempDir dir;
  const std::string input = FourPieceScene(dir);
  split_ops::PartMatrix singular = kIdentity;
  singular[10] = 0;
  struct Case {
    std::vector<uint32_t> positions;
    split_ops::PartMatrix matrix;
  } cases[] = {{{0, 0, 1}, kIdentity}, {{0, 7}, kIdentity}, {{4}, kIdentity}, {{1}, singular}};
  for (const Case& c : cases) {
    std::vector<uint32_t> positions = c.positions;
    std::vector<std::string> paths;
    std::string centres = "kept";
    std::vector<split_ops::PartMatrix> records;
    EXPECT_EQ(split_ops::SplitModel(input, positions, dir / "out", paths, centres, c.matrix, records),
              SplitError::kInputError);
    EXPECT_TRUE(paths.empty());
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(centres, "kept");
  }
  EXPECT_FALSE(fs::exists(dir / "out"));

  // A file the check did not write, and an empty position list.
  Soup cube;
  cube.AddCube(0, 0, 0, 1);
  ASSERT_EQ(ModelConvert::WriteSurfaceMesh(dir / "plain.slm", cube.ToMesh(), "", true, 6, 22, true), 0);
  std::vector<uint32_t> one{0}, none;
  std::vector<std::string> paths;
  std::string centres;
  std::vector<split_ops::PartMatrix> records;
  EXPECT_NE(split_ops::SplitModel(dir / "plain.slm", one, dir.path.string(), paths, centres, kIdentity, records),
            SplitError::kOk);
  EXPECT_NE(split_ops::SplitModel(input, none, dir.path.string(), paths, centres, kIdentity, records), SplitError::kOk);
  EXPECT_TRUE(paths.empty());
}

// A write that fails takes back the pieces written before it: the caller
// sees all files or none.
TEST(SplitModel, FailedWriteLeavesNoPiece) {
  TempDir dir;
  const std::string input = FourPieceScene(dir);
  fs::create_directories(dir.path / "out/model_part1.slm");  // a folder where the second piece goes
  std::vector<uint32_t> positions{0, 2};
  std::vector<std::string> paths;
  std::string centres = "kept";
  std::vector<split_ops::PartMatrix> records;
  EXPECT_EQ(split_ops::SplitModel(input, positions, dir / "out", paths, centres, kIdentity, records),
            SplitError::kWriteFailed);
  EXPECT_FALSE(fs::exists(dir / "out/model_part0.slm"));
  EXPECT_TRUE(paths.empty());
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(centres, "kept");
}

// Benchmarks and tools print JSON on standard output: the operations keep
// their diagnostics off it.
TEST(SplitModel, OperationsWriteNothingToStandardOutput) {
  TempDir dir;
  ::testing::internal::CaptureStdout();
  const std::string input = FourPieceScene(dir);
  Mesh mesh = HollowScene().ToMesh();
  split_ops::MoveMeshToCenter(mesh);
  std::vector<uint32_t> positions{1};
  std::vector<std::string> paths;
  std::string centres;
  std::vector<split_ops::PartMatrix> records;
  const SplitError split =
      split_ops::SplitModel(input, positions, dir.path.string(), paths, centres, kIdentity, records);
  std::string text;
  split_ops::modelParameterFromFile("", text, split_ops::ModelParameterOptions());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(split, SplitError::kOk);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(out, "");
}

TEST(SplitModel, RecordPlacesThePieceBack) {
  TempDir dir;
  const std::string input = FourPieceScene(dir);
  // Rotation by 90 degrees about z, scale 2 and a shift, as request rows.
  const double rows[4][4] = {{0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 2, 0}, {5, 6, 7, 1}};
  split_ops::PartMatrix m{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[4 * c + r] = rows[r][c];
  }
  std::vector<uint32_t> positions{1};
  std::vector<std::string> paths;
  std::string centres;
  std::vector<split_ops::PartMatrix> records;
  ASSERT_EQ(split_ops::SplitModel(input, positions, dir.path.string(), paths, centres, m, records), SplitError::kOk);
  ASSERT_EQ(paths.size(), 2u);
  Mesh piece;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadSurfaceMesh(paths[0], piece, extras, false, true), 0);
  // Stored mesh 1 is the side-3 cube at (10, 0, 0); placed it spans
  // x in [-6+5, 5], y in [26, 32], z in [7, 13].
  double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
  const auto& rec = records[0];
  for (auto v : piece.vertices()) {
    const auto& p = piece.point(v);
    for (int r = 0; r < 3; ++r) {
      const double q = rec[4 * r] * p.x() + rec[4 * r + 1] * p.y() + rec[4 * r + 2] * p.z() + rec[4 * r + 3];
      lo[r] = std::min(lo[r], q);
      hi[r] = std::max(hi[r], q);
    }
  }
  const double expectLo[3] = {-1, 26, 7}, expectHi[3] = {5, 32, 13};
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(lo[r], expectLo[r], 1e-4);
    EXPECT_NEAR(hi[r], expectHi[r], 1e-4);
  }
  EXPECT_EQ(rec[1], m[1]);
  EXPECT_EQ(rec[12], 0.0);
  EXPECT_EQ(rec[15], 1.0);
}

Mesh Rectangle(double w, double h) {
  Soup s;
  AddSheet(s, 0, 1, 0);
  for (auto& p : s.points) p = Point(p.x() * w, p.y() * h, 0);
  return s.ToMesh();
}

TEST(ProjectedArea, ImageSizeAndFlatBoxes) {
  core::SetGpuEnabled(false);
  Mesh full = Rectangle(10, 5);
  EXPECT_NEAR(split_ops::HiddenWindowPool(full, CGAL::Bbox_3(0, 0, 0, 10, 5, 0)), 50.0, 1e-9);
  EXPECT_EQ(full.number_of_faces(), 0u);  // emptied

  Mesh tall = Rectangle(3, 7);
  EXPECT_NEAR(split_ops::HiddenWindowPool(tall, CGAL::Bbox_3(0, 0, 0, 3, 7, 0)), 21.0, 21.0 * 2 / 617);

  Mesh sliver = Rectangle(100, 0.05);
  EXPECT_EQ(split_ops::HiddenWindowPool(sliver, CGAL::Bbox_3(0, 0, 0, 100, 0.05, 0)), 0.0);

  Mesh flat = Rectangle(10, 1e-5);
  EXPECT_EQ(split_ops::HiddenWindowPool(flat, CGAL::Bbox_3(0, 0, 0, 10, 1e-5, 0)), 0.0);
  EXPECT_EQ(flat.number_of_faces(), 2u);  // kept
}

// The exact area and outline length of the union of the mesh's triangles
// projected along z, by exact polygon Booleans.
std::pair<double, double> ExactShadow(const Mesh& mesh) {
  using Exact = CGAL::Exact_predicates_exact_constructions_kernel;
  using Polygon = CGAL::Polygon_2<Exact>;
  CGAL::Polygon_set_2<Exact> shadow;
  std::vector<Polygon> triangles;
  for (auto f : mesh.faces()) {
    Polygon t;
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) {
      t.push_back(Exact::Point_2(mesh.point(v).x(), mesh.point(v).y()));
    }
    // A triangle seen edge-on projects to a segment, which is no simple
    // polygon: judge the three corners directly.
    const CGAL::Orientation turn = CGAL::orientation(t[0], t[1], t[2]);
    if (turn == CGAL::COLLINEAR) continue;
    if (turn == CGAL::CLOCKWISE) t.reverse_orientation();
    triangles.push_back(t);
  }
  shadow.join(triangles.begin(), triangles.end());
  std::vector<CGAL::Polygon_with_holes_2<Exact>> pieces;
  shadow.polygons_with_holes(std::back_inserter(pieces));
  double area = 0, outline = 0;
  auto length = [](const Polygon& p) {
    double sum = 0;
    for (auto e = p.edges_begin(); e != p.edges_end(); ++e) sum += std::sqrt(CGAL::to_double(e->squared_length()));
    return sum;
  };
  for (const auto& piece : pieces) {
    area += CGAL::to_double(piece.outer_boundary().area());
    outline += length(piece.outer_boundary());
    for (auto h = piece.holes_begin(); h != piece.holes_end(); ++h) {
      area += CGAL::to_double(h->area());  // negative: holes run clockwise
      outline += length(*h);
    }
  }
  return {area, outline};
}

TEST(ProjectedArea, MatchesTheExactShadowOfOverlappingSolids) {
  // A tetrahedron and a cube whose shadows overlap: the measured area is the
  // exact area of the union of the projected triangles within one ring of
  // outline pixels.
  Soup s;
  s.AddTetrahedron(0, 0, 0, 8);
  s.AddCube(6, 0, 0, 3);
  Mesh mesh = s.ToMesh();
  const auto [exact, outline] = ExactShadow(mesh);
  const auto box = CGAL::Polygon_mesh_processing::bbox(mesh);
  const double area = split_ops::HiddenWindowPool(mesh, box);
  if (area < 0) GTEST_SKIP() << "no rendering context";
  const double pixel = std::max(box.xmax() - box.xmin(), box.ymax() - box.ymin()) / 1440.0;
  EXPECT_GT(exact, 0.0);
  EXPECT_NEAR(area, exact, outline * pixel);
}

// The result line's code for every way a check, a split or a measurement ends.
TEST(SplitError, TranslatesToTableCodes) {
  const std::pair<SplitError, int> cases[] = {{SplitError::kOk, 0},
                                              {SplitError::kShellLimit, -508},
                                              {SplitError::kSceneWriteFailed, -1000},
                                              {SplitError::kUnreadable, -1000},
                                              {SplitError::kInputError, -100},
                                              {SplitError::kWriteFailed, -2},
                                              {SplitError::kLoadFailed, -7},
                                              {SplitError::kInfoSizeError, -7},
                                              {SplitError::kNameError, -7},
                                              {SplitError::kJsonError, -7},
                                              {SplitError::kNoJson, -7},
                                              {SplitError::kNoPath, -1},
                                              {SplitError::kBadMesh, -1},
                                              {SplitError::kHullWriteFailed, -1}};
  for (const auto& [error, code] : cases) EXPECT_EQ(split_ops::ToStatus(error), code) << static_cast<int>(error);
}

}  // namespace
