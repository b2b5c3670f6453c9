#include "printing/slice/layer_png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "core/io/atomic_file.h"
#include "core/io/wide_path.h"

namespace printing {

namespace {

// ---- The deflate code used for layer images ----
// One dynamic-Huffman block whose codes are fixed in advance for 8-bit layer
// images: literal 0, literal 255 and the length-258 code get 2 bits, the
// single distance (1) gets 1 bit; every other symbol 10 or 11 bits. Runs of
// equal bytes (the bulk of a layer) become length-258 copies at distance 1:
// 3 bits per 258 pixels.
constexpr int kLitLenSymbols = 286;

struct Code {
  uint16_t bits;  // bit-reversed, ready for LSB-first output
  uint8_t length;
};

uint16_t Reverse(uint16_t code, int length) {
  uint16_t r = 0;
  for (int i = 0; i < length; ++i) r = static_cast<uint16_t>((r << 1) | ((code >> i) & 1));
  return r;
}

// Canonical codes from code lengths (RFC 1951, 3.2.2).
template <size_t N>
std::array<Code, N> Canonical(const std::array<uint8_t, N>& lengths) {
  int count[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::array<Code, N> out{};
  for (size_t s = 0; s < N; ++s) {
    const int l = lengths[s];
    if (l) out[s] = {Reverse(static_cast<uint16_t>(next[l]++), l), static_cast<uint8_t>(l)};
  }
  return out;
}

std::array<uint8_t, kLitLenSymbols> LitLenLengths() {
  std::array<uint8_t, kLitLenSymbols> len{};
  // 283 long symbols fill the last quarter of the code space completely:
  // 229 * 2^-10 + 54 * 2^-11 = 1/4.
  int longCount = 0;
  for (int s = 0; s < kLitLenSymbols; ++s) {
    if (s == 0 || s == 255 || s == 285) {
      len[static_cast<size_t>(s)] = 2;
    } else {
      len[static_cast<size_t>(s)] = longCount < 229 ? 10 : 11;
      ++longCount;
    }
  }
  return len;
}

struct Tables {
  std::array<uint8_t, kLitLenSymbols> litLenLengths = LitLenLengths();
  std::array<Code, kLitLenSymbols> litLen = Canonical(litLenLengths);
  // Code-length alphabet: only the lengths 1, 2, 10 and 11 occur, 2 bits each.
  std::array<uint8_t, 19> clLengths = [] {
    std::array<uint8_t, 19> l{};
    l[1] = l[2] = l[10] = l[11] = 2;
    return l;
  }();
  std::array<Code, 19> cl = Canonical(clLengths);
};

const Tables& T() {
  static const Tables t;
  return t;
}

// Length codes 257..285 (RFC 1951, 3.2.5).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
  void Put(uint32_t bits, int count) {
    buffer_ |= static_cast<uint64_t>(bits) << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<unsigned char>(buffer_));
      buffer_ >>= 8;
      filled_ -= 8;
    }
  }
  void Put(const Code& c) { Put(c.bits, c.length); }
  // Bits written but not yet stored as a byte.
  int PendingCount() const { return filled_; }
  uint32_t PendingBits() const { return static_cast<uint32_t>(buffer_); }
  void Flush() {
    if (filled_ > 0) out_.push_back(static_cast<unsigned char>(buffer_));
    buffer_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<unsigned char>& out_;
  uint64_t buffer_ = 0;
  int filled_ = 0;
};

class Adler {
 public:
  // n copies of byte v, in closed form.
  void Run(unsigned v, uint64_t n) {
    const uint64_t nm = n % kMod;
    // s2 gains n*s1 + v*n(n+1)/2; s1 gains v*n.
    const uint64_t tri = (n % (2 * kMod)) * ((n + 1) % (2 * kMod)) / 2 % kMod;
    s2_ = (s2_ + nm * s1_ + v * tri) % kMod;
    s1_ = (s1_ + v * nm) % kMod;
  }
  void Byte(unsigned v) {
    s1_ = (s1_ + v) % kMod;
    s2_ = (s2_ + s1_) % kMod;
  }
  uint32_t Value() const { return static_cast<uint32_t>((s2_ << 16) | s1_); }

 private:
  static constexpr uint64_t kMod = 65521;
  uint64_t s1_ = 1, s2_ = 0;
};

// Streams the filtered image ("0" filter byte before every row) as literals
// and distance-1 copies.
class RunEncoder {
 public:
  RunEncoder(BitWriter& bits, Adler& adler) : bits_(bits), adler_(adler) {}

  void Bytes(const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
      const unsigned v = p[i];
      if (hasPrev_ && v == prev_) {
        const size_t run = RunLength(p + i, n - i, static_cast<unsigned char>(v));
        pending_ += run;
        i += run;
        continue;
      }
      FlushRun();
      bits_.Put(T().litLen[v]);
      adler_.Byte(v);
      prev_ = v;
      hasPrev_ = true;
      ++i;
    }
  }

  void Finish() {
    FlushRun();
    bits_.Put(T().litLen[256]);
  }

 private:
  static size_t RunLength(const unsigned char* p, size_t n, unsigned char v) {
    uint64_t pattern;
    std::memset(&pattern, v, sizeof pattern);
    size_t i = 0;
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w != pattern) break;
      i += 8;
    }
    while (i < n && p[i] == v) ++i;
    return i;
  }

  void Match(unsigned length) {
    int code = 0;
    while (code < 28 && kLengthBase[code + 1] <= length) ++code;
    bits_.Put(T().litLen[257 + code]);
    if (kLengthExtra[code]) bits_.Put(length - kLengthBase[code], kLengthExtra[code]);
    bits_.Put(0, 1);  // distance 1: the only distance code, one bit
  }

  void FlushRun() {
    if (!pending_) return;
    adler_.Run(prev_, pending_);
    uint64_t left = pending_;
    pending_ = 0;
    while (left >= 258) {
      bits_.Put(T().litLen[285]);
      bits_.Put(0, 1);
      left -= 258;
    }
    if (left >= 3) {
      Match(static_cast<unsigned>(left));
    } else {
      for (; left; --left) bits_.Put(T().litLen[prev_]);
    }
  }

  BitWriter& bits_;
  Adler& adler_;
  unsigned prev_ = 0;
  bool hasPrev_ = false;
  uint64_t pending_ = 0;
};

void WriteBlockHeader(BitWriter& bits) {
  const Tables& t = T();
  bits.Put(1, 1);  // final block
  bits.Put(2, 2);  // dynamic Huffman codes
  bits.Put(kLitLenSymbols - 257, 5);
  bits.Put(0, 5);  // one distance code
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int count = 19;
  while (count > 4 && t.clLengths[static_cast<size_t>(kOrder[count - 1])] == 0) --count;
  bits.Put(static_cast<uint32_t>(count - 4), 4);
  for (int i = 0; i < count; ++i) bits.Put(t.clLengths[static_cast<size_t>(kOrder[i])], 3);
  for (uint8_t l : t.litLenLengths) bits.Put(t.cl[l]);
  bits.Put(t.cl[1]);  // the distance code length
}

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

}  // namespace

bool EncodeLayerPng(const unsigned char* pixels, int width, int height, std::vector<unsigned char>& out) {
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
  ihdr[11] = 0;  // filter method 0; every row uses filter type None
  ihdr[12] = 0;  // no interlace
  Chunk(out, "IHDR", ihdr, sizeof ihdr);

  std::vector<unsigned char> idat;
  idat.reserve(16384);
  idat.push_back(0x78);  // zlib: deflate, 32K window
  idat.push_back(0x01);  // (0x7801 % 31 == 0)
  BitWriter bits(idat);
  Adler adler;
  WriteBlockHeader(bits);
  RunEncoder runs(bits, adler);
  const unsigned char filter = 0;
  for (uint32_t y = 0; y < h; ++y) {
    runs.Bytes(&filter, 1);
    runs.Bytes(pixels + static_cast<size_t>(y) * w, w);
  }
  runs.Finish();
  bits.Flush();
  Put32BE(idat, adler.Value());
  Chunk(out, "IDAT", idat.data(), idat.size());
  Chunk(out, "IEND", nullptr, 0);
  return true;
}

namespace {

// The zlib header and block header every layer stream starts with, and the
// table that decodes its literal/length codes from 11 peeked bits.
struct LayerStreamDecoder {
  std::vector<unsigned char> header;  // whole bytes
  int pendingCount = 0;               // and the bits of the next byte
  uint32_t pendingBits = 0;
  struct Entry {
    uint16_t symbol = 0;
    uint8_t length = 0;  // 0: no code
  };
  std::array<Entry, 2048> table{};

  LayerStreamDecoder() {
    header = {0x78, 0x01};
    BitWriter bits(header);
    WriteBlockHeader(bits);
    pendingCount = bits.PendingCount();
    pendingBits = bits.PendingBits();
    const Tables& t = T();
    for (int s = 0; s < kLitLenSymbols; ++s) {
      const Code& c = t.litLen[static_cast<size_t>(s)];
      for (uint32_t k = 0; (k << c.length) < 2048u; ++k)
        table[c.bits | (k << c.length)] = {static_cast<uint16_t>(s), c.length};
    }
  }
};

const LayerStreamDecoder& Decoder() {
  static const LayerStreamDecoder d;
  return d;
}

// 32 bits from bit position `pos` on, LSB first; zeros beyond the end.
inline uint32_t Peek(const unsigned char* data, size_t size, uint64_t pos) {
  const size_t at = static_cast<size_t>(pos >> 3);
  uint64_t word = 0;
  if (at + 8 <= size) {
    std::memcpy(&word, data + at, 8);
  } else {
    for (size_t i = 0; at + i < size && i < 8; ++i) word |= static_cast<uint64_t>(data[at + i]) << (8 * i);
  }
  return static_cast<uint32_t>(word >> (pos & 7));
}

}  // namespace

bool InflateLayerStream(const unsigned char* stream, size_t streamSize, unsigned char* out, size_t size) {
  const LayerStreamDecoder& d = Decoder();
  const size_t whole = d.header.size();
  if (streamSize < whole + 1 || std::memcmp(stream, d.header.data(), whole) != 0) return false;
  const uint32_t mask = (1u << d.pendingCount) - 1u;
  if ((stream[whole] & mask) != (d.pendingBits & mask)) return false;
  const uint64_t end = static_cast<uint64_t>(streamSize) * 8;
  uint64_t pos = whole * 8 + static_cast<uint64_t>(d.pendingCount);
  size_t o = 0;
  while (pos < end) {
    const LayerStreamDecoder::Entry e = d.table[Peek(stream, streamSize, pos) & 2047u];
    if (e.length == 0) return false;
    pos += e.length;
    if (e.symbol < 256) {
      if (o >= size) return false;
      out[o++] = static_cast<unsigned char>(e.symbol);
    } else if (e.symbol == 256) {
      return o == size && pos <= end;
    } else {
      const int code = e.symbol - 257;
      if (code > 28) return false;
      unsigned length = kLengthBase[code];
      if (const int extra = kLengthExtra[code]) {
        length += Peek(stream, streamSize, pos) & ((1u << extra) - 1u);
        pos += static_cast<uint64_t>(extra);
      }
      // The only distance code: one 0 bit, distance 1.
      if (Peek(stream, streamSize, pos) & 1u) return false;
      pos += 1;
      if (o == 0 || length > size - o) return false;
      std::memset(out + o, out[o - 1], length);
      o += length;
    }
  }
  return false;  // no end-of-block code
}

bool WriteLayerPng(const std::wstring& path, const unsigned char* pixels, int width, int height) {
  std::vector<unsigned char> bytes;
  if (!EncodeLayerPng(pixels, width, height, bytes)) return false;
  const std::string target = WidePathToUtf8(path);
  if (target.empty() || !AtomicFile::ParentFolderExists(target)) return false;
  AtomicFile file(target);
  return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace printing
