#pragma once

// The depth-first attribute sequencer over the position corner table: the
// order in which Draco's Edgebreaker encoder writes, and its decoder reads,
// the values of every attribute that shares the position connectivity. The
// codec library defines this class (attribute_sequencer.cpp) and exports its
// vtable, so libdraco, which binds the vtable by symbol, builds every such
// sequencer with the member below. Any file that names the class must
// see this header, so that no copy of the header's generic members is made.

#include <draco/attributes/point_attribute.h>
#include <draco/compression/mesh/traverser/depth_first_traverser.h>
#include <draco/compression/mesh/traverser/mesh_attribute_indices_encoding_observer.h>
#include <draco/compression/mesh/traverser/mesh_traversal_sequencer.h>
#include <draco/mesh/corner_table.h>

namespace draco_sl {

using DepthFirstSequencer = draco::MeshTraversalSequencer<
    draco::DepthFirstTraverser<draco::CornerTable, draco::MeshAttributeIndicesEncodingObserver<draco::CornerTable>>>;

// Mangled name of the sequencer's vtable (libdraco holds its own copy).
inline constexpr const char *kDepthFirstSequencerVtable =
    "_ZTVN5draco22MeshTraversalSequencerINS_19DepthFirstTraverserINS_11CornerTableENS_"
    "36MeshAttributeIndicesEncodingObserverIS2_EEEEEE";

}  // namespace draco_sl

namespace draco {

template <>
bool draco_sl::DepthFirstSequencer::GenerateSequenceInternal();

extern template class MeshTraversalSequencer<
    DepthFirstTraverser<CornerTable, MeshAttributeIndicesEncodingObserver<CornerTable>>>;

}  // namespace draco
