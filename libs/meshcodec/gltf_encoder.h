// Writer of glTF 2.0 files (".gltf", ".glb") and of the system's own mesh file
// ".slm" (binary glTF, byte for byte what the same call writes for ".glb"): one
// Draco-compressed mesh, its stored face order ("face_index") and the caller's
// JSON object as the document's top-level "extras".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// The compression settings every mesh writer of the system uses:
// `compression_level`, `position_bits`, normals 8, texture coordinates 10,
// colours, generic, tangents and weights 8 bits.
DracoCompressionOptions StandardCompressionOptions(int compression_level, int position_bits);

// The faces that writing would collapse under a position quantisation of
// `bits` bits (1 to 30; the system writes 22): faces with two corners at
// different positions that fall on one point of the writer's grid, so that
// the file holds a degenerate face where the mesh has a proper one. The grid
// is the writer's own, computed as it computes it in single precision: the
// box of all positions, its longest side in 2^bits - 1 steps. Faces whose
// corners already share a position are not counted. A face naming a point
// that does not exist is skipped; positions whose extent cannot be quantised
// at all (QuantisableExtent) count every face. Pure: the writer refuses a mesh
// with such faces ("Mesh faces collapse under the position
// quantisation.", status -1) when QuantisationGridTooCoarse says so, and
// callers may ask either before they write.
//
// `positions` holds x, y, z per point as the writer receives them (float),
// `faces` three point numbers per face.
uint64_t CountFacesCollapsedByQuantisation(const float *positions, size_t num_points, const uint32_t *faces,
                                           size_t num_faces, int bits);
// The same for the positions and faces of a codec mesh.
uint64_t CountFacesCollapsedByQuantisation(const Mesh &mesh, int bits);

// Faces collapse on the grid and the grid no longer resolves the part (one
// far point has stretched it), so the file would not hold the part: at least
// kMinCollapsedShare of the faces collapse and the grid step exceeds one
// kMaxStepsPerMedianEdge-th of the median of the faces' shortest edges (a
// face reaching the far point keeps its short edge among the part's points).
// Faces collapsing on a grid fine for the part are slivers
// with an edge shorter than a grid step (a section report, a Boolean's seam),
// which the file holds degenerate, as it always has; a tool that writes a
// solid removes them first.
constexpr double kMinCollapsedShare = 0.125;
constexpr double kMaxStepsPerMedianEdge = 16.0;
bool QuantisationGridTooCoarse(const Mesh &mesh, int bits);

class GltfEncoder {
 public:
  // COMPACT writes only required and non-default glTF data (the system's only
  // use); VERBOSE adds default data such as accessor byte offsets and bounds.
  enum OutputType { COMPACT, VERBOSE };

  GltfEncoder();

  // Sets the mesh's compression (switch on, `compression_level` 0 to 10,
  // `position_bits` 0 to 30, normals 8, texture coordinates 10, colours,
  // generic, tangents and weights 8 bits; the mesh keeps them afterwards) and
  // writes `path` (".slm", ".glb" or ".gltf"). With `add_face_index` the stored
  // "extras" hold "face_index": entry f is the position at which face f of `mesh`
  // is stored and returned by the reader (an empty array at level 0, where the
  // order is kept). Returns 0 or the failing status code; a failure is also
  // handed to the message hook. Throws nlohmann::json exceptions for an `extras`
  // text that is not JSON, or that is not an object while `add_face_index` is on.
  int saveDracoMeshToGlb(const std::string &path,
                         const std::unique_ptr<Mesh> &mesh,
                         const std::string &extras, int compression_level,
                         int position_bits, bool add_face_index);

  // Writes a scene; each mesh keeps its own compression settings and no
  // "face_index" is written. The two int arguments are not used.
  int saveDracoSceneToGlb(const std::string &path, Scene &scene,
                          const std::string &extras, int compression_level,
                          int position_bits);

  // Writes the scene of one root node whose mesh group holds `meshes` in order
  // (each an instance with material 0, each keeping its own compression
  // settings): the file saveDracoSceneToGlb writes for that scene, byte for
  // byte. A ".glb"/".slm" output of many meshes is encoded in parallel, in runs
  // joined in order. Returns 0 or the failing status code, as that call does.
  int saveDracoMeshListToGlb(const std::string &path, std::vector<std::unique_ptr<Mesh>> meshes,
                             const std::string &extras);

  // The buffer file of a ".gltf" output is the file name with the extension
  // "bin"; resources go beside the file.
  Status EncodeFile(const Mesh &mesh, const std::string &file_name,
                    const std::string &extras, bool add_face_index);
  Status EncodeFile(const Mesh &mesh, const std::string &file_name,
                    const std::string &buffer_file_name,
                    const std::string &extras, bool add_face_index);
  Status EncodeFile(const Mesh &mesh, const std::string &file_name,
                    const std::string &buffer_file_name,
                    const std::string &resource_folder,
                    const std::string &extras, bool add_face_index);
  Status EncodeFile(const Scene &scene, const std::string &file_name,
                    const std::string &extras, bool add_face_index);
  Status EncodeFile(const Scene &scene, const std::string &file_name,
                    const std::string &buffer_file_name,
                    const std::string &extras, bool add_face_index);
  Status EncodeFile(const Scene &scene, const std::string &file_name,
                    const std::string &buffer_file_name,
                    const std::string &resource_folder,
                    const std::string &extras, bool add_face_index);

  // Buffer file base_folder + "/buffer0.bin", resources in base_folder, no extras.
  bool EncodeToFile(const Mesh &mesh, const std::string &file_name,
                    const std::string &base_folder, bool add_face_index);
  bool EncodeToFile(const Scene &scene, const std::string &file_name,
                    const std::string &base_folder, bool add_face_index);

  // Appends a complete GLB image to `out_buffer`.
  Status EncodeToBuffer(const Mesh &mesh, EncoderBuffer *out_buffer,
                        const std::string &extras, bool add_face_index);
  Status EncodeToBuffer(const Scene &scene, EncoderBuffer *out_buffer,
                        const std::string &extras, bool add_face_index);

  void set_output_type(OutputType type) { output_type_ = type; }

 private:
  OutputType output_type_;
};

}  // namespace draco_sl

#pragma GCC visibility pop
