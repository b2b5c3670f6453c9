/*
 * Gives 3D and 2D point sets nearest-neighbour and radius searches over a forest of trees. The
 * shared helpers do the work, while the two classes fix the dimension and tree count and hold the
 * index, the point count and the skipped flags, which must stay in step. Ids are positions in the
 * input. Before Build or after Release, a search clears its outputs and returns false.
 */
#include "core/spatial/annoy.h"

#include "core/mesh/mesh.h"

#include <cmath>

namespace core {
namespace {

bool Finite(const double* p, int f) {
  for (int k = 0; k < f; ++k) {
    if (!std::isfinite(p[k])) return false;
  }
  return true;
}

// Points with a NaN or infinite coordinate are left out of the trees: one such
// point poisons the split planes, and queries then find nothing. Their ids are
// recorded in `skipped`.
template <typename Point>
std::unique_ptr<AnnoyEuclideanIndex> BuildIndex(const std::vector<Point>& points, int f, int trees,
                                                std::vector<bool>& skipped) {
  auto index = std::make_unique<AnnoyEuclideanIndex>(f);
  skipped.assign(points.size(), false);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The address of x is read as an array of f doubles, so the point type must store its
    // coordinates consecutively, starting with x.
    if (Finite(&points[i].x, f)) {
      // Keeping the input position as id leaves gaps for skipped points. If point 1 of 3 is
      // skipped, its record stays zero and the tree build passes over it; a skipped last point
      // gets no record.
      index->AddItem(static_cast<int>(i), &points[i].x);
    } else {
      skipped[i] = true;
    }
  }
  index->Build(trees, -1);
  return index;
}

bool Knn(const AnnoyEuclideanIndex* index, std::size_t count, const double* q, int32_t searchK,
         std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  // The null test must come first because the dimension is read from the index. NaN distances
  // could not be ordered by the ranking.
  if (!index || !Finite(q, index->GetDimension())) return false;
  // Asking for `count` neighbours leaves searchK as the real limit; -1 stands for count times the
  // number of trees. Whole buckets are taken and repeats count towards the budget: in 3D, with
  // buckets of up to 8 ids, searchK 10 may gather 16 candidates before duplicates are dropped.
  index->GetNearestNeighboursByVector(q, count, searchK, &result, distances);
  return !result.empty();
}

// A query at an indexed point always has the point itself among its results
// (distance 0), placed by `before` among the others.
template <typename Before>
void EnsureSelf(int32_t id, std::vector<int32_t>& result, std::vector<double>* distances, Before before) {
  for (int32_t other : result) {
    if (other == id) return;
  }
  std::size_t at = 0;
  while (at < result.size() && before(at)) ++at;
  result.insert(result.begin() + static_cast<std::ptrdiff_t>(at), id);
  if (distances) distances->insert(distances->begin() + static_cast<std::ptrdiff_t>(at), 0.0);
}

bool UsableId(const AnnoyEuclideanIndex* index, std::size_t count, int32_t id) {
  return index && id >= 0 && static_cast<std::size_t>(id) < count;
}

bool KnnAt(const AnnoyEuclideanIndex* index, std::size_t count, const std::vector<bool>& skipped, int32_t id,
           int32_t searchK, std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  if (!UsableId(index, count, id)) return false;
  // A skipped point may have no record in the index, so it must not be looked up there.
  if (!skipped[static_cast<std::size_t>(id)]) {
    index->GetNearestNeighboursByItem(id, count, searchK, &result, distances);
  }
  // Sorted by distance, ties by id: the point itself goes before every id at a
  // positive distance and every larger id at distance 0.
  EnsureSelf(id, result, distances, [&](std::size_t k) {
    // Zero-distance ties can be seen only with distances: id 5 missing from results 2 and 7, both
    // at distance 0, goes between them. Without distances it goes first.
    const double d = distances ? (*distances)[k] : 1.0;
    return distances && d <= 0.0 && result[k] < id;
  });
  if (result.size() > count) {
    result.resize(count);
    if (distances) distances->resize(count);
  }
  // The point itself is in the result by now, so a second id means a real neighbour.
  return result.size() > 1;
}

bool RadiusAt(const AnnoyEuclideanIndex* index, std::size_t count, const std::vector<bool>& skipped, int32_t id,
              double bound, std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  if (!UsableId(index, count, id)) return false;
  if (!skipped[static_cast<std::size_t>(id)]) {
    std::vector<double> v(static_cast<std::size_t>(index->GetDimension()));
    index->GetItem(id, v.data());
    // The bound is squared but reported distances are not: bound 4 admits a point at distance 2
    // and reports 2.
    index->GetAllNearestNeighbours(v.data(), count, &result, distances, bound);
  }
  // A bound that admits nothing (0 or less) finds nothing, not even the point.
  if (bound > 0) EnsureSelf(id, result, distances, [&](std::size_t k) { return result[k] < id; });
  return result.size() > 1;
}

}  // namespace

void AnnoyPointIndex::Build(const std::vector<_Vector3<double>>& points) {
  // A repeated Build replaces the former index, so no Release is needed in between.
  index_ = BuildIndex(points, 3, 6, skipped_);
  count_ = points.size();
}

// The index copies the coordinates, so later vertex changes show only after another Build. Result
// ids are vertex indices.
void AnnoyPointIndex::Build(const Mesh& mesh) { Build(mesh.GetVertices()); }

bool AnnoyPointIndex::KnnSearch(const _Vector3<double>& q, int32_t searchK,
                                std::vector<int32_t>& result,
                                std::vector<double>* distances) const {
  return Knn(index_.get(), count_, &q.x, searchK, result, distances);
}

bool AnnoyPointIndex::KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                                  std::vector<double>* distances) const {
  return KnnAt(index_.get(), count_, skipped_, id, searchK, result, distances);
}

bool AnnoyPointIndex::RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                                     std::vector<double>* distances) const {
  return RadiusAt(index_.get(), count_, skipped_, id, bound, result, distances);
}

void AnnoyPointIndex::Release() {
  // The index may be null, since the destructor also calls this after an explicit Release or
  // without any Build. Pointers taken from GetIndex are invalid afterwards.
  if (index_) index_->Unbuild();
  index_.reset();
  count_ = 0;
  skipped_.clear();
}

void AnnoyPointIndex2D::Build(const std::vector<_Vector2<double>>& points) {
  // In two dimensions a bucket holds up to 2 * 2 + 2 = 6 ids, against 8 in three.
  index_ = BuildIndex(points, 2, 4, skipped_);
  count_ = points.size();
}

bool AnnoyPointIndex2D::KnnSearch(const _Vector2<double>& q, int32_t searchK,
                                  std::vector<int32_t>& result,
                                  std::vector<double>* distances) const {
  return Knn(index_.get(), count_, &q.x, searchK, result, distances);
}

bool AnnoyPointIndex2D::KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                                    std::vector<double>* distances) const {
  return KnnAt(index_.get(), count_, skipped_, id, searchK, result, distances);
}

bool AnnoyPointIndex2D::RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                                       std::vector<double>* distances) const {
  // As in 3D, `bound` is a squared distance, and a bound of 0 or less finds nothing.
  return RadiusAt(index_.get(), count_, skipped_, id, bound, result, distances);
}

void AnnoyPointIndex2D::Release() {
  if (index_) index_->Unbuild();
  index_.reset();
  count_ = 0;
  skipped_.clear();
}

}  // namespace core
