// The child process that runs the third-party readers: what comes back, and
// how a child that crashes, hangs or grows without end is reported.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "libs/meshcodec/reader_sandbox.h"
#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;

// Builds a mesh of one face over three float positions, 12 bytes apart (3 x 4). The sandbox tests
// return it from the child as their known good result.
std::unique_ptr<draco_sl::Mesh> OneTriangle() {
  auto mesh = std::make_unique<draco_sl::Mesh>();
  mesh->set_num_points(3);
  draco_sl::GeometryAttribute attribute;
  attribute.Init(draco_sl::GeometryAttribute::POSITION, nullptr, 3, draco_sl::DT_FLOAT32, false, 12, 0);
  draco_sl::PointAttribute *position = mesh->attribute(mesh->AddAttribute(attribute, true, 3));
  const float xyz[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
  for (uint32_t p = 0; p < 3; ++p) position->SetAttributeValue(draco_sl::AttributeValueIndex(p), xyz[p]);
  mesh->SetNumFaces(1);
  // The face starts at point 2, so its corners read (0,2,0), (0,0,0), (1,0,0). The first test
  // expects that triple with a tolerance of 0.
  mesh->SetFace(draco_sl::FaceIndex(0), {draco_sl::PointIndex(2), draco_sl::PointIndex(0), draco_sl::PointIndex(1)});
  return mesh;
}

// Sets limits of its own for the sandbox and collects reported messages. Both settings outlive a
// single test, so TearDown puts the earlier values back; the handler captures this fixture and
// must not stay set after it is gone.
class ReaderSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = draco_sl::SetReaderSandboxLimits({2, 1ull << 32});
    previous_handler_ = draco_sl::SetMessageHandler([this](const std::string &m) { messages_.push_back(m); });
  }
  void TearDown() override {
    draco_sl::SetReaderSandboxLimits(previous_);
    draco_sl::SetMessageHandler(previous_handler_);
  }
  draco_sl::ReaderSandboxLimits previous_;
  draco_sl::MessageHandler previous_handler_;
  std::vector<std::string> messages_;
};

// Covers three replies of a working child: a filled mesh, an empty mesh and an error status. The
// text "unread" is the fallback failure and must not appear in any of them.
TEST_F(ReaderSandbox, MeshStatusAndMessagesComeBack) {
  auto result = draco_sl::ReadInSandbox(
      [] () -> draco_sl::StatusOr<std::unique_ptr<draco_sl::Mesh>> {
        // Runs in the child, whose memory is not the test's. The line can reach messages_ here
        // only by being sent back with the reply.
        draco_sl::ReportMessage("from the child");
        return OneTriangle();
      },
      "unread");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()->num_faces(), 1u);
  EXPECT_TRUE(SameTriangle(FaceCorners(*result.value(), 0), {Vec3{0, 2, 0}, Vec3{0, 0, 0}, Vec3{1, 0, 0}}, 0));
  EXPECT_EQ(messages_, std::vector<std::string>{"from the child"});

  // A reader that found nothing (an empty FBX, STEP or IGES scene) sends back
  // empty arrays; the mesh comes back empty, without touching a null pointer.
  auto empty = draco_sl::ReadInSandbox(
      []() -> draco_sl::StatusOr<std::unique_ptr<draco_sl::Mesh>> {
        auto mesh = OneTriangle();
        mesh->SetNumFaces(0);
        mesh->set_num_points(0);
        return mesh;
      },
      "unread");
  ASSERT_TRUE(empty.ok()) << empty.status().error_msg();
  EXPECT_EQ(empty.value()->num_faces(), 0u);
  EXPECT_EQ(empty.value()->num_points(), 0u);

  auto failed = draco_sl::ReadInSandbox(
      []() -> draco_sl::StatusOr<std::unique_ptr<draco_sl::Mesh>> {
        // The code is no named member of Status::Code, hence the cast. Number and text must both
        // survive the trip unchanged instead of becoming a general read failure.
        return draco_sl::Status(static_cast<draco_sl::Status::Code>(draco_sl::kEmptyModelCode), "Empty model.");
      },
      "unread");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().code(), draco_sl::kEmptyModelCode);
  EXPECT_EQ(failed.status().error_msg_string(), "Empty model.");
}

TEST_F(ReaderSandbox, DeadOrHungChildIsAReadFailure) {
  // Each body ends or blocks the child before it can return a mesh. The "exit" case leaves with
  // status 0, so the parent has to notice the missing reply and cannot go by the exit status.
  struct Case {
    const char *name;
    std::function<void()> body;
  } cases[] = {
      {"crash", [] { raise(SIGSEGV); }},
      {"abort", [] { std::abort(); }},
      {"exit", [] { _exit(0); }},  // no reply at all
      {"hang", [] { for (;;) pause(); }},
      {"exception", [] { throw std::runtime_error("thrown in the child"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto result = draco_sl::ReadInSandbox(
        [&]() -> draco_sl::StatusOr<std::unique_ptr<draco_sl::Mesh>> {
          c.body();
          return OneTriangle();
        },
        "Unable to read input file.");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().code(), draco_sl::Status::IO_ERROR);
    EXPECT_EQ(result.status().error_msg_string(), "Unable to read input file.");
    // The "hang" body never returns by itself, so finishing in time shows that the child was
    // stopped from outside.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // Each failed child accounts for one message, five in total.
  EXPECT_EQ(messages_.size(), std::size(cases));
}

}  // namespace
