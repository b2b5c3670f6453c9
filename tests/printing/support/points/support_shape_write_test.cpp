// Shape meshes written as ASCII files: format by extension, exact read-back,
// whole files or none.
#include <unistd.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/io/model_convert.h"
#include "printing/support/shapes/cylinder.h"

namespace fs = std::filesystem;

namespace {

// Each test holds one of these for its whole body. The name depends only on the process id, so
// tests in one process reuse the same path, and each starts empty because the previous destructor
// removed the tree. A failed ASSERT returns from the test, so cleanup still runs.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("shape_write_" + std::to_string(::getpid()));
  Folder() { fs::create_directories(dir); }
  ~Folder() { fs::remove_all(dir); }
  std::size_t Entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }
};

// Gives an empty string when the file cannot be opened, which then fails any non-empty prefix
// check.
std::string FirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

vx::geometries::cylinder Cylinder16() {
  vx::geometries::cylinder c(16, true, true, 2.0, 0.5);
  c.generate();
  return c;
}

}  // namespace

TEST(SupportShapeWrite, EveryFormatByLowerCaseExtension) {
  Folder f;
  const vx::geometries::cylinder c = Cylinder16();
  const struct {
    const char* name;
    const char* firstLine;
  } cases[] = {{"a.mesh", "MeshVersionFormatted 1"}, {"a.obj", "v "},   {"a.off", "OFF"},
               {"a.ply", "ply"},                     {"a.STL", "solid"}, {"a.wrl", "#VRML V2.0 utf8"}};
  for (const auto& k : cases) {
    const fs::path p = f.dir / k.name;
    ASSERT_TRUE(c.write(p.string())) << k.name;
    // rfind with position 0 can match only at the start, so this is a prefix test: "v " accepts
    // any first vertex line.
    EXPECT_EQ(FirstLine(p).rfind(k.firstLine, 0), 0u) << k.name << ": " << FirstLine(p);
  }
  EXPECT_EQ(f.Entries(), 6u) << "no temporary left behind";
  // An independent reader sees the same triangles.
  for (const char* name : {"a.obj", "a.ply", "a.STL"}) {
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel((f.dir / name).string(), V, F, extras, false, false, false), 0) << name;
    // Only faces are counted, since STL repeats corners per triangle and the vertex count need not
    // survive.
    EXPECT_EQ(F.rows(), c.get_F().rows()) << name;
    EXPECT_NEAR(V.col(2).maxCoeff(), 1.0, 1e-6) << name;
  }
}

// Coordinates carry 17 digits: the extremes of a double and a value with a
// long expansion read back bit for bit.
TEST(SupportShapeWrite, OffReadsBackExactly) {
  Folder f;
  vx::geometries::cylinder c = Cylinder16();
  Eigen::MatrixXd V = c.get_V();
  V(0, 0) = DBL_MAX;
  V(1, 1) = -DBL_MAX;
  // Doubles near 0.1 lie about 1.39e-17 apart, so adding 3e-17 lands two steps above 0.1. Sixteen
  // digits would read back as plain 0.1.
  V(2, 2) = 0.1 + 1e-17 * 3;
  V(3, 0) = DBL_MIN;
  c.set_V_F(V, c.get_F());
  const fs::path p = f.dir / "exact.off";
  ASSERT_TRUE(c.write(p.string()));
  std::ifstream in(p);
  std::string magic;
  long nv = 0, nf = 0, ne = 0;
  in >> magic >> nv >> nf >> ne;
  // The counts must match before the loops below use them to index V and F.
  ASSERT_EQ(nv, V.rows());
  ASSERT_EQ(nf, c.get_F().rows());
  for (long i = 0; i < nv; ++i)
    for (int k = 0; k < 3; ++k) {
      double x = 0;
      in >> x;
      // Exact equality on purpose: a tolerance would hide a lost last digit.
      ASSERT_EQ(x, V(i, k)) << i << "," << k;
    }
  for (long j = 0; j < nf; ++j) {
    int n = 0, a = 0, b = 0, d = 0;
    in >> n >> a >> b >> d;
    ASSERT_EQ(n, 3);
    EXPECT_EQ(a, c.get_F()(j, 0));
    EXPECT_EQ(b, c.get_F()(j, 1));
    EXPECT_EQ(d, c.get_F()(j, 2));
  }
}

// Refusals write nothing and leave an existing file as it was.
TEST(SupportShapeWrite, RefusalsLeaveNoFile) {
  Folder f;
  const vx::geometries::cylinder good = Cylinder16();
  vx::geometries::cylinder broken = Cylinder16();
  Eigen::MatrixXi F = broken.get_F();
  // Valid indices run from 0 to rows - 1, so this one is just past the end.
  F(0, 1) = static_cast<int>(broken.get_V().rows());
  broken.set_V_F(broken.get_V(), F);
  const fs::path kept = f.dir / "kept.obj";
  { std::ofstream(kept) << "old"; }
  const struct {
    const char* name;
    const vx::geometries::shape* s;
    fs::path path;
  } cases[] = {{"unknown extension", &good, f.dir / "a.xyz"},
               {"no extension", &good, f.dir / "plain"},
               {"missing folder", &good, f.dir / "missing" / "a.obj"},
               {"face outside V", &broken, kept}};
  for (const auto& c : cases) {
    EXPECT_FALSE(c.s->write(c.path.string())) << c.name;
    // The kept file exists beforehand, so its content is checked after the loop instead.
    if (c.path != kept) {
      EXPECT_FALSE(fs::exists(c.path)) << c.name;
    }
  }
  std::ifstream in(kept);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "old");
  // Only kept.obj may remain: no temporary, and no "missing" folder created on the way.
  EXPECT_EQ(f.Entries(), 1u);
}
