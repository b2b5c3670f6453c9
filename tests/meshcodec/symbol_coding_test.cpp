// The codec library's symbol coding, which stands in for Draco's own while Draco
// writes and reads: it must be what Draco's calls reach, write exactly Draco's
// bytes and decode exactly as Draco does (values, result and read position),
// on good streams and on cut or damaged ones.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/entropy/symbol_decoding.h>
#include <draco/compression/entropy/symbol_encoding.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/core/options.h>

#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"

namespace {

using codec_test::LibraryOf;

using EncodeFn = bool (*)(const uint32_t *, int, int, const draco::Options *, draco::EncoderBuffer *);
using DecodeFn = bool (*)(uint32_t, int, draco::DecoderBuffer *, uint32_t *);

constexpr const char *kEncode = "_ZN5draco13EncodeSymbolsEPKjiiPKNS_7OptionsEPNS_13EncoderBufferE";
constexpr const char *kDecode = "_ZN5draco13DecodeSymbolsEjiPNS_13DecoderBufferEPj";
constexpr const char *kDecodeTagged = "_ZN5draco19DecodeTaggedSymbolsINS_17RAnsSymbolDecoderEEEbjiPNS_13DecoderBufferEPj";

// Draco's own definition, looked up inside the loaded Draco library itself.
void *DracoOwn(const char *name) { return draco_sl::DracoOwnDefinition(name); }

// Draco's own decoding. Draco's own DecodeSymbols would reach the tagged
// decoder under test through the symbol table, so the oracle reads the scheme
// byte itself and calls Draco's own decoder of each scheme.
bool DracoOwnDecode(uint32_t count, int components, draco::DecoderBuffer *buffer, uint32_t *out) {
  using RawFn = bool (*)(uint32_t, draco::DecoderBuffer *, uint32_t *);
  static const auto tagged = reinterpret_cast<DecodeFn>(DracoOwn(kDecodeTagged));
  static const auto raw =
      reinterpret_cast<RawFn>(DracoOwn("_ZN5draco16DecodeRawSymbolsINS_17RAnsSymbolDecoderEEEbjPNS_13DecoderBufferEPj"));
  if (tagged == nullptr || raw == nullptr) {
    ADD_FAILURE() << "Draco's own decoders not found";
    return false;
  }
  if (count == 0) return true;
  uint8_t scheme = 0;
  if (!buffer->Decode(&scheme)) return false;
  if (scheme == draco::SYMBOL_CODING_TAGGED) return tagged(count, components, buffer, out);
  if (scheme == draco::SYMBOL_CODING_RAW) return raw(count, buffer, out);
  return false;
}

TEST(SymbolCoding, DracoCallsReachTheCodecLibrarysDefinitions) {
  for (const char *name : {kEncode, kDecode, kDecodeTagged}) {
    void *own = DracoOwn(name);
    ASSERT_NE(own, nullptr) << name;
    void *used = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(used, nullptr) << name;
    EXPECT_NE(used, own) << name;
    EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << name << " from " << LibraryOf(used);
  }
}

// The support tool, started beside this test binary, binds libdraco's calls to
// the codec library: the dynamic linker's own account of every binding made.
TEST(SymbolCoding, SupportToolBindsDracosCallsToTheCodecLibrary) {
  codec_test::ExpectSupportToolBindsToCodecLibrary({kEncode, kDecode, kDecodeTagged});
}

struct Stream {
  std::string name;
  int components;
  std::vector<uint32_t> values;
};

// Values whose bit lengths spread over [1, bits]: mostly small, as prediction
// residuals are, with a long tail.
std::vector<uint32_t> Residuals(std::mt19937 &random, size_t count, int bits) {
  std::vector<uint32_t> values(count);
  const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  for (uint32_t &v : values) v = (random() & mask) >> (random() % bits);
  return values;
}

std::vector<Stream> Streams() {
  std::mt19937 random(11);
  std::vector<Stream> s;
  auto uniform = [&](size_t count, uint32_t spread) {
    std::vector<uint32_t> v(count);
    for (uint32_t &x : v) x = static_cast<uint32_t>(random() % spread);
    return v;
  };
  s.push_back({"one value", 1, {5}});
  s.push_back({"one zero", 1, {0}});
  s.push_back({"one entry of three", 3, {0, 7, 1}});
  s.push_back({"a few", 1, {3, 1, 4, 1, 5, 9, 2, 6}});
  s.push_back({"a few pairs", 2, {3, 1, 4, 1, 5, 9, 2, 6}});
  s.push_back({"all zeros", 3, std::vector<uint32_t>(3000, 0)});
  s.push_back({"binary alphabet", 1, uniform(5000, 2)});
  s.push_back({"byte alphabet in pairs", 2, uniform(20000, 256)});
  s.push_back({"one large value", 1, {(1u << 23) - 1}});
  s.push_back({"near 2^22", 3, [&] {
                 auto v = uniform(3000, 1u << 20);
                 for (uint32_t &x : v) x += (1u << 22) - (1u << 19);
                 return v;
               }()});
  s.push_back({"residuals to 2^23", 3, Residuals(random, 30000, 23)});
  s.push_back({"residuals to 2^31", 1, Residuals(random, 3000, 31)});
  s.push_back({"largest without a 32-bit tag", 2, {0x7FFFFFFFu, 0, 1, 0x40000000u}});
  s.push_back({"17-bit residuals", 1, Residuals(random, 40000, 17)});
  s.push_back({"18-bit uniform", 1, uniform(3000, 1u << 18)});
  s.push_back({"~1M residuals to 2^23", 3, Residuals(random, 999999, 23)});
  s.push_back({"~1M byte alphabet", 1, uniform(1u << 20, 256)});
  return s;
}

uint32_t MaxOf(const std::vector<uint32_t> &v) {
  uint32_t m = 0;
  for (uint32_t x : v) m = std::max(m, x);
  return m;
}

struct OptionSet {
  std::string name;
  int method;  // -1: not set
  int level;   // -1: not set
};

std::vector<OptionSet> OptionSets() {
  std::vector<OptionSet> o = {{"no options", -1, -1}, {"tagged", draco::SYMBOL_CODING_TAGGED, -1},
                              {"raw", draco::SYMBOL_CODING_RAW, -1}, {"unknown method", 2, -1}};
  for (int level = 0; level <= 10; ++level) {
    o.push_back({"level " + std::to_string(level), -1, level});
    o.push_back({"raw at level " + std::to_string(level), draco::SYMBOL_CODING_RAW, level});
  }
  o.push_back({"tagged at level 0", draco::SYMBOL_CODING_TAGGED, 0});
  return o;
}

struct Encoded {
  bool ok;
  std::string bytes;
};

Encoded Encode(EncodeFn encode, const Stream &s, const OptionSet &o, const std::string &prefix = "") {
  draco::Options options;
  if (o.method >= 0) draco::SetSymbolEncodingMethod(&options, static_cast<draco::SymbolCodingMethod>(o.method));
  if (o.level >= 0) draco::SetSymbolEncodingCompressionLevel(&options, o.level);
  draco::EncoderBuffer buffer;
  buffer.Encode(prefix.data(), prefix.size());
  const bool ok = encode(s.values.data(), static_cast<int>(s.values.size()), s.components,
                         o.method < 0 && o.level < 0 ? nullptr : &options, &buffer);
  return {ok, std::string(buffer.data(), buffer.size())};
}

struct Decoded {
  bool ok;
  int64_t position;
  std::vector<uint32_t> values;
};

Decoded Decode(DecodeFn decode, const std::string &bytes, uint32_t count, int components, uint16_t version) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size(), version);
  // Room for a whole last entry, as the decoder writes entries whole.
  std::vector<uint32_t> values(count + components + 1, 0xA5A5A5A5u);
  const bool ok = decode(count, components, &buffer, values.data());
  return {ok, buffer.decoded_size(), values};
}

void ExpectSameDecoding(DecodeFn own, const std::string &bytes, uint32_t count, int components,
                        const std::string &what, uint16_t version = DRACO_BITSTREAM_VERSION(2, 2)) {
  const Decoded expected = Decode(own, bytes, count, components, version);
  const Decoded got = Decode(&draco::DecodeSymbols, bytes, count, components, version);
  ASSERT_EQ(got.ok, expected.ok) << what;
  if (expected.ok) {
    EXPECT_EQ(got.position, expected.position) << what;
  }
  ASSERT_TRUE(got.values == expected.values) << what;
}

TEST(SymbolCoding, EncodesDracosBytesAndDecodesAsDraco) {
  const auto own_encode = reinterpret_cast<EncodeFn>(DracoOwn(kEncode));
  const DecodeFn own_decode = &DracoOwnDecode;
  ASSERT_NE(own_encode, nullptr);
  for (const Stream &s : Streams()) {
    for (const OptionSet &o : OptionSets()) {
      // The raw scheme counts every value up to the largest: keep it to
      // alphabets the library can allocate.
      if (o.method == draco::SYMBOL_CODING_RAW && MaxOf(s.values) >= (1u << 24)) continue;
      if (o.method == draco::SYMBOL_CODING_RAW && o.level >= 0 && MaxOf(s.values) >= (1u << 20)) continue;
      // The large streams with the default, each forced method and the
      // extreme levels; the small ones show every level.
      const bool large = s.values.size() > 100000;
      if (large && o.level > 0 && o.level < 10) continue;
      const std::string what = s.name + ", " + o.name;
      const Encoded expected = Encode(own_encode, s, o, "head");
      const Encoded got = Encode(&draco::EncodeSymbols, s, o, "head");
      ASSERT_EQ(got.ok, expected.ok) << what;
      ASSERT_EQ(got.bytes.size(), expected.bytes.size()) << what;
      ASSERT_TRUE(got.bytes == expected.bytes) << what;
      if (!expected.ok) continue;
      const std::string stream = expected.bytes.substr(4);
      ExpectSameDecoding(own_decode, stream, static_cast<uint32_t>(s.values.size()), s.components, what);
      const Decoded back = Decode(&draco::DecodeSymbols, stream, static_cast<uint32_t>(s.values.size()),
                                  s.components, DRACO_BITSTREAM_VERSION(2, 2));
      ASSERT_TRUE(back.ok) << what;
      EXPECT_TRUE(std::equal(s.values.begin(), s.values.end(), back.values.begin())) << what;
    }
  }
}

TEST(SymbolCoding, EmptyAndDegenerateCallsMatchDraco) {
  const auto own_encode = reinterpret_cast<EncodeFn>(DracoOwn(kEncode));
  ASSERT_NE(own_encode, nullptr);
  const OptionSet none{"no options", -1, -1};
  for (const Stream &s : {Stream{"no values", 1, {}}, Stream{"no components given", 0, {1, 2, 3}},
                          Stream{"negative components", -2, {9, 0, 4}}}) {
    const Encoded expected = Encode(own_encode, s, none);
    const Encoded got = Encode(&draco::EncodeSymbols, s, none);
    EXPECT_EQ(got.ok, expected.ok) << s.name;
    EXPECT_TRUE(got.bytes == expected.bytes) << s.name;
  }
  draco::EncoderBuffer buffer;
  EXPECT_FALSE(draco::EncodeSymbols(nullptr, -1, 1, nullptr, &buffer));
  EXPECT_EQ(buffer.size(), 0u);
}

// Every cut of a stream, and bytes overwritten all through it, decode as they
// do in Draco: the same result, the same values written, the same position.
TEST(SymbolCoding, CutAndDamagedStreamsDecodeAsDraco) {
  const auto own_encode = reinterpret_cast<EncodeFn>(DracoOwn(kEncode));
  const DecodeFn own_decode = &DracoOwnDecode;
  ASSERT_NE(own_encode, nullptr);
  std::mt19937 random(5);
  const std::vector<Stream> streams = {
      {"tagged residuals", 3, Residuals(random, 600, 23)},
      {"tagged pairs", 2, Residuals(random, 400, 12)},
      {"raw small alphabet", 1, Residuals(random, 700, 5)},
  };
  const std::vector<OptionSet> options = {{"no options", -1, -1}, {"raw", draco::SYMBOL_CODING_RAW, 10}};
  for (const Stream &s : streams) {
    for (const OptionSet &o : options) {
      // A raw table over a 23-bit alphabet is 100 KB of zero runs: every cut
      // of it would take minutes and show nothing the small tables do not.
      if (o.method == draco::SYMBOL_CODING_RAW && MaxOf(s.values) >= (1u << 16)) continue;
      const Encoded encoded = Encode(own_encode, s, o);
      ASSERT_TRUE(encoded.ok);
      const uint32_t count = static_cast<uint32_t>(s.values.size());
      const std::string what = s.name + ", " + o.name;
      for (size_t cut = 0; cut <= encoded.bytes.size(); ++cut) {
        ExpectSameDecoding(own_decode, encoded.bytes.substr(0, cut), count, s.components,
                           what + " cut to " + std::to_string(cut));
      }
      for (int trial = 0; trial < 1000; ++trial) {
        std::string damaged = encoded.bytes;
        const int edits = 1 + static_cast<int>(random() % 3);
        // Most edits land in the header and tables, where the checks are.
        for (int e = 0; e < edits; ++e) {
          const size_t at = random() % 2 ? random() % std::min<size_t>(damaged.size(), 24) : random() % damaged.size();
          damaged[at] = static_cast<char>(random());
        }
        ExpectSameDecoding(own_decode, damaged, count, s.components, what + " damaged, trial " + std::to_string(trial));
        // More values asked for than stored: the value bits run out.
        ExpectSameDecoding(own_decode, damaged, count + 50, s.components, what + " over-read, trial " + std::to_string(trial));
      }
    }
  }
}

// Hand-made streams for the decoder's own limits.
TEST(SymbolCoding, HandMadeStreamsDecodeAsDraco) {
  const DecodeFn own_decode = &DracoOwnDecode;
  auto bytes = [](std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
  };
  struct Case {
    const char *name;
    std::string stream;
    uint32_t count;
    int components;
  };
  const Case cases[] = {
      // 40 tags of which only tag 39 occurs: a value longer than 32 bits.
      {"tag over 32 bits", bytes({0, 40, (38 << 2) | 3, 1, 64, 1, 0}), 4, 1},
      // Only tag 32 occurs: a full 32-bit value, then zero bits past the end.
      {"32-bit tag past the end", bytes({0, 33, (31 << 2) | 3, 1, 64, 1, 0, 1, 2, 3, 4, 5}), 3, 1},
      {"no tag symbols", bytes({0, 0, 1, 0}), 2, 1},
      {"unknown scheme", bytes({2, 1, 1}), 1, 1},
      {"raw precision out of range", bytes({1, 19, 1, 1}), 1, 1},
      {"raw precision zero", bytes({1, 0, 1, 1}), 1, 1},
      {"empty", "", 1, 1},
      {"tag table longer than the data", bytes({0, 0xFF, 0xFF, 0x03}), 1, 1},
  };
  for (const Case &c : cases) {
    ExpectSameDecoding(own_decode, c.stream, c.count, c.components, c.name);
    ExpectSameDecoding(own_decode, c.stream, c.count, c.components, std::string(c.name) + " (old version)",
                       DRACO_BITSTREAM_VERSION(1, 3));
    ExpectSameDecoding(own_decode, c.stream, c.count, c.components, std::string(c.name) + " (no version)", 0);
  }
}

}  // namespace
