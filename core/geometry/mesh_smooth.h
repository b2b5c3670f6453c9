// MeshSmooth: explicit Laplacian smoothing and Laplacian-power fairing of a
// core::Mesh in place (faces untouched). A plain copyable parameter object.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "core/mesh/mesh.h"

class MeshSmooth {
 public:
  // Step factor of one iteration; Smooth clamps it to [1e-5, 1].
  double lambda = 0.5;
  // Iterations, truncated toward zero; zero or less runs none.
  double iterations = 1.0;
  // Power k of the Laplacian used by Fair, clamped to 1..4.
  int32_t order = 2;
  // Fair also holds the region's border ring and the ring inside it fixed.
  bool fixBorderRings = true;
  // Smooth weights neighbours by the cotangent weights instead of 1.
  bool useCotangentWeights = true;
  // Smooth scales afterwards on x, y and z (or along z only) to restore the
  // volume the mesh had before.
  bool preserveVolume = false;
  bool preserveVolumeZ = false;

  struct NeighbourWeights {
    std::vector<std::pair<int32_t, int32_t>> ranges;  // per vertex: [start, end) into entries
    std::vector<std::pair<int32_t, double>> entries;  // neighbour, weight; the diagonal last
  };

  struct SmoothingContext {
    SmoothingContext(const core::Mesh& mesh, const std::vector<int32_t>* vertices);
    core::Mesh work;
    NeighbourWeights weights;
    std::vector<bool> fixed;
    std::vector<core::_Vector3<double>>* source = nullptr;
    std::vector<core::_Vector3<double>>* target = nullptr;
    const std::vector<int32_t>* vertices = nullptr;
    double lambda = 0.5;
    double startVolume = 0.0;
    std::vector<int32_t> faces;  // faces around the listed vertices; empty for all
  };

  // Smooths every vertex, or the listed ones. Returns false (logged) only when
  // a requested volume restoration is impossible (zero or non-finite volume);
  // the smoothed positions are then kept unscaled.
  bool Smooth(core::Mesh& mesh, const std::vector<int32_t>* vertices) const;
  // Fairs the region of the listed vertices; false when the solve failed
  // (positions unchanged), true also when nothing was free to fair.
  bool Fair(core::Mesh& mesh, const std::vector<int32_t>& vertices) const;
  // Row i of the n x 3 positions becomes the position of vertices[i]; the
  // derived data are cleared, the box and face normals recomputed.
  static void SetVertexPositions(core::Mesh& mesh, const std::vector<int32_t>& vertices,
                                 const Eigen::MatrixXd& positions);

 private:
  void BuildNeighbourWeights(SmoothingContext& ctx, const std::vector<int32_t>* vertices) const;
  void AddVertexWeights(SmoothingContext& ctx, const std::vector<double>& cot, int32_t v) const;
  void SmoothStep(SmoothingContext& ctx) const;
  void CommitStep(SmoothingContext& ctx) const;
  bool RestoreVolume(SmoothingContext& ctx, bool x, bool y, bool z) const;
};
