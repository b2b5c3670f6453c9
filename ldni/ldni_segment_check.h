// Tests chains of 3D points against an LDNI: which chains have a node from
// which a straight line along the node's direction runs through empty voxels
// to the bottom and the top of the grid; marks discs under such chains in a
// byte image, or writes cylinders along chains into an LDNI.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "core/base/vector.h"
#include "ldni/ldni.h"
#include "ldni/sdf_to_ldni.h"

namespace core {

class Image;

struct SegmentNode {
  Vector3d point;
  Vector3d vectorA;     // scales the size through |A . v|
  Vector3d direction;   // may be corrected by the refinement
  double size = 0.0;    // world units
  double auxiliary = 0.0;
  std::uint8_t flag = 0;          // the node chosen as candidate
  std::uint8_t verticalFree = 0;  // for that node: the vertical line below it is free

  double ProjectedSize(const Vector3d& v) const;
  // The point on the node's line at height h; false (point unchanged) for a
  // line that never reaches that height (horizontal direction).
  bool PointAlongDirectionAtHeight(double h, Vector3d& out) const;
  Vector3d PointBelowAtHeight(double h) const { return Vector3d(point.x, point.y, h); }

  // Whether `node` lies beside the last node of `chain` across that node's
  // direction, within 0.8 of their summed projected sizes; true for an empty
  // chain.
  static bool IsCoaxialNear(const std::list<SegmentNode>& chain, const SegmentNode& node);
};

using SegmentChain = std::list<SegmentNode>;
using SegmentChainList = std::vector<SegmentChain>;

// The first flagged node, else the first node (the chain must not be empty).
SegmentNode& FindFlaggedNode(SegmentChain& chain);

struct ChainSummary {
  Vector3d direction;  // node directions turned towards `up`, summed, normalised
  Vector3d centroid;
  double largestSize = 0.0;
  double endDistance = 1.0;
  double largestAuxiliary = 0.0;

  // Same axis (directions within 0.99) and side by side in the plane across it.
  static bool IsCoaxialNear(const ChainSummary& a, const ChainSummary& b);
};

ChainSummary SummarizeChain(const SegmentChain& chain, const Vector3d& up);
SdfCylinder MakeCylinder(const ChainSummary& summary, const Vector3d& centroid, double radius);

class LdniSegmentCheck {
 public:
  using Cell = std::array<int, 3>;

  LdniSegmentCheck(const LDNI* ldni, const Vector3d& voxelSize, SegmentChainList* chains);

  // Candidates and refinement, then discs under the accepted chains.
  void Run(Image& image);
  void FindVisibleChains(std::vector<SegmentChain*>& out);
  void FindCandidates(const LDNI& ldni, SegmentChainList& chains, std::vector<SegmentChain*>& out);
  void Refine(const LDNI& ldni, std::vector<SegmentChain*>& chains, std::int32_t* acceptedCount);
  bool IsLineFree(const LDNI& ldni, const Cell& start, const Cell& end, Cell* blocking) const;
  SegmentNode& FindClearNode(const LDNI& ldni, SegmentChain& chain) const;
  void MarkDiscs(Image& image, const std::vector<SegmentChain*>& chains) const;
  // Cylinders of the chains whose largest size lies in [minSize, maxSize],
  // into `out` on the checked LDNI's grid with `layerCount` layers marched.
  void BuildCylinders(LDNI& out, int layerCount, double minSize, double maxSize) const;

  // The cell of a world point: floor((p - origin) / voxel size) per axis,
  // clamped far outside any grid.
  Cell CellOf(const Vector3d& p) const;
  static bool IsSolid(const LDNI& ldni, const Cell& c);

 private:
  double BottomHeight() const { return origin_.z; }
  double TopHeight() const;
  bool TryCorrect(const LDNI& ldni, SegmentNode& node, Cell blocking);

  Vector3d origin_;
  Vector3d voxelSize_;
  const LDNI* ldni_;
  SegmentChainList* chains_;
};

}  // namespace core
