#include "libs/meshcodec/triangle_soup_mesh_builder.h"

#include <cstring>

namespace draco_sl {

namespace {

// Merges equal entries of `attribute` (compared byte for byte), keeping the first
// occurrence of every value and the values in first-occurrence order, and points
// every point at its value's surviving entry. Leaves the attribute untouched when
// all entries differ. An open-addressing table keeps this fast for the millions
// of corner positions a large soup has.
void MergeEqualEntries(PointAttribute *attribute, uint32_t num_points) {
  const size_t num_values = attribute->size();
  if (num_values < 2) return;
  const size_t stride = attribute->byte_stride();
  const uint8_t *data = attribute->GetAddress(AttributeValueIndex(0));
  size_t capacity = 16;
  while (capacity < 2 * num_values) capacity <<= 1;
  const size_t mask = capacity - 1;
  std::vector<uint32_t> table(capacity, UINT32_MAX);  // holds new entry indices
  std::vector<uint32_t> first_old(num_values);       // new entry -> old entry
  std::vector<uint32_t> new_of_old(num_values);
  uint32_t num_unique = 0;
  for (size_t v = 0; v < num_values; ++v) {
    const uint8_t *value = data + v * stride;
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (size_t b = 0; b < stride; ++b) hash = (hash ^ value[b]) * 1099511628211ull;
    size_t slot = (hash ^ (hash >> 29)) & mask;
    while (true) {
      const uint32_t entry = table[slot];
      if (entry == UINT32_MAX) {
        table[slot] = num_unique;
        first_old[num_unique] = static_cast<uint32_t>(v);
        new_of_old[v] = num_unique++;
        break;
      }
      if (std::memcmp(data + size_t(first_old[entry]) * stride, value, stride) == 0) {
        new_of_old[v] = entry;
        break;
      }
      slot = (slot + 1) & mask;
    }
  }
  if (num_unique == num_values) return;
  std::vector<uint8_t> unique_values(size_t(num_unique) * stride);
  for (uint32_t u = 0; u < num_unique; ++u) {
    std::memcpy(&unique_values[size_t(u) * stride], data + size_t(first_old[u]) * stride,
                stride);
  }
  std::vector<AttributeValueIndex> point_entries(num_points);
  for (uint32_t p = 0; p < num_points; ++p) {
    point_entries[p] = AttributeValueIndex(
        new_of_old[attribute->mapped_index(PointIndex(p)).value()]);
  }
  attribute->Reset(num_unique);
  attribute->buffer()->Write(0, unique_values.data(), unique_values.size());
  attribute->SetExplicitMapping(num_points);
  for (uint32_t p = 0; p < num_points; ++p) {
    attribute->SetPointMapEntry(PointIndex(p), point_entries[p]);
  }
}

}  // namespace

void TriangleSoupMeshBuilder::Start(int num_faces) {
  mesh_ = std::make_unique<Mesh>();
  attribute_element_types_.clear();
  mesh_->SetNumFaces(num_faces);
  mesh_->set_num_points(3 * static_cast<uint32_t>(num_faces));
  for (int f = 0; f < num_faces; ++f) {
    const uint32_t first = 3 * static_cast<uint32_t>(f);
    Mesh::Face face = {PointIndex(first), PointIndex(first + 1),
                       PointIndex(first + 2)};
    mesh_->SetFace(FaceIndex(f), face);
  }
}

void TriangleSoupMeshBuilder::Start(int num_faces, int num_points) {
  mesh_ = std::make_unique<Mesh>();
  attribute_element_types_.clear();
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
  return mesh_->AddAttribute(attribute, true, mesh_->num_points());
}

void TriangleSoupMeshBuilder::SetAttributeValuesForFace(
    int att_id, FaceIndex face_id, const void *corner_value_0,
    const void *corner_value_1, const void *corner_value_2) {
  PointAttribute *attribute = mesh_->attribute(att_id);
  const uint32_t first = 3 * face_id.value();
  attribute->SetAttributeValue(AttributeValueIndex(first), corner_value_0);
  attribute->SetAttributeValue(AttributeValueIndex(first + 1), corner_value_1);
  attribute->SetAttributeValue(AttributeValueIndex(first + 2), corner_value_2);
  Mesh::Face face = {PointIndex(first), PointIndex(first + 1),
                     PointIndex(first + 2)};
  mesh_->SetFace(face_id, face);
  attribute_element_types_[att_id] = draco::MESH_CORNER_ATTRIBUTE;
}

void TriangleSoupMeshBuilder::SetPointAttributeValues(int att_id,
                                                      PointIndex point,
                                                      const void *value) {
  mesh_->attribute(att_id)->SetAttributeValue(AttributeValueIndex(point.value()),
                                              value);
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
  // Only attribute entries are merged; Draco's own builder would also merge
  // points, which would break the one-point-per-corner layout callers rely on.
  if (!keep_values) {
    for (int i = 0; i < mesh_->num_attributes(); ++i) {
      MergeEqualEntries(mesh_->attribute(i), mesh_->num_points());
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
  return std::move(mesh_);
}

}  // namespace draco_sl
