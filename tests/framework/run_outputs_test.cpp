// The set of files one run publishes, and the job lock of an output folder.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame_test_support.h"
#include "framework/file_utils.h"

namespace {

using frame_test::ScratchDir;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunOutputs, NothingIsStagedOutsideARunNorAWorkFile) {
  ScratchDir dir;
  EXPECT_FALSE(run_outputs::Stage(dir / ".a.tmp", dir / "a.slm"));
  run_outputs::Begin(dir.path());
  EXPECT_FALSE(run_outputs::Stage(dir / ".w.tmp", dir / ".work.slm"));
  EXPECT_FALSE(run_outputs::Stage(dir / ".s/x.tmp", dir / ".slicework-1/x.png"));
  EXPECT_TRUE(run_outputs::Targets().empty());
  run_outputs::Discard();
  EXPECT_FALSE(run_outputs::IsOpen());
}

// Files appear only when the run publishes them, the named ones last. A
// publishing that fails leaves none of the run's files or temporaries and puts
// back every file it had replaced: a folder in a target's way is found before
// the first rename; a temporary on another file system fails its rename after
// others were done.
TEST(RunOutputs, PublishesTogetherOrNotAtAll) {
  ScratchDir dir;
  struct stat here {}, shm {};
  const bool otherFileSystem = ::stat(dir.path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
                               here.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0;
  enum class Failure { kNone, kFolderInTheWay, kRenameFails };
  for (const Failure failure : {Failure::kNone, Failure::kFolderInTheWay, Failure::kRenameFails}) {
    SCOPED_TRACE(static_cast<int>(failure));
    if (failure == Failure::kRenameFails && !otherFileSystem) continue;
    for (const auto& name : Names(dir.path())) std::filesystem::remove_all(dir / name);
    frame_test::WriteFile(dir / "b.txt", "old b");
    run_outputs::Begin(dir.path());
    std::vector<std::string> temps;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
      std::string temp = dir / (std::string(".") + name + ".tmp");
      if (failure == Failure::kRenameFails && std::string(name) == "c.txt") {
        temp = "/dev/shm/.resin-run-outputs-" + std::to_string(::getpid());
      }
      temps.push_back(temp);
      frame_test::WriteFile(temp, std::string("new ") + name);
      ASSERT_TRUE(run_outputs::Stage(temp, dir / name));
    }
    EXPECT_FALSE(frame_test::Exists(dir / "a.txt"));
    EXPECT_EQ(run_outputs::StagedPath(dir / "a.txt"), dir / ".a.txt.tmp");
    EXPECT_EQ(frame_test::ReadFile(dir / "b.txt"), "old b");
    if (failure == Failure::kFolderInTheWay) std::filesystem::create_directory(dir / "c.txt");
    std::string failed;
    // a is named by the result: published last, after b and c.
    EXPECT_EQ(run_outputs::Publish({"a.txt"}, &failed), failure == Failure::kNone);
    EXPECT_FALSE(run_outputs::IsOpen());
    for (const std::string& temp : temps) EXPECT_FALSE(frame_test::Exists(temp)) << temp;
    if (failure == Failure::kNone) {
      EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
      EXPECT_EQ(frame_test::ReadFile(dir / "b.txt"), "new b.txt");
      continue;
    }
    EXPECT_EQ(failed, dir / "c.txt");
    EXPECT_EQ(frame_test::ReadFile(dir / "b.txt"), "old b");
    const std::vector<std::string> left = failure == Failure::kFolderInTheWay
                                              ? std::vector<std::string>{"b.txt", "c.txt"}
                                              : std::vector<std::string>{"b.txt"};
    EXPECT_EQ(Names(dir.path()), left);
  }
}

TEST(RunOutputs, WithdrawnAndDiscardedFilesLeaveNoTemporary) {
  ScratchDir dir;
  run_outputs::Begin(dir.path());
  frame_test::WriteFile(dir / ".a.tmp", "a");
  frame_test::WriteFile(dir / ".b.tmp", "b");
  ASSERT_TRUE(run_outputs::Stage(dir / ".a.tmp", dir / "a.slm"));
  ASSERT_TRUE(run_outputs::Stage(dir / ".b.tmp", dir / "b.slm"));
  EXPECT_TRUE(run_outputs::Withdraw(dir / "a.slm"));
  EXPECT_FALSE(run_outputs::Withdraw(dir / "a.slm"));
  EXPECT_EQ(run_outputs::Targets(), std::vector<std::string>{dir / "b.slm"});
  run_outputs::Discard();
  EXPECT_TRUE(Names(dir.path()).empty());
}

// Folders a run made for its files go with them when the run fails (only
// while empty: a file someone else put there keeps its folder) and stay when
// the files are published.
TEST(RunOutputs, FoldersMadeForAFailedRunGoWithItsFiles) {
  ScratchDir dir;
  enum class End { kDiscarded, kBlocked, kPublished, kDiscardedWithAStranger };
  for (const End end : {End::kDiscarded, End::kBlocked, End::kPublished, End::kDiscardedWithAStranger}) {
    SCOPED_TRACE(static_cast<int>(end));
    for (const auto& name : Names(dir.path())) std::filesystem::remove_all(dir / name);
    run_outputs::Begin(dir.path());
    const std::string job = dir / "J", pictures = dir / "J/previewImage";
    std::filesystem::create_directories(pictures);
    run_outputs::NoteMadeFolder(job);
    run_outputs::NoteMadeFolder(pictures);
    frame_test::WriteFile(pictures + "/.1.png.tmp", "picture");
    ASSERT_TRUE(run_outputs::Stage(pictures + "/.1.png.tmp", pictures + "/1.png"));
    frame_test::WriteFile(dir / ".J.slt.tmp", "job");
    ASSERT_TRUE(run_outputs::Stage(dir / ".J.slt.tmp", dir / "J.slt"));
    if (end == End::kBlocked) std::filesystem::create_directory(dir / "J.slt");
    if (end == End::kDiscardedWithAStranger) frame_test::WriteFile(job + "/notes.txt", "not the run's");
    if (end == End::kPublished || end == End::kBlocked) {
      EXPECT_EQ(run_outputs::Publish({"J.slt"}), end == End::kPublished);
    } else {
      run_outputs::Discard();
    }
    switch (end) {
      case End::kPublished:
        EXPECT_EQ(Names(pictures), std::vector<std::string>{"1.png"});
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"J", "J.slt"}));
        break;
      case End::kBlocked:  // the folder in the way is not the run's
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"J.slt"});
        break;
      case End::kDiscarded:
        EXPECT_TRUE(Names(dir.path()).empty());
        break;
      case End::kDiscardedWithAStranger:
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"J"});
        EXPECT_EQ(Names(job), std::vector<std::string>{"notes.txt"});
        break;
    }
  }
}

TEST(JobLock, OneRunOfAJobPerFolder) {
  ScratchDir dir;
  {
    JobLock first(dir.path(), "P-7");
    ASSERT_EQ(first.state(), JobLock::State::kHeld);
    EXPECT_EQ(first.LockPath(), dir / ".P-7.lock");
    JobLock second(dir.path(), "P-7");
    EXPECT_EQ(second.state(), JobLock::State::kBusy);
    JobLock other(dir.path(), "P-8");
    EXPECT_EQ(other.state(), JobLock::State::kHeld);
    // A folder the run is still to create: the lock lies beside it.
    JobLock missing(dir / "new", "P-7");
    EXPECT_EQ(missing.state(), JobLock::State::kHeld);
    EXPECT_EQ(missing.LockPath(), dir / ".new-P-7.lock");
  }
  EXPECT_TRUE(Names(dir.path()).empty());  // released locks leave no file
  JobLock again(dir.path(), "P-7");
  EXPECT_EQ(again.state(), JobLock::State::kHeld);
  JobLock nowhere(dir / "a/b", "P-7");
  EXPECT_EQ(nowhere.state(), JobLock::State::kUnlocked);
}

// Something planted at the lock's name that is no lock file (nothing flock
// on it would share with another run) makes the job unlockable, never a run
// without a lock; the plant is left as it was.
TEST(JobLock, APlantAtTheLockNameBlocksTheJob) {
  struct Plant {
    const char* name;
    void (*make)(const std::string& lock, const std::string& dir);
  };
  const std::vector<Plant> plants = {
      {"fifo", [](const std::string& lock, const std::string&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
      {"folder", [](const std::string& lock, const std::string&) { std::filesystem::create_directory(lock); }},
      {"dangling link",
       [](const std::string& lock, const std::string& dir) {
         std::filesystem::create_symlink(dir + "/nowhere", lock);
       }},
      {"link to a file",
       [](const std::string& lock, const std::string& dir) {
         std::ofstream(dir + "/victim") << "v";
         std::filesystem::create_symlink(dir + "/victim", lock);
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    ScratchDir dir;
    const std::string lock = dir / ".P-7.lock";
    plant.make(lock, dir.path());
    {
      JobLock job(dir.path(), "P-7");
      EXPECT_EQ(job.state(), JobLock::State::kBlocked);
      EXPECT_EQ(job.LockPath(), lock);
    }
    struct stat info {};
    EXPECT_EQ(::lstat(lock.c_str(), &info), 0);  // not removed by the failed lock
    EXPECT_FALSE(S_ISREG(info.st_mode));
  }
  // A hard link to a file elsewhere is a regular file: it locks, is never
  // written, and only our name goes at the end.
  ScratchDir dir;
  { std::ofstream(dir / "victim") << "v"; }
  ASSERT_EQ(::link((dir / "victim").c_str(), (dir / ".P-7.lock").c_str()), 0);
  {
    JobLock job(dir.path(), "P-7");
    EXPECT_EQ(job.state(), JobLock::State::kHeld);
  }
  std::ifstream in(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "v");
}

// An output path that is a file or a device is no folder: no lock file is put
// beside it (nor beside a missing folder inside it).
TEST(JobLock, NoLockFileBesideAPathThatIsNoFolder) {
  ScratchDir dir;
  { std::ofstream(dir / "file") << "x"; }
  for (const std::string& path : {dir / "file", dir / "file/sub", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    JobLock lock(path, "DEMO-5");
    EXPECT_EQ(lock.state(), JobLock::State::kUnlocked);
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
}

}  // namespace
