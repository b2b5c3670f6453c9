#include "printing/slice/layer_png_encoder.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/io/atomic_file.h"
#include "core/io/wide_path.h"

namespace printing {

namespace {

void Put32BE(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(static_cast<unsigned char>(v >> 24));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// Appends a chunk: length, type, data, CRC over type and data.
void Chunk(std::vector<unsigned char>& out, const char type[4], const unsigned char* data, size_t size) {
  Put32BE(out, static_cast<uint32_t>(size));
  const size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(size + 4));
  Put32BE(out, static_cast<uint32_t>(crc));
}

// Adler-32 with zero runs folded in closed form (s1 unchanged, s2 += n * s1).
class Adler {
 public:
  void Update(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      if (p[i] == 0) {
        size_t j = i;
        while (j < n && p[j] == 0) ++j;
        s2_ = static_cast<uint32_t>((s2_ + (static_cast<uint64_t>(j - i) % kMod) * s1_) % kMod);
        i = j;
      } else {
        size_t j = i;
        while (j < n && p[j] != 0 && j - i < 4096) ++j;
        for (size_t k = i; k < j; ++k) {
          s1_ += p[k];
          s2_ += s1_;
        }
        s1_ %= kMod;
        s2_ %= kMod;
        i = j;
      }
    }
  }
  uint32_t Value() const { return (s2_ << 16) | s1_; }

 private:
  static constexpr uint32_t kMod = 65521;
  uint32_t s1_ = 1, s2_ = 0;
};

}  // namespace

bool EncodeLayerPng(const unsigned char* pixels, int width, int height, bool fast, std::vector<unsigned char>& out) {
  if (width <= 0 || height <= 0 || !pixels) return false;
  out.clear();
  static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  out.insert(out.end(), kSignature, kSignature + 8);
  unsigned char ihdr[13];
  const uint32_t w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<unsigned char>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<unsigned char>(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 0;   // grayscale
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering, filter type 0 (None) on every row
  ihdr[12] = 0;  // no interlace
  Chunk(out, "IHDR", ihdr, sizeof ihdr);

  // zlib stream: header, raw deflate of (filter byte + row) per row, Adler-32.
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  const int level = fast ? 1 : 6;
  if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_RLE) != Z_OK) return false;
  std::vector<unsigned char> idat;
  idat.reserve(65536);
  idat.push_back(0x78);
  idat.push_back(0x01);  // 32K window, fastest-compression hint; (0x78 * 256 + 0x01) % 31 == 0
  Adler adler;
  unsigned char chunk[65536];
  const unsigned char filter = 0;
  bool ok = true;
  auto feed = [&](const unsigned char* data, size_t n, int flush) {
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      const int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        return;
      }
      idat.insert(idat.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0 || (flush == Z_FINISH && zs.avail_in > 0));
  };
  for (uint32_t y = 0; y < h && ok; ++y) {
    const unsigned char* row = pixels + static_cast<size_t>(y) * w;
    adler.Update(&filter, 1);
    adler.Update(row, w);
    feed(&filter, 1, Z_NO_FLUSH);
    feed(row, w, Z_NO_FLUSH);
  }
  if (ok) feed(nullptr, 0, Z_FINISH);
  deflateEnd(&zs);
  if (!ok) return false;
  const uint32_t a = adler.Value();
  for (int i = 0; i < 4; ++i) idat.push_back(static_cast<unsigned char>(a >> (24 - 8 * i)));
  Chunk(out, "IDAT", idat.data(), idat.size());
  Chunk(out, "IEND", nullptr, 0);
  return true;
}

bool WriteLayerPng(const std::wstring& path, const unsigned char* pixels, int width, int height, bool fast) {
  std::vector<unsigned char> bytes;
  if (!EncodeLayerPng(pixels, width, height, fast, bytes)) return false;
  const std::string target = WidePathToUtf8(path);
  if (target.empty() || !AtomicFile::ParentFolderExists(target)) return false;
  AtomicFile file(target);
  std::ofstream out;
  OpenOutputStreamWide(out, Utf8ToWidePath(file.TempPath().c_str()), std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail() && file.Commit();
}

}  // namespace printing
