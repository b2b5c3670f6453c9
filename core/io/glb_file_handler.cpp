#include "core/io/glb_file_handler.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/io/atomic_file.h"
#include "core/io/io_log.h"
#include "core/io/mesh_convert.h"
#include "core/io/mesh_weld.h"
#include "core/io/wide_path.h"
#include "core/base/matrix4.h"
#include "core/base/parallel.h"
#include "core/mesh/mesh.h"
#include "libs/meshcodec/output_file.h"
#include "core/mesh/mesh_instance.h"
#include "libs/meshcodec/gltf_decoder.h"
#include "libs/meshcodec/gltf_encoder.h"

namespace core {

namespace {

// Lower-cased text after the last '.'; empty when there is none or when that
// '.' is the first or the last character.
std::string LowerExtension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == path.size()) return std::string();
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// A file's bytes, read without first filling the buffer with zeros.
struct FileBytes {
  std::unique_ptr<char[]> bytes;
  size_t count = 0;
  const char* data() const { return bytes.get(); }
  size_t size() const { return count; }
};

bool ReadWholeFile(const std::wstring& path, FileBytes& file) {
  std::ifstream in;
  OpenInputStreamWide(in, path, std::ios_base::in | std::ios_base::binary);
  if (!in.is_open()) return false;
  in.seekg(0, std::ios_base::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios_base::beg);
  file.bytes.reset(new char[static_cast<size_t>(size) + 1]);
  file.count = static_cast<size_t>(size);
  if (size > 0) in.read(file.bytes.get(), size);
  return static_cast<std::streamoff>(in.gcount()) == size;
}

// Appends `vertexCount` points (three floats each, times scale) and
// `faceCount` faces (indices below vertexCount), the faces shifted past the
// vertices the mesh already holds. The same mesh as adding them one by one
// (AddVertex and AddFace), built in parallel: each value depends on its source
// value only.
void AppendViewToMesh(Mesh& mesh, const float* xyz, size_t vertexCount, const uint32_t* indices, size_t faceCount,
                      double scale) {
  if (vertexCount == 0 && faceCount == 0) return;
  auto& vertices = mesh.GetVertices();
  auto& faces = mesh.GetFaces();
  const size_t oldVertices = vertices.size();
  const size_t oldCorners = faces.size();
  // Offsets wrap as the int32 sums of one-by-one adding would.
  const uint32_t base = static_cast<uint32_t>(mesh.GetVertexCount());
  mesh.ReserveVertices(oldVertices + vertexCount);
  mesh.ReserveFaces(mesh.GetFaceCount() + faceCount);
  vertices.resize(oldVertices + vertexCount);
  faces.resize(oldCorners + 3 * faceCount);
  Mesh::Vector3* vertexOut = vertices.data() + oldVertices;
  int32_t* cornerOut = faces.data() + oldCorners;
  ParallelFor(vertexCount, 8192, [&](size_t begin, size_t end) {
    for (size_t v = begin; v < end; ++v) {
      vertexOut[v] = Mesh::Vector3(static_cast<double>(xyz[3 * v]) * scale, static_cast<double>(xyz[3 * v + 1]) * scale,
                                   static_cast<double>(xyz[3 * v + 2]) * scale);
    }
  });
  ParallelFor(3 * faceCount, 3 * 8192, [&](size_t begin, size_t end) {
    for (size_t c = begin; c < end; ++c) cornerOut[c] = static_cast<int32_t>(base + indices[c]);
  });
  // The box is rebuilt from every vertex on its next use (the same box the
  // one-by-one growth gives); normals, lengths and adjacency are stale.
  mesh.InvalidateTopology();
}

int ComponentSize(int componentType) {
  switch (componentType) {
    case 5120: case 5121: return 1;
    case 5122: case 5123: return 2;
    case 5125: case 5126: return 4;
    default: return 0;
  }
}

int ComponentCount(const std::string& type) {
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4" || type == "MAT2") return 4;
  if (type == "MAT3") return 9;
  if (type == "MAT4") return 16;
  return 0;
}

struct AccessorInfo {
  bool present = false;
  uint64_t count = 0;
  int componentType = 0;
  std::string type;
  uint64_t viewOffset = 0;
  uint64_t viewLength = 0;
};

bool ReadAccessor(const Json::Value& root, const Json::Value& index, AccessorInfo& info) {
  const Json::Value& accessors = root["accessors"];
  const Json::Value& views = root["bufferViews"];
  if (!index.isUInt() || index.asUInt() >= accessors.size()) return false;
  const Json::Value& acc = accessors[index.asUInt()];
  if (!acc.isObject()) return false;
  info.present = true;
  info.count = acc.get("count", 0).asUInt64();
  info.componentType = acc.get("componentType", 0).asInt();
  info.type = acc.get("type", "").asString();
  const Json::Value& viewIndex = acc["bufferView"];
  if (viewIndex.isUInt() && viewIndex.asUInt() < views.size()) {
    const Json::Value& view = views[viewIndex.asUInt()];
    info.viewOffset = view.get("byteOffset", 0).asUInt64();
    info.viewLength = view.get("byteLength", 0).asUInt64();
  }
  return true;
}

// The mesh handed to Draco's glTF encoder: one POSITION attribute, faces in
// the order to write, corners in the unit scale.
std::unique_ptr<draco_sl::Mesh> BuildDracoMesh(const Mesh& mesh, const FileOptions& options,
                                               const std::vector<int>* faceList, const std::wstring& path) {
  const size_t faceCount = mesh.GetFaceCount();
  const bool useList = faceList != nullptr && !faceList->empty();
  const size_t n = useList ? faceList->size() : faceCount;
  const auto& faces = mesh.GetFaces();
  const int32_t vertexCount = mesh.GetVertexCount();
  const double s = static_cast<double>(static_cast<float>(FileOptions::ScaleFactorsToUnit(options)));

  std::vector<int32_t> listed;  // the corners of the listed faces, in list order
  if (useList) listed.resize(3 * n);
  for (size_t k = 0; k < n; ++k) {
    const long long face = useList ? (*faceList)[k] : static_cast<long long>(k);
    if (face < 0 || static_cast<size_t>(face) >= faceCount) {
      core_io::LogCore("GLBFileHandler::Write", L"invalid face index in the face list of " + path);
      return nullptr;
    }
    for (int c = 0; c < 3; ++c) {
      const int32_t vi = faces[3 * static_cast<size_t>(face) + c];
      if (vi < 0 || vi >= vertexCount) {
        core_io::LogCore("GLBFileHandler::Write", L"face refers to a missing vertex, file " + path);
        return nullptr;
      }
      if (useList) listed[3 * k + c] = vi;
    }
  }
  return ModelConvert::MeshToDracoMesh(mesh, s, useList ? listed.data() : faces.data(), n);
}

bool WriteGlb(const std::wstring& path, const Mesh& mesh, const FileOptions& options, const std::vector<int>* faceList) {
  const char* tag = "GLBFileHandler::Write";
  const std::string target = WideStringToUtf8(path);
  const std::string ext = LowerExtension(target);
  if (ext != "glb" && ext != "slm") {
    core_io::LogCore(tag, std::string("Just support glb file!"));
    return false;
  }
  std::unique_ptr<draco_sl::Mesh> out = BuildDracoMesh(mesh, options, faceList, path);
  bool ok = out != nullptr;
  if (ok) {
    // Equal positions share one point, so that a plain file stores each
    // position once (an 8-corner cube as 8 positions, not 36). A compressed
    // file is built from the position values already and is left as it was.
    if (!options.compressMesh) out->DeduplicatePointIds();
    out->SetCompressionEnabled(options.compressMesh);
    out->SetCompressionOptions(draco_sl::StandardCompressionOptions(options.compressionLevel, options.positionBits));

    draco_sl::EncoderBuffer buffer;
    draco_sl::GltfEncoder encoder;
    ok = encoder.EncodeToBuffer(*out, &buffer, std::string(), false).ok();
    // As the codec's writer does, a missing output folder is created when its
    // parent exists.
    ok = ok && draco_sl::EnsureOutputFolder(target);
    if (ok) {
      AtomicFile file(target);
      std::ofstream stream(file.TempPath(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
      stream.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      stream.close();
      ok = stream.good() && file.Commit();
    }
  }
  if (!ok) core_io::LogCore(tag, std::string("Just support .glb and .slm file!"));
  return ok;
}

}  // namespace

bool GLBFileHandler::ReadBinary(const std::wstring& path, Mesh& mesh, double scale) {
  const char* tag = "GLBFileHandler::ReadBinary";
  const std::string utf8 = WideStringToUtf8(path);
  const std::string ext = LowerExtension(utf8);
  if (ext != "glb" && ext != "slm") {
    core_io::LogCore(tag, std::string("Just support glb or slm file!"));
    return false;
  }
  FileBytes bytes;
  // The reader's points are always three floats each, which is what this
  // handler takes; it hands them over where it keeps them (for a plain file,
  // in the file's bytes), and they are converted straight into the mesh.
  draco_sl::GltfDecoder decoder;
  draco_sl::GltfDecoder::GeometryView view;
  bool decoded = false;
  std::string message = "cannot read the file";
  if (ReadWholeFile(path, bytes)) {
    std::string extras;
    const draco_sl::Status status = decoder.DecodeFromWritableBufferToView(bytes.bytes.get(), bytes.size(), &view, extras);
    decoded = status.ok();
    if (!decoded) message = status.error_msg_string();
  }
  if (!decoded) {
    core_io::LogCore(tag, L"Failed loading the input mesh!" + path + Utf8ToWidePath(message.c_str()));
    return false;
  }
  // The decoder bounds the file's placed points; the unit may scale them.
  if (scale != 1.0 && !draco_sl::AllWithinCoordinateBound(view.positions, 3 * size_t(view.num_points), scale)) {
    core_io::LogCore(tag, L"a coordinate in the file's unit lies beyond the readers' bound: " + path);
    return false;
  }
  AppendViewToMesh(mesh, view.positions, view.num_points, view.indices, view.num_faces, scale);
  return true;
}

bool GLBFileHandler::ReadBinaryUnCompressed(const std::wstring& path, Mesh& mesh, double scale) {
  const char* tag = "GLBFileHandler::ReadBinaryUnCompressed";
  auto fail = [&](const char* text) {
    core_io::LogCore(tag, L"file " + path + Utf8ToWidePath(text));
    return false;
  };
  FileBytes bytes;
  if (!ReadWholeFile(path, bytes)) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
           (static_cast<uint32_t>(data[at + 2]) << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
  };
  if (size < 12 || std::memcmp(data, "glTF", 4) != 0) return fail("is not a valid GLB file!");
  if (size < 20) return fail("is not a valid GLB file, JSON not the first chunk!");
  const uint64_t jsonLength = u32(12);
  if (std::memcmp(data + 16, "JSON", 4) != 0 || jsonLength % 4 != 0 || 20 + jsonLength > size) {
    return fail("is not a valid GLB file, JSON not the first chunk!");
  }
  Json::Value root;
  {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* begin = bytes.data() + 20;
    // The parser throws on a document nested beyond its stack limit.
    bool parsed = false;
    try {
      parsed = reader->parse(begin, begin + jsonLength, &root, &errors);
    } catch (const Json::Exception&) {
      parsed = false;
    }
    if (!parsed || !root.isObject()) return fail("is not a valid GLB file, json data is not Available!");
  }
  for (const char* key : {"scenes", "nodes", "meshes", "accessors", "bufferViews", "buffers"}) {
    if (!root.isMember(key)) return fail("is not a valid GLB file, json data has not enough keys!");
  }
  if (!root["scenes"].isArray() || root["scenes"].empty() || !root["nodes"].isArray() || root["nodes"].empty() ||
      !root["meshes"].isArray() || root["meshes"].empty()) {
    return fail("is not a valid GLB file, JSON value has not nodes!");
  }
  if (!root["accessors"].isArray() || root["accessors"].empty() || !root["bufferViews"].isArray() ||
      root["bufferViews"].empty()) {
    return fail("is not a valid GLB file, json data has not accessors or bufferViews!");
  }
  const Json::Value& primitives = root["meshes"][0]["primitives"];
  if (!primitives.isArray() || primitives.empty()) return fail("is not a valid GLB file, meshs has not primitives!");
  const Json::Value& primitive = primitives[0];
  AccessorInfo indexInfo, positionInfo;
  if (primitive.isMember("indices") && !ReadAccessor(root, primitive["indices"], indexInfo)) {
    return fail("is not a valid GLB file, json data has not accessors or bufferViews!");
  }
  const Json::Value& attributes = primitive["attributes"];
  if (!attributes.isObject() || attributes.empty()) {
    return fail("is not a valid GLB file, primitives has not attributes!");
  }
  if (attributes.isMember("POSITION") && !ReadAccessor(root, attributes["POSITION"], positionInfo)) {
    return fail("is not a valid GLB file, json data has not accessors or bufferViews!");
  }
  const size_t binHeader = 20 + static_cast<size_t>(jsonLength);
  if (binHeader + 8 > size || std::memcmp(data + binHeader + 4, "BIN\0", 4) != 0) {
    return fail("is not a valid GLB file, Not BIN chunk!");
  }
  const size_t binStart = binHeader + 8;
  const uint64_t binLength = std::min<uint64_t>(u32(binHeader), size - binStart);
  const unsigned char* bin = data + binStart;

  std::vector<uint32_t> indices;
  uint64_t cursor = 0;
  if (indexInfo.present) {
    const uint64_t elementBytes =
        static_cast<uint64_t>(ComponentSize(indexInfo.componentType)) * ComponentCount(indexInfo.type);
    const bool known = indexInfo.componentType == 5120 || indexInfo.componentType == 5121 ||
                       indexInfo.componentType == 5122 || indexInfo.componentType == 5123 ||
                       indexInfo.componentType == 5125;
    cursor = indexInfo.viewOffset;
    if (known && elementBytes > 0) {
      if (indexInfo.viewOffset > binLength || indexInfo.count > (binLength - indexInfo.viewOffset) / elementBytes) {
        return fail("is not a valid GLB file, index data out of range!");
      }
      indices.reserve(static_cast<size_t>(indexInfo.count));
      for (uint64_t k = 0; k < indexInfo.count; ++k) {
        const unsigned char* e = bin + indexInfo.viewOffset + k * elementBytes;
        int64_t value = 0;
        switch (indexInfo.componentType) {
          case 5120: value = static_cast<int8_t>(e[0]); break;
          case 5121: value = e[0]; break;
          case 5122: value = static_cast<int16_t>(static_cast<uint16_t>(e[0] | (e[1] << 8))); break;
          case 5123: value = static_cast<uint16_t>(e[0] | (e[1] << 8)); break;
          default: value = static_cast<uint32_t>(e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24));
        }
        if (value < 0) return fail("is not a valid GLB file, index out of range!");
        indices.push_back(static_cast<uint32_t>(value));
      }
      cursor += indexInfo.count * elementBytes;
    }
  }
  std::vector<float> xyz;
  if (positionInfo.present) {
    // Positions start where the index view ends plus the gap to the position
    // view, i.e. at the position view when the index data fills its view.
    const int64_t start = static_cast<int64_t>(cursor) + static_cast<int64_t>(positionInfo.viewOffset) -
                          static_cast<int64_t>(indexInfo.viewOffset + indexInfo.viewLength);
    if (start < 0 || static_cast<uint64_t>(start) > binLength ||
        positionInfo.count > (binLength - static_cast<uint64_t>(start)) / 12) {
      return fail("is not a valid GLB file, position data out of range!");
    }
    xyz.resize(3 * static_cast<size_t>(positionInfo.count));
    if (!xyz.empty()) std::memcpy(xyz.data(), bin + start, xyz.size() * sizeof(float));
  }
  indices.resize(indices.size() - indices.size() % 3);
  const size_t vertexCount = xyz.size() / 3;
  if (!draco_sl::CheckFinitePositions(xyz.data(), vertexCount).ok() ||
      !draco_sl::AllWithinCoordinateBound(xyz.data(), xyz.size(), scale)) {
    return fail("is not a valid GLB file, a coordinate is not finite or beyond the readers' bound!");
  }
  for (uint32_t i : indices) {
    if (i >= vertexCount) return fail("is not a valid GLB file, index out of range!");
  }
  AppendViewToMesh(mesh, xyz.data(), vertexCount, indices.data(), indices.size() / 3, scale);
  return true;
}

bool GLBFileHandler::Read(const std::wstring& path, Mesh& mesh, const FileOptions& options) {
  const double scale = FileOptions::ScaleFactorsToDefault(options);
  if (!ReadBinary(path, mesh, scale) && !ReadBinaryUnCompressed(path, mesh, scale)) {
    core_io::LogCore("GLBFileHandler::Read", L"read file " + path + L" failed");
    return false;
  }
  mesh.name = WidePathStem(path);
  if (options.weldVertices) WeldVertices(mesh, ReaderWeld(options.weldByHash));
  return true;
}

bool GLBFileHandler::Write(const std::wstring& path, const Mesh& mesh, const FileOptions& options,
                           const std::vector<int>* faces) {
  return WriteGlb(path, mesh, options, faces);
}

bool GLBFileHandler::Write(const std::wstring& path, const MeshInstance& instance, const FileOptions& options,
                           const std::vector<int>* faces) {
  const Mesh* mesh = instance.GetMesh();
  if (mesh == nullptr) {
    core_io::LogCore("GLBFileHandler::Write", L"no mesh to write to " + path);
    return false;
  }
  // The mesh is written as stored: later steps keep the part's matrix beside
  // its mesh.
  return WriteGlb(path, *mesh, options, faces);
}

}  // namespace core
