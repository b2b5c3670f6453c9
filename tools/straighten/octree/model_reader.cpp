#include "tools/straighten/octree/model_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace octree_repair {

float ComputeCube(const float boxMin[3], const float boxMax[3], float scale, float origin[3]) {
  float m = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float e = boxMax[k] - boxMin[k];
    if (k == 0 || e > m) m = e;
  }
  const float inv = 1.0f / scale;
  for (int k = 0; k < 3; ++k) origin[k] = ((boxMin[k] + boxMax[k]) * 0.5f - m * 0.5f) - ((inv - 1.0f) * m) * 0.5f;
  return inv * m;
}

namespace {

void Widen(float mn[3], float mx[3], const float p[3], bool first) {
  for (int k = 0; k < 3; ++k) {
    if (first || p[k] < mn[k]) mn[k] = p[k];
    if (first || p[k] > mx[k]) mx[k] = p[k];
  }
}

// Splits a line in place at any of `seps`; at most `maxTokens` tokens.
int Tokenize(char* line, const char* seps, char** tokens, int maxTokens) {
  int n = 0;
  for (char* t = std::strtok(line, seps); t != nullptr && n < maxTokens; t = std::strtok(nullptr, seps)) tokens[n++] = t;
  return n;
}

bool ParseInt(const char* s, int32_t& out) {
  char* end = nullptr;
  const long v = std::strtol(s, &end, 10);
  if (end == s || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParseFloat(const char* s, float& out) {
  char* end = nullptr;
  out = std::strtof(s, &end);
  return end != s;
}

uint32_t Swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Readers whose vertices are their triangles' corners in turn (MemReader, STLReader).
void NextCornerVertex(ModelReader& r, std::unique_ptr<ReaderTriangle>& kept, int32_t& counter, float v[3]) {
  if (counter == 0) kept = r.GetNextTriangle();
  if (!kept) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  std::memcpy(v, kept->v[counter], 3 * sizeof(float));
  counter = (counter + 1) % 3;
}

// Triangle i of a soup without shared vertices uses corners 3i, 3i + 1, 3i + 2.
int NextSoupIndices(int32_t& next, int32_t count, int32_t& a, int32_t& b, int32_t& c) {
  if (next >= count) return 0;
  a = 3 * next;
  b = a + 1;
  c = a + 2;
  ++next;
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- MemReader

MemReader::MemReader(const std::vector<RepairPoint>& points, const std::vector<RepairFace>& faces, float scale)
    : points_(points), faces_(faces) {
  triangleCount_ = static_cast<int32_t>(faces.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const float p[3] = {static_cast<float>(points[i][0]), static_cast<float>(points[i][1]),
                        static_cast<float>(points[i][2])};
    Widen(origin_, boxMax_, p, i == 0);
  }
  cube_ = ComputeCube(origin_, boxMax_, scale, origin_);
}

std::unique_ptr<ReaderTriangle> MemReader::GetNextTriangle() {
  const int32_t n = static_cast<int32_t>(points_.size());
  while (next_ < triangleCount_) {
    const RepairFace& f = faces_[static_cast<size_t>(next_++)];
    if (f[0] < 0 || f[1] < 0 || f[2] < 0 || f[0] >= n || f[1] >= n || f[2] >= n) continue;
    auto t = std::make_unique<ReaderTriangle>();
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) t->v[j][k] = static_cast<float>(points_[static_cast<size_t>(f[j])][k]);
    return t;
  }
  return nullptr;
}

int MemReader::GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) {
  return NextSoupIndices(next_, triangleCount_, a, b, c);
}

float MemReader::GetBoundingBox(float origin[3]) {
  std::memcpy(origin, origin_, sizeof(origin_));
  return cube_;
}

void MemReader::Reset() {
  next_ = 0;
  kept_.reset();
  vertexCounter_ = 0;
}

void MemReader::GetNextVertex(float v[3]) { NextCornerVertex(*this, kept_, vertexCounter_, v); }

// ---------------------------------------------------------------- STLReader

STLReader::STLReader(const std::string& fileName, float scale) {
  file_ = std::fopen(fileName.c_str(), "rb");
  if (file_ == nullptr) {
    ok_ = false;
    return;
  }
  unsigned char header[84];
  if (std::fread(header, 1, 84, file_) != 84) {
    ok_ = false;
    return;
  }
  std::memcpy(&count_, header + 80, 4);
  if (count_ < 0) {
    ok_ = false;
    count_ = 0;
    return;
  }
  firstRecord_ = 84;
  bool first = true;
  for (int32_t i = 0; i < count_; ++i) {
    ReaderTriangle t;
    if (!ReadRecord(t)) {
      ok_ = false;
      count_ = i;  // only whole records are handed out
      break;
    }
    for (int j = 0; j < 3; ++j) {
      Widen(origin_, boxMax_, t.v[j], first);
      first = false;
    }
  }
  cube_ = ComputeCube(origin_, boxMax_, scale, origin_);
  Reset();
}

STLReader::~STLReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool STLReader::ReadRecord(ReaderTriangle& t) {
  unsigned char rec[50];
  if (std::fread(rec, 1, 50, file_) != 50) return false;
  std::memcpy(t.v, rec + 12, 36);
  return true;
}

std::unique_ptr<ReaderTriangle> STLReader::GetNextTriangle() {
  if (file_ == nullptr || next_ >= count_) return nullptr;
  auto t = std::make_unique<ReaderTriangle>();
  if (!ReadRecord(*t)) {
    ok_ = false;
    next_ = count_;
    return nullptr;
  }
  ++next_;
  return t;
}

int STLReader::GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) {
  return NextSoupIndices(next_, count_, a, b, c);
}

float STLReader::GetBoundingBox(float origin[3]) {
  std::memcpy(origin, origin_, sizeof(origin_));
  return cube_;
}

void STLReader::Reset() {
  if (file_ != nullptr) std::fseek(file_, firstRecord_, SEEK_SET);
  next_ = 0;
  kept_.reset();
  vertexCounter_ = 0;
}

void STLReader::GetNextVertex(float v[3]) { NextCornerVertex(*this, kept_, vertexCounter_, v); }

// ---------------------------------------------------------------- PLYReader

PLYReader::PLYReader(const std::string& fileName, float scale) {
  file_ = std::fopen(fileName.c_str(), "rb");
  if (file_ == nullptr) {
    ok_ = false;
    return;
  }
  static const struct { const char* name; int size; } kTypes[] = {
      {"char", 1}, {"uchar", 1}, {"short", 2}, {"ushort", 2}, {"int", 4},     {"uint", 4},
      {"float", 4}, {"double", 8}, {"uint8", 1}, {"float32", 4}, {"int32", 4}};
  char line[1024];
  char* tok[8];
  int element = 0;  // 0 none, 1 vertex, 2 face
  int property = 0;
  bool ended = false;
  while (!ended && std::fgets(line, sizeof(line), file_) != nullptr) {
    const int n = Tokenize(line, " ,\t\n\r", tok, 8);
    if (n == 0) continue;
    if (std::strcmp(tok[0], "format") == 0 && n > 1) {
      format_ = std::strcmp(tok[1], "ascii") == 0 ? 0 : std::strcmp(tok[1], "binary_big_endian") == 0 ? 2 : 1;
    } else if (std::strcmp(tok[0], "element") == 0 && n > 1) {
      element = 0;
      if (std::strcmp(tok[1], "vertex") == 0 && n > 2 && ParseInt(tok[2], vertexCount_)) element = 1;
      if (std::strcmp(tok[1], "face") == 0 && n > 2 && ParseInt(tok[2], faceCount_)) element = 2;
      property = 0;
    } else if (std::strcmp(tok[0], "property") == 0 && element == 1) {
      if (property >= 3 && n > 1)
        for (const auto& t : kTypes)
          if (std::strcmp(tok[1], t.name) == 0) extraBytes_ += t.size;
      ++property;
    } else if (std::strcmp(tok[0], "end_header") == 0) {
      ended = true;
    }
  }
  if (!ended || vertexCount_ < 0 || faceCount_ < 0 || extraBytes_ > 1024) {
    ok_ = false;
    vertexCount_ = faceCount_ = 0;
    return;
  }
  // Vertices are appended as read, so a count larger than the file allocates nothing.
  for (int32_t i = 0; i < vertexCount_; ++i) {
    float p[3];
    if (format_ == 0) {
      if (std::fgets(line, sizeof(line), file_) == nullptr || Tokenize(line, " ,\t\n\r", tok, 3) < 3 ||
          !ParseFloat(tok[0], p[0]) || !ParseFloat(tok[1], p[1]) || !ParseFloat(tok[2], p[2])) {
        ok_ = false;
        break;
      }
    } else {
      uint32_t raw[3];
      unsigned char skip[1024];
      if (std::fread(raw, 4, 3, file_) != 3 ||
          (extraBytes_ > 0 && std::fread(skip, 1, static_cast<size_t>(extraBytes_), file_) != static_cast<size_t>(extraBytes_))) {
        ok_ = false;
        break;
      }
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = format_ == 2 ? Swap32(raw[k]) : raw[k];
        std::memcpy(&p[k], &v, 4);
      }
    }
    vertices_.insert(vertices_.end(), p, p + 3);
  }
  if (!ok_) {
    vertexCount_ = faceCount_ = 0;
    vertices_.clear();
    return;
  }
  float mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
  for (int32_t i = 0; i < vertexCount_; ++i) Widen(mn, mx, &vertices_[3 * static_cast<size_t>(i)], i == 0);
  cube_ = ComputeCube(mn, mx, scale, origin_);
  faceData_ = std::ftell(file_);
}

PLYReader::~PLYReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool PLYReader::ReadPolygon() {
  int32_t n = 0;
  if (format_ == 0) {
    char line[1024];
    char* tok[66];
    if (std::fgets(line, sizeof(line), file_) == nullptr) return false;
    const int t = Tokenize(line, " ,\t\n\r", tok, 66);
    if (t < 1 || !ParseInt(tok[0], n) || n < 0 || n > 64 || t < n + 1) return false;
    for (int32_t i = 0; i < n; ++i)
      if (!ParseInt(tok[i + 1], polygon_[i])) return false;
  } else {
    unsigned char count = 0;
    if (std::fread(&count, 1, 1, file_) != 1 || count > 64) return false;
    n = count;
    uint32_t raw[64];
    if (n > 0 && std::fread(raw, 4, static_cast<size_t>(n), file_) != static_cast<size_t>(n)) return false;
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t v = format_ == 2 ? Swap32(raw[i]) : raw[i];
      std::memcpy(&polygon_[i], &v, 4);
    }
  }
  trianglesLeft_ = n >= 3 ? n - 2 : 0;
  nextTriangle_ = 0;
  ++facesRead_;
  return true;
}

int PLYReader::GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) {
  if (file_ == nullptr) return 0;
  while (trianglesLeft_ == 0) {
    if (facesRead_ >= faceCount_) return 0;
    if (!ReadPolygon()) {
      ok_ = false;
      facesRead_ = faceCount_;
      trianglesLeft_ = 0;
      return 0;
    }
  }
  a = polygon_[0];
  b = polygon_[nextTriangle_ + 1];
  c = polygon_[nextTriangle_ + 2];
  ++nextTriangle_;
  --trianglesLeft_;
  return 1;
}

std::unique_ptr<ReaderTriangle> PLYReader::GetNextTriangle() {
  int32_t idx[3];
  while (GetNextTriangleIndices(idx[0], idx[1], idx[2]) != 0) {
    bool valid = true;
    for (int32_t i : idx) valid = valid && i >= 0 && i < vertexCount_;
    if (!valid) continue;  // indices outside the vertex range drop that triangle
    auto t = std::make_unique<ReaderTriangle>();
    for (int j = 0; j < 3; ++j) std::memcpy(t->v[j], &vertices_[3 * static_cast<size_t>(idx[j])], 12);
    return t;
  }
  return nullptr;
}

float PLYReader::GetBoundingBox(float origin[3]) {
  std::memcpy(origin, origin_, sizeof(origin_));
  return cube_;
}

void PLYReader::Reset() {
  if (file_ != nullptr) std::fseek(file_, faceData_, SEEK_SET);
  facesRead_ = 0;
  trianglesLeft_ = 0;
  nextTriangle_ = 0;
  vertexCounter_ = 0;
}

void PLYReader::GetNextVertex(float v[3]) {
  if (vertexCounter_ >= vertexCount_) {
    v[0] = v[1] = v[2] = 0.0f;
    return;
  }
  std::memcpy(v, &vertices_[3 * static_cast<size_t>(vertexCounter_++)], 12);
}

// ---------------------------------------------------------------- MaxReader

namespace {

enum class MaxLine { kOther, kTriMesh, kVertex, kFace, kNamed };

MaxLine ClassifyMaxLine(char* line, float xyz[3], int32_t abc[3]) {
  char* tok[9];
  const int n = Tokenize(line, " ,:\t\r\n", tok, 9);
  if (n == 0) return MaxLine::kOther;
  if (std::strcmp(tok[0], "Tri-mesh") == 0) {
    if (n >= 5 && ParseInt(tok[2], abc[0]) && ParseInt(tok[4], abc[1])) return MaxLine::kTriMesh;
    return MaxLine::kOther;
  }
  if (std::strcmp(tok[0], "Named") == 0) return MaxLine::kNamed;
  const bool vertex = std::strcmp(tok[0], "Vertex") == 0;
  const bool face = std::strcmp(tok[0], "Face") == 0;
  if (!vertex && !face) return MaxLine::kOther;
  if (n >= 2 && std::strcmp(tok[1], "list") == 0) return MaxLine::kOther;
  if (n < 8) return MaxLine::kOther;
  if (vertex) {
    if (ParseFloat(tok[3], xyz[0]) && ParseFloat(tok[5], xyz[1]) && ParseFloat(tok[7], xyz[2])) return MaxLine::kVertex;
    return MaxLine::kOther;
  }
  if (ParseInt(tok[3], abc[0]) && ParseInt(tok[5], abc[1]) && ParseInt(tok[7], abc[2])) return MaxLine::kFace;
  return MaxLine::kOther;
}

}  // namespace

MaxReader::MaxReader(const std::string& fileName, float scale) : fileName_(fileName) {
  file_ = std::fopen(fileName.c_str(), "r");
  if (file_ == nullptr) {
    ok_ = false;
    return;
  }
  char line[512];
  float xyz[3];
  int32_t abc[3];
  while (std::fgets(line, sizeof(line), file_) != nullptr) {
    switch (ClassifyMaxLine(line, xyz, abc)) {
      case MaxLine::kVertex:
        ++vertexCount_;
        Widen(origin_, boxMax_, xyz, false);
        break;
      case MaxLine::kFace: ++faceCount_; break;
      case MaxLine::kNamed: ++objectCount_; break;
      default: break;
    }
  }
  float mn[3];
  std::memcpy(mn, origin_, sizeof(mn));
  cube_ = ComputeCube(mn, boxMax_, scale, origin_);
  Reset();
}

MaxReader::~MaxReader() {
  if (file_ != nullptr) std::fclose(file_);
}

int64_t MaxReader::GetMemory() {
  int64_t bytes = static_cast<int64_t>(sizeof(*this));
  if (object_)
    bytes += static_cast<int64_t>(sizeof(Object)) + 4 * static_cast<int64_t>(object_->vertices.size() + object_->faces.size());
  return bytes;
}

void MaxReader::Reset() {
  if (file_ != nullptr) std::rewind(file_);
  objectCounter_ = 0;
  faceIndex_ = 0;
  vertexIndex_ = 0;
  object_.reset();
}

bool MaxReader::ReadObject() {
  object_.reset();
  if (file_ == nullptr) return false;
  ++objectCounter_;
  char line[512];
  float xyz[3];
  int32_t abc[3];
  int32_t nv = -1, nf = -1;
  while (nv < 0 && std::fgets(line, sizeof(line), file_) != nullptr)
    if (ClassifyMaxLine(line, xyz, abc) == MaxLine::kTriMesh) {
      nv = abc[0];
      nf = abc[1];
    }
  if (nv < 0 || nf < 0) return false;
  auto obj = std::make_unique<Object>();
  // Arrays grow with the lines actually present, never with the declared counts.
  while (static_cast<int32_t>(obj->vertices.size() / 3) < nv && std::fgets(line, sizeof(line), file_) != nullptr)
    if (ClassifyMaxLine(line, xyz, abc) == MaxLine::kVertex) obj->vertices.insert(obj->vertices.end(), xyz, xyz + 3);
  while (static_cast<int32_t>(obj->faces.size() / 3) < nf && std::fgets(line, sizeof(line), file_) != nullptr)
    if (ClassifyMaxLine(line, xyz, abc) == MaxLine::kFace) obj->faces.insert(obj->faces.end(), abc, abc + 3);
  if (static_cast<int32_t>(obj->faces.size() / 3) < nf) return false;
  object_ = std::move(obj);
  faceIndex_ = 0;
  vertexIndex_ = 0;
  return true;
}

bool MaxReader::NextFace() {
  for (;;) {
    if (!object_ && !ReadObject()) return false;
    if (static_cast<size_t>(faceIndex_) * 3 < object_->faces.size()) return true;
    object_.reset();
  }
}

int MaxReader::GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) {
  if (!NextFace()) return 0;
  const int32_t* f = &object_->faces[3 * static_cast<size_t>(faceIndex_++)];
  a = f[0];
  b = f[1];
  c = f[2];
  return 1;
}

std::unique_ptr<ReaderTriangle> MaxReader::GetNextTriangle() {
  int32_t idx[3];
  while (GetNextTriangleIndices(idx[0], idx[1], idx[2]) != 0) {
    const int32_t nv = static_cast<int32_t>(object_->vertices.size() / 3);
    bool valid = true;
    for (int32_t i : idx) valid = valid && i >= 0 && i < nv;
    if (!valid) continue;
    auto t = std::make_unique<ReaderTriangle>();
    for (int j = 0; j < 3; ++j) std::memcpy(t->v[j], &object_->vertices[3 * static_cast<size_t>(idx[j])], 12);
    return t;
  }
  return nullptr;
}

float MaxReader::GetBoundingBox(float origin[3]) {
  std::memcpy(origin, origin_, sizeof(origin_));
  return cube_;
}

void MaxReader::GetNextVertex(float v[3]) {
  for (;;) {
    if (!object_ && !ReadObject()) {
      v[0] = v[1] = v[2] = 0.0f;
      return;
    }
    if (static_cast<size_t>(vertexIndex_) * 3 < object_->vertices.size()) break;
    object_.reset();
  }
  std::memcpy(v, &object_->vertices[3 * static_cast<size_t>(vertexIndex_++)], 12);
}

}  // namespace octree_repair
