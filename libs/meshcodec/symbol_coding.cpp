// Draco entropy-codes every block of integer symbols it writes (prediction
// residuals, connectivity data) through EncodeSymbols and reads them back
// through DecodeSymbols. Its own versions move the raw value bits of the tagged
// scheme one bit at a time and size the bit buffer (zero-filled) for 32 bits
// per value; with 22-bit positions that was most of the symbol coding time of
// a written support mesh, and the writer decodes each file back as well.
//
// These definitions take the place of the library's ones in every process that
// loads this library before libdraco.so, which reaches them through its
// dynamic symbol table (as with the entropy estimate in entropy_estimate.cpp).
// They write exactly the library's bytes and decode to exactly its values and
// return values:
//   - the scheme choice, the options and the raw scheme's precision follow the
//     library's rules; the size estimates (which have no other effect) are
//     only made where their results are used: with more than 18 bits in the
//     largest value and no method set the tagged scheme is chosen unseen;
//   - the rANS tables and streams come from Draco's own header-only coders;
//   - the value bits are packed and unpacked a word at a time, least
//     significant bit first as Draco's bit buffers store them, and the decoder
//     reads zero bits past the end of the data without advancing, as Draco's
//     bit decoder does.
// Calls the library leaves undefined (a value count that is not a whole number
// of entries, a tag of 32 bits, no components to decode, a target buffer in bit
// mode) are passed on to the library's own definitions unchanged.

#include "libs/meshcodec/draco_own.h"

#include <stdint.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/entropy/symbol_decoding.h>
#include <draco/compression/entropy/symbol_encoding.h>
#include <draco/core/bit_utils.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/divide.h>
#include <draco/core/encoder_buffer.h>
#include <draco/core/macros.h>
#include <draco/core/options.h>
#include <draco/draco_features.h>

// Draco's header-only coders, instantiated here without exporting them:
// libdraco holds its own instantiations of the same templates and keeps
// calling those, rather than finding copies from this library first.
#pragma GCC visibility push(hidden)
#include <draco/compression/entropy/rans_symbol_coding.h>
#include <draco/compression/entropy/rans_symbol_decoder.h>
#include <draco/compression/entropy/rans_symbol_encoder.h>
#include <draco/core/varint_decoding.h>
#include <draco/core/varint_encoding.h>
#pragma GCC visibility pop

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the bit packing loads and stores little-endian words");

namespace draco {

// Declared by libdraco's source only; this library defines the instantiation
// libdraco's DecodeSymbols calls.
template <template <int> class SymbolDecoderT>
bool DecodeTaggedSymbols(uint32_t num_values, int num_components, DecoderBuffer *src_buffer,
                         uint32_t *out_values);

}  // namespace draco

namespace {

using EncodeFn = bool (*)(const uint32_t *, int, int, const draco::Options *, draco::EncoderBuffer *);
using DecodeFn = bool (*)(uint32_t, int, draco::DecoderBuffer *, uint32_t *);

// Draco's own definitions (the process-wide lookup would find the ones in
// this file).
using draco_sl::DracoOwnDefinition;

EncodeFn DracoEncodeSymbols() {
  static const EncodeFn own =
      reinterpret_cast<EncodeFn>(DracoOwnDefinition("_ZN5draco13EncodeSymbolsEPKjiiPKNS_7OptionsEPNS_13EncoderBufferE"));
  return own;
}

DecodeFn DracoDecodeTaggedSymbols() {
  static const DecodeFn own = reinterpret_cast<DecodeFn>(
      DracoOwnDefinition("_ZN5draco19DecodeTaggedSymbolsINS_17RAnsSymbolDecoderEEEbjiPNS_13DecoderBufferEPj"));
  return own;
}

constexpr int kMaxRawBitLength = 18;  // the largest raw-scheme precision class
constexpr int kDefaultCompressionLevel = 7;
constexpr int kTagAlphabet = 32;  // tags are bit lengths 1..31 (0 is never used)

// ---------------------------------------------------------------- encoding

// Appends the value bits after the tag stream: every component of entry k in
// bit_lengths[k] bits, low bit first, the last byte zero-padded.
void AppendValueBits(const uint32_t *symbols, const std::vector<uint32_t> &bit_lengths, int num_components,
                     uint64_t total_bits, std::vector<char> *out) {
  const size_t bytes = static_cast<size_t>((total_bits + 7) / 8);
  const size_t start = out->size();
  out->resize(start + bytes);
  char *dst = out->data() + start;
  char *const end = dst + bytes;
  uint64_t pending = 0;  // bits not yet stored, the oldest lowest
  int num_pending = 0;   // < 32 between entries' components
  const uint32_t *value = symbols;
  for (uint32_t length : bit_lengths) {
    const uint64_t mask = (uint64_t{1} << length) - 1;
    for (int c = 0; c < num_components; ++c) {
      pending |= (*value++ & mask) << num_pending;
      num_pending += static_cast<int>(length);
      if (num_pending >= 32) {
        const uint32_t word = static_cast<uint32_t>(pending);
        std::memcpy(dst, &word, 4);  // total_bits counts these bits, so 4 bytes remain
        dst += 4;
        pending >>= 32;
        num_pending -= 32;
      }
    }
  }
  while (dst < end) {
    *dst++ = static_cast<char>(pending & 0xFF);
    pending >>= 8;
  }
}

bool EncodeTagged(const uint32_t *symbols, int num_components, const std::vector<uint32_t> &bit_lengths,
                  draco::EncoderBuffer *target) {
  uint64_t frequencies[kTagAlphabet] = {};
  uint64_t total_bits = 0;
  for (uint32_t length : bit_lengths) {
    ++frequencies[length];
    total_bits += length;
  }
  total_bits *= static_cast<uint64_t>(num_components);

  draco::RAnsSymbolEncoder<5> tags;
  // The library goes on whatever the table's outcome; so does this.
  tags.Create(frequencies, kTagAlphabet, target);
  tags.StartEncoding(target);
  // rANS is written last symbol first so that it reads back first to last.
  for (size_t k = bit_lengths.size(); k-- > 0;) tags.EncodeSymbol(bit_lengths[k]);
  tags.EndEncoding(target);
  AppendValueBits(symbols, bit_lengths, num_components, total_bits, target->buffer());
  return true;
}

template <int precision_class>
bool EncodeRawWith(const uint32_t *symbols, int num_values, uint32_t max_value, draco::EncoderBuffer *target) {
  std::vector<uint64_t> frequencies(static_cast<size_t>(max_value) + 1, 0);
  for (int i = 0; i < num_values; ++i) ++frequencies[symbols[i]];
  draco::RAnsSymbolEncoder<precision_class> encoder;
  encoder.Create(frequencies.data(), static_cast<int>(frequencies.size()), target);
  encoder.StartEncoding(target);
  for (int i = num_values - 1; i >= 0; --i) encoder.EncodeSymbol(symbols[i]);
  encoder.EndEncoding(target);
  return true;
}

template <int... classes>
bool EncodeRawDispatch(int precision_class, const uint32_t *symbols, int num_values, uint32_t max_value,
                       draco::EncoderBuffer *target, std::integer_sequence<int, classes...>) {
  bool result = false;
  const bool known = ((precision_class == classes + 1 &&
                       (result = EncodeRawWith<classes + 1>(symbols, num_values, max_value, target), true)) ||
                      ...);
  return known && result;
}

bool EncodeRaw(const uint32_t *symbols, int num_values, uint32_t max_value, int num_unique_symbols,
               const draco::Options *options, draco::EncoderBuffer *target) {
  int precision_class = (num_unique_symbols > 0 ? draco::MostSignificantBit(num_unique_symbols) : 0) + 1;
  if (precision_class > kMaxRawBitLength) return false;
  int level = kDefaultCompressionLevel;
  if (options != nullptr && options->IsOptionSet("symbol_encoding_compression_level")) {
    level = options->GetInt("symbol_encoding_compression_level");
  }
  if (level < 4) {
    precision_class -= 2;
  } else if (level < 6) {
    precision_class -= 1;
  } else if (level > 9) {
    precision_class += 2;
  } else if (level > 7) {
    precision_class += 1;
  }
  precision_class = std::min(std::max(1, precision_class), kMaxRawBitLength);
  target->Encode(static_cast<uint8_t>(precision_class));
  return EncodeRawDispatch(precision_class, symbols, num_values, max_value, target,
                           std::make_integer_sequence<int, kMaxRawBitLength>{});
}

// ---------------------------------------------------------------- decoding

// Reads values of up to 32 bits from `size` bytes, low bit first. Bits past the
// end read as zero and do not advance the position.
class BitReader {
 public:
  BitReader(const uint8_t *data, uint64_t size) : data_(data), size_(size), end_bit_(size * 8) {}

  uint32_t Get(uint32_t num_bits) {
    const uint64_t byte = position_ >> 3;
    uint64_t word = 0;
    if (size_ >= 8 && byte <= size_ - 8) {
      std::memcpy(&word, data_ + byte, 8);
    } else {
      for (uint64_t k = 0; byte + k < size_; ++k) word |= static_cast<uint64_t>(data_[byte + k]) << (8 * k);
    }
    // A shift of at most 7 leaves at least 57 loaded bits, enough for 32.
    const uint64_t mask = (uint64_t{1} << num_bits) - 1;
    const uint32_t value = static_cast<uint32_t>((word >> (position_ & 7)) & mask);
    position_ = std::min(position_ + num_bits, end_bit_);
    return value;
  }

  uint64_t bits_read() const { return position_; }

 private:
  const uint8_t *data_;
  uint64_t size_;
  uint64_t end_bit_;
  uint64_t position_ = 0;
};

template <int precision_class>
bool DecodeRawWith(uint32_t num_values, draco::DecoderBuffer *src, uint32_t *out) {
  draco::RAnsSymbolDecoder<precision_class> decoder;
  if (!decoder.Create(src)) return false;
  if (num_values > 0 && decoder.num_symbols() == 0) return false;
  if (!decoder.StartDecoding(src)) return false;
  for (uint32_t i = 0; i < num_values; ++i) out[i] = decoder.DecodeSymbol();
  decoder.EndDecoding();
  return true;
}

template <int... classes>
bool DecodeRawDispatch(int precision_class, uint32_t num_values, draco::DecoderBuffer *src, uint32_t *out,
                       std::integer_sequence<int, classes...>) {
  bool result = false;
  const bool known =
      ((precision_class == classes + 1 && (result = DecodeRawWith<classes + 1>(num_values, src, out), true)) || ...);
  return known && result;
}

bool DecodeRaw(uint32_t num_values, draco::DecoderBuffer *src, uint32_t *out) {
  uint8_t precision_class = 0;
  if (!src->Decode(&precision_class)) return false;
  return DecodeRawDispatch(precision_class, num_values, src, out,
                           std::make_integer_sequence<int, kMaxRawBitLength>{});
}

}  // namespace

namespace draco {

__attribute__((visibility("default"))) bool EncodeSymbols(const uint32_t *symbols, int num_values, int num_components,
                                                          const Options *options, EncoderBuffer *target_buffer) {
  if (num_values < 0) return false;
  if (num_values == 0) return true;
  if (num_components <= 0) num_components = 1;
  if (num_values % num_components != 0 || target_buffer->bit_encoder_active()) {
    const EncodeFn own = DracoEncodeSymbols();
    return own != nullptr && own(symbols, num_values, num_components, options, target_buffer);
  }

  // Per entry (num_components values) the bit length of its largest value.
  std::vector<uint32_t> bit_lengths(static_cast<size_t>(num_values / num_components));
  uint32_t max_value = 0;
  uint64_t sum_of_lengths = 0;
  const uint32_t *entry = symbols;
  for (uint32_t &length : bit_lengths) {
    uint32_t entry_max = entry[0];
    for (int c = 1; c < num_components; ++c) entry_max = std::max(entry_max, entry[c]);
    entry += num_components;
    length = entry_max > 0 ? static_cast<uint32_t>(MostSignificantBit(entry_max)) + 1 : 1;
    sum_of_lengths += length;
    max_value = std::max(max_value, entry_max);
  }
  const int max_value_bit_length = MostSignificantBit(std::max(1u, max_value)) + 1;

  const bool forced = options != nullptr && options->IsOptionSet("symbol_encoding_method");
  int method = forced ? options->GetInt("symbol_encoding_method") : -1;
  if (!forced && max_value_bit_length > kMaxRawBitLength) method = SYMBOL_CODING_TAGGED;
  if (method == SYMBOL_CODING_TAGGED && max_value_bit_length >= kTagAlphabet) {
    // A 32-bit tag lies outside the library's tag table: leave it its own.
    const EncodeFn own = DracoEncodeSymbols();
    return own != nullptr && own(symbols, num_values, num_components, options, target_buffer);
  }

  int num_unique_symbols = 0;
  if (method == -1 || method == SYMBOL_CODING_RAW) {
    const int64_t raw_bits = ComputeShannonEntropy(symbols, num_values, static_cast<int>(max_value),
                                                   &num_unique_symbols) +
                             ApproximateRAnsFrequencyTableBits(static_cast<int32_t>(max_value), num_unique_symbols);
    if (method == -1) {
      int num_unique_tags = 0;
      const int64_t tag_bits =
          ComputeShannonEntropy(bit_lengths.data(), static_cast<int>(bit_lengths.size()), kTagAlphabet,
                                &num_unique_tags);
      // Same operand types as the library's sum (the value bits are unsigned).
      const int64_t tagged_bits = tag_bits + ApproximateRAnsFrequencyTableBits(num_unique_tags, num_unique_tags) +
                                  sum_of_lengths * num_components;
      method = tagged_bits < raw_bits ? SYMBOL_CODING_TAGGED : SYMBOL_CODING_RAW;
    }
  }

  target_buffer->Encode(static_cast<uint8_t>(method));
  if (method == SYMBOL_CODING_TAGGED) return EncodeTagged(symbols, num_components, bit_lengths, target_buffer);
  if (method == SYMBOL_CODING_RAW) {
    return EncodeRaw(symbols, num_values, max_value, num_unique_symbols, options, target_buffer);
  }
  return false;
}

template <>
__attribute__((visibility("default"))) bool DecodeTaggedSymbols<RAnsSymbolDecoder>(uint32_t num_values,
                                                                                   int num_components,
                                                                                   DecoderBuffer *src_buffer,
                                                                                   uint32_t *out_values) {
  if (num_components <= 0) {
    const DecodeFn own = DracoDecodeTaggedSymbols();
    return own != nullptr && own(num_values, num_components, src_buffer, out_values);
  }
  RAnsSymbolDecoder<5> tags;
  if (!tags.Create(src_buffer)) return false;
  if (!tags.StartDecoding(src_buffer)) return false;
  if (num_values > 0 && tags.num_symbols() == 0) return false;

  src_buffer->StartBitDecoding(false, nullptr);
  BitReader bits(reinterpret_cast<const uint8_t *>(src_buffer->data_head()),
                 static_cast<uint64_t>(std::max<int64_t>(0, src_buffer->remaining_size())));
  uint32_t *out = out_values;
  for (uint32_t i = 0; i < num_values; i += num_components) {
    const uint32_t length = tags.DecodeSymbol();
    if (length > 32) return false;  // the library stops in bit mode, as here
    for (int c = 0; c < num_components; ++c) *out++ = bits.Get(length);
  }
  tags.EndDecoding();
  // The library's own bit decoder read nothing, so this closes the bit mode
  // without moving; then step over the bytes the values took, rounded up.
  src_buffer->EndBitDecoding();
  src_buffer->Advance(static_cast<int64_t>((bits.bits_read() + 7) / 8));
  return true;
}

__attribute__((visibility("default"))) bool DecodeSymbols(uint32_t num_values, int num_components,
                                                          DecoderBuffer *src_buffer, uint32_t *out_values) {
  if (num_values == 0) return true;
  uint8_t scheme = 0;
  if (!src_buffer->Decode(&scheme)) return false;
  if (scheme == SYMBOL_CODING_TAGGED) {
    return DecodeTaggedSymbols<RAnsSymbolDecoder>(num_values, num_components, src_buffer, out_values);
  }
  if (scheme == SYMBOL_CODING_RAW) return DecodeRaw(num_values, src_buffer, out_values);
  return false;
}

}  // namespace draco
