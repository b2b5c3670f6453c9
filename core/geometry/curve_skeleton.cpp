/*
 * Stores nodes, edges and junctions in vectors that refer to one another by index, and walks the
 * graph through nodes with two alive edges. AddNode, AddEdge and their helpers build the graph;
 * BuildJunctions then records the branches that the branch walks and removals rely on, so it must
 * run again after edges are added. Removing a branch drops its edges first and then repairs the
 * junctions at both ends. A closed ring without junctions belongs to no branch; TraceLoop handles
 * it.
 */
#include "core/geometry/curve_skeleton.h"

#include <algorithm>
#include <deque>

#include "core/base/status.h"

namespace core {

void CurveSkeleton::Swap(CurveSkeleton& other) {
  nodes_.swap(other.nodes_);
  edges_.swap(other.edges_);
  junctions_.swap(other.junctions_);
  nodeIndex_.swap(other.nodeIndex_);
}

void CurveSkeleton::Clear() {
  nodes_.clear();
  edges_.clear();
  junctions_.clear();
  // Without this, AddNode would find old keys and return indices into the emptied node list.
  nodeIndex_.clear();
}

// A key already present returns its old node, whose protected bit stays as first set.
int32_t CurveSkeleton::AddNode(int32_t key, bool isProtected) {
  auto it = nodeIndex_.find(key);
  if (it != nodeIndex_.end()) return it->second;
  Node n;
  n.key = key;
  n.SetAlive(true);
  n.SetProtected(isProtected);
  const int32_t index = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(std::move(n));
  nodeIndex_.emplace(key, index);
  return index;
}

// Duplicates are not looked for: the same pair twice gives two parallel edges. An edge from a node
// to itself is listed twice there and so counts as degree 2.
int32_t CurveSkeleton::AddEdge(int32_t nodeA, int32_t nodeB, bool isProtected) {
  const int32_t index = static_cast<int32_t>(edges_.size());
  nodes_[nodeA].edges.push_back(index);
  nodes_[nodeB].edges.push_back(index);
  Edge e;
  e.node0 = std::min(nodeA, nodeB);
  e.node1 = std::max(nodeA, nodeB);
  e.SetAlive(true);
  e.SetProtected(isProtected);
  edges_.push_back(e);
  return index;
}

int32_t CurveSkeleton::AddEdgeByKeys(int32_t keyA, int32_t keyB, bool isProtected) {
  const int32_t a = AddNode(keyA, isProtected);
  const int32_t b = AddNode(keyB, isProtected);
  return AddEdge(a, b, isProtected);
}

void CurveSkeleton::AddPath(const std::vector<int32_t>& keys) {
  if (keys.size() < 2) return;
  int32_t prev = AddNode(keys[0], false);
  for (size_t i = 1; i < keys.size(); ++i) {
    const int32_t n = AddNode(keys[i], false);
    AddEdge(prev, n, false);
    prev = n;
  }
}

int32_t CurveSkeleton::OtherNode(int32_t node, int32_t edge) const {
  const Edge& e = edges_[edge];
  return node == e.node0 ? e.node1 : e.node0;
}

// Gives the edge after `edge` in the node's cyclic list: with {4, 9}, 9 leads to 4. A single entry
// is returned without comparing it to `edge`, so a walk turns back at an end node; the forced
// removal in RemoveBranch depends on this.
int32_t CurveSkeleton::NextEdge(int32_t node, int32_t edge) const {
  const auto& list = nodes_[node].edges;
  if (list.size() < 2) return list.empty() ? -1 : list[0];
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == edge) return list[(i + 1) % list.size()];
  return core::kNotFound;
}

// The first step is taken before the loop test, so a branch that returns to its own junction is
// walked in full. When the walk completes, the last entry is the edge arriving at toJunction,
// which is the branch's key in that junction's list.
void CurveSkeleton::GetBranchEdges(int32_t fromJunction, int32_t firstEdge, int32_t toJunction,
                                   std::vector<int32_t>& edges) const {
  edges.clear();
  const int32_t target = junctions_[toJunction].node;
  int32_t e = firstEdge;
  int32_t n = OtherNode(junctions_[fromJunction].node, e);
  edges.push_back(e);
  // A walk never needs more steps than there are edges; the bound keeps a
  // skeleton changed since BuildJunctions from looping.
  for (size_t guard = 0; n != target && guard <= edges_.size(); ++guard) {
    e = NextEdge(n, e);
    if (e < 0) break;
    n = OtherNode(n, e);
    edges.push_back(e);
  }
}

void CurveSkeleton::GetBranchNodes(int32_t fromJunction, int32_t firstEdge, int32_t toJunction,
                                   std::vector<int32_t>& nodes) const {
  nodes.clear();
  const int32_t start = junctions_[fromJunction].node;
  const int32_t target = junctions_[toJunction].node;
  nodes.push_back(start);
  int32_t e = firstEdge;
  int32_t n = OtherNode(start, e);
  nodes.push_back(n);
  for (size_t guard = 0; n != target && guard <= edges_.size(); ++guard) {
    e = NextEdge(n, e);
    if (e < 0) break;
    n = OtherNode(n, e);
    nodes.push_back(n);
  }
}

// Leaves node0 away from `edge` and succeeds on reaching node1 through nodes of degree 2 only. In
// a triangle with edges 0 (0-1), 1 (1-2) and 2 (0-2), starting at edge 0 gives 0, 2, 1. A failed
// trace can leave a partial list in out.
bool CurveSkeleton::TraceLoop(int32_t edge, std::vector<int32_t>* out) const {
  const int32_t a = edges_[edge].node0, c = edges_[edge].node1;
  if (nodes_[a].edges.size() != 2 || nodes_[c].edges.size() != 2) return false;
  if (out) out->assign(1, edge);
  int32_t node = a, e = edge;
  for (size_t guard = 0; guard <= edges_.size(); ++guard) {
    e = NextEdge(node, e);
    if (out) out->push_back(e);
    node = OtherNode(node, e);
    if (node == c) return true;
    if (nodes_[node].edges.size() != 2) return false;
  }
  return false;
}

void CurveSkeleton::GrowChain(int32_t seed, std::vector<bool>& visited, std::vector<int32_t>& chain,
                              bool ordered) const {
  std::deque<int32_t> chainDeque{seed};
  std::deque<int32_t> queue{seed};
  visited[seed] = true;
  while (!queue.empty()) {
    const int32_t x = queue.front();
    queue.pop_front();
    const int32_t ends[2] = {edges_[x].node0, edges_[x].node1};
    for (int32_t node : ends) {
      if (nodes_[node].edges.size() != 2) continue;
      for (int32_t u : nodes_[node].edges) {
        if (visited[u]) continue;
        visited[u] = true;
        queue.push_back(u);
        if (!ordered) {
          chainDeque.push_back(u);
          continue;
        }
        const Edge& first = edges_[chainDeque.front()];
        const Edge& eu = edges_[u];
        // Tested against the current front only: from seed 1 in a path of edges 0, 1, 2, edge 0
        // touches the front and goes before it; edge 2 does not touch edge 0 and goes last.
        const bool sharesFirst = eu.node0 == first.node0 || eu.node0 == first.node1 || eu.node1 == first.node0 ||
                                 eu.node1 == first.node1;
        if (sharesFirst)
          chainDeque.push_front(u);
        else
          chainDeque.push_back(u);
      }
    }
  }
  chain.assign(chainDeque.begin(), chainDeque.end());
}

void CurveSkeleton::GroupEdges(std::vector<std::vector<int32_t>>& groups) const {
  groups.clear();
  std::vector<bool> visited(edges_.size(), false);
  // Dead edges count as visited so that they never start a group.
  for (size_t e = 0; e < edges_.size(); ++e)
    if (!edges_[e].IsAlive()) visited[e] = true;
  for (size_t l = 0; l < edges_.size(); ++l) {
    if (visited[l]) continue;
    groups.emplace_back();
    GrowChain(static_cast<int32_t>(l), visited, groups.back(), false);
  }
}

void CurveSkeleton::ChainEdges(const std::vector<int32_t>& seeds, std::vector<std::vector<int32_t>>& chains) const {
  chains.clear();
  std::vector<bool> visited(edges_.size(), false);
  for (int32_t seed : seeds) {
    // A seed already reached from an earlier one adds no chain, so there can be fewer chains than
    // seeds.
    if (visited[seed]) continue;
    chains.emplace_back();
    GrowChain(seed, visited, chains.back(), true);
  }
}

// Looks for the two ends of the branch, the nodes whose degree is not 2, and keeps the edge a at
// the first one as the start of the walk. For a branch that returns to its own node, s and c are
// the same. The set must not be empty.
bool CurveSkeleton::OrderBranchEdges(const std::vector<int32_t>& edgeSet, std::vector<int32_t>& out) const {
  int32_t s = -1, a = -1, c = -1;
  for (int32_t e : edgeSet) {
    const int32_t ends[2] = {edges_[e].node0, edges_[e].node1};
    for (int32_t node : ends) {
      if (nodes_[node].edges.size() == 2) continue;
      if (s < 0) {
        s = node;
        a = e;
      } else {
        c = node;
        break;
      }
    }
    if (c >= 0) break;
  }
  // Without two ends there is no open branch, so the set is tried as a closed ring.
  if (c < 0) return TraceLoop(edgeSet.front(), &out);
  if (junctions_.empty()) {
    out.assign(1, a);
    int32_t n = OtherNode(s, a);
    for (size_t guard = 0; n != c && guard <= edges_.size(); ++guard) {
      a = NextEdge(n, a);
      if (a < 0) break;
      out.push_back(a);
      n = OtherNode(n, a);
    }
    return true;
  }
  int32_t js = -1, jc = -1;
  for (size_t j = 0; j < junctions_.size(); ++j) {
    if (js < 0 && junctions_[j].node == s) js = static_cast<int32_t>(j);
    if (jc < 0 && junctions_[j].node == c) jc = static_cast<int32_t>(j);
  }
  if (js < 0 || jc < 0) return false;
  GetBranchEdges(js, a, jc, out);
  return true;
}

// Each branch is entered at both ends as (other junction, own first edge): junctions 0 and 1
// joined by edges 5, 6, 7 get (1, 5) and (0, 7). Nodes of degree 0 or 2 get no junction.
void CurveSkeleton::BuildJunctions() {
  junctions_.clear();
  std::map<int32_t, int32_t> junctionOf;
  for (size_t n = 0; n < nodes_.size(); ++n) {
    const size_t degree = nodes_[n].edges.size();
    if (degree == 1 || degree >= 3) {
      junctionOf.emplace(static_cast<int32_t>(n), static_cast<int32_t>(junctions_.size()));
      Junction j;
      j.node = static_cast<int32_t>(n);
      junctions_.push_back(std::move(j));
    }
  }
  std::vector<bool> visited(nodes_.size(), false);
  for (size_t j = 0; j < junctions_.size(); ++j) {
    const int32_t start = junctions_[j].node;
    const std::vector<int32_t> startEdges = nodes_[start].edges;
    for (int32_t L : startEdges) {
      int32_t current = L;
      int32_t node = start;
      while (true) {
        const int32_t n = OtherNode(node, current);
        auto it = junctionOf.find(n);
        if (it != junctionOf.end()) {
          const int32_t b = it->second;
          const int32_t ji = static_cast<int32_t>(j);
          // Both ends are recorded at once from the side with the lower index; the walk from the
          // other side finds ji > b or a visited node and adds nothing.
          if (ji < b) {
            junctions_[j].branches.emplace_back(b, L);
            junctions_[b].branches.emplace_back(ji, current);
          } else if (ji == b) {
            junctions_[j].branches.emplace_back(ji, L);
            junctions_[j].branches.emplace_back(ji, current);
          }
          break;
        }
        if (visited[n]) break;
        visited[n] = true;
        int32_t next = -1;
        for (int32_t e : nodes_[n].edges)
          if (e != current) {
            next = e;
            break;
          }
        if (next < 0) break;
        node = n;
        current = next;
      }
    }
  }
}

void CurveSkeleton::EraseFirst(std::vector<int32_t>& list, int32_t value) {
  auto it = std::find(list.begin(), list.end(), value);
  if (it != list.end()) list.erase(it);
}

// The record keeps node0 and node1, so OtherNode still works on the removed edge. Junctions are
// not touched; the caller must update them.
void CurveSkeleton::RemoveEdge(int32_t edge) {
  Edge& e = edges_[edge];
  e.SetAlive(false);
  EraseFirst(nodes_[e.node0].edges, edge);
  EraseFirst(nodes_[e.node1].edges, edge);
}

int32_t CurveSkeleton::CountProtected(const std::vector<int32_t>& edges) const {
  int32_t count = 0;
  for (int32_t e : edges) count += edges_[e].IsProtected();
  return count;
}

bool CurveSkeleton::IsProtectedBranch(const std::vector<int32_t>& edges) const {
  // Half is enough: 2 of 4 edges protect the branch, 2 of 5 do not (4 < 5). An empty list counts
  // as protected.
  return edges.empty() || 2 * static_cast<size_t>(CountProtected(edges)) >= edges.size();
}

void CurveSkeleton::UpdateJunctionsAfterRemoval(int32_t ja, int32_t jb, int32_t firstEdge, int32_t lastEdge) {
  auto eraseBranch = [](Junction& j, int32_t other, int32_t edge) {
    auto it = std::find(j.branches.begin(), j.branches.end(), std::make_pair(other, edge));
    if (it != j.branches.end()) j.branches.erase(it);
  };
  eraseBranch(junctions_[ja], jb, firstEdge);
  // A loop branch has two entries at one junction, so the count must wait until both are gone:
  // with a loop and one other branch, judging after the first erase would see 2 entries and merge,
  // though only one branch is left.
  if (ja != jb) {
    if (junctions_[ja].branches.empty()) {
      junctions_[ja].removed = 1;
    } else if (junctions_[ja].branches.size() == 2) {
      MergeJunction(ja);
      junctions_[ja].removed = 1;
    }
  }
  eraseBranch(junctions_[jb], ja, lastEdge);
  if (junctions_[jb].branches.empty()) {
    junctions_[jb].removed = 1;
  } else if (junctions_[jb].branches.size() == 2) {
    MergeJunction(jb);
    junctions_[jb].removed = 1;
  }
}

// The edges must run in order from ja to jb, since the first and last identify the branch in the
// two junction lists.
bool CurveSkeleton::RemoveBranchEdges(int32_t ja, int32_t jb, const std::vector<int32_t>& edges, bool force) {
  if (edges.empty()) return false;
  if (!force && IsProtectedBranch(edges)) return false;
  for (int32_t e : edges) RemoveEdge(e);
  UpdateJunctionsAfterRemoval(ja, jb, edges.front(), edges.back());
  return true;
}

bool CurveSkeleton::RemoveBranch(int32_t ja, int32_t firstEdge, int32_t jb, bool force) {
  if (!force) {
    std::vector<int32_t> edges;
    GetBranchEdges(ja, firstEdge, jb, edges);
    return RemoveBranchEdges(ja, jb, edges, false);
  }
  // Forced, the walk removes as it goes: NextEdge at a former degree-2 node
  // then finds its one remaining edge.
  int32_t e = firstEdge;
  int32_t n = OtherNode(junctions_[ja].node, e);
  RemoveEdge(e);
  const int32_t target = junctions_[jb].node;
  for (size_t guard = 0; n != target && guard <= edges_.size(); ++guard) {
    e = NextEdge(n, e);
    if (e < 0) break;
    RemoveEdge(e);
    n = OtherNode(n, e);
  }
  UpdateJunctionsAfterRemoval(ja, jb, firstEdge, e);
  return true;
}

// Joins the two branches at j by pointing their far junctions at each other. If junction 7 lies
// between 2 (by edge 5) and 9 (by edge 6), entry (7, 5) at 2 becomes (9, 5) and (7, 6) at 9
// becomes (2, 6). Matching the arriving edge tells parallel branches apart. The caller marks j as
// removed.
void CurveSkeleton::MergeJunction(int32_t j) {
  if (junctions_[j].branches.size() != 2) return;
  const auto [j1, e1] = junctions_[j].branches[0];
  const auto [j2, e2] = junctions_[j].branches[1];
  std::vector<int32_t> p1, p2;
  GetBranchEdges(j, e1, j1, p1);
  GetBranchEdges(j, e2, j2, p2);
  for (auto& b : junctions_[j1].branches)
    if (b.first == j && b.second == p1.back()) {
      b.first = j2;
      break;
    }
  for (auto& b : junctions_[j2].branches)
    if (b.first == j && b.second == p2.back()) {
      b.first = j1;
      break;
    }
}

// Holds when every branch of an active junction runs over alive edges and is listed at its far end
// too, and every alive edge left over lies on a closed ring.
bool CurveSkeleton::CheckConsistency() const {
  std::vector<bool> visited(edges_.size(), false);
  std::vector<int32_t> walked, loop;
  for (size_t i = 0; i < junctions_.size(); ++i) {
    const Junction& j = junctions_[i];
    if (!j.IsActive()) continue;
    for (const auto& [k, e] : j.branches) {
      GetBranchEdges(static_cast<int32_t>(i), e, k, walked);
      for (int32_t w : walked) {
        if (!edges_[w].IsAlive()) return false;
        visited[w] = true;
      }
      const auto& kb = junctions_[k].branches;
      if (std::find(kb.begin(), kb.end(), std::make_pair(static_cast<int32_t>(i), walked.back())) == kb.end())
        return false;
    }
  }
  for (size_t e = 0; e < edges_.size(); ++e) {
    if (!edges_[e].IsAlive() || visited[e]) continue;
    if (!TraceLoop(static_cast<int32_t>(e), &loop)) return false;
    for (int32_t l : loop) visited[l] = true;
  }
  return true;
}

}  // namespace core
