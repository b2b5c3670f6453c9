/*
 * Converts between STL files and Mesh. Both Write overloads end in WriteStl, which checks the
 * faces, packs 50-byte records into a block buffer and commits a temporary file at the end. Read
 * and FileType both go through ReadFacets, so they accept the same files. Read then gives every
 * facet three vertices of its own and leaves the sharing of corners to the optional weld. Failures
 * are logged under the caller's tag and returned as false, or as 0 from FileType.
 */
#include "core/io/stl_file_handler.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "core/base/matrix4.h"
#include "core/io/atomic_file.h"
#include "core/io/io_log.h"
#include "core/io/mesh_weld.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "libs/meshcodec/stl_decoder.h"

namespace core {

namespace {

// A record is twelve 4-byte floats (normal, then three corners) and a 2-byte attribute field: 48 +
// 2.
constexpr size_t kRecordBytes = 50;
// 80 bytes of free text followed by the 32-bit facet count.
constexpr size_t kHeaderBytes = 84;

// Stores the low byte first whatever the host's byte order, as binary STL requires: 0x01020304
// becomes 04 03 02 01.
void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void PutF32(unsigned char* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutU32(p, bits);
}

// Writes one binary STL. transform: null for a plain mesh.
bool WriteStl(const std::wstring& path, const Mesh& mesh, const _Matrix4<double>* transform,
              const FileOptions& options, const std::vector<int>* faceList, const char* tag) {
  const size_t faceCount = mesh.GetFaceCount();
  // An empty list counts as no list, so the whole mesh is written, not a file without facets.
  const bool useList = faceList != nullptr && !faceList->empty();
  const size_t n = useList ? faceList->size() : faceCount;
  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const auto& normals = mesh.GetFaceNormals();
  const int32_t vertexCount = mesh.GetVertexCount();
  // The list is checked before any file is opened, and the loop below can then index faces with
  // its entries unchecked.
  if (useList) {
    for (int f : *faceList) {
      if (f < 0 || static_cast<size_t>(f) >= faceCount) {
        core_io::LogCore(tag, L"invalid face index in the face list of " + path);
        return false;
      }
    }
  }
  // The facet count in the header has only 32 bits.
  if (n > 0xFFFFFFFFull) {
    core_io::LogCore(tag, L"too many faces for " + path);
    return false;
  }

  const std::string target = WidePathToUtf8(path);
  std::unique_ptr<AtomicFile> file;
  std::ofstream out;
  // An empty target means the path is empty or has no UTF-8 form; the stream then stays closed and
  // the check below reports it.
  if (!target.empty()) {
    file = std::make_unique<AtomicFile>(target);
    out.open(file->TempPath(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
  }
  if (!out.is_open()) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }

  unsigned char header[kHeaderBytes] = {0};
  // The text must not begin with "solid", which many readers take as the mark of an ASCII file.
  // The remaining bytes stay zero.
  std::memcpy(header, "vantorix", 8);
  PutU32(header + 80, static_cast<uint32_t>(n));
  out.write(reinterpret_cast<const char*>(header), kHeaderBytes);

  // The factor is rounded to float before it is widened again, so the products below use its
  // single-precision value.
  const float f = static_cast<float>(FileOptions::ScaleFactorsToUnit(options));
  const double scale = static_cast<double>(f);
  const uint32_t perBlock = options.facetsPerWriteBlock;
  // A block size of 0 is treated as 1 here and in the flush test, so the buffer always has room
  // for one record.
  std::vector<unsigned char> block(kRecordBytes * std::max<uint32_t>(perBlock, 1));
  size_t inBlock = 0;
  bool badIndex = false;

  for (size_t k = 0; k < n && !badIndex; ++k) {
    const size_t face = useList ? static_cast<size_t>((*faceList)[k]) : k;
    const int32_t i0 = faces[3 * face], i1 = faces[3 * face + 1], i2 = faces[3 * face + 2];
    if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
      badIndex = true;
      break;
    }
    // Copies, because the transform below changes them and the mesh is const.
    _Vector3<double> p[3] = {verts[i0], verts[i1], verts[i2]};
    // Faces without a stored normal (none stored, or a short normal array) get
    // the unit normal of their corners.
    _Vector3<double> normal =
        face < normals.size() ? normals[face] : (p[1] - p[0]).Cross(p[2] - p[0]).Normalized();
    // The matrix is stored by columns. The normal takes only the 3x3 part, since a translation
    // must not turn a direction, and is normalised again because that part may change its length.
    if (transform != nullptr) {
      const double* m = transform->m;
      normal = _Vector3<double>(m[0] * normal.x + m[4] * normal.y + m[8] * normal.z,
                                m[1] * normal.x + m[5] * normal.y + m[9] * normal.z,
                                m[2] * normal.x + m[6] * normal.y + m[10] * normal.z);
      normal.Normalize();
      for (auto& q : p) q = TransformPoint(*transform, q);
    }
    unsigned char* rec = block.data() + inBlock * kRecordBytes;
    PutF32(rec + 0, static_cast<float>(normal.x));
    PutF32(rec + 4, static_cast<float>(normal.y));
    PutF32(rec + 8, static_cast<float>(normal.z));
    // Corner c starts at byte 12 + 12c, so corner 1 fills bytes 24 to 35 and corner 2 ends at 47.
    // The unit factor is applied after the transform and to positions only.
    for (int c = 0; c < 3; ++c) {
      PutF32(rec + 12 + 12 * c, static_cast<float>(p[c].x * scale));
      PutF32(rec + 16 + 12 * c, static_cast<float>(p[c].y * scale));
      PutF32(rec + 20 + 12 * c, static_cast<float>(p[c].z * scale));
    }
    rec[48] = rec[49] = 0;
    if (++inBlock == std::max<uint32_t>(perBlock, 1)) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(inBlock * kRecordBytes));
      inBlock = 0;
    }
  }
  // Writes the partly filled last block: 2500 facets in blocks of 1000 leave 500 records, 25000
  // bytes.
  if (inBlock > 0) {
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(inBlock * kRecordBytes));
  }
  // Closing flushes what is still buffered, so a late write error shows in fail() before the
  // commit. The returns below that come before Commit leave the target as it was.
  out.close();
  if (badIndex) {
    core_io::LogCore(tag, L"face refers to a missing vertex, file " + path + L" not written");
    return false;
  }
  if (out.fail() || !file->Commit()) {
    core_io::LogCore(tag, L"write file " + path + L" failed");
    return false;
  }
  return true;
}

// The whole file, parsed by the STL reading every tool shares. False (and
// one core-log line naming the cause) when it cannot be read or is no STL.
bool ReadFacets(const std::wstring& path, draco_sl::StlFacets& facets, const char* tag) {
  std::vector<char> data;
  const std::string file = WidePathToUtf8(path);
  if (file.empty() || !draco_sl::ReadFileToBuffer(file, &data)) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }
  const draco::Status status = draco_sl::ReadStlFacets(data.data(), data.size(), &facets, file);
  if (!status.ok()) {
    core_io::LogCore(tag, L"invalid file " + path + L": " + Utf8ToWidePath(status.error_msg_string().c_str()));
    return false;
  }
  return true;
}

}  // namespace

// Parses the whole file, not just its start, so a damaged file also gives 0 and a log line.
int STLFileHandler::FileType(const std::wstring& path) {
  draco_sl::StlFacets facets;
  if (!ReadFacets(path, facets, "STLFileHandler::FileType")) return 0;
  return facets.ascii ? 1 : 2;
}

bool STLFileHandler::Read(const std::wstring& path, Mesh& mesh, const FileOptions& options) {
  draco_sl::StlFacets facets;
  // Must be set before the parse; FileType leaves it alone since it needs only the ascii flag.
  facets.wantNormals = true;
  if (!ReadFacets(path, facets, "STLFileHandler::Read")) return false;
  const double scale = FileOptions::ScaleFactorsToDefault(options);
  // Comes before Clear, so a refused file leaves the caller's mesh as it was.
  if (!draco_sl::AllWithinCoordinateBound(facets.corners.data(), facets.corners.size(), scale)) {
    core_io::LogCore("STLFileHandler::Read", L"a coordinate in the file's unit lies beyond the readers' bound: " + path);
    return false;
  }
  // Nine floats per facet: 108 floats make 12 facets and 36 vertices.
  const size_t n = facets.corners.size() / 9;
  mesh.Clear();
  mesh.ReserveVertices(3 * n);
  mesh.ReserveFaces(n);
  for (size_t f = 0; f < n; ++f) {
    const float* c = &facets.corners[9 * f];
    _Vector3<double> p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = _Vector3<double>(static_cast<double>(c[3 * k]) * scale, static_cast<double>(c[3 * k + 1]) * scale,
                              static_cast<double>(c[3 * k + 2]) * scale);
    }
    // A facet without a normal in the file gets the unit normal of its
    // corners, so that face normals stay aligned with the faces.
    const float* q = &facets.normals[3 * f];
    mesh.AddFaceNormal(facets.hasNormal[f] ? _Vector3<double>(q[0], q[1], q[2])
                                           : (p[1] - p[0]).Cross(p[2] - p[0]).Normalized());
    for (const auto& v : p) mesh.AddVertex(v);
  }
  for (size_t f = 0; f < n; ++f) {
    // Vertices were added facet by facet, so facet 2 owns 6, 7 and 8. This numbering holds only
    // until the weld, which therefore comes last.
    const auto base = static_cast<int32_t>(3 * f);
    mesh.AddFace(base, base + 1, base + 2);
  }
  mesh.name = WidePathStem(path);
  if (options.weldVertices) WeldVertices(mesh, ReaderWeld(options.weldByHash));
  return true;
}

bool STLFileHandler::Write(const std::wstring& path, const Mesh& mesh, const FileOptions& options,
                           const std::vector<int>* faces) {
  return WriteStl(path, mesh, nullptr, options, faces, "STLFileHandler::Write::Mesh");
}

bool STLFileHandler::Write(const std::wstring& path, const MeshInstance& instance, const FileOptions& options,
                           const std::vector<int>* faces) {
  const Mesh* mesh = instance.GetMesh();
  if (mesh == nullptr) {
    core_io::LogCore("STLFileHandler::Write::MeshInstance", L"no mesh to write to " + path);
    return false;
  }
  return WriteStl(path, *mesh, &instance.GetTransform(), options, faces, "STLFileHandler::Write::MeshInstance");
}

}  // namespace core
