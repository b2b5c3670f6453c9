#include <algorithm>

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

TEST(ResCommonMd5, TextReversesEachGroupOfFourBytes) {
  std::string out = "unchanged";
  ASSERT_TRUE(ResCommon::GetMd5(out, "abc", 3));
  EXPECT_EQ(out, "98500190B04FD23C7D3F96D6727FE128");
  ASSERT_TRUE(ResCommon::GetMd5(out, "", 0));
  EXPECT_EQ(out, "D98C1DD404B2008F980980E97E42F8EC");
  out = "unchanged";
  EXPECT_FALSE(ResCommon::GetMd5(out, nullptr, 0));
  EXPECT_EQ(out, "unchanged");
}

TEST(ResCommonMd5, FileTextAndMissingFile) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  WriteFile(dir / "abc", "abc");
  EXPECT_EQ(ResCommon::FileMd5(dir / "empty"), "D98C1DD404B2008F980980E97E42F8EC");
  EXPECT_EQ(ResCommon::FileMd5(dir / "abc"), "98500190B04FD23C7D3F96D6727FE128");
  EXPECT_THROW(ResCommon::FileMd5(dir / "missing"), std::filesystem::filesystem_error);
}

TEST(ResCommonListing, FilesBySuffixAndFoldersParentFirst) {
  TempDir dir;
  for (const char* name : {"a.pp", "b.ppx", "c.pp.bak", "pp", "d.PP", "sub/e.pp"}) WriteFile(dir / name, "x");
  fs::create_directories(dir.path() / "b" / "c");
  std::vector<std::string> files{"kept"};
  ResCommon::GetFiles(files, dir.str(), ".pp");
  std::vector<std::string> names;
  for (size_t i = 1; i < files.size(); ++i) names.push_back(fs::path(files[i]).filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(files.front(), "kept");
  EXPECT_EQ(names, (std::vector<std::string>{"a.pp", "b.ppx", "c.pp.bak", "e.pp"}));

  std::vector<std::string> all;
  ResCommon::GetFiles(all, dir.str(), "");
  EXPECT_EQ(all.size(), 6u);
  std::vector<std::string> none;
  ResCommon::GetFiles(none, dir / "missing", "");
  EXPECT_TRUE(none.empty());

  std::vector<std::string> folders;
  ResCommon::GetFolders(folders, dir.str());
  auto at = [&](const std::string& p) { return std::find(folders.begin(), folders.end(), p) - folders.begin(); };
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_LT(at(dir / "b"), at(dir / "b/c"));
}

TEST(ResCommonDelete, RemovesOrReportsWithReason) {
  TempDir dir;
  WriteFile(dir / "x.txt", "x");
  ConsoleCapture console;
  EXPECT_TRUE(ResCommon::deleteFile("x.txt", dir.str()));
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
  EXPECT_FALSE(ResCommon::deleteFile("x.txt", dir.str()));
  EXPECT_EQ(console.out(),
            "[deleteFile]:Failed to delete file.x.txt reason : " + std::error_code().message() + "\n");
}

TEST(ResCommonUnzip, ChildExtractsAndFailureIsReported) {
  TempDir dir;
  WriteArchive(dir / "job.zip", {{"a.txt", "alpha", ""}, {"sub/b.txt", "beta", ""}});
  fs::create_directories(dir.path() / "out");
  ConsoleCapture console;
  EXPECT_TRUE(ResCommon::ExtractFileToDirByCmd(dir / "job.zip", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out/sub/b.txt"), "beta");

  // A folder that already holds files no longer hides a failed child.
  WriteFile(dir / "broken.zip", "not a zip at all");
  EXPECT_FALSE(ResCommon::ExtractFileToDirByCmd(dir / "broken.zip", dir / "out"));
  EXPECT_NE(console.out().find("[ExtractFileToDirByCmd]:Faild to Extract the src file."),
            std::string::npos);

  // unzip restores symbolic links; packages never hold one, so they are
  // removed again and the extraction fails.
  WriteArchive(dir / "links.zip", {{"a.txt", "alpha", ""}, {"x", "", "."}, {"up", "", "x/.."}});
  fs::create_directories(dir.path() / "links");
  EXPECT_FALSE(ResCommon::ExtractFileToDirByCmd(dir / "links.zip", dir / "links"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links/x")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "links/up")));

  // Paths reach the child as arguments, never through a shell.
  const std::string odd = dir / "a; touch pwned.zip";
  fs::copy_file(dir / "job.zip", odd);
  fs::create_directories(dir.path() / "odd out");
  EXPECT_TRUE(ResCommon::ExtractFileToDirByCmd(odd, dir / "odd out"));
  EXPECT_FALSE(fs::exists(dir / "pwned.zip"));
  EXPECT_FALSE(fs::exists("pwned.zip"));
}

}  // namespace
}  // namespace jobres_test
