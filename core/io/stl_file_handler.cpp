#include "core/io/stl_file_handler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/matrix4.h"
#include "core/io/atomic_file.h"
#include "core/io/io_log.h"
#include "core/io/mesh_weld.h"
#include "core/io/wide_path.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"

namespace core {

namespace {

constexpr size_t kRecordBytes = 50;
constexpr size_t kHeaderBytes = 84;

// The stream to parse: the file itself, or (with a block size) an in-memory
// copy of it read in blocks of that many bytes.
class StlSource {
 public:
  bool Open(const std::wstring& path, std::ios_base::openmode mode, uint64_t blockSize) {
    OpenInputStreamWide(file_, path, mode);
    if (!file_.is_open()) return false;
    if (blockSize == 0) {
      stream_ = &file_;
      return true;
    }
    std::string content;
    std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(blockSize, 1ull << 30)));
    while (true) {
      file_.read(block.data(), static_cast<std::streamsize>(block.size()));
      const std::streamsize got = file_.gcount();
      if (got <= 0) break;
      content.append(block.data(), static_cast<size_t>(got));
    }
    file_.close();
    memory_.str(std::move(content));
    stream_ = &memory_;
    return true;
  }
  std::istream& Stream() { return *stream_; }
  uint64_t Size() {
    std::istream& s = *stream_;
    s.clear();
    s.seekg(0, std::ios_base::end);
    const std::streamoff end = s.tellg();
    s.seekg(0, std::ios_base::beg);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }

 private:
  std::ifstream file_;
  std::istringstream memory_;
  std::istream* stream_ = nullptr;
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Tokens of an ASCII STL line: the non-empty pieces between white space
// (blanks, tabs, carriage returns).
void Tokenize(const std::string& line, std::vector<std::string>& tokens) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) tokens.emplace_back(line, start, i - start);
  }
}

_Vector3<double> LastThree(const std::vector<std::string>& tokens) {
  const size_t n = tokens.size();
  return {std::strtod(tokens[n - 3].c_str(), nullptr), std::strtod(tokens[n - 2].c_str(), nullptr),
          std::strtod(tokens[n - 1].c_str(), nullptr)};
}

uint32_t ReadU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

float ReadF32(const unsigned char* p) {
  const uint32_t bits = ReadU32(p);
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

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
  const bool useList = faceList != nullptr && !faceList->empty();
  const size_t n = useList ? faceList->size() : faceCount;
  const auto& verts = mesh.GetVertices();
  const auto& faces = mesh.GetFaces();
  const auto& normals = mesh.GetFaceNormals();
  const int32_t vertexCount = mesh.GetVertexCount();
  if (useList) {
    for (int f : *faceList) {
      if (f < 0 || static_cast<size_t>(f) >= faceCount) {
        core_io::LogCore(tag, L"invalid face index in the face list of " + path);
        return false;
      }
    }
  }
  if (n > 0xFFFFFFFFull) {
    core_io::LogCore(tag, L"too many faces for " + path);
    return false;
  }

  const std::string target = WidePathToUtf8(path);
  std::unique_ptr<AtomicFile> file;
  std::ofstream out;
  if (!target.empty()) {
    file = std::make_unique<AtomicFile>(target);
    out.open(file->TempPath(), std::ios_base::out | std::ios_base::binary | std::ios_base::trunc);
  }
  if (!out.is_open()) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }

  unsigned char header[kHeaderBytes] = {0};
  std::memcpy(header, "vantorix", 8);
  PutU32(header + 80, static_cast<uint32_t>(n));
  out.write(reinterpret_cast<const char*>(header), kHeaderBytes);

  const float f = static_cast<float>(FileOptions::ScaleFactorsToUnit(options));
  const double scale = static_cast<double>(f);
  const uint32_t perBlock = options.facetsPerWriteBlock;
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
    _Vector3<double> p[3] = {verts[i0], verts[i1], verts[i2]};
    // Faces without a stored normal (none stored, or a short normal array) get
    // the unit normal of their corners.
    _Vector3<double> normal =
        face < normals.size() ? normals[face] : (p[1] - p[0]).Cross(p[2] - p[0]).Normalized();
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
  if (inBlock > 0) {
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(inBlock * kRecordBytes));
  }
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

}  // namespace

int STLFileHandler::FileType(const std::wstring& path, uint64_t readBlockSize) {
  const char* tag = "STLFileHandler::FileType";
  {
    StlSource text;
    if (!text.Open(path, std::ios_base::in, readBlockSize)) {
      core_io::LogCore(tag, L"open file " + path + L" as ascii failed");
      return 0;
    }
    const uint64_t size = text.Size();
    if (size <= 14) {
      core_io::LogCore(tag, std::string("invalid file, too short"));
      return 0;
    }
    std::istream& in = text.Stream();
    char first[7] = {0};
    in.read(first, 6);
    if (Lower(std::string(first)) == "solid ") {
      std::string line;
      while (std::getline(in, line)) {
        if (Lower(line).find("endsolid") != std::string::npos) return 1;
      }
    }
  }
  StlSource binary;
  if (!binary.Open(path, std::ios_base::in | std::ios_base::binary, readBlockSize)) {
    core_io::LogCore(tag, L"open file " + path + L" as binary failed");
    return 0;
  }
  const uint64_t size = binary.Size();
  if (size < 80) {
    core_io::LogCore(tag, std::string("invalid file, too short header"));
    return 0;
  }
  uint64_t n = 0;
  if (size >= kHeaderBytes) {
    unsigned char count[4];
    std::istream& in = binary.Stream();
    in.seekg(80);
    in.read(reinterpret_cast<char*>(count), 4);
    if (in) n = ReadU32(count);
  }
  const uint64_t expected = kHeaderBytes + kRecordBytes * n;
  if (size == expected) return 2;
  core_io::LogCore(tag, std::string("invalid file, triangle count doesn't match"));
  return size > expected ? 2 : 0;
}

bool STLFileHandler::ReadBinary(const std::wstring& path, Mesh& mesh, uint64_t readBlockSize, double scale) {
  const char* tag = "STLFileHandler::ReadBinary";
  StlSource source;
  if (!source.Open(path, std::ios_base::in | std::ios_base::binary, readBlockSize)) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }
  mesh.Clear();
  const uint64_t size = source.Size();
  std::istream& in = source.Stream();
  unsigned char count[4] = {0};
  in.seekg(80);
  in.read(reinterpret_cast<char*>(count), 4);
  const uint64_t n = ReadU32(count);
  if (!in || size < kHeaderBytes + kRecordBytes * n) {
    core_io::LogCore(tag, std::string("invalid file, triangle count doesn't match"));
    return false;
  }
  mesh.ReserveVertices(3 * n);
  mesh.ReserveFaces(n);
  constexpr size_t kChunk = 4096;
  std::vector<unsigned char> buffer(kChunk * kRecordBytes);
  for (uint64_t done = 0; done < n;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(kChunk, n - done));
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(take * kRecordBytes));
    if (static_cast<size_t>(in.gcount()) != take * kRecordBytes) {
      core_io::LogCore(tag, L"read file " + path + L" failed");
      return false;
    }
    for (size_t r = 0; r < take; ++r) {
      const unsigned char* rec = buffer.data() + r * kRecordBytes;
      mesh.AddFaceNormal({ReadF32(rec), ReadF32(rec + 4), ReadF32(rec + 8)});
      for (int c = 0; c < 3; ++c) {
        const unsigned char* v = rec + 12 + 12 * c;
        mesh.AddVertex(static_cast<double>(ReadF32(v)) * scale, static_cast<double>(ReadF32(v + 4)) * scale,
                       static_cast<double>(ReadF32(v + 8)) * scale);
      }
    }
    done += take;
  }
  for (uint64_t i = 0; i < n; ++i) {
    const auto base = static_cast<int32_t>(3 * i);
    mesh.AddFace(base, base + 1, base + 2);
  }
  return true;
}

bool STLFileHandler::ReadAscii(const std::wstring& path, Mesh& mesh, uint64_t readBlockSize, double scale) {
  const char* tag = "STLFileHandler::ReadAscii";
  StlSource source;
  if (!source.Open(path, std::ios_base::in, readBlockSize)) {
    core_io::LogCore(tag, L"open file " + path + L" failed");
    return false;
  }
  mesh.Clear();
  std::istream& in = source.Stream();
  std::string line;
  std::vector<std::string> tokens;
  int32_t corner = 0;
  while (true) {
    bool facet = false;
    while (std::getline(in, line)) {
      Tokenize(line, tokens);
      if (tokens.empty() || Lower(tokens[0]).find("solid") != std::string::npos) continue;
      facet = true;
      break;
    }
    if (!facet) break;
    const bool hasNormal = tokens.size() >= 4;
    const _Vector3<double> fileNormal = hasNormal ? LastThree(tokens) : _Vector3<double>();
    if (!std::getline(in, line)) break;  // "outer loop"
    _Vector3<double> p[3];
    for (auto& q : p) {
      if (!std::getline(in, line) || (Tokenize(line, tokens), tokens.size() < 3)) {
        core_io::LogCore(tag, L"invalid vertex line in file " + path);
        return false;
      }
      q = LastThree(tokens) * scale;
    }
    // A facet line without a normal gets the unit normal of its corners, so
    // that face normals stay aligned with the faces.
    mesh.AddFaceNormal(hasNormal ? fileNormal : (p[1] - p[0]).Cross(p[2] - p[0]).Normalized());
    for (const auto& q : p) mesh.AddVertex(q);
    mesh.AddFace(corner, corner + 1, corner + 2);
    corner += 3;
    if (!std::getline(in, line)) break;  // "endloop"
    if (!std::getline(in, line)) break;  // "endfacet"
  }
  return true;
}

bool STLFileHandler::Read(const std::wstring& path, Mesh& mesh, const FileOptions& options) {
  const int type = FileType(path, options.readBlockSize);
  if (type == 0) return false;
  const double scale = FileOptions::ScaleFactorsToDefault(options);
  const bool ok = type == 1 ? ReadAscii(path, mesh, options.readBlockSize, scale)
                            : ReadBinary(path, mesh, options.readBlockSize, scale);
  mesh.name = WidePathStem(path);
  if (ok && options.weldVertices) WeldVertices(mesh, ReaderWeld(options.weldByHash));
  return ok;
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
