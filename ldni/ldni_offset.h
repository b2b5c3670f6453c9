// Offset of an LDNI solid by a distance: a sphere of that radius on every
// surface voxel, united with the solid (grow) or subtracted from it (shrink).
#pragma once

#include <cstdint>

#include "core/base/vector.h"
#include "ldni/ldni.h"

struct LDNIOffsetParams {
  core::Vector3d voxelSize{0.0, 0.0, 0.0};  // voxel edge lengths of the LDNI lattice, mm
  double distance = 0.0;                     // > 0 grows, <= 0 shrinks by |distance|
  std::int32_t mode = 2;                     // 2: pooled sphere writer; other values: direct writer
  std::int32_t extraX = 0;                   // extra columns on each side in x when enlarging
  std::int32_t extraY = 0;                   // extra columns on each side in y when enlarging
  bool enlargeXY = false;                    // write into a grid grown in x and y
  bool enlargeZ = false;                     // also grown in z (only together with enlargeXY)
};

class LDNIOffset {
 public:
  // Keeps a pointer to the source (not owned) and a copy of the parameters.
  LDNIOffset(const core::LDNI* source, const LDNIOffsetParams& params) : source_(source), params_(params) {}

  // The offset solid into `output`. Growing: the spheres, then the source
  // united at its place in the (possibly enlarged) grid. Shrinking (distance
  // <= 0): a copy of the source minus the spheres. False when the spheres
  // could not be written (output then holds what was written, or the copy).
  bool Run(core::LDNI& output);
  // Only the sphere union, without the source.
  bool GenSpheres(core::LDNI& output);
  // The spheres of the first `budget` surface voxels; a non-zero mask override
  // replaces every voxel's neighbour mask.
  bool GenSpheresPart(core::LDNI& output, int budget, std::uint8_t maskOverride);

 private:
  const core::LDNI* source_;
  LDNIOffsetParams params_;
};
