/*
 * Turns a shell analysis into compact JSON text, for a mesh in memory or one read from a file. The
 * file route loads the mesh and passes it on with the number of reversed faces. Timings and errors
 * go to standard output, so the returned string holds only the report.
 */
#include "tools/shared/shell_report.h"

#include <chrono>
#include <iomanip>
#include <iostream>

#include <nlohmann/json.hpp>

#include "tools/shared/shell_parts.h"
#include "tools/shared/surface_mesh_loader.h"

namespace model_ops {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  // Counted in whole nanoseconds and then scaled: 1500000000 gives 1.5.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count()) /
         1e9;
}

}  // namespace

std::string ShellInfoToJson(SurfaceMesh& mesh, int32_t reorientCount, const ShellParseConfig& config) {
  if (mesh.number_of_faces() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    std::cout << "read polygon mesh error" << std::endl;
    return kEmptyShellReport;
  }
  // The JSON object keeps its keys sorted, so the order of the assignments below does not affect
  // the text.
  nlohmann::json report;
  report["invertNormals"] = reorientCount;
  // This call also stitches the borders, so it has to come before shellInfo, which then sees the
  // joined mesh.
  report["holes"] = CountBorderCycles(mesh, true);
  const auto start = Clock::now();
  ShellInfo info;
  shellInfo(mesh, info, config);
  std::cout << "shellInfo cost time : " << Seconds(start) << "s\n";
  report["shells"] = static_cast<uint64_t>(info.shells.size());
  report["noiseShells"] = static_cast<uint64_t>(info.noiseShells.size());
  report["intersectShells"] = static_cast<uint64_t>(info.intersectShells.size());
  report["selfIntersectShells"] = static_cast<uint64_t>(info.selfIntersectShells.size());
  report["smallShells"] = static_cast<uint64_t>(info.smallShells.size());
  return report.dump();
}

std::string LoadMeshAndParseShells(const std::string& path, const ShellParseConfig& config) {
  const auto start = Clock::now();
  SurfaceMesh mesh;
  // A failed load gives 0, just like a file that needed no reversal. The mesh stays empty in that
  // case, and ShellInfoToJson answers with the empty report.
  const int32_t count = LoadSurfaceMesh(path, mesh, false);
  std::cout << "load mesh cost time : " << std::setw(9) << Seconds(start) << "s\n";
  return ShellInfoToJson(mesh, count, config);
}

bool IsEmptyShellReport(const std::string& report) {
  // The text is compared exactly, so a report whose counts are all zero is not empty.
  return report.empty() || report == "{}" || report == "null";
}

}  // namespace model_ops
