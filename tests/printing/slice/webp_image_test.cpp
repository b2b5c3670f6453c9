// The image forms of the WebP layer handler, which no slicing run calls:
// export of a core::Image (file, shared pointer, memory) and import from a
// file, each decoded and compared pixel by pixel.
// Operations no tool calls: scripts/coverage/report.sh runs these tests apart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/image/image.h"
#include "core/io/wide_path.h"
#include "printing/slice/webp_handler.h"

namespace {

namespace fs = std::filesystem;
using printing::WebPHandler;

core::Image Pattern(int w, int h, int channels) {
  core::Image im(w, h, channels);
  for (int i = 0; i < w * h * channels; ++i) im.GetData()[i] = static_cast<unsigned char>(i * 37 + i / 5);
  return im;
}

// Lossless: a gray image comes back as RGB with R = G = B = gray; two
// channels as gray, gray, gray, alpha; three and four channels unchanged.
// Under a fully transparent pixel the encoder may store any colour.
void ExpectDecodedAs(const core::Image& source, const core::Image& back) {
  const int c = source.GetChannels();
  const int want = c == 2 || c == 4 ? 4 : 3;
  ASSERT_EQ(back.GetWidth(), source.GetWidth());
  ASSERT_EQ(back.GetHeight(), source.GetHeight());
  ASSERT_EQ(back.GetChannels(), want);
  for (int i = 0; i < source.GetWidth() * source.GetHeight(); ++i) {
    const unsigned char* s = source.GetData() + i * c;
    const unsigned char* b = back.GetData() + i * want;
    const unsigned char r = s[0], g = c >= 3 ? s[1] : s[0], bl = c >= 3 ? s[2] : s[0];
    if (want == 4) {
      ASSERT_EQ(b[3], c == 2 ? s[1] : s[3]) << i;
    }
    if (want == 4 && b[3] == 0) continue;
    ASSERT_EQ(b[0], r) << i;
    ASSERT_EQ(b[1], g) << i;
    ASSERT_EQ(b[2], bl) << i;
  }
}

TEST(WebPImage, ImageFormsRoundTrip) {
  const fs::path dir = fs::temp_directory_path() / ("webp_image_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const int channels : {1, 2, 3, 4}) {
    SCOPED_TRACE(channels);
    const core::Image source = Pattern(13, 7, channels);  // width not a multiple of 4
    WebPHandler webp;
    const fs::path a = dir / ("a" + std::to_string(channels) + ".webp");
    const fs::path b = dir / ("b" + std::to_string(channels) + ".webp");
    ASSERT_TRUE(webp.Export(Utf8ToWidePath(a.string().c_str()), source));
    ASSERT_TRUE(webp.Export(Utf8ToWidePath(b.string().c_str()), std::make_shared<core::Image>(source)));
    for (const fs::path& p : {a, b}) {
      core::Image back;
      ASSERT_TRUE(webp.Import(Utf8ToWidePath(p.string().c_str()), back));
      ExpectDecodedAs(source, back);
    }
    size_t size = 0;
    unsigned char* buffer = webp.ExportToMemory(source, size, 4);
    ASSERT_NE(buffer, nullptr);
    core::Image back;
    ASSERT_TRUE(webp.Import(buffer, size, back));
    WebPHandler::ReleaseBuffer(buffer);
    ExpectDecodedAs(source, back);
  }
  // Failures leave the image unchanged: a missing file, an empty file, an
  // image of an unsupported channel count (nothing written).
  WebPHandler webp;
  core::Image kept = Pattern(2, 2, 3);
  EXPECT_FALSE(webp.Import(Utf8ToWidePath((dir / "absent.webp").string().c_str()), kept));
  std::ofstream(dir / "empty.webp").close();
  EXPECT_FALSE(webp.Import(Utf8ToWidePath((dir / "empty.webp").string().c_str()), kept));
  EXPECT_EQ(kept.GetWidth(), 2);
  EXPECT_EQ(kept.GetChannels(), 3);
  const core::Image five = Pattern(3, 3, 5);
  EXPECT_FALSE(webp.Export(Utf8ToWidePath((dir / "five.webp").string().c_str()), five));
  EXPECT_FALSE(fs::exists(dir / "five.webp"));
  size_t size = 99;
  EXPECT_EQ(webp.ExportToMemory(five, size, 4), nullptr);
  fs::remove_all(dir);
}

}  // namespace
