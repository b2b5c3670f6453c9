// The head-model face file: its name, its place and a write that cannot happen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "tools/straighten/face_file.h"

namespace {

TEST(FaceFile, NameAndPath) {
  EXPECT_EQ(NoSupportFaceFileName("A", "7"), "A-7-no_support_face_index.json");
  EXPECT_EQ(JoinRequestPath("/out", NoSupportFaceFileName("A", "7")), "/out/A-7-no_support_face_index.json");
  // A slash already ending the folder is not doubled.
  EXPECT_EQ(JoinRequestPath("/out/", "f.json"), "/out/f.json");
  // An empty folder adds no leading slash, so a bare name stays relative.
  EXPECT_EQ(JoinRequestPath("", "f.json"), "f.json");
  // An absolute file name wins: the folder is ignored.
  EXPECT_EQ(JoinRequestPath("/out", "/abs/f.json"), "/abs/f.json");
}

TEST(FaceFile, WrittenWholeOrNotAtAll) {
  // The process id keeps concurrent runs apart, since the entry count below needs a folder holding
  // nothing else.
  const std::string dir = ::testing::TempDir() + "/face_file_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/A-7-no_support_face_index.json";
  ASSERT_TRUE(WriteNoSupportFaceFile(path, "[1,2,3]"));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[1,2,3]");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left

  // The writer reports a missing parent folder as failure.
  EXPECT_FALSE(WriteNoSupportFaceFile(dir + "/missing/f.json", "[]"));
  std::filesystem::create_directory(dir + "/f.json");  // a folder in the way
  EXPECT_FALSE(WriteNoSupportFaceFile(dir + "/f.json", "[]"));
  // The failed write must leave the obstructing folder in place, neither removed nor replaced by
  // the file.
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/f.json"));
  std::filesystem::remove_all(dir);
}

}  // namespace
