// The tag step's stages: parameter check, text rendering, outline tracing,
// projection and extrusion onto a part.

#include <gtest/gtest.h>

#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/tool_logger.h"
#include "tools/settag/ops/tag_ops.h"
#include "tools/settag/ops/tag_placement.h"
#include "tools/model_ops/files/model_file_reader.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kCjkFont = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

std::vector<float> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
std::vector<float> TagFrame(float h, float x, float y, float z) {
  return {1, 0, 0, 0, 0, h, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

void Cube(double size, Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  V.resize(8, 3);
  for (int i = 0; i < 8; ++i) V.row(i) << (i & 1) * size, ((i >> 1) & 1) * size, ((i >> 2) & 1) * size;
  F.resize(12, 3);
  F << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
}

double Volume(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F) {
  double v = 0;
  for (Eigen::Index f = 0; f < F.rows(); ++f) {
    const Eigen::Vector3d a = V.row(F(f, 0)), b = V.row(F(f, 1)), c = V.row(F(f, 2));
    v += a.dot(b.cross(c)) / 6.0;
  }
  return v;
}

TagMesh Triangle(double size) {
  TagMesh mesh;
  const auto a = mesh.add_vertex({-size, -size, 0}), b = mesh.add_vertex({size, -size, 0}),
             c = mesh.add_vertex({0, size, 0});
  mesh.add_face(a, b, c);
  return mesh;
}

TEST(CheckTagParams, OrderAndBounds) {
  struct Case {
    const char* name;
    std::vector<float> tm, tt;
    float thickness, density;
    TagError status;
  };
  auto with = [](std::vector<float> m, size_t i, float v) {
    m[i] = v;
    return m;
  };
  std::vector<float> fifteen = Identity();
  fifteen.pop_back();
  std::vector<float> seventeen = Identity();
  seventeen.push_back(0);
  const std::vector<Case> cases = {
      {"valid", Identity(), Identity(), 1, 0.5f, TagError::kOk},
      {"15 values", fifteen, Identity(), 1, 0.5f, TagError::kBadInput},
      {"17 values", Identity(), seventeen, 1, 0.5f, TagError::kBadInput},
      {"element 15 zero", with(Identity(), 15, 0), Identity(), 1, 0.5f, TagError::kBadInput},
      {"element 15 negative", with(Identity(), 15, -1), with(Identity(), 15, -1), 1, 0.5f, TagError::kOk},
      {"thickness zero", Identity(), Identity(), 0, 0.5f, TagError::kBadInput},
      {"density 0", Identity(), Identity(), 1, 0.0f, TagError::kOk},
      {"density 1", Identity(), Identity(), 1, 1.0f, TagError::kOk},
      {"density 1.0001", Identity(), Identity(), 1, 1.0001f, TagError::kBadInput},
      {"zero y axis", Identity(), with(with(Identity(), 5, 0), 4, 0), 1, 0.5f, TagError::kBadInput},
      {"not finite", with(Identity(), 12, NAN), Identity(), 1, 0.5f, TagError::kBadInput},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckTagParams(c.tm, c.tt, c.thickness, c.density), c.status) << c.name;
  }
}

TEST(RenderTextToImage, LinesAndFailures) {
  int lines = 1;
  cv::Mat image;
  ASSERT_EQ(RenderTextToImage(L"A\n\nB", kFont, lines, image), TagError::kOk);
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(image.type(), CV_8UC1);
  EXPECT_GT(cv::countNonZero(image), 0);
  cv::Mat one;
  ASSERT_EQ(RenderTextToImage(L"A", kFont, lines, one), TagError::kOk);
  EXPECT_EQ(image.rows, 2 * one.rows);

  EXPECT_EQ(RenderTextToImage(L"\n\n", kFont, lines, image), TagError::kBadInput);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(RenderTextToImage(L"", kFont, lines, image), TagError::kBadInput);
  EXPECT_EQ(RenderTextToImage(L"A", "/nonexistent/font.ttf", lines, image), TagError::kFont);

  // Blanks alone take room but draw nothing: no tag, and the text is named.
  EXPECT_EQ(RenderTextToImage(L" ", kFont, lines, image), TagError::kBadInput);
  EXPECT_EQ(RenderTextToImage(L" \t ", kFont, lines, image), TagError::kBadInput);
  // Characters the font lacks: named in the log, refused when nothing else
  // of the text is in the font. The warnings go to the console logger when
  // no tool log is open; this test may run alone, so it opens that logger.
  vx_logger::InitConsoleLogger(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(RenderTextToImage(L"\u4e2d\u6587", kFont, lines, image), TagError::kBadInput);
  ASSERT_EQ(RenderTextToImage(L"A\u4e2d", kFont, lines, image), TagError::kOk);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("U+4E2D"), std::string::npos) << log;
  EXPECT_NE(log.find("no character of the text is in the font"), std::string::npos) << log;
  // A CJK line from the collection's first face.
  ASSERT_EQ(RenderTextToImage(L"\u4e2d\u6587", kCjkFont, lines, image), TagError::kOk);
  EXPECT_EQ(lines, 1);
  EXPECT_GT(cv::countNonZero(image), 1000);
}

TEST(ImageToTagOutline, ShapesAndEmptyPictures) {
  TagMesh mesh;
  const float s = 0.1f;
  // A single bright pixel vanishes in the opening.
  EXPECT_EQ(ImageToTagOutline(mesh, cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)), s, 0.5f, 1.0f, 0.0f), TagError::kOk);
  EXPECT_EQ(mesh.number_of_faces(), 0u);
  EXPECT_EQ(ImageToTagOutline(mesh, cv::Mat(), s, 0.5f, 1.0f, 0.0f), TagError::kBadPicture);

  // A ring keeps its hole: area of the annulus, and no face covers the centre.
  cv::Mat ring = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::circle(ring, {100, 100}, 80, cv::Scalar(255), cv::FILLED);
  cv::circle(ring, {100, 100}, 40, cv::Scalar(0), cv::FILLED);
  ASSERT_EQ(ImageToTagOutline(mesh, ring, s, 1.0f, 1.0f, 0.0f), TagError::kOk);
  double area = 0;
  for (auto f : mesh.faces()) {
    auto h = mesh.halfedge(f);
    const auto& a = mesh.point(mesh.source(h));
    const auto& b = mesh.point(mesh.target(h));
    const auto& c = mesh.point(mesh.target(mesh.next(h)));
    const double signedArea = 0.5 * ((b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x()));
    EXPECT_GT(signedArea, 0.0);  // counter-clockwise from +z
    area += signedArea;
  }
  // Traced borders run along pixel centres, half a pixel inside the shape;
  // a filled hole would add 50 more.
  EXPECT_NEAR(area, M_PI * (64.0 - 16.0), 5.0);

  // RGBA: grey weighted by alpha; a fully transparent picture has no shape.
  cv::Mat rgba(200, 200, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  ASSERT_EQ(ImageToTagOutline(mesh, rgba, s, 0.5f, 1.0f, 0.0f), TagError::kOk);
  EXPECT_EQ(mesh.number_of_faces(), 0u);
  cv::circle(rgba, {100, 100}, 60, cv::Scalar(255, 255, 255, 255), cv::FILLED);
  ASSERT_EQ(ImageToTagOutline(mesh, rgba, s, 0.5f, 1.0f, 0.0f), TagError::kOk);
  EXPECT_GT(mesh.number_of_faces(), 0u);
}

// Oriented triangles of a tag mesh by their corner points, each rotated to
// start at its least corner, sorted: the mesh's shape without its numbering.
std::vector<std::array<double, 9>> TriangleSet(const TagMesh& mesh) {
  std::vector<std::array<double, 9>> out;
  for (auto f : mesh.faces()) {
    std::array<std::array<double, 3>, 3> c;
    int k = 0;
    for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
      c[k++] = {mesh.point(v).x(), mesh.point(v).y(), mesh.point(v).z()};
    const int m = c[0] < c[1] ? (c[0] < c[2] ? 0 : 2) : (c[1] < c[2] ? 1 : 2);
    std::array<double, 9> t;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[3 * i + j] = c[(m + i) % 3][j];
    out.push_back(t);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The glyphs are remeshed one by one side by side: the result has the shape
// one isotropic remeshing of the whole outline gives (same edge length, same
// fixed corners), and the same numbering at any thread count.
TEST(TriangulateTagOutline, GlyphsRemeshedAloneMatchOneRunOverTheWholeTag) {
  int lines = 1;
  cv::Mat image;
  ASSERT_EQ(RenderTextToImage(L"AB8 ij%\nQ0@", kFont, lines, image), TagError::kOk);
  TagMesh outline;
  ASSERT_EQ(ImageToTagOutline(outline, image, 0.01f, 0.5f, 1.0f, 0.0f), TagError::kOk);
  ASSERT_GT(outline.number_of_faces(), 100u);

  // The whole outline in one run of CGAL's remeshing, with the edge length
  // and the fixed corners the tag step uses (mean face size; border corners
  // turning by 5 to 175 degrees).
  TagMesh whole = outline;
  double area = 0.0;
  for (auto f : whole.faces()) {
    const auto h = whole.halfedge(f);
    const auto &p0 = whole.point(whole.source(h)), &p1 = whole.point(whole.target(h)),
               &p2 = whole.point(whole.target(whole.next(h)));
    area += 0.5 * std::sqrt(CGAL::cross_product(p1 - p0, p2 - p0).squared_length());
  }
  for (auto v : whole.vertices())
    if (whole.halfedge(v) == TagMesh::null_halfedge()) whole.remove_vertex(v);
  whole.collect_garbage();
  auto fixed = whole.add_property_map<TagMesh::Vertex_index, bool>("v:fixed", false).first;
  for (auto h : whole.halfedges()) {
    if (!whole.is_border(h)) continue;
    const auto &v = whole.point(whole.target(h)), &a = whole.point(whole.source(h)),
               &b = whole.point(whole.target(whole.next(h)));
    const double la = std::sqrt((v - a).squared_length()), lb = std::sqrt((b - v).squared_length());
    if (la * lb == 0.0) continue;
    const double theta = std::acos(std::clamp(((v - a) * (b - v)) / (la * lb), -1.0, 1.0)) * 180.0 / M_PI;
    if (theta >= 5.0 && theta <= 175.0) fixed[whole.target(h)] = true;
  }
  const double L = std::sqrt(area / static_cast<double>(whole.number_of_faces()));
  CGAL::Polygon_mesh_processing::isotropic_remeshing(faces(whole), L, whole,
                                                     CGAL::parameters::vertex_is_constrained_map(fixed));
  whole.collect_garbage();

  auto remesh = [&](int threads) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    TagMesh mesh = outline;
    EXPECT_EQ(TriangulateTagOutline(mesh), TagError::kOk);
    return mesh;
  };
  const TagMesh one = remesh(1), many = remesh(16);
  EXPECT_EQ(TriangleSet(one), TriangleSet(whole));
  ASSERT_EQ(one.number_of_vertices(), many.number_of_vertices());
  ASSERT_EQ(one.number_of_faces(), many.number_of_faces());
  for (auto v : one.vertices()) EXPECT_EQ(one.point(v), many.point(v));
  for (auto f : one.faces()) {
    auto a = one.halfedge(f), b = many.halfedge(f);
    for (int k = 0; k < 3; ++k, a = one.next(a), b = many.next(b)) EXPECT_EQ(one.target(a), many.target(b));
  }
}

TEST(PunchTag, RaisedTriangleAddsTwoShellsOfKnownSize) {
  Eigen::MatrixXd V, VR;
  Eigen::MatrixXi F, FR;
  Cube(20, V, F);
  const TagMesh flat = Triangle(2);
  TagMesh placed = flat;
  for (auto v : placed.vertices()) placed.point(v) = placed.point(v) + CGAL::Epick::Vector_3(10, 10, 25);
  ASSERT_EQ(PunchTag(V, F, VR, FR, placed, Identity(), 1.0f, TagFrame(1, 10, 10, 25), true, true, false),
            TagError::kOk);
  EXPECT_EQ(VR.rows(), 8 + 2 * 3);
  EXPECT_EQ(FR.rows(), 12 + 2 + 6);
  EXPECT_NEAR(VR.col(2).maxCoeff(), 21.0, 1e-5);
  EXPECT_NEAR(VR.col(2).minCoeff(), 0.0, 1e-12);
  EXPECT_TRUE(model_ops::IsSolidMesh(VR, FR));
  // Tag solid: triangle area 8 times 1.2.
  EXPECT_NEAR(Volume(VR, FR), 8000.0 + 8.0 * 1.2, 1e-3);
}

TEST(PunchTag, ProjectionAboveBesideAndMirrored) {
  struct Case {
    const char* name;
    float tx, tz;
    bool mirror;
    TagError status;
  };
  const std::vector<Case> cases = {
      {"above", 10, 25, false, TagError::kOk},
      {"inside the part: lifted to the surface", 10, 15, false, TagError::kOk},
      {"beside", 40, 25, false, TagError::kBeyondPart},
      {"mirrored part placement", 10, 25, true, TagError::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd V, VR;
    Eigen::MatrixXi F, FR;
    Cube(20, V, F);
    std::vector<float> tm = Identity();
    if (c.mirror) {
      // x -> -x, moved back over the tag: the part spans x in [0, 20] again.
      tm[0] = -1;
      tm[12] = 20;
    }
    TagMesh placed = Triangle(2);
    for (auto v : placed.vertices()) placed.point(v) = placed.point(v) + CGAL::Epick::Vector_3(c.tx, 10, c.tz);
    const TagError status = PunchTag(V, F, VR, FR, placed, tm, 0.5f, TagFrame(1, c.tx, 10, c.tz), false, true, false);
    ASSERT_EQ(status, c.status);
    if (status != TagError::kOk) {
      EXPECT_EQ(VR.rows(), 0);
      continue;
    }
    EXPECT_TRUE(model_ops::IsSolidMesh(VR, FR));
    EXPECT_NEAR(Volume(VR, FR), 8000.0 - 8.0 * 0.5, 1e-3);
  }
}

TEST(PunchTag, PartComesBackWhereItWasUnderAnyPlacement) {
  // Linear parts whose columns are not orthogonal (a scale applied after a
  // turn) need the true inverse on the way back.
  const double a = 30.0 * 3.141592653589793 / 180.0, c = std::cos(a), s = std::sin(a);
  struct Case {
    const char* name;
    Eigen::Matrix3d M;
  };
  Eigen::Matrix3d turn;
  turn << c, -s, 0, s, c, 0, 0, 0, 1;
  const std::vector<Case> cases = {
      {"uniform scale", Eigen::Matrix3d::Identity() * 2.0},
      {"turn then x scale 1.2", Eigen::DiagonalMatrix<double, 3>(1.2, 1.0, 1.0) * turn},
      {"shear", (Eigen::Matrix3d() << 1, 0.4, 0, 0, 1, 0, 0, 0, 1).finished()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Eigen::MatrixXd V, VR;
    Eigen::MatrixXi F, FR;
    Cube(20, V, F);
    const Eigen::MatrixXd original = V;
    std::vector<float> tm = Identity();
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) tm[static_cast<size_t>(4 * col + r)] = static_cast<float>(k.M(r, col));
    tm[12] = 3;
    tm[13] = -4;
    // Tag above the middle of the placed top face.
    const Eigen::Vector3d top = k.M * Eigen::Vector3d(10, 10, 20) + Eigen::Vector3d(3, -4, 0);
    TagMesh placed = Triangle(2);
    for (auto v : placed.vertices())
      placed.point(v) = placed.point(v) + CGAL::Epick::Vector_3(top.x(), top.y(), top.z() + 5);
    ASSERT_EQ(PunchTag(V, F, VR, FR, placed, tm, 1.0f, TagFrame(1, float(top.x()), float(top.y()), float(top.z() + 5)),
                       true, true, false),
              TagError::kOk);
    ASSERT_GE(VR.rows(), 8);
    EXPECT_LT((VR.topRows(8) - original).cwiseAbs().maxCoeff(), 1e-4);
  }
}

TEST(CreateTagMesh, TextScaleFollowsLineCount) {
  // Three lines at h = 12: 0.015625 model units per pixel, height about 12.
  int lines = 1;
  cv::Mat image;
  ASSERT_EQ(RenderTextToImage(L"A\nB\nC", kFont, lines, image), TagError::kOk);
  ASSERT_EQ(lines, 3);
  const float scale = (12.0f / 3.0f) * 0.00390625f;
  EXPECT_EQ(scale, 0.015625f);
  TagMesh mesh;
  ASSERT_EQ(CreateTagMesh(mesh, image, TagFrame(12, 0, 0, 5), scale, 0.5f, 0.0f), TagError::kOk);
  ASSERT_GT(mesh.number_of_faces(), 0u);
  double lo = 1e9, hi = -1e9;
  for (auto v : mesh.vertices()) {
    lo = std::min(lo, mesh.point(v).y());
    hi = std::max(hi, mesh.point(v).y());
    EXPECT_NEAR(mesh.point(v).z(), 5.0, 1e-9);
  }
  EXPECT_GT(hi - lo, 6.0);
  EXPECT_LT(hi - lo, image.rows * scale + 1e-6);
}

TEST(TagReachesBesidePart, NeverRefusesATagWhoseOutlineLiesOverThePart) {
  // Text about 14 mm wide on the top of a 20 mm cube, moved along x. The
  // traced outline is the oracle: a vertex beyond the top face misses the part.
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Cube(20, V, F);
  int lines = 1;
  cv::Mat image;
  ASSERT_EQ(RenderTextToImage(L"ABCDEF", kFont, lines, image), TagError::kOk);
  const float scale = 4.0f * 0.00390625f;
  struct Case {
    float x;
    bool surelyBeside;
  };
  const Case cases[] = {{10, false}, {12, false}, {13.5f, false}, {16, false}, {20, false}, {26, true}, {40, true},
                        {-10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    const std::vector<float> frame = TagFrame(4, c.x, 10, 25);
    TagMesh mesh;
    ASSERT_EQ(CreateTagMesh(mesh, image, frame, scale, 0.5f, 0.0f), TagError::kOk);
    bool outlineBeside = false;
    for (auto v : mesh.vertices()) {
      const auto& p = mesh.point(v);
      outlineBeside |= p.x() < 0 || p.x() > 20 || p.y() < 0 || p.y() > 20;
    }
    const bool refused = TagReachesBesidePart(V, Identity(), image, frame, scale);
    if (refused) {
      EXPECT_TRUE(outlineBeside);
    }
    if (c.surelyBeside) {
      EXPECT_TRUE(refused);
    }
  }
}

TEST(SetTagText, LongTextsAreBoundedAndRefusedBesideThePart) {
  Eigen::MatrixXd V, VR;
  Eigen::MatrixXi F, FR;
  Cube(20, V, F);
  std::vector<float> out;
  const std::wstring longest(kMaxTagTextLength, L'A');
  const std::wstring tooLong(kMaxTagTextLength + 1, L'A');
  EXPECT_EQ(
      SetTagText(V, F, VR, FR, Identity(), TagFrame(4, 10, 10, 25), 0.5f, 0.5f, out, tooLong, kFont, true, true, false),
      TagError::kBadInput);
  // A thousand letters at 4 mm run far off a 20 mm face: refused before the
  // outline is traced.
  Cube(20, V, F);
  EXPECT_EQ(
      SetTagText(V, F, VR, FR, Identity(), TagFrame(4, 10, 10, 25), 0.5f, 0.5f, out, longest, kFont, true, true, false),
      TagError::kBeyondPart);
  EXPECT_EQ(VR.rows(), 0);
  // The widest letters at the longest length make an image beyond the pixel
  // limit.
  int lines = 1;
  cv::Mat image;
  EXPECT_EQ(RenderTextToImage(std::wstring(kMaxTagTextLength, L'W'), kFont, lines, image), TagError::kBadInput);
  EXPECT_TRUE(image.empty());
}

// A box tag solid [x0, x1] x [y0, y1] x [z0, z1] as a surface mesh.
TagMesh BoxTag(double x0, double y0, double z0, double x1, double y1, double z1) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Cube(1, V, F);
  for (Eigen::Index i = 0; i < V.rows(); ++i) {
    V(i, 0) = V(i, 0) > 0 ? x1 : x0;
    V(i, 1) = V(i, 1) > 0 ? y1 : y0;
    V(i, 2) = V(i, 2) > 0 ? z1 : z0;
  }
  TagMesh mesh;
  ModelConvert::CheckModel(V, F, mesh);
  return mesh;
}

TEST(TagMeshBoolean, UnionDifferenceAndLostOperand) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Cube(20, V, F);
  TagMesh part;
  ModelConvert::CheckModel(V, F, part);
  // A 4 x 4 x 2 block half sunk into the top face.
  const TagMesh block = BoxTag(8, 8, 19, 12, 12, 21);
  struct Case {
    bool unite;
    double volume;
  };
  for (const Case& c : {Case{true, 8000.0 + 16.0}, Case{false, 8000.0 - 16.0}}) {
    SCOPED_TRACE(c.unite);
    Eigen::MatrixXd VR, VRvf;
    Eigen::MatrixXi FR, FRvf;
    ASSERT_EQ(TagMeshBoolean(part, block, VR, FR, c.unite), TagError::kOk);
    EXPECT_TRUE(model_ops::IsSolidMesh(VR, FR));
    EXPECT_NEAR(Volume(VR, FR), c.volume, 1e-6);
    ASSERT_EQ(TagMeshBooleanVF(V, F, block, VRvf, FRvf, c.unite), TagError::kOk);
    EXPECT_NEAR(Volume(VRvf, FRvf), c.volume, 1e-6);
  }
  // The part inside the tag solid: the difference is empty and refused, the
  // outputs stay as they were.
  Eigen::MatrixXd VR = Eigen::MatrixXd::Constant(1, 3, 7.0);
  Eigen::MatrixXi FR;
  EXPECT_EQ(TagMeshBoolean(part, BoxTag(-1, -1, -1, 21, 21, 21), VR, FR, false), TagError::kBooleanFailed);
  EXPECT_EQ(VR.rows(), 1);
  EXPECT_EQ(VR(0, 0), 7.0);
  EXPECT_EQ(TagMeshBoolean(TagMesh(), block, VR, FR, true), TagErrorOf(model_ops::kBadModel));
}

Eigen::RowVector3d Row(double x, double y, double z) { return Eigen::RowVector3d(x, y, z); }

TEST(MoveTag, ClicksAndKeys) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Cube(20, V, F);
  const TagMesh tag = Triangle(1);  // corner 0 at (-1, -1, 0)
  const auto top = TagPlacementEvent::Click(Row(10, 10, 50), Row(0, 0, -1));
  const auto bottom = TagPlacementEvent::Click(Row(10, 10, -50), Row(0, 0, 1));

  // Top face: no turn, one unit above the hit; the bottom face turns the tag
  // upside down about x.
  struct Case {
    const char* name;
    std::vector<TagPlacementEvent> events;
    std::vector<double> placement;  // empty: no placement
    Eigen::RowVector3d corner0;     // where the tag's first corner ends
  };
  const double a = static_cast<double>(static_cast<float>(2.0 * 0.2));  // step 2
  const std::vector<Case> cases = {
      {"top", {top}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 10, 21, 1}, Row(9, 9, 21)},
      {"bottom", {bottom}, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 10, 10, -1, 1}, Row(9, 11, -1)},
      {"keys before a click", {TagPlacementEvent::Key('W'), TagPlacementEvent::Key('=')}, {}, Row(-1, -1, 0)},
      {"beside the part", {TagPlacementEvent::Click(Row(40, 10, 50), Row(0, 0, -1))}, {}, Row(-1, -1, 0)},
      {"face along the camera's up", {TagPlacementEvent::Click(Row(10, 50, 10), Row(0, -1, 0))}, {}, Row(-1, -1, 0)},
      {"a second click drops the moves",
       {top, TagPlacementEvent::Key('W'), TagPlacementEvent::Key('W'), TagPlacementEvent::Key('W'), bottom},
       {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 10, 10, -1, 1},
       Row(9, 11, -1)},
      {"a and A, d, s and w", {top, TagPlacementEvent::Key('a'), TagPlacementEvent::Key('A'),
                               TagPlacementEvent::Key('w'), TagPlacementEvent::Key('D'), TagPlacementEvent::Key('s'),
                               TagPlacementEvent::Key('S'), TagPlacementEvent::Key('x')},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10 - a, 10 - a, 21, 1}, Row(9 - a, 9 - a, 21)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TagMesh moved = tag;
    std::vector<float> placement = {5};
    move_tag(V, F, moved, placement, 2.0f, c.events);
    ASSERT_EQ(placement.size(), c.placement.size());
    for (size_t i = 0; i < placement.size(); ++i) EXPECT_NEAR(placement[i], c.placement[i], 1e-6) << i;
    ASSERT_EQ(moved.number_of_vertices(), 3u);
    const auto& p = moved.point(*moved.vertices().begin());
    EXPECT_NEAR(p.x(), c.corner0[0], 1e-6);
    EXPECT_NEAR(p.y(), c.corner0[1], 1e-6);
    EXPECT_NEAR(p.z(), c.corner0[2], 1e-6);
  }

  // "=" twice: the step grows by the float 1.1 twice, the tag and the list's
  // axes by its double twice; the move keys then use the enlarged step.
  TagPlacementSession session(V, F, tag, 2.0f);
  EXPECT_TRUE(session.OnKeyDown('='));  // before a click: nothing
  EXPECT_EQ(session.Step(), 2.0f);
  ASSERT_TRUE(session.OnMouseDown(Row(10, 10, 50), Row(0, 0, -1)));
  EXPECT_TRUE(session.OnKeyDown(61));
  EXPECT_TRUE(session.OnKeyDown(61));
  EXPECT_EQ(session.Step(), 2.0f * 1.1f * 1.1f);
  const double s = static_cast<double>(1.1f);
  EXPECT_NEAR(session.Placement()[0], s * s, 1e-12);
  EXPECT_NEAR(session.WorkingVertices()(0, 0), 10 - s * s, 1e-12);
  EXPECT_TRUE(session.OnKeyDown('D'));
  const double moveBy = static_cast<double>(static_cast<float>(static_cast<double>(2.0f * 1.1f * 1.1f) * 0.2));
  EXPECT_NEAR(session.Placement()[12], 10 + moveBy, 1e-6);
  EXPECT_NEAR(session.WorkingVertices()(0, 0), 10 - s * s + moveBy, 1e-6);
  EXPECT_TRUE(session.OnKeyDown('-'));
  EXPECT_EQ(session.Step(), 2.0f * 1.1f * 1.1f * 0.9f);
  // The list keeps describing the tag: corner 0 = list applied to (-1, -1, 0).
  const auto& L = session.Placement();
  EXPECT_NEAR(session.WorkingVertices()(0, 0), -L[0] - L[4] + L[12], 1e-9);
  EXPECT_NEAR(session.WorkingVertices()(0, 1), -L[1] - L[5] + L[13], 1e-9);
}

TEST(SetTagFromFiles, PlacedByClicksPunchedAndWritten) {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Cube(20, V, F);
  const auto dir = std::filesystem::temp_directory_path() / ("settag_files_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "part.slm").string();
  ASSERT_EQ(model_ops::WriteModelFile(in, V, F, 1, 6, 22), 0);
  const std::string ring = (dir / "ring.png").string();
  cv::Mat picture = cv::Mat::zeros(200, 200, CV_8UC1);
  cv::circle(picture, {100, 100}, 80, cv::Scalar(255), cv::FILLED);
  cv::circle(picture, {100, 100}, 40, cv::Scalar(0), cv::FILLED);
  ASSERT_TRUE(cv::imwrite(ring, picture));
  const std::vector<TagPlacementEvent> click = {TagPlacementEvent::Click(Row(10, 10, 50), Row(0, 0, -1))};

  struct Case {
    const char* name;
    bool image;
    bool convex;
    std::vector<TagPlacementEvent> events;
    TagError status;
  };
  const std::vector<Case> cases = {
      {"engraved text", false, false, click, TagError::kOk},
      {"raised picture", true, true, click, TagError::kOk},
      {"no click hit the part", false, false, {TagPlacementEvent::Click(Row(40, 10, 50), Row(0, 0, -1))},
       TagError::kBadInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = (dir / (std::string(c.name) + ".slm")).string();
    const TagError status =
        c.image ? SetTagImageFromFiles(in, out, ring, c.convex, false, 10.0f, 0.5f, 0.5f, c.events)
                : SetTagTextFromFiles(in, out, L"AB", kFont, c.convex, false, 8.0f, 0.5f, 0.5f, c.events);
    ASSERT_EQ(status, c.status);
    if (status != TagError::kOk) {
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    Eigen::MatrixXd VR;
    Eigen::MatrixXi FR;
    ASSERT_EQ(model_ops::ReadModelFile(out, VR, FR, true, false), 0);
    const double volume = Volume(VR, FR);
    if (c.convex) {
      // A second shell stands on the top face.
      EXPECT_GT(volume, 8000.0 + 1.0);
      EXPECT_GT(VR.col(2).maxCoeff(), 20.4);
    } else {
      EXPECT_TRUE(model_ops::IsSolidMesh(VR, FR));
      EXPECT_LT(volume, 8000.0 - 1.0);
      EXPECT_NEAR(VR.col(2).maxCoeff(), 20.0, 1e-4);
    }
  }
  std::filesystem::remove_all(dir);
}

// The result line's code for every way the tag step ends; a reader's or
// writer's code passes unchanged.
TEST(TagError, TranslatesToTableCodes) {
  const std::pair<TagError, int> cases[] = {{TagError::kOk, 0},           {TagError::kFont, -56},
                                            {TagError::kBeyondPart, -55}, {TagError::kBooleanFailed, -54},
                                            {TagError::kBadInput, -53},   {TagError::kBadPicture, -52},
                                            {TagErrorOf(-7), -7},         {TagErrorOf(-2), -2}};
  for (const auto& [error, code] : cases) EXPECT_EQ(ToStatus(error), code) << static_cast<int>(error);
}

}  // namespace
