/*
 * Each call builds its own SphereUnion from the stored source and parameters, and Run combines its
 * spheres with the source.
 */
#include "ldni/ldni_offset.h"

#include "ldni/sphere_union.h"

bool LDNIOffset::Run(core::LDNI& output) {
  core::SphereUnion spheres(source_, params_);
  // Refused before the output is touched or the copy of the source is made.
  if (!spheres.IsUsable()) return false;
  const int dx = spheres.XPad();
  const int dy = spheres.YPad();
  const int dz = spheres.ZBottomPad();
  if (params_.distance > 0.0) {
    if (!spheres.Gen(output)) return false;
    core::LDNI::UnionAt(output, output.sizeX, output.sizeY, *source_, source_->sizeX, source_->sizeY, dx, dy, dz);
    return true;
  }
  output = *source_;
  core::LDNI sphereSet;
  if (!spheres.Gen(sphereSet)) return false;
  // The spheres' grid starts dx, dy, dz cells before the source's, so it is placed at the negated
  // pads, whereas growing places the source at the positive ones.
  core::LDNI::SubtractAt(output, output.sizeX, output.sizeY, sphereSet, sphereSet.sizeX, sphereSet.sizeY, -dx, -dy,
                         -dz);
  return true;
}

bool LDNIOffset::GenSpheres(core::LDNI& output) {
  core::SphereUnion spheres(source_, params_);
  return spheres.Gen(output);
}

bool LDNIOffset::GenSpheresPart(core::LDNI& output, int budget, std::uint8_t maskOverride) {
  core::SphereUnion spheres(source_, params_);
  return spheres.GenPart(output, budget, maskOverride);
}
