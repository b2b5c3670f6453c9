#include "libs/meshcodec/triangle_soup_mesh_builder.h"
#include "libs/meshcodec/first_of_equal.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <tbb/parallel_for.h>

namespace draco_sl {

namespace {

// A hash of one attribute value; it only chooses buckets and table slots, so it
// may change without changing any result.
uint64_t ValueHash(const uint8_t *value, size_t stride) {
  uint64_t hash = 1469598103934665603ull;
  size_t b = 0;
  for (; b + 4 <= stride; b += 4) {
    uint32_t word;
    std::memcpy(&word, value + b, 4);
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    hash ^= hash >> 32;
  }
  for (; b < stride; ++b) hash = (hash ^ value[b]) * 1099511628211ull;
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9ull;
  return hash ^ (hash >> 32);
}

// Whether two values of `stride` bytes are equal byte for byte; the stride
// of three floats (positions) is compared in place, not by a call per pair.
inline bool SameBytes(const uint8_t *a, const uint8_t *b, size_t stride) {
  if (stride == 12) {
    uint32_t x[3], y[3];
    std::memcpy(x, a, 12);
    std::memcpy(y, b, 12);
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
  }
  return std::memcmp(a, b, stride) == 0;
}

// Merges equal entries of `attribute` (compared byte for byte), keeping the first
// occurrence of every value and the values in first-occurrence order, and points
// every point at its value's surviving entry. Leaves the attribute untouched when
// all entries differ.
//
// Equal values always share a hash, so the entries are split by hash into
// buckets that keep their index order; each bucket finds the first occurrence
// of its values on its own (in parallel), and one pass in index order numbers
// the first occurrences. The result does not depend on the thread count.
void MergeEqualEntries(PointAttribute *attribute, uint32_t num_points) {
  const size_t num_values = attribute->size();
  if (num_values < 2) return;
  const size_t stride = attribute->byte_stride();
  const uint8_t *data = attribute->GetAddress(AttributeValueIndex(0));

  std::vector<uint64_t> hashes(num_values);
  tbb::parallel_for(size_t(0), num_values, [&](size_t v) { hashes[v] = ValueHash(data + v * stride, stride); });
  const std::vector<uint32_t> first_of = FirstOfEqual(hashes, [&](uint32_t a, uint32_t b) {
    return SameBytes(data + size_t(a) * stride, data + size_t(b) * stride, stride);
  });
  std::vector<uint64_t>().swap(hashes);
  // A first occurrence always comes before the entries that repeat it.
  std::vector<uint32_t> new_of_old(num_values);
  std::vector<uint32_t> first_old;  // new entry -> old entry
  first_old.reserve(num_values);
  for (size_t v = 0; v < num_values; ++v) {
    if (first_of[v] == v) {
      new_of_old[v] = static_cast<uint32_t>(first_old.size());
      first_old.push_back(static_cast<uint32_t>(v));
    } else {
      new_of_old[v] = new_of_old[first_of[v]];
    }
  }
  const size_t num_unique = first_old.size();
  if (num_unique == num_values) return;
  std::vector<uint8_t> unique_values(num_unique * stride);
  tbb::parallel_for(size_t(0), num_unique, [&](size_t u) {
    std::memcpy(&unique_values[u * stride], data + size_t(first_old[u]) * stride, stride);
  });
  std::vector<AttributeValueIndex> point_entries(num_points);
  tbb::parallel_for(uint32_t(0), num_points, [&](uint32_t p) {
    point_entries[p] = AttributeValueIndex(
        new_of_old[attribute->mapped_index(PointIndex(p)).value()]);
  });
  attribute->Reset(num_unique);
  attribute->buffer()->Write(0, unique_values.data(), unique_values.size());
  attribute->SetExplicitMapping(num_points);
  tbb::parallel_for(uint32_t(0), num_points, [&](uint32_t p) {
    attribute->SetPointMapEntry(PointIndex(p), point_entries[p]);
  });
}

// Stores in `attribute` (one identity-mapped entry per point, three points
// per face) what MergeEqualEntries leaves after corner c took entry corners[c]
// of `values`. Equal corner values are equal values, so the merge runs on the
// values the corners use, taken in order of their first corner: the first
// value of each kind in that order is the first corner of that kind.
void SetMergedCornerValues(PointAttribute *attribute, uint32_t num_points, const uint8_t *values,
                           size_t value_count, const int32_t *corners, bool merge_equal_values) {
  const size_t stride = attribute->byte_stride();
  // The values in order of their first corner, found in parallel: a value's
  // first corner is the least corner naming it, and the first corners are
  // taken in corner order, block by block.
  std::vector<std::atomic<uint32_t>> key_of_value(value_count);  // first the first corner
  tbb::parallel_for(size_t(0), value_count, [&](size_t v) { key_of_value[v].store(UINT32_MAX, std::memory_order_relaxed); });
  constexpr uint32_t kBlock = 1u << 16;
  const uint32_t blocks = (num_points + kBlock - 1) / kBlock;
  auto forBlock = [&](uint32_t b, auto &&visit) {
    const uint32_t end = std::min(num_points, (b + 1) * kBlock);
    for (uint32_t c = b * kBlock; c < end; ++c) visit(c, static_cast<uint32_t>(corners[c]));
  };
  tbb::parallel_for(uint32_t(0), blocks, [&](uint32_t b) {
    forBlock(b, [&](uint32_t c, uint32_t v) {
      uint32_t seen = key_of_value[v].load(std::memory_order_relaxed);
      while (c < seen && !key_of_value[v].compare_exchange_weak(seen, c, std::memory_order_relaxed)) {
      }
    });
  });
  std::vector<uint32_t> start_of_block(blocks + 1, 0);
  tbb::parallel_for(uint32_t(0), blocks, [&](uint32_t b) {
    uint32_t count = 0;
    forBlock(b, [&](uint32_t c, uint32_t v) { count += key_of_value[v].load(std::memory_order_relaxed) == c; });
    start_of_block[b + 1] = count;
  });
  for (uint32_t b = 0; b < blocks; ++b) start_of_block[b + 1] += start_of_block[b];
  const size_t num_used = start_of_block[blocks];
  std::vector<uint32_t> used(num_used);  // values in order of their first corner
  tbb::parallel_for(uint32_t(0), blocks, [&](uint32_t b) {
    uint32_t next = start_of_block[b];
    forBlock(b, [&](uint32_t c, uint32_t v) {
      if (key_of_value[v].load(std::memory_order_relaxed) == c) used[next++] = v;
    });
  });
  // From here on a used value's entry is its place in `used`.
  tbb::parallel_for(size_t(0), num_used, [&](size_t k) {
    key_of_value[used[k]].store(static_cast<uint32_t>(k), std::memory_order_relaxed);
  });
  // Without the merge every used value is an entry of its own.
  std::vector<uint32_t> first_of(num_used);
  if (merge_equal_values) {
    std::vector<uint64_t> hashes(num_used);
    tbb::parallel_for(size_t(0), num_used, [&](size_t k) { hashes[k] = ValueHash(values + used[k] * stride, stride); });
    const auto equal = [&](uint32_t a, uint32_t b) {
      return SameBytes(values + size_t(used[a]) * stride, values + size_t(used[b]) * stride, stride);
    };
    first_of = FirstOfEqual(hashes, equal);
  } else {
    std::iota(first_of.begin(), first_of.end(), uint32_t(0));
  }
  std::vector<uint32_t> entry_of_key(num_used);
  std::vector<uint32_t> first_value;  // new entry -> value
  first_value.reserve(num_used);
  for (size_t k = 0; k < num_used; ++k) {
    if (first_of[k] == k) {
      entry_of_key[k] = static_cast<uint32_t>(first_value.size());
      first_value.push_back(used[k]);
    } else {
      entry_of_key[k] = entry_of_key[first_of[k]];
    }
  }
  const size_t num_unique = first_value.size();
  if (num_unique == num_points) {
    // Every corner differs: the merge leaves one entry per corner.
    attribute->Reset(num_points);
    tbb::parallel_for(uint32_t(0), num_points, [&](uint32_t c) {
      attribute->SetAttributeValue(AttributeValueIndex(c), values + size_t(corners[c]) * stride);
    });
    return;
  }
  attribute->Reset(num_unique);
  draco::DataBuffer *buffer = attribute->buffer();
  tbb::parallel_for(size_t(0), num_unique, [&](size_t u) {
    buffer->Write(int64_t(u * stride), values + size_t(first_value[u]) * stride, stride);
  });
  attribute->SetExplicitMapping(num_points);
  tbb::parallel_for(uint32_t(0), num_points, [&](uint32_t c) {
    attribute->SetPointMapEntry(PointIndex(c),
                                AttributeValueIndex(entry_of_key[key_of_value[static_cast<uint32_t>(corners[c])].load(
                                                                    std::memory_order_relaxed)]));
  });
}

}  // namespace

void TriangleSoupMeshBuilder::Start(int num_faces) {
  mesh_ = std::make_unique<Mesh>();
  attribute_element_types_.clear();
  attribute_merged_.clear();
  attribute_stored_.clear();
  mesh_->SetNumFaces(num_faces);
  mesh_->set_num_points(3 * static_cast<uint32_t>(num_faces));
  // The faces exist already: each is written in place, in parallel.
  tbb::parallel_for(0, std::max(num_faces, 0), [&](int f) {
    const uint32_t first = 3 * static_cast<uint32_t>(f);
    Mesh::Face face = {PointIndex(first), PointIndex(first + 1),
                       PointIndex(first + 2)};
    mesh_->SetFace(FaceIndex(f), face);
  });
}

void TriangleSoupMeshBuilder::Start(int num_faces, int num_points) {
  mesh_ = std::make_unique<Mesh>();
  attribute_element_types_.clear();
  attribute_merged_.clear();
  attribute_stored_.clear();
  mesh_->SetNumFaces(num_faces);
  mesh_->set_num_points(num_points);
}

int TriangleSoupMeshBuilder::AddAttribute(GeometryAttribute::Type attribute_type,
                                          int8_t num_components,
                                          DataType data_type) {
  return AddAttribute(attribute_type, num_components, data_type, false);
}

int TriangleSoupMeshBuilder::AddAttribute(GeometryAttribute::Type attribute_type,
                                          int8_t num_components,
                                          DataType data_type, bool normalized) {
  GeometryAttribute attribute;
  attribute.Init(attribute_type, nullptr, num_components, data_type, normalized,
                 draco::DataTypeLength(data_type) * num_components, 0);
  attribute_element_types_.push_back(-1);
  attribute_merged_.push_back(false);
  attribute_stored_.push_back(false);
  // The storage waits for the values: set all at once they need far fewer
  // entries than one per point, and a slot per corner is never filled.
  auto created = std::make_unique<PointAttribute>(attribute);
  created->SetIdentityMapping();
  return mesh_->AddAttribute(std::move(created));
}

PointAttribute *TriangleSoupMeshBuilder::StoredAttribute(int att_id) {
  PointAttribute *attribute = mesh_->attribute(att_id);
  if (!attribute_stored_[att_id]) {
    attribute_stored_[att_id] = true;
    if (mesh_->num_points() > 0) attribute->Reset(mesh_->num_points());
  }
  return attribute;
}

void TriangleSoupMeshBuilder::SetAttributeValuesForFace(
    int att_id, FaceIndex face_id, const void *corner_value_0,
    const void *corner_value_1, const void *corner_value_2) {
  PointAttribute *attribute = StoredAttribute(att_id);
  const uint32_t first = 3 * face_id.value();
  attribute->SetAttributeValue(AttributeValueIndex(first), corner_value_0);
  attribute->SetAttributeValue(AttributeValueIndex(first + 1), corner_value_1);
  attribute->SetAttributeValue(AttributeValueIndex(first + 2), corner_value_2);
  Mesh::Face face = {PointIndex(first), PointIndex(first + 1),
                     PointIndex(first + 2)};
  mesh_->SetFace(face_id, face);
  attribute_element_types_[att_id] = draco::MESH_CORNER_ATTRIBUTE;
}

void TriangleSoupMeshBuilder::SetAttributeValuesForAllFaces(int att_id, const void *values,
                                                            size_t value_count,
                                                            const int32_t *corners, bool merge_equal_values) {
  const uint32_t num_points = mesh_->num_points();
  if (num_points == 0) return;
  attribute_stored_[att_id] = true;
  SetMergedCornerValues(mesh_->attribute(att_id), num_points, static_cast<const uint8_t *>(values),
                        value_count, corners, merge_equal_values);
  attribute_element_types_[att_id] = draco::MESH_CORNER_ATTRIBUTE;
  attribute_merged_[att_id] = true;
}

void TriangleSoupMeshBuilder::SetPointAttributeValues(int att_id,
                                                      PointIndex point,
                                                      const void *value) {
  StoredAttribute(att_id)->SetAttributeValue(AttributeValueIndex(point.value()), value);
  attribute_element_types_[att_id] = draco::MESH_VERTEX_ATTRIBUTE;
}

void TriangleSoupMeshBuilder::SetPointAttributeValuesForAllPoints(int att_id, const void *values) {
  PointAttribute *attribute = StoredAttribute(att_id);
  const size_t bytes = size_t(mesh_->num_points()) * attribute->byte_stride();
  if (bytes > 0) attribute->buffer()->Write(0, values, bytes);
  attribute_element_types_[att_id] = draco::MESH_VERTEX_ATTRIBUTE;
}

void TriangleSoupMeshBuilder::SetPointIndexForFace(FaceIndex face_id,
                                                   PointIndex p0, PointIndex p1,
                                                   PointIndex p2) {
  // Mesh::SetFace grows the face list when face_id is past its end.
  Mesh::Face face = {p0, p1, p2};
  mesh_->SetFace(face_id, face);
}

std::unique_ptr<Mesh> TriangleSoupMeshBuilder::Finalize() {
  return Finalize(false);
}

std::unique_ptr<Mesh> TriangleSoupMeshBuilder::Finalize(bool keep_values) {
  if (!mesh_) return nullptr;
  // An attribute that got no value holds a zero entry per point.
  for (int i = 0; i < mesh_->num_attributes(); ++i) StoredAttribute(i);
  // Only attribute entries are merged; Draco's own builder would also merge
  // points, which would break the one-point-per-corner layout callers rely on.
  if (!keep_values) {
    for (int i = 0; i < mesh_->num_attributes(); ++i) {
      if (!attribute_merged_[i]) MergeEqualEntries(mesh_->attribute(i), mesh_->num_points());
    }
  }
  for (size_t i = 0; i < attribute_element_types_.size(); ++i) {
    if (attribute_element_types_[i] >= 0) {
      mesh_->SetAttributeElementType(
          static_cast<int>(i),
          static_cast<draco::MeshAttributeElementType>(attribute_element_types_[i]));
    }
  }
  attribute_element_types_.clear();
  attribute_merged_.clear();
  attribute_stored_.clear();
  return std::move(mesh_);
}

}  // namespace draco_sl
