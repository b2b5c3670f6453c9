#include "tools/model_ops/repair/shell_report.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/base/parallel.h"

#include "tools/model_ops/repair/inner_shell.h"
#include "tools/model_ops/repair/second_skins.h"
#include "tools/model_ops/repair/shell_parts.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace model_ops {
namespace {

}  // namespace

std::string ShellInfoToJson(SurfaceMesh& mesh, int32_t reorientCount, const ShellParseConfig& config,
                            const std::vector<char>* readerReversed, const std::vector<char>* repeatedFaces) {
  if (mesh.number_of_faces() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    return kEmptyShellReport;
  }
  nlohmann::json report;
  report["holes"] = CountBorderCycles(mesh, true);
  ShellInfo info;
  // The partners of crossing shells let the orientation judge them together.
  ShellParseConfig withPartners = config;
  withPartners.checkIntersectionShip = config.checkIntersectionShip || config.checkIntersectShell;
  shellInfo(mesh, info, withPartners);
  // Faces the reader had to turn, and faces of shells that face the wrong
  // way for their nesting (an inside-out body, a cavity facing out).
  std::vector<FaceIndex> wrong;
  // A fragment's winding means nothing: noise shells are not judged.
  std::vector<char> noise(info.shells.size(), 0);
  for (uint64_t k : info.noiseShells) noise[k] = 1;
  // A surface without an orientation (a Moebius strip) has no face turned
  // the wrong way, whatever the reader had to do to build it.
  const std::vector<char> seamed = SeamedShells(mesh);
  const auto labels = mesh.property_map<FaceIndex, uint32_t>(kShellLabels).first;
  size_t misoriented = 0;
  if (info.shells.size() == 1 && noise[0] == 0) {
    // One shell, just labelled: it only has to face outward.
    std::vector<FaceIndex> all(mesh.faces().begin(), mesh.faces().end());
    if ((seamed.empty() || seamed[0] == 0) && !IsShellOutward(mesh, all.data(), all.data() + all.size())) {
      misoriented = all.size();
      wrong = std::move(all);
    }
  } else {
    // Nor is a second scan of another shell's surface: the two bound no
    // cavity, whichever way the second faces.
    std::vector<char> leave = noise;
    for (const SecondSkin& skin : FindSecondSkins(mesh, noise)) leave[skin.shell] = 1;
    misoriented = OrientShellsByNesting(mesh, info.intersectionShip, true, &wrong, &leave);
  }
  if (readerReversed != nullptr && readerReversed->size() == mesh.num_faces()) {
    std::vector<char> net = *readerReversed;
    for (FaceIndex f : wrong) net[f.idx()] ^= 1;
    for (FaceIndex f : mesh.faces()) {
      if (labels[f] < seamed.size() && seamed[labels[f]] != 0) net[f.idx()] = 0;
    }
    report["invertNormals"] = static_cast<int64_t>(std::count(net.begin(), net.end(), 1));
  } else {
    report["invertNormals"] = static_cast<int64_t>(reorientCount) + static_cast<int64_t>(misoriented);
  }
  if (repeatedFaces != nullptr && repeatedFaces->size() == mesh.num_faces()) {
    for (FaceIndex f : mesh.faces()) {
      const uint32_t k = labels[f];
      if ((*repeatedFaces)[f.idx()] == 0 || k >= noise.size() || noise[k] != 0) continue;
      info.intersectShells.insert(static_cast<int32_t>(k));
      if (config.checkSelfIntersectShell) info.selfIntersectShells.insert(static_cast<int32_t>(k));
    }
  }
  report["shells"] = static_cast<uint64_t>(info.shells.size());
  report["noiseShells"] = static_cast<uint64_t>(info.noiseShells.size());
  report["intersectShells"] = static_cast<uint64_t>(info.intersectShells.size());
  report["selfIntersectShells"] = static_cast<uint64_t>(info.selfIntersectShells.size());
  report["smallShells"] = static_cast<uint64_t>(info.smallShells.size());
  return report.dump();
}

Status LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config, std::string& report,
                              FileDefects* defects) {
  SurfaceMesh mesh;
  SoupLoadCounts counts;
  const int code = ReadSurfaceMeshCounted(path, mesh, counts, false);
  if (code != 0) {
    report = kEmptyShellReport;
    return static_cast<Status>(code);
  }
  if (defects != nullptr) {
    defects->duplicateFaces = counts.duplicatesDropped;
    defects->nonManifoldEdges = counts.nonManifoldEdges;
    defects->zeroAreaFaces = counts.degenerateDropped;
    defects->zeroAreaFaces += core::ParallelReduce(
        mesh.num_faces(), size_t(1) << 15, uint64_t(0),
        [&](size_t begin, size_t end, uint64_t count) {
          for (size_t i = begin; i < end; ++i) {
            const FaceIndex f(static_cast<SurfaceMesh::size_type>(i));
            if (mesh.is_removed(f)) continue;
            const auto h = mesh.halfedge(f);
            if (CGAL::collinear(mesh.point(mesh.source(h)), mesh.point(mesh.target(h)),
                                mesh.point(mesh.target(mesh.next(h))))) {
              ++count;
            }
          }
          return count;
        },
        [](uint64_t a, uint64_t b) { return a + b; });
  }
  report = ShellInfoToJson(mesh, counts.reoriented, config, &counts.reversedFaces, &counts.repeatedFaces);
  return kOk;
}

std::string LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config) {
  std::string report;
  LoadMeshAndParseShells(path, config, report);
  return report;
}

bool IsEmptyShellReport(const std::string& report) {
  return report.empty() || report == "{}" || report == "null";
}

}  // namespace model_ops
