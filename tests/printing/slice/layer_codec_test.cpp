/*
 * Checks the slice-output code: the run-length layer file, the block pool, the layer ring, the
 * scanline renderer, line and outline drawing, and the WebP and PNG encoders. Most codec tests
 * encode a small image in memory, decode it again and compare the bytes, then pass bad input and
 * expect a false or null result. Expected numbers are worked out by hand, so a change to a file
 * layout or to a rounding rule shows up here even when the round trip still succeeds. The ring and
 * pool tests are single sequences in which each check depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/image/image.h"
#include "core/io/wide_path.h"
#include "printing/slice/bin_handler.h"
#include "printing/slice/fixed_memory_pool.h"
#include "core/io/png_handler.h"
#include "printing/slice/layer_image_ring.h"
#include "printing/slice/layer_rasterizer.h"
#include "printing/slice/layer_png_encoder.h"
#include "printing/slice/webp_handler.h"
#include "tests/printing/slice/slice_test_util.h"

namespace {

using printing::BinHandler;

// Copies the bytes instead of casting the pointer, so an unaligned offset is fine. The value is
// read in host byte order, and nothing checks the length: the string must hold at least four bytes
// from the given offset.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

// Takes the pixels by value because mode 1 writes into the buffer it is given; callers keep their
// own data. A failed export is reported, yet the string is still returned, so later checks in the
// caller run on whatever was written.
std::string Encode(std::vector<unsigned char> px, int w, int h, int mode) {
  std::stringstream out;
  EXPECT_TRUE(BinHandler().ExportToMemory(out, px.data(), static_cast<int>(px.size()), w, h, mode));
  return out.str();
}

TEST(BinHandler, WorkedExampleModeZero) {
  // The pixels form four runs: 0 twice, 255 three times, 128 once, 0 twice. That is the 4 at
  // offset 36. The lengths 12 and 14 at offsets 12 and 20 add up to 26, which leaves 48 of the 74
  // bytes for the header.
  const std::string f = Encode({0, 0, 255, 255, 255, 128, 0, 0}, 4, 2, 0);
  ASSERT_EQ(f.size(), 74u);
  EXPECT_EQ(std::memcmp(f.data(), "VXIBIN\0\0", 8), 0);
  EXPECT_EQ(f[8], 0);
  EXPECT_EQ(U32(f, 12), 12u);
  EXPECT_EQ(U32(f, 16), 4u);
  EXPECT_EQ(U32(f, 20), 14u);
  // Four runs give 6 here and the two runs of the 90000-pixel test give 2, so this size is two
  // bytes for each run except one.
  EXPECT_EQ(U32(f, 24), 6u);
  EXPECT_EQ(U32(f, 28), 0u);
  EXPECT_EQ(U32(f, 36), 4u);
  EXPECT_EQ(f[40], 4);
  EXPECT_EQ(f[42], 2);
  EXPECT_EQ(f[44], 1);
  std::vector<unsigned char> back(8, 0);
  ASSERT_TRUE(BinHandler::DecodeBin(f, back.data(), back.size()));
  EXPECT_EQ(back, (std::vector<unsigned char>{0, 0, 255, 255, 255, 128, 0, 0}));
}

TEST(BinHandler, WorkedExampleModeOneRewritesTheImage) {
  std::vector<unsigned char> px{0, 0, 255, 255, 255, 128, 0, 0};
  std::stringstream out;
  BinHandler().ExportToMemory(out, px.data(), 8, 4, 2, 1);
  const std::string f = out.str();
  // Nine bytes more than the 74 of mode 0 for the same image, which is exactly the length stored
  // at offset 28.
  ASSERT_EQ(f.size(), 83u);
  EXPECT_EQ(f[8], 1);
  EXPECT_EQ(U32(f, 28), 9u);
  EXPECT_EQ(U32(f, 32), 1u);
  // The export changes the caller's pixels: the single gray value 128 becomes 1, while 0 and 255
  // stay. Decoding still returns 128, so the gray value travels in the file. Code that needs the
  // image after a mode 1 export must keep a copy.
  EXPECT_EQ(px, (std::vector<unsigned char>{0, 0, 255, 255, 255, 1, 0, 0}));
  std::vector<unsigned char> back(8, 0);
  ASSERT_TRUE(BinHandler::DecodeBin(f, back.data(), back.size()));
  EXPECT_EQ(back, (std::vector<unsigned char>{0, 0, 255, 255, 255, 128, 0, 0}));
}

TEST(BinHandler, RunSplittingAndEdgeCounts) {
  std::vector<unsigned char> zeros(90000, 0);
  const std::string f = Encode(zeros, 300, 300, 0);
  // All 90000 pixels are equal, but a two-byte count stops at 65535, so one run of zeros has to be
  // stored as two.
  EXPECT_EQ(U32(f, 36), 2u);
  EXPECT_EQ(U32(f, 16), 2u);
  EXPECT_EQ(U32(f, 24), 2u);
  std::vector<unsigned char> back(90000, 7);
  std::fill(back.begin(), back.end(), 0);
  ASSERT_TRUE(BinHandler::DecodeBin(f, back.data(), back.size()));
  // Empty image: run count 1, both streams empty.
  const std::string e = Encode({}, 0, 0, 0);
  EXPECT_EQ(U32(e, 36), 1u);
  EXPECT_EQ(U32(e, 16), 0u);
  // Unknown modes and widths beyond 16 bits write nothing.
  std::vector<unsigned char> px(4, 0);
  std::stringstream out;
  EXPECT_FALSE(BinHandler().ExportToMemory(out, px.data(), 4, 2, 2, 2));
  EXPECT_FALSE(BinHandler().ExportToMemory(out, px.data(), 4, 70000, 1, 0));
  // Both refused calls share this stream, so the check covers a partial header left behind by
  // either of them.
  EXPECT_TRUE(out.str().empty());
}

// Runs are counted over differences between neighbours, not over pixel values. For 0 0 10 10 10 5
// 0 0 the differences after the first pixel are 0, 10, 0, 0, -5, -5, 0. With a leading 0 they
// group as 0 0, 10, 0 0, -5 -5, 0, which makes the five runs expected below.
TEST(BinHandler, DifferenceCodingExample) {
  std::vector<unsigned char> px{0, 0, 10, 10, 10, 5, 0, 0};
  std::stringstream out;
  BinHandler().ExportCodeToMemory(out, px.data(), 8, 8, 1);
  const std::string f = out.str();
  EXPECT_EQ(U32(f, 36), 5u);
  EXPECT_EQ(f[44], 0);
  std::vector<unsigned char> back(8, 0);
  ASSERT_TRUE(BinHandler::DecodeBinCode(f, back.data(), back.size()));
  // The comparison starts at the second pixel, so this test says nothing about the value decoded
  // for the first.
  EXPECT_EQ(std::vector<unsigned char>(back.begin() + 1, back.end()),
            (std::vector<unsigned char>{0, 10, 10, 10, 5, 0, 0}));
}

TEST(BinHandler, DamagedFilesAreRefused) {
  // Each case below damages one thing in a fresh copy of this valid file, so a refusal can be
  // traced to that one change.
  const std::string good = Encode({0, 0, 255, 255, 255, 128, 0, 0}, 4, 2, 1);
  std::vector<unsigned char> out(8, 0);
  // Truncated data, a header claiming more runs than the streams hold, a
  // size larger than the caller's buffer, a bad gray flag.
  EXPECT_FALSE(BinHandler::DecodeBin(good.substr(0, 60), out.data(), out.size()));
  std::string runs = good;
  runs[36] = 100;
  EXPECT_FALSE(BinHandler::DecodeBin(runs, out.data(), out.size()));
  std::string big = good;
  // The stored width goes from 4 to 100, so the image would need 100 * 2 = 200 bytes while the
  // output buffer has 8.
  big[40] = 100;
  EXPECT_FALSE(BinHandler::DecodeBin(big, out.data(), out.size()));
  std::string flag = good;
  flag[8] = 2;
  EXPECT_FALSE(BinHandler::DecodeBin(flag, out.data(), out.size()));
  std::string zlib = good;
  // XOR with a nonzero constant is certain to change the byte, whatever the compressor wrote
  // there. The header stays intact, so the refusal has to come from the compressed data.
  zlib[BinHandler::kHeaderSize + 3] ^= 0x55;
  EXPECT_FALSE(BinHandler::DecodeBin(zlib, out.data(), out.size()));
}

TEST(BinHandler, FileRoundTripAndPngConversion) {
  auto dir = slicetest::TempDir("vxi");
  std::vector<unsigned char> px(64 * 8, 0);
  for (size_t i = 100; i < 300; ++i) px[i] = i % 3 ? 255 : 77;
  // Mode 1 overwrites gray pixels in the buffer it exports, so the copy is handed over and the
  // original stays as the reference for the comparison.
  auto copy = px;
  const std::wstring path = (dir / "a.vxi").wstring();
  ASSERT_TRUE(BinHandler().ExportToFile(path, copy.data(), 512, 64, 8, 1));
  std::vector<unsigned char> back(512, 0);
  ASSERT_TRUE(BinHandler().ReadBin(path, back.data(), back.size()));
  EXPECT_EQ(back, px);
  // This overload gets only two paths, so the image size has to come from the file itself.
  EXPECT_TRUE(BinHandler().ReadBin(path, (dir / "a.png").wstring()));
  EXPECT_FALSE(BinHandler().ReadBin((dir / "missing.vxi").wstring(), back.data(), back.size()));
}

// Blocks come out in address order from one contiguous area, which is why the second and third lie
// 4 and 8 bytes after the first. With every block handed out, a freed one is the only candidate
// for the next allocation, so its address is predictable.
TEST(FixedMemoryPool, OrderReuseAndExhaustion) {
  printing::FixedMemoryPool pool;
  ASSERT_TRUE(pool.Init(4, 3));
  unsigned char* a = pool.Allocate();
  unsigned char* b = pool.Allocate();
  unsigned char* c = pool.Allocate();
  EXPECT_EQ(b, a + 4);
  EXPECT_EQ(c, a + 8);
  EXPECT_EQ(pool.FreeCount(), 0u);
  pool.Free(b);
  EXPECT_EQ(pool.Allocate(), b);
  // A full pool waits for a block instead of failing.
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    unsigned char* d = pool.Allocate();
    got = d == c;
  });
  // Gives the waiter time to block inside Allocate. The result does not depend on the timing: if
  // the thread starts late, it finds the freed block and still gets the same address.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  pool.Free(c);
  // The join must come before the flag is read and before the pool is released, since the thread
  // uses both.
  waiter.join();
  EXPECT_TRUE(got);
  pool.Release();
  printing::FixedMemoryPool empty;
  EXPECT_FALSE(empty.Init(16, 0));
  // With no blocks at all there is nothing to wait for, so the call throws a string literal
  // instead of blocking forever.
  EXPECT_THROW(empty.Allocate(), const char*);
  // 64-bit sizes: a block count that overflows is refused, not wrapped.
  EXPECT_FALSE(empty.Init(size_t(1) << 40, size_t(1) << 40));
}

TEST(LayerImageRing, TailStaysWhenFullAndHeadReads) {
  printing::LayerImageRing ring;
  // Three slots of two bytes. The ring counts as full once the tail stands on the last slot before
  // the head, here after two pushes, and that tail slot can still be written.
  ring.Init(3, 2);
  ring.Allocate();
  const unsigned char r[5][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  unsigned char out[2];
  ring.Push(r[0]);
  EXPECT_EQ(ring.Tail(), 1);
  EXPECT_FALSE(ring.Full());
  ring.Push(r[1]);
  EXPECT_TRUE(ring.Full());
  EXPECT_EQ(ring.Tail(), 2);
  ring.Push(r[2]);  // full: written at the last slot, the tail stays
  EXPECT_EQ(ring.Tail(), 2);
  ring.ReadTail(out);
  EXPECT_EQ(out[0], 3);
  ring.Push(r[3]);  // overwrites the tail slot again
  ring.ReadTail(out);
  EXPECT_EQ(out[0], 4);
  // Read counts from the head, whereas ReadSlot further down takes the physical slot number. The
  // two agree only while the head is 0.
  ring.Read(out, 0);
  EXPECT_EQ(out[0], 1);
  ring.Read(out, 1);
  EXPECT_EQ(out[0], 2);
  ring.Advance();  // head 1, tail wraps to 0
  EXPECT_EQ(ring.Head(), 1);
  EXPECT_EQ(ring.Tail(), 0);
  // Goes into slot 0, replacing the oldest layer that Advance has just given up. The head is slot
  // 1, so Read at 0 now returns the second layer pushed.
  ring.Push(r[4]);
  ring.Read(out, 0);
  EXPECT_EQ(out[0], 2);
  ring.ReadSlot(out, 0);
  EXPECT_EQ(out[0], 5);
  // Byte 4 is the first byte of slot 2 (2 slots * 2 bytes), which still holds the fourth layer.
  EXPECT_EQ(*ring.ByteAt(4), 4);
  ring.Release();
}

// The layer renderer in both forms: edge blending, clipping, two-valued
// support images, merge counting and mirroring.
template <bool Blend>
void CheckLayerRenderer() {
  SCOPED_TRACE(Blend ? "anti-aliased" : "solid");
  const int w = 4, h = 3;
  std::vector<unsigned char> main(w * h, 0), support(w * h, 0);
  printing::polymorphic_renderer_solid_gray_adaptor<Blend> r(main.data(), support.data(), nullptr, w, h, false,
                                                              false, true);
  r.clear(7);
  EXPECT_EQ(std::count(main.begin(), main.end(), 7), w * h);
  r.color(200);
  EXPECT_EQ(r.color(), 200);
  r.color(255);
  bool d0 = false, d1 = false, d2 = false;
  printing::LayerScanline edge;
  edge.Reset(1);
  const unsigned char covers[3] = {128, 128, 255};
  // The span covers x = -1, 0 and 1 on row 1. Clipping must drop the first cover value along with
  // the first pixel; otherwise the covers would shift by one against the pixels.
  edge.AddSpan(-1, 3, covers);  // the first pixel lies left of the image
  r.render_sets(&edge, nullptr, nullptr, d0, d1, d2);
  // gray8 lerp of 7 towards 255 by 128/255: 7 + 124.
  EXPECT_EQ(main[static_cast<size_t>(w)], Blend ? 131 : 255);
  EXPECT_EQ(main[static_cast<size_t>(w + 1)], 255);
  EXPECT_EQ(main[static_cast<size_t>(w + 2)], 7);
  EXPECT_TRUE(d0);
  EXPECT_FALSE(d1);
  EXPECT_EQ(r.pixel_count(), 2);  // the clipped span length

  // Merge: the support span lights the main image too and counts only the
  // main pixels that were dark.
  std::fill(main.begin(), main.end(), 0);
  printing::polymorphic_renderer_solid_gray_adaptor<Blend> m(main.data(), support.data(), nullptr, w, h, false,
                                                              false, true);
  printing::LayerScanline one, sup;
  one.Reset(0);
  const unsigned char full[1] = {255};
  one.AddSpan(0, 1, full);
  sup.Reset(0);
  const unsigned char faint[3] = {10, 10, 10};
  sup.AddSpan(0, 3, faint);
  // The flags are reset because the renderer calls are only seen here to set them; a leftover true
  // would hide a missing update.
  d0 = d1 = false;
  m.render_sets(&one, nullptr, nullptr, d0, d1, d2);
  m.render_sets(nullptr, &sup, nullptr, d0, d1, d2);
  EXPECT_TRUE(d1);
  EXPECT_FALSE(d2);
  // The first span lights one main pixel. The support span covers three, of which x = 0 is already
  // lit, so it adds two: 1 + 2 = 3.
  EXPECT_EQ(m.pixel_count(), 3);
  for (int x = 0; x < 3; ++x) {
    // A cover of only 10 still gives 255 in both forms: support pixels are not blended, even when
    // the main image is.
    EXPECT_EQ(support[static_cast<size_t>(x)], 255) << x;
    EXPECT_EQ(main[static_cast<size_t>(x)], 255) << x;
  }

  // Mirrored in x and y: pixel (0, 0) is stored at (w - 1, h - 1).
  std::vector<unsigned char> mirrored(w * h, 0);
  printing::polymorphic_renderer_solid_gray_adaptor<Blend> mr(mirrored.data(), nullptr, nullptr, w, h, true, true,
                                                               false);
  mr.render_sets(&one, nullptr, nullptr, d0, d1, d2);
  // Index 11, that is x = 3, y = 2 in the 4 by 3 image. The count after it shows that no other
  // pixel was touched.
  EXPECT_EQ(mirrored[static_cast<size_t>(w * h - 1)], 255);
  EXPECT_EQ(std::count(mirrored.begin(), mirrored.end(), 0), w * h - 1);
}

TEST(LayerRenderer, BothFormsBlendClipMergeAndMirror) {
  CheckLayerRenderer<true>();
  CheckLayerRenderer<false>();
}

// Pixel lines against the rounded ideal line (no half-pixel ties in these).
TEST(PixelGrid, LinesAndClampedScaling) {
  struct Line {
    printing::PixelIndex a, b;
  };
  const Line lines[] = {{{0, 0}, {5, 2}}, {{7, 1}, {0, 4}}, {{2, 0}, {4, 7}}, {{3, 3}, {3, 3}}, {{0, 5}, {6, 5}}};
  for (const Line& l : lines) {
    std::vector<printing::PixelIndex> expect;
    // The longer axis sets the number of steps, and both end points are included, so a line has n
    // + 1 pixels. For (0,0) to (5,2) that is six; at step 2 the ideal y is 0.8, which rounds to 1.
    // A single point has n = 0 and skips the division.
    const int dx = l.b.x - l.a.x, dy = l.b.y - l.a.y, n = std::max(std::abs(dx), std::abs(dy));
    for (int i = 0; i <= n; ++i) {
      const double t = n ? static_cast<double>(i) / n : 0.0;
      expect.push_back({static_cast<int>(std::lround(l.a.x + t * dx)), static_cast<int>(std::lround(l.a.y + t * dy))});
    }
    for (int algo = 0; algo < 2; ++algo) {
      std::vector<unsigned char> img(8 * 8, 0);
      std::vector<printing::PixelIndex> got;
      if (algo == 0)
        printing::DrawLineDDA(8, img.data(), l.a, l.b, &got);
      else
        printing::DrawLineBresenham(8, img.data(), l.a, l.b, &got);
      ASSERT_EQ(got.size(), expect.size()) << algo;
      int lit = 0;
      for (unsigned char v : img) lit += v == 255;
      // Counting lit pixels catches stray ones that the reported pixel list would not reveal.
      EXPECT_EQ(lit, static_cast<int>(expect.size()));
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, expect[i].x) << algo << " " << i;
        EXPECT_EQ(got[i].y, expect[i].y) << algo << " " << i;
        EXPECT_EQ(img[static_cast<size_t>(expect[i].x + 8 * expect[i].y)], 255);
      }
    }
  }

  // Coordinates are scaled by 2 here. 1.25 becomes 2.5 and rounds to 3, and 4.9 becomes 9.8,
  // rounds to 10 and is clamped to 9, the last column.
  const printing::RasterGrid g{10, 8, 0.5, 2.0};
  struct Case {
    double x, y;
    int px, py;
  } cases[] = {{1.25, 1.75, 3, 4}, {-3, 100, 0, 7}, {4.9, -0.2, 9, 0}, {-0.2, 0.2, 0, 0}};
  for (const Case& c : cases) {
    const printing::PixelIndex p = printing::ScaleToPixelClamped(g, {c.x, c.y, 0});
    EXPECT_EQ(p.x, c.px) << c.x;
    EXPECT_EQ(p.y, c.py) << c.y;
  }
  // Takes pixel units, not model units. The range is half open: 0 is inside, 10 is not.
  EXPECT_TRUE(printing::IsInsideGrid(g, 9.99, 0));
  EXPECT_FALSE(printing::IsInsideGrid(g, 10, 0));
  EXPECT_FALSE(printing::IsInsideGrid(g, 0, -0.01));
  std::vector<std::pair<float, float>> kept;
  const core::_Vector3<double> none{0, 0, 0};
  printing::AppendIfInsideGrid(g, {1.25, 1.5, 0}, kept, none, none);
  printing::AppendIfInsideGrid(g, {5.0, 1.0, 0}, kept, none, none);  // x = 10 pixels: outside
  ASSERT_EQ(kept.size(), 1u);
  // Kept points are scaled but not rounded to pixels: 1.25 * 2 = 2.5.
  EXPECT_EQ(kept[0].first, 2.5f);
  EXPECT_EQ(kept[0].second, 3.0f);

  // A rectangle's outline lights exactly its border pixels.
  const printing::RasterGrid unit{6, 5, 1.0, 1.0};
  core::Polyline rect;
  // The first point is not repeated at the end, so pixel (1, 2) can only be lit by the closing
  // edge from the last point back to the first.
  for (auto p : {core::_Vector3<double>{1, 1, 0}, {4, 1, 0}, {4, 3, 0}, {1, 3, 0}}) rect.GetPoints().push_back(p);
  std::vector<unsigned char> img(30, 0);
  printing::DrawContourOutlines(unit, img.data(), {rect});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool border = x >= 1 && x <= 4 && y >= 1 && y <= 3 && (x == 1 || x == 4 || y == 1 || y == 3);
      EXPECT_EQ(img[static_cast<size_t>(x + 6 * y)], border ? 255 : 0) << x << "," << y;
    }
}

TEST(WebPHandler, LosslessRoundTripAndBadInput) {
  const int w = 13, h = 7;  // width not a multiple of 4
  std::vector<unsigned char> px(w * h);
  // Wraps modulo 256, but the 91 values stay distinct because 7 is odd. A row shifted by wrong
  // stride handling therefore cannot match by chance.
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<unsigned char>(i * 7);
  printing::WebPHandler webp;
  size_t size = 0;
  unsigned char* buf = webp.ExportToMemory(px.data(), w, h, 1, size, 4);
  ASSERT_NE(buf, nullptr);
  core::Image img;
  ASSERT_TRUE(webp.Import(buf, size, img));
  // The encoder's buffer belongs to the caller and is given back through this function. The pixels
  // are compared after the release, so the imported image must not depend on it.
  printing::WebPHandler::ReleaseBuffer(buf);
  ASSERT_EQ(img.GetChannels(), 3);
  for (int i = 0; i < w * h; ++i) {
    // Gray input comes back as three channels with the value repeated, hence the step of 3.
    EXPECT_EQ(img.GetData()[3 * i], px[i]);
    EXPECT_EQ(img.GetData()[3 * i + 2], px[i]);
  }
  EXPECT_EQ(webp.ExportToMemory(px.data(), w, h, 5, size, 4), nullptr);
  EXPECT_EQ(webp.ExportToMemory(px.data(), 0, h, 1, size, 4), nullptr);
  EXPECT_EQ(size, 0u);
  auto dir = slicetest::TempDir("webp");
  EXPECT_FALSE(webp.Export((dir / "x.webp").wstring(), px.data(), w, h, 0, 4));
  // A refused export must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "x.webp"));
  EXPECT_TRUE(webp.Export((dir / "y.webp").wstring(), px.data(), w, h, 1, 10));
}

}  // namespace

namespace {

TEST(LayerPng, DecodesToTheSamePixels) {
  // Runs shorter than 3, of exactly 258, longer than 258, across rows, gray
  // edges, noise, all-0 and all-255 images.
  auto check = [](const std::vector<unsigned char>& px, int w, int h) {
    std::vector<unsigned char> png;
    ASSERT_TRUE(printing::EncodeLayerPng(px.data(), w, h, png));
    core::Image img;
    ASSERT_TRUE(PNGHandler().ImportFromMemory(png.data(), png.size(), img));
    ASSERT_EQ(img.GetChannels(), 1);
    ASSERT_EQ(img.GetWidth(), w);
    ASSERT_EQ(img.GetHeight(), h);
    EXPECT_EQ(std::memcmp(img.GetData(), px.data(), px.size()), 0);
    // The run inflater reads the same rows back: filter byte, then pixels.
    // The IDAT data starts after the signature, IHDR and the IDAT header.
    const size_t idat = 8 + 25 + 8;
    const size_t idatSize = (size_t(png[33]) << 24) | (size_t(png[34]) << 16) | (size_t(png[35]) << 8) | png[36];
    // One extra byte per row for the filter type. The 0xAA fill makes bytes the inflater never
    // wrote stand out from valid zeros.
    std::vector<unsigned char> rows(size_t(w + 1) * h, 0xAA);
    ASSERT_TRUE(printing::InflateLayerStream(png.data() + idat, idatSize, rows.data(), rows.size()));
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(rows[size_t(y) * (w + 1)], 0);
      EXPECT_EQ(std::memcmp(&rows[size_t(y) * (w + 1) + 1], &px[size_t(y) * w], size_t(w)), 0);
    }
    // A wrong size, a cut stream and another encoder's stream are refused.
    EXPECT_FALSE(printing::InflateLayerStream(png.data() + idat, idatSize, rows.data(), rows.size() - 1));
    EXPECT_FALSE(printing::InflateLayerStream(png.data() + idat, idatSize / 2, rows.data(), rows.size()));
    std::vector<unsigned char> other(compressBound(rows.size()));
    // Holds the buffer capacity on entry to compress2 and the real stream length afterwards.
    uLongf otherSize = other.size();
    ASSERT_EQ(compress2(other.data(), &otherSize, rows.data(), rows.size(), 6), Z_OK);
    // This is a valid zlib stream of the very same rows, so the inflater is not a general one: it
    // accepts the form the layer encoder writes.
    EXPECT_FALSE(printing::InflateLayerStream(other.data(), otherSize, rows.data(), rows.size()));
  };
  const int w = 301, h = 77;
  std::vector<unsigned char> px(size_t(w) * h, 0);
  for (int y = 10; y < 60; ++y)
    for (int x = 20; x < 280; ++x) px[size_t(y) * w + x] = (x == 20 || x == 279) ? 90 : 255;
  px[5] = 7;
  px[6] = 7;
  px[8] = 7;
  for (int x = 0; x < 258; ++x) px[size_t(65) * w + x] = 255;
  // Ends the image on a single odd pixel, so the stream cannot finish inside a long run.
  px.back() = 1;
  check(px, w, h);
  // A fixed seed and unsigned wraparound give the same noise on each run, so a failure can be
  // repeated. About one pixel in five gets an arbitrary gray; the others are 0 or 255.
  unsigned seed = 12345;
  std::vector<unsigned char> noise(size_t(97) * 13);
  for (auto& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<unsigned char>((seed >> 16) % 5 == 0 ? (seed >> 8) & 0xff : ((seed >> 20) & 1) * 255);
  }
  check(noise, 97, 13);
  // Pixels and filter bytes are both 0, so a single run spans all rows. In the 255 image below,
  // the filter byte breaks the run at each row start.
  check(std::vector<unsigned char>(size_t(2560) * 40, 0), 2560, 40);
  check(std::vector<unsigned char>(size_t(1000) * 3, 255), 1000, 3);
  check(std::vector<unsigned char>(1, 200), 1, 1);
  std::vector<unsigned char> png;
  EXPECT_FALSE(printing::EncodeLayerPng(nullptr, 0, 0, png));
}

}  // namespace
