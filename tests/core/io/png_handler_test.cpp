/*
 * Writes small generated pixel buffers through PNGHandler to files and to memory, reads them back
 * and compares the bytes, so the encoder and decoder check each other. Pattern makes the pixels,
 * and At finds one channel of one pixel when rows or columns have moved. File tests work in a
 * scratch folder whose file count also shows what was left behind. Failed reads are expected to
 * return false, while failed writes to a path are expected to throw.
 */
#include "core/io/png_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "core/image/image.h"
#include "io_test_util.h"

namespace {

// width x height x channels bytes, every byte distinct enough to spot moves.
std::vector<unsigned char> Pattern(int width, int height, int channels) {
  std::vector<unsigned char> p(static_cast<size_t>(width * height * channels));
  // 37 and the prime 251 share no factor, so the first 251 bytes all differ (11, 48, 85, ...). The
  // 60 bytes of a 5 x 3 image with four channels hold no repeat; the 512 of a 16 x 8 one start
  // over at index 251.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>((i * 37 + 11) % 251);
  return p;
}

// Rows are packed without padding and channels interleaved: in a 5 wide, 3 channel image, x 1, y
// 2, c 0 is byte (2 * 5 + 1) * 3 = 33.
unsigned char At(const std::vector<unsigned char>& p, int width, int channels, int x, int y, int c) {
  return p[static_cast<size_t>((y * width + x) * channels + c)];
}

TEST(PNGHandler, FlipAndMirrorRoundTrip) {
  io_test::ScratchDir dir("png_flip");
  const int w = 5, h = 3;
  for (int channels = 1; channels <= 4; ++channels) {
    const auto pixels = Pattern(w, h, channels);
    for (int mode = 0; mode < 4; ++mode) {
      // The two low bits of mode give the four combinations: 0 neither, 1 flip, 2 mirror, 3 both.
      const bool flip = mode & 1, mirror = mode & 2;
      SCOPED_TRACE(testing::Message() << "channels " << channels << " flip " << flip << " mirror " << mirror);
      PNGHandler png;
      ASSERT_TRUE(png.Export(dir.W("p.png"), pixels.data(), w, h, channels, false, 9, flip, mirror, false));
      core::Image image;
      ASSERT_TRUE(png.Import(dir.W("p.png"), image));
      ASSERT_EQ(image.GetWidth(), w);
      ASSERT_EQ(image.GetHeight(), h);
      ASSERT_EQ(image.GetChannels(), channels);
      const std::vector<unsigned char> read(image.GetData(), image.GetData() + w * h * channels);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < channels; ++c) {
            // Export does the moving and Import gives the pixels as stored. With w 5 and h 3, the
            // first pixel read after both moves is source column 4 of row 2, while column 2 and
            // row 1 stay where they are.
            const int sx = mirror ? w - 1 - x : x, sy = flip ? h - 1 - y : y;
            ASSERT_EQ(At(read, w, channels, x, y, c), At(pixels, w, channels, sx, sy, c));
          }
    }
  }
  // All 16 exports reuse one name, so each must replace the file before it.
  EXPECT_EQ(dir.FileCount(), 1u);  // no temporary file left behind
}

TEST(PNGHandler, SixteenBitGreyKeepsTheHighByte) {
  io_test::ScratchDir dir("png16");
  // Two bytes a sample, high byte first: 0x1234, 0xABCD, 0xFF00, 0x00FF.
  const std::vector<unsigned char> samples = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x00, 0xFF};  // 4 x 1
  PNGHandler png;
  ASSERT_TRUE(png.Export(dir.W("g16.png"), samples.data(), 4, 1, 1, false, 0, false, false, true));
  core::Image image;
  ASSERT_TRUE(png.Import(dir.W("g16.png"), image));
  ASSERT_EQ(image.GetChannels(), 1);
  EXPECT_EQ(image.GetData()[0], 0x12);
  EXPECT_EQ(image.GetData()[1], 0xAB);
  // The last two samples tell dropping the low byte from rescaling with rounding, which would give
  // 0xFE and 0x01 instead.
  EXPECT_EQ(image.GetData()[2], 0xFF);
  EXPECT_EQ(image.GetData()[3], 0x00);
}

TEST(PNGHandler, MemoryStreamsRespectTheCapacity) {
  const int w = 16, h = 8;
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    const auto pixels = Pattern(w, h, channels);
    PNGHandler png;

    // Capacity 0 reports the length needed.
    size_t needed = 0;
    // The query itself returns false, so a caller must look at the length rather than the result.
    EXPECT_FALSE(png.ExportToMemory(pixels.data(), nullptr, 0, w, h, channels, needed, false));
    // The PNG signature alone takes 8 bytes.
    ASSERT_GT(needed, 8u);
    // One byte short: refused, nothing written at all.
    std::vector<unsigned char> small(needed + 16, 0xEE);
    size_t reported = 0;
    // The buffer is 16 bytes longer than the stream, so the 0xEE filler also shows a write past
    // the stated capacity.
    EXPECT_FALSE(png.ExportToMemory(pixels.data(), small.data(), needed - 1, w, h, channels, reported, false));
    EXPECT_EQ(reported, needed);
    for (unsigned char b : small) ASSERT_EQ(b, 0xEE);

    std::vector<unsigned char> room(needed);
    size_t written = 0;
    // A capacity of exactly the reported length must be enough.
    ASSERT_TRUE(png.ExportToMemory(pixels.data(), room.data(), room.size(), w, h, channels, written, false));
    EXPECT_EQ(written, needed);
    core::Image image;
    ASSERT_TRUE(png.ImportFromMemory(room.data(), written, image));
    ASSERT_EQ(image.GetChannels(), channels);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), image.GetData()));

    // The allocating form, fast encoding.
    size_t size = 0;
    // The caller owns the returned array, and the unique_ptr frees it with delete[].
    std::unique_ptr<unsigned char[]> stream(png.ExportToMemory(pixels.data(), w, h, channels, size, true, false));
    ASSERT_NE(stream, nullptr);
    core::Image fast;
    ASSERT_TRUE(png.ImportFromMemory(stream.get(), size, fast));
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), fast.GetData()));
  }
}

TEST(PNGHandler, ImportFailures) {
  io_test::ScratchDir dir("png_fail");
  PNGHandler png;
  core::Image image;
  EXPECT_FALSE(png.Import(dir.W("missing.png"), image));
  {
    // The inner block closes the stream, so the text is on disk before Import opens the file.
    std::ofstream out(dir / "text.png");
    out << "this is not a png file at all";
  }
  EXPECT_FALSE(png.Import(dir.W("text.png"), image));
  EXPECT_EQ(image.GetData(), nullptr);  // untouched
  const unsigned char junk[16] = {1, 2, 3};
  EXPECT_FALSE(png.ImportFromMemory(junk, sizeof(junk), image));
}

// The size comes from the header alone: a file that claims 30,000 x 30,000
// pixels and holds no pixel data is measured, never decoded.
TEST(PNGHandler, ReadSizeFromTheHeader) {
  io_test::ScratchDir dir("png_size");
  PNGHandler png;
  const auto pixels = Pattern(5, 3, 1);
  ASSERT_TRUE(png.ExportToFile(pixels.data(), dir / "small.png", 5, 3, 1));
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PNGHandler::ReadSize(dir / "small.png", width, height));
  EXPECT_EQ(width, 5u);
  EXPECT_EQ(height, 3u);
  const unsigned char header[33] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 0, 0, 0, 0};
  // The temporary stream closes at the end of this statement, which completes the file before it
  // is measured.
  std::ofstream(dir / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof(header));
  ASSERT_TRUE(PNGHandler::ReadSize(dir / "huge.png", width, height));
  EXPECT_EQ(width, 30000u);
  EXPECT_EQ(height, 30000u);
  std::ofstream(dir / "text.png") << "this is not a png file at all";
  EXPECT_FALSE(PNGHandler::ReadSize(dir / "text.png", width, height));
  EXPECT_FALSE(PNGHandler::ReadSize(dir / "missing.png", width, height));
  EXPECT_FALSE(PNGHandler::ReadSize(dir / "", width, height));  // a folder
}

TEST(PNGHandler, WriteFailuresThrowAsDocumented) {
  io_test::ScratchDir dir("png_throw");
  PNGHandler png;
  const auto pixels = Pattern(2, 2, 1);
  // The exception type is a plain C string, so a handler for std::exception would not catch it.
  EXPECT_THROW(png.Export(dir.W("missing/x.png"), pixels.data(), 2, 2, 1), const char*);
  EXPECT_THROW(png.ExportToFile(pixels.data(), dir / "missing/x.png", 2, 2, 1), const char*);
  EXPECT_EQ(dir.FileCount(), 0u);
}

TEST(PNGHandler, ExportImageAndExportToFile) {
  io_test::ScratchDir dir("png_image");
  core::Image image;
  image.Resize(3, 2, 3);
  // 3 x 2 pixels of 3 channels are 18 bytes, and the largest value, 170, still fits a byte.
  for (int i = 0; i < 18; ++i) image.GetData()[i] = static_cast<unsigned char>(i * 10);
  PNGHandler png;
  ASSERT_TRUE(png.ExportImage(dir.W("image.png"), image));
  ASSERT_TRUE(png.ExportToFile(image.GetData(), dir / "simple.png", 3, 2, 3));
  for (const char* name : {"image.png", "simple.png"}) {
    core::Image back;
    ASSERT_TRUE(png.Import(dir.W(name), back)) << name;
    EXPECT_TRUE(std::equal(image.GetData(), image.GetData() + 18, back.GetData())) << name;
  }
}

}  // namespace
