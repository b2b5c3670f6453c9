// printing::SupportArea: the automatic support point analysis of one part mesh.
//
// The record holds the analysis settings, the mesh under analysis with its
// vertical ray structures (a ray-cast tree or the face column grid), the
// intermediate products of the stages (trunk lists, region lists, per-face and
// per-edge bits) and the final candidate list `supportPoints`.
//
// Units: millimetres; angles in degrees measured from straight down (0, 0, -1)
// unless said otherwise. The record never owns the meshes or the ray-cast tree
// its pointers refer to. One thread configures and runs it; parallel stages read
// it from their bodies and write only into their own result slots.
//
// The stages live in one source file each (face labels, overhang faces,
// boundary edges, hanging edges, suspended surfaces, lowest points, vertical
// casts, filters, special edges, pipeline). The region samplers and the per-
// region support calculation, which the sampling and auto-point code builds
// on, are declared here too (region_sampling.cpp, region_samplers.cpp,
// region_support.cpp).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/vector.h"
#include "core/image/image.h"
#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"
#include "dental/support_excluder.h"
#include "ldni/gen_ldni_taa.h"

namespace printing {

using Point3 = core::_Vector3<double>;
using PointList = std::vector<Point3>;
using IndexList = std::vector<int>;

// Fixed region size limits shared by the region operations.
constexpr double MinRegionArea = 2.0;
constexpr int MinRegionFaceCount = 10;
// An edge is sharp when |n_a . n_b| of its two unit face normals is below this.
constexpr double SharpEdgeCosLimit = 0.15;

// One support point with its foot and direction, the element of `supportPoints`.
// `type` says which stage made it (0 lowest point, 1 hanging edge, 2 region, 3/6/7
// enhancement points of lowest-point / hanging-edge / suspended trunks, 5 surface
// and special-edge points). `keep` is the point flag of a surface point.
struct SupportCandidate {
  Point3 topPoint;
  Point3 footPoint;
  Point3 direction;
  int32_t type = 0;
  bool keep = false;
};

// acos clamped: 3.1415926535897 at or below -1, 0 at or above 1.
double SafeAcos(double x);
// Angle at `apex` between the directions to a and b, in radians.
double CornerAngle(const Point3& apex, const Point3& a, const Point3& b);

class SupportArea {
 public:
  // A local lowest point: one support position.
  struct SupportTrunk {
    Point3 topPoint;
    Point3 footPoint;
    Point3 direction;
    int32_t type = 0;
    IndexList faces;                // the faces the trunk stands for
    PointList enhancementPoints;    // reinforcing points around the trunk
    PointList enhancementFeet;      // foot of each enhancement point
    PointList enhancementDirections;
    IndexList enhancementFaces;     // faces the enhancement points must cover
    PointList extraPoints;          // copied with the trunk, filled by no stage
    double enhancementHeight = 0.0; // height of the enhancement neighbourhood
    double extraValue1 = 0.0;
    double extraValue2 = 0.0;       // lowest vertex z of the faces, or 1e6
  };

  // A hanging edge or a region: a row of support positions. The point, foot and
  // direction lists hold one entry per point once the trunk is projected.
  struct HangingEdgeSupportTrunk {
    PointList points;
    PointList feet;
    PointList directions;
    int32_t type = 0;
    IndexList faces;
    PointList enhancementPoints;
    PointList enhancementFeet;
    PointList enhancementDirections;
    IndexList enhancementFaces;
    PointList extraPoints;
    double enhancementHeight = 0.0;
    double extraValue1 = 0.0;
    double extraValue2 = 0.0;
  };

  // A suspended or auxiliary surface: as above plus one flag per point, which
  // becomes the `keep` flag of the point's candidate.
  struct SuspendedSurfaceSupportTrunk : HangingEdgeSupportTrunk {
    std::vector<bool> pointFlags;
  };

  SupportArea();
  ~SupportArea();
  SupportArea(const SupportArea&) = delete;
  SupportArea& operator=(const SupportArea&) = delete;

  // ---- Settings ----
  void SetCriticalAngle(double v) { criticalAngle = v; }
  double GetCriticalAngle() const { return criticalAngle; }
  void SetMaxNormalAngle(double v) { maxNormalAngle = v; }
  double GetMaxNormalAngle() const { return maxNormalAngle; }
  // Also sets the working copy `currentSupportSpacing`.
  void SetInternalSupportSpacing(double v) { internalSupportSpacing = currentSupportSpacing = v; }
  double GetInternalSupportSpacing() const { return internalSupportSpacing; }
  void SetBoundarySupportSpacing(double v) { boundarySupportSpacing = v; }
  double GetBoundarySupportSpacing() const { return boundarySupportSpacing; }
  void SetManualDriverParameter(double v) { manualDriverParameter = v; }
  double GetManualDriverParameter() const { return manualDriverParameter; }
  void SetCellSamplingOnly(bool v) { bCellSamplingOnly = v; }
  bool GetCellSamplingOnly() const { return bCellSamplingOnly; }
  // Spare settings: stored for the host, read by no operation.
  void SetSpareFlag1(bool v) { spareFlag1 = v; }
  bool GetSpareFlag1() const { return spareFlag1; }
  void SetSpareValue1(double v) { spareValue1 = v; }
  double GetSpareValue1() const { return spareValue1; }
  void SetSpareCount1(int v) { spareCount1 = v; }
  int GetSpareCount1() const { return spareCount1; }
  // Stores whether the value differs from 0.
  void SetSpareFlag2(double v) { spareFlag2 = v != 0.0; }
  bool GetSpareFlag2() const { return spareFlag2; }
  void SetSpareFlag3(bool v) { spareFlag3 = v; }
  bool GetSpareFlag3() const { return spareFlag3; }
  // Truncated toward zero like SetLayerCount.
  void SetSpareCount2(double v);
  int GetSpareCount2() const { return spareCount2; }
  void SetSpareCount3(int v) { spareCount3 = v; }
  int GetSpareCount3() const { return spareCount3; }
  double GetSpareTolerance() const { return spareTolerance; }
  void SetExcludeRegions(bool v) { bExcludeRegions = v; }
  bool GetExcludeRegions() const { return bExcludeRegions; }
  void SetHangingEdge(bool v) { bHangingEdge = v; }
  bool GetHangingEdge() const { return bHangingEdge; }
  void SetLocalLowestPoint(bool v) { bLocalLowestPoint = v; }
  bool GetLocalLowestPoint() const { return bLocalLowestPoint; }
  void SetLowestPointEnhancement(bool v) { bLowestPointEnhancement = v; }
  bool GetLowestPointEnhancement() const { return bLowestPointEnhancement; }
  void SetLocalLowerPointFace(bool v) { bLocalLowerPointFace = v; }
  bool GetLocalLowerPointFace() const { return bLocalLowerPointFace; }
  void SetLowestPointEnhancementHeight(double v) { lowestPointEnhancementHeight = v; }
  double GetLowestPointEnhancementHeight() const { return lowestPointEnhancementHeight; }
  void SetLowestPointEnhancementSpacing(double v) { lowestPointEnhancementSpacing = v; }
  double GetLowestPointEnhancementSpacing() const { return lowestPointEnhancementSpacing; }
  void SetBoundaryOffset(double v) { boundaryOffset = v; }
  double GetBoundaryOffset() const { return boundaryOffset; }
  void SetCurrentSupportSpacing(double v) { currentSupportSpacing = v; }
  double GetCurrentSupportSpacing() const { return currentSupportSpacing; }
  void SetEdgeRegionSpacing(double v) { edgeRegionSpacing = v; }
  double GetEdgeRegionSpacing() const { return edgeRegionSpacing; }
  void SetBoundaryEdge(bool v) { bBoundaryEdge = v; }
  bool GetBoundaryEdge() const { return bBoundaryEdge; }
  void SetBoundaryEdgeOffset(double v) { boundaryEdgeOffset = v; }
  void SetBoundaryEdgeAngle(double v) { boundaryEdgeAngle = v; }
  void SetConcentricCirclesNum(double v) { concentricCirclesNum = v; }
  // Copies the list, then repeats its last value until it holds at least
  // trunc(concentricCirclesNum) entries. An empty list stays empty.
  void SetCirclePointCounts(const std::vector<int>& counts);
  const std::vector<int>& GetCirclePointCounts() const { return circlePointCounts; }
  // 1: enhancement rings around trunks; any other value: a square grid.
  void SetCircleMode(int v) { circleMode = v; }
  void SetThinWallThickness(double v) { thinWallThickness = v; }
  void SetThinWallErosion(int v) { thinWallErosion = v; }
  void SetThinWallDilation(int v) { thinWallDilation = v; }
  void SetThinWallSupportSpacing(double v) { thinWallSupportSpacing = v; }
  void SetAuxiliaryFace(bool v) { bAuxiliaryFace = v; }
  bool GetAuxiliaryFace() const { return bAuxiliaryFace; }
  void SetIgnoreNoSupportFaces(bool v) { bIgnoreNoSupportFaces = v; }
  void SetEnhancedAreaFilterSpacing(double v) { enhancedAreaFilterSpacing = v; }
  double GetEnhancedAreaFilterSpacing() const { return enhancedAreaFilterSpacing; }
  void SetMinSupportLength(double v) { minSupportLength = v; }
  void SetHeightTolerance(double v) { heightTolerance = v; }
  double GetHeightTolerance() const { return heightTolerance; }
  void SetCosineTolerance(double v) { cosineTolerance = v; }
  double GetCosineTolerance() const { return cosineTolerance; }
  void SetParallelTimes(int v) { parallelTimes = v; }
  int GetParallelTimes() const { return parallelTimes; }
  void SetLayerThickness(double v) { layerThickness = v; }
  double GetLayerThickness() const { return layerThickness; }
  // Truncated toward zero (2.9 -> 2); a value outside the int range stores 0.
  void SetLayerCount(double v);
  int GetLayerCount() const { return layerCount; }
  void SetFilterType4Points(bool v) { bFilterType4Points = v; }
  void SetDistanceTolerance(double v) { distanceTolerance = v; }
  double GetDistanceTolerance() const { return distanceTolerance; }
  void SetMinAuxiliarySurfaceArea(double v) { minAuxiliarySurfaceArea = v; }
  double GetMinAuxiliarySurfaceArea() const { return minAuxiliarySurfaceArea; }
  void SetMinimumLowestPointSpacing(double v) { minimumLowestPointSpacing = v; }
  double GetMinimumLowestPointSpacing() const { return minimumLowestPointSpacing; }
  void SetSupportResolution(double v) { supportResolution = v; }
  double GetSupportResolution() const { return supportResolution; }
  void SetEnhancedAngle(double v) { enhancedAngle = v; }
  double GetEnhancedAngle() const { return enhancedAngle; }
  // Truncated toward zero like SetLayerCount.
  void SetMaxIterations(double v);
  void SetKdtreeIntersect(bool v) { kdtreeIntersect = v; }
  bool GetKdtreeIntersect() const { return kdtreeIntersect; }
  void SetInternalFilterRatio(double v) { internalFilterRatio = v; }
  void SetSimpleMode(bool v) { bSimpleMode = v; }
  void SetLargeRegionArea(double v) { largeRegionArea = v; }
  // Debug geometry dumps: off by default. `folder` ends with "/"; face dumps go
  // into its "Face/" subfolder. Nothing creates the folders.
  void SetDebugDump(bool on, const std::string& folder) {
    bDebugDump = on;
    debugFolder = folder;
  }
  bool GetDebugDump() const { return bDebugDump; }

  // ---- Mesh, part meshes, input lists ----
  // Stores the pointer and rebuilds `noSupportFaceFlags` (one bit per face) from
  // `noSupportFaces`; indices outside [0, face count) are skipped.
  void SetMesh(core::Mesh* m);
  core::Mesh* GetMesh() const { return mesh; }
  void SetPartMesh(core::Mesh* m) { partMesh = m; }
  core::Mesh* GetPartMesh() const { return partMesh; }
  void SetPartMesh2(core::Mesh* m) { partMesh2 = m; }
  core::Mesh* GetPartMesh2() const { return partMesh2; }
  void SetPartMeshes(const std::vector<core::Mesh>& v) { if (&v != &partMeshes) partMeshes = v; }
  void SetPartMeshes2(const std::vector<core::Mesh>& v) { if (&v != &partMeshes2) partMeshes2 = v; }
  std::vector<core::Mesh>& GetPartMeshes() { return partMeshes; }
  std::vector<core::Mesh>& GetPartMeshes2() { return partMeshes2; }
  // Takes effect at the next SetMesh.
  void SetNoSupportFaces(const std::vector<int>& faces) { if (&faces != &noSupportFaces) noSupportFaces = faces; }

  // Result and work lists (read by the driver and by tests).
  std::vector<SupportCandidate>& GetSupportPoints() { return supportPoints; }
  std::vector<SupportTrunk>& GetLowestPointTrunks() { return lowestPointTrunks; }
  std::vector<HangingEdgeSupportTrunk>& GetHangingEdgeTrunks() { return hangingEdgeTrunks; }
  std::vector<SuspendedSurfaceSupportTrunk>& GetSuspendedSurfaceTrunks() { return suspendedSurfaceTrunks; }
  std::vector<SuspendedSurfaceSupportTrunk>& GetEnhancementTrunks() { return enhancementTrunks; }
  const std::vector<int>& GetLowestPoints() const { return lowestPoints; }
  const std::vector<std::vector<int>>& GetSuspendedRegions() const { return suspendedRegions; }
  const std::vector<core::Mesh::Edge>& GetBoundaryEdges() const { return boundaryEdges; }
  const std::vector<int>& GetHangingEdges() const { return hangingEdges; }
  const std::vector<int>& GetNoSupportFaces() const { return noSupportFaces; }
  const std::vector<bool>& GetNoSupportFaceFlags() const { return noSupportFaceFlags; }
  const std::vector<bool>& GetBoundaryEdgeFlags() const { return boundaryEdgeFlags; }
  core::MeshRayTree* GetRayTree() const { return rayTree; }
  void SetRayTree(core::MeshRayTree* tree) { rayTree = tree; }
  core::VoxelGrayShell& GetColumnGrid() { return ldni; }

  // Empties the per-part state: candidates, the four trunk lists, the lowest
  // points, suspended regions, boundary and hanging edges, the no-support face
  // list and both bit vectors; clears the ray-cast tree and drops the pointer.
  void ClearResults();
  // Destroys the trunk containers and frees their storage and the candidates'.
  void ClearTrunks();

  // ---- Pipeline ----
  void SupportAreaPipeline(core::MeshRayTree* tree);
  void CalculateMaximumNormalDirection(double limitAngle);
  void FilterHighVertices();
  void MergeSupportClassification();
  void GenerateCoarseLDNI();
  void ProcessManualSupportPoints(core::MeshRayTree* tree, const PointList& points);
  void FindSpecialEdges();
  void FindSpecialEdgesSequential();
  void DebugWriteDownFacingFaces();
  static bool IsAngleBeyond(const Point3& a, const Point3& b, double limit);
  void FlagBoundaryEdges();
  bool IsSupportedBelow(Point3& p);
  // Projection launchers: each runs its enhancement point projection over the
  // trunks of the list and writes the projected trunks back in place.
  void LowestPointProjection(std::vector<SupportTrunk>& trunks);
  void HangingEdgeProjection(std::vector<HangingEdgeSupportTrunk>& trunks);
  void SuspendedSurfaceProjection(std::vector<SuspendedSurfaceSupportTrunk>& trunks);
  // Finishes the enhancement points of one trunk: moves each onto the nearest
  // down-facing enhancement face above it (trunk types 0 to 2), drops points
  // near a boundary edge or without support length, and finds their feet. The
  // three lists end in step; a trunk without enhancement faces loses them all.
  void ProjectEnhancementPoints(int type, double adjacentHeight, PointList& points, PointList& feet,
                                PointList& normals, const IndexList& enhancementFaces) const;

  // ---- Face labels and small regions ----
  void ResetFaceLabels();
  void CollectSmallOverhangRegions(std::vector<std::vector<int>>& regions) const;
  static int FindNextUnvisitedFace(int start, const std::vector<char>& flags);
  void MarkSharpEdges(std::vector<bool>& edgeMarks) const;
  void CollectSmallSharpRegions(const std::vector<bool>& edgeMarks,
                                std::vector<std::vector<int>>& regions) const;
  void RemoveSmallSharpRegions(core::Mesh& target) const;

  // ---- Overhang faces and connected edges ----
  bool IsOverhangFace(const std::vector<int32_t>& labels, const PointList& normals, int face,
                      double angle) const;
  void FindOverhangFaces(core::Mesh& target, std::vector<int>& overhangFaces) const;
  void FindConnectedEdges(const std::vector<core::Mesh::Edge>& edges, const IndexList& edgeIndices,
                          std::vector<core::Mesh::Edge>& mergedEdges,
                          std::vector<IndexList>& faceLists) const;
  void MergeParallelEdgesPairwise(std::vector<core::Mesh::Edge>& edges,
                                  std::vector<core::Mesh::Edge>& result,
                                  std::vector<IndexList>& faceLists) const;
  void DebugMergeParallelEdges(std::vector<core::Mesh::Edge>& edges,
                               std::vector<core::Mesh::Edge>& result,
                               std::vector<IndexList>& faceLists) const;

  // ---- Local lowest faces ----
  // Rings of support points over a face region's projection (pixel size p),
  // each lifted to the region face above it and stood on the surface below.
  void LocalLowestFaces(const IndexList& faces, PointList& out, bool fixedSpacing, bool enhancementSpacing,
                        double p);
  void FindLocalLowestFaceRegions(double pixelSize);
  void FindStraightDownRegions(std::vector<IndexList>& regions);
  void FlatRunSupportPoints(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                            std::vector<PointList>& directions, std::vector<IndexList>& faceLists) const;

  // ---- Manual points, skeleton filters, region image cut ----
  // Hand-placed points within 0.3 of the part along an axis become type-5
  // lowest-point trunks standing on the first upward surface below.
  void SupportPointLower(const PointList& points);
  void FilterSkeletonPointsBySideProbes();
  void FilterSkeletonLinePoints();
  bool IsNearLowerWall(const Point3& p, double r) const;
  double PointFaceDistance(const Point3& p, int face) const;
  bool RayHitsFace(int face, const Point3& origin, const Point3& direction, double& t) const;
  void FaceRingNeighbourhood(int face, int n, IndexList& out) const;
  // Clears the label image's pixels on and within boundaryEdgeOffset of the
  // flagged boundary edges met by the region's faces. The image covers the
  // box (minimum corner first) at `cell`; without a cell, supportResolution.
  void CutRegionImageAlongBoundaryEdges(core::Image& label, const Point3& boxMin, const Point3& boxMax,
                                        const IndexList& faces, double cell) const;
  void CutRegionImageAlongBoundaryEdges(core::Image& label, const Point3& boxMin, const Point3& boxMax,
                                        const IndexList& faces) const;

  // ---- Circle and ring point placement ----
  void PointsAroundCircleCenter(const core::Mesh& target, PointList& points, PointList& directions,
                                const IndexList& centreFaces, const Point3& centre, double d, double reach) const;
  void CentreAndRingPoints(const core::Mesh& target, PointList& points, const IndexList& centreFaces,
                           const Point3& centre, double c, double reach) const;
  void AddTrunkEnhancementPoints(const PointList& existing, double s);
  static void CollectFaceRings(const core::Mesh& target, IndexList& out, int start, int n, int k);
  static void MarkFaceRings(const core::Mesh& target, int start, int k, std::vector<int>& flags);
  static double TriangleArea(const Point3& p1, const Point3& p2, const Point3& p3);
  static double FaceArea(const core::Mesh& target, int face);
  // Distance from p to segment ab, single precision; 100 when the foot falls
  // exactly on an end or the segment has no length. flatten zeroes the z's.
  static double PointSegmentDistance(Point3& p, Point3& a, Point3& b, int flatten);
  // Keeps the points whose line along `direction` crosses a listed face at a
  // line parameter of at most `distance` (either face side), in their order.
  // The first form compacts the list in place; the second builds the kept
  // list aside and then replaces the input with it. Same result.
  static void KeepPointsHittingFaces(const core::Mesh& target, PointList& points, const IndexList& faces,
                                     const Point3& direction, double distance);
  static void KeepPointsHittingFacesByCopy(const core::Mesh& target, PointList& points, const IndexList& faces,
                                           const Point3& direction, double distance);

  // ---- Edge point sampling, edge trunks, sphere shells and fences ----
  void SampleEdgePoints(const IndexList& edges, PointList& out) const;
  // trimMode: 1 trims the start by the boundary offset, 2 the end, 3 both.
  void BuildEdgeTrunks(const std::vector<core::Mesh::Edge>& edges, int trimMode,
                       const std::vector<IndexList>& faceLists);
  bool SphereFaceIntersection(int face, const Point3& centre, PointList& out, double r) const;
  void SampleSphereShells(const Point3& centre, const IndexList& faces, PointList& out) const;
  void FenceAroundSegment(const PointList& edgePoints, int k, PointList& out) const;
  bool LiftFencePoints(const PointList& edgePoints, const IndexList& faces, PointList& fence, double anchor) const;
  void SampleEdgeFences(const PointList& edgePoints, const IndexList& faces, PointList& out) const;

  // ---- Face regions and local lowest tests ----
  void SplitFaceComponents(const core::Mesh& target, std::vector<IndexList>& faceLists,
                           std::vector<IndexList>& vertexLists) const;
  void SplitOverhangRegions(const core::Mesh& target, std::vector<IndexList>& faceLists,
                            std::vector<IndexList>& vertexLists) const;
  bool IsLocalLowestFace(int face) const;
  bool CollectLowestFaceRegion(int face, std::vector<bool>& taken, IndexList& region) const;
  bool CollectLowestFaceRegion2(int face, std::vector<bool>& taken, IndexList& region) const;
  bool IsLocalLowestVertex(int vertex) const;
  void MoveVerticesOffLayerBoundaries();

  // ---- Boundary edges ----
  void FindBoundaryEdges();

  // ---- Enhancement face neighbourhoods ----
  bool CollectFacesNearPoint(const Point3& point, const IndexList& starts, int layers,
                             IndexList& result) const;
  bool FacesWithinHeight(IndexList& starts, int layers, IndexList& result) const;
  void EnhancementAdjacentFaces(SupportTrunk& trunk) const;
  void EnhancementAdjacentFacesByAngle(HangingEdgeSupportTrunk& trunk) const;
  void EnhancementHeightFaces(IndexList& starts, IndexList& result, double& height) const;
  void CollectFacesWithinRadiusOfPoints(const PointList& points, const IndexList& starts,
                                        IndexList& result) const;
  void CollectFacesWithinRadius(const Point3& point, const IndexList& starts, IndexList& result) const;

  // ---- Boundary point sampling ----
  // (box, outline points, faces, output, cell size (0: support resolution),
  // optional label image). Without an image the box is rebuilt from the points.
  void SampleBoundaryPoints(core::BoundingBox& box, const PointList& points, const IndexList& faces,
                            PointList& out, double cell, core::Image* image) const;
  void SampleOverhangBoundary(const Point3& centre, const IndexList& faces, PointList& out) const;
  // Chains of traced boundary pixels into model points at pick spacing d
  // (pixel (px, py) -> (box.min.x + px * cell, box.min.y + py * cell, 0)).
  void SampleBoundaryChain(const core::BoundingBox& box, const std::vector<std::vector<int64_t>>& chains,
                           PointList& out, int debug, double d, double cell) const;
  int SampleBoundaryChain2(const core::BoundingBox& box, const std::vector<std::vector<int64_t>>& chains,
                           PointList& out, int debug, double d, double cell) const;

  // ---- Loop offsetting and resampling ----
  // Grows (inward 0) or shrinks a closed loop in xy by `distance`; z of the first point.
  void OffsetLoopXY(PointList& loop, int inward, double distance) const;
  static void ResampleLoop(PointList& loop, double spacing);
  static void ResampleBoundaryChain(const std::vector<PointList>& chains, std::vector<PointList>& picked,
                                    double d);
  static PointList SampleBSplineCurve(const PointList& control, IndexList& first, IndexList& second, bool closed,
                                      double step);

  // ---- Boundary pixel tracing ----
  // Packed pixel: column in the low 32 bits, row in the high 32 bits.
  static void TraceBoundaryPixels(core::Image& image, std::vector<std::vector<int64_t>>& chains);
  static int TraceBoundaryPixels2(core::Image& image, std::vector<std::vector<int64_t>>& chains);
  static bool IsBoundaryPixel(const core::Image& image, int32_t x, int32_t y);

  // ---- Local lowest points ----
  void MarkLowestPoint();
  void FindLocalLowestPoints(IndexList& points, std::vector<IndexList>& faceLists) const;

  // ---- Hanging edges ----
  void CalculateEdgeSurface(PointList& endPoints);
  // The stage on the calling thread: every edge in ascending order, short
  // ones included; logs "Edge = " and the chain count as well.
  void FindLocalLowestEdge(PointList& endPoints);
  // The per-edge candidate test that precedes FilterLowestEdge.
  bool IsHangingEdgeCandidate(int edge) const;
  bool FilterLowestEdge(const core::Mesh::Edge& edge, core::FlatLists::View faces, int layers,
                        IndexList& result) const;
  // Hanging edges between neighbouring faces of each region (labels other
  // than 1, both end vertices lowest among their neighbours, elevation below
  // the critical angle), sampled at the boundary support spacing with the
  // direction straight down. One point list and one direction list per
  // region; the edges found in earlier regions are sampled again in later ones.
  void SampleRegionLowestEdges(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                               std::vector<PointList>& directions) const;

  // ---- Suspended surfaces ----
  void MarkSuspendedFace();
  void FindSuspendedRegions(std::vector<IndexList>& regions) const;

  // ---- Vertical casts and projections ----
  // direction 0 casts down (hits closer than 0.01 ignored), any other value up
  // (hits up to 0.001 behind the start accepted). Each face is listed once.
  bool CastVerticalRay(int direction, const Point3& p, PointList& hits, IndexList& faces) const;
  bool CastVerticalRayGrid(int direction, const Point3& p, PointList& hits, IndexList& faces) const;
  // Tree or grid by `kdtreeIntersect`.
  bool CastVertical(int direction, const Point3& p, PointList& hits, IndexList& faces) const;
  bool ProjectPointDown(bool search, const Point3& p, PointList& hits, IndexList& faces,
                        const IndexList& faceList) const;
  bool ProjectPointDownGrid(bool search, const Point3& p, PointList& hits, IndexList& faces,
                            const IndexList& faceList) const;
  bool FindListedFaceAbove(const Point3& p, PointList& hits, IndexList& faces,
                           const IndexList& faceList, int& index) const;
  bool ProjectLowestPointTrunk(SupportTrunk& trunk) const;
  bool ProjectHangingEdgeTrunk(HangingEdgeSupportTrunk& trunk) const;
  bool ProjectSuspendedSurfaceTrunk(SuspendedSurfaceSupportTrunk& trunk, bool straightDown) const;
  void CollectRegionLowestVertices(const std::vector<IndexList>& groups, std::vector<PointList>& points,
                                   std::vector<PointList>& directions,
                                   std::vector<IndexList>& vertices) const;
  void MarkRegionLowestPoints(const std::vector<IndexList>& groups);

  // ---- Filters ----
  void FilterLowestPoints();
  // The lowest-point spacing spaces lowest points, not regions: after the
  // filters, support points are added on the downward faces until no sampled
  // point of them lies farther than the largest of the internal and boundary
  // spacings from a support point.
  void FillSparseRegions();
  // Points on the faces `carries` accepts (within `box` in x and y) that
  // bring every sampled point of them within `reach` of a point of `existing`
  // or of an earlier added point. A point goes to the place at least the
  // boundary offset inside the faces that is nearest to the sample it
  // covers, where there is one. `added` gets the points, `addedNormals`
  // their face normals.
  void FillSparseUnderside(const core::BoundingBox& box, const std::function<bool(int)>& carries, double reach,
                           const PointList& existing, PointList& added, PointList& addedNormals) const;
  void FilterSmallVertices();
  void FilterAllVertices();
  void SpacingFilterCandidates(const std::vector<SupportCandidate>& reference,
                               std::vector<SupportCandidate>& target, int flagCheck,
                               double threshold) const;
  void SpacingFilterCandidatesByType(std::vector<SupportCandidate>& list, int removeLater,
                                     double ratio) const;
  void ThinPointsBySpacing(PointList& points, double ratio) const;
  static void ThinPointsByDistance(PointList& points, double distance);
  // Distances from p, sorted ascending with the hits; equal neighbours reduced.
  static void DistancesToPoints(const Point3& p, PointList& hits, IndexList& faces,
                                std::vector<double>& distances);
  void ThinEnhancementCandidates();
  void ThinCandidatesAroundMain();
  void ThinTrunksOfType(int type);
  void ThinEdgeAndFaceTrunks();
  void FilterTrunksByLayerFloor(int type);
  static void SortIndicesAndClearBits(IndexList& indices, std::vector<bool>& bits);
  static void SortDistancesWithIndices(std::vector<double>& distances, IndexList& indices);
  static void SortUniqueIndices(IndexList& indices);

  // ---- Debug dumps (write only while the debug dump switch is set) ----
  void DebugWritePointList(const PointList& points, const std::string& name) const;
  void DebugWritePoints(const PointList& points, const std::string& name) const;
  void DebugWritePointLists(const std::vector<PointList>& lists, const std::string& name) const;
  // One closed globe of diameter `size` per point, all in one mesh under
  // Face/<name>.stl; each point also rewrites the point dump "SpherePoint"
  // with its six plan circle points.
  void DebugWritePointGlobes(const PointList& points, const std::string& name, double size) const;
  static void BuildPointGlobes(const PointList& points, double size, core::Mesh& out);
  void DebugWriteFaceMesh(const std::vector<bool>& faceBits, const std::string& name) const;
  void DebugWriteFaces(const IndexList& faces, const std::string& name) const;
  void DebugWriteFaceList(const IndexList& faces, const std::string& name) const;
  void DebugWriteFaceRegions(const IndexList& faces, const std::string& name) const;

  // ---- Sampling and auto-point operations ----
  // Declared here so that the pipeline and the bodies can call them
  // (region_sampling.cpp, region_samplers.cpp, region_support.cpp).
  // Removes the lowest-point trunks whose top point an excluder of the
  // analysed mesh reports (oriented boxes of its small features); two log
  // lines. The candidates are not touched. The overload takes the excluders
  // given; std::bad_cast when the first is not an oriented-box excluder.
  void FilterByExcluders();
  void FilterByExcluders(const ExcluderList& excluders);
  void DumpProjectionImages(const core::Image& image, const std::vector<std::vector<int64_t>>& chains, int step,
                            const std::string& name) const;
  void DumpProjectionImages2(const core::Image& image, const std::vector<std::vector<int64_t>>& chains, int step,
                             const std::string& name) const;
  // Runs the per-region calculation over every auxiliary region and appends
  // one trunk per region to enhancementTrunks.
  void MarkAuxiliaryFace();
  // Edge-connected regions of unmarked overhang faces, in order of their
  // lowest face, each in breadth-first order; appended to `regions`.
  void FindAuxiliaryRegions(std::vector<IndexList>& regions) const;
  void WholeModelThinWallSampling(double pixelSize);
  void WholeModelOverhangSampling(double pixelSize);
  // Appends one list: the faces of every edge-connected overhang region whose
  // total face area is below MinRegionArea.
  void CollectRegionVertices(std::vector<IndexList>& out) const;

  // ---- Region boundary rings ----
  // One ring of the region walk: true when `label` had no boundary pixel (the
  // chains then follow the skeleton of a copy of `previousLabel`).
  // thinnedPrevious, when given, returns previousLabel thinned (the same
  // image either way; it lets a caller have the thinning made ahead); the
  // function then leaves previousLabel as it is.
  bool SampleRegionBoundary(double originX, double originY, core::Image& label, core::Image& previousLabel,
                            std::vector<std::vector<int64_t>>& chains, double steps, double cellSize,
                            const std::function<const core::Image&()>* thinnedPrevious = nullptr) const;
  bool SampleRegionBoundary2(core::Image& label, std::vector<std::vector<int64_t>>& chains) const;
  // Open chains lose n pixels at each end (a chain of at most 2n pixels keeps
  // its middle pixel); chains whose ends touch are closed and stay whole.
  static void TrimOpenPixelChains(std::vector<std::vector<int64_t>>& chains, int n, bool enabled);

  // ---- Boundary chain tracing of label images ----
  void TraceBoundaryChains(const core::Image& label, std::vector<std::vector<int64_t>>& chains) const;
  // The same chains; the further arguments describe samples along the chains
  // and are not read.
  void TraceBoundaryChains(const core::Image& label, std::vector<std::vector<int64_t>>& chains, double originX,
                           double originY, const std::vector<PointList>& samples, int step, double pixelSize) const;
  void CleanAndTraceBoundaryChains(core::Image& label, std::vector<std::vector<int64_t>>& chains) const;
  static void ClassifyBoundaryPixels(const core::Image& label, std::vector<int64_t>& boundary, bool fourNeighbour,
                                     std::vector<int64_t>* inside);
  void DumpBoundaryChainImage(const core::Image& label, const std::vector<int64_t>& chain,
                              const std::string& name) const;

  // ---- Point sets ----
  // Bridson's Poisson disk sampling of [0, W] x [0, H] at minimum distance r
  // with k attempts per active point; the same points on every call.
  static PointList PoissonDiskSampling(int k, double W, double H, double r);
  static bool IsValidPoissonSample(const Point3& c, const std::vector<std::vector<int32_t>>& grid,
                                   const PointList& samples, double W, double H, double r, double cell);
  static bool IsCloserThan(const Point3& a, const Point3& b, double r);
  // One mean point per occupied cell of an (nx, ny, nz) grid over the points'
  // box, appended in key order; `pairs` holds (point index, key) per point.
  static void VoxelGridAverage(const int divisions[3], const PointList& points, PointList& out,
                               std::vector<std::pair<int32_t, int32_t>>& pairs);
  void ComponentLatticePoints(const IndexList& faces, std::vector<PointList>& points,
                              std::vector<PointList>& normals, double gap) const;
  static void ResamplePolyline(const PointList& polyline, std::vector<PointList>& out, double spacing);

  // ---- Lowest feature projection points and lowering ----
  void SpecialProjectionPoints(const std::vector<IndexList>& vertexLists, const std::vector<IndexList>& faceLists,
                               std::vector<PointList>& points, std::vector<PointList>& normals) const;
  void SmallRegionProjectionPoints(const std::vector<IndexList>& clusters, const std::vector<IndexList>& faceLists,
                                   std::vector<PointList>& points, std::vector<PointList>& normals) const;
  void LowerSupportPoints(const PointList& existing);
  void LowerTrunkPoints(std::vector<double>& heights, bool lowerOwnPoint);
  void LowerCenterPoints(const std::vector<PointList>& centres, const std::vector<PointList>& directions,
                         PointList& points, PointList& feet, PointList& outDirections, bool liftToSurface) const;
  // ---- Region samplers ----
  // Rings walked inwards over the projection of `faces` (pixel size cellSize),
  // lifted onto the faces; one SupportTrunk per lifted point with a foot
  // (type 2 in region mode, else 4 with altType, 5 without). Points already in
  // `points` are lifted too.
  void SampleRegionRingTrunks(const IndexList& faces, PointList& points, std::vector<SupportTrunk>& trunks,
                              bool thinWall, bool regionMode, double cellSize, bool altType) const;
  // Skeleton points, then rings, over the projection of the overhang faces
  // (z = 0); `points` is replaced.
  void SampleOverhangRings(PointList& points, double cellSize) const;
  // The same over every face of `target`.
  void SampleSilhouetteRings(core::Mesh& target, PointList& points, double cellSize) const;
  // Lattice (unless cell sampling only) plus the centroid of every silhouette
  // cell without a lattice point, z = 0. A part narrower than twice the
  // boundary offset sets the record's `boundaryOffset` to 0 and is sampled
  // without inset; the mesh form insets by half `manualDriverParameter` more
  // and drops the inset for that call only.
  void SampleSilhouetteCells(PointList& points, double cellSize);
  void SampleMeshSilhouetteCells(core::Mesh& target, PointList& points, double cellSize) const;
  // Cell centroids of the closed thin down-facing wall regions, lifted onto
  // the regions: hit, the surface below it and (0, 0, -1) per hit. Both this
  // and the rendering set `boundaryOffset` to 0 for a narrow part as above
  // (the rendering only when `thinWallThickness` is not 0).
  void SampleThinWallCells(PointList& hits, PointList& lowerPoints, PointList& directions);
  // The region images of the same regions, written as debug images only.
  void RenderThinWallRegions();
  // Per vertex region: one point list (z = 0, or the vertex heights for the
  // voxel centroids) and as many zero normals.
  void SampleRegionLattice(const std::vector<IndexList>& regions, std::vector<PointList>& points,
                           std::vector<PointList>& normals, bool singleSpacing) const;
  void SampleRegionPoissonDisk(const std::vector<IndexList>& regions, int attempts, std::vector<PointList>& points,
                               std::vector<PointList>& normals, double radius) const;
  void SampleRegionVoxelCentroids(const std::vector<IndexList>& regions, const int divisions[3],
                                  std::vector<PointList>& points, std::vector<PointList>& normals) const;
  // One point per silhouette piece cut by cell outlines around the lattice
  // ring points (z = 0), appended.
  void SampleOutlineProjectionCells(PointList& points, double cellSize) const;

  // ---- Enhancement points over the band just above a feature ----
  // A lowest point (vertex) or a suspended region: the down-facing faces of
  // the 0.5 band above it, projected, thinned to a skeleton, sampled at the
  // internal spacing and lifted onto the band; one type-5 trunk. `scratch`
  // receives the band. The first two append to enhancementTrunks; the trunk
  // forms fill `out` (untouched when the band is empty) and test faces
  // against criticalAngle instead of 90 degrees.
  void CalculateEnhancementPoints(int vertex, core::Mesh& scratch);
  void CalculateEnhancementPoints2(const IndexList& region, core::Mesh& scratch);
  void EnhancementPointsForTrunk(int vertex, core::Mesh& scratch, SuspendedSurfaceSupportTrunk& out) const;
  void EnhancementPointsForTrunk2(const IndexList& region, core::Mesh& scratch,
                                  SuspendedSurfaceSupportTrunk& out) const;
  // Over every lowest point, then every suspended region; the sequential and
  // the parallel driver append the same trunks.
  void GenerateEnhancementPoints();
  void ParallelGenerateEnhancementPoints();
  // Appends the edge-connected regions of unmarked faces that are degenerate,
  // tiny, or face down and are level within 0.2.
  void CalculateSpecialSurface(std::vector<IndexList>& regions) const;

  void MergeCenterPoints(const std::vector<PointList>& first, const std::vector<PointList>& firstDirections,
                         const std::vector<PointList>& second, const std::vector<PointList>& secondDirections,
                         PointList& points, PointList& directions) const;
  // The support of one face region (kind 1 suspended surface, 0 auxiliary):
  // no point, one point near the middle of its accepted faces, or the full
  // ring calculation. regionCount is the size of the caller's region list
  // (many small suspended regions take the single-point shortcut).
  SuspendedSurfaceSupportTrunk CalculateRegionSupport(const IndexList& region, int kind,
                                                      std::size_t regionCount = 0) const;
  // Rings sampled inward from the region's projected outline, lifted onto its
  // underside and projected down; fills `trunk` (left unchanged when no point
  // survives). Every sampled ring point is appended to `ringPoints`.
  // `boundaryEdges` (mesh edge indices) makes the first inset
  // edgeRegionSpacing - boundaryOffset, samples the first inner ring at the
  // boundary spacing and drops lifted points near those edges;
  // `alternateSpacing` uses one spacing of 2.0 for every ring. With the
  // boundary edge switch on, pixels near marked boundary edges take no ring.
  void CalculateRegionSupportPoints(const IndexList& region, PointList& ringPoints,
                                    SuspendedSurfaceSupportTrunk& trunk, const IndexList& boundaryEdges,
                                    bool alternateSpacing, double pixelSize, bool suspended) const;
  void CalculateRegionSupportPoints(const IndexList& region, PointList& ringPoints,
                                    SuspendedSurfaceSupportTrunk& trunk, double pixelSize, bool suspended) const {
    CalculateRegionSupportPoints(region, ringPoints, trunk, {}, false, pixelSize, suspended);
  }
  // Distance from p to the segment of mesh edge e (single precision); the
  // exact end distance where the foot falls on an end.
  double DistanceToEdge(const Point3& p, int e) const;

 private:
  // The shared enhancement point body: false (out untouched) for an empty band.
  bool BandEnhancementPoints(const IndexList* region, int vertex, core::Mesh& scratch, bool criticalTest,
                             SuspendedSurfaceSupportTrunk& out) const;
  void WritePointMesh(const std::vector<const PointList*>& lists, const std::string& path) const;
  void WriteFaceSubset(const std::vector<bool>& keep, const std::string& path) const;
  // The hanging edge stage after its edge decision: face marking, chains,
  // trunks and end points. `start` is the clock reading the two time lines
  // count from; with `singleReading` both count from it and "Edge = " follows.
  void CompleteHangingEdges(const std::vector<core::Mesh::Edge>& edges, const IndexList& indices,
                            std::vector<IndexList>& faceLists, PointList& endPoints, std::clock_t start,
                            bool singleReading);

  // Settings (declaration order of the record).
  double criticalAngle = 60.0;
  double maxNormalAngle = 60.0;
  double internalSupportSpacing = 4.0;
  double boundarySupportSpacing = 2.0;
  double manualDriverParameter = 0.0;
  bool bCellSamplingOnly = true;
  bool spareFlag1 = false;
  bool bExcludeRegions = false;
  bool bHangingEdge = true;
  bool bLocalLowestPoint = true;
  bool bLowestPointEnhancement = true;
  bool bLocalLowerPointFace = true;
  double lowestPointEnhancementHeight = 1.0;
  double lowestPointEnhancementSpacing = 1.0;
  double spareValue1 = 1.0;
  double boundaryOffset = 0.9;
  double currentSupportSpacing = 4.0;
  double edgeRegionSpacing = 0.0;
  bool bBoundaryEdge = false;
  double boundaryEdgeOffset = 0.5;
  double boundaryEdgeAngle = 80.0;
  double concentricCirclesNum = 4.0;
  std::vector<int> circlePointCounts{6, 6, 6, 6};
  double thinWallThickness = 0.0;
  int thinWallErosion = 1;
  int thinWallDilation = 3;
  double thinWallSupportSpacing = 2.0;
  int spareCount1 = 5;

  // Input and work members.
  core::Mesh* mesh = nullptr;
  core::Mesh* partMesh = nullptr;
  core::Mesh* partMesh2 = nullptr;
  core::MeshRayTree* rayTree = nullptr;
  core::VoxelGrayShell ldni;
  std::vector<core::Mesh> partMeshes;
  std::vector<core::Mesh> partMeshes2;
  std::vector<SupportCandidate> supportPoints;
  std::vector<SupportTrunk> lowestPointTrunks;
  std::vector<HangingEdgeSupportTrunk> hangingEdgeTrunks;
  std::vector<SuspendedSurfaceSupportTrunk> suspendedSurfaceTrunks;
  std::vector<SuspendedSurfaceSupportTrunk> enhancementTrunks;
  std::vector<int> lowestPoints;
  std::vector<std::vector<int>> suspendedRegions;
  std::vector<core::Mesh::Edge> boundaryEdges;
  std::vector<int> hangingEdges;
  std::vector<int> noSupportFaces;
  std::vector<bool> noSupportFaceFlags;
  bool bIgnoreNoSupportFaces = false;
  std::vector<bool> boundaryEdgeFlags;

  // Settings (third block).
  bool bAuxiliaryFace = true;
  bool bDebugDump = false;
  std::string debugFolder = "./";
  double enhancedAreaFilterSpacing = 0.15;
  double minSupportLength = 0.1;
  bool spareFlag2 = false;
  bool spareFlag3 = false;
  double heightTolerance = 9.999999999999999e-05;   // the double next below 0.0001
  double cosineTolerance = 0.049999999999999996;    // the double next below 0.05
  double spareTolerance = 0.001;
  int parallelTimes = 8;
  double layerThickness = 0.05;
  int layerCount = 1;
  bool bFilterType4Points = false;
  double distanceTolerance = 0.05;
  double minAuxiliarySurfaceArea = 2.0;
  double minimumLowestPointSpacing = 0.5;
  double supportResolution = 0.068;
  int circleMode = 0;
  double enhancedAngle = 70.0;
  int spareCount2 = 100;
  int maxIterations = 1000;
  bool kdtreeIntersect = true;
  int spareCount3 = 3;
  double internalFilterRatio = 0.6;
  bool bSimpleMode = false;
  double largeRegionArea = 1000.0;
};

}  // namespace printing
