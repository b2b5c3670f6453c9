// Triangle sources of the octree repair. Each reader fixes, when created, the
// cube the octree covers: edge = largest extent / scale, centred on the box.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace octree_repair {

using RepairPoint = std::array<double, 3>;
using RepairFace = std::array<int32_t, 3>;

// Three vertices of three floats each, model units.
struct ReaderTriangle {
  float v[3][3];
};

class ModelReader {
 public:
  virtual ~ModelReader() = default;
  virtual std::unique_ptr<ReaderTriangle> GetNextTriangle() = 0;
  virtual int GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) = 0;
  virtual float GetBoundingBox(float origin[3]) = 0;
  virtual int32_t GetNumTriangles() = 0;
  virtual int64_t GetMemory() = 0;
  virtual void Reset() = 0;
  virtual int32_t GetNumVertices() = 0;
  virtual void GetNextVertex(float v[3]) = 0;
  // False when the source could not be read; the reader then yields no triangle.
  virtual bool Ok() const { return true; }
};

// Cube of edge M / scale (M the largest extent) centred on the box, in floats.
float ComputeCube(const float boxMin[3], const float boxMax[3], float scale, float origin[3]);

// The caller's point and face lists, read in place; both must outlive the reader.
class MemReader final : public ModelReader {
 public:
  MemReader(const std::vector<RepairPoint>& points, const std::vector<RepairFace>& faces, float scale);
  std::unique_ptr<ReaderTriangle> GetNextTriangle() override;
  int GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) override;
  float GetBoundingBox(float origin[3]) override;
  int32_t GetNumTriangles() override { return triangleCount_; }
  int64_t GetMemory() override { return static_cast<int64_t>(sizeof(*this)); }
  void Reset() override;
  int32_t GetNumVertices() override { return 3 * triangleCount_; }
  void GetNextVertex(float v[3]) override;

 private:
  int32_t triangleCount_ = 0;
  int32_t next_ = 0;
  float origin_[3] = {0, 0, 0};
  float boxMax_[3] = {0, 0, 0};
  float cube_ = 0;
  std::unique_ptr<ReaderTriangle> kept_;
  int32_t vertexCounter_ = 0;
  const std::vector<RepairPoint>& points_;
  const std::vector<RepairFace>& faces_;
};

// Binary STL, read twice: once for the box, once for the triangles.
class STLReader final : public ModelReader {
 public:
  STLReader(const std::string& fileName, float scale);
  ~STLReader() override;
  std::unique_ptr<ReaderTriangle> GetNextTriangle() override;
  int GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) override;
  float GetBoundingBox(float origin[3]) override;
  int32_t GetNumTriangles() override { return count_; }
  int64_t GetMemory() override { return static_cast<int64_t>(sizeof(*this)); }
  void Reset() override;
  int32_t GetNumVertices() override { return 3 * count_; }
  void GetNextVertex(float v[3]) override;
  bool Ok() const override { return ok_; }

 private:
  bool ReadRecord(ReaderTriangle& t);
  std::FILE* file_ = nullptr;
  int32_t count_ = 0;
  int32_t next_ = 0;
  float origin_[3] = {0, 0, 0};
  float boxMax_[3] = {0, 0, 0};
  float cube_ = 0;
  long firstRecord_ = 84;
  std::unique_ptr<ReaderTriangle> kept_;
  int32_t vertexCounter_ = 0;
  bool ok_ = true;
};

// PLY, ASCII or binary (either byte order); polygons are fanned from their
// first vertex. Vertices are held, faces streamed.
class PLYReader final : public ModelReader {
 public:
  PLYReader(const std::string& fileName, float scale);
  ~PLYReader() override;
  std::unique_ptr<ReaderTriangle> GetNextTriangle() override;
  int GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) override;
  float GetBoundingBox(float origin[3]) override;
  int32_t GetNumTriangles() override { return faceCount_; }
  int64_t GetMemory() override { return static_cast<int64_t>(sizeof(*this)) + 12 * static_cast<int64_t>(vertexCount_); }
  void Reset() override;
  int32_t GetNumVertices() override { return vertexCount_; }
  void GetNextVertex(float v[3]) override;
  bool Ok() const override { return ok_; }

 private:
  bool ReadPolygon();
  std::FILE* file_ = nullptr;
  int32_t faceCount_ = 0;
  int32_t facesRead_ = 0;
  int32_t vertexCount_ = 0;
  int32_t vertexCounter_ = 0;
  std::vector<float> vertices_;
  float origin_[3] = {0, 0, 0};
  float cube_ = 0;
  int32_t extraBytes_ = 0;
  int32_t polygon_[64] = {};
  int32_t trianglesLeft_ = 0;
  int32_t nextTriangle_ = 0;
  int format_ = 0;  // 0 ASCII, 1 binary little-endian, 2 binary big-endian
  long faceData_ = 0;
  bool ok_ = true;
};

// 3D Studio ASCII scene (".asc"): one or more "Tri-mesh" objects, read one at a time.
class MaxReader final : public ModelReader {
 public:
  MaxReader(const std::string& fileName, float scale);
  ~MaxReader() override;
  std::unique_ptr<ReaderTriangle> GetNextTriangle() override;
  int GetNextTriangleIndices(int32_t& a, int32_t& b, int32_t& c) override;
  float GetBoundingBox(float origin[3]) override;
  int32_t GetNumTriangles() override { return faceCount_; }
  int64_t GetMemory() override;
  void Reset() override;
  int32_t GetNumVertices() override { return vertexCount_; }
  void GetNextVertex(float v[3]) override;
  bool Ok() const override { return ok_; }

 private:
  struct Object {
    std::vector<float> vertices;    // 3 per vertex
    std::vector<int32_t> faces;     // 3 per face
  };
  bool ReadObject();
  bool NextFace();  // positions faceIndex_ on a valid face of the current object
  std::string fileName_;
  std::FILE* file_ = nullptr;
  int32_t objectCount_ = 0;
  int32_t objectCounter_ = 0;
  int32_t faceCount_ = 0;
  int32_t vertexCount_ = 0;
  int32_t faceIndex_ = 0;
  int32_t vertexIndex_ = 0;
  std::unique_ptr<Object> object_;
  float origin_[3] = {100000, 100000, 100000};
  float boxMax_[3] = {-100000, -100000, -100000};
  float cube_ = 0;
  bool ok_ = true;
};

}  // namespace octree_repair
