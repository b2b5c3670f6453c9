#include "libs/jobres/u_archive.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

bool Extract(const std::string& archive, const std::string& target, const std::string& pass = "",
             const std::vector<std::string>& filter = {}) {
  std::atomic<int> cancel{0};
  return ResCommon::ExtractFileToDir(archive, target, cancel, pass, filter);
}

TEST(UArchive, ExtractsZipAndTarWithFilter) {
  TempDir dir;
  const std::vector<Entry> entries{{"parameters.ini", "[a]\nb=1\n", ""},
                                   {"images/S000001_P1.png", "png", ""},
                                   {"Preview_Top.png", "top", ""}};
  for (bool zip : {true, false}) {
    const std::string archive = dir / (zip ? "job.zip" : "job.tar.gz");
    WriteArchive(archive, entries, zip);
    const std::string all = dir / (zip ? "all-zip" : "all-tar");
    ASSERT_TRUE(Extract(archive, all));
    EXPECT_EQ(ReadFile(all + "/images/S000001_P1.png"), "png");
    const std::string some = dir / (zip ? "some-zip" : "some-tar");
    fs::create_directories(some);
    ASSERT_TRUE(Extract(archive, some, "", {".ini", "Preview"}));
    EXPECT_TRUE(fs::exists(some + "/parameters.ini"));
    EXPECT_TRUE(fs::exists(some + "/Preview_Top.png"));
    EXPECT_FALSE(fs::exists(some + "/images"));
  }
}

TEST(UArchive, RefusesEntriesLeavingTheTarget) {
  struct Case {
    const char* label;
    std::vector<Entry> entries;
  };
  const std::vector<Case> cases{
      {"dot-dot", {{"ok.txt", "ok", ""}, {"../evil.txt", "evil", ""}}},
      {"nested dot-dot", {{"a/../../evil.txt", "evil", ""}}},
      {"absolute", {{"/tmp/jobres-evil-absolute.txt", "evil", ""}}},
      {"escaping link", {{"link", "", "../"}, {"link/evil.txt", "evil", ""}}},
      {"absolute link", {{"link", "", "/tmp"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteArchive(dir / "slip.tar.gz", c.entries, false);
    const std::string target = dir / "target";
    fs::create_directories(target);
    ConsoleCapture console;
    EXPECT_FALSE(Extract(dir / "slip.tar.gz", target));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/jobres-evil-absolute.txt"));
  }
  // A link that stays inside is fine.
  TempDir dir;
  WriteArchive(dir / "ok.tar.gz", {{"data/a.txt", "a", ""}, {"alias", "", "data/a.txt"}}, false);
  EXPECT_TRUE(Extract(dir / "ok.tar.gz", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out/alias"), "a");
}

TEST(UArchive, PassphraseTruncationAndCancel) {
  TempDir dir;
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  WriteArchive(dir / "secret.zip", {{"a.txt", big, ""}}, true, "test-pass");
  ConsoleCapture console;
  EXPECT_FALSE(Extract(dir / "secret.zip", dir / "wrong", "wrong-pass"));
  EXPECT_FALSE(Extract(dir / "secret.zip", dir / "none"));
  ASSERT_TRUE(Extract(dir / "secret.zip", dir / "right", "test-pass"));
  EXPECT_EQ(ReadFile(dir / "right/a.txt"), big);

  WriteArchive(dir / "whole.tar.gz", {{"a.txt", big, ""}, {"b.txt", big, ""}}, false);
  const std::string whole = ReadFile(dir / "whole.tar.gz");
  WriteFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(Extract(dir / "cut.tar.gz", dir / "cut"));
  EXPECT_FALSE(Extract(dir / "missing.zip", dir / "missing"));

  std::atomic<int> cancel{1};
  EXPECT_FALSE(UArchive::extractFileToDir(dir / "whole.tar.gz", dir / "cancelled", cancel, "", {}));
  EXPECT_FALSE(fs::exists(dir / "cancelled/a.txt"));
}

}  // namespace
}  // namespace jobres_test
