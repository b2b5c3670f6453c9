// Draco's attribute path for quantised positions with parallelogram prediction
// ran on one thread and was about a quarter of writing a support mesh, and a
// good part of reading it back: quantisation (its range scan and the values),
// the parallelogram corrections, the signed-to-symbol mappings, the
// parallelogram reconstruction and dequantisation. libdraco.so reaches each of
// these through its dynamic symbol table (a PLT call or a vtable slot bound by
// name), so the definitions here serve every call in a process that loads this
// library first, as the symbol coding in symbol_coding.cpp does.
//
// Every definition leaves what Draco's own leaves: the same values, results
// and member state. Where each output value depends only on the inputs (every
// correction depends on the original quantised values alone) the work is split
// over threads, so the result cannot depend on how many there are. The range
// scan keeps, among equal extremes, the first in value order as a single pass
// does (it matters for the sign of a zero minimum, which is written to the
// file). The reconstruction stays sequential, each value being predicted from
// decoded ones, but which entries predict each one depends on the
// connectivity alone and is found for all entries in parallel beforehand.
//
// Inputs on which Draco's own reads out of bounds or overflows (a corner or
// data index out of range, buffers shorter than the values, in-place
// corrections, NaN coordinates, layouts other than tightly packed floats) are
// passed to Draco's own definitions unchanged.

#include "libs/meshcodec/draco_own.h"

#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/attributes/point_attribute.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_data.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_decoder.h>
#include <draco/compression/attributes/prediction_schemes/mesh_prediction_scheme_parallelogram_encoder.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_decoding_transform.h>
#include <draco/compression/attributes/prediction_schemes/prediction_scheme_wrap_encoding_transform.h>
#include <draco/core/quantization_utils.h>
#include <draco/mesh/corner_table.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

namespace draco {

// libdraco's decoder of parallelogram predictions is declared in a header
// Debian does not install. This declares the one member defined here, with
// the signature its vtable slot names; no object of it is built here.
template <typename DataTypeT, class TransformT, class MeshDataT>
class MeshPredictionSchemeParallelogramDecoder : public MeshPredictionSchemeDecoder<DataTypeT, TransformT, MeshDataT> {
 public:
  using CorrType = typename PredictionSchemeDecoder<DataTypeT, TransformT>::CorrType;
  bool ComputeOriginalValues(const CorrType *in_corr, DataTypeT *out_data, int size, int num_components,
                             const PointIndex *entry_to_point_id_map);
};

}  // namespace draco

namespace {

using draco::CornerIndex;
using draco::CornerTable;
using draco::PointIndex;
using draco_sl::DracoOwnDefinition;

using WrapEncoding = draco::PredictionSchemeWrapEncodingTransform<int32_t, int32_t>;
using WrapDecoding = draco::PredictionSchemeWrapDecodingTransform<int32_t, int32_t>;
using CornerData = draco::MeshPredictionSchemeData<CornerTable>;
using ParallelogramEncoder = draco::MeshPredictionSchemeParallelogramEncoder<int32_t, WrapEncoding, CornerData>;
using ParallelogramDecoder = draco::MeshPredictionSchemeParallelogramDecoder<int32_t, WrapDecoding, CornerData>;

// Values below this many go through one thread: scheduling would cost more.
constexpr int64_t kParallelValues = int64_t{1} << 15;
// Entries (or values) per task.
constexpr int kEntryGrain = 8192;
constexpr int kValueGrain = 1 << 15;
// The widest entry with a fixed-size fast path; wider ones use Draco's own.
constexpr int kMaxComponents = 16;

constexpr uint32_t kInvalid = draco::kInvalidCornerIndex.value();

// run(begin, end) over [first, last) in blocks of kEntryGrain, on this thread
// when `values` is below kParallelValues; false when any block returns false.
template <typename Index, typename Run>
bool EveryBlock(Index first, Index last, int64_t values, Run &&run) {
  if (values < kParallelValues) return run(first, last);
  std::atomic<bool> ok{true};
  tbb::parallel_for(tbb::blocked_range<Index>(first, last, kEntryGrain), [&](const tbb::blocked_range<Index> &r) {
    if (!run(r.begin(), r.end())) ok.store(false, std::memory_order_relaxed);
  });
  return ok.load();
}

// The wrap transform's bounds are protected; a pointer to a member named
// through a derived class may be applied to any transform of the base type.
struct WrapBounds : WrapEncoding {
  using Base = draco::PredictionSchemeWrapTransformBase<int32_t>;
  static int32_t MinValue(const Base &t) { return (t.*(&WrapBounds::min_value))(); }
  static int32_t MaxValue(const Base &t) { return (t.*(&WrapBounds::max_value))(); }
  static int32_t MaxDif(const Base &t) { return (t.*(&WrapBounds::max_dif))(); }
  static int32_t MinCorrection(const Base &t) { return (t.*(&WrapBounds::min_correction))(); }
  static int32_t MaxCorrection(const Base &t) { return (t.*(&WrapBounds::max_correction))(); }
  static void SetRange(Base &t, int32_t low, int32_t high) {
    (t.*(&WrapBounds::set_min_value))(low);
    (t.*(&WrapBounds::set_max_value))(high);
  }
  static bool InitBounds(Base &t) { return (t.*(&WrapBounds::InitCorrectionBounds))(); }
};

// A wrap transform's bounds as plain values, for the inner loops.
struct Wrap {
  int32_t low, high, dif, min_corr, max_corr;
  explicit Wrap(const WrapBounds::Base &t)
      : low(WrapBounds::MinValue(t)),
        high(WrapBounds::MaxValue(t)),
        dif(WrapBounds::MaxDif(t)),
        min_corr(WrapBounds::MinCorrection(t)),
        max_corr(WrapBounds::MaxCorrection(t)) {}
  int32_t Clamp(int32_t v) const { return v > high ? high : (v < low ? low : v); }
};

// The data entries of a corner's opposite parallelogram, in Draco's order
// (opposite, next, previous). Returns false when the corner has no opposite.
// *bad is set where Draco would index out of range.
inline bool ParallelogramEntries(const CornerTable &table, const std::vector<int32_t> &vertex_to_data,
                                 CornerIndex ci, int entries[3], bool *bad) {
  const uint32_t num_corners = static_cast<uint32_t>(table.num_corners());
  if (ci.value() == kInvalid) return false;
  if (ci.value() >= num_corners) {
    *bad = true;
    return false;
  }
  const CornerIndex oci = table.Opposite(ci);
  if (oci.value() == kInvalid) return false;
  if (oci.value() >= num_corners) {
    *bad = true;
    return false;
  }
  const CornerIndex corners[3] = {oci, table.Next(oci), table.Previous(oci)};
  for (int k = 0; k < 3; ++k) {
    const uint32_t v = table.Vertex(corners[k]).value();
    if (v >= vertex_to_data.size()) {
      *bad = true;
      return false;
    }
    entries[k] = vertex_to_data[v];
  }
  return true;
}

// Whether the three entries are all before entry p (the prediction applies);
// *bad where one is negative, which Draco would read before its data.
inline bool Precede(const int entries[3], int p, bool *bad) {
  if (entries[0] < 0 || entries[1] < 0 || entries[2] < 0) {
    *bad = true;
    return false;
  }
  return entries[0] < p && entries[1] < p && entries[2] < p;
}

// The parallelogram prediction from entries (opposite, next, previous) of
// `data`, in 64-bit arithmetic and truncated, as Draco computes it.
template <int kNC>
inline void Predict(const int32_t *data, const int entries[3], int nc, int32_t *prediction) {
  const int n = kNC > 0 ? kNC : nc;
  const int32_t *o = data + static_cast<int64_t>(entries[0]) * n;
  const int32_t *a = data + static_cast<int64_t>(entries[1]) * n;
  const int32_t *b = data + static_cast<int64_t>(entries[2]) * n;
  for (int c = 0; c < n; ++c) {
    prediction[c] = static_cast<int32_t>((int64_t{a[c]} + int64_t{b[c]}) - int64_t{o[c]});
  }
}

bool Overlap(const void *a, size_t a_bytes, const void *b, size_t b_bytes) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + b_bytes && y < x + a_bytes;
}

// ------------------------------------------------------------ corrections

using CorrectionFn = bool (*)(ParallelogramEncoder *, const int32_t *, int32_t *, int, int, const PointIndex *);
using OriginalFn = bool (*)(ParallelogramDecoder *, const int32_t *, int32_t *, int, int, const PointIndex *);

CorrectionFn DracoComputeCorrectionValues() {
  static const auto own = reinterpret_cast<CorrectionFn>(DracoOwnDefinition(
      "_ZN5draco40MeshPredictionSchemeParallelogramEncoderIiNS_37PredictionSchemeWrapEncodingTransformIiiEENS_"
      "24MeshPredictionSchemeDataINS_11CornerTableEEEE23ComputeCorrectionValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
      "20PointIndex_tag_type_EEE"));
  return own;
}

OriginalFn DracoComputeOriginalValues() {
  static const auto own = reinterpret_cast<OriginalFn>(DracoOwnDefinition(
      "_ZN5draco40MeshPredictionSchemeParallelogramDecoderIiNS_37PredictionSchemeWrapDecodingTransformIiiEENS_"
      "24MeshPredictionSchemeDataINS_11CornerTableEEEE21ComputeOriginalValuesEPKiPiiiPKNS_9IndexTypeIjNS_"
      "20PointIndex_tag_type_EEE"));
  return own;
}

struct IntRange {
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = std::numeric_limits<int32_t>::min();
};

IntRange RangeOf(const int32_t *values, int64_t count) {
  auto scan = [values](int64_t begin, int64_t end, IntRange r) {
    for (int64_t i = begin; i < end; ++i) {
      r.low = std::min(r.low, values[i]);
      r.high = std::max(r.high, values[i]);
    }
    return r;
  };
  if (count < kParallelValues) return scan(0, count, IntRange{});
  return tbb::parallel_reduce(
      tbb::blocked_range<int64_t>(0, count, kValueGrain), IntRange{},
      [&](const tbb::blocked_range<int64_t> &r, IntRange acc) { return scan(r.begin(), r.end(), acc); },
      [](IntRange a, IntRange b) { return IntRange{std::min(a.low, b.low), std::max(a.high, b.high)}; });
}

// Corrections of entries [begin, end) (begin >= 1); false where Draco's own
// would index out of range.
template <int kNC>
bool CorrectEntries(const CornerTable &table, const std::vector<int32_t> &vertex_to_data,
                    const std::vector<CornerIndex> &data_to_corner, const Wrap &w, const int32_t *in, int32_t *out,
                    int nc, int begin, int end) {
  const int n = kNC > 0 ? kNC : nc;
  int32_t prediction[kNC > 0 ? kNC : kMaxComponents];
  bool bad = false;
  for (int p = begin; p < end; ++p) {
    int entries[3];
    const int32_t *predicted;
    if (ParallelogramEntries(table, vertex_to_data, data_to_corner[p], entries, &bad) &&
        Precede(entries, p, &bad)) {
      Predict<kNC>(in, entries, n, prediction);
      predicted = prediction;
    } else {
      predicted = in + static_cast<int64_t>(p - 1) * n;
    }
    if (bad) return false;
    const int32_t *original = in + static_cast<int64_t>(p) * n;
    int32_t *corr = out + static_cast<int64_t>(p) * n;
    for (int c = 0; c < n; ++c) {
      int32_t v = original[c] - w.Clamp(predicted[c]);
      if (v < w.min_corr) {
        v += w.dif;
      } else if (v > w.max_corr) {
        v -= w.dif;
      }
      corr[c] = v;
    }
  }
  return true;
}

template <int kNC>
bool CorrectAll(const CornerTable &table, const std::vector<int32_t> &vertex_to_data,
                const std::vector<CornerIndex> &data_to_corner, const Wrap &w, const int32_t *in, int32_t *out,
                int nc, int num_entries) {
  return EveryBlock(1, num_entries, static_cast<int64_t>(num_entries) * nc, [&](int begin, int end) {
    return CorrectEntries<kNC>(table, vertex_to_data, data_to_corner, w, in, out, nc, begin, end);
  });
}

// The parallelogram predicting entry p: its opposite, next and previous
// entries, or opp == kDelta where Draco predicts from entry p - 1 instead.
struct Parallelogram {
  int32_t opp, next, prev;
};
constexpr int32_t kDelta = -1;

// The parallelograms of entries [1, n). They depend on the connectivity alone,
// so the decoder finds them all at once, in parallel, and its sequential pass
// no longer waits on the table's scattered reads. False where Draco's own
// would index out of range.
bool FindParallelograms(const CornerTable &table, const std::vector<int32_t> &vertex_to_data,
                        const std::vector<CornerIndex> &data_to_corner, int n, int nc, Parallelogram *out) {
  auto run = [&](int begin, int end) {
    bool bad = false;
    for (int p = begin; p < end; ++p) {
      int e[3];
      if (ParallelogramEntries(table, vertex_to_data, data_to_corner[p], e, &bad) && Precede(e, p, &bad)) {
        out[p] = {e[0], e[1], e[2]};
      } else {
        out[p].opp = kDelta;
      }
      if (bad) return false;
    }
    return true;
  };
  return EveryBlock(1, n, static_cast<int64_t>(n) * nc, run);
}

// Original values of entries [1, end) in order from their parallelograms.
template <int kNC>
void RestoreEntries(const Parallelogram *parallelograms, const Wrap &w, const int32_t *corr, int32_t *out, int nc,
                    int end) {
  const int n = kNC > 0 ? kNC : nc;
  const Wrap bounds = w;  // held in registers across the stores below
  int32_t prediction[kNC > 0 ? kNC : kMaxComponents];
  for (int p = 1; p < end; ++p) {
    const Parallelogram &g = parallelograms[p];
    const int32_t *predicted;
    if (g.opp != kDelta) {
      const int e[3] = {g.opp, g.next, g.prev};
      Predict<kNC>(out, e, n, prediction);
      predicted = prediction;
    } else {
      predicted = out + static_cast<int64_t>(p - 1) * n;
    }
    const int32_t *c_in = corr + static_cast<int64_t>(p) * n;
    int32_t *value = out + static_cast<int64_t>(p) * n;
    for (int c = 0; c < n; ++c) {
      // Unsigned sum: wraps where the signed one would overflow, as Draco's does.
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(bounds.Clamp(predicted[c])) +
                                       static_cast<uint32_t>(c_in[c]));
      if (v > bounds.high) {
        v -= bounds.dif;
      } else if (v < bounds.low) {
        v += bounds.dif;
      }
      value[c] = v;
    }
  }
}

template <typename Fn>
bool ByComponents(int nc, Fn &&fn) {
  switch (nc) {
    case 1:
      return fn(std::integral_constant<int, 1>{});
    case 2:
      return fn(std::integral_constant<int, 2>{});
    case 3:
      return fn(std::integral_constant<int, 3>{});
    case 4:
      return fn(std::integral_constant<int, 4>{});
    default:
      return fn(std::integral_constant<int, 0>{});
  }
}

// ------------------------------------------------------------ quantisation

using ComputeParametersFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int);
using PortableAllFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &, int,
                               draco::PointAttribute *);
using PortableIdsFn = void (*)(const draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                               const std::vector<PointIndex> &, int, draco::PointAttribute *);
using InverseFn = bool (*)(draco::AttributeQuantizationTransform *, const draco::PointAttribute &,
                           draco::PointAttribute *);

ComputeParametersFn DracoComputeParameters() {
  static const auto own = reinterpret_cast<ComputeParametersFn>(
      DracoOwnDefinition("_ZN5draco30AttributeQuantizationTransform17ComputeParametersERKNS_14PointAttributeEi"));
  return own;
}

PortableAllFn DracoPortableAll() {
  static const auto own = reinterpret_cast<PortableAllFn>(DracoOwnDefinition(
      "_ZNK5draco30AttributeQuantizationTransform25GeneratePortableAttributeERKNS_14PointAttributeEiPS1_"));
  return own;
}

PortableIdsFn DracoPortableIds() {
  static const auto own = reinterpret_cast<PortableIdsFn>(
      DracoOwnDefinition("_ZNK5draco30AttributeQuantizationTransform25GeneratePortableAttributeERKNS_"
                         "14PointAttributeERKSt6vectorINS_9IndexTypeIjNS_20PointIndex_tag_type_EEESaIS7_EEiPS1_"));
  return own;
}

InverseFn DracoInverseTransform() {
  static const auto own = reinterpret_cast<InverseFn>(DracoOwnDefinition(
      "_ZN5draco30AttributeQuantizationTransform25InverseTransformAttributeERKNS_14PointAttributeEPS1_"));
  return own;
}

// The attribute's values as tightly packed floats inside its buffer, or null.
const float *PackedFloats(const draco::PointAttribute &attribute, int nc) {
  const draco::DataBuffer *buffer = attribute.buffer();
  if (buffer == nullptr || attribute.data_type() != draco::DT_FLOAT32 || nc < 1 || nc > kMaxComponents ||
      attribute.byte_stride() != 4 * nc || attribute.byte_offset() < 0 || attribute.size() == 0) {
    return nullptr;
  }
  const uint64_t end = static_cast<uint64_t>(attribute.byte_offset()) +
                       static_cast<uint64_t>(attribute.byte_stride()) * attribute.size();
  if (end > buffer->data_size()) return nullptr;
  return reinterpret_cast<const float *>(buffer->data() + attribute.byte_offset());
}

// Per component the first least and first greatest value, and whether any
// value is NaN.
struct FloatRange {
  float low[kMaxComponents];
  float high[kMaxComponents];
  bool nan = false;
};

FloatRange ScanRange(const float *values, int nc, uint32_t begin, uint32_t end) {
  FloatRange r;
  const float *first = values + static_cast<uint64_t>(begin) * nc;
  for (int c = 0; c < nc; ++c) r.low[c] = r.high[c] = first[c];
  for (uint32_t i = begin; i < end; ++i) {
    const float *v = values + static_cast<uint64_t>(i) * nc;
    for (int c = 0; c < nc; ++c) {
      r.nan |= std::isnan(v[c]);
      // Strict comparisons keep the first of equal extremes (-0 against +0).
      if (v[c] < r.low[c]) r.low[c] = v[c];
      if (v[c] > r.high[c]) r.high[c] = v[c];
    }
  }
  return r;
}

// `right` covers values after `left`'s.
FloatRange JoinRange(const FloatRange &left, const FloatRange &right, int nc) {
  FloatRange r = left;
  r.nan = left.nan || right.nan;
  for (int c = 0; c < nc; ++c) {
    if (right.low[c] < r.low[c]) r.low[c] = right.low[c];
    if (right.high[c] > r.high[c]) r.high[c] = right.high[c];
  }
  return r;
}

FloatRange RangeOf(const float *values, int nc, uint32_t count) {
  if (static_cast<int64_t>(count) * nc < kParallelValues) return ScanRange(values, nc, 0, count);
  constexpr uint32_t kBlock = 1u << 14;
  const uint32_t blocks = (count + kBlock - 1) / kBlock;
  std::vector<FloatRange> parts(blocks);
  tbb::parallel_for(uint32_t{0}, blocks, [&](uint32_t b) {
    parts[b] = ScanRange(values, nc, b * kBlock, std::min(count, (b + 1) * kBlock));
  });
  FloatRange r = parts[0];
  for (uint32_t b = 1; b < blocks; ++b) r = JoinRange(r, parts[b], nc);
  return r;
}

// Draco's Quantizer::QuantizeFloat: floor(value * inverse_delta + 0.5) as a
// 32-bit integer. Where the sum is not negative, truncation is that floor, so
// only negative sums take the floor. A floor outside the 32-bit range (and
// NaN) leaves Draco's conversion with the processor's out-of-range result,
// INT32_MIN, which is written here without converting such a value.
inline int32_t Quantise(float value, float inverse_delta) {
  const float s = value * inverse_delta + 0.5f;
  if (!(s >= -2147483648.f && s < 2147483648.f)) return std::numeric_limits<int32_t>::min();
  return s >= 0.f ? static_cast<int32_t>(s) : static_cast<int32_t>(std::floor(s));
}

// Quantises the values of the given attribute entries (entry(i) for i in
// [0, count)) into `out`, nc per entry. False when an entry is out of range.
template <int kNC, typename EntryOf>
bool QuantiseEntriesOf(const float *values, int nc, uint32_t num_values, const float *min_values,
                       float inverse_delta, uint32_t count, EntryOf entry_of, int32_t *out) {
  const int n = kNC > 0 ? kNC : nc;
  auto run = [&](uint32_t begin, uint32_t end) {
    float low[kNC > 0 ? kNC : kMaxComponents];
    for (int c = 0; c < n; ++c) low[c] = min_values[c];
    const float inv = inverse_delta;
    for (uint32_t i = begin; i < end; ++i) {
      const uint32_t e = entry_of(i);
      if (e >= num_values) return false;
      const float *v = values + static_cast<uint64_t>(e) * n;
      int32_t *q = out + static_cast<uint64_t>(i) * n;
      for (int c = 0; c < n; ++c) q[c] = Quantise(v[c] - low[c], inv);
    }
    return true;
  };
  return EveryBlock(uint32_t{0}, count, static_cast<int64_t>(count) * n, run);
}

template <typename EntryOf>
bool QuantiseEntries(const float *values, int nc, uint32_t num_values, const float *min_values,
                     const draco::Quantizer &quantizer, uint32_t count, EntryOf entry_of, int32_t *out) {
  // The quantizer holds only its inverse step (set by Draco's own Init).
  static_assert(sizeof(draco::Quantizer) == sizeof(float), "the quantizer's layout");
  float inverse_delta;
  std::memcpy(&inverse_delta, &quantizer, sizeof(float));
  return ByComponents(nc, [&](auto k) {
    return QuantiseEntriesOf<decltype(k)::value>(values, nc, num_values, min_values, inverse_delta, count, entry_of,
                                                 out);
  });
}

// Quantisation bits whose largest value Draco's shift computes without overflow.
bool ValidBits(int bits) { return bits >= 1 && bits <= 30; }

// Where the portable values of `count` entries go: the target's first entry
// on, nc 32-bit values each. Null when the target's buffer is too short.
int32_t *PortableOut(draco::PointAttribute *target, int nc, uint64_t count) {
  draco::DataBuffer *buffer = target->buffer();
  if (buffer == nullptr || target->byte_offset() < 0) return nullptr;
  if (static_cast<uint64_t>(target->byte_offset()) + count * nc * 4 > buffer->data_size()) return nullptr;
  return reinterpret_cast<int32_t *>(buffer->data() + target->byte_offset());
}

}  // namespace

namespace draco {

template <>
__attribute__((visibility("default"))) bool ParallelogramEncoder::ComputeCorrectionValues(
    const int32_t *in_data, int32_t *out_corr, int size, int num_components, const PointIndex *entry_to_point_id_map) {
  const CornerTable *table = this->mesh_data().corner_table();
  const std::vector<int32_t> *vertex_to_data = this->mesh_data().vertex_to_data_map();
  const std::vector<CornerIndex> *data_to_corner = this->mesh_data().data_to_corner_map();
  const int64_t entries = data_to_corner != nullptr ? static_cast<int64_t>(data_to_corner->size()) : 0;
  const int64_t values = entries * num_components;
  bool fast = table != nullptr && vertex_to_data != nullptr && entries >= 2 && num_components >= 1 &&
              num_components <= kMaxComponents && size >= values && values <= std::numeric_limits<int>::max() &&
              !Overlap(in_data, 4 * static_cast<size_t>(size), out_corr, 4 * static_cast<size_t>(values));
  IntRange range;
  if (fast) {
    range = RangeOf(in_data, size);
    // A wider range would overflow the corrections.
    fast = int64_t{range.high} - int64_t{range.low} < std::numeric_limits<int32_t>::max();
  }
  if (!fast) {
    const CorrectionFn own = DracoComputeCorrectionValues();
    return own != nullptr && own(this, in_data, out_corr, size, num_components, entry_to_point_id_map);
  }

  // The transform's state as its Init(in_data, size, num_components) leaves it.
  WrapEncoding &transform = this->transform();
  transform.PredictionSchemeWrapTransformBase<int32_t>::Init(num_components);
  WrapBounds::SetRange(transform, range.low, range.high);
  WrapBounds::InitBounds(transform);
  const Wrap w(transform);

  const int n = static_cast<int>(entries);
  const bool ok = ByComponents(num_components, [&](auto k) {
    return CorrectAll<decltype(k)::value>(*table, *vertex_to_data, *data_to_corner, w, in_data, out_corr,
                                          num_components, n);
  });
  if (!ok) {
    const CorrectionFn own = DracoComputeCorrectionValues();
    return own != nullptr && own(this, in_data, out_corr, size, num_components, entry_to_point_id_map);
  }
  // The first entry is coded against zero, last, as Draco does: this leaves
  // the transform's scratch values as Draco's leaves them.
  const std::vector<int32_t> zeros(num_components, 0);
  transform.ComputeCorrection(in_data, zeros.data(), out_corr);
  return true;
}

template <>
__attribute__((visibility("default"))) bool ParallelogramDecoder::ComputeOriginalValues(
    const int32_t *in_corr, int32_t *out_data, int size, int num_components, const PointIndex *entry_to_point_id_map) {
  const CornerTable *table = this->mesh_data().corner_table();
  const std::vector<int32_t> *vertex_to_data = this->mesh_data().vertex_to_data_map();
  const std::vector<CornerIndex> *data_to_corner = this->mesh_data().data_to_corner_map();
  const int64_t entries = data_to_corner != nullptr ? static_cast<int64_t>(data_to_corner->size()) : 0;
  // Draco's own writes every entry's values even where `size` holds fewer.
  const bool fast = table != nullptr && vertex_to_data != nullptr && entries >= 2 && num_components >= 1 &&
                    num_components <= kMaxComponents && entries * num_components <= size;
  if (!fast) {
    const OriginalFn own = DracoComputeOriginalValues();
    return own != nullptr && own(this, in_corr, out_data, size, num_components, entry_to_point_id_map);
  }
  WrapDecoding &transform = this->transform();
  transform.Init(num_components);
  const std::vector<int32_t> zeros(num_components, 0);
  transform.ComputeOriginalValue(zeros.data(), in_corr, out_data);
  const int n = static_cast<int>(entries);
  std::unique_ptr<Parallelogram[]> parallelograms(new Parallelogram[n]);
  if (!FindParallelograms(*table, *vertex_to_data, *data_to_corner, n, num_components, parallelograms.get())) {
    const OriginalFn own = DracoComputeOriginalValues();
    return own != nullptr && own(this, in_corr, out_data, size, num_components, entry_to_point_id_map);
  }
  const Wrap w(transform);
  ByComponents(num_components, [&](auto k) {
    RestoreEntries<decltype(k)::value>(parallelograms.get(), w, in_corr, out_data, num_components, n - 1);
    return true;
  });
  // The last entry through the transform, which leaves its scratch values as
  // Draco's leaves them.
  const int p = n - 1;
  const Parallelogram &g = parallelograms[p];
  std::vector<int32_t> prediction(num_components);
  const int32_t *predicted = out_data + static_cast<int64_t>(p - 1) * num_components;
  if (g.opp != kDelta) {
    const int e[3] = {g.opp, g.next, g.prev};
    Predict<0>(out_data, e, num_components, prediction.data());
    predicted = prediction.data();
  }
  transform.ComputeOriginalValue(predicted, in_corr + static_cast<int64_t>(p) * num_components,
                                 out_data + static_cast<int64_t>(p) * num_components);
  return true;
}

// The two mappings stay on the calling thread: a branch-free loop the compiler
// vectorises runs at memory speed, and the symbol coder that reads its output
// next finds it in this core's cache (written by other cores it was slower).
__attribute__((visibility("default"))) void ConvertSignedIntsToSymbols(const int32_t *in, int in_values,
                                                                       uint32_t *out) {
  // Zig-zag: 0, -1, 1, -2, ... to 0, 1, 2, 3, ...
  for (int i = 0; i < in_values; ++i) {
    const uint32_t v = static_cast<uint32_t>(in[i]);
    out[i] = (v << 1) ^ (0u - (v >> 31));
  }
}

__attribute__((visibility("default"))) void ConvertSymbolsToSignedInts(const uint32_t *in, int in_values,
                                                                       int32_t *out) {
  for (int i = 0; i < in_values; ++i) {
    const uint32_t s = in[i];
    out[i] = static_cast<int32_t>((s >> 1) ^ (0u - (s & 1)));
  }
}

__attribute__((visibility("default"))) bool AttributeQuantizationTransform::ComputeParameters(
    const PointAttribute &attribute, const int quantization_bits) {
  if (quantization_bits_ != -1) return false;
  if (!IsQuantizationValid(quantization_bits)) return false;
  const int nc = attribute.num_components();
  const float *values = PackedFloats(attribute, nc);
  FloatRange r;
  if (values != nullptr) r = RangeOf(values, nc, static_cast<uint32_t>(attribute.size()));
  if (values == nullptr || r.nan) {
    // Draco stops at the first NaN and leaves its partial minima behind.
    const ComputeParametersFn own = DracoComputeParameters();
    return own != nullptr && own(this, attribute, quantization_bits);
  }
  quantization_bits_ = quantization_bits;
  range_ = 0.f;
  min_values_.assign(r.low, r.low + nc);
  for (int c = 0; c < nc; ++c) {
    if (std::isinf(r.low[c]) || std::isinf(r.high[c])) return false;
    const float dif = r.high[c] - r.low[c];
    if (dif > range_) range_ = dif;
  }
  // All values equal: a unit range quantises every one of them to zero.
  if (range_ == 0.f) range_ = 1.f;
  return true;
}

__attribute__((visibility("default"))) void AttributeQuantizationTransform::GeneratePortableAttribute(
    const PointAttribute &attribute, int num_points, PointAttribute *target_attribute) const {
  const int nc = attribute.num_components();
  const float *values = PackedFloats(attribute, nc);
  int32_t *out = num_points > 0 ? PortableOut(target_attribute, nc, static_cast<uint64_t>(num_points)) : nullptr;
  bool done = false;
  if (values != nullptr && out != nullptr && ValidBits(quantization_bits_) &&
      min_values_.size() >= static_cast<size_t>(nc) && (attribute.is_mapping_identity() || attribute.indices_map_size() >= static_cast<size_t>(num_points))) {
    Quantizer quantizer;
    quantizer.Init(range_, (1 << quantization_bits_) - 1);
    const auto num_values = static_cast<uint32_t>(attribute.size());
    done = QuantiseEntries(
        values, nc, num_values, min_values_.data(), quantizer, static_cast<uint32_t>(num_points),
        [&attribute](uint32_t i) { return attribute.mapped_index(PointIndex(i)).value(); }, out);
  }
  if (!done && num_points > 0) {
    const PortableAllFn own = DracoPortableAll();
    if (own != nullptr) own(this, attribute, num_points, target_attribute);
  }
}

__attribute__((visibility("default"))) void AttributeQuantizationTransform::GeneratePortableAttribute(
    const PointAttribute &attribute, const std::vector<PointIndex> &point_ids, int num_points,
    PointAttribute *target_attribute) const {
  const int nc = attribute.num_components();
  const float *values = PackedFloats(attribute, nc);
  const uint64_t count = point_ids.size();
  int32_t *out = count > 0 && count <= UINT32_MAX ? PortableOut(target_attribute, nc, count) : nullptr;
  bool done = false;
  if (values != nullptr && out != nullptr && ValidBits(quantization_bits_) &&
      min_values_.size() >= static_cast<size_t>(nc)) {
    Quantizer quantizer;
    quantizer.Init(range_, (1 << quantization_bits_) - 1);
    const auto num_values = static_cast<uint32_t>(attribute.size());
    const size_t map_size = attribute.is_mapping_identity() ? SIZE_MAX : attribute.indices_map_size();
    done = QuantiseEntries(
        values, nc, num_values, min_values_.data(), quantizer, static_cast<uint32_t>(count),
        [&](uint32_t i) {
          const PointIndex point = point_ids[i];
          return point.value() < map_size ? attribute.mapped_index(point).value() : UINT32_MAX;
        },
        out);
  }
  if (!done && count > 0) {
    const PortableIdsFn own = DracoPortableIds();
    if (own != nullptr) own(this, attribute, point_ids, num_points, target_attribute);
  }
}

__attribute__((visibility("default"))) bool AttributeQuantizationTransform::InverseTransformAttribute(
    const PointAttribute &attribute, PointAttribute *target_attribute) {
  if (target_attribute->data_type() != DT_FLOAT32) return false;
  const int nc = target_attribute->num_components();
  const int num_values = static_cast<int>(target_attribute->size());
  const DataBuffer *source = attribute.buffer();
  DataBuffer *target = target_attribute->buffer();
  const uint64_t total = static_cast<uint64_t>(std::max(num_values, 0)) * static_cast<uint64_t>(nc);
  const bool fast = source != nullptr && target != nullptr && attribute.byte_offset() >= 0 && nc >= 1 &&
                    quantization_bits_ >= 0 && quantization_bits_ < 32 &&
                    min_values_.size() >= static_cast<size_t>(nc) &&
                    static_cast<uint64_t>(attribute.byte_offset()) + 4 * total <= source->data_size() &&
                    4 * total <= target->data_size() && !Overlap(source->data(), source->data_size(),
                                                                  target->data(), target->data_size());
  if (!fast) {
    const InverseFn own = DracoInverseTransform();
    return own != nullptr && own(this, attribute, target_attribute);
  }
  Dequantizer dequantizer;
  if (!dequantizer.Init(range_, static_cast<int32_t>((1u << static_cast<uint32_t>(quantization_bits_)) - 1))) {
    return false;
  }
  const auto *in = reinterpret_cast<const int32_t *>(source->data() + attribute.byte_offset());
  // Draco writes the floats from the start of the target's buffer, packed.
  auto *out = reinterpret_cast<float *>(target->data());
  const float *min_values = min_values_.data();
  auto run = [&](uint64_t begin, uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) {
      for (int c = 0; c < nc; ++c) {
        out[i * nc + c] = dequantizer.DequantizeFloat(in[i * nc + c]) + min_values[c];
      }
    }
  };
  const auto entries = static_cast<uint64_t>(std::max(num_values, 0));
  if (static_cast<int64_t>(total) < kParallelValues) {
    run(0, entries);
  } else {
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, entries, kEntryGrain),
                      [&](const tbb::blocked_range<uint64_t> &r) { run(r.begin(), r.end()); });
  }
  return true;
}

}  // namespace draco
