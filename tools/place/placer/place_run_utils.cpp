/*
 * Helpers that write matrices as JSON, look for a hull file beside a path and get the mesh behind
 * an entity.
 */
#include "tools/place/placer/place_run_utils.h"

#include <algorithm>
#include <filesystem>

#include "core/mesh/mesh_instance.h"

nlohmann::json MatricesToJson(const std::vector<core::_Matrix4<double>>& matrices) {
  nlohmann::json out;
  for (const core::_Matrix4<double>& m : matrices) {
    nlohmann::json row = nlohmann::json::array();
    // The matrix is stored by columns, so m[12] comes out as element 3.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) row.push_back(static_cast<double>(m.m[4 * c + r]));
    out.push_back(std::move(row));
  }
  return out;
}

std::string FindHullFile(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(path).parent_path();
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  // Directory iteration has no defined order; sorting makes the choice repeatable.
  std::sort(files.begin(), files.end());
  for (const std::string& f : files)
    if (fs::path(f).filename().string().find("hull") != std::string::npos) return f;
  return std::string();
}

core::Mesh* GetEntityMesh(core::Entity& entity) {
  if (entity.GetType() == core::kEntityMesh) return static_cast<core::Mesh*>(&entity);
  // A reference cast: an entity that reports this type without being a MeshInstance raises
  // std::bad_cast.
  if (entity.GetType() == core::kEntityMeshInstance) return dynamic_cast<core::MeshInstance&>(entity).GetMesh();
  return nullptr;
}
