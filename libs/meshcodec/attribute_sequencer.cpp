// Draco's depth-first attribute sequencer walks the position corner table once
// per attribute encoder, on one thread, in the encoder (in the Edgebreaker
// corner order) and again in the decoder that reads the file back (in face
// order); it was the largest single serial step of writing a support mesh.
//
// The walk below takes the library's steps in the library's order and leaves
// what the library's leaves: the point order, the encoding data, the
// traverser's visited flags and corner stack, and the return value. It is
// faster because it reads raw arrays kept in registers instead of going
// through the table's, traverser's and observer's accessors (whose stores the
// compiler cannot keep apart from their loads); because it finds every
// vertex's boundary state up front (in parallel: nothing in it depends on the
// walk), where those loads are independent of each other, instead of at the
// end of a chain of dependent loads inside the walk; because it reads the
// table through once before the walk and fetches the corners it will soon
// need ahead of it; and because the new vertices' points, which the walk does
// not steer by, are read after it.
//
// Where the library's walk reads or writes past one of its arrays (a table
// whose indices point past its own size, or whose vertex claims an interior
// ring its corners do not close), its behaviour is undefined; this walk
// stops there and reports failure. A sequencer not built as libdraco builds
// it (an observer reporting to another sequencer, missing pieces) goes to
// Draco's own definition.

#include "libs/meshcodec/attribute_sequencer.h"

#include <draco/mesh/mesh.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "libs/meshcodec/draco_own.h"
#include "libs/meshcodec/private_member.h"

namespace {

using Observer = draco::MeshAttributeIndicesEncodingObserver<draco::CornerTable>;
using Traverser = draco::DepthFirstTraverser<draco::CornerTable, Observer>;
using TraverserBase = draco::TraverserBase<draco::CornerTable, Observer>;

using CornerToVertexMap = draco::IndexTypeVector<draco::CornerIndex, draco::VertexIndex>;
using CornerToCornerMap = draco::IndexTypeVector<draco::CornerIndex, draco::CornerIndex>;
using VertexToCornerMap = draco::IndexTypeVector<draco::VertexIndex, draco::CornerIndex>;

DRACO_SL_PRIVATE_MEMBER(CornerToVertexTag, CornerToVertexMap, draco::CornerTable, corner_to_vertex_map_);
DRACO_SL_PRIVATE_MEMBER(OppositeTag, CornerToCornerMap, draco::CornerTable, opposite_corners_);
DRACO_SL_PRIVATE_MEMBER(VertexCornersTag, VertexToCornerMap, draco::CornerTable, vertex_corners_);
DRACO_SL_PRIVATE_MEMBER(ObserverDataTag, draco::MeshAttributeIndicesEncodingData *, Observer, encoding_data_);
DRACO_SL_PRIVATE_MEMBER(ObserverMeshTag, const draco::Mesh *, Observer, mesh_);
DRACO_SL_PRIVATE_MEMBER(ObserverSequencerTag, draco::PointsSequencer *, Observer, sequencer_);
DRACO_SL_PRIVATE_MEMBER(FaceVisitedTag, std::vector<bool>, TraverserBase, is_face_visited_);
DRACO_SL_PRIVATE_MEMBER(VertexVisitedTag, std::vector<bool>, TraverserBase, is_vertex_visited_);
DRACO_SL_PRIVATE_MEMBER(StackTag, std::vector<draco::CornerIndex>, Traverser, corner_traversal_stack_);

static_assert(sizeof(draco::CornerIndex) == 4 && sizeof(draco::VertexIndex) == 4 && sizeof(draco::PointIndex) == 4 &&
                  sizeof(draco::Mesh::Face) == 3 * sizeof(uint32_t),
              "indices are read and written as 32-bit words");
static_assert(sizeof(std::_Bit_type) == sizeof(uint64_t), "visited flags are read as libstdc++'s 64-bit bit words");

constexpr uint32_t kInvalid = draco::kInvalidCornerIndex.value();
static_assert(draco::kInvalidVertexIndex.value() == kInvalid, "one invalid value for corners and vertices");

// The 64-bit words of a std::vector<bool>; bit i is bit i % 64 of word i / 64.
inline uint64_t *BitWords(std::vector<bool> &flags) { return reinterpret_cast<uint64_t *>(flags.begin()._M_p); }
inline bool TestBit(const uint64_t *words, uint32_t i) { return (words[i >> 6] >> (i & 63)) & 1; }
inline void SetBit(uint64_t *words, uint32_t i) { words[i >> 6] |= uint64_t{1} << (i & 63); }

inline uint32_t NextCorner(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline uint32_t PreviousCorner(uint32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

// What the library's boundary test finds for a vertex (the left-most corner's
// left swing is missing), and whether the test itself stays inside the table.
enum VertexKind : uint8_t { kInterior = 0, kBoundary = 1, kUnreadable = 2 };

// Draco's own member function behind `slot_offset` (a byte offset past the
// vtable's address point) in libdraco's vtable of the sequencer; null when
// libdraco does not hold that vtable.
void *DracoOwnSlot(ptrdiff_t slot_offset) {
  static void *const vtable = draco_sl::DracoOwnDefinition(draco_sl::kDepthFirstSequencerVtable);
  if (vtable == nullptr) return nullptr;
  // The address point follows the offset-to-top and type-info entries.
  void *fn = nullptr;
  std::memcpy(&fn, static_cast<const char *>(vtable) + 2 * sizeof(void *) + slot_offset, sizeof(fn));
  return fn;
}

// The vtable offset of a virtual member function from its member pointer
// (the Itanium ABI stores one plus the offset in the pointer word).
template <typename Pmf>
ptrdiff_t VirtualSlotOffset(Pmf pmf) {
  static_assert(sizeof(Pmf) == 2 * sizeof(ptrdiff_t), "an Itanium member function pointer");
  ptrdiff_t words[2];
  std::memcpy(words, &pmf, sizeof(words));
  return words[0] - 1;
}

// Vertices per task of the boundary pass: fewer cost more to schedule than to
// classify.
constexpr uint32_t kVertexGrain = 16384;

// The walk is bound by the latency of its per-corner reads, which follow the
// mesh and not the memory. What it will read soon is fetched ahead: with a
// corner order, the faces the order lists next (an encoder lists a shell's
// faces together, so they are the ones this walk reaches), two per face
// walked; without one, the table's next lines from the walk's start on, one
// line of each corner array it reads per face walked, at most kSweepLead corners
// past the current one. A start more than kSweepBehind corners behind the
// sweep restarts it there.
constexpr int kOrderAheadPerFace = 2;
constexpr uint32_t kSweepLead = 2048, kSweepBehind = 4096;
constexpr uint32_t kCornersPerLine = 16;

// Bytes of table the walk reads that are read through once before it (half
// the machine's shared cache).
constexpr uint64_t kTouchBytes = uint64_t{16} << 20;

// The raw arrays of one sequence: the table's, the traverser's flags, and the
// outputs being written.
struct WalkArrays {
  const uint32_t *vertex_of;  // corner -> vertex
  const uint32_t *opposite;   // corner -> opposite corner
  const uint8_t *kind;        // vertex -> VertexKind
  uint64_t *face_visited;
  uint64_t *vertex_visited;
  int32_t *value_of_vertex;
  uint32_t *corners_out;
  uint32_t num_corners;
  uint32_t num_vertices;
};

// Draco's DepthFirstTraverser::TraverseFromCorner from `start` with the
// observer's steps: false where it fails, and where it would index past its
// arrays. `written` counts the vertices visited so far and `num_values` is
// the encoding data's count; `walked` is set once a walk has used `stack`.
// `start` is entry `index` of `order` (when kOrdered) or of the face order;
// `sweep` is the fetch position without an order.
template <bool kOrdered>
__attribute__((always_inline)) inline bool WalkFrom(const WalkArrays a, uint32_t start, uint32_t &written,
                                                    int &num_values, std::vector<uint32_t> &stack, bool &walked,
                                                    uint32_t &sweep, const uint32_t *order, size_t index,
                                                    size_t num_starts) {
  if (start == kInvalid) return true;
  if (start >= a.num_corners) return false;
  if (TestBit(a.face_visited, start / 3)) return true;
  auto visit = [&](uint32_t v, uint32_t c) {
    SetBit(a.vertex_visited, v);
    a.corners_out[written] = c;
    a.value_of_vertex[v] = num_values++;
    ++written;
  };
  walked = true;
  size_t ahead = index + 1;
  if (!kOrdered && (start >= sweep || sweep - start > kSweepBehind)) sweep = start & ~(kCornersPerLine - 1);
  stack.clear();
  stack.push_back(start);
  const uint32_t next = NextCorner(start), previous = PreviousCorner(start);
  const uint32_t next_vertex = a.vertex_of[next], previous_vertex = a.vertex_of[previous];
  if (next_vertex >= a.num_vertices || previous_vertex >= a.num_vertices) return false;
  if (!TestBit(a.vertex_visited, next_vertex)) visit(next_vertex, next);
  if (!TestBit(a.vertex_visited, previous_vertex)) visit(previous_vertex, previous);
  while (!stack.empty()) {
    uint32_t corner = stack.back();
    if (corner == kInvalid || TestBit(a.face_visited, corner / 3)) {
      stack.pop_back();
      continue;
    }
    for (;;) {
      if (kOrdered) {
        for (int k = 0; k < kOrderAheadPerFace && ahead < num_starts; ++k, ++ahead) {
          const uint32_t c = order[ahead];
          if (c < a.num_corners) {
            __builtin_prefetch(a.vertex_of + c);
            __builtin_prefetch(a.opposite + c);
          }
        }
      } else if (sweep < corner + kSweepLead && sweep < a.num_corners) {
        __builtin_prefetch(a.vertex_of + sweep);
        __builtin_prefetch(a.opposite + sweep);
        sweep += kCornersPerLine;
      }
      SetBit(a.face_visited, corner / 3);
      const uint32_t v = a.vertex_of[corner];
      if (v >= a.num_vertices) return false;
      if (!TestBit(a.vertex_visited, v)) {
        const uint8_t k = a.kind[v];
        if (k == kUnreadable) return false;
        visit(v, corner);
        if (k == kInterior) {
          // Onto the right face without asking whether it was visited, as the
          // library does; a ring that does not close leaves the table.
          corner = a.opposite[NextCorner(corner)];
          if (corner >= a.num_corners) return false;
          continue;
        }
      }
      const uint32_t right = a.opposite[NextCorner(corner)], left = a.opposite[PreviousCorner(corner)];
      if ((right != kInvalid && right >= a.num_corners) || (left != kInvalid && left >= a.num_corners)) return false;
      const bool right_done = right == kInvalid || TestBit(a.face_visited, right / 3);
      const bool left_done = left == kInvalid || TestBit(a.face_visited, left / 3);
      if (right_done) {
        if (left_done) {
          stack.pop_back();
          break;
        }
        corner = left;
      } else if (left_done) {
        corner = right;
      } else {
        // Both sides open: the right one now, the left one after it, by
        // when its corner's lines have arrived.
        __builtin_prefetch(a.vertex_of + left);
        __builtin_prefetch(a.opposite + left);
        stack.back() = left;
        stack.push_back(right);
        break;
      }
    }
  }
  return true;
}

}  // namespace

namespace draco {

template <>
bool draco_sl::DepthFirstSequencer::GenerateSequenceInternal() {
  const CornerTable *const table = traverser_.corner_table();
  Observer &observer = traverser_.traversal_observer();
  std::vector<PointIndex> *const ids = out_point_ids();
  MeshAttributeIndicesEncodingData *const data = observer.*MemberOf(ObserverDataTag{});
  const Mesh *const mesh = observer.*MemberOf(ObserverMeshTag{});
  // A sequencer not built as libdraco builds one (its observer reporting to
  // another, flags sized for another table) takes Draco's own walk.
  if (table == nullptr || ids == nullptr || data == nullptr || mesh == nullptr ||
      observer.*MemberOf(ObserverSequencerTag{}) != this ||
      (traverser_.*MemberOf(FaceVisitedTag{})).size() != static_cast<size_t>(table->num_faces()) ||
      (traverser_.*MemberOf(VertexVisitedTag{})).size() != static_cast<size_t>(table->num_vertices())) {
    using Fn = bool (*)(MeshTraversalSequencer *);
    const auto own = reinterpret_cast<Fn>(
        DracoOwnSlot(VirtualSlotOffset(&MeshTraversalSequencer::GenerateSequenceInternal)));
    if (own != nullptr) return own(this);
    // No libdraco vtable to borrow from: the header's own walk.
    out_point_ids()->reserve(traverser_.corner_table()->num_vertices());
    traverser_.OnTraversalStart();
    if (corner_order_) {
      for (const CornerIndex &c : *corner_order_) {
        if (!ProcessCorner(c)) return false;
      }
    } else {
      for (int i = 0; i < traverser_.corner_table()->num_faces(); ++i) {
        if (!ProcessCorner(CornerIndex(3 * i))) return false;
      }
    }
    traverser_.OnTraversalEnd();
    return true;
  }

  const uint32_t num_vertices = static_cast<uint32_t>(table->num_vertices());
  ids->reserve(num_vertices);

  const CornerToVertexMap &corner_to_vertex = table->*MemberOf(CornerToVertexTag{});
  const CornerToCornerMap &opposite_map = table->*MemberOf(OppositeTag{});
  const VertexToCornerMap &vertex_corners = table->*MemberOf(VertexCornersTag{});
  std::vector<bool> &face_flags = traverser_.*MemberOf(FaceVisitedTag{});
  std::vector<bool> &vertex_flags = traverser_.*MemberOf(VertexVisitedTag{});
  std::vector<CornerIndex> &stack = traverser_.*MemberOf(StackTag{});
  std::vector<CornerIndex> &value_to_corner = data->encoded_attribute_value_index_to_corner_map;
  std::vector<int32_t> &vertex_to_value = data->vertex_to_encoded_attribute_value_index_map;

  const uint32_t num_corners = static_cast<uint32_t>(corner_to_vertex.size());
  const uint32_t num_faces = num_corners / 3;
  // Arrays shorter than the table, which the library would index past.
  if (opposite_map.size() < num_corners || vertex_to_value.size() < num_vertices || mesh->num_faces() < num_faces) {
    return false;
  }

  const uint32_t *const vertex_of = reinterpret_cast<const uint32_t *>(corner_to_vertex.data());
  const uint32_t *const opposite = reinterpret_cast<const uint32_t *>(opposite_map.data());
  const uint32_t *const points =
      num_faces == 0 ? nullptr : reinterpret_cast<const uint32_t *>(&mesh->face(FaceIndex(0)));
  uint64_t *const face_visited = BitWords(face_flags);
  uint64_t *const vertex_visited = BitWords(vertex_flags);
  int32_t *const value_of_vertex = vertex_to_value.data();

  // Each vertex is visited once at most, so the outputs grow by at most the
  // vertex count; they are cut to what was written on every way out.
  const size_t ids_base = ids->size(), corners_base = value_to_corner.size();
  ids->resize(ids_base + num_vertices);
  value_to_corner.resize(corners_base + num_vertices);
  uint32_t *const ids_out = reinterpret_cast<uint32_t *>(ids->data() + ids_base);
  uint32_t *const corners_out = reinterpret_cast<uint32_t *>(value_to_corner.data() + corners_base);
  uint32_t written = 0;
  int num_values = data->num_values;
  auto finish = [&](bool ok) {
    // The points of the visited corners, read after the walk, where the
    // reads do not wait on each other.
    for (uint32_t i = 0; i < written; ++i) ids_out[i] = points[corners_out[i]];
    ids->resize(ids_base + written);
    value_to_corner.resize(corners_base + written);
    data->num_values = num_values;
    return ok;
  };

  // Each vertex's boundary state depends on nothing the walk writes, so it
  // is found first, by several threads for a large table.
  std::unique_ptr<uint8_t[]> kind(new uint8_t[num_vertices]);
  {
    const uint32_t *const left_most = reinterpret_cast<const uint32_t *>(vertex_corners.data());
    uint8_t *const out = kind.get();
    auto classify = [&](uint32_t begin, uint32_t end) {
      for (uint32_t v = begin; v < end; ++v) {
        const uint32_t c = left_most[v];
        out[v] = c == kInvalid ? kBoundary
                 : c >= num_corners ? kUnreadable
                 : opposite[NextCorner(c)] == kInvalid ? kBoundary
                                                       : kInterior;
      }
    };
    if (num_vertices < 2 * kVertexGrain) {
      classify(0, num_vertices);
    } else {
      tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_vertices, kVertexGrain),
                        [&](const tbb::blocked_range<uint32_t> &r) { classify(r.begin(), r.end()); });
    }
  }

  // The table and the boundary states were mostly written by other threads,
  // so the walk's first read of a line would fetch it from another core's
  // cache. One sequential read of every line first, which the hardware
  // streams, leaves them in the shared cache, where the walk's scattered
  // reads find them sooner; beyond kTouchBytes they would not stay there.
  if (uint64_t{3} * sizeof(uint32_t) * num_corners + num_vertices <= kTouchBytes) {
    uint32_t sink = 0;
    for (uint32_t c = 0; c < num_corners; c += kCornersPerLine) sink += vertex_of[c] + opposite[c] + points[c];
    for (uint32_t v = 0; v < num_vertices; v += 64) sink += kind[v];
    asm volatile("" : : "r"(sink));
  }

  const WalkArrays arrays{vertex_of,       opposite,    kind.get(),  face_visited, vertex_visited,
                          value_of_vertex, corners_out, num_corners, num_vertices};
  // The walks' corner stack lives here while they run, and what the last
  // walk left on it goes to the traverser's, where the library leaves it.
  std::vector<uint32_t> walk_stack;
  walk_stack.reserve(64);
  bool walked = false, ok = true;
  uint32_t sweep = 0;
  const uint32_t *const order =
      corner_order_ == nullptr ? nullptr : reinterpret_cast<const uint32_t *>(corner_order_->data());
  const size_t num_starts = corner_order_ == nullptr ? num_faces : corner_order_->size();
  if (order != nullptr) {
    for (size_t i = 0; i < num_starts && ok; ++i) {
      ok = WalkFrom<true>(arrays, order[i], written, num_values, walk_stack, walked, sweep, order, i, num_starts);
    }
  } else {
    for (size_t i = 0; i < num_starts && ok; ++i) {
      ok = WalkFrom<false>(arrays, static_cast<uint32_t>(3 * i), written, num_values, walk_stack, walked, sweep,
                           nullptr, i, num_starts);
    }
  }
  if (walked) stack.assign(walk_stack.begin(), walk_stack.end());
  return finish(ok);
}

// The library is built with default visibility, so the vtable this emits is
// exported and libdraco binds it.
template class MeshTraversalSequencer<DepthFirstTraverser<CornerTable, MeshAttributeIndicesEncodingObserver<CornerTable>>>;

}  // namespace draco
