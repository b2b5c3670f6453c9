#include "tools/shared/cgal_mesh_loader.h"

#include <CGAL/boost/graph/helpers.h>

#include <iostream>

#include "tools/shared/surface_mesh_loader.h"

namespace model_ops {

int LoadCgalMesh(const std::string& path, ModelConvert::SurfaceMesh& mesh) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  if (ext == ".glb" || ext == ".gltf" || ext == ".slm") {
    std::string extras;
    const int status = ModelConvert::ReadSurfaceMesh(path, mesh, extras, false, false);
    if (status != 0 || !CGAL::is_triangle_mesh(mesh)) {
      std::cerr << "Invalid input. 22" << std::endl;
      mesh.clear();
      return status < 0 ? status : -1;
    }
    return 0;
  }
  LoadSurfaceMesh(path, mesh);
  if (mesh.number_of_faces() == 0) {
    mesh.clear();
    return -1;
  }
  return 0;
}

}  // namespace model_ops
