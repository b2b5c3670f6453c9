// The request reference (docs/requests.md) against the tools: its example
// requests, taken from the file and run in order as one chain of steps, must
// give the codes it promises; the keys its tables list for each tool must be
// the keys the tool reads, both ways: "--args" by the keys the intake logs as
// read (and as not read), "--p" by the fields of the tool's message.

#include "tests/common/test_paths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

#include "tests/libs/jobres/jobres_fixtures.h"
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
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using KeySet = std::set<std::string>;

// A file that cannot be opened gives an empty string, not an error: a missing log reads as an
// empty one, and a missing reference as one without tools, which the counts of 14 in
// ExamplesRunForEveryTool then catch.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Goes two levels up from the test data directory; lexically_normal folds the ".." parts in the
// text alone, without touching the disk.
std::string RepositoryFile(const std::string& name) {
  return (fs::path(RESIN_TEST_DATA_DIR) / ".." / ".." / name).lexically_normal().string();
}

// One table row: its keys, the forms each key belongs to, its type and its
// "required" cell.
struct Row {
  std::vector<std::string> keys;
  // Runs parallel to keys: forms[i] belongs to keys[i], so both must grow together.
  std::vector<KeySet> forms;  // per key: "--args", "--p"
  std::string type;
  std::string required;
};

// One fenced request of the reference. The text still holds the $WORK and $DATA placeholders, and
// the code stays 0 unless the fence line names another.
struct Example {
  std::string tool;
  bool args = true;
  std::string text;
  int code = 0;
};

struct Reference {
  std::map<std::string, std::vector<Row>> tables;  // by tool
  std::map<std::string, std::string> messages;     // tool -> message name
  std::vector<Row> partRows;
  std::vector<Example> examples;
};

std::vector<std::string> Backticked(const std::string& cell) {
  std::vector<std::string> out;
  static const std::regex code("`([^`]+)`");
  // Group 1 is the text between the backticks, so "`a`, `b`" gives a and b and whatever stands
  // outside the backticks is dropped.
  for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Starts at 1 to skip the leading bar, and a cell is stored only when its closing bar comes, so
// text after the last bar is lost. Blank cells are kept as "" because ParseRow finds its columns
// by position: "| `a` | | x |" gives "`a`", "" and "x".
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      const std::size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// Needs at least two cells, as keys and forms are read without a length check; the type (cell 2)
// and the required cell (cell 5) may be absent and are then empty.
Row ParseRow(const std::vector<std::string>& cells) {
  Row row;
  row.keys = Backticked(cells[0]);
  row.type = cells.size() > 2 ? cells[2] : "";
  row.required = cells.size() > 5 ? cells[5] : "";
  std::vector<KeySet> listed;
  if (cells[1].find("both") != std::string::npos) {
    listed.push_back({"--args", "--p"});
  } else {
    for (const std::string& form : Backticked(cells[1])) listed.push_back({form});
  }
  // As many forms as keys pair up ("`TextTag.x`, `textTag.x` | `--args`, `--p`");
  // otherwise every key is in every form listed.
  KeySet all;
  for (const KeySet& f : listed) all.insert(f.begin(), f.end());
  for (std::size_t i = 0; i < row.keys.size(); ++i) {
    // Two keys with "`--args`, `--p`" take one form each. One key with the same cell has 1 key
    // against 2 forms and gets both, and two keys with "both" have a single entry in listed, so
    // each key gets the whole set.
    row.forms.push_back(listed.size() == row.keys.size() && listed.size() > 1 ? listed[i] : all);
  }
  return row;
}

// Reads line by line, with section as the only state: a tool name, "<part>" for the shared part
// table, or empty where tables and message names are ignored. The order of the tests matters,
// since a tool heading also begins with "## " and would otherwise clear the section. A "### "
// heading matches none of the heading tests and leaves the section open.
Reference ReadReference() {
  Reference ref;
  std::istringstream lines(ReadText(RepositoryFile("docs/requests.md")));
  static const std::regex toolHeading("^## `([a-z]+)`");
  static const std::regex message("^Message `([A-Za-z]+)`");
  static const std::regex fence("^```(json|text) (args|p):([a-z]+)( code=([0-9]+))?");
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, toolHeading)) {
      section = m[1];
      // Creates the entry even if no row follows, so a tool without a table still counts in tables
      // and is checked by the tests.
      ref.tables[section];
    } else if (line.rfind("## Part record", 0) == 0) {
      section = "<part>";
    } else if (line.rfind("## ", 0) == 0) {
      section.clear();
    } else if (std::regex_search(line, m, message) && !section.empty()) {
      ref.messages[section] = m[1];
    } else if (std::regex_search(line, m, fence)) {
      // The tool comes from the fence line, not from the section, so an example may stand anywhere
      // in the document. Without "code=" group 5 is unmatched and the expected code is 0.
      Example example{m[3], m[2] == "args", "", m[5].matched ? std::stoi(m[5]) : 0};
      // Takes its lines from the same stream as the outer loop, up to the closing fence, so
      // nothing inside an example is taken for a heading or a table row.
      for (std::string body; std::getline(lines, body) && body.rfind("```", 0) != 0;) example.text += body + "\n";
      ref.examples.push_back(example);
    } else if (line.rfind("| `", 0) == 0 && !section.empty()) {
      const Row row = ParseRow(Cells(line));
      (section == "<part>" ? ref.partRows : ref.tables[section]).push_back(row);
    }
  }
  return ref;
}

// The keys the reference lists for `tool` in `form`, part records expanded.
KeySet ReferenceKeys(const Reference& ref, const std::string& tool, const std::string& form) {
  KeySet keys;
  // Adds the rows' keys that exist in the wanted form, each behind the prefix; it serves both the
  // tool's own table and the part table below.
  auto add = [&](const std::vector<Row>& rows, const std::string& prefix) {
    for (const Row& row : rows)
      for (std::size_t i = 0; i < row.keys.size(); ++i)
        if (row.forms[i].count(form)) keys.insert(prefix + row.keys[i]);
  };
  add(ref.tables.at(tool), "");
  for (const Row& row : ref.tables.at(tool)) {
    // A key a of type "part list" and a part key b give "a[].b"; with type "part" they give "a.b".
    // MessageKeys and JsonKeys write their paths the same way, which is what makes the sets
    // comparable.
    const bool list = row.type == "part list";
    if (!list && row.type != "part") continue;
    for (std::size_t i = 0; i < row.keys.size(); ++i)
      if (row.forms[i].count(form)) add(ref.partRows, row.keys[i] + (list ? "[]." : "."));
  }
  return keys;
}

// Every field of `message`, nested messages as "a.b", repeated ones as "a[].b".
void MessageKeys(const google::protobuf::Descriptor* message, const std::string& prefix, KeySet& keys) {
  // The name of a nested message goes in as well as its fields, so the reference has to list both
  // "a" and "a.b". The recursion ends only while no message type contains itself.
  for (int i = 0; i < message->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = message->field(i);
    const std::string name = prefix + field->name();
    keys.insert(name);
    if (field->message_type() != nullptr) MessageKeys(field->message_type(), name + (field->is_repeated() ? "[]." : "."), keys);
  }
}

// Works one way only: an empty result means that a is a subset of b. Callers compare both ways to
// prove two sets equal, and an empty b lists the whole of a.
std::string Difference(const KeySet& a, const KeySet& b) {
  std::string out;
  for (const std::string& key : a)
    if (!b.count(key)) out += " " + key;
  return out;
}

std::string Substituted(std::string text, const std::string& work) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"$WORK", work}, {"$DATA", RESIN_TEST_DATA_DIR}}) {
    // The search goes on behind the inserted text, so a path that itself contains the placeholder
    // cannot keep the loop running.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

// The keys of `value` below `prefix`, list indices as "[]".
void JsonKeys(const json& value, const std::string& prefix, KeySet& keys) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      // The top level has no prefix and must not get a leading dot; below it, b in a becomes
      // "a.b".
      const std::string name = prefix.empty() ? key : prefix + "." + key;
      keys.insert(name);
      JsonKeys(member, name, keys);
    }
  } else if (value.is_array()) {
    for (const json& element : value) JsonKeys(element, prefix + "[]", keys);
  }
}

// What one example left behind. The line stays null when the tool did not print exactly one line,
// and is a discarded value when that line is not JSON; neither passes is_object() in the tests.
struct ExampleRun {
  Example example;
  json line;
  std::string log;
  json params;  // "--args": the request's params
};

// Fixtures the examples name besides the bundled sample: the drain hole
// template (a unit cylinder along z with centre vertices in its caps), the
// tag font and a material package.
void WriteExampleInputs(const std::string& work) {
  fs::create_directories(work + "/input");
  fs::create_directories(work + "/config");
  fs::create_directories(work + "/logs");
  // The stream is closed when the function returns, which is before SetUpTestSuite starts the
  // first tool.
  std::ofstream obj(work + "/input/drain.obj");
  const int n = 24;
  obj << "v 0 0 0.5\nv 0 0 -0.5\n";
  for (const double z : {0.5, -0.5})
    for (int j = 0; j < n; ++j) {
      const double a = 2 * M_PI * j / n;
      obj << "v " << 0.5 * std::cos(a) << " " << 0.5 * std::sin(a) << " " << z << "\n";
    }
  for (int j = 0; j < n; ++j) {
    // OBJ counts vertices from 1: the cap centres are 1 and 2, the top ring 3 to 26, the bottom
    // ring 27 to 50. The modulo closes the ring: for j = 23, t1 is 3 and b1 is 27. All four
    // triangles are wound to face outwards, hence the reversed order in the bottom cap.
    const int t0 = 3 + j, t1 = 3 + (j + 1) % n, b0 = t0 + n, b1 = t1 + n;
    obj << "f 1 " << t0 << " " << t1 << "\nf 2 " << b1 << " " << b0 << "\nf " << t0 << " " << b0 << " " << b1
        << "\nf " << t0 << " " << b1 << " " << t1 << "\n";
  }
  // Throws if the system font is missing or the target exists already; the latter cannot happen in
  // a fresh work directory.
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", work + "/config/sourceHanSans-regular.ttc");
  jobres_test::TechbagFiles files;
  files.config = jobres_test::ConfigText("", "[OperatingMode-1]\npeelMode=2\nnAdaptive=1\nnEdgeFlood=0\n");
  const std::string normal = R"({"BasicStrategy":{"Thickness":100,"BaseThickness":100,"Info":{"Density":1.1},
    "FirstExposeTime":3000,"LedExposeTime":2000,"BaseStartExposeTime":5000,"BaseEndExposeTime":2000,
    "SupportExposeTime":4000,"MotorParameters":[{"AreaLowerLimit":0,"AreaUpperLimit":100000,"WaitTime":800,
    "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":500}]}]}})";
  const std::string motor = R"({"MotorStrategy":{
    "MotorParameters_M":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":1000,
      "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}],
    "MotorParameters_MBase":[{"MLowerLimit":0,"MUpperLimit":100000,"WaitTime":2000,
      "Z_AxisUp":[{"v":1000,"s":5000}],"Z_AxisDown":[{"v":1000,"s":5000}]}]}})";
  files.strategies = {{"normal.json", jobres_test::StoredOld(normal)}, {"motor.json", jobres_test::StoredOld(motor)}};
  jobres_test::WriteTechbag(work + "/input/material.pp", files);
}

// The examples run once, in SetUpTestSuite, and every test only evaluates the stored runs. They
// share one work directory, so a later example may use what an earlier one wrote, and reordering
// them in the document can change results.
class RequestReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    reference_ = new Reference(ReadReference());
    work_ = new tool_runner::TempDir();
    runs_ = new std::vector<ExampleRun>();
    const std::string work = work_->path();
    WriteExampleInputs(work);
    for (std::size_t i = 0; i < reference_->examples.size(); ++i) {
      const Example& example = reference_->examples[i];
      ExampleRun run{example, json(), "", json()};
      const std::string text = Substituted(example.text, work);
      const std::string request = work + "/request-" + std::to_string(i);
      std::string path, logFile;
      if (example.args) {
        // A malformed "--args" example throws here and ends the setup, whereas a malformed "--p"
        // example below is recorded as a run without a result line.
        const json value = json::parse(text);
        run.params = value.at("params");
        path = value.at("path");
        logFile = value.at("logPath");
        // The temporary stream closes at the end of this statement, so the request is complete on
        // disk before the tool starts.
        std::ofstream(request) << text;
      } else {
        PreCommon message;
        if (!google::protobuf::TextFormat::ParseFromString(text, &message)) {
          // The null result line makes ExamplesRunForEveryTool fail for this example, while the
          // remaining ones still run.
          runs_->push_back(run);
          continue;
        }
        path = message.path();
        // For "--args" the log path is the file itself; here it is a directory and the name is put
        // together: process code P1 and step 7 give "P1_7.log".
        logFile = message.logpath() + "/" + message.processcode() + "_" + message.stepid() + ".log";
        tool_runner::WritePRequest(request, message);
      }
      fs::create_directories(path);
      const auto result = tool_runner::RunTool(tool_runner::ToolPath(example.tool),
                                               {example.args ? "--args" : "--p", request}, 600);
      const auto lines = result.Lines();
      // With exceptions switched off, text that is not JSON becomes a discarded value instead of
      // ending the setup.
      if (lines.size() == 1) run.line = json::parse(lines[0], nullptr, false);
      run.log = ReadText(logFile);
      runs_->push_back(run);
    }
  }
  static void TearDownTestSuite() {
    delete runs_;
    delete work_;
    delete reference_;
  }

  // Static because gtest builds a new fixture object for each test, while the runs have to outlive
  // them all.
  static Reference* reference_;
  static tool_runner::TempDir* work_;
  static std::vector<ExampleRun>* runs_;
};

Reference* RequestReference::reference_ = nullptr;
tool_runner::TempDir* RequestReference::work_ = nullptr;
std::vector<ExampleRun>* RequestReference::runs_ = nullptr;

TEST_F(RequestReference, ExamplesRunForEveryTool) {
  std::set<std::string> ran;
  for (const ExampleRun& run : *runs_) {
    SCOPED_TRACE(run.example.tool + (run.example.args ? " --args" : " --p"));
    ASSERT_TRUE(run.line.is_object()) << "no result line; log:\n" << run.log;
    EXPECT_EQ(run.line.value("code", -1), run.example.code) << run.line.dump() << "\n" << run.log;
    // Holds for examples with an error code too: whatever code they promise, their keys must be
    // known to the tool.
    EXPECT_EQ(run.log.find("is not read by this tool"), std::string::npos) << run.log;
    // Only a run that ended with 0 counts, so a tool whose examples all promise an error is
    // missing from the total below.
    if (run.line.value("code", -1) == 0) ran.insert(run.example.tool);
  }
  // Both counts are fixed numbers: a new tool section in the reference needs a successful example
  // and a change to both.
  EXPECT_EQ(ran.size(), 14u) << "tools with a successful example:" << Difference(ran, {});
  EXPECT_EQ(reference_->tables.size(), 14u);
}

TEST_F(RequestReference, ProtoKeysAreTheMessageFields) {
  for (const auto& [tool, rows] : reference_->tables) {
    SCOPED_TRACE(tool);
    ASSERT_TRUE(reference_->messages.count(tool)) << "no message named";
    const auto* message =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(reference_->messages.at(tool));
    ASSERT_NE(message, nullptr) << reference_->messages.at(tool);
    KeySet fields;
    MessageKeys(message, "", fields);
    const KeySet listed = ReferenceKeys(*reference_, tool, "--p");
    EXPECT_EQ(Difference(fields, listed), "") << "message fields the reference does not list";
    EXPECT_EQ(Difference(listed, fields), "") << "listed keys the message does not have";
  }
}

TEST_F(RequestReference, ArgsKeysAreTheKeysTheIntakeReads) {
  // The list ends at a bar or at the line's end, and only the first such line of a log is used.
  static const std::regex readLine("Parameter keys read: ([^|\n]*)");
  // Both are unions over all "--args" examples of a tool, so a key needs to be read in just one of
  // them.
  std::map<std::string, KeySet> read, given;
  for (const ExampleRun& run : *runs_) {
    if (!run.example.args) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, readLine)) << run.example.tool << "\n" << run.log;
    std::istringstream list(m[1].str());
    // Skipping blanks before each key turns "a, b.c" into a and b.c; an empty list adds nothing.
    for (std::string key; std::getline(list >> std::ws, key, ',');) read[run.example.tool].insert(key);
    JsonKeys(run.params, "", given[run.example.tool]);
  }
  for (const auto& [tool, rows] : reference_->tables) {
    SCOPED_TRACE(tool);
    const KeySet listed = ReferenceKeys(*reference_, tool, "--args");
    if (listed.empty()) continue;  // "--p" only
    ASSERT_TRUE(read.count(tool)) << "no --args example";
    EXPECT_EQ(Difference(read[tool], listed), "") << "keys the intake reads that the reference does not list";
    // A listed key must be read where the example gives its enclosing object,
    // unless the reference makes it depend on another key ("with ...").
    KeySet expected;
    for (const std::string& key : listed) {
      const std::size_t dot = key.rfind('.');
      const std::string parent = dot == std::string::npos ? "" : key.substr(0, dot);
      if (parent.empty() || given[tool].count(parent)) expected.insert(key);
    }
    // Such keys leave only the expected set, not listed: the intake may read them or not, and
    // either way the test passes.
    for (const Row& row : reference_->tables.at(tool)) {
      if (row.required.find("with") == std::string::npos) continue;
      for (const std::string& key : row.keys) expected.erase(key);
    }
    EXPECT_EQ(Difference(expected, read[tool]), "") << "listed keys the intake does not read";
  }
}

}  // namespace
