/*
 * Feeds small in-memory configurations to MeshSlicer::SetConfig and compares the values it derives
 * from them: layer thickness, pixel sizes, format flags, thread count and base plate layers. Other
 * cases carry on into ValidateSettings, CheckLayerCount and Slice, to show that an unusable
 * configuration yields a message, a false result and no output archive. Each case builds a new
 * slicer and calls SetConfig before anything else. The maximum parallelism in core lives outside
 * the slicer, so it outlasts the test that changes it.
 */
#include <gtest/gtest.h>

#include <cfloat>

#include "core/base/core_settings.h"
#include "printing/slice/mesh_slicer.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using printing::MeshSlicer;

// The BASE PLATE section is created only when pairs are passed for it, so the other tests run with
// that section absent rather than empty.
ConfigFileHandler Settings(std::initializer_list<std::pair<const char*, const char*>> machine,
                           std::initializer_list<std::pair<const char*, const char*>> basePlate = {}) {
  ConfigFileHandler c(1);
  c.AddSection("MACHINE SETTINGS");
  for (auto& kv : machine) c.SetString(kv.first, kv.second, "MACHINE SETTINGS");
  if (basePlate.size()) {
    c.AddSection("BASE PLATE");
    for (auto& kv : basePlate) c.SetString(kv.first, kv.second, "BASE PLATE");
  }
  return c;
}

TEST(SlicerConfig, ThicknessIsStoredInSinglePrecision) {
  MeshSlicer s;
  auto c = Settings({{"Layer thickness", "0.05"}});
  s.SetConfig(c);
  EXPECT_EQ(s.Settings().layerThickness, 0.05f);
  // The double is the float widened, not 0.05 parsed again, so it carries the single precision
  // error.
  EXPECT_DOUBLE_EQ(s.Settings().layerThicknessD, 0.05000000074505806);
}

TEST(SlicerConfig, PixelSizeLayerLimitAndPlatformBox) {
  MeshSlicer s;
  auto c = Settings({{"Layer thickness", "0.05"},
                     {"Platform size x", "192"},
                     {"Image resolution x", "2560"},
                     {"Platform size y", "108"},
                     {"Image resolution y", "0"},
                     {"Platform size z", "200"}});
  s.SetConfig(c);
  EXPECT_DOUBLE_EQ(s.Settings().pixelSizeX, 0.075);
  EXPECT_DOUBLE_EQ(s.Settings().pixelSizeY, 0.075);  // resolution 0 keeps the previous size
  // 200 divided by the widened thickness is about 3999.99994, so truncating that quotient would
  // give 3999.
  EXPECT_EQ(s.Settings().maxLayerCount, 4000);
  // The box reaches one pixel below zero in x and one layer above the platform height in z.
  EXPECT_DOUBLE_EQ(s.Settings().platformBox.min.x, -0.075);
  EXPECT_DOUBLE_EQ(s.Settings().platformBox.max.z, 200.0 + 0.05000000074505806);
  EXPECT_EQ(s.Settings().imageWidth, 2560);
}

TEST(SlicerConfig, FlagsFormatsAndThreads) {
  struct Case {
    const char* format;
    // Format names match case-sensitively: "webp" sets neither flag, "WEBP" does.
    bool webp, raw;
  } cases[] = {{"webp", false, false}, {"WEBP", true, false}, {"VXI", false, true}, {"8 bit PNG", false, false}};
  for (const auto& k : cases) {
    MeshSlicer s;
    auto c = Settings({{"Image format", k.format}, {"Version", "1"}, {"Check Out of Platform", "1"}, {"Threads", "0"}});
    s.SetConfig(c);
    EXPECT_EQ(s.Settings().webpFormat, k.webp) << k.format;
    EXPECT_EQ(s.Settings().rawFormat, k.raw) << k.format;
    if (k.raw) {
      EXPECT_EQ(s.Settings().rawFormatMode, 1);
    }
    EXPECT_FALSE(s.Settings().checkOutOfPlatform);  // only true/True/TRUE are true
    // A thread count of 0 becomes 128, and SetConfig passes it on to core as well.
    EXPECT_EQ(s.Settings().threads, 128);
    EXPECT_EQ(core::GetMaxParallelism(), 128);
  }
  // Puts the shared limit back to a small value, or later tests in this process would inherit 128.
  core::SetMaxParallelism(4);
}

TEST(SlicerConfig, BasePlateKindsAndLayers) {
  struct Case {
    const char* type;
    const char* height;
    // A partial layer counts as a whole one: 0.12 / 0.05 = 2.4 gives 3, while 0.1 / 0.05 gives 2.
    // "None" yields 0 layers whatever the height.
    int kind, layers;
  } cases[] = {{"Support", "0.12", 4, 3}, {"Platform", "0.1", 1, 2}, {"Big Footprint", "0.1", 2, 2}, {"None", "5", 0, 0}};
  for (const auto& k : cases) {
    MeshSlicer s;
    auto c = Settings({{"Layer thickness", "0.05"}}, {{"Type", k.type}, {"Height", k.height}});
    s.SetConfig(c);
    EXPECT_EQ(s.Settings().basePlateKind, k.kind) << k.type;
    EXPECT_EQ(s.Settings().basePlateLayers, k.layers) << k.type;
  }
}

TEST(SlicerConfig, MissingThicknessOrHeightIsAConfigurationError) {
  const std::pair<const char*, const char*> good[] = {
      {"Layer thickness", "0.05"}, {"Platform size z", "20"}, {"Image resolution x", "64"}, {"Image resolution y", "64"}};
  for (const char* drop : {"Layer thickness", "Platform size z"}) {
    // A null value means the key is left out entirely. The cast gives the list one element type,
    // which the loop needs to compile.
    for (const char* value : {(const char*)nullptr, "0", "-1"}) {
      ConfigFileHandler c(1);
      c.AddSection("MACHINE SETTINGS");
      for (auto& kv : good) {
        if (std::string(kv.first) == drop) {
          if (value) c.SetString(kv.first, value, "MACHINE SETTINGS");
        } else {
          c.SetString(kv.first, kv.second, "MACHINE SETTINGS");
        }
      }
      MeshSlicer s;
      // SetConfig accepts zero and negative values without throwing; the error shows up in
      // ValidateSettings and Slice.
      s.SetConfig(c);
      EXPECT_FALSE(s.ValidateSettings().empty()) << drop << " " << (value ? value : "missing");
      // TempDir empties the folder on each pass, so a job.zip found below could only come from
      // this Slice call.
      auto dir = slicetest::TempDir("config_error");
      core::Mesh box = slicetest::Box(1, 1, 0, 2, 2, 1);
      EXPECT_FALSE(s.Slice((dir / "job.zip").wstring(), {&box}, nullptr, nullptr, false));
      EXPECT_FALSE(std::filesystem::exists(dir / "job.zip"));
    }
  }
}

TEST(SlicerConfig, LayerCountAboveTheLimitIsRefusedBeforeAnyLayer) {
  // A 1 mm box at 0.05 mm: 20 planes (0.025 to 0.975 mm).
  EXPECT_EQ(printing::PlannedLayerCount(1.0, 0.05), 20.0);
  // A height of 0.02 mm ends below the first plane at 0.025 mm, so there is nothing to cut. Zero
  // thickness also gives 0 instead of a division by zero.
  EXPECT_EQ(printing::PlannedLayerCount(0.02, 0.05), 0.0);
  EXPECT_EQ(printing::PlannedLayerCount(1.0, 0.0), 0.0);
  struct Case {
    const char* thickness;
    const char* limit;  // null: the default
    bool valid;         // the settings themselves
    // Valid settings can still be refused once the model height is known. The limit is inclusive:
    // 20 planes pass at 20 and fail at 19. At 0.000001 mm the box needs about a million planes,
    // already too many for the default.
    bool sliced;
  } cases[] = {
      {"0.05", "20", true, true},       {"0.05", "19", true, false},  {"1e-7", nullptr, true, false},
      {"0.000001", nullptr, true, false}, {"0.05", "0", false, false}, {"0.05", "1000001", false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.thickness) + " limit " + (k.limit ? k.limit : "default"));
    auto c = slicetest::MachineSettings();
    c.SetString("Layer thickness", k.thickness, "MACHINE SETTINGS");
    if (k.limit) c.SetString("Max layer count", k.limit, "MACHINE SETTINGS");
    MeshSlicer s;
    s.SetConfig(c);
    EXPECT_EQ(s.ValidateSettings().empty(), k.valid) << s.ValidateSettings();
    // 1.0 is the height of the box sliced below, so both checks must agree.
    if (k.valid) EXPECT_EQ(s.CheckLayerCount(1.0).empty(), k.sliced);
    auto dir = slicetest::TempDir("layer_limit");
    core::Mesh box = slicetest::Box(1, 1, 0, 2, 2, 1);
    EXPECT_EQ(s.Slice((dir / "job.zip").wstring(), {&box}, nullptr, nullptr, false), k.sliced);
    EXPECT_EQ(std::filesystem::exists(dir / "job.zip"), k.sliced);
    if (k.sliced) EXPECT_EQ(s.LayerCount(), 20);
  }
}

TEST(SlicerConfig, NonNumericValueThrows) {
  MeshSlicer s;
  auto c = Settings({{"Layer thickness", "thin"}});
  // Text that is not a number fails inside SetConfig, earlier than a number out of range.
  EXPECT_ANY_THROW(s.SetConfig(c));
}

TEST(SlicerConfig, LoadConfigFileFailureKeepsSettings) {
  MeshSlicer s;
  auto c = Settings({{"Layer thickness", "0.1"}});
  s.SetConfig(c);
  // An unreadable file is reported by the return value, and the thickness set before stays in
  // force.
  EXPECT_FALSE(s.LoadConfigFile(L"/nonexistent/dir/machine.ini"));
  EXPECT_EQ(s.Settings().layerThickness, 0.1f);
}

}  // namespace
