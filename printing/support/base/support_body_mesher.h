// Support body mesher: turns pairs of support points (upper point on the part,
// lower point on the platform or the part below) into closed triangle bodies:
// a tilted neck along the support's direction, a vertical column, optional
// ball or blade tip, a knee sphere and a foot that reaches into the part.
// Lengths in model units (mm), angles in degrees.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/mesh/mesh.h"
#include "core/spatial/mesh_ray_tree.h"

namespace printing {

struct SlantConnectorParams {
  double maxDistance = 20.0;
  double heightStep = 5.0;
  double dropAfterConnect = 0.0;
  double angle = 45.0;
  double radius = 0.6;
  int maxConnections = 3;
};

// Settings of the body mesher and of the drivers that run it.
struct SupportBodyMesherParams {
  core::Mesh* mesh = nullptr;
  core::MeshRayTree* rayTree = nullptr;
  double topRadius = 0.3;
  double topRise = 0.2;
  double topDrop = 1.0;
  double manualDriverValue = 0.0;
  double heightMargin = 0.2;
  double lengthCap = 1.0;
  double valueA = 1.0;
  double valueB = 0.0;
  std::vector<double> lengthThresholds{10.0, 20.0, 30.0};
  std::vector<double> lengthScales{0.4, 0.6, 0.8};
  bool useTipPoint = true;
  std::array<double, 3> tipPoint{0.0, 0.0, 0.0};
  bool flagA = false;
  double valueC = 0.6;
  int32_t levelCount = 2;
  double secondRingAngle = 20.0;
  double firstRingAngle = 10.0;
  double adjacentPointDistance = 2.0;
  std::vector<double> valueList{1.0, 1.0, 1.0};
  int32_t segmentCount = 8;
  int32_t mode = 0;
  double ringDiameter = 0.4;
  double fixedDiameter = -1.0;
  double diameterScale = 1.1;
  bool flagB = false;
  double minimumRadius = 0.24;
  bool debugDump = false;
  bool slantConnectorsEnabled = false;
  SlantConnectorParams slantConnectorParams;
  double slantConnectorHeightFloor = 0.0;
  double slantConnectorHeightCap = 20.0;
};

using BodyPoint = core::_Vector3<double>;
using BodyRing = std::vector<BodyPoint>;
using BodyRingList = std::vector<BodyRing>;

struct SupportBody {
  int kind = 0;
  std::array<BodyPoint, 6> levels{};
  BodyPoint direction{};
  double tipDiameter = 0.0;
  std::array<double, 6> diameters{};
  std::array<BodyRing, 6> rings;
  BodyRingList ringList;
  // min x, max x, min y, max y, min z, max z
  std::array<float, 6> box{};
  core::Mesh mesh;  // copies are deep: every list and the mesh

  void UpdateBox();
};

// Touching boxes overlap.
bool BoxesOverlap(const std::array<float, 6>& a, const std::array<float, 6>& b);
// Sorts hit distances ascending (faces move along) and drops repeated distances.
void SortHits(std::vector<double>& distances, std::vector<int32_t>& faces);
// Turns every ring point about `centre` so that (0, 0, -1) goes onto `dir`
// (normalised in place), then adds `offset`.
void RotateRingsToDirection(BodyRingList& rings, const BodyPoint& centre, BodyPoint& dir,
                            const BodyPoint& offset = BodyPoint(0, 0, 0));

// Appends twelve points (30-degree steps) of the circle of radius r around
// `centre` perpendicular to `dir` (normalised in place), then reverses the
// whole list, points from before the call included.
void MakePerpendicularCircle(const BodyPoint& centre, BodyPoint& dir, double r,
                             std::vector<BodyPoint>& points);

class SupportBodyMesher {
 public:
  SupportBodyMesher() = default;

  // The settings record, named as the drivers know it.
  SupportBodyMesherParams& Params() { return p_; }
  const SupportBodyMesherParams& Params() const { return p_; }

  void SetPartMesh(core::Mesh* m) { p_.mesh = m; }
  // The drivers' names for the part mesh and the support area value.
  void SetMesh(core::Mesh* m) { p_.mesh = m; }
  double GetManualDriverValue() const { return p_.manualDriverValue; }
  void SetRayTree(core::MeshRayTree* t) { p_.rayTree = t; }
  double GetSupportAreaValue() const { return p_.manualDriverValue; }
  void SetTipDiameter(double v) { p_.topRadius = v; }
  double GetTipDiameter() const { return p_.topRadius; }
  void SetTipRise(double v) { p_.topRise = v; }
  double GetTipRise() const { return p_.topRise; }
  void SetNeckLength(double v) { p_.topDrop = v; }
  double GetNeckLength() const { return p_.topDrop; }
  void SetFootDrop(double v) { p_.heightMargin = v; }
  double GetFootDrop() const { return p_.heightMargin; }
  void SetUpperClearanceLimit(double v) { p_.lengthCap = v; }
  double GetUpperClearanceLimit() const { return p_.lengthCap; }
  void SetLowerClearanceLimit(double v) { p_.valueA = v; }
  double GetLowerClearanceLimit() const { return p_.valueA; }
  void SetSpareValue(double v) { p_.valueB = v; }
  double GetSpareValue() const { return p_.valueB; }
  void SetHeightSteps(const std::vector<double>& v);
  void SetStepDiameters(const std::vector<double>& v);
  // Any value other than 0 (NaN included) turns following on.
  void SetFollowDirection(double v) { p_.useTipPoint = !(v == 0.0); }
  int GetFollowDirection() const { return p_.useTipPoint ? 1 : 0; }
  void SetSpareFlag(bool v) { p_.flagA = v; }
  int GetSpareFlag() const { return p_.flagA ? 1 : 0; }
  void SetRingStep(double v) { p_.valueC = v; }
  double GetRingStep() const { return p_.valueC; }
  void SetRingCount(int v) { p_.levelCount = v; }
  double GetRingCount() const { return static_cast<double>(p_.levelCount); }
  void SetTiltLarge(double v) { p_.secondRingAngle = v; }
  double GetTiltLarge() const { return p_.secondRingAngle; }
  void SetTiltSmall(double v) { p_.firstRingAngle = v; }
  double GetTiltSmall() const { return p_.firstRingAngle; }
  void SetRelocationLength(double v) { p_.adjacentPointDistance = v; }
  double GetRelocationLength() const { return p_.adjacentPointDistance; }
  void SetSegments(int v) { p_.segmentCount = v; }
  int GetSegments() const { return p_.segmentCount; }
  // Kinds 0, 1, 2 also set the ring size (8, 12, 12): every ring of a body
  // must hold the same number of points, and the cross has 12.
  void SetKind(int k);
  int GetKind() const { return p_.mode; }
  void SetBallDiameter(double v) { p_.ringDiameter = v; }
  double GetBallDiameter() const { return p_.ringDiameter; }
  void SetCrossSize(double v) { p_.fixedDiameter = v; }
  double GetCrossSize() const { return p_.fixedDiameter; }
  void SetKneeFactor(double v) { p_.diameterScale = v; }
  double GetKneeFactor() const { return p_.diameterScale; }
  void SetMinimumDiameter(double v) { p_.minimumRadius = v; }
  // Debug dumps go to this folder as binary STL when the record's debugDump is set.
  void SetDebugDirectory(const std::string& dir) { debugDir_ = dir; }

  double DiameterForHeight(double a, double b, double* out = nullptr) const;

  // Entry: one body per eligible pair, appended to outMesh as a triangle soup.
  // The ray tree is cleared on return.
  void MeshDownwardSupports(core::MeshRayTree* rayTree, core::Mesh& outMesh,
                            const std::vector<BodyPoint>& upperPoints,
                            const std::vector<BodyPoint>& lowerPoints,
                            const std::vector<BodyPoint>& directions,
                            const std::vector<std::vector<BodyPoint>>& chains,
                            const std::vector<std::vector<BodyPoint>>& chainDirections,
                            const std::vector<bool>& keepFlags);
  void BuildBody(const BodyPoint& U, const BodyPoint& L, const BodyPoint& dir,
                 std::vector<SupportBody>& bodies, core::Mesh& outMesh, int32_t& counter,
                 bool dropWhenStuck);

  // Rings
  void AppendSectionRing(const BodyPoint& centre, BodyRingList& ringList, double D) const;
  void MakeSectionRing(const BodyPoint& centre, BodyRing& ring, BodyRingList& ringList,
                       double D) const;
  void MakeBodyRings(BodyPoint& level0, BodyPoint& level1, BodyPoint& level2, BodyPoint& level4,
                     BodyPoint& L, double D_up, double& D_low, BodyPoint& dir,
                     BodyRingList& rings) const;
  // Twin of MakeBodyRings with a given lower diameter and fixed lower points
  // (no ray is cast); each ring is also returned on its own, unturned.
  void MakeBodyRingsFixed(BodyPoint& level0, BodyPoint& level1, BodyPoint& level2,
                          const BodyPoint& level4, const BodyPoint& L, double D_up, double D_low,
                          BodyPoint& dir, BodyRing& ring0, BodyRing& ring1, BodyRing& ring2,
                          BodyRing& ring4, BodyRing& ring5, BodyRingList& rings) const;

  // Tubes
  void MeshTube(core::Mesh& mesh, const BodyRingList& ringList, int32_t& counter, bool withFoot,
                double D) const;
  void MeshTubeWithFoot(core::Mesh& mesh, const BodyRingList& ringList, int32_t& counter,
                        double D) const;
  void MeshTubeWithTipFoot(core::Mesh& mesh, const BodyRingList& ringList,
                           int32_t& counter) const;
  void MeshBodyRings(core::Mesh& mesh, const BodyRingList& ringList, int32_t& counter,
                     double D) const;
  void RemeshBody(SupportBody& body) const;

  void EmitBody(core::Mesh& outMesh, SupportBody& body, int32_t& counter);

  // Tests
  bool IsObstructed(SupportBody& body, int kind) const;
  bool Collides(SupportBody& body, SupportBody& other, int kind) const;

  // Relocation and scaling
  int RelocateSegment(SupportBody& body, std::vector<SupportBody>& bodies, int kind);
  void RescaleBody(SupportBody& body, double a, double b) const;
  void ShrinkBody(SupportBody& body, double f) const;
  // First free circle centre on concentric rings around B whose trial ring
  // (diameter D) is reachable from refRing; `out` stays empty when none is.
  void FindFreeCircleCentre(const BodyPoint& A, const BodyPoint& B, const BodyRing& refRing,
                            double D, std::vector<BodyPoint>& out) const;

  // Debug dumps (no-ops unless debugDump is set).
  void DumpPoints(const std::string& name, const BodyRing& points) const;
  void DumpRings(const std::string& name, const BodyRingList& rings) const;
  void DumpMesh(const std::string& name, const core::Mesh& mesh) const;
  void DumpMeshWithoutFaces(const std::string& name, core::Mesh& mesh,
                            std::vector<int32_t> faces) const;

 private:
  BodyRingList SphereRings(const BodyPoint& centre, double R, int sTop, int sBottom) const;
  bool LoopBlocked(const core::MeshRayTree& tree, const BodyRing& loop) const;
  double NearestHit(const core::MeshRayTree* tree, const BodyPoint& o, const BodyPoint& d,
                    double tol, bool& hit) const;

  SupportBodyMesherParams p_;
  BodyPoint direction_{};
  std::string debugDir_ = ".";
};

}  // namespace printing
