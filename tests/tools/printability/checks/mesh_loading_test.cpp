// The checks' mesh loader reads the program's own files in the face order they
// were written in, so face indices a check reports name the part's own faces.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/io/model_convert.h"
#include "tools/model_ops/files/cgal_mesh_loader.h"

namespace {

namespace fs = std::filesystem;

std::string DataFile(const std::string& name) { return std::string(RESIN_TEST_DATA_DIR) + "/" + name; }

// Each face's corners, starting at its smallest corner (the encoder may rotate
// a face's corners; the winding stays).
using Corners = std::array<double, 9>;
Corners FaceCorners(std::array<std::array<double, 3>, 3> p) {
  const int first = static_cast<int>(std::min_element(p.begin(), p.end()) - p.begin());
  Corners c{};
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a) c[3 * k + a] = p[(first + k) % 3][a];
  return c;
}

TEST(LoadCgalMesh, OwnFilesComeBackInTheirWrittenFaceOrder) {
  const fs::path dir = fs::temp_directory_path() / ("load_order_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string input = DataFile("sample_crown.stl");
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(input, V, F, extras, false, false, false), 0);
  ModelConvert::SurfaceMesh scratch;
  const std::string slm = (dir / "part.slm").string();
  ASSERT_EQ(ModelConvert::ModelToGlb(input, slm, "", scratch, false, false, true, 6, 0, 22), 0);

  ModelConvert::SurfaceMesh mesh;
  ASSERT_EQ(model_ops::LoadCgalMesh(slm, mesh), 0);
  ASSERT_EQ(mesh.number_of_faces(), static_cast<size_t>(F.rows()));
  Eigen::Index f = 0;
  for (auto face : mesh.faces()) {
    std::array<std::array<double, 3>, 3> got{}, want{};
    int k = 0;
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(face), mesh)) {
      const auto& p = mesh.point(v);
      got[k] = {p.x(), p.y(), p.z()};
      for (int a = 0; a < 3; ++a) want[k][a] = V(F(f, k), a);
      ++k;
    }
    const Corners a = FaceCorners(want), b = FaceCorners(got);
    for (int i = 0; i < 9; ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << "face " << f;
    ++f;
  }
  fs::remove_all(dir);
}

}  // namespace
