// The core log: nothing before Open, whole "<time>: [tag ]message" lines,
// re-opening rules, the fixed-size cuts and paths that are no regular file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/logger.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder named after it, while the logger is the one instance shared by the
// whole process. Open state therefore carries over from test to test unless the fixture closes the
// log on both sides.
class CoreLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("core_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    logger_.Close();
  }
  void TearDown() override {
    logger_.Close();
    fs::remove_all(dir_);
  }
  // Tests call this while the log is still open, so they rely on a line having reached the file by
  // the time the logging call returns.
  std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The message after the ctime stamp and ": ".
  static std::string Body(const std::string& line) {
    // The day of the month may start with a blank, since ctime pads it to two places. A line
    // without the stamp comes back marked, so the comparison fails and shows the whole line.
    static const std::regex stamp(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}: )");
    std::smatch m;
    if (!std::regex_search(line, m, stamp)) return "<no stamp: " + line + ">";
    return m.suffix();
  }

  fs::path dir_;
  core::Logger& logger_ = core::Singleton<core::Logger>::Instance();
};

}  // namespace

TEST_F(CoreLogTest, LineFormsAndDroppedLinesWhileClosed) {
  logger_.Log("before any open");  // dropped, no error
  fs::path file = dir_ / "7-3-algorithm.log";
  ASSERT_TRUE(core::Logger::OpenFile(file.wstring()));
  EXPECT_TRUE(logger_.IsOpen());
  logger_.Log("KDTree::Construct", "no points");
  logger_.Log("HashTable::Construct", std::wstring(L"wide text"));
  logger_.Log(std::string("plain"));
  logger_.Log(std::wstring(L"plain wide \u00e9"));
  logger_.Logf("%d faces in %.1f s", 12, 0.5);
  core::Logger::Write("written");
  logger_.Log("", "empty tag");
  std::vector<std::string> lines = Lines(file);
  // The wide é is expected as its two UTF-8 bytes. An empty tag still brings its separating blank,
  // hence the leading space in the last entry.
  std::vector<std::string> expected = {"KDTree::Construct no points", "HashTable::Construct wide text", "plain",
                                       "plain wide \xc3\xa9", "12 faces in 0.5 s", "written", " empty tag"};
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(Body(lines[i]), expected[i]) << lines[i];
}

TEST_F(CoreLogTest, ReopenKeepsOrTruncates) {
  fs::path file = dir_ / "a.log";
  ASSERT_TRUE(logger_.Open(file.wstring()));
  logger_.Log("one");
  ASSERT_TRUE(logger_.Open(file.wstring()));  // same path, not forced: file kept
  logger_.Log("two");
  EXPECT_EQ(Lines(file).size(), 2u);
  ASSERT_TRUE(logger_.Open(file.wstring(), std::ios_base::openmode(0), true));  // forced: truncated
  logger_.Log("three");
  ASSERT_EQ(Lines(file).size(), 1u);
  EXPECT_EQ(Body(Lines(file)[0]), "three");
}

// A failed open must not spoil the logger: the line written in between is dropped, and the next
// open works and holds just its own line.
TEST_F(CoreLogTest, FailedOpenLeavesTheLogClosed) {
  fs::path bad = dir_ / "missing" / "x.log";
  EXPECT_FALSE(logger_.Open(bad.wstring()));
  EXPECT_FALSE(logger_.IsOpen());
  logger_.Log("nowhere");
  fs::path good = dir_ / "b.log";
  ASSERT_TRUE(logger_.Open(good.wstring()));
  logger_.Log("here");
  EXPECT_EQ(Lines(good).size(), 1u);
}

// The two calls have different limits: formatted text of 700 characters is cut to 511, a plain
// message of 2000 to 1023. The stamp is not counted in either.
TEST_F(CoreLogTest, FixedBufferCuts) {
  fs::path file = dir_ / "c.log";
  ASSERT_TRUE(logger_.Open(file.wstring()));
  logger_.Logf("%s", std::string(700, 'x').c_str());
  logger_.Log(std::string(2000, 'y'));
  std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[0]), std::string(511, 'x'));
  EXPECT_EQ(Body(lines[1]), std::string(1023, 'y'));
}

TEST_F(CoreLogTest, ParallelLinesNeverInterleave) {
  fs::path file = dir_ / "d.log";
  ASSERT_TRUE(logger_.Open(file.wstring()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) logger_.Log("Worker", std::string(50, static_cast<char>('a' + t)));
    });
  for (auto& th : threads) th.join();
  std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 1600u);
  for (const std::string& line : lines) {
    std::string body = Body(line);
    // "Worker" (6), a blank (1) and 50 letters make 57. The assertion also guards the index below:
    // position 7 is the first letter, and any different character after it would mean that two
    // threads' lines got mixed.
    ASSERT_EQ(body.size(), 57u) << line;
    EXPECT_EQ(body.find_first_not_of(body[7], 7), std::string::npos) << line;
  }
}

// A path that is a FIFO, a symbolic or hard link or a folder is no log file:
// the open fails at once (a FIFO without a reader would block a plain open for
// ever) and the link's target is left as it was.
TEST_F(CoreLogTest, OnlyARegularFileIsOpened) {
  const fs::path target = dir_ / "outside.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // links are made.
  std::ofstream(target) << "keep";
  const fs::path fifo = dir_ / "fifo.log", link = dir_ / "link.log", folder = dir_ / "folder.log";
  const fs::path hard = dir_ / "hard.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(target, link);
  fs::create_hard_link(target, hard);
  fs::create_directory(folder);
  for (const fs::path& path : {fifo, link, hard, folder}) {
    SCOPED_TRACE(path.string());
    // Truncation is forced here, so following either link would empty the target. The hard link is
    // the subtle case: it looks like a regular file but shares its contents with the target.
    EXPECT_FALSE(logger_.Open(path.wstring(), std::ios_base::openmode(0), true));
    EXPECT_FALSE(logger_.IsOpen());
    logger_.Log("nowhere");
  }
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "keep");
  const fs::path file = dir_ / "plain.log";
  std::ofstream(file) << "old text\n";
  // Even an unforced open drops the old text when the log was not already open on that path. Only
  // reopening the current file keeps its lines.
  ASSERT_TRUE(logger_.Open(file.wstring()));
  logger_.Log("new");
  ASSERT_EQ(Lines(file).size(), 1u);
  EXPECT_EQ(Body(Lines(file)[0]), "new");
}
