#include "core/io/model_parameter.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "core/io/model_convert.h"
#include "core/io/positions_as_written.h"
#include "io_test_util.h"

namespace {

mp2::param_config AllOn(const std::string& hull) {
  mp2::param_config c;
  c.enable_volume = c.enable_convex_hull = c.enable_bbox_dims = c.enable_v_and_f = true;
  c.convex_hull_path = hull;
  return c;
}

// Oriented hull triangles as coordinate triples, each rotated to start at its
// smallest corner, so that two hulls compare as sets whatever their vertex and
// face numbering.
using Triangle = std::array<std::array<double, 3>, 3>;

Triangle Canonical(Triangle t) {
  const auto first = std::min_element(t.begin(), t.end());
  std::rotate(t.begin(), first, t.end());
  return t;
}

// The hull as plain Qhull builds it with its default merging ("Qt", joggled
// "QJ" when that fails), wound along Qhull's outer normals.
std::set<Triangle> PlainQhullHull(const std::vector<std::array<double, 3>>& points) {
  std::vector<coordT> coords;
  for (const auto& p : points) coords.insert(coords.end(), p.begin(), p.end());
  std::set<Triangle> out;
  for (const char* options : {"qhull Qt", "qhull QJ"}) {
    std::vector<coordT> work = coords;
    qhT qhStorage;
    qhT* qh = &qhStorage;
    qh_zero(qh, stderr);
    const bool ok = qh_new_qhull(qh, 3, static_cast<int>(points.size()), work.data(), False,
                                 const_cast<char*>(options), nullptr, nullptr) == 0;
    if (ok) {
      facetT* facet;
      vertexT* vertex;
      vertexT** vertexp;
      FORALLfacets {
        if (qh_setsize(qh, facet->vertices) != 3) continue;
        Triangle t;
        int k = 0;
        FOREACHvertex_(facet->vertices) t[static_cast<size_t>(k++)] = points[static_cast<size_t>(qh_pointid(qh, vertex->point))];
        const Eigen::Vector3d a(t[0].data()), b(t[1].data()), c(t[2].data());
        if ((b - a).cross(c - a).dot(Eigen::Vector3d(facet->normal)) < 0) std::swap(t[1], t[2]);
        out.insert(Canonical(t));
      }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (ok) break;
  }
  return out;
}

std::set<std::array<double, 3>> Corners(const std::set<Triangle>& triangles) {
  std::set<std::array<double, 3>> corners;
  for (const Triangle& t : triangles) corners.insert(t.begin(), t.end());
  return corners;
}

double Volume(const std::set<Triangle>& triangles) {
  double volume = 0;
  for (const Triangle& t : triangles) {
    const Eigen::Vector3d a(t[0].data()), b(t[1].data()), c(t[2].data());
    volume += a.dot(b.cross(c)) / 6.0;
  }
  return volume;
}

}  // namespace

// The hull written is the one plain Qhull gives (same corners, triangle count
// and volume, outward) on random
// clouds, on points that all lie on the hull (a latitude-longitude sphere with
// its exactly coplanar quads) and on a coarse grid full of coplanar points
// and repeats.
TEST(ModelParameter, HullMatchesPlainQhullOnRandomInputs) {
  io_test::ScratchDir dir("mp2_hull_agree");
  std::mt19937 rng(1217);
  std::uniform_real_distribution<float> unit(-1.f, 1.f);
  std::uniform_int_distribution<int> cell(0, 4);
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::array<double, 3>> points;
    if (round % 3 == 0) {
      for (int i = 0; i < 3000; ++i) points.push_back({unit(rng), unit(rng), unit(rng)});
    } else if (round % 3 == 1) {
      const int rings = 10 + 7 * round, around = 12 + 5 * round;
      const float r = 5.f + static_cast<float>(round);
      points.push_back({0, 0, r});
      points.push_back({0, 0, -r});
      for (int i = 1; i < rings; ++i)
        for (int j = 0; j < around; ++j) {
          // Float arithmetic throughout, so that the STL hull file holds the
          // coordinates exactly.
          const float theta = static_cast<float>(M_PI * i / rings), phi = static_cast<float>(2 * M_PI * j / around);
          const float ring = r * std::sin(theta);
          points.push_back({ring * std::cos(phi), ring * std::sin(phi), r * std::cos(theta)});
        }
      std::shuffle(points.begin(), points.end(), rng);
    } else {
      for (int i = 0; i < 400; ++i) points.push_back({1.0 * cell(rng), 0.5 * cell(rng), 0.25 * cell(rng)});
    }
    ModelConvert::VertexMatrix V(static_cast<Eigen::Index>(points.size()), 3);
    for (size_t i = 0; i < points.size(); ++i)
      for (int k = 0; k < 3; ++k) V(static_cast<Eigen::Index>(i), k) = points[i][static_cast<size_t>(k)];
    ModelConvert::FaceMatrix F(1, 3);
    F << 0, 1, 2;
    mp2::param_config hullOnly;
    hullOnly.enable_convex_hull = true;
    hullOnly.convex_hull_path = dir / "hull.stl";
    mp2::result r;
    ASSERT_EQ(mp2::model_parameter_2(V, F, hullOnly, r), 0);
    ModelConvert::VertexMatrix HV;
    ModelConvert::FaceMatrix HF;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "hull.stl", HV, HF, extras, false, false, true), 0);
    std::set<Triangle> written;
    for (Eigen::Index f = 0; f < HF.rows(); ++f) {
      Triangle t;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) t[static_cast<size_t>(c)][static_cast<size_t>(k)] = HV(HF(f, c), k);
      written.insert(Canonical(t));
    }
    // Coplanar facets may be triangulated either way: the corners, the
    // triangle count (fixed by the corners of a triangulated convex surface)
    // and the enclosed volume must agree.
    const std::set<Triangle> expected = PlainQhullHull(points);
    EXPECT_EQ(static_cast<size_t>(HF.rows()), expected.size());
    EXPECT_EQ(Corners(written), Corners(expected));
    EXPECT_NEAR(Volume(written), Volume(expected), 1e-9 * Volume(expected));
  }
}

namespace {

TEST(ModelParameter, UnitCube) {
  io_test::ScratchDir dir("mp2_cube");
  mp2::result r;
  ASSERT_EQ(mp2::model_parameter_2(io_test::DataFile("cube.obj"), AllOn(dir / "hull.slm"), r), 0);
  EXPECT_NEAR(r.volume, 1.0, 1e-15);
  EXPECT_DOUBLE_EQ(r.length, 1.0);
  EXPECT_DOUBLE_EQ(r.width, 1.0);
  EXPECT_DOUBLE_EQ(r.height, 1.0);
  EXPECT_EQ(r.num_vertices, 8);
  EXPECT_EQ(r.num_faces, 12);

  // The hull of a cube is the cube: 8 corners, 12 triangles, outward, volume 1.
  ModelConvert::VertexMatrix HV;
  ModelConvert::FaceMatrix HF;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(dir / "hull.slm", HV, HF, extras, true, false, true), 0);
  EXPECT_EQ(HV.rows(), 8);
  EXPECT_EQ(HF.rows(), 12);
  mp2::param_config volumeOnly;
  volumeOnly.enable_volume = true;
  mp2::result hull;
  ASSERT_EQ(mp2::model_parameter_2(HV, HF, volumeOnly, hull), 0);
  EXPECT_NEAR(hull.volume, 1.0, 1e-6);
  EXPECT_DOUBLE_EQ(hull.length, -99.0);  // not asked for

  // Inward winding gives the same volume.
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  ASSERT_EQ(ModelConvert::ReadModel(io_test::DataFile("cube.obj"), V, F, extras, false, false, false), 0);
  F.col(1).swap(F.col(2));
  mp2::result inward;
  ASSERT_EQ(mp2::model_parameter_2(V, F, volumeOnly, inward), 0);
  EXPECT_NEAR(inward.volume, 1.0, 1e-15);
}

// A finely tessellated round part read back from its file: the rounding to
// the file's grid leaves corners near the poles inside the hull of their
// neighbours, and rings that came to one plane with corners on the hull's
// edges. The hull from the part's faces (turned, with those corners taken
// out) is the one plain Qhull gives from the rows alone, and a closed
// surface; upright and turned off every axis, at two grids.
TEST(ModelParameter, HullOfARoundPartReadBackFromItsFile) {
  struct Case {
    int stacks, slices, bits;
    bool tilted;
  };
  for (const Case c : {Case{100, 200, 16, false}, Case{100, 200, 16, true}, Case{200, 400, 20, false}}) {
    SCOPED_TRACE(testing::Message() << c.stacks << " x " << c.slices << ", " << c.bits << " bits, tilted " << c.tilted);
    Eigen::MatrixXd V;
    Eigen::MatrixXi F;
    io_test::LatLongSphere(c.stacks, c.slices, 10.0, V, F);
    if (c.tilted) {
      const Eigen::Matrix3d turn = (Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized())).toRotationMatrix();
      V = (V * turn.transpose()).eval();
    }
    V = core_io::PositionsAsWritten(V, F, c.bits);
    std::vector<std::array<double, 3>> points;
    for (Eigen::Index i = 0; i < V.rows(); ++i) points.push_back({V(i, 0), V(i, 1), V(i, 2)});
    const std::set<Triangle> expected = PlainQhullHull(points);
    ASSERT_LT(Corners(expected).size(), points.size());  // some rows are no corners of the hull

    Eigen::MatrixXd HV;
    Eigen::MatrixXi HF;
    mp2::ConvexHull(V, F, HV, HF);
    std::set<Triangle> got;
    std::set<std::pair<Eigen::Index, Eigen::Index>> edges;
    for (Eigen::Index f = 0; f < HF.rows(); ++f) {
      Triangle t;
      for (int k = 0; k < 3; ++k) {
        t[static_cast<size_t>(k)] = {HV(HF(f, k), 0), HV(HF(f, k), 1), HV(HF(f, k), 2)};
        EXPECT_TRUE(edges.insert({HF(f, k), HF(f, (k + 1) % 3)}).second);
      }
      got.insert(Canonical(t));
    }
    for (const auto& [a, b] : edges) EXPECT_TRUE(edges.count({b, a})) << a << " " << b;
    EXPECT_EQ(Corners(got), Corners(expected));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(static_cast<size_t>(HV.rows()), Corners(expected).size());
    EXPECT_NEAR(Volume(got), Volume(expected), 1e-9 * Volume(expected));
    // The faces given were used: the hull of the rows alone lists its faces
    // sorted, this one in the order of the part's.
    Eigen::MatrixXd PV;
    Eigen::MatrixXi PF;
    mp2::ConvexHull(V, PV, PF);
    EXPECT_EQ(PV, HV);
    EXPECT_NE(PF, HF);
  }
}

TEST(ModelParameter, HullsOfFewOrFlatPoints) {
  // Points on one plane: their polygon, one side (three points: the triangle
  // once, as for more). Fewer (or three on a line): no hull face and no hull
  // file, and the other parameters are still measured. Repeated rows count once.
  io_test::ScratchDir dir("mp2_few");
  struct Case {
    const char* name;
    std::vector<std::array<double, 3>> points;
    int hullVertices, hullFaces;  // -1: at least one
  };
  const Case cases[] = {
      {"one triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 3, 1},
      {"triangle with repeats", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, 3, 1},
      {"three on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0, 0},
      {"two points", {{0, 0, 0}, {1, 2, 3}}, 0, 0},
      {"one point", {{1, 1, 1}}, 0, 0},
      {"flat square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelConvert::VertexMatrix V(static_cast<Eigen::Index>(c.points.size()), 3);
    for (size_t i = 0; i < c.points.size(); ++i)
      for (int k = 0; k < 3; ++k) V(static_cast<Eigen::Index>(i), k) = c.points[i][static_cast<size_t>(k)];
    ModelConvert::FaceMatrix F(c.points.size() >= 3 ? 1 : 0, 3);
    if (F.rows() == 1) F << 0, 1, 2;
    for (const char* name : {"hull.stl", "hull.slm"}) {
      const std::string path = dir / name;
      std::filesystem::remove(path);
      mp2::result r;
      ASSERT_EQ(mp2::model_parameter_2(V, F, AllOn(path), r), 0) << name;
      EXPECT_NE(r.length, -99.0);
      EXPECT_EQ(r.num_vertices, static_cast<int>(c.points.size()));
      // A hull without faces writes no file.
      ASSERT_EQ(std::filesystem::exists(path), c.hullFaces != 0) << name;
      if (c.hullFaces == 0) continue;
      ModelConvert::VertexMatrix HV;
      ModelConvert::FaceMatrix HF;
      std::string extras;
      ASSERT_EQ(ModelConvert::ReadModel(path, HV, HF, extras, false, false, true), 0) << name;
      if (c.hullFaces > 0) {
        EXPECT_EQ(HF.rows(), c.hullFaces) << name;
      } else {
        EXPECT_GT(HF.rows(), 0) << name;
      }
    }
  }
  // The path overload on a one-triangle STL (what convert measures).
  ModelConvert::VertexMatrix V(3, 3);
  V << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  ModelConvert::FaceMatrix F(1, 3);
  F << 0, 1, 2;
  ASSERT_EQ(ModelConvert::WriteModel(dir / "triangle.stl", V, F, std::string(), true, 6, 22, false), 0);
  mp2::result r;
  EXPECT_EQ(mp2::model_parameter_2(dir / "triangle.stl", AllOn(dir / "triangle_hull.slm"), r), 0);
  EXPECT_EQ(r.num_faces, 1);
  EXPECT_DOUBLE_EQ(r.volume, 0.0);
}

TEST(ModelParameter, CentringAndUnitScaling) {
  ModelConvert::VertexMatrix V(8, 3);
  V << 0, 0, 0, 2, 0, 0, 2, 4, 0, 0, 4, 0, 0, 0, 6, 2, 0, 6, 2, 4, 6, 0, 4, 6;
  ModelConvert::FaceMatrix F(12, 3);
  F << 0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7;
  mp2::param_config c;
  c.enable_bbox_dims = c.enable_volume = c.center_mesh = true;
  mp2::result r;
  ASSERT_EQ(mp2::model_parameter_2(V, F, c, r), 0);
  EXPECT_EQ(r.min[0], -1.0);
  EXPECT_EQ(r.min[1], -2.0);
  EXPECT_EQ(r.min[2], -3.0);
  EXPECT_EQ(r.max[2], 3.0);
  EXPECT_EQ(r.height, 6.0);
  EXPECT_NEAR(r.volume, 48.0, 1e-12);
  EXPECT_EQ(V(0, 0), 0.0);  // the input is not changed

  // Scaling the part by 10 scales the extents by 10 and the volume by 1000.
  mp2::result scaled;
  ASSERT_EQ(mp2::model_parameter_2(V * 10.0, F, c, scaled), 0);
  EXPECT_DOUBLE_EQ(scaled.height, 60.0);
  EXPECT_NEAR(scaled.volume, 48000.0, 1e-8);
}

// io_test::LatLongSphere; `dent` pulls one vertex of the equator inward, so
// that the part is no longer its own hull.
void ClosedSphere(int rings, int around, double r, bool dent, ModelConvert::VertexMatrix& V,
                  ModelConvert::FaceMatrix& F) {
  io_test::LatLongSphere(rings, around, r, V, F);
  if (dent) V.row(2 + (rings / 2 - 1) * around).head<2>() *= 0.5;
}

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Rows handed over are let go once the hull is built; every measure and the
// hull file are those of the rows lent: a part that is its own hull, one
// that is not, centred or not.
TEST(ModelParameter, RowsHandedOverMeasureAsRowsLent) {
  io_test::ScratchDir dir("mp2_handed_over");
  for (const bool dent : {false, true})
    for (const bool centre : {false, true}) {
      SCOPED_TRACE(testing::Message() << "dent " << dent << " centre " << centre);
      ModelConvert::VertexMatrix V;
      ModelConvert::FaceMatrix F;
      ClosedSphere(40, 64, 7.0, dent, V, F);
      V.col(0).array() += 3.0;
      mp2::param_config lent = AllOn(dir / "lent.slm"), handed = AllOn(dir / "handed.slm");
      lent.center_mesh = handed.center_mesh = centre;
      mp2::result a, b;
      ASSERT_EQ(mp2::model_parameter_2(V, F, lent, a), 0);
      const Eigen::Index rows = V.rows(), faces = F.rows();
      ASSERT_EQ(mp2::model_parameter_2(std::move(V), std::move(F), handed, b), 0);
      EXPECT_EQ(V.size(), 0);
      EXPECT_EQ(F.size(), 0);
      EXPECT_EQ(b.num_vertices, rows);
      EXPECT_EQ(b.num_faces, faces);
      EXPECT_EQ(a.num_vertices, b.num_vertices);
      EXPECT_EQ(a.num_faces, b.num_faces);
      EXPECT_EQ(a.volume, b.volume);
      EXPECT_EQ(a.length, b.length);
      EXPECT_EQ(a.width, b.width);
      EXPECT_EQ(a.height, b.height);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(a.min[k], b.min[k]);
        EXPECT_EQ(a.max[k], b.max[k]);
      }
      const std::string hull = Bytes(dir / "lent.slm");
      EXPECT_FALSE(hull.empty());
      EXPECT_EQ(hull, Bytes(dir / "handed.slm"));
      // A hull started ahead on the rows (given up for the part that is its
      // own hull, taken for the other) changes nothing of the file.
      if (!centre) {
        ModelConvert::VertexMatrix V2;
        ModelConvert::FaceMatrix F2;
        ClosedSphere(40, 64, 7.0, dent, V2, F2);
        V2.col(0).array() += 3.0;
        std::vector<double> xyz;
        for (Eigen::Index i = 0; i < V2.rows(); ++i)
          for (int k = 0; k < 3; ++k) xyz.push_back(V2(i, k));
        core_io::HullAhead ahead;
        ahead.Start(xyz);
        mp2::param_config withAhead = AllOn(dir / "ahead.slm");
        withAhead.hull_ahead = &ahead;
        mp2::result c;
        ASSERT_EQ(mp2::model_parameter_2(std::move(V2), std::move(F2), withAhead, c), 0);
        EXPECT_EQ(hull, Bytes(dir / "ahead.slm"));
        std::vector<std::array<int32_t, 3>> left;
        EXPECT_FALSE(ahead.Take(xyz.data(), xyz.size() / 3, left).has_value());  // given up or taken
      }
      // The dented part is not its own hull: its hull has one vertex fewer.
      ModelConvert::VertexMatrix HV;
      ModelConvert::FaceMatrix HF;
      std::string extras;
      ASSERT_EQ(ModelConvert::ReadModel(dir / "handed.slm", HV, HF, extras, true, false, true), 0);
      EXPECT_EQ(HV.rows(), rows - (dent ? 1 : 0));
    }
}

// A part that is not convex keeps concave edges whatever diagonals are
// turned: the faces given change nothing, its hull is the hull of its rows
// (every third ring of a sphere pulled in, and a pole pushed out as a spike).
TEST(ModelParameter, HullOfAPartThatIsNotConvexIgnoresItsFaces) {
  for (const int pulled : {0, 1, 2}) {
    SCOPED_TRACE(pulled);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ClosedSphere(60, 90, 5.0, false, V, F);
    for (Eigen::Index v = 2; v < V.rows(); ++v)
      if (((v - 2) / 90) % 3 == pulled) V.row(v) *= 0.97;
    V(0, 2) *= 3.0;
    Eigen::MatrixXd withFaces, withoutFaces;
    Eigen::MatrixXi withFacesF, withoutFacesF;
    mp2::ConvexHull(V, F, withFaces, withFacesF);
    mp2::ConvexHull(V, withoutFaces, withoutFacesF);
    ASSERT_GT(withFacesF.rows(), 0);
    EXPECT_LT(withFaces.rows(), V.rows());
    EXPECT_EQ(withFaces, withoutFaces);
    EXPECT_EQ(withFacesF, withoutFacesF);
  }
}

TEST(ModelParameter, Refusals) {
  io_test::ScratchDir dir("mp2_refuse");
  mp2::param_config none;
  none.center_mesh = none.enable_v_and_f = true;
  mp2::result r;
  EXPECT_EQ(mp2::model_parameter_2("/no/such/file.stl", none, r), -1);
  EXPECT_EQ(r.volume, -99.0);

  mp2::result partial;
  EXPECT_EQ(mp2::model_parameter_2(io_test::DataFile("cube.obj"), AllOn(""), partial), -1);
  EXPECT_NEAR(partial.volume, 1.0, 1e-15);  // what was asked for before the hull is there
  EXPECT_EQ(mp2::model_parameter_2(io_test::DataFile("cube.obj"), AllOn(dir / "hull.xyz"), partial), -3);
  EXPECT_LT(mp2::model_parameter_2("/no/such/file.stl", AllOn(dir / "h.slm"), partial), 0);

  ModelConvert::VertexMatrix V = ModelConvert::VertexMatrix::Zero(3, 3);
  ModelConvert::FaceMatrix F(1, 3);
  F << 0, 1, 3;
  mp2::param_config volume;
  volume.enable_volume = true;
  EXPECT_EQ(mp2::model_parameter_2(V, F, volume, r), -7);
}

}  // namespace

// A part that is its own hull is written with its own faces whichever way the
// hull's vertex count was bounded before the test: a small sphere (the hull
// built for the bound), one read back from a 20-bit file (rows taken out as no
// corners), one of 160k rows (a round sample) and the same with one row dented
// in, each also with an early hull that has finished (the exact count).
// Rows sunk below the surface are no hull corners; the turning takes out up
// to a quarter of the rows, so a part with fewer sunk rows keeps its own
// faces (without them) even when every sampled row (every 16th) is sunk,
// and a part with more is hulled. The hull's rows are those of the rows'
// hull either way.
TEST(ModelParameter, SunkRowsDecideTheOwnHullOnlyBeyondAQuarter) {
  struct Case {
    const char* name;
    int every;  // every such row (from the first ring on) is sunk
    bool own;
  };
  for (const Case c : {Case{"every 16th row sunk", 16, true}, Case{"every 3rd row sunk", 3, false}}) {
    SCOPED_TRACE(c.name);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ClosedSphere(400, 400, 10.0, false, V, F);
    Eigen::Index sunk = 0;
    for (Eigen::Index i = 2; i + 2 < V.rows(); ++i)
      if (i % c.every == 0) {
        V.row(i) *= 0.999;
        ++sunk;
      }
    Eigen::MatrixXd HV, PV;
    Eigen::MatrixXi HF, PF;
    mp2::ConvexHull(V, F, HV, HF);
    mp2::ConvexHull(V, PV, PF);
    ASSERT_GT(HF.rows(), 0);
    EXPECT_EQ(HV, PV);
    if (c.own) {
      EXPECT_NE(HF, PF);
      EXPECT_EQ(HV.rows(), V.rows() - sunk);
    } else {
      EXPECT_EQ(HF, PF);
    }
  }
}

// A round part with a hole is no hull of its own, whether few rows are sunk
// (the pairing of its edges refuses it) or many (the count of sunk rows
// does, before the edges are paired): its hull is the hull of its rows.
TEST(ModelParameter, OpenRoundPartIsHulledFromItsRows) {
  for (const int every : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "every " << every << "th row sunk");
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix G;
    ClosedSphere(400, 400, 10.0, false, V, G);
    for (Eigen::Index i = 2; every > 0 && i + 2 < V.rows(); ++i)
      if (i % every == 0) V.row(i) *= 0.999;
    // Ten faces in the middle of the list left out: a hole.
    ModelConvert::FaceMatrix F(G.rows() - 10, 3);
    const Eigen::Index cut = G.rows() / 2;
    F.topRows(cut) = G.topRows(cut);
    F.bottomRows(G.rows() - 10 - cut) = G.bottomRows(G.rows() - 10 - cut);
    Eigen::MatrixXd HV, PV;
    Eigen::MatrixXi HF, PF;
    mp2::ConvexHull(V, F, HV, HF);
    mp2::ConvexHull(V, PV, PF);
    ASSERT_GT(PF.rows(), 0);
    EXPECT_EQ(HV, PV);
    EXPECT_EQ(HF, PF);
  }
}

TEST(ModelParameter, OwnHullKeepsItsFacesWhateverBoundsTheHull) {
  io_test::ScratchDir dir("mp2_own_hull_bound");
  struct Case {
    const char* name;
    int stacks, slices, bits;  // bits 0: the rows as computed
    bool dent;
  };
  const Case cases[] = {
      {"sphere 40 x 64", 40, 64, 0, false},
      {"sphere 200 x 400 read back at 20 bits", 200, 400, 20, false},
      {"sphere 400 x 400", 400, 400, 0, false},
      {"dented sphere 400 x 400", 400, 400, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    ClosedSphere(c.stacks, c.slices, 10.0, c.dent, V, F);
    if (c.bits > 0) V = core_io::PositionsAsWritten(V, F, c.bits);
    Eigen::MatrixXd HV, PV;
    Eigen::MatrixXi HF, PF;
    mp2::ConvexHull(V, F, HV, HF);
    mp2::ConvexHull(V, PV, PF);
    ASSERT_GT(HF.rows(), 0);
    // Its own faces, in the part's order, not the sorted faces of the rows' hull.
    EXPECT_NE(HF, PF);
    EXPECT_EQ(HF.rows(), PF.rows());
    EXPECT_EQ(HV, PV);
    if (c.bits == 0) EXPECT_EQ(HV.rows(), V.rows() - (c.dent ? 1 : 0));
    mp2::param_config plain = AllOn(dir / "plain.slm"), early = AllOn(dir / "early.slm");
    mp2::result a, b;
    ASSERT_EQ(mp2::model_parameter_2(V, F, plain, a), 0);
    std::vector<double> xyz;
    for (Eigen::Index i = 0; i < V.rows(); ++i)
      for (int k = 0; k < 3; ++k) xyz.push_back(V(i, k));
    core_io::HullAhead ahead;
    ahead.Start(xyz);
    while (!ahead.Ready()) std::this_thread::yield();
    early.hull_ahead = &ahead;
    ASSERT_EQ(mp2::model_parameter_2(V, F, early, b), 0);
    EXPECT_EQ(Bytes(dir / "plain.slm"), Bytes(dir / "early.slm"));
    // The file holds the faces chosen above.
    ModelConvert::VertexMatrix RV;
    ModelConvert::FaceMatrix RF;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(dir / "early.slm", RV, RF, extras, false, false, false), 0);
    EXPECT_EQ(RF.rows(), HF.rows());
  }
}
