#include "core/ldni/sign_grid_finder.h"

#include <algorithm>

#include "core/logger.h"
#include "core/mesh.h"
#include "core/singleton.h"

namespace core {

namespace {

LdniLayerEvent MakeEvent(int x, int y, int face, const std::vector<Vector3d>& normals, float defaultZ) {
  LdniLayerEvent e;
  e.x = static_cast<std::int16_t>(x);
  e.y = static_cast<std::int16_t>(y);
  if (face >= 0 && static_cast<std::size_t>(face) < normals.size()) {
    const Vector3d& n = normals[static_cast<std::size_t>(face)];
    e.normal[0] = static_cast<float>(n.x);
    e.normal[1] = static_cast<float>(n.y);
    e.normal[2] = static_cast<float>(n.z);
  } else {
    e.normal[2] = defaultZ;
  }
  e.hasFace = face != -1 ? 1 : 0;
  return e;
}

template <typename Container>
void EmptyContainer(Container& c) {
  if (c.capacity() >= 128) {
    Container().swap(c);
  } else {
    c.clear();
  }
}

}  // namespace

void LdniLayerEvents::Build() {
  const int layers = std::max(0, ldni_->sizeZ);
  starts_.assign(static_cast<std::size_t>(layers), {});
  ends_.assign(static_cast<std::size_t>(layers), {});
  static const std::vector<Vector3d> kNoNormals;
  const std::vector<Vector3d>& normals = mesh_ ? mesh_->GetFaceNormals() : kNoNormals;
  for (int y = 0; y < ldni_->sizeY; ++y) {
    for (int x = 0; x < ldni_->sizeX; ++x) {
      const std::size_t pixel = static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni_->sizeX;
      if (pixel >= ldni_->elements.size()) continue;
      for (const LDNI::RangeElement* r = ldni_->elements[pixel]; r; r = r->next) {
        // Runs outside the layer range have no boundary on this grid.
        if (r->start >= 0 && r->start < layers) {
          starts_[static_cast<std::size_t>(r->start)].push_back(MakeEvent(x, y, r->faceIn, normals, -1.f));
        }
        if (r->end >= 0 && r->end < layers) {
          ends_[static_cast<std::size_t>(r->end)].push_back(MakeEvent(x, y, r->faceOut, normals, 1.f));
        }
      }
    }
  }
  firstStart_ = lastEnd_ = baseLayer_ = 0;
  for (int z = 0; z < layers; ++z) {
    if (!starts_[static_cast<std::size_t>(z)].empty()) {
      firstStart_ = z;
      break;
    }
  }
  for (int z = layers - 1; z >= 0; --z) {
    if (!ends_[static_cast<std::size_t>(z)].empty()) {
      lastEnd_ = z;
      break;
    }
  }
  if (layers > 0) {
    const long long threshold = (static_cast<long long>(ldni_->sizeX) * ldni_->sizeY) / 10;
    long long best = -1;
    bool stopped = false;
    for (int z = 0; z < layers; ++z) {
      const long long count = static_cast<long long>(starts_[static_cast<std::size_t>(z)].size());
      if (count < threshold) continue;
      if (best >= count) {
        stopped = true;
        break;
      }
      baseLayer_ = z;
      best = count;
    }
    if (!stopped) {
      std::size_t most = 0;
      baseLayer_ = 0;
      for (int z = 0; z < layers; ++z) {
        if (starts_[static_cast<std::size_t>(z)].size() > most) {
          most = starts_[static_cast<std::size_t>(z)].size();
          baseLayer_ = z;
        }
      }
    }
  }
}

SignGridFinder::SignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler)
    : events_(ldni, mesh), ldni_(ldni), mesh_(mesh), sampler_(sampler) {
  sizeX_ = std::max(0, ldni->sizeX);
  sizeY_ = std::max(0, ldni->sizeY);
  stride_ = sizeX_ + 2 * kPad;
  rows_ = sizeY_ + 2 * kPad;
  events_.Build();
}

NoneMeshSignGridFinder::NoneMeshSignGridFinder(const LDNI* ldni, const Mesh* mesh, const LdniModelSampler* sampler)
    : SignGridFinder(ldni, mesh, sampler) {
  facelessMode_ = 1;
  downward_ = 1;
  lowered_ = 0;
}

bool SignGridFinder::Find(SignCellSet& cells, SignEdgeMap& edges) {
  static const std::vector<LdniLayerEvent> kNoEvents;
  EmptyContainer(cells);
  EmptyContainer(edges);
  cells_ = &cells;
  edges_ = &edges;
  previousSecond_ = &kNoEvents;
  if (ldni_->sizeZ <= 0) return false;
  if (ldni_->sizeX > VoxelPos::kMaxGridExtent || ldni_->sizeY > VoxelPos::kMaxGridExtent ||
      ldni_->sizeZ > VoxelPos::kMaxGridExtent) {
    Singleton<Logger>::Instance().Logf("SignGridFinder::Find: grid %d x %d x %d exceeds %d voxels", ldni_->sizeX,
                                       ldni_->sizeY, ldni_->sizeZ, VoxelPos::kMaxGridExtent);
    return false;
  }
  // A clean state for every call.
  grid_.assign(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(rows_), kOutside);
  previousProducers_.clear();
  currentProducers_.clear();
  stepEdges_.clear();
  if (facelessMode_) lowered_ = 0;

  const int first = events_.FirstStartLayer();
  const int last = events_.LastEndLayer();
  if (downward_) {
    for (z_ = last; z_ >= first;) {
      ProcessLayer();
      NextLayer();
    }
  } else {
    for (z_ = first; z_ <= last;) {
      ProcessLayer();
      NextLayer();
    }
  }
  return true;
}

void SignGridFinder::ProcessLayer() {
  stepEdges_.clear();
  const std::vector<LdniLayerEvent>& starts = events_.Starts(z_);
  const std::vector<LdniLayerEvent>& ends = events_.Ends(z_);
  const std::vector<LdniLayerEvent>& first = downward_ ? ends : starts;
  const std::vector<LdniLayerEvent>& second = downward_ ? starts : ends;
  MarkLayerEvents(first, true);
  if (downward_) {
    AddRunEndEdges(first);
  } else {
    AddRunStartEdges(first);
  }
  AddLateralEdges(first);
  AddLateralEdges(previousProducers_);
  AddLateralEdges(*previousSecond_);
  MarkLayerEvents(second, false);
  if (downward_) {
    AddRunStartEdges(second);
  } else {
    AddRunEndEdges(second);
  }
  previousSecond_ = &second;
}

void SignGridFinder::MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering) {
  for (const LdniLayerEvent& e : events) Cell(e.x, e.y) = entering ? kInside : kOutside;
}

void NoneMeshSignGridFinder::MarkLayerEvents(const std::vector<LdniLayerEvent>& events, bool entering) {
  for (const LdniLayerEvent& e : events) {
    Cell(e.x, e.y) = entering ? kInside : (e.hasFace ? kOutside : kOutsideBelowFacelessStart);
  }
}

void SignGridFinder::AddRunStartEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    if (facelessMode_ && e.hasFace) continue;
    const VoxelPos key(e.x, e.y, z_, 3);
    AddSignEdge(key, sampler_->EdgeIntersectPoint(key), Vector3d(e.normal[0], e.normal[1], e.normal[2]), 0);
  }
}

void SignGridFinder::AddRunEndEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    if (facelessMode_ && e.hasFace) continue;
    const VoxelPos key(e.x, e.y, z_ + 1, 3);
    AddSignEdge(key, sampler_->EdgeIntersectPoint(key), Vector3d(e.normal[0], e.normal[1], e.normal[2]), 1);
  }
}

void NoneMeshSignGridFinder::AddRunStartEdges(const std::vector<LdniLayerEvent>& events) {
  SignGridFinder::AddRunStartEdges(events);
}

void NoneMeshSignGridFinder::AddRunEndEdges(const std::vector<LdniLayerEvent>& events) {
  SignGridFinder::AddRunEndEdges(events);
}

void SignGridFinder::AddLateralEdges(const std::vector<LdniLayerEvent>& events) {
  for (const LdniLayerEvent& e : events) {
    const VoxelPos candidates[4] = {VoxelPos(e.x, e.y, z_, 1), VoxelPos(e.x + 1, e.y, z_, 1),
                                    VoxelPos(e.x, e.y, z_, 2), VoxelPos(e.x, e.y + 1, z_, 2)};
    bool recorded = false;
    for (const VoxelPos& edge : candidates) {
      if (edges_->contains(edge)) continue;
      const int ex = edge.x, ey = edge.y;
      const std::uint8_t m = edge.axis == 1 ? Cell(ex - 1, ey) : Cell(ex, ey - 1);
      const std::uint8_t o = Cell(ex, ey);
      std::uint8_t t;
      if (facelessMode_) {
        t = ((m | o) < 16) ? 0 : static_cast<std::uint8_t>(o & ~m & 15);
      } else {
        t = static_cast<std::uint8_t>(o & ~m);
      }
      if (t == 0) continue;
      const double sign = t == 1 ? 1.0 : -1.0;
      const Vector3d normal = edge.axis == 1 ? Vector3d(sign, 0, 0) : Vector3d(0, sign, 0);
      AddSignEdge(edge, sampler_->EdgeIntersectPoint(edge), normal, t == 1 ? 1 : 0);
      recorded = true;
    }
    if (recorded) currentProducers_.push_back(e);
  }
}

void SignGridFinder::AddSignEdge(const VoxelPos& key, const Vector3d& point, const Vector3d& normal,
                                 std::uint8_t flag) {
  stepEdges_.push_back(key);
  edges_->try_emplace(key, SignEdge{point, normal, flag});
  VoxelPos around[4];
  key.GetVoxelsAroundEdge(around);
  for (const VoxelPos& c : around) cells_->insert(c);
}

void SignGridFinder::NextLayer() {
  previousProducers_.swap(currentProducers_);
  currentProducers_.clear();
  currentProducers_.reserve(previousProducers_.size());
  z_ += downward_ ? -1 : 1;
}

void NoneMeshSignGridFinder::NextLayer() {
  if (z_ <= events_.BaseLayer() && !stepEdges_.empty()) {
    lowered_ = 1;
    // Each crossing recorded in this step moves down once, even when its key
    // was recorded twice.
    std::sort(stepEdges_.begin(), stepEdges_.end(),
              [](const VoxelPos& a, const VoxelPos& b) { return a.Key() < b.Key(); });
    stepEdges_.erase(std::unique(stepEdges_.begin(), stepEdges_.end()), stepEdges_.end());
    const double half = sampler_->VoxelSize().z / 2;
    for (const VoxelPos& key : stepEdges_) edges_->at(key).point.z -= half;
  }
  SignGridFinder::NextLayer();
}

}  // namespace core
