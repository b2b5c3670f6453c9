// The codec library's attribute coding (quantisation, parallelogram
// corrections and their reconstruction, the signed/symbol mappings), which
// stands in for Draco's own: it must be what Draco's calls reach and give
// exactly Draco's results, return values and member state. The oracle is
// Draco's own definition of each function, found inside libdraco, run on the
// same input.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/attributes/point_attribute.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_data.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_decoder.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_encoder.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_decoding_transform.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_encoding_transform.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>

#include "libs/meshcodec/draco_own.h"
#include "meshcodec/codec_bindings.h"

namespace {

using codec_test::LibraryOf;

using draco::AttributeValueIndex;
using draco::CornerIndex;
using draco::PointIndex;
using draco::VertexIndex;

// Runs two definitions of each function on the same input, Draco's own and the one the process
// resolves to, and compares outputs and object state bit for bit. The two sides get separate
// transforms, schemes and output buffers, because the calls change them. FloatCases feeds the
// quantisation test; MeshCases, Sequenced and QuantisedValues build the connectivity, entry order
// and values for the prediction test. Output buffers are mostly filled with a marker beforehand,
// so a missing or extra write shows up as a difference. The random generators have fixed seeds,
// and the last test drives the whole path through Draco's encoder and decoder.
constexpr const char *kCorrections =
    "_ZN5draco40MeshPredictionSchemeParallelogramEncoderIiNS_37PredictionSchemeWrapEncodingTransformIiiEENS_"
    "24MeshPredictionSchemeDataINS_11CornerTableEEEE23ComputeCorrectionValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
    "20PointIndex_tag_type_EEE";
// These are mangled names, looked up as plain strings, so they must match the library's symbols to
// the letter. A change of parameter type, template argument or constness in Draco gives another
// name, and the lookup then finds nothing.
constexpr const char *kOriginals =
    "_ZN5draco40MeshPredictionSchemeParallelogramDecoderIiNS_37PredictionSchemeWrapDecodingTransformIiiEENS_"
    "24MeshPredictionSchemeDataINS_11CornerTableEEEE21ComputeOriginalValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
    "20PointIndex_tag_type_EEE";
constexpr const char *kToSymbols = "_ZN5draco26ConvertSignedIntsToSymbolsEPKiiPj";
constexpr const char *kToSigned = "_ZN5draco26ConvertSymbolsToSignedIntsEPKjiPi";
constexpr const char *kComputeParameters =
    "_ZN5draco30AttributeQuantizationTransform17ComputeParametersERKNS_14PointAttributeEi";
// The K after _ZN marks a const member function, which is why the matching pointer types below
// take a const transform. This name and the next are overloads that differ only in the list of
// point ids.
constexpr const char *kPortableAll =
    "_ZNK5draco30AttributeQuantizationTransform25GeneratePortableAttributeERKNS_14PointAttributeEiPS1_";
constexpr const char *kPortableIds =
    "_ZNK5draco30AttributeQuantizationTransform25GeneratePortableAttributeERKNS_14PointAttributeERKSt6vectorINS_"
    "9IndexTypeIjNS_20PointIndex_tag_type_EEESaIS7_EEiPS1_";
constexpr const char *kInverse =
    "_ZN5draco30AttributeQuantizationTransform25InverseTransformAttributeERKNS_14PointAttributeEPS1_";

// Both binding tests walk this table, so a further replaced function is covered by them only once
// its name is listed here.
const char *const kReplaced[] = {kCorrections,  kOriginals,   kToSymbols,   kToSigned,
                                 kComputeParameters, kPortableAll, kPortableIds, kInverse};

// The definition Draco's calls reach: the first in the process.
template <typename Fn>
Fn Used(const char *name) {
  // Member functions are called through this pointer as well, with the object as an explicit first
  // argument. That works because the Itanium C++ ABI passes the object pointer of a non-static
  // member function like an ordinary first parameter.
  return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

TEST(AttributeCoding, DracoCallsReachTheCodecLibrarysDefinitions) {
  for (const char *name : kReplaced) {
    void *own = draco_sl::DracoOwnDefinition(name);
    ASSERT_NE(own, nullptr) << name;
    void *used = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(used, nullptr) << name;
    // A different address shows only that Draco's copy was not picked. The library check on the
    // next line is needed as well, since a third definition elsewhere in the process would also
    // differ.
    EXPECT_NE(used, own) << name;
    EXPECT_NE(LibraryOf(used).find("meshcodec"), std::string::npos) << name << " from " << LibraryOf(used);
  }
}

// The dynamic linker's own account of the support tool's bindings: every
// reference libdraco makes (PLT call or vtable slot) goes to the codec library.
TEST(AttributeCoding, SupportToolBindsDracosCallsToTheCodecLibrary) {
  codec_test::ExpectSupportToolBindsToCodecLibrary(std::vector<std::string>(std::begin(kReplaced), std::end(kReplaced)));
}

// ---------------------------------------------------------------- symbols

TEST(AttributeCoding, SignedSymbolMappingsMatchDraco) {
  using ToSymbols = void (*)(const int32_t *, int, uint32_t *);
  using ToSigned = void (*)(const uint32_t *, int, int32_t *);
  const auto own_to_symbols = draco_sl::DracoOwn<ToSymbols>(kToSymbols);
  const auto own_to_signed = draco_sl::DracoOwn<ToSigned>(kToSigned);
  ASSERT_NE(own_to_symbols, nullptr);
  ASSERT_NE(own_to_signed, nullptr);
  std::mt19937 random(5);
  // The extremes matter because the least 32-bit integer has no positive counterpart: a mapping
  // that simply negates its input would overflow there. These eight values fill the start of the
  // input once count is large enough; with a count of 1 only the 0 is used.
  std::vector<int32_t> values = {0, 1, -1, 2, -2, std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min() + 1};
  for (size_t count : {size_t{0}, size_t{1}, size_t{1000}, size_t{1} << 20}) {
    std::vector<int32_t> in(count);
    for (size_t i = 0; i < count; ++i) {
      // The arithmetic shift by 0 to 30 places keeps the sign and spreads the magnitudes. A plain
      // random integer would nearly always be huge, whereas a shift by 30 leaves only -2 to 1.
      in[i] = i < values.size() ? values[i] : static_cast<int32_t>(random()) >> (random() % 31);
    }
    // One element more than count, filled with 7, shows a write past the end. With a count of 0 it
    // is the only element, so the call must leave it alone.
    std::vector<uint32_t> expected(count + 1, 7), got(count + 1, 7);
    own_to_symbols(in.data(), static_cast<int>(count), expected.data());
    // An ordinary call suffices for a free function, because the dynamic linker binds it to the
    // definition under test. The member functions further down are fetched by name instead.
    draco::ConvertSignedIntsToSymbols(in.data(), static_cast<int>(count), got.data());
    ASSERT_EQ(got, expected) << count;
    std::vector<int32_t> back_expected(count + 1, 7), back(count + 1, 7);
    own_to_signed(expected.data(), static_cast<int>(count), back_expected.data());
    draco::ConvertSymbolsToSignedInts(expected.data(), static_cast<int>(count), back.data());
    ASSERT_EQ(back, back_expected) << count;
    // Every symbol, not only those of a signed value, maps as Draco's does.
    std::vector<uint32_t> symbols(count);
    for (uint32_t &s : symbols) s = static_cast<uint32_t>(random());
    own_to_signed(symbols.data(), static_cast<int>(count), back_expected.data());
    draco::ConvertSymbolsToSignedInts(symbols.data(), static_cast<int>(count), back.data());
    ASSERT_EQ(back, back_expected) << count;
  }
}

// ---------------------------------------------------------------- quantisation

struct FloatCase {
  std::string name;
  int components;
  // Entries follow one another, with all components of an entry together, so the size must be a
  // multiple of components.
  std::vector<float> values;
};

// Each case aims at a spot where two correct-looking implementations can part: the choice between
// equal minima, NaN and infinity, very small and very large ranges, odd component counts, and
// inputs of about a million values.
std::vector<FloatCase> FloatCases() {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.f, 1.f);
  // Gives values spread evenly over centre - scale to centre + scale; a centre of 3 and a scale of
  // 10 cover -7 to 13.
  auto spread = [&](size_t entries, int nc, float centre, float scale) {
    std::vector<float> v(entries * nc);
    for (float &x : v) x = centre + scale * unit(random);
    return v;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<FloatCase> c;
  c.push_back({"one vertex", 3, {1.5f, -2.f, 0.25f}});
  c.push_back({"all equal", 3, std::vector<float>(300, 7.125f)});
  c.push_back({"one component", 1, spread(5000, 1, 3.f, 10.f)});
  c.push_back({"two components", 2, spread(5000, 2, 0.f, 1.f)});
  c.push_back({"four components", 4, spread(5000, 4, -5.f, 0.5f)});
  c.push_back({"five components", 5, spread(700, 5, 0.f, 1.f)});
  c.push_back({"huge range", 3, spread(5000, 3, 0.f, 1e30f)});
  c.push_back({"tiny range", 3, spread(5000, 3, 1.f, 1e-6f)});
  // Values near 1e-40 lie below the smallest normal float, about 1.2e-38. Code that flushes such
  // numbers to zero would compute another minimum and range.
  c.push_back({"denormal range", 3, spread(5000, 3, 0.f, 1e-40f)});
  // Four entries of three components. The first component holds only zeros and starts with +0,
  // while the second starts with -0 and has no smaller value, so the sign of each minimum depends
  // on which equal value is kept.
  c.push_back({"signed zeros", 3, {0.f, -0.f, 1.f, -0.f, 0.f, 2.f, 0.f, -0.f, -1.f, -0.f, 5.f, 0.f}});
  c.push_back({"negative zero first", 1, {-0.f, 0.f, 0.f}});
  c.push_back({"infinite value", 3, {0.f, 1.f, 2.f, inf, 1.f, 2.f, 0.f, 0.f, 0.f}});
  c.push_back({"negative infinity first", 3, {-inf, 1.f, 2.f, 3.f, 1.f, 2.f}});
  c.push_back({"NaN first", 3, {nan, 1.f, 2.f, 3.f, 4.f, 5.f}});
  c.push_back({"NaN later", 3, {0.f, 1.f, 2.f, -3.f, 4.f, 5.f, 1.f, nan, 9.f}});
  auto large = spread(400000, 3, 50.f, 100.f);
  // The case receives a copy of large, so the NaN stored on the next line appears only in the case
  // after it.
  c.push_back({"~1M values", 3, large});
  // This is the second component of the last of 400,000 entries, so a scan that stops early, or
  // drops the result of its last part, misses it.
  large[3 * 399999 + 1] = nan;
  c.push_back({"~1M values with a late NaN", 3, large});
  // The least value is a zero met with both signs in different parts of the
  // values: the first one met must be kept.
  auto zeros = spread(300000, 3, 2.f, 1.f);
  // The other values lie between about 1 and 3, so a zero is the least of its component. By first
  // occurrence the minima are -0 for component 0 (entry 5), +0 for component 1 (entry 7) and -0
  // for component 2 (entry 290,000).
  zeros[3 * 5] = -0.f;
  zeros[3 * 100000] = 0.f;
  zeros[3 * 250000] = -0.f;
  zeros[3 * 7 + 1] = 0.f;
  zeros[3 * 120000 + 1] = -0.f;
  zeros[3 * 290000 + 2] = -0.f;
  c.push_back({"~1M values, the least a zero of both signs", 3, zeros});
  return c;
}

// Init leaves the identity map in place, so point i reads entry i. The explicit map in the test is
// set on a copy.
std::unique_ptr<draco::PointAttribute> FloatAttribute(const FloatCase &f) {
  auto att = std::make_unique<draco::PointAttribute>();
  const size_t entries = f.values.size() / f.components;
  att->Init(draco::GeometryAttribute::POSITION, static_cast<int8_t>(f.components), draco::DT_FLOAT32, false,
            entries);
  for (size_t i = 0; i < entries; ++i) {
    att->SetAttributeValue(AttributeValueIndex(static_cast<uint32_t>(i)), f.values.data() + i * f.components);
  }
  return att;
}

// entries is the number of output rows, not of source values: with a list of point ids it is the
// length of that list. The components are 32-bit unsigned integers, the form the quantised values
// take.
std::unique_ptr<draco::PointAttribute> PortableFor(const draco::PointAttribute &att, size_t entries) {
  auto out = std::make_unique<draco::PointAttribute>();
  out->Init(draco::GeometryAttribute::POSITION, att.num_components(), draco::DT_UINT32, false, entries);
  // A fill value shows any entry a definition leaves unwritten.
  std::memset(out->buffer()->data(), 0xA5, out->buffer()->data_size());
  return out;
}

// Takes the whole buffer, so rows that were not written still carry the fill pattern into the
// comparison.
std::vector<uint8_t> Bytes(const draco::PointAttribute &att) {
  return std::vector<uint8_t>(att.buffer()->data(), att.buffer()->data() + att.buffer()->data_size());
}

// Bitwise, so that -0 and +0 (and NaN payloads) count as different.
std::vector<uint32_t> Bits(const std::vector<float> &v) {
  std::vector<uint32_t> b(v.size());
  // The guard is needed because data() of an empty vector may be null, and memcpy may not be given
  // a null pointer even for zero bytes.
  if (!v.empty()) std::memcpy(b.data(), v.data(), 4 * v.size());
  return b;
}
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(AttributeCoding, QuantisationMatchesDraco) {
  using ComputeFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int);
  using AllFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int,
                         draco::PointAttribute *);
  using IdsFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                         const std::vector<PointIndex> &, int, draco::PointAttribute *);
  using InverseFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                             draco::PointAttribute *);
  const auto own_compute = draco_sl::DracoOwn<ComputeFn>(kComputeParameters), used_compute = Used<ComputeFn>(kComputeParameters);
  const auto own_all = draco_sl::DracoOwn<AllFn>(kPortableAll), used_all = Used<AllFn>(kPortableAll);
  const auto own_ids = draco_sl::DracoOwn<IdsFn>(kPortableIds), used_ids = Used<IdsFn>(kPortableIds);
  const auto own_inverse = draco_sl::DracoOwn<InverseFn>(kInverse), used_inverse = Used<InverseFn>(kInverse);
  // Stops here if one lookup failed; otherwise the loop would call through a null pointer.
  ASSERT_TRUE(own_compute && used_compute && own_all && used_all && own_ids && used_ids && own_inverse &&
              used_inverse);
  std::mt19937 random(9);
  for (const FloatCase &f : FloatCases()) {
    auto att = FloatAttribute(f);
    const size_t entries = att->size();
    // Draco accepts 1 to 30 bits, so 0 and 31 try both sides of that limit. The expected answer is
    // not written down here but taken from what Draco's own function returns.
    for (int bits : {1, 11, 22, 30, 0, 31}) {
      const std::string what = f.name + ", " + std::to_string(bits) + " bits";
      draco::AttributeQuantizationTransform expected, got;
      // Both transforms are new in each round, because computing parameters works only once on an
      // object. From here on expected is handed only to Draco's definitions and got only to the
      // ones under test.
      const bool expected_ok = own_compute(&expected, *att, bits);
      ASSERT_EQ(used_compute(&got, *att, bits), expected_ok) << what;
      ASSERT_EQ(got.quantization_bits(), expected.quantization_bits()) << what;
      // Compared as bits: ordinary float equality would accept -0 for +0 and would reject two
      // identical NaNs.
      ASSERT_EQ(Bits(got.min_values()), Bits(expected.min_values())) << what;
      ASSERT_EQ(Bits(got.range()), Bits(expected.range())) << what;
      // A second call on a set transform is refused.
      ASSERT_EQ(used_compute(&got, *att, bits), own_compute(&expected, *att, bits)) << what;
      // The parameters and return values have been compared by now, also for refused input.
      // Quantising goes on only with a finite range, since converting a non-finite float to an
      // integer is undefined.
      if (!expected_ok || !std::isfinite(expected.range())) continue;

      // Values in point order, through the identity map and through an
      // explicit map onto shuffled entries.
      auto want = PortableFor(*att, entries), have = PortableFor(*att, entries);
      // Without a list of ids, rows are the points 0 to entries - 1 in order, read through the
      // identity map.
      own_all(&expected, *att, static_cast<int>(entries), want.get());
      used_all(&got, *att, static_cast<int>(entries), have.get());
      ASSERT_EQ(Bytes(*have), Bytes(*want)) << what;

      // A third more ids than entries forces repeats, and random picks leave some entries out. For
      // example, 100 entries give 133 ids, while a single entry gives one. The modulo below needs
      // at least one entry, which holds for each case.
      std::vector<PointIndex> ids(entries + entries / 3);
      for (PointIndex &p : ids) p = PointIndex(static_cast<uint32_t>(random() % entries));
      draco::PointAttribute mapped;
      mapped.CopyFrom(*att);
      // An explicit map starts without usable entries, so the loop below must set all entries + 5
      // points. The ids stay below entries, so the last five points only make the map longer than
      // the values.
      mapped.SetExplicitMapping(entries + 5);
      for (uint32_t p = 0; p < entries + 5; ++p) {
        mapped.SetPointMapEntry(PointIndex(p), AttributeValueIndex(static_cast<uint32_t>(random() % entries)));
      }
      for (const draco::PointAttribute *source : {static_cast<const draco::PointAttribute *>(att.get()),
                                                  static_cast<const draco::PointAttribute *>(&mapped)}) {
        auto want_ids = PortableFor(*att, ids.size()), have_ids = PortableFor(*att, ids.size());
        own_ids(&expected, *source, ids, static_cast<int>(entries), want_ids.get());
        used_ids(&got, *source, ids, static_cast<int>(entries), have_ids.get());
        ASSERT_EQ(Bytes(*have_ids), Bytes(*want_ids)) << what;
      }

      // Parameters set rather than computed: a minimum inside the values and
      // a shorter range put values below zero and past the largest step.
      if (bits <= 22 && expected.range() < 1e30f) {
        std::vector<float> mins(expected.min_values());
        // Changes a copy, so expected keeps its computed minima for the inverse transform below.
        for (float &m : mins) m += expected.range() / 4;
        draco::AttributeQuantizationTransform set_want, set_have;
        ASSERT_TRUE(set_want.SetParameters(bits, mins.data(), att->num_components(), expected.range() / 3));
        ASSERT_TRUE(set_have.SetParameters(bits, mins.data(), att->num_components(), expected.range() / 3));
        auto shifted_want = PortableFor(*att, ids.size()), shifted_have = PortableFor(*att, ids.size());
        own_ids(&set_want, *att, ids, static_cast<int>(entries), shifted_want.get());
        used_ids(&set_have, *att, ids, static_cast<int>(entries), shifted_have.get());
        ASSERT_EQ(Bytes(*shifted_have), Bytes(*shifted_want)) << what << ", set parameters";
      }

      // Back to floats from the quantised values.
      draco::PointAttribute back_want, back_have;
      back_want.Init(draco::GeometryAttribute::POSITION, att->num_components(), draco::DT_FLOAT32, false, entries);
      back_have.Init(draco::GeometryAttribute::POSITION, att->num_components(), draco::DT_FLOAT32, false, entries);
      // Both inverse calls read Draco's quantised values, so a difference here comes from the
      // inverse step alone.
      const bool inverse_ok = own_inverse(&expected, *want, &back_want);
      ASSERT_EQ(used_inverse(&got, *want, &back_have), inverse_ok) << what;
      ASSERT_EQ(Bytes(back_have), Bytes(back_want)) << what;
    }
  }
}

// Draco quantises any attribute's bytes as floats; one of 32-bit integers
// (here with the bit patterns of small floats and of NaN) is left to Draco's
// own definitions and must come out the same. A target of another type than
// float is refused.
TEST(AttributeCoding, QuantisationOfOtherTypesMatchesDraco) {
  using ComputeFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int);
  using IdsFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                         const std::vector<PointIndex> &, int, draco::PointAttribute *);
  using InverseFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                             draco::PointAttribute *);
  const auto own_compute = draco_sl::DracoOwn<ComputeFn>(kComputeParameters), used_compute = Used<ComputeFn>(kComputeParameters);
  const auto own_ids = draco_sl::DracoOwn<IdsFn>(kPortableIds), used_ids = Used<IdsFn>(kPortableIds);
  const auto own_inverse = draco_sl::DracoOwn<InverseFn>(kInverse), used_inverse = Used<InverseFn>(kInverse);
  for (const bool with_nan : {false, true}) {
    draco::PointAttribute ints;
    ints.Init(draco::GeometryAttribute::POSITION, 3, draco::DT_INT32, false, 100);
    for (uint32_t i = 0; i < 100; ++i) {
      // The attribute is declared as integers, but SetAttributeValue copies raw bytes, so the
      // floats' bit patterns are stored without conversion. Entry 3 holds the bits of 1.5, -3 and
      // 2. In the second round entry 50 has NaN as its third component.
      const float f[3] = {0.5f * i, -1.f * i, with_nan && i == 50 ? std::nanf("") : 2.f};
      ints.SetAttributeValue(AttributeValueIndex(i), f);
    }
    draco::AttributeQuantizationTransform expected, got;
    ASSERT_EQ(used_compute(&got, ints, 16), own_compute(&expected, ints, 16)) << with_nan;
    EXPECT_EQ(Bits(got.min_values()), Bits(expected.min_values())) << with_nan;
    EXPECT_EQ(Bits(got.range()), Bits(expected.range())) << with_nan;
    // The NaN round ends after the parameters; only the other round has values worth quantising.
    if (with_nan) continue;
    std::vector<PointIndex> ids;
    // 37 and 100 share no factor, so the ids are a permutation: 0, 37, 74, 11 and so on, each
    // entry once.
    for (uint32_t i = 0; i < 100; ++i) ids.push_back(PointIndex((i * 37) % 100));
    auto want = PortableFor(ints, 100), have = PortableFor(ints, 100);
    own_ids(&expected, ints, ids, 100, want.get());
    used_ids(&got, ints, ids, 100, have.get());
    EXPECT_EQ(Bytes(*have), Bytes(*want));
    // Here ints is the target, and its integer type is what the inverse must reject. Only the two
    // return values are compared.
    EXPECT_EQ(used_inverse(&got, *want, &ints), own_inverse(&expected, *want, &ints));
  }
}

// ---------------------------------------------------------------- prediction

using WrapEncoding = draco::PredictionSchemeWrapEncodingTransform<int32_t, int32_t>;
using WrapDecoding = draco::PredictionSchemeWrapDecodingTransform<int32_t, int32_t>;
using CornerData = draco::MeshPredictionSchemeData<draco::CornerTable>;

// Objects laid out as Draco's parallelogram encoder and decoder (which add no
// members to these bases) without instantiating Draco's own classes here: the
// member functions under test are called directly, as Draco's vtables do.
class SchemeEncoder : public draco::MeshPredictionSchemeEncoder<int32_t, WrapEncoding, CornerData> {
 public:
  // No attribute is passed, because the values arrive as arguments of each call. The transform
  // starts empty and gets its range from the input while corrections are computed.
  SchemeEncoder(const CornerData &data)
      : draco::MeshPredictionSchemeEncoder<int32_t, WrapEncoding, CornerData>(nullptr, WrapEncoding(), data) {}
  // Needed only so that the class is not abstract. The tests call the definitions under test
  // through function pointers and pass this object as the first argument, so this body does not
  // run.
  bool ComputeCorrectionValues(const int32_t *, int32_t *, int, int, const PointIndex *) override { return false; }
  draco::PredictionSchemeMethod GetPredictionMethod() const override { return draco::MESH_PREDICTION_PARALLELOGRAM; }
  bool IsInitialized() const override { return true; }
  // Opens the base class's transform to the tests, which compare its state after a call.
  const WrapEncoding &wrap() const { return this->transform(); }
};

class SchemeDecoder : public draco::MeshPredictionSchemeDecoder<int32_t, WrapDecoding, CornerData> {
 public:
  // Unlike the encoder, a decoder cannot learn the value range from its input, so it is given a
  // transform whose range has already been read.
  SchemeDecoder(const CornerData &data, const WrapDecoding &transform)
      : draco::MeshPredictionSchemeDecoder<int32_t, WrapDecoding, CornerData>(nullptr, transform, data) {}
  bool ComputeOriginalValues(const int32_t *, int32_t *, int, int, const PointIndex *) override { return false; }
  draco::PredictionSchemeMethod GetPredictionMethod() const override { return draco::MESH_PREDICTION_PARALLELOGRAM; }
  bool IsInitialized() const override { return true; }
  const WrapDecoding &wrap() const { return this->transform(); }
};

// The whole state of a wrap transform, its scratch values included, read
// through its layout (the members are private).
struct WrapState {
  // StateOf reads Draco's object through this struct, so the fields must keep the order and types
  // of the private members. The size check below notices an added or removed member, but not two
  // swapped ones of equal size.
  int num_components, min_value, max_value, max_dif, max_correction, min_correction;
  std::vector<int32_t> clamped;
  bool operator==(const WrapState &o) const {
    return num_components == o.num_components && min_value == o.min_value && max_value == o.max_value &&
           max_dif == o.max_dif && max_correction == o.max_correction && min_correction == o.min_correction &&
           clamped == o.clamped;
  }
};
static_assert(sizeof(WrapState) == sizeof(WrapEncoding) && sizeof(WrapState) == sizeof(WrapDecoding),
              "the wrap transform's layout");

// Returns a copy, scratch vector included, so the result does not depend on the transform staying
// alive or unchanged.
WrapState StateOf(const draco::PredictionSchemeWrapTransformBase<int32_t> &t) {
  const auto &mirror = reinterpret_cast<const WrapState &>(t);
  return mirror;
}

using CorrectionFn = bool (*)(SchemeEncoder *, const int32_t *, int32_t *, int, int, const PointIndex *);
using OriginalFn = bool (*)(SchemeDecoder *, const int32_t *, int32_t *, int, int, const PointIndex *);

struct MeshCase {
  std::string name;
  draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType> faces;
  int num_vertices;
};

using Faces = draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType>;

void AddFace(Faces *faces, uint32_t a, uint32_t b, uint32_t c) {
  faces->push_back({{VertexIndex(a), VertexIndex(b), VertexIndex(c)}});
}

// A grid of w x h cells, two faces each, from vertex `first` on.
void AddGrid(Faces *faces, uint32_t first, uint32_t w, uint32_t h) {
  // Vertices are numbered row by row, w + 1 to a row. In a grid 10 cells wide, the vertex above
  // `first` is first + 11. A grid takes up (w + 1) * (h + 1) vertices in all, which the caller
  // must allow for when placing the next shape.
  auto at = [&](uint32_t i, uint32_t j) { return first + j * (w + 1) + i; };
  for (uint32_t j = 0; j < h; ++j) {
    for (uint32_t i = 0; i < w; ++i) {
      // Both faces of a cell share the diagonal from at(i, j) to at(i + 1, j + 1) and run through
      // it in opposite directions, so the corner table can join them as neighbours.
      AddFace(faces, at(i, j), at(i + 1, j), at(i + 1, j + 1));
      AddFace(faces, at(i, j), at(i + 1, j + 1), at(i, j + 1));
    }
  }
}

void AddOctahedron(Faces *faces, uint32_t first) {
  // Vertices 0 and 5 are the tips and 1 to 4 the ring between them. Each edge occurs twice, once
  // in each direction, so the shell is closed and has no boundary. Shells placed six vertices
  // apart share nothing.
  const int tri[8][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1}, {5, 2, 1}, {5, 3, 2}, {5, 4, 3}, {5, 1, 4}};
  for (const auto &t : tri) AddFace(faces, first + t[0], first + t[1], first + t[2]);
}

std::vector<MeshCase> MeshCases() {
  std::vector<MeshCase> m;
  {
    Faces f;
    // With a single face there is no opposite corner, so no entry can be predicted by a
    // parallelogram.
    AddFace(&f, 0, 1, 2);
    m.push_back({"one triangle", f, 3});
  }
  {
    Faces f;
    for (uint32_t s = 0; s < 40; ++s) AddOctahedron(&f, 6 * s);
    m.push_back({"forty closed shells", f, 240});
  }
  {
    Faces f;
    AddGrid(&f, 0, 30, 20);
    // Holes: drop every seventh face.
    Faces holed;
    for (draco::FaceIndex i(0); i < f.size(); ++i) {
      // Drops faces 3, 10, 17 and so on, 171 of 1,200, which leaves 1,029 faces and many boundary
      // edges inside the grid.
      if (i.value() % 7 != 3) holed.push_back(f[i]);
    }
    m.push_back({"grid with holes", holed, 31 * 21});
  }
  {
    Faces f;
    AddGrid(&f, 0, 10, 10);
    AddFace(&f, 3, 3, 4);    // degenerate: a repeated vertex
    AddFace(&f, 5, 6, 5);
    // The grid ends at vertex 120, so 121 to 129 belong to no face. They exercise the entries
    // without a corner that Sequenced appends.
    AddFace(&f, 130, 131, 132);  // apart from the grid, with unused vertices before it
    m.push_back({"degenerate faces and unused vertices", f, 133});
  }
  {
    Faces f;
    AddGrid(&f, 0, 600, 560);  // 337,161 vertices: ~1M values of three components
    m.push_back({"large grid", f, 601 * 561});
  }
  return m;
}

// What Draco's sequencer hands the prediction: data entries in a traversal
// order of the vertices (here faces in a shuffled order, each face's new
// vertices in corner order), each entry's corner, and the vertex-to-entry map.
// Vertices no face reaches come last with no corner.
struct Sequence {
  std::unique_ptr<draco::CornerTable> table;
  std::vector<CornerIndex> data_to_corner;
  std::vector<int32_t> vertex_to_data;
  // Holds pointers to the three members above. The Sequence must therefore stay where it is and
  // outlive the schemes built on it, which is why it is created on the heap and handed around by
  // pointer.
  CornerData data;
};

std::unique_ptr<Sequence> Sequenced(const MeshCase &mesh, std::mt19937 &random) {
  auto s = std::make_unique<Sequence>();
  s->table = draco::CornerTable::Create(mesh.faces);
  const draco::CornerTable &t = *s->table;
  // Sized by the corner table and not by the mesh case, because the table can split a non-manifold
  // vertex and so have more vertices than the faces name. -1 marks a vertex that has no entry yet.
  s->vertex_to_data.assign(t.num_vertices(), -1);
  std::vector<uint32_t> faces(t.num_faces());
  std::iota(faces.begin(), faces.end(), 0u);
  // Blocks of faces in order, the blocks shuffled: runs that predict and
  // jumps that do not.
  std::vector<uint32_t> blocks((faces.size() + 63) / 64);
  std::iota(blocks.begin(), blocks.end(), 0u);
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (uint32_t b : blocks) {
    // The last block may be short: 1,029 faces make 17 blocks, and block 16 holds only faces 1,024
    // to 1,028. The upper bound keeps the loop inside the face list wherever the shuffle puts that
    // block.
    for (uint32_t f = 64 * b; f < std::min<uint32_t>(faces.size(), 64 * b + 64); ++f) {
      for (int k = 0; k < 3; ++k) {
        const CornerIndex c(3 * f + k);
        const VertexIndex v = t.Vertex(c);
        // A vertex gets one entry, at the first corner that reaches it, so entry numbers follow
        // the order of discovery and no vertex is coded twice.
        if (s->vertex_to_data[v.value()] >= 0) continue;
        s->vertex_to_data[v.value()] = static_cast<int32_t>(s->data_to_corner.size());
        s->data_to_corner.push_back(c);
      }
    }
  }
  // After this loop each vertex maps to a valid entry, so a lookup cannot meet -1. These late
  // entries carry the invalid corner, and the coding has to handle it without looking up a
  // neighbour.
  for (int32_t &d : s->vertex_to_data) {
    if (d < 0) {
      d = static_cast<int32_t>(s->data_to_corner.size());
      s->data_to_corner.push_back(draco::kInvalidCornerIndex);
    }
  }
  // Set comes last, when both vectors are complete. It gets their addresses, and their contents
  // must not change while a scheme uses them.
  s->data.Set(nullptr, s->table.get(), &s->data_to_corner, &s->vertex_to_data);
  return s;
}

// Quantised values of each entry: smooth with noise, as positions are, over
// `bits` bits.
std::vector<int32_t> QuantisedValues(size_t entries, int nc, int bits, std::mt19937 &random) {
  std::vector<int32_t> v(entries * nc);
  // Worked out in 64 bits and used as the upper limit of the clamp: 1 for one bit, 1,073,741,823
  // for thirty.
  const int64_t top = (int64_t{1} << bits) - 1;
  for (size_t i = 0; i < entries; ++i) {
    for (int c = 0; c < nc; ++c) {
      // Stays between 0.05 and 0.95, with a different frequency for each component, so a mix-up of
      // components changes the result.
      const double wave = 0.5 + 0.45 * std::sin(0.001 * static_cast<double>(i) * (c + 1));
      // The remainder is unsigned, so it is made signed before 32 is taken off; the noise then
      // runs from -32 to 31. At one bit it outweighs the wave, and the clamp turns most values
      // into 0 or 1.
      const int64_t noise = static_cast<int64_t>(random() % 64) - 32;
      v[i * nc + c] = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(wave * top) + noise, 0, top));
    }
  }
  return v;
}

TEST(AttributeCoding, ParallelogramCodingMatchesDraco) {
  const auto own_correct = draco_sl::DracoOwn<CorrectionFn>(kCorrections), used_correct = Used<CorrectionFn>(kCorrections);
  const auto own_restore = draco_sl::DracoOwn<OriginalFn>(kOriginals), used_restore = Used<OriginalFn>(kOriginals);
  ASSERT_TRUE(own_correct && used_correct && own_restore && used_restore);
  std::mt19937 random(17);
  for (const MeshCase &mesh : MeshCases()) {
    auto seq = Sequenced(mesh, random);
    const size_t entries = seq->data_to_corner.size();
    for (int nc : {1, 2, 3, 4, 6}) {
      // The large grid, with 337,161 entries, runs only with three components; the smaller meshes
      // run with all five counts.
      if (entries > 100000 && nc != 3) continue;
      for (int bits : {1, 22, 30}) {
        const std::string what = mesh.name + ", " + std::to_string(nc) + " components, " + std::to_string(bits) +
                                 " bits";
        std::vector<int32_t> in = QuantisedValues(entries, nc, bits, random);
        const int size = static_cast<int>(in.size());
        SchemeEncoder enc_want(seq->data), enc_have(seq->data);
        // The extra last element keeps its marker unless a definition writes beyond size values,
        // and the comparison of the whole vectors covers it.
        std::vector<int32_t> corr_want(in.size() + 1, 0x5A5A5A5A), corr_have(in.size() + 1, 0x5A5A5A5A);
        // The last argument, a map from entries to points, is null because parallelogram
        // prediction works on entries and corners only.
        const bool ok = own_correct(&enc_want, in.data(), corr_want.data(), size, nc, nullptr);
        ASSERT_EQ(used_correct(&enc_have, in.data(), corr_have.data(), size, nc, nullptr), ok) << what;
        ASSERT_EQ(corr_have, corr_want) << what;
        ASSERT_TRUE(StateOf(enc_have.wrap()) == StateOf(enc_want.wrap())) << what;

        // Decoding with the transform the encoder's range gives.
        draco::EncoderBuffer range;
        // Minimum first, then maximum, each as a 32-bit integer: DecodeTransformData reads them
        // back in that order.
        range.Encode(StateOf(enc_want.wrap()).min_value);
        range.Encode(StateOf(enc_want.wrap()).max_value);
        draco::DecoderBuffer range_in;
        // The decoder buffer only points into range's bytes, so range must stay alive and
        // unchanged until the transform has been read.
        range_in.Init(range.data(), range.size());
        WrapDecoding wrap;
        ASSERT_TRUE(wrap.DecodeTransformData(&range_in)) << what;
        // The encoder's corrections, and random ones (any stream decodes).
        std::vector<int32_t> noise(in.size());
        for (int32_t &x : noise) x = static_cast<int32_t>(random());
        // Loops over addresses so that the test below can recognise the encoder's corrections by
        // identity. Random corrections have no original to return to; for them only agreement with
        // Draco counts.
        for (const std::vector<int32_t> *corr : {&corr_want, &noise}) {
          // New decoders for each stream, so that scratch values left by the first do not reach
          // the state comparison of the second.
          SchemeDecoder dec_want(seq->data, wrap), dec_have(seq->data, wrap);
          std::vector<int32_t> out_want(in.size() + 1, 0x3C3C3C3C), out_have(in.size() + 1, 0x3C3C3C3C);
          const bool restored = own_restore(&dec_want, corr->data(), out_want.data(), size, nc, nullptr);
          ASSERT_EQ(used_restore(&dec_have, corr->data(), out_have.data(), size, nc, nullptr), restored) << what;
          ASSERT_EQ(out_have, out_want) << what;
          ASSERT_TRUE(StateOf(dec_have.wrap()) == StateOf(dec_want.wrap())) << what;
          if (corr == &corr_want) {
            // Agreement alone would not show that both sides restore the input, so this checks it.
            // The range ends with in, which leaves out the marker element at the end of out_have.
            ASSERT_TRUE(std::equal(in.begin(), in.end(), out_have.begin())) << what << ": round trip";
          }
        }
      }
    }
  }
}

// Calls with fewer values than entries, and with a single entry.
TEST(AttributeCoding, ParallelogramCodingMatchesDracoOnShortInput) {
  const auto own_correct = draco_sl::DracoOwn<CorrectionFn>(kCorrections), used_correct = Used<CorrectionFn>(kCorrections);
  const auto own_restore = draco_sl::DracoOwn<OriginalFn>(kOriginals), used_restore = Used<OriginalFn>(kOriginals);
  std::mt19937 random(23);
  MeshCase mesh{"shells", {}, 60};
  for (uint32_t s = 0; s < 10; ++s) AddOctahedron(&mesh.faces, 6 * s);
  auto seq = Sequenced(mesh, random);
  const int nc = 3;
  // Ten shells of six vertices give 60 entries, so full is 180 values.
  const int full = static_cast<int>(seq->data_to_corner.size()) * nc;
  std::vector<int32_t> in = QuantisedValues(full / nc, nc, 22, random);
  std::vector<int32_t> corr_want(full + 3, 1), corr_have(full + 3, 1);
  SchemeEncoder enc_want(seq->data), enc_have(seq->data);
  ASSERT_EQ(used_correct(&enc_have, in.data(), corr_have.data(), full, nc, nullptr),
            own_correct(&enc_want, in.data(), corr_want.data(), full, nc, nullptr));
  EXPECT_EQ(corr_have, corr_want);

  draco::EncoderBuffer range;
  range.Encode(int32_t{0});
  // Covers all that QuantisedValues can produce at 22 bits, and may be wider than the range the
  // encoder found. Corrections may then unwrap differently, so the results are compared with
  // Draco's and not with the input.
  range.Encode(int32_t{(1 << 22) - 1});
  draco::DecoderBuffer range_in;
  range_in.Init(range.data(), range.size());
  WrapDecoding wrap;
  ASSERT_TRUE(wrap.DecodeTransformData(&range_in));
  // These sizes are 180, 179 and 3: all values, a last entry that lacks one component, and a
  // single entry.
  for (int size : {full, full - 1, nc}) {
    SchemeDecoder dec_want(seq->data, wrap), dec_have(seq->data, wrap);
    std::vector<int32_t> out_want(full + 3, 9), out_have(full + 3, 9);
    const bool ok = own_restore(&dec_want, corr_want.data(), out_want.data(), size, nc, nullptr);
    EXPECT_EQ(used_restore(&dec_have, corr_want.data(), out_have.data(), size, nc, nullptr), ok) << size;
    // Compares the whole buffers, so values beyond size must agree too, whether they were written
    // or still hold the 9.
    EXPECT_EQ(out_have, out_want) << size;
    EXPECT_TRUE(StateOf(dec_have.wrap()) == StateOf(dec_want.wrap())) << size;
  }

  // One entry: only the first value, coded against zero.
  std::vector<CornerIndex> one = {seq->data_to_corner[0]};
  CornerData single;
  single.Set(nullptr, seq->table.get(), &one, &seq->vertex_to_data);
  SchemeEncoder one_want(single), one_have(single);
  // Room for two entries though only one is coded, so a second one written by mistake would
  // replace the 1s.
  std::vector<int32_t> c_want(6, 1), c_have(6, 1);
  ASSERT_EQ(used_correct(&one_have, in.data(), c_have.data(), nc, nc, nullptr),
            own_correct(&one_want, in.data(), c_want.data(), nc, nc, nullptr));
  EXPECT_EQ(c_have, c_want);
  EXPECT_TRUE(StateOf(one_have.wrap()) == StateOf(one_want.wrap()));
}

// A mesh written and read back through Draco with the tools' settings, every
// step of which reaches the definitions under test; then the same stream cut
// short and with damaged bytes, which must decode or fail without a fault
// (the sanitizer build checks the reads).
TEST(AttributeCoding, StreamsReadBackAndDamagedStreamsFailCleanly) {
  Faces faces;
  for (uint32_t s = 0; s < 30; ++s) AddOctahedron(&faces, 6 * s);
  AddGrid(&faces, 180, 20, 12);
  std::mt19937 random(31);
  uint32_t num_vertices = 0;
  for (draco::FaceIndex f(0); f < faces.size(); ++f) {
    // The highest index used plus one. The shells take 0 to 179 and the grid 21 * 13 = 273 more,
    // which makes 453.
    for (int k = 0; k < 3; ++k) num_vertices = std::max(num_vertices, faces[f][k].value() + 1);
  }
  std::vector<float> xyz(3 * num_vertices);
  // Multiples of 0.001 from -50 up to just under 50, so no axis spans more than 100. The tolerance
  // further down builds on this bound.
  for (float &v : xyz) v = static_cast<float>(random() % 100000) * 1e-3f - 50.f;
  draco::TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(faces.size()));
  const int att = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  for (draco::FaceIndex f(0); f < faces.size(); ++f) {
    builder.SetAttributeValuesForFace(att, f, &xyz[3 * faces[f][0].value()], &xyz[3 * faces[f][1].value()],
                                      &xyz[3 * faces[f][2].value()]);
  }
  // Finalize merges equal corners into shared points, which gives the encoder a connected mesh and
  // not loose triangles. It can return null, hence the check.
  std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
  ASSERT_NE(mesh, nullptr);
  draco::Encoder encoder;
  encoder.SetSpeedOptions(4, 4);
  encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 22);
  encoder.SetEncodingMethod(draco::MESH_EDGEBREAKER_ENCODING);
  draco::EncoderBuffer stream;
  ASSERT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &stream).ok());
  // A copy of the encoded bytes that the cuts and damage below can start from again and again.
  const std::string bytes(stream.data(), stream.size());

  auto decode = [](const std::string &b) {
    draco::DecoderBuffer in;
    in.Init(b.data(), b.size());
    draco::Decoder decoder;
    return decoder.DecodeMeshFromBuffer(&in);
  };
  auto back = decode(bytes);
  ASSERT_TRUE(back.ok());
  const draco::Mesh &read = *back.value();
  ASSERT_EQ(read.num_faces(), mesh->num_faces());
  // Every corner's position within a quantisation step of the original.
  const draco::PointAttribute *before = mesh->GetNamedAttribute(draco::GeometryAttribute::POSITION);
  const draco::PointAttribute *after = read.GetNamedAttribute(draco::GeometryAttribute::POSITION);
  ASSERT_NE(after, nullptr);
  std::vector<std::vector<float>> want, got;
  for (draco::FaceIndex f(0); f < mesh->num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) {
      float a[3], b[3];
      before->GetMappedValue(mesh->face(f)[k], a);
      after->GetMappedValue(read.face(f)[k], b);
      want.push_back({a[0], a[1], a[2]});
      got.push_back({b[0], b[1], b[2]});
    }
  }
  // Edgebreaker coding does not keep the order of faces, so corners cannot be compared by index.
  // Sorting both lists by coordinates pairs each position with its counterpart.
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  // About 2.4e-5: the widest possible extent, 100, divided by the 4,194,303 steps of 22 bits.
  const float step = 100.f / static_cast<float>((1 << 22) - 1);
  for (size_t i = 0; i < want.size(); ++i) {
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[i][c], want[i][c], step) << i;
  }

  // The stride keeps this to at most 200 cuts whatever the stream's size, from an empty stream up
  // to one that lacks at least its last byte. The result is ignored, since either outcome is
  // allowed.
  for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 200) decode(bytes.substr(0, cut));
  for (int trial = 0; trial < 400; ++trial) {
    // Each trial starts from the intact stream, so damage does not add up and a failing trial
    // depends only on its own changes.
    std::string damaged = bytes;
    const size_t at = random() % damaged.size();
    // The XOR flips exactly one bit, so the byte is certain to change. Every third trial also
    // overwrites a random byte, which may happen to be the same one.
    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
    if (trial % 3 == 0) damaged[random() % damaged.size()] = static_cast<char>(random());
    decode(damaged);
  }
}

}  // namespace
