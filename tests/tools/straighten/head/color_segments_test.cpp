// The debug view of the head's face labels: faces of one label share one
// colour, label 0 is white, the file is a readable OFF with face colours; the
// orientation writes it only when asked and given a source file.
#include <gtest/gtest.h>

#include <CGAL/IO/Color.h>
#include <CGAL/IO/OFF.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/io/model_convert.h"
#include "tests/tools/straighten/head/head_fixtures.h"
#include "tools/straighten/head/color_segments.h"
#include "tools/straighten/head/face_patches.h"
#include "tools/straighten/head/head_matrix.h"

namespace straighten_head {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh working directory and returns to the old one.
struct InTempDir {
  InTempDir() : old(fs::current_path()) {
    dir = fs::temp_directory_path() / ("color_segments_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~InTempDir() {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  fs::path old, dir;
};

TEST(ColorSegments, FacesArePaintedByTheirLabel) {
  InTempDir here;
  HeadMesh mesh;
  for (int i = 0; i < 8; ++i) {
    mesh.add_face(mesh.add_vertex(Point(i, 0, 0)), mesh.add_vertex(Point(i + 1, 0, 0)),
                  mesh.add_vertex(Point(i, 1, 0)));
  }
  const uint64_t label[8] = {0, 1, 1, 5, 0, 7, 5, 1};
  auto cc = FaceLabels(mesh, "f:cc");
  for (int i = 0; i < 8; ++i) cc[FaceIndex(i)] = label[i];
  ASSERT_TRUE(WriteColorSegments(mesh, "segments.OFF"));

  HeadMesh back;
  auto colors = back.add_property_map<FaceIndex, CGAL::IO::Color>("f:color").first;
  std::ifstream in("segments.OFF");
  ASSERT_TRUE(CGAL::IO::read_OFF(in, back, CGAL::parameters::face_color_map(colors)));
  ASSERT_EQ(back.number_of_faces(), 8u);
  const auto white = CGAL::IO::Color(255, 255, 255);
  for (int i = 0; i < 8; ++i) {
    const auto c = colors[FaceIndex(i)];
    const auto rgb = CGAL::IO::Color(c.r(), c.g(), c.b());
    if (label[i] == 0) EXPECT_EQ(rgb, white) << i;
    if (label[i] == 7) EXPECT_EQ(rgb, CGAL::IO::Color(0, 0, 0)) << i;
    for (int j = 0; j < 8; ++j)
      if (label[j] == label[i]) EXPECT_EQ(colors[FaceIndex(j)], c) << i << " " << j;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);  // no temporary left
}

TEST(ColorSegments, WrittenByTheOrientationOnlyWithASourceFile) {
  InTempDir here;
  HeadMesh head = head_fixtures::CachedHollowHead();
  std::array<double, 16> m{};
  std::string text = "untouched";
  ASSERT_EQ(getBjdHeadMatrix(&head, m, "", text, true), HeadError::kOk);
  EXPECT_EQ(text, "untouched");
  EXPECT_FALSE(fs::exists("color_segments.off"));

  // With the head's source file the labelled head is written as it ends up.
  const std::string source = (here.dir / "head.stl").string();
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  ASSERT_EQ(ModelConvert::SurfaceMeshToVF(head_fixtures::CachedHollowHead(), V, F), 0);
  ASSERT_EQ(ModelConvert::WriteModel(source, V, F, "", true, 6, 22, false), 0);
  HeadMesh labelled = head_fixtures::CachedHollowHead();
  ASSERT_EQ(getBjdHeadMatrix(&labelled, m, source, text, true), HeadError::kOk);
  HeadMesh back;
  auto colors = back.add_property_map<FaceIndex, CGAL::IO::Color>("f:color").first;
  std::ifstream in("color_segments.off");
  ASSERT_TRUE(CGAL::IO::read_OFF(in, back, CGAL::parameters::face_color_map(colors)));
  EXPECT_EQ(back.number_of_faces(), labelled.number_of_faces());
  auto cc = FaceLabels(labelled, "f:cc");
  std::set<uint64_t> labels;
  for (FaceIndex f : labelled.faces()) {
    labels.insert(cc[f]);
    if (cc[f] == 0) EXPECT_EQ(colors[f], CGAL::IO::Color(255, 255, 255, 255));
  }
  EXPECT_GT(labels.size(), 1u);
}

}  // namespace
}  // namespace straighten_head
