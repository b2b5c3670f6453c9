/*
 * Checks the triangle-mesh Boolean against known volumes and against CGAL's corefinement of the
 * same inputs. Input pairs come from small shape builders; SlBoolean cuts them, ExactWeld joins
 * the pieces of its unwelded result, and the welded mesh is tested for closedness and signed
 * volume. Other tests fix the contract around the cut: face order, placement matrices, reuse of a
 * winding tree that is already filled, outputs left alone on refusal, the file form and equal
 * results at different thread counts. Calls overwrite the vertex matrices with placed coordinates
 * and fill empty trees, so tests pass copies and start with fresh or cleared trees.
 */
#include "tests/common/test_paths.h"
#include "tools/model_ops/boolean/sl_boolean.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "core/io/model_convert.h"
#include "tests/tools/model_ops/fixtures.h"

using namespace model_ops_test;
using model_ops::BooleanError;
using model_ops::FastWindingNumberBVH;

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SM = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Sixteen values with the translation at indices 12 to 14, as the placement test shows: setting
// entry 12 to 10 moves x by 10.
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Builds a surface mesh face by face; false when a face is refused
// (non-manifold or badly oriented).
bool ToSurfaceMesh(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F, SM& out) {
  std::vector<K::Point_3> points;
  for (int i = 0; i < V.rows(); ++i) points.emplace_back(V(i, 0), V(i, 1), V(i, 2));
  std::vector<std::vector<std::size_t>> polygons;
  for (int f = 0; f < F.rows(); ++f)
    polygons.push_back({std::size_t(F(f, 0)), std::size_t(F(f, 1)), std::size_t(F(f, 2))});
  // This test must come first: polygon_soup_to_polygon_mesh has it as a precondition, so a soup
  // with a non-manifold edge or clashing face directions has to leave here, with out untouched.
  if (!PMP::is_polygon_soup_a_polygon_mesh(polygons)) return false;
  PMP::polygon_soup_to_polygon_mesh(points, polygons, out);
  return true;
}

// The defaults describe a failed reference, so an early return from CgalBoolean reads as neither
// ok nor closed, and callers must check both before they use the volume.
struct Reference {
  bool ok = false;
  bool closed = false;
  double volume = 0;
};

// CGAL corefinement; our type 1 and 3 are both A minus B.
Reference CgalBoolean(const Mesh& a, const Mesh& b, int type) {
  // Corefinement splits the faces of its two inputs in place, so both meshes are built anew from
  // the matrices on each call.
  SM ma, mb, out;
  Reference r;
  if (!ToSurfaceMesh(a.V, a.F, ma) || !ToSurfaceMesh(b.V, b.F, mb)) return r;
  if (type == 0) {
    r.ok = PMP::corefine_and_compute_union(ma, mb, out);
  } else if (type == 2) {
    r.ok = PMP::corefine_and_compute_intersection(ma, mb, out);
  } else {
    r.ok = PMP::corefine_and_compute_difference(ma, mb, out);
  }
  if (!r.ok) return r;
  r.closed = CGAL::is_closed(out);
  // An empty result is a valid answer, for instance the intersection of disjoint cubes, and counts
  // as volume 0 without a call to the measure.
  r.volume = out.number_of_faces() == 0 ? 0.0 : PMP::volume(out);
  return r;
}

// A right prism over the counter-clockwise polygon `outline` (x, y), from
// z0 to z1; caps fanned from the outline's first point, so the outline must
// be star-shaped from it.
Mesh Prism(const std::vector<Eigen::Vector2d>& outline, double z0, double z1) {
  // Points 0 to n-1 form the bottom ring and n to 2n-1 the top ring, so n + i stands right above
  // i.
  const int n = static_cast<int>(outline.size());
  Mesh m;
  m.V.resize(2 * n, 3);
  for (int i = 0; i < n; ++i) {
    m.V.row(i) << outline[i].x(), outline[i].y(), z0;
    m.V.row(n + i) << outline[i].x(), outline[i].y(), z1;
  }
  // Two triangles per side and n - 2 per cap: an outline of 32 corners gives 64 + 60 = 124 faces.
  // The loops below must fill exactly this many rows.
  m.F.resize(2 * n + 2 * (n - 2), 3);
  int f = 0;
  for (int i = 0; i < n; ++i) {
    // The modulo closes the ring: the last side joins corner n - 1 to corner 0.
    const int j = (i + 1) % n;
    m.F.row(f++) << i, j, n + j;
    m.F.row(f++) << i, n + j, n + i;
  }
  for (int i = 1; i + 1 < n; ++i) {
    // The bottom fan runs against the outline so that it faces down, and the top fan runs with it
    // so that it faces up. With the sides this makes every shared edge run in opposite directions
    // in its two faces.
    m.F.row(f++) << 0, i + 1, i;
    m.F.row(f++) << n, n + i, n + i + 1;
  }
  return m;
}

// A regular polygon of `segments` corners around c; the corner at angle
// 45 degrees (when segments is a multiple of 8) lies exactly on the line x - c.x = y - c.y.
std::vector<Eigen::Vector2d> Circle(double r, int segments, const Eigen::Vector2d& c) {
  std::vector<Eigen::Vector2d> out;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * pi * i / segments;
    double x = r * std::cos(a), y = r * std::sin(a);
    // Picks the odd multiples of 45 degrees. With 32 segments, i = 4 gives 8 * 4 / 32 = 1 and is
    // picked, while i = 8 gives 2, an axis direction, and is not.
    if (segments % 8 == 0 && (8 * i) % segments == 0 && ((8 * i / segments) % 2) == 1) {
      // cos and sin may differ in the last bit here. Giving both offsets one magnitude and keeping
      // only their signs puts the corner on the diagonal exactly, which the cases that cut along a
      // face diagonal rely on.
      x = std::copysign(r * std::sqrt(0.5), x);
      y = std::copysign(r * std::sqrt(0.5), y);
    }
    out.emplace_back(c.x() + x, c.y() + y);
  }
  return out;
}

// Runs every operation type 0..2 and checks a closed, outward result whose
// volume matches CGAL's corefinement.
void ExpectMatchesCorefinement(const Mesh& A, const Mesh& B) {
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // Copies, because the call writes the placed vertices back into its arguments, while A and B
    // are still needed for the reference and the next type. The trees are fresh too, since a
    // filled one would be kept.
    Eigen::MatrixXd VA = A.V, VB = B.V, VC;
    Eigen::MatrixXi FC;
    std::vector<double> MC;
    FastWindingNumberBVH ta, tb;
    ASSERT_EQ(model_ops::SlBoolean(VA, A.F, kIdentity, VB, B.F, kIdentity, type, VC, FC, MC, ta, tb),
              BooleanError::kOk);
    const Reference ref = CgalBoolean(A, B, type);
    ASSERT_TRUE(ref.ok && ref.closed);
    // With no faces there is nothing to weld or measure, so it is enough that the reference is
    // empty as well.
    if (FC.rows() == 0) {
      EXPECT_NEAR(ref.volume, 0.0, 1e-9);
      continue;
    }
    const Mesh welded = ExactWeld(VC, FC);
    EXPECT_TRUE(ClosedManifold(welded.F));
    // The tolerance is relative for volumes above 1 and absolute below, so small results are not
    // held to a vanishing bound. The signed volume also catches a result turned inside out.
    EXPECT_NEAR(SignedVolume(welded.V, welded.F), ref.volume, 1e-7 * std::max(1.0, std::abs(ref.volume)));
  }
}

}  // namespace

// The expected volumes follow from the overlap box. For the overlapping case it is 1 * 1.3 * 1.6 =
// 2.08, so the union is 16 - 2.08 = 13.92 and the difference 8 - 2.08 = 5.92.
TEST(SlBoolean, CubeConfigurationsMatchCorefinement) {
  const Mesh A = Cube(2.0);
  struct Case {
    const char* name;
    Mesh B;
    double expected[3];  // union, difference, intersection volume
  };
  const Case cases[] = {
      {"overlapping", Cube(2.0, {1.0, 0.7, 0.4}), {13.92, 5.92, 2.08}},
      {"disjoint", Cube(2.0, {5, 0, 0}), {16, 8, 0}},
      {"nested", Cube(1.0, {0.1, 0.1, 0.1}), {8, 7, 1}},
      {"touching", Cube(2.0, {2, 0, 0}), {16, 8, 0}},
      {"coplanar overlap", Cube(2.0, {1.0, 0.5, 0.0}), {13, 5, 3}},
      {"cut through vertices", Cube(2.0, {1.0, 1.0, 1.0}), {15, 7, 1}},
      {"sphere", Sphere(1.2, 2, {0.9, 0.25, 0.1}), {0, 0, 0}},  // volumes from CGAL only
      // A's uncut faces and the nested shell are decided apart from the cut.
      {"nested and crossing shells", Join(Cube(0.5, {-0.3, 0.2, 0.1}), Cube(1.0, {1.2, 0.1, 0.2})), {0, 0, 0}},
  };
  for (const Case& c : cases) {
    for (int type : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(type));
      Eigen::MatrixXd VA = A.V, VB = c.B.V, VC;
      Eigen::MatrixXi FC;
      std::vector<double> MC;
      FastWindingNumberBVH ta, tb;
      ASSERT_EQ(model_ops::SlBoolean(VA, A.F, kIdentity, VB, c.B.F, kIdentity, type, VC, FC, MC, ta, tb),
                BooleanError::kOk);
      // The result frame is the mean of the two placements, and the mean of two identities is the
      // identity.
      EXPECT_EQ(MC, kIdentity);
      const Mesh welded = ExactWeld(VC, FC);
      // Type 3 keeps B's faces unturned, so its result is no outward solid and the volume checks
      // do not apply. It is compared with a type 1 run instead: equal vertices and an equal number
      // of faces.
      if (type == 3) {
        // The faces of the difference, B's in their own orientation.
        Eigen::MatrixXd VA1 = A.V, VB1 = c.B.V, VD;
        Eigen::MatrixXi FD;
        FastWindingNumberBVH t1, t2;
        ASSERT_EQ(model_ops::SlBoolean(VA1, A.F, kIdentity, VB1, c.B.F, kIdentity, 1, VD, FD, MC, t1, t2),
                  BooleanError::kOk);
        EXPECT_EQ(VD, VC);
        ASSERT_EQ(FD.rows(), FC.rows());
        continue;
      }
      const int slot = type == 0 ? 0 : type == 1 ? 1 : 2;
      const double volume = SignedVolume(welded.V, welded.F);
      // A union of 0 marks a case without hand-computed volumes; those rest on the CGAL comparison
      // below.
      if (c.expected[0] > 0) {
        EXPECT_NEAR(volume, c.expected[slot], 1e-6 * std::max(1.0, c.expected[slot]));
      }
      // Reached empty by the intersection of disjoint cubes, after its volume has been compared
      // with the expected 0.
      if (FC.rows() == 0) continue;
      SM sm;
      ASSERT_TRUE(ToSurfaceMesh(welded.V, welded.F, sm));
      EXPECT_TRUE(CGAL::is_closed(sm));
      const Reference ref = CgalBoolean(A, c.B, type);
      // The reference is optional here: where CGAL gives no closed result, the table and the
      // closedness test still decide. ExpectMatchesCorefinement is stricter and requires one.
      if (ref.ok && ref.closed) {
        EXPECT_NEAR(PMP::volume(sm), ref.volume, 1e-6 * std::max(1.0, ref.volume));
      }
    }
  }
}

TEST(SlBoolean, FaceOrderPlacementAndNoWeld) {
  // Disjoint union: all of A, then all of B, nothing cut.
  const Mesh A = Cube(2.0), B = Cube(2.0, {5, 0, 0});
  Eigen::MatrixXd VA = A.V, VB = B.V, VC;
  Eigen::MatrixXi FC;
  std::vector<double> MC;
  FastWindingNumberBVH ta, tb;
  ASSERT_EQ(model_ops::SlBoolean(VA, A.F, kIdentity, VB, B.F, kIdentity, 0, VC, FC, MC, ta, tb), BooleanError::kOk);
  ASSERT_EQ(FC.rows(), 24);
  // A's 12 faces keep their order and indices. B's follow with 8 added, as A's 8 vertices come
  // first in VC.
  EXPECT_EQ(FC.topRows(12), A.F);
  EXPECT_EQ(FC.bottomRows(12), (B.F.array() + 8).matrix());

  // Placed meshes: result frame = (tA + tB) / 2; VA and VB come back placed.
  std::vector<double> MA = kIdentity, MB = kIdentity;
  // Moves the first copy by 10 in x and the second by 11 in x and 0.5 in y, so the two cubes
  // overlap by 1 * 1.5 * 2.
  MA[12] = 10;
  MB[12] = 11;
  MB[13] = 0.5;
  VA = A.V;
  VB = A.V;
  // The trees still hold the meshes of the disjoint run. Since a filled tree is reused, they must
  // be emptied before other placements are passed.
  ta.clear();
  tb.clear();
  ASSERT_EQ(model_ops::SlBoolean(VA, A.F, MA, VB, A.F, MB, 0, VC, FC, MC, ta, tb), BooleanError::kOk);
  const std::vector<double> expected_mc = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10.5, 0.25, 0, 1};
  EXPECT_EQ(MC, expected_mc);
  EXPECT_DOUBLE_EQ(VA(0, 0), A.V(0, 0) + 10);
  EXPECT_DOUBLE_EQ(VB(0, 1), A.V(0, 1) + 0.5);
  // Unwelded: the overlap region's rim appears once per piece; welding
  // merges it into a closed solid of volume 8 + 8 - 1 * 1.5 * 2.
  const Mesh welded = ExactWeld(VC, FC);
  // Strictly fewer vertices after welding proves that the raw result does hold duplicates.
  EXPECT_LT(welded.V.rows(), VC.rows());
  EXPECT_TRUE(ClosedManifold(welded.F));
  EXPECT_NEAR(SignedVolume(welded.V, welded.F), 13.0, 1e-9);
  // The placed cubes span x from 9 to 12. Relative to the frame at 10.5 that is -1.5 to 1.5, so
  // both signs occur; in world coordinates the minimum would be positive.
  EXPECT_GT(VC.col(0).maxCoeff(), 0.0);  // result vertices relative to the result frame
  EXPECT_LT(VC.col(0).minCoeff(), 0.0);
}

// A caller may fill one tree ahead and leave the other empty: the first must come back with the
// same points, the second must come back built.
TEST(SlBoolean, PrefilledTreeIsNotRebuilt) {
  const Mesh A = Cube(2.0), B = Cube(1.0, {1, 0, 0});
  FastWindingNumberBVH ta, tb;
  model_ops::BuildWindingTree(A.V, A.F, 2, ta);
  const std::vector<float> before = ta.points;
  Eigen::MatrixXd VA = A.V, VB = B.V, VC;
  Eigen::MatrixXi FC;
  ASSERT_EQ(model_ops::SlBooleanNoMatrix(VA, A.F, VB, B.F, 1, VC, FC, ta, tb), BooleanError::kOk);
  EXPECT_EQ(ta.points, before);
  ASSERT_FALSE(tb.empty());
  // The points are stored flat, three floats per vertex, so the count equals the number of
  // coefficients in B.V: 24 for a cube.
  EXPECT_EQ(tb.points.size(), static_cast<std::size_t>(B.V.size()));
  EXPECT_EQ(VA, A.V);  // identity placement
  const Mesh welded = ExactWeld(VC, FC);
  // B spans x from 0.5 to 1.5 and A ends at 1, so half of the unit cube is cut away.
  EXPECT_NEAR(SignedVolume(welded.V, welded.F), 8.0 - 0.5, 1e-9);
}

// Each case spoils one input, and the outputs start with marker values, so any write before the
// refusal would show.
TEST(SlBoolean, RefusalsChangeNothing) {
  const Mesh A = Cube(2.0), B = Cube(1.0, {1, 0, 0});
  Mesh nan = B;
  nan.V(2, 1) = std::numeric_limits<double>::infinity();
  Mesh bad_index = B;
  // The cube's vertices are 0 to 7, so 8 is the first index out of range.
  bad_index.F(4, 2) = 8;
  const Mesh empty{Eigen::MatrixXd(0, 3), Eigen::MatrixXi(0, 3)};
  struct Case {
    const char* name;
    const Mesh* b;
    int type;
    std::vector<double> mb;
    BooleanError error;
    model_ops::Status status;  // at the tool's edge
  };
  std::vector<double> short_matrix(kIdentity.begin(), kIdentity.begin() + 12);
  const Case cases[] = {
      {"type 4", &B, 4, kIdentity, BooleanError::kBadType, model_ops::kInvalidParameter},
      {"type -1", &B, -1, kIdentity, BooleanError::kBadType, model_ops::kInvalidParameter},
      {"empty B", &empty, 0, kIdentity, BooleanError::kBadMesh, model_ops::kBadModel},
      {"infinite B", &nan, 0, kIdentity, BooleanError::kBadMesh, model_ops::kBadModel},
      {"index outside V", &bad_index, 1, kIdentity, BooleanError::kBadMesh, model_ops::kBadModel},
      {"short matrix", &B, 0, short_matrix, BooleanError::kBadPlacement, model_ops::kBadModelMatrix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> MA = kIdentity;
    MA[12] = 3;  // would move A if anything were placed
    Eigen::MatrixXd VA = A.V, VB = c.b->V, VC = Eigen::MatrixXd::Constant(2, 3, 5.0);
    Eigen::MatrixXi FC = Eigen::MatrixXi::Constant(1, 3, 1);
    std::vector<double> MC = {42};
    FastWindingNumberBVH ta, tb;
    const BooleanError error = model_ops::SlBoolean(VA, A.F, MA, VB, c.b->F, c.mb, c.type, VC, FC, MC, ta, tb);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(model_ops::ToStatus(error), c.status);
    EXPECT_EQ(VA, A.V);
    EXPECT_EQ(VC, Eigen::MatrixXd::Constant(2, 3, 5.0));
    EXPECT_EQ(FC.rows(), 1);
    EXPECT_EQ(MC, std::vector<double>{42});
  }
  // No case in the table yields these two codes, so their mapping is checked directly.
  EXPECT_EQ(model_ops::ToStatus(BooleanError::kOk), model_ops::kOk);
  EXPECT_EQ(model_ops::ToStatus(BooleanError::kNotSolid), model_ops::kBooleanFailed);
}

TEST(SlBoolean, FileForm) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("model_ops_slfiles_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Mesh A = Cube(2.0), B = Cube(1.0, {1, 0, 0});
  const std::string pa = (dir / "a.slm").string(), pb = (dir / "b.slm").string(), out = (dir / "out.slm").string();
  ASSERT_EQ(ModelConvert::WriteModel(pa, A.V, A.F, "", true, 6, 22, true), 0);
  ASSERT_EQ(ModelConvert::WriteModel(pb, B.V, B.F, "", true, 6, 22, true), 0);
  std::vector<double> MC;
  FastWindingNumberBVH ta, tb;
  // Neither an unknown type nor a missing input file may leave an output file behind, so both are
  // tried before the run that succeeds.
  EXPECT_EQ(model_ops::SlBooleanFiles(pa, kIdentity, pb, kIdentity, 7, out, MC, ta, tb), model_ops::kInvalidParameter);
  EXPECT_NE(model_ops::SlBooleanFiles((dir / "none.slm").string(), kIdentity, pb, kIdentity, 1, out, MC, ta, tb), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(model_ops::SlBooleanFiles(pa, kIdentity, pb, kIdentity, 1, out, MC, ta, tb), 0);
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(out, V, F, extras, true, false, true), 0);
  // The expected volume is 8 - 0.5, as for the same cubes in memory, but the tolerance is wider
  // because the meshes have passed through files.
  EXPECT_NEAR(SignedVolume(V, F), 7.5, 1e-4);
  std::filesystem::remove_all(dir);
}

TEST(SlBoolean, CutsThroughEdgesAndVertices) {
  const Mesh cube = Cube(2.0);
  // An E-like outline, symmetric about y = 0, star-shaped from its first point.
  const std::vector<Eigen::Vector2d> e_shape = {{-0.3, -0.4}, {0.3, -0.4}, {0.3, -0.25}, {-0.15, -0.25},
                                                {-0.15, -0.05}, {0.2, -0.05}, {0.2, 0.05}, {-0.15, 0.05},
                                                {-0.15, 0.25}, {0.3, 0.25},  {0.3, 0.4},   {-0.3, 0.4}};
  // A punch plug in single precision: its side edge at 135 degrees stands
  // within a micrometre of the box top's diagonal edge and its side quads are
  // not quite planar, leaving sliver pieces along the cut.
  const Mesh plug = ReadHexMesh(std::string(RESIN_TEST_DATA_DIR) + "/../tools/model_ops/plug_across_diagonal.txt");
  // Stops before any Boolean runs if the plug has no faces.
  ASSERT_GT(plug.F.rows(), 0);
  struct Case {
    const char* name;
    Mesh A, B;
  };
  // Each pair puts edges or faces of B on, or very near, edges, diagonals or planes of A, where
  // intersection points fall on existing features instead of inside triangles.
  const Case cases[] = {
      {"cylinder edge through the face diagonal", cube, Prism(Circle(0.5, 32, {0, 0}), -0.5, 1.5)},
      {"cylinder through both diagonals, full depth", cube, Prism(Circle(0.5, 32, {0, 0}), -1.5, 1.5)},
      {"cylinder centred on a diagonal", cube, Prism(Circle(0.3, 32, {0.4, 0.4}), 0.2, 1.5)},
      {"boxes sharing a face plane", cube, Box({0.5, 0.5, -1.0}, {1.5, 1.5, 0.5})},
      {"boxes sharing an edge line", cube, Box({0.0, 0.0, -1.5}, {1.5, 1.5, 0.5})},
      {"box edge on a face diagonal", cube, Prism({{-1.5, -1.5}, {1.5, -1.5}, {1.5, 1.5}}, 0.0, 2.0)},
      {"single-precision plug across a diagonal", Box({0, 0, 0}, {20, 20, 20}), plug},
      {"letter on a sphere's symmetry plane", Sphere(1.0, 3), Prism(e_shape, 0.7, 1.2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMatchesCorefinement(c.A, c.B);
  }
}

// The same Boolean of two overlapping spheres (large enough for the trees'
// cell grids) run on one thread and on eight gives the same result bit for
// bit, and the same trees.
TEST(SlBoolean, SameResultAtAnyThreadCount) {
  const Mesh a = Sphere(1.0, 3), b = Sphere(0.8, 3, {0.9, 0.13, 0.07});
  struct Run {
    Eigen::MatrixXd VC;
    Eigen::MatrixXi FC;
    FastWindingNumberBVH ta, tb;
  };
  auto run = [&](std::size_t threads) {
    // The limit lasts as long as this object. It must end with each run, because TBB applies the
    // smallest active limit and a surviving limit of 1 would hold the second run to one thread
    // too.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    Run r;
    Eigen::MatrixXd VA = a.V, VB = b.V;
    std::vector<double> MC;
    EXPECT_EQ(model_ops::SlBoolean(VA, a.F, kIdentity, VB, b.F, kIdentity, model_ops::Difference, r.VC, r.FC, MC,
                                   r.ta, r.tb),
              BooleanError::kOk);
    return r;
  };
  const Run one = run(1), eight = run(8);
  // Two empty results would compare equal, so the run must produce faces for the comparisons to
  // mean anything.
  ASSERT_GT(one.FC.rows(), 0);
  EXPECT_TRUE(one.VC == eight.VC);
  EXPECT_TRUE(one.FC == eight.FC);
  // Likewise, the grid must have been built in the first place before equal cells say anything
  // about threads.
  EXPECT_FALSE(one.ta.grid.cells.empty());
  EXPECT_EQ(one.ta.grid.cells, eight.ta.grid.cells);
  EXPECT_EQ(one.tb.grid.cells, eight.tb.grid.cells);
}
