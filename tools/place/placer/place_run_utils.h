// Small helpers of the place tool run.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/entity.h"
#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"

// Null for an empty list; else one array of 16 numbers per matrix, row by row.
nlohmann::json MatricesToJson(const std::vector<core::_Matrix4<double>>& matrices);

// The first regular file (links followed) beside `path` whose name contains
// "hull", in ascending path order; empty when there is none. Throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::string FindHullFile(const std::string& path);

// The mesh of a mesh (itself) or a mesh instance; null otherwise.
core::Mesh* GetEntityMesh(core::Entity& entity);
