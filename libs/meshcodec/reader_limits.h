// Bounds the readers put on what one file may ask of the system, each far
// beyond any real part, so that a small hostile file is refused quickly with
// its cause instead of running for minutes.
#pragma once

#include <cstddef>
#include <cstdint>

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// The most corners of one OBJ or PLY polygon. A polygon becomes corners - 2
// triangles fanned about its first corner; later stages (the encoder's
// connectivity, the orientation) pay for such a fan far beyond its size, and
// no printable part has a face of more corners. A longer polygon fails the
// read, and the reader says why.
constexpr uint64_t kMaxPolygonCorners = 65536;

// The most nodes a glTF, GLB or "slm" scene may place, and the most primitive
// placements, counted over every placement of a shared node. Copies placed on
// one another make edges shared by as many faces, which later stages (the
// encoder's connectivity) pay for with the square of the copies; the system's
// scenes (at most a thousand parts of a few nodes each) stay far below.
constexpr size_t kMaxScenePlacements = 16384;

// The largest magnitude of a coordinate a reader hands out, in the file's
// units after every transform the file applies (glTF node matrices, units):
// a million kilometres in millimetres, far beyond any printer, while squares
// and products of such coordinates stay exact enough in double precision for
// the later stages (welds, hulls, Booleans, slicing). A file whose placed
// points reach beyond is refused with the first such point named.
constexpr double kMaxCoordinate = 1e12;

}  // namespace draco_sl

#pragma GCC visibility pop
