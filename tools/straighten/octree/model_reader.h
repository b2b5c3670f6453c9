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

}  // namespace octree_repair
