// Output check of the operations that promise a solid: a mesh passes when it
// has faces, every vertex is finite, every directed edge occurs exactly once
// and meets exactly one reversed partner (closed, 2-manifold at edges and
// consistently oriented), and its signed volume is positive.
#pragma once

namespace core {

class Mesh;

// O(F log F); the sort runs in parallel under the process-wide limit.
bool IsSolidMesh(const Mesh& mesh);

}  // namespace core
