// The support structure generator: turns the anchor points of each part into
// a welded support mesh (contact tips, bodies, trunks and a braced scaffold of
// pillars on a coarse path grid) and the base under it.
//
// Use: construct, InitSupportGeneration(params), GeneratePWS(parts, out,
// anchors), then read the accessors. One generator must not run two passes at
// once; the grid set-up, the anchors' first searches, the structure mesh, the
// weld and the floating-piece test use the worker threads, everything else
// runs on the calling thread. Lengths are in the part's unit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bounding_box.h"
#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/base/vector.h"
#include "core/mesh/mesh.h"
#include "printing/support/structure/support_elements.h"
#include "printing/support/structure/support_generation_params.h"

namespace core {
class LDNI;
}

// One node of the path grid (the coarse lattice) at one layer.
struct GridNode {
  // Quadrant (slot) i is set when the cell toward it holds model material or
  // lies outside the grid: 0 (+x, +y), 1 (-x, +y), 2 (-x, -y), 3 (+x, -y).
  uint8_t blocked[4] = {0, 0, 0, 0};
  // The ten link bytes: arms toward the neighbour columns 0 +x, 1 +y, 2 -x, 3 -y.
  uint8_t braceUp[4] = {0, 0, 0, 0};
  uint8_t pillarUp = 0;
  uint8_t braceDown[4] = {0, 0, 0, 0};
  uint8_t pillarDown = 0;
  // Node code: 0 unused, 1 run, 2 partial path, 3 run top, 5 run bottom above
  // the floor, 10 partial path end. Only ever raised by the marking.
  int32_t usage = 0;
  int32_t braceCount = 0;

  bool HasUpperArm() const { return braceUp[0] || braceUp[1] || braceUp[2] || braceUp[3] || pillarUp; }
  bool HasLowerArm() const { return braceDown[0] || braceDown[1] || braceDown[2] || braceDown[3] || pillarDown; }
  bool HasArm() const { return HasUpperArm() || HasLowerArm(); }
  // Flag byte k of the node: 0..3 blocked, 4..7 braceUp, 8 pillarUp, 9..12
  // braceDown, 13 pillarDown; 0 for any other k.
  uint8_t FlagByte(int32_t k) const;
};

// The voxel view that the segment walks test against.
struct ModelCollisionGrid {
  std::shared_ptr<core::LDNI> model;
  core::_Vector3<double> voxelSize{0, 0, 0};
  std::vector<uint8_t> mask;  // maskWidth x maskHeight, row-major, 1 inside the cross-section
  int32_t maskWidth = 0, maskHeight = 0;
  int32_t tipMaskWidth = 0;   // thin-contact probe radius in columns
  int32_t tipLayerCount = 0;  // thin-contact layer offset
  double topConnectToleranceRatio = 0;
  double topLength = 0;
  core::_Vector3<double> lastHitPoint{0, 0, 0};
  core::_Vector3<double> lastHitDirection{0, 0, 0};
  // Per LDNI column (x + y nx): the lowest run start and the highest run end
  // over the mask window centred on it (low > high when the window is
  // empty). A walk passes a cell whose layer lies outside that range without
  // scanning its mask. Empty until BuildWindowBounds; the walks then scan.
  std::vector<int32_t> windowLow, windowHigh;
  void BuildWindowBounds();
};

// A step of a lattice path: node (x, y) at a layer, one of its four slots.
struct LatticeStep {
  int32_t x = 0, y = 0, layer = 0, slot = 0;
  double value = 0;
  int32_t index = -1;
};

// A straight piece of an exported support graph.
struct SupportPathRecord {
  core::_Vector3<double> start{0, 0, 0};
  core::_Vector3<double> end{0, 0, 0};
  int32_t kind = 0;  // 0 tapered, 1 cylinder, 2 scaffold, 3 narrow top
  float widthRatio = 1.0f;
  int32_t flags = 0;  // 1 on top pieces
  std::vector<int32_t> links;  // records further down toward base or model
};

class SupportGeneration {
 public:
  using V3 = core::_Vector3<double>;
  using V2 = core::_Vector2<double>;
  using Cell = std::array<int32_t, 3>;
  struct Segment {
    V3 a, b;
  };
  // Arm flags in the order +x, +y, -x, -y, vertical.
  struct CrossJoint {
    V3 position;
    std::array<bool, 5> up{};
    std::array<bool, 5> down{};
  };
  // The structure lists of one part (filled by the anchor connection and the
  // scaffold completion, consumed by the mesh construction or the export).
  struct PartStructure {
    std::vector<Segment> bodySegments;  // pairs: (tip, anchor), then the lower body
    std::vector<std::pair<double, double>> bodyRatios;  // (width ratio, end ratio) per pair
    std::vector<Segment> trunkSegments;  // one per pair
    std::vector<Segment> narrowTopSegments;  // pairs (mid, anchor), (mid, landing)
    std::vector<Segment> modelFootSegments;  // (upper end, landing)
    std::vector<Segment> branchSegments;     // (lower end, node)
    std::vector<Segment> latticeSegments;
    std::vector<CrossJoint> crossJoints;
    std::set<int32_t> failedAnchors;  // indices into the part's sorted anchor list
    // Anchors outside the part's voxel box that could not be moved onto it:
    // they get nothing but are not failed (they stay in the caller's list).
    std::set<int32_t> skippedAnchors;
    std::map<int32_t, std::string> unsupportedReasons;  // failed and skipped anchors: why
    // Free tips carried on to a landing on the part: the ones whose lower
    // end turns out to hang beside the part are ended on its surface instead.
    struct TipLanding {
      int32_t anchor = 0;     // index into the sorted anchor list
      std::size_t pair = 0;   // index into bodyRatios and trunkSegments
      double width = 0;       // the pair's width ratio before the mesh build narrows it
    };
    std::vector<TipLanding> tipLandings;
    std::shared_ptr<core::LDNI> ldni;
    const core::Mesh* surface = nullptr;  // the part's own mesh, when it has one (not owned)
    V3 voxelSize{0, 0, 0};
    core::BoundingBox box;
  };

  SupportGeneration();
  ~SupportGeneration();
  SupportGeneration(const SupportGeneration&) = delete;
  SupportGeneration& operator=(const SupportGeneration&) = delete;

  // Copies the record and derives the support radius, the tip geometry and
  // the part templates. Callable again; each call replaces the set-up.
  void InitSupportGeneration(const SupportGenerationParams& p);
  SupportGenerationParams GetParams() const { return params; }

  // The main pass. `models` are not owned; `anchors` holds one list per model
  // (each sorted by z in place, and without its unsupported anchors when
  // `supportRemoveDeletedPoint` is set). Appends one mesh per processed part
  // to `out`. False (with a core-log line, nothing changed) when the
  // rasterizer cannot be initialised, the anchor lists do not match the
  // models, or the parameters cannot size a grid (zero, negative or NaN
  // resolutions, support width or tip length, a tip ratio not below 1).
  bool GeneratePWS(std::vector<core::Entity*>& models, std::vector<std::shared_ptr<core::Mesh>>& out,
                   std::vector<std::vector<printing::AnchorPoint>>* anchors);

  // A mesh model's voxel model made ahead by the caller (the rasterizer's
  // GenerateLDNI of the mesh as it is, identity transform, one sample, one
  // part, geometry information), which GeneratePWS takes instead of
  // voxelising the model again. `made` is false where that voxelisation failed.
  struct VoxelModel {
    std::shared_ptr<core::LDNI> ldni;
    V3 voxelSize{0, 0, 0};
    bool made = false;
  };
  // Makes the voxel model GeneratePWS would make of `mesh` with voxel size `voxelSize`.
  static VoxelModel MakeVoxelModel(core::Mesh& mesh, const V3& voxelSize);
  // One entry per model of the next pass (an entry without a voxel model, or
  // of another voxel size, is voxelised as usual). The pass consumes them.
  void UseVoxelModels(std::vector<VoxelModel> models) { voxelModelsAhead = std::move(models); }

  // ---- Results of the last pass ----
  // The meshes handed out by the pass itself (shared, not copied).
  std::vector<std::shared_ptr<core::Mesh>>& GetSupportMeshes() { return supportMeshes; }
  const std::vector<std::shared_ptr<core::Mesh>>& GetSupportMeshes() const { return supportMeshes; }
  std::vector<core::Mesh>& GetBaseMeshes() { return baseMeshes; }
  // Whether a part's base could not be built as a sound solid (its entry in
  // the base list is then empty).
  bool BaseFailed() const { return baseFailed; }
  // One foot point group per processed part.
  std::vector<std::vector<V2>> GetShellPoints() const { return shellPoints; }
  std::vector<std::vector<SupportPathRecord>> GetSupportPaths() const { return supportPaths; }
  std::vector<std::vector<SupportPathRecord>> GetSupportRecordLists() const { return supportPaths; }
  // The failed anchor indices of each processed part (indices into its
  // sorted list before any removal).
  const std::vector<std::set<int32_t>>& GetFailedAnchors() const { return failedAnchorLists; }
  // Anchors of each processed part that lie too far outside its box to be
  // connected (same indices); they are never removed from the list.
  const std::vector<std::set<int32_t>>& GetSkippedAnchors() const { return skippedAnchorLists; }
  // Why each failed or skipped anchor got no support (same indices).
  const std::vector<std::map<int32_t, std::string>>& GetUnsupportedReasons() const { return unsupportedReasonLists; }
  // True when flag byte `flag` of column (x, y) is clear on every layer from
  // `startLayer` down to 1; the layer that stopped the walk (0 when none)
  // goes to `foundLayer`. False without writing for coordinates outside the grid.
  bool IsColumnClearBelow(int32_t x, int32_t y, int32_t startLayer, int32_t flag, int32_t* foundLayer) const;

  // ---- Set-up of one model (path grid, mask, collider, directions) ----
  void PrepareModelGrid(const V3& cell, const V3& voxel, const std::shared_ptr<core::LDNI>& model, const V3& extent);

  // ---- Collision walks on the model's voxel view ----
  static V3 NearbyMaterialDirection(const Cell& cell, const core::LDNI& ldni, bool downward);
  static void RasterizeLine3D(const Cell& a, const Cell& b, std::vector<Cell>& cells);
  static bool SegmentHitsModel(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                               V3* direction, double* distance);
  static bool SegmentHitsModel3(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                                V3* direction, double* distance);
  static bool SegmentHitsModel2(const ModelCollisionGrid& grid, const V3& a, const V3& b, V3* hitPoint,
                                V3* direction);
  // max(0, d - vx / 4) / (W vx / 2) for a hit distance d.
  static double ClearanceRatio(const ModelCollisionGrid& grid, double distance);
  static bool TipClearance(ModelCollisionGrid& grid, const V3& a, const V3& b, double& ratio);
  static bool SegmentClearance(ModelCollisionGrid& grid, const V3& a, const V3& b, double& ratio);

  // ---- Searches ----
  bool FindTipDirection(const V3& anchor, const V3& axis, V3& direction, V3& hitPoint, V3& hitDirection,
                        double nearOffset, double& ratio, bool extended) const;
  int FindModelConnection(const V3& anchor, const V3& tipDirection, double& tipRatio, double& radiusRatio,
                          V3& point, V3& direction);
  static void ContactEmbedOffset(V3& offset, const core::LDNI& ldni, const V3& voxel, const V3& point, double depth);
  static bool ThinContactScale(const ModelCollisionGrid& grid, const V3& point, double& value);
  // End ratio of a free top at `anchor`: the top ratio, scaled down by how
  // near the edge of the part's material the anchor lies at its own layer.
  void MeasureTopRegion(const ModelCollisionGrid& grid, const V3& anchor, double& value) const;
  bool FindFlowPath(const LatticeStep& start, const V3& startPoint, std::vector<LatticeStep>& path,
                    double clearanceScale, int32_t depth, bool recursive, int32_t ringCount);
  bool FindLatticeLanding(const V3& point, int32_t ringCount, V3& hitPoint, V3& direction);
  void MarkPillarCodes(int32_t x, int32_t y, int32_t z, int32_t slot, int32_t bottom, int32_t mode, int32_t topCount);

  // ---- Part builders (append to `out`) ----
  void AddTip(core::Mesh& out, const V3& a, const V3& b) const;
  bool AddScaledTip(core::Mesh& out, const V3& a, const V3& b, double scale, double tipRatio) const;
  // The narrow-region tip and the ring tube also write the structure mesh in
  // place (WritePiece): `out` is a core::Mesh or the room of one piece.
  template <typename Out>
  void AddNarrowTip(Out& out, const V3& a, const V3& b) const;
  void AddPillarSegment(core::Mesh& out, const V3& a, const V3& b) const;
  void AddScaledPillarSegment(core::Mesh& out, const V3& a, const V3& b, double scale) const;
  template <typename Out>
  void AddRingTube(Out& out, const V3& a, const V3& b) const;
  void AddNodeJoint(core::Mesh& out, const V3& p, bool px, bool nx, bool py, bool ny, bool vertical,
                    bool upper) const;
  // One call of a builder above, as the structure mesh lists them.
  struct MeshPiece {
    enum Kind : uint8_t { kRing, kTip, kPillar, kScaledTip, kScaledPillar, kNarrowTip, kJoint } kind;
    uint8_t arms;  // joints: +x, -x, +y, -y, vertical, upper in bits 0 to 5
    V3 a, b;       // the two points (a joint's position in both)
    double scale, ratio;
  };
  void AddPiece(core::Mesh& out, const MeshPiece& piece) const;
  // The vertices and face corners the piece's builder appends.
  std::pair<std::size_t, std::size_t> PieceSize(const MeshPiece& piece) const;
  // Writes the piece into room sized by PieceSize: its vertices at
  // `vertices`, where the first has index `first` in the whole mesh, and its
  // face corners, as indices of the whole mesh, at `faces`.
  void WritePiece(const MeshPiece& piece, V3* vertices, std::size_t first, int32_t* faces) const;
  // The joint template a joint piece copies, -1 for other pieces and for
  // joints built as a tube or a disc.
  int JointTemplateOf(const MeshPiece& piece) const;

  // ---- Grid helpers ----
  bool InGrid(int32_t x, int32_t y, int32_t z) const {
    return x >= 0 && y >= 0 && z >= 0 && x < nodeCountX && y < nodeCountY && z < nodeCountZ;
  }
  GridNode& Node(int32_t x, int32_t y, int32_t z) {
    return gridNodes[static_cast<std::size_t>(z)][static_cast<std::size_t>(y) * nodeCountX + x];
  }
  const GridNode& Node(int32_t x, int32_t y, int32_t z) const {
    return gridNodes[static_cast<std::size_t>(z)][static_cast<std::size_t>(y) * nodeCountX + x];
  }
  V3 NodePosition(int32_t x, int32_t y, int32_t z) const {
    return gridOrigin + V3(x * cellSize.x, y * cellSize.y, z * cellSize.z);
  }

  // ---- Stages of one part (run by GeneratePWS) ----
  void ConnectAnchors(PartStructure& part, std::vector<printing::AnchorPoint>& anchors);
  void DropFloatingPieces(PartStructure& part, const std::vector<printing::AnchorPoint>& anchors, core::Mesh& mesh);
  std::map<std::size_t, Segment> SurfaceBelowTips(const PartStructure& part, const std::vector<std::size_t>& pairs) const;
  void CompleteScaffold(PartStructure& part);
  // The mesh comes with its face normals. `seams`, when given, receives one
  // byte per vertex: 1 for the vertices on the open circles of the tubes
  // and joint halves, which the weld must join; the seam points inside a
  // joint template were joined when it was built and stay out.
  core::Mesh BuildStructureMesh(PartStructure& part, std::vector<uint8_t>* seams = nullptr);
  void ExportSupportPaths(PartStructure& part);
  // The key of a grid position in the path export: the rounded cell
  // coordinates (halves away from zero) packed as qx 2^42 + qy 2^21 + qz.
  int64_t PathPointKey(const V3& p) const;

  // ---- State ----
  bool verbose = false;
  V3 cellSize{0, 0, 0};
  std::vector<std::vector<GridNode>> gridNodes;
  int32_t nodeCountX = 0, nodeCountY = 0, nodeCountZ = 0;
  int32_t gridCountX = 0, gridCountY = 0, gridCountZ = 0;
  V3 gridOrigin{0, 0, 0};
  int32_t gridLatticeOffsetX = 0, gridLatticeOffsetY = 0;
  int32_t baseLayerCount = 0;
  int32_t simplifyRootPart = 1;
  std::array<V2, 12> circle12{};
  std::array<V2, 6> circle6{};
  std::array<V2, 12> circle12Offset{};
  // The direction table: circle12, circle6, circle12Offset in that order.
  std::vector<V2> directionTable;
  int32_t ringParameter = 3;
  int32_t maxFlowingTime = 3, maxFirstFlowingLayerCount = 1;
  double supportRadius = 0;
  V3 templateStep{0, 0, 0};
  std::vector<uint8_t> supportMask;
  int32_t supportMaskWidth = 0, supportMaskHeight = 0;
  int32_t quarterSegments = 3;
  std::vector<core::Mesh> jointTemplates;
  int32_t topEnclosure = 0;
  double topEnclosureRadius = 0, topLength = 0;
  double topCompensation = 0;
  double topRatio = 0;
  double tipEndRatio = 0;
  double topConnectToleranceRatio = 0, topConnectLength = 0;
  core::Mesh ballTemplate;
  core::Mesh rodTemplate;
  core::Mesh tubeTemplate;
  double footSplitLength = 0;
  double baseBoundaryOffsetUp = 0, baseBoundaryOffsetDown = 0;
  int32_t baseSampleType = 0;
  double baseSampleRadius = 0, baseSampleInterval = 0, baseHeight = 0;
  std::vector<V2> footPoints;
  std::vector<std::vector<V2>> shellPoints;
  double shapeFindIntervalAngle = 0, shapeFindMaxAngle = 0, shapeAngleLimitCos = 0;
  std::vector<V3> searchDirections;
  ModelCollisionGrid modelCollider;
  core::_Matrix4<double> rotZ90, rotZMinus90, rotZ180, flipX;
  SupportGenerationParams params;
  std::vector<std::shared_ptr<core::Mesh>> supportMeshes;
  std::vector<core::Mesh> baseMeshes;
  bool baseFailed = false;
  std::vector<std::vector<SupportPathRecord>> supportPaths;
  std::vector<std::set<int32_t>> failedAnchorLists;
  std::vector<std::set<int32_t>> skippedAnchorLists;
  std::vector<std::map<int32_t, std::string>> unsupportedReasonLists;
  // max(supportTopEnclosureRadius, supportWidth x supportTopRatio) of the pass.
  double contactRadius = 0;
  std::vector<VoxelModel> voxelModelsAhead;

 private:
  void BuildJointTemplates();
  void BuildRodTemplate();
  void BuildTubeTemplate();
  bool FindFlowPathLevel(const LatticeStep& start, const V3& startPoint, std::vector<LatticeStep>& path,
                         double clearanceScale, int32_t depth, bool recursive, int32_t ringCount,
                         std::set<std::array<int32_t, 4>>& failed);
  void AddFootBelow(PartStructure& part, int32_t x, int32_t y, int32_t z);
};

// The base step of the pass: collects the foot points of the grid's floor
// layer into the generator's foot point list, records the list as one more
// group of the shell points and, when base generation is on and the hull has
// three points or more, builds the base mesh into `out`, clear of `part` (the
// part's own mesh, when it has one). Only x and y of the voxel size are used
// (the quantisation of the hull input).
// The hull step of the base in the pass: the counter-clockwise hull loop of
// the foot points quantised on the voxel grid (two feet on the 0.075 grid),
// with a point beside collinear feet or a thin hull. Empty below three points.
std::vector<core::_Vector2<double>> PassBaseHullLoop(const std::vector<core::_Vector2<double>>& feet,
                                                     const core::_Vector3<double>& voxelSize, double footRadius);
// False when the base was to be built and could not be made sound.
bool GenerateBaseInPWS(SupportGeneration& generator, core::Mesh& out, const core::_Vector3<double>& voxelSize,
                       const core::Mesh* part = nullptr);
