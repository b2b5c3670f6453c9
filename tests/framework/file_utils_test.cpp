#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "frame_test_support.h"
#include "framework/file_utils.h"

namespace {

using frame_test::ScratchDir;

TEST(FrameworkFileUtils, ExistenceChecks) {
  ScratchDir dir;
  const std::string file = dir / "f.txt";
  frame_test::WriteFile(file, "x");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Row {
    std::string path;
    bool exists;
    bool file;  // a regular file
    bool directory;
  };
  const Row rows[] = {
      {file, true, true, true},              // a file passes the directory check
      {dir.path(), true, false, true},       // a directory exists, but is no regular file
      {fifo, true, false, true},             // reading a FIFO could block for ever
      {"/dev/zero", true, false, true},      // nor a device that never ends
      {dir / "new", false, false, true},     // missing, but its parent exists
      {dir / "a/b", false, false, false},    // neither it nor its parent exists
      {"", false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(FileExists(row.path), row.exists);
    EXPECT_EQ(FileExistsLogged(row.path), row.exists);
    EXPECT_EQ(IsRegularFile(row.path), row.file);
    EXPECT_EQ(FileReadable(row.path), row.file);
    EXPECT_EQ(DirectoryExists(row.path), row.directory);
    std::string converted = "untouched";
    EXPECT_EQ(GetLocaleDir(row.path, converted), row.directory);
    EXPECT_EQ(converted, row.directory ? row.path : "untouched");
    converted = "untouched";
    // Files and folders pass (a folder fails later, with its reader's code);
    // FIFOs and devices never do.
    const bool locale_file = row.file || row.path == dir.path();
    EXPECT_EQ(get_locale_file(row.path, converted), locale_file);
    EXPECT_EQ(converted, locale_file ? row.path : "untouched");
  }
}

TEST(FrameworkFileUtils, RemoveFile) {
  ScratchDir dir;
  const std::string file = dir / "gone.txt";
  frame_test::WriteFile(file, "x");
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(RemoveFile(file));
}

TEST(FrameworkFileUtils, TextConversions) {
  const std::string accented = "/tmp/Z\xC3\xA4hne/\xE6\xA8\xA1\xE5\x9E\x8B \xF0\x9F\xA6\xB7.stl";
  const std::wstring wide = Utf8ToWide(accented);
  EXPECT_EQ(wide.size(), 19u);
  EXPECT_EQ(WideToUtf8(wide), accented);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(Utf8ToWide("bad \xFF byte"), L"");  // invalid text: empty, never a read past

  ScratchDir dir;
  const std::string unicode_file = dir / "Z\xC3\xA4hne.stl";
  frame_test::WriteFile(unicode_file, "x");
  std::string converted;
  EXPECT_TRUE(get_locale_file(unicode_file, converted));
  EXPECT_EQ(converted, unicode_file);
}

TEST(FrameworkFileUtils, FileNameOfAndReadable) {
  EXPECT_EQ(FileNameOf("/tmp/logs/P1_7.log"), "P1_7.log");
  EXPECT_EQ(FileNameOf("P1_7.log"), "P1_7.log");
  EXPECT_EQ(FileNameOf("/tmp/logs/"), "");
  ScratchDir dir;
  frame_test::WriteFile(dir / "r.txt", "x");
  EXPECT_TRUE(FileReadable(dir / "r.txt"));
  EXPECT_FALSE(FileReadable(dir / "none.txt"));
}

}  // namespace
