/*
 * Turns 8-bit layer images into the vxi byte format and back, and merges masks. On the way out an
 * encoder splits the pixels into a run stream and a value stream, plus a gray stream in mode 1;
 * AssembleFile packs them behind the header, and the export methods pass the bytes on to a file or
 * stream. On the way in ParseStreams checks the header and inflates the streams, then a decoder
 * replays the runs into the caller's buffer. The length of the last run is not stored: the
 * decoders take it from width x height. They do not read the coding byte either, so the caller
 * must pick the decoder that matches the encoder.
 */
#include "printing/slice/bin_handler.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/base/logger.h"
#include "core/base/singleton.h"
#include "core/image/image.h"
#include "core/io/png_handler.h"
#include "core/io/wide_path.h"

namespace printing {

namespace {

void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// compressBound gives the worst-case packed size, so the buffer is large enough for one compress
// call; size then comes back as the real length and the string is cut to it. A zlib error throws,
// and the exception passes through the encoders to whoever called the export.
std::string Pack(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    throw std::runtime_error("vxi stream compression failed");
  out.resize(size);
  return out;
}

// Succeeds only when the stream inflates to exactly the stated size. The callers index the result
// by header counts, so a shorter stream must not pass as a zero-filled one.
bool Unpack(const unsigned char* data, size_t packed, size_t size, std::vector<unsigned char>& out) {
  out.assign(size, 0);
  uLongf got = static_cast<uLongf>(size);
  // An empty stream still packs to a few bytes; uncompress wants room >= 1.
  unsigned char dummy = 0;
  const int rc = uncompress(size ? out.data() : &dummy, &got, data, static_cast<uLong>(packed));
  return rc == Z_OK && got == size;
}

void AssembleFile(std::string& out, uint8_t grayFlag, uint8_t coding, uint32_t runCount, int width, int height,
                  const std::string& runs, const std::string& values, const std::string* gray) {
  // Packing comes before anything is appended, so a throw from Pack leaves `out` as it was.
  const std::string pr = Pack(runs), pv = Pack(values);
  const std::string pg = gray ? Pack(*gray) : std::string();
  unsigned char h[BinHandler::kHeaderSize] = {};
  std::memcpy(h, "VXIBIN", 6);
  h[8] = grayFlag;
  // The header lists the value sizes before the run sizes, while the body holds runs first and
  // values second. ParseStreams relies on both orders, so change them together.
  Put32(h + 12, static_cast<uint32_t>(pv.size()));
  Put32(h + 16, static_cast<uint32_t>(values.size()));
  Put32(h + 20, static_cast<uint32_t>(pr.size()));
  Put32(h + 24, static_cast<uint32_t>(runs.size()));
  Put32(h + 28, gray ? static_cast<uint32_t>(pg.size()) : 0u);
  Put32(h + 32, gray ? static_cast<uint32_t>(gray->size()) : 0u);
  Put32(h + 36, runCount);
  h[40] = static_cast<unsigned char>(width & 0xff);
  h[41] = static_cast<unsigned char>((width >> 8) & 0xff);
  h[42] = static_cast<unsigned char>(height & 0xff);
  h[43] = static_cast<unsigned char>((height >> 8) & 0xff);
  h[44] = coding;
  out.append(reinterpret_cast<const char*>(h), sizeof h);
  out += pr;
  out += pv;
  if (gray) out += pg;
}

bool WriteFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream f;
  OpenOutputStreamWide(f, path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool ReadFile(const std::wstring& path, std::string& bytes, const char* tag) {
  std::ifstream f;
  OpenInputStreamWide(f, path, std::ios::binary);
  if (!f) {
    core::Singleton<core::Logger>::Instance().Log(tag, "open file " + WidePathToUtf8(path) + " failed");
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The parsed form of one file: header fields plus inflated streams. After ParseStreams returns
// true, `values` has at least runCount bytes and `runs` two bytes for each run but the last.
struct Streams {
  uint8_t grayFlag = 0;
  uint32_t runCount = 0;
  int width = 0, height = 0;
  std::vector<unsigned char> runs, values, gray;
};

// Header and streams, each size checked against the data actually present.
bool ParseStreams(const std::string& data, Streams& s) {
  if (data.size() < BinHandler::kHeaderSize) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(data.data());
  s.grayFlag = h[8];
  if (s.grayFlag > 1) return false;
  const uint32_t vp = Get32(h + 12), vs = Get32(h + 16), rp = Get32(h + 20), rs = Get32(h + 24);
  const uint32_t gp = Get32(h + 28), gs = Get32(h + 32);
  s.runCount = Get32(h + 36);
  s.width = h[40] | h[41] << 8;
  s.height = h[42] | h[43] << 8;
  const size_t avail = data.size() - BinHandler::kHeaderSize;
  // Widened to size_t before the additions. The gray size counts only when the flag says that
  // stream is present.
  const size_t need = static_cast<size_t>(rp) + vp + (s.grayFlag ? gp : 0u);
  if (need > avail) return false;
  // One value per run, and two length bytes for each run except the last: 3 runs need at least 3
  // value bytes and 4 run bytes.
  if (s.runCount == 0 || vs < s.runCount || rs < 2ull * (s.runCount - 1)) return false;
  const size_t pixels = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  // Unpack allocates the stated size up front, so the sizes are first bounded by the pixel count;
  // no run is shorter than one pixel, so real streams stay within it.
  if (vs > pixels + 1 || rs > 2 * pixels + 2 || gs > pixels) return false;
  const unsigned char* p = h + BinHandler::kHeaderSize;
  if (!Unpack(p, rp, rs, s.runs)) return false;
  p += rp;
  if (!Unpack(p, vp, vs, s.values)) return false;
  p += vp;
  if (s.grayFlag && !Unpack(p, gp, gs, s.gray)) return false;
  return true;
}

}  // namespace

bool BinHandler::Encode(std::string& out, unsigned char* pixels, int count, int width, int height, int mode) {
  if ((mode != 0 && mode != 1) || width < 0 || height < 0 || width > 65535 || height > 65535 || count < 0)
    return false;
  std::string gray;
  if (mode == 1) {
    // Gray pixels move to their own stream and leave the marker 1 behind, so neighbouring grays of
    // different value fall into one run. A pixel that is 1 already goes the same way, which keeps
    // the marker unambiguous. Example: 0 0 128 130 255 becomes 0 0 1 1 255 with gray 128 130,
    // values 0 1 255 and stored runs 2 2. Encoding the same buffer again would record these grays
    // as 1.
    for (int i = 0; i < count; ++i)
      if (pixels[i] != 0 && pixels[i] != 255) {
        gray.push_back(static_cast<char>(pixels[i]));
        pixels[i] = 1;
      }
  }
  std::string runs, values;
  uint32_t runCount = 1;
  if (count >= 1) values.push_back(static_cast<char>(pixels[0]));
  unsigned run = 1;
  for (int i = 1; i < count; ++i) {
    // The cap keeps a run within 16 bits. A longer stretch splits into several runs with the same
    // value, which the decoder simply writes one after the other.
    if (pixels[i] == pixels[i - 1] && run < 65534) {
      ++run;
    } else {
      Put16(runs, static_cast<uint16_t>(run));
      values.push_back(static_cast<char>(pixels[i]));
      run = 1;
      ++runCount;
    }
  }
  // The final run is counted in runCount and has its value stored, but not its length. `count`
  // should therefore equal width x height, or the decoder will end that run elsewhere.
  AssembleFile(out, mode == 1 ? 1 : 0, 1, runCount, width, height, runs, values, mode == 1 ? &gray : nullptr);
  return true;
}

// Codes runs of equal steps between neighbouring pixels. The value stream holds the size of the
// step and the sign of the run length holds its direction. Example: 0 5 5 0 0 has steps 0 +5 0 -5
// 0, giving values 0 5 0 5 0 and stored runs 1 1 1 -1.
bool BinHandler::EncodeCode(std::string& out, const unsigned char* pixels, int count, int width, int height) {
  if (width < 0 || height < 0 || width > 65535 || height > 65535 || count < 0) return false;
  std::string runs, values;
  uint32_t runCount = 1;
  // The first step counts as 0, so the first pixel's own value is not stored and decoding rebuilds
  // the others relative to it.
  auto diff = [&](int i) { return i == 0 ? 0 : static_cast<int>(pixels[i]) - static_cast<int>(pixels[i - 1]); };
  if (count >= 1) {
    int prev = diff(0);
    values.push_back(static_cast<char>(prev < 0 ? -prev : prev));
    int R = prev < 0 ? -1 : 1;
    for (int i = 1; i < count; ++i) {
      const int d = diff(i);
      // R grows away from zero in its own direction and stops at 32766 either way, which fits the
      // signed 16-bit field.
      if (d == prev && (R > 0 ? R < 32766 : R > -32766)) {
        R += R > 0 ? 1 : -1;
      } else {
        Put16(runs, static_cast<uint16_t>(static_cast<int16_t>(R)));
        values.push_back(static_cast<char>(d < 0 ? -d : d));
        R = d < 0 ? -1 : 1;
        ++runCount;
      }
      prev = d;
    }
  }
  AssembleFile(out, 0, 0, runCount, width, height, runs, values, nullptr);
  return true;
}

bool BinHandler::ExportToFile(const std::wstring& path, unsigned char* pixels, int count, int width, int height,
                              int mode) {
  std::string bytes;
  // Encoding finishes before the file is opened, so rejected arguments or a packing error do not
  // truncate an existing file.
  if (!Encode(bytes, pixels, count, width, height, mode)) return false;
  return WriteFile(path, bytes);
}

bool BinHandler::ExportToMemory(std::stringstream& out, unsigned char* pixels, int count, int width, int height,
                                int mode) {
  std::string bytes;
  if (!Encode(bytes, pixels, count, width, height, mode)) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool BinHandler::ExportCodeToFile(const std::wstring& path, const unsigned char* pixels, int count, int width,
                                  int height) {
  std::string bytes;
  if (!EncodeCode(bytes, pixels, count, width, height)) return false;
  return WriteFile(path, bytes);
}

bool BinHandler::ExportCodeToMemory(std::stringstream& out, const unsigned char* pixels, int count, int width,
                                    int height) {
  std::string bytes;
  if (!EncodeCode(bytes, pixels, count, width, height)) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Replays the runs in order, with `pos` as the next pixel and `gpos` as the next unread gray byte.
// A false return from inside the loop can leave `output` partly written; width and height are set
// only on success.
bool BinHandler::DecodeBin(const std::string& data, unsigned char* output, size_t capacity, int* width,
                           int* height, bool grayAsValue) {
  Streams s;
  if (!ParseStreams(data, s)) return false;
  const size_t total = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  if (total > capacity) return false;
  // With grayAsValue the marker is written as a plain 1 and the gray stream is left unread.
  const bool gray = s.grayFlag == 1 && !grayAsValue;
  size_t pos = 0, gpos = 0;
  for (uint32_t r = 0; r < s.runCount; ++r) {
    const unsigned v = s.values[r];
    size_t len;
    if (r + 1 < s.runCount) {
      len = static_cast<size_t>(s.runs[2 * r] | s.runs[2 * r + 1] << 8);
      if (pos + len > total) return false;
    } else {
      // The last run fills the rest of the image. The check on the earlier runs keeps pos <=
      // total, so this cannot wrap below zero.
      len = total - pos;
    }
    if (v == 0) {
      // nothing to write
    } else if (gray && v == 1) {
      if (gpos + len > s.gray.size()) return false;
      std::memcpy(output + pos, s.gray.data() + gpos, len);
      gpos += len;
    } else {
      std::memset(output + pos, static_cast<int>(v), len);
    }
    pos += len;
  }
  if (width) *width = s.width;
  if (height) *height = s.height;
  return true;
}

bool BinHandler::DecodeBinCode(const std::string& data, unsigned char* output, size_t capacity) {
  if (data.size() < kHeaderSize) return false;
  // Works on a copy because the flag byte is overwritten, and the caller's data must stay
  // unchanged.
  std::string copy = data;
  copy[8] = 0;  // the difference coding carries no gray stream
  Streams s;
  if (!ParseStreams(copy, s)) return false;
  const size_t total = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
  if (total > capacity) return false;
  std::vector<int16_t> d(total, 0);
  size_t pos = 0;
  for (uint32_t r = 0; r < s.runCount; ++r) {
    const int m = s.values[r];
    int R;
    size_t len;
    if (r + 1 < s.runCount) {
      R = static_cast<int16_t>(static_cast<uint16_t>(s.runs[2 * r] | s.runs[2 * r + 1] << 8));
      len = static_cast<size_t>(R < 0 ? -R : R);
      if (pos + len > total) return false;
    } else {
      R = 1;
      len = total - pos;
    }
    if (m != 0)
      for (size_t i = 0; i < len; ++i) d[pos + i] = static_cast<int16_t>(R > 0 ? m : -m);
    pos += len;
  }
  int sum = 0;
  // Adds the steps up again from pixel 1 on; output[0] is not written and keeps the caller's
  // value.
  for (size_t i = 1; i < total; ++i) {
    sum += d[i];
    output[i] = static_cast<unsigned char>(sum & 0xff);
  }
  return true;
}

bool BinHandler::ReadBin(const std::wstring& path, unsigned char* output, size_t capacity) {
  std::string data;
  if (!ReadFile(path, data, "BinHandler::ReadBin")) return false;
  return DecodeBin(data, output, capacity);
}

bool BinHandler::ReadBin(const std::wstring& path, const std::wstring& pngPath) {
  std::string data;
  if (!ReadFile(path, data, "BinHandler::ReadBin")) return false;
  // Width and height are needed to size the image before DecodeBin validates the file, so the
  // header's presence is checked here first.
  if (data.size() < kHeaderSize) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(data.data());
  const int w = h[40] | h[41] << 8, hh = h[42] | h[43] << 8;
  core::Image image(w, hh, 1);
  // DecodeBin skips zero pixels, so the buffer has to start out as zeros.
  image.SetZero();
  if (!DecodeBin(data, image.GetData(), static_cast<size_t>(w) * static_cast<size_t>(hh), nullptr, nullptr, true))
    return false;
  PNGHandler png;
  png.ExportImage(pngPath, image);
  return true;
}

bool BinHandler::ReadBinCode(const std::wstring& path, unsigned char* output, size_t capacity) {
  std::string data;
  if (!ReadFile(path, data, "BinHandler::ReadBinCode")) return false;
  return DecodeBinCode(data, output, capacity);
}

bool BinHandler::ReadBinCode(const std::wstring& path) {
  std::string data;
  return ReadFile(path, data, "BinHandler::ReadBinCode");
}

// Pixels where neither mask is set keep their old value, so the destination is added to, not
// replaced. Each non-null buffer must hold at least `count` bytes.
void BinHandler::MergeMasks(unsigned char* destination, size_t count, const unsigned char* first,
                            const unsigned char* second) {
  for (size_t i = 0; i < count; ++i) {
    if (first && first[i]) destination[i] = 255;
    if (second && second[i]) destination[i] = 255;
  }
}

bool BinHandler::MergeMasks(core::Image& destination, size_t count, const core::Image* first,
                            const core::Image* second) {
  MergeMasks(destination.GetData(), count, first ? first->GetData() : nullptr,
             second ? second->GetData() : nullptr);
  return true;
}

}  // namespace printing
