#include "libs/jobres/u_archive.h"

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "libs/jobres/jobres_settings.h"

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
  fs::create_directory_symlink(".", dir.path() / "pkg" / "self1");
  fs::create_directory_symlink(".", dir.path() / "pkg" / "self2");
  fs::create_directory_symlink("/etc", dir.path() / "pkg" / "outside");
  fs::create_symlink("/etc/passwd", dir.path() / "pkg" / "passwd");
  std::vector<std::string> files, folders;
  ResCommon::GetFiles(files, dir / "pkg", "");
  ResCommon::GetFolders(folders, dir / "pkg");
  EXPECT_EQ(files, std::vector<std::string>{dir / "pkg/sub/a.txt"});
  EXPECT_EQ(folders, std::vector<std::string>{dir / "pkg/sub"});
}

// A few bytes of archive may expand to gigabytes or to millions of entries:
// both are capped by the settings (API first, then the environment).
TEST(UArchive, ExtractionLimits) {
  TempDir dir;
  const std::string zeros(1 << 20, '\0');  // compresses to about 1 KiB
  WriteArchive(dir / "bomb.tar.gz", {{"a.bin", zeros, ""}, {"b.bin", zeros, ""}}, false);
  std::vector<Entry> many;
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i), "x", ""});
  WriteArchive(dir / "many.zip", many);
  ConsoleCapture console;

  EXPECT_EQ(jobres::ExtractionByteLimit(), jobres::kDefaultExtractionByteLimit);
  EXPECT_EQ(jobres::ExtractionEntryLimit(), jobres::kDefaultExtractionEntryLimit);
  struct Case {
    const char* label;
    std::uint64_t bytes, entries;
    bool bomb, many;
  };
  const Case cases[] = {
      {"defaults", 0, 0, true, true},
      {"exactly the bomb's size and the entry count", 2u << 20, 50, true, true},
      {"one byte less", (2u << 20) - 1, 0, false, true},
      {"one entry less", 0, 49, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jobres::SetExtractionByteLimit(c.bytes);
    jobres::SetExtractionEntryLimit(c.entries);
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

// A one-entry ZIP written byte by byte, so that its headers may state any
// uncompressed size (in a ZIP64 field when it exceeds 32 bits) whatever the
// data holds. The data is deflate-coded in stored blocks.
void WriteForgedZip(const std::string& path, const std::string& name, const std::string& content,
                    std::uint64_t declaredSize) {
  std::string stream;
  for (size_t at = 0;;) {
    const size_t n = std::min<size_t>(content.size() - at, 65535);
    const bool last = at + n == content.size();
    stream += static_cast<char>(last ? 1 : 0);
    for (std::uint16_t v : {static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(~n)}) {
      stream += static_cast<char>(v & 0xff);
      stream += static_cast<char>(v >> 8);
    }
    stream += content.substr(at, n);
    at += n;
    if (last) break;
  }
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : content) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  const bool zip64 = declaredSize >= 0xffffffffu;
  std::string extra;
  auto put = [](std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  if (zip64) {
    put(extra, 0x0001, 2);
    put(extra, 16, 2);
    put(extra, declaredSize, 8);
    put(extra, stream.size(), 8);
  }
  const std::uint64_t size32 = zip64 ? 0xffffffffu : declaredSize;
  const std::uint64_t compressed32 = zip64 ? 0xffffffffu : stream.size();
  std::string file;
  put(file, 0x04034b50, 4);
  put(file, 45, 2);
  put(file, 0, 2);  // flags
  put(file, 8, 2);  // deflate
  put(file, 0, 2);
  put(file, 0x21, 2);
  put(file, crc, 4);
  put(file, compressed32, 4);
  put(file, size32, 4);
  put(file, name.size(), 2);
  put(file, extra.size(), 2);
  file += name + extra + stream;
  const std::uint64_t directoryAt = file.size();
  put(file, 0x02014b50, 4);
  put(file, 0x031e, 2);  // made on Unix
  put(file, 45, 2);
  put(file, 0, 2);
  put(file, 8, 2);
  put(file, 0, 2);
  put(file, 0x21, 2);
  put(file, crc, 4);
  put(file, compressed32, 4);
  put(file, size32, 4);
  put(file, name.size(), 2);
  put(file, extra.size(), 2);
  put(file, 0, 2);  // comment
  put(file, 0, 2);  // disk
  put(file, 0, 2);  // internal attributes
  put(file, std::uint64_t{0100644} << 16, 4);
  put(file, 0, 4);  // local header offset
  file += name + extra;
  const std::uint64_t directorySize = file.size() - directoryAt;
  put(file, 0x06054b50, 4);
  put(file, 0, 2);
  put(file, 0, 2);
  put(file, 1, 2);
  put(file, 1, 2);
  put(file, directorySize, 4);
  put(file, directoryAt, 4);
  put(file, 0, 2);
  WriteFile(path, file);
}

// Headers that state sizes the data does not keep, or sizes no file system
// here could take: refused before the entry is written, or as soon as the
// data passes what the header stated, never after inflating all of it.
TEST(UArchive, ForgedEntrySizes) {
  TempDir dir;
  ConsoleCapture console;
  WriteForgedZip(dir / "honest.zip", "a.bin", std::string(100000, 'x'), 100000);
  ASSERT_TRUE(Extract(dir / "honest.zip", dir / "honest"));
  EXPECT_EQ(ReadFile(dir / "honest/a.bin"), std::string(100000, 'x'));

  // 4 MiB of data behind a header of ten bytes.
  WriteForgedZip(dir / "lying.zip", "a.bin", std::string(4 << 20, 'x'), 10);
  console.clear();
  EXPECT_FALSE(Extract(dir / "lying.zip", dir / "lying"));
  EXPECT_NE(console.err().find("inflates past its declared 10 bytes: a.bin"), std::string::npos) << console.err();
  std::error_code ec;
  EXPECT_LE(fs::file_size(dir / "lying/a.bin", ec), 1u << 20);

  struct rlimit fileLimit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &fileLimit), 0);
  struct Case {
    const char* label;
    std::uint64_t declared, extractionLimit;
    rlim_t fileSizeLimit;  // RLIM_INFINITY: as it is
    const char* cause;
  };
  const Case cases[] = {
      {"more than any disk holds, within the extraction limit", std::uint64_t{1} << 60, UINT64_MAX, RLIM_INFINITY,
       "bytes where the target's file system has"},
      {"exactly the default extraction limit, above the file size limit", jobres::kDefaultExtractionByteLimit, 0,
       1 << 20, "above the file size limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    jobres::SetExtractionByteLimit(c.extractionLimit);
    WriteForgedZip(dir / "huge.zip", "a.bin", "abc", c.declared);
    // Writing past the file size limit fails with EFBIG instead of a signal.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    if (c.fileSizeLimit != RLIM_INFINITY) {
      struct rlimit lowered = fileLimit;
      lowered.rlim_cur = std::min(c.fileSizeLimit, fileLimit.rlim_max);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    console.clear();
    const std::string target = dir / ("huge-" + std::string(c.label));
    EXPECT_FALSE(Extract(dir / "huge.zip", target));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &fileLimit), 0);
    ::signal(SIGXFSZ, previous);
    EXPECT_NE(console.err().find(c.cause), std::string::npos) << console.err();
    EXPECT_FALSE(fs::exists(target + "/a.bin"));
  }
  jobres::SetExtractionByteLimit(0);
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
