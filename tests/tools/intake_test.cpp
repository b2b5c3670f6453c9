// The request intake of all fourteen tools, run as subprocesses through "--p"
// and "--args": name and path fields that could reach outside their folders,
// log paths that are no plain log file, missing and mistyped fields, an
// unwritable log folder and the memory budget. Every refusal is one line with
// 41020004 (or 41020009 for a log that cannot be written), promptly, and names
// its cause in the log when a log can be written.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include <google/protobuf/util/json_util.h>

#include "marchingHollowDto.pb.h"
#include "meshScaffoldSupportDto.pb.h"
#include "modelConvertDto.pb.h"
#include "modelCopyDto.pb.h"
#include "modelGroup.pb.h"
#include "modelSplitDto.pb.h"
#include "placeModelDto.pb.h"
#include "printabilityDto.pb.h"
#include "punchDto.pb.h"
#include "repairDto.pb.h"
#include "repairParseDto.pb.h"
#include "setTagDto.pb.h"
#include "sliceDto.pb.h"
#include "straightenDto.pb.h"
#include "core/io/model_convert.h"
#include "tool_runner.h"
#include "tests/common/sanitizer.h"
#include "tests/tools/support/support_settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSample = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
const json kIllegal = {{"code", 41020004}, {"message", "Illegal input parameters"}};
const json kIoError = {{"code", 41020009}, {"message", "Error when handling input or output stream"}};

// A tool, its parameter message and the key its part (or part list) sits under.
struct Tool {
  std::string name;
  std::function<std::unique_ptr<google::protobuf::Message>()> message;
  std::string partKey;
  bool partList;
  bool argsForm;  // split reads only "--p"
  // Members its JSON form reads before the part.
  json before = json::object();
};

template <typename M>
std::function<std::unique_ptr<google::protobuf::Message>()> Make() {
  return [] { return std::make_unique<M>(); };
}

const std::vector<Tool>& Tools() {
  static const std::vector<Tool> tools = {
      {"support", Make<MeshScaffoldSupportDto>(), "partInfoList", true, true},
      {"place", Make<PlaceModelDto>(), "partInfoList", true, true},
      {"slice", Make<SliceDto>(), "partInfoList", true, true},
      {"straighten", Make<StraightenDto>(), "partInfo", false, true},
      {"repair", Make<RepairDto>(), "partInfo", false, true},
      {"repairinfo", Make<RepairParseDto>(), "partInfo", false, true},
      {"hollow", Make<MarchingHollowDto>(), "partInfo", false, true},
      {"punchhole", Make<PunchDto>(), "partInfo", false, true},
      {"settag", Make<SetTagDto>(), "partInfo", false, true},
      {"printability", Make<PrintabilityDto>(), "partInfo", false, true},
      {"split", Make<ModelSplitDto>(), "partInfo", false, false},
      {"group", Make<ModelGroupDto>(), "partInfoList", true, true},
      {"mirrorcopy", Make<ModelCopyDto>(), "partInfoList", true, true},
      {"convert", Make<ModelConvertDto>(), "partInfo", false, true},
  };
  return tools;
}

const Tool& ToolNamed(const std::string& name) {
  for (const Tool& tool : Tools())
    if (tool.name == name) return tool;
  throw std::invalid_argument(name);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A log line refusing a request field whose name ends in `field`.
bool NamesField(const std::string& log, const std::string& field) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::string::size_type at = line.find("Illegal request field: ");
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + 23);
    const std::string::size_type end = rest.find(' ');
    const std::string name = rest.substr(0, end);
    if (name.size() >= field.size() && name.compare(name.size() - field.size(), field.size(), field) == 0) return true;
  }
  return false;
}

std::vector<double> Identity16() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"in", "out", "out/a", "out/a/b", "logs"}) fs::create_directory(dir / folder);
    fs::copy_file(kSample, mesh);
  }

  struct Run {
    tool_runner::ToolResult result;
    std::string log;  // the tool log's text (empty when none was written)
  };

  // Runs `tool` on `params` in the given form (the "--p" parameters are the
  // message's JSON form) with the request's log at `logPath` ("--args": the
  // file; "--p": the folder, file P_7.log).
  // `addressLimit` (bytes, 0 for none) runs the tool under prlimit --as.
  Run RunRequest(const Tool& tool, bool argsForm, const json& params, std::string logPath = {},
                 std::uint64_t addressLimit = 0) {
    tool_runner::RequestFields fields;
    fields.processCode = "P";
    fields.stepId = "7";
    fields.path = dir / "out";
    const std::string request = dir / "request.txt";
    std::string logFile;
    if (argsForm) {
      fields.logPath = logPath.empty() ? dir / "logs/run.log" : logPath;
      logFile = fields.logPath;
      tool_runner::WriteArgsRequest(request, fields, params);
    } else {
      fields.logPath = logPath.empty() ? dir / "logs" : logPath;
      logFile = fields.logPath + "/P_7.log";
      std::unique_ptr<google::protobuf::Message> message = tool.message();
      const auto status = google::protobuf::util::JsonStringToMessage(params.dump(), message.get());
      EXPECT_TRUE(status.ok()) << status.ToString() << " " << params.dump();
      tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, *message));
    }
    Run run;
    std::string binary = tool_runner::ToolPath(tool.name);
    std::vector<std::string> args = {argsForm ? "--args" : "--p", request};
    if (addressLimit > 0) {
      args.insert(args.begin(), {"--as=" + std::to_string(addressLimit), binary});
      binary = "/usr/bin/prlimit";
    }
    run.result = tool_runner::RunTool(binary, args, 60);
    struct stat info {};
    if (::lstat(logFile.c_str(), &info) == 0 && S_ISREG(info.st_mode)) run.log = ReadText(logFile);
    return run;
  }

  // One result line equal to `line`, in time and without a caught signal.
  static void ExpectLine(const Run& run, const json& line) {
    EXPECT_FALSE(run.result.timedOut);
    EXPECT_EQ(run.result.caughtSignals, "");
    const auto lines = run.result.Lines();
    ASSERT_EQ(lines.size(), 1u) << run.result.out;
    EXPECT_EQ(json::parse(lines[0], nullptr, false), line) << lines[0];
  }

  json Part(const json& extra = json::object()) const {
    json part = {{"partName", "p"}, {"inFilePath", mesh}};
    part.update(extra);
    return part;
  }

  // The tool's sparse parameters holding `part` under its key.
  json WithPart(const Tool& tool, const json& part, bool argsForm) const {
    json params = argsForm ? tool.before : json::object();
    if (tool.name == "group") params.update({{"isGroup", true}, {"outputPartPath", dir / "out/a/b"}});
    params[tool.partKey] = tool.partList ? json::array({part}) : part;
    return params;
  }

  bool AnyFileNamed(const std::string& fragment) const {
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.path().filename().string().find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  tool_runner::TempDir dir;
  const std::string mesh = dir / "in/part.stl";
};

// Hostile texts for a name component and for a path.
const char* const kBadNames[] = {"sub/../../../ESCAPED", "..", "...", ".hidden", "-rf", "a\nb", "a\x01" "b", "a\x7f" "b"};
const char* const kBadPaths[] = {"a\nb", "a\x01" "b", "a\x7f" "b"};

TEST_F(Intake, NameAndPathFieldsAreOneComponentWithoutControlCharacters) {
  struct Row {
    std::string tool;
    bool argsForm;
    std::string field;  // named in the log
    std::function<json(const std::string& bad)> params;
    bool name;  // a name component rather than a path
  };
  std::vector<Row> rows;
  // The part's model type becomes part of output names (mirrorcopy's copies);
  // every tool reads it through the shared part reader.
  for (const Tool& tool : Tools()) {
    for (const bool argsForm : {true, false}) {
      if (argsForm && !tool.argsForm) continue;
      rows.push_back({tool.name, argsForm, "modelType",
                      [this, &tool, argsForm](const std::string& bad) {
                        return WithPart(tool, Part({{"modelType", bad}}), argsForm);
                      },
                      true});
    }
  }
  const std::string out = dir / "out/a/b";
  for (const bool argsForm : {true, false}) {
    rows.push_back({"mirrorcopy", argsForm, "outputPartPath",
                    [this](const std::string& bad) {
                      return json{{"partInfoList", {Part()}}, {"axis", 0}, {"outputPartPath", bad}};
                    },
                    false});
    rows.push_back({"group", argsForm, "outputPartPath",
                    [this](const std::string& bad) {
                      return json{{"isGroup", true}, {"outputPartPath", bad}, {"partInfoList", {Part()}}};
                    },
                    false});
    rows.push_back({"group", argsForm, argsForm ? "ungroupFileList[0]" : "ungroupLists[0]",
                    [this, out, argsForm](const std::string& bad) {
                      return json{{"isGroup", false},
                                  {"outputPartPath", out},
                                  {"partInfoList", {Part()}},
                                  {argsForm ? "ungroupFileList" : "ungroupLists", {bad}}};
                    },
                    false});
    rows.push_back({"punchhole", argsForm, "subPath",
                    [this, argsForm](const std::string& bad) {
                      json params = {{"partInfo", Part()},
                                     {"opModels", {{{"modelIndex", 0}, {"subInfoList", {{{"subPath", bad}}}}}}}};
                      if (argsForm) {
                        params.update({{"isTryPunchThrough", false},
                                       {"topExtension", 1},
                                       {"reservePlug", false},
                                       {"holePlugOffset", 0}});
                      }
                      return params;
                    },
                    false});
    rows.push_back({"settag", argsForm, argsForm ? "ImgTag.path" : "imgTag.path",
                    [this, argsForm](const std::string& bad) {
                      json tag = {{"convex", true}, {"density", 1}, {"path", bad}, {"scaleRatio", 1}, {"thickness", 1}};
                      return json{{"partInfo", Part()},
                                  {argsForm ? "tag_type" : "tagType", 1},
                                  {"tmMatrix", Identity16()},
                                  {"ttMatrix", Identity16()},
                                  {argsForm ? "ImgTag" : "imgTag", tag}};
                    },
                    false});
  }
  rows.push_back({"split", false, "outputPartPaths[0]",
                  [this](const std::string& bad) { return json{{"partInfo", Part()}, {"outputPartPaths", {bad}}}; },
                  false});
  rows.push_back({"slice", false, "techBagPath",
                  [this](const std::string& bad) { return json{{"partInfoList", {Part()}}, {"techBagPath", bad}}; },
                  false});
  rows.push_back({"hollow", false, "crystalModel",
                  [this](const std::string& bad) {
                    return json{{"partInfo", Part()}, {"crystalFilling", {{"crystalModel", bad}}}};
                  },
                  false});

  for (const Row& row : rows) {
    if (!fs::exists(tool_runner::ToolPath(row.tool))) continue;
    const std::vector<const char*> values(row.name ? std::begin(kBadNames) : std::begin(kBadPaths),
                                          row.name ? std::end(kBadNames) : std::end(kBadPaths));
    for (const char* bad : values) {
      SCOPED_TRACE(row.tool + (row.argsForm ? " --args " : " --p ") + row.field + " = " + json(bad).dump());
      const Run run = RunRequest(ToolNamed(row.tool), row.argsForm, row.params(bad));
      ExpectLine(run, kIllegal);
      EXPECT_TRUE(NamesField(run.log, row.field)) << run.log;
      EXPECT_FALSE(AnyFileNamed("ESCAPED"));
      EXPECT_TRUE(tool_runner::ListFiles(dir / "out/a/b").empty());
    }
  }
}

// A log path that is a FIFO, a symbolic link or a hard link to a file outside
// the log folder, a device, or the part's own mesh: every tool refuses with
// one line at once, without opening it, and leaves the file as it was.
TEST_F(Intake, LogPathsThatAreNoPlainLogFileAreRefused) {
  const std::string outside = dir / "in/keep.txt";
  std::ofstream(outside) << "keep me";
  const std::string meshBytes = ReadText(mesh);
  const bool root = geteuid() == 0;
  for (const Tool& tool : Tools()) {
    if (!fs::exists(tool_runner::ToolPath(tool.name))) continue;
    for (const bool argsForm : {true, false}) {
      if (argsForm && !tool.argsForm) continue;
      const json params = WithPart(tool, Part(), argsForm);
      const std::string logFile = argsForm ? dir / "logs/run.log" : dir / "logs/P_7.log";
      {
        SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p") + " FIFO");
        ASSERT_EQ(mkfifo(logFile.c_str(), 0600), 0);
        ExpectLine(RunRequest(tool, argsForm, params), kIllegal);
        fs::remove(logFile);
      }
      {
        SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p") + " symbolic link");
        fs::create_symlink(outside, logFile);
        ExpectLine(RunRequest(tool, argsForm, params), kIllegal);
        EXPECT_EQ(ReadText(outside), "keep me");
        fs::remove(logFile);
      }
      {
        SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p") + " hard link");
        fs::create_hard_link(outside, logFile);
        ExpectLine(RunRequest(tool, argsForm, params), kIllegal);
        EXPECT_EQ(ReadText(outside), "keep me");
        fs::remove(logFile);
      }
      if (root) {
        // A character device like /dev/null (1, 3): opening it for writing
        // would succeed and log into nothing.
        SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p") + " device");
        ASSERT_EQ(::mknod(logFile.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ExpectLine(RunRequest(tool, argsForm, params), kIllegal);
        fs::remove(logFile);
      }
      if (argsForm) {
        SCOPED_TRACE(tool.name + " --args the part's mesh");
        ExpectLine(RunRequest(tool, argsForm, params, mesh), kIllegal);
        EXPECT_EQ(ReadText(mesh), meshBytes);
      }
    }
  }
}

// Symbolic links planted at every temporary name a writer could have derived
// from its process id (the next 2,000 ids) for each output of the run: the
// run writes the same files as without them, and the file the links point to,
// outside the folder, keeps its bytes.
TEST_F(Intake, LinksAtTemporaryNamesAreNeverWrittenThrough) {
  const std::string victim = dir / "in/victim.txt";
  std::ofstream(victim) << "victim";
  const std::string out = dir / "out";
  const json convert = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                        {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                        {"outputStl", 0},         {"posQuantizationBits", 22}};
  // Repair and mirrorcopy read the model convert writes.
  const std::string slm = dir / "in/part.slm";
  const json repair = {{"partInfo", Part({{"inFilePath", slm}})},
                       {"fixHoles", true},
                       {"removeIntersectShells", true},
                       {"removeNoiseShells", true},
                       {"removeSmallShells", true},
                       {"reorientNormal", true},
                       {"repairNonConnected", false},
                       {"repairSmoothing", false},
                       {"smoothingTime", 0.5},
                       {"smoothingNbIterations", 2.9},
                       {"nonConnectedFacesThreshold", true}};
  const json mirrorcopy = {
      {"partInfoList", {Part({{"inFilePath", slm}, {"modelType", "model"}})}}, {"axis", 0}, {"outputPartPath", out}};
  const std::pair<const char*, json> rows[] = {{"convert", convert}, {"repair", repair}, {"mirrorcopy", mirrorcopy}};
  for (const auto& [name, params] : rows) {
    SCOPED_TRACE(name);
    const Tool& tool = ToolNamed(name);
    fs::remove_all(out);
    fs::create_directory(out);
    const Run clean = RunRequest(tool, true, params);
    ASSERT_EQ(clean.result.Lines().size(), 1u) << clean.result.out;
    ASSERT_EQ(json::parse(clean.result.Lines()[0])["code"], 0) << clean.result.out << clean.log;
    const std::vector<std::string> written = tool_runner::ListFiles(out);
    if (!fs::exists(slm)) fs::copy_file(out + "/P-7.slm", slm);
    fs::remove_all(out);
    fs::create_directory(out);
    ASSERT_GT(tool_runner::PlantTemporaryLinks(out, written, victim), 0u);
    const Run run = RunRequest(tool, true, params);
    ASSERT_EQ(run.result.Lines().size(), 1u) << run.result.out;
    EXPECT_EQ(json::parse(run.result.Lines()[0])["code"], 0) << run.result.out << run.log;
    EXPECT_EQ(tool_runner::ListNonLinks(out), written);
    EXPECT_EQ(ReadText(victim), "victim");
  }
}

// A FIFO under a mesh name: refused at intake by every tool in both forms,
// never opened (opening one for reading blocks until a writer comes).
TEST_F(Intake, FifoPartFilesAreRefused) {
  const std::string fifo = dir / "in/fifo.stl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Tool& tool : Tools()) {
    if (!fs::exists(tool_runner::ToolPath(tool.name))) continue;
    for (const bool argsForm : {true, false}) {
      if (argsForm && !tool.argsForm) continue;
      SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p"));
      const Run run = RunRequest(tool, argsForm, WithPart(tool, Part({{"inFilePath", fifo}}), argsForm));
      ExpectLine(run, kIllegal);
      EXPECT_NE(run.log.find("inFilePath"), std::string::npos) << run.log;
    }
  }
}

// A missing or mistyped field of each tool is refused naming it in the log.
TEST_F(Intake, MissingAndMistypedFieldsAreNamed) {
  struct Row {
    std::string tool;
    bool argsForm;
    std::string field;
    json params;
  };
  const json part = Part();
  const json support = {{"partInfoList", {part}}, {"meshAreaInternalSupportSpacing", "3"}};
  json printability = {{"partInfo", part}};
  for (const char* key : {"detectOverResolutionSwitch", "detectSharpEdgesSwitch", "basintrapSwitch",
                          "sectionalMutationsSwitch", "superSolidBodySwitch", "thicknessSwitch"}) {
    printability[key] = false;
  }
  for (const char* key : {"detectOverResolutionAngleThPlane", "detectOverResolutionAngleThTilt",
                          "detectOverResolutionPrinterRes", "detectSharpEdgesAngleThresholdForTiltEdge",
                          "basintrapFilter", "basintrapResolution", "basintrapStepZ", "sectionalMutationDelta",
                          "superSolidBodyAreaTh", "superSolidBodyDelta", "superSolidBodyResolution",
                          "superSolidBodyStepZ"}) {
    printability[key] = 1;
  }
  const std::vector<Row> rows = {
      {"convert", true, "posQuantizationBits",
       {{"partInfo", part}, {"centerAsOrigin", false}, {"generateHull", true}, {"needDetection", false},
        {"convertMode", 1}, {"compressLevel", 6}, {"outputStl", 0}}},
      {"hollow", true, "thickness", {{"partInfo", part}, {"quality", 1}}},
      {"repair", true, "fixHoles", {{"partInfo", part}}},
      {"repair", true, "adaptMatrix4", {{"partInfo", Part({{"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0}}})}}},
      {"repair", false, "adaptMatrix4", {{"partInfo", Part({{"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0}}})}}},
      {"printability", true, "thicknessThicknessTh", printability},
      {"support", true, "meshAreaInternalSupportSpacing", support},
      {"place", true, "platformSizeX", {{"partInfoList", {part}}}},
      {"straighten", true, "generateFile", {{"partInfo", part}}},
      {"repairinfo", true, "fastParse", {{"partInfo", part}}},
      {"repairinfo", false, "partInfo.inFilePath", {{"partInfo", Part({{"inFilePath", dir / "in/none.stl"}})}}},
      {"split", false, "partInfo.inFilePath", {{"partInfo", Part({{"inFilePath", dir / "in/none.stl"}})}}},
      {"group", true, "isGroup", {{"partInfoList", {part}}}},
      {"mirrorcopy", true, "axis", {{"partInfoList", {part}}}},
      {"punchhole", true, "topExtension", {{"partInfo", part}, {"isTryPunchThrough", false}}},
      {"settag", true, "tag_type", {{"partInfo", part}}},
      {"slice", true, "partInfoList", {{"partInfoList", 3}}},
  };
  for (const Row& row : rows) {
    if (!fs::exists(tool_runner::ToolPath(row.tool))) continue;
    SCOPED_TRACE(row.tool + (row.argsForm ? " --args " : " --p ") + row.field);
    const Run run = RunRequest(ToolNamed(row.tool), row.argsForm, row.params);
    ExpectLine(run, kIllegal);
    EXPECT_TRUE(NamesField(run.log, row.field)) << run.log;
  }
  // A request file that does not exist is refused as well (no log can name it).
  for (const char* tool : {"split", "repairinfo", "group"}) {
    SCOPED_TRACE(tool);
    const auto result = tool_runner::RunTool(tool_runner::ToolPath(tool), {"--p", dir / "absent.txt"}, 60);
    ASSERT_EQ(result.Lines().size(), 1u) << result.out;
    EXPECT_EQ(json::parse(result.Lines()[0]), kIllegal);
  }
}

// A placement written row by row carries its translation in the bottom row:
// every tool refuses it in both forms, naming the matrix; a bottom row off
// 0 0 0 1 by rounding only (an inverse computed in floating point) is no
// such refusal.
TEST_F(Intake, PlacementsWithoutTheAffineBottomRowAreRefused) {
  const std::vector<double> rowByRow = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 5, 0, 0, 0, 1};
  const std::vector<double> projective = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};
  const std::vector<double> rounded = {1, 0, 0, 1e-17, 0, 1, 0, -1e-17, 0, 0, 1, 0, 10, 20, 5, 1 + 1e-15};
  for (const Tool& tool : Tools()) {
    for (const bool argsForm : {true, false}) {
      if (argsForm && !tool.argsForm) continue;
      for (const char* field : {"adaptMatrix4", "supportMatrix"}) {
        for (const auto& matrix : {rowByRow, projective}) {
          SCOPED_TRACE(tool.name + (argsForm ? " --args " : " --p ") + field + " " + json(matrix).dump());
          const Run run = RunRequest(tool, argsForm, WithPart(tool, Part({{field, matrix}}), argsForm));
          ExpectLine(run, kIllegal);
          EXPECT_TRUE(NamesField(run.log, std::string(field))) << run.log;
          EXPECT_NE(run.log.find("bottom row 0 0 0 1"), std::string::npos) << run.log;
        }
      }
      SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p") + " rounded");
      const Run run = RunRequest(tool, argsForm, WithPart(tool, Part({{"adaptMatrix4", rounded}}), argsForm));
      EXPECT_EQ(run.log.find("bottom row"), std::string::npos) << run.log;
    }
  }
  // slice's own support matrices go through the same check.
  const Run run = RunRequest(ToolNamed("slice"), false,
                             {{"partInfoList", {Part()}}, {"supportsInfo", {{"supportPath", mesh}, {"basePath", mesh}, {"shellPath", mesh}, {"supportMatrix", rowByRow}}}});
  ExpectLine(run, kIllegal);
  EXPECT_TRUE(NamesField(run.log, "supportsInfo.supportMatrix")) << run.log;
}

// Keys no tool reads (a typo, a guessed name) are named in the log one by one,
// at every level of the request, and the run goes on as without them.
TEST_F(Intake, UnknownArgsKeysAreNamedInTheLog) {
  json params = {{"partInfo", Part({{"id", 3}})},
                 {"centreAsOrigin", true},
                 {"centerAsOrigin", false},
                 {"generateHull", false},
                 {"needDetection", false},
                 {"convertMode", 1},
                 {"compressLevel", 6},
                 {"outputStl", 0},
                 {"posQuantizationBits", 22}};
  tool_runner::RequestFields fields;
  fields.processCode = "P";
  fields.stepId = "7";
  fields.path = dir / "out";
  fields.logPath = dir / "logs/run.log";
  tool_runner::WriteArgsRequest(dir / "request.txt", fields, params);
  json request = json::parse(ReadText(dir / "request.txt"));
  request["logFolder"] = dir / "logs";
  std::ofstream(dir / "request.txt") << request.dump();
  const auto result = tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--args", dir / "request.txt"}, 60);
  ASSERT_EQ(result.Lines().size(), 1u) << result.out;
  EXPECT_EQ(json::parse(result.Lines()[0]).value("code", -1), 0) << result.out;
  const std::string log = ReadText(dir / "logs/run.log");
  for (const char* name : {"logFolder", "params.centreAsOrigin", "params.partInfo.id"}) {
    EXPECT_NE(log.find(std::string("Request key \"") + name + "\" is not read by this tool"), std::string::npos)
        << name << "\n" << log;
  }
  EXPECT_EQ(log.find("Request key \"params.centerAsOrigin\""), std::string::npos) << log;
  EXPECT_EQ(log.find("Request key \"params.partInfo.partName\""), std::string::npos) << log;
}

// A log folder the tool cannot write to is an I/O error, not an exception.
TEST_F(Intake, UnwritableLogFolderIsAnIoError) {
  const std::string folder = dir / "logs/locked";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  const bool root = geteuid() == 0;
  if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "runs as root without setpriv";
  for (const char* name : {"convert", "repairinfo", "support"}) {
    const Tool& tool = ToolNamed(name);
    for (const bool argsForm : {true, false}) {
      SCOPED_TRACE(tool.name + (argsForm ? " --args" : " --p"));
      const json params = WithPart(tool, Part(), argsForm);
      const std::string request = dir / "request.txt";
      tool_runner::RequestFields fields;
      fields.processCode = "P";
      fields.path = dir / "out";
      fields.logPath = argsForm ? folder + "/run.log" : folder;
      if (argsForm) {
        tool_runner::WriteArgsRequest(request, fields, params);
      } else {
        std::unique_ptr<google::protobuf::Message> message = tool.message();
        ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(params.dump(), message.get()).ok());
        tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, *message));
      }
      ::chmod(request.c_str(), 0644);
      std::vector<std::string> args = {argsForm ? "--args" : "--p", request};
      std::string binary = tool_runner::ToolPath(tool.name);
      if (root) {
        // The folder's mode binds only a user without root's override.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", binary});
        binary = "/usr/bin/setpriv";
      }
      const auto result = tool_runner::RunTool(binary, args, 60);
      ASSERT_EQ(result.Lines().size(), 1u) << result.out << result.err;
      EXPECT_EQ(json::parse(result.Lines()[0]), kIoError);
      EXPECT_TRUE(tool_runner::ListFiles(folder).empty());
    }
  }
}

// An output folder the tool cannot write to is an I/O error naming the file,
// not a codec error.
TEST_F(Intake, UnwritableOutputFolderIsAnIoError) {
  if (geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "runs as root without setpriv";
  const std::string out = dir / "out/locked";
  fs::create_directory(out);
  ::chmod(out.c_str(), 0555);
  ::chmod((dir / "logs").c_str(), 0777);
  tool_runner::RequestFields fields;
  fields.processCode = "P";
  fields.path = out;
  fields.logPath = dir / "logs/run.log";
  const json params = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                       {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                       {"outputStl", 0},         {"posQuantizationBits", 22}};
  const std::string request = dir / "request.json";
  tool_runner::WriteArgsRequest(request, fields, params);
  std::vector<std::string> args = {"--args", request};
  std::string binary = tool_runner::ToolPath("convert");
  if (geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", binary});
    binary = "/usr/bin/setpriv";
  }
  const auto result = tool_runner::RunTool(binary, args, 60);
  ASSERT_EQ(result.Lines().size(), 1u) << result.out << result.err;
  const json line = json::parse(result.Lines()[0]);
  EXPECT_EQ(line["code"], 41020009) << line.dump();
  EXPECT_NE(ReadText(dir / "logs/run.log").find(out), std::string::npos);
  EXPECT_TRUE(tool_runner::ListFiles(out).empty());
}

// A request whose files need more memory than the budget is refused before
// any is read, naming the budget.
TEST_F(Intake, RequestsBeyondTheMemoryBudgetAreRefused) {
  const Tool& tool = ToolNamed("convert");
  const json params = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                       {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                       {"outputStl", 0},         {"posQuantizationBits", 22}};
  ::setenv("RESIN_MAX_MEMORY_MB", "16", 1);
  const Run refused = RunRequest(tool, true, params);
  ::unsetenv("RESIN_MAX_MEMORY_MB");
  ExpectLine(refused, kIllegal);
  EXPECT_NE(refused.log.find("RESIN_MAX_MEMORY_MB"), std::string::npos) << refused.log;
  EXPECT_TRUE(tool_runner::ListFiles(dir / "out").size() <= 2u);  // the nested test folders only

  // The default budget takes the same request.
  const Run run = RunRequest(tool, true, params);
  ASSERT_EQ(run.result.Lines().size(), 1u);
  EXPECT_EQ(json::parse(run.result.Lines()[0])["code"], 0) << run.result.out;
}

// A limit setting that is no whole number from 1 up is refused, the line in
// the log naming the variable, rather than ignored for the default.
TEST_F(Intake, OutOfRangeLimitSettingsAreRefused) {
  const Tool& tool = ToolNamed("convert");
  const json params = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                       {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                       {"outputStl", 0},         {"posQuantizationBits", 22}};
  const std::pair<const char*, const char*> settings[] = {
      {"RESIN_MAX_MEMORY_MB", "0"},       {"RESIN_MAX_MEMORY_MB", "-1"},      {"RESIN_MAX_MEMORY_MB", "abc"},
      {"RESIN_MAX_PARTS", "0"},           {"RESIN_MAX_PARTS", "-5"},          {"RESIN_ARCHIVE_MAX_BYTES", "0"},
      {"RESIN_ARCHIVE_MAX_ENTRIES", "-1"}, {"RESIN_MAX_DECODE_FACTOR", "1e3"}};
  for (const auto& [variable, value] : settings) {
    SCOPED_TRACE(std::string(variable) + "=" + value);
    ::setenv(variable, value, 1);
    const Run run = RunRequest(tool, true, params);
    ::unsetenv(variable);
    ExpectLine(run, kIllegal);
    EXPECT_NE(run.log.find(std::string(variable) + "=\"" + value + "\""), std::string::npos) << run.log;
  }
}

// Reading a part whose JSON holds a list of sixty million numbers (120 MB of
// text) in 2 GiB of address space, where the same part without the list
// converts. As an unknown top-level member the list is never parsed into a
// tree, and the part converts; in the part's extras, which are kept, the tree
// does not fit, and the run ends with a failure line from the run itself (its
// log names the allocation failure), never with the signal guard's.
TEST_F(Intake, RunningOutOfMemoryIsAFailureLineNotASignal) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
  ModelConvert::VertexMatrix V(4, 3);
  V << 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10;
  ModelConvert::FaceMatrix F(4, 3);
  F << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  const std::string small = dir / "in/small.slm", part = dir / "in/part.slm";
  ASSERT_EQ(ModelConvert::WriteModel(small, V, F, R"({"pad":[]})", false, 6, 22, true), 0);
  std::string list = "[0";
  list.reserve(120'000'000);
  for (int i = 1; i < 60'000'000; ++i) list += ",0";
  list += ']';
  // The small part with the list put in place of `marker` in its JSON chunk,
  // the chunk lengths set again.
  auto write_part = [&](const std::string& marker, const std::string& replacement) {
    const std::string image = ReadText(small);
    std::uint32_t json_length = 0;
    std::memcpy(&json_length, image.data() + 12, 4);
    std::string text = image.substr(20, json_length);
    const std::string::size_type at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, marker.size(), replacement);
    text.resize((text.size() + 3) / 4 * 4, ' ');
    const std::string bin = image.substr(20 + json_length);
    const std::uint32_t lengths[2] = {static_cast<std::uint32_t>(20 + text.size() + bin.size()),
                                      static_cast<std::uint32_t>(text.size())};
    std::string out = image.substr(0, 8);
    out.append(reinterpret_cast<const char*>(lengths), 8);
    out += "JSON" + text + bin;
    std::ofstream(part, std::ios::binary) << out;
  };
  struct Case {
    const char* what;
    std::string marker, replacement;  // empty: the small part itself
    bool converts;
  };
  const Case cases[] = {{"small part", "", "", true},
                        {"list as a top-level member", R"("asset":)", "\"pad\":" + list + ",\n  \"asset\":", true},
                        {"list in the extras", R"("pad":[])", "\"pad\":" + list, false}};
  const json params = {{"centerAsOrigin", false}, {"generateHull", false}, {"needDetection", false},
                       {"convertMode", 1},        {"compressLevel", 6},    {"outputStl", 0},
                       {"posQuantizationBits", 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.marker.empty()) {
      fs::copy_file(small, part, fs::copy_options::overwrite_existing);
    } else {
      write_part(c.marker, c.replacement);
    }
    json request = params;
    request["partInfo"] = Part({{"inFilePath", part}});
    tool_runner::RequestFields fields;
    fields.path = dir / "out";
    fields.logPath = dir / "logs/run.log";
    const std::string file = dir / "request.json";
    tool_runner::WriteArgsRequest(file, fields, request);
    const tool_runner::ToolResult result = tool_runner::RunTool(
        "/usr/bin/prlimit", {"--as=" + std::to_string(2ull << 30), tool_runner::ToolPath("convert"), "--args", file},
        120);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.caughtSignals, "");
    const auto lines = result.Lines();
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const json line = json::parse(lines[0]);
    const std::string log = ReadText(dir / "logs/run.log");
    if (c.converts) {
      EXPECT_EQ(line["code"], 0) << lines[0] << log;
    } else {
      EXPECT_EQ(line["code"], 41020002) << lines[0];
      EXPECT_NE(log.find("std::bad_alloc"), std::string::npos) << log;
    }
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
  }
}

// The demo's requests (on the sample part itself) under address-space limits
// from 150 to 600 MiB. Worker threads that could not be created would end the
// run inside the thread pool; the intake sizes the pool to what the limit
// leaves, down to no worker at all, and logs the count. Every run succeeds
// with one line, and writes the bytes (and the result line) of the same run
// without a limit, on every core.
TEST_F(Intake, AddressSpaceLimitsSizeTheThreadsInsteadOfEndingTheRun) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory alone exceeds the address-space cap";
  const json convert = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                        {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                        {"outputStl", 0},         {"posQuantizationBits", 22}};
  // The later steps read the converted part, as in the demo.
  const Run converted = RunRequest(ToolNamed("convert"), true, convert);
  ASSERT_EQ(converted.result.Lines().size(), 1u) << converted.result.out;
  ASSERT_EQ(json::parse(converted.result.Lines()[0])["code"], 0) << converted.log;
  const std::string slm = dir / "in/part.slm";
  fs::rename(dir / "out/P-7.slm", slm);
  const auto Converted = [&](const json& extra) {
    json part = Part({{"inFilePath", slm}});
    part.update(extra);
    return part;
  };
  const json identity = Identity16();
  const json placed = Converted({{"adaptMatrix4", identity}});
  json printability = {{"partInfo", placed}};
  for (const char* key : {"basintrapSwitch", "thicknessSwitch", "detectOverResolutionSwitch", "detectSharpEdgesSwitch",
                          "sectionalMutationsSwitch", "superSolidBodySwitch"}) {
    printability[key] = true;
  }
  printability.update({{"basintrapFilter", 1.0}, {"basintrapResolution", 0.1}, {"basintrapStepZ", 0.1},
                       {"thicknessThicknessTh", 0.5}, {"detectOverResolutionAngleThPlane", 30.0},
                       {"detectOverResolutionAngleThTilt", 10.0}, {"detectOverResolutionPrinterRes", 0.05},
                       {"detectSharpEdgesAngleThresholdForTiltEdge", 45}, {"sectionalMutationDelta", 1.0},
                       {"superSolidBodyAreaTh", 1.0}, {"superSolidBodyDelta", 1.0},
                       {"superSolidBodyResolution", 0.1}, {"superSolidBodyStepZ", 0.1}});
  // The demo's support settings, the part moved to the platform's middle and lifted 5 mm.
  json support = support_settings::Standard();
  support.update({{"meshAreaParallelTimes", 4},
                  {"arcShell",
                   {{"arcDistToLeftEdge", 2}, {"arcDistToRightEdge", 2}, {"arcDistToTop", 2}, {"arcDistToBottom", 0},
                    {"shellWallThickness", 1}, {"meshSideDistanceToShell", 1}, {"meshTopDistanceToShell", 1},
                    {"segments", 20}}}});
  support["partInfoList"] = {Converted({{"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 60, 34, 5, 1}}})};
  const std::vector<std::pair<std::string, json>> requests = {
      {"convert", convert},
      {"repairinfo",
       {{"partInfo", Converted(json::object())}, {"fastParse", false}, {"checkSelfIntersectShell", true},
        {"checkIntersectionShip", false}}},
      {"repair",
       {{"partInfo", placed}, {"fixHoles", true}, {"removeNoiseShells", true}, {"removeSmallShells", true},
        {"removeIntersectShells", true}, {"reorientNormal", true}, {"repairNonConnected", false},
        {"repairSmoothing", false}, {"smoothingTime", 0}, {"smoothingNbIterations", 0},
        {"nonConnectedFacesThreshold", 0}}},
      {"straighten",
       {{"partInfo", placed}, {"generateFile", false}, {"transformMatAtServer", false}, {"rotationX", 0},
        {"rotationY", 0}, {"precisionXY", 0.05}, {"platformX", 40}, {"platformY", 40}, {"platformZ", 20},
        {"modelPostrue", 7}}},
      {"printability", printability},
      {"hollow", {{"partInfo", placed}, {"thickness", 1.5}, {"quality", 1}}},
      {"support", support},
      {"mirrorcopy",
       {{"partInfoList", {Converted({{"modelType", "model"}, {"adaptMatrix4", identity}})}},
        {"axis", 0},
        {"outputPartPath", dir / "out"}}},
      {"group",
       {{"partInfoList",
         {placed, Converted({{"partName", "q"}, {"adaptMatrix4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 15, 0, 0, 1}}})}},
        {"isGroup", true}, {"ungroupFileList", json::array()}, {"outputPartPath", dir / "out"}}},
      {"place",
       {{"partInfoList", {Converted({{"partId", 1}, {"adaptMatrix4", identity}})}}, {"platformSizeX", 40},
        {"platformSizeY", 40}, {"platformSizeZ", 20}, {"edgeDistance", 5}, {"partSpacing", 2},
        {"zRotation", false}, {"enableQuickMode", false}, {"generateFile", false}, {"resolution", 0.1},
        {"suspensionHeight", 0}}},
  };
  // The written files by name, with the result line (which names them).
  const auto written = [&](const Run& run) {
    std::map<std::string, std::string> files;
    for (const std::string& file : tool_runner::ListFiles(dir / "out")) files[file] = ReadText(dir / ("out/" + file));
    const auto lines = run.result.Lines();
    if (lines.size() == 1) files["result line"] = lines[0];
    return files;
  };
  for (const auto& [name, params] : requests) {
    if (!fs::exists(tool_runner::ToolPath(name))) continue;
    // The same request without a limit, on every core.
    std::map<std::string, std::string> unlimited;
    for (const int mib : {0, 150, 200, 250, 300, 400, 600}) {
      SCOPED_TRACE(name + " under " + std::to_string(mib) + " MiB");
      fs::remove_all(dir / "out");
      fs::create_directory(dir / "out");
      fs::remove(dir / "logs/run.log");
      const Run run = RunRequest(ToolNamed(name), true, params, {}, std::uint64_t(mib) << 20);
      if (mib == 0) {
        unlimited = written(run);
        continue;
      }
      EXPECT_FALSE(run.result.timedOut);
      EXPECT_EQ(run.result.caughtSignals, "") << run.log;
      const auto lines = run.result.Lines();
      ASSERT_EQ(lines.size(), 1u) << run.result.out << run.result.err;
      EXPECT_EQ(json::parse(lines[0], nullptr, false)["code"], 0) << lines[0] << run.log;
      EXPECT_NE(run.log.find("[Intake] Address-space limit of " + std::to_string(mib) + " MiB: "), std::string::npos)
          << run.log;
      const auto files = written(run);
      EXPECT_EQ(files.size(), unlimited.size());
      for (const auto& [file, bytes] : unlimited) {
        const auto same = files.find(file);
        EXPECT_TRUE(same != files.end() && same->second == bytes) << file << " differs from the unlimited run's";
      }
    }
  }
}

// A full disk, simulated by a file-size limit (writes past it fail with EFBIG
// as on a full disk, for root as well): a cut log and an output that cannot
// be written are each an I/O failure line with nothing left in the output
// folder, never a success or a run ended by SIGXFSZ; a failed output is named
// in the log.
TEST_F(Intake, AFullDiskIsAnIoFailure) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit not installed";
  const json params = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                       {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                       {"outputStl", 0},         {"posQuantizationBits", 22}};
  struct Case {
    const char* what;
    int limit;  // bytes a file may have
    bool logsOutput;  // the log names the output that failed
  };
  // The sample's log takes about 2.5 kB, its model about 16 kB.
  const Case cases[] = {{"the log is cut", 1500, false}, {"the model cannot be written", 8000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tool_runner::RequestFields fields;
    fields.path = dir / "out";
    fields.logPath = dir / "logs/run.log";
    const std::string file = dir / "request.json";
    tool_runner::WriteArgsRequest(file, fields, params);
    const tool_runner::ToolResult result = tool_runner::RunTool(
        "/usr/bin/prlimit", {"--fsize=" + std::to_string(c.limit), tool_runner::ToolPath("convert"), "--args", file},
        60);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.caughtSignals, "");
    const auto lines = result.Lines();
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const json line = json::parse(lines[0]);
    EXPECT_EQ(line["code"], kIoError["code"]) << lines[0];
    EXPECT_EQ(line["message"], kIoError["message"]) << lines[0];
    EXPECT_TRUE(tool_runner::ListFiles(dir / "out").size() <= 2u);  // the nested test folders only
    if (c.logsOutput) {
      const std::string log = ReadText(dir / "logs/run.log");
      EXPECT_NE(log.find("Error writing to glb file " + std::string(dir / "out")), std::string::npos) << log;
    }
  }
}

// A log path that names the run's own model: published, the model would
// replace the log. Refused with the log kept and no model written.
TEST_F(Intake, ALogPathNamingTheModelIsRefused) {
  const json params = {{"partInfo", Part()},  {"centerAsOrigin", false}, {"generateHull", true},
                       {"needDetection", false}, {"convertMode", 1},      {"compressLevel", 6},
                       {"outputStl", 0},         {"posQuantizationBits", 22}};
  tool_runner::RequestFields fields;
  fields.path = dir / "out";
  fields.logPath = dir / "out/P-7.slm";
  fs::remove_all(fields.path);
  fs::create_directories(fields.path);
  const std::string file = dir / "request.json";
  tool_runner::WriteArgsRequest(file, fields, params);
  const tool_runner::ToolResult result = tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--args", file}, 60);
  const auto lines = result.Lines();
  ASSERT_EQ(lines.size(), 1u) << result.out;
  EXPECT_EQ(json::parse(lines[0])["code"], 41020004) << lines[0];
  EXPECT_EQ(tool_runner::ListFiles(dir / "out"), std::vector<std::string>{"P-7.slm"});
  EXPECT_NE(ReadText(dir / "out/P-7.slm").find("The log path names an output of this run"), std::string::npos);
}

// A binary glTF part is estimated by the counts its JSON chunk states, not by
// its size: under a 100 MiB budget a tetrahedron with 3 MB of extras converts,
// while a file claiming ten million points is refused before it is read.
TEST_F(Intake, PartsAreEstimatedByTheirStatedCounts) {
  ModelConvert::VertexMatrix V(4, 3);
  V << 0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 10;
  ModelConvert::FaceMatrix F(4, 3);
  F << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  const std::string padded = dir / "in/padded.slm", claiming = dir / "in/claiming.slm";
  ASSERT_EQ(ModelConvert::WriteModel(padded, V, F, json{{"pad", std::string(3'000'000, 'x')}}.dump(), false, 6, 22,
                                     true),
            0);
  {
    // The same tetrahedron with its position count raised in the JSON text,
    // in the room of the line's indentation so that the chunk lengths stay.
    ASSERT_EQ(ModelConvert::WriteModel(claiming, V, F, "", false, 6, 22, true), 0);
    std::string image = ReadText(claiming);
    const std::string::size_type at = image.find("      \"count\": 4,");
    ASSERT_NE(at, std::string::npos);
    image.replace(at, 17, "\"count\":10000000,");
    std::ofstream(claiming, std::ios::binary) << image;
  }
  const Tool& tool = ToolNamed("convert");
  const json params = {{"centerAsOrigin", false}, {"generateHull", false}, {"needDetection", false},
                       {"convertMode", 1},        {"compressLevel", 6},    {"outputStl", 0},
                       {"posQuantizationBits", 22}};
  ::setenv("RESIN_MAX_MEMORY_MB", "100", 1);
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "padded" : "claiming");
    json request = params;
    request["partInfo"] = Part({{"inFilePath", fits ? padded : claiming}});
    const Run run = RunRequest(tool, true, request);
    ASSERT_EQ(run.result.Lines().size(), 1u) << run.result.out;
    const json line = json::parse(run.result.Lines()[0]);
    if (fits) {
      EXPECT_EQ(line["code"], 0) << line.dump() << run.log;
    } else {
      EXPECT_EQ(line, kIllegal);
      EXPECT_NE(run.log.find("more than the memory budget of 100 MiB"), std::string::npos) << run.log;
    }
  }
  ::unsetenv("RESIN_MAX_MEMORY_MB");
}

}  // namespace
