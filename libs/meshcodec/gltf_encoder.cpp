#include "libs/meshcodec/gltf_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <draco/compression/decode.h>
#include <draco/io/gltf_encoder.h>
#include <nlohmann/json.hpp>

#include "libs/meshcodec/face_order.h"
#include "libs/meshcodec/glb_container.h"
#include "libs/meshcodec/output_file.h"

namespace draco_sl {

namespace {

using Json = nlohmann::json;

Status ParameterError(const char *message) { return Status(Status::DRACO_ERROR, message); }

draco::GltfEncoder::OutputType DracoOutputType(GltfEncoder::OutputType type) {
  return type == GltfEncoder::VERBOSE ? draco::GltfEncoder::VERBOSE
                                      : draco::GltfEncoder::COMPACT;
}

// The Draco bitstream of the document's first compressed primitive inside `bin`
// (the GLB buffer or the ".bin" file), or false when there is none.
bool FindCompressedPrimitive(const std::string &json, const std::string &bin,
                             const char **data, size_t *size) {
  const Json document = Json::parse(json, nullptr, false);
  if (document.is_discarded()) return false;
  const Json *view = nullptr;
  try {
    const Json &extension = document.at("meshes").at(0).at("primitives").at(0)
                                .at("extensions").at("KHR_draco_mesh_compression");
    view = &document.at("bufferViews").at(extension.at("bufferView").get<size_t>());
  } catch (const Json::exception &) {
    return false;
  }
  const uint64_t offset = view->value("byteOffset", uint64_t(0));
  const uint64_t length = view->value("byteLength", uint64_t(0));
  if (offset > bin.size() || length > bin.size() - offset) return false;
  *data = bin.data() + offset;
  *size = length;
  return true;
}

// The "extras" text to store for a mesh: the caller's text, or with the switch
// on the caller's object (empty text: an empty object) with "face_index" set.
// Throws the JSON library's exceptions for text that is not JSON, and with the
// switch on for JSON that cannot take a member.
std::string ExtrasWithFaceIndex(const std::string &extras, const std::vector<int> &order) {
  Json value = extras.empty() ? Json() : Json::parse(extras);
  value["face_index"] = order;
  return value.dump();
}

// Whether `extras` is stored: only a JSON object is. Throws for text that is not
// JSON.
bool IsStoredExtras(const std::string &extras) {
  if (extras.empty()) return false;
  return Json::parse(extras).is_object();
}

// The mesh the writer hands to Draco: faces that use one position entry twice
// get entries of their own, so that Edgebreaker coding keeps them.
const Mesh &MeshToEncode(const Mesh &mesh, std::unique_ptr<Mesh> *separated) {
  if (mesh.IsCompressionEnabled() && mesh.num_faces() > 0) {
    *separated = SeparateDegenerateFaces(mesh);
    if (*separated) return **separated;
  }
  return mesh;
}

// The face-order list of `mesh` as written into the document `json` with buffer
// `bin`. Empty when the faces keep their order (no compression, level 0, which
// is sequential coding) and when the mesh is split into one primitive per
// material, where one list cannot describe the whole mesh.
Status FaceOrderOf(const Mesh &mesh, const std::string &json, const std::string &bin,
                   std::vector<int> *order) {
  order->clear();
  if (!mesh.IsCompressionEnabled() || mesh.num_faces() == 0) return draco::OkStatus();
  const int level = mesh.GetCompressionOptions().compression_level;
  if (level <= 0) return draco::OkStatus();
  if (mesh.GetNamedAttributeId(GeometryAttribute::MATERIAL) >= 0) return draco::OkStatus();
  const char *bitstream = nullptr;
  size_t size = 0;
  if (!FindCompressedPrimitive(json, bin, &bitstream, &size)) return draco::OkStatus();
  return DeriveFaceOrder(mesh, bitstream, size, 10 - level, order);
}

// Completes a document of Draco's writer: readable layout and the "extras" member.
Status FinishDocument(const std::string &json, const std::string &extras_text,
                      bool extras_is_object, std::string *readable) {
  if (!ReindentJson(json, readable)) return ParameterError("Failed encoding json data.");
  if (extras_is_object && !AppendExtrasMember(extras_text, readable)) {
    return ParameterError("Failed encoding extras.");
  }
  return draco::OkStatus();
}

// Draco's writer reports out-of-range compression settings only as "Error adding
// Draco mesh."; they are checked here first so the message names the setting.
Status CheckQuantisablePositions(const Mesh &mesh) {
  const DracoCompressionOptions &options = mesh.GetCompressionOptions();
  if (!options.quantization_position.AreQuantizationBitsDefined()) return draco::OkStatus();
  const PointAttribute *positions = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (positions == nullptr || positions->num_components() != 3 || positions->size() == 0) {
    return draco::OkStatus();
  }
  double low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = std::numeric_limits<double>::infinity();
    high[c] = -std::numeric_limits<double>::infinity();
  }
  for (AttributeValueIndex i(0); i < static_cast<uint32_t>(positions->size()); ++i) {
    double value[3];
    positions->ConvertValue<double>(i, 3, value);
    for (int c = 0; c < 3; ++c) {
      if (!std::isfinite(value[c])) return ParameterError("Mesh has a non-finite coordinate.");
      low[c] = std::min(low[c], value[c]);
      high[c] = std::max(high[c], value[c]);
    }
  }
  if (!QuantisableExtent(low, high, options.quantization_position.quantization_bits())) {
    return ParameterError("Mesh coordinates span a range that cannot be quantised.");
  }
  return draco::OkStatus();
}

Status CheckCompressionSettings(const Mesh &mesh) {
  if (!mesh.IsCompressionEnabled()) return draco::OkStatus();
  DRACO_RETURN_IF_ERROR(mesh.GetCompressionOptions().Check());
  return CheckQuantisablePositions(mesh);
}

Status CheckCompressionSettings(const Scene &scene) {
  for (int i = 0; i < scene.NumMeshes(); ++i) {
    DRACO_RETURN_IF_ERROR(CheckCompressionSettings(scene.GetMesh(draco::MeshIndex(i))));
  }
  return draco::OkStatus();
}

bool ReadWholeFile(const std::string &path, std::string *content) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// Completes a document of Draco's writer for `to_encode`, whose buffer is `bin`:
// the caller's extras (with `add_face_index`, for a mesh, the stored face order
// added to them) and the readable layout.
template <typename Geometry>
Status CompleteDocument(const Geometry &to_encode, const std::string &json, const std::string &bin,
                        const std::string &extras, bool add_face_index, std::string *readable) {
  std::string extras_text = extras;
  bool extras_is_object = false;
  if constexpr (std::is_same_v<Geometry, Mesh>) {
    if (add_face_index) {
      std::vector<int> order;
      DRACO_RETURN_IF_ERROR(FaceOrderOf(to_encode, json, bin, &order));
      extras_text = ExtrasWithFaceIndex(extras, order);
      extras_is_object = true;
    }
  }
  if (!extras_is_object) extras_is_object = IsStoredExtras(extras_text);
  return FinishDocument(json, extras_text, extras_is_object, readable);
}

// Reads the compressed mesh of a written image back before the image may be
// stored: a bitstream Draco cannot decode, or one that decodes to other counts
// or to coordinates that are not finite, is never written under a final name.
Status CheckReadBack(const Mesh &mesh, const GlbChunks &chunks) {
  if (!mesh.IsCompressionEnabled() || mesh.num_faces() == 0) return draco::OkStatus();
  const char *bitstream = nullptr;
  size_t size = 0;
  if (!FindCompressedPrimitive(chunks.json, chunks.bin, &bitstream, &size)) return draco::OkStatus();
  DecoderBuffer buffer;
  buffer.Init(bitstream, size);
  draco::Decoder decoder;
  auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
  if (!decoded.ok() || decoded.value() == nullptr) {
    return ParameterError("Written mesh cannot be read back.");
  }
  const Mesh &back = *decoded.value();
  if (back.num_faces() != mesh.num_faces()) return ParameterError("Written mesh reads back with other counts.");
  const PointAttribute *positions = back.GetNamedAttribute(GeometryAttribute::POSITION);
  if (positions == nullptr || positions->num_components() != 3) {
    return ParameterError("Written mesh reads back without positions.");
  }
  for (AttributeValueIndex i(0); i < static_cast<uint32_t>(positions->size()); ++i) {
    float value[3];
    positions->ConvertValue<float>(i, 3, value);
    if (!std::isfinite(value[0]) || !std::isfinite(value[1]) || !std::isfinite(value[2])) {
      return ParameterError("Written mesh reads back with non-finite coordinates.");
    }
  }
  return draco::OkStatus();
}

template <typename Geometry>
Status EncodeGlb(const Geometry &geometry, GltfEncoder::OutputType type,
                 const std::string &extras, bool add_face_index, EncoderBuffer *out) {
  DRACO_RETURN_IF_ERROR(CheckCompressionSettings(geometry));
  std::unique_ptr<Mesh> separated;
  const Geometry *to_encode = &geometry;
  if constexpr (std::is_same_v<Geometry, Mesh>) to_encode = &MeshToEncode(geometry, &separated);
  draco::GltfEncoder encoder;
  encoder.set_output_type(DracoOutputType(type));
  EncoderBuffer image;
  DRACO_RETURN_IF_ERROR(encoder.EncodeToBuffer(*to_encode, &image));
  GlbChunks chunks;
  DRACO_RETURN_IF_ERROR(SplitGlb(image.data(), image.size(), &chunks));
  if constexpr (std::is_same_v<Geometry, Mesh>) DRACO_RETURN_IF_ERROR(CheckReadBack(*to_encode, chunks));
  std::string readable;
  DRACO_RETURN_IF_ERROR(
      CompleteDocument(*to_encode, chunks.json, chunks.bin, extras, add_face_index, &readable));
  AppendGlb(readable, chunks.bin, out);
  return draco::OkStatus();
}

template <typename Geometry>
Status EncodeGltfFiles(const Geometry &geometry, GltfEncoder::OutputType type,
                       const std::string &file_name, const std::string &buffer_file_name,
                       const std::string &resource_folder, const std::string &extras,
                       bool add_face_index) {
  DRACO_RETURN_IF_ERROR(CheckCompressionSettings(geometry));
  std::unique_ptr<Mesh> separated;
  const Geometry *to_encode = &geometry;
  if constexpr (std::is_same_v<Geometry, Mesh>) to_encode = &MeshToEncode(geometry, &separated);
  // Draco writes the document, its buffer and its images; the document is then
  // completed and rewritten in place.
  draco::GltfEncoder encoder;
  encoder.set_output_type(DracoOutputType(type));
  DRACO_RETURN_IF_ERROR(
      encoder.EncodeFile(*to_encode, file_name, buffer_file_name, resource_folder));
  std::string json;
  if (!ReadWholeFile(file_name, &json)) {
    return ParameterError("Output glTF file could not be opened.");
  }
  // The buffer is only needed to find the stored face order.
  std::string bin;
  if constexpr (std::is_same_v<Geometry, Mesh>) {
    if (add_face_index && !ReadWholeFile(buffer_file_name, &bin)) {
      return ParameterError("Output glTF bin file could not be opened.");
    }
  }
  std::string readable;
  DRACO_RETURN_IF_ERROR(CompleteDocument(*to_encode, json, bin, extras, add_face_index, &readable));
  if (!WriteFileAtomically(file_name, readable.data(), readable.size())) {
    return ParameterError("Error writing to glTF file.");
  }
  return draco::OkStatus();
}

// Output routing shared by the mesh and scene forms of the full EncodeFile.
template <typename Geometry>
Status EncodeFileFull(const Geometry &geometry, GltfEncoder::OutputType type,
                      const std::string &file_name, const std::string &buffer_file_name,
                      const std::string &resource_folder, const std::string &extras,
                      bool add_face_index) {
  if (file_name.empty() || buffer_file_name.empty() || resource_folder.empty()) {
    return ParameterError("Output parameter is empty.");
  }
  // A missing output folder is created when its parent exists; otherwise the
  // open below fails and says so.
  EnsureOutputFolder(file_name);
  const std::string extension = LowercaseFileExtension(file_name);
  if (extension == "glb" || extension == "slm") {
    EncoderBuffer image;
    DRACO_RETURN_IF_ERROR(EncodeGlb(geometry, type, extras, add_face_index, &image));
    bool opened = false;
    if (!WriteFileAtomically(file_name, image.data(), image.size(), &opened)) {
      return ParameterError(opened ? "Error writing to glb file."
                                   : "Output glb file could not be opened.");
    }
    return draco::OkStatus();
  }
  if (extension == "gltf") {
    return EncodeGltfFiles(geometry, type, file_name, buffer_file_name, resource_folder,
                           extras, add_face_index);
  }
  return ParameterError("gltf_encoder only supports .gltf or .glb output.");
}

template <typename Geometry>
Status EncodeFileShort(const Geometry &geometry, GltfEncoder::OutputType type,
                       const std::string &file_name, const std::string &extras,
                       bool add_face_index) {
  if (file_name.empty()) return ParameterError("Output parameter is empty.");
  std::string folder, file_part;
  SplitPath(file_name, &folder, &file_part);
  const std::string buffer_file_name = folder + "/" + ReplaceFileExtension(file_part, "bin");
  return EncodeFileFull(geometry, type, file_name, buffer_file_name, folder, extras,
                        add_face_index);
}

template <typename Geometry>
Status EncodeFileWithBuffer(const Geometry &geometry, GltfEncoder::OutputType type,
                            const std::string &file_name,
                            const std::string &buffer_file_name,
                            const std::string &extras, bool add_face_index) {
  if (file_name.empty()) return ParameterError("Output parameter is empty.");
  std::string folder, file_part;
  SplitPath(file_name, &folder, &file_part);
  return EncodeFileFull(geometry, type, file_name, buffer_file_name, folder, extras,
                        add_face_index);
}

}  // namespace

DracoCompressionOptions StandardCompressionOptions(int compression_level, int position_bits) {
  DracoCompressionOptions options;
  options.compression_level = compression_level;
  options.quantization_position.SetQuantizationBits(position_bits);
  options.quantization_bits_normal = 8;
  options.quantization_bits_tex_coord = 10;
  options.quantization_bits_color = 8;
  options.quantization_bits_generic = 8;
  options.quantization_bits_tangent = 8;
  options.quantization_bits_weight = 8;
  options.find_non_degenerate_texture_quantization = false;
  return options;
}

GltfEncoder::GltfEncoder() : output_type_(COMPACT) {}

int GltfEncoder::saveDracoMeshToGlb(const std::string &path,
                                    const std::unique_ptr<Mesh> &mesh,
                                    const std::string &extras, int compression_level,
                                    int position_bits, bool add_face_index) {
  if (!mesh) {
    ReportMessage("Failed to encode mesh to slm/glb/gltf.");
    return Status::DRACO_ERROR;
  }
  mesh->SetCompressionEnabled(true);
  mesh->SetCompressionOptions(StandardCompressionOptions(compression_level, position_bits));
  const Status status = EncodeFile(*mesh, path, extras, add_face_index);
  if (!status.ok()) {
    ReportMessage("Failed to encode mesh to slm/glb/gltf.");
    return status.code();
  }
  return 0;
}

int GltfEncoder::saveDracoSceneToGlb(const std::string &path, Scene &scene,
                                     const std::string &extras, int /*compression_level*/,
                                     int /*position_bits*/) {
  const Status status = EncodeFile(scene, path, extras, false);
  if (!status.ok()) {
    ReportMessage(std::string("Failed to encode mesh to slm/glb/gltf: ") +
                  status.error_msg_string());
    return status.code();
  }
  return 0;
}

Status GltfEncoder::EncodeFile(const Mesh &mesh, const std::string &file_name,
                               const std::string &extras, bool add_face_index) {
  return EncodeFileShort(mesh, output_type_, file_name, extras, add_face_index);
}

Status GltfEncoder::EncodeFile(const Mesh &mesh, const std::string &file_name,
                               const std::string &buffer_file_name,
                               const std::string &extras, bool add_face_index) {
  return EncodeFileWithBuffer(mesh, output_type_, file_name, buffer_file_name, extras,
                              add_face_index);
}

Status GltfEncoder::EncodeFile(const Mesh &mesh, const std::string &file_name,
                               const std::string &buffer_file_name,
                               const std::string &resource_folder,
                               const std::string &extras, bool add_face_index) {
  return EncodeFileFull(mesh, output_type_, file_name, buffer_file_name, resource_folder,
                        extras, add_face_index);
}

Status GltfEncoder::EncodeFile(const Scene &scene, const std::string &file_name,
                               const std::string &extras, bool /*add_face_index*/) {
  return EncodeFileShort(scene, output_type_, file_name, extras, false);
}

Status GltfEncoder::EncodeFile(const Scene &scene, const std::string &file_name,
                               const std::string &buffer_file_name,
                               const std::string &extras, bool /*add_face_index*/) {
  return EncodeFileWithBuffer(scene, output_type_, file_name, buffer_file_name, extras,
                              false);
}

Status GltfEncoder::EncodeFile(const Scene &scene, const std::string &file_name,
                               const std::string &buffer_file_name,
                               const std::string &resource_folder,
                               const std::string &extras, bool /*add_face_index*/) {
  return EncodeFileFull(scene, output_type_, file_name, buffer_file_name, resource_folder,
                        extras, false);
}

bool GltfEncoder::EncodeToFile(const Mesh &mesh, const std::string &file_name,
                               const std::string &base_folder, bool add_face_index) {
  return EncodeFile(mesh, file_name, base_folder + "/buffer0.bin", base_folder, "",
                    add_face_index)
      .ok();
}

bool GltfEncoder::EncodeToFile(const Scene &scene, const std::string &file_name,
                               const std::string &base_folder, bool add_face_index) {
  return EncodeFile(scene, file_name, base_folder + "/buffer0.bin", base_folder, "",
                    add_face_index)
      .ok();
}

Status GltfEncoder::EncodeToBuffer(const Mesh &mesh, EncoderBuffer *out_buffer,
                                   const std::string &extras, bool add_face_index) {
  return EncodeGlb(mesh, output_type_, extras, add_face_index, out_buffer);
}

Status GltfEncoder::EncodeToBuffer(const Scene &scene, EncoderBuffer *out_buffer,
                                   const std::string &extras, bool /*add_face_index*/) {
  return EncodeGlb(scene, output_type_, extras, false, out_buffer);
}

}  // namespace draco_sl
