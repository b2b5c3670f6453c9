// The convert tool end to end, through "--p" and "--args".

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/io/model_convert.h"
#include "modelConvertDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using tool_runner::RequestFields;
using tool_runner::TempDir;

const std::string kSample = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";
const std::string kCube = std::string(RESIN_TEST_DATA_DIR) + "/cube.obj";

struct ConvertCase {
  std::string input;  // part file
  uint32_t mode = 1;
  bool center = false;
};

ModelConvertDto MakeDto(const ConvertCase& c) {
  ModelConvertDto dto;
  dto.mutable_partinfo()->set_partname("part");
  dto.mutable_partinfo()->set_infilepath(c.input);
  dto.set_centerasorigin(c.center);
  dto.set_convertmode(c.mode);
  dto.set_compresslevel(11);        // stored only: the level is always 6
  dto.set_posquantizationbits(40);  // stored only: always 22 bits
  return dto;
}

json MakeJsonParams(const ConvertCase& c) {
  return {{"partInfo", {{"partName", "part"}, {"inFilePath", c.input}}},
          {"centerAsOrigin", c.center},
          {"generateHull", true},
          {"needDetection", false},
          {"convertMode", c.mode},
          {"compressLevel", 6},
          {"outputStl", 0},
          {"posQuantizationBits", 22}};
}

class ConvertToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    fields.path = dir / "out";
    // The tests put files beside the input: keep inputs out of the source tree.
    std::filesystem::copy_file(kSample, sample);
  }

  // Runs "--p" with the packed DTO; returns the tool's result.
  tool_runner::ToolResult RunP(const ModelConvertDto& dto) {
    fields.logPath = dir / "logs";
    const std::string request = dir / "request.txt";
    tool_runner::WritePRequest(request, tool_runner::MakePreCommon(fields, dto));
    return tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--p", request});
  }
  tool_runner::ToolResult RunArgs(const json& params) {
    fields.logPath = dir / "logs/convert.log";
    const std::string request = dir / "request.json";
    tool_runner::WriteArgsRequest(request, fields, params);
    return tool_runner::RunTool(tool_runner::ToolPath("convert"), {"--args", request});
  }
  std::string Out(const std::string& name) { return dir / ("out/" + name); }

  TempDir dir;
  RequestFields fields;
  const std::string sample = dir / "part.stl";
};

// The one line a run prints, parsed; fails the test when there is not exactly one.
json SingleLine(const tool_runner::ToolResult& r) {
  const auto lines = r.Lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(r.exitStatus, 0);
  return lines.empty() ? json() : json::parse(lines.front());
}

void ExpectSuccess(const json& line, const std::string& outName, const std::string& logName) {
  EXPECT_EQ(line["code"], 0);
  EXPECT_EQ(line["message"], "success");
  EXPECT_EQ(line["stepId"], "7");
  const json& data = line["data"];
  EXPECT_EQ(data["logPath"], logName);
  EXPECT_EQ(data["outFileName"], outName);
  EXPECT_EQ(data["outHullFileName"], "P-7-hull.slm");
  const json& attr = data["modelAttrDto"];
  for (const char* key : {"length", "width", "height", "totalVolume"}) {
    ASSERT_TRUE(attr.contains(key)) << key;
    EXPECT_GT(attr[key].get<double>(), 0.0) << key;
  }
}

TEST_F(ConvertToolTest, ModeOneWritesSlmAndHullThroughBothForms) {
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const ConvertCase c{sample, 1, false};
    const auto result = pForm ? RunP(MakeDto(c)) : RunArgs(MakeJsonParams(c));
    const json line = SingleLine(result);
    ExpectSuccess(line, "P-7.slm", pForm ? "P_7.log" : "convert.log");
    // The result line is compact, keys in byte order.
    EXPECT_EQ(result.Lines().front(), line.dump());
    EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7-hull.slm", "P-7.slm"}));

    // The written "slm" holds the model with its face order.
    ModelConvert::VertexMatrix V;
    ModelConvert::FaceMatrix F;
    std::string extras;
    ASSERT_EQ(ModelConvert::ReadModel(Out("P-7.slm"), V, F, extras, false, false, true), 0);
    EXPECT_EQ(F.rows(), 1920);
    EXPECT_NE(extras.find("face_index"), std::string::npos);
    // The sample crown is about 7 high.
    EXPECT_NEAR(line["data"]["modelAttrDto"]["height"].get<double>(), 7.0, 0.1);

    const std::string log = dir / (pForm ? "logs/P_7.log" : "logs/convert.log");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("|info|ALG|Model convert started|7|"), std::string::npos);
    EXPECT_NE(text.find("[convert] convert model finished"), std::string::npos);
    std::filesystem::remove_all(fields.path);
    std::filesystem::create_directory(fields.path);
  }
}

// A model with too few distinct points for a hull still converts; the result
// names no hull file, and none is written.
TEST_F(ConvertToolTest, NoHullFileForALineOfPoints) {
  const std::string line = dir / "line.stl";
  {
    std::ofstream out(line);
    out << "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 2 0 0\n"
           "endloop\nendfacet\nendsolid s\n";
  }
  const json result = SingleLine(RunArgs(MakeJsonParams({line, 1, false})));
  EXPECT_EQ(result["code"], 0);
  EXPECT_EQ(result["data"]["outHullFileName"], "");
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7.slm"}));
}

// The codec's own messages (here: a face the OBJ reader skipped) reach the
// tool log.
TEST_F(ConvertToolTest, CodecMessagesReachTheToolLog) {
  const std::string obj = dir / "part.obj";
  std::ofstream(obj) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\nf 1 2 9\n";
  const json line = SingleLine(RunP(MakeDto({obj, 1, false})));
  EXPECT_EQ(line["code"], 0) << line.dump();
  std::ifstream in(dir / "logs/P_7.log");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ObjDecoder: skipped 1 faces"), std::string::npos) << text;
}

// The conversion keeps every face of the input in its order, duplicates
// included, whatever "removeDuplication" says: the recorded "face_index" must
// keep matching the input's faces.
TEST_F(ConvertToolTest, ModeOneKeepsDuplicateFacesInInputOrder) {
  std::ifstream cubeIn(kCube);
  std::string text((std::istreambuf_iterator<char>(cubeIn)), std::istreambuf_iterator<char>());
  const size_t face = text.find("\nf ");
  ASSERT_NE(face, std::string::npos);
  const std::string firstFace = text.substr(face + 1, text.find('\n', face + 1) - face - 1);
  const std::string input = dir / "doubled.obj";
  std::ofstream(input) << text << (text.back() == '\n' ? "" : "\n") << firstFace << "\n";

  json params = MakeJsonParams({input, 1, false});
  params["removeDuplication"] = true;
  ExpectSuccess(SingleLine(RunArgs(params)), "P-7.slm", "convert.log");

  ModelConvert::VertexMatrix V0, V1;
  ModelConvert::FaceMatrix F0, F1;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(input, V0, F0, extras, false, false, false), 0);
  extras.clear();
  ASSERT_EQ(ModelConvert::ReadModel(Out("P-7.slm"), V1, F1, extras, false, false, true), 0);
  ASSERT_EQ(F0.rows(), 13);
  ASSERT_EQ(F1.rows(), F0.rows());
  // Face f of the output is face f of the input; the encoder may start the
  // face at another corner but keeps its winding.
  for (Eigen::Index f = 0; f < F0.rows(); ++f) {
    bool same = false;
    for (int shift = 0; shift < 3 && !same; ++shift) {
      same = true;
      for (int k = 0; k < 3; ++k) same = same && (V0.row(F0(f, k)) - V1.row(F1(f, (k + shift) % 3))).norm() < 1e-4;
    }
    EXPECT_TRUE(same) << "face " << f;
  }
}

TEST_F(ConvertToolTest, ModeTwoWritesStlAndLeavesFilesBesideTheInputAlone) {
  // An "slm" input made from the cube.
  const std::string slm = dir / "cube.slm";
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  ASSERT_EQ(ModelConvert::ReadModel(kCube, V, F, extras, false, false, false), 0);
  ASSERT_EQ(ModelConvert::WriteModel(slm, V, F, "", true, 6, 22, true), 0);
  // A user's file named like the work file an earlier design put beside the input.
  std::ofstream(dir / "cube_tmp.slm") << "mine";

  const json line = SingleLine(RunP(MakeDto({slm, 2, false})));
  ExpectSuccess(line, "P-7.stl", "P_7.log");
  EXPECT_DOUBLE_EQ(line["data"]["modelAttrDto"]["totalVolume"].get<double>(), 1.0);
  // No work file is left in the output folder either.
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7-hull.slm", "P-7.stl"}));
  EXPECT_EQ(std::filesystem::file_size(Out("P-7.stl")), 84u + 50u * 12u);
  std::ifstream in(dir / "cube_tmp.slm");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// The model and its hull are one set: a run that cannot publish the model
// leaves no hull, and a second run of the same job is refused while the first
// holds the job's lock.
TEST_F(ConvertToolTest, FilesArePublishedTogetherOnceAndByOneRun) {
  const ConvertCase c{sample, 1, false};
  {
    std::filesystem::create_directory(Out("P-7.slm"));  // in the model's way
    const json line = SingleLine(RunP(MakeDto(c)));
    EXPECT_EQ(line["code"], 41020009) << line;
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{"P-7.slm"});
    std::filesystem::remove(Out("P-7.slm"));
  }
  {
    tool_runner::HeldJobLock lock(fields.path, "P-7");
    ASSERT_TRUE(lock.held());
    const json line = SingleLine(RunP(MakeDto(c)));
    EXPECT_EQ(line, json({{"code", 41020009},
                          {"data", {{"logPath", "P_7.log"}}},
                          {"message", "Error when handling input or output stream"},
                          {"stepId", "7"}}));
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{".P-7.lock"});
    std::ifstream in(dir / "logs/P_7.log");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("Another run of this job"), std::string::npos);
  }
  // A FIFO at the lock's name is no lock: the run is refused, never run unlocked.
  {
    const std::string fifo = fields.path + "/.P-7.lock";
    std::filesystem::remove(fifo);  // the lock file the holder above left
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const json line = SingleLine(RunP(MakeDto(c)));
    EXPECT_EQ(line["code"], 41020009) << line;
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{".P-7.lock"});
    std::ifstream in(dir / "logs/P_7.log");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find(fifo + ", is taken by something"),
              std::string::npos);
    std::filesystem::remove(fifo);
  }
  // Once the lock is free the job runs, and its lock file goes with it.
  EXPECT_EQ(SingleLine(RunP(MakeDto(c)))["code"], 0);
  EXPECT_EQ(tool_runner::ListFiles(fields.path), (std::vector<std::string>{"P-7-hull.slm", "P-7.slm"}));
}

struct FailureCase {
  const char* name;
  ConvertCase convert;
  json expected;  // the exact line
  std::vector<std::string> files;  // what the output folder holds afterwards
};

TEST_F(ConvertToolTest, FailuresPrintExactlyOneLine) {
  const std::vector<FailureCase> cases = {
      // "slm" to STL refuses an STL input; the hull measured meanwhile is
      // not published without its model.
      {"stl input in mode 2",
       {sample, 2, false},
       {{"code", 40012002},
        {"data", {{"logPath", "P_7.log"}}},
        {"message", "Invalid parameter passed to a function"},
        {"stepId", "7"}},
       {}},
      // An unknown mode is a refused request: nothing is read or written.
      {"mode 0", {sample, 0, false}, {{"code", 41020004}, {"message", "Illegal input parameters"}}, {}},
      {"mode 3", {sample, 3, false}, {{"code", 41020004}, {"message", "Illegal input parameters"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json line = SingleLine(RunP(MakeDto(c.convert)));
    EXPECT_EQ(line, c.expected);
    EXPECT_EQ(tool_runner::ListFiles(fields.path), c.files);
    std::filesystem::remove_all(fields.path);
    std::filesystem::create_directory(fields.path);
  }
}

TEST_F(ConvertToolTest, MissingInputFile) {
  const std::string missing = dir / "missing.stl";
  // "--p" checks the part file while reading the request.
  EXPECT_EQ(SingleLine(RunP(MakeDto({missing, 1, false}))),
            json({{"code", 41020004}, {"message", "Illegal input parameters"}}));
  // "--args" does not; both tasks fail and the conversion's failure (-2) is
  // printed on every run, whichever task ends first.
  for (int run = 0; run < 4; ++run) {
    EXPECT_EQ(SingleLine(RunArgs(MakeJsonParams({missing, 1, false}))),
              json({{"code", 41020009},
                    {"data", {{"logPath", "convert.log"}}},
                    {"message", "Error when handling input or output stream"},
                    {"stepId", "7"}}));
    EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());
  }
}

// A FIFO never has an end (or, without a writer, a beginning): as the part file
// or as the request file it must give the missing-path answers, not a hang. A
// request file beyond the size cap is an illegal request, not read.
TEST_F(ConvertToolTest, FifoAsInputOrRequestFileAndHugeRequests) {
  const std::string fifo = dir / "part_fifo.stl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const json illegal = {{"code", 41020004}, {"message", "Illegal input parameters"}};
  EXPECT_EQ(SingleLine(RunP(MakeDto({fifo, 1, false}))), illegal);
  EXPECT_EQ(SingleLine(RunArgs(MakeJsonParams({fifo, 1, false}))), illegal);
  EXPECT_TRUE(tool_runner::ListFiles(fields.path).empty());

  const auto convert = tool_runner::ToolPath("convert");
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--p", fifo})), illegal);
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--p", "/dev/zero"})), illegal);
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--args", fifo})), illegal);

  const std::string huge = dir / "huge.txt";
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, (std::uintmax_t{64} << 20) + 1);  // sparse
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--p", huge})), illegal);
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--args", huge})), illegal);
}

TEST_F(ConvertToolTest, RequestErrors) {
  // A missing member of the JSON params is a refused request.
  json params = MakeJsonParams({sample, 1, false});
  params.erase("needDetection");
  EXPECT_EQ(SingleLine(RunArgs(params)), json({{"code", 41020004}, {"message", "Illegal input parameters"}}));
  // "removeDuplication" is optional.
  params = MakeJsonParams({sample, 1, false});
  params["removeDuplication"] = false;
  EXPECT_EQ(SingleLine(RunArgs(params))["code"], 0);

  const auto convert = tool_runner::ToolPath("convert");
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--x", dir / "request.json"})),
            json({{"code", 41020004}, {"message", "Illegal input parameters"}}));
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--p"})),
            json({{"code", 41020005}, {"message", "Input parameter number is invalid"}}));
  // A "--p" file that does not exist.
  EXPECT_EQ(SingleLine(tool_runner::RunTool(convert, {"--p", dir / "nothing.txt"})),
            json({{"code", 41020004}, {"message", "Illegal input parameters"}}));
}

TEST_F(ConvertToolTest, CoordinatesTheQuantiserCannotHoldAreAModelError) {
  // A binary STL of two triangles reaching +-3e38: its extent overflows single
  // precision, which once crashed the compressor while writing the hull.
  const auto stl = [&](const std::string& name, float reach) {
    std::string bytes(80, '\0');
    const uint32_t count = 2;
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    const float triangles[2][12] = {{0, 0, 1, -reach, -reach, -reach, reach, -reach, 0, 0, reach, reach},
                                    {0, 0, 1, reach, reach, reach, -reach, reach, 0, 0, -reach, -reach}};
    for (const auto& t : triangles) {
      bytes.append(reinterpret_cast<const char*>(t), 48);
      bytes.append(2, '\0');
    }
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  const std::string huge = stl("huge.stl", 3e38f);
  ASSERT_EQ(std::filesystem::file_size(huge), 184u);
  for (const bool pForm : {true, false}) {
    SCOPED_TRACE(pForm ? "--p" : "--args");
    const auto result = pForm ? RunP(MakeDto({huge, 1, false})) : RunArgs(MakeJsonParams({huge, 1, false}));
    EXPECT_EQ(result.caughtSignals, "");
    const json line = SingleLine(result);
    EXPECT_EQ(line["code"], 40012002);
    EXPECT_EQ(line["message"], "Empty or bad model");
    EXPECT_EQ(tool_runner::ListFiles(fields.path), std::vector<std::string>{});
  }
  // Coordinates of an ordinary size convert as before.
  const auto ordinary = RunP(MakeDto({stl("small.stl", 30.0f), 1, false}));
  EXPECT_EQ(SingleLine(ordinary)["code"], 0);
}

}  // namespace
