/*
 * Finds chains of nodes that can be followed through empty voxels to the bottom and the top of a
 * solid stored as runs of layers per pixel. FindCandidates flags one node in a chain that sees the
 * bottom, Refine then tests the way up, may tilt a direction, and lets rejected chains back in
 * beside accepted ones, and MarkDiscs draws at the feet of what is left. The flag and verticalFree
 * fields on the nodes carry the result from the first step to the later ones, so the steps must
 * run in that order. World points become cells through CellOf, and the line tests end in IsSolid.
 * BuildCylinders stands apart: it takes its chains by size and ignores the flags.
 */
#include "ldni/ldni_segment_check.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/image/image.h"
#include "core/math/geometry_helpers.h"
#include "render/voxel_line.h"

namespace core {

namespace {

// Lengths and z components below this count as zero, so they are not used as divisors.
constexpr double kDegenerate = 2.220446049250313e-16;  // 2^-52

double Dot(const Vector3d& a, const Vector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3d Cross(const Vector3d& a, const Vector3d& b) {
  return Vector3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
double Length(const Vector3d& v) { return std::sqrt(Dot(v, v)); }

// Floor of a voxel coordinate, kept far outside every grid but inside int range
// so that line walks can still be set up.
int FloorCell(double v) {
  constexpr double kLimit = 1e9;
  // NaN is the one value that differs from itself. It is caught here because converting it to int
  // is undefined; the result lies outside the grid, where IsSolid reports empty.
  if (!(v == v)) return static_cast<int>(-kLimit);
  // Clamping comes before the cast, as an out-of-range double to int conversion is undefined. With
  // a limit of 1e9, the difference of two cells is at most 2e9, which still fits below 2147483647.
  return static_cast<int>(std::clamp(std::floor(v), -kLimit, kLimit));
}

}  // namespace

// The absolute value makes the sign of vectorA irrelevant. For vectorA (0,0,1) and size 2, v =
// (0,0,1) gives 2 and a horizontal v gives 0.
double SegmentNode::ProjectedSize(const Vector3d& v) const { return std::fabs(Dot(vectorA, v)) * size; }

bool SegmentNode::PointAlongDirectionAtHeight(double h, Vector3d& out) const {
  if (std::fabs(direction.z) < kDegenerate) return false;
  // t may be negative, so one direction serves both ends of the grid: from z = 5 with direction z
  // = -0.5, height 0 gives t = 10 and height 10 gives t = -10.
  const double t = (h - point.z) / direction.z;
  out = Vector3d(point.x + t * direction.x, point.y + t * direction.y, h);
  // A tiny z component can still push x or y to infinity. On this failure out has already been
  // written, unlike the early return above.
  return std::isfinite(out.x) && std::isfinite(out.y);
}

bool SegmentNode::IsCoaxialNear(const std::list<SegmentNode>& chain, const SegmentNode& node) {
  if (chain.empty()) return true;
  const SegmentNode& p = chain.back();
  // With the last node's direction turned onto Z, the x and y differences measure the distance
  // across the axis, and the distance along it drops out.
  const Matrix4d r = RotationBetweenVectors(p.direction, Vector3d(0, 0, 1));
  // Both sizes are projected on the last node's direction, not on the new node's own. Projected
  // sizes 1 and 1.5 give a limit of 2; a limit of 0 refuses even coinciding points.
  const double limit = (p.ProjectedSize(p.direction) + node.ProjectedSize(p.direction)) * 0.8;
  const Vector3d a = TransformPoint(r, p.point);
  const Vector3d b = TransformPoint(r, node.point);
  return limit > std::hypot(a.x - b.x, a.y - b.y);
}

// Returns a reference into the list, so changes made through it reach the chain. Refine and
// MarkDiscs skip empty chains before they call this, since front() on an empty list is undefined.
SegmentNode& FindFlaggedNode(SegmentChain& chain) {
  for (SegmentNode& n : chain) {
    if (n.flag) return n;
  }
  return chain.front();
}

ChainSummary SummarizeChain(const SegmentChain& chain, const Vector3d& up) {
  ChainSummary s;
  Vector3d dir(0, 0, 0), sum(0, 0, 0);
  for (const SegmentNode& n : chain) {
    // Turning directions to one side keeps opposite nodes from cancelling: (0,0,1) and (0,0,-1)
    // add up to (0,0,2). A direction exactly across up is negated too.
    dir += Dot(up, n.direction) > 0 ? n.direction : -n.direction;
    sum += n.point;
    s.largestSize = std::max(s.largestSize, n.size);
    s.largestAuxiliary = std::max(s.largestAuxiliary, n.auxiliary);
  }
  const double len = Length(dir);
  // A sum that has cancelled out is kept as it is instead of being divided by nearly zero, so the
  // direction is not of unit length in that case.
  s.direction = len < kDegenerate ? dir : dir / len;
  const double count = static_cast<double>(chain.size());
  s.centroid = sum / count;  // NaN for an empty chain, as callers expect
  // A chain of one node keeps the default distance of 1.0.
  if (chain.size() >= 2) s.endDistance = Length(chain.back().point - chain.front().point);
  return s;
}

bool ChainSummary::IsCoaxialNear(const ChainSummary& a, const ChainSummary& b) {
  // For unit directions 0.99 allows about 8 degrees. Opposite directions fail, so both summaries
  // should be built with the same up vector.
  if (Dot(a.direction, b.direction) < 0.99) return false;
  const Matrix4d r = RotationBetweenVectors(a.direction, Vector3d(0, 0, 1));
  const Vector3d pa = TransformPoint(r, a.centroid);
  const Vector3d pb = TransformPoint(r, b.centroid);
  const double dxy = std::hypot(pa.x - pb.x, pa.y - pb.y);
  // Largest sizes 1 and 1.5 accept centroids less than 2.75 apart across the axis.
  return (a.largestSize + b.largestSize) * 1.1 > dxy;
}

SdfCylinder MakeCylinder(const ChainSummary& summary, const Vector3d& centroid, double radius) {
  // The target is whichever of +Z and -Z lies on the direction's side, which keeps the turn to a
  // quarter circle at most.
  const double s = summary.direction.z > 0 ? 1.0 : -1.0;
  const Matrix4d r = RotationBetweenVectors(summary.direction, Vector3d(0, 0, s));
  // Subtracting the transformed origin leaves the rotated centroid without any translation the
  // matrix may hold.
  const Vector3d rc = TransformPoint(r, centroid) - TransformPoint(r, Vector3d(0, 0, 0));
  SdfCylinder c;
  for (int i = 0; i < 16; ++i) c.transform[i] = static_cast<float>(r.m[i]);
  // Entries 12 to 14 overwrite the translation copied by the loop, moving the centroid onto the
  // axis origin. The subtraction is done in double and narrowed afterwards.
  c.transform[12] = static_cast<float>(r.m[12] - rc.x);
  c.transform[13] = static_cast<float>(r.m[13] - rc.y);
  c.transform[14] = static_cast<float>(r.m[14] - rc.z);
  c.radius = static_cast<float>(radius);
  return c;
}

// Keeps plain pointers to the solid and the chains, so both must outlive this object. The solid is
// read at once and must not be null; its origin is copied.
LdniSegmentCheck::LdniSegmentCheck(const LDNI* ldni, const Vector3d& voxelSize, SegmentChainList* chains)
    : origin_(ldni->origin[0], ldni->origin[1], ldni->origin[2]), voxelSize_(voxelSize), ldni_(ldni), chains_(chains) {}

// This is the upper face of the top layer, so its cell is already outside: 100 layers of 0.5 from
// origin 0 give height 50 and cell 100, while the last layer is 99.
double LdniSegmentCheck::TopHeight() const { return origin_.z + ldni_->sizeZ * voxelSize_.z; }

LdniSegmentCheck::Cell LdniSegmentCheck::CellOf(const Vector3d& p) const {
  // Floor instead of truncation puts a point half a voxel before the origin in cell -1, not in
  // cell 0.
  return {FloorCell((p.x - origin_.x) / voxelSize_.x), FloorCell((p.y - origin_.y) / voxelSize_.y),
          FloorCell((p.z - origin_.z) / voxelSize_.z)};
}

bool LdniSegmentCheck::IsSolid(const LDNI& ldni, const Cell& c) {
  if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= ldni.sizeX || c[1] >= ldni.sizeY || c[2] >= ldni.sizeZ) return false;
  for (const LDNI::RangeElement* r = ldni.elements[static_cast<std::size_t>(c[0]) + static_cast<std::size_t>(c[1]) * ldni.sizeX];
       r; r = r->next) {
    // Runs include both ends and must be linked in rising order, because the first run that ends
    // at or above the layer decides. With runs 2-5 and 9-12, layer 7 skips the first and is empty
    // since 9 > 7.
    if (r->end >= c[2]) return r->start <= c[2];
  }
  return false;
}

bool LdniSegmentCheck::IsLineFree(const LDNI& ldni, const Cell& start, const Cell& end, Cell* blocking) const {
  const VoxelLine line(start[0], start[1], start[2]);
  bool free = true;
  // The walk stops at the first cell outside the grid (free) or the first solid one.
  line.Walk(end[0] - start[0], end[1] - start[1], end[2] - start[2], false, [&](const VoxelCell& c) {
    if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= ldni.sizeX || c[1] >= ldni.sizeY || c[2] >= ldni.sizeZ) {
      // A straight line that has left the box cannot enter it again, so the result stays free.
      return false;
    }
    if (IsSolid(ldni, {c[0], c[1], c[2]})) {
      free = false;
      // Written just when the line is blocked; otherwise the caller's value stays.
      if (blocking) *blocking = {c[0], c[1], c[2]};
      return false;
    }
    return true;
  });
  return free;
}

void LdniSegmentCheck::FindCandidates(const LDNI& ldni, SegmentChainList& chains, std::vector<SegmentChain*>& out) {
  out.clear();
  for (SegmentChain& chain : chains) {
    for (SegmentNode& node : chain) {
      Vector3d t;
      if (!node.PointAlongDirectionAtHeight(BottomHeight(), t)) continue;  // never reaches the bottom
      const Cell a = CellOf(node.point);
      const Cell c = CellOf(t);
      if (!IsLineFree(ldni, a, c, nullptr)) continue;
      // The first node that sees the bottom wins, and the break below keeps a chain from being
      // listed twice.
      node.flag = 1;
      node.verticalFree = IsLineFree(ldni, a, {a[0], a[1], c[2]}, nullptr) ? 1 : 0;
      // Points into the chain list, so that vector must not grow while the result is in use.
      out.push_back(&chain);
      break;
    }
  }
}

SegmentNode& LdniSegmentCheck::FindClearNode(const LDNI& ldni, SegmentChain& chain) const {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Cell c = CellOf(it->point);
    if (IsSolid(ldni, c)) continue;
    // Half the size in voxels along x: size 4 with 0.5 voxels gives 4.
    const double rf = it->size * 0.5 / voxelSize_.x;
    const int r = rf > 0 ? static_cast<int>(std::min(rf, 32767.0)) : 0;
    if (r <= 0) return *it;
    bool blocked = false;
    for (int i = 1; i <= r && !blocked; ++i) {
      // Probes four arms in the node's own layer, growing outwards, not the full disc between
      // them.
      blocked = IsSolid(ldni, {c[0] - i, c[1], c[2]}) || IsSolid(ldni, {c[0] + i, c[1], c[2]}) ||
                IsSolid(ldni, {c[0], c[1] - i, c[2]}) || IsSolid(ldni, {c[0], c[1] + i, c[2]});
    }
    if (!blocked) return *it;
  }
  // No node has room around it, so the candidate node stands in.
  return FindFlaggedNode(chain);
}

bool LdniSegmentCheck::TryCorrect(const LDNI& ldni, SegmentNode& w, Cell blocking) {
  const Vector3d original = w.direction;
  const Cell wc = CellOf(w.point);
  for (int attempt = 0; attempt < 3; ++attempt) {
    Vector3d n(0, 0, 0);
    for (int y = blocking[1] - 2; y <= blocking[1] + 2; ++y) {
      for (int x = blocking[0] - 2; x <= blocking[0] + 2; ++x) {
        if (x < 0 || y < 0 || x >= ldni.sizeX || y >= ldni.sizeY) continue;
        for (const LDNI::RangeElement* r = ldni.elements[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * ldni.sizeX];
             r; r = r->next) {
          // Takes the first run in the column that starts at or above the blocking layer; a run
          // that begins lower is passed over.
          if (r->start >= blocking[2]) {
            n += Vector3d(r->normalIn[0] / 127.0, r->normalIn[1] / 127.0, r->normalIn[2] / 127.0);
            break;
          }
        }
      }
    }
    const double len = Length(n);
    if (len >= kDegenerate) n = n / len;
    // For a unit n this removes the part of the direction along n, so the line slides along the
    // surface: n = (1,0,0) turns (0.1,0,0.99) into (0,0,0.99). If the normals cancel out, the
    // direction collapses to about zero and the height test below ends the attempts.
    w.direction = Cross(Cross(n, w.direction), n);
    Vector3d u, v;
    if (!w.PointAlongDirectionAtHeight(TopHeight(), u) || !w.PointAlongDirectionAtHeight(BottomHeight(), v)) break;
    Cell next = blocking;
    if (!IsLineFree(ldni, wc, CellOf(u), &next)) {
      // The next attempt gathers normals around the new obstacle and starts from the direction
      // already corrected.
      blocking = next;
      continue;
    }
    if (IsLineFree(ldni, wc, CellOf(v), nullptr)) return true;
  }
  // The node was changed in place, and Refine still summarises rejected chains by their
  // directions, so the old one has to come back.
  w.direction = original;
  return false;
}

void LdniSegmentCheck::Refine(const LDNI& ldni, std::vector<SegmentChain*>& chains, std::int32_t* acceptedCount) {
  std::vector<SegmentChain*> accepted, rejected;
  for (SegmentChain* chain : chains) {
    if (chain->empty()) {
      rejected.push_back(chain);
      continue;
    }
    SegmentNode& w = FindClearNode(ldni, *chain);
    SegmentNode& f = FindFlaggedNode(*chain);
    const Cell wc = CellOf(w.point);
    // The clear node may differ from the flagged one, whose way to the bottom was tested, so a
    // free line must join the two.
    if (!IsLineFree(ldni, wc, CellOf(f.point), nullptr)) {
      rejected.push_back(chain);
      continue;
    }
    Vector3d u;
    Cell blocking{0, 0, 0};
    if (!w.PointAlongDirectionAtHeight(TopHeight(), u)) {
      rejected.push_back(chain);
      continue;
    }
    // Blocked chains get a correction just when they are within about 11 degrees of vertical (|z|
    // > 0.98).
    if (IsLineFree(ldni, wc, CellOf(u), &blocking)) {
      accepted.push_back(chain);
    } else if (std::fabs(w.direction.z) > 0.98 && TryCorrect(ldni, w, blocking)) {
      accepted.push_back(chain);
    } else {
      rejected.push_back(chain);
    }
  }
  // Counted before the second pass, so chains brought back below are not included.
  if (acceptedCount) *acceptedCount = static_cast<std::int32_t>(accepted.size());
  const Vector3d up(0, 0, 1);
  std::vector<ChainSummary> references;
  references.reserve(accepted.size());
  // Summaries are taken after the corrections, so they hold the final directions.
  for (SegmentChain* c : accepted) references.push_back(SummarizeChain(*c, up));
  for (SegmentChain* r : rejected) {
    const ChainSummary s = SummarizeChain(*r, up);
    // An empty chain passes this size test, but its zero direction fails the coaxial test.
    if (!(s.largestSize <= 1.5)) continue;
    // References are not extended in this loop, so a chain brought back cannot bring back others.
    for (const ChainSummary& ref : references) {
      if (ChainSummary::IsCoaxialNear(s, ref)) {
        accepted.push_back(r);
        break;
      }
    }
  }
  chains = std::move(accepted);
}

void LdniSegmentCheck::MarkDiscs(Image& image, const std::vector<SegmentChain*>& chains) const {
  const int w = image.GetWidth(), h = image.GetHeight();
  if (w <= 0 || h <= 0 || image.GetData() == nullptr) return;
  for (SegmentChain* chain : chains) {
    if (chain->empty()) continue;
    const SegmentNode& q = FindFlaggedNode(*chain);
    Vector3d p = q.PointBelowAtHeight(BottomHeight());
    // With a free vertical the foot straight below is kept; otherwise p moves to where the node's
    // line meets the bottom.
    if (!q.verticalFree && !q.PointAlongDirectionAtHeight(BottomHeight(), p)) continue;
    const int px = FloorCell((p.x - origin_.x) / voxelSize_.x);
    const int py = FloorCell((p.y - origin_.y) / voxelSize_.y);
    // A projected size of 10 with 0.5 voxels gives radius 4. A radius of 0 still marks the foot
    // pixel.
    const double rf = q.ProjectedSize(Vector3d(0, 0, 1)) * 0.2 / voxelSize_.x;
    if (!(rf > -1.0)) continue;  // truncates to a negative radius (or is not a number)
    const int r = static_cast<int>(std::min(rf, 32767.0));
    for (int i = -r; i <= r; ++i) {
      for (int j = -r; j <= r; ++j) {
        // With r capped at 32767 the sum is at most 2147352578, which fits an int.
        if (i * i + j * j > r * r) continue;
        const long long x = static_cast<long long>(px) + j, y = static_cast<long long>(py) + i;
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        image.GetData()[static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * w] = 255;
      }
    }
  }
}

void LdniSegmentCheck::FindVisibleChains(std::vector<SegmentChain*>& out) {
  FindCandidates(*ldni_, *chains_, out);
  if (!out.empty()) Refine(*ldni_, out, nullptr);
}

void LdniSegmentCheck::Run(Image& image) {
  std::vector<SegmentChain*> found;
  FindVisibleChains(found);
  MarkDiscs(image, found);
}

void LdniSegmentCheck::BuildCylinders(LDNI& out, int layerCount, double minSize, double maxSize) const {
  std::vector<SdfCylinder> cylinders;
  const Vector3d up(0, 0, 1);
  for (const SegmentChain& chain : *chains_) {
    if (chain.empty()) continue;
    const ChainSummary s = SummarizeChain(chain, up);
    // Both size limits are inclusive.
    if (minSize <= s.largestSize && s.largestSize <= maxSize) cylinders.push_back(MakeCylinder(s, s.centroid, s.largestSize));
  }
  // Returning here leaves out untouched when no chain fits.
  if (cylinders.empty()) return;
  out.SetSize(ldni_->sizeX, ldni_->sizeY, ldni_->sizeZ);
  out.SetOffset(ldni_->offsetX, ldni_->offsetY, ldni_->offsetZ);
  for (int k = 0; k < 3; ++k) out.origin[k] = ldni_->origin[k];

  SdfToLdni<SdfCylinder> writer;
  // The writer holds a pointer to this local vector, which has to stay unchanged until Run
  // returns.
  writer.primitives = &cylinders;
  writer.lowestLayer = 0;
  // The layer range is inclusive: 50 layers run from 0 to 49.
  writer.highestLayer = layerCount - 1;
  writer.sizeX = out.sizeX;
  writer.sizeY = out.sizeY;
  for (int k = 0; k < 3; ++k) {
    writer.origin[k] = static_cast<float>(out.origin[k]);
    writer.voxelSize[k] = static_cast<float>(voxelSize_[k]);
  }
  writer.layerCount = layerCount;
  writer.columnHeight = static_cast<float>(layerCount * voxelSize_.z);
  writer.bottomHeight = static_cast<float>(origin_.z);
  writer.topHeight = static_cast<float>(origin_.z + layerCount * voxelSize_.z);
  // Pixels are sampled at their centres, half a voxel in from the grid origin.
  writer.firstPixelCentre[0] = static_cast<float>(origin_.x + voxelSize_.x / 2);
  writer.firstPixelCentre[1] = static_cast<float>(origin_.y + voxelSize_.y / 2);
  writer.march.hitDistance = static_cast<float>(voxelSize_.z / 2);
  writer.march.longestMarch = writer.columnHeight;
  writer.march.stepLimit = 100;
  writer.output = &out.elements;
  writer.Run();
}

}  // namespace core
