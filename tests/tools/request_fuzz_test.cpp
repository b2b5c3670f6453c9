// Malformed requests against a real tool (convert): every one must end with
// exactly one JSON result line, create no file, and end promptly.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <limits>
#include <filesystem>
#include <fstream>
#include <set>

#include "modelConvertDto.pb.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;

// A mesh that SetUp copies to part.stl, so that the requests built around it name an input that
// exists.
const std::string kSample = std::string(RESIN_TEST_DATA_DIR) + "/sample_crown.stl";

// The whole refusal line, not a part of it: Expect compares complete JSON objects, so a line that
// also carried a stepId or data key would fail the test.
const json kIllegal = {{"code", 41020004}, {"message", "Illegal input parameters"}};

// Lists folders as well as files, as full path strings below the root but without the root itself.
// A set makes the comparison independent of the order in which the directory is read. Only names
// are recorded, not contents.
std::set<std::string> AllFiles(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) files.insert(entry.path().string());
  return files;
}

// Each test builds a valid request, breaks one thing in it and hands the text to Expect, which
// runs convert on it. The helpers come in pairs for the two request forms: Dto with ValidPText for
// "--p", and Params for "--args".
class RequestFuzz : public ::testing::Test {
 protected:
  // Runs before a test's first case, so the two folders and part.stl are already in the snapshot
  // that Expect takes and never count as created by the tool.
  void SetUp() override {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_directory(dir / "logs");
    std::filesystem::copy_file(kSample, dir / "part.stl");
  }

  // The two forms read logPath differently: "--args" gets the path of a log file, "--p" gets a
  // folder. Expect therefore has two log names to ignore, one for each form.
  tool_runner::RequestFields Fields(bool args_form) const {
    tool_runner::RequestFields fields;
    fields.path = dir / "out";
    fields.logPath = args_form ? dir / "logs/convert.log" : dir / "logs";
    return fields;
  }
  // Sets the part and the convert mode only; the other fields stay at their protobuf defaults.
  ModelConvertDto Dto(const std::string& input) const {
    ModelConvertDto dto;
    dto.mutable_partinfo()->set_partname("part");
    dto.mutable_partinfo()->set_infilepath(input);
    dto.set_convertmode(1);
    return dto;
  }
  // The JSON counterpart of Dto, with the numeric members spelled out so that a test can replace a
  // single one and leave the rest acceptable.
  json Params(const std::string& input) const {
    return {{"partInfo", {{"partName", "part"}, {"inFilePath", input}}},
            {"centerAsOrigin", false},
            {"generateHull", true},
            {"needDetection", false},
            {"convertMode", 1},
            {"compressLevel", 6},
            {"outputStl", 0},
            {"posQuantizationBits", 22}};
  }
  // Serializes the request and encodes it as Base64, which is the text a "--p" file holds. Tests
  // that damage single characters start from this string.
  std::string ValidPText() const {
    return tool_runner::Base64Encode(tool_runner::MakePreCommon(Fields(false), Dto(dir / "part.stl")).SerializeAsString());
  }

  // Writes `text` as the request file, runs the tool and checks the line and
  // that nothing was created.
  void Expect(const std::string& label, const std::string& mode, const std::string& text, const json& line) {
    SCOPED_TRACE(label);
    const std::string request = dir / "request.txt";
    {
      // The inner scope closes the stream, so the text is on disk before the tool opens it. Binary
      // mode keeps NUL and other raw bytes as they are, and trunc drops the text of the previous
      // case.
      std::ofstream out(request, std::ios::binary | std::ios::trunc);
      out << text;
    }
    // Taken after the request is written, so request.txt is in both snapshots and does not show up
    // as a difference.
    auto before = AllFiles(dir.path());
    const auto start = std::chrono::steady_clock::now();
    const tool_runner::ToolResult result = tool_runner::RunTool(tool_runner::ToolPath("convert"), {mode, request});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A refused request still exits with 0; the failure is told by the code in the result line,
    // not by the process status.
    EXPECT_EQ(result.exitStatus, 0);
    // A failure line written by the fatal-signal guard hides a crash.
    EXPECT_EQ(result.caughtSignals, "");
    const auto lines = result.Lines();
    // Must stop here when the count is wrong, because lines[0] is read next. The ASSERT leaves
    // only this function, so the caller goes on to its next case.
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_EQ(json::parse(lines[0]), line);
    // Only the tool log, which names a refused parameter, may appear.
    auto after = AllFiles(dir.path());
    // Erased from both sets, because the cases of one test share the directory: a log left by an
    // earlier case is already in the first snapshot. Erasing a name that is absent does nothing.
    for (auto* files : {&before, &after}) {
      files->erase(dir / "logs/convert.log");
      files->erase(dir / "logs/P_7.log");
    }
    // Equality works both ways: a file the tool removed fails the check just as a new one does.
    EXPECT_EQ(after, before);
  }

  // GoogleTest builds a new fixture for each test, so the directory is shared by the cases of one
  // test but not between tests.
  tool_runner::TempDir dir;
};

TEST_F(RequestFuzz, MalformedParamFiles) {
  const std::string valid = ValidPText();
  // Overwriting a character keeps the length, so these texts are still a multiple of 4 long and
  // the foreign character is the only thing wrong with them.
  std::string bad_char = valid;
  bad_char[5] = '*';
  std::string space = valid;
  space[9] = ' ';
  // Gives the edit a valid request and its DTO, then packs the DTO again. The packing has to come
  // last: params holds a serialized copy, so a later change to the DTO would not reach the
  // request, and an edit made to params directly is overwritten.
  const auto with = [&](const std::function<void(PreCommon&, ModelConvertDto&)>& edit) {
    PreCommon request = tool_runner::MakePreCommon(Fields(false), Dto(dir / "part.stl"));
    ModelConvertDto dto = Dto(dir / "part.stl");
    edit(request, dto);
    request.mutable_params()->PackFrom(dto);
    return tool_runner::Base64Encode(request.SerializeAsString());
  };
  // The four characters put before the valid text keep its length a multiple of 4, so only the
  // padding is out of place; cutting one character breaks the length instead. The garbage bytes
  // need their explicit length of 5, since they start with NUL and would otherwise become an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"character outside the alphabet", bad_char},
      {"blank inside the text", space},
      {"padding in the middle", "QQ==" + valid},
      {"length not a multiple of 4", valid.substr(0, valid.size() - 1)},
      {"empty file", ""},
      {"binary garbage", std::string("\x00\xff\x10\x80\x7f", 5)},
      {"Base64 of garbage bytes", tool_runner::Base64Encode("\x0a\xff\xff\xff\x01")},
      {"line break in path", with([&](PreCommon& r, ModelConvertDto&) { r.set_path(dir / "out\nx"); })},
      {"escape in configPath", with([](PreCommon& r, ModelConvertDto&) { r.set_configpath("c\x1b[2J"); })},
      {"NUL in logPath",
       with([&](PreCommon& r, ModelConvertDto&) { r.set_logpath(dir / "logs" + std::string(1, '\0') + "x"); })},
      {"tab in stepId", with([](PreCommon& r, ModelConvertDto&) { r.set_stepid("7\t"); })},
      {"control character in the input file",
       with([&](PreCommon&, ModelConvertDto& d) { d.mutable_partinfo()->set_infilepath(dir / "part\x01.stl"); })},
      {"stepId climbing out", with([](PreCommon& r, ModelConvertDto&) { r.set_stepid("../../x"); })},
  };
  for (const auto& [label, text] : cases) Expect(label, "--p", text, kIllegal);
}

TEST_F(RequestFuzz, MalformedArgsFiles) {
  // Builds the "--args" request as a JSON value, lets the edit change it and returns the text.
  const auto request = [&](const std::function<void(json&)>& edit) {
    const tool_runner::RequestFields f = Fields(true);
    json r = {{"stepId", f.stepId},         {"processCode", f.processCode}, {"path", f.path},
              {"configPath", f.configPath}, {"logPath", f.logPath},         {"params", Params(dir / "part.stl")}};
    // The edit works on the value, before dump turns it into text. A NUL or line break put into a
    // string is thus written as a JSON escape: the file stays well-formed JSON and the refusal has
    // to come from the decoded value.
    edit(r);
    return r.dump();
  };
  // Replaces one member of params with a value of any JSON type. The value 4294967297 is 2^32 + 1,
  // so a reader that kept only the low 32 bits would see a harmless 1 instead of refusing it.
  const auto number = [&](const char* key, const json& value) {
    return request([&](json& r) { r["params"][key] = value; });
  };
  // The nesting is spliced in as text: a marker string is dumped first and its three characters,
  // quotes included, are then replaced by 100,000 opening and 100,000 closing brackets. No value
  // of that depth has to be built in the test itself.
  std::string deepParams = request([](json& r) { r["params"] = "@"; });
  deepParams.replace(deepParams.find("\"@\""), 3, std::string(100000, '[') + std::string(100000, ']'));
  // Wrong types, values outside the member's range and unsafe path texts are
  // all refused requests.
  const std::tuple<std::string, std::string, json> cases[] = {
      {"1e300", number("convertMode", 1e300), kIllegal},
      {"boolean", number("convertMode", true), kIllegal},
      {"fraction", number("compressLevel", 1.5), kIllegal},
      {"beyond 32 bits", number("outputStl", 4294967297ull), kIllegal},
      {"negative", number("posQuantizationBits", -1), kIllegal},
      {"string", number("convertMode", "1"), kIllegal},
      {"null", number("convertMode", nullptr), kIllegal},
      {"partId beyond 64 bits", request([](json& r) { r["params"]["partInfo"]["partId"] = -5; }), kIllegal},
      {"malformed JSON", "{\"stepId\": ", kIllegal},
      {"top-level number", "42", kIllegal},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), kIllegal},
      {"params nested 100,000 deep", deepParams, kIllegal},
      {"empty path", request([](json& r) { r["path"] = ""; }), kIllegal},
      {"stepId of 20,000,000 characters", request([](json& r) { r["stepId"] = std::string(20000000, '7'); }), kIllegal},
      {"log under missing folders", request([&](json& r) { r["logPath"] = dir / "logs/a/b/c/d/x.log"; }), kIllegal},
      {"unknown convertMode", number("convertMode", 7), kIllegal},
      {"singular placement",
       request([](json& r) { r["params"]["partInfo"]["adaptMatrix4"] = std::vector<double>(16, 1.0); }), kIllegal},
      {"empty object", "{}", kIllegal},
      {"NUL in path", request([&](json& r) { r["path"] = dir / "out" + std::string(1, '\0'); }), kIllegal},
      {"line break in logPath", request([&](json& r) { r["logPath"] = dir / "logs/x\n.log"; }), kIllegal},
      {"control character in the input file",
       request([&](json& r) { r["params"]["partInfo"]["inFilePath"] = dir / "part\x7f.stl"; }), kIllegal},
  };
  for (const auto& [label, text, line] : cases) Expect(label, "--args", text, line);
}

}  // namespace

// Every tool, fed requests that are broken in the ways a host or a damaged
// file can break them, answers with exactly one JSON line carrying a failure
// code, and ends promptly.
TEST(RequestFuzzAllTools, BrokenRequestsGiveOneFailureLine) {
  const char* tools[] = {"support", "place",    "slice",  "straighten", "repair",     "repairinfo", "hollow",
                         "punchhole", "settag", "printability", "split", "group", "mirrorcopy", "convert"};
  tool_runner::TempDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  // Never created, so a tool that accepts everything else in a request still has to fail on its
  // part.
  const std::string missing = std::string(dir / "missing.stl");
  // The last case names the part under both partInfo and partInfoList, so the same text serves a
  // tool that reads either key.
  const std::pair<std::string, std::string> argsCases[] = {
      {"empty file", ""},
      {"not JSON", "{\"stepId\": \"1\", "},
      {"JSON array", "[1, 2, 3]"},
      {"params missing", "{\"stepId\":\"1\",\"processCode\":\"F\",\"path\":\"" + out + "\",\"configPath\":\"\",\"logPath\":\"" +
                             std::string(dir / "f.log") + "\"}"},
      {"params of the wrong type",
       "{\"stepId\":\"1\",\"processCode\":\"F\",\"path\":\"" + out + "\",\"configPath\":\"\",\"logPath\":\"" +
           std::string(dir / "f.log") + "\",\"params\":[true,\"x\",{\"partInfo\":7}]}"},
      {"part file missing",
       "{\"stepId\":\"1\",\"processCode\":\"F\",\"path\":\"" + out + "\",\"configPath\":\"\",\"logPath\":\"" +
           std::string(dir / "f.log") + "\",\"params\":{\"partInfo\":{\"partName\":\"p\",\"inFilePath\":\"" + missing +
           "\"},\"partInfoList\":[{\"partName\":\"p\",\"inFilePath\":\"" + missing + "\"}]}}"},
  };
  // Requests every tool must refuse at intake, never by a signal or by a run
  // that claims unbounded memory.
  const auto common = [&](const std::string& stepId, const std::string& path, const std::string& params) {
    // Pastes its arguments into the text without escaping. That lets params be any raw text, but
    // stepId and path must not contain quotes or backslashes.
    return "{\"stepId\":\"" + stepId + "\",\"processCode\":\"F\",\"path\":\"" + path +
           "\",\"configPath\":\"\",\"logPath\":\"" + std::string(dir / "f.log") + "\",\"params\":" + params + "}";
  };
  const std::string part = "{\"partName\":\"p\",\"inFilePath\":\"" + missing + "\"}";
  std::string manyParts = "[";
  // Puts a comma before every part but the first, which gives a well-formed array of 1001 equal
  // entries.
  for (int i = 0; i < 1001; ++i) manyParts += (i ? "," : "") + part;
  manyParts += "]";
  // Sixteen ones make four equal rows, so the determinant is 0 and the matrix has no inverse.
  const std::string singular = "{\"partName\":\"p\",\"inFilePath\":\"" + missing +
                               "\",\"adaptMatrix4\":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}";
  const std::pair<std::string, std::string> hostileCases[] = {
      {"params nested 100,000 deep", common("1", out, std::string(100000, '[') + std::string(100000, ']'))},
      {"empty path", common("1", "", "{}")},
      {"stepId of 100,000 characters", common(std::string(100000, '7'), out, "{}")},
      {"1001 parts", common("1", out, "{\"partInfo\":" + part + ",\"partInfoList\":" + manyParts + "}")},
      {"singular placement", common("1", out, "{\"partInfo\":" + singular + ",\"partInfoList\":[" + singular + "]}")},
  };
  const std::pair<std::string, std::string> pCases[] = {
      {"empty file", ""},
      {"binary garbage", std::string("\x00\xff\x10\x80\x7f", 5)},
      {"Base64 of garbage bytes", tool_runner::Base64Encode("\x0a\xff\xff\xff\x01\x12\x03")},
  };
  const std::string request = dir / "request.txt";
  // Looser than the fixture's Expect: it asks for a failure code but not for a particular one, and
  // does not look at the files. Its ASSERTs return from the lambda only, so the loops below carry
  // on with the next case.
  const auto check = [&](const std::string& tool, const std::string& mode, const std::string& label,
                         const std::string& text) {
    SCOPED_TRACE(tool + " " + mode + " " + label);
    {
      std::ofstream file(request, std::ios::binary | std::ios::trunc);
      file << text;
    }
    const auto start = std::chrono::steady_clock::now();
    const tool_runner::ToolResult result = tool_runner::RunTool(tool_runner::ToolPath(tool), {mode, request});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_EQ(result.caughtSignals, "");
    const auto lines = result.Lines();
    ASSERT_EQ(lines.size(), 1u) << result.out;
    // With exceptions turned off, text that is not JSON yields a discarded value instead of a
    // throw. That value is not an object, so the next check fails and prints the line.
    const json line = json::parse(lines[0], nullptr, false);
    ASSERT_TRUE(line.is_object()) << lines[0];
    // The default of 0 makes a line without any code fail too, just like one that reports success.
    EXPECT_NE(line.value("code", 0), 0) << lines[0];
  };
  // Each tool present gets 6 + 5 + 3 = 14 runs, so all 14 tools together make 196.
  for (const char* tool : tools) {
    // A tool whose binary is not there is passed over, and the others are still tested.
    if (!std::filesystem::exists(tool_runner::ToolPath(tool))) continue;
    for (const auto& [label, text] : argsCases) check(tool, "--args", label, text);
    for (const auto& [label, text] : hostileCases) check(tool, "--args", label, text);
    for (const auto& [label, text] : pCases) check(tool, "--p", label, text);
  }
}

// A FIFO under a mesh name is refused at once by the intake, whatever its
// extension, instead of blocking the reader for ever.
TEST(RequestFuzzFiles, FifoPartFileIsRefusedPromptly) {
  tool_runner::TempDir dir;
  std::filesystem::create_directory(dir / "out");
  for (const char* name : {"part.stl", "part.slm", "part.obj"}) {
    SCOPED_TRACE(name);
    const std::string fifo = dir / name;
    // Nothing here opens the FIFO for writing, so a plain blocking open for reading would wait
    // without end. The ASSERT matters because without the FIFO the path would merely be missing,
    // which is a different case.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const json request = {{"stepId", "1"},
                          {"processCode", "F"},
                          {"path", dir / "out"},
                          {"configPath", ""},
                          {"logPath", dir / "f.log"},
                          {"params", {{"partInfo", {{"partName", "p"}, {"inFilePath", fifo}}},
                                      {"checkSelfIntersectShell", false},
                                      {"checkIntersectionShip", false},
                                      {"fastParse", true}}}};
    const std::string file = dir / "request.json";
    // The temporary stream closes at the end of the statement, so the request is complete before
    // the tool starts. Opening it also empties the file, which replaces the request of the
    // previous extension.
    std::ofstream(file) << request.dump();
    const auto start = std::chrono::steady_clock::now();
    const auto result = tool_runner::RunTool(tool_runner::ToolPath("repairinfo"), {"--args", file});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.caughtSignals, "");
    const auto lines = result.Lines();
    ASSERT_EQ(lines.size(), 1u) << result.out;
    const json line = json::parse(lines[0]);
    EXPECT_EQ(line["code"], 41020004) << lines[0];  // refused at intake
  }
}

// Binary STL files whose header and body disagree, or whose triangles say
// nothing: each run of the reading tools ends in one result line.
TEST(RequestFuzzFiles, MalformedBinaryStlGivesOneResultLine) {
  tool_runner::TempDir dir;
  std::filesystem::create_directory(dir / "out");
  // Builds 80 header bytes, a 4-byte count and 50 bytes per triangle. The count and the number of
  // triangles written are separate arguments, so they can disagree: binary(1000, 2, 1.0f) is 84 +
  // 2 * 50 = 184 bytes long but announces 50,084. A header of 'x' does not begin with "solid", the
  // word that opens a text STL.
  auto binary = [](uint32_t count, std::size_t triangles, float value) {
    std::string bytes(80, 'x');
    // Copied in the machine's own byte order, which matches the format's little-endian numbers on
    // a little-endian host.
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (std::size_t t = 0; t < triangles; ++t) {
      // Twelve floats are the normal and three corners. All get the same value, so the corners of
      // a triangle coincide and it has no area.
      for (int k = 0; k < 12; ++k) bytes.append(reinterpret_cast<const char*>(&value), 4);
      // The two attribute bytes that bring the record from 48 to 50 bytes.
      bytes.append(2, '\0');
    }
    return bytes;
  };
  // The largest count, 4,294,967,295, announces about 215 GB of triangles over a body of 50 bytes,
  // so a reader that reserved memory from the header alone would ask for far more than the file
  // can fill. The 40-byte file ends before the count field, which starts at byte 80.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"header only", binary(0, 0, 0)},
      {"count beyond the body", binary(1000, 2, 1.0f)},
      {"largest count, short body", binary(0xFFFFFFFFu, 1, 1.0f)},
      {"body beyond the count", binary(1, 3, 1.0f)},
      {"every corner the same point", binary(4, 4, 2.0f)},
      {"infinite coordinates", binary(2, 2, std::numeric_limits<float>::infinity())},
      {"shorter than a header", std::string(40, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string part = dir / "part.stl";
    // Written once per case and closed at the end of the statement; both tools below are then
    // pointed at this same path.
    std::ofstream(part, std::ios::binary | std::ios::trunc) << c.bytes;
    for (const char* tool : {"repairinfo", "repair"}) {
      SCOPED_TRACE(tool);
      json params = {{"partInfo", {{"partName", "p"}, {"inFilePath", part}}}};
      // Only repairinfo is given these three switches; the request for repair carries just the
      // part.
      if (std::string(tool) == "repairinfo") {
        params["checkSelfIntersectShell"] = false;
        params["checkIntersectionShip"] = false;
        params["fastParse"] = true;
      }
      const json request = {{"stepId", "1"}, {"processCode", "F"}, {"path", dir / "out"},
                            {"configPath", ""}, {"logPath", dir / "f.log"}, {"params", params}};
      const std::string file = dir / "request.json";
      std::ofstream(file, std::ios::trunc) << request.dump();
      const auto start = std::chrono::steady_clock::now();
      const auto result = tool_runner::RunTool(tool_runner::ToolPath(tool), {"--args", file});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
      EXPECT_EQ(result.caughtSignals, "");
      const auto lines = result.Lines();
      ASSERT_EQ(lines.size(), 1u) << result.out;
      const json line = json::parse(lines[0], nullptr, false);
      // Success and failure are both accepted here, since the cases range from an empty mesh to a
      // truncated one. What counts is a single JSON object with a code and no caught signal.
      EXPECT_TRUE(line.is_object() && line.contains("code")) << lines[0];
    }
  }
}
