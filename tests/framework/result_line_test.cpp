/*
 * Pins the exact bytes of the JSON result line that the two writers print to standard output.
 * SuccessLine captures what WriteSuccessResult prints, and the tests compare whole lines, so key
 * order, spacing and the final line break all count.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "frame_test_support.h"
#include "framework/result_writer.h"

namespace {

using frame_test::CaptureStdout;

std::string SuccessLine(int code, const std::string& message, const std::string& step_id,
                        const nlohmann::json& data) {
  return CaptureStdout([&] {
    nlohmann::json out;
    WriteSuccessResult(out, code, message, step_id, data);
  });
}

TEST(FrameworkResultLine, CompactSortedAndOptionalMembers) {
  struct Row {
    const char* label;
    std::string step_id;
    nlohmann::json data;
    std::string line;
  };
  // Null, an empty object and an empty array leave the data member out, and an empty step id
  // leaves out stepId. The number 0 is a value and stays.
  const Row rows[] = {
      {"bare success", "", nlohmann::json::object(), R"({"code":0,"message":"success"})"},
      {"null data", "7", nullptr, R"({"code":0,"message":"success","stepId":"7"})"},
      {"empty array", "7", nlohmann::json::array(), R"({"code":0,"message":"success","stepId":"7"})"},
      {"string data", "", "x", R"({"code":0,"data":"x","message":"success"})"},
      {"number data", "", 0, R"({"code":0,"data":0,"message":"success"})"},
      {"nested keys sorted", "s",
       {{"zeta", 1}, {"alpha", {{"b", 2}, {"a", nlohmann::json::array({1, 2})}}}},
       R"({"code":0,"data":{"alpha":{"a":[1,2],"b":2},"zeta":1},"message":"success","stepId":"s"})"},
      {"escaping", "a\"b\\c\x01", nullptr,
       "{\"code\":0,\"message\":\"success\",\"stepId\":\"a\\\"b\\\\c\\u0001\"}"},
      {"UTF-8 kept as bytes", "\xC3\xA9t\xC3\xA9", nullptr,
       "{\"code\":0,\"message\":\"success\",\"stepId\":\"\xC3\xA9t\xC3\xA9\"}"},
      {"invalid UTF-8 replaced, never thrown", "a\xFF", nullptr,
       "{\"code\":0,\"message\":\"success\",\"stepId\":\"a\xEF\xBF\xBD\"}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(SuccessLine(0, "success", row.step_id, row.data), row.line + "\n");
  }
}

TEST(FrameworkResultLine, MessagesOfSuccessAndFailureForms) {
  // An empty message of the success form takes the code's description.
  EXPECT_EQ(SuccessLine(-100, "", "", nullptr), "{\"code\":-100,\"message\":\"Illegal input parameters\"}\n");
  // With no message given, the text must come from the code's description; -4242 has none, so the
  // lookup throws instead of printing a line without a reason.
  EXPECT_THROW(SuccessLine(-4242, "", "", nullptr), std::out_of_range);

  // The failure form prints the encapsulated message unchanged, even when empty.
  const vtx::EncapsulatedError odd{-1, 123, ""};
  // The printed code is the second member, 123, not the -1 before it.
  EXPECT_EQ(CaptureStdout([&] {
              nlohmann::json out;
              WriteFailureResult(out, odd, "9", {{"logPath", "P_9.log"}});
            }),
            "{\"code\":123,\"data\":{\"logPath\":\"P_9.log\"},\"message\":\"\",\"stepId\":\"9\"}\n");
}

TEST(FrameworkResultLine, ClearsTheMutedStreamState) {
  // A stream with failbit set drops what is written to it, so the writer has to clear the state
  // before printing.
  std::cout.setstate(std::ios::failbit);
  EXPECT_EQ(SuccessLine(0, "success", "", nullptr), "{\"code\":0,\"message\":\"success\"}\n");
  // The cleared state stays; the writer does not put the failbit back.
  EXPECT_TRUE(std::cout.good());
}

}  // namespace
