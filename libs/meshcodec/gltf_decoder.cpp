#include "libs/meshcodec/gltf_decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Geometry>
#include <draco/compression/decode.h>
#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

// tinygltf is compiled here under a namespace of its own: libdraco.so carries a
// built-in copy of tinygltf whose exported symbols would otherwise collide with
// these. Draco-compressed primitives are decoded below, with bounds checks, not by
// tinygltf.
#define tinygltf meshcodec_tinygltf
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC visibility push(hidden)
#include <tiny_gltf.h>
#pragma GCC visibility pop
#pragma GCC diagnostic pop

#include "libs/meshcodec/extras_face_index.h"
#include "libs/meshcodec/glb_container.h"
#include "libs/meshcodec/json_tree.h"
#include "libs/meshcodec/reader_limits.h"
#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace draco_sl {

namespace {

using Json = nlohmann::json;
using Transform = Eigen::Matrix4d;

Status Error(const std::string &message) { return Status(Status::DRACO_ERROR, message); }

// A member of a JSON object of the document; the null value when `value` is
// no object (a malformed extension, say) or has no such member.
const tinygltf::Value &Member(const tinygltf::Value &value, const std::string &key) {
  static const tinygltf::Value kNone;
  return value.IsObject() ? value.Get(key) : kNone;
}

// Images are never decoded: the reader takes geometry only.
bool SkipImageData(tinygltf::Image *, const int, std::string *, std::string *, int, int,
                   const unsigned char *, int, void *) {
  return true;
}

// tinygltf's own check opens the file, which blocks for ever on a FIFO; only a
// regular file counts as present.
bool RegularFileExists(const std::string &path, void *) { return IsRegularFile(path); }

bool ReadAndRecordFile(std::vector<unsigned char> *out, std::string *err,
                       const std::string &path, void *files_read) {
  if (files_read != nullptr) {
    static_cast<std::vector<std::string> *>(files_read)->push_back(path);
  }
  // A buffer named by the document may be a FIFO or a device: never open one.
  if (!IsRegularFile(path)) {
    if (err != nullptr) *err += "not a regular file: " + path + "\n";
    return false;
  }
  return tinygltf::ReadWholeFile(out, err, path, nullptr);
}

// Deepest nesting of arrays and objects in a JSON text (strings skipped). The
// document's values are walked recursively, here and inside tinygltf, so a
// hostile file nested far deeper than any real document would exhaust the stack.
constexpr int kMaxJsonDepth = 512;

// Deepest node hierarchy and most primitive placements of a scene. Real files
// nest a few levels; a node shared by many parents can multiply placements
// far beyond the file's size.
constexpr size_t kMaxNodeDepth = 1024;
constexpr size_t kMaxPrimitiveVisits = kMaxScenePlacements;
constexpr size_t kMaxNodeVisits = kMaxScenePlacements;

int JsonNestingDepth(const char *text, size_t size) {
  int depth = 0, deepest = 0;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < size && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The compact text of a top-level "extras" value: empty unless it is a non-empty
// object. Numbers (64-bit integers included), nulls and empty members are kept
// as the document has them; keys come in ascending order.
std::string ExtrasText(const Json &extras) {
  if (!extras.is_object() || extras.empty()) return std::string();
  return extras.dump();
}

// ExtrasText of an extras object whose "face_index" list was taken out of the
// text (`extras` holds it emptied): the members as the library writes them in
// compact form, one by one, with the list's own text in its place.
std::string ExtrasTextWithList(const Json &extras, const std::string &list_text) {
  std::string text = "{";
  for (const auto &[key, member] : extras.get_ref<const Json::object_t &>()) {
    if (text.size() > 1) text += ',';
    text += Json(key).dump();
    text += ':';
    if (key == "face_index") {
      text += list_text;
    } else {
      text += member.dump();
    }
  }
  text += '}';
  return text;
}

// Splits a document into its "extras" text and the JSON that tinygltf parses:
// without the top-level "extras" (read here verbatim, and possibly large) and
// without the "indices" of Draco-compressed primitives, whose accessors have no
// buffer view for tinygltf to check; those primitives are decoded here. False
// when the text is not a JSON object, which tinygltf then reports itself.
//
// With `borrowed`, a document with a BIN chunk of `bin_size` bytes also gets the
// byteLength of each embedded buffer (no "uri") that tinygltf would copy out of
// that chunk cut down to one byte, and the buffer's number and real length are
// listed: the reader then reads those buffers in the chunk itself instead of
// zero-filling and copying megabytes. Lengths tinygltf refuses stay as they are,
// so that it reports them as before; a document with an image in a buffer view
// is left whole.
// Top-level members of a glTF document that tinygltf reads.
bool IsReadMember(const std::string &key) {
  static const char *const kRead[] = {"asset",     "scene",   "scenes",     "nodes",     "meshes",
                                      "accessors", "buffers", "bufferViews", "materials", "textures",
                                      "images",    "samplers", "animations", "skins",     "cameras",
                                      "extensions", "extensionsUsed", "extensionsRequired"};
  for (const char *read : kRead) {
    if (key == read) return true;
  }
  return false;
}

// Removes every "extras" member below `value`. Recursive: the nesting depth is
// checked before parsing.
void StripExtras(Json &value) {
  if (value.is_array()) {
    for (Json &element : value) StripExtras(element);
  } else if (value.is_object()) {
    if (const auto extras = value.find("extras"); extras != value.end()) {
      json_tree::Dismantle(*extras);
      value.erase(extras);
    }
    for (auto &member : value.items()) StripExtras(member.value());
  }
}

// `cut`, when the extras' "face_index" list was taken out of `json`
// (CutFaceIndex), holds it; otherwise it is null.
bool PrepareDocument(const std::string &json, FaceIndexCut *cut, std::string *prepared, std::string *extras,
                     FaceIndexList *face_index, size_t bin_size = 0,
                     std::vector<std::pair<size_t, uint64_t>> *borrowed = nullptr) {
  // The list, one number per face, is read off the text; the parser gets the
  // rest, which parses exactly when the whole text does.
  bool list_cut = cut != nullptr;
  // Built and freed without allocating in a noexcept path (json_tree.h): a
  // document too large for the memory left is a std::bad_alloc.
  json_tree::JsonTree tree;
  json_tree::JsonTree::Parse(list_cut ? cut->rest : json, &tree);
  Json &document = tree.value;
  if (document.is_discarded() || !document.is_object()) return false;
  auto it = document.find("extras");
  if (list_cut) {
    // The walk promises the emptied list in place; should the tree say
    // otherwise, the whole text is parsed as it is.
    const bool in_place = it != document.end() && it->is_object() && it->contains("face_index") &&
                          it->at("face_index").is_array() && it->at("face_index").empty();
    if (!in_place) {
      list_cut = false;
      json_tree::JsonTree::Parse(json, &tree);
      if (document.is_discarded() || !document.is_object()) return false;
      it = document.find("extras");
    }
  }
  if (list_cut) {
    *extras = ExtrasTextWithList(*it, cut->list_text);
    face_index->read = true;
    face_index->values = std::move(cut->values);
  } else {
    *extras = it == document.end() ? std::string() : ExtrasText(*it);
    face_index->read = false;
    face_index->values.clear();
  }
  if (it != document.end()) {
    json_tree::Dismantle(*it);
    document.erase(it);
  }
  // tinygltf builds a tree of its own from the prepared text with nlohmann's
  // parser, which ends the process when memory runs out half-way: it gets only
  // the members it reads, and no "extras" of any object (never read here).
  for (auto member = document.begin(); member != document.end();) {
    if (IsReadMember(member.key())) {
      StripExtras(member.value());
      ++member;
    } else {
      json_tree::Dismantle(member.value());
      member = document.erase(member);
    }
  }
  auto meshes = document.find("meshes");
  if (meshes != document.end() && meshes->is_array()) {
    for (Json &mesh : *meshes) {
      if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array()) {
        continue;
      }
      for (Json &primitive : mesh["primitives"]) {
        if (primitive.is_object() && primitive.contains("extensions") &&
            primitive["extensions"].is_object() &&
            primitive["extensions"].contains("KHR_draco_mesh_compression")) {
          primitive.erase("indices");
        }
      }
    }
  }
  // tinygltf hands an image stored in a buffer view to the image callback as a
  // pointer into its copy of the buffer: such documents keep their copies.
  bool image_in_buffer = false;
  const auto images = document.find("images");
  if (images != document.end() && images->is_array()) {
    for (const Json &image : *images) image_in_buffer |= image.is_object() && image.contains("bufferView");
  }
  auto buffers = document.find("buffers");
  if (borrowed != nullptr && bin_size > 0 && !image_in_buffer && buffers != document.end() && buffers->is_array()) {
    for (size_t i = 0; i < buffers->size(); ++i) {
      Json &buffer = (*buffers)[i];
      if (!buffer.is_object() || buffer.contains("uri")) continue;
      const auto length = buffer.find("byteLength");
      if (length == buffer.end() || !length->is_number_unsigned()) continue;
      const uint64_t value = length->get<uint64_t>();
      if (value <= 1 || value > bin_size) continue;
      *length = 1;
      borrowed->emplace_back(i, value);
    }
  }
  *prepared = document.dump();
  return true;
}

Transform NodeTransform(const tinygltf::Node &node) {
  Transform m = Transform::Identity();
  if (node.matrix.size() == 16) {
    for (int i = 0; i < 16; ++i) m(i % 4, i / 4) = node.matrix[i];
    return m;
  }
  if (node.translation.size() == 3) {
    m.block<3, 1>(0, 3) =
        Eigen::Vector3d(node.translation[0], node.translation[1], node.translation[2]);
  }
  Eigen::Matrix3d linear = Eigen::Matrix3d::Identity();
  if (node.rotation.size() == 4) {
    const Eigen::Quaterniond q(node.rotation[3], node.rotation[0], node.rotation[1],
                               node.rotation[2]);
    linear = q.normalized().toRotationMatrix();
  }
  if (node.scale.size() == 3) {
    linear = linear * Eigen::Vector3d(node.scale[0], node.scale[1], node.scale[2]).asDiagonal();
  }
  m.block<3, 3>(0, 0) = linear;
  return m;
}

// The bytes of one buffer of the document: tinygltf's copy, or the part of the
// file's BIN chunk that the buffer names when it was left there.
struct BufferBytes {
  const unsigned char *data = nullptr;
  size_t size = 0;
};

// Byte range of `count` elements of `element_size` bytes read through accessor
// `accessor`; false when any index or length is out of bounds.
bool AccessorRange(const tinygltf::Model &model, const std::vector<BufferBytes> &buffers,
                   const tinygltf::Accessor &accessor, size_t element_size,
                   const unsigned char **data, size_t *stride) {
  if (accessor.bufferView < 0 ||
      accessor.bufferView >= static_cast<int>(model.bufferViews.size())) {
    return false;
  }
  const tinygltf::BufferView &view = model.bufferViews[accessor.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(buffers.size())) return false;
  const BufferBytes &buffer = buffers[view.buffer];
  if (view.byteOffset > buffer.size || view.byteLength > buffer.size - view.byteOffset) {
    return false;
  }
  *stride = view.byteStride > 0 ? view.byteStride : element_size;
  if (*stride < element_size) return false;
  const uint64_t count = accessor.count;
  if (count == 0) {
    *data = buffer.data + view.byteOffset;
    return true;
  }
  // Bounded by the view first, so that the products below cannot wrap.
  if (count - 1 > view.byteLength / *stride || accessor.byteOffset > view.byteLength) return false;
  const uint64_t needed = accessor.byteOffset + (count - 1) * uint64_t(*stride) + element_size;
  if (needed > view.byteLength) return false;
  *data = buffer.data + view.byteOffset + accessor.byteOffset;
  return true;
}

template <typename T>
bool IsAligned(const unsigned char *data) {
  return reinterpret_cast<uintptr_t>(data) % alignof(T) == 0;
}

// Geometry of one triangle primitive in the file's own indexing. The views read
// either the vectors or, for values the file stores tightly packed and aligned,
// the document's buffer itself (moving the struct keeps them valid).
struct PrimitiveData {
  std::vector<uint32_t> indices;  // three per face
  std::vector<float> positions;   // three per point
  const uint32_t *index_view = nullptr;
  size_t index_count = 0;
  const float *position_view = nullptr;
  size_t position_count = 0;  // floats, three per point

  void ViewOwnData() {
    index_view = indices.data();
    index_count = indices.size();
    position_view = positions.data();
    position_count = positions.size();
  }
};

}  // namespace

// Hidden like the tinygltf types it holds.
struct __attribute__((visibility("hidden"))) GltfDecoder::Document {
  tinygltf::Model model;
  std::string extras;  // the top-level "extras" text
  FaceIndexList face_index;  // its "face_index" list, when read off the text
  // A file read by LoadFile: its BIN chunk may be read in place.
  std::vector<char> file_content;
  // Every buffer of `model`, by number (see BufferBytes); pointers into the
  // loaded image stay valid while that image lives.
  std::vector<BufferBytes> buffers;
  // What the last array decode produced, read through its views.
  PrimitiveData arrays;
  // Decoded Draco bitstreams by buffer view, shared by primitives that name the
  // same view.
  std::map<int, std::unique_ptr<Mesh>> draco_meshes;
  // Bytes of input (the file and its external buffers) and the decoded
  // geometry they may grow into.
  uint64_t input_bytes = 0;
  uint64_t decoded_bytes = 0;

  // Counts `points` and `faces` against the budget before they are built.
  Status Claim(uint64_t points, uint64_t faces);

  Status LoadFile(const std::string &file_name, std::vector<std::string> *files_read);
  // `writable`, when given, is `data` itself, which may then be changed.
  Status LoadBuffer(const char *data, size_t size, char *writable = nullptr);
  Status Load(const char *data, char *writable, size_t size, bool binary, const std::string &folder,
              std::vector<std::string> *files_read, const char *failure);
  Status CheckSupported() const;
  Status ReadPrimitive(const tinygltf::Primitive &primitive, PrimitiveData *out);
  Status CollectPrimitives(
      std::vector<std::pair<const tinygltf::Primitive *, Transform>> *visits) const;
  Status BuildArrays(PrimitiveData *out);
  // Values of attribute `name` for each of the `num_points` points of
  // `primitive` as `components` floats (normalised integers scaled to 0..1);
  // false in `*present` when the primitive has no such attribute.
  Status ReadPointValues(const tinygltf::Primitive &primitive, const std::string &name, int components,
                         size_t num_points, std::vector<float> *out, bool *present);
  Status AddSurfaceAttributes(TriangleSoupMeshBuilder *builder, uint32_t num_points);
  StatusOr<std::unique_ptr<Mesh>> BuildMesh();
  // Every placed primitive once, in its own coordinates, as the meshes of one
  // mesh group under one root node.
  StatusOr<std::unique_ptr<Scene>> BuildScene();
};

Status GltfDecoder::Document::LoadFile(const std::string &file_name,
                                       std::vector<std::string> *files_read) {
  const std::string extension = LowercaseFileExtension(file_name);
  const bool binary = extension == "glb" || extension == "slm";
  if (!binary && extension != "gltf") return Error("Unknown input file extension.");
  const char *failure =
      binary ? "TinyGLTF failed to load glb file: " : "TinyGLTF failed to load glTF file: ";
  std::vector<char> &content = file_content;
  if (files_read != nullptr) files_read->push_back(file_name);
  if (!ReadFileToBuffer(file_name, &content)) {
    return Error(std::string(failure) + "File open error : " + file_name);
  }
  std::string folder, name;
  SplitPath(file_name, &folder, &name);
  return Load(content.data(), content.data(), content.size(), binary, folder, files_read, failure);
}

Status GltfDecoder::Document::LoadBuffer(const char *data, size_t size, char *writable) {
  return Load(data, writable, size, true, "", nullptr, "TinyGLTF failed to load glb buffer: ");
}

namespace {

// Puts `prepared` in place of the JSON chunk of `image` (`size` bytes, split
// without error), padded with spaces, when the image then reads as the one
// AppendGlb would make of it: a JSON chunk of a length divisible by four with
// room for `prepared`, followed by one BIN chunk that ends the image. Returns
// the image's length, or 0 when it does not qualify (and is left unchanged).
//
// With `shrink`, for an image nobody else reads, the chunk is instead cut down
// to `prepared` padded to four bytes: the header and the chunk's own header
// move forward to just before it and `*start` is set to the header's new
// offset, so that the parser is not handed megabytes of padding (the JSON of a
// model file is mostly its face_index list, which `prepared` lacks). The BIN
// chunk stays where it is. The bytes before `*start` are left undefined.
size_t RewriteJsonInPlace(char *image, size_t size, const std::string &prepared, size_t bin_size,
                          bool shrink, size_t *start) {
  uint32_t total = 0, json_length = 0, bin_length = 0;
  std::memcpy(&total, image + 8, 4);
  std::memcpy(&json_length, image + 12, 4);
  if (json_length % 4 != 0 || prepared.size() > json_length) return 0;
  const uint64_t bin_header = 20 + uint64_t(json_length);
  if (bin_header + 8 > total || total > size) return 0;
  std::memcpy(&bin_length, image + bin_header, 4);
  if (bin_length != bin_size || bin_header + 8 + bin_length != total) return 0;
  *start = 0;
  if (shrink) {
    const uint32_t padded = static_cast<uint32_t>((prepared.size() + 3) / 4 * 4);
    *start = json_length - padded;  // a multiple of four
    const uint32_t length = total - static_cast<uint32_t>(*start);
    char header[20];
    std::memcpy(header, image, 20);
    std::memcpy(header + 8, &length, 4);
    std::memcpy(header + 12, &padded, 4);
    std::memcpy(image + *start + 20, prepared.data(), prepared.size());
    std::memset(image + *start + 20 + prepared.size(), ' ', padded - prepared.size());
    std::memcpy(image + *start, header, 20);
    return length;
  }
  std::memcpy(image + 20, prepared.data(), prepared.size());
  std::memset(image + 20 + prepared.size(), ' ', json_length - prepared.size());
  return total;
}

}  // namespace

namespace {

// The parser misses a few malformed documents and throws from the standard
// containers instead (a BIN buffer of length 0 read at its first byte, say):
// such a document is refused like any other it cannot load.
template <typename Parse>
bool Parsed(const Parse &parse, std::string *error) {
  try {
    return parse();
  } catch (const std::logic_error &e) {
    *error += std::string("malformed document (") + e.what() + ")";
    return false;
  }
}

}  // namespace

Status GltfDecoder::Document::Load(const char *data, char *writable, size_t size, bool binary,
                                   const std::string &folder,
                                   std::vector<std::string> *files_read,
                                   const char *failure) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&SkipImageData, nullptr);
  tinygltf::FsCallbacks callbacks = {&RegularFileExists, &tinygltf::ExpandFilePath,
                                     &ReadAndRecordFile, &tinygltf::WriteWholeFile,
                                     files_read};
  loader.SetFsCallbacks(callbacks);
  std::string error, warning, prepared;
  extras.clear();
  face_index = FaceIndexList();
  bool loaded = false;
  // Buffers left in the BIN chunk at `bin`: their numbers and real lengths.
  std::vector<std::pair<size_t, uint64_t>> borrowed;
  const char *bin = nullptr;
  if (binary) {
    // The BIN chunk stays where it is until the image for tinygltf is made.
    std::string json;
    size_t bin_size = 0;
    const bool split = SplitGlb(data, size, &json, &bin, &bin_size).ok();
    // The list taken out holds no brackets or quotes: what is left nests as
    // deep as the whole text.
    FaceIndexCut cut;
    const bool list_cut = split && CutFaceIndex(json, FaceIndexPlace::kInExtras, &cut);
    const std::string &walked = list_cut ? cut.rest : json;
    if ((split ? JsonNestingDepth(walked.data(), walked.size()) : JsonNestingDepth(data, size)) >
        kMaxJsonDepth) {
      return Error(std::string(failure) + "JSON nesting is too deep.");
    }
    if (split && PrepareDocument(json, list_cut ? &cut : nullptr, &prepared, &extras, &face_index,
                                 bin != nullptr ? bin_size : 0, &borrowed)) {
      // A writable image takes the prepared document in place, which spares
      // copying the whole BIN chunk into a new image. The file's own copy,
      // which no caller sees, is shrunk to it.
      const bool own_copy = !file_content.empty() && writable == file_content.data();
      size_t start = 0;
      const size_t in_place = writable != nullptr && bin != nullptr
                                  ? RewriteJsonInPlace(writable, size, prepared, bin_size, own_copy, &start)
                                  : 0;
      if (in_place > 0) {
        loaded = Parsed(
            [&] {
              return loader.LoadBinaryFromMemory(&model, &error, &warning,
                                                 reinterpret_cast<const unsigned char *>(writable + start),
                                                 static_cast<unsigned int>(in_place), folder);
            },
            &error);
      } else {
        EncoderBuffer image;
        AppendGlb(prepared, bin, bin_size, &image);
        loaded = Parsed(
            [&] {
              return loader.LoadBinaryFromMemory(&model, &error, &warning,
                                                 reinterpret_cast<const unsigned char *>(image.data()),
                                                 static_cast<unsigned int>(image.size()), folder);
            },
            &error);
      }
    } else {
      borrowed.clear();
      loaded = Parsed(
          [&] {
            return loader.LoadBinaryFromMemory(&model, &error, &warning, reinterpret_cast<const unsigned char *>(data),
                                               static_cast<unsigned int>(size), folder);
          },
          &error);
    }
  } else {
    const std::string json(data, size);
    if (JsonNestingDepth(json.data(), json.size()) > kMaxJsonDepth) {
      return Error(std::string(failure) + "JSON nesting is too deep.");
    }
    FaceIndexCut cut;
    const bool list_cut = CutFaceIndex(json, FaceIndexPlace::kInExtras, &cut);
    if (!PrepareDocument(json, list_cut ? &cut : nullptr, &prepared, &extras, &face_index)) prepared = json;
    loaded = Parsed(
        [&] {
          return loader.LoadASCIIFromString(&model, &error, &warning, prepared.data(),
                                            static_cast<unsigned int>(prepared.size()), folder);
        },
        &error);
  }
  if (!loaded) return Error(failure + error);
  buffers.resize(model.buffers.size());
  for (size_t i = 0; i < model.buffers.size(); ++i) {
    buffers[i] = BufferBytes{model.buffers[i].data.data(), model.buffers[i].data.size()};
  }
  for (const auto &kept : borrowed) {
    if (kept.first < buffers.size()) {
      buffers[kept.first] = BufferBytes{reinterpret_cast<const unsigned char *>(bin), static_cast<size_t>(kept.second)};
    }
  }
  input_bytes = size;
  for (const BufferBytes &buffer : buffers) input_bytes += buffer.size;
  return CheckSupported();
}

Status GltfDecoder::Document::Claim(uint64_t points, uint64_t faces) {
  const uint64_t budget = DecodedSizeBudget(input_bytes);
  // Counts come from the file: each is checked before it is multiplied.
  if (points > budget / 12 || faces > budget / 12) return Error("Decoded mesh is too large for its file.");
  const uint64_t bytes = points * 12 + faces * 12;
  if (bytes > budget - std::min(budget, decoded_bytes)) return Error("Decoded mesh is too large for its file.");
  decoded_bytes += bytes;
  return draco::OkStatus();
}

Status GltfDecoder::Document::CheckSupported() const {
  for (const std::string &extension : model.extensionsRequired) {
    if (extension == "KHR_draco_mesh_compression" || extension == "KHR_lights_punctual" ||
        extension.rfind("KHR_materials_", 0) == 0 ||
        extension.rfind("KHR_texture_", 0) == 0) {
      continue;
    }
    return Error("Unsupported required extension: " + extension);
  }
  return draco::OkStatus();
}

Status GltfDecoder::Document::ReadPrimitive(const tinygltf::Primitive &primitive,
                                            PrimitiveData *out) {
  const auto position = primitive.attributes.find("POSITION");
  if (position == primitive.attributes.end()) {
    return Error("Primitive has no POSITION attribute.");
  }
  const auto draco_extension = primitive.extensions.find("KHR_draco_mesh_compression");
  if (draco_extension != primitive.extensions.end()) {
    const tinygltf::Value &extension = draco_extension->second;
    const tinygltf::Value &view_value = Member(extension, "bufferView");
    const tinygltf::Value &attribute_ids = Member(extension, "attributes");
    const tinygltf::Value &position_id = Member(attribute_ids, "POSITION");
    if (!view_value.IsInt() || !position_id.IsInt()) {
      return Error("Invalid KHR_draco_mesh_compression extension.");
    }
    const int view_index = view_value.Get<int>();
    auto cached = draco_meshes.find(view_index);
    if (cached == draco_meshes.end()) {
      if (view_index < 0 || view_index >= static_cast<int>(model.bufferViews.size())) {
        return Error("Invalid KHR_draco_mesh_compression buffer view.");
      }
      const tinygltf::BufferView &view = model.bufferViews[view_index];
      if (view.buffer < 0 || view.buffer >= static_cast<int>(buffers.size())) {
        return Error("Invalid KHR_draco_mesh_compression buffer view.");
      }
      const BufferBytes &buffer = buffers[view.buffer];
      if (view.byteOffset > buffer.size || view.byteLength > buffer.size - view.byteOffset) {
        return Error("Invalid KHR_draco_mesh_compression buffer view.");
      }
      DecoderBuffer input;
      input.Init(reinterpret_cast<const char *>(buffer.data + view.byteOffset),
                 view.byteLength);
      draco::Decoder decoder;
      DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Mesh> decoded,
                             decoder.DecodeMeshFromBuffer(&input));
      cached = draco_meshes.emplace(view_index, std::move(decoded)).first;
    }
    const Mesh &decoded = *cached->second;
    const PointAttribute *attribute = decoded.GetAttributeByUniqueId(position_id.Get<int>());
    if (attribute == nullptr || attribute->num_components() != 3) {
      return Error("Invalid Draco POSITION attribute.");
    }
    DRACO_RETURN_IF_ERROR(Claim(decoded.num_points(), decoded.num_faces()));
    // Points and faces are independent: both are copied out in parallel.
    out->positions.resize(size_t(decoded.num_points()) * 3);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, decoded.num_points(), 1 << 13),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        for (uint32_t p = r.begin(); p != r.end(); ++p) {
                          attribute->ConvertValue<float>(attribute->mapped_index(PointIndex(p)), 3,
                                                         &out->positions[size_t(p) * 3]);
                        }
                      });
    out->indices.resize(size_t(decoded.num_faces()) * 3);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, decoded.num_faces(), 1 << 14),
                      [&](const tbb::blocked_range<uint32_t> &r) {
                        for (uint32_t f = r.begin(); f != r.end(); ++f) {
                          const Mesh::Face &face = decoded.face(FaceIndex(f));
                          for (int k = 0; k < 3; ++k) out->indices[size_t(f) * 3 + k] = face[k].value();
                        }
                      });
    out->ViewOwnData();
    return draco::OkStatus();
  }

  if (position->second < 0 || position->second >= static_cast<int>(model.accessors.size())) {
    return Error("Invalid POSITION accessor.");
  }
  const tinygltf::Accessor &positions = model.accessors[position->second];
  if (positions.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT ||
      positions.type != TINYGLTF_TYPE_VEC3 || positions.sparse.isSparse) {
    return Error("POSITION accessor is not float VEC3.");
  }
  // Counts are checked against the buffer that holds them before anything
  // is sized from them; an accessor without a buffer has no points to read.
  const unsigned char *position_data = nullptr;
  size_t position_stride = 0;
  if (positions.count > 0 &&
      (positions.bufferView < 0 || !AccessorRange(model, buffers, positions, 12, &position_data, &position_stride))) {
    return Error("POSITION accessor is out of bounds.");
  }
  DRACO_RETURN_IF_ERROR(Claim(positions.count, 0));
  // Tightly packed and aligned values are read where they are.
  const bool position_in_place = position_stride == 12 && positions.count > 0 && IsAligned<float>(position_data);
  if (!position_in_place) {
    out->positions.assign(positions.count * 3, 0.f);
    for (size_t i = 0; i < positions.count; ++i) {
      std::memcpy(&out->positions[i * 3], position_data + i * position_stride, 12);
    }
  }
  const auto view_positions = [&]() {
    if (!position_in_place) return;
    out->position_view = reinterpret_cast<const float *>(position_data);
    out->position_count = positions.count * 3;
  };
  if (primitive.indices < 0) {
    DRACO_RETURN_IF_ERROR(Claim(0, positions.count / 3));
    out->indices.resize(positions.count - positions.count % 3);
    for (size_t i = 0; i < out->indices.size(); ++i) out->indices[i] = static_cast<uint32_t>(i);
    out->ViewOwnData();
    view_positions();
    return draco::OkStatus();
  }
  if (primitive.indices >= static_cast<int>(model.accessors.size())) {
    return Error("Invalid indices accessor.");
  }
  const tinygltf::Accessor &indices = model.accessors[primitive.indices];
  size_t size = 0;
  switch (indices.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: size = 1; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: size = 2; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: size = 4; break;
    default: return Error("Invalid indices component type.");
  }
  if (indices.type != TINYGLTF_TYPE_SCALAR || indices.sparse.isSparse) {
    return Error("Invalid indices accessor.");
  }
  const size_t count = indices.count - indices.count % 3;
  const unsigned char *data = nullptr;
  size_t stride = 0;
  if (indices.count > 0 && (indices.bufferView < 0 || !AccessorRange(model, buffers, indices, size, &data, &stride))) {
    return Error("Indices accessor is out of bounds.");
  }
  DRACO_RETURN_IF_ERROR(Claim(0, count / 3));
  const bool index_in_place = size == 4 && stride == 4 && count > 0 && IsAligned<uint32_t>(data);
  if (!index_in_place) {
    out->indices.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
      const unsigned char *value = data + i * stride;
      uint32_t index = 0;
      if (size == 1) {
        index = value[0];
      } else if (size == 2) {
        uint16_t v;
        std::memcpy(&v, value, 2);
        index = v;
      } else {
        std::memcpy(&index, value, 4);
      }
      out->indices[i] = index;
    }
  }
  out->ViewOwnData();
  view_positions();
  if (index_in_place) {
    out->index_view = reinterpret_cast<const uint32_t *>(data);
    out->index_count = count;
  }
  return draco::OkStatus();
}

Status GltfDecoder::Document::CollectPrimitives(
    std::vector<std::pair<const tinygltf::Primitive *, Transform>> *visits) const {
  // Depth first, a node before its children, on an explicit stack: a chain of
  // nodes as long as the file allows must not exhaust the call stack. `path`
  // holds the nodes above the current one and guards against cycles.
  struct Frame {
    int node;
    Transform transform;
    size_t next_child = 0;
  };
  std::vector<Frame> stack;
  std::vector<int> path;
  size_t entered = 0;
  const auto enter = [&](int node_index, const Transform &parent) -> Status {
    if (++entered > kMaxNodeVisits) {
      ReportMessage("GltfDecoder: the scene places more than " + std::to_string(kMaxNodeVisits) +
                    " nodes; the file is not read");
      return Error("Node hierarchy places too many nodes.");
    }
    if (node_index < 0 || node_index >= static_cast<int>(model.nodes.size())) {
      return Error("Invalid node index.");
    }
    if (std::find(path.begin(), path.end(), node_index) != path.end()) {
      return Error("Node hierarchy has a cycle.");
    }
    if (path.size() >= kMaxNodeDepth) return Error("Node hierarchy is too deep.");
    const tinygltf::Node &node = model.nodes[node_index];
    const Transform transform = parent * NodeTransform(node);
    if (node.mesh >= 0) {
      if (node.mesh >= static_cast<int>(model.meshes.size())) return Error("Invalid mesh index.");
      for (const tinygltf::Primitive &primitive : model.meshes[node.mesh].primitives) {
        if (visits->size() >= kMaxPrimitiveVisits) {
          ReportMessage("GltfDecoder: the scene places more than " + std::to_string(kMaxPrimitiveVisits) +
                        " primitives; the file is not read");
          return Error("Too many placed primitives.");
        }
        visits->emplace_back(&primitive, transform);
      }
    }
    path.push_back(node_index);
    stack.push_back(Frame{node_index, transform});
    return draco::OkStatus();
  };
  for (const tinygltf::Scene &scene : model.scenes) {
    for (int root : scene.nodes) {
      DRACO_RETURN_IF_ERROR(enter(root, Transform::Identity()));
      while (!stack.empty()) {
        Frame &top = stack.back();
        const std::vector<int> &children = model.nodes[top.node].children;
        if (top.next_child < children.size()) {
          const int child = children[top.next_child++];
          const Transform parent = top.transform;
          DRACO_RETURN_IF_ERROR(enter(child, parent));
        } else {
          stack.pop_back();
          path.pop_back();
        }
      }
    }
  }
  return draco::OkStatus();
}

// Every placed primitive in visiting order: its points moved by the node
// transform, its faces shifted past the points before it.
Status GltfDecoder::Document::BuildArrays(PrimitiveData *out) {
  std::vector<std::pair<const tinygltf::Primitive *, Transform>> visits;
  DRACO_RETURN_IF_ERROR(CollectPrimitives(&visits));
  for (const auto &visit : visits) {
    if (visit.first->mode != TINYGLTF_MODE_TRIANGLES) {
      return Error("Primitive does not contain triangles.");
    }
  }
  // Primitives are read once each; a mesh placed by several nodes is read again.
  std::vector<PrimitiveData> data(visits.size());
  uint64_t total_faces = 0, total_points = 0;
  for (size_t i = 0; i < visits.size(); ++i) {
    DRACO_RETURN_IF_ERROR(ReadPrimitive(*visits[i].first, &data[i]));
    const uint64_t points = data[i].position_count / 3;
    const uint32_t *index = data[i].index_view;
    const size_t index_count = data[i].index_count;
    // One pass without an early exit: the file's indices are mostly in range.
    uint32_t largest = 0;
    for (size_t k = 0; k < index_count; ++k) largest = std::max(largest, index[k]);
    if (index_count > 0 && largest >= points) return Error("Primitive index is out of range.");
    total_faces += index_count / 3;
    total_points += points;
  }
  if (total_faces > INT32_MAX || total_points > INT32_MAX) return Error("Mesh is too large.");

  // One primitive in place, the common file, is handed over as read.
  if (visits.size() == 1 && visits[0].second.isIdentity(0.0)) {
    *out = std::move(data[0]);
    return CheckFinitePositions(out->position_view, out->position_count / 3);
  }
  out->positions.resize(3 * total_points);
  out->indices.resize(3 * total_faces);
  out->ViewOwnData();
  uint32_t point_base = 0, face_base = 0;
  for (size_t i = 0; i < visits.size(); ++i) {
    const Transform &m = visits[i].second;
    const bool identity = m.isIdentity(0.0);
    const bool mirrored = m.block<3, 3>(0, 0).determinant() < 0;
    const float *positions = data[i].position_view;
    const uint32_t num_points = static_cast<uint32_t>(data[i].position_count / 3);
    for (uint32_t p = 0; p < num_points; ++p) {
      float *value = &out->positions[size_t(point_base + p) * 3];
      for (int c = 0; c < 3; ++c) value[c] = positions[size_t(p) * 3 + c];
      if (!identity) {
        const Eigen::Vector4d moved = m * Eigen::Vector4d(value[0], value[1], value[2], 1.0);
        for (int c = 0; c < 3; ++c) value[c] = static_cast<float>(moved[c]);
      }
    }
    const uint32_t *indices = data[i].index_view;
    const uint32_t num_faces = static_cast<uint32_t>(data[i].index_count / 3);
    for (uint32_t f = 0; f < num_faces; ++f) {
      uint32_t *face = &out->indices[size_t(face_base + f) * 3];
      face[0] = point_base + indices[size_t(f) * 3];
      face[1] = point_base + indices[size_t(f) * 3 + 1];
      face[2] = point_base + indices[size_t(f) * 3 + 2];
      // A mirroring transform would turn the faces inside out; swapping two
      // corners keeps them facing outwards.
      if (mirrored) std::swap(face[1], face[2]);
    }
    point_base += num_points;
    face_base += num_faces;
  }
  // After the transforms, which may carry a finite point beyond float range.
  return CheckFinitePositions(out->positions.data(), total_points);
}

namespace {

// An indexed builder holding the points and faces of `data` (indices checked
// below its point count).
void StartIndexedMesh(const PrimitiveData &data, TriangleSoupMeshBuilder *builder) {
  const uint32_t num_points = static_cast<uint32_t>(data.position_count / 3);
  const uint32_t num_faces = static_cast<uint32_t>(data.index_count / 3);
  builder->Start(static_cast<int>(num_faces), static_cast<int>(num_points));
  const int position_id = builder->AddAttribute(GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  if (num_points > 0) builder->SetPointAttributeValuesForAllPoints(position_id, data.position_view);
  // The faces exist already (Start), so each is set in its own slot, in parallel.
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, 1 << 14), [&](const tbb::blocked_range<uint32_t> &r) {
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      const uint32_t *face = &data.index_view[size_t(f) * 3];
      builder->SetPointIndexForFace(FaceIndex(f), PointIndex(face[0]), PointIndex(face[1]), PointIndex(face[2]));
    }
  });
}

}  // namespace

StatusOr<std::unique_ptr<Mesh>> GltfDecoder::Document::BuildMesh() {
  PrimitiveData data;
  DRACO_RETURN_IF_ERROR(BuildArrays(&data));
  TriangleSoupMeshBuilder builder;
  StartIndexedMesh(data, &builder);
  DRACO_RETURN_IF_ERROR(AddSurfaceAttributes(&builder, static_cast<uint32_t>(data.position_count / 3)));
  std::unique_ptr<Mesh> mesh = builder.Finalize(true);
  if (!mesh) return Error("Failed to build the mesh.");
  return mesh;
}

StatusOr<std::unique_ptr<Scene>> GltfDecoder::Document::BuildScene() {
  // The same walk as a mesh read: cycles, depth and placements bounded.
  std::vector<std::pair<const tinygltf::Primitive *, Transform>> visits;
  DRACO_RETURN_IF_ERROR(CollectPrimitives(&visits));
  auto scene = std::make_unique<Scene>();
  const auto group = scene->AddMeshGroup();
  std::set<const tinygltf::Primitive *> added;
  for (const auto &visit : visits) {
    if (visit.first->mode != TINYGLTF_MODE_TRIANGLES) return Error("Primitive does not contain triangles.");
    if (!added.insert(visit.first).second) continue;
    PrimitiveData data;
    DRACO_RETURN_IF_ERROR(ReadPrimitive(*visit.first, &data));
    const size_t points = data.position_count / 3;
    for (size_t k = 0; k < data.index_count; ++k) {
      if (data.index_view[k] >= points) return Error("Primitive index is out of range.");
    }
    if (data.index_count / 3 > INT32_MAX || points > INT32_MAX) return Error("Mesh is too large.");
    DRACO_RETURN_IF_ERROR(CheckFinitePositions(data.position_view, points));
    TriangleSoupMeshBuilder builder;
    StartIndexedMesh(data, &builder);
    std::unique_ptr<Mesh> mesh = builder.Finalize(true);
    if (!mesh) return Error("Failed to build the mesh.");
    scene->GetMeshGroup(group)->AddMeshInstance({scene->AddMesh(std::move(mesh)), 0});
  }
  const auto node = scene->AddNode();
  scene->GetNode(node)->SetMeshGroupIndex(group);
  scene->AddRootNodeIndex(node);
  return scene;
}

Status GltfDecoder::Document::ReadPointValues(const tinygltf::Primitive &primitive, const std::string &name,
                                              int components, size_t num_points, std::vector<float> *out,
                                              bool *present) {
  *present = false;
  const auto draco_extension = primitive.extensions.find("KHR_draco_mesh_compression");
  if (draco_extension != primitive.extensions.end()) {
    const tinygltf::Value &id = Member(Member(draco_extension->second, "attributes"), name);
    if (!id.IsInt()) return draco::OkStatus();
    // ReadPrimitive decoded the primitive's bitstream already.
    const tinygltf::Value &view = Member(draco_extension->second, "bufferView");
    const auto cached = view.IsInt() ? draco_meshes.find(view.Get<int>()) : draco_meshes.end();
    if (cached == draco_meshes.end()) return Error("Invalid KHR_draco_mesh_compression buffer view.");
    const PointAttribute *attribute = cached->second->GetAttributeByUniqueId(id.Get<int>());
    if (attribute == nullptr || attribute->num_components() < components ||
        cached->second->num_points() != num_points) {
      return Error("Invalid Draco " + name + " attribute.");
    }
    out->assign(num_points * components, 0.f);
    for (uint32_t p = 0; p < num_points; ++p) {
      attribute->ConvertValue<float>(attribute->mapped_index(PointIndex(p)), static_cast<int8_t>(components),
                                     &(*out)[size_t(p) * components]);
    }
    *present = true;
    return draco::OkStatus();
  }
  const auto found = primitive.attributes.find(name);
  if (found == primitive.attributes.end()) return draco::OkStatus();
  if (found->second < 0 || found->second >= static_cast<int>(model.accessors.size())) {
    return Error("Invalid " + name + " accessor.");
  }
  const tinygltf::Accessor &accessor = model.accessors[found->second];
  const int type = components == 2 ? TINYGLTF_TYPE_VEC2 : TINYGLTF_TYPE_VEC4;
  size_t size = 0;
  switch (accessor.componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: size = 4; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: size = accessor.normalized ? 2 : 0; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: size = accessor.normalized ? 1 : 0; break;
    default: break;
  }
  if (size == 0 || accessor.type != type || accessor.sparse.isSparse || accessor.count != num_points) {
    return Error(name + " accessor does not match the primitive's positions.");
  }
  const unsigned char *data = nullptr;
  size_t stride = 0;
  if (num_points > 0 && !AccessorRange(model, buffers, accessor, size * components, &data, &stride)) {
    return Error(name + " accessor is out of bounds.");
  }
  DRACO_RETURN_IF_ERROR(Claim(num_points, 0));
  out->assign(num_points * components, 0.f);
  for (size_t p = 0; p < num_points; ++p) {
    for (int c = 0; c < components; ++c) {
      const unsigned char *value = data + p * stride + c * size;
      float v = 0.f;
      if (size == 4) {
        std::memcpy(&v, value, 4);
      } else if (size == 2) {
        uint16_t u;
        std::memcpy(&u, value, 2);
        v = u / 65535.f;
      } else {
        v = *value / 255.f;
      }
      (*out)[p * components + c] = v;
    }
  }
  *present = true;
  return draco::OkStatus();
}

// Texture coordinates 0 and 1 (V flipped to 1 - V), tangents (turned by the
// node's normal matrix, w kept) and, when the document has more than one
// material, each point's primitive material, so that every face carries its
// material. Values are attached to the indexed points they belong to; points
// of a primitive without the attribute keep zeros.
Status GltfDecoder::Document::AddSurfaceAttributes(TriangleSoupMeshBuilder *builder, uint32_t num_points) {
  std::vector<std::pair<const tinygltf::Primitive *, Transform>> visits;
  DRACO_RETURN_IF_ERROR(CollectPrimitives(&visits));
  // The points of each placed primitive, in the order BuildArrays placed them.
  std::vector<uint32_t> counts(visits.size(), 0);
  for (size_t i = 0; i < visits.size(); ++i) {
    const tinygltf::Primitive &primitive = *visits[i].first;
    const auto draco_extension = primitive.extensions.find("KHR_draco_mesh_compression");
    if (draco_extension != primitive.extensions.end()) {
      const tinygltf::Value &view = Member(draco_extension->second, "bufferView");
      const auto cached = view.IsInt() ? draco_meshes.find(view.Get<int>()) : draco_meshes.end();
      if (cached != draco_meshes.end()) counts[i] = cached->second->num_points();
    } else if (const auto position = primitive.attributes.find("POSITION");
               position != primitive.attributes.end() && position->second >= 0 &&
               position->second < static_cast<int>(model.accessors.size())) {
      counts[i] = static_cast<uint32_t>(model.accessors[position->second].count);
    }
  }
  struct Surface {
    const char *name;
    GeometryAttribute::Type type;
    int components;
  };
  const Surface surfaces[] = {{"TEXCOORD_0", GeometryAttribute::TEX_COORD, 2},
                              {"TEXCOORD_1", GeometryAttribute::TEX_COORD, 2},
                              {"TANGENT", GeometryAttribute::TANGENT, 4}};
  for (const Surface &surface : surfaces) {
    int attribute = -1;
    uint32_t base = 0;
    std::vector<float> values;
    for (size_t i = 0; i < visits.size(); ++i) {
      bool present = false;
      DRACO_RETURN_IF_ERROR(
          ReadPointValues(*visits[i].first, surface.name, surface.components, counts[i], &values, &present));
      if (present) {
        if (attribute < 0) attribute = builder->AddAttribute(surface.type, surface.components, draco::DT_FLOAT32);
        const Eigen::Matrix3d normal = visits[i].second.block<3, 3>(0, 0).inverse().transpose();
        for (uint32_t p = 0; p < counts[i] && base + p < num_points; ++p) {
          float *value = &values[size_t(p) * surface.components];
          if (surface.components == 2) {
            value[1] = 1.f - value[1];
          } else {
            Eigen::Vector3d turned = normal * Eigen::Vector3d(value[0], value[1], value[2]);
            if (turned.norm() > 0) turned.normalize();
            for (int c = 0; c < 3; ++c) value[c] = static_cast<float>(turned[c]);
          }
          builder->SetPointAttributeValues(attribute, PointIndex(base + p), value);
        }
      }
      base += counts[i];
    }
  }
  if (model.materials.size() > 1) {
    const size_t materials = model.materials.size();
    const draco::DataType type =
        materials < 256 ? draco::DT_UINT8 : materials < 65536 ? draco::DT_UINT16 : draco::DT_UINT32;
    const int attribute = builder->AddAttribute(GeometryAttribute::MATERIAL, 1, type);
    uint32_t base = 0;
    for (size_t i = 0; i < visits.size(); ++i) {
      const uint32_t material = visits[i].first->material < 0 ? 0 : static_cast<uint32_t>(visits[i].first->material);
      const uint8_t small = static_cast<uint8_t>(material);
      const uint16_t middle = static_cast<uint16_t>(material);
      const void *value = type == draco::DT_UINT8 ? static_cast<const void *>(&small)
                          : type == draco::DT_UINT16 ? static_cast<const void *>(&middle)
                                                     : static_cast<const void *>(&material);
      for (uint32_t p = 0; p < counts[i] && base + p < num_points; ++p) {
        builder->SetPointAttributeValues(attribute, PointIndex(base + p), value);
      }
      base += counts[i];
    }
  }
  return draco::OkStatus();
}

GltfDecoder::GltfDecoder() = default;
GltfDecoder::~GltfDecoder() = default;

FaceIndexList GltfDecoder::TakeFaceIndex() { return std::exchange(face_index_, FaceIndexList()); }

StatusOr<std::unique_ptr<Mesh>> GltfDecoder::DecodeFromFile(const std::string &file_name,
                                                            std::string &extras) {
  return DecodeFromFile(file_name, nullptr, extras);
}

StatusOr<std::unique_ptr<Mesh>> GltfDecoder::DecodeFromFile(
    const std::string &file_name, std::vector<std::string> *input_files,
    std::string &extras) {
  document_ = std::make_unique<Document>();
  face_index_ = FaceIndexList();
  DRACO_RETURN_IF_ERROR(document_->LoadFile(file_name, input_files));
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Mesh> mesh, document_->BuildMesh());
  extras = std::move(document_->extras);
  face_index_ = std::move(document_->face_index);
  return mesh;
}

StatusOr<std::unique_ptr<Mesh>> GltfDecoder::DecodeFromBuffer(DecoderBuffer *buffer,
                                                              std::string &extras) {
  document_ = std::make_unique<Document>();
  face_index_ = FaceIndexList();
  DRACO_RETURN_IF_ERROR(document_->LoadBuffer(buffer->data_head(), buffer->remaining_size()));
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Mesh> mesh, document_->BuildMesh());
  extras = std::move(document_->extras);
  face_index_ = std::move(document_->face_index);
  return mesh;
}

Status GltfDecoder::DecodeFromBufferToArrays(DecoderBuffer *buffer, std::vector<float> *positions,
                                             std::vector<uint32_t> *indices, std::string &extras) {
  return DecodeToArrays(buffer->data_head(), nullptr, buffer->remaining_size(), positions, indices, extras);
}

Status GltfDecoder::DecodeFromWritableBufferToArrays(char *image, size_t size, std::vector<float> *positions,
                                                     std::vector<uint32_t> *indices, std::string &extras) {
  return DecodeToArrays(image, image, size, positions, indices, extras);
}

Status GltfDecoder::DecodeToArrays(const char *data, char *writable, size_t size, std::vector<float> *positions,
                                   std::vector<uint32_t> *indices, std::string &extras) {
  GeometryView view;
  DRACO_RETURN_IF_ERROR(DecodeToView(data, writable, size, &view, extras));
  PrimitiveData &arrays = document_->arrays;
  // Vectors the views read are handed over; views into the image are copied.
  if (view.positions == arrays.positions.data()) {
    *positions = std::move(arrays.positions);
  } else {
    positions->assign(view.positions, view.positions + 3 * view.num_points);
  }
  if (view.indices == arrays.indices.data()) {
    *indices = std::move(arrays.indices);
  } else {
    indices->assign(view.indices, view.indices + 3 * view.num_faces);
  }
  document_.reset();
  return draco::OkStatus();
}

Status GltfDecoder::DecodeFromWritableBufferToView(char *image, size_t size, GeometryView *view,
                                                   std::string &extras) {
  return DecodeToView(image, image, size, view, extras);
}

Status GltfDecoder::DecodeToView(const char *data, char *writable, size_t size, GeometryView *view,
                                 std::string &extras) {
  document_ = std::make_unique<Document>();
  face_index_ = FaceIndexList();
  DRACO_RETURN_IF_ERROR(document_->LoadBuffer(data, size, writable));
  PrimitiveData &arrays = document_->arrays;
  DRACO_RETURN_IF_ERROR(document_->BuildArrays(&arrays));
  view->positions = arrays.position_view;
  view->num_points = arrays.position_count / 3;
  view->indices = arrays.index_view;
  view->num_faces = arrays.index_count / 3;
  extras = std::move(document_->extras);
  face_index_ = std::move(document_->face_index);
  return draco::OkStatus();
}

StatusOr<std::unique_ptr<Scene>> GltfDecoder::DecodeFromFileToScene(
    const std::string &file_name, std::string &extras) {
  return DecodeFromFileToScene(file_name, nullptr, extras);
}

StatusOr<std::unique_ptr<Scene>> GltfDecoder::DecodeFromFileToScene(
    const std::string &file_name, std::vector<std::string> *input_files,
    std::string &extras) {
  document_ = std::make_unique<Document>();
  face_index_ = FaceIndexList();
  DRACO_RETURN_IF_ERROR(document_->LoadFile(file_name, input_files));
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Scene> scene, document_->BuildScene());
  extras = std::move(document_->extras);
  face_index_ = std::move(document_->face_index);
  document_.reset();
  return scene;
}

StatusOr<std::unique_ptr<Scene>> GltfDecoder::DecodeFromBufferToScene(DecoderBuffer *buffer,
                                                                       std::string &extras) {
  document_ = std::make_unique<Document>();
  face_index_ = FaceIndexList();
  DRACO_RETURN_IF_ERROR(document_->LoadBuffer(buffer->data_head(), buffer->remaining_size()));
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Scene> scene, document_->BuildScene());
  extras = std::move(document_->extras);
  face_index_ = std::move(document_->face_index);
  document_.reset();
  return scene;
}

}  // namespace draco_sl
