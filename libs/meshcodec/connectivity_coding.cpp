// Draco's Edgebreaker connectivity coding walks the mesh on one thread, and
// with the corner table it builds first it was about a third of writing a
// support mesh and a tenth of reading it back. libdraco reaches the functions
// below through its dynamic symbol table (PLT calls, or vtable slots and
// vtables bound by symbol), so these definitions serve every call in a process
// that loads this library first, as the corner table steps in
// corner_table_build.cpp do.
//
// Each one leaves exactly the results and member state Draco's own leaves; the
// encoded bytes depend on them. What is done in parallel is only work whose
// result does not depend on its order:
//  - the face array a corner table is built from (one attribute index per
//    corner) and the corner table's copy of it;
//  - every vertex valence the valence encoder reads;
//  - the encoder's search for open boundaries, which only starts a walk from
//    corners facing no neighbour: those are found in parallel and walked in
//    corner order as the library walks them;
//  - the decoder's faces when only positions carry connectivity, where every
//    point is the vertex of its corner.
// The serial walk, the encoder's traversal, takes the library's steps in the
// library's order on flat arrays (FlatWalk below): visited flags as bytes, the
// corner table and the valence encoder's arrays through raw pointers, the
// valence encoder's symbol step inlined, and Draco's members written back as
// its own walk leaves them.
// A case the fast paths do not cover (an index past its mapping, which Draco
// would read out of bounds, more corners than a corner index holds, other
// attributes' seams) goes to Draco's own definition.

#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_encoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_encoder_impl.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_traversal_valence_encoder.h>
#include <draco/mesh/corner_table.h>
#include <draco/mesh/mesh.h>
#include <draco/mesh/mesh_misc_functions.h>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "libs/meshcodec/draco_own.h"
#include "libs/meshcodec/private_member.h"

namespace {

static_assert(sizeof(draco::Mesh::Face) == 3 * sizeof(uint32_t) &&
                  sizeof(draco::CornerTable::FaceType) == 3 * sizeof(uint32_t),
              "faces are read and written as three 32-bit indices");

// Faces per task: below a few thousand the scheduling costs more than the work.
constexpr uint32_t kFaceGrain = 8192;

constexpr const char *kCreateFromAttribute =
    "_ZN5draco30CreateCornerTableFromAttributeEPKNS_4MeshENS_17GeometryAttribute4TypeE";
constexpr const char *kCreateFromAllAttributes = "_ZN5draco34CreateCornerTableFromAllAttributesEPKNS_4MeshE";
constexpr const char *kInit =
    "_ZN5draco11CornerTable4InitERKNS_15IndexTypeVectorINS_9IndexTypeIjNS_19FaceIndex_tag_type_EEESt5arrayINS2_IjNS_"
    "21VertexIndex_tag_type_EEELm3EEEE";
constexpr const char *kAssignPoints =
    "_ZN5draco26MeshEdgebreakerDecoderImplINS_38MeshEdgebreakerTraversalValenceDecoderEE21AssignPointsToCornersEi";

// The faces of `mesh` with each point replaced by its index in `map` (identity
// when map is null). False when a point lies past the mapping; `out` then holds
// nothing of use.
bool MappedFaces(const draco::Mesh &mesh, const draco::PointAttribute *map,
                 draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType> *out) {
  const uint32_t num_faces = mesh.num_faces();
  out->resize(num_faces);
  if (num_faces == 0) return true;
  const uint32_t *points = reinterpret_cast<const uint32_t *>(&mesh.face(draco::FaceIndex(0)));
  uint32_t *faces = reinterpret_cast<uint32_t *>(&(*out)[draco::FaceIndex(0)]);
  if (map == nullptr || map->is_mapping_identity()) {
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        std::copy(points + 3 * r.begin(), points + 3 * r.end(), faces + 3 * r.begin());
                      });
    return true;
  }
  const size_t map_size = map->indices_map_size();
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), true,
      [&](const tbb::blocked_range<uint32_t> &r, bool inside) {
        for (uint32_t i = 3 * r.begin(); i < 3 * r.end(); ++i) {
          if (points[i] >= map_size) return false;
          faces[i] = map->mapped_index(draco::PointIndex(points[i])).value();
        }
        return inside;
      },
      [](bool x, bool y) { return x && y; });
}

}  // namespace

namespace draco {

__attribute__((visibility("default"))) bool CornerTable::Init(const IndexTypeVector<FaceIndex, FaceType> &faces) {
  if (faces.size() > std::numeric_limits<uint32_t>::max() / 3) {
    // Corner indices would wrap; the library's copy decides what that gives.
    using Fn = bool (*)(CornerTable *, const IndexTypeVector<FaceIndex, FaceType> &);
    const Fn own = draco_sl::DracoOwn<Fn>(kInit);
    return own != nullptr && own(this, faces);
  }
  valence_cache_.ClearValenceCache();
  valence_cache_.ClearValenceCacheInaccurate();
  corner_to_vertex_map_.resize(faces.size() * 3);
  const uint32_t num_faces = static_cast<uint32_t>(faces.size());
  if (num_faces > 0) {
    const uint32_t *from = reinterpret_cast<const uint32_t *>(&faces[FaceIndex(0)]);
    uint32_t *to = reinterpret_cast<uint32_t *>(&corner_to_vertex_map_[CornerIndex(0)]);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        std::copy(from + 3 * r.begin(), from + 3 * r.end(), to + 3 * r.begin());
                      });
  }
  int num_vertices = -1;
  return ComputeOppositeCorners(&num_vertices) && BreakNonManifoldEdges() && ComputeVertexCorners(num_vertices);
}

__attribute__((visibility("default"))) std::unique_ptr<CornerTable> CreateCornerTableFromAttribute(
    const Mesh *mesh, GeometryAttribute::Type type) {
  const PointAttribute *const att = mesh->GetNamedAttribute(type);
  if (att == nullptr) return nullptr;
  IndexTypeVector<FaceIndex, CornerTable::FaceType> faces;
  // More faces than corner indices can count: Init's copy would index past
  // them; leave that to the library.
  if (mesh->num_faces() > std::numeric_limits<uint32_t>::max() / 3 || !MappedFaces(*mesh, att, &faces)) {
    using Fn = std::unique_ptr<CornerTable> (*)(const Mesh *, GeometryAttribute::Type);
    const Fn own = draco_sl::DracoOwn<Fn>(kCreateFromAttribute);
    return own == nullptr ? nullptr : own(mesh, type);
  }
  return CornerTable::Create(faces);
}

__attribute__((visibility("default"))) std::unique_ptr<CornerTable> CreateCornerTableFromPositionAttribute(
    const Mesh *mesh) {
  return CreateCornerTableFromAttribute(mesh, GeometryAttribute::POSITION);
}

__attribute__((visibility("default"))) std::unique_ptr<CornerTable> CreateCornerTableFromAllAttributes(
    const Mesh *mesh) {
  if (mesh->num_faces() > std::numeric_limits<uint32_t>::max() / 3) {
    using Fn = std::unique_ptr<CornerTable> (*)(const Mesh *);
    const Fn own = draco_sl::DracoOwn<Fn>(kCreateFromAllAttributes);
    return own == nullptr ? nullptr : own(mesh);
  }
  IndexTypeVector<FaceIndex, CornerTable::FaceType> faces;
  MappedFaces(*mesh, nullptr, &faces);
  return CornerTable::Create(faces);
}

// Every open boundary is walked from its first corner in corner order that
// faces no neighbour and whose edge starts at a vertex not yet on a hole; the
// corners facing a neighbour, nearly all of them, only need to be skipped.
template <>
__attribute__((visibility("default"))) bool
MeshEdgebreakerEncoderImpl<MeshEdgebreakerTraversalValenceEncoder>::FindHoles() {
  const CornerTable &t = *corner_table_;
  const uint32_t num_corners = static_cast<uint32_t>(t.num_corners());
  const uint32_t num_faces = num_corners / 3;
  tbb::enumerable_thread_specific<std::vector<std::pair<uint32_t, std::vector<uint32_t>>>> found;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), [&](const tbb::blocked_range<uint32_t> &r) {
    std::vector<uint32_t> open;
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      const CornerIndex c(3 * f);
      const VertexIndex a = t.Vertex(c), b = t.Vertex(c + 1), d = t.Vertex(c + 2);
      if (a == b || a == d || b == d) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        if (t.Opposite(c + k) == kInvalidCornerIndex) open.push_back(3 * f + k);
      }
    }
    if (!open.empty()) found.local().emplace_back(r.begin(), std::move(open));
  });
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> runs;
  for (auto &local : found) {
    for (auto &run : local) runs.push_back(std::move(run));
  }
  std::sort(runs.begin(), runs.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
  for (const auto &run : runs) {
    for (const uint32_t i : run.second) {
      VertexIndex boundary_vertex = t.Vertex(t.Next(CornerIndex(i)));
      if (vertex_hole_id_[boundary_vertex.value()] != -1) continue;
      const int boundary_id = static_cast<int>(visited_holes_.size());
      visited_holes_.push_back(false);
      CornerIndex c(i);
      while (vertex_hole_id_[boundary_vertex.value()] == -1) {
        vertex_hole_id_[boundary_vertex.value()] = boundary_id;
        c = t.Next(c);
        while (t.Opposite(c) != kInvalidCornerIndex) c = t.Next(t.Opposite(c));
        boundary_vertex = t.Vertex(t.Next(c));
      }
    }
  }
  return true;
}

}  // namespace draco

namespace draco {

// A vertex's valence: its corners counted swinging left from its left-most
// corner and, if that meets an open edge, the left-most corner again and the
// corners swinging right from it (the library's ring walk, inlined).
__attribute__((visibility("default"))) int CornerTable::ConfidentValence(VertexIndex v) const {
  const CornerIndex start = LeftMostCorner(v);
  if (start == kInvalidCornerIndex) return 0;
  int valence = 1;
  CornerIndex c = SwingLeft(start);
  for (; c != kInvalidCornerIndex && c != start; c = SwingLeft(c)) ++valence;
  if (c == start) return valence;
  ++valence;
  for (c = SwingRight(start); c != kInvalidCornerIndex; c = SwingRight(c)) ++valence;
  return valence;
}

__attribute__((visibility("default"))) int CornerTable::Valence(VertexIndex v) const {
  return v == kInvalidVertexIndex ? -1 : ConfidentValence(v);
}

}  // namespace draco

namespace {

// Which faces carry a split symbol, as a bit per face beside the encoder's
// face-to-symbol map, so that the common case (a visited neighbour that is no
// split face) needs no hash lookup. It describes the map of `owner` while the
// map holds `entries` keys; anything else rebuilds it from the map.
struct SplitFaces {
  const void *owner = nullptr;
  size_t entries = 0;
  std::vector<bool> marked;

  void Sync(const void *encoder, const std::unordered_map<int, int> &map, size_t num_faces, bool fresh) {
    if (!fresh && owner == encoder && entries == map.size() && marked.size() == num_faces) return;
    owner = encoder;
    marked.assign(num_faces, false);
    entries = 0;
    for (const auto &[face, symbol] : map) Mark(face);
    entries = map.size();
  }
  void Mark(int face) {
    if (face >= 0 && static_cast<size_t>(face) < marked.size()) marked[static_cast<size_t>(face)] = true;
  }
  // False only when `face` is certainly no key of the map.
  bool Maybe(int face) const {
    return face < 0 || static_cast<size_t>(face) >= marked.size() || marked[static_cast<size_t>(face)];
  }
};

thread_local SplitFaces split_faces;

}  // namespace

namespace draco {

template <>
__attribute__((visibility("default"))) void
MeshEdgebreakerEncoderImpl<MeshEdgebreakerTraversalValenceEncoder>::CheckAndStoreTopologySplitEvent(
    int src_symbol_id, int /*src_face_id*/, EdgeFaceName src_edge, int neighbor_face_id) {
  const auto it = face_to_split_symbol_map_.find(neighbor_face_id);
  if (it == face_to_split_symbol_map_.end()) return;
  TopologySplitEventData event;
  event.split_symbol_id = static_cast<uint32_t>(it->second);
  event.source_symbol_id = static_cast<uint32_t>(src_symbol_id);
  event.source_edge = src_edge;
  topology_split_event_data_.push_back(event);
}

// The library's traversal step for step (the same symbols, corners, visits,
// split events and holes in the same order), with its per-corner helpers and
// bit lookups inlined.
template <>
__attribute__((visibility("default"))) bool
MeshEdgebreakerEncoderImpl<MeshEdgebreakerTraversalValenceEncoder>::EncodeConnectivityFromCorner(
    CornerIndex corner_id) {
  const CornerTable &t = *corner_table_;
  // The first call of an encoding finds the map just cleared and no symbol yet.
  split_faces.Sync(this, face_to_split_symbol_map_, visited_faces_.size(), last_encoded_symbol_id_ == -1);
  auto face_visited = [&](CornerIndex c) {  // an open edge counts as a visited face
    return c == kInvalidCornerIndex || visited_faces_[c.value() / 3];
  };
  auto split_event = [&](int face, EdgeFaceName edge, CornerIndex neighbour) {
    if (neighbour == kInvalidCornerIndex) return;
    const int neighbour_face = static_cast<int>(neighbour.value() / 3);
    if (split_faces.Maybe(neighbour_face)) {
      CheckAndStoreTopologySplitEvent(last_encoded_symbol_id_, face, edge, neighbour_face);
    }
  };
  corner_traversal_stack_.clear();
  corner_traversal_stack_.push_back(corner_id);
  const int num_faces = mesh_->num_faces();
  while (!corner_traversal_stack_.empty()) {
    corner_id = corner_traversal_stack_.back();
    if (face_visited(corner_id)) {
      corner_traversal_stack_.pop_back();
      continue;
    }
    for (int num_visited_faces = 0; num_visited_faces < num_faces;) {
      ++num_visited_faces;
      ++last_encoded_symbol_id_;
      const int face_id = static_cast<int>(corner_id.value() / 3);
      visited_faces_[face_id] = true;
      processed_connectivity_corners_.push_back(corner_id);
      traversal_encoder_.NewCornerReached(corner_id);
      const VertexIndex vert_id = t.Vertex(corner_id);
      const bool on_boundary = vertex_hole_id_[vert_id.value()] != -1;
      if (!visited_vertex_ids_[vert_id.value()]) {
        visited_vertex_ids_[vert_id.value()] = true;
        if (!on_boundary) {
          // A vertex met for the first time, inside the mesh.
          traversal_encoder_.EncodeSymbol(TOPOLOGY_C);
          corner_id = t.Opposite(t.Next(corner_id));
          continue;
        }
      }
      const CornerIndex right = t.Opposite(t.Next(corner_id));
      const CornerIndex left = t.Opposite(t.Previous(corner_id));
      if (face_visited(right)) {
        split_event(face_id, RIGHT_FACE_EDGE, right);
        if (face_visited(left)) {
          split_event(face_id, LEFT_FACE_EDGE, left);
          traversal_encoder_.EncodeSymbol(TOPOLOGY_E);
          corner_traversal_stack_.pop_back();
          break;
        }
        traversal_encoder_.EncodeSymbol(TOPOLOGY_R);
        corner_id = left;
      } else if (face_visited(left)) {
        split_event(face_id, LEFT_FACE_EDGE, left);
        traversal_encoder_.EncodeSymbol(TOPOLOGY_L);
        corner_id = right;
      } else {
        // Both neighbours unvisited: the right one is traversed first, the
        // left one when the stack comes back to it.
        traversal_encoder_.EncodeSymbol(TOPOLOGY_S);
        ++num_split_symbols_;
        if (on_boundary && !visited_holes_[vertex_hole_id_[vert_id.value()]]) EncodeHole(corner_id, false);
        face_to_split_symbol_map_[face_id] = last_encoded_symbol_id_;
        split_faces.Mark(face_id);
        split_faces.entries = face_to_split_symbol_map_.size();
        corner_traversal_stack_.back() = left;
        corner_traversal_stack_.push_back(right);
        break;
      }
    }
  }
  return true;
}

template <>
__attribute__((visibility("default"))) bool
MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::AssignPointsToCorners(int num_connectivity_verts) {
  if (!attribute_data_.empty()) {
    // Other attributes carry their own connectivity: their seams split points.
    using Fn = bool (*)(MeshEdgebreakerDecoderImpl *, int);
    const Fn own = draco_sl::DracoOwn<Fn>(kAssignPoints);
    return own != nullptr && own(this, num_connectivity_verts);
  }
  Mesh *mesh = decoder_->mesh();
  const CornerTable &t = *corner_table_;
  const uint32_t num_faces = static_cast<uint32_t>(t.num_faces());
  mesh->SetNumFaces(num_faces);
  // Sized above, so SetFace only writes its own face.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), [&](const tbb::blocked_range<uint32_t> &r) {
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      const CornerIndex c(3 * f);
      mesh->SetFace(FaceIndex(f), {{PointIndex(t.Vertex(c).value()), PointIndex(t.Vertex(c + 1).value()),
                                    PointIndex(t.Vertex(c + 2).value())}});
    }
  });
  decoder_->point_cloud()->set_num_points(num_connectivity_verts);
  return true;
}

}  // namespace draco

namespace {

using ValenceEncoder = draco::MeshEdgebreakerTraversalValenceEncoder;
using CornerToVertexMap = draco::IndexTypeVector<draco::CornerIndex, draco::VertexIndex>;
using CornerToCornerMap = draco::IndexTypeVector<draco::CornerIndex, draco::CornerIndex>;
using VertexValenceMap = draco::IndexTypeVector<draco::VertexIndex, int>;
DRACO_SL_PRIVATE_MEMBER(TableVertices, CornerToVertexMap, draco::CornerTable, corner_to_vertex_map_);
DRACO_SL_PRIVATE_MEMBER(TableOpposites, CornerToCornerMap, draco::CornerTable, opposite_corners_);
DRACO_SL_PRIVATE_MEMBER(ValenceTable, const draco::CornerTable *, ValenceEncoder, corner_table_);
DRACO_SL_PRIVATE_MEMBER(ValenceVertices, CornerToVertexMap, ValenceEncoder, corner_to_vertex_map_);
DRACO_SL_PRIVATE_MEMBER(ValenceValences, VertexValenceMap, ValenceEncoder, vertex_valences_);
DRACO_SL_PRIVATE_MEMBER(ValencePrevSymbol, int32_t, ValenceEncoder, prev_symbol_);
DRACO_SL_PRIVATE_MEMBER(ValenceLastCorner, draco::CornerIndex, ValenceEncoder, last_corner_);
DRACO_SL_PRIVATE_MEMBER(ValenceNumSymbols, int, ValenceEncoder, num_symbols_);
DRACO_SL_PRIVATE_MEMBER(ValenceMin, int, ValenceEncoder, min_valence_);
DRACO_SL_PRIVATE_MEMBER(ValenceMax, int, ValenceEncoder, max_valence_);
DRACO_SL_PRIVATE_MEMBER(TraversalImpl, const draco::MeshEdgebreakerEncoderImplInterface *,
                        draco::MeshEdgebreakerTraversalEncoder, encoder_impl_);
DRACO_SL_PRIVATE_MEMBER(ValenceContexts, std::vector<std::vector<uint32_t>>, ValenceEncoder, context_symbols_);

static_assert(sizeof(draco::CornerIndex) == sizeof(uint32_t) && sizeof(draco::VertexIndex) == sizeof(uint32_t),
              "corner and vertex indices are read and written as 32-bit integers");

constexpr uint32_t kNoCorner = 0xffffffffu;
// Per-vertex flags of the walk.
constexpr uint8_t kVertexVisited = 1, kVertexOnHole = 2;
// Per-face flags of the walk.
constexpr uint8_t kFaceVisited = 1, kFaceSplit = 2;

inline uint32_t NextCorner(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }
inline uint32_t PrevCorner(uint32_t c) { return c % 3 == 0 ? c + 2 : c - 1; }

// Writes bit 0 of flags[i] into bits [0, n) of `bits`, whole words at a time
// (libstdc++ keeps a vector<bool> as 64-bit words from bit 0 of its first).
void StoreBits(const uint8_t *flags, size_t n, std::vector<bool> *bits) {
  static_assert(sizeof(std::_Bit_type) == 8, "vector<bool> words of 64 bits");
  if (n == 0) return;
  std::_Bit_type *words = bits->begin()._M_p;
  const size_t whole = n / 64;
  for (size_t w = 0; w < whole; ++w) {
    std::_Bit_type word = 0;
    for (int byte = 0; byte < 8; ++byte) {
      uint64_t eight;
      std::memcpy(&eight, flags + 64 * w + 8 * byte, 8);
      // Bit 0 of each of the eight bytes, gathered into the top byte in order.
      const uint64_t gathered = ((eight & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56;
      word |= static_cast<std::_Bit_type>(gathered) << (8 * byte);
    }
    words[w] = word;
  }
  for (size_t i = 64 * whole; i < n; ++i) (*bits)[i] = (flags[i] & 1) != 0;
}

// The encoder's traversal and its valence encoder's symbol step on flat
// arrays: visited faces, vertices and holes as bytes, the corner table's and
// the valence encoder's arrays through raw pointers, the context symbols
// gathered in one array per context and handed to the encoder's vectors once
// the walk is done.
// The steps, their order and every value are the library's
// (MeshEdgebreakerEncoderImpl::EncodeConnectivityFromCorner and EncodeHole,
// MeshEdgebreakerTraversalValenceEncoder::EncodeSymbol). The common symbols
// (C, R, L) take no branch on the symbol: which one it is, the valence changes
// and the next corner are selected from the flags loaded for every face, so
// only split and end symbols, split events and holes branch off.
struct FlatWalk {
  // The corner table.
  const uint32_t *vertex = nullptr, *opposite = nullptr;
  const int *hole_id = nullptr;  // the encoder's vertex_hole_id_
  uint32_t num_faces = 0;
  // The walk's state. face_flags has one more entry, for an open edge's
  // missing neighbour: visited, as the library counts it, and no split face.
  std::unique_ptr<uint8_t[]> face_flags, vertex_flags, hole_done;
  uint32_t *processed = nullptr;  // the encoder's processed corners, written from `num_processed`
  size_t num_processed = 0;
  std::vector<uint32_t> stack;
  int last_symbol_id = -1;
  uint32_t num_split_symbols = 0;
  std::unordered_map<int, int> *split_symbol_of_face = nullptr;  // the encoder's map
  std::vector<draco::TopologySplitEventData> *split_events = nullptr;
  // The valence encoder.
  uint32_t *valence_vertex = nullptr;          // its corner-to-vertex map, updated in place
  VertexValenceMap *valences = nullptr;        // its valences, one more per split symbol
  int min_valence = 0, max_valence = 0;
  // Each context's symbols from k * context_stride, context_size[k] of them.
  std::unique_ptr<uint32_t[]> context_symbols;
  size_t context_stride = 0;
  size_t context_size[16] = {};
  int prev_symbol = -1;
  uint32_t last_corner = kNoCorner;
  int num_symbols = 0;

  // Marks the vertices of the open boundary through the vertex of `start`
  // visited (that vertex itself only if `encode_first_vertex`), and the hole.
  void EncodeHole(uint32_t start, bool encode_first_vertex) {
    uint32_t c = PrevCorner(start);
    while (opposite[c] != kNoCorner) c = NextCorner(opposite[c]);
    const uint32_t start_vertex = vertex[start];
    if (encode_first_vertex) vertex_flags[start_vertex] |= kVertexVisited;
    hole_done[hole_id[start_vertex]] = 1;
    uint32_t act = vertex[PrevCorner(c)];
    while (act != start_vertex) {
      vertex_flags[act] |= kVertexVisited;
      c = NextCorner(c);
      while (opposite[c] != kNoCorner) c = NextCorner(opposite[c]);
      act = vertex[PrevCorner(c)];
    }
  }

  // One part's walk from `corner`. The state lives in locals while it runs:
  // the byte stores would otherwise make the compiler reload every member.
  void FromCorner(uint32_t corner) {
    const uint32_t *const vertex = this->vertex, *const opposite = this->opposite;
    uint8_t *const face_flags = this->face_flags.get(), *const vertex_flags = this->vertex_flags.get();
    uint32_t *const processed = this->processed;
    uint32_t *const valence_vertex = this->valence_vertex;
    int *valence = Raw<int>(*valences);  // moves when a split symbol adds a vertex
    uint32_t *const context_symbols = this->context_symbols.get();
    const size_t context_stride = this->context_stride;
    size_t context_size[16];
    std::copy(this->context_size, this->context_size + 16, context_size);
    const int min_valence = this->min_valence, max_valence = this->max_valence;
    const uint32_t no_face = num_faces;
    size_t num_processed = this->num_processed;
    int last_symbol_id = this->last_symbol_id, prev_symbol = this->prev_symbol, num_symbols = this->num_symbols;
    uint32_t last_corner = this->last_corner;

    auto face_of = [&](uint32_t c) { return c == kNoCorner ? no_face : c / 3; };
    // The context of a symbol whose active edge ends at a vertex of
    // `active_valence`, recorded for the symbol before it.
    auto record_context = [&](int active_valence) {
      const int clamped = std::min(std::max(active_valence, min_valence), max_valence);
      size_t &size = context_size[clamped - min_valence];
      context_symbols[static_cast<size_t>(clamped - min_valence) * context_stride + size] =
          draco::edge_breaker_topology_to_symbol_id[prev_symbol & 7];
      size += prev_symbol != -1;
    };
    auto split_event = [&](draco::EdgeFaceName edge, uint32_t neighbour) {
      draco::TopologySplitEventData event;
      event.split_symbol_id = static_cast<uint32_t>(split_symbol_of_face->find(static_cast<int>(neighbour / 3))->second);
      event.source_symbol_id = static_cast<uint32_t>(last_symbol_id);
      event.source_edge = edge;
      split_events->push_back(event);
    };

    stack.clear();
    stack.push_back(corner);
    const int faces = static_cast<int>(num_faces);
    while (!stack.empty()) {
      uint32_t c = stack.back();
      if (face_flags[face_of(c)] & kFaceVisited) {
        stack.pop_back();
        continue;
      }
      for (int num_visited_faces = 0; num_visited_faces < faces;) {
        ++num_visited_faces;
        ++last_symbol_id;
        const uint32_t face = c / 3, first = 3 * face;
        const uint32_t next = c == first + 2 ? first : c + 1, prev = c == first ? first + 2 : c - 1;
        face_flags[face] = kFaceVisited;  // a face being entered is no split face yet
        processed[num_processed++] = c;
        last_corner = c;
        const uint32_t v = vertex[c];
        const uint8_t flags = vertex_flags[v];
        vertex_flags[v] = flags | kVertexVisited;
        const uint32_t right = opposite[next], left = opposite[prev];
        const uint8_t right_flags = face_flags[face_of(right)], left_flags = face_flags[face_of(left)];
        // A vertex met for the first time, inside the mesh, makes a C; else
        // the visited neighbours decide.
        const bool is_c = (flags & (kVertexVisited | kVertexOnHole)) == 0;
        const bool right_visited = right_flags & kFaceVisited, left_visited = left_flags & kFaceVisited;
        const uint32_t ec = valence_vertex[c], en = valence_vertex[next], ep = valence_vertex[prev];
        const int active_valence = valence[en];
        ++num_symbols;
        if (!is_c && right_visited == left_visited) {
          if (right_visited) {  // E: both neighbours visited
            if (right_flags & kFaceSplit) split_event(draco::RIGHT_FACE_EDGE, right);
            if (left_flags & kFaceSplit) split_event(draco::LEFT_FACE_EDGE, left);
            valence[ec] -= 2;
            valence[en] -= 2;
            valence[ep] -= 2;
            record_context(active_valence);
            prev_symbol = draco::TOPOLOGY_E;
            stack.pop_back();
            break;
          }
          // S: both unvisited. The faces still to be encoded on the left of
          // the split vertex keep it; those on its right move to a new vertex.
          // The right one is traversed first, the left one when the stack
          // comes back to it.
          valence[en] -= 1;
          valence[ep] -= 1;
          int num_left_faces = 0;
          for (uint32_t a = left; a != kNoCorner && !(face_flags[a / 3] & kFaceVisited); a = opposite[NextCorner(a)]) {
            ++num_left_faces;
          }
          valence[valence_vertex[c]] = num_left_faces + 1;
          const uint32_t new_vertex = static_cast<uint32_t>(valences->size());
          int num_right_faces = 0;
          for (uint32_t a = right; a != kNoCorner && !(face_flags[a / 3] & kFaceVisited); a = opposite[PrevCorner(a)]) {
            ++num_right_faces;
            valence_vertex[NextCorner(a)] = new_vertex;
          }
          valences->push_back(num_right_faces + 1);
          valence = Raw<int>(*valences);
          record_context(active_valence);
          prev_symbol = draco::TOPOLOGY_S;
          ++num_split_symbols;
          if ((flags & kVertexOnHole) && !hole_done[hole_id[v]]) EncodeHole(c, false);
          (*split_symbol_of_face)[static_cast<int>(face)] = last_symbol_id;
          face_flags[face] = kFaceVisited | kFaceSplit;
          stack.back() = left;
          stack.push_back(right);
          break;
        }
        // C, R (right visited) or L (left visited).
        if (!is_c && ((right_visited ? right_flags : left_flags) & kFaceSplit)) {
          split_event(right_visited ? draco::RIGHT_FACE_EDGE : draco::LEFT_FACE_EDGE, right_visited ? right : left);
        }
        const int kind = is_c ? 0 : right_visited ? 1 : 2;
        // Valence changes at the corner, its next and its previous corner.
        static constexpr int kAtCorner[3] = {0, -1, -1}, kAtNext[3] = {-1, -1, -2}, kAtPrev[3] = {-1, -2, -1};
        static constexpr int kPattern[3] = {draco::TOPOLOGY_C, draco::TOPOLOGY_R, draco::TOPOLOGY_L};
        valence[ec] += kAtCorner[kind];
        valence[en] += kAtNext[kind];
        valence[ep] += kAtPrev[kind];
        record_context(active_valence);
        prev_symbol = kPattern[kind];
        c = kind == 1 ? left : right;
      }
    }

    this->num_processed = num_processed;
    std::copy(context_size, context_size + 16, this->context_size);
    this->last_symbol_id = last_symbol_id;
    this->prev_symbol = prev_symbol;
    this->num_symbols = num_symbols;
    this->last_corner = last_corner;
  }

  // Every part in the library's order: from the first corner, in corner
  // order, of an unvisited non-degenerate face, whose configuration
  // `find_init(face, &corner)` (the library's FindInitFaceConfiguration)
  // gives. The start faces' configurations go to `start_faces` in order; true
  // when any part was walked.
  template <typename FindInit>
  __attribute__((noinline)) bool EncodeParts(const FindInit &find_init, std::vector<uint8_t> *start_faces,
                                             std::vector<int> *traversal_lengths,
                                             std::vector<draco::CornerIndex> *init_corners) {
    bool walked = false;
    for (uint32_t f = 0; f < num_faces; ++f) {
      // The library looks at every corner; those of a face its walk has
      // visited are skipped.
      for (uint32_t k = 0; k < 3 && !(face_flags[f] & kFaceVisited); ++k) {
        const uint32_t a = vertex[3 * f], b = vertex[3 * f + 1], d = vertex[3 * f + 2];
        if (a == b || a == d || b == d) break;
        draco::CornerIndex start_corner;
        const bool interior = find_init(draco::FaceIndex(f), &start_corner);
        start_faces->push_back(interior);
        const uint32_t s = start_corner.value();
        if (interior) {
          vertex_flags[vertex[s]] |= kVertexVisited;
          vertex_flags[vertex[NextCorner(s)]] |= kVertexVisited;
          vertex_flags[vertex[PrevCorner(s)]] |= kVertexVisited;
          traversal_lengths->push_back(1);
          face_flags[f] = kFaceVisited;
          // The face is encoded as if entered across the edge opposite its
          // next corner, like a C face.
          init_corners->push_back(draco::CornerIndex(NextCorner(s)));
          const uint32_t opp = opposite[NextCorner(s)];
          if (opp != kNoCorner && !(face_flags[opp / 3] & kFaceVisited)) {
            FromCorner(opp);
            walked = true;
          }
        } else {
          EncodeHole(NextCorner(s), true);
          FromCorner(s);
          walked = true;
        }
      }
    }
    return walked;
  }
};

}  // namespace

namespace draco {

// The library's connectivity encoding step for step, with the valences its
// traversal encoder reads for every vertex computed in parallel first.
template <>
__attribute__((visibility("default"))) Status
MeshEdgebreakerEncoderImpl<MeshEdgebreakerTraversalValenceEncoder>::EncodeConnectivity() {
  corner_table_ =
      use_single_connectivity_ ? CreateCornerTableFromAllAttributes(mesh_) : CreateCornerTableFromPositionAttribute(mesh_);
  if (corner_table_ == nullptr || corner_table_->num_faces() == corner_table_->NumDegeneratedFaces()) {
    return Status(Status::DRACO_ERROR, "All triangles are degenerate.");
  }
  const CornerTable &t = *corner_table_;
  {
    const uint32_t num_vertices = static_cast<uint32_t>(t.num_vertices());
    std::unique_ptr<int[]> valences(new int[num_vertices]);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_vertices, kFaceGrain),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        for (uint32_t v = r.begin(); v != r.end(); ++v) valences[v] = t.Valence(VertexIndex(v));
                      });
    // The valence encoder's Init, its arrays copied whole: the valences above
    // and the table's corner-to-vertex map.
    ValenceEncoder &enc = traversal_encoder_;
    enc.*MemberOf(TraversalImpl{}) = this;
    enc.*MemberOf(ValenceMin{}) = 2;
    enc.*MemberOf(ValenceMax{}) = 7;
    enc.*MemberOf(ValenceTable{}) = GetCornerTable();
    VertexValenceMap &enc_valences = enc.*MemberOf(ValenceValences{});
    enc_valences.resize(num_vertices);
    std::copy(valences.get(), valences.get() + num_vertices, Raw<int>(enc_valences));
    CornerToVertexMap &enc_vertices = enc.*MemberOf(ValenceVertices{});
    enc_vertices.resize(t.num_corners());
    const uint32_t *const table_vertices = Raw<uint32_t>(t.*MemberOf(TableVertices{}));
    std::copy(table_vertices, table_vertices + t.num_corners(), Raw<uint32_t>(enc_vertices));
    (enc.*MemberOf(ValenceContexts{})).resize(7 - 2 + 1);
  }

  // Vertices on degenerate faces or on none are not encoded.
  const uint32_t num_vertices_to_be_encoded = t.num_vertices() - t.NumIsolatedVertices();
  EncodeVarint(num_vertices_to_be_encoded, encoder_->buffer());
  const uint32_t num_faces = t.num_faces() - t.NumDegeneratedFaces();
  EncodeVarint(num_faces, encoder_->buffer());

  visited_faces_.assign(mesh_->num_faces(), false);
  pos_encoding_data_.vertex_to_encoded_attribute_value_index_map.assign(t.num_vertices(), -1);
  pos_encoding_data_.encoded_attribute_value_index_to_corner_map.clear();
  pos_encoding_data_.encoded_attribute_value_index_to_corner_map.reserve(t.num_faces() * 3);
  visited_vertex_ids_.assign(t.num_vertices(), false);
  vertex_traversal_length_.clear();
  last_encoded_symbol_id_ = -1;
  num_split_symbols_ = 0;
  topology_split_event_data_.clear();
  face_to_split_symbol_map_.clear();
  visited_holes_.clear();
  vertex_hole_id_.assign(t.num_vertices(), -1);
  processed_connectivity_corners_.clear();
  processed_connectivity_corners_.reserve(t.num_faces());
  pos_encoding_data_.num_values = 0;

  if (!FindHoles()) return Status(Status::DRACO_ERROR, "Failed to process mesh holes.");
  if (!InitAttributeData()) return Status(Status::DRACO_ERROR, "Failed to initialize attribute data.");

  const uint8_t num_attribute_data = static_cast<uint8_t>(attribute_data_.size());
  encoder_->buffer()->Encode(num_attribute_data);
  traversal_encoder_.SetNumAttributeData(num_attribute_data);
  traversal_encoder_.Start();

  // The parts' traversals on flat arrays (FlatWalk), when the valence
  // encoder's arrays are the ones its Init leaves for this table; false, with
  // nothing changed, otherwise.
  auto encode_flat = [&](std::vector<CornerIndex> *init_corners) {
    ValenceEncoder &enc = traversal_encoder_;
    CornerToVertexMap &enc_vertices = enc.*MemberOf(ValenceVertices{});
    VertexValenceMap &enc_valences = enc.*MemberOf(ValenceValences{});
    std::vector<std::vector<uint32_t>> &contexts = enc.*MemberOf(ValenceContexts{});
    const int min_valence = enc.*MemberOf(ValenceMin{}), max_valence = enc.*MemberOf(ValenceMax{});
    const uint64_t num_corners = t.num_corners(), num_vertices = t.num_vertices();
    const uint64_t num_faces = num_corners / 3;
    if (enc.*MemberOf(ValenceTable{}) != &t || enc_vertices.size() != num_corners ||
        enc_valences.size() != num_vertices || static_cast<uint64_t>(mesh_->num_faces()) != num_faces ||
        visited_faces_.size() != num_faces || visited_vertex_ids_.size() != num_vertices ||
        vertex_hole_id_.size() != num_vertices || min_valence > max_valence || max_valence - min_valence >= 16 ||
        contexts.size() != static_cast<size_t>(max_valence - min_valence + 1) ||
        num_corners >= std::numeric_limits<int>::max() || !processed_connectivity_corners_.empty() ||
        !face_to_split_symbol_map_.empty()) {
      return false;
    }
    FlatWalk w;
    w.vertex = Raw<uint32_t>(t.*MemberOf(TableVertices{}));
    w.opposite = Raw<uint32_t>(t.*MemberOf(TableOpposites{}));
    w.hole_id = vertex_hole_id_.data();
    w.num_faces = static_cast<uint32_t>(num_faces);
    // Nothing is visited yet: the flags were just cleared, and FindHoles
    // leaves them and the holes unvisited.
    w.face_flags.reset(new uint8_t[num_faces + 1]());
    w.face_flags[num_faces] = kFaceVisited;
    w.vertex_flags.reset(new uint8_t[num_vertices]);
    for (uint64_t v = 0; v < num_vertices; ++v) w.vertex_flags[v] = vertex_hole_id_[v] != -1 ? kVertexOnHole : 0;
    w.hole_done.reset(new uint8_t[visited_holes_.size() + 1]());
    // Every face adds at most one processed corner, within the reserve above.
    processed_connectivity_corners_.resize(num_faces);
    w.processed = Raw<uint32_t>(processed_connectivity_corners_);
    w.last_symbol_id = last_encoded_symbol_id_;
    w.num_split_symbols = num_split_symbols_;
    w.split_symbol_of_face = &face_to_split_symbol_map_;
    w.split_events = &topology_split_event_data_;
    w.valence_vertex = Raw<uint32_t>(enc_vertices);
    w.valences = &enc_valences;
    w.min_valence = min_valence;
    w.max_valence = max_valence;
    // One symbol per face at most; a context's pages are touched only as it fills.
    w.context_stride = num_faces + 1;
    w.context_symbols.reset(new uint32_t[contexts.size() * w.context_stride]);
    w.prev_symbol = enc.*MemberOf(ValencePrevSymbol{});
    w.last_corner = (enc.*MemberOf(ValenceLastCorner{})).value();
    w.num_symbols = enc.*MemberOf(ValenceNumSymbols{});

    std::vector<uint8_t> start_faces;
    const bool walked = w.EncodeParts(
        [this](FaceIndex face, CornerIndex *corner) { return FindInitFaceConfiguration(face, corner); }, &start_faces,
        &vertex_traversal_length_, init_corners);
    for (const uint8_t interior : start_faces) traversal_encoder_.EncodeStartFaceConfiguration(interior != 0);

    // Draco's members as its own walk leaves them.
    processed_connectivity_corners_.resize(w.num_processed);
    static_assert(kFaceVisited == 1 && kVertexVisited == 1, "the visited flags are bit 0");
    StoreBits(w.face_flags.get(), num_faces, &visited_faces_);
    StoreBits(w.vertex_flags.get(), num_vertices, &visited_vertex_ids_);
    for (size_t h = 0; h < visited_holes_.size(); ++h) visited_holes_[h] = w.hole_done[h] != 0;
    last_encoded_symbol_id_ = w.last_symbol_id;
    num_split_symbols_ = w.num_split_symbols;
    if (walked) corner_traversal_stack_.clear();  // each walk ends with its stack empty
    for (size_t k = 0; k < contexts.size(); ++k) {
      const uint32_t *const symbols = w.context_symbols.get() + k * w.context_stride;
      contexts[k].insert(contexts[k].end(), symbols, symbols + w.context_size[k]);
    }
    enc.*MemberOf(ValencePrevSymbol{}) = w.prev_symbol;
    enc.*MemberOf(ValenceLastCorner{}) = CornerIndex(w.last_corner);
    enc.*MemberOf(ValenceNumSymbols{}) = w.num_symbols;
    return true;
  };
  std::vector<CornerIndex> init_face_connectivity_corners;
  if (!encode_flat(&init_face_connectivity_corners)) {
    // Each part starts at its first unvisited non-degenerate face: inside the
    // mesh from that face's corners, on a boundary from the hole it touches.
    const int num_corners = t.num_corners();
    for (int c_id = 0; c_id < num_corners; ++c_id) {
      CornerIndex corner_index(c_id);
      const FaceIndex face_id = t.Face(corner_index);
      if (visited_faces_[face_id.value()] || t.IsDegenerated(face_id)) continue;
      CornerIndex start_corner;
      const bool interior_config = FindInitFaceConfiguration(face_id, &start_corner);
      traversal_encoder_.EncodeStartFaceConfiguration(interior_config);
      if (interior_config) {
        corner_index = start_corner;
        visited_vertex_ids_[t.Vertex(corner_index).value()] = true;
        visited_vertex_ids_[t.Vertex(t.Next(corner_index)).value()] = true;
        visited_vertex_ids_[t.Vertex(t.Previous(corner_index)).value()] = true;
        vertex_traversal_length_.push_back(1);
        visited_faces_[face_id.value()] = true;
        // The face is encoded as if entered across the edge opposite its next
        // corner, like a TOPOLOGY_C face.
        init_face_connectivity_corners.push_back(t.Next(corner_index));
        const CornerIndex opp_id = t.Opposite(t.Next(corner_index));
        const FaceIndex opp_face_id = t.Face(opp_id);
        if (opp_face_id != kInvalidFaceIndex && !visited_faces_[opp_face_id.value()]) {
          if (!EncodeConnectivityFromCorner(opp_id)) {
            return Status(Status::DRACO_ERROR, "Failed to encode mesh component.");
          }
        }
      } else {
        EncodeHole(t.Next(start_corner), true);
        if (!EncodeConnectivityFromCorner(start_corner)) {
          return Status(Status::DRACO_ERROR, "Failed to encode mesh component.");
        }
      }
    }
  }
  // The decoder meets the corners in reverse, then the start faces' corners.
  std::reverse(processed_connectivity_corners_.begin(), processed_connectivity_corners_.end());
  processed_connectivity_corners_.insert(processed_connectivity_corners_.end(), init_face_connectivity_corners.begin(),
                                         init_face_connectivity_corners.end());
  if (!attribute_data_.empty()) {
    visited_faces_.assign(mesh_->num_faces(), false);
    for (const CornerIndex &ci : processed_connectivity_corners_) EncodeAttributeConnectivitiesOnFace(ci);
  }
  traversal_encoder_.Done();

  const uint32_t num_encoded_symbols = static_cast<uint32_t>(traversal_encoder_.NumEncodedSymbols());
  EncodeVarint(num_encoded_symbols, encoder_->buffer());
  EncodeVarint(num_split_symbols_, encoder_->buffer());
  if (!EncodeSplitData()) return Status(Status::DRACO_ERROR, "Failed to encode split data.");
  encoder_->buffer()->Encode(traversal_encoder_.buffer().data(), traversal_encoder_.buffer().size());
  return OkStatus();
}

}  // namespace draco
