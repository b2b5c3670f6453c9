// Approximate nearest neighbours by a forest of random-projection trees, held
// in memory.
//
// Each tree splits the item set recursively by a hyperplane between two
// centres found by a short randomised two-means, until at most K = 2f + 2
// items remain in a bucket. A query walks all trees at once through one
// priority queue, gathers candidates from the buckets it reaches and ranks them
// by exact distance. For a given seed the forest is fully deterministic.
//
// All nodes (items, buckets, split nodes) are records of one size in one
// contiguous block addressed by id: item ids are the node ids of the items,
// bucket and split nodes follow from n_items upwards. A bucket stores its item
// ids inside its own record, over the child links and the vector.
//
// core::AnnoyPointIndex (3D) and core::AnnoyPointIndex2D own an index over a
// point set.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "core/base/vector.h"

namespace core {

class Mesh;

namespace annoy {

// The KISS generator (Marsaglia): deterministic for a seed.
class Kiss32Random {
 public:
  explicit Kiss32Random(uint32_t seed = 123456789u) : x_(seed) {}

  uint32_t Kiss() {
    x_ = 69069u * x_ + 12345u;
    y_ ^= y_ << 13;
    y_ ^= y_ >> 17;
    y_ ^= y_ << 5;
    const uint64_t t = 698769069ull * z_ + c_;
    c_ = static_cast<uint32_t>(t >> 32);
    z_ = static_cast<uint32_t>(t);
    return x_ + y_ + z_;
  }
  int Flip() { return static_cast<int>(Kiss() & 1u); }
  std::size_t Index(std::size_t n) { return static_cast<std::size_t>(Kiss()) % n; }

 private:
  uint32_t x_;
  uint32_t y_ = 362436000u;
  uint32_t z_ = 521288629u;
  uint32_t c_ = 7654321u;
};

// Euclidean distance: squared while ranking, plain when reported.
struct Euclidean {
  template <typename T>
  static T Distance(const T* a, const T* b, int f) {
    T d = 0;
    for (int z = 0; z < f; ++z) {
      const T e = a[z] - b[z];
      d += e * e;
    }
    return d;
  }
  template <typename T>
  static T Normalized(T squared) {
    return std::sqrt(std::max(squared, T(0)));
  }
};

// Trees are built on the calling thread, so the build takes no locks.
struct AnnoyIndexSingleThreadedBuildPolicy {};

template <typename S, typename T, typename R>
class AnnoyIndexInterface {
 public:
  virtual ~AnnoyIndexInterface() = default;
  // Error texts are part of the interface but never written.
  virtual bool AddItem(S item, const T* w, std::string* error = nullptr) = 0;
  virtual bool Build(int32_t treeCount, int32_t threadCount = -1,
                     std::string* error = nullptr) = 0;
  virtual bool Unbuild(std::string* error = nullptr) = 0;
  virtual T GetDistance(S i, S j) const = 0;
  virtual void GetNearestNeighboursByItem(S item, std::size_t n, int32_t searchK,
                                          std::vector<S>* result,
                                          std::vector<T>* distances) const = 0;
  virtual void GetNearestNeighboursByVector(const T* w, std::size_t n, int32_t searchK,
                                            std::vector<S>* result,
                                            std::vector<T>* distances) const = 0;
  virtual S GetItemCount() const = 0;
  virtual S GetTreeCount() const = 0;
  virtual void GetItem(S item, T* v) const = 0;
  virtual void SetSeed(R seed) = 0;
};

template <typename S, typename T, typename Distance, typename Random, typename BuildPolicy>
class AnnoyIndex : public AnnoyIndexInterface<S, T, uint32_t> {
 public:
  explicit AnnoyIndex(int f)
      : f_(f),
        nodeSize_(kVectorOffset + sizeof(T) * static_cast<std::size_t>(f)),
        K_(2 * f + 2) {}
  ~AnnoyIndex() override = default;
  AnnoyIndex(const AnnoyIndex&) = delete;
  AnnoyIndex& operator=(const AnnoyIndex&) = delete;

  bool AddItem(S item, const T* w, std::string* = nullptr) override {
    AllocateSize(item + 1);
    char* n = NodeAt(item);
    SetDescendants(n, 1);
    Children(n)[0] = 0;
    Children(n)[1] = 0;
    std::memcpy(Vector(n), w, sizeof(T) * f_);
    if (item + 1 > nItems_) nItems_ = item + 1;
    return true;
  }

  bool Build(int32_t treeCount, int32_t = -1, std::string* = nullptr) override {
    if (built_) return false;
    nNodes_ = nItems_;
    Random random(seed_ + 0u);
    std::vector<S> newRoots;
    for (;;) {
      if (treeCount == -1) {
        if (nNodes_ >= 2 * nItems_) break;
      } else if (static_cast<int32_t>(newRoots.size()) >= treeCount) {
        break;
      }
      std::vector<S> indices;
      indices.reserve(nItems_);
      for (S i = 0; i < nItems_; ++i)
        if (Descendants(NodeAt(i)) >= 1) indices.push_back(i);
      newRoots.push_back(MakeTree(indices, true, random));
    }
    roots_.insert(roots_.end(), newRoots.begin(), newRoots.end());
    built_ = true;
    return true;
  }

  bool Unbuild(std::string* = nullptr) override {
    roots_.clear();
    nNodes_ = nItems_;
    built_ = false;
    return true;
  }

  T GetDistance(S i, S j) const override {
    return Distance::Normalized(Distance::Distance(Vector(NodeAt(i)), Vector(NodeAt(j)), f_));
  }

  void GetNearestNeighboursByItem(S item, std::size_t n, int32_t searchK, std::vector<S>* result,
                                  std::vector<T>* distances) const override {
    std::vector<T> q(Vector(NodeAt(item)), Vector(NodeAt(item)) + f_);
    GetAllNns(q.data(), n, searchK, result, distances);
  }

  void GetNearestNeighboursByVector(const T* w, std::size_t n, int32_t searchK,
                                    std::vector<S>* result,
                                    std::vector<T>* distances) const override {
    std::vector<T> q(w, w + f_);
    GetAllNns(q.data(), n, searchK, result, distances);
  }

  // The candidates inside a squared-distance bound: the search widens (10, 20,
  // 40, ... candidates) until some examined candidate lies at or beyond the
  // bound, or until every reachable item has been examined. Appends at most n
  // ids in ascending id order, with their plain distances.
  void GetAllNearestNeighbours(const T* w, std::size_t n, std::vector<S>* result,
                               std::vector<T>* distances, T bound) const {
    if (!(bound > 0)) return;
    std::vector<T> q(w, w + f_);
    Queue queue;
    for (S root : roots_) queue.push({std::numeric_limits<T>::infinity(), root});
    std::size_t target = 10;
    std::vector<S> candidates;
    std::vector<std::pair<T, S>> inside;
    for (;;) {
      while (candidates.size() < target && !queue.empty()) Expand(queue, q.data(), candidates);
      std::sort(candidates.begin(), candidates.end());
      T maxd = -1;
      inside.clear();
      S last = -1;
      for (S j : candidates) {
        if (j == last) continue;
        last = j;
        if (Descendants(NodeAt(j)) != 1) continue;
        const T d = Distance::Distance(q.data(), Vector(NodeAt(j)), f_);
        maxd = std::max(maxd, d);
        if (d <= bound) inside.push_back({d, j});
      }
      // Ends when the bound has been reached or nothing is left to examine: a
      // further pass could not add a candidate.
      if (maxd >= bound || queue.empty()) {
        const std::size_t p = std::min(n, inside.size());
        for (std::size_t i = 0; i < p; ++i) {
          if (distances) distances->push_back(Distance::Normalized(inside[i].first));
          result->push_back(inside[i].second);
        }
        return;
      }
      target *= 2;
    }
  }

  S GetItemCount() const override { return nItems_; }
  S GetTreeCount() const override { return static_cast<S>(roots_.size()); }
  void GetItem(S item, T* v) const override { std::memcpy(v, Vector(NodeAt(item)), sizeof(T) * f_); }
  void SetSeed(uint32_t seed) override { seed_ = seed; }

  int GetDimension() const { return f_; }
  S GetNodeCount() const { return nNodes_; }
  const std::vector<S>& GetRoots() const { return roots_; }

 private:
  // Record layout: n_descendants (S), a (T), children (two S), v (f values).
  static constexpr std::size_t kDescendantsOffset = 0;
  static constexpr std::size_t kAOffset = sizeof(T) > sizeof(S) ? sizeof(T) : sizeof(S);
  static constexpr std::size_t kChildrenOffset = kAOffset + sizeof(T);
  static constexpr std::size_t kVectorOffset = kChildrenOffset + 2 * sizeof(S);

  using Queue = std::priority_queue<std::pair<T, S>>;

  char* NodeAt(S i) { return nodes_.data() + static_cast<std::size_t>(i) * nodeSize_; }
  const char* NodeAt(S i) const { return nodes_.data() + static_cast<std::size_t>(i) * nodeSize_; }
  static S Descendants(const char* n) {
    S v;
    std::memcpy(&v, n + kDescendantsOffset, sizeof v);
    return v;
  }
  static void SetDescendants(char* n, S v) { std::memcpy(n + kDescendantsOffset, &v, sizeof v); }
  static T A(const char* n) {
    T v;
    std::memcpy(&v, n + kAOffset, sizeof v);
    return v;
  }
  static void SetA(char* n, T v) { std::memcpy(n + kAOffset, &v, sizeof v); }
  static S* Children(char* n) { return reinterpret_cast<S*>(n + kChildrenOffset); }
  static const S* Children(const char* n) { return reinterpret_cast<const S*>(n + kChildrenOffset); }
  static T* Vector(char* n) { return reinterpret_cast<T*>(n + kVectorOffset); }
  static const T* Vector(const char* n) { return reinterpret_cast<const T*>(n + kVectorOffset); }

  // Grows the block by 1.3 at least; new records are zero.
  void AllocateSize(S count) {
    if (count <= nodesSize_) return;
    const S grown = static_cast<S>((nodesSize_ + 1) * 1.3);
    const S capacity = std::max(count, grown);
    nodes_.resize(static_cast<std::size_t>(capacity) * nodeSize_, 0);
    nodesSize_ = capacity;
  }

  int Side(const char* m, const T* x, Random& random) const {
    T margin = A(m);
    const T* v = Vector(m);
    for (int z = 0; z < f_; ++z) margin += v[z] * x[z];
    if (margin != 0) return margin > 0 ? 1 : 0;
    return random.Flip();
  }

  // Two-means over the item vectors of `indices`; writes the unit normal and
  // the offset of the plane through the midpoint of the two centres.
  void CreateSplit(const std::vector<S>& indices, char* m, Random& random) const {
    const std::size_t count = indices.size();
    std::size_t i = random.Index(count);
    std::size_t j = random.Index(count - 1);
    if (j >= i) ++j;
    std::vector<T> p(Vector(NodeAt(indices[i])), Vector(NodeAt(indices[i])) + f_);
    std::vector<T> q(Vector(NodeAt(indices[j])), Vector(NodeAt(indices[j])) + f_);
    T ic = 1, jc = 1;
    for (int iter = 0; iter < 200; ++iter) {
      const std::size_t k = random.Index(count);
      const T* x = Vector(NodeAt(indices[k]));
      const T di = ic * Distance::Distance(p.data(), x, f_);
      const T dj = jc * Distance::Distance(q.data(), x, f_);
      if (di < dj) {
        for (int z = 0; z < f_; ++z) p[z] = (p[z] * ic + x[z]) / (ic + 1);
        ic += 1;
      } else if (dj < di) {
        for (int z = 0; z < f_; ++z) q[z] = (q[z] * jc + x[z]) / (jc + 1);
        jc += 1;
      }
    }
    T* v = Vector(m);
    T len = 0;
    for (int z = 0; z < f_; ++z) {
      v[z] = p[z] - q[z];
      len += v[z] * v[z];
    }
    len = std::sqrt(len);
    if (len > 0)
      for (int z = 0; z < f_; ++z) v[z] /= len;
    T a = 0;
    for (int z = 0; z < f_; ++z) a += -v[z] * (p[z] + q[z]) / 2;
    SetA(m, a);
  }

  static float Imbalance(std::size_t l, std::size_t r) {
    const float lf = static_cast<float>(l), rf = static_cast<float>(r);
    const float share = static_cast<float>(lf / (static_cast<double>(lf) + rf + 1e-9));
    return std::max(share, 1.0f - share);
  }

  S MakeTree(const std::vector<S>& indices, bool root, Random& random) {
    const std::size_t count = indices.size();
    if (count == 1 && !root) return indices[0];
    if (count <= static_cast<std::size_t>(K_) && (!root || nItems_ <= K_ || count == 1)) {
      AllocateSize(nNodes_ + 1);
      const S id = nNodes_++;
      char* node = NodeAt(id);
      SetDescendants(node, root ? nItems_ : static_cast<S>(count));
      if (count > 0) std::memcpy(Children(node), indices.data(), count * sizeof(S));
      return id;
    }
    std::vector<char> scratch(nodeSize_, 0);
    char* m = scratch.data();
    std::vector<S> sides[2];
    for (int attempt = 0; attempt < 3; ++attempt) {
      sides[0].clear();
      sides[1].clear();
      CreateSplit(indices, m, random);
      for (S j : indices) sides[Side(m, Vector(NodeAt(j)), random)].push_back(j);
      if (Imbalance(sides[0].size(), sides[1].size()) < 0.95) break;
    }
    while (Imbalance(sides[0].size(), sides[1].size()) > 0.99) {
      sides[0].clear();
      sides[1].clear();
      std::fill(Vector(m), Vector(m) + f_, T(0));
      for (S j : indices) sides[random.Flip()].push_back(j);
    }
    const int first = sides[0].size() > sides[1].size() ? 1 : 0;
    SetDescendants(m, root ? nItems_ : static_cast<S>(count));
    const S c1 = MakeTree(sides[first], false, random);
    Children(m)[first] = c1;
    const S c2 = MakeTree(sides[1 - first], false, random);
    Children(m)[1 - first] = c2;
    AllocateSize(nNodes_ + 1);
    const S id = nNodes_++;
    std::memcpy(NodeAt(id), m, nodeSize_);
    return id;
  }

  void Expand(Queue& queue, const T* q, std::vector<S>& candidates) const {
    const std::pair<T, S> top = queue.top();
    queue.pop();
    const T d = top.first;
    const S i = top.second;
    const char* nd = NodeAt(i);
    const S nDesc = Descendants(nd);
    if (nDesc == 1 && i < nItems_) {
      candidates.push_back(i);
    } else if (nDesc <= K_) {
      const S* ids = Children(nd);
      candidates.insert(candidates.end(), ids, ids + nDesc);
    } else {
      T margin = A(nd);
      const T* v = Vector(nd);
      for (int z = 0; z < f_; ++z) margin += v[z] * q[z];
      queue.push({std::min(d, margin), Children(nd)[1]});
      queue.push({std::min(d, -margin), Children(nd)[0]});
    }
  }

  void GetAllNns(const T* q, std::size_t n, int32_t searchK, std::vector<S>* result,
                 std::vector<T>* distances) const {
    std::size_t budget = searchK == -1 ? n * roots_.size()
                                       : static_cast<std::size_t>(std::max<int32_t>(searchK, 0));
    Queue queue;
    for (S root : roots_) queue.push({std::numeric_limits<T>::infinity(), root});
    std::vector<S> candidates;
    while (candidates.size() < budget && !queue.empty()) Expand(queue, q, candidates);
    std::sort(candidates.begin(), candidates.end());
    std::vector<std::pair<T, S>> ranked;
    S last = -1;
    for (S j : candidates) {
      if (j == last) continue;
      last = j;
      if (Descendants(NodeAt(j)) != 1) continue;
      ranked.push_back({Distance::Distance(q, Vector(NodeAt(j)), f_), j});
    }
    const std::size_t p = std::min(n, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + p, ranked.end());
    for (std::size_t i = 0; i < p; ++i) {
      if (distances) distances->push_back(Distance::Normalized(ranked[i].first));
      result->push_back(ranked[i].second);
    }
  }

  int f_;
  std::size_t nodeSize_;
  S nItems_ = 0;
  std::vector<char> nodes_;
  S nNodes_ = 0;
  S nodesSize_ = 0;
  std::vector<S> roots_;
  S K_;
  uint32_t seed_ = 123456789u;
  bool built_ = false;
};

}  // namespace annoy

using AnnoyEuclideanIndex = annoy::AnnoyIndex<int, double, annoy::Euclidean, annoy::Kiss32Random,
                                              annoy::AnnoyIndexSingleThreadedBuildPolicy>;

// Owner of a 3D index (6 trees) over a point set or a mesh's vertices.
class AnnoyPointIndex {
 public:
  AnnoyPointIndex() = default;
  ~AnnoyPointIndex() { Release(); }
  AnnoyPointIndex(const AnnoyPointIndex&) = delete;
  AnnoyPointIndex& operator=(const AnnoyPointIndex&) = delete;

  // Points with a NaN or infinite coordinate are left out of the trees; a query
  // at such a point finds only the point itself.
  void Build(const std::vector<_Vector3<double>>& points);
  void Build(const Mesh& mesh);
  // Up to `count` nearest points to q within a budget of searchK candidates;
  // true when anything was found.
  bool KnnSearch(const _Vector3<double>& q, int32_t searchK, std::vector<int32_t>& result,
                 std::vector<double>* distances) const;
  // As KnnSearch around an indexed point (which normally finds itself); true
  // when more than one id was found.
  bool KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                   std::vector<double>* distances) const;
  // The points within sqrt(bound) of an indexed point (bound compares squared
  // distances), itself included, in ascending id; true for more than one id.
  bool RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                      std::vector<double>* distances) const;
  void Release();

  const AnnoyEuclideanIndex* GetIndex() const { return index_.get(); }

 private:
  std::unique_ptr<AnnoyEuclideanIndex> index_;
  std::size_t count_ = 0;
  std::vector<bool> skipped_;  // ids of non-finite points, left out of the trees
};

// Owner of a 2D index (4 trees).
class AnnoyPointIndex2D {
 public:
  AnnoyPointIndex2D() = default;
  ~AnnoyPointIndex2D() { Release(); }
  AnnoyPointIndex2D(const AnnoyPointIndex2D&) = delete;
  AnnoyPointIndex2D& operator=(const AnnoyPointIndex2D&) = delete;

  void Build(const std::vector<_Vector2<double>>& points);
  bool KnnSearch(const _Vector2<double>& q, int32_t searchK, std::vector<int32_t>& result,
                 std::vector<double>* distances) const;
  bool KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                   std::vector<double>* distances) const;
  bool RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                      std::vector<double>* distances) const;
  void Release();

  const AnnoyEuclideanIndex* GetIndex() const { return index_.get(); }

 private:
  std::unique_ptr<AnnoyEuclideanIndex> index_;
  std::size_t count_ = 0;
  std::vector<bool> skipped_;  // ids of non-finite points, left out of the trees
};

}  // namespace core
