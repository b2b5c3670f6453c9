/*
 * Runs strut descriptions in JSON through to meshes, and from there into the slice run's own mesh
 * type. The fixture writes each text to a file, because RunStrut takes a path, and returns its
 * error, null on success, with the meshes in an output list. The tests cover where the vertices
 * land, how several groups become one mesh, which code each kind of bad input gives, and how
 * platform margins are added to the part's matrix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/io/glb_file_handler.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "mesh_checks.h"
#include "printing/strut/strut.h"
#include "tools/slice/ops/slice.h"

namespace {

namespace fs = std::filesystem;
using slice_tool_test::ClosedByHalfEdges;
using slice_tool_test::SignedVolume;

class StrutTest : public ::testing::Test {
 protected:
  // The process id in the folder name keeps test processes running at the same time from deleting
  // each other's files.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("strut-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is returned. The counter gives every call a new file.
  std::string Write(const std::string& text) {
    const std::string path = (dir / ("s" + std::to_string(next++) + ".json")).string();
    std::ofstream(path) << text;
    return path;
  }

  vtx::VtxErrorPtr Run(const std::string& text, vtx::strut::Strut::StrutMeshList& out) { return RunStrut(Write(text), out); }

  fs::path dir;
  int next = 0;
};

// Distance of a vertex from the line through a and b.
double AxisDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  // Removes from p - a its part along the unit direction and measures the rest: for p (1, 0, 5)
  // and the z axis, 5 is taken off along z and 1 remains. The line has no ends, so a vertex beyond
  // a or b is not noticed here; the callers check the end planes separately.
  const Eigen::Vector3d d = (b - a).normalized();
  return ((p - a) - d * d.dot(p - a)).norm();
}

TEST_F(StrutTest, CylindersAndConesArePlacedBetweenTheirPoints) {
  struct Case {
    const char* text;
    Eigen::Vector3d start, end;
    double startRadius, endRadius;
  };
  // The axes run down z, up z, along x and obliquely in the xy plane, so a placement that works
  // only for one direction fails. The cone's unequal radii also show which end belongs to
  // startPoint.
  const Case cases[] = {
      {R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,10],"endPoint":[0,0,0],"edge":16}]])", {0, 0, 10}, {0, 0, 0}, 1, 1},
      {R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,0],"endPoint":[0,0,10],"edge":16}]])", {0, 0, 0}, {0, 0, 10}, 1, 1},
      {R"([[{"type":"cone","radiusTop":2,"radiusBottom":0.5,"startPoint":[0,0,0],"endPoint":[10,0,0],"edge":16}]])",
       {0, 0, 0}, {10, 0, 0}, 2, 0.5},
      {R"([[{"type":"cylinder","radius":0.5,"startPoint":[1,2,3],"endPoint":[4,6,3],"edge":8.9}]])", {1, 2, 3}, {4, 6, 3}, 0.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vtx::strut::Strut::StrutMeshList out;
    ASSERT_EQ(Run(c.text, out), nullptr);
    ASSERT_EQ(out.size(), 1u);
    const auto& mesh = *out.front();
    // Two rings of 8 and two centres make 18 rows. Any other count is taken as 16 segments, and
    // the check below then demands 34 rows.
    const int segments = mesh.V.rows() == 18 ? 8 : 16;  // "edge" 8.9 gives 8
    ASSERT_EQ(mesh.V.rows(), 2 * segments + 2);
    for (int i = 0; i < segments; ++i) {
      // The first ring belongs to startPoint and the second to endPoint. A zero dot product with
      // the axis puts a vertex in the plane through its end point.
      const Eigen::Vector3d top = mesh.V.row(i), bottom = mesh.V.row(segments + i);
      EXPECT_NEAR((top - c.start).dot((c.end - c.start).normalized()), 0.0, 1e-9);
      EXPECT_NEAR((bottom - c.end).dot((c.end - c.start).normalized()), 0.0, 1e-9);
      EXPECT_NEAR(AxisDistance(top, c.start, c.end), c.startRadius, 1e-9);
      EXPECT_NEAR(AxisDistance(bottom, c.start, c.end), c.endRadius, 1e-9);
    }
    EXPECT_TRUE(ClosedByHalfEdges(mesh.F));
    // A placement that mirrored the shape would keep every distance above but turn the volume
    // negative.
    EXPECT_GT(SignedVolume(mesh.V, mesh.F), 0.0);
  }
}

TEST_F(StrutTest, GroupsMergeIntoOneMeshWithOffsetFaces) {
  vtx::strut::Strut::StrutMeshList out;
  ASSERT_EQ(Run(R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,0],"endPoint":[0,0,4],"edge":6}],
                    [{"type":"sphere","radius":2,"position":[10,0,0],"edge":8}],
                    [{"type":"sphere","radius":2,"position":[20,0,0],"edge":0}]])",
                out),
            nullptr);
  ASSERT_EQ(out.size(), 1u);
  const auto& mesh = *out.front();
  // 14 cylinder vertices, then the sphere's 8 * 7 + 2; the empty sphere adds nothing.
  ASSERT_EQ(mesh.V.rows(), 14 + 58);
  ASSERT_EQ(mesh.F.rows(), 24 + 2 * 8 * 7);
  // The cylinder's faces come first and use vertices 0 to 13. The sphere's indices must be raised
  // by 14, or they would point into the cylinder.
  EXPECT_EQ(mesh.F.topRows(24).maxCoeff(), 13);
  EXPECT_EQ(mesh.F.bottomRows(112).minCoeff(), 14);
  EXPECT_TRUE(ClosedByHalfEdges(mesh.F));

  // Into a target that already holds a triangle: indices follow its vertices.
  core::Mesh target;
  target.AddVertex(0, 0, 0);
  target.AddVertex(1, 0, 0);
  target.AddVertex(0, 1, 0);
  target.AddFace(0, 1, 2);
  ASSERT_EQ(StrutToCoreMesh(mesh, target), nullptr);
  EXPECT_EQ(target.GetVertexCount(), 3 + 72);
  EXPECT_EQ(target.GetFaceCount(), 1u + 136u);
  // The triangle already there is face 0 and owns vertices 0 to 2, so the strut's first face
  // becomes face 1 with each index raised by 3.
  EXPECT_EQ(target.GetFaceVertex(1, 0), mesh.F(0, 0) + 3);
  EXPECT_EQ(target.GetVertex(3).x, mesh.V(0, 0));
  EXPECT_EQ(target.GetName(), L"strut");
}

TEST_F(StrutTest, Failures) {
  struct Case {
    const char* text;
    int code;
  };
  // Three outcomes: -2 when there is nothing to build, including one empty group beside a good
  // one; -201 when the text does not parse or has the wrong structure; -650 when a well-formed
  // entry holds a refused type or value. Type names are case-sensitive, and a sphere with edge 1
  // is refused although edge 0 is accepted as empty.
  const Case cases[] = {
      {"[]", -2},
      {"{}", -2},
      {"null", -2},
      {"[[]]", -2},
      {R"([[{"type":"sphere","radius":1,"position":[0,0,0],"edge":4}], []])", -2},
      {"", -201},
      {"not json", -201},
      {R"({"a":1})", -201},
      {R"([[{"type":"cylinder","radius":1,"startPoint":[0,0],"endPoint":[0,0,1],"edge":4}]])", -201},
      {R"([[{"type":"Cylinder","radius":1,"startPoint":[0,0,0],"endPoint":[0,0,1],"edge":4}]])", -650},
      {R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,0],"endPoint":[0,0,1],"edge":-1}]])", -650},
      {R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,0],"endPoint":[0,0,1],"edge":5000}]])", -650},
      {R"([[{"type":"cylinder","radius":-1,"startPoint":[0,0,0],"endPoint":[0,0,1],"edge":4}]])", -650},
      {R"([[{"type":"cone","radiusTop":1,"radiusBottom":1,"startPoint":[0,0,1e999],"endPoint":[0,0,1],"edge":4}]])", -201},  // out of range: a parse error
      {R"([[{"type":"sphere","radius":1,"position":[0,0,0],"edge":1}]])", -650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    vtx::strut::Strut::StrutMeshList out;
    vtx::VtxErrorPtr error = Run(c.text, out);
    // Stops the test here, because the error is dereferenced next.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, c.code);
    EXPECT_TRUE(out.empty());
  }
  vtx::strut::Strut::StrutMeshList out;
  vtx::VtxErrorPtr error = Run(R"([[{"type":"Cylinder"}]])", out);
  ASSERT_NE(error, nullptr);
  // The entry also lacks its radius and points, yet the complaint is about the type, so the type
  // is judged first.
  EXPECT_EQ(error->message, "[Strut] Strut sphere param empty, none sphere/cone/cylinder");
  // A file that does not exist gives -2, while an existing empty one gives -201 in the table
  // above.
  EXPECT_EQ(RunStrut((dir / "missing.json").string(), out)->code, -2);
}

// The slice run places support meshes and struts with the part's matrix plus
// the platform margins, on a copy of the matrix.
TEST_F(StrutTest, SliceMarginsMoveMeshesOnceAndKeepTheMatrix) {
  Slice slice;
  slice.parameters = std::make_shared<params::slice::SlicerParams>();
  slice.parameters->rightMargin = 5;
  slice.parameters->behindMargin = 3;
  // The translation sits in elements 12 to 14: x 10, y 20, z 0.
  std::vector<double> matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1};
  const std::vector<double> given = matrix;

  core::Mesh box;
  // x varies fastest, so a corner's index is x + 2y + 4z; the face list below relies on this
  // numbering.
  for (double z : {0.0, 1.0})
    for (double y : {0.0, 1.0})
      for (double x : {0.0, 1.0}) box.AddVertex(x, y, z);
  for (int f : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5})
    box.GetFaces().push_back(f);
  const std::string path = (dir / "box.slm").string();
  ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWidePath(path.c_str()), box));
  // The first pass expects 10 + 5 = 15 and 20 + 3 = 23. Had it added the margins to the caller's
  // matrix, the second would find 20 and 26.
  for (int twice = 0; twice < 2; ++twice) {
    core::Mesh support;
    ASSERT_EQ(slice.ReadSupportMeshes(path, matrix, support, 0), nullptr);
    EXPECT_DOUBLE_EQ(support.GetBoundingBox().min.x, 15.0);
    EXPECT_DOUBLE_EQ(support.GetBoundingBox().min.y, 23.0);
    EXPECT_DOUBLE_EQ(support.GetBoundingBox().min.z, 0.0);
  }
  EXPECT_EQ(matrix, given);
  core::Mesh ignored;
  EXPECT_EQ(slice.ReadSupportMeshes((dir / "none.slm").string(), matrix, ignored, 2)->code, -711);
  EXPECT_EQ(slice.ReadSupportMeshes(dir.string(), matrix, ignored, 2)->code, -711);

  core::Mesh struts;
  ASSERT_EQ(slice.GenerateStrutModel(
                Write(R"([[{"type":"cylinder","radius":1,"startPoint":[0,0,4],"endPoint":[0,0,0],"edge":8}]])"), matrix,
                struts),
            nullptr);
  // The margins put the axis at x = 15, y = 23, and the radius of 1 reaches 14 and 24.
  EXPECT_NEAR(struts.GetBoundingBox().min.x, 14.0, 1e-9);
  EXPECT_NEAR(struts.GetBoundingBox().max.y, 24.0, 1e-9);
  EXPECT_EQ(matrix, given);
  EXPECT_EQ(slice.GenerateStrutModel("", matrix, struts)->code, -2);
}

}  // namespace
