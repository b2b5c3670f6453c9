#include "core/io/glb_file_handler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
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

bool GLBFileHandler::Read(const std::wstring& path, Mesh& mesh, const FileOptions& options) {
  const double scale = FileOptions::ScaleFactorsToDefault(options);
  if (!ReadBinary(path, mesh, scale)) {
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
