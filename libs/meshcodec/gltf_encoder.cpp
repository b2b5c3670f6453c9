#include "libs/meshcodec/gltf_encoder.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/compression/decode.h>
#include <draco/core/quantization_utils.h>
#include <draco/io/gltf_encoder.h>
#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "libs/meshcodec/extras_face_index.h"
#include "libs/meshcodec/face_order.h"
#include "libs/meshcodec/glb_container.h"
#include "libs/meshcodec/json_tree.h"
#include "libs/meshcodec/output_file.h"

namespace draco_sl {

namespace {

using Json = nlohmann::json;

Status ParameterError(const char *message) { return Status(Status::DRACO_ERROR, message); }
// A file that cannot be created or written whole (a read-only or full folder).
Status WriteError(const char *message, const std::string &path) {
  return Status(Status::IO_ERROR, std::string(message) + " " + path);
}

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
// Parses `extras` into `tree`, with a plain "face_index" list (one number per
// face of a model read back) left out of the tree: it is emptied, not parsed.
// Raises what parsing the whole text raises.
void ParseExtrasWithoutList(const std::string &extras, json_tree::JsonTree *tree) {
  FaceIndexCut cut;
  if (CutFaceIndex(extras, FaceIndexPlace::kTopLevel, &cut)) {
    json_tree::JsonTree::Parse(cut.rest, tree);
    if (!tree->value.is_discarded()) return;
  }
  json_tree::JsonTree::ParseOrThrow(extras, tree);
}

std::string ExtrasWithFaceIndex(const std::string &extras, const std::vector<int> &order) {
  json_tree::JsonTree tree;
  if (!extras.empty()) ParseExtrasWithoutList(extras, &tree);
  Json &value = tree.value;
  if (value.is_null()) value = Json::object();
  if (!value.is_object()) (void)value["face_index"];  // raises the library's type error
  value.erase("face_index");
  // The caller's members dumped one by one with the list written as text in
  // its key's place: a tree of one value per face would cost sixteen bytes a
  // face and could not be freed once memory runs out.
  std::string text = "{";
  auto separate = [&]() {
    if (text.size() > 1) text += ',';
  };
  auto write_list = [&]() {
    separate();
    text += "\"face_index\":[";
    char digits[16];
    for (size_t i = 0; i < order.size(); ++i) {
      if (i > 0) text += ',';
      const auto end = std::to_chars(digits, digits + sizeof(digits), order[i]).ptr;
      text.append(digits, end);
    }
    text += ']';
  };
  bool listed = false;
  for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
    if (!listed && key > "face_index") {
      write_list();
      listed = true;
    }
    separate();
    text += Json(key).dump();
    text += ':';
    text += member.dump();
  }
  if (!listed) write_list();
  text += '}';
  return text;
}

// Whether `extras` is stored: only a JSON object is. Throws for text that is not
// JSON.
bool IsStoredExtras(const std::string &extras) {
  if (extras.empty()) return false;
  json_tree::JsonTree tree;
  ParseExtrasWithoutList(extras, &tree);
  return tree.value.is_object();
}

// The mesh the writer hands to Draco: faces that use one position entry twice
// get entries of their own, so that Edgebreaker coding (levels 1 to 10) keeps
// them. Level 0 is sequential coding, which stores every face as given; there
// the extra points would do harm, because Draco's sequential decoder refuses a
// bitstream with more than three points per face, and a soup already has
// exactly three.
const Mesh &MeshToEncode(const Mesh &mesh, std::unique_ptr<Mesh> *separated) {
  if (mesh.IsCompressionEnabled() && mesh.num_faces() > 0 &&
      mesh.GetCompressionOptions().compression_level > 0) {
    *separated = SeparateDegenerateFaces(mesh);
    if (*separated) return **separated;
  }
  return mesh;
}

// The face-order list of `mesh` as written into the document `json` with buffer
// `bin`. Empty when the faces keep their order (no compression, level 0, which
// is sequential coding) and when the mesh is split into one primitive per
// material, where one list cannot describe the whole mesh.
// `read_back`, when given, decodes the image's compressed mesh for this and
// for the read-back check alike.
Status FaceOrderOf(const Mesh &mesh, const std::string &json, const std::string &bin,
                   std::vector<int> *order, DecodedOnce *read_back = nullptr) {
  order->clear();
  if (!mesh.IsCompressionEnabled() || mesh.num_faces() == 0) return draco::OkStatus();
  const int level = mesh.GetCompressionOptions().compression_level;
  if (level <= 0) return draco::OkStatus();
  if (mesh.GetNamedAttributeId(GeometryAttribute::MATERIAL) >= 0) return draco::OkStatus();
  const char *bitstream = nullptr;
  size_t size = 0;
  if (!FindCompressedPrimitive(json, bin, &bitstream, &size)) return draco::OkStatus();
  if (read_back != nullptr) return DeriveFaceOrder(mesh, *read_back, 10 - level, order);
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
// `whole_model`: the mesh is the file's model (a part), not one of the
// meshes of a report scene, whose slivers are written as they are.
Status CheckQuantisablePositions(const Mesh &mesh, bool whole_model) {
  const DracoCompressionOptions &options = mesh.GetCompressionOptions();
  if (!options.quantization_position.AreQuantizationBitsDefined()) return draco::OkStatus();
  const PointAttribute *positions = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (positions == nullptr || positions->num_components() != 3 || positions->size() == 0) {
    return draco::OkStatus();
  }
  // Block by block in parallel; the blocks' extents are joined in block
  // order, which is the order a single pass would meet the values in.
  struct Extent {
    double low[3], high[3];
    bool finite = true;
  };
  constexpr uint32_t kBlock = 1u << 15;
  const auto count = static_cast<uint32_t>(positions->size());
  std::vector<Extent> extents((count + kBlock - 1) / kBlock);
  tbb::parallel_for(size_t(0), extents.size(), [&](size_t b) {
    Extent &e = extents[b];
    for (int c = 0; c < 3; ++c) {
      e.low[c] = std::numeric_limits<double>::infinity();
      e.high[c] = -std::numeric_limits<double>::infinity();
    }
    const uint32_t end = std::min(count, static_cast<uint32_t>((b + 1) * kBlock));
    for (AttributeValueIndex i(static_cast<uint32_t>(b * kBlock)); i < end; ++i) {
      double value[3];
      positions->ConvertValue<double>(i, 3, value);
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(value[c])) {
          e.finite = false;
          return;
        }
        e.low[c] = std::min(e.low[c], value[c]);
        e.high[c] = std::max(e.high[c], value[c]);
      }
    }
  });
  double low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = std::numeric_limits<double>::infinity();
    high[c] = -std::numeric_limits<double>::infinity();
  }
  for (const Extent &e : extents) {
    if (!e.finite) return ParameterError("Mesh has a non-finite coordinate.");
    for (int c = 0; c < 3; ++c) {
      low[c] = std::min(low[c], e.low[c]);
      high[c] = std::max(high[c], e.high[c]);
    }
  }
  const int bits = options.quantization_position.quantization_bits();
  if (!QuantisableExtent(low, high, bits)) {
    return ParameterError("Mesh coordinates span a range that cannot be quantised.");
  }
  // A far point stretches the grid until the part's own points share grid
  // points: the file would hold its faces collapsed.
  if (whole_model && QuantisationGridTooCoarse(mesh, bits)) {
    const uint64_t collapsed = CountFacesCollapsedByQuantisation(mesh, bits);
    ReportMessage("GltfEncoder: " + std::to_string(collapsed) + " of " + std::to_string(mesh.num_faces()) +
                  " faces would collapse under the " + std::to_string(bits) +
                  "-bit position quantisation; the mesh is not written");
    return ParameterError("Mesh faces collapse under the position quantisation.");
  }
  return draco::OkStatus();
}

Status CheckCompressionSettings(const Mesh &mesh, bool whole_model = true) {
  if (!mesh.IsCompressionEnabled()) return draco::OkStatus();
  DRACO_RETURN_IF_ERROR(mesh.GetCompressionOptions().Check());
  return CheckQuantisablePositions(mesh, whole_model);
}

Status CheckCompressionSettings(const Scene &scene) {
  for (int i = 0; i < scene.NumMeshes(); ++i) {
    DRACO_RETURN_IF_ERROR(CheckCompressionSettings(scene.GetMesh(draco::MeshIndex(i)), scene.NumMeshes() == 1));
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
                        const std::string &extras, bool add_face_index, std::string *readable,
                        DecodedOnce *read_back = nullptr) {
  std::string extras_text = extras;
  bool extras_is_object = false;
  if constexpr (std::is_same_v<Geometry, Mesh>) {
    if (add_face_index) {
      std::vector<int> order;
      DRACO_RETURN_IF_ERROR(FaceOrderOf(to_encode, json, bin, &order, read_back));
      extras_text = ExtrasWithFaceIndex(extras, order);
      extras_is_object = true;
    }
  }
  if (!extras_is_object) extras_is_object = IsStoredExtras(extras_text);
  return FinishDocument(json, extras_text, extras_is_object, readable);
}

// Whether every position of a decoded attribute is finite. Positions left
// quantised are checked at the ends of each axis: the coordinate
// min + q * delta grows with the integer q.
bool FinitePositions(const PointAttribute &positions) {
  const size_t count = positions.size();
  draco::AttributeQuantizationTransform quantization;
  const bool quantised = positions.GetAttributeTransformData() != nullptr &&
                         quantization.InitFromAttribute(positions) &&
                         (positions.data_type() == draco::DT_INT32 ||
                          positions.data_type() == draco::DT_UINT32) &&
                         quantization.quantization_bits() >= 1 &&
                         quantization.quantization_bits() <= 30;
  if (!quantised) {
    for (AttributeValueIndex i(0); i < static_cast<uint32_t>(count); ++i) {
      float value[3];
      if (!positions.ConvertValue<float>(i, 3, value)) return false;
      if (!std::isfinite(value[0]) || !std::isfinite(value[1]) || !std::isfinite(value[2])) {
        return false;
      }
    }
    return true;
  }
  if (count == 0) return true;
  const bool is_signed = positions.data_type() == draco::DT_INT32;
  int64_t low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = std::numeric_limits<int64_t>::max();
    high[c] = std::numeric_limits<int64_t>::min();
  }
  const size_t stride = positions.byte_stride();
  const uint8_t *data = positions.GetAddress(AttributeValueIndex(0));
  for (size_t i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      uint32_t word;
      std::memcpy(&word, data + i * stride + 4 * c, 4);
      const int64_t q = is_signed ? int64_t(static_cast<int32_t>(word)) : int64_t(word);
      low[c] = std::min(low[c], q);
      high[c] = std::max(high[c], q);
    }
  }
  const int32_t max_quantized = (1 << quantization.quantization_bits()) - 1;
  draco::Dequantizer dequantizer;
  if (!dequantizer.Init(quantization.range(), max_quantized)) return false;
  for (int c = 0; c < 3; ++c) {
    const float min_value = quantization.min_value(c);
    for (const int64_t q : {low[c], high[c]}) {
      if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) return false;
      if (!std::isfinite(dequantizer.DequantizeFloat(static_cast<int32_t>(q)) + min_value)) return false;
    }
  }
  return true;
}

// Reads the compressed mesh of a written image back (through `read_back`, on
// the image's bitstream) before the image may be stored: a bitstream Draco
// cannot decode, or one that decodes to other counts or to coordinates that
// are not finite, is never written under a final name.
Status CheckReadBack(const Mesh &mesh, const GlbChunks &chunks, DecodedOnce *read_back) {
  if (!mesh.IsCompressionEnabled() || mesh.num_faces() == 0) return draco::OkStatus();
  const char *bitstream = nullptr;
  size_t size = 0;
  if (!FindCompressedPrimitive(chunks.json, chunks.bin, &bitstream, &size)) return draco::OkStatus();
  // Quantised positions are read back as their integers: they decode to
  // finite coordinates exactly when the two ends of every axis do, which saves
  // turning every value back into floating point.
  Status status;
  const Mesh *decoded = read_back->Get(&status);
  if (decoded == nullptr) {
    const std::string cause = status.ok() ? std::string() : status.error_msg_string();
    return Status(Status::DRACO_ERROR, "Written mesh cannot be read back." + (cause.empty() ? "" : " " + cause));
  }
  const Mesh &back = *decoded;
  if (back.num_faces() != mesh.num_faces()) return ParameterError("Written mesh reads back with other counts.");
  const PointAttribute *positions = back.GetNamedAttribute(GeometryAttribute::POSITION);
  if (positions == nullptr || positions->num_components() != 3) {
    return ParameterError("Written mesh reads back without positions.");
  }
  if (!FinitePositions(*positions)) {
    return ParameterError("Written mesh reads back with non-finite coordinates.");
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
  std::string readable;
  if constexpr (std::is_same_v<Geometry, Mesh>) {
    // The read-back check and the document's completion only read the image,
    // so they run side by side; a failed read-back is reported first, as it
    // would be were they run in turn. Isolated: the thread that waits for
    // the other step helps with it only, and takes up no other task.
    // A face order that must be read off the bitstream takes the read-back's
    // decoding (whichever step comes first decodes, the other waits).
    Status read_back = draco::OkStatus();
    Status completed = draco::OkStatus();
    const char *bitstream = nullptr;
    size_t size = 0;
    FindCompressedPrimitive(chunks.json, chunks.bin, &bitstream, &size);
    DecodedOnce decoded(bitstream, size);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_invoke(
          [&] { read_back = CheckReadBack(*to_encode, chunks, &decoded); },
          [&] {
            completed = CompleteDocument(*to_encode, chunks.json, chunks.bin, extras, add_face_index, &readable,
                                         &decoded);
          });
    });
    DRACO_RETURN_IF_ERROR(read_back);
    DRACO_RETURN_IF_ERROR(completed);
  } else {
    DRACO_RETURN_IF_ERROR(
        CompleteDocument(*to_encode, chunks.json, chunks.bin, extras, add_face_index, &readable));
  }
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
    return WriteError("Error writing to glTF file", file_name);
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
      return WriteError(opened ? "Error writing to glb file" : "Output glb file could not be opened:", file_name);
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

// A JSON value kept as written: scalars (numbers, strings, literals) keep
// their text, so a document can be taken apart and joined again without
// reformatting a number.
struct RawJson {
  enum Kind { kScalar, kArray, kObject } kind = kScalar;
  std::string text;                                    // scalar text; object keys
  std::vector<RawJson> items;                          // array items, object values
  std::vector<std::string> keys;                       // object keys, quoted
  const RawJson *Find(const char *key) const {
    const std::string quoted = std::string("\"") + key + "\"";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == quoted) return &items[i];
    }
    return nullptr;
  }
  RawJson *Find(const char *key) {
    return const_cast<RawJson *>(static_cast<const RawJson *>(this)->Find(key));
  }
};

class RawJsonParser {
 public:
  explicit RawJsonParser(const std::string &text) : s_(text) {}
  bool Parse(RawJson *out) {
    if (!Value(out, 0)) return false;
    Skip();
    return i_ == s_.size();
  }

 private:
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  bool String(std::string *out) {
    const size_t begin = i_++;
    while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
    if (i_ >= s_.size()) return false;
    ++i_;
    out->assign(s_, begin, i_ - begin);
    return true;
  }
  bool Value(RawJson *out, int depth) {
    if (depth > 64) return false;
    Skip();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      out->kind = object ? RawJson::kObject : RawJson::kArray;
      ++i_;
      Skip();
      if (i_ < s_.size() && s_[i_] == (object ? '}' : ']')) {
        ++i_;
        return true;
      }
      while (true) {
        if (object) {
          Skip();
          if (i_ >= s_.size() || s_[i_] != '"') return false;
          out->keys.emplace_back();
          if (!String(&out->keys.back())) return false;
          Skip();
          if (i_ >= s_.size() || s_[i_] != ':') return false;
          ++i_;
        }
        out->items.emplace_back();
        if (!Value(&out->items.back(), depth + 1)) return false;
        Skip();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (s_[i_] != (object ? '}' : ']')) return false;
        ++i_;
        return true;
      }
    }
    out->kind = RawJson::kScalar;
    if (c == '"') return String(&out->text);
    const size_t begin = i_;
    while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != '}' && s_[i_] != ' ' &&
           s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '\t') {
      ++i_;
    }
    out->text.assign(s_, begin, i_ - begin);
    return i_ > begin;
  }
  const std::string &s_;
  size_t i_ = 0;
};

void WriteRaw(const RawJson &value, std::string *out) {
  if (value.kind == RawJson::kScalar) {
    *out += value.text;
    return;
  }
  const bool object = value.kind == RawJson::kObject;
  *out += object ? '{' : '[';
  for (size_t i = 0; i < value.items.size(); ++i) {
    if (i > 0) *out += ',';
    if (object) {
      *out += value.keys[i];
      *out += ':';
    }
    WriteRaw(value.items[i], out);
  }
  *out += object ? '}' : ']';
}

std::string RawText(const RawJson &value) {
  std::string out;
  WriteRaw(value, &out);
  return out;
}

// Reads a non-negative integer written without sign, fraction or exponent.
bool ReadIndex(const RawJson &value, uint64_t *out) {
  if (value.kind != RawJson::kScalar || value.text.empty() || value.text.size() > 15) return false;
  uint64_t n = 0;
  for (char c : value.text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = n;
  return true;
}

bool ShiftIndex(RawJson *value, uint64_t by) {
  uint64_t n = 0;
  if (value == nullptr || !ReadIndex(*value, &n)) return false;
  value->text = std::to_string(n + by);
  return true;
}

// One run of a mesh list, written by Draco's writer as a scene of its own.
struct ListRun {
  Status status = draco::OkStatus();
  RawJson document;
  std::string bin;
  std::string fragments[3];  // primitives, accessors and buffer views, renumbered
};

// The scene of one root node whose mesh group holds `meshes` in order (an
// absent mesh as an instance of no mesh).
void BuildListScene(std::unique_ptr<Mesh> *meshes, size_t count, Scene *scene) {
  const auto node = scene->AddNode();
  const auto group = scene->AddMeshGroup();
  for (size_t i = 0; i < count; ++i) {
    if (!meshes[i]) {
      scene->GetMeshGroup(group)->AddMeshInstance({draco::MeshIndex(-1), 0});
      continue;
    }
    const draco::MeshIndex index = scene->AddMesh(std::move(meshes[i]));
    scene->GetMeshGroup(group)->AddMeshInstance({index, 0});
  }
  scene->GetNode(node)->SetMeshGroupIndex(group);
  scene->AddRootNodeIndex(node);
}

const char *const kListDocumentKeys[] = {"\"asset\"", "\"scenes\"", "\"scene\"", "\"nodes\"",
                                         "\"meshes\"", "\"materials\"", "\"accessors\"",
                                         "\"bufferViews\"", "\"buffers\"", "\"extensionsRequired\"",
                                         "\"extensionsUsed\""};

// Whether a run's document has the layout the join relies on: known members
// only, one mesh of primitives, no accessor stored outside the compressed data,
// one buffer.
bool JoinableListDocument(const RawJson &doc) {
  if (doc.kind != RawJson::kObject) return false;
  for (const std::string &key : doc.keys) {
    if (std::find(std::begin(kListDocumentKeys), std::end(kListDocumentKeys), key) ==
        std::end(kListDocumentKeys)) {
      return false;
    }
  }
  const RawJson *meshes = doc.Find("meshes");
  const RawJson *accessors = doc.Find("accessors");
  const RawJson *views = doc.Find("bufferViews");
  const RawJson *buffers = doc.Find("buffers");
  if (!meshes || !accessors || !views || !buffers) return false;
  if (meshes->kind != RawJson::kArray || meshes->items.size() != 1) return false;
  const RawJson &mesh = meshes->items[0];
  if (mesh.kind != RawJson::kObject || mesh.keys.size() != 1 || mesh.keys[0] != "\"primitives\"") return false;
  if (mesh.items[0].kind != RawJson::kArray) return false;
  if (accessors->kind != RawJson::kArray || views->kind != RawJson::kArray) return false;
  for (const RawJson &accessor : accessors->items) {
    if (accessor.kind != RawJson::kObject || accessor.Find("bufferView") || accessor.Find("sparse")) return false;
  }
  for (const RawJson &view : views->items) {
    uint64_t value = 0;
    if (view.kind != RawJson::kObject || !view.Find("byteOffset") ||
        !ReadIndex(*view.Find("byteOffset"), &value)) {
      return false;
    }
  }
  if (buffers->kind != RawJson::kArray || buffers->items.size() != 1) return false;
  const RawJson &buffer = buffers->items[0];
  return buffer.kind == RawJson::kObject && buffer.keys.size() == 1 && buffer.keys[0] == "\"byteLength\"";
}

// Renumbers a run's primitives, accessors and buffer views for their place in
// the joined document.
bool RunFragments(ListRun *run, uint64_t accessor_base, uint64_t view_base, uint64_t byte_base) {
  RawJson &doc = run->document;
  RawJson &primitives = doc.Find("meshes")->items[0].items[0];
  for (RawJson &primitive : primitives.items) {
    if (primitive.kind != RawJson::kObject) return false;
    for (size_t k = 0; k < primitive.keys.size(); ++k) {
      const std::string &key = primitive.keys[k];
      RawJson &value = primitive.items[k];
      if (key == "\"attributes\"") {
        if (value.kind != RawJson::kObject) return false;
        for (RawJson &accessor : value.items) {
          if (!ShiftIndex(&accessor, accessor_base)) return false;
        }
      } else if (key == "\"indices\"") {
        if (!ShiftIndex(&value, accessor_base)) return false;
      } else if (key == "\"extensions\"") {
        if (value.kind != RawJson::kObject || value.keys.size() != 1 ||
            value.keys[0] != "\"KHR_draco_mesh_compression\"") {
          return false;
        }
        if (!ShiftIndex(value.items[0].Find("bufferView"), view_base)) return false;
      } else if (key == "\"targets\"") {
        return false;
      }
    }
  }
  for (RawJson &view : doc.Find("bufferViews")->items) {
    if (!ShiftIndex(view.Find("byteOffset"), byte_base)) return false;
  }
  const RawJson *parts[3] = {&primitives, doc.Find("accessors"), doc.Find("bufferViews")};
  for (int p = 0; p < 3; ++p) {
    std::string &text = run->fragments[p];
    for (const RawJson &item : parts[p]->items) {
      if (!text.empty()) text += ',';
      WriteRaw(item, &text);
    }
  }
  // The joined document takes these members from the fragments.
  for (const char *key : {"meshes", "accessors", "bufferViews"}) *doc.Find(key) = RawJson();
  return true;
}

// The members that every run writes alike (asset, scene, nodes, materials,
// extensions) must agree for the runs to be one document.
bool RunsAgree(const std::vector<ListRun> &runs) {
  const RawJson &first = runs[0].document;
  for (const ListRun &run : runs) {
    if (run.document.keys != first.keys) return false;
    for (size_t k = 0; k < first.keys.size(); ++k) {
      const std::string &key = first.keys[k];
      if (key == "\"meshes\"" || key == "\"accessors\"" || key == "\"bufferViews\"" || key == "\"buffers\"") continue;
      if (RawText(run.document.items[k]) != RawText(first.items[k])) return false;
    }
  }
  return true;
}

// Joins the runs into the document and buffer Draco writes for the whole list;
// false when a run's layout is not one the join knows.
bool JoinListRuns(std::vector<ListRun> *runs, std::string *json, std::string *bin) {
  for (const ListRun &run : *runs) {
    if (!JoinableListDocument(run.document)) return false;
  }
  if (!RunsAgree(*runs)) return false;
  std::vector<uint64_t> accessor_base(runs->size()), view_base(runs->size()), byte_base(runs->size());
  uint64_t accessors = 0, views = 0, bytes = 0, last_length = 0;
  for (size_t r = 0; r < runs->size(); ++r) {
    const RawJson &doc = (*runs)[r].document;
    accessor_base[r] = accessors;
    view_base[r] = views;
    byte_base[r] = bytes;
    if (!ReadIndex(*doc.Find("buffers")->items[0].Find("byteLength"), &last_length)) return false;
    if (last_length > (*runs)[r].bin.size()) return false;
    accessors += doc.Find("accessors")->items.size();
    views += doc.Find("bufferViews")->items.size();
    bytes += (*runs)[r].bin.size();
  }
  std::atomic<bool> joined{true};
  tbb::parallel_for(size_t(0), runs->size(), [&](size_t r) {
    if (!RunFragments(&(*runs)[r], accessor_base[r], view_base[r], byte_base[r])) joined = false;
  });
  if (!joined) return false;

  const RawJson &first = (*runs)[0].document;
  std::string out = "{";
  for (size_t k = 0; k < first.keys.size(); ++k) {
    if (k > 0) out += ',';
    const std::string &key = first.keys[k];
    out += key;
    out += ':';
    int part = -1;
    if (key == "\"accessors\"") part = 1;
    if (key == "\"bufferViews\"") part = 2;
    if (key == "\"meshes\"") {
      out += "[{\"primitives\":[";
      bool any = false;
      for (const ListRun &run : *runs) {
        if (run.fragments[0].empty()) continue;
        if (any) out += ',';
        out += run.fragments[0];
        any = true;
      }
      out += "]}]";
    } else if (part >= 0) {
      out += '[';
      bool any = false;
      for (const ListRun &run : *runs) {
        if (run.fragments[part].empty()) continue;
        if (any) out += ',';
        out += run.fragments[part];
        any = true;
      }
      out += ']';
    } else if (key == "\"buffers\"") {
      out += "[{\"byteLength\":" + std::to_string(byte_base.back() + last_length) + "}]";
    } else {
      WriteRaw(first.items[k], &out);
    }
  }
  out += '}';
  *json = std::move(out);
  bin->clear();
  bin->reserve(bytes);
  for (const ListRun &run : *runs) *bin += run.bin;
  return true;
}

// Meshes per run: enough runs to share the work, few enough that each run's
// document costs little next to its meshes.
constexpr size_t kMeshesPerRun = 2;
constexpr size_t kMaxRuns = 256;

// Writes the list through runs encoded in parallel. Returns false (with
// `meshes` restored) when the list is to be written as one scene instead.
bool EncodeListInRuns(std::vector<std::unique_ptr<Mesh>> *meshes, GltfEncoder::OutputType type,
                      std::string *json, std::string *bin, Status *status) {
  const size_t count = meshes->size();
  const size_t runs_wanted = std::min(kMaxRuns, count / kMeshesPerRun);
  if (runs_wanted < 2) return false;
  for (const auto &mesh : *meshes) {
    if (!mesh) return false;
  }
  // Settings are checked for the whole list first, as for one scene.
  for (const auto &mesh : *meshes) {
    *status = CheckCompressionSettings(*mesh);
    if (!status->ok()) return true;
  }
  std::vector<ListRun> runs(runs_wanted);
  std::vector<std::unique_ptr<Scene>> scenes(runs_wanted);
  tbb::parallel_for(size_t(0), runs_wanted, [&](size_t r) {
    const size_t begin = count * r / runs_wanted, end = count * (r + 1) / runs_wanted;
    ListRun &run = runs[r];
    scenes[r] = std::make_unique<Scene>();
    BuildListScene(meshes->data() + begin, end - begin, scenes[r].get());
    draco::GltfEncoder encoder;
    encoder.set_output_type(DracoOutputType(type));
    EncoderBuffer image;
    run.status = encoder.EncodeToBuffer(*scenes[r], &image);
    GlbChunks chunks;
    if (run.status.ok()) run.status = SplitGlb(image.data(), image.size(), &chunks);
    if (run.status.ok() && !RawJsonParser(chunks.json).Parse(&run.document)) {
      run.status = Status(Status::DRACO_ERROR, "Draco document not readable.");
    }
    run.bin = std::move(chunks.bin);
  });
  bool joined = true;
  for (const ListRun &run : runs) joined = joined && run.status.ok();
  if (joined) joined = JoinListRuns(&runs, json, bin);
  if (!joined) {
    // Written as one scene instead, which reports any failure as it always has.
    for (size_t r = 0; r < runs_wanted; ++r) {
      const size_t begin = count * r / runs_wanted;
      for (int i = 0; i < scenes[r]->NumMeshes(); ++i) {
        (*meshes)[begin + i] = std::make_unique<Mesh>();
        (*meshes)[begin + i]->Copy(scenes[r]->GetMesh(draco::MeshIndex(i)));
      }
    }
    return false;
  }
  // Thousands of meshes and parsed members are released in parallel too.
  tbb::parallel_for(size_t(0), runs_wanted, [&](size_t r) {
    scenes[r].reset();
    runs[r] = ListRun();
  });
  *status = draco::OkStatus();
  return true;
}

}  // namespace

uint64_t CountFacesCollapsedByQuantisation(const float *positions, size_t num_points, const uint32_t *faces,
                                           size_t num_faces, int bits) {
  if (num_faces == 0 || bits < 1 || bits > 30) return 0;
  // The grid of the position quantisation, computed as the writer computes
  // it, in single precision: the lowest value of every axis, the longest side
  // of the box divided into 2^bits - 1 steps (a box of one point: a unit side).
  float low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = std::numeric_limits<float>::infinity();
    high[c] = -std::numeric_limits<float>::infinity();
  }
  for (size_t i = 0; i < 3 * num_points; ++i) {
    const float v = positions[i];
    if (!std::isfinite(v)) return num_faces;
    low[i % 3] = std::min(low[i % 3], v);
    high[i % 3] = std::max(high[i % 3], v);
  }
  if (num_points == 0) return num_faces;
  const double low_d[3] = {low[0], low[1], low[2]};
  const double high_d[3] = {high[0], high[1], high[2]};
  if (!QuantisableExtent(low_d, high_d, bits)) return num_faces;
  float range = 0.f;
  for (int c = 0; c < 3; ++c) range = std::max(range, high[c] - low[c]);
  if (range == 0.f) range = 1.f;
  const float inverse_delta = static_cast<float>((1 << bits) - 1) / range;
  // The integer Draco's quantiser writes: floor(value * inverse_delta + 0.5).
  const auto quantise = [&](const float *p, int c) {
    const float s = (p[c] - low[c]) * inverse_delta + 0.5f;
    return static_cast<int64_t>(std::floor(s));
  };
  const auto same_grid_point = [&](const float *a, const float *b) {
    return quantise(a, 0) == quantise(b, 0) && quantise(a, 1) == quantise(b, 1) && quantise(a, 2) == quantise(b, 2);
  };
  const auto same_point = [](const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
  std::atomic<uint64_t> collapsed{0};
  tbb::parallel_for(tbb::blocked_range<size_t>(0, num_faces, 1 << 14), [&](const tbb::blocked_range<size_t> &r) {
    uint64_t count = 0;
    for (size_t f = r.begin(); f != r.end(); ++f) {
      const uint32_t *corner = faces + 3 * f;
      if (corner[0] >= num_points || corner[1] >= num_points || corner[2] >= num_points) continue;
      const float *p[3] = {positions + 3 * size_t(corner[0]), positions + 3 * size_t(corner[1]),
                           positions + 3 * size_t(corner[2])};
      for (int k = 0; k < 3; ++k) {
        const float *a = p[k], *b = p[(k + 1) % 3];
        if (!same_point(a, b) && same_grid_point(a, b)) {
          ++count;
          break;
        }
      }
    }
    collapsed += count;
  });
  return collapsed.load();
}

namespace {

// The positions of a codec mesh as the writer reads them, and its faces as
// entry numbers (a face naming a missing point gets UINT32_MAX). Every entry
// counts towards the grid, as in the writer.
void EntriesAndFaces(const Mesh &mesh, const PointAttribute &att, std::vector<float> *values,
                     std::vector<uint32_t> *faces) {
  const uint32_t entries = static_cast<uint32_t>(att.size());
  values->resize(size_t(entries) * 3);
  tbb::parallel_for(uint32_t(0), entries, [&](uint32_t i) {
    att.ConvertValue<float>(AttributeValueIndex(i), 3, &(*values)[size_t(i) * 3]);
  });
  faces->resize(size_t(mesh.num_faces()) * 3);
  tbb::parallel_for(uint32_t(0), mesh.num_faces(), [&](uint32_t f) {
    const Mesh::Face &face = mesh.face(FaceIndex(f));
    for (int k = 0; k < 3; ++k) {
      (*faces)[size_t(f) * 3 + k] =
          face[k].value() < mesh.num_points() ? att.mapped_index(face[k]).value() : UINT32_MAX;
    }
  });
}

const PointAttribute *Positions(const Mesh &mesh) {
  const PointAttribute *att = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  return att != nullptr && att->num_components() == 3 && mesh.num_faces() > 0 ? att : nullptr;
}

}  // namespace

uint64_t CountFacesCollapsedByQuantisation(const Mesh &mesh, int bits) {
  const PointAttribute *att = Positions(mesh);
  if (att == nullptr) return 0;
  std::vector<float> values;
  std::vector<uint32_t> faces;
  EntriesAndFaces(mesh, *att, &values, &faces);
  return CountFacesCollapsedByQuantisation(values.data(), values.size() / 3, faces.data(), mesh.num_faces(), bits);
}

bool QuantisationGridTooCoarse(const Mesh &mesh, int bits) {
  const PointAttribute *att = Positions(mesh);
  if (att == nullptr || bits < 1 || bits > 30) return false;
  std::vector<float> values;
  std::vector<uint32_t> faces;
  EntriesAndFaces(mesh, *att, &values, &faces);
  const size_t num_points = values.size() / 3;
  const uint64_t collapsed =
      CountFacesCollapsedByQuantisation(values.data(), num_points, faces.data(), mesh.num_faces(), bits);
  // Slivers thinner than a grid step collapse on any grid; a stretched grid
  // takes a large share of the faces with it.
  if (double(collapsed) < kMinCollapsedShare * double(mesh.num_faces())) return false;
  float low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    low[c] = std::numeric_limits<float>::infinity();
    high[c] = -std::numeric_limits<float>::infinity();
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return true;
    low[i % 3] = std::min(low[i % 3], values[i]);
    high[i % 3] = std::max(high[i % 3], values[i]);
  }
  double range = 0;
  for (int c = 0; c < 3; ++c) range = std::max(range, double(high[c]) - double(low[c]));
  const double step = range / double((1 << bits) - 1);
  // The length of the part's own detail: the median over the faces of each
  // face's shortest edge (a face reaching a far point still has its short
  // edge among the part's points).
  std::vector<double> edges;
  edges.reserve(faces.size() / 3);
  for (size_t f = 0; f + 2 < faces.size(); f += 3) {
    double shortest = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = faces[f + k], b = faces[f + (k + 1) % 3];
      if (a >= num_points || b >= num_points) continue;
      double d2 = 0;
      for (int c = 0; c < 3; ++c) {
        const double d = double(values[3 * size_t(a) + c]) - double(values[3 * size_t(b) + c]);
        d2 += d * d;
      }
      shortest = std::min(shortest, std::sqrt(d2));
    }
    if (std::isfinite(shortest)) edges.push_back(shortest);
  }
  if (edges.empty()) return true;
  std::nth_element(edges.begin(), edges.begin() + edges.size() / 2, edges.end());
  return step * kMaxStepsPerMedianEdge > edges[edges.size() / 2];
}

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
    // The cause on a line of its own, so that a tool's log says why.
    if (!status.error_msg_string().empty()) ReportMessage("GltfEncoder: " + status.error_msg_string());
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

int GltfEncoder::saveDracoMeshListToGlb(const std::string &path,
                                        std::vector<std::unique_ptr<Mesh>> meshes,
                                        const std::string &extras) {
  // As in the single-mesh writer, faces that use one position entry twice get
  // entries of their own; Draco's coding would drop them from the piece.
  for (std::unique_ptr<Mesh> &mesh : meshes) {
    if (!mesh) continue;
    std::unique_ptr<Mesh> separated;
    if (&MeshToEncode(*mesh, &separated) != mesh.get()) mesh = std::move(separated);
  }
  const std::string extension = LowercaseFileExtension(path);
  if (!path.empty() && (extension == "glb" || extension == "slm")) {
    EnsureOutputFolder(path);
    std::string json, bin;
    Status status = draco::OkStatus();
    if (EncodeListInRuns(&meshes, output_type_, &json, &bin, &status)) {
      std::string readable;
      if (status.ok()) status = FinishDocument(json, extras, IsStoredExtras(extras), &readable);
      if (status.ok()) {
        EncoderBuffer image;
        AppendGlb(readable, bin, &image);
        bool opened = false;
        if (!WriteFileAtomically(path, image.data(), image.size(), &opened)) {
          status = WriteError(opened ? "Error writing to glb file" : "Output glb file could not be opened:", path);
        }
      }
      if (!status.ok()) {
        ReportMessage(std::string("Failed to encode mesh to slm/glb/gltf: ") +
                      status.error_msg_string());
        return status.code();
      }
      return 0;
    }
  }
  Scene scene;
  BuildListScene(meshes.data(), meshes.size(), &scene);
  return saveDracoSceneToGlb(path, scene, extras, 0, 0);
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
