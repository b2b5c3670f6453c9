// The parameter record of the support-free hollowing and its derived counts.
#pragma once

#include <string>

struct SupportFreeHollowParams {
  double voxelSizeX = 0.05;  // voxel edges, mm; z is the layer height
  double voxelSizeY = 0.05;
  double voxelSizeZ = 0.05;
  double wallThickness = 1.5;  // shell thickness, mm
  double lateralStep = 0.05;   // largest sideways growth of the cavity per layer going down, mm
  double overlapRatio = 0.3;   // an upper component whose share of the lower one is at most this is closed
  double ventRadius = 0.0;     // vent column radius, mm; below half a voxel: no vents
  double closeVolume = 0.28125;  // lineage volume (mm^3) from which a closed lineage gets a vent
  double closeHeight = 0.25;     // closing slab height, mm; also the lineage height threshold and vent height
  bool openBottom = true;        // open the cavity through the bottom after subtracting it

  // (int)(value + 0.5) of a non-negative quotient.
  static int RoundCount(double value);
  int CloseLayers() const { return RoundCount(closeHeight / voxelSizeZ); }
  int CloseVoxels() const { return RoundCount(closeVolume / (voxelSizeX * voxelSizeY * voxelSizeZ)); }
  int VentRadiusPixels() const { return RoundCount(ventRadius / voxelSizeX); }
  int VentLayers() const { return RoundCount(closeHeight / voxelSizeZ); }
  int GrowthKernelSize() const { return 2 * RoundCount(lateralStep / voxelSizeX) + 1; }
  // Empty when usable; otherwise why not: voxel sizes and wall thickness must
  // be positive, the other lengths non-negative, every count must fit an int,
  // the growth kernel and the vent radius must stay below 4096 pixels.
  std::string Validate() const;
};
