// Hollowing dental models from the bottom: the shell keeps the wall thickness
// and opens towards the base.
#pragma once

namespace core {
class LDNI;
class Mesh;
class VoxelObject;
}  // namespace core

namespace DentalOperation {
// Cuts the base label off, voxelises the model at voxelSize, hollows it from
// the bottom and meshes the result fused with the model into `output`.
bool HollowFromBottomSurface3(const core::Mesh& input, core::Mesh& output, bool sewBase, bool fillUnreachable,
                              bool cutBaseClusters, double wallThickness, double voxelSize);
// Hollows the object's LDNI in place when the model stands on a broad base
// (base fill and touch rates above their minimums); true also when a rate
// test left it unchanged.
bool VoxelHollowFromBottom(core::VoxelObject& object, double wallThickness, double baseHeight, double minTouchRate,
                           double minFillRate);
// Support-free hollowing of the object's LDNI; false (logged) when it fails.
bool VoxelSupportFreeHollowFromBottom(core::VoxelObject& object, double wallThickness, double radiusLayers,
                                      double ratio, double width);
}  // namespace DentalOperation

// Share of the occupied columns whose lowest run starts at or below
// baseLayers; true when it is above the value `rate` held, which it replaces.
bool CheckBaseFillRate(const core::LDNI& ldni, int baseLayers, double& rate);
