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
// library's order, compiled here with the per-corner helpers and bit lookups
// inlined that libdraco calls out of line.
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
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "libs/meshcodec/draco_own.h"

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

namespace {

// Valences of every vertex of one table, computed in parallel by the encoder
// just before its traversal encoder asks for them one by one, and served only
// inside that call on this thread (the table cannot change meanwhile).
struct ValenceWindow {
  const draco::CornerTable *table = nullptr;
  const int *valences = nullptr;
  uint32_t size = 0;
};

thread_local ValenceWindow valence_window;

}  // namespace

namespace draco {

// A vertex's valence: its corners counted swinging left from its left-most
// corner and, if that meets an open edge, the left-most corner again and the
// corners swinging right from it (the library's ring walk, inlined).
__attribute__((visibility("default"))) int CornerTable::ConfidentValence(VertexIndex v) const {
  if (valence_window.table == this && v.value() < valence_window.size) return valence_window.valences[v.value()];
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
    struct Open {  // closes the window however Init leaves
      explicit Open(const ValenceWindow &w) { valence_window = w; }
      ~Open() { valence_window = {}; }
    } open({&t, valences.get(), num_vertices});
    traversal_encoder_.Init(this);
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
  const int num_corners = t.num_corners();
  traversal_encoder_.Start();

  // Each part starts at its first unvisited non-degenerate face: inside the
  // mesh from that face's corners, on a boundary from the hole it touches.
  std::vector<CornerIndex> init_face_connectivity_corners;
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
