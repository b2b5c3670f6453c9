// Draco's Edgebreaker decoder rebuilds the corner table one symbol at a time
// on one thread, and every slm file is decoded twice per support run (the part
// read in, and the writer's read-back of each file it writes). libdraco calls
// the decoder's DecodeConnectivity() through a vtable slot bound by symbol, so
// this definition serves every valence-coded mesh decoded in a process that
// loads this library first.
//
// It takes the library's steps in the library's order on flat arrays: the
// corner table's three index arrays and the valence decoder's contexts and
// valences are written in place, the per-corner helpers are inlined, the
// split corners live in a small open-addressed table instead of a node map,
// the vertex array is sized once instead of growing per vertex, and the valence
// step takes the vertices each branch already holds. For large meshes the
// table's fills run while the events and the traversal's symbols are read,
// which depend only on the face count. The decoded table, mesh, holes and
// attribute data are exactly the library's.
//
// The files are untrusted. Where the library's own walk would index an array
// with an invalid corner or vertex (a damaged file can make the left-most
// corner of a vertex or the vertex of a corner invalid) or swing around a
// vertex for ever, the library has no defined result; this definition refuses
// the file there instead, as it refuses every other inconsistency. Bitstreams
// older than 2.2 take other paths through the header and are left to the
// library's own definition.

#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_decoder.h>
#include <draco/core/varint_decoding.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh.h>

#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "libs/meshcodec/draco_own.h"
#include "libs/meshcodec/private_member.h"

// Draco's inline start-face reader leaves its bit unset when its pre-2.2
// decoder runs dry; that path never runs here (older bitstreams go to the
// library's own definition), but the compiler sees it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace draco {
// Defined in connectivity_coding.cpp.
template <>
bool MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::AssignPointsToCorners(int);
// Defined below.
template <>
int MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::DecodeConnectivity(int);
}  // namespace draco

namespace {

using draco::CornerIndex;
using draco::CornerTable;
using draco::VertexIndex;
using ValenceDecoder = draco::MeshEdgebreakerTraversalValenceDecoder;

static_assert(sizeof(CornerIndex) == sizeof(uint32_t) && sizeof(VertexIndex) == sizeof(uint32_t),
              "corner and vertex indices are read and written as 32-bit integers");

// The decoder works on private arrays of the corner table and of the valence
// decoder.
using CornerToVertexMap = draco::IndexTypeVector<CornerIndex, VertexIndex>;
using CornerToCornerMap = draco::IndexTypeVector<CornerIndex, CornerIndex>;
using VertexToCornerMap = draco::IndexTypeVector<VertexIndex, CornerIndex>;
using VertexValenceMap = draco::IndexTypeVector<VertexIndex, int>;
DRACO_SL_PRIVATE_MEMBER(CornerVertices, CornerToVertexMap, CornerTable, corner_to_vertex_map_);
DRACO_SL_PRIVATE_MEMBER(OppositeCorners, CornerToCornerMap, CornerTable, opposite_corners_);
DRACO_SL_PRIVATE_MEMBER(VertexCorners, VertexToCornerMap, CornerTable, vertex_corners_);
DRACO_SL_PRIVATE_MEMBER(ContextSymbols, std::vector<std::vector<uint32_t>>, ValenceDecoder, context_symbols_);
DRACO_SL_PRIVATE_MEMBER(ContextCounters, std::vector<int>, ValenceDecoder, context_counters_);
DRACO_SL_PRIVATE_MEMBER(VertexValences, VertexValenceMap, ValenceDecoder, vertex_valences_);
DRACO_SL_PRIVATE_MEMBER(LastSymbol, int, ValenceDecoder, last_symbol_);
DRACO_SL_PRIVATE_MEMBER(ActiveContext, int, ValenceDecoder, active_context_);

constexpr uint32_t kNone = 0xffffffffu;  // an invalid corner or vertex
// Below this many faces the table is filled on one thread: a task costs more.
constexpr uint32_t kParallelFaces = 1 << 14;
// The valence decoder's contexts: valences 2 to 7 of bitstreams 2.2 and later.
constexpr int kMinValence = 2, kMaxValence = 7, kContexts = kMaxValence - kMinValence + 1;
constexpr const char *kOwnDecodeConnectivity =
    "_ZN5draco26MeshEdgebreakerDecoderImplINS_38MeshEdgebreakerTraversalValenceDecoderEE18DecodeConnectivityEv";

inline uint32_t Next(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline uint32_t Prev(uint32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

// The corner a topology split event adds for the split symbol decoded at a
// given symbol id. A later event for the same id replaces the earlier one;
// ids outside the symbol range are never asked for and never stored. The
// table grows with its entries (at most one per event), kept at most half
// full so that every probe meets an empty slot.
class SplitCorners {
 public:
  explicit SplitCorners(int num_symbols) : num_symbols_(num_symbols) {}
  void Set(int id, uint32_t corner) {
    if (id < 0 || id >= num_symbols_) return;
    if (2 * (size_ + 1) > slots_.size()) Grow();
    Slot &slot = Probe(id);
    if (slot.id < 0) ++size_;
    slot = {id, corner};
  }
  bool Find(int id, uint32_t *corner) const {
    if (size_ == 0) return false;
    const Slot &slot = const_cast<SplitCorners *>(this)->Probe(id);
    if (slot.id < 0) return false;
    *corner = slot.corner;
    return true;
  }

 private:
  struct Slot {
    int id;
    uint32_t corner;
  };
  // The slot holding `id`, or the empty one where it would go.
  Slot &Probe(int id) {
    size_t i = (static_cast<uint32_t>(id) * 0x9e3779b1u) & mask_;
    while (slots_[i].id >= 0 && slots_[i].id != id) i = (i + 1) & mask_;
    return slots_[i];
  }
  void Grow() {
    std::vector<Slot> old(std::max<size_t>(16, 2 * slots_.size()), Slot{-1, kNone});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot &slot : old) {
      if (slot.id >= 0) Probe(slot.id) = slot;
    }
  }
  int num_symbols_;
  size_t size_ = 0;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace

namespace draco {

template <>
__attribute__((visibility("default"))) bool
MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::DecodeConnectivity() {
  if (decoder_->bitstream_version() < DRACO_BITSTREAM_VERSION(2, 2)) {
    using Fn = bool (*)(MeshEdgebreakerDecoderImpl *);
    const Fn own = draco_sl::DracoOwn<Fn>(kOwnDecodeConnectivity);
    return own != nullptr && own(this);
  }
  num_new_vertices_ = 0;
  new_to_parent_vertex_map_.clear();
  DecoderBuffer *const buffer = decoder_->buffer();
  uint32_t num_encoded_vertices;
  if (!DecodeVarint(&num_encoded_vertices, buffer)) return false;
  num_encoded_vertices_ = num_encoded_vertices;
  uint32_t num_faces;
  if (!DecodeVarint(&num_faces, buffer)) return false;
  if (num_faces > std::numeric_limits<CornerIndex::ValueType>::max() / 3) return false;
  if (static_cast<uint32_t>(num_encoded_vertices_) > num_faces * 3) return false;
  uint8_t num_attribute_data;
  if (!buffer->Decode(&num_attribute_data)) return false;
  uint32_t num_encoded_symbols;
  if (!DecodeVarint(&num_encoded_symbols, buffer)) return false;
  // The start face of a part may carry no symbol, so up to a third more faces.
  if (num_faces < num_encoded_symbols) return false;
  if (num_faces > num_encoded_symbols + num_encoded_symbols / 3) return false;
  uint32_t num_encoded_split_symbols;
  if (!DecodeVarint(&num_encoded_split_symbols, buffer)) return false;
  if (num_encoded_split_symbols > num_encoded_symbols) return false;

  vertex_traversal_length_.clear();
  corner_table_ = std::unique_ptr<CornerTable>(new CornerTable());
  processed_corner_ids_.clear();
  processed_connectivity_corners_.clear();
  topology_split_data_.clear();
  hole_event_data_.clear();
  init_face_configurations_.clear();
  init_corners_.clear();
  last_symbol_id_ = -1;
  last_face_id_ = -1;
  last_vert_id_ = -1;
  attribute_data_.clear();
  attribute_data_.resize(num_attribute_data);
  // Each split symbol may add a vertex that a later merge removes again. The
  // sum wraps as the library's does; a negative count is refused by Reset.
  const uint32_t num_vertex_slots = num_encoded_vertices_ + num_encoded_split_symbols;
  auto read_events_and_traversal = [&](DecoderBuffer *traversal_end_buffer) {
    if (DecodeHoleAndTopologySplitEvents(buffer) == -1) return false;
    traversal_decoder_.Init(this);
    traversal_decoder_.SetNumEncodedVertices(static_cast<int>(num_vertex_slots));
    traversal_decoder_.SetNumAttributeData(num_attribute_data);
    return traversal_decoder_.Start(traversal_end_buffer);
  };
  DecoderBuffer traversal_end_buffer;
  if (num_faces < kParallelFaces) {
    if (!corner_table_->Reset(static_cast<int>(num_faces), static_cast<int>(num_vertex_slots))) return false;
    is_vert_hole_.assign(num_vertex_slots, true);
    if (!read_events_and_traversal(&traversal_end_buffer)) return false;
  } else {
    // Reset as the library's, with the fills of the opposite corners, the
    // vertex slots and the hole marks done while the events and the
    // traversal's symbols are read: those read only the face count, which the
    // corners' array gives first. The walk writes every corner's vertex
    // before it reads it (and all of them before it succeeds), and every
    // vertex slot below the vertex count, so neither needs the library's
    // invalid fill; only the opposite corners do.
    if (static_cast<int>(num_vertex_slots) < 0) return false;
    (corner_table_.get()->*MemberOf(CornerVertices{})).resize(3 * size_t{num_faces});
    // Isolated: waiting for the other half, this thread takes no unrelated
    // task of the caller's.
    bool read = false;
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_invoke(
          [&] {
            (corner_table_.get()->*MemberOf(OppositeCorners{})).assign(3 * size_t{num_faces}, kInvalidCornerIndex);
            (corner_table_.get()->*MemberOf(VertexCorners{})).resize(num_vertex_slots);
            is_vert_hole_.assign(num_vertex_slots, true);
          },
          [&] { read = read_events_and_traversal(&traversal_end_buffer); });
    });
    if (!read) return false;
  }

  const int num_connectivity_verts = DecodeConnectivity(static_cast<int>(num_encoded_symbols));
  if (num_connectivity_verts == -1) return false;

  buffer->Init(traversal_end_buffer.data_head(), traversal_end_buffer.remaining_size(), buffer->bitstream_version());
  if (!attribute_data_.empty()) {
    for (CornerIndex ci(0); ci < corner_table_->num_corners(); ci += 3) {
      if (!DecodeAttributeConnectivitiesOnFace(ci)) return false;
    }
  }
  traversal_decoder_.Done();
  for (AttributeData &data : attribute_data_) {
    data.connectivity_data.InitEmpty(corner_table_.get());
    for (const int32_t c : data.attribute_seam_corners) data.connectivity_data.AddSeamEdge(CornerIndex(c));
    data.connectivity_data.RecomputeVertices(nullptr, nullptr);
  }
  pos_encoding_data_.Init(corner_table_->num_vertices());
  for (AttributeData &data : attribute_data_) {
    // The attribute's decoder may use either table: room for the larger.
    data.encoding_data.Init(std::max(data.connectivity_data.num_vertices(), corner_table_->num_vertices()));
  }
  return AssignPointsToCorners(num_connectivity_verts);
}

// The symbol walk, as the library's; -1 refuses the file. Reached only from
// the definition above (libdraco's own DecodeConnectivity() calls its own).
template <>
__attribute__((visibility("hidden"))) int
MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::DecodeConnectivity(int num_symbols) {
  CornerTable &table = *corner_table_;
  uint32_t *const c2v = Raw<uint32_t>(table.*MemberOf(CornerVertices{}));
  uint32_t *const opp = Raw<uint32_t>(table.*MemberOf(OppositeCorners{}));
  const uint32_t num_table_faces = static_cast<uint32_t>(table.num_faces());
  const uint32_t num_corners = 3 * num_table_faces;

  // Every vertex the walk may add has its slot now (a slot is written when
  // its vertex is added); the array is cut to the vertices added before
  // returning, as the library's grows to them.
  const uint32_t max_num_vertices = static_cast<uint32_t>(is_vert_hole_.size());
  auto &vertex_corners = table.*MemberOf(VertexCorners{});
  if (vertex_corners.size() != max_num_vertices) vertex_corners.resize(max_num_vertices);
  uint32_t *const vc = Raw<uint32_t>(vertex_corners);
  uint32_t nv = 0;
  struct Trim {
    IndexTypeVector<VertexIndex, CornerIndex> &v;
    const uint32_t &n;
    ~Trim() { v.resize(n); }
  } trim{vertex_corners, nv};

  ValenceDecoder &valence_decoder = traversal_decoder_;
  int *const valence = Raw<int>(valence_decoder.*MemberOf(VertexValences{}));
  std::vector<int> &counters = valence_decoder.*MemberOf(ContextCounters{});
  std::vector<std::vector<uint32_t>> &context_symbols = valence_decoder.*MemberOf(ContextSymbols{});
  if (counters.size() != kContexts || context_symbols.size() != kContexts) return -1;
  // Each context's symbols are read from its back: next[i] points past the
  // next one, first[i] at the first.
  const uint32_t *first[kContexts], *next[kContexts];
  for (int i = 0; i < kContexts; ++i) {
    if (counters[i] < 0 || static_cast<size_t>(counters[i]) > context_symbols[i].size()) return -1;
    first[i] = context_symbols[i].data();
    next[i] = first[i] + counters[i];
  }
  int &last_symbol = valence_decoder.*MemberOf(LastSymbol{});
  int &active_context = valence_decoder.*MemberOf(ActiveContext{});
  int context = active_context;
  struct Store {  // the valence decoder's state as its own steps leave it
    int &last, &active;
    std::vector<int> &counters;
    const uint32_t *const *first, *const *next;
    int symbol, context;
    ~Store() {
      last = symbol;
      active = context;
      for (int i = 0; i < kContexts; ++i) counters[i] = static_cast<int>(next[i] - first[i]);
    }
  } store{last_symbol, active_context, counters, first, next, last_symbol, context};

  std::vector<uint32_t> stack;
  stack.reserve(64);
  SplitCorners split_corners(num_symbols);
  std::vector<uint32_t> invalid_vertices;
  const bool remove_invalid_vertices = attribute_data_.empty();

  auto swing_left = [&](uint32_t c) {
    const uint32_t o = opp[Next(c)];
    return o == kNone ? kNone : Next(o);
  };
  auto swing_right = [&](uint32_t c) {
    const uint32_t o = opp[Prev(c)];
    return o == kNone ? kNone : Prev(o);
  };

  // The valence decoder's step after each symbol: the vertices of the new
  // active corner (tip, next, previous) gain valence, and the next vertex's
  // valence, clamped, picks the context of the next symbol. The library adds
  // to the tip, next and previous in turn and then reads the next one; the
  // sums are the same in any order. An invalid vertex would index past the
  // valences.
  auto advance = [&](uint32_t vt, uint32_t vn, uint32_t vp, int add_t, int add_n, int add_p) {
    if (vn >= nv || vp >= nv || (add_t != 0 && vt >= nv)) return false;
    if (add_t != 0) valence[vt] += add_t;
    valence[vp] += add_p;
    const int value = valence[vn] + add_n;
    valence[vn] = value;
    context = std::min(std::max(value, kMinValence), kMaxValence) - kMinValence;
    return true;
  };

  uint32_t num_faces = 0;
  for (int symbol_id = 0; symbol_id < num_symbols; ++symbol_id) {
    const uint32_t corner = 3 * num_faces++;
    uint32_t symbol = TOPOLOGY_E;  // the first symbol of a traversal
    if (context != -1) {
      if (next[context] == first[context]) return -1;
      const uint32_t s = *--next[context];
      if (s > 4) return -1;
      symbol = edge_breaker_symbol_to_topology_id[s];
    }
    store.symbol = static_cast<int>(symbol);
    bool check_topology_split = false;
    if (symbol == TOPOLOGY_C) {
      if (stack.empty()) return -1;
      const uint32_t a = stack.back();
      const uint32_t x = c2v[Next(a)];
      if (x >= nv || vc[x] == kNone) return -1;
      const uint32_t b = Next(vc[x]);
      opp[a] = corner + 1;
      opp[corner + 1] = a;
      opp[b] = corner + 2;
      opp[corner + 2] = b;
      const uint32_t a_prev = c2v[Prev(a)];
      const uint32_t b_next = c2v[Next(b)];
      if (x == a_prev || x == b_next) return -1;
      c2v[corner] = x;
      c2v[corner + 1] = b_next;
      c2v[corner + 2] = a_prev;
      if (a_prev != kNone) vc[a_prev] = corner + 2;
      is_vert_hole_[x] = false;
      stack.back() = corner;
      if (!advance(x, b_next, a_prev, 0, 1, 1)) return -1;
    } else if (symbol == TOPOLOGY_R || symbol == TOPOLOGY_L) {
      if (stack.empty()) return -1;
      const uint32_t a = stack.back();
      const bool right = symbol == TOPOLOGY_R;
      const uint32_t opp_corner = right ? corner + 2 : corner + 1;
      const uint32_t corner_l = right ? corner + 1 : corner;
      const uint32_t corner_r = right ? corner : corner + 2;
      opp[opp_corner] = a;
      opp[a] = opp_corner;
      if (nv + 1 > max_num_vertices) return -1;
      const uint32_t v = nv++;
      c2v[opp_corner] = v;
      vc[v] = opp_corner;
      const uint32_t vertex_r = c2v[Prev(a)];
      c2v[corner_r] = vertex_r;
      if (vertex_r != kNone) vc[vertex_r] = corner_r;
      const uint32_t vertex_l = c2v[Next(a)];
      c2v[corner_l] = vertex_l;
      stack.back() = corner;
      check_topology_split = true;
      const bool advanced =
          right ? advance(vertex_r, vertex_l, v, 1, 1, 2) : advance(vertex_l, v, vertex_r, 1, 2, 1);
      if (!advanced) return -1;
    } else if (symbol == TOPOLOGY_S) {
      if (stack.empty()) return -1;
      const uint32_t b = stack.back();
      stack.pop_back();
      uint32_t split_corner;
      if (split_corners.Find(symbol_id, &split_corner)) stack.push_back(split_corner);
      if (stack.empty()) return -1;
      const uint32_t a = stack.back();
      if (opp[a] != kNone || opp[b] != kNone) return -1;
      opp[a] = corner + 2;
      opp[corner + 2] = a;
      opp[b] = corner + 1;
      opp[corner + 1] = b;
      const uint32_t p = c2v[Prev(a)];
      c2v[corner] = p;
      c2v[corner + 1] = c2v[Next(a)];
      const uint32_t b_prev = c2v[Prev(b)];
      c2v[corner + 2] = b_prev;
      if (b_prev != kNone) vc[b_prev] = corner + 2;
      uint32_t c = Next(b);
      const uint32_t n = c2v[c];
      // The merge adds the valence of n to p's.
      if (p >= nv || n >= nv) return -1;
      valence[p] += valence[n];
      vc[p] = vc[n];
      // Corners swinging left from n take p. More steps than corners means
      // the walk is in a cycle it never leaves.
      for (uint32_t steps = 0; c != kNone; c = swing_left(c)) {
        if (++steps > num_corners) return -1;
        c2v[c] = p;
      }
      vc[n] = kNone;
      if (remove_invalid_vertices) invalid_vertices.push_back(n);
      stack.back() = corner;
      // The walk may have remapped corners of this face too: read them back.
      if (!advance(c2v[corner], c2v[corner + 1], c2v[corner + 2], 0, 1, 1)) return -1;
    } else {  // TOPOLOGY_E
      if (nv + 3 > max_num_vertices) return -1;
      const uint32_t v = nv;
      nv += 3;
      for (uint32_t k = 0; k < 3; ++k) {
        c2v[corner + k] = v + k;
        vc[v + k] = corner + k;
      }
      stack.push_back(corner);
      check_topology_split = true;
      if (!advance(v, v + 1, v + 2, 2, 2, 2)) return -1;
    }
    store.context = context;

    if (check_topology_split) {
      // Split events name symbols in the encoder's order, the reverse of this.
      const int encoder_symbol_id = num_symbols - symbol_id - 1;
      EdgeFaceName split_edge;
      int encoder_split_symbol_id;
      while (IsTopologySplit(encoder_symbol_id, &split_edge, &encoder_split_symbol_id)) {
        if (encoder_split_symbol_id < 0) return -1;
        const uint32_t t = stack.back();
        split_corners.Set(num_symbols - encoder_split_symbol_id - 1, split_edge == RIGHT_FACE_EDGE ? Next(t) : Prev(t));
      }
    }
  }

  // Each part's start face: an interior one closes the three open edges
  // around its corner, a boundary one adds nothing.
  while (!stack.empty()) {
    const uint32_t corner = stack.back();
    stack.pop_back();
    if (traversal_decoder_.DecodeStartFaceConfiguration()) {
      if (num_faces >= num_table_faces) return -1;
      const uint32_t vert_n = c2v[Next(corner)];
      if (vert_n >= nv || vc[vert_n] == kNone) return -1;
      const uint32_t corner_b = Next(vc[vert_n]);
      const uint32_t vert_x = c2v[Next(corner_b)];
      if (vert_x >= nv || vc[vert_x] == kNone) return -1;
      const uint32_t corner_c = Next(vc[vert_x]);
      const uint32_t vert_p = c2v[Next(corner_c)];
      if (vert_p >= nv) return -1;
      const uint32_t first = 3 * num_faces++;
      opp[first] = corner;
      opp[corner] = first;
      opp[first + 1] = corner_b;
      opp[corner_b] = first + 1;
      opp[first + 2] = corner_c;
      opp[corner_c] = first + 2;
      c2v[first] = vert_x;
      c2v[first + 1] = vert_p;
      c2v[first + 2] = vert_n;
      is_vert_hole_[vert_x] = false;
      is_vert_hole_[vert_p] = false;
      is_vert_hole_[vert_n] = false;
      init_face_configurations_.push_back(true);
      init_corners_.push_back(CornerIndex(first));
    } else {
      init_face_configurations_.push_back(false);
      init_corners_.push_back(CornerIndex(corner));
    }
  }
  if (num_faces != num_table_faces) return -1;

  // Vertices emptied by merges take the last vertex still in use, so that
  // every vertex below the returned count has corners.
  int num_vertices = static_cast<int>(nv);
  for (const uint32_t invalid_vert : invalid_vertices) {
    if (num_vertices < 1) return -1;
    uint32_t src = static_cast<uint32_t>(num_vertices - 1);
    while (vc[src] == kNone) {
      if (--num_vertices < 1) return -1;
      src = static_cast<uint32_t>(num_vertices - 1);
    }
    if (src < invalid_vert) continue;
    // The corners of src: swinging left from its left-most corner, then, if
    // that meets an open edge, swinging right from it. A swing that runs
    // longer than there are corners never ends.
    const uint32_t start = vc[src];
    uint32_t c = start;
    bool left = true;
    for (uint32_t steps = 0; c != kNone;) {
      if (++steps > num_corners) return -1;
      if (c2v[c] != src) return -1;
      c2v[c] = invalid_vert;
      if (left) {
        c = swing_left(c);
        if (c == kNone) {
          c = swing_right(start);
          left = false;
          steps = 0;
        } else if (c == start) {
          c = kNone;
        }
      } else {
        c = swing_right(c);
      }
    }
    vc[invalid_vert] = vc[src];
    vc[src] = kNone;
    is_vert_hole_[invalid_vert] = is_vert_hole_[src];
    is_vert_hole_[src] = false;
    --num_vertices;
  }
  return num_vertices;
}

}  // namespace draco
