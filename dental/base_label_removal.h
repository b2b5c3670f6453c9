// Removing a label that stands on a dental model's base: the model is taken
// apart at its base faces, the pieces cut off from the body that stand above
// the base are dropped, the holes they leave are closed, and the base outline
// is reported as a mask image.
#pragma once

#include <utility>
#include <vector>

namespace core {
class Image;
class Mesh;
}  // namespace core

struct RemoveBaseLabelOptions {
  core::Image* contourImage = nullptr;              // out: the result's base contour mask
  core::Image* baseMask = nullptr;                  // in/out: base mask, sewing mask, combined mask
  std::vector<int>* baseFaces = nullptr;            // in: the input's base faces (found when null)
  std::vector<int>* newBaseFaces = nullptr;         // out: the cap faces of the sewing, or the result's base faces
  std::vector<int>* backstandFaces = nullptr;       // out
  std::vector<std::vector<int>>* baseClusters = nullptr;  // out, only without backstandFaces
  bool sewBase = false;                             // cut just above the base plane and sew the cut
};

using EdgePairList = std::vector<std::pair<int, int>>;

// The edges between the listed faces and the faces not listed (or the border).
void FaceSetBorderEdges(core::Mesh& mesh, const int* first, const int* last, EdgePairList& out);

bool RemoveMeshBaseLabel2(core::Mesh& input, core::Mesh& output, const RemoveBaseLabelOptions& options);
bool RemoveMeshBaseLabel1(core::Mesh& input, core::Mesh& output, core::Image* mask);

struct BaseFootprintOutputs {
  core::Image* image = nullptr;
  std::vector<int>* faces = nullptr;
};
// Draws the filled outline of the model's base faces (holes kept); the mesh is
// reduced to its largest piece first.
void DrawBaseFootprint(core::Mesh& mesh, const BaseFootprintOutputs& outputs);
