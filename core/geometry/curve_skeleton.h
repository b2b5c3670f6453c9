// core::CurveSkeleton: an undirected graph for one-dimensional skeletons with
// a second layer of junctions (end nodes and branching nodes) and the branches
// between them through nodes of degree two.
//
// Removing an edge clears its alive bit and drops it from its nodes' edge
// lists but keeps its record, so node and edge indices stay valid until Clear.
// Indices are not checked: they must be in range, and walks assume the branch
// structure that BuildJunctions recorded.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace core {

class CurveSkeleton {
 public:
  static constexpr int32_t kProtectedBit = 30;
  static constexpr int32_t kAliveBit = 31;

  struct Node {
    int32_t key = 0;  // the caller's identifier (a mesh vertex index when drawn over a mesh)
    int32_t state = 0;
    std::vector<int32_t> edges;  // alive incident edges in the order added

    int32_t IsAlive() const { return Bit(state, kAliveBit); }
    void SetAlive(bool b) { SetBit(state, kAliveBit, b); }
    int32_t IsProtected() const { return Bit(state, kProtectedBit); }
    void SetProtected(bool b) { SetBit(state, kProtectedBit, b); }
  };

  struct Edge {
    int32_t node0 = 0;  // the smaller node index
    int32_t node1 = 0;
    int32_t state = 0;

    int32_t IsAlive() const { return Bit(state, kAliveBit); }
    void SetAlive(bool b) { SetBit(state, kAliveBit, b); }
    int32_t IsProtected() const { return Bit(state, kProtectedBit); }
    void SetProtected(bool b) { SetBit(state, kProtectedBit, b); }
  };

  struct Junction {
    int32_t node = 0;
    int32_t removed = 0;
    // (junction at the other end, first edge of the branch at this junction)
    std::vector<std::pair<int32_t, int32_t>> branches;

    void SetActive(bool active) { removed = active ? 0 : 1; }
    bool IsActive() const { return removed == 0; }
  };

  CurveSkeleton() = default;
  ~CurveSkeleton() = default;
  void Swap(CurveSkeleton& other);
  void Clear();
  bool IsEmpty() const { return nodes_.empty() || edges_.empty(); }

  std::vector<Node>& GetNodes() { return nodes_; }
  const std::vector<Node>& GetNodes() const { return nodes_; }
  std::vector<Edge>& GetEdges() { return edges_; }
  const std::vector<Edge>& GetEdges() const { return edges_; }
  std::vector<Junction>& GetJunctions() { return junctions_; }
  const std::vector<Junction>& GetJunctions() const { return junctions_; }

  int32_t AddNode(int32_t key, bool isProtected);
  int32_t AddEdge(int32_t nodeA, int32_t nodeB, bool isProtected);
  int32_t AddEdgeByKeys(int32_t keyA, int32_t keyB, bool isProtected);
  void AddPath(const std::vector<int32_t>& keys);

  int32_t OtherNode(int32_t node, int32_t edge) const;
  int32_t NextEdge(int32_t node, int32_t edge) const;
  bool IsBranchingNode(int32_t node) const { return nodes_[node].edges.size() > 2; }
  void GetBranchEdges(int32_t fromJunction, int32_t firstEdge, int32_t toJunction, std::vector<int32_t>& edges) const;
  void GetBranchNodes(int32_t fromJunction, int32_t firstEdge, int32_t toJunction, std::vector<int32_t>& nodes) const;
  bool TraceLoop(int32_t edge, std::vector<int32_t>* edges) const;
  void GroupEdges(std::vector<std::vector<int32_t>>& groups) const;
  void ChainEdges(const std::vector<int32_t>& seeds, std::vector<std::vector<int32_t>>& chains) const;
  bool OrderBranchEdges(const std::vector<int32_t>& edgeSet, std::vector<int32_t>& edges) const;
  bool CheckConsistency() const;

  void BuildJunctions();
  void RemoveEdge(int32_t edge);
  bool IsProtectedBranch(const std::vector<int32_t>& edges) const;
  bool RemoveBranchEdges(int32_t junctionA, int32_t junctionB, const std::vector<int32_t>& edges, bool force);
  bool RemoveBranch(int32_t junctionA, int32_t firstEdge, int32_t junctionB, bool force);
  void MergeJunction(int32_t junction);

 private:
  static int32_t Bit(int32_t state, int32_t bit) {
    return static_cast<int32_t>((static_cast<uint32_t>(state) >> bit) & 1u);
  }
  static void SetBit(int32_t& state, int32_t bit, bool b) {
    uint32_t s = static_cast<uint32_t>(state);
    s = b ? (s | (1u << bit)) : (s & ~(1u << bit));
    state = static_cast<int32_t>(s);
  }
  // Grows a chain breadth-first through degree-2 nodes; `atFront` decides
  // whether a newly reached edge goes to the front or the back.
  void GrowChain(int32_t seed, std::vector<bool>& visited, std::vector<int32_t>& chain, bool ordered) const;
  int32_t CountProtected(const std::vector<int32_t>& edges) const;
  void UpdateJunctionsAfterRemoval(int32_t ja, int32_t jb, int32_t firstEdge, int32_t lastEdge);
  static void EraseFirst(std::vector<int32_t>& list, int32_t value);

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<Junction> junctions_;
  std::map<int32_t, int32_t> nodeIndex_;
};

}  // namespace core
