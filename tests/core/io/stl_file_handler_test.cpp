#include "core/io/stl_file_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <fstream>

#include "core/base/core_settings.h"
#include "core/io/mesh_weld.h"
#include "core/mesh/mesh_instance.h"
#include "core/spatial/kd_tree.h"
#include "io_test_util.h"

namespace {

using core::Mesh;
using core::STLFileHandler;

FileOptions NoWeld() {
  FileOptions o;
  o.weldVertices = false;
  return o;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// One facet line per triangle, separated by tabs and repeated blanks.
const char* kAsciiTwoFacets =
    "SOLID part\n"
    "  facet normal 0 0 1\n"
    "    outer loop\n"
    "\tvertex\t0 0 0\n"
    "      vertex 1  0\t0\n"
    "      vertex 0 1 0\r\n"
    "    endloop\n"
    "  endfacet\n"
    "  facet\n"  // no normal: computed from the corners
    "    outer loop\n"
    "      vertex 1 0 0\n"
    "      vertex 1 1 0\n"
    "      vertex 0 1 0\n"
    "    endloop\n"
    "  endfacet\n"
    "ENDSOLID part\n";

TEST(STLFileHandler, AsciiAcceptsAnyWhitespaceAndKeepsNormalsAligned) {
  io_test::ScratchDir dir("stl_ascii");
  WriteText(dir / "two.stl", kAsciiTwoFacets);
  EXPECT_EQ(STLFileHandler::FileType(dir.W("two.stl")), 1);
  for (uint64_t block : {0ull, 7ull}) {
    Mesh mesh;
    FileOptions options = NoWeld();
    options.readBlockSize = block;
    ASSERT_TRUE(STLFileHandler().Read(dir.W("two.stl"), mesh, options));
    EXPECT_EQ(mesh.name, L"two");
    ASSERT_EQ(mesh.GetFaceCount(), 2u);
    ASSERT_EQ(mesh.GetVertexCount(), 6);
    ASSERT_EQ(mesh.GetFaceNormals().size(), 2u);
    EXPECT_EQ(mesh.GetVertices()[1], core::Vector3d(1, 0, 0));
    EXPECT_EQ(mesh.GetFaceNormals()[1], core::Vector3d(0, 0, 1));
  }
  // Welded: the two shared corners merge into the lower index.
  Mesh welded;
  ASSERT_TRUE(STLFileHandler().Read(dir.W("two.stl"), welded, FileOptions()));
  EXPECT_EQ(welded.GetVertexCount(), 4);
  EXPECT_EQ(welded.GetFaces(), (std::vector<int32_t>{0, 1, 2, 1, 3, 2}));
}

TEST(STLFileHandler, MalformedAsciiVertexLineFails) {
  io_test::ScratchDir dir("stl_bad");
  WriteText(dir / "bad.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0\nvertex 1 0 0\n"
                             "vertex 0 1 0\nendloop\nendfacet\nendsolid x\n");
  Mesh mesh;
  EXPECT_FALSE(STLFileHandler().Read(dir.W("bad.stl"), mesh, NoWeld()));
}

// The unit cube's twelve facets as ASCII STL, words joined by `blank`.
std::string AsciiCube(char blank, bool upper, bool endsolid) {
  const Mesh cube = io_test::UnitCube();
  auto word = [&](std::string w) {
    if (upper)
      for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  std::ostringstream out;
  out << word("solid") << blank << "cube\r\n";
  for (size_t f = 0; f < cube.GetFaceCount(); ++f) {
    out << blank << word("facet") << blank << word("normal") << blank << "0" << blank << "0" << blank << "1\n"
        << blank << word("outer") << blank << word("loop") << "\n";
    for (int k = 0; k < 3; ++k) {
      const core::Vector3d p = cube.GetCorner(f, k);
      out << blank << blank << word("vertex") << blank << p.x << blank << p.y << blank << p.z << "\n";
    }
    out << word("endloop") << "\n" << word("endfacet") << "\n";
  }
  if (endsolid) out << word("endsolid") << blank << "cube\n";
  return out.str();
}

// The unit cube as binary STL whose header counts `count` of its 12 records.
std::string MiscountedCube(uint32_t count) {
  const Mesh cube = io_test::UnitCube();
  std::string b(80, '\0');
  b.append(reinterpret_cast<const char*>(&count), 4);
  for (size_t f = 0; f < cube.GetFaceCount(); ++f) {
    float record[12] = {0, 0, 1};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) record[3 + 3 * k + a] = static_cast<float>(cube.GetCorner(f, k)[a]);
    b.append(reinterpret_cast<const char*>(record), 48);
    b.append(2, '\0');
  }
  return b;
}

TEST(STLFileHandler, QuirkyFilesReadAsTheWholeCube) {
  // The quirks the tools' reader takes: any blanks and case, no endsolid
  // line, a header count short of or beyond the records.
  io_test::ScratchDir dir("stl_quirks");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"tabs", AsciiCube('\t', false, true)},     {"upper", AsciiCube(' ', true, true)},
      {"no endsolid", AsciiCube(' ', false, false)}, {"short count", MiscountedCube(6)},
      {"long count", MiscountedCube(20)},
  };
  const Mesh cube = io_test::UnitCube();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "q.stl", c.bytes);
    Mesh raw;
    ASSERT_TRUE(STLFileHandler().Read(dir.W("q.stl"), raw, NoWeld()));
    ASSERT_EQ(raw.GetFaceCount(), 12u);
    for (size_t f = 0; f < 12; ++f)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(raw.GetCorner(f, k), cube.GetCorner(f, k));
    Mesh welded;
    ASSERT_TRUE(STLFileHandler().Read(dir.W("q.stl"), welded, FileOptions()));
    EXPECT_EQ(welded.GetVertexCount(), 8);
    EXPECT_NEAR(welded.GetVolume(), 1.0, 1e-12);
  }
}

TEST(STLFileHandler, ClassificationTable) {
  io_test::ScratchDir dir("stl_class");
  struct Case {
    const char* name;
    std::string bytes;
    int type;
  };
  auto binary = [](uint32_t count, size_t records, size_t extra, const char* header) {
    std::string b(80, '\0');
    std::memcpy(b.data(), header, std::strlen(header));
    b.append(reinterpret_cast<const char*>(&count), 4);
    b.append(records * 50 + extra, '\0');
    return b;
  };
  const std::vector<Case> cases = {
      {"too short", "solid x\n", 0},
      {"solid without blank", "solid\nendsolid\n....", 0},
      {"empty binary", binary(0, 0, 0, "bin"), 2},
      {"binary with solid header", binary(1, 1, 0, "solid fake header"), 2},
      // The records decide, as in every tool: bytes past the last whole
      // record refuse the file, a count beyond the records does not.
      {"trailing bytes", binary(1, 1, 10, "bin"), 0},
      {"count beyond the records", binary(2, 1, 0, "bin"), 2},
      {"no endsolid", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                      "endloop\nendfacet\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(dir / "c.stl", c.bytes);
    EXPECT_EQ(STLFileHandler::FileType(dir.W("c.stl")), c.type);
  }
  Mesh untouched;
  untouched.name = L"keep";
  WriteText(dir / "short.stl", "solid x\n");
  EXPECT_FALSE(STLFileHandler().Read(dir.W("short.stl"), untouched, FileOptions()));
  EXPECT_EQ(untouched.name, L"keep");
}

TEST(STLFileHandler, BinaryRoundTripWithUnitsAndFaceList) {
  io_test::ScratchDir dir("stl_binary");
  Mesh cube = io_test::UnitCube();
  for (auto& v : cube.GetVertices()) v *= 25.0;
  FileOptions cm = NoWeld();
  cm.unitIndex = 1;  // a file unit ten times the working unit
  ASSERT_TRUE(STLFileHandler().Write(dir.W("cube.stl"), cube, cm));
  EXPECT_EQ(cube.GetFaceNormals().size(), 0u);  // the caller's mesh is not changed
  EXPECT_EQ(dir.FileCount(), 1u);

  Mesh raw;
  ASSERT_TRUE(STLFileHandler().Read(dir.W("cube.stl"), raw, NoWeld()));
  ASSERT_EQ(raw.GetFaceCount(), 12u);
  EXPECT_EQ(raw.GetFaces()[5], 5);  // face i is (3i, 3i+1, 3i+2) without welding
  EXPECT_NEAR(raw.GetBoundingBox().max.x, 2.5, 1e-6);
  EXPECT_NEAR(raw.GetFaceNormals()[0].z, -1.0, 1e-6);  // unit normals computed for the file

  Mesh back;
  FileOptions cmWelded;
  cmWelded.unitIndex = 1;
  ASSERT_TRUE(STLFileHandler().Read(dir.W("cube.stl"), back, cmWelded));
  EXPECT_EQ(back.GetVertexCount(), 8);
  EXPECT_EQ(back.GetFaceCount(), 12u);
  EXPECT_NEAR(back.GetBoundingBox().max.z, 25.0, 1e-5);

  const std::vector<int> list = {5, 2};
  ASSERT_TRUE(STLFileHandler().Write(dir.W("two.stl"), cube, FileOptions(), &list));
  Mesh two;
  ASSERT_TRUE(STLFileHandler().Read(dir.W("two.stl"), two, NoWeld()));
  ASSERT_EQ(two.GetFaceCount(), 2u);
  EXPECT_EQ(two.GetVertices()[0], cube.GetCorner(5, 0));

  const std::vector<int> bad = {12};
  EXPECT_FALSE(STLFileHandler().Write(dir.W("bad.stl"), cube, FileOptions(), &bad));
  EXPECT_FALSE(STLFileHandler().Write(dir.W("missing/x.stl"), cube, FileOptions()));
}

TEST(STLFileHandler, InstanceWriteAppliesTheTransform) {
  io_test::ScratchDir dir("stl_instance");
  auto cube = std::make_shared<Mesh>(io_test::UnitCube());
  core::MeshInstance instance(cube, core::_Matrix4<double>::Translation(10, 0, 0) *
                                        core::_Matrix4<double>::Scaling(2, 2, 2));
  ASSERT_TRUE(STLFileHandler().WriteEntity(dir.W("i.stl"), instance, FileOptions()));
  Mesh back;
  ASSERT_TRUE(STLFileHandler().Read(dir.W("i.stl"), back, FileOptions()));
  EXPECT_NEAR(back.GetBoundingBox().min.x, 10.0, 1e-6);
  EXPECT_NEAR(back.GetBoundingBox().max.x, 12.0, 1e-6);
  for (const auto& n : back.GetFaceNormals()) EXPECT_NEAR(n.Length(), 1.0, 1e-6);
}

TEST(STLFileHandler, WeldStep) {
  // Without faces nothing scales the tolerance: only coincident points merge.
  Mesh points;
  points.AddVertex(0, 0, 0);
  points.AddVertex(1, 0, 0);
  points.AddVertex(0, 0, 0);
  for (bool byHash : {false, true}) {
    Mesh m = points;
    core::WeldVertices(m, core::ReaderWeld(byHash));
    EXPECT_EQ(m.GetVertexCount(), 2) << byHash;
  }
  // Coincident corners of a soup merge; a face that collapses goes with its normal.
  Mesh soup;
  const double p[9][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 0}, {1e-9, 0, 0}, {0, 1, 0}};
  for (const auto& q : p) soup.AddVertex(q[0], q[1], q[2]);
  for (int f = 0; f < 3; ++f) {
    soup.AddFace(3 * f, 3 * f + 1, 3 * f + 2);
    soup.AddFaceNormal({0, 0, static_cast<double>(f)});
  }
  core::WeldVertices(soup, core::ReaderWeld(false));
  EXPECT_EQ(soup.GetVertexCount(), 4);
  ASSERT_EQ(soup.GetFaceCount(), 2u);
  EXPECT_EQ(soup.GetFaceNormals().size(), 2u);
  EXPECT_EQ(soup.GetFaceNormals()[1].z, 1.0);
}

// What the weld rule gives, stated directly with a k-d tree radius search:
// for j = 0, 1, ... not yet merged, every later unmerged vertex strictly
// closer than the tolerance (0.1 of the shortest edge) joins j; faces that
// collapse go with their normals. Normals carry the face number in z.
struct WeldReference {
  std::vector<core::Vector3d> vertices;
  std::vector<int32_t> faces;
  std::vector<double> normalTags;
  std::vector<int32_t> removedFaces;
  size_t merged = 0;
};

WeldReference WeldByTheRule(const Mesh& soup) {
  const auto& v = soup.GetVertices();
  const auto& f = soup.GetFaces();
  double shortest = 1.7976931348623157e308;
  for (size_t i = 0; i < soup.GetFaceCount(); ++i)
    for (int e = 0; e < 3; ++e) {
      const double d2 = (v[f[3 * i + e]] - v[f[3 * i + (e + 1) % 3]]).SquaredLength();
      if (d2 > 2.220446049250313e-16 && d2 < shortest) shortest = d2;
    }
  const double tol = std::max(1.1920928955078125e-6, 0.1 * std::sqrt(shortest));
  core::KDTree tree(3);
  EXPECT_TRUE(tree.Construct(v));
  std::vector<int64_t> rep(v.size(), -1);
  std::vector<int32_t> near;
  for (size_t j = 0; j < v.size(); ++j) {
    if (rep[j] != -1) continue;
    tree.RadiusSearchAt(static_cast<int32_t>(j), near, tol);
    for (int32_t k : near)
      if (static_cast<size_t>(k) > j && rep[static_cast<size_t>(k)] == -1) rep[static_cast<size_t>(k)] = static_cast<int64_t>(j);
  }
  WeldReference out;
  std::vector<int32_t> newIndex(v.size(), -1);
  for (size_t i = 0; i < v.size(); ++i)
    if (rep[i] == -1) {
      newIndex[i] = static_cast<int32_t>(out.vertices.size());
      out.vertices.push_back(v[i]);
    }
  for (size_t i = 0; i < soup.GetFaceCount(); ++i) {
    int32_t c[3];
    for (int k = 0; k < 3; ++k) {
      const size_t x = static_cast<size_t>(f[3 * i + k]);
      c[k] = newIndex[rep[x] == -1 ? x : static_cast<size_t>(rep[x])];
    }
    if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
      out.removedFaces.push_back(static_cast<int32_t>(i));
      continue;
    }
    out.faces.insert(out.faces.end(), c, c + 3);
    out.normalTags.push_back(static_cast<double>(i));
  }
  for (int64_t r : rep) out.merged += r != -1;
  return out;
}

// Welds a copy of `mesh` at each thread count and checks it against the rule's
// result: vertices, faces, removed faces, and the face normals carried along.
void ExpectWeldAtThreadCounts(const Mesh& mesh, const WeldReference& expected, std::initializer_list<int> threadCounts,
                              const std::string& name) {
  const int previous = core::GetMaxParallelism();
  for (int threads : threadCounts) {
    core::SetMaxParallelism(threads);
    Mesh welded = mesh;
    std::vector<int32_t> removed;
    core::WeldVertices(welded, core::ReaderWeld(false), &removed);
    EXPECT_TRUE(removed == expected.removedFaces) << name << " " << threads;
    EXPECT_TRUE(welded.GetVertices() == expected.vertices) << name << " " << threads;
    EXPECT_TRUE(welded.GetFaces() == expected.faces) << name << " " << threads;
    EXPECT_EQ(welded.GetFaceNormals().size(), expected.normalTags.size()) << name;
    bool tags = welded.GetFaceNormals().size() == expected.normalTags.size();
    for (size_t f = 0; tags && f < expected.normalTags.size(); ++f) tags &= welded.GetFaceNormals()[f].z == expected.normalTags[f];
    EXPECT_TRUE(tags) << name << " " << threads;
  }
  core::SetMaxParallelism(previous);
}

TEST(STLFileHandler, WeldStepMatchesTheKdTreeRuleOnAwkwardSoups) {
  // Grid points with spacing 1, repeated by many corners; a third of the
  // faces jittered by about the tolerance, so that many pairs lie just inside
  // or just outside it and merging is not transitive; far from the origin as
  // well. Also: signed zeros (equal, yet not the same bytes), faces that
  // repeat a corner, vertices no face uses, and a large mesh of several
  // shells with its corners out of order, which runs the parallel paths.
  struct Case {
    const char* name;
    unsigned seed;
    double centre;
    int faces;
    double jitter;
    bool signedZeros;
    bool shuffled;
  };
  const Case cases[] = {
      {"jittered", 1, 0.0, 600, 0.15, false, false},     {"far", 2, 1000.0, 600, 0.15, false, false},
      {"far negative", 3, -3.5e5, 600, 0.15, false, false}, {"signed zeros", 4, 0.0, 600, 0.0, true, false},
      {"large shuffled", 5, 7.0, 60000, 0.15, true, true},
  };
  for (const Case& test : cases) {
    std::mt19937 rng(test.seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Mesh soup;
    const int side = 12;
    auto coordinate = [&](double centre, double jitter) {
      const double g = std::floor(u(rng) * side) - side / 2;
      double x = centre + g + jitter * (u(rng) - 0.5);
      if (test.signedZeros && x == 0.0 && u(rng) < 0.5) x = -0.0;
      return x;
    };
    for (int f = 0; f < test.faces; ++f) {
      const double j = f % 3 == 0 ? test.jitter : 0.0;
      const double shell = test.faces > 1000 ? 40.0 * (f % 4) : 0.0;
      for (int c = 0; c < 3; ++c)
        soup.AddVertex(coordinate(test.centre + shell, j), coordinate(test.centre, j), coordinate(0.0, j));
      if (f % 50 == 7) soup.AddVertex(test.centre, 0.5, 0.5);  // used by no face
      const int32_t base = soup.GetVertexCount() - (f % 50 == 7 ? 4 : 3);
      if (f % 97 == 5) {
        soup.AddFace(base, base + 1, base);
      } else {
        soup.AddFace(base, base + 1, base + 2);
      }
      soup.AddFaceNormal({0, 0, static_cast<double>(f)});
    }
    if (test.shuffled) {
      // Corners numbered out of face order: the first occurrence of a
      // position is no longer the first corner that uses it.
      std::vector<int32_t> order(soup.GetVertexCount());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
      std::shuffle(order.begin(), order.end(), rng);
      Mesh shuffled;
      std::vector<core::Vector3d> moved(order.size());
      for (size_t i = 0; i < order.size(); ++i) moved[static_cast<size_t>(order[i])] = soup.GetVertices()[i];
      for (const auto& p : moved) shuffled.AddVertex(p);
      const auto& faces = soup.GetFaces();
      for (size_t f = 0; f < soup.GetFaceCount(); ++f) {
        shuffled.AddFace(order[faces[3 * f]], order[faces[3 * f + 1]], order[faces[3 * f + 2]]);
        shuffled.AddFaceNormal(soup.GetFaceNormals()[f]);
      }
      soup = shuffled;
    }
    const WeldReference expected = WeldByTheRule(soup);
    EXPECT_GT(expected.merged, soup.GetVertices().size() / 6) << test.name;

    ExpectWeldAtThreadCounts(soup, expected, {1, 16}, test.name);  // the one-thread and the parallel forms
  }
}

TEST(STLFileHandler, WeldStepOnIndexedMeshesMatchesTheKdTreeRule) {
  // Meshes read and welded already: two flat sheets of unit grid triangles
  // (tolerance 0.1), the second lifted just over the tolerance, so no pair
  // merges unless a case moves one vertex just inside it. Also a face that
  // repeats a corner (it goes even when nothing merges), repeated positions
  // of an indexed mesh (a seam kept open) and numbering out of order. Each
  // sheet has more vertices than a chunk of the parallel search.
  struct Case {
    const char* name;
    double lift;       // of the second sheet, from the tolerance
    double oneInside;  // one vertex of the second sheet: 0, or its distance below the tolerance
    bool seam;         // the second sheet's first row repeats positions of the first sheet
    bool shuffled;
  };
  const Case cases[] = {
      {"just outside", 1e-9, 0.0, false, false},
      {"one just inside", 1e-9, 1e-9, false, false},
      {"seam, shuffled", 1e-9, 1e-9, true, true},
      {"just outside, shuffled", 1e-9, 0.0, false, true},
  };
  const int side = 40;
  for (const Case& test : cases) {
    Mesh mesh;
    for (int sheet = 0; sheet < 2; ++sheet) {
      const int32_t base = mesh.GetVertexCount();
      for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) {
          double z = sheet == 0 ? 0.0 : 0.1 + test.lift;
          if (sheet == 1 && x == 7 && y == 9 && test.oneInside > 0) z = 0.1 - test.oneInside;
          if (sheet == 1 && y == 0 && test.seam) z = 0.0;
          mesh.AddVertex(x, y, z);
        }
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const int32_t a = base + y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
          mesh.AddFace(a, b, d);
          mesh.AddFace(a, d, c);
        }
    }
    mesh.AddFace(5, 6, 5);
    for (size_t f = 0; f < mesh.GetFaceCount(); ++f) mesh.AddFaceNormal({0, 0, static_cast<double>(f)});
    ASSERT_LT(mesh.GetVertices().size(), mesh.GetFaceCount()) << test.name;
    if (test.shuffled) {
      std::mt19937 rng(11);
      std::vector<int32_t> order(mesh.GetVertexCount());
      for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<core::Vector3d> moved(order.size());
      for (size_t i = 0; i < order.size(); ++i) moved[static_cast<size_t>(order[i])] = mesh.GetVertices()[i];
      mesh.GetVertices() = moved;
      for (int32_t& c : mesh.GetFaces()) c = order[static_cast<size_t>(c)];
    }
    const WeldReference expected = WeldByTheRule(mesh);
    const size_t wantMerged = (test.oneInside > 0 ? 1 : 0) + (test.seam ? side + 1 : 0);
    ASSERT_EQ(expected.merged, wantMerged) << test.name;
    ASSERT_EQ(expected.removedFaces.size(), 1u) << test.name;  // the face that repeats a corner

    ExpectWeldAtThreadCounts(mesh, expected, {1, 4, 16}, test.name);
  }
}

TEST(STLFileHandler, WriteEntityRefusesOtherTypes) {
  io_test::ScratchDir dir("stl_entity");
  struct Other : core::Entity {
    int32_t GetType() const override { return core::kEntityPolyline; }
    Entity* Clone() const override { return new Other(*this); }
    void Transform(const core::_Matrix4<double>&) override {}
  } other;
  EXPECT_FALSE(STLFileHandler().WriteEntity(dir.W("x.stl"), other, FileOptions()));
  EXPECT_EQ(dir.FileCount(), 0u);
}

}  // namespace
