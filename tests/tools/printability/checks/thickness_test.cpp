// Wall thickness check on generated plates and blocks written as model files.
#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <CGAL/mesh_segmentation.h>
#include <CGAL/subdivision_method_3.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <Eigen/Core>
#include <Eigen/Geometry>

#include "fixtures.h"
#include "tools/printability/checks/placement.h"
#include "tools/printability/checks/thickness.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace {

using namespace printability_fixtures;
using printability::detectThickness;
using printability::ThicknessByRays;
using printability::ThicknessResult;

const printability::AffineMatrix12 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
constexpr double kCone = 0.9659258;

// The placed mesh as the tool's entry makes it.
Mesh Placed(const Soup& soup, const printability::AffineMatrix12& matrix) {
  Mesh mesh = ToMesh(soup);
  printability::PlaceMesh(matrix, mesh);
  return mesh;
}

TEST(Thickness, InvalidInputIsMinusTwo) {
  const Soup plate = Box(0, 0, 0, 10, 10, 0.5);
  const std::string path = WriteObj(plate, "invalid_plate.obj");
  const Mesh mesh = ToMesh(plate);
  struct Case {
    std::string path;
    printability::AffineMatrix12 matrix;
    double threshold;
  };
  const Case cases[] = {{path, kIdentity, 0},          {path, kIdentity, -1},
                        {path, kIdentity, std::nan("")}, {path, kIdentity, INFINITY},
                        {"", kIdentity, 1},
                        {path, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, NAN, 0}, 1}};
  for (const Case& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(detectThickness(c.path, out, c.threshold, mesh, c.matrix), ThicknessResult::kBadParams);
    EXPECT_EQ(out, "untouched");
  }
  std::string out = "untouched";
  EXPECT_EQ(detectThickness(path + ".missing.obj", out, 1, mesh, kIdentity), ThicknessResult::kFailed);
  EXPECT_EQ(out, "untouched");
}

TEST(Thickness, PlateFacesKeyedByFilePolygons) {
  // A 0.5 mm plate: both large sides are thin at threshold 1, with values in
  // [t, t / cos 15°]; the narrow sides see the far side 10 mm away.
  const Soup plate = Box(0, 0, 0, 10, 10, 0.5);
  const std::string path = WriteObj(plate, "plate.obj");
  std::string out;
  ASSERT_EQ(detectThickness(path, out, 1.0, Placed(plate, kIdentity), kIdentity), ThicknessResult::kThinFaces);
  const auto list = nlohmann::json::parse(out);
  ASSERT_TRUE(list.is_array());
  std::set<int> top, bottom;
  double previous = 0;
  for (const auto& item : list) {
    ASSERT_EQ(item.size(), 1u);
    const int polygon = std::stoi(item.begin().key());
    const double t = item.begin().value();
    EXPECT_GE(t, 0.5 - 1e-9);
    EXPECT_LE(t, 0.5 / kCone + 1e-9);
    EXPECT_GE(t, previous);
    previous = t;
    ASSERT_GE(polygon, 0);
    ASSERT_LT(polygon, int(plate.faces.size()));
    // Oracle: the polygon's corners in the file lie all at z = 0 or all at z = 0.5.
    int high = 0;
    for (int v : plate.faces[polygon]) high += plate.points[v].z() == 0.5;
    ASSERT_TRUE(high == 0 || high == 3) << polygon;
    (high ? top : bottom).insert(polygon);
  }
  EXPECT_EQ(top.size(), 2u);
  EXPECT_EQ(bottom.size(), 2u);
}

TEST(Thickness, FacesOfFilesWhoseNumbersAreNotFloatExactAreListed) {
  // Coordinates such as 0.1 differ in their last bits between the file's
  // readers (single or double precision, placed by a matrix or not): the thin
  // faces must still be named by their file polygons.
  const Soup plate = Box(0.1, 0.3, 0.7, 10.3, 10.1, 1.3);
  const printability::AffineMatrix12 turned = {0, -1, 0, 0.1, 1, 0, 0, 0.3, 0, 0, 1, 0.7};
  const std::string obj = WriteObj(plate, "inexact_plate.obj");
  const std::string stl = (TempDir() / "inexact_plate.stl").string();
  {
    std::ofstream out(stl);
    out.precision(17);
    out << "solid p\n";
    for (const Tri& f : plate.faces) {
      out << "facet normal 0 0 0\nouter loop\n";
      for (int k : f) out << "vertex " << plate.points[k].x() << ' ' << plate.points[k].y() << ' ' << plate.points[k].z() << '\n';
      out << "endloop\nendfacet\n";
    }
    out << "endsolid p\n";
  }
  for (const std::string& path : {obj, stl}) {
    for (const auto& matrix : {kIdentity, turned}) {
      SCOPED_TRACE(path + (matrix == kIdentity ? " unplaced" : " placed"));
      Mesh mesh;
      ASSERT_EQ(model_ops::LoadCgalMesh(path, mesh), 0);
      printability::PlaceMesh(matrix, mesh);
      std::string out;
      ASSERT_EQ(detectThickness(path, out, 1.0, mesh, matrix), ThicknessResult::kThinFaces);
      const auto list = nlohmann::json::parse(out);
      ASSERT_TRUE(list.is_array()) << out;
      // The two large sides, two triangles each.
      EXPECT_EQ(list.size(), 4u) << out;
    }
  }
}

TEST(Thickness, ConeSamplesMeasureAVeryThinPlate) {
  // 0.0625 mm: the far side's samples are among the 100 nearest, so the cone
  // estimate decides for the large sides (polygons 0 to 3), within
  // [t, t / cos 15°]. (The narrow sides see the large sides' samples near the
  // rim inside their cone and are listed too.)
  const double t = 0.0625;
  const Soup plate = Box(0, 0, 0, 10, 10, t);
  std::string out;
  ASSERT_EQ(detectThickness(WriteObj(plate, "foil.obj"), out, 1.0, Placed(plate, kIdentity), kIdentity),
            ThicknessResult::kThinFaces);
  std::set<int> large;
  for (const auto& item : nlohmann::json::parse(out)) {
    const int polygon = std::stoi(item.begin().key());
    if (polygon > 3) continue;
    large.insert(polygon);
    const double value = item.begin().value();
    EXPECT_GE(value, t - 1e-12);
    EXPECT_LE(value, t / kCone + 1e-12);
    EXPECT_NE(value, t);  // a mean of samples, not a ray's exact answer
  }
  EXPECT_EQ(large.size(), 4u);
}

// A 4 x 4 mm plate, `height` thick, with a 1 x 1 mm square drain hole in the
// middle, its top and bottom made of 0.1 mm grid cells (fine faces at the
// hole's rim, as a punched part has).
Soup PlateWithDrainHole(double height) {
  const int n = 40;
  const double cell = 0.1;
  const auto material = [&](int i, int j) {
    return i >= 0 && j >= 0 && i < n && j < n && !(i >= 15 && i < 25 && j >= 15 && j < 25);
  };
  Soup s;
  std::map<std::array<int, 3>, int> index;
  const auto vertex = [&](int i, int j, int top) {
    const auto [it, added] = index.emplace(std::array<int, 3>{i, j, top}, static_cast<int>(s.points.size()));
    if (added) s.points.push_back(Point(i * cell, j * cell, top ? height : 0.0));
    return it->second;
  };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (!material(i, j)) continue;
      const int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
      int top[4], bottom[4];
      for (int k = 0; k < 4; ++k) {
        top[k] = vertex(corners[k][0], corners[k][1], 1);
        bottom[k] = vertex(corners[k][0], corners[k][1], 0);
      }
      s.faces.push_back({top[0], top[1], top[2]});
      s.faces.push_back({top[0], top[2], top[3]});
      s.faces.push_back({bottom[0], bottom[2], bottom[1]});
      s.faces.push_back({bottom[0], bottom[3], bottom[2]});
      // Walls on the sides that face no material, outwards.
      const int neighbour[4][2] = {{i, j - 1}, {i + 1, j}, {i, j + 1}, {i - 1, j}};
      for (int k = 0; k < 4; ++k) {
        if (material(neighbour[k][0], neighbour[k][1])) continue;
        const int a = k, b = (k + 1) % 4;
        s.faces.push_back({bottom[a], bottom[b], top[b]});
        s.faces.push_back({bottom[a], top[b], top[a]});
      }
    }
  }
  return s;
}

// Distance from the face's centroid along its inward normal to the nearest
// other face, by testing every triangle; infinity when the ray leaves.
double InwardRayDistance(const Soup& soup, size_t face) {
  const auto corner = [&](size_t f, int k) {
    const Point& p = soup.points[static_cast<size_t>(soup.faces[f][k])];
    return Eigen::Vector3d(p.x(), p.y(), p.z());
  };
  const Eigen::Vector3d a = corner(face, 0), b = corner(face, 1), c = corner(face, 2);
  const Eigen::Vector3d origin = (a + b + c) / 3.0, dir = -(b - a).cross(c - a).normalized();
  double best = HUGE_VAL;
  for (size_t f = 0; f < soup.faces.size(); ++f) {
    if (f == face) continue;
    const Eigen::Vector3d p0 = corner(f, 0), e1 = corner(f, 1) - p0, e2 = corner(f, 2) - p0;
    const Eigen::Vector3d h = dir.cross(e2);
    const double det = e1.dot(h);
    if (std::abs(det) < 1e-14) continue;
    const Eigen::Vector3d sv = origin - p0;
    const double u = sv.dot(h) / det;
    const Eigen::Vector3d q = sv.cross(e1);
    const double v = dir.dot(q) / det;
    const double t = e2.dot(q) / det;
    if (u < -1e-12 || v < -1e-12 || u + v > 1 + 1e-12 || t <= 1e-12) continue;
    best = std::min(best, t);
  }
  return best;
}

TEST(Thickness, RimFacesOfADrainHoleAreThinOnlyWhenTheirRayIsShort) {
  // 1.5 mm of material everywhere around the hole: nothing is thin at 1 mm,
  // though the hole's wall lies inside the sample cone of the rim's faces.
  // At 2 mm the faces whose inward ray crosses 1.5 mm are thin. Every listed
  // face is checked against a ray cast through every triangle.
  // A large block beside the plate spreads the surface samples thin, so the
  // nearest samples of a rim face reach well down the hole's wall.
  const Soup plate = Join({PlateWithDrainHole(1.5), Box(10, 0, 0, 70, 60, 60)});
  const std::string path = WriteObj(plate, "drain_plate.obj");
  for (double threshold : {1.0, 2.0}) {
    SCOPED_TRACE(threshold);
    std::string out = "untouched";
    const ThicknessResult found = detectThickness(path, out, threshold, Placed(plate, kIdentity), kIdentity);
    if (threshold == 1.0) {
      EXPECT_EQ(found, ThicknessResult::kNoThinFaces) << out.substr(0, 300);
      continue;
    }
    ASSERT_EQ(found, ThicknessResult::kThinFaces);
    const auto list = nlohmann::json::parse(out);
    ASSERT_TRUE(list.is_array());
    EXPECT_GT(list.size(), 0u);
    for (const auto& item : list) {
      const size_t face = static_cast<size_t>(std::stoi(item.begin().key()));
      EXPECT_LE(InwardRayDistance(plate, face), threshold + 1e-9) << face;
    }
  }
}

TEST(Thickness, AFaceAtTheThresholdIsThin) {
  // The inward rays of the large sides meet the far side at exactly 0.5.
  const Soup plate = Box(0, 0, 0, 10, 10, 0.5);
  const std::string path = WriteObj(plate, "threshold_plate.obj");
  std::string out;
  ASSERT_EQ(detectThickness(path, out, 0.5, Placed(plate, kIdentity), kIdentity), ThicknessResult::kThinFaces);
  const auto list = nlohmann::json::parse(out);
  EXPECT_EQ(list.size(), 4u);
  for (const auto& item : list) EXPECT_EQ(item.begin().value().get<double>(), 0.5);
}

TEST(Thickness, ThresholdIsInPlacedUnits) {
  // The same 0.5 mm plate scaled ×3 by its matrix is 1.5 mm thick: not thin at 1.
  const Soup plate = Box(0, 0, 0, 10, 10, 0.5);
  const std::string path = WriteObj(plate, "scaled_plate.obj");
  const printability::AffineMatrix12 triple = {3, 0, 0, 7, 0, 3, 0, -2, 0, 0, 3, 1};
  std::string out = "untouched";
  EXPECT_EQ(detectThickness(path, out, 1.0, Placed(plate, triple), triple), ThicknessResult::kNoThinFaces);
  EXPECT_EQ(out, "untouched");
  // Thin again at 2, and still keyed by the file's polygons after placement.
  ASSERT_EQ(detectThickness(path, out, 2.0, Placed(plate, triple), triple), ThicknessResult::kThinFaces);
  EXPECT_EQ(nlohmann::json::parse(out).size(), 4u);
}

TEST(Thickness, BlocksAndShellsAndUnmappedFaces) {
  // A 10 mm cube is not thin at 1; a cube beside a thin plate reports the
  // plate's faces only (several shells).
  const Soup cube = Box(0, 0, 0, 10, 10, 10);
  std::string out = "untouched";
  EXPECT_EQ(detectThickness(WriteObj(cube, "cube.obj"), out, 1.0, Placed(cube, kIdentity), kIdentity),
            ThicknessResult::kNoThinFaces);
  EXPECT_EQ(out, "untouched");

  const Soup both = Join({cube, Box(20, 0, 0, 30, 10, 0.5)});
  ASSERT_EQ(detectThickness(WriteObj(both, "cube_and_plate.obj"), out, 1.0, Placed(both, kIdentity), kIdentity),
            ThicknessResult::kThinFaces);
  for (const auto& item : nlohmann::json::parse(out)) EXPECT_GE(std::stoi(item.begin().key()), 12);

  // Thin faces that map to no polygon: still 1, the text is null.
  const Soup plate = Box(0, 0, 0, 10, 10, 0.5);
  EXPECT_EQ(ThicknessByRays(ToMesh(plate), out, {}, {}, 1.0), ThicknessResult::kThinFaces);
  EXPECT_EQ(out, "null");
}

TEST(Thickness, DegenerateMeshesFailOrPass) {
  std::string out = "untouched";
  // No face: nothing to measure, nothing thin.
  EXPECT_EQ(ThicknessByRays(Mesh(), out, {}, {}, 1.0), ThicknessResult::kNoThinFaces);
  // A face whose corners coincide has all its neighbours at its centroid
  // (reach 0): the check fails instead of ending the process.
  Soup point;
  point.points = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  point.faces = {{0, 1, 2}};
  EXPECT_EQ(ThicknessByRays(ToMesh(point), out, {}, {}, 1.0), ThicknessResult::kFailed);
  // A quad is not a triangle mesh.
  Mesh quad;
  auto a = quad.add_vertex({0, 0, 0}), b = quad.add_vertex({1, 0, 0}), c = quad.add_vertex({1, 1, 0}),
       d = quad.add_vertex({0, 1, 0});
  quad.add_face(a, b, c, d);
  EXPECT_EQ(ThicknessByRays(quad, out, {}, {}, 1.0), ThicknessResult::kFailed);
  EXPECT_EQ(out, "untouched");
}

TEST(Thickness, ShapeDiameterPipelineKeepsModelUnits) {
  // A 2 x 10 x 10 block: the two large sides (x = 0 and x = 2) see the
  // opposite side 2 mm away through rays of at most 45° (2 to 2.83 mm before
  // the smoothing mixes in their neighbours); the values are lengths, not
  // ranks in [0, 1], and the faces that see 10 mm of material rank above them.
  Mesh block = ToMesh(Box(0, 0, 0, 2, 10, 10));
  printability::ThicknessPipeline(block);
  const auto [sdf, found] = block.property_map<Mesh::Face_index, double>("f:sdf");
  ASSERT_TRUE(found);
  double thin = 0, thick = 0;
  for (auto f : block.faces()) {
    const int i = int(f);
    const bool side = i == 6 || i == 7 || i == 10 || i == 11;
    if (side) {
      EXPECT_GE(sdf[f], 2.0 - 1e-9) << i;
      EXPECT_LE(sdf[f], 4.0) << i;
    } else {
      EXPECT_GT(sdf[f], 0.0) << i;
      EXPECT_LE(sdf[f], std::sqrt(204.0)) << i;  // the block's diagonal
    }
    (side ? thin : thick) += sdf[f];
  }
  EXPECT_GT(thick / 8, 2.5);
  EXPECT_LT(thin / 4, thick / 8);
}

TEST(Thickness, ShapeDiameterPipelineMissingValues) {
  // A face with collinear corners has no value; without valued neighbours it
  // takes the smallest value of the mesh (which the smoothing, a weighted
  // mean, can only raise on the other faces).
  Soup withSliver = Box(0, 0, 0, 2, 10, 10);
  withSliver.points.insert(withSliver.points.end(), {{20, 0, 0}, {21, 0, 0}, {22, 0, 0}});
  withSliver.faces.push_back({8, 9, 10});
  Mesh mesh = ToMesh(withSliver);
  printability::ThicknessPipeline(mesh);
  auto sdf = mesh.property_map<Mesh::Face_index, double>("f:sdf").first;
  double smallest = INFINITY;
  for (int i = 0; i < 12; ++i) smallest = std::min(smallest, sdf[Mesh::Face_index(i)]);
  EXPECT_GE(sdf[Mesh::Face_index(12)], 2.0 - 1e-9);
  EXPECT_LE(sdf[Mesh::Face_index(12)], smallest);

  // No face of a lone open triangle sees a wall: nothing to fill from, so the
  // value stays -1 rather than becoming a huge number.
  Soup lone;
  lone.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  lone.faces = {{0, 1, 2}};
  Mesh open = ToMesh(lone);
  printability::ThicknessPipeline(open);
  const auto openSdf = open.property_map<Mesh::Face_index, double>("f:sdf").first;
  EXPECT_EQ(openSdf[Mesh::Face_index(0)], -1.0);
}

TEST(Thickness, ShapeDiameterPipelineMatchesCgalSdfValues) {
  // On closed parts (every face valued, so nothing to fill) the pipeline is
  // CGAL's post-processed shape diameter before its normalisation to [0, 1]:
  // the sample crown (smoothing window 1) and the crown subdivided once
  // (7680 faces, window 2, so faces two edge steps away weigh in too).
  Mesh crown;
  ASSERT_EQ(model_ops::LoadCgalMesh(std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl", crown), 0);
  Mesh fine = crown;
  CGAL::Subdivision_method_3::Loop_subdivision(fine, CGAL::parameters::number_of_iterations(1));
  for (Mesh* mesh : {&crown, &fine}) {
    auto oracle = mesh->add_property_map<Mesh::Face_index, double>("f:oracle", 0.0).first;
    const auto [low, high] = CGAL::sdf_values(*mesh, oracle, CGAL_PI / 2, 5, true);
    ASSERT_LT(low, high);
    printability::ThicknessPipeline(*mesh);
    const auto sdf = mesh->property_map<Mesh::Face_index, double>("f:sdf").first;
    for (auto f : mesh->faces()) {
      ASSERT_NEAR(sdf[f], low + oracle[f] * (high - low), 1e-9 * high) << mesh->number_of_faces() << " " << f;
    }
  }
}

TEST(Thickness, SamplingCoversTheSurfaceEvenly) {
  // More than 99999 samples, every vertex among them, and every sample on the
  // surface of the box.
  const Mesh cube = ToMesh(Box(0, 0, 0, 10, 10, 10));
  std::vector<Point> samples;
  printability::SampleSurfacePoints(cube, samples);
  EXPECT_GT(samples.size(), 99999u);
  EXPECT_LT(samples.size(), 2000000u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(samples[i], cube.point(Mesh::Vertex_index(i)));
  for (const Point& p : samples) {
    const bool onFace = p.x() == 0 || p.y() == 0 || p.z() == 0 || std::abs(p.x() - 10) < 1e-9 ||
                        std::abs(p.y() - 10) < 1e-9 || std::abs(p.z() - 10) < 1e-9;
    ASSERT_TRUE(onFace) << p;
  }
  // A sliver face far larger than the mean edge would size a huge round:
  // the count stays bounded.
  Soup mixed = Box(0, 0, 0, 1e-3, 1e-3, 1e-3);
  for (int i = 0; i < 50; ++i) mixed = Join({mixed, Box(i, 0, 0, i + 1e-3, 1e-3, 1e-3)});
  mixed = Join({mixed, Box(0, 0, 0, 1000, 1000, 1000)});
  printability::SampleSurfacePoints(ToMesh(mixed), samples);
  EXPECT_LE(samples.size(), printability::kMaxSurfaceSamples);
}

// A 0.3 mm disk whose two sides are each one polygon of 3000 corners fanned
// about its first corner, as the readers split such a face: the slivers'
// boxes all overlap, so the inward rays of many faces are stopped before
// they find the other side. Those faces are left unsure, and every face that
// is listed has the plate's thickness.
TEST(Thickness, FanPlateListsOnlyMeasuredFaces) {
  constexpr int kCorners = 3000;
  constexpr double kThick = 0.3;
  Soup plate;
  for (double z : {0.0, kThick}) {
    for (int i = 0; i < kCorners; ++i) {
      const double a = 2 * M_PI * i / kCorners;
      plate.points.emplace_back(5 * std::cos(a), 5 * std::sin(a), z);
    }
  }
  for (int i = 1; i + 1 < kCorners; ++i) {
    plate.faces.push_back({0, i + 1, i});                                  // bottom, facing -z
    plate.faces.push_back({kCorners, kCorners + i, kCorners + i + 1});    // top, facing +z
  }
  for (int i = 0; i < kCorners; ++i) {
    const int j = (i + 1) % kCorners;
    plate.faces.push_back({i, j, kCorners + j});
    plate.faces.push_back({i, kCorners + j, kCorners + i});
  }
  std::vector<std::vector<int>> polygons;
  for (const Tri& f : plate.faces) polygons.push_back({f[0], f[1], f[2]});
  const Mesh mesh = ToMesh(plate);
  ASSERT_TRUE(CGAL::is_closed(mesh));
  std::string out;
  ASSERT_EQ(ThicknessByRays(mesh, out, plate.points, polygons, 1.0), ThicknessResult::kThinFaces);
  const auto list = nlohmann::json::parse(out);
  ASSERT_TRUE(list.is_array());
  size_t sides = 0;
  for (const auto& item : list) {
    const int polygon = std::stoi(item.begin().key());
    const double t = item.begin().value();
    ASSERT_GE(polygon, 0);
    ASSERT_LT(polygon, int(plate.faces.size()));
    EXPECT_GE(t, kThick - 1e-9) << polygon;
    EXPECT_LE(t, kThick / kCone + 1e-9) << polygon;
    sides += polygon < 2 * (kCorners - 2);
  }
  EXPECT_GT(sides, 0u);
  EXPECT_LT(sides, size_t(2 * (kCorners - 2)));  // some rays were stopped
}

// The code the report logs for every outcome of the check.
TEST(Thickness, OutcomesTranslateToTheirCodes) {
  const std::pair<ThicknessResult, int> cases[] = {{ThicknessResult::kNoThinFaces, 0},
                                                   {ThicknessResult::kThinFaces, 0},
                                                   {ThicknessResult::kFailed, -1},
                                                   {ThicknessResult::kBadParams, -401}};
  for (const auto& [result, code] : cases) EXPECT_EQ(ToStatus(result), code) << static_cast<int>(result);
}

}  // namespace
