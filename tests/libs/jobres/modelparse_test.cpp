#include "libs/jobres/modelparse.h"

#include <thread>

#include "libs/jobres/techbag_parse.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

std::string Parameters(const std::string& volume = "STATISTICS_Volume = 10\n", const std::string& partNum = "2",
                       const std::string& tank = "Tank = normal\n", int slices = 10) {
  std::string text =
      "[SELECTED PROFILES]\nMachine = Printer\nMaterial = Resin\nBuild strategy = Fast\nApp = Dental\n" + tank +
      "[MACHINE SETTINGS]\nLayer thickness = 0.05\nNumber of slices = " + std::to_string(slices) +
      "\nPlatform size x = 120.5\nPlatform size y = 70\nImage format = WEBP\n"
      "[STATISTICS]\nPart num = " + partNum + "\nBuild time estimation = 1234\n" + volume +
      "[BASE PLATE]\nType = footprint base\nHeight = 1.5\nOffset = 0.25\n"
      "[ACCELERATION]\nEnable = true\nAcceleration Height = 7\n";
  const std::string key = "STATISTICS_Volume";
  if (text.find(key) != std::string::npos) text.replace(text.find(key), key.size(), "Volume");
  return text;
}

std::string Script(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i)
    text += "0.05, 0, S" + std::to_string(i) + "_P1, 8, , , , , S" + std::to_string(i) + "_P4, 8, , 10\r\n";
  return text;
}

TEST(ModelParseParameters, KeyTable) {
  ConsoleCapture console;
  {
    TempDir dir;
    WriteFile(dir / "parameters.ini", Parameters());
    ModelData m;
    m.extractPath = dir.str();
    ASSERT_EQ(ModelParse::HandleParameterSlt(m), 0);
    EXPECT_EQ(m.info.buildStrategy, "Fast");
    EXPECT_EQ(m.info.layerThickness, 50);
    EXPECT_EQ(m.info.layerCount, 10);
    EXPECT_FLOAT_EQ(m.info.platformSizeX, 120.5f);
    EXPECT_EQ(m.info.partCount, 2);
    EXPECT_FLOAT_EQ(m.info.volume, 10.0f);
    EXPECT_TRUE(m.info.basePlate);
    EXPECT_FLOAT_EQ(m.info.baseOffset, 0.25f);
    EXPECT_TRUE(m.info.accelerationEnable);
    EXPECT_EQ(m.info.accelerationHeight, 7);
    EXPECT_EQ(m.info.imageSuffix, ".webp");
  }
  struct Case {
    const char* label;
    std::string text;
    int code;
  };
  const std::vector<Case> cases{
      {"no volume", Parameters(""), 80032},
      {"part num 12abc", Parameters("STATISTICS_Volume = 1\n", "12abc"), 80032},
      {"part num 3.5", Parameters("STATISTICS_Volume = 1\n", "3.5"), 80032},
      {"no tank", Parameters("STATISTICS_Volume = 1\n", "2", ""), 0},
      {"duplicate key", Parameters() + "[BASE PLATE]\nHeight = 2\n", 80032},
      {"not INI", "[SELECTED PROFILES\nMachine\n", 80032},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteFile(dir / "parameters.ini", c.text);
    ModelData m;
    m.extractPath = dir.str();
    int code = -1;
    EXPECT_NO_THROW(code = ModelParse::HandleParameterSlt(m));
    EXPECT_EQ(code, c.code);
    if (std::string(c.label) == "no volume") {
      EXPECT_EQ(m.info.printTime, 1234);  // rows 1 to 10 are stored
      EXPECT_FALSE(m.info.basePlate);     // the rest are not
    }
    if (std::string(c.label) == "no tank") {
      EXPECT_EQ(m.info.tank, "normal");
    }
  }
  TempDir empty;
  ModelData m;
  m.extractPath = empty.str();
  EXPECT_EQ(ModelParse::HandleParameterSlt(m), 80030);
}

TEST(ModelParseScript, LinesAndCounts) {
  ConsoleCapture console;
  CLayer layer;
  ASSERT_EQ(ModelParse::GetSltLayerInfo("0.05, 0, S000002_P1, 8, , , , , S000002_P4, 8, ", layer), 0);
  EXPECT_FLOAT_EQ(layer.height, 0.05f);
  EXPECT_EQ(layer.layerImage, "S000002_P1");
  EXPECT_FLOAT_EQ(layer.layerCuringTime, 8);
  EXPECT_EQ(layer.supportImage, "");
  EXPECT_EQ(layer.baseImage, "S000002_P4");
  EXPECT_FLOAT_EQ(layer.qIndex, 0);
  EXPECT_EQ(ModelParse::GetSltLayerInfo("1,2,3,7.5x,5,6,7,8,9,10", layer), 0);
  EXPECT_FLOAT_EQ(layer.layerCuringTime, 0);
  EXPECT_EQ(ModelParse::GetSltLayerInfo("1,2,3,4,5,6,7,8,9", layer), 80031);

  TempDir dir;
  ModelData m;
  m.extractPath = dir.str();
  EXPECT_EQ(ModelParse::HandlePrintScriptSlt(m), 80029);
  WriteFile(dir / "buildscript.ini", Script(120));
  m.info.layerCount = 100;
  EXPECT_EQ(ModelParse::HandlePrintScriptSlt(m), 80024);
  EXPECT_EQ(m.info.layerCount, 120);
  EXPECT_EQ(m.layers.size(), 120u);
  EXPECT_FLOAT_EQ(m.layers[5].qIndex, 10);
  WriteFile(dir / "buildscript.ini", Script(2) + "1,2,3,4,5\n");
  m.info.layerCount = 3;
  EXPECT_EQ(ModelParse::HandlePrintScriptSlt(m), 80024);
  EXPECT_EQ(m.info.layerCount, 2);
}

const std::string kNormalText = R"({"BasicStrategy":{"Thickness":50,"BaseThickness":100,"Info":{"Density":2},
  "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":2000,
  "SupportExposeTime":4000,"MotorParameters":[]}})";

std::string Techbag(const TempDir& dir, const std::string& tank, const std::string& name = "material.pp") {
  TechbagFiles files;
  files.config = ConfigText(tank, "[OperatingMode-1]\npeelMode=3\nnAdaptive=1\nnEdgeFlood=0\n");
  files.strategies = {{"normal.json", StoredOld(kNormalText)}};
  WriteTechbag(dir / name, files);
  return ReadFile(dir / name);
}

TEST(TechbagParse, ContainerAndChecks) {
  ConsoleCapture console;
  TempDir dir;
  Techbag(dir, "Pulsing_Release");
  TechbagInfo info;
  ASSERT_EQ(TechbagParse::ParseTechbag(dir / "material.pp", info), 0);
  EXPECT_EQ(info.machineNum, "M1");
  EXPECT_EQ(info.ppname, "pp1");
  EXPECT_EQ(info.tank, "Pulsing_Release");
  EXPECT_EQ(info.content.normalStrategy, StoredOld(kNormalText));
  EXPECT_TRUE(info.content.motorStrategy.empty());

  TechbagFiles files;
  files.config = ConfigText("", "");
  files.strategies = {{"normal.json", "stored"}};
  WriteTechbag(dir / "corrupt.pp", files, "normal.json");
  WriteTechbag(dir / "good.pp", files);
  WriteFile(dir / "not-archive.pp", "plain text");
  files.config = "[info]\nmachine=x\n";
  WriteTechbag(dir / "no-base-info.pp", files);
  WriteArchive(dir / "no-check.pp", {{"config.ini", ConfigText("", ""), ""}});
  struct Case {
    const char* name;
    int code;
  };
  for (const Case& c : {Case{"good.pp", 0}, Case{"corrupt.pp", 80524}, Case{"not-archive.pp", 80522},
                        Case{"missing.pp", 80521}, Case{"no-base-info.pp", 80533}, Case{"no-check.pp", 80523}}) {
    TechbagInfo out;
    EXPECT_EQ(TechbagParse::ParseTechbag(dir / c.name, out), c.code) << c.name;
  }
  EXPECT_EQ(TechbagParse::GetConfigBaseInfo("", info), 80532);
}

struct Package {
  TempDir dir;
  std::string path;
  Package(const std::string& jobTank, const std::string& packTank, const std::string& pass,
          std::vector<Entry> extra = {}, const std::string& name = "job.sltx") {
    path = dir / name;
    std::vector<Entry> entries{{"parameters.ini", Parameters("STATISTICS_Volume = 10\n", "2", jobTank), ""},
                               {"buildscript.ini", Script(10), ""},
                               {"Preview_top.png", "abc", ""},
                               {"Preview_Front_old.png", "front", ""},
                               {"S000001_P1.png", "layer", ""},
                               {"material.pp", Techbag(dir, packTank, "source.pp"), ""}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    WriteArchive(path, entries, true, pass);
  }
};

ParseConfig Config(const TempDir& base, const std::string& pass) {
  ParseConfig config;
  config.extractDir = base / "work";
  config.password = pass;
  return config;
}

TEST(ModelParsePackage, DefaultParseReadsEverything) {
  ConsoleCapture console;
  jobres::SetArchivePassphrase("pkg-pass");
  ParseConfig defaults;
  EXPECT_EQ(static_cast<int>(defaults.extractType), 39);
  EXPECT_EQ(defaults.password, "pkg-pass");
  jobres::ClearArchivePassphrase();

  Package pkg("Tank = normal\n", "", "pkg-pass");
  ModelPackage out;
  ASSERT_EQ(ModelParse::ParseModel(pkg.path, out, Config(pkg.dir, "pkg-pass")), 0);
  EXPECT_EQ(out.info.layerCount, 10);
  EXPECT_FLOAT_EQ(out.info.volume, 20.0f);  // density 2
  // B = 2: (1 x 7000) / 2 + 3000 + 8 x 2000; offset 10 x 450 + 2 x 25; other 100000.
  EXPECT_EQ(out.info.printTime, 3500 + 3000 + 16000 + 4550 + 100000);
  EXPECT_EQ(out.previewTop, "YWJj");
  EXPECT_EQ(out.previewFront, "ZnJvbnQ=");
  EXPECT_EQ(fs::path(out.techbagPath).filename(), "material.pp");
  EXPECT_EQ(fs::path(out.extractPath).filename().string().rfind(".job-", 0), 0u);
  EXPECT_FALSE(fs::exists(out.extractPath));
  EXPECT_TRUE(fs::is_empty(pkg.dir / "work"));
}

TEST(ModelParsePackage, ResultCodes) {
  ConsoleCapture console;
  struct Case {
    const char* label;
    std::string jobTank, packTank, pass, usePass;
    std::vector<Entry> extra;
    int code;
  };
  const std::vector<Case> cases{
      {"tank mismatch", "Tank = Pulsing_Release\n", "", "p", "p", {}, 80034},
      {"both pulse", "Tank = Pulsing_Release\n", "Pulsing_Release", "p", "p", {}, 0},
      {"wrong passphrase", "Tank = normal\n", "", "p", "wrong", {}, 80021},
      {"zip slip", "Tank = normal\n", "", "", "", {{"../../escaped.ini", "x", ""}}, 80021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Package pkg(c.jobTank, c.packTank, c.pass, c.extra);
    ModelPackage out;
    EXPECT_EQ(ModelParse::ParseModel(pkg.path, out, Config(pkg.dir, c.usePass)), c.code);
    EXPECT_FALSE(fs::exists(pkg.dir / "escaped.ini"));
    EXPECT_FALSE(fs::exists(out.extractPath));
  }
  Package pkg("Tank = normal\n", "", "");
  const std::string whole = ReadFile(pkg.path);
  WriteFile(pkg.dir / "cut.sltx", whole.substr(0, whole.size() * 2 / 3));
  ModelPackage cut;
  EXPECT_EQ(ModelParse::ParseModel(pkg.dir / "cut.sltx", cut, Config(pkg.dir, "")), 80021);
  EXPECT_EQ(cut.info.printTime, 0);

  ModelPackage out;
  EXPECT_EQ(ModelParse::ParseModel(pkg.dir / "missing.zip", out, Config(pkg.dir, "")), 80022);
  fs::copy_file(pkg.path, pkg.dir / "job.zip");
  EXPECT_EQ(ModelParse::ParseModel(pkg.dir / "job.zip", out, Config(pkg.dir, "")), 80020);
  fs::copy_file(pkg.path, pkg.dir / "JOB.SLTX");
  ModelPackage upper;
  EXPECT_EQ(ModelParse::ParseModel(pkg.dir / "JOB.SLTX", upper, Config(pkg.dir, "")), 0);

  // Type 32 alone: every entry, no material package step, directory removed.
  ModelPackage all;
  EXPECT_EQ(ModelParse::ParseModel(pkg.path, all, pkg.dir / "w32", RemoveAfterParse, true, ""), 0);
  EXPECT_TRUE(all.techbagPath.empty());
  EXPECT_EQ(all.info.printTime, 1234);  // as stored in the parameters
  // Without RemoveAfterParse the work directory stays, with the layer images when asked.
  ModelPackage kept;
  EXPECT_EQ(ModelParse::ParseModel(pkg.path, kept, pkg.dir / "wk", static_cast<ExtractType>(1 | 2 | 4 | 8), true, ""),
            0);
  EXPECT_TRUE(fs::exists(kept.extractPath + "/S000001_P1.png"));
}

TEST(ModelParsePackage, ConcurrentParsesOfOneNameDoNotCollide) {
  // No captured console here: a string stream is not safe for several threads,
  // the standard streams are.
  Package pkg("Tank = normal\n", "", "");
  std::vector<int> codes(4, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      ModelPackage out;
      codes[static_cast<size_t>(i)] = ModelParse::ParseModel(pkg.path, out, Config(pkg.dir, ""));
    });
  for (std::thread& t : threads) t.join();
  for (int code : codes) EXPECT_EQ(code, 0);
}

TEST(ModelParsePackage, Base64AndTank) {
  ConsoleCapture console;
  TempDir dir;
  WriteFile(dir / "img.png", "abcd");
  EXPECT_EQ(ModelParse::ImageToBase64(dir / "img.png"), "YWJjZA==");
  EXPECT_EQ(ModelParse::ImageToBase64(dir / "missing.png"), "");
  ModelPackage p;
  EXPECT_FALSE(ModelParse::IsPulseTank(p));
  p.info.tank = p.techbag.tank = "Pulsing_Release";
  EXPECT_TRUE(ModelParse::IsPulseTank(p));
}

}  // namespace
}  // namespace jobres_test
