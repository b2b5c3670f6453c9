// The face order of a Draco mesh encoding: where every face of the encoder's input
// ends up when the bitstream is decoded. Debian's Draco encoder does not report
// it, so it is derived after the fact. Internal to the
// library; exported for its tests.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

// Draco's Edgebreaker coder drops faces that use one position entry twice. When
// `mesh` has such faces, and at least one proper face, returns a copy in which each
// repeated corner of them has a position entry (and point) of its own with the same
// coordinates, so that every face is encoded. Null when nothing needs changing.
std::unique_ptr<Mesh> SeparateDegenerateFaces(const Mesh &mesh);

// Fills `face_order` so that entry f is the index, in the decoded mesh, of face f
// of `mesh`, the mesh that was encoded into `bitstream` with encoding speed
// `speed`. For a decoding that rebuilds every face once the list is a permutation
// of 0 .. N-1. When some faces are missing from the decoding, faces missing get
// position 0 and the list ends at the highest face index decoded.
//
// For a closed, consistently wound 2-manifold with positions only (a convex
// hull, a watertight part) encoded at speed 5 or below (compression level 5 and
// up) the encoder's traversal is replayed on the faces and the bitstream is not
// read (ReplayFaceOrder). Otherwise DeriveFaceOrderFromBitstream is used.
Status DeriveFaceOrder(const Mesh &mesh, const char *bitstream, size_t size,
                       int speed, std::vector<int> *face_order);

// A bitstream decoded once, with its positions left quantised, for whichever
// of several readers asks first (the others wait for it): the check that a
// written mesh reads back and the face order read off the bitstream decode it
// alike.
class DecodedOnce {
 public:
  DecodedOnce(const char *bitstream, size_t size) : bitstream_(bitstream), size_(size) {}
  // The decoded mesh, or null with `status` set to the decoder's failure.
  const Mesh *Get(Status *status);

 private:
  const char *bitstream_;
  size_t size_;
  std::once_flag once_;
  Status status_;
  std::unique_ptr<Mesh> mesh_;
};

// DeriveFaceOrder taking the bitstream's decoding from `decoded` when the
// traversal cannot be replayed.
Status DeriveFaceOrder(const Mesh &mesh, DecodedOnce &decoded, int speed, std::vector<int> *face_order);

// The same list read off the bitstream: faces are matched by their quantized
// corner positions, which the bitstream carries exactly; only when two faces
// cannot be told apart that way is the order recomputed exactly, by encoding
// the same connectivity once more with every face labelled.
Status DeriveFaceOrderFromBitstream(const Mesh &mesh, const char *bitstream, size_t size,
                                    int speed, std::vector<int> *face_order);

// The list of a closed, consistently wound 2-manifold with positions only,
// encoded at `speed` 5 or below, from the faces alone; false, with `face_order`
// untouched, for any other mesh or speed.
bool ReplayFaceOrder(const Mesh &mesh, int speed, std::vector<int> *face_order);

// The exact but slower derivation used as the fallback above, exported for tests.
Status DeriveFaceOrderByLabels(const Mesh &mesh, int speed,
                               std::vector<int> *face_order);

}  // namespace draco_sl

#pragma GCC visibility pop
