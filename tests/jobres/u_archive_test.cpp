/*
 * Checks archive extraction end to end: each test writes small archives into a temporary folder,
 * unpacks them into a separate target folder and looks at both the returned flag and what is on
 * disk. Most calls go through the local Extract helper, while the cancel check calls the extractor
 * directly to pass its own flag. The size and entry limits are process-wide settings, so the test
 * that changes them puts them back before it ends.
 */
#include "libs/jobres/u_archive.h"

#include <cstdlib>

#include "libs/jobres/jobres_settings.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

// Supplies a cancel flag that stays 0, so a false result here comes from the archive, the
// passphrase or the limits and not from cancelling.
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
    // The filtered run starts from an existing folder, while the unfiltered one above is given a
    // target that does not exist yet; both must work.
    fs::create_directories(some);
    // The filter entries match parts of a name: ".ini" selects parameters.ini and "Preview"
    // selects Preview_Top.png. The image matches neither, so not even its images folder may
    // appear.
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
  // The third field of an entry makes it a symbolic link to that path, the fourth a hard link. The
  // last three cases stay inside the target and are still refused, because links are rejected as
  // such.
  const std::vector<Case> cases{
      {"dot-dot", {{"ok.txt", "ok", ""}, {"../evil.txt", "evil", ""}}},
      {"nested dot-dot", {{"a/../../evil.txt", "evil", ""}}},
      {"absolute", {{"/tmp/jobres-evil-absolute.txt", "evil", ""}}},
      {"escaping link", {{"link", "", "../"}, {"link/evil.txt", "evil", ""}}},
      {"absolute link", {{"link", "", "/tmp"}}},
      // Each link of the chain stays inside on its own; together they lead out.
      {"chain of relative links",
       {{"x", "", "."}, {"l1", "", "x/.."}, {"l2", "", "l1/x/.."}, {"l2/evil.txt", "evil", ""}}},
      {"two links to the folder itself", {{"a", "", "."}, {"b", "", "."}}},
      {"link that stays inside", {{"data/a.txt", "a", ""}, {"alias", "", "data/a.txt"}}},
      {"hard link", {{"data/a.txt", "a", ""}, {"copy", "", "", "data/a.txt"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    WriteArchive(dir / "slip.tar.gz", c.entries, false);
    // The target sits one level below the temporary folder, so "../evil.txt" would land at
    // dir/evil.txt, where the check below looks for it.
    const std::string target = dir / "target";
    fs::create_directories(target);
    ConsoleCapture console;
    EXPECT_FALSE(Extract(dir / "slip.tar.gz", target));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists("/tmp/jobres-evil-absolute.txt"));
    // Packages never hold links: none is made, whatever it points at.
    for (const char* link : {"link", "x", "l1", "l2", "a", "b", "alias", "copy"})
      EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/" + link))) << link;
  }
}

// Listing never follows links: two links to the folder itself once made the
// walk branch twice per level until the path length ran out.
TEST(UArchive, ListingSkipsLinksMadeOutsideTheExtraction) {
  TempDir dir;
  WriteFile(dir / "pkg/sub/a.txt", "a");
  // A link's relative target is resolved from the folder holding the link, so "." makes self1 and
  // self2 point back at pkg itself.
  fs::create_directory_symlink(".", dir.path() / "pkg" / "self1");
  fs::create_directory_symlink(".", dir.path() / "pkg" / "self2");
  fs::create_directory_symlink("/etc", dir.path() / "pkg" / "outside");
  fs::create_symlink("/etc/passwd", dir.path() / "pkg" / "passwd");
  std::vector<std::string> files, folders;
  ResCommon::GetFiles(files, dir / "pkg", "");
  ResCommon::GetFolders(folders, dir / "pkg");
  // Comparing whole lists also proves that no link is listed under its own name, neither the
  // folder links nor the file link passwd.
  EXPECT_EQ(files, std::vector<std::string>{dir / "pkg/sub/a.txt"});
  EXPECT_EQ(folders, std::vector<std::string>{dir / "pkg/sub"});
}

// A few bytes of archive may expand to gigabytes or to millions of entries:
// both are capped by the settings (API first, then the environment).
TEST(UArchive, ExtractionLimits) {
  TempDir dir;
  // Each entry is 1 MiB unpacked, so the two in the archive add up to 2 MiB, the 2u << 20 used in
  // the cases below.
  const std::string zeros(1 << 20, '\0');  // compresses to about 1 KiB
  WriteArchive(dir / "bomb.tar.gz", {{"a.bin", zeros, ""}, {"b.bin", zeros, ""}}, false);
  std::vector<Entry> many;
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), "x", ""});
  WriteArchive(dir / "many.zip", many);
  ConsoleCapture console;

  // Must run before any limit is set, while the defaults still apply.
  EXPECT_EQ(jobres::ExtractionByteLimit(), jobres::kDefaultExtractionByteLimit);
  EXPECT_EQ(jobres::ExtractionEntryLimit(), jobres::kDefaultExtractionEntryLimit);
  // The limits to set, where 0 means no API value, and whether each of the two archives should
  // then extract.
  struct Case {
    const char* label;
    std::uint64_t bytes, entries;
    bool bomb, many;
  };
  // Limits are inclusive: 2097152 bytes admits the 2 MiB archive and 2097151 does not. Each limit
  // trips only one archive, since the 50 small files total 50 bytes and the large archive has just
  // two entries.
  const Case cases[] = {
      {"defaults", 0, 0, true, true},
      {"exactly the bomb's size and the entry count", 2u << 20, 50, true, true},
      {"one byte less", (2u << 20) - 1, 0, false, true},
      {"one entry less", 0, 49, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both limits are set on every pass because a value stays in force until the next call.
    jobres::SetExtractionByteLimit(c.bytes);
    jobres::SetExtractionEntryLimit(c.entries);
    // The label gives each case its own target, so files left by an earlier case cannot upset the
    // existence checks.
    const std::string bomb = dir / ("bomb-" + std::string(c.label));
    EXPECT_EQ(Extract(dir / "bomb.tar.gz", bomb), c.bomb);
    // Declared sizes beyond the limit are refused before anything is inflated.
    if (!c.bomb) {
      EXPECT_FALSE(fs::exists(bomb + "/a.bin"));
    }
    const std::string target = dir / ("many-" + std::string(c.label));
    EXPECT_EQ(Extract(dir / "many.zip", target), c.many);
    // Too many entries are found before the first one is written.
    if (!c.many) EXPECT_FALSE(fs::exists(target + "/f0"));
  }
  // Clearing the API values is required here, since they would take precedence over the
  // environment variables set next.
  jobres::SetExtractionByteLimit(0);
  jobres::SetExtractionEntryLimit(0);
  // The environment applies when the API sets nothing; junk means the default.
  ::setenv("RESIN_ARCHIVE_MAX_BYTES", "1000", 1);
  ::setenv("RESIN_ARCHIVE_MAX_ENTRIES", "12x", 1);
  EXPECT_EQ(jobres::ExtractionByteLimit(), 1000u);
  EXPECT_EQ(jobres::ExtractionEntryLimit(), jobres::kDefaultExtractionEntryLimit);
  EXPECT_FALSE(Extract(dir / "bomb.tar.gz", dir / "bomb-env"));
  ::unsetenv("RESIN_ARCHIVE_MAX_BYTES");
  ::unsetenv("RESIN_ARCHIVE_MAX_ENTRIES");
}

TEST(UArchive, PassphraseTruncationAndCancel) {
  TempDir dir;
  std::string big(200000, 'x');
  // The letters advance by 15 places modulo 26 (7919 % 26 = 15), giving a, p, e, t and so on
  // through the whole alphabet before repeating. Lost or shifted bytes therefore show up in the
  // comparison, unless the shift is a multiple of 26.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  WriteArchive(dir / "secret.zip", {{"a.txt", big, ""}}, true, "test-pass");
  ConsoleCapture console;
  // A wrong passphrase and an absent one must both fail; each attempt has its own target, so the
  // successful run starts clean.
  EXPECT_FALSE(Extract(dir / "secret.zip", dir / "wrong", "wrong-pass"));
  EXPECT_FALSE(Extract(dir / "secret.zip", dir / "none"));
  ASSERT_TRUE(Extract(dir / "secret.zip", dir / "right", "test-pass"));
  EXPECT_EQ(ReadFile(dir / "right/a.txt"), big);

  WriteArchive(dir / "whole.tar.gz", {{"a.txt", big, ""}, {"b.txt", big, ""}}, false);
  const std::string whole = ReadFile(dir / "whole.tar.gz");
  // Half of the compressed bytes ends the stream early, which must be reported as a failure even
  // if some data could be unpacked.
  WriteFile(dir / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(Extract(dir / "cut.tar.gz", dir / "cut"));
  EXPECT_FALSE(Extract(dir / "missing.zip", dir / "missing"));

  // The flag is already nonzero before extraction starts, so the call must fail without writing
  // the first entry.
  std::atomic<int> cancel{1};
  EXPECT_FALSE(UArchive::extractFileToDir(dir / "whole.tar.gz", dir / "cancelled", cancel, "", {}));
  EXPECT_FALSE(fs::exists(dir / "cancelled/a.txt"));
}

}  // namespace
}  // namespace jobres_test
