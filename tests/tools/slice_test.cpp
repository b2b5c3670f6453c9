// End-to-end tests of the slice tool: generated "slm" parts, supports, bases,
// struts and material packages through "--p" and "--args"; the result line,
// the job package, the preview archive and the preview pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/io/glb_file_handler.h"
#include "core/io/wide_path.h"
#include "core/test_meshes.h"
#include "framework/vtx_error.h"
#include "tests/libs/jobres/jobres_fixtures.h"
#include "libs/jobres/u_archive.h"
#include "sliceDto.pb.h"
#include "tools/tool_runner.h"
#include "tests/common/sanitizer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kPassphrase = "slice-test-passphrase";

// A box lying on the platform, in millimetres.
void WriteBoxSlm(const std::string& path, const core::Vector3d& lo, const core::Vector3d& hi) {
  core::Mesh mesh = test_meshes::Box(lo, hi);
  ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWidePath(path.c_str()), mesh));
}

std::string NormalText(bool withDensity) {
  return std::string(R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100,)") +
         (withDensity ? R"("Info":{"Density":1.5},)" : "") +
         R"("FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,
    "BaseEndExposeTime":2000,"SupportExposeTime":4000,
    "MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
       "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}})";
}

const std::string kMotorText = R"({"MotorStrategy":{
  "MotorParameters_M":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":1000,
    "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}],
  "MotorParameters_MBase":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":2000,
    "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}]}})";

// peelMode 2 is the M (motor) peel mode; 0 writes a package without modes.
void WriteTechbag(const std::string& path, int peelMode, bool withDensity) {
  jobres_test::TechbagFiles files;
  const std::string modes =
      peelMode == 0 ? "" : "[OperatingMode-1]\npeelMode=" + std::to_string(peelMode) + "\nnAdaptive=1\nnEdgeFlood=0\n";
  files.config = jobres_test::ConfigText("", modes);
  files.strategies = {{"normal.json", jobres_test::StoredOld(NormalText(withDensity))},
                      {"motor.json", jobres_test::StoredOld(kMotorText)}};
  jobres_test::WriteTechbag(path, files);
}

const char* const kAllDirections = "BOTTOM_BACK, BOTTOM_LEFT, BOTTOM, FRONT, LEFT, TOP_BACK, TOP_FRONT, TOP_LEFT, TOP, TOP_RIGHT";

// 40 x 40 mm platform at 0.1 mm per pixel, 0.5 mm layers.
void AddSettings(SliceDto& dto) {
  const std::vector<std::array<const char*, 3>> settings = {
      {"MACHINE SETTINGS", "Platform size x", "40"},  {"MACHINE SETTINGS", "Platform size y", "40"},
      {"MACHINE SETTINGS", "Platform size z", "20"},  {"MACHINE SETTINGS", "Image resolution x", "400"},
      {"MACHINE SETTINGS", "Image resolution y", "400"}, {"MACHINE SETTINGS", "Layer thickness", "0.5"},
      {"MACHINE SETTINGS", "Compression level", "12"}, {"PRVIEW", "Direction", kAllDirections}};
  for (const auto& s : settings) {
    auto* entry = dto.add_slicerconfigs();
    entry->set_section(s[0]);
    entry->set_key(s[1]);
    entry->set_value(s[2]);
  }
  dto.set_resolutionx(0.1);
}

// Sets a MACHINE SETTINGS key, replacing its entry when there is one.
void SetSetting(SliceDto& dto, const std::string& key, const std::string& value) {
  for (auto& e : *dto.mutable_slicerconfigs())
    if (e.key() == key) {
      e.set_value(value);
      return;
    }
  auto* entry = dto.add_slicerconfigs();
  entry->set_section("MACHINE SETTINGS");
  entry->set_key(key);
  entry->set_value(value);
}

// Files of a zip archive extracted with the passphrase: name -> bytes.
std::map<std::string, std::string> ReadArchive(const std::string& archive, const std::string& work) {
  std::map<std::string, std::string> files;
  std::atomic<int> cancel{0};
  fs::create_directories(work);
  if (!UArchive::extractFileToDir(archive, work, cancel, kPassphrase, {})) return files;
  for (const auto& entry : fs::recursive_directory_iterator(work))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), work).string()] = jobres_test::ReadFile(entry.path().string());
  return files;
}

std::vector<std::vector<std::string>> ScriptLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream fieldStream(line);
    for (std::string f; std::getline(fieldStream, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    lines.push_back(fields);
  }
  return lines;
}

int PrintedCode(int code) {
  const auto& map = FrontEndCodeMap();
  auto it = map.find(code);
  return it == map.end() ? kUnmappedFrontEndCode : it->second;
}

class SliceToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RESIN_ARCHIVE_PASSPHRASE", kPassphrase, 1);
    fields.path = dir / "out";
    fields.logPath = dir / "logs";
    fs::create_directories(fields.path);
    fs::create_directories(fields.logPath);
    // Sides on whole cells of the q index (0.8 mm: 8 pixels of 0.1 mm), so
    // that the lit area is exact: part 16 x 16, base 22.4 x 22.4 mm.
    WriteBoxSlm(dir / "part.slm", {8, 8, 2}, {24, 24, 5});
    // Without supports the part stands on the platform (a floating part is
    // refused): the same six layers of 16 x 16 mm.
    WriteBoxSlm(dir / "grounded.slm", {8, 8, 0}, {24, 24, 3});
    WriteBoxSlm(dir / "support.slm", {14.4, 14.4, 0}, {16, 16, 2.5});
    WriteBoxSlm(dir / "base.slm", {4.8, 4.8, 0}, {27.2, 27.2, 0.5});
    WriteTechbag(dir / "mpeel.pp", 2, true);
  }
  void TearDown() override { unsetenv("RESIN_ARCHIVE_PASSPHRASE"); }

  SliceDto PartDto(bool withSupport) {
    SliceDto dto;
    auto* part = dto.add_partinfolist();
    part->set_partname("part");
    part->set_infilepath(dir / (withSupport ? "part.slm" : "grounded.slm"));
    for (int k = 0; k < 16; ++k) part->add_adaptmatrix4(k % 5 == 0 ? 1.0 : 0.0);
    if (withSupport) {
      part->set_supportpath(dir / "support.slm");
      part->set_basepath(dir / "base.slm");
    }
    dto.set_techbagpath(dir / "mpeel.pp");
    dto.set_slicingfiguremode(1);
    AddSettings(dto);
    return dto;
  }

  json RunP(const SliceDto& dto) {
    const std::string file = dir / "request.p";
    tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, dto));
    result = tool_runner::RunTool(tool_runner::ToolPath("slice"), {"--p", file});
    return SingleLine();
  }

  json SingleLine() {
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    const auto lines = result.Lines();
    EXPECT_EQ(lines.size(), 1u) << result.out;
    return lines.empty() ? json() : json::parse(lines.front());
  }

  std::string Out(const std::string& name) const { return fields.path + "/" + name; }

  // The tool and core logs, shown when a run fails unexpectedly.
  std::string Logs() const {
    std::string text;
    for (const auto& name : tool_runner::ListFiles(fields.logPath))
      text += "== " + name + "\n" + jobres_test::ReadFile(fields.logPath + "/" + name);
    return text;
  }

  tool_runner::TempDir dir;
  tool_runner::RequestFields fields;
  tool_runner::ToolResult result;
};

TEST_F(SliceToolTest, PartWithSupportBaseAndStrutMakesACompleteJob) {
  SliceDto dto = PartDto(true);
  // A strut beside the part: a cylinder standing on the platform.
  const std::string strut = dir / "strut.json";
  std::ofstream(strut) << R"([[{"type":"cylinder","radius":1,"startPoint":[32,32,5],"endPoint":[32,32,0],"edge":16}]])";
  dto.mutable_partinfolist(0)->set_strutpath(strut);
  const json line = RunP(dto);
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  EXPECT_EQ(line["message"], "success");
  EXPECT_EQ(line["stepId"], "7");
  const json& data = line["data"];
  EXPECT_EQ(data.size(), 13u);
  EXPECT_EQ(data["sliceFileName"], "P-7.slt");
  EXPECT_EQ(data["previewFilePath"], "P-7-preview.zip");
  EXPECT_EQ(data["previewImageFilePath"], "P-7/previewImage");
  EXPECT_EQ(data["logPath"], "P_7.log");
  // The work folder is gone; the package, the preview archive and the pictures stay.
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7", "P-7-preview.zip", "P-7.slt"}));

  const auto job = ReadArchive(Out("P-7.slt"), dir / "job");
  ASSERT_FALSE(job.empty()) << "the package does not open with the passphrase";
  std::atomic<int> cancel{0};
  fs::create_directories(dir / "locked");
  EXPECT_FALSE(UArchive::extractFileToDir(Out("P-7.slt"), dir / "locked", cancel, "", {}));
  EXPECT_EQ(job.count("mpeel.pp"), 1u);
  ASSERT_EQ(job.count("buildscript.ini"), 1u);
  ASSERT_EQ(job.count("parameters.ini"), 1u);
  EXPECT_NE(job.at("parameters.ini").find("Slicing figure mode=1"), std::string::npos);
  EXPECT_EQ(job.at("parameters.ini").find(kPassphrase), std::string::npos);

  // Layers up to 5 mm at 0.5 mm: ten written layers; every line gained five
  // fields, and field 11 holds the lit area of the P1 image in mm².
  const auto lines = ScriptLines(job.at("buildscript.ini"));
  ASSERT_EQ(lines.size(), 10u);
  int p1Count = 0;
  for (const auto& [name, bytes] : job) p1Count += name.find("_P1.png") != std::string::npos;
  EXPECT_EQ(p1Count, 10);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lines[i].size(), 16u);
    const double area = std::stod(lines[i][11]);
    EXPECT_EQ(lines[i][11][0], ' ');
    // The strut's disc (π mm²) is not cell-aligned: it adds 1 to 6 mm².
    if (i == 0) {
      EXPECT_NEAR(area, 22.4 * 22.4 + 3.5, 2.5);  // the base plate
    } else if (i >= 4) {
      EXPECT_NEAR(area, 16.0 * 16.0 + 3.5, 2.5);  // the part
    } else {
      EXPECT_GT(area, 0.0);  // support and strut
    }
    for (int k = 12; k < 16; ++k) EXPECT_EQ(lines[i][k], " ");
  }

  // The preview archive: one 2560 x 1440 copy per P1 image.
  const auto previews = ReadArchive(Out("P-7-preview.zip"), dir / "preview");
  EXPECT_EQ(previews.size(), 10u);
  ASSERT_EQ(previews.count("S000006_P1.png"), 1u);
  const std::string& bytes = previews.at("S000006_P1.png");
  const cv::Mat copy = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(copy.cols, 2560);
  EXPECT_EQ(copy.rows, 1440);

  // Ten directions were asked for: ten pictures.
  EXPECT_EQ(tool_runner::ListFiles(Out("P-7/previewImage")).size(), 10u);

  // Estimates: volume x density 1.5; the print time of the motor strategy.
  const std::string params = job.at("parameters.ini");
  const size_t at = params.find("Volume=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(data["printEstimateMaterials"].get<double>(), std::stod(params.substr(at + 7)) * 1.5, 1e-6);
  EXPECT_GT(data["printEstimateTime"].get<int64_t>(), 0);
}

TEST_F(SliceToolTest, FigureModeZeroReplacesP1AndArgsFormFailsWithoutSettings) {
  SliceDto dto = PartDto(true);
  dto.set_slicingfiguremode(0);
  const json line = RunP(dto);
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  const auto job = ReadArchive(Out("P-7.slt"), dir / "job0");
  int p0 = 0, p1 = 0;
  for (const auto& [name, bytes] : job) {
    p0 += name.find("_P0.png") != std::string::npos;
    p1 += name.find("P1") != std::string::npos;
  }
  EXPECT_EQ(p0, 10);
  EXPECT_EQ(p1, 0);
  // The index comes from the P1 images before they are replaced: the base
  // plate, the support pillar, then the part, as in mode 1.
  const auto lines = ScriptLines(job.at("buildscript.ini"));
  ASSERT_EQ(lines.size(), 10u);
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const double area = std::stod(lines[i].at(11));
    if (i == 0)
      EXPECT_DOUBLE_EQ(area, 22.4 * 22.4);
    else if (i >= 4)
      EXPECT_DOUBLE_EQ(area, 256.0);
    else
      EXPECT_GT(area, 0.0);
  }
  EXPECT_EQ(ReadArchive(Out("P-7-preview.zip"), dir / "preview0").size(), 10u);
  EXPECT_NE(job.at("parameters.ini").find("Slicing figure mode=0"), std::string::npos);

  // "--args" reads only the part list: no slicer settings, -710.
  const json params = {{"partInfoList", json::array({{{"partName", "part"}, {"inFilePath", dir / "part.slm"}}})}};
  tool_runner::RequestFields args = fields;
  args.logPath = dir / "logs/args.log";
  tool_runner::WriteArgsRequest(dir / "request.json", args, params);
  result = tool_runner::RunTool(tool_runner::ToolPath("slice"), {"--args", dir / "request.json"});
  const json failed = SingleLine();
  EXPECT_EQ(failed["code"], PrintedCode(-710));
  EXPECT_EQ(failed["message"], "slice set parameter error");
  EXPECT_EQ(failed["stepId"], "7");
}

TEST_F(SliceToolTest, MaterialPackageVariants) {
  struct Case {
    const char* label;
    int peelMode;  // 0: no operating modes
    bool density;
    bool qIndex;
  };
  const Case cases[] = {
      {"M peel off: no q index, copies still written", 3, true, false},
      {"no density: no estimates", 2, false, true},
      {"no operating modes", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteTechbag(dir / "variant.pp", c.peelMode, c.density);
    SliceDto dto = PartDto(false);
    dto.set_techbagpath(dir / "variant.pp");
    const json line = RunP(dto);
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    const auto job = ReadArchive(Out("P-7.slt"), dir / ("job-" + std::to_string(c.peelMode)));
    for (const auto& f : ScriptLines(job.at("buildscript.ini"))) {
      if (f.size() < 12) continue;
      if (c.qIndex)
        EXPECT_DOUBLE_EQ(std::stod(f.at(11)), 256.0);
      else
        EXPECT_EQ(f.at(11), " 0.000000");
    }
    EXPECT_EQ(ReadArchive(Out("P-7-preview.zip"), dir / ("pv-" + std::to_string(c.peelMode))).size(), 6u);
    if (!c.density) {
      EXPECT_EQ(line["data"]["printEstimateMaterials"], -1.0);
      EXPECT_EQ(line["data"]["printEstimateTime"], 0);
    }
  }
}

TEST_F(SliceToolTest, LayerAreasUseThePixelSizeOfThePlatform) {
  // The layers are 0.1 mm pixels (40 mm over 400): whatever resolutionX says,
  // the 16 x 16 mm part is 256 mm² on each of its layers.
  for (double resolution : {0.1, 0.0, std::nan(""), 0.05, -1.0}) {
    SCOPED_TRACE(resolution);
    SliceDto dto = PartDto(false);
    dto.set_resolutionx(resolution);
    const json line = RunP(dto);
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    const auto job = ReadArchive(Out("P-7.slt"), dir / "job-resolution");
    int partLayers = 0;
    for (const auto& f : ScriptLines(job.at("buildscript.ini"))) {
      if (f.size() < 12 || f.at(2).empty()) continue;
      EXPECT_DOUBLE_EQ(std::stod(f.at(11)), 256.0);
      ++partLayers;
    }
    EXPECT_EQ(partLayers, 6);
    fs::remove_all(dir / "job-resolution");
  }
}

TEST_F(SliceToolTest, IndexOfRawLayersInBothFigureModes) {
  // The raw layer format: the index and the preview copies decode the ".vxi"
  // images, before mode 0 replaces them; six part layers of 256 mm².
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    SliceDto dto = PartDto(false);
    dto.set_slicingfiguremode(mode);
    SetSetting(dto, "Image format", "VXI");
    const json line = RunP(dto);
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    const auto job = ReadArchive(Out("P-7.slt"), dir / ("vxi-job-" + std::to_string(mode)));
    int layers = 0, printed = 0;
    for (const auto& [name, bytes] : job)
      printed += name.find(mode == 0 ? "_P0.vxi" : "_P1.vxi") != std::string::npos;
    for (const auto& f : ScriptLines(job.at("buildscript.ini"))) {
      if (f.size() < 12 || f.at(2).empty()) continue;
      EXPECT_DOUBLE_EQ(std::stod(f.at(11)), 256.0);
      ++layers;
    }
    EXPECT_EQ(layers, 6);
    EXPECT_EQ(printed, 6);
    EXPECT_EQ(ReadArchive(Out("P-7-preview.zip"), dir / ("vxi-pv-" + std::to_string(mode))).size(), 6u);
  }
}

TEST_F(SliceToolTest, PassphraseFromTheSlicerSettingsOnly) {
  unsetenv("RESIN_ARCHIVE_PASSPHRASE");
  const char* const secret = "settings-only-secret";
  SliceDto dto = PartDto(false);
  auto* entry = dto.add_slicerconfigs();
  entry->set_section("SECURITY");
  entry->set_key("Archive passphrase");
  entry->set_value(secret);
  const json line = RunP(dto);
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  std::atomic<int> cancel{0};
  for (const char* name : {"P-7.slt", "P-7-preview.zip"}) {
    SCOPED_TRACE(name);
    const std::string open = dir / (std::string("open-") + name), locked = dir / (std::string("locked-") + name);
    fs::create_directories(open);
    fs::create_directories(locked);
    EXPECT_TRUE(UArchive::extractFileToDir(Out(name), open, cancel, secret, {}));
    EXPECT_FALSE(UArchive::extractFileToDir(Out(name), locked, cancel, "", {}));
  }
  EXPECT_TRUE(fs::exists(dir / "open-P-7.slt/buildscript.ini"));
  // The passphrase is in no log and not in the job's settings.
  EXPECT_EQ(Logs().find(secret), std::string::npos);
  EXPECT_EQ(jobres_test::ReadFile(dir / "open-P-7.slt/parameters.ini").find(secret), std::string::npos);
}

TEST_F(SliceToolTest, TwelveKScreenAtDefaultSettings) {
  // 11520 x 5120 pixels of 0.019 mm, no "Max memory" and the default
  // "Threads": the layer pool fits the machine. Two layers keep it light.
  WriteBoxSlm(dir / "thin.slm", {8, 8, 0}, {24, 24, 1});
  SliceDto dto = PartDto(false);
  dto.mutable_partinfolist(0)->set_infilepath(dir / "thin.slm");
  SetSetting(dto, "Platform size x", "218.88");
  SetSetting(dto, "Platform size y", "122.88");
  SetSetting(dto, "Image resolution x", "11520");
  SetSetting(dto, "Image resolution y", "5120");
  dto.set_resolutionx(0.019);
  const json line = RunP(dto);
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  const auto job = ReadArchive(Out("P-7.slt"), dir / "job12k");
  ASSERT_EQ(job.count("S000002_P1.png"), 1u);
  const std::string& png = job.at("S000002_P1.png");
  const cv::Mat image = cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(image.cols, 11520);
  EXPECT_EQ(image.rows, 5120);
  // 16 x 16 mm at 0.019 x 0.024 mm per pixel: 842.1 x 666.7 pixels.
  EXPECT_NEAR(cv::countNonZero(image), 16.0 / 0.019 * 16.0 / 0.024, 2 * (843 + 667));
}

TEST_F(SliceToolTest, LargeScreensUnderAnAddressSpaceCap) {
  // 8K under 6 GiB, 12K and 16K under 1.5 and 2 GiB of address space: the
  // layer pool and the post-processing take what the cap leaves, and the job
  // is made (or refused at the start, naming memory) instead of failing with
  // an exception after the slicing.
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
  WriteBoxSlm(dir / "thin.slm", {8, 8, 0}, {60, 60, 8});
  struct Screen {
    int width, height;
    double pixel;
    std::uint64_t capMiB;
  };
  for (const Screen& screen : {Screen{7680, 4320, 0.02, 6144}, Screen{11520, 5120, 0.019, 1536},
                               Screen{11520, 5120, 0.019, 2048}, Screen{15120, 6230, 0.019, 1536},
                               Screen{15120, 6230, 0.019, 2048}}) {
    const std::string name = std::to_string(screen.width) + "x" + std::to_string(screen.height) + " under " +
                             std::to_string(screen.capMiB) + " MiB";
    SCOPED_TRACE(name);
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    SliceDto dto = PartDto(false);
    dto.mutable_partinfolist(0)->set_infilepath(dir / "thin.slm");
    SetSetting(dto, "Platform size x", std::to_string(screen.width * screen.pixel));
    SetSetting(dto, "Platform size y", std::to_string(screen.height * screen.pixel));
    SetSetting(dto, "Image resolution x", std::to_string(screen.width));
    SetSetting(dto, "Image resolution y", std::to_string(screen.height));
    dto.set_resolutionx(screen.pixel);
    const std::string file = dir / "request-large.p";
    tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, dto));
    result = tool_runner::RunTool("/usr/bin/prlimit", {"--as=" + std::to_string(screen.capMiB << 20),
                                                       tool_runner::ToolPath("slice"), "--p", file});
    EXPECT_EQ(result.caughtSignals, "");
    const json line = SingleLine();
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    const auto job = ReadArchive(Out("P-7.slt"), dir / ("job" + std::to_string(screen.width) + "-" +
                                                          std::to_string(screen.capMiB)));
    EXPECT_EQ(job.count("S000002_P1.png"), 1u);
  }
}

// From 150 to 600 MiB of address space: the intake sizes the threads to what
// the limit leaves (the tool's own "Threads" setting cannot raise it), so the
// job is made at every limit instead of the run ending inside the thread pool.
TEST_F(SliceToolTest, AddressSpaceLimitsSizeTheThreads) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
  const std::string file = dir / "request.p";
  tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, PartDto(true)));
  for (const int mib : {150, 200, 250, 300, 400, 600}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    result = tool_runner::RunTool("/usr/bin/prlimit", {"--as=" + std::to_string(std::uint64_t(mib) << 20),
                                                       tool_runner::ToolPath("slice"), "--p", file});
    EXPECT_EQ(result.caughtSignals, "");
    const json line = SingleLine();
    EXPECT_EQ(line["code"], 0) << line.dump() << Logs();
    EXPECT_NE(Logs().find("[Intake] Address-space limit of " + std::to_string(mib) + " MiB: "), std::string::npos);
    EXPECT_EQ(ReadArchive(Out("P-7.slt"), dir / ("job" + std::to_string(mib))).count("S000010_P1.png"), 1u);
  }
}

// The core log beside the tool log that is a FIFO or a link to a file
// outside: the run neither waits for a reader nor writes through the link; it
// runs on without a core log.
TEST_F(SliceToolTest, CoreLogPathThatIsNoRegularFileIsLeftAlone) {
  const std::string outside = dir / "outside.txt";
  std::ofstream(outside) << "keep";
  const std::string coreLog = fields.logPath + "/P_7_core.log";
  const std::string file = dir / "request.p";
  tool_runner::WritePRequest(file, tool_runner::MakePreCommon(fields, PartDto(false)));
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "symbolic link");
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    fs::remove(coreLog);
    if (fifo) {
      ASSERT_EQ(::mkfifo(coreLog.c_str(), 0600), 0);
    } else {
      fs::create_symlink(outside, coreLog);
    }
    result = tool_runner::RunTool(tool_runner::ToolPath("slice"), {"--p", file}, 60);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(SingleLine()["code"], 0) << Logs();
    EXPECT_EQ(jobres_test::ReadFile(outside), "keep");
    EXPECT_EQ(fifo ? fs::is_fifo(coreLog) : fs::is_symlink(coreLog), true);
  }
}

TEST_F(SliceToolTest, FloatingPartIsRefused) {
  // The box 2 mm above the platform without support: its first four layers
  // would be blank and the part would print onto nothing.
  SliceDto dto = PartDto(false);
  dto.mutable_partinfolist(0)->set_infilepath(dir / "part.slm");
  const json line = RunP(dto);
  EXPECT_EQ(line["code"], PrintedCode(-700));
  EXPECT_NE(Logs().find("above the platform"), std::string::npos) << Logs();
  EXPECT_FALSE(fs::exists(Out("P-7.slt")));
  // With its support and base down to the platform it slices.
  EXPECT_EQ(RunP(PartDto(true))["code"], 0);
}

// Lit pixels of a P1 layer image of the job package in the output folder,
// counted inside the millimetre box x0..x1, y0..y1 (0.1 mm pixels) and in
// the whole image.
std::pair<int, int> LitPixels(const std::map<std::string, std::string>& job, const std::string& layer, double x0,
                              double y0, double x1, double y1) {
  const auto it = job.find(layer);
  if (it == job.end()) return {-1, -1};
  const cv::Mat image = cv::imdecode(std::vector<uchar>(it->second.begin(), it->second.end()), cv::IMREAD_UNCHANGED);
  int inside = 0, all = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      if (!image.at<uchar>(y, x)) continue;
      ++all;
      const double cx = (x + 0.5) * 0.1, cy = (y + 0.5) * 0.1;
      if (cx > x0 && cx < x1 && cy > y0 && cy < y1) ++inside;
    }
  return {inside, all};
}

TEST_F(SliceToolTest, PartFloatingBesideAGroundedOneIsRefused) {
  // A grounded box and one 10 mm above the platform with nothing under it:
  // the job would print the second onto nothing. Each such part is named.
  WriteBoxSlm(dir / "high.slm", {28, 28, 10}, {34, 34, 12});
  SliceDto dto = PartDto(false);
  auto* high = dto.add_partinfolist();
  *high = dto.partinfolist(0);
  high->set_partname("high");
  high->set_infilepath(dir / "high.slm");
  const json line = RunP(dto);
  EXPECT_EQ(line["code"], PrintedCode(-700));
  EXPECT_NE(Logs().find("Model [1] (high): its shell 0 (12 faces) floats 10.0000 mm above the platform"),
            std::string::npos)
      << Logs();
  EXPECT_EQ(Logs().find("Model [0]"), std::string::npos);
  EXPECT_FALSE(fs::exists(Out("P-7.slt")));
  // A support under it down to the platform holds it.
  WriteBoxSlm(dir / "pillar.slm", {30, 30, 0}, {32, 32, 10});
  high->set_supportpath(dir / "pillar.slm");
  EXPECT_EQ(RunP(dto)["code"], 0) << Logs();
}

// Each connected shell must stand on something within a layer: the
// platform, another shell of any part, a support or a base.
TEST_F(SliceToolTest, EveryShellStandsOnSomething) {
  // One file holding a box on the platform and one 10 mm up (as `group`
  // writes two parts): the second shell would start in mid-air.
  core::Mesh pair = test_meshes::Box({4, 4, 0}, {10, 10, 2});
  pair.Append(test_meshes::Box({4, 4, 10}, {10, 10, 12}));
  ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWidePath((dir / "pair.slm").c_str()), pair));
  SliceDto dto = PartDto(false);
  dto.mutable_partinfolist(0)->set_infilepath(dir / "pair.slm");
  EXPECT_EQ(RunP(dto)["code"], PrintedCode(-700));
  EXPECT_NE(Logs().find("Model [0] (part): its shell 1 (12 faces) floats 10.0000 mm above the platform"),
            std::string::npos)
      << Logs();
  EXPECT_EQ(Logs().find("its shell 0"), std::string::npos) << Logs();
  EXPECT_FALSE(fs::exists(Out("P-7.slt")));
  // A part resting on another, or sunk 0.5 mm into it, stands on it.
  WriteBoxSlm(dir / "low.slm", {4, 4, 0}, {10, 10, 2});
  for (const double bottom : {2.0, 1.5}) {
    WriteBoxSlm(dir / "top.slm", {5, 5, bottom}, {9, 9, bottom + 2});
    SliceDto stacked = PartDto(false);
    stacked.mutable_partinfolist(0)->set_infilepath(dir / "low.slm");
    auto* top = stacked.add_partinfolist();
    *top = stacked.partinfolist(0);
    top->set_partname("top");
    top->set_infilepath(dir / "top.slm");
    EXPECT_EQ(RunP(stacked)["code"], 0) << bottom << Logs();
  }
}

// A "Max memory" that cannot hold a task's three layer images of 2048 x 2048
// pixels is refused, and the tool log says so.
TEST_F(SliceToolTest, MaxMemoryTooSmallForTheImagesIsNamed) {
  SliceDto dto = PartDto(true);
  SetSetting(dto, "Image resolution x", "2048");
  SetSetting(dto, "Image resolution y", "2048");
  SetSetting(dto, "Max memory", "1");
  EXPECT_EQ(RunP(dto)["code"], PrintedCode(-700));
  EXPECT_NE(Logs().find("\"Max memory\" (1 MB) is too small for the layer images"), std::string::npos) << Logs();
  EXPECT_EQ(Logs().find("the cause is in the core log"), std::string::npos) << Logs();
  EXPECT_FALSE(fs::exists(Out("P-7.slt")));
}

TEST_F(SliceToolTest, SupportsMoveWithTheirPartAndOffThePlatformAreRefused) {
  // The part, support and base of the fixture as `support` writes them: on
  // the platform, under the adapt matrix A = translation (10, 10, 0). `place`
  // moved the part by (6, 4, 0); the host passes the new adapt matrix and
  // supportMatrix = baseMatrix = A^-1, as for `place`.
  auto translation = [](double x, double y) { return std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, 0, 1}; };
  auto set = [](google::protobuf::RepeatedField<double>* field, const std::vector<double>& m) {
    field->Clear();
    for (double v : m) field->Add(v);
  };
  // The part's own file lies at A^-1 of its place on the platform.
  WriteBoxSlm(dir / "part-file.slm", {-2, -2, 2}, {14, 14, 5});
  SliceDto dto = PartDto(true);
  auto* part = dto.mutable_partinfolist(0);
  part->set_infilepath(dir / "part-file.slm");
  set(part->mutable_adaptmatrix4(), translation(16, 14));
  set(part->mutable_supportmatrix(), translation(-10, -10));
  set(part->mutable_basematrix(), translation(-10, -10));
  json line = RunP(dto);
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  const auto job = ReadArchive(Out("P-7.slt"), dir / "moved");
  // Layer 1 holds the base moved with the part: 22.4 x 22.4 mm from
  // (10.8, 8.8); layer 3 (1.25 mm) the pillar 1.6 x 1.6 mm from (20.4, 18.4),
  // under the part, which now spans (14, 12) to (30, 28). Both are filled
  // solid: a touched edge pixel is lit.
  const auto base = LitPixels(job, "S000001_P1.png", 10.7, 8.7, 33.3, 31.3);
  EXPECT_EQ(base.first, base.second);
  EXPECT_NEAR(base.second, 224 * 224, 2 * 226);
  const auto pillar = LitPixels(job, "S000003_P1.png", 20.3, 18.3, 22.1, 20.1);
  EXPECT_EQ(pillar.first, pillar.second);
  EXPECT_NEAR(pillar.second, 16 * 16, 2 * 18);
  const auto onPart = LitPixels(job, "S000006_P1.png", 14, 12, 30, 28);
  EXPECT_EQ(onPart.first, 160 * 160);

  // With the identity instead of A^-1 the supports are moved by the adapt
  // matrix a second time: the base reaches beyond the platform, and the job
  // is refused rather than printed without it.
  fs::remove_all(fields.path);
  fs::create_directories(fields.path);
  part->clear_supportmatrix();
  part->clear_basematrix();
  line = RunP(dto);
  EXPECT_EQ(line["code"], PrintedCode(-700));
  EXPECT_NE(Logs().find("The base of model [0] (part) lies outside the platform"), std::string::npos) << Logs();
  EXPECT_FALSE(fs::exists(Out("P-7.slt")));
}

TEST_F(SliceToolTest, ShellsTheWeldMakesOneSliceOnce) {
  // A box stored twice, and a box with a copy moved by 0.05 or 0.3 mm: the
  // readers' weld (0.1 x the 16 mm edges) fuses the copy into the box, whose
  // faces then come twice. They slice as that one box, the log naming what
  // the weld did.
  for (const double shift : {0.0, 0.05, 0.3}) {
    SCOPED_TRACE(shift);
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    core::Mesh twice = test_meshes::Box({8, 8, 0}, {24, 24, 3});
    twice.Append(test_meshes::Box({8 + shift, 8, 0}, {24 + shift, 24, 3}));
    const std::string path = dir / "twice.slm";
    ASSERT_TRUE(core::GLBFileHandler().Write(Utf8ToWidePath(path.c_str()), twice));
    SliceDto dto = PartDto(false);
    dto.mutable_partinfolist(0)->set_infilepath(path);
    const json line = RunP(dto);
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    EXPECT_NE(Logs().find("[Slice] Model [0] (part): the reader's weld"), std::string::npos) << Logs();
    if (shift == 0.0) EXPECT_NE(Logs().find("12 of its 24 faces then repeat others"), std::string::npos) << Logs();
    const auto job = ReadArchive(Out("P-7.slt"), dir / ("twice" + std::to_string(int(shift * 100))));
    for (const char* layer : {"S000001_P1.png", "S000006_P1.png"}) {
      const auto lit = LitPixels(job, layer, 8, 8, 24, 24);
      EXPECT_EQ(lit.first, 160 * 160) << layer;
      EXPECT_EQ(lit.second, 160 * 160) << layer;
    }
  }
}

TEST_F(SliceToolTest, SameJobAtEveryThreadCount) {
  // Every layer image, the build script with its index values, the settings
  // and the preview copies are the same whatever the number of threads.
  std::map<std::string, std::string> jobs[3], previews[3];
  const char* threads[3] = {"1", "4", "16"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(threads[k]);
    SliceDto dto = PartDto(true);
    SetSetting(dto, "Threads", threads[k]);
    const json line = RunP(dto);
    ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
    jobs[k] = ReadArchive(Out("P-7.slt"), dir / ("job-threads-" + std::to_string(k)));
    previews[k] = ReadArchive(Out("P-7-preview.zip"), dir / ("preview-threads-" + std::to_string(k)));
    // The settings echo the thread count itself.
    std::string& ini = jobs[k]["parameters.ini"];
    const size_t at = ini.find("Threads");
    ASSERT_NE(at, std::string::npos);
    ini.erase(at, ini.find('\n', at) - at);
    EXPECT_GT(jobs[k].size(), 20u);
    EXPECT_EQ(previews[k].size(), 10u);
  }
  for (int k = 1; k < 3; ++k) {
    EXPECT_TRUE(jobs[k] == jobs[0]) << threads[k];
    EXPECT_TRUE(previews[k] == previews[0]) << threads[k];
  }
}

// The id of a process that has ended.
long DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<long>(child);
}

TEST_F(SliceToolTest, WorkFilesStayInTheOutputFolderAndNeverOutliveARun) {
  // A killed run's work folder (its process gone) and a running one's.
  const std::string stale = Out(".slicework-" + std::to_string(DeadProcessId()));
  const std::string staleNamed = Out(".slicework-" + std::to_string(DeadProcessId()) + "-a1B2c3");
  const std::string live = Out(".slicework-" + std::to_string(static_cast<long>(getpid())));
  for (const std::string& folder : {stale, staleNamed, live}) {
    fs::create_directories(folder + "/P-7-unzip");
    std::ofstream(folder + "/P-7-unzip/S000001_P1.png") << "left";
  }
  // The material package is unpacked in the work folder, not in TMPDIR.
  const std::string temp = dir / "tmp";
  fs::create_directories(temp);
  const char* oldTemp = std::getenv("TMPDIR");
  const std::string savedTemp = oldTemp ? oldTemp : "";
  setenv("TMPDIR", temp.c_str(), 1);
  const json line = RunP(PartDto(true));
  const json failed = RunP([&] {
    SliceDto dto = PartDto(true);
    dto.set_techbagpath(dir / "part.slm");  // no material package: fails after slicing
    return dto;
  }());
  if (oldTemp) setenv("TMPDIR", savedTemp.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  EXPECT_EQ(failed["code"], PrintedCode(-712));
  EXPECT_TRUE(tool_runner::ListFiles(temp).empty());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(staleNamed));
  EXPECT_TRUE(fs::exists(live));
  fs::remove_all(live);
  // Only the finished job is left: the failed run wrote nothing beside it.
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7", "P-7-preview.zip", "P-7.slt"}));
}

// An attacker who can write in the output folder: a thread that watches it
// (and the folders `strike` hands to Watch) with inotify and runs `strike` on
// every new name there, until it is destroyed. Its own names end in "~atk".
class FolderAttacker {
 public:
  using Strike = std::function<void(FolderAttacker&, const std::string& folder, const std::string& name)>;
  FolderAttacker(const std::string& folder, Strike strike) : strike_(std::move(strike)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Watch(folder);
    thread_ = std::thread([this] { Loop(); });
  }
  ~FolderAttacker() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  void Watch(const std::string& folder) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd >= 0) folders_[wd] = folder;
  }
  int strikes = 0;  // read after the run, when the tool has ended

 private:
  void Loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0 || !folders_.count(event->wd)) continue;
        const std::string name = event->name;
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, "~atk") == 0) continue;
        strike_(*this, folders_[event->wd], name);
      }
    }
  }
  Strike strike_;
  int fd_ = -1;
  std::map<int, std::string> folders_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Names, sizes and checksums of every file under `folder`: victims compare
// whole.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) {
      const std::string bytes = jobres_test::ReadFile(entry.path().string());
      files[fs::relative(entry.path(), folder).string()] =
          std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
    }
  return files;
}

// Victims outside the output folder under the names the run writes in its
// work folder, which must come through any attack unchanged.
void MakeVictims(const std::string& folder) {
  fs::create_directories(folder + "/P-7-unzip");
  for (const char* name : {"parameters.ini", "buildscript.ini", "S000001_P1.png", "mpeel.pp", "P-7.slt",
                           "P-7-preview.zip", "P-7-unzip/parameters.ini", "P-7-unzip/buildscript.ini",
                           "P-7-unzip/S000001_P1.png", "victim"})
    std::ofstream(folder + "/" + name) << "victim " << name;
}

// The work folder is moved aside as soon as it appears and a link to a folder
// of victims takes its name: the run goes on in the folder it made (reached
// through its descriptor), writes nothing through the link and publishes the
// whole job.
TEST_F(SliceToolTest, WorkFolderSwappedForALinkIsNeverWrittenThrough) {
  const std::string victims = dir / "victims";
  MakeVictims(victims);
  const auto before = Snapshot(victims);
  json line;
  int strikes = 0;
  {
    FolderAttacker attacker(fields.path, [&](FolderAttacker& a, const std::string& folder, const std::string& name) {
      if (name.rfind(".slicework-", 0) != 0) return;
      const std::string path = folder + "/" + name;
      if (rename(path.c_str(), (path + ".aside~atk").c_str()) == 0 && symlink(victims.c_str(), path.c_str()) == 0)
        ++a.strikes;
    });
    line = RunP(PartDto(true));
    strikes = attacker.strikes;
  }
  ASSERT_GE(strikes, 1) << "the attacker never saw the work folder";
  EXPECT_EQ(Snapshot(victims), before);
  if (line["code"] != 0) {
    // Every folder the run made was swapped before it could hold it: the run
    // is refused, with nothing published.
    EXPECT_NE(Logs().find("was replaced as it was made"), std::string::npos) << line.dump() << Logs();
    EXPECT_FALSE(fs::exists(Out("P-7.slt")));
    return;
  }
  const auto job = ReadArchive(Out("P-7.slt"), dir / "job");
  EXPECT_EQ(job.count("buildscript.ini"), 1u);
  EXPECT_EQ(job.count("S000001_P1.png"), 1u);
}

// Inside the work folder every temporary is replaced by a link to a victim,
// or by a hard link to one, the moment it appears: the writers write through
// the descriptor they created and never publish what the name then holds, so
// no victim changes and a run that cannot keep its files fails with one line
// and no job.
TEST_F(SliceToolTest, TemporariesSwappedAfterTheirCreationAreNeverWrittenThrough) {
  for (const bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "hard links" : "symbolic links");
    const std::string victims = dir / (hard ? "hard-victims" : "soft-victims");
    MakeVictims(victims);
    const auto before = Snapshot(victims);
    json line;
    int strikes = 0;
    {
      FolderAttacker attacker(fields.path, [&](FolderAttacker& a, const std::string& folder, const std::string& name) {
        const std::string path = folder + "/" + name;
        if (name.rfind(".slicework-", 0) == 0) {
          a.Watch(path);
          return;
        }
        if (name.find(".tmp") == std::string::npos) return;
        const std::string swap = path + "~atk";
        const std::string victim = victims + "/victim";
        if ((hard ? link(victim.c_str(), swap.c_str()) : symlink(victim.c_str(), swap.c_str())) == 0 &&
            rename(swap.c_str(), path.c_str()) == 0)
          ++a.strikes;
      });
      line = RunP(PartDto(true));
      strikes = attacker.strikes;
    }
    EXPECT_GE(strikes, 1);
    EXPECT_EQ(Snapshot(victims), before);
    if (line["code"] != 0) {
      for (const char* name : {"P-7.slt", "P-7-preview.zip", "P-7"}) EXPECT_FALSE(fs::exists(Out(name))) << name;
    }
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
  }
}

// Something of the wrong kind where one of the job's outputs goes fails the
// run before anything is moved: no job package stands without its previews.
TEST_F(SliceToolTest, OutputNameTakenByTheWrongKindLeavesNoJob) {
  struct Case {
    const char* label;
    const char* name;
    bool folder;
  };
  const Case cases[] = {
      {"file named like the preview folder", "P-7", false},
      {"file named like the preview picture folder", "P-7/previewImage", false},
      {"folder named like the preview archive", "P-7-preview.zip", true},
      {"folder named like the job package", "P-7.slt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    const fs::path blocker = fs::path(fields.path) / c.name;
    fs::create_directories(c.folder ? blocker : blocker.parent_path());
    if (!c.folder) std::ofstream(blocker) << "in the way";
    fs::remove_all(fields.logPath);
    fs::create_directories(fields.logPath);
    const json line = RunP(PartDto(false));
    EXPECT_EQ(line["code"], PrintedCode(-709)) << line.dump();
    EXPECT_NE(Logs().find(blocker.string() + " is in the way of the job's"), std::string::npos) << Logs();
    EXPECT_EQ(tool_runner::ListFiles(fields.path),
              std::vector<std::string>{fs::path(c.name).begin()->string()});
    EXPECT_EQ(fs::is_directory(blocker), c.folder);
  }
  // With the way clear the same request makes the whole job.
  fs::remove_all(fields.path);
  fs::create_directories(fields.path);
  const json line = RunP(PartDto(false));
  ASSERT_EQ(line["code"], 0) << line.dump() << Logs();
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7", "P-7-preview.zip", "P-7.slt"}));
}

TEST_F(SliceToolTest, FailuresPrintOneLine) {
  WriteBoxSlm(dir / "flat.slm", {10, 10, 0}, {20, 20, 0});
  // Models the readers refuse: a coordinate that is not a number (as glTF and
  // under the program's own extension), and a JSON chunk nested 100,000 deep.
  tool_runner::WriteTetrahedronGlb(dir / "nan.glb", std::nanf(""));
  tool_runner::WriteTetrahedronGlb(dir / "nan.slm", std::nanf(""));
  tool_runner::WritePlainGlb(dir / "deep.glb", std::string(100000, '[') + std::string(100000, ']'),
                             std::string(4, '\0'));
  std::ofstream(dir / "garbage.pp") << "not a package";
  fs::create_directories(dir / "a-folder.slm");
  struct Case {
    const char* label;
    std::function<void(SliceDto&)> edit;
    int code;
  };
  const std::vector<Case> cases = {
      {"missing tech bag", [&](SliceDto& d) { d.set_techbagpath(dir / "none.pp"); }, -2},
      {"no slicer settings", [&](SliceDto& d) { d.clear_slicerconfigs(); }, -710},
      {"settings without a layer thickness",
       [&](SliceDto& d) {
         for (auto& e : *d.mutable_slicerconfigs())
           if (e.key() == "Layer thickness") e.set_value("0");
       },
       -710},
      {"unreadable tech bag", [&](SliceDto& d) { d.set_techbagpath(dir / "garbage.pp"); }, -712},
      {"support is no file", [&](SliceDto& d) { d.mutable_partinfolist(0)->set_supportpath(dir / "a-folder.slm"); },
       -711},
      {"unreadable model", [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "garbage.pp"); }, -2},
      {"glTF model with a coordinate that is not a number",
       [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "nan.glb"); }, -2},
      {"slm model with a coordinate that is not a number",
       [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "nan.slm"); }, -2},
      {"model nested 100,000 deep", [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "deep.glb"); },
       -2},
      {"missing part file (intake)", [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "x.slm"); },
       -100},
      {"nothing to slice", [&](SliceDto& d) { d.mutable_partinfolist(0)->set_infilepath(dir / "flat.slm"); }, -700},
      {"a second part beyond the platform",
       [&](SliceDto& d) {
         auto* far = d.add_partinfolist();
         *far = d.partinfolist(0);
         far->set_partname("far");
         far->set_adaptmatrix4(12, 100.0);
       },
       -700},
      {"more layers than the limit",
       [&](SliceDto& d) { SetSetting(d, "Max layer count", "5"); }, -710},
      {"layer thickness of 1e-7 mm", [&](SliceDto& d) { SetSetting(d, "Layer thickness", "1e-7"); }, -710},
      {"unknown slicing figure mode", [&](SliceDto& d) { d.set_slicingfiguremode(7); }, -100},
      {"image of 1 x 1 pixels",
       [&](SliceDto& d) {
         SetSetting(d, "Image resolution x", "1");
         SetSetting(d, "Image resolution y", "1");
       },
       -710},
      {"image of 2 x 2 pixels",
       [&](SliceDto& d) {
         SetSetting(d, "Image resolution x", "2");
         SetSetting(d, "Image resolution y", "2");
       },
       -710},
      {"image of 4 x 3 pixels",
       [&](SliceDto& d) {
         SetSetting(d, "Image resolution x", "4");
         SetSetting(d, "Image resolution y", "3");
       },
       -710},
      {"Feather of 100000 pixels", [&](SliceDto& d) { SetSetting(d, "Feather", "100000"); }, -710},
      {"negative Feather", [&](SliceDto& d) { SetSetting(d, "Feather", "-3"); }, -710},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SliceDto dto = PartDto(false);
    c.edit(dto);
    const json line = RunP(dto);
    EXPECT_EQ(line["code"], PrintedCode(c.code));
    EXPECT_EQ(line["message"], vtx::DescriptionOf(c.code));
    EXPECT_FALSE(fs::exists(Out("P-7.slt")));
    EXPECT_FALSE(fs::exists(Out("P-7-unzip")));
  }
  // Command-line failures.
  const std::string tool = tool_runner::ToolPath("slice");
  result = tool_runner::RunTool(tool, {"--p"});
  EXPECT_EQ(SingleLine()["code"], PrintedCode(-102));
  result = tool_runner::RunTool(tool, {"--x", dir / "request.p"});
  EXPECT_EQ(SingleLine()["code"], PrintedCode(-100));
  result = tool_runner::RunTool(tool, {"--p", dir / "no-request.p"});
  const json missing = SingleLine();
  EXPECT_EQ(missing["code"], PrintedCode(-100));
  EXPECT_FALSE(missing.contains("stepId"));
  EXPECT_FALSE(missing.contains("data"));
}

// A numeric setting is one number of its kind, its whole text: anything else
// (no number, a number with text after it, one beyond its range) is refused at
// intake with the setting named, and nothing is written.
TEST_F(SliceToolTest, NumericSettingsThatAreNoNumbersAreRefused) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case refused[] = {
      {"MACHINE SETTINGS", "Platform size y", "abc"},
      {"MACHINE SETTINGS", "Image resolution x", ""},
      {"MACHINE SETTINGS", "Image resolution x", "99999999999"},
      {"MACHINE SETTINGS", "Platform size x", "40mm"},
      {"MACHINE SETTINGS", "Layer thickness", "0.5.1"},
      {"MACHINE SETTINGS", "Layer thickness", "nan"},
      {"MACHINE SETTINGS", "Platform size z", "1e400"},
      {"MACHINE SETTINGS", "Compression level", "4O"},
      {"MACHINE SETTINGS", "Image resolution y", "400.5"},
      {"BASE PLATE", "Height", "x"},
      {"CURING", "Normal curing time", "2s"},
      {"PRVIEW", "Color", "255,abc,0"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
    SliceDto dto = PartDto(false);
    int index = -1;
    for (int i = 0; i < dto.slicerconfigs_size(); ++i)
      if (dto.slicerconfigs(i).section() == c.section && dto.slicerconfigs(i).key() == c.key) index = i;
    if (index < 0) {
      index = dto.slicerconfigs_size();
      auto* entry = dto.add_slicerconfigs();
      entry->set_section(c.section);
      entry->set_key(c.key);
    }
    dto.mutable_slicerconfigs(index)->set_value(c.value);
    fs::remove_all(fields.logPath);
    fs::create_directories(fields.logPath);
    const json line = RunP(dto);
    EXPECT_EQ(line["code"], 41020004) << line.dump();
    const std::string named = "slicerConfigs[" + std::to_string(index) + "].value";
    EXPECT_NE(Logs().find(named), std::string::npos) << Logs();
    EXPECT_NE(Logs().find(std::string("[") + c.section + "] \"" + c.key + "\""), std::string::npos) << Logs();
    EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());
  }
  // Blanks around a number, exponents and signs are numbers.
  SliceDto dto = PartDto(false);
  SetSetting(dto, "Platform size x", " 4e1 ");
  SetSetting(dto, "Feather", "+0");
  auto* colour = dto.add_slicerconfigs();
  colour->set_section("PRVIEW");
  colour->set_key("Color");
  colour->set_value("200, 100,50");
  const json line = RunP(dto);
  EXPECT_EQ(line["code"], 0) << line.dump() << Logs();
}

// Job files that cannot be written, as on a full disk: a file-size limit
// (binding root as well, where a read-only folder would not) below the
// slicer's archive, below one of the preview copies, between a copy's size and
// the preview archive's, or, with a material package padded to 1 MiB (copied
// into the job), between the package's size and the job package's. Every
// other file of the run is smaller, the log included. Each fails the run with
// the log naming the file (-2 for the preview files; the slicer's and the
// package's own codes), with no file of the job left.
TEST_F(SliceToolTest, UnwritableJobFilesAreIoFailures) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  // 1 mm pixels and a preview picture from the top only keep the slicer's own
  // files small, while each copy is 2560 x 1440 pixels.
  WriteBoxSlm(dir / "tall.slm", {8, 8, 0}, {24, 24, 6});
  SliceDto dto = PartDto(false);
  dto.mutable_partinfolist(0)->set_infilepath(dir / "tall.slm");
  SetSetting(dto, "Image resolution x", "40");
  SetSetting(dto, "Image resolution y", "40");
  for (auto& e : *dto.mutable_slicerconfigs())
    if (e.key() == "Direction") e.set_value("TOP");
  auto* resolution = dto.add_slicerconfigs();
  resolution->set_section("PRVIEW");
  resolution->set_key("Resolution");
  resolution->set_value("1");
  dto.set_resolutionx(1.0);
  {
    jobres_test::TechbagFiles files;
    files.config = jobres_test::ConfigText("", "[OperatingMode-1]\npeelMode=2\nnAdaptive=1\nnEdgeFlood=0\n");
    std::string padding(1 << 20, '\0');
    std::uint32_t state = 12345;
    for (char& c : padding) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    files.strategies = {{"normal.json", jobres_test::StoredOld(NormalText(true))},
                        {"motor.json", jobres_test::StoredOld(kMotorText)},
                        {"padding.bin", padding}};
    jobres_test::WriteTechbag(dir / "padded.pp", files);
  }
  SliceDto padded = dto;
  padded.set_techbagpath(dir / "padded.pp");
  const std::string log = fields.logPath + "/P_7.log";

  // The sizes of unlimited runs.
  struct Sizes {
    std::uintmax_t copy = 0, archive = 0, package = 0, log = 0;
  };
  const auto measure = [&](const SliceDto& request) {
    Sizes sizes;
    const json done = RunP(request);
    EXPECT_EQ(done["code"], 0) << done.dump() << Logs();
    for (const auto& [name, bytes] : ReadArchive(Out("P-7-preview.zip"), dir / "preview"))
      sizes.copy = std::max<std::uintmax_t>(sizes.copy, bytes.size());
    sizes.archive = fs::file_size(Out("P-7-preview.zip"));
    sizes.package = fs::file_size(Out("P-7.slt"));
    sizes.log = fs::file_size(log);
    fs::remove_all(dir / "preview");
    return sizes;
  };
  const SliceDto grounded = PartDto(false);
  const Sizes full = measure(grounded);
  const Sizes plain = measure(dto);
  const Sizes large = measure(padded);
  const std::uintmax_t techbag = fs::file_size(dir / "padded.pp");
  ASSERT_LT(2 * std::max(plain.package, plain.log), plain.copy);
  ASSERT_LT(plain.copy + plain.copy / 4, plain.archive);
  ASSERT_LT(std::max(large.archive, large.log), techbag);
  ASSERT_LT(techbag + 1000, large.package);
  ASSERT_LT(4 * full.log, full.package);

  struct Case {
    const char* what;
    const SliceDto* request;
    std::uintmax_t limit;
    int code;
    std::string logged;  // the log line's text before the file's path
    std::string file;    // the file's name, after it
  };
  const Case cases[] = {
      {"the slicer's archive", &grounded, 2 * full.log, -700, "[Slice] Mesh slicer failed: the slice archive ",
       "P-7-engine.zip was not written"},
      {"a preview copy", &dto, (std::max(plain.package, plain.log) + plain.copy) / 2, -2,
       "Failed to write the preview copy ", "_P1.png of "},
      {"the preview archive", &dto, (plain.copy + plain.archive) / 2, -2, "Failed to pack the preview archive ",
       "P-7-preview.zip"},
      {"the job package", &padded, (techbag + large.package) / 2, -709, "[Slice] Re-compress slice file failed: ",
       "P-7.slt not written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(fields.path);
    fs::create_directories(fields.path);
    fs::remove(log);
    const std::string request = dir / "request.p";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, *c.request));
    result = tool_runner::RunTool("/usr/bin/prlimit",
                                  {"--fsize=" + std::to_string(c.limit), tool_runner::ToolPath("slice"), "--p", request});
    EXPECT_EQ(result.caughtSignals, "");
    const json line = SingleLine();
    EXPECT_EQ(line["code"], PrintedCode(c.code)) << line.dump() << Logs();
    const std::string text = jobres_test::ReadFile(log);
    // Work files are named through the work folder's descriptor; the log
    // says which folder that is.
    const std::string::size_type at = text.find(c.logged);
    EXPECT_NE(text.find("[Slice] work folder " + fields.path + "/.slicework-"), std::string::npos) << text;
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(text.find(c.file, at), std::string::npos) << text.substr(at);
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{});
  }
}

}  // namespace
