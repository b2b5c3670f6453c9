// Hollowing an LDNI solid by subtracting its inner offset, with the cavity
// carried down through the model's base and opened under it; and the base
// layers of an LDNI read from its run statistics.
#pragma once

#include <vector>

#include "ldni/ldni.h"
#include "ldni/ldni_offset.h"

namespace core {
class Image;
class Mesh;
}  // namespace core

// The first layer where a tenth of the pixels or more start a run (else the
// first layer with the most run starts). Rebuilds the layer pixel lists.
int FindBaseStartLayer(core::LDNI& ldni);
// The last layer above the base start whose count of open runs still grows by
// at least a tenth, within maxLayers of the base start.
int FindBaseGrowthEndLayer(core::LDNI& ldni, int maxLayers);
// The top of the base board: walking down from the layer with the most open
// runs among the lowest `count` layers (clamped to the grid), the first layer
// below which the open count changes by more than a fifth.
int FindBaseBoardLayer(core::LDNI& ldni, int count);
// destination := source with every run starting at or below baseLayer carried
// down by the returned number of layers (ceil(height / voxelZ) + 1); all other
// runs keep their lattice position.
int ExtendBaseColumnsDown(const core::LDNI& source, core::LDNI& destination, int baseLayer, double voxelZ,
                          double height);
// Subtracts the inner offset (params.distance < 0) from the solid. With
// openBottom the cavity is carried through the base and opened under the
// footprint of the base faces of `mesh` (found when `baseFaces` is null), or
// wherever the inner solid starts at its base when no mesh is given. False
// when the offset fails, the rasterizer cannot be used, or the mesh has no
// base faces.
bool LDNIOffsetHollow(core::LDNI& ldni, const LDNIOffsetParams& params, bool openBottom, core::Mesh* mesh,
                      std::vector<int>* baseFaces);
// Cuts the cavity open under the base: columns from layer 0 up through the
// lowest inner run of every interior pixel whose footprint neighbourhood is set.
bool OpenHollowBottom(core::LDNI& ldni, core::LDNI& inner, const core::Image* footprint, int shift);
// Hollows only when more than minTouchRate of the base pixels still have
// inner solid at the base board; otherwise leaves the solid as it is, sets
// *notHollowed and logs why. False only when the offset fails.
bool LDNIOffsetHollow3(core::LDNI& ldni, const LDNIOffsetParams& params, bool* notHollowed, double baseHeight,
                       double minTouchRate);
// Hollows with the base layer taken from the runs entering through the listed faces.
bool LDNIOffsetHollowByBaseFaces(core::LDNI& ldni, const LDNIOffsetParams& params, const std::vector<int>& faces);
