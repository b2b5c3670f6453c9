/*
 * Runs the support area over each part mesh that has faces and turns the resulting candidates into
 * support bodies. Both drivers prepare the mesh, build a ray tree on it, bind mesh and part slots
 * to the area, let the area produce candidates, and pass those to the body mesher as parallel
 * lists. The automatic driver can add slant connectors, while the manual one adds the scene to the
 * part before meshing. Area and mesher are shared by all parts, so bindings are renewed and
 * results cleared for each part, and the area is unbound at the end. The remaining functions sort,
 * copy and dump points.
 */
#include "printing/support/points/support_drivers.h"

#include <algorithm>
#include <utility>

#include "core/base/logger.h"
#include "core/spatial/mesh_ray_tree.h"
#include "printing/support/base/slant_connector.h"
#include "printing/support/points/support_internal.h"

namespace printing {

// Kind 1 goes to the lowest list alone, kind 5 to the auxiliary list alone, and kind 6 to both the
// auxiliary and the enhancement list, so the enhancement points filed here are a subset of the
// auxiliary ones.
void AddToPointListsByClass(PointListTriple& lists, const Point3& p, int kind) {
  if (IsLowestClassKind(kind)) {
    lists.lowestPoints.push_back(p);
    return;
  }
  lists.auxiliaryPoints.push_back(p);
  if (kind == 3 || kind == 6 || kind == 7) lists.enhancementPoints.push_back(p);
}

// Used both for filing points and for the mesher's lowestClass flags, so a change here moves both
// together.
bool IsLowestClassKind(int kind) { return kind == 0 || kind == 1 || kind == 2; }

namespace {

// The body mesher's four parallel inputs, from the candidates in order.
struct CandidateLists {
  PointList tops, feet, directions;
  std::vector<bool> lowestClass;
};

// Copies the values out, so the lists do not depend on the area's candidate storage. One pass
// fills all four, which keeps index i on the same candidate in each.
CandidateLists ReadCandidates(const std::vector<SupportCandidate>& candidates) {
  CandidateLists out;
  out.tops.reserve(candidates.size());
  out.feet.reserve(candidates.size());
  out.directions.reserve(candidates.size());
  out.lowestClass.reserve(candidates.size());
  for (const SupportCandidate& c : candidates) {
    out.tops.push_back(c.topPoint);
    out.feet.push_back(c.footPoint);
    out.directions.push_back(c.direction);
    out.lowestClass.push_back(IsLowestClassKind(c.type));
  }
  return out;
}

core::Mesh MeshBodies(SupportBodyMesher& mesher, core::Mesh& part, core::MeshRayTree& tree,
                      const CandidateLists& lists) {
  // The mesher is reused for every part, so it has to be pointed at the current one before it
  // meshes; otherwise it would still hold the previous part.
  mesher.SetMesh(&part);
  core::Mesh bodies;
  mesher.MeshDownwardSupports(&tree, bodies, lists.tops, lists.feet, lists.directions, {}, {}, lists.lowestClass);
  return bodies;
}

// The weld of the mesh preparation; a mesher that built nothing leaves an
// empty mesh, which has nothing to weld.
void WeldSupportMesh(core::Mesh& mesh) {
  if (mesh.GetFaceCount() > 0) PrepareSupportMesh(mesh);
}

// Slant connectors between the candidates' supports, kept clear of `model`.
core::Mesh ConnectSupports(const core::Mesh& model, const std::vector<SupportCandidate>& candidates,
                           const SupportBodyMesherParams& params) {
  core::Mesh connectors;
  std::vector<std::pair<double, double>> plan, heights;
  std::vector<int32_t> ids;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SupportCandidate& c = candidates[i];
    plan.emplace_back(c.topPoint.x, c.topPoint.y);
    // Each pair is the upper end followed by the lower end, cut to the allowed band. With cap 50
    // and floor 2, a support from z = 0 to z = 80 gives (50, 2).
    heights.emplace_back(std::min(params.slantConnectorHeightCap, c.topPoint.z),
                         std::max(params.slantConnectorHeightFloor, c.footPoint.z));
    // The id is the candidate's index, so the entries of plan, heights and ids at one position
    // describe the same support.
    ids.push_back(static_cast<int32_t>(i));
  }
  SlantConnector connector;
  connector.SetModel(&model);
  std::vector<SlantConnectorRecord> records;
  connector.Connect(plan, heights, connectors, params.slantConnectorParams, &records, ids);
  connectors.ComputeFaceNormals(true, false);
  return connectors;
}

// Binds mesh j and its part-mesh slots; a given no-support list applies to
// this mesh alone.
void BindPart(SupportArea& area, core::Mesh& mesh, core::Mesh& part, const std::vector<int>* noSupport,
              double driverValue) {
  // A null list leaves the area's own no-support faces as they are. An empty list is still passed
  // on, so a part without such faces does not take over the list of the part before it.
  if (noSupport) area.SetNoSupportFaces(*noSupport);
  area.SetMesh(&mesh);
  area.SetPartMesh(&part);
  area.SetManualDriverParameter(driverValue);
}

// The part-mesh slots point into a driver's working copies, which end with it.
void UnbindParts(SupportArea& area) {
  area.SetPartMesh(nullptr);
  area.SetPartMesh2(nullptr);
  // With no mesh bound, a later pipeline or manual call returns at once instead of following a
  // pointer to a mesh that may be gone.
  area.SetMesh(nullptr);
}

// Pads with empty meshes up to n and never shortens: an area holding one part mesh and n = 3 gives
// two empty slots. The drivers take addresses of these elements, so the vectors must not be
// resized afterwards.
void PaddedPartMeshes(SupportArea& area, std::size_t n, std::vector<core::Mesh>& parts,
                      std::vector<core::Mesh>& parts2) {
  parts = area.GetPartMeshes();
  parts2 = area.GetPartMeshes2();
  if (parts.size() < n) parts.resize(n);
  if (parts2.size() < n) parts2.resize(n);
}

}  // namespace

bool GenerateAllSupport1(PointListTriple& pointLists, std::vector<core::Mesh>& meshes,
                         std::vector<core::Mesh>& supportMeshes, SupportArea* area, SupportBodyMesher* bodyMesher,
                         const std::vector<std::vector<int>>& noSupportLists) {
  if (!area || !bodyMesher || meshes.empty()) return false;
  SupportBodyMesherParams& params = bodyMesher->Params();
  std::vector<core::Mesh> parts, parts2;
  PaddedPartMeshes(*area, meshes.size(), parts, parts2);
  // The connectors' model: every part as it came in, before preparation.
  core::Mesh model;
  if (params.slantConnectorsEnabled)
    for (const core::Mesh& m : meshes) model.Append(m);

  for (std::size_t j = 0; j < meshes.size(); ++j) {
    core::Mesh& mesh = meshes[j];
    // Skipped meshes add no entry, so positions in supportMeshes need not match those in meshes:
    // with faces only in meshes 0 and 2, the second support mesh added belongs to mesh 2.
    if (mesh.GetFaceCount() == 0) continue;
    // A copy, because preparation receives the list through a pointer and the caller's lists are
    // const. The area then gets the list as preparation left it.
    std::vector<int> noSupport = j < noSupportLists.size() ? noSupportLists[j] : std::vector<int>();
    PrepareSupportMesh(mesh, &noSupport);
    area->SetPartMesh2(&parts2[j]);
    core::MeshRayTree tree;
    // Built after preparation, so that the tree describes the mesh the area and the mesher work
    // on.
    tree.Build(mesh);
    detail::StageClock clock;
    BindPart(*area, mesh, parts[j], &noSupport, bodyMesher->GetManualDriverValue());
    area->SupportAreaPipeline(&tree);
    clock.Line("CriticalAngleArea1 ");

    const std::vector<SupportCandidate>& candidates = area->GetSupportPoints();
    core::Mesh connectors;
    if (params.slantConnectorsEnabled) connectors = ConnectSupports(model, candidates, params);
    clock.Line("generateSlantConnector ");

    core::Mesh support = MeshBodies(*bodyMesher, mesh, tree, ReadCandidates(candidates));
    clock.Line("GenerateAllSupport1 ");
    WeldSupportMesh(support);
    clock.Line("MergePoint ");
    // Joined after the weld, so the connectors are not welded to the bodies or to each other here.
    support.Append(connectors);
    supportMeshes.push_back(std::move(support));

    for (const SupportCandidate& c : candidates) AddToPointListsByClass(pointLists, c.topPoint, c.type);
    // Comes last because the candidates are read by reference up to this point. Without it the
    // next part would start with this part's results still in the area.
    area->ClearResults();
  }
  UnbindParts(*area);
  return true;
}

// Every part is offered the full list of manual points, so a point close enough to two parts can
// produce a support on both.
bool GenerateManualSupport(PointListTriple& pointLists, std::vector<core::Mesh>& meshes,
                           const std::vector<core::Mesh>& sceneMeshes, std::vector<core::Mesh>& supportMeshes,
                           SupportArea* area, SupportBodyMesher* bodyMesher, const PointList& manualPoints) {
  if (!area || !bodyMesher || meshes.empty()) return false;
  std::vector<core::Mesh> parts, parts2;
  PaddedPartMeshes(*area, meshes.size(), parts, parts2);
  core::Mesh scene;
  // Joined once before the loop, since the same scene is added to every part.
  for (const core::Mesh& m : sceneMeshes) scene.Append(m);

  for (std::size_t j = 0; j < meshes.size(); ++j) {
    core::Mesh& mesh = meshes[j];
    if (mesh.GetFaceCount() == 0) continue;
    PrepareSupportMesh(mesh);
    area->SetPartMesh2(&parts2[j]);
    core::MeshRayTree tree;
    tree.Build(mesh);
    BindPart(*area, mesh, parts[j], nullptr, bodyMesher->GetManualDriverValue());
    // The manual stage (which also writes the "ManualSupportPoint" dump)
    // leaves the lowered points as lowest-point trunks; they
    // become candidates here, as the pipeline's merge stage does with its
    // trunks, so that the mesher sees them, and the candidate filter of the
    // stage then applies to them.
    area->ProcessManualSupportPoints(&tree, manualPoints);
    area->MergeSupportClassification();
    area->FilterHighVertices();
    const std::vector<SupportCandidate>& candidates = area->GetSupportPoints();
    const CandidateLists lists = ReadCandidates(candidates);
    // The tree was built on the part alone, so that the points were lowered onto the part and not
    // onto other scene bodies. It is emptied and rebuilt because the append below changes the mesh
    // it describes.
    tree.Clear();

    // The bodies must also keep clear of the other bodies of the scene.
    mesh.Append(scene);
    tree.Build(mesh);
    core::Mesh support = MeshBodies(*bodyMesher, mesh, tree, lists);
    WeldSupportMesh(support);
    supportMeshes.push_back(std::move(support));

    for (const SupportCandidate& c : candidates) AddToPointListsByClass(pointLists, c.topPoint, c.type);
    area->ClearResults();
  }
  UnbindParts(*area);
  return true;
}

void SetMeshAndGenerateLDNI(core::Mesh& mesh, SupportArea& area) {
  // The bind must come first: the voxel model is built from the area's bound mesh, not from an
  // argument.
  area.SetMesh(&mesh);
  area.GenerateCoarseLDNI();
}

void DumpLowestAndAuxiliaryPoints(const PointListTriple& pointLists, PointList& lowest, PointList& auxiliary,
                                  const SupportArea* dumps) {
  lowest = pointLists.lowestPoints;
  auxiliary = pointLists.auxiliaryPoints;
  // The copies are already made here, so the out lists are filled whether or not there is anything
  // to dump through.
  if (!dumps) return;
  dumps->DebugWritePointList(lowest, "LowestPointList");
  dumps->DebugWritePointList(auxiliary, "AuxiliaryPointList");
  dumps->DebugWritePointGlobes(lowest, "LowestPointsArrayGlobular", 0.5);
  dumps->DebugWritePointGlobes(auxiliary, "AuxiliaryPointsArrayDownGlobular", 0.5);
}

// A point that AddToPointListsByClass filed as kind 3, 6 or 7 is in two lists, so it shows up in
// both the auxiliary and the enhancement dumps.
void DumpPointListTriple(const PointListTriple& pointLists, PointList& lowest, PointList& auxiliary,
                         PointList& enhancement, const SupportArea* dumps) {
  lowest = pointLists.lowestPoints;
  auxiliary = pointLists.auxiliaryPoints;
  enhancement = pointLists.enhancementPoints;
  if (!dumps) return;
  dumps->DebugWritePointList(lowest, "LowestPointList");
  dumps->DebugWritePointList(auxiliary, "AuxiliaryPointList");
  dumps->DebugWritePointList(enhancement, "EnhancementPointList");
  dumps->DebugWritePointGlobes(lowest, "LowestPointsArrayGlobular", 0.5);
  dumps->DebugWritePointGlobes(auxiliary, "AuxiliaryPointsArrayDownGlobular", 0.5);
  dumps->DebugWritePointGlobes(enhancement, "EnhancementPointsArrayDownGlobular", 0.5);
}

}  // namespace printing
