#pragma once
// Steps shared by the ModelConvert translation units.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/io/model_convert.h"

namespace ModelConvert::internal {

// Tool log lines of ModelConvert (dropped while no tool logger exists).
void Info(const std::string& message);
void Error(const std::string& message);

bool Accepted(const std::vector<std::string>& list, const std::string& ext);

// The "face_index" list of an extras text (empty unless recover is set and
// the text holds the key). Text that is not JSON, and a "face_index" that is
// neither an array nor null, raise the JSON library's errors.
std::vector<int> FaceOrderFromExtras(const std::string& extras, bool recover);
// The same list, taken from `list` when the reader read it off the file
// (draco_sl::FaceIndexList, consumed) instead of parsing `extras` again.
std::vector<int> FaceOrderFromExtras(const std::string& extras, draco_sl::FaceIndexList& list, bool recover);
// True when order holds each of 0 .. count-1 exactly once.
bool IsPermutation(const std::vector<int>& order, size_t count);
// Whether a decoded mesh's faces are to be put back into face_order: it must
// hold one entry per face and be a permutation (a list of the right length
// that is not one is logged and ignored). Logs the decision to recover.
bool RecoverFaceOrder(const std::vector<int>& face_order, size_t face_count);

// The mesh file at path (one of InputExtensions), decoded: kOk, kInvalidParameter for
// another extension, or the decoder's status code (both logged). extras receives the
// file's extras text and `face_index`, when given, its "face_index" list as the reader
// read it (draco_sl::FaceIndexList).
int DecodeModelFile(const std::string& path, std::string& extras, DracoMeshPtr& mesh,
                    draco_sl::FaceIndexList* face_index = nullptr);
// Copies of the meshes of the scene file at path, in scene order (the
// extension is the caller's to check): 0 or the decoder's status code (logged).
int DecodeSceneMeshes(const std::string& path, std::string& extras, std::vector<DracoMeshPtr>& meshes);
// Writes the meshes (consumed) as one scene to path with extension ext ("glb",
// "gltf" or "slm"), each compressed with the given settings; every format but
// ".gltf" replaces the file only once it is complete. kOk, kIoError for a
// missing folder or a failed replace (logged), or the encoder's code.
int WriteDracoScene(const std::string& path, const std::string& ext, std::vector<DracoMeshPtr>& meshes,
                    const std::string& extras, int compression_level, int position_bits);

// The mesh's position attribute (three or more components), or null.
const draco_sl::PointAttribute* PositionAttribute(const draco_sl::Mesh& mesh);
// The point's position as three floats; false when it has none.
bool ReadPosition(const draco_sl::PointAttribute& att, draco_sl::PointIndex point, float out[3]);
// Compression switch on with the standard settings at the given level and
// position bits (draco_sl::StandardCompressionOptions).
void ApplyCompression(draco_sl::Mesh& mesh, int compression_level, int position_bits);

// Writes a decoded mesh by extension ("glb", "gltf", "slm", "obj", "ply",
// "stl"): the encoder's code for the glTF formats, kIoError (after saveFailure
// is logged) when an OBJ, PLY or STL write fails. `keep`, when given, is the
// caller's last check of what it writes: it runs beside the encode (before
// it for ".gltf", which is written in place), and when it answers false the
// file is not written (0, *kept false).
int WriteDracoMesh(const std::string& path, const std::string& ext, DracoMeshPtr& mesh, const std::string& extras,
                   int compression_level, int position_bits, bool add_face_index, const char* saveFailure,
                   const std::function<bool()>& keep = {}, bool* kept = nullptr);
const char* SaveFailureMessage(const std::string& ext);
// Whether each of the `count` corners names one of `vertexCount` vertices.
bool CornersNameVertices(const int32_t* corners, size_t count, size_t vertexCount);

}  // namespace ModelConvert::internal
