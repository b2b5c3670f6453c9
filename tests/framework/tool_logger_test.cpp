/*
 * Pins down the text that the framework's log formatting yields and what a log call does when
 * there is no logger. The first test checks the layout of a line through its split fields, the
 * second checks printf-style formatting and its length cap, and the third shows that a dropped
 * line leaves logger_once_flag unspent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "frame_test_support.h"
#include "framework/tool_logger.h"

namespace {

TEST(FrameworkFormatLogLine, SixFields) {
  struct Row {
    int level;
    std::string message;
    std::string extra;
    std::string levelName;
  };
  const Row rows[] = {
      {0, "m", "", "trace"},
      {2, "Model convert started", "", "info"},
      {3, "w", "1", "warn"},
      {4, "a|b", "custom", "error"},
      {5, "c", "", "critical"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.levelName);
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string line = FormatLogLine(row.level, "ALG", row.message, "S1", row.extra);
    const auto fields = frame_test::SplitFields(line);
    // A "|" inside the message is not escaped, so it adds a field.
    const std::size_t bars_in_message = row.message.find('|') == std::string::npos ? 0 : 1;
    ASSERT_EQ(fields.size(), 6u + bars_in_message);
    EXPECT_GE(std::stoll(fields[0]), before);
    EXPECT_LE(std::stoll(fields[0]), before + 5000);
    EXPECT_EQ(fields[1], row.levelName);
    EXPECT_EQ(fields[2], "ALG");
    // The match must start at the bar that closes the level: with a 13-digit stamp and "info" that
    // is offset 13 + 1 + 4 = 18.
    EXPECT_EQ(line.find("|ALG|" + row.message + "|S1|"), fields[0].size() + 1 + row.levelName.size());
    const std::string& wall = fields.back();
    // Twelve characters of time and one space come before extra, so "custom" gives 13 + 6 = 19,
    // and an empty extra still leaves the trailing space.
    ASSERT_EQ(wall.size(), 13u + row.extra.size());
    EXPECT_EQ(wall[2], ':');
    EXPECT_EQ(wall[5], ':');
    EXPECT_EQ(wall[8], ':');
    EXPECT_EQ(wall.substr(12), " " + row.extra);
    // The milliseconds of field 6 are those of field 1.
    EXPECT_EQ(std::stoi(wall.substr(9, 3)), std::stoll(fields[0]) % 1000);
  }
}

TEST(FrameworkFormatString, PrintfAndTheBufferLimit) {
  EXPECT_EQ(FormatString("%s failed, got exception [%s]", "Add support", "boom"),
            "Add support failed, got exception [boom]");
  EXPECT_EQ(FormatString("%d-%05.1f", 7, 2.5), "7-002.5");
  const std::string long_text(5000, 'x');
  EXPECT_EQ(FormatString("%s", long_text.c_str()).size(), 3071u);
}

TEST(FrameworkToolLogger, NoLoggerMeansDroppedLines) {
  // Without a tool log and without the fallback, nothing is created: the call
  // must not spend the once flag that the file logger needs later.
  if (vx_logger::get_logger(false)) GTEST_SKIP() << "a logger exists in this process already";
  vx_logger::LogInfo("dropped");
  EXPECT_EQ(vx_logger::get_logger(false), nullptr);
  bool ran = false;
  // call_once runs the lambda only if the flag is still unspent, and this check then spends it for
  // the rest of the process.
  std::call_once(vx_logger::logger_once_flag, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
