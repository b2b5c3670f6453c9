#pragma once
// Options shared by the core mesh file handlers (GLB/"slm" and STL).

#include <cstdint>

// A plain record; every handler call takes one by constant reference. Callers
// start from the defaults and change single fields.
struct FileOptions {
  // Unit of the coordinates in the file: 0 the working unit, 1 a unit ten times
  // as large, 2 a unit a thousand times as large.
  int32_t unitIndex = 0;
  // After reading, weld near-duplicate vertices and drop the faces that collapse.
  bool weldVertices = true;
  // No longer read: STL files are read whole into memory. Kept so that callers
  // that set it still build.
  uint64_t readBlockSize = 0;
  // STL writing: 50-byte facet records collected per write call; 0 writes field by field.
  uint32_t facetsPerWriteBlock = 2000;
  // The weld step groups by the spatial hash's quantised keys (true) or by
  // distance (core::ReaderWeld).
  bool weldByHash = false;
  // GLB writing: Draco-compress the mesh, at this level (0..10) with this many
  // position quantization bits (0..30).
  bool compressMesh = false;
  int32_t compressionLevel = 6;
  int32_t positionBits = 16;

  // Factor from file coordinates to working-unit coordinates (1, 10, 1000).
  // An unknown unit index logs "invalid unit" and gives 1.
  static double ScaleFactorsToDefault(const FileOptions& options);
  // Factor from working-unit coordinates to file coordinates (1, 0.1, 0.001).
  static double ScaleFactorsToUnit(const FileOptions& options);
};
