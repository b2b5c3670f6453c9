/*
 * Checks the INI-style handler mainly by comparing the text it writes back with the text expected.
 * Content enters through Parse, Import or the setters, and leaves through the stream operator, the
 * getters or Export. Two pieces of handler state shape the results: the keepOrder flag given at
 * construction, which chooses between insertion order and sorted order, and the current section,
 * which the setters without a section name write to. Lines that are neither headers nor pairs are
 * kept apart as free lines.
 */
#include "core/io/config_file_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Written(const ConfigFileHandler& h) {
  std::ostringstream out;
  out << h;
  return out.str();
}

// The check is non-fatal because GoogleTest's fatal assertions need a function returning void, so
// a failed parse is reported and the handler is still returned.
ConfigFileHandler Parsed(const std::string& text, int keepOrder = 1) {
  ConfigFileHandler h(keepOrder);
  std::istringstream in(text);
  EXPECT_TRUE(h.Parse(in));
  return h;
}

struct ParseCase {
  const char* name;
  std::string text;
  int keepOrder;
  std::string written;  // the text form after parsing
};

TEST(ConfigFileHandler, ParseAndWriteTable) {
  // The value is long enough to overflow a typical fixed line buffer, and the pair after it shows
  // that reading goes on at the right place.
  const std::string longValue(600, 'v');
  // Only a line that starts with [ and ends with ] is a header; otherwise an = makes it a pair,
  // even behind a semicolon. Sorting is by byte value, so A comes before a. The unnamed section is
  // written without a header, wherever it stands in the order.
  const std::vector<ParseCase> cases = {
      {"spacing around =", "key=value\nk2 = value\nk3   =   value\n", 1, "key = value\nk2 = value\nk3 = value\n"},
      {"value keeps later =", "[S]\na = b = c\n", 1, "[S]\na = b = c\n"},
      {"leading blanks stay in the key", "  key = v\n", 1, "  key = v\n"},
      {"CRLF and trailing tab", "k = v\r\nt = x\t\r\n", 1, "k = v\nt = x\t\n"},
      {"repeated header joins, first value wins", "[A]\nx = 1\n[B]\ny = 2\n[A]\nx = 9\nz = 3\n", 1,
       "[A]\nx = 1\nz = 3\n[B]\ny = 2\n"},
      {"pairs before any header", "y = 1\n[A]\nx = 2\n", 1, "y = 1\n[A]\nx = 2\n"},
      {"not headers", " [A]\n[A] ; note\n", 1, " [A]\n[A] ; note\n"},
      {"empty header selects the unnamed section", "[A]\nx = 1\n[]\ny = 2\n", 1, "[A]\nx = 1\ny = 2\n"},
      {"comment with = is a pair", "; a = b\n# note\n", 1, "; a = b\n# note\n"},
      {"empty value and empty key", "[S]\nk =\n= v\n", 1, "[S]\nk = \n = v\n"},
      {"sorted sections and keys", "[b]\nz = 1\ny = 2\n[A]\nq = 3\n[a]\nr = 4\n", 0,
       "[A]\nq = 3\n[a]\nr = 4\n[b]\ny = 2\nz = 1\n"},
      {"empty lines only", "\n\n  \n", 1, ""},
      {"last line without newline", "[S]\nk = v", 1, "[S]\nk = v\n"},
      {"long lines are read whole", "[S]\nlong = " + longValue + "\nafter = 1\n", 1,
       "[S]\nlong = " + longValue + "\nafter = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(Parsed(c.text, c.keepOrder)), c.written);
  }
}

TEST(ConfigFileHandler, Getters) {
  ConfigFileHandler h = Parsed(
      "y = 1\n[M]\nb1 = true\nb2 = True\nb3 = TRUE\nb4 = 1\nb5 = tRUE\nd = 0.050000\ni = 12abc\nbad = abc\n");
  // An empty section name reaches the pairs before the first header, even though M was the last
  // header parsed.
  EXPECT_EQ(h.GetInt("y", "", 0), 1);
  for (const char* key : {"b1", "b2", "b3"}) EXPECT_TRUE(h.GetBool(key, "M", false)) << key;
  // The default is true here, so a false result shows that a value present but not recognised
  // reads as false and does not fall back to the default.
  for (const char* key : {"b4", "b5"}) EXPECT_FALSE(h.GetBool(key, "M", true)) << key;
  EXPECT_TRUE(h.GetBool("missing", "M", true));
  EXPECT_DOUBLE_EQ(h.GetDouble("d", "M", 1.0), 0.05);
  // Leading digits are enough, and the rest of the value is ignored.
  EXPECT_EQ(h.GetInt("i", "M", 0), 12);
  EXPECT_EQ(h.GetString("missing", "Nope", "dflt"), "dflt");
  // The default covers missing keys only; a value that is present without a leading number throws.
  EXPECT_THROW(h.GetInt("bad", "M", 0), std::invalid_argument);
  EXPECT_THROW(h.GetDouble("bad", "M", 0), std::invalid_argument);
  // GetSection merges into the map: the entry already there wins over the 0.050000 in the file,
  // and the other keys are added.
  std::map<std::string, std::string> section = {{"d", "kept"}};
  EXPECT_TRUE(h.GetSection(section, "M"));
  EXPECT_EQ(section["d"], "kept");
  EXPECT_EQ(section["b1"], "true");
  EXPECT_FALSE(h.GetSection(section, "Nope"));
}

TEST(ConfigFileHandler, SettersOnCurrentAndNamedSections) {
  ConfigFileHandler h(1);
  // AddSection also makes A the current section, which the setters below without a section name
  // rely on.
  h.AddSection("A");
  h.SetDouble("t", 0.05);
  h.SetInt("n", 1);
  h.SetInt("n", 2);            // the current-section setters keep the first value
  h.SetIntIn("m", 5, "");      // "" is the current section
  h.SetIntIn("m", 6, "A");     // the named setters replace
  // Naming B creates it after A, and the order of the expected text depends on that.
  h.SetBoolIn("flag", true, "B");
  h.SetString("s", "text", "B");
  EXPECT_EQ(Written(h), "[A]\nt = 0.050000\nn = 1\nm = 6\n[B]\nflag = true\ns = text\n");

  // The unnamed section made by a current-section setter is not in the order.
  ConfigFileHandler ordered(1), sorted(0);
  // SetIntIn does not make B current, so x goes to the unnamed section in both handlers, and only
  // the written text differs.
  for (ConfigFileHandler* x : {&ordered, &sorted}) {
    x->SetIntIn("n", 1, "B");
    x->SetInt("x", 5);
  }
  EXPECT_EQ(Written(ordered), "[B]\nn = 1\n");
  EXPECT_EQ(Written(sorted), "x = 5\n[B]\nn = 1\n");

  // The unnamed section listed by BeginUnnamedSection is written once.
  ConfigFileHandler unnamed(1);
  unnamed.BeginUnnamedSection();
  unnamed.SetIntIn("a", 1, "");
  unnamed.SetIntIn("b", 2, "");
  EXPECT_EQ(Written(unnamed), "a = 1\nb = 2\n");
}

TEST(ConfigFileHandler, FreeLines) {
  ConfigFileHandler h(1);
  // Empty lines are dropped until a first free line exists, while the one between two texts is
  // kept.
  h.AddLines({"", "", "first", "", "second"});
  // A group of empty lines alone adds nothing, so the count below is 4 and not 6.
  h.AddLines({"", ""});
  h.AddLine("third");
  ASSERT_EQ(h.GetLineCount(), 4);
  EXPECT_EQ(h.GetLine(0), "first");
  EXPECT_EQ(h.GetLine(1), "");
  EXPECT_EQ(Written(h), "first\n\nsecond\nthird\n");
}

TEST(ConfigFileHandler, ImportAndExportFiles) {
  // The process id keeps test runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("ini_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::wstring path = (dir / "settings.ini").wstring();
  ConfigFileHandler h(1);
  h.SetIntIn("layers", 100, "MACHINE SETTINGS");
  h.AddLine("# end");
  ASSERT_TRUE(h.Export(path));
  EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "settings.ini");  // no temporary left

  ConfigFileHandler back(1);
  back.SetInt("old", 1);
  ASSERT_TRUE(back.Import(path));
  EXPECT_EQ(back.GetInt("layers", "MACHINE SETTINGS", 0), 100);
  EXPECT_EQ(back.GetInt("old", "", -1), -1);  // Import replaces the content
  EXPECT_EQ(back.GetLine(0), "# end");

  // A failed import must not clear the handler, so the earlier content is read again afterwards.
  EXPECT_FALSE(back.Import((dir / "missing.ini").wstring()));
  EXPECT_EQ(back.GetInt("layers", "MACHINE SETTINGS", 0), 100);  // content kept
  // Export does not create missing parent folders; it reports failure.
  EXPECT_FALSE(h.Export((dir / "no/such/folder.ini").wstring()));
  std::filesystem::remove_all(dir);
}

}  // namespace
