// Draco's Edgebreaker connectivity coding walks the mesh on one thread, and
// with the corner table it builds first it was about a third of writing a
// support mesh and a tenth of reading it back. libdraco reaches the functions
// below through its dynamic symbol table (PLT calls, or vtable slots bound by
// symbol), so these definitions serve every call in a process that loads this
// library first, as the corner table steps in corner_table_build.cpp do.
//
// Each one leaves exactly the results and member state Draco's own leaves; the
// encoded bytes depend on them. What is done in parallel is only work whose
// result does not depend on its order:
//  - the face array a corner table is built from (one attribute index per
//    corner) and the corner table's copy of it;
//  - the encoder's search for open boundaries, which only starts a walk from
//    corners facing no neighbour: those are found in parallel and walked in
//    corner order as the library walks them;
//  - the decoder's faces when only positions carry connectivity, where every
//    point is the vertex of its corner.
// A case the fast paths do not cover (an index past its mapping, which Draco
// would read out of bounds, or more corners than a corner index holds) goes to
// Draco's own definition.

#include <draco/compression/mesh/mesh_edgebreaker_decoder.h>
#include <draco/compression/mesh/mesh_edgebreaker_decoder_impl.h>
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

template <typename Fn>
Fn Own(const char *mangled) {
  return reinterpret_cast<Fn>(draco_sl::DracoOwnDefinition(mangled));
}

// The faces of `mesh` with each point replaced by its index in `map` (identity
// when map is null). False, with `out` untouched, when a point lies past the
// mapping.
bool MappedFaces(const draco::Mesh &mesh, const draco::PointAttribute *map,
                 draco::IndexTypeVector<draco::FaceIndex, draco::CornerTable::FaceType> *out) {
  const uint32_t num_faces = mesh.num_faces();
  const uint32_t *points =
      num_faces == 0 ? nullptr : reinterpret_cast<const uint32_t *>(&mesh.face(draco::FaceIndex(0)));
  const bool identity = map == nullptr || map->is_mapping_identity();
  const size_t map_size = identity ? 0 : map->indices_map_size();
  if (!identity) {
    const bool inside = tbb::parallel_reduce(
        tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), true,
        [&](const tbb::blocked_range<uint32_t> &r, bool ok) {
          for (uint32_t i = 3 * r.begin(); i < 3 * r.end(); ++i) ok &= points[i] < map_size;
          return ok;
        },
        [](bool a, bool b) { return a && b; });
    if (!inside) return false;
  }
  out->resize(num_faces);
  if (num_faces == 0) return true;
  uint32_t *faces = reinterpret_cast<uint32_t *>(&(*out)[draco::FaceIndex(0)]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, kFaceGrain), [&](const tbb::blocked_range<uint32_t> &r) {
    if (identity) {
      std::copy(points + 3 * r.begin(), points + 3 * r.end(), faces + 3 * r.begin());
      return;
    }
    for (uint32_t i = 3 * r.begin(); i < 3 * r.end(); ++i) {
      faces[i] = map->mapped_index(draco::PointIndex(points[i])).value();
    }
  });
  return true;
}

}  // namespace

namespace draco {

__attribute__((visibility("default"))) bool CornerTable::Init(const IndexTypeVector<FaceIndex, FaceType> &faces) {
  if (faces.size() > std::numeric_limits<uint32_t>::max() / 3) {
    // Corner indices would wrap; the library's copy decides what that gives.
    using Fn = bool (*)(CornerTable *, const IndexTypeVector<FaceIndex, FaceType> &);
    const Fn own = Own<Fn>(kInit);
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
    const Fn own = Own<Fn>(kCreateFromAttribute);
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
    const Fn own = Own<Fn>(kCreateFromAllAttributes);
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

template <>
__attribute__((visibility("default"))) bool
MeshEdgebreakerDecoderImpl<MeshEdgebreakerTraversalValenceDecoder>::AssignPointsToCorners(int num_connectivity_verts) {
  if (!attribute_data_.empty()) {
    // Other attributes carry their own connectivity: their seams split points.
    using Fn = bool (*)(MeshEdgebreakerDecoderImpl *, int);
    const Fn own = Own<Fn>(kAssignPoints);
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
