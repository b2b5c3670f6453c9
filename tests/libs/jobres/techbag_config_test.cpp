/*
 * Feeds INI text to the tech bag config parser and checks the result code, the number of operating
 * modes kept and the console line that explains the outcome. One test runs a table of whole and
 * broken texts. The other parses two modes, reads them back through the getters by 1-based number,
 * then parses again on the same object to see the earlier modes dropped.
 */
#include "libs/jobres/techbag_config.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

std::string Mode(int n, const std::string& body) {
  return "[OperatingMode-" + std::to_string(n) + "]\n" + body;
}
// Ends in a newline so that a row can append a line to the same section: adding "peelMode=1"
// repeats a key, and the whole text is then refused with 80534.
const std::string kFull = "peelMode=2\nnAdaptive=1\nnEdgeFlood=1\nnBasinTrap=1\n";

TEST(TechbagConfig, ModeTable) {
  struct Case {
    const char* label;
    std::string text;
    int result;
    size_t modes;
    std::string lastLine;
  };
  // Modes are looked up by number from 1 until one is missing or unusable, whatever their order in
  // the text. With 1, 2 and 4 present, the search stops at 3 and keeps two. A bad mode 2 still
  // gives 0 with one mode kept; a bad mode 1 leaves none and gives 80535.
  const std::vector<Case> cases{
      {"gap", Mode(1, kFull) + Mode(2, kFull) + Mode(4, kFull), 0, 2, "Failed to find the : OperatingMode-3"},
      {"complete", Mode(1, kFull) + Mode(2, kFull) + Mode(3, kFull), 0, 3, "Failed to find the : OperatingMode-4"},
      {"number order", Mode(2, kFull) + Mode(1, kFull), 0, 2, "Failed to find the : OperatingMode-3"},
      {"missing required", Mode(1, "peelMode=2\nnEdgeFlood=1\n"), 80535, 0,
       "The config oprerating mode is empty: 0"},
      {"fraction", Mode(1, kFull) + Mode(2, "peelMode=1\nnAdaptive=1\nnEdgeFlood=1.5\n"), 0, 1,
       "Failed to find the : OperatingMode-2"},
      {"base info only", "[info]\nmachine=x\n", 80535, 0, "The config oprerating mode is empty: 0"},
      {"duplicate key", Mode(1, kFull + "peelMode=1\n"), 80534, 0, "Failed to read ini : "},
      {"no equals", Mode(1, kFull + "junk\n"), 80534, 0, "Failed to read ini : "},
      {"empty", "", 80532, 0, " The content is empty:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Fresh for each row, so output or modes from an earlier row cannot satisfy the checks.
    ConsoleCapture console;
    TechbagConfig config;
    EXPECT_EQ(config.parseContent(c.text), c.result);
    EXPECT_EQ(config.operatingModes.size(), c.modes);
    EXPECT_NE(console.out().find("[parseContent]:" + c.lastLine), std::string::npos) << console.out();
  }
}

TEST(TechbagConfig, OptionalFieldsAndGetters) {
  ConsoleCapture console;
  TechbagConfig config;
  ASSERT_EQ(config.parseContent(Mode(1, "peelMode=2\nnAdaptive=3\nnEdgeFlood=-5\nnStepcone=yes\n") +
                                Mode(2, "peelMode=1\nnAdaptive=1\nnEdgeFlood=0\nnFastPeel=7\nnBasinTrap=2\n")),
            0);
  EXPECT_EQ(config.getPeelMode(1), 2);
  EXPECT_EQ(config.getAdaptive(1), 3);
  EXPECT_EQ(config.getEdgeFlood(1), -5);
  // "yes" is no integer and nBasinTrap is absent from mode 1: optional fields fall back to 0
  // without failing the parse.
  EXPECT_EQ(config.getStepcone(1), 0);
  EXPECT_EQ(config.getBasinTrap(1), 0);
  EXPECT_EQ(config.getFastPeel(2), 7);
  EXPECT_EQ(config.getBasinTrap(2), 2);
  console.clear();
  for (int bad : {0, -1, 3}) EXPECT_EQ(config.getPeelMode(bad), -1);
  // The two numbers are the index asked for and the count of modes held.
  EXPECT_NE(console.out().find("[getPeelMode]:Input index is invalid: 0,2\n"), std::string::npos);
  EXPECT_EQ(config.getEdgeFlood(0), -1);
  EXPECT_NE(console.out().find("[getEdgeFlood]:Input index is invalid: 0,2\n"), std::string::npos);
  // A second, empty text leaves the list empty.
  EXPECT_EQ(config.parseContent(""), 80532);
  EXPECT_TRUE(config.operatingModes.empty());
}

}  // namespace
}  // namespace jobres_test
