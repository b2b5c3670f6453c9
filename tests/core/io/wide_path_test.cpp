/*
 * Checks the conversions between wide strings and UTF-8, the openers that take wide paths, the
 * bounded memory copy and the unit factors of the file options. Tests that touch the disk build
 * their paths in a scratch folder of their own, and steps inside a test depend on earlier ones, as
 * when a folder is created before files are opened in it. The last test sends one set of special
 * paths through the mesh and config readers as well as the plain openers.
 */
#include "core/io/wide_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/io/config_file_handler.h"
#include "core/io/file_options.h"
#include "core/io/glb_file_handler.h"
#include "core/io/stl_file_handler.h"
#include "io_test_util.h"

namespace {

TEST(WidePath, ConversionsKeepWholePaths) {
  const std::string ascii(1500, 'a');
  EXPECT_EQ(WidePathToUtf8(std::wstring(1500, L'a')), ascii);
  EXPECT_EQ(WideStringToUtf8(std::wstring(1500, L'a')), ascii);
  EXPECT_EQ(Utf8ToWidePath(ascii.c_str()).size(), 1500u);
  const std::string utf8 = "/tmp/Z\xC3\xA4hne/\xE7\x89\x99\xF0\x9F\xA6\xB7.stl";  // "Zähne", a CJK tooth, an emoji
  const std::wstring wide = Utf8ToWideString(utf8);
  EXPECT_EQ(wide, L"/tmp/Z\u00E4hne/\u7259\U0001F9B7.stl");
  EXPECT_EQ(WideStringToUtf8(wide), utf8);
  // A lead byte with no continuation byte makes the whole result empty; the valid "bad " before it
  // is not returned.
  EXPECT_TRUE(Utf8ToWideString("bad \xC3").empty());
  EXPECT_TRUE(Utf8ToWideString("\xED\xA0\x80").empty());  // an encoded surrogate
}

TEST(WidePath, Openers) {
  io_test::ScratchDir dir("wide_open");
  const std::wstring folder = Utf8ToWideString(dir / "sub\xC3\xA9");
  EXPECT_EQ(MakeDirWide(folder.c_str()), 0);
  // A marker that is compared but never dereferenced, to show that a failed open leaves the
  // caller's pointer alone.
  FILE* file = reinterpret_cast<FILE*>(0x1);
  EXPECT_EQ(FOpenWideChecked(&file, (folder + L"/missing").c_str(), L"rb"), -1);
  EXPECT_EQ(file, reinterpret_cast<FILE*>(0x1));
  ASSERT_EQ(FOpenWideChecked(&file, (folder + L"/new.txt").c_str(), L"wb"), 0);
  std::fclose(file);
  std::ifstream in;
  OpenInputStreamWide(in, folder + L"/new.txt", std::ios::in);
  EXPECT_TRUE(in.is_open());
  wchar_t buffer[4096];
  EXPECT_EQ(GetCurrentDirWide(buffer, 4096), buffer);
  EXPECT_EQ(GetCurrentDirWide(buffer, 0), nullptr);
}

TEST(WidePath, MemCopyChecked) {
  char destination[4] = {0};
  EXPECT_EQ(MemCopyChecked(destination, 4, "abcd", 4), 0);
  EXPECT_EQ(std::string(destination, 4), "abcd");
  // Five bytes do not fit in four, so nothing is copied: the old "abcd" stays, without a partial
  // "wxyz".
  EXPECT_EQ(MemCopyChecked(destination, 4, "wxyz!", 5), -1);
  EXPECT_EQ(std::string(destination, 4), "abcd");
}

TEST(FileOptions, ScaleFactors) {
  const struct {
    int unit;
    double toDefault, toUnit;
  } cases[] = {{0, 1.0, 1.0}, {1, 10.0, 0.1}, {2, 1000.0, 0.001}, {3, 1.0, 1.0}, {-1, 1.0, 1.0}};
  // Indices outside 0 to 2, here 3 and -1, give factor 1 both ways.
  for (const auto& c : cases) {
    FileOptions o;
    o.unitIndex = c.unit;
    EXPECT_EQ(FileOptions::ScaleFactorsToDefault(o), c.toDefault) << c.unit;
    EXPECT_EQ(FileOptions::ScaleFactorsToUnit(o), c.toUnit) << c.unit;
  }
  EXPECT_EQ(2.5 * FileOptions::ScaleFactorsToDefault(FileOptions{1}), 25.0);
}

}  // namespace

namespace {

// The file readers of this library open regular files only: a FIFO (which
// would block the open for ever) or a device fails like a missing file.
TEST(WidePath, ReadersRefuseFifosAndDevices) {
  io_test::ScratchDir dir("wide_path_fifo");
  for (const char* name : {"a.stl", "b.glb", "c.ini"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  // Each path goes to each reader whatever its extension, so the refusal cannot come from the file
  // name.
  for (const std::wstring& path : {dir.W("a.stl"), dir.W("b.glb"), dir.W("c.ini"), std::wstring(L"/dev/zero")}) {
    core::Mesh mesh;
    EXPECT_FALSE(core::STLFileHandler().Read(path, mesh));
    EXPECT_FALSE(core::GLBFileHandler().Read(path, mesh));
    ConfigFileHandler config;
    EXPECT_FALSE(config.Import(path));
    std::ifstream in;
    OpenInputStreamWide(in, path, std::ios_base::binary);
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(FOpenWide(path.c_str(), L"rb"), nullptr);
  }
}

}  // namespace
