// End-to-end tests of the run frame through the test tool's real command line.
#include <gtest/gtest.h>

#include <algorithm>

#include <iterator>

#include <fstream>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frame_test_support.h"

namespace {

using frame_test::Exists;
using frame_test::Lines;
using frame_test::ReadFile;
using frame_test::RunProcess;
using frame_test::SplitFields;
using frame_test::WriteFile;

// The tool runs as a process of its own, because its exit status, its death by a signal and its
// complete standard output can only be judged from outside.
const std::string kTool = FRAME_TEST_TOOL;

// One scratch world per run: a work directory, a log directory and a part file.
struct World {
  // Must remain the first member: the paths below are built from it, in the order of declaration.
  frame_test::ScratchDir dir;
  std::string work = dir / "work";
  std::string logs = dir / "logs";
  std::string mesh = dir / "part.stl";
  // The name the tool derives from process code P1 and step id S1, so it has to change together
  // with the ids in Request.
  std::string logFile = logs + "/P1_S1.log";

  // The folders must exist before the tool starts, since a request whose log folder lies in a
  // missing folder is refused. The part file is an ASCII STL without facets.
  World() {
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(logs);
    WriteFile(mesh, "solid part\nendsolid part\n");
  }

  // The part name is also the instruction to the test tool: names such as "throw", "segv" or
  // "error:-601" choose what happens in the run.
  protobuf::pre::common::PartInfo Part(const std::string& name) const {
    protobuf::pre::common::PartInfo part;
    part.set_partname(name);
    part.set_infilepath(mesh);
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix stored in rows of four, so this
    // adds the 16 values of the identity.
    for (int i = 0; i < 16; ++i) part.add_adaptmatrix4(i % 5 == 0 ? 1.0 : 0.0);
    return part;
  }

  PreCommon Request(const std::string& name) const {
    return frame_test::MakeRequest("S1", "P1", work, logs, Part(name));
  }

  // Writes request.txt anew on each call, so one World holds one such request at a time. The
  // suffix follows the encoded text.
  std::string ParamFile(const PreCommon& request, const std::string& suffix = "") const {
    const std::string file = dir / "request.txt";
    WriteFile(file, frame_test::EncodeRequest(request) + suffix);
    return file;
  }
  std::string ParamFile(const std::string& name) const { return ParamFile(Request(name)); }

  // Unlike in Request, logPath names the log file itself, so these runs write args.log and not
  // P1_S1.log.
  nlohmann::json ArgsJson(const std::string& name) const {
    return {{"stepId", "S1"},
            {"processCode", "P1"},
            {"path", work},
            {"configPath", ""},
            {"logPath", logs + "/args.log"},
            {"params", {{"partInfo", {{"partName", name}, {"inFilePath", mesh}}}}}};
  }
  // Writes the text as given, without checking it, so it also serves for malformed JSON and for
  // the --p case with bytes that are no message.
  std::string ArgsFile(const std::string& text) const {
    const std::string file = dir / "request.json";
    WriteFile(file, text);
    return file;
  }
};

// The profile travels in the environment, which leaves the command line exactly as a caller of the
// real tool would write it.
frame_test::ProcessResult RunFrameTool(const std::string& profile, const std::vector<std::string>& args) {
  return RunProcess(kTool, args, {{"FRAME_TEST_PROFILE", profile}});
}

struct FrameCase {
  std::string label;
  std::string profile;
  // A function, because the paths exist only once the loop has made the World for this case.
  std::function<std::vector<std::string>(const World&)> args;
  std::string line;  // the exact result line, without its line break
  // Failure is told by the line and not by the status: the support rows expect 0 even for errors
  // and signals, while the punchhole rows, which all fail, expect 255.
  int status;
  // The log appears once the common fields are accepted. A bad processCode leaves none, but params
  // of a wrong type are refused with the log already there.
  bool toolLog;  // whether logs/P1_S1.log exists afterwards
};

TEST(FrameworkToolFrame, CommandLinesPrintExactlyOneResultLine) {
  // The line carries the log's file name without its folder, which is why one fixed text fits
  // every scratch world.
  const std::string ok_data = R"("data":{"logPath":"P1_S1.log","part":"ok"})";
  // The line for an exception or fatal signal in the run itself. It differs from got_exception
  // below, used for failures in Init, by the added data and stepId.
  const std::string exception_line =
      R"({"code":41020002,"data":{"logPath":"P1_S1.log"},"message":"Got exception","stepId":"S1"})";
  const std::string illegal = R"({"code":41020004,"message":"Illegal input parameters"})";
  const std::string got_exception = R"({"code":41020002,"message":"Got exception"})";

  // How far the tool got shows in the line: failures up to and including Init give code and
  // message alone, failures in the run add the stepId, and some profiles add data with the log
  // name. The first string of a row is its label in a failure message, the second the profile.
  const std::vector<FrameCase> cases = {
      {"no arguments", "support", [](const World&) { return std::vector<std::string>{}; },
       R"({"code":41020005,"message":"Input parameter number is invalid"})", 0, false},
      {"mode word only", "support", [](const World&) { return std::vector<std::string>{"--p"}; },
       R"({"code":41020005,"message":"Input parameter number is invalid"})", 0, false},
      {"hollow mutes before the argument check", "hollow",
       [](const World&) { return std::vector<std::string>{"--p"}; },
       R"({"code":41020005,"message":"Input parameter number is invalid"})", 0, false},
      {"punchhole too few arguments", "punchhole", [](const World&) { return std::vector<std::string>{}; },
       illegal, 255, false},
      {"wrong mode word", "support",
       [](const World& w) { return std::vector<std::string>{"--P", w.ParamFile("ok")}; }, illegal, 0, false},
      {"mode word with trailing blank", "support",
       [](const World& w) { return std::vector<std::string>{"--p ", w.ParamFile("ok")}; }, illegal, 0, false},
      {"printability wrong mode", "printability",
       [](const World& w) { return std::vector<std::string>{"-p", w.ParamFile("ok")}; },
       illegal, 0, false},
      {"split refuses --args", "split",
       [](const World& w) { return std::vector<std::string>{"--args", w.ArgsFile(w.ArgsJson("ok").dump())}; },
       illegal, 0, false},
      {"--p success", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("ok")}; },
       "{\"code\":0," + ok_data + R"(,"message":"success","stepId":"S1"})", 0, true},
      {"extra arguments are ignored", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("ok"), "x", "y"}; },
       "{\"code\":0," + ok_data + R"(,"message":"success","stepId":"S1"})", 0, true},
      // Request files are text files and normally end in a line break.
      {"request file ending in a line break", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile(w.Request("ok"), "\r\n")}; },
       "{\"code\":0," + ok_data + R"(,"message":"success","stepId":"S1"})", 0, true},
      {"inline tool success", "place",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("ok")}; },
       "{\"code\":0," + ok_data + R"(,"message":"success","stepId":"S1"})", 0, true},
      {"empty data is left out", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("empty-data")}; },
       R"({"code":0,"message":"success","stepId":"S1"})", 0, true},
      {"missing request file", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.dir / "absent.txt"}; }, illegal, 0,
       false},
      {"not a PreCommon", "support",
       [](const World& w) {
         // Base64 that decodes well to bytes no protobuf parser accepts: the first tag never ends.
         // The file is called request.json, but --p goes by the content.
         return std::vector<std::string>{"--p", w.ArgsFile(frame_test::Base64Encode("\xff\xff\xff"))};
       },
       illegal, 0, false},
      {"path and its parent missing", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // Three levels are missing here, so the parent of the path does not exist and the request
         // is refused.
         r.set_path(w.dir / "no/such/dir");
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, false},
      {"path missing but parent exists", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // Only the last level is missing, since work exists; the request is accepted.
         r.set_path(w.work + "/new");
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       "{\"code\":0," + ok_data + R"(,"message":"success","stepId":"S1"})", 0, true},
      {"log directory missing", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // The log path gets the same treatment as the work path: a folder inside missing folders
         // is refused, and no log is left behind.
         r.set_logpath(w.dir / "no/such/logs");
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, false},
      {"processCode climbing out of the log directory", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // Unrefused, this would give logs/../P1_S1.log, a file beside the log folder; the loop
         // below looks for exactly that name.
         r.set_processcode("../P1");
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, false},
      {"stepId naming the parent directory", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // The step id ".." between "P1_" and ".log" would make the name P1_...log, which the loop
         // below also looks for.
         r.set_stepid("..");
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, false},
      {"parameters of another message type", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // Packing records the message type along with the bytes, so the tool can tell that this
         // is no PartInfo. The common fields are good, hence the log exists when the refusal
         // comes.
         r.mutable_params()->PackFrom(PreCommon());
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, true},
      {"part matrix of 15 values", "support",
       [](const World& w) {
         PreCommon r = w.Request("ok");
         // A changed copy has to be packed again: the params hold the serialized bytes of the
         // earlier part, which edits to a PartInfo do not reach.
         auto part = w.Part("ok");
         // Takes the 16 values down to 15, one short of a 4x4 matrix.
         part.mutable_adaptmatrix4()->RemoveLast();
         r.mutable_params()->PackFrom(part);
         return std::vector<std::string>{"--p", w.ParamFile(r)};
       },
       illegal, 0, true},
      {"Init returns its own error", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("init-error")}; },
       R"({"code":40007002,"message":"generate scaffold support error"})", 0, true},
      {"exception in Init after the intake", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("init-throw")}; }, got_exception,
       0, true},
      // The support profile follows the description with the run's own
      // message (the reason); punchhole below shows the description alone.
      {"run error with a front-end code", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("error:-601")}; },
       R"({"code":40007002,"message":"add support point list empty: own message of the run","stepId":"S1"})", 0,
       true},
      {"run error without a front-end code", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("error:-711")}; },
       R"({"code":40008002,"message":"slice supports or base not found: own message of the run","stepId":"S1"})",
       0, true},
      {"run error without a description", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("error:-12345")}; },
       exception_line, 0, true},
      {"punchhole run error", "punchhole",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("error:-601")}; },
       R"({"code":40002002,"data":{"logPath":"P1_S1.log"},"message":"Punch error","stepId":"S1"})", 255, true},
      {"exception in the run", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("throw")}; }, exception_line, 0,
       true},
      {"non-standard exception in the run", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("throw-unknown")}; },
       exception_line, 0, true},
      {"settag exception line has no data", "settag",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("throw")}; },
       R"({"code":41020002,"message":"Got exception","stepId":"S1"})", 0, true},
      {"split single region exception", "split",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("throw")}; }, exception_line, 0,
       true},
      // Fatal signals end with the prepared line: -201 as the frame prints it.
      {"segmentation fault in the run", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("segv")}; }, exception_line, 0,
       true},
      {"abort in the run", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("abort")}; }, exception_line, 0,
       true},
      {"SIGFPE in an inline tool", "place",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("fpe")}; }, exception_line, 0,
       true},
      {"stack overflow in the run", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("stack-overflow")}; },
       exception_line, 0, true},
      {"punchhole fatal signal keeps its status", "punchhole",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("segv")}; }, exception_line, 255,
       true},
      {"settag fatal signal line has no data", "settag",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("segv")}; },
       R"({"code":41020002,"message":"Got exception","stepId":"S1"})", 0, true},
      {"fatal signal during Init", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("init-segv")}; }, got_exception,
       0, true},
      {"noise of the algorithm object", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("noisy")}; },
       R"({"code":0,"data":{"logPath":"P1_S1.log","part":"noisy"},"message":"success","stepId":"S1"})", 0,
       true},
      {"noise of an inline tool muting stderr", "repair",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("noisy")}; },
       R"({"code":0,"data":{"logPath":"P1_S1.log","part":"noisy"},"message":"success","stepId":"S1"})", 0,
       true},
      {"console logger during the intake stays muted", "support",
       [](const World& w) { return std::vector<std::string>{"--p", w.ParamFile("console-during-intake")}; },
       R"({"code":0,"data":{"logPath":"P1_S1.log","part":"console-during-intake"},"message":"success","stepId":"S1"})",
       0, true},
  };

  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh World for each case, as the check for the tool log would be spoiled by the log of an
    // earlier case.
    World world;
    const auto result = RunFrameTool(c.profile, c.args(world));
    // Compares the complete output, so a stray line from the algorithm or a second result line
    // fails the case as well.
    EXPECT_EQ(result.out, c.line + "\n");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(Exists(world.logFile), c.toolLog);
    // Nothing may be written outside the scratch world's own directories.
    EXPECT_FALSE(Exists(world.dir / "P1_S1.log"));
    EXPECT_FALSE(Exists(world.dir / "P1_...log"));
  }
}

TEST(FrameworkToolFrame, CaughtSignalsAreRecordedWhereTheSettingSays) {
  // On Linux 11 is SIGSEGV and 6 is SIGABRT. A stack overflow arrives as SIGSEGV too, and its
  // handler needs a separate stack to run on, as the normal one is used up.
  const std::pair<const char*, const char*> cases[] = {
      {"segv", "signal 11\n"}, {"abort", "signal 6\n"}, {"stack-overflow", "signal 11\n"}, {"ok", ""}};
  for (const auto& [part, recorded] : cases) {
    SCOPED_TRACE(part);
    World world;
    const std::string record = world.dir / "signals.txt";
    const auto result = RunProcess(kTool, {"--p", world.ParamFile(part)},
                                   {{"FRAME_TEST_PROFILE", "support"}, {"RESIN_SIGNAL_RECORD", record}});
    // If the tool made no record, the stream fails to open and the text is empty, so the "ok" row
    // holds with no file as well as with an empty one.
    std::ifstream in(record);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, recorded);
    // Recording the signal must not cost the result line or double it: one line break means one
    // line.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  }
}

TEST(FrameworkToolFrame, ArgsRequests) {
  struct ArgsCase {
    std::string label;
    std::function<std::string(const World&)> text;
    std::string line;
  };
  const std::string illegal = R"({"code":41020004,"message":"Illegal input parameters"})";
  const std::vector<ArgsCase> cases = {
      {"complete request", [](const World& w) { return w.ArgsJson("ok").dump(); },
       R"({"code":0,"data":{"logPath":"args.log","part":"ok"},"message":"success","stepId":"S1"})"},
      {"empty object", [](const World&) { return std::string("{}"); }, illegal},
      {"null", [](const World&) { return std::string("null"); }, illegal},
      {"no params member",
       [](const World& w) {
         auto j = w.ArgsJson("ok");
         // A request without params is refused like a malformed one, although its common fields
         // are complete.
         j.erase("params");
         return j.dump();
       },
       illegal},
      {"numeric stepId",
       [](const World& w) {
         auto j = w.ArgsJson("ok");
         // A JSON number is not turned into the string "7"; the field has to be a string already.
         j["stepId"] = 7;
         return j.dump();
       },
       illegal},
      {"malformed JSON", [](const World&) { return std::string("{\"stepId\":"); }, illegal},
      {"processCode with a separator",
       [](const World& w) {
         auto j = w.ArgsJson("ok");
         // The process code is checked here as well, even though logPath gives the log's name in
         // full and the code plays no part in it.
         j["processCode"] = "a/b";
         return j.dump();
       },
       illegal},
  };
  for (const ArgsCase& c : cases) {
    SCOPED_TRACE(c.label);
    World world;
    // The text is built here because the request holds the folders of this World.
    const auto result = RunFrameTool("support", {"--args", world.ArgsFile(c.text(world))});
    EXPECT_EQ(result.out, c.line + "\n");
    EXPECT_EQ(result.status, 0);
  }

  World world;  // "logPath" is the log file itself, even in a directory that does not exist yet
  auto j = world.ArgsJson("ok");
  // Just one folder, fresh, is missing and its parent exists, so the tool makes it. The result
  // line again shows the bare file name, run.log.
  j["logPath"] = world.dir / "fresh/run.log";
  const auto result = RunFrameTool("support", {"--args", world.ArgsFile(j.dump())});
  EXPECT_EQ(result.out,
            R"({"code":0,"data":{"logPath":"run.log","part":"ok"},"message":"success","stepId":"S1"})"
            "\n");
  EXPECT_TRUE(Exists(world.dir / "fresh/run.log"));
}

// The messages (field 4) of the tool log, after checking that every line has
// the six fields of a tool log line.
std::vector<std::string> LogMessages(const std::string& path, const std::string& step_id) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(ReadFile(path))) {
    const auto fields = SplitFields(line);
    // Records the failure and skips the line instead of stopping; reading the fields of a shorter
    // line would go past the end of the vector.
    EXPECT_EQ(fields.size(), 6u) << line;
    if (fields.size() != 6) continue;
    // Needed beside the digit check: searching an empty string finds no wrong character either, so
    // an empty field would pass that one.
    EXPECT_FALSE(fields[0].empty());
    EXPECT_EQ(fields[0].find_first_not_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(fields[2], "ALG");
    EXPECT_EQ(fields[4], step_id);
    // The size test stands first so that the indices up to 12 exist. The text of the log call
    // follows a 12-character prefix and a blank.
    EXPECT_EQ(fields[5].size() >= 13 && fields[5][2] == ':' && fields[5][8] == ':' && fields[5][12] == ' ',
              true)
        << line;
    // Joins level, message and extra text into one string to compare. Cutting at 12 keeps the
    // blank, so the extra text "1" becomes "info Parsing preCommon params | 1", and an empty one
    // leaves "| " at the end.
    messages.push_back(fields[1] + " " + fields[3] + " |" + fields[5].substr(12));
  }
  return messages;
}

TEST(FrameworkToolFrame, LogOfASuccessfulRun) {
  World world;
  // A line from an earlier run has to vanish: the tool starts its log anew. Were it kept, both the
  // six-field check and the comparison below would fail.
  WriteFile(world.logFile, "a line of an earlier run\n");
  RunFrameTool("support", {"--p", world.ParamFile("ok")});
  const std::vector<std::string> expected = {
      "info Model convert started | ",
      "info Parsing preCommon params | 1",
      "info [Support] Ready to add support for model | ",
      "info [Support] Add support for model success | ",
  };
  EXPECT_EQ(LogMessages(world.logFile, "S1"), expected);
}

TEST(FrameworkToolFrame, LogOfFailedRuns) {
  struct LogCase {
    std::string profile;
    std::string part;
    // Comparing the end alone keeps these cases independent of the opening lines, which differ
    // between profiles.
    std::vector<std::string> tail;  // the last lines of the log
  };
  // The place of the tool's own error line depends on the profile: support writes it before the
  // encap_error lines, slice after them. An exception is logged with the code -201, while its
  // front-end code 41020002 is the one in the result line.
  const std::vector<LogCase> cases = {
      {"support", "error:-601",
       {"error [Support] Generate support for model failed | ", "error own message of the run | ",
        "info encap_error: -601 | ", "info front_end_error: 40007002 | ",
        "info encap_error_msg: add support point list empty | "}},
      {"slice", "error:-703",
       {"info encap_error: -703 | ", "info front_end_error: 40008002 | ",
        "info encap_error_msg:  calculate q index in dir failed | ", "error [Slice] Slice model failed | "}},
      {"support", "throw",
       {"error [Support] Got exception: Add support failed, got exception [boom] | ",
        "info encap_error: -201 | ", "info front_end_error: 41020002 | ", "info encap_error_msg: Got exception | "}},
      {"group", "throw-unknown",
       {"error [Group] Got exception: ModelGroup failed, got unknown exception  | ",
        "info encap_error: -201 | ", "info front_end_error: 41020002 | ", "info encap_error_msg: Got exception | "}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.part);
    World world;
    RunFrameTool(c.profile, {"--p", world.ParamFile(c.part)});
    const auto messages = LogMessages(world.logFile, "S1");
    // Stops the case if the log is too short, because end() minus the tail's size would otherwise
    // point before the first message.
    ASSERT_GE(messages.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(messages.end() - c.tail.size(), messages.end()), c.tail);
  }
}

// The frame opens the core log of the tools that keep one once the intake has
// succeeded, beside the tool log, and nothing else in the log folder; a core
// log that cannot be opened costs a warning, not the run.
TEST(FrameworkToolFrame, CoreLogBesideTheToolLog) {
  struct CoreLogCase {
    std::string profile;
    std::string part;
    std::string coreLog;  // the core log's name in the log folder; empty: none
    bool blocked;         // a folder stands at the core log's name
  };
  // The name differs by profile, with dashes for support and underscores for slice; settag and
  // place keep no core log. The init-error row uses a profile that has one, but fails before it is
  // opened. In the last row the file cannot be opened.
  const std::vector<CoreLogCase> cases = {
      {"support", "core-line", "P1-S1-algorithm.log", false},
      {"slice", "core-line", "P1_S1_core.log", false},
      {"settag", "core-line", "", false},
      {"place", "core-line", "", false},
      {"support", "init-error", "", false},
      {"support", "core-line", "P1-S1-algorithm.log", true},
  };
  for (const CoreLogCase& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.part + (c.blocked ? " blocked" : ""));
    World world;
    // A folder at that name makes opening the file fail even for root, which missing write
    // permission would not.
    if (c.blocked) std::filesystem::create_directory(world.logs + "/" + c.coreLog);
    const auto result = RunFrameTool(c.profile, {"--p", world.ParamFile(c.part)});
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(world.logs)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"P1_S1.log"};
    // Holds for the blocked case too: there the folder itself is listed under the core log's name.
    if (!c.coreLog.empty()) expected.push_back(c.coreLog);
    // Both lists are sorted because the order depends on the name: a dash sorts before an
    // underscore, so P1-S1-algorithm.log comes before P1_S1.log, but P1_S1_core.log comes after
    // it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const auto messages = LogMessages(world.logFile, "S1");
    const bool warned =
        std::find(messages.begin(), messages.end(), "warn [Support] Init algorithm log error | ") != messages.end();
    // Checks both directions: the warning is there when the name is blocked and absent in the
    // other cases, including those without a core log.
    EXPECT_EQ(warned, c.blocked);
    // Without a core log there is nothing to read, and in the blocked case the name belongs to a
    // folder.
    if (c.coreLog.empty() || c.blocked) continue;
    // The full content, so lines of the tool log that strayed into the core log would show.
    EXPECT_EQ(ReadFile(world.logs + "/" + c.coreLog), "core line of the run\n");
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with code 0.
    EXPECT_EQ(result.out.rfind(R"({"code":0,)", 0), 0u) << result.out;
  }
}

// The lines every front end writes once the request is read (with their extra
// texts, the last log field), up to the line before the tool's own work.
TEST(FrameworkToolFrame, FirstLogLinesOfEachTool) {
  const std::string convert_started = "info Model convert started | ";
  const std::string parsing = "info Parsing preCommon params | 1";
  // The texts after the bar differ on purpose: five profiles carry "custom" in their start line,
  // and split has no "1" after parsing. Place and split also have start lines of their own.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"support", {convert_started, parsing, "info [Support] Ready to add support for model | "}},
      {"hollow", {convert_started, parsing, "info Parsed params, begin hollowing | 1"}},
      {"punchhole", {convert_started, parsing, "info [Punch] Ready to hole punch | "}},
      {"place", {"info Model place started | custom", parsing}},
      {"repair", {"info Model convert started | custom", parsing}},
      {"repairinfo", {"info Model convert started | custom", parsing}},
      {"printability", {"info Model convert started | custom", parsing}},
      {"convert", {convert_started, parsing}},
      {"split", {"info Model split started | ", "info Parsing preCommon params | "}},
  };
  for (const auto& [profile, head] : cases) {
    SCOPED_TRACE(profile);
    World world;
    RunFrameTool(profile, {"--p", world.ParamFile("ok")});
    const auto messages = LogMessages(world.logFile, "S1");
    // Guards the range below, which would run past the end of a shorter log.
    ASSERT_GE(messages.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + head.size()), head);
  }
}

TEST(FrameworkToolFrame, LogCallDuringIntakeKeepsTheToolLog) {
  World world;
  const auto result = RunFrameTool("support", {"--p", world.ParamFile("log-during-intake")});
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(Exists(world.logFile));
  const auto messages = LogMessages(world.logFile, "S1");
  // The tool log exists while the parameters are read.
  ASSERT_GE(messages.size(), 2u);
  // The text says dropped, yet the line is kept: the tool log is already open when the parameters
  // are read, so this line lands ahead of the usual start line.
  EXPECT_EQ(messages[0], "info dropped: no tool log yet | ");
  EXPECT_EQ(messages[1], "info Model convert started | ");
}

// The step id and the process code begin the names of the log and of the
// outputs: an empty one, or one that starts with "." or "-", is refused before
// the log is created.
TEST(FrameworkToolFrame, StepIdsAndProcessCodesThatNameNoPlainFileAreRefused) {
  for (const char* bad : {"", "-rf", ".hidden", "..."}) {
    // Spoils one of the two ids at a time, the other staying valid, so neither check can hide
    // behind the other.
    for (const bool step : {true, false}) {
      SCOPED_TRACE(std::string(step ? "stepId " : "processCode ") + "\"" + bad + "\"");
      World world;
      PreCommon request = world.Request("ok");
      if (step) {
        request.set_stepid(bad);
      } else {
        request.set_processcode(bad);
      }
      const auto result = RunFrameTool("support", {"--p", world.ParamFile(request)});
      EXPECT_EQ(result.out, R"({"code":41020004,"message":"Illegal input parameters"})"
                            "\n");
      // Looks at the whole folder, not at one name, because a bad id would put the log under a
      // name other than P1_S1.log.
      EXPECT_TRUE(std::filesystem::is_empty(world.logs));
    }
  }
}

}  // namespace
