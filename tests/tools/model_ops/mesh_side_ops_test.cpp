// Repair operations outside the repair run, each against a hand-made fixture
// or a brute-force count.
#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/intersections.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "tests/tools/model_ops/repair_fixtures.h"
#include "tools/model_ops/repair/repair_ops.h"
#include "tools/model_ops/repair/shell_info.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using repair_fixtures::ClosedByDirectedEdges;
using repair_fixtures::SignedVolume;
using repair_fixtures::Soup;
using Point = ModelConvert::Point;

// The directory name joins the process id and the test name, so parallel runs and neighbouring
// tests do not share files. The name is built while the fixture is constructed, when GoogleTest
// already has a current test to report.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("side_ops_" + std::to_string(::getpid()) + "_" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Runs f with both output streams captured and discards the text. GoogleTest allows one capture
// per stream at a time, so calls must not be nested, and f has to return a value because the
// result is stored before the captures end.
template <typename F>
auto Quiet(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = f();
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return r;
}

// The corner, not the centre, lies at (x, 0, 0): the default cube spans 0 to 10 on each axis and
// has volume 1000.
Soup Cube(double side = 10, double x = 0) {
  Soup s;
  s.AddCube(x, 0, 0, side);
  return s;
}

// Directed edges without their opposite: the border halfedges of a
// consistently oriented mesh.
uint64_t BruteBorderEdges(const SurfaceMesh& mesh) {
  // An edge inside the surface is walked once in each direction, by the two faces that share it. A
  // square opening in a cube leaves four directed edges without a partner, so it counts 4. With
  // flipped faces the partners would not match, hence the need for consistent orientation.
  std::multiset<std::pair<uint32_t, uint32_t>> edges;
  for (auto f : mesh.faces())
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh))
      edges.insert({mesh.source(h).idx(), mesh.target(h).idx()});
  uint64_t n = 0;
  for (const auto& [a, b] : edges) n += edges.count({b, a}) == 0 ? 1 : 0;
  return n;
}

TEST(SideOpsParams, MatrixFromJsonArray) {
  nlohmann::json values = nlohmann::json::array();
  for (int k = 0; k < 16; ++k) values.push_back(k + 0.5);
  // A boolean and an integer are accepted next to floating-point numbers: true becomes 1 and 7
  // becomes 7.0. Element 5 is row 1, column 1, since the array is read row by row.
  values[0] = true;
  values[5] = 7;
  const Eigen::Matrix4f m = ReadMatrix4f(values);
  EXPECT_EQ(m(0, 0), 1.0f);
  EXPECT_EQ(m(1, 1), 7.0f);
  EXPECT_EQ(m(2, 3), 11.5f);  // element 11 is row 2, column 3
  EXPECT_EQ(m(3, 0), 12.5f);
  nlohmann::json shortArray = values;
  shortArray.erase(15);
  nlohmann::json text = values;
  text[3] = "1";
  nlohmann::json nested = values;
  nested[8] = nlohmann::json::array({1});
  // The inputs cover a wrong length, a numeric string, a nested array, an empty array and a value
  // that is no array. All must end in the same exception, so a caller needs one handler.
  for (const nlohmann::json& bad : {shortArray, text, nested, nlohmann::json::array(), nlohmann::json(3)}) {
    try {
      ReadMatrix4f(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const nlohmann::json::type_error& e) {
      // 302 is the JSON library's own id for a value of the wrong type, so a wrong length is
      // reported in the same way as a wrong element.
      EXPECT_EQ(e.id, 302) << bad.dump();
    }
  }
}

TEST(SideOpsParams, BlankSeparatedNumbers) {
  // Each single blank ends a field, and an empty or unreadable field becomes 0: "1  2" has an
  // empty field in the middle and gives 1, 0, 2. A trailing blank opens no further field, so "1 "
  // gives just 1.
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"1 2.5 -3", {1, 2.5, -3}}, {" 1", {0, 1}}, {"1  2", {1, 0, 2}}, {"1 ", {1}},
      {"", {}},                   {"abc 4", {0, 4}}, {"1e3", {1000}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseNumberList(text), expected) << "'" << text << "'";
}

class SideOpsFiles : public TempDir {};

TEST_F(SideOpsFiles, RepairedModelInfoFromTheUnrepairedFile) {
  // The unrepaired file holds a unit cube and a noise speck at x = 10: the
  // written copy of the cube moves by 4.5 along x (centre 5 instead of 0.5).
  Soup unrepaired = Cube(1);
  // The speck lies inside the cube's y and z range, so it stretches the box in x alone, from 0 to
  // 10.
  unrepaired.AddCube(9.99, 0.49, 0.49, 0.01);
  const std::string in = Path("in.stl"), out = Path("out.stl"), hull = Path("hull.stl");
  unrepaired.WriteStl(in);
  // The repaired mesh has no speck. The position therefore has to come from the input file, while
  // the geometry comes from this mesh.
  const SurfaceMesh repaired = Cube(1).ToMesh();
  nlohmann::json attributes;
  ASSERT_EQ(Quiet([&] { return GetRepairedModelInfo(in, out, hull, repaired, attributes); }), 0);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(out, V, F, extras, true, false, false), 0);
  EXPECT_NEAR(V.col(0).minCoeff(), 4.5, 1e-6);
  EXPECT_NEAR(V.col(0).maxCoeff(), 5.5, 1e-6);
  EXPECT_NEAR(attributes["totalVolume"].get<double>(), 1.0, 1e-6);
  // Length 1 is that of the repaired cube; measuring the unrepaired file would give 10.
  EXPECT_NEAR(attributes["length"].get<double>(), 1.0, 1e-6);
  nlohmann::json none;
  EXPECT_EQ(Quiet([&] { return GetRepairedModelInfo(Path("missing.stl"), Path("o2.stl"), hull, repaired, none); }),
            -120);
  EXPECT_FALSE(std::filesystem::exists(Path("o2.stl")));
}

TEST(SideOpsShells, ClosedShellsTurnOutwardOpenOnesStay) {
  Soup soup;
  soup.AddCube(0, 0, 0, 10);          // closed, outward
  soup.AddCube(20, 0, 0, 10, false);  // closed, inward: reversed
  soup.AddCube(40, 0, 0, 10, false);  // inward with its top removed: left alone
  // Each cube adds 12 triangles, so the third begins at 24, and its triangles 2 and 3 form the
  // top.
  soup.tris.erase(soup.tris.begin() + 24 + 2, soup.tris.begin() + 24 + 4);
  SurfaceMesh mesh = soup.ToMesh();
  // The labels are stored on the mesh under kShellLabels, because OrientClosedShellsOutward is
  // given just the mesh and the shell count. They must be filled in before that call.
  auto labels = mesh.add_property_map<FaceIndex, uint32_t>(kShellLabels, 0).first;
  const uint64_t n = PMP::connected_components(mesh, labels);
  ASSERT_EQ(n, 3u);
  // Sums the signed tetrahedra between the origin and the faces of one cube, picked by the x of
  // one corner. The cubes lie 20 apart and are 10 wide, so the ranges do not overlap. An outward
  // cube gives +1000 and an inward one -1000.
  auto shellVolume = [&](double xmin) {
    double v = 0;
    for (auto f : mesh.faces()) {
      auto h = mesh.halfedge(f);
      if (mesh.point(mesh.target(h)).x() < xmin || mesh.point(mesh.target(h)).x() > xmin + 10) continue;
      v += CGAL::volume(Point(0, 0, 0), mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                        mesh.point(mesh.target(mesh.next(h))));
    }
    return v;
  };
  // With its top missing the shell encloses nothing, so this sum depends on the choice of origin.
  // It serves merely as a fingerprint: reversing the faces would flip its sign.
  const double openBefore = shellVolume(40);
  OrientClosedShellsOutward(mesh, n);
  EXPECT_NEAR(shellVolume(0), 1000, 1e-6);
  EXPECT_NEAR(shellVolume(20), 1000, 1e-6);
  EXPECT_DOUBLE_EQ(shellVolume(40), openBefore);
  OrientClosedShellsOutward(mesh, 1);  // only shell 0 considered: nothing changes
  EXPECT_NEAR(shellVolume(20), 1000, 1e-6);
}

TEST(SideOpsSoups, BuildersMergeOrientAndClose) {
  // Every triangle with its own corners, one of them off by less than single
  // precision, and one triangle flipped.
  Soup cube = Cube();
  // Swapping two corners reverses the triangle's winding, so the builder has to turn it back
  // before the mesh can close.
  std::swap(cube.tris[3][1], cube.tris[3][2]);
  std::vector<Point> points;
  std::vector<std::vector<std::size_t>> polygons;
  std::vector<double> coords;
  std::vector<uint32_t> indices;
  // Gives each triangle three points of its own: 36 points that must merge back into 8 before any
  // two faces share an edge.
  for (const auto& t : cube.tris) {
    std::vector<std::size_t> poly;
    for (uint32_t k : t) {
      poly.push_back(points.size());
      points.push_back(cube.points[k]);
    }
    polygons.push_back(poly);
  }
  for (const Point& p : cube.points) coords.insert(coords.end(), {p.x(), p.y(), p.z()});
  for (const auto& t : cube.tris) indices.insert(indices.end(), t.begin(), t.end());
  indices.insert(indices.end(), cube.tris[5].begin(), cube.tris[5].end());  // a duplicate triangle

  SurfaceMesh fromSoup;
  RepairSoupToMesh(points, polygons, fromSoup);
  SurfaceMesh fromIndices;
  IndexedTrianglesToMesh(coords, indices, fromIndices);
  // Rounding: corner 7 of a cube mesh moved by 1e-12 is separated from its
  // copies until single precision merges them.
  Soup split = Cube();
  // Corner 7 becomes the new vertex 8 in all triangles but number 3, which alone keeps the old one
  // and so comes loose at that corner. Index 8 is valid once the extra point is appended after the
  // cube's eight.
  for (auto& t : split.tris)
    for (auto& k : t)
      if (k == 7 && &t != &split.tris[3]) k = 8;
  split.points.push_back(Point(10 + 1e-12, 10, 10));
  SurfaceMesh rounded = split.ToMesh();
  // Confirms that the fixture really is open, as the closed result below would otherwise prove
  // nothing. Near 10, single precision has steps of about 1e-6, so an offset of 1e-12 vanishes in
  // the rounding.
  ASSERT_FALSE(ClosedByDirectedEdges(rounded));
  RoundedSoupRebuild(rounded);


  for (const SurfaceMesh* m : {&fromSoup, &fromIndices, &rounded}) {
    SCOPED_TRACE(m == &fromSoup ? "soup" : m == &fromIndices ? "indices" : "rounded");
    EXPECT_EQ(m->number_of_faces(), 12u);
    EXPECT_EQ(m->number_of_vertices(), 8u);
    EXPECT_TRUE(ClosedByDirectedEdges(*m));
    // The absolute value is taken because a closed, consistent mesh may still face inward as a
    // whole; the builders are checked for agreement between faces, not for the outward side.
    EXPECT_NEAR(std::abs(SignedVolume(*m)), 1000, 1e-6);
  }
  SurfaceMesh bad = Cube().ToMesh();
  // Index 99 lies past the eight vertices. The mesh starts out as a full cube, so an empty one
  // afterwards shows that the failure cleared the old content.
  IndexedTrianglesToMesh(coords, {0, 1, 99}, bad);
  EXPECT_TRUE(bad.is_empty());
}

// Face pairs sharing no corner whose triangles meet (exact predicates).
uint64_t BruteCrossingPairs(const Soup& s) {
  // Each unordered pair is tested once, with j above i. Neighbours are left out because they touch
  // at their common corner on any sound mesh. Sharing is judged by vertex index, so equal
  // positions under different indices would still be tested.
  uint64_t n = 0;
  for (std::size_t i = 0; i < s.tris.size(); ++i) {
    for (std::size_t j = i + 1; j < s.tris.size(); ++j) {
      const auto &a = s.tris[i], &b = s.tris[j];
      bool shared = false;
      for (uint32_t x : a)
        for (uint32_t y : b) shared = shared || x == y;
      if (shared) continue;
      const CGAL::Epick::Triangle_3 ta(s.points[a[0]], s.points[a[1]], s.points[a[2]]);
      const CGAL::Epick::Triangle_3 tb(s.points[b[0]], s.points[b[1]], s.points[b[2]]);
      n += CGAL::do_intersect(ta, tb) ? 1 : 0;
    }
  }
  return n;
}

TEST(SideOpsIntersections, SelfIntersectionPairsAndNearFaces) {
  Soup crossing = Cube();
  crossing.AddCube(5, 5, 5, 10);
  Soup apart = Cube();
  apart.AddCube(20, 0, 0, 10);
  for (const Soup* s : {&crossing, &apart}) {
    const SurfaceMesh m = s->ToMesh();
    EXPECT_EQ(Quiet([&] { return CountSelfIntersections(m); }), BruteCrossingPairs(*s));
  }
  // Guards the comparison above, which would also pass if both counts were wrongly 0.
  EXPECT_GT(BruteCrossingPairs(crossing), 0u);

  // A needle through a large triangle (2 faces), a needle far away (none).
  Soup near;
  // The needle runs from z = -1 to 1 and cuts the plane of the large triangle near (1, 1), well
  // inside it. Faces are counted, not pairs, so this one crossing gives 2. The distant needle
  // spans z from 5 to 7 and meets nothing.
  near.AddTriangle(Point(0, 0, 0), Point(10, 0, 0), Point(0, 10, 0));
  near.AddTriangle(Point(1, 1, -1), Point(1.1, 1, -1), Point(1, 1, 1));
  near.AddTriangle(Point(50, 50, 5), Point(50.1, 50, 5), Point(50, 50, 7));
  EXPECT_EQ(CountNearFaceIntersections(near.ToMesh()), 2u);
  EXPECT_EQ(CountNearFaceIntersections(Cube().ToMesh()), 0u);
}

TEST(SideOpsBorders, BorderHalfedgesStitchingAndHoles) {
  Soup closed = Cube();
  Soup twoHoles = closed;
  // The top goes first because erasing the bottom at the front would move the later triangles down
  // by two.
  twoHoles.tris.erase(twoHoles.tris.begin() + 2, twoHoles.tris.begin() + 4);
  twoHoles.tris.erase(twoHoles.tris.begin(), twoHoles.tris.begin() + 2);
  Soup halves;  // the two halves of the cube with their own corners
  halves.points = closed.points;
  halves.points.insert(halves.points.end(), closed.points.begin(), closed.points.end());
  // Triangles 0 to 5 keep the first copy of the corners and the rest use the second, so the halves
  // coincide in space but share no vertex. Each half then counts as having one hole, although the
  // cube looks closed.
  for (std::size_t i = 0; i < closed.tris.size(); ++i) {
    auto t = closed.tris[i];
    if (i >= 6)
      for (auto& v : t) v += 8;
    halves.tris.push_back(t);
  }
  struct Case {
    const char* name;
    Soup soup;
    uint64_t holes;
  };
  for (const Case& c : {Case{"closed", closed, 0}, Case{"two holes", twoHoles, 2}, Case{"halves", halves, 2}}) {
    SCOPED_TRACE(c.name);
    const SurfaceMesh mesh = c.soup.ToMesh();
    const uint64_t border = BruteBorderEdges(mesh);
    EXPECT_EQ(CountBorderHalfedges(mesh), border);
    // Only the halves have border edges lying on one another, one pair each.
    EXPECT_EQ(CountStitchedBorders(mesh), std::string(c.name) == "halves" ? border / 2 : 0u);
    EXPECT_EQ(CountTriangulatedHoles(mesh), c.holes);
    EXPECT_EQ(CountBorderHalfedges(mesh), border);  // the argument is a copy
  }
}

TEST_F(SideOpsFiles, SoupReaderCountsReversedPolygons) {
  Soup cube = Cube();
  std::swap(cube.tris[4][1], cube.tris[4][2]);
  std::swap(cube.tris[9][1], cube.tris[9][2]);
  cube.WriteObj(Path("cube.obj"));
  SurfaceMesh mesh;
  // The result is the number of polygons that had to be turned, here triangles 4 and 9, and not a
  // status code.
  EXPECT_EQ(LoadSurfaceMeshBySoupReader(Path("cube.obj"), mesh), 2);
  EXPECT_TRUE(ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(std::abs(SignedVolume(mesh)), 1000, 1e-9);
  SurfaceMesh untouched = Cube().ToMesh();
  // With no file loaded the result is also 0 and the mesh keeps its 12 faces, so a caller cannot
  // tell from the number alone that something was read.
  EXPECT_EQ(LoadSurfaceMeshBySoupReader(Path("cube.glb"), untouched), 0);
  EXPECT_EQ(untouched.number_of_faces(), 12u);
  EXPECT_EQ(LoadSurfaceMeshBySoupReader(Path("missing.obj"), mesh), 0);
}

TEST(SideOpsUnion, MatrixHelpers) {
  Eigen::MatrixXd V(8, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0,  // a real triangle
      1, 1, 1, 1, 1, 1,            // rows 3 and 4 coincide
      2, 0, 0, 3, 0, 0, 4, 0, 0;   // three points on a line
  Eigen::MatrixXi F(4, 3);
  F << 0, 1, 2,  // kept by both
      3, 4, 0,   // two equal corners: dropped by both
      5, 6, 7,   // collinear, no equal corners: kept after decimation, dropped as zero area
      0, 2, 1;
  Eigen::MatrixXi afterDecimation;
  // Quiet needs a return value, so the lambda hands the matrix out through the capture and returns
  // 0.
  Quiet([&] {
    afterDecimation = RemoveDegenerateFacesAfterDecimation(V, F);
    return 0;
  });
  ASSERT_EQ(afterDecimation.rows(), 3);
  // Equal corners are judged by position, since rows 3 and 4 have different indices. The kept
  // faces stay in order, so old face 2 moves up to row 1.
  EXPECT_EQ(afterDecimation.row(1), F.row(2));
  Eigen::MatrixXi nonZero = F;
  // This helper edits the face matrix in place, unlike the one above, which returns a new one.
  // Hence the copy of F.
  RemoveZeroAreaFaces(V, nonZero);
  ASSERT_EQ(nonZero.rows(), 2);
  EXPECT_EQ(nonZero.row(1), F.row(3));

  struct Case {
    std::vector<int> faces;
    int components;
  };
  // Vertices are counted up to the highest index used, so one that no face refers to still forms a
  // component. Faces 0 1 2 and 4 5 6 give two, and the skipped vertex 3 makes three.
  for (const Case& c : {Case{{0, 1, 2, 2, 3, 4}, 1},           // joined at vertex 2
                        Case{{0, 1, 2, 3, 4, 5}, 2},           // apart
                        Case{{0, 1, 2, 4, 5, 6}, 3},           // row 3 unused: its own component
                        Case{{}, 0}}) {
    Eigen::MatrixXi G(static_cast<Eigen::Index>(c.faces.size() / 3), 3);
    for (std::size_t i = 0; i < c.faces.size(); ++i) G(i / 3, i % 3) = c.faces[i];
    // Starts at -1 so that the expected 0 for an empty face matrix has to be written by the call.
    int count = -1;
    CountVertexComponents(G, count);
    EXPECT_EQ(count, c.components);
  }

  // Face by face: refused faces are logged and left out; bad input fails.
  Soup cube = Cube();
  Eigen::MatrixXd CV(8, 3);
  for (int i = 0; i < 8; ++i) CV.row(i) << cube.points[i].x(), cube.points[i].y(), cube.points[i].z();
  Eigen::MatrixXi CF(13, 3);
  for (int i = 0; i < 12; ++i) CF.row(i) << cube.tris[i][0], cube.tris[i][1], cube.tris[i][2];
  // The directed edges of face 0 are already taken when its copy arrives, so the mesh cannot
  // accept it. The call still returns 0, which means that success does not promise as many faces
  // as were passed in.
  CF.row(12) = CF.row(0);  // the same face again: refused
  SurfaceMesh mesh;
  EXPECT_EQ(CheckMeshOrientation(CV, CF, mesh), 0);
  EXPECT_EQ(mesh.number_of_faces(), 12u);
  EXPECT_TRUE(ClosedByDirectedEdges(mesh));
  Eigen::MatrixXi outside = CF.topRows(1);
  // The vertices are 0 to 7, so 8 is the smallest index out of range.
  outside(0, 2) = 8;
  EXPECT_EQ(Quiet([&] { return CheckMeshOrientation(CV, outside, mesh); }), -1);
  EXPECT_EQ(Quiet([&] { return CheckMeshOrientation(CV, Eigen::MatrixXi(0, 3), mesh); }), -1);

  Soup two = Cube();
  two.AddCube(20, 0, 0, 5);
  EXPECT_EQ(CheckComponentIntersections(two.ToMesh()), 0);
}

// In the cube's triangle list the first two form the bottom and the next two the top. Removing the
// top first keeps the bottom at the front for the second erase.
Soup CubeWithHoles(int holes) {
  Soup s = Cube();
  if (holes >= 1) s.tris.erase(s.tris.begin() + 2, s.tris.begin() + 4);  // top
  if (holes >= 2) s.tris.erase(s.tris.begin(), s.tris.begin() + 2);      // bottom
  return s;
}

TEST(SideOpsHoles, LimitedFillingWithFairing) {
  struct Case {
    double diameter, edges;
    FairingError code;
    int count;
  };
  constexpr FairingError kOk = FairingError::kOk, kBadLimits = FairingError::kBadLimits;
  // The opening is a 10 by 10 square with 4 border edges and a diagonal of about 14.1. Limits of
  // 20 and 10 admit it; a diameter of 5 or an edge limit of 3 skips it without an error. A
  // diameter of 0, an edge limit below 1 and one too large for any integer type are refused as bad
  // limits.
  for (const Case& c : {Case{20, 10, kOk, 1}, Case{5, 10, kOk, 0}, Case{20, 3, kOk, 0}, Case{0, 10, kBadLimits, 0},
                        Case{20, 0.5, kBadLimits, 0}, Case{20, 1e300, kBadLimits, 0}}) {
    SCOPED_TRACE(testing::Message() << c.diameter << " " << c.edges);
    SurfaceMesh mesh = CubeWithHoles(1).ToMesh();
    int32_t count = -1;
    EXPECT_EQ(Quiet([&] { return FillHolesLimited(mesh, count, c.diameter, c.edges); }), c.code);
    // After a refusal neither the count nor the mesh is checked, so nothing here promises what
    // they hold.
    if (c.code != kOk) continue;
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(ClosedByDirectedEdges(mesh), c.count == 1);
    // The margin of 5 percent leaves room for a patch that is not perfectly flat.
    if (c.count == 1) EXPECT_NEAR(SignedVolume(mesh), 1000, 50);
  }
}

TEST_F(SideOpsFiles, StlQuirksReadAsEveryToolReadsThem) {
  // A tab-separated ASCII file (which CGAL's own reader takes for binary) and
  // a binary file whose header counts more facets than it holds: both are
  // the cube with one hole, as the tools read them.
  const Soup open = CubeWithHoles(1);
  {
    // Binary mode keeps the line ends exactly as written on any platform.
    std::ofstream text(Path("tabs.stl"), std::ios::binary);
    text << "solid\tpart\n";
    for (const auto& t : open.tris) {
      text << "facet\tnormal\t0\t0\t0\n\touter\tloop\n";
      for (uint32_t v : t) text << "\t\tvertex\t" << open.points[v].x() << '\t' << open.points[v].y() << '\t' << open.points[v].z() << '\n';
      text << "\tendloop\nendfacet\n";
    }
    text << "endsolid\tpart\n";
  }
  open.WriteStl(Path("long_count.stl"));
  {
    std::fstream file(Path("long_count.stl"), std::ios::in | std::ios::out | std::ios::binary);
    // Ten triangles remain of the twelve, so the header claims 18 facets while the data ends after
    // 10.
    const uint32_t count = static_cast<uint32_t>(open.tris.size() + 8);
    // A binary STL file starts with an 80-byte header, followed by the facet count as four bytes.
    // Opening for both input and output keeps the rest of the file.
    file.seekp(80);
    file.write(reinterpret_cast<const char*>(&count), 4);
  }
  for (const char* name : {"tabs.stl", "long_count.stl"}) {
    SCOPED_TRACE(name);
    int32_t count = -1;
    EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path(name), Path("filled.off"), count, 20, 10); }),
              FairingError::kOk);
    EXPECT_EQ(count, 1);
    SurfaceMesh out;
    ASSERT_TRUE(CGAL::IO::read_polygon_mesh(Path("filled.off"), out));
    EXPECT_TRUE(ClosedByDirectedEdges(out));
  }
}

TEST_F(SideOpsFiles, FileHoleFillingAndSubMeshes) {
  CubeWithHoles(1).WriteObj(Path("one.obj"));
  CubeWithHoles(2).WriteObj(Path("two.obj"));
  Cube().WriteObj(Path("closed.obj"));
  int32_t count = -1;
  EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path("one.obj"), Path("one_out.off"), count, 20, 10); }),
            FairingError::kOk);
  EXPECT_EQ(count, 1);
  SurfaceMesh out;
  ASSERT_TRUE(CGAL::IO::read_polygon_mesh(Path("one_out.off"), out));
  EXPECT_TRUE(ClosedByDirectedEdges(out));
  EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path("closed.obj"), Path("c_out.off"), count, 20, 10); }),
            FairingError::kOk);
  EXPECT_EQ(count, 0);
  // Without a hole to fill the call succeeds but writes no file, so a caller that needs the output
  // must look at the count or keep using the input.
  EXPECT_FALSE(std::filesystem::exists(Path("c_out.off")));
  EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path("none.obj"), Path("n.off"), count, 20, 10); }),
            FairingError::kUnreadable);
  EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path("one.obj"), Path("n.off"), count, -1, 10); }),
            FairingError::kBadLimits);
  // The limits and the input are good and the target folder is missing, so the failure arises at
  // the last step.
  EXPECT_EQ(Quiet([&] { return FillHoleWithFairing(Path("one.obj"), Path("nodir/x.off"), count, 20, 10); }),
            FairingError::kWriteFailed);

  // This variant takes no limits: both openings are filled, whatever their size.
  EXPECT_EQ(Quiet([&] { return FillAllHolesWithFairing(Path("two.obj"), Path("two_out.off"), count); }),
            FairingError::kOk);
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(CGAL::IO::read_polygon_mesh(Path("two_out.off"), out));
  EXPECT_TRUE(ClosedByDirectedEdges(out));
  EXPECT_EQ(Quiet([&] { return FillAllHolesWithFairing(Path("none.obj"), Path("x.off"), count); }),
            FairingError::kUnreadable);

  Soup two = Cube();
  two.AddCube(20, 0, 0, 5);
  two.WriteObj(Path("pieces.obj"));
  const auto cwd = std::filesystem::current_path();
  // The pieces go to a "temp" folder relative to the working directory, so the test moves into its
  // scratch directory first. It goes back before the first check, so that a failed assertion
  // cannot leave the process in a directory about to be deleted.
  std::filesystem::current_path(dir);
  // The result is true on failure and false on success, the reverse of the usual reading. Here the
  // "temp" folder does not exist yet.
  const bool noTemp = Quiet([&] { return WriteSubMeshes(Path("pieces.obj")); });
  std::filesystem::create_directories(dir / "temp");
  const bool written = Quiet([&] { return WriteSubMeshes(Path("pieces.obj")); });
  const bool unreadable = Quiet([&] { return WriteSubMeshes(Path("none.obj")); });
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(noTemp);  // nowhere to write is a failure, not "done"
  EXPECT_FALSE(written);
  EXPECT_TRUE(unreadable);
  SurfaceMesh piece;
  ASSERT_TRUE(CGAL::IO::read_polygon_mesh(Path("temp/subMesh1.off"), piece));
  EXPECT_EQ(piece.number_of_faces(), 12u);
  EXPECT_TRUE(std::filesystem::exists(dir / "temp" / "subMesh0.off"));
}

}  // namespace
}  // namespace model_ops

namespace model_ops {
namespace {

TEST_F(SideOpsFiles, SelfUnionVariants) {
  // Two crossing cubes: the union is one closed solid of volume
  // 1000 + 1000 - 125 (signed volume of the result as the oracle).
  Soup crossing = Cube();
  // The second cube spans 5 to 15 on each axis, so the two share a cube of side 5, whose volume of
  // 125 must count once.
  crossing.AddCube(5, 5, 5, 10);
  crossing.WriteStl(Path("crossing.stl"));
  ASSERT_EQ(Quiet([&] { return combine_file_debug(Path("crossing.stl"), Path("united.stl")); }), 0);
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(Path("united.stl"), V, F, extras, true, false, false), 0);
  // The file is rebuilt as a surface mesh because a plain triangle list cannot show whether the
  // union came out closed.
  SurfaceMesh united;
  ASSERT_EQ(ModelConvert::CheckModel(V, F, united), 0);
  EXPECT_TRUE(ClosedByDirectedEdges(united));
  EXPECT_NEAR(SignedVolume(united), 1875, 1e-6);
  EXPECT_EQ(Quiet([&] { return combine_file_debug(Path("missing.stl"), Path("x.stl")); }), 1);

  SurfaceMesh mesh = crossing.ToMesh();
  // The in-memory variant replaces the mesh it is given, so the same checks run on the argument
  // itself.
  ASSERT_EQ(Quiet([&] { return combine_one_mesh(mesh); }), 0);
  EXPECT_TRUE(ClosedByDirectedEdges(mesh));
  EXPECT_NEAR(SignedVolume(mesh), 1875, 1e-6);

  // One component: nothing to combine, nothing written.
  Cube().WriteStl(Path("single.stl"));
  const auto cwd = std::filesystem::current_path();
  // The working directory is changed for the two calls and restored before their results are
  // checked, as an early exit would otherwise affect later tests.
  std::filesystem::current_path(dir);
  const int single = combine_shells_debug(Path("single.stl"));
  const int two = Quiet([&] { return combine_shells_debug(Path("crossing.stl")); });
  std::filesystem::current_path(cwd);
  // Both inputs return 0, so the status does not tell whether anything was combined; the presence
  // of the "_combined" file does.
  EXPECT_EQ(single, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "single_combined.stl"));
  EXPECT_EQ(two, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "crossing_combined.stl"));
}

}  // namespace
}  // namespace model_ops
