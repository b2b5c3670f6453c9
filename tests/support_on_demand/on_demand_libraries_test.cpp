// The support tool's stubs for the libraries it opens on first use: each call
// through a stub must give what the library's own function gives, also when
// several threads make the first call at once, and the tool must not have those
// libraries loaded at start-up.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <polyclipping/clipper.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

// The library's own definition: the stubs are hidden in this program, so a
// global lookup skips them.
template <typename Function>
Function Own(const char* symbol) {
  void* address = dlsym(RTLD_DEFAULT, symbol);
  EXPECT_NE(address, nullptr) << symbol;
  return reinterpret_cast<Function>(address);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const char kContourArea[] = "_ZN2cv11contourAreaERKNS_11_InputArrayEb";

std::vector<cv::Point> Pentagon() { return {{0, 0}, {40, 3}, {52, 30}, {20, 47}, {-6, 25}}; }

TEST(OnDemandLibraries, CallsReachTheLibrariesOwnFunctions) {
  using ContourArea = double (*)(const cv::_InputArray&, bool);
  using EnclosingCircle = void (*)(const cv::_InputArray&, cv::Point2f&, float&);
  using FitEllipse = cv::RotatedRect (*)(const cv::_InputArray&);
  using StructuringElement = cv::Mat (*)(int, cv::Size, cv::Point);
  using Morphology = void (*)(const cv::_InputArray&, const cv::_OutputArray&, const cv::_InputArray&, cv::Point, int,
                              int, const cv::Scalar&);
  const ContourArea ownArea = Own<ContourArea>(kContourArea);
  ASSERT_NE(reinterpret_cast<void*>(ownArea), reinterpret_cast<void*>(static_cast<ContourArea>(&cv::contourArea)))
      << "the call below would not go through the stub";

  const std::vector<cv::Point> pentagon = Pentagon();
  for (bool oriented : {false, true}) {
    EXPECT_EQ(cv::contourArea(pentagon, oriented), ownArea(pentagon, oriented)) << oriented;
  }

  std::vector<cv::Point2f> points(pentagon.begin(), pentagon.end());
  cv::Point2f center, ownCenter;
  float radius = 0, ownRadius = 0;
  cv::minEnclosingCircle(points, center, radius);
  Own<EnclosingCircle>("_ZN2cv18minEnclosingCircleERKNS_11_InputArrayERNS_6Point_IfEERf")(points, ownCenter,
                                                                                        ownRadius);
  EXPECT_EQ(center, ownCenter);
  EXPECT_EQ(radius, ownRadius);
  EXPECT_GT(radius, 25.f);

  // A structure returned through memory.
  const cv::RotatedRect ellipse = cv::fitEllipse(points);
  const cv::RotatedRect ownEllipse = Own<FitEllipse>("_ZN2cv10fitEllipseERKNS_11_InputArrayE")(points);
  EXPECT_EQ(ellipse.center, ownEllipse.center);
  EXPECT_EQ(ellipse.size, ownEllipse.size);
  EXPECT_EQ(ellipse.angle, ownEllipse.angle);

  // Small structures passed in registers, a class returned through memory.
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 3), cv::Point(-1, -1));
  const cv::Mat ownKernel = Own<StructuringElement>("_ZN2cv21getStructuringElementEiNS_5Size_IiEENS_6Point_IiEE")(
      cv::MORPH_ELLIPSE, cv::Size(5, 3), cv::Point(-1, -1));
  ASSERT_EQ(kernel.size(), ownKernel.size());
  EXPECT_EQ(cv::countNonZero(kernel != ownKernel), 0);

  cv::Mat image = cv::Mat::zeros(32, 40, CV_8UC1);
  cv::fillConvexPoly(image, std::vector<cv::Point>{{5, 5}, {30, 8}, {22, 26}}, cv::Scalar(255));
  const std::pair<const char*, Morphology> operations[] = {
      {"_ZN2cv5erodeERKNS_11_InputArrayERKNS_12_OutputArrayES2_NS_6Point_IiEEiiRKNS_7Scalar_IdEE", &cv::erode},
      {"_ZN2cv6dilateERKNS_11_InputArrayERKNS_12_OutputArrayES2_NS_6Point_IiEEiiRKNS_7Scalar_IdEE", &cv::dilate}};
  for (const auto& [symbol, stub] : operations) {
    cv::Mat out, ownOut;
    stub(image, out, kernel, cv::Point(-1, -1), 2, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    Own<Morphology>(symbol)(image, ownOut, kernel, cv::Point(-1, -1), 2, cv::BORDER_CONSTANT,
                            cv::morphologyDefaultBorderValue());
    ASSERT_EQ(out.size(), ownOut.size()) << symbol;
    EXPECT_EQ(cv::countNonZero(out != ownOut), 0) << symbol;
    EXPECT_NE(cv::countNonZero(out != image), 0) << symbol;
  }
}

TEST(OnDemandLibraries, FloatingPointArgumentsArriveIntact) {
  // The offsetter takes its miter limit, arc tolerance and distance in vector
  // registers. A 100 mm square grown by 10 mm with mitred corners (the limit
  // of 2 allows them) is a 120 mm square; a limit or distance lost on the way
  // squares the corners off or moves the edges.
  ClipperLib::ClipperOffset offset(2.0, 0.25);
  offset.AddPath({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  offset.Execute(grown, 10.0);
  ASSERT_EQ(grown.size(), 1u);
  EXPECT_EQ(grown[0].size(), 4u);
  EXPECT_DOUBLE_EQ(std::abs(ClipperLib::Area(grown[0])), 120.0 * 120.0);
}

// Before any other call of this process reaches cv::contourArea (each test runs
// in a process of its own under CTest).
TEST(OnDemandLibraries, FirstCallsFromSeveralThreadsAtOnce) {
  using ContourArea = double (*)(const cv::_InputArray&, bool);
  const std::vector<cv::Point> pentagon = Pentagon();
  const double expected = Own<ContourArea>(kContourArea)(pentagon, false);
  std::atomic<int> waiting{8};
  std::vector<double> areas(8, 0.0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      areas[t] = cv::contourArea(pentagon, false);
    });
  }
  for (auto& thread : threads) thread.join();
  for (double area : areas) EXPECT_EQ(area, expected);
}

TEST(OnDemandLibraries, ToolStartsWithoutThem) {
  // The loader lists what the program loads at start-up and runs nothing.
  const std::string command = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + RESIN_BIN_DIR + "/support'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char line[512];
  while (fgets(line, sizeof(line), pipe) != nullptr) listing += line;
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_NE(listing.find("libtbb"), std::string::npos) << listing;
  // A library named here is loaded again when the tool refers to one of its
  // symbols that tools/support/on_demand/on_demand_symbols.inc does not list.
  std::vector<const char*> libraries = {"libglfw", "libepoxy", "libpolyclipping", "libqhull", "libgmp", "libmpfr"};
  // The sanitized build's vptr checks refer to OpenCV's type information,
  // which only the library itself provides; libopencv_core brings LAPACK and
  // GLX with X11.
  if (!kSanitized) libraries.insert(libraries.end(), {"libopencv", "liblapack", "libX11", "libGLX"});
  for (const char* library : libraries) {
    EXPECT_EQ(listing.find(library), std::string::npos) << library << " is loaded at start-up:\n" << listing;
  }
}

}  // namespace
