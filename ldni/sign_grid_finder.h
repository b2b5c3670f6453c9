// Finds the sign-changing grid edges of an LDNI solid (with their crossing
// points and normals) and the sign cells around them, layer by layer: the
// input of the sign grid mesher.
#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core/base/uninitialised_allocator.h"
#include "ldni/ldni.h"
#include "ldni/voxel_pos.h"

namespace core {

class Mesh;

// One boundary of one run of one pixel.
struct LdniLayerEvent {
  std::int16_t x = 0, y = 0;
  float normal[3] = {0.f, 0.f, 0.f};  // source face normal, or (0,0,-1) for a start / (0,0,1) for an end
  std::uint8_t hasFace = 0;           // the boundary's face index is not -1
};

// The run boundaries of an LDNI sorted by layer.
class LdniLayerEvents {
 public:
  LdniLayerEvents(const LDNI* ldni, const Mesh* mesh) : ldni_(ldni), mesh_(mesh) {}
  void Build();
  int LayerCount() const { return static_cast<int>(starts_.size()); }
  const std::vector<LdniLayerEvent>& Starts(int z) const { return starts_[static_cast<std::size_t>(z)]; }
  const std::vector<LdniLayerEvent>& Ends(int z) const { return ends_[static_cast<std::size_t>(z)]; }
  int FirstStartLayer() const { return firstStart_; }
  int LastEndLayer() const { return lastEnd_; }
  // The first layer where a large share (a tenth of the pixels or more) of the
  // runs begin, normally the flat bottom of the part.
  int BaseLayer() const { return baseLayer_; }

 private:
  const LDNI* ldni_;
  const Mesh* mesh_;
  std::vector<std::vector<LdniLayerEvent>> starts_;
  std::vector<std::vector<LdniLayerEvent>> ends_;
  int firstStart_ = 0, lastEnd_ = 0, baseLayer_ = 0;
};

struct SignEdge {
  Vector3d point;
  Vector3d normal;
  std::uint8_t flag = 0;  // 1: solid on the lower-coordinate side (surface faces +axis)
};

using SignCellSet = absl::flat_hash_set<VoxelPos, VoxelPosHash>;
using SignEdgeMap = absl::flat_hash_map<VoxelPos, SignEdge, VoxelPosHash>;

// Sign-grid positions ordered by column: y, then x, then z, then axis (each
// coordinate biased by one, so -1 sorts first). Coordinates run from -1 to
// VoxelPos::kMaxGridExtent.
inline std::uint64_t SignGridKey(int x, int y, int z, int axis) {
  return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(y + 1)) << 48) |
         (static_cast<std::uint64_t>(static_cast<std::uint16_t>(x + 1)) << 32) |
         (static_cast<std::uint64_t>(static_cast<std::uint16_t>(z + 1)) << 16) | static_cast<std::uint16_t>(axis);
}
inline std::uint64_t SignGridKey(const VoxelPos& p) { return SignGridKey(p.x, p.y, p.z, p.axis); }
inline VoxelPos SignGridPos(std::uint64_t key) {
  return VoxelPos(static_cast<int>((key >> 32) & 0xFFFFu) - 1, static_cast<int>(key >> 48) - 1,
                  static_cast<int>((key >> 16) & 0xFFFFu) - 1, static_cast<int>(key & 0xFFFFu));
}

// A SignEdge as plain data, so that large arrays of them can be sized
// without being written (the parallel fill touches each page first).
struct SignGridEdge {
  double point[3];
  double normal[3];
  std::uint8_t flag;  // as SignEdge::flag

  static SignGridEdge From(const SignEdge& e) {
    return SignGridEdge{{e.point.x, e.point.y, e.point.z}, {e.normal.x, e.normal.y, e.normal.z}, e.flag};
  }
  SignEdge ToSignEdge() const {
    return SignEdge{Vector3d(point[0], point[1], point[2]), Vector3d(normal[0], normal[1], normal[2]), flag};
  }
};

// The sign-changing grid edges as flat arrays in ascending SignGridKey order:
// what the finder writes and the mesher reads. The same LDNI always gives the
// same arrays, whatever the thread count.
struct SignGrid {
  std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>> keys;
  std::vector<SignGridEdge, UninitialisedAllocator<SignGridEdge>> edges;  // edges[i] belongs to keys[i]
  void Clear() {
    decltype(keys)().swap(keys);
    decltype(edges)().swap(edges);
  }
};

// The grid of a finder's hash containers (the cells are those around the edges).
void SignGridFromMap(const SignEdgeMap& edges, SignGrid& grid);

class SignGridFinder {
 public:
  // `mesh` (may be null) supplies the normals of run boundaries through their
  // face indices; its face normals must be computed.
  SignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler);
  virtual ~SignGridFinder() = default;

  // Fills both containers (emptied first). False when the LDNI has no layers
  // or a grid too large for sign-grid positions (logged). May be called again;
  // every call starts from a clean state.
  bool Find(SignCellSet& cells, SignEdgeMap& edges);
  // The same edges as flat sorted arrays. Without the faceless mode the
  // columns are read in parallel, each pixel pair on its own.
  bool Find(SignGrid& grid);
  bool Lowered() const { return lowered_ != 0; }

 protected:
  virtual void NextLayer();
  virtual void MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering);
  virtual void AddRunStartEdges(const std::vector<LdniLayerEvent>& events);
  virtual void AddRunEndEdges(const std::vector<LdniLayerEvent>& events);

  bool CheckGrid() const;
  bool FindByColumns(SignGrid& grid);
  void ProcessLayer();
  void AddLateralEdges(const std::vector<LdniLayerEvent>& events);
  void AddSignEdge(const VoxelPos& key, const Vector3d& point, const Vector3d& normal, std::uint8_t flag);
  std::uint8_t& Cell(int x, int y) {
    return grid_[static_cast<std::size_t>(x + kPad) + static_cast<std::size_t>(y + kPad) * stride_];
  }

  static constexpr int kPad = 1;
  static constexpr std::uint8_t kOutside = 1;
  static constexpr std::uint8_t kInside = 2;
  static constexpr std::uint8_t kOutsideBelowFacelessStart = 17;

  int stride_ = 0, rows_ = 0;
  std::vector<std::uint8_t> grid_;
  std::uint8_t facelessMode_ = 0;
  std::vector<LdniLayerEvent> previousProducers_;
  std::vector<LdniLayerEvent> currentProducers_;
  LdniLayerEvents events_;
  bool eventsBuilt_ = false;
  const std::vector<LdniLayerEvent>* previousSecond_ = nullptr;
  const LDNI* ldni_;
  const Mesh* mesh_;
  SignCellSet* cells_ = nullptr;
  SignEdgeMap* edges_ = nullptr;
  const LdniModelSampler* sampler_;
  int z_ = 0;
  int sizeX_ = 0, sizeY_ = 0;
  std::vector<VoxelPos> stepEdges_;
  std::uint8_t downward_ = 0;
  std::uint8_t lowered_ = 0;
};

// Finds only the surface that carries no source face (boundaries with face -1
// and the walls joining them to the solid), walking down; crossings at or
// below the base layer are lowered by half a voxel.
class NoneMeshSignGridFinder : public SignGridFinder {
 public:
  NoneMeshSignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler);

 protected:
  void NextLayer() override;
  void MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering) override;
  void AddRunStartEdges(const std::vector<LdniLayerEvent>& events) override;
  void AddRunEndEdges(const std::vector<LdniLayerEvent>& events) override;
};

}  // namespace core
