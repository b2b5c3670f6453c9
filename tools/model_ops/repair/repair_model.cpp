#include "tools/model_ops/repair/repair_model.h"

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/boost/graph/copy_face_graph.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/tool_logger.h"
#include "tools/model_ops/repair/hole_filling.h"
#include "tools/model_ops/repair/inner_shell.h"
#include "tools/model_ops/mesh/mesh_solid_check.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/repair/second_skins.h"
#include "tools/model_ops/repair/shell_info.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/boolean/shell_union.h"
#include "tools/model_ops/status.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace model_ops {
namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// One face beside every border: the shells that are open now, found again by
// their faces after a relabelling.
std::vector<FaceIndex> FacesBesideBorders(const SurfaceMesh& mesh) {
  std::vector<FaceIndex> faces;
  for (SurfaceMesh::Halfedge_index h : BorderCycles(mesh)) faces.push_back(mesh.face(mesh.opposite(h)));
  return faces;
}

// A tool-log line for every shell the orientation turned into a cavity,
// naming it by its label, size and box and the shell that holds it; a holder
// that had a border before the hole filling (`openBefore`: faces beside its
// borders then) was closed by the filling, which is what made the other one
// a cavity.
void LogCavities(const SurfaceMesh& mesh, const std::vector<ShellTurnedInward>& cavities,
                 const std::vector<FaceIndex>& openBefore) {
  if (cavities.empty()) return;
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  std::set<uint32_t> opened;
  for (FaceIndex f : openBefore) {
    if (f != SurfaceMesh::null_face() && !mesh.is_removed(f)) opened.insert(labels[f]);
  }
  for (const ShellTurnedInward& c : cavities) {
    size_t faces = 0;
    CGAL::Bbox_3 box;
    for (FaceIndex f : mesh.faces()) {
      if (labels[f] != c.shell) continue;
      ++faces;
      box += PMP::face_bbox(f, mesh);
    }
    const bool filled = c.holder != UINT32_MAX && opened.count(c.holder) != 0;
    vx_logger::LogInfo(FormatString(
        "[Repair] shell %u (%zu faces, box %.4f %.4f %.4f to %.4f %.4f %.4f) lies inside shell %d%s: turned "
        "inward as a cavity",
        c.shell, faces, box.xmin(), box.ymin(), box.zmin(), box.xmax(), box.ymax(), box.zmax(),
        c.holder == UINT32_MAX ? -1 : static_cast<int>(c.holder),
        filled ? ", which was open and is closed by the hole filling" : ""));
  }
}

// By face index: the faces of the noise shells that the cleanup keeps
// (removal off; empty when none is kept), found by the current "f:CC" labels.
// They stay as they came: a fragment bounds nothing, so its border is no hole
// of the model (filling a lone triangle's border would only put a second face
// on its back), and the model's promise of a solid holds for the other shells.
// Face indices outlive the relabelling of later analyses (removed faces are
// only marked), not a union that replaces the mesh.
std::vector<char> KeptNoiseFaces(const SurfaceMesh& mesh, bool removeNoise, const std::vector<uint64_t>& noise) {
  std::vector<char> faces;
  if (removeNoise || noise.empty()) return faces;
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  const std::set<uint64_t> shells(noise.begin(), noise.end());
  faces.assign(mesh.num_faces(), 0);
  for (FaceIndex f : mesh.faces()) faces[f.idx()] = shells.count(labels[f]) != 0 ? 1 : 0;
  return faces;
}

// A tool-log line for every kept fragment (KeptFragments) that is open,
// naming it by its label, size and box: the model is closed, that fragment is
// not.
void LogKeptOpenNoise(const SurfaceMesh& mesh, const std::vector<char>& kept) {
  if (kept.empty()) return;
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  struct Fragment {
    size_t faces = 0;
    bool open = false;
    CGAL::Bbox_3 box;
  };
  std::map<uint32_t, Fragment> fragments;
  for (FaceIndex f : mesh.faces()) {
    if (f.idx() >= kept.size() || kept[f.idx()] == 0) continue;
    Fragment& frag = fragments[labels[f]];
    ++frag.faces;
    frag.box += PMP::face_bbox(f, mesh);
    for (auto h : CGAL::halfedges_around_face(mesh.halfedge(f), mesh)) frag.open |= mesh.is_border(mesh.opposite(h));
  }
  for (const auto& [shell, frag] : fragments) {
    if (!frag.open) continue;
    vx_logger::LogInfo(FormatString(
        "[Repair] noise shell %u (%zu faces, box %.4f %.4f %.4f to %.4f %.4f %.4f) is kept open as it came: noise "
        "shells are not removed, and a fragment's border is no hole of the model",
        shell, frag.faces, frag.box.xmin(), frag.box.ymin(), frag.box.zmin(), frag.box.xmax(), frag.box.ymax(),
        frag.box.zmax()));
  }
}

// A tool-log line for a second skin, naming it by its label, size and box,
// the shell it repeats and what became of it.
void LogSecondSkin(const SurfaceMesh& mesh, const SecondSkin& skin, bool united) {
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  size_t faces = 0;
  CGAL::Bbox_3 box;
  for (FaceIndex f : mesh.faces()) {
    if (labels[f] != skin.shell) continue;
    ++faces;
    box += PMP::face_bbox(f, mesh);
  }
  vx_logger::LogInfo(FormatString(
      "[Repair] shell %u (%zu faces, box %.4f %.4f %.4f to %.4f %.4f %.4f) is a second skin of shell %u: the two lie "
      "within %.4f mm of each other everywhere, thinner than a printable wall (%.2f mm), so they bound no cavity; %s",
      skin.shell, faces, box.xmin(), box.ymin(), box.zmin(), box.xmax(), box.ymax(), box.zmax(), skin.of,
      skin.distance, kSecondSkinWall,
      united ? "united with it (the larger skin is kept)" : "left as it came (removeIntersectShells is off)"));
}

bool IsKeptNoise(const std::vector<char>& kept, FaceIndex f) {
  return f != SurfaceMesh::null_face() && f.idx() < kept.size() && kept[f.idx()] != 0;
}

// Whether the border cycle of border halfedge h runs beside kept noise faces
// only. A cycle that also runs beside the model (a crack between a fragment
// and the rest, through shared corners) is the model's hole.
bool BorderOfKeptNoise(const SurfaceMesh& mesh, const std::vector<char>& kept, SurfaceMesh::Halfedge_index h) {
  if (kept.empty()) return false;
  SurfaceMesh::Halfedge_index g = h;
  do {
    if (!IsKeptNoise(kept, mesh.face(mesh.opposite(g)))) return false;
    g = mesh.next(g);
  } while (g != h);
  return true;
}

// By face index: the faces of the shells, by the current "f:CC" labels, that
// are made of kept noise faces alone (filling a hole that ran beside the
// model joins a fragment to it). Empty when there are none.
std::vector<char> KeptFragments(const SurfaceMesh& mesh, const std::vector<char>& kept) {
  if (kept.empty()) return {};
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  std::vector<char> whole;
  for (FaceIndex f : mesh.faces()) {
    if (labels[f] >= whole.size()) whole.resize(labels[f] + 1, 1);
    if (!IsKeptNoise(kept, f)) whole[labels[f]] = 0;
  }
  if (std::find(whole.begin(), whole.end(), 1) == whole.end()) return {};
  std::vector<char> faces(mesh.num_faces(), 0);
  for (FaceIndex f : mesh.faces()) faces[f.idx()] = whole[labels[f]];
  return faces;
}

// The border cycles that are holes of the model: those of kept fragments
// (KeptFragments) are not.
uint64_t HolesLeft(const SurfaceMesh& mesh, const std::vector<char>& fragments) {
  uint64_t holes = 0;
  for (SurfaceMesh::Halfedge_index h : BorderCycles(mesh)) {
    if (!BorderOfKeptNoise(mesh, fragments, h)) ++holes;
  }
  return holes;
}

void RemoveShells(SurfaceMesh& mesh, const std::vector<uint64_t>& shells) {
  if (shells.empty()) return;
  auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  std::vector<uint32_t> ids(shells.begin(), shells.end());
  PMP::remove_connected_components(mesh, ids, labels);
}

// The filling can join shells: a patch whose hole ran along two of them (a
// scrap on a body's rim) makes them one, and the steps after it number the
// shells afresh (the orientation's labels). The first analysis's lists
// follow the faces to that numbering: a joined shell is noise or small, and
// to be deleted, only if every piece of it was, and it crosses what any
// piece crossed. `firstShell` is the first analysis's shell of each face slot
// before the filling. False, with nothing changed, without a join (the
// numbering stands).
bool CarryShellsOver(SurfaceMesh& mesh, const std::vector<uint32_t>& firstShell, std::vector<uint64_t>& noise,
                     std::vector<uint64_t>& small, std::vector<std::set<int32_t>>& partners,
                     std::vector<char>& doomed) {
  const size_t before = doomed.size();
  const ShellFaces now = LabelShells(mesh);
  const size_t n = now.count();
  if (n == before) return false;
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> newOf(before, kNone);
  for (size_t k = 0; k < n; ++k) {
    for (size_t i = now.offsets[k]; i < now.offsets[k + 1]; ++i) {
      const size_t f = now.faces[i].idx();
      if (f < firstShell.size() && firstShell[f] < before) newOf[firstShell[f]] = static_cast<uint32_t>(k);
    }
  }
  // The new shells all of whose pieces are marked.
  auto carry = [&](const std::vector<char>& marked) {
    std::vector<char> all(n, 1), any(n, 0);
    for (size_t j = 0; j < before; ++j) {
      if (newOf[j] == kNone) continue;
      any[newOf[j]] = 1;
      if (!marked[j]) all[newOf[j]] = 0;
    }
    std::vector<char> out(n, 0);
    for (size_t k = 0; k < n; ++k) out[k] = any[k] && all[k] ? 1 : 0;
    return out;
  };
  auto flags = [&](const std::vector<uint64_t>& list) {
    std::vector<char> marked(before, 0);
    for (uint64_t j : list)
      if (j < before) marked[j] = 1;
    return marked;
  };
  auto list = [&](const std::vector<char>& marked) {
    std::vector<uint64_t> out;
    for (size_t k = 0; k < n; ++k)
      if (marked[k]) out.push_back(k);
    return out;
  };
  noise = list(carry(flags(noise)));
  small = list(carry(flags(small)));
  doomed = carry(doomed);
  std::vector<std::set<int32_t>> joined(partners.empty() ? 0 : n);
  for (size_t j = 0; j < before && j < partners.size(); ++j) {
    if (newOf[j] == kNone) continue;
    for (const int32_t p : partners[j]) {
      if (p < 0 || static_cast<size_t>(p) >= before || newOf[p] == kNone || newOf[p] == newOf[j]) continue;
      joined[newOf[j]].insert(static_cast<int32_t>(newOf[p]));
    }
  }
  partners = std::move(joined);
  return true;
}

// Whether deleting `shells` (shell indices; one may be named twice, as noise
// and as small) leaves none of `count` shells.
bool DeletesEveryShell(std::vector<uint64_t> shells, size_t count) {
  std::sort(shells.begin(), shells.end());
  shells.erase(std::unique(shells.begin(), shells.end()), shells.end());
  return count > 0 && shells.size() >= count;
}

}  // namespace

Status RepairStatusCode(RepairError status) {
  switch (status) {
    case RepairError::kOk: return kOk;
    case RepairError::kUnusableMesh: return kRepairLoadFailed;
    case RepairError::kHolesLeft: return kRepairHoleParamError;
    case RepairError::kNotSound: return kRepairSoupNoMesh;
    case RepairError::kWriteFailed: return kRepairWriteFailed;
    // The analysis after a union failing is a failed union for the caller.
    case RepairError::kUnionFailed:
    case RepairError::kAnalysisAfterUnionFailed: return kRepairShellRemovalFailed;
  }
  return kFailed;
}

RepairResult RepairModel(RepairTask& task) {
  RepairResult result;
  SurfaceMesh own;
  SoupLoadCounts loaded;
  if (task.mesh == nullptr) ReadSurfaceMeshCounted(task.inputPath, own, loaded, false);
  const std::vector<char>* readerReversed = task.mesh == nullptr ? &loaded.reversedFaces : task.readerReversed;
  const std::vector<char>* givenBothWays = task.mesh == nullptr ? &loaded.givenBothWays : task.readerGivenBothWays;
  SurfaceMesh& mesh = task.mesh != nullptr ? *task.mesh : own;

  if (mesh.is_empty() || !CGAL::is_triangle_mesh(mesh)) {
    result.status = RepairError::kUnusableMesh;
    return result;
  }
  // A failure hands the caller back the mesh it gave, with no counts (when
  // the caller keeps it).
  std::optional<SurfaceMesh> original;
  if (task.restoreOnFailure) original = mesh;
  const size_t inputFaces = mesh.num_faces();
  auto fail = [&](RepairError status, const std::string& cause = std::string()) {
    if (original) mesh = std::move(*original);
    RepairResult failure;
    failure.status = status;
    failure.cause = cause;
    return failure;
  };
  // Coincident border edges are stitched before anything else looks at the mesh.
  CountBorderCycles(mesh, true);

  ShellInfo info;
  shellInfo(mesh, info, ShellParseConfig{true, true, false, true, true, false});
  if (info.convexHullFailed) return fail(RepairError::kUnusableMesh);
  const size_t facesAnalysed = mesh.number_of_faces();
  std::vector<uint64_t> noise = info.noiseShells;
  std::vector<uint64_t> small = info.smallShells;
  // Shells that cross one another have no inside or outside for each other.
  std::vector<std::set<int32_t>> partners = info.intersectionShip;

  // Shells that the cleanup deletes are neither filled, nor turned, nor
  // counted.
  std::vector<char> doomed(info.shells.size(), 0);
  if (task.removeNoiseShells) {
    for (uint64_t k : noise) doomed[k] = 1;
  }
  if (task.removeSmallShells) {
    for (uint64_t k : small) doomed[k] = 1;
  }
  // A skin within a printer's finest wall of another one everywhere is a
  // second scan of that surface, not a body and a cavity (which would bound
  // only a film): united with it (the larger kept) under removeIntersectShells,
  // else left as it came, never turned into a cavity. Each is followed by a
  // face of its own, as the hole filling may renumber the shells.
  std::vector<FaceIndex> skinFaces;
  size_t skinsUnited = 0;
  {
    const std::vector<SecondSkin> skins = FindSecondSkins(mesh, doomed);
    std::set<uint32_t> holders;
    for (const SecondSkin& skin : skins) {
      LogSecondSkin(mesh, skin, task.removeIntersectShells);
      skinFaces.push_back(skin.face);
      if (task.removeIntersectShells) doomed[skin.shell] = 1;
      holders.insert(skin.of);
    }
    if (task.removeIntersectShells && !skins.empty()) skinsUnited = skins.size() + holders.size();
  }
  std::vector<char> keptNoise = KeptNoiseFaces(mesh, task.removeNoiseShells, noise);
  int64_t filledHoles = 0;
  const std::vector<FaceIndex> openBeforeFilling = task.fixHoles ? FacesBesideBorders(mesh) : std::vector<FaceIndex>();
  if (task.fixHoles) {
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    // A shell that a patch joined to a kept one is kept, and the holes it
    // was skipped for are filled in a further round.
    for (int round = 0; round < 3; ++round) {
      std::vector<uint32_t> firstShell(mesh.num_faces(), UINT32_MAX);
      for (FaceIndex f : mesh.faces()) firstShell[f.idx()] = labels[f];
      int32_t filled = 0;
      FillHoles(mesh, filled, false, [&](SurfaceMesh::Halfedge_index h) {
        const FaceIndex f = mesh.face(mesh.opposite(h));
        return (f != SurfaceMesh::null_face() && labels[f] < doomed.size() && doomed[labels[f]] != 0) ||
               BorderOfKeptNoise(mesh, keptNoise, h);
      });
      filledHoles += filled;
      const size_t doomedBefore = static_cast<size_t>(std::count(doomed.begin(), doomed.end(), 1));
      if (filled == 0 || !CarryShellsOver(mesh, firstShell, noise, small, partners, doomed) ||
          static_cast<size_t>(std::count(doomed.begin(), doomed.end(), 1)) == doomedBefore) {
        break;
      }
    }
  }

  // Outer shells outward and cavities inward before the union, whatever the
  // switch says (it only asks for the count): the union judges its pieces by
  // the whole model, cavities included. Faces of the input reversed here or
  // by the reader are counted (hole-filling faces are new).
  std::vector<char> toggled(inputFaces, 0);
  if (readerReversed != nullptr && readerReversed->size() == inputFaces) toggled = *readerReversed;
  {
    std::vector<FaceIndex> reversed;
    std::vector<ShellTurnedInward> cavities;
    std::vector<char> leave = doomed;
    {
      const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
      for (FaceIndex f : skinFaces) {
        if (labels[f] >= leave.size()) leave.resize(labels[f] + 1, 0);
        leave[labels[f]] = 1;
      }
    }
    OrientShellsByNesting(mesh, partners, false, &reversed, &leave, &cavities);
    LogCavities(mesh, cavities, openBeforeFilling);
    for (FaceIndex f : reversed) {
      if (f.idx() < inputFaces) toggled[f.idx()] ^= 1;
    }
    // The orientation relabels with the numbering of the first analysis
    // (hole filling only adds faces to existing shells). A surface without
    // an orientation has no face turned the wrong way.
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    const std::vector<char> seamed = SeamedShells(mesh);
    const bool bothWaysKnown = givenBothWays != nullptr && givenBothWays->size() == inputFaces;
    for (FaceIndex f : mesh.faces()) {
      if (f.idx() >= inputFaces) continue;
      if (bothWaysKnown && (*givenBothWays)[f.idx()] != 0) toggled[f.idx()] = 0;
      const uint32_t k = labels[f];
      if ((k < doomed.size() && doomed[k] != 0) || (k < seamed.size() && seamed[k] != 0)) toggled[f.idx()] = 0;
    }
  }
  // Turning a shell that shares a pinched border vertex with another one can
  // leave the halfedge links inconsistent: such a mesh is not repaired.
  if (!mesh.is_valid(false)) return fail(RepairError::kNotSound);
  int64_t reversedFaces = std::count(toggled.begin(), toggled.end(), 1);

  std::vector<uint64_t> deletions;
  if (task.removeNoiseShells && !noise.empty()) {
    deletions.insert(deletions.end(), noise.begin(), noise.end());
    result.removeNoiseShellsNum = static_cast<uint32_t>(noise.size());
  }
  if (task.removeSmallShells && !small.empty()) {
    deletions.insert(deletions.end(), small.begin(), small.end());
    result.removeSmallShellsNum = static_cast<uint32_t>(small.size());
  }
  if (task.removeIntersectShells) {
    const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
    for (FaceIndex f : skinFaces) deletions.push_back(labels[f]);
  }
  // A cleanup that would leave nothing is no repair: the part is only
  // fragments (a soup whose corners are nowhere near one another, say).
  if (!deletions.empty() && DeletesEveryShell(deletions, doomed.size())) {
    return fail(RepairError::kNotSound,
                "every shell of the part is a noise or small shell: deleting them would leave no mesh");
  }
  bool announced = false;
  auto announce = [&] {
    if (!announced && task.beforeShellsChange) task.beforeShellsChange();
    announced = true;
  };
  if (!deletions.empty()) announce();
  RemoveShells(mesh, deletions);
  // Nor is a cleanup that empties the part some other way.
  if (inputFaces > 0 && mesh.number_of_faces() == 0) {
    return fail(RepairError::kNotSound,
                "deleting the noise and small shells left no face of the part: no mesh is left");
  }

  // The crossings of the first analysis stand when no face has been removed
  // or added since and it found no noise or small shell (the tests this
  // analysis leaves out): turning shells changes none of them.
  const bool sameShells =
      deletions.empty() && noise.empty() && small.empty() && mesh.number_of_faces() == facesAnalysed;
  if (!sameShells) shellInfo(mesh, info, ShellParseConfig{false, true, false, false, true, false});
  if (task.removeIntersectShells && !info.intersectShells.empty()) {
    announce();
    SurfaceMesh beforeUnion = mesh;
    size_t united = 0;
    {
      std::vector<SurfaceMesh> parts;
      const bool copied = saveShellsAsParts(mesh, info, parts) == kOk;
      if (!copied)
        return fail(RepairError::kUnionFailed, "the crossing shells could not be copied into parts to unite");
      // Only the groups of crossing shells are united; a shell that crosses
      // nothing is kept exactly as it is (the winding of the model is no
      // judge of a shell that bounds nothing of the union).
      const std::vector<uint32_t> group = ShellGroups(info);
      std::vector<size_t> members(parts.size(), 0);
      for (uint32_t g : group) {
        if (g < members.size()) ++members[g];
      }
      std::vector<SurfaceMesh> groups, alone;
      for (size_t g = 0; g < parts.size(); ++g) (members[g] > 1 ? groups : alone).push_back(std::move(parts[g]));
      parts.clear();
      std::string why;
      if (combine_shells(groups, mesh, true, &united, &why) != 0) {
        return fail(RepairError::kUnionFailed, "the union of the crossing shells failed: " + why);
      }
      for (const SurfaceMesh& part : alone) CGAL::copy_face_graph(part, mesh);
    }
    if (united == 0) {
      // Shells that only touch: the union changed nothing, so nothing of it
      // (not even its rounding) is kept.
      mesh = std::move(beforeUnion);
    } else {
      // Nor is a union that leaves no face at all.
      if (mesh.number_of_faces() == 0)
        return fail(RepairError::kNotSound, "the union of the crossing shells left no face: no mesh is left");
      result.removedInstersectShellsNum = static_cast<uint32_t>(united);
      CountBorderCycles(mesh, true);
      shellInfo(mesh, info, ShellParseConfig{true, false, false, true, false, false});
      if (info.convexHullFailed) return fail(RepairError::kAnalysisAfterUnionFailed);
      std::vector<uint64_t> second;
      if (task.removeNoiseShells && !info.noiseShells.empty()) {
        second.insert(second.end(), info.noiseShells.begin(), info.noiseShells.end());
      }
      if (task.removeSmallShells && !info.smallShells.empty()) {
        second.insert(second.end(), info.smallShells.begin(), info.smallShells.end());
      }
      RemoveShells(mesh, second);
      // So is a union that leaves nothing but noise and small shells.
      if (mesh.number_of_faces() == 0) {
        return fail(RepairError::kNotSound,
                    "deleting the noise and small shells the union left took every face: no mesh is left");
      }
      keptNoise = KeptNoiseFaces(mesh, task.removeNoiseShells, info.noiseShells);
      const std::vector<FaceIndex> openBeforeSecondFilling =
          task.fixHoles ? FacesBesideBorders(mesh) : std::vector<FaceIndex>();
      if (task.fixHoles) {
        int32_t filled = 0;
        FillHoles(mesh, filled, false,
                  [&](SurfaceMesh::Halfedge_index h) { return BorderOfKeptNoise(mesh, keptNoise, h); });
        filledHoles += filled;
      }
      // The union's shells no longer cross: plain nesting decides them. Its
      // faces are new, so turning them reverses nothing of the input.
      std::vector<ShellTurnedInward> cavities;
      OrientShellsByNesting(mesh, {}, false, nullptr, nullptr, &cavities);
      LogCavities(mesh, cavities, openBeforeSecondFilling);
      if (!mesh.is_valid(false)) return fail(RepairError::kNotSound);
    }
  }

  result.removedInstersectShellsNum += static_cast<uint32_t>(skinsUnited);
  if (task.reorientNormal) result.reorientNormalNum = static_cast<uint32_t>(std::max<int64_t>(0, reversedFaces));
  const std::vector<char> fragments = KeptFragments(mesh, keptNoise);
  if (task.fixHoles) {
    result.fixHolesNum = static_cast<uint32_t>(std::max<int64_t>(0, filledHoles));
    // Asked to close the model, a hole left is a failed repair.
    if (HolesLeft(mesh, fragments) != 0) return fail(RepairError::kHolesLeft);
  }
  // What the repair promised must hold for the model beside the fragments it
  // keeps: closed shells consistently oriented (a fold or a non-orientable
  // surface is not a solid) and outward overall.
  const SurfaceSolidCheck check =
      fragments.empty() ? CheckSurfaceSolid(mesh)
                        : CheckSurfaceSolid(mesh, [&](FaceIndex f) { return IsKeptNoise(fragments, f); });
  if (!check.finite || (check.closed && !check.balanced) ||
      (check.faceCount > 0 && check.closed && !(check.signedVolume > 0.0))) {
    return fail(RepairError::kNotSound);
  }
  if (task.fixHoles) LogKeptOpenNoise(mesh, fragments);

  if (task.outputPath.empty()) {
    mesh.remove_all_property_maps();
    mesh.collect_garbage();
    return result;
  }
  if (WriteSolidModelFile(task.outputPath, mesh, 1, 6, 22) != 0) {
    result.written = false;
    result.status = RepairError::kWriteFailed;
    return result;
  }
  result.written = true;
  return result;
}

}  // namespace model_ops
