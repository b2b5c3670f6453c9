// The FBX reader on Assimp's FBX importer, as a plugin of the codec library:
// every mesh of the scene, in millimetres and scene space, triangulated, as one
// triangle soup mesh.
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "libs/meshcodec/reader_plugin.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace draco_sl {

namespace {

constexpr const char *kReadFailure = "An error occurred while loading the scene...";

// FBX stores its unit as "UnitScaleFactor", centimetres per file unit (1 when
// absent); positions are wanted in millimetres.
double MillimetresPerUnit(const aiScene &scene) {
  double centimetres = 1.0;
  if (scene.mMetaData != nullptr) {
    float as_float = 0.f;
    double as_double = 0.0;
    if (scene.mMetaData->Get("UnitScaleFactor", as_double) && as_double > 0.0) {
      centimetres = as_double;
    } else if (scene.mMetaData->Get("UnitScaleFactor", as_float) && as_float > 0.f) {
      centimetres = as_float;
    }
  }
  return centimetres * 10.0;
}

bool IsUsableTriangle(const aiFace &face, unsigned num_vertices) {
  if (face.mNumIndices != 3) return false;
  for (unsigned k = 0; k < 3; ++k) {
    if (face.mIndices[k] >= num_vertices) return false;
  }
  return true;
}

// Depth first from `node`, a node before its children: the node's meshes with the
// node's global transform.
void CollectMeshes(const aiScene &scene, const aiNode &node, const aiMatrix4x4 &parent,
                   std::vector<std::pair<const aiMesh *, aiMatrix4x4>> *meshes) {
  const aiMatrix4x4 global = parent * node.mTransformation;
  for (unsigned i = 0; i < node.mNumMeshes; ++i) {
    if (node.mMeshes[i] < scene.mNumMeshes) {
      meshes->emplace_back(scene.mMeshes[node.mMeshes[i]], global);
    }
  }
  for (unsigned c = 0; c < node.mNumChildren; ++c) {
    if (node.mChildren[c] != nullptr) CollectMeshes(scene, *node.mChildren[c], global, meshes);
  }
}

StatusOr<std::unique_ptr<Mesh>> ConvertScene(const aiScene *scene, const std::string &name) {
  if (scene == nullptr) {
    return Status(Status::IO_ERROR, kReadFailure);
  }
  if (scene->mRootNode == nullptr) {
    return Status(Status::IO_ERROR, "Unable to get FBX scene node!");
  }
  // Node transforms (including Assimp's helper nodes for geometric offsets) take
  // the vertices to scene space; the unit scale then takes them to millimetres.
  aiMatrix4x4 to_millimetres;
  aiMatrix4x4::Scaling(aiVector3D(static_cast<ai_real>(MillimetresPerUnit(*scene))),
                       to_millimetres);
  std::vector<std::pair<const aiMesh *, aiMatrix4x4>> meshes;
  CollectMeshes(*scene, *scene->mRootNode, to_millimetres, &meshes);

  uint64_t num_faces = 0, skipped = 0;
  for (const auto &[mesh, transform] : meshes) {
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      if (IsUsableTriangle(mesh->mFaces[f], mesh->mNumVertices)) {
        ++num_faces;
      } else {
        ++skipped;
      }
    }
  }
  if (num_faces > uint64_t(INT32_MAX / 3)) return Status(Status::IO_ERROR, "FBX model is too large.");
  if (skipped > 0) {
    ReportMessage("FbxDecoder: skipped " + std::to_string(skipped) +
                  " polygons with fewer than three usable corners in " + name);
  }

  TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(num_faces), static_cast<int>(3 * num_faces));
  const int position = builder.AddAttribute(GeometryAttribute::POSITION, 3, DT_FLOAT32);
  uint32_t face = 0;
  for (const auto &[mesh, transform] : meshes) {
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace &polygon = mesh->mFaces[f];
      if (!IsUsableTriangle(polygon, mesh->mNumVertices)) continue;
      for (unsigned k = 0; k < 3; ++k) {
        const aiVector3D p = transform * mesh->mVertices[polygon.mIndices[k]];
        const float value[3] = {static_cast<float>(p.x), static_cast<float>(p.y),
                                static_cast<float>(p.z)};
        builder.SetPointAttributeValues(position, PointIndex(3 * face + k), value);
      }
      builder.SetPointIndexForFace(FaceIndex(face), PointIndex(3 * face),
                                   PointIndex(3 * face + 1), PointIndex(3 * face + 2));
      ++face;
    }
  }
  std::unique_ptr<Mesh> result = builder.Finalize(true);
  if (!result) return Status(Status::DRACO_ERROR, "Failed to build the mesh.");
  return result;
}

// Triangulated on import; vertices are left unshared, as the file has them.
constexpr unsigned kImportFlags = aiProcess_Triangulate;

}  // namespace

}  // namespace draco_sl

// Called in a reader child process (ReadInSandbox).
extern "C" __attribute__((visibility("default"))) void resin_read_mesh(
    const draco_sl::ReaderPluginRequest *request, draco_sl::ReaderPluginReply *reply) {
  if (request->format != draco_sl::ReaderPluginFormat::kFbx) return;
  try {
    Assimp::Importer importer;
    const aiScene *scene =
        request->path != nullptr
            ? importer.ReadFile(request->path, draco_sl::kImportFlags)
            : importer.ReadFileFromMemory(request->data, request->size, draco_sl::kImportFlags, "fbx");
    auto result = draco_sl::ConvertScene(scene, request->path != nullptr ? request->path : "memory image");
    reply->status = result.status();
    if (result.ok()) reply->mesh = std::move(result).value();
  } catch (...) {
    draco_sl::ReportMessage("FBX reader stopped on an exception; the file is not read.");
  }
}
