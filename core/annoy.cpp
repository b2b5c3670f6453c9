#include "core/annoy.h"

#include "core/mesh.h"

namespace core {
namespace {

template <typename Point>
std::unique_ptr<AnnoyEuclideanIndex> BuildIndex(const std::vector<Point>& points, int f,
                                                int trees) {
  auto index = std::make_unique<AnnoyEuclideanIndex>(f);
  for (std::size_t i = 0; i < points.size(); ++i)
    index->AddItem(static_cast<int>(i), &points[i].x);
  index->Build(trees, -1);
  return index;
}

bool Knn(const AnnoyEuclideanIndex* index, std::size_t count, const double* q, int32_t searchK,
         std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  if (!index) return false;
  index->GetNearestNeighboursByVector(q, count, searchK, &result, distances);
  return !result.empty();
}

bool KnnAt(const AnnoyEuclideanIndex* index, std::size_t count, int32_t id, int32_t searchK,
           std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  if (!index || id < 0 || id >= index->GetItemCount()) return false;
  index->GetNearestNeighboursByItem(id, count, searchK, &result, distances);
  return result.size() > 1;
}

bool RadiusAt(const AnnoyEuclideanIndex* index, std::size_t count, int32_t id, double bound,
              std::vector<int32_t>& result, std::vector<double>* distances) {
  result.clear();
  if (distances) distances->clear();
  if (!index || id < 0 || id >= index->GetItemCount()) return false;
  std::vector<double> v(static_cast<std::size_t>(index->GetDimension()));
  index->GetItem(id, v.data());
  index->GetAllNearestNeighbours(v.data(), count, &result, distances, bound);
  return result.size() > 1;
}

}  // namespace

void AnnoyPointIndex::Build(const std::vector<_Vector3<double>>& points) {
  index_ = BuildIndex(points, 3, 6);
  count_ = points.size();
}

void AnnoyPointIndex::Build(const Mesh& mesh) { Build(mesh.GetVertices()); }

bool AnnoyPointIndex::KnnSearch(const _Vector3<double>& q, int32_t searchK,
                                std::vector<int32_t>& result,
                                std::vector<double>* distances) const {
  return Knn(index_.get(), count_, &q.x, searchK, result, distances);
}

bool AnnoyPointIndex::KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                                  std::vector<double>* distances) const {
  return KnnAt(index_.get(), count_, id, searchK, result, distances);
}

bool AnnoyPointIndex::RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                                     std::vector<double>* distances) const {
  return RadiusAt(index_.get(), count_, id, bound, result, distances);
}

void AnnoyPointIndex::Release() {
  if (index_) index_->Unbuild();
  index_.reset();
  count_ = 0;
}

void AnnoyPointIndex2D::Build(const std::vector<_Vector2<double>>& points) {
  index_ = BuildIndex(points, 2, 4);
  count_ = points.size();
}

bool AnnoyPointIndex2D::KnnSearch(const _Vector2<double>& q, int32_t searchK,
                                  std::vector<int32_t>& result,
                                  std::vector<double>* distances) const {
  return Knn(index_.get(), count_, &q.x, searchK, result, distances);
}

bool AnnoyPointIndex2D::KnnSearchAt(int32_t id, int32_t searchK, std::vector<int32_t>& result,
                                    std::vector<double>* distances) const {
  return KnnAt(index_.get(), count_, id, searchK, result, distances);
}

bool AnnoyPointIndex2D::RadiusSearchAt(int32_t id, double bound, std::vector<int32_t>& result,
                                       std::vector<double>* distances) const {
  return RadiusAt(index_.get(), count_, id, bound, result, distances);
}

void AnnoyPointIndex2D::Release() {
  if (index_) index_->Unbuild();
  index_.reset();
  count_ = 0;
}

}  // namespace core
