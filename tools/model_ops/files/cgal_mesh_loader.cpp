#include "tools/model_ops/files/cgal_mesh_loader.h"

#include <CGAL/boost/graph/helpers.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "framework/tool_logger.h"
#include "tools/model_ops/status.h"
#include "tools/model_ops/files/surface_mesh_loader.h"

namespace model_ops {

namespace {

// The lower-cased extension of the file name, with its dot; a dot in a folder
// name is no extension (dir.old/mesh has none).
std::string FileExtension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

Status LoadCgalMesh(const std::string& path, ModelConvert::SurfaceMesh& mesh) {
  const std::string ext = FileExtension(path);
  if (ext.empty()) {
    vx_logger::LogError("pMesh is null or Cannot open file ");
    return model_ops::kFailed;
  }
  if (ext == ".glb" || ext == ".gltf" || ext == ".slm") {
    std::string extras;
    const int status = ModelConvert::ReadSurfaceMesh(path, mesh, extras, false, true);
    if (status != 0 || !CGAL::is_triangle_mesh(mesh)) {
      vx_logger::LogError("Invalid input. 22");
      mesh.clear();
      return status < 0 ? CoreStatus(status) : kFailed;
    }
    // The model reader refuses NaN; an infinite coordinate is no better.
    for (auto v : mesh.vertices()) {
      const auto& p = mesh.point(v);
      if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) {
        vx_logger::LogError("Invalid input. non-finite coordinate");
        mesh.clear();
        return model_ops::kBadModel;
      }
    }
    return kOk;
  }
  SoupLoadCounts counts;
  // A file the readers refuse for its content (a coordinate that is not
  // finite or beyond their bound) is a bad model.
  if (ReadSurfaceMeshCounted(path, mesh, counts) == model_ops::kBadModel) {
    mesh.clear();
    return model_ops::kBadModel;
  }
  // The checks work on triangles only: a soup with larger polygons is refused
  // rather than reported on.
  if (mesh.number_of_faces() == 0 || !CGAL::is_triangle_mesh(mesh)) {
    mesh.clear();
    return model_ops::kFailed;
  }
  return kOk;
}

}  // namespace model_ops
