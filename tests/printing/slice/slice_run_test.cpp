/*
 * Whole slicing runs are checked from mesh to finished output. A typical test fixes the passphrase
 * variable, makes a scratch directory, adjusts the machine settings, slices, then reads the
 * archive back and compares lit pixel counts with areas worked out by hand. The usual image is 256
 * x 256 with 0.1 mm pixels, so 1 mm² is 100 pixels, and layers are 0.05 mm thick. Image names
 * count from 1 while layer indices count from 0, so S000040 is layer 39, cut at 1.975 mm. The last
 * tests check layer grouping, preview parsing, densities and file names without a full run.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "core/mesh/primitive_shapes.h"
#include "printing/slice/bin_handler.h"
#include "printing/slice/layer_writer.h"
#include "printing/slice/material_density_table.h"
#include "printing/slice/mesh_slicer.h"
#include "printing/slice/preview_config.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using printing::MeshSlicer;
using slicetest::Entry;

// Tests set their own passphrase; none is built in.
constexpr const char* kPass = "test-only-passphrase";

// Holds the passphrase variable for one scope. The variable belongs to the whole process, so a
// test must keep this as a named local: an unnamed temporary would be destroyed, and the variable
// cleared, before slicing starts. A null value clears the variable, so a passphrase exported by
// the calling shell cannot change the result.
struct PassphraseEnv {
  explicit PassphraseEnv(const char* value) {
    if (value)
      setenv(printing::kArchivePassphraseEnv, value, 1);
    else
      unsetenv(printing::kArchivePassphraseEnv);
  }
  // The variable is cleared, not put back to what it held before, so a later test that needs a
  // passphrase has to set its own.
  ~PassphraseEnv() { unsetenv(printing::kArchivePassphraseEnv); }
};

// A failed import is recorded as a test failure but does not stop the caller, which goes on with
// whatever the image holds. Looking up a missing name with entries[name] creates an empty entry,
// so a missing layer shows up here as a zero-length buffer.
core::Image Decode(const std::string& png) {
  core::Image img;
  EXPECT_TRUE(PNGHandler().ImportFromMemory(reinterpret_cast<const unsigned char*>(png.data()), png.size(), img));
  return img;
}

// Counts non-zero bytes over all channels, so the result is a pixel count only for one-channel
// images. An edge pixel of any grey counts as a whole one, which is why callers compare with a
// tolerance. The size_t cast comes first so that the product is not computed in int.
int Lit(const core::Image& img) {
  int n = 0;
  const size_t total = size_t(img.GetWidth()) * img.GetHeight() * img.GetChannels();
  for (size_t i = 0; i < total; ++i) n += img.GetData()[i] != 0;
  return n;
}

// Models are passed as non-const pointers and stay owned by the caller. Slicing can shift their
// vertices away from the layer planes, so a mesh whose exact coordinates matter afterwards should
// be copied first.
bool Slice(MeshSlicer& s, const std::filesystem::path& out, std::vector<core::Mesh*> models,
           const std::vector<std::shared_ptr<core::Mesh>>* supports = nullptr,
           const std::vector<core::Mesh*>* bases = nullptr) {
  return s.Slice(out.wstring(), models, supports, bases, true);
}

TEST(ArchiveEntry, EncryptedDeflatedAndStoredEntries) {
  auto dir = slicetest::TempDir("archive");
  const std::string path = (dir / "a.zip").string();
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(z, nullptr);
  const std::string text(5000, 'x');
  EXPECT_EQ(MeshSlicer::AddFile(z, text.data(), text.size(), "deflated.txt", 6, kPass), 0);
  EXPECT_EQ(MeshSlicer::AddFile(z, text.data(), text.size(), "stored.txt", 0, kPass), 0);
  // A null pointer is accepted together with size 0 and yields a real, empty entry.
  EXPECT_EQ(MeshSlicer::AddFile(z, nullptr, 0, "empty.txt", 6, kPass), 0);
  // The null handle must be reported as an error and leave the open archive alone; the count of
  // three entries below confirms that nothing was added.
  EXPECT_NE(MeshSlicer::AddFile(nullptr, text.data(), 1, "none.txt", 6, kPass), 0);
  // Closing writes the central directory, so the archive can be read only after this.
  ASSERT_EQ(zipClose(z, nullptr), ZIP_OK);

  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive(path, kPass, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["deflated.txt"].data, text);
  // Method 8 is deflate and 0 is stored, so level 0 skips compression altogether but, as the loop
  // below shows, not encryption.
  EXPECT_EQ(entries["deflated.txt"].method, 8);
  EXPECT_EQ(entries["stored.txt"].method, 0);
  EXPECT_EQ(entries["stored.txt"].data, text);
  EXPECT_TRUE(entries["empty.txt"].data.empty());
  for (auto& [name, e] : entries) {
    EXPECT_TRUE(e.encrypted) << name;
    // A constant stamp keeps entries independent of the clock. In DOS format 0x0020 is year 1980,
    // month 1, day 0.
    EXPECT_EQ(e.dosDate, 0x00200000ul) << name;  // date 0x0020, time 0
  }
  std::map<std::string, Entry> wrong;
  EXPECT_FALSE(slicetest::ReadArchive(path, "not-the-passphrase", wrong));

  // libarchive reads the same archive with the passphrase.
  struct archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_add_passphrase(a, kPass);
  ASSERT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK);
  struct archive_entry* entry;
  int count = 0;
  // The loop ends on an error as well as at the end of the archive, so the count after it is what
  // proves that all three headers were readable.
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    std::string data(static_cast<size_t>(archive_entry_size(entry)), '\0');
    if (!data.empty()) {
      EXPECT_EQ(archive_read_data(a, &data[0], data.size()), static_cast<la_ssize_t>(data.size()));
    }
    ++count;
  }
  EXPECT_EQ(count, 3);
  archive_read_free(a);
}

TEST(SliceRun, BoxLayerCountNamesScriptAndArchive) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("box");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  c.AddSection("SELECTED PROFILES");
  c.SetString("Material", "Model Resin", "SELECTED PROFILES");
  s.SetConfig(c);
  core::Mesh box = slicetest::Box(5, 5, 0, 15, 10, 1.0);
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&box}));
  // A height of 1.0 at 0.05 per layer gives 20 layers, the last one cut at 0.975.
  EXPECT_EQ(s.LayerCount(), 20);
  std::map<std::string, Entry> entries;
  std::vector<std::string> order;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries, &order));
  EXPECT_TRUE(entries.count("S000001_P1.png"));
  EXPECT_TRUE(entries.count("S000020_P1.png"));
  EXPECT_FALSE(entries.count("S000021_P1.png"));
  EXPECT_TRUE(entries.count("Preview_Top.png"));
  // Layer images first, then the script, the settings and the previews.
  ASSERT_GE(order.size(), 23u);
  // Positions 0 to 19 hold the layer images, so the script is at 20, the settings at 21 and the
  // first preview at 22. That makes 23 the smallest acceptable size.
  EXPECT_EQ(order[20], "buildscript.ini");
  EXPECT_EQ(order[21], "parameters.ini");
  // 10 mm x 5 mm at 0.1 mm pixels.
  for (const char* name : {"S000001_P1.png", "S000010_P1.png", "S000020_P1.png"}) {
    core::Image img = Decode(entries[name].data);
    EXPECT_EQ(img.GetWidth(), 256);
    // 100 x 50 pixels are expected. The tolerance of 160 admits one extra column and row, 101 x 51
    // = 5151, but not a doubled or missing part.
    EXPECT_NEAR(Lit(img), 5000, 160) << name;
  }
  std::istringstream script(entries["buildscript.ini"].data);
  std::string first;
  std::getline(script, first);
  EXPECT_EQ(first, "0, 0, S000001_P1, 2.5, , , , , , , ");
  std::string line;
  for (int i = 1; i < 4; ++i) std::getline(script, line);
  // The first column is the bottom of the layer, not the plane it was cut at: layer 3 starts at 3
  // x 0.05 = 0.15, while its plane is at 0.175.
  EXPECT_EQ(line, "0.15, 0, S000004_P1, 2.5, , , , , , , ");
  const std::string& params = entries["parameters.ini"].data;
  EXPECT_NE(params.find("Number of slices = 20"), std::string::npos) << params;
  EXPECT_NE(params.find("Part num = 1"), std::string::npos);
  EXPECT_NE(params.find("Build time estimation = 0"), std::string::npos);
  EXPECT_NE(params.find("Material consumption estimation"), std::string::npos);
  EXPECT_EQ(params.find(kPass), std::string::npos);
  // The temporary archive must be gone once the run has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "job.zip.tmp"));
}

TEST(SliceRun, NonSquarePixelsScaleEachAxis) {
  // 0.1 mm pixels along x, 0.2 mm along y: a 10 mm x 5 mm box covers 100
  // columns and 25 rows, starting at column 50 and row 25.
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("nonsquare");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  // Only the pixel count along y is halved; the platform keeps its size, so a pixel becomes twice
  // as tall.
  c.SetString("Image resolution y", "128", "MACHINE SETTINGS");
  s.SetConfig(c);
  core::Mesh box = slicetest::Box(5, 5, 0, 15, 10, 0.5);
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&box}));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries, nullptr));
  core::Image img = Decode(entries["S000005_P1.png"].data);
  ASSERT_EQ(img.GetWidth(), 256);
  ASSERT_EQ(img.GetHeight(), 128);
  int minRow = img.GetHeight(), maxRow = -1, minCol = img.GetWidth(), maxCol = -1;
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < img.GetWidth(); ++x)
      if (img.GetData()[size_t(y) * img.GetWidth() * img.GetChannels() + size_t(x) * img.GetChannels()] != 0) {
        minRow = std::min(minRow, y), maxRow = std::max(maxRow, y);
        minCol = std::min(minCol, x), maxCol = std::max(maxCol, x);
      }
  EXPECT_NEAR(maxCol - minCol + 1, 100, 1);
  EXPECT_NEAR(maxRow - minRow + 1, 25, 1);
  // Rows count from either edge depending on the image orientation.
  EXPECT_TRUE(std::abs(minRow - 25) <= 1 || std::abs(minRow - (128 - 25 - 25)) <= 1) << minRow;
  // 100 x 25 = 2500; one extra column and row, 101 x 26 = 2626, still passes.
  EXPECT_NEAR(Lit(img), 2500, 130);
}

TEST(SliceRun, CompressionLevelAboveDeflateRangeIsClamped) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("compression");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  // Deflate levels end at 9. Passing 12 on unchanged would make the compressor refuse the stream,
  // so a readable image of the right area shows that the value was limited first.
  c.SetString("Compression level", "12", "MACHINE SETTINGS");
  s.SetConfig(c);
  core::Mesh box = slicetest::Box(5, 5, 0, 15, 10, 0.2);
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&box}));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries, nullptr));
  EXPECT_NEAR(Lit(Decode(entries["S000002_P1.png"].data)), 5000, 160);
}

TEST(SliceRun, SphereAreasFollowTheCrossSection) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("sphere");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  s.SetConfig(c);
  core::Mesh sphere;
  const double r = 5.0;
  ASSERT_TRUE(core::MakeSphereMesh(core::_Vector3<double>(12.8, 12.8, r), r, sphere, 256, 128));
  sphere.ComputeFaceNormals(true, false);
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&sphere}));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries));
  for (int layer : {2, 30, 100, 170, 195}) {
    // The plane is taken from the slicer's own table, so the expected circle is computed at the
    // height that was really cut.
    const double z = s.LayerHeights()[layer];
    // Radius of the cross-section in pixels. For layer 2, z = 0.125 and sqrt(25 - 4.875²) is about
    // 1.11 mm, or 11.1 pixels. The max keeps rounding near the poles from putting a negative
    // number under the root.
    const double rho = std::sqrt(std::max(0.0, r * r - (z - r) * (z - r))) / 0.1;  // pixels
    char name[32];
    std::snprintf(name, sizeof name, "S%06d_P1.png", layer + 1);
    ASSERT_TRUE(entries.count(name)) << name;
    const int lit = Lit(Decode(entries[name].data));
    // Within one pixel ring of the analytic disc.
    EXPECT_NEAR(lit, M_PI * rho * rho, 2 * M_PI * rho + 4) << name;
  }
}

// Signed volume by the divergence theorem (mm³).
double SignedVolume(const core::Mesh& m) {
  // Each triangle adds a · (b x c), six times the signed volume of the tetrahedron it forms with
  // the origin. On a closed mesh the parts outside the body cancel, so its position does not
  // matter. Faces wound outwards give a positive result; an open mesh gives a number that depends
  // on where the origin is.
  double v = 0.0;
  const auto& p = m.GetVertices();
  const auto& f = m.GetFaces();
  // Writing the bound as i + 2 < size avoids unsigned underflow on an empty list and skips an
  // incomplete last triple.
  for (size_t i = 0; i + 2 < f.size(); i += 3) {
    const auto &a = p[f[i]], &b = p[f[i + 1]], &c = p[f[i + 2]];
    v += a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  }
  return v / 6.0;
}

TEST(SliceRun, JobVolumeWeighsEdgePixelsByTheirGrey) {
  PassphraseEnv env(kPass);
  core::Mesh sphere, torus;
  ASSERT_TRUE(core::MakeSphereMesh(core::_Vector3<double>(12.8, 12.8, 5.0), 5.0, sphere, 256, 128));
  core::Torus t;
  t.center = {12.8, 12.8, 3};
  t.majorRadius = 6;
  t.minorRadius = 3;
  ASSERT_TRUE(core::MakeTorusMesh(t, torus, 256, 128));
  struct Case {
    const char* name;
    core::Mesh* mesh;
  } cases[] = {{"sphere", &sphere}, {"torus", &torus}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto dir = slicetest::TempDir(std::string("volume_") + k.name);
    MeshSlicer s;
    auto c = slicetest::MachineSettings();
    // Smoothing gives edge pixels grey values. Counting each of them as full would overstate the
    // volume by far more than the 0.1 % allowed below.
    c.SetString("ISmooth", "true", "MACHINE SETTINGS");
    s.SetConfig(c);
    // The reference is the volume of the faceted mesh, not of the ideal sphere or torus, because
    // facets cut inside the curve and only the mesh is sliced. It is taken before slicing, and the
    // run gets a copy, since slicing may move vertices.
    const double expected = SignedVolume(*k.mesh) * 0.001;  // cm³
    core::Mesh copy = *k.mesh;
    copy.ComputeFaceNormals(true, false);
    ASSERT_TRUE(Slice(s, dir / "job.zip", {&copy}));
    std::map<std::string, Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries));
    const std::string& ini = entries["parameters.ini"].data;
    const size_t at = ini.find("Volume");
    ASSERT_NE(at, std::string::npos) << ini;
    // Reads the number after the first equals sign that follows the word Volume; stod skips the
    // blanks and ignores what comes after the number.
    const double volume = std::stod(ini.substr(ini.find('=', at) + 1));
    EXPECT_NEAR(volume / expected, 1.0, 0.001) << volume << " cm³ against " << expected;
  }
}

TEST(SliceRun, TorusHoleAndTwoPartsAndSoup) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("torus");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  s.SetConfig(c);
  core::Torus t;
  t.center = {8, 8, 2};
  t.majorRadius = 4;
  t.minorRadius = 2;
  core::Mesh torus;
  ASSERT_TRUE(core::MakeTorusMesh(t, torus, 128, 64));
  torus.ComputeFaceNormals(true, false);
  core::Mesh soup = slicetest::Soup(slicetest::Box(18, 18, 0, 22, 22, 5));
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&torus, &soup}));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries));
  // Mid plane z = 2 (layer 39 at 1.975 mm): ring between radius 2 and 6.
  core::Image img = Decode(entries["S000040_P1.png"].data);
  const int w = img.GetWidth();
  // Maps millimetres to a byte offset, taking one byte per pixel and rows that grow with y. The
  // probes add 0.05 to land in the middle of a pixel, where rounding cannot tip them into a
  // neighbour.
  auto px = [&](double x, double y) { return img.GetData()[int(y / 0.1) * w + int(x / 0.1)]; };
  EXPECT_EQ(px(8.05, 8.05), 0);   // hole centre
  EXPECT_EQ(px(9.5, 8.05), 0);    // inside the hole
  EXPECT_EQ(px(12.05, 8.05), 255);  // in the tube
  EXPECT_EQ(px(15, 8.05), 0);     // outside
  EXPECT_EQ(px(20.05, 20.05), 255);  // the welded soup box
  const double ring = M_PI * (60.0 * 60.0 - 20.0 * 20.0) + 16.0 * 16.0 * 100.0 / 100.0 * 100.0 / 100.0;
  // Ring area plus the 40 x 40 box. The tolerance is one pixel along both circles, 2π(60 + 20),
  // and a few more for the box.
  EXPECT_NEAR(Lit(img), M_PI * (60.0 * 60.0 - 20.0 * 20.0) + 40 * 40, 2 * M_PI * 80 + 8) << ring;
  // Above the torus only the box remains.
  core::Image high = Decode(entries["S000091_P1.png"].data);
  // The torus ends at z = 4 and layer 90 is cut at 4.525, so only 40 x 40 = 1600 pixels are left.
  EXPECT_NEAR(Lit(high), 1600, 170);
}

TEST(SliceRun, SupportsBasesAndScriptPairs) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("support");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  c.AddSection("BASE PLATE");
  c.SetString("Type", "Support", "BASE PLATE");
  c.SetString("Height", "0.1", "BASE PLATE");
  s.SetConfig(c);
  core::Mesh model = slicetest::Box(5, 5, 1, 10, 10, 2);
  // The support overlaps the model by 0.02 mm, so the two meet without a gap at z = 1.
  auto support = std::make_shared<core::Mesh>(slicetest::Box(7, 7, 0, 8, 8, 1.02));
  // At 0.05 mm high the base reaches only the plane at 0.025, so layer 0 is the only one with a
  // base. The plate height of 0.1 also covers layer 1, cut at 0.075, and that difference separates
  // the two cases checked below.
  core::Mesh base = slicetest::Box(4, 4, 0, 11, 11, 0.05);
  std::vector<std::shared_ptr<core::Mesh>> supports{support};
  std::vector<core::Mesh*> bases{&base};
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&model}, &supports, &bases));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), kPass, entries));
  // Layer 0: base and support; the support keeps P2 because the layer has a base.
  EXPECT_TRUE(entries.count("S000001_P4.png"));
  EXPECT_TRUE(entries.count("S000001_P2.png"));
  // Layer 1: support only below the base plate height -> filed as P4.
  EXPECT_TRUE(entries.count("S000002_P4.png"));
  EXPECT_FALSE(entries.count("S000002_P2.png"));
  // Layer 5: support only, model image holds the support pixels.
  EXPECT_TRUE(entries.count("S000006_P2.png"));
  // The support is 1 mm x 1 mm, 100 pixels, and the model starts only at 1 mm.
  EXPECT_NEAR(Lit(Decode(entries["S000006_P1.png"].data)), 100, 30);
  std::istringstream script(entries["buildscript.ini"].data);
  std::string l0, l1;
  std::getline(script, l0);
  std::getline(script, l1);
  // With both kinds present, P2 and P4 keep their own columns and the pair between them stays
  // blank. When the support is filed as P4, as on the next line, that name moves into the column
  // pair right after P1.
  EXPECT_EQ(l0, "0, 0, S000001_P1, 2.5, S000001_P2, 2.5, , , S000001_P4, 2.5, ");
  EXPECT_EQ(l1, "0.05, 0, S000002_P1, 2.5, S000002_P4, 2.5, , , , , ");
}

TEST(SliceRun, OutOfPlatformAndEmptyInput) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("platform");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  s.SetConfig(c);
  // The same slicer goes through several refused runs before the one that succeeds, so this also
  // checks that a refused run leaves nothing behind that spoils the next.
  EXPECT_FALSE(Slice(s, dir / "empty.zip", {}));
  // More supports than models is refused.
  core::Mesh one = slicetest::Box(1, 1, 0, 2, 2, 1);
  std::vector<std::shared_ptr<core::Mesh>> two{std::make_shared<core::Mesh>(slicetest::Box(1, 1, 0, 2, 2, 1)),
                                               std::make_shared<core::Mesh>(slicetest::Box(3, 3, 0, 4, 4, 1))};
  EXPECT_FALSE(Slice(s, dir / "surplus.zip", {&one}, &two));
  EXPECT_FALSE(std::filesystem::exists(dir / "surplus.zip"));
  EXPECT_FALSE(std::filesystem::exists(dir / "empty.zip"));
  core::Mesh far = slicetest::Box(100, 100, 0, 101, 101, 1);
  EXPECT_FALSE(Slice(s, dir / "out.zip", {&far}));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.zip"));
  // One pixel beyond the edge is still inside; the far one is left out.
  core::Mesh edge = slicetest::Box(-0.1, 1, 0, 2, 2, 1);
  core::Mesh far2 = slicetest::Box(100, 100, 0, 101, 101, 1);
  // One part inside the platform is enough for the run to succeed; the far one is dropped and
  // shows only in PartsInside.
  ASSERT_TRUE(Slice(s, dir / "in.zip", {&edge, &far2}));
  EXPECT_EQ(s.PartsInside(), 1);
  // Too low to make a layer.
  MeshSlicer low;
  low.SetConfig(c);
  // A height of 0.02 stays below the first plane at 0.025, so the layer table is empty and the run
  // has to fail.
  core::Mesh flat = slicetest::Box(1, 1, 0, 2, 2, 0.02);
  EXPECT_FALSE(Slice(low, dir / "low.zip", {&flat}));
  EXPECT_FALSE(std::filesystem::exists(dir / "low.zip"));
}

TEST(SliceRun, NoPassphraseWritesPlainArchive) {
  // The variable stays cleared for both runs in this test, so the encryption seen in the second
  // one can come only from the configuration key.
  PassphraseEnv env(nullptr);
  auto dir = slicetest::TempDir("plain");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  s.SetConfig(c);
  core::Mesh box = slicetest::Box(1, 1, 0, 2, 2, 0.2);
  ASSERT_TRUE(Slice(s, dir / "job.zip", {&box}));
  std::map<std::string, Entry> entries;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "job.zip").string(), nullptr, entries));
  EXPECT_FALSE(entries["S000001_P1.png"].encrypted);
  // The configuration key works when the environment is unset, and is never
  // written into "parameters.ini".
  MeshSlicer k;
  auto c2 = slicetest::MachineSettings();
  c2.AddSection(printing::kArchivePassphraseSection);
  c2.SetString(printing::kArchivePassphraseKey, kPass, printing::kArchivePassphraseSection);
  k.SetConfig(c2);
  core::Mesh box2 = slicetest::Box(1, 1, 0, 2, 2, 0.2);
  ASSERT_TRUE(Slice(k, dir / "key.zip", {&box2}));
  std::map<std::string, Entry> keyed;
  ASSERT_TRUE(slicetest::ReadArchive((dir / "key.zip").string(), kPass, keyed));
  EXPECT_TRUE(keyed["S000001_P1.png"].encrypted);
  EXPECT_EQ(keyed["parameters.ini"].data.find(kPass), std::string::npos);
}

TEST(SliceRun, FileModeWebPAndVxi) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("files");
  {
    MeshSlicer s;
    auto c = slicetest::MachineSettings();
    c.SetString("Write to File", "true", "MACHINE SETTINGS");
    c.SetString("Image format", "VXI", "MACHINE SETTINGS");
    c.SetString("Version", "1", "MACHINE SETTINGS");
    s.SetConfig(c);
    core::Mesh box = slicetest::Box(1, 1, 0, 3, 2, 0.2);
    // When writing to files, the output path is the directory itself, not an archive name.
    ASSERT_TRUE(Slice(s, dir, {&box}));
    EXPECT_TRUE(std::filesystem::exists(dir / "buildscript.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir / "parameters.ini"));
    EXPECT_TRUE(std::filesystem::exists(dir / "Preview_Top.png"));
    std::vector<unsigned char> img(256 * 256, 0);
    // A height of 0.2 gives four layers, so this is the last one. Its 2 mm x 1 mm section is 20 x
    // 10 = 200 pixels.
    ASSERT_TRUE(printing::BinHandler().ReadBin((dir / "S000004_P1.vxi").wstring(), img.data(), img.size()));
    int lit = 0;
    for (auto v : img) lit += v != 0;
    EXPECT_NEAR(lit, 200, 40);
  }
  {
    MeshSlicer s;
    auto c = slicetest::MachineSettings();
    c.SetString("Image format", "WEBP", "MACHINE SETTINGS");
    s.SetConfig(c);
    core::Mesh box = slicetest::Box(1, 1, 0, 3, 2, 0.2);
    ASSERT_TRUE(Slice(s, dir / "webp.zip", {&box}));
    std::map<std::string, Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive((dir / "webp.zip").string(), kPass, entries));
    EXPECT_TRUE(entries.count("S000001_P1.webp"));
  }
}

// The raw family keeps the model alone in P1: a layer with supports only
// has no P1, with and without Z compensation.
TEST(SliceRun, RawLayersKeepTheModelAlone) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("raw");
  for (const char* z : {"0", "2"}) {
    MeshSlicer s;
    auto c = slicetest::MachineSettings();
    c.SetString("Image format", "VXI", "MACHINE SETTINGS");
    c.SetString("Z compensation", z, "MACHINE SETTINGS");
    s.SetConfig(c);
    core::Mesh model = slicetest::Box(5, 5, 0.5, 10, 10, 1.0);
    // The support ends at 0.52, below the plane at 0.525, so its last layer is 9. The model fills
    // layers 10 to 19, and no layer holds both.
    auto support = std::make_shared<core::Mesh>(slicetest::Box(7, 7, 0, 8, 8, 0.52));
    std::vector<std::shared_ptr<core::Mesh>> supports{support};
    const auto out = dir / (std::string("raw") + z + ".zip");
    ASSERT_TRUE(Slice(s, out, {&model}, &supports)) << z;
    std::map<std::string, Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive(out.string(), kPass, entries));
    EXPECT_FALSE(entries.count("S000002_P1.vxi")) << z;
    ASSERT_TRUE(entries.count("S000002_P2.vxi")) << z;
    ASSERT_TRUE(entries.count("S000015_P1.vxi")) << z;
    std::vector<unsigned char> img(256 * 256, 0);
    ASSERT_TRUE(printing::BinHandler::DecodeBin(entries["S000015_P1.vxi"].data, img.data(), img.size()));
    int lit = 0;
    for (auto v : img) lit += v != 0;
    // S000015 is layer 14, cut at 0.725. It lies four layers above the model's first, so a Z
    // compensation of 2 does not reach it and both runs expect the full 50 x 50 pixels.
    EXPECT_NEAR(lit, 2500, 120) << z;
    std::istringstream script(entries["buildscript.ini"].data);
    std::string l0, l1;
    std::getline(script, l0);
    std::getline(script, l1);
    // The columns of the absent P1 stay blank, and P2 is not moved into their place.
    EXPECT_EQ(l1, "0.05, 0, , , S000002_P2, 2.5, , , , , ") << z;
    if (std::string(z) == "0") {
      // The job volume is the model's (5 x 5 x 0.5 mm); the support below it
      // (0.5 mm³ more) is not counted.
      const std::string& ini = entries["parameters.ini"].data;
      const size_t at = ini.find("Volume");
      ASSERT_NE(at, std::string::npos) << ini;
      // 12.5 mm³ is 0.0125 cm³. Counting the support as well would give 0.013, outside the
      // tolerance.
      EXPECT_NEAR(std::stod(ini.substr(ini.find('=', at) + 1)), 0.0125, 0.0001);
    }
  }
}

// A layer image that cannot be saved names its layer in the log; only the Z
// compensation writer marks the line as an error.
TEST(SliceRun, FailedImageSaveLogLine) {
  PassphraseEnv env(kPass);
  auto& log = core::Singleton<core::Logger>::Instance();
  struct Case {
    const char* z;
    const char* expect;
  } cases[] = {{"0", "SAVE_P1   Layer: "}, {"2", "SAVE_P1 ERROR:  Layer: "}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.z);
    auto dir = slicetest::TempDir(std::string("save_fail_") + k.z);
    const auto logPath = dir / "core.log";
    // The logger is shared by the whole process. Each case opens it on its own file, so the text
    // searched below holds only that run's lines.
    ASSERT_TRUE(log.Open(logPath.wstring(), std::ios_base::openmode(0), true));
    const auto out = dir / "out";
    std::filesystem::create_directories(out);
    char name[32];
    // The box has four layers; eight directories cover them all. A file cannot be created where a
    // directory of that name stands, which makes the save fail whatever the user's permissions
    // are.
    for (int layer = 1; layer <= 8; ++layer) {  // directories stand where the images go
      std::snprintf(name, sizeof name, "S%06d_P1.png", layer);
      std::filesystem::create_directories(out / name);
    }
    MeshSlicer s;
    auto c = slicetest::MachineSettings();
    c.SetString("Write to File", "true", "MACHINE SETTINGS");
    c.SetString("Z compensation", k.z, "MACHINE SETTINGS");
    s.SetConfig(c);
    core::Mesh box = slicetest::Box(1, 1, 0, 3, 2, 0.2);
    EXPECT_FALSE(Slice(s, out, {&box}));
    // The log is closed before it is read, so that buffered lines have reached the file.
    log.Close();
    std::ifstream in(logPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(k.expect), std::string::npos) << text;
    if (std::string(k.z) == "0") {
      EXPECT_EQ(text.find("ERROR:  Layer: "), std::string::npos) << text;
    }
  }
}

TEST(SliceRun, FailedLayerWriteLeavesNoArchive) {
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("fail");
  MeshSlicer s;
  auto c = slicetest::MachineSettings();
  c.SetString("Image format", "VXI", "MACHINE SETTINGS");
  c.SetString("Version", "7", "MACHINE SETTINGS");  // an encoding that cannot be made
  s.SetConfig(c);
  core::Mesh box = slicetest::Box(1, 1, 0, 2, 2, 0.3);
  {
    // The inner scope closes the stream, so the old contents are on disk before the run starts.
    std::ofstream old(dir / "job.zip");
    old << "previous job";
  }
  EXPECT_FALSE(Slice(s, dir / "job.zip", {&box}));
  std::ifstream kept(dir / "job.zip");
  std::string text;
  std::getline(kept, text);
  // The existing archive must survive a failed run unchanged, so the target may be replaced only
  // after all layers have been written.
  EXPECT_EQ(text, "previous job");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1u);  // no temporary archive left behind
  // A box sliced under machine settings `c` into dir/name; a failed run
  // leaves no archive.
  auto slicesBox = [&](ConfigFileHandler& c, const char* name, std::string* refusal = nullptr) {
    MeshSlicer slicer;
    slicer.SetConfig(c);
    core::Mesh b = slicetest::Box(1, 1, 0, 2, 2, 0.3);
    const bool ok = Slice(slicer, dir / name, {&b});
    // This works in both directions: success must leave an archive and failure must not. Each call
    // therefore needs a name not yet used in this directory.
    EXPECT_EQ(ok, std::filesystem::exists(dir / name)) << name;
    if (refusal) *refusal = slicer.Refusal();
    return ok;
  };
  // A pool that cannot hold the images of one layer is a configuration error
  // found before the archive is opened; without "Max memory" a default pool
  // is used.
  auto tc = slicetest::MachineSettings(2048, 204.8);
  tc.SetString("Max memory", "1", "MACHINE SETTINGS");
  std::string refusal;
  EXPECT_FALSE(slicesBox(tc, "tiny.zip", &refusal));
  // It says so, for the host to act on: three 4 MiB images need 12 MB.
  EXPECT_NE(refusal.find("\"Max memory\" (1 MB) is too small"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("at least 12 MB"), std::string::npos) << refusal;
  ConfigFileHandler dc = slicetest::MachineSettings();
  // A configuration is built from scratch with just the keys a run needs, their values copied from
  // the usual settings, so that "Max memory" is truly absent.
  ConfigFileHandler without(1);
  without.AddSection("MACHINE SETTINGS");
  for (const char* key : {"Layer thickness", "Platform size x", "Platform size y", "Platform size z",
                          "Image resolution x", "Image resolution y"})
    without.SetString(key, dc.GetString(key, "MACHINE SETTINGS", "").c_str(), "MACHINE SETTINGS");
  EXPECT_TRUE(slicesBox(without, "default_pool.zip", &refusal));
  EXPECT_TRUE(refusal.empty()) << refusal;
  // A budget far above the machine's memory (64 GiB) is a limit, not a
  // reservation: the pool takes what the default pool would.
  auto lc = slicetest::MachineSettings();
  lc.SetString("Max memory", "65535", "MACHINE SETTINGS");
  EXPECT_TRUE(slicesBox(lc, "large_budget.zip"));
  // A non-numeric preview colour is refused before anything is written.
  auto cc = slicetest::MachineSettings();
  cc.SetString("Color", "red,1,2", "PRVIEW");
  // The bad colour has to come back as a false result; an exception leaving Slice would fail the
  // test.
  EXPECT_FALSE(slicesBox(cc, "colour.zip"));
}

TEST(ZCompensation, GroupsAndOverhangRemoval) {
  MeshSlicer s;
  ConfigFileHandler c(1);
  c.AddSection("MACHINE SETTINGS");
  c.SetString("Layer thickness", "0.05", "MACHINE SETTINGS");
  c.SetString("Platform size z", "200", "MACHINE SETTINGS");
  c.SetString("Threads", "4", "MACHINE SETTINGS");
  s.SetConfig(c);
  s.SetMaxHeight(0.5f);
  s.BuildLayerTable();
  ASSERT_EQ(s.LayerCount(), 10);
  s.BuildLayerGroups(3);
  const auto& g = s.LayerGroups();
  ASSERT_EQ(g.size(), 5u);
  auto range = [](int a, int b) {
    std::vector<int> v;
    for (int i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  // Group k is centred on layer 3k and reaches three layers either way: group 2 covers 3 to 9. The
  // lower end is cut at 0, but the upper end is not cut at the layer count. Group 4 runs to 15
  // although there are only 10 layers, so code that walks a group must skip indices from
  // LayerCount() on.
  EXPECT_EQ(g[0], range(0, 3));
  EXPECT_EQ(g[1], range(0, 6));
  EXPECT_EQ(g[2], range(3, 9));
  EXPECT_EQ(g[3], range(6, 12));
  EXPECT_EQ(g[4], range(9, 15));

  // A bridge: a slab from 1.0 to 2.0 mm held by a column. With Z
  // compensation 3 the lowest three layers of the slab lose the overhang
  // pixels; the column (which starts at layer 0) keeps them.
  PassphraseEnv env(kPass);
  auto dir = slicetest::TempDir("zcomp");
  for (int z : {0, 3}) {
    MeshSlicer run;
    auto mc = slicetest::MachineSettings();
    mc.SetString("Z compensation", std::to_string(z).c_str(), "MACHINE SETTINGS");
    run.SetConfig(mc);
    core::Mesh column = slicetest::Box(5, 5, 0, 6, 6, 2.0);
    // The slab surrounds the column, so a full slab layer is 80 x 80 = 6400 pixels with the
    // column's 100 included. Its first plane is 1.025, layer 20.
    core::Mesh slab = slicetest::Box(2, 2, 1.0, 10, 10, 2.0);
    const auto out = dir / ("z" + std::to_string(z) + ".zip");
    ASSERT_TRUE(Slice(run, out, {&column, &slab}));
    std::map<std::string, Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive(out.string(), kPass, entries));
    for (int layer = 0; layer < run.LayerCount(); ++layer) {
      char name[32];
      std::snprintf(name, sizeof name, "S%06d_P1.png", layer + 1);
      ASSERT_TRUE(entries.count(name)) << name << " z=" << z;
    }
    const int firstSlab = 20;  // plane 1.025
    const int slabLit = Lit(Decode(entries["S000021_P1.png"].data));
    const int columnOnly = Lit(Decode(entries["S000010_P1.png"].data));
    EXPECT_NEAR(columnOnly, 100, 25);
    if (z == 0) {
      EXPECT_NEAR(slabLit, 6400, 200);
    } else {
      // Layers 20, 21 and 22 are reduced to the column, which is what S000021 and S000023 check;
      // S000024, layer 23, is the first with the whole slab again.
      EXPECT_NEAR(slabLit, columnOnly, 25);
      EXPECT_NEAR(Lit(Decode(entries["S000023_P1.png"].data)), columnOnly, 25);
      EXPECT_NEAR(Lit(Decode(entries["S000024_P1.png"].data)), 6400, 200);
    }
    (void)firstSlab;
  }
  // Values the 8-bit run counters cannot hold, or at or above the layer
  // count, are clamped: every layer is still written and nothing is erased.
  for (const char* z : {"500", "40"}) {
    MeshSlicer run;
    auto mc = slicetest::MachineSettings();
    mc.SetString("Z compensation", z, "MACHINE SETTINGS");
    mc.SetString("ISmooth", "true", "MACHINE SETTINGS");
    run.SetConfig(mc);
    // A height of 1.0 gives 20 layers: 40 fits in 8 bits but exceeds the layer count, while 500
    // exceeds both limits. The box stands on the platform, so there is no overhang and all 100
    // pixels must stay in each layer.
    core::Mesh box = slicetest::Box(5, 5, 0, 6, 6, 1.0);
    const auto out = dir / (std::string("big") + z + ".zip");
    ASSERT_TRUE(Slice(run, out, {&box})) << z;
    std::map<std::string, Entry> entries;
    ASSERT_TRUE(slicetest::ReadArchive(out.string(), kPass, entries));
    for (int layer = 0; layer < run.LayerCount(); ++layer) {
      char name[32];
      std::snprintf(name, sizeof name, "S%06d_P1.png", layer + 1);
      ASSERT_TRUE(entries.count(name)) << name << " z=" << z;
      EXPECT_NEAR(Lit(Decode(entries[name].data)), 100, 25) << name;
    }
  }
}

TEST(Previews, NamesDirectionsAndColour) {
  // 263 = 256 + 4 + 2 + 1 is the default set, used for an empty list and also when no name is
  // recognised.
  EXPECT_EQ(printing::ParsePreviewDirections(""), 263);
  // Names are case-sensitive: top_left is ignored, otherwise its 64 would be added. Empty items
  // are skipped and blanks are dropped, even inside a name, so "TOP _LEFT" below counts as
  // TOP_LEFT.
  EXPECT_EQ(printing::ParsePreviewDirections(" top_left , LEFT,, RIGHT "), 3);
  EXPECT_EQ(printing::ParsePreviewDirections("TOP, BOTTOM_BACK"), 32 | 8192);
  EXPECT_EQ(printing::ParsePreviewDirections("TOP _LEFT"), 64);
  EXPECT_EQ(printing::ParsePreviewDirections("SIDEWAYS"), 263);
  EXPECT_STREQ(printing::PreviewFileName(1), "Preview_Left.png");
  EXPECT_STREQ(printing::PreviewFileName(256), "Preview_TFR.png");
  EXPECT_STREQ(printing::PreviewFileName(8192), "Preview_BBA.png");
  float rgba[4];
  // Components are divided by 255, and those not given get defaults, which is where 0.93 comes
  // from. The array is not initialised here, so the parser has to fill it.
  printing::ParsePreviewColour("255", rgba);
  EXPECT_FLOAT_EQ(rgba[0], 1.0f);
  EXPECT_FLOAT_EQ(rgba[1], 0.93f);
  printing::ParsePreviewColour("0,0,0,9", rgba);
  EXPECT_FLOAT_EQ(rgba[2], 0.0f);
  // Unlike the direction list, an empty component is an error and is not skipped.
  EXPECT_THROW(printing::ParsePreviewColour("1,,2", rgba), std::invalid_argument);
  auto dir = slicetest::TempDir("export");
  EXPECT_TRUE(printing::ExportText((dir / "e.ini").wstring(), ""));
  // A missing parent directory is reported as a failure and is not created.
  EXPECT_FALSE(printing::ExportText((dir / "missing" / "e.ini").wstring(), "x"));
}

TEST(MaterialDensity, LookupIsExact) {
  const auto& t = printing::MaterialDensityTable::Instance();
  EXPECT_EQ(t.Entries().size(), 11u);
  double d = 0;
  EXPECT_TRUE(t.Find("Model Resin", d));
  // Names are matched byte for byte, with no case folding or trimming, so a material name in a
  // profile has to be spelt exactly as in the table.
  EXPECT_FALSE(t.Find("model resin", d));
  EXPECT_FALSE(t.Find(" Model Resin", d));
  EXPECT_FALSE(t.Find("", d));
}

// The zero-based layer index is raised by one and padded to six digits, so 122 becomes S000123.
// The padding makes alphabetical order the same as layer order.
TEST(LayerNames, FormatAndKinds) {
  using printing::LayerImageFormat;
  EXPECT_EQ(printing::LayerImageName(0, 1, LayerImageFormat::kPng), "S000001_P1.png");
  EXPECT_EQ(printing::LayerImageName(0, 4, LayerImageFormat::kWebP), "S000001_P4.webp");
  EXPECT_EQ(printing::LayerImageName(122, 2, LayerImageFormat::kVxi), "S000123_P2.vxi");
}

}  // namespace
