// Loading a part's mesh file into a CGAL surface mesh for the component
// check and the printability measures.
#pragma once

#include <string>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/status.h"

namespace model_ops {

// Reads `path` into the empty `mesh`; kOk on success, a failure with
// the mesh left empty. The file name's extension decides, in any case (a dot
// in a folder name is none; no extension gives -1). Scene files (".glb",
// ".gltf", ".slm") go through the
// model conversion reader and must hold triangles only: a failed read gives
// the reader's status, a non-triangle mesh -1; both log "Invalid input. 22"
// in the tool log. Every other file is read on the soup road of
// LoadSurfaceMesh (repaired, oriented, polygons fanned into triangles); an
// unreadable file or one without a face gives -1.
Status LoadCgalMesh(const std::string& path, ModelConvert::SurfaceMesh& mesh);

}  // namespace model_ops
