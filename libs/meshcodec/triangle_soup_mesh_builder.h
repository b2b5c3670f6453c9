// Builds a draco_sl::Mesh face by face, either as a triangle soup (three points of
// its own per face) or, in indexed mode, from shared points and explicit faces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "libs/meshcodec/codec_types.h"

// libmeshcodec is compiled with hidden visibility: what follows is its exported API.
#pragma GCC visibility push(default)

namespace draco_sl {

class TriangleSoupMeshBuilder {
 public:
  // Soup mode: a mesh of `num_faces` faces whose face f is the points
  // 3f, 3f + 1, 3f + 2; attribute values are set per face corner.
  void Start(int num_faces);

  // Indexed mode: `num_faces` faces (all corners 0 until set) over `num_points`
  // points; attribute values are set per point, faces by their point indices.
  void Start(int num_faces, int num_points);

  // Adds an attribute with one value slot per point; returns its id.
  int AddAttribute(GeometryAttribute::Type attribute_type, int8_t num_components,
                   DataType data_type);
  int AddAttribute(GeometryAttribute::Type attribute_type, int8_t num_components,
                   DataType data_type, bool normalized);

  // Soup mode: the values of the three corners of `face_id` (each value is one
  // attribute entry: num_components items of the attribute's data type).
  void SetAttributeValuesForFace(int att_id, FaceIndex face_id,
                                 const void *corner_value_0,
                                 const void *corner_value_1,
                                 const void *corner_value_2);

  // Soup mode, every face at once: corner k of face f takes entry
  // corners[3f + k] of `values` (`value_count` entries of the attribute's entry
  // size; the caller checks every corner names one). The mesh is the one that
  // SetAttributeValuesForFace for every face and Finalize() build, but equal
  // entries are found among the values rather than among the corners, in
  // parallel: far less work when corners share values, as in an indexed mesh.
  // merge_equal_values false: corners share an entry only where they name
  // the same value, so equal values stay apart (vertices of a mesh that lie
  // at one point, such as corners of shells that only touch, stay vertices
  // of their own); for values that are all distinct, the same mesh.
  void SetAttributeValuesForAllFaces(int att_id, const void *values, size_t value_count,
                                     const int32_t *corners, bool merge_equal_values = true);

  // Indexed mode: the value of `point` in attribute `att_id`.
  void SetPointAttributeValues(int att_id, PointIndex point, const void *value);
  // Indexed mode, every point at once: point p takes entry p of `values` (one
  // entry per point, of the attribute's entry size), as SetPointAttributeValues
  // for every point in turn would set it.
  void SetPointAttributeValuesForAllPoints(int att_id, const void *values);

  // Indexed mode: the corners of `face_id`; a face index at or beyond the face
  // count grows the face list to face_id + 1.
  void SetPointIndexForFace(FaceIndex face_id, PointIndex p0, PointIndex p1,
                            PointIndex p2);

  // Hands the mesh over and empties the builder. Entries of every attribute that
  // are equal byte for byte are merged into one entry, kept in first-occurrence
  // order (points are never merged). Null when nothing was started.
  std::unique_ptr<Mesh> Finalize();

  // keep_values true: no merging at all, points, values and faces stay exactly as
  // set; false: as Finalize().
  std::unique_ptr<Mesh> Finalize(bool keep_values);

 private:
  std::unique_ptr<Mesh> mesh_;
  // Per attribute: the mesh attribute element type recorded by the setters,
  // -1 while no value was set.
  std::vector<int> attribute_element_types_;
  // Per attribute: entries already merged by SetAttributeValuesForAllFaces.
  std::vector<bool> attribute_merged_;
  // Per attribute: its value storage exists (made on the first value set).
  std::vector<bool> attribute_stored_;

  // The attribute with one zero entry per point made when it has no storage yet.
  PointAttribute *StoredAttribute(int att_id);
};

}  // namespace draco_sl

#pragma GCC visibility pop
