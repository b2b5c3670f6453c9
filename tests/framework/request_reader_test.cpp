/*
 * Tests how a request file becomes a typed record: the strict Base64 decoder, the filters for
 * paths and names, and the two readers built for --p style and JSON requests. ReadParamFile takes
 * the Base64 text of a PreCommon message, ReadArgsFile takes JSON, and both fill a Record through
 * an unpacker that the test passes in. The fixture makes fresh work and log folders and writes the
 * request file that a reader is then given. Refusals come out as an exception or as a null result,
 * and the tests pin which case gives which.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "frame_test_support.h"
#include "framework/request_fields.h"
#include "framework/request_reader.h"

namespace {

using frame_test::ScratchDir;
using frame_test::WriteFile;

TEST(FrameworkBase64Decode, Table) {
  struct Row {
    std::string text;
    std::string bytes;
  };
  // The row with zero bytes gives its length explicitly; built from the bare literal, the expected
  // string would end at the leading zero and be empty.
  const Row rows[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::string out;
    EXPECT_EQ(Base64Decode(row.text, out), "");
    EXPECT_EQ(out, row.bytes);
  }
  // Strict: malformed text is refused and leaves the output as it was, instead
  // of decoding into noise.
  const char* const kPadding = "Misplaced padding in Base64 text";
  const char* const kAlphabet = "Input data holds a character outside the Base64 alphabet";
  const char* const kLength = "Input data size is not a multiple of 4";
  // The length is judged before the content: the five characters of "QQ==\n" report the length
  // although a line break is also outside the alphabet, while the four of "QQ=\n" get past that
  // and report the padding.
  const std::pair<std::string, const char*> refused[] = {
      {"Q=Q=", kPadding}, {"QQ=A", kPadding}, {"====", kPadding}, {"Q===", kPadding}, {"QQ==QUJD", kPadding},
      {"A*AA", kAlphabet}, {"QQ=\n", kPadding}, {"QU I", kAlphabet}, {"QUJ\xc3", kAlphabet},
      {std::string("QU\0I", 4), kAlphabet}, {"QQ==\n", kLength}, {"QUJ", kLength},
  };
  for (const auto& [text, error] : refused) {
    SCOPED_TRACE(text);
    // Starts non-empty because a decoder that clears its output before failing would go unnoticed
    // with an empty string.
    std::string out = "keep";
    EXPECT_EQ(Base64Decode(text, out), error);
    EXPECT_EQ(out, "keep");
  }
}

TEST(FrameworkSafePathText, Table) {
  // Bytes from 0x80 up pass, so UTF-8 paths work, while DEL and the control bytes in the next rows
  // are refused. Empty text passes here but is refused as a name component.
  for (const char* ok : {"", "/tmp/a b/c.stl", "C:\\x\\y", "\xC3\xA9t\xC3\xA9"}) EXPECT_TRUE(IsSafePathText(ok)) << ok;
  for (const char* bad : {"a\nb", "\t", "x\x1b[2J", "del\x7f"}) EXPECT_FALSE(IsSafePathText(bad)) << bad;
  // The explicit length carries the zero byte into the string; without it the text would be just
  // "a", which passes.
  EXPECT_FALSE(IsSafePathText(std::string("a\0b", 3)));
}

TEST(FrameworkSafeNames, Table) {
  // Dots are a matter of position: "a..." passes, whereas a leading dot or dash is refused.
  for (const char* ok : {"P1", "step-7", "a.b", "a...", "7", "\xC3\xA9"}) EXPECT_TRUE(IsSafeNameComponent(ok)) << ok;
  for (const char* bad : {"", ".", "..", "...", ".hidden", "-rf", "-", "a/b", "/", "..\\x", "../P1"}) {
    EXPECT_FALSE(IsSafeNameComponent(bad)) << bad;
  }
  EXPECT_FALSE(IsSafeNameComponent(std::string("a\0b", 3)));
}

struct Record {
  int value = 5;  // a default the readers must keep for the unpacker
  std::string seen;
};

// The result doubles as a check on the reader: if the record arrived without its default of 5,
// this returns false and ReadParamFile throws.
bool UnpackSeen(Record& record, const PreCommon& request) {
  record.seen = request.configpath();
  return record.value == 5;
}

class FrameworkReader : public ::testing::Test {
 protected:
  // Must stay ahead of work and logs, whose initialisers use it; members are initialised in the
  // order of their declaration.
  ScratchDir dir;
  std::string work = dir / "work";
  std::string logs = dir / "logs";

  void SetUp() override {
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(logs);
  }

  // The suffix goes behind the finished encoding, so it is not part of the message. A second call
  // overwrites the first request, as both use req.txt.
  std::string WriteRequest(const PreCommon& request, const std::string& suffix = "") {
    const std::string file = dir / "req.txt";
    WriteFile(file, frame_test::EncodeRequest(request) + suffix);
    return file;
  }
  // Here the log path is a folder; the reader adds the file name. The params stay unset, since
  // UnpackSeen reads just the config path.
  PreCommon Request(const std::string& log_dir) {
    PreCommon r;
    r.set_stepid("7");
    r.set_processcode("P1");
    r.set_path(work);
    r.set_configpath("cfg");
    r.set_logpath(log_dir);
    return r;
  }
};

TEST_F(FrameworkReader, ParamFileBuildsTheLogFileName) {
  struct Row {
    std::string logDir;
    std::string logPath;
  };
  // The name is processCode, underscore, stepId and ".log", joined to the folder with a slash and
  // no tidying, so a folder given with a trailing slash yields a double one.
  const Row rows[] = {{logs, logs + "/P1_7.log"}, {logs + "/", logs + "//P1_7.log"}};
  for (const Row& row : rows) {
    // The added line break makes the text length no multiple of 4, which the strict decoder
    // refuses, so the reader has to drop it before decoding.
    auto request = ReadParamFile<Record>(WriteRequest(Request(row.logDir), "\n"), UnpackSeen);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->stepId, "7");
    EXPECT_EQ(request->processCode, "P1");
    EXPECT_EQ(request->path, work);
    EXPECT_EQ(request->configPath, "cfg");
    EXPECT_EQ(request->logPath, row.logPath);
    ASSERT_TRUE(request->params);
    EXPECT_EQ(request->params->seen, "cfg");
  }
}

TEST_F(FrameworkReader, ParamFileFailures) {
  EXPECT_THROW(ReadParamFile<Record>(dir / "absent", UnpackSeen), FileNotFoundError);
  try {
    // An unpacker that returns false ends in an exception here, not in a null result.
    ReadParamFile<Record>(WriteRequest(Request(logs)), [](Record&, const PreCommon&) { return false; });
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to get algorithm parameters.");
  }
  // Valid Base64 of an incomplete protobuf message: a length-delimited field whose length never
  // ends. Decoding succeeds and the parser is what fails.
  WriteFile(dir / "junk.txt", frame_test::Base64Encode("\x0a\xff"));
  EXPECT_THROW(ReadParamFile<Record>(dir / "junk.txt", UnpackSeen), ParsingError);
  // Text of a bad length decodes to nothing; the empty path then fails its check.
  WriteFile(dir / "short.txt", "QQ=");
  EXPECT_EQ(ReadParamFile<Record>(dir / "short.txt", UnpackSeen), nullptr);
  EXPECT_EQ(std::string(FileNotFoundError().what()), "Input parameter file does not exist.");
  EXPECT_EQ(std::string(FileOpenError().what()), "Failed to open file.");
}

// Request paths that are no regular file, or too large, end the intake at once
// instead of blocking on a FIFO or reading a device until memory runs out.
TEST_F(FrameworkReader, RequestFilesThatAreNoRegularFilesOrTooLarge) {
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir / "huge.txt";
  WriteFile(huge, "");
  std::filesystem::resize_file(huge, kMaxRequestFileBytes + 1);  // sparse: costs no disk
  const std::string not_regular[] = {fifo, "/dev/zero", dir.path()};
  for (const std::string& path : not_regular) {
    SCOPED_TRACE(path);
    EXPECT_THROW(ReadParamFile<Record>(path, UnpackSeen), FileNotFoundError);
    EXPECT_EQ(ReadArgsFile<Record>(path, [](Record&, const nlohmann::json&) { return true; }), nullptr);
  }
  // Size is another kind of refusal: ReadParamFile returns null here, but throws for a path that
  // is no regular file.
  EXPECT_EQ(ReadParamFile<Record>(huge, UnpackSeen), nullptr);
  EXPECT_EQ(ReadArgsFile<Record>(huge, [](Record&, const nlohmann::json&) { return true; }), nullptr);
}

TEST_F(FrameworkReader, ArgsFile) {
  nlohmann::json seen;
  auto unpack = [&](Record& record, const nlohmann::json& params) {
    seen = params;
    return record.value == 5;
  };
  const std::string file = dir / "args.json";
  WriteFile(file, R"({"stepId":"s","processCode":"p","path":"/nowhere","configPath":"c",
                      "logPath":"/nowhere/x.log","params":{"k":1}})");
  auto request = ReadArgsFile<Record>(file, unpack);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, "/nowhere");  // unchecked
  EXPECT_EQ(request->logPath, "/nowhere/x.log");
  // The unpacker is handed the params member alone, not the whole request.
  EXPECT_EQ(seen, nlohmann::json({{"k", 1}}));

  EXPECT_EQ(ReadArgsFile<Record>(dir / "absent.json", unpack), nullptr);
  for (const char* empty : {"null", "{}", "[]"}) {
    WriteFile(file, empty);
    EXPECT_EQ(ReadArgsFile<Record>(file, unpack), nullptr) << empty;
  }
  // Not empty, but no object either, so it has no fields to read.
  WriteFile(file, R"([1])");
  EXPECT_EQ(ReadArgsFile<Record>(file, unpack), nullptr);
  // A missing or mistyped common field is refused naming the field.
  WriteFile(file, R"({"stepId":"s"})");
  try {
    ReadArgsFile<Record>(file, unpack);
    ADD_FAILURE();
  } catch (const intake::FieldError& e) {
    // Only stepId is present, so several fields are missing; the one reported is processCode, the
    // next to be read.
    EXPECT_EQ(e.field(), "processCode");
    EXPECT_EQ(e.reason(), "is missing");
  }
}

TEST_F(FrameworkReader, ArgsRequestsThatCannotNameTheirFilesAreRefused) {
  // Starts from a request that is accepted unedited, so a refusal below is due to the one edit.
  const auto request = [&](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json r = {{"stepId", "7"},   {"processCode", "P1"}, {"path", work},
                        {"configPath", ""}, {"logPath", logs + "/t.log"}, {"params", {{"k", 1}}}};
    edit(r);
    return r.dump();
  };
  // Writes the text directly, so the test itself has no deeply nested value to build, dump or
  // free. The enclosing object adds a level: depth 3 gives four.
  const auto deep = [](int depth) {
    return std::string(R"({"stepId":"7","processCode":"P1","path":"/tmp","configPath":"","logPath":"/tmp/t.log",)") +
           R"("params":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  const std::string file = dir / "args.json";
  const auto accepted = [&](const std::string& text) {
    WriteFile(file, text);
    return ReadArgsFile<Record>(file, [](Record&, const nlohmann::json&) { return true; }) != nullptr;
  };
  EXPECT_TRUE(accepted(request([](nlohmann::json&) {})));
  // Nesting: refused before parsing, so no copy or free of the value recurses.
  EXPECT_TRUE(accepted(deep(kMaxRequestNestingDepth - 1)));
  EXPECT_FALSE(accepted(deep(kMaxRequestNestingDepth + 1)));
  EXPECT_FALSE(accepted(deep(100000)));
  EXPECT_FALSE(accepted(request([](nlohmann::json& r) { r["path"] = ""; })));
  EXPECT_FALSE(accepted(request([](nlohmann::json& r) { r["stepId"] = std::string(20000, '7'); })));
  // The process code fills the limit by itself and the one-byte step id comes on top.
  EXPECT_FALSE(accepted(request([](nlohmann::json& r) { r["processCode"] = std::string(kMaxRequestIdsBytes, 'P'); })));
  // The log may create its own folder, never a chain of missing folders.
  EXPECT_TRUE(accepted(request([&](nlohmann::json& r) { r["logPath"] = logs + "/new/t.log"; })));
  EXPECT_FALSE(accepted(request([&](nlohmann::json& r) { r["logPath"] = logs + "/a/b/c/t.log"; })));
  // The refusal must come before any folder is made; a partly created chain would show here.
  EXPECT_FALSE(std::filesystem::exists(logs + "/a"));
}

TEST_F(FrameworkReader, ParamRequestsThatCannotNameTheirFilesAreRefused) {
  PreCommon r = Request(logs);
  EXPECT_NE(ReadParamFile<Record>(WriteRequest(r), UnpackSeen), nullptr);
  r.set_path("");
  EXPECT_EQ(ReadParamFile<Record>(WriteRequest(r), UnpackSeen), nullptr);
  // Rebuilt to restore the path blanked above, so that the long step id is the sole cause of the
  // next refusal.
  r = Request(logs);
  // 300 digits exceed the 255 bytes that common Linux file systems allow for one file name.
  r.set_stepid(std::string(300, '7'));
  EXPECT_EQ(ReadParamFile<Record>(WriteRequest(r), UnpackSeen), nullptr);
}

}  // namespace
