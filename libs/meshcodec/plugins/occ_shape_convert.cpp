/*
 * Gathers the triangulations already stored on a shape's faces into one triangle soup mesh. A
 * first pass over the faces counts triangles and nodes, because the builder is started with both
 * totals; a second pass copies positions and indices, shifting each face's own numbering by
 * running offsets. Both passes must visit and skip the same faces, or the offsets would no longer
 * fit the totals. Nothing is triangulated here, so the shape has to be meshed beforehand.
 */
#include "libs/meshcodec/plugins/occ_shape_convert.h"

#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include "libs/meshcodec/triangle_soup_mesh_builder.h"

namespace draco_sl {

StatusOr<std::unique_ptr<Mesh>> OccShapeConvert::to_draco_mesh(const TopoDS_Shape &shape) {
  // Summed in 64 bits so that the range check below sees the true totals before they are narrowed
  // to int.
  int64_t total_triangles = 0, total_nodes = 0;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
    TopLoc_Location location;
    const Handle(Poly_Triangulation) triangulation =
        BRep_Tool::Triangulation(TopoDS::Face(it.Current()), location);
    if (triangulation.IsNull()) continue;
    total_triangles += triangulation->NbTriangles();
    total_nodes += triangulation->NbNodes();
  }
  // Also reached when the shape has faces but none of them carries a triangulation.
  if (total_triangles == 0) return Status(static_cast<Status::Code>(kEmptyModelCode), "Empty model.");
  if (total_triangles > INT32_MAX || total_nodes > INT32_MAX) {
    return Status(Status::DRACO_ERROR, "Model is too large.");
  }

  TriangleSoupMeshBuilder builder;
  builder.Start(static_cast<int>(total_triangles), static_cast<int>(total_nodes));
  const int position = builder.AddAttribute(GeometryAttribute::POSITION, 3, DT_FLOAT32);
  uint32_t point_base = 0, face_base = 0;
  for (TopExp_Explorer it(shape, TopAbs_FACE); it.More(); it.Next()) {
    const TopoDS_Face &face = TopoDS::Face(it.Current());
    TopLoc_Location location;
    const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
    if (triangulation.IsNull()) continue;
    // Nodes are stored in the face's local coordinates; the location places them in the shape, and
    // without it repeated parts would land on top of each other.
    const gp_Trsf transformation = location.Transformation();
    const int num_nodes = triangulation->NbNodes();
    for (int i = 1; i <= num_nodes; ++i) {  // nodes are numbered from 1
      gp_Pnt node = triangulation->Node(i);
      node.Transform(transformation);
      const float value[3] = {static_cast<float>(node.X()), static_cast<float>(node.Y()),
                              static_cast<float>(node.Z())};
      builder.SetPointAttributeValues(position, PointIndex(point_base + i - 1), value);
    }
    // A reversed face's triangles are wound against the face's normal.
    const bool reversed = face.Orientation() == TopAbs_REVERSED;
    const int num_triangles = triangulation->NbTriangles();
    for (int t = 1; t <= num_triangles; ++t) {
      int a = 0, b = 0, c = 0;
      triangulation->Triangle(t).Get(a, b, c);
      // Triangle corners are numbered from 1 within their face. If the first face has 4 nodes,
      // node 1 of the second becomes point 4 + 1 - 1 = 4.
      const PointIndex pa(point_base + a - 1), pb(point_base + b - 1), pc(point_base + c - 1);
      if (reversed) {
        // Swapping the last two corners reverses the winding.
        builder.SetPointIndexForFace(FaceIndex(face_base + t - 1), pa, pc, pb);
      } else {
        builder.SetPointIndexForFace(FaceIndex(face_base + t - 1), pa, pb, pc);
      }
    }
    // Advanced only after the face is copied, since the index arithmetic above needs the totals of
    // the preceding faces.
    point_base += num_nodes;
    face_base += num_triangles;
  }
  std::unique_ptr<Mesh> mesh = builder.Finalize(true);
  if (!mesh) return Status(Status::DRACO_ERROR, "Failed to build the mesh.");
  return mesh;
}

}  // namespace draco_sl
