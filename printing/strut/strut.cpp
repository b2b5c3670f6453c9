/*
 * Builds one mesh from the cylinders, cones and spheres of a strut file, reporting failure through
 * an error pointer that is null on success. A run first reads the parameters and then generates:
 * each primitive is checked, shaped and stored as a vertex block and a face block, and the blocks
 * are merged at the end. Cylinders and cones are turned and moved into place after generation.
 * Standard and unknown exceptions of either stage become error objects. Conversion to a core mesh
 * is a separate step for the caller.
 */
#include "printing/strut/strut.h"

#include <cmath>
#include <exception>

#include <Eigen/Geometry>

#include "core/io/file_options.h"
#include "core/io/mesh_convert.h"
#include "core/mesh/mesh.h"
#include "framework/status.h"
#include "framework/tool_logger.h"
#include "printing/status.h"
#include "printing/strut/uv_sphere.h"
#include "printing/support/shapes/cylinder.h"

namespace vtx {
namespace strut {

namespace {

// Above this many segments a strut file value is taken as damaged: a strut
// never needs more, and the count sizes the allocation.
constexpr double kMaxEdge = 4096.0;

bool Finite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Has to pass before an edge value is cast to int, because casting NaN or a value beyond int's
// range is undefined. Fractions pass and are cut off by the cast: 12.7 segments become 12.
bool ValidEdge(double edge) { return std::isfinite(edge) && edge >= 0.0 && edge <= kMaxEdge; }

// Why a primitive cannot be generated; empty when it can.
std::string InvalidCylinder(const params::strut::cylinder& c) {
  if (!ValidEdge(c.edge)) return "[Strut] Strut edge out of range";
  if (!Finite({c.startX, c.startY, c.startZ, c.endX, c.endY, c.endZ})) return "[Strut] Strut point not finite";
  // Zero is an accepted radius, so a cone may end in a point.
  if (!Finite({c.topRadius, c.bottomRadius}) || c.topRadius < 0.0 || c.bottomRadius < 0.0)
    return "[Strut] Strut radius invalid";
  return {};
}

std::string InvalidSphere(const params::strut::uv_sphere& s) {
  if (!ValidEdge(s.edge)) return "[Strut] Strut edge out of range";
  const int edge = static_cast<int>(s.edge);
  // The same count is tested for both arguments because GenerateStrut passes it twice to the
  // sphere.
  if (!vx::geometries::uv_sphere::ValidArguments(edge, edge)) return "[Strut] Strut sphere edge invalid";
  if (!Finite({s.x, s.y, s.z})) return "[Strut] Strut point not finite";
  if (!std::isfinite(s.radius) || s.radius < 0.0) return "[Strut] Strut radius invalid";
  return {};
}

VtxErrorPtr Fail650(const std::string& text) {
  vx_logger::LogError(text);
  return std::make_shared<VtxError>(printing::kStrutParamsEmpty, text);
}

}  // namespace

VtxErrorPtr Strut::InitStrutParams(const std::string& path) {
  // A new object replaces earlier parameters before the read, so a failed read does not leave the
  // old set in use.
  params_ = std::make_shared<params::strut::StrutParams>();
  if (!ReadStrutFile(*params_, path)) {
    vx_logger::LogError("[Strut] Init strut params error");
    return std::make_shared<VtxError>(vtx::kStreamError);
  }
  return nullptr;
}

VtxErrorPtr Strut::GenerateStrut(StrutMeshList& out) {
  vx_logger::LogInfo("[Strut] Start generate strut");
  // A null params_ counts as no groups. The conditional yields a temporary list, whose life the
  // reference extends to the end of the method.
  const auto& groups = params_ ? params_->struts : std::vector<std::shared_ptr<params::strut::MeshStrut>>();
  vx_logger::Logf(spdlog::level::info, "mesh size: {}", groups.size());
  auto mesh = std::make_shared<StrutMesh>();
  std::vector<Eigen::MatrixXd> vertexBlocks;
  std::vector<Eigen::MatrixXi> faceBlocks;
  for (const auto& group : groups) {
    vx_logger::Logf(spdlog::level::info, "mesh strut size: {}", group->instances.size());
    for (const auto& instance : group->instances) {
      Eigen::MatrixXd V;
      Eigen::MatrixXi F;
      // When an instance holds several shapes, the cylinder wins over the cone and both win over
      // the sphere. A cone takes the cylinder's path with its own two radii.
      if (const auto& c = instance->cylinder ? instance->cylinder : instance->cone) {
        const std::string invalid = InvalidCylinder(*c);
        // One invalid primitive ends the whole run. out is still unchanged then, as the mesh is
        // appended in the last step.
        if (!invalid.empty()) return Fail650(invalid);
        const Eigen::Vector3d start(c->startX, c->startY, c->startZ), end(c->endX, c->endY, c->endZ);
        vx::geometries::cylinder shape(start, end, static_cast<int>(c->edge), true, true, c->topRadius,
                                       c->bottomRadius);
        shape.generate();
        // Alignment works on generated vertices, so it must follow generate() and come before
        // get_V().
        AlignCylinder(shape, start, end);
        V = shape.get_V();
        F = shape.get_F();
      } else if (const auto& s = instance->sphere) {
        const std::string invalid = InvalidSphere(*s);
        if (!invalid.empty()) return Fail650(invalid);
        const int edge = static_cast<int>(s->edge);
        vx::geometries::uv_sphere shape(Eigen::Vector3d(s->x, s->y, s->z), edge, edge, s->radius);
        shape.generate();
        V = shape.get_V();
        F = shape.get_F();
      } else {
        return Fail650("[Strut] Strut sphere param empty, none sphere/cone/cylinder");
      }
      // Blocks are stored in pairs, so that index k means the same shape in both lists when they
      // are merged.
      if (V.rows() > 0 && F.rows() > 0) {
        vertexBlocks.push_back(std::move(V));
        faceBlocks.push_back(std::move(F));
      }
    }
  }
  if (!vertexBlocks.empty()) {
    try {
      MergeMatrices(vertexBlocks, faceBlocks, mesh->V, mesh->F);
    } catch (const std::exception& e) {
      const std::string text = fmt::format("Merge matrix catches exception: {}", e.what());
      vx_logger::LogError(text);
      return std::make_shared<VtxError>(vtx::kGotException, text);
    }
  }
  // If no shape was built, the merge is skipped and the mesh is appended as constructed.
  out.push_back(mesh);
  return nullptr;
}

void Strut::MergeMatrices(const std::vector<Eigen::MatrixXd>& vertices, const std::vector<Eigen::MatrixXi>& faces,
                          Eigen::MatrixXd& V, Eigen::MatrixXi& F) {
  // Totals come first so that each result matrix is allocated once. The column count is taken from
  // the first block, and the later blocks must have the same.
  Eigen::Index vertexRows = 0, faceRows = 0;
  for (const auto& v : vertices) vertexRows += v.rows();
  for (const auto& f : faces) faceRows += f.rows();
  V.resize(vertexRows, vertices.empty() ? 3 : vertices.front().cols());
  F.resize(faceRows, faces.empty() ? 3 : faces.front().cols());
  Eigen::Index vertexAt = 0, faceAt = 0;
  for (std::size_t k = 0; k < vertices.size(); ++k) {
    V.middleRows(vertexAt, vertices[k].rows()) = vertices[k];
    if (k < faces.size()) {
      // Face indices count from 0 within each block, so they are shifted by the vertices already
      // placed. After a block of 8 vertices, face (0, 1, 2) becomes (8, 9, 10). vertexAt may
      // therefore grow only after this line.
      F.middleRows(faceAt, faces[k].rows()) = faces[k].array() + static_cast<int>(vertexAt);
      faceAt += faces[k].rows();
    }
    vertexAt += vertices[k].rows();
  }
}

}  // namespace strut
}  // namespace vtx

namespace {

// Runs one stage of RunStrut; an exception becomes -201 with its text, logged
// at `level`, and sets `threw`.
template <typename Stage>
vtx::VtxErrorPtr RunStage(const char* name, spdlog::level::level_enum level, bool& threw, Stage stage) {
  std::string text;
  threw = false;
  try {
    return stage();
  } catch (const std::exception& e) {
    text = FormatString("%s failed, got exception [%s]", name, e.what());
  } catch (...) {
    text = FormatString("%s failed, got unknown exception", name);
  }
  // Tells RunStrut that the failure is already logged. An error that the stage returns itself
  // leaves threw false.
  threw = true;
  vx_logger::Log(level, text);
  return std::make_shared<vtx::VtxError>(vtx::kGotException, text);
}

}  // namespace

vtx::VtxErrorPtr RunStrut(const std::string& path, vtx::strut::Strut::StrutMeshList& out) {
  vtx::strut::Strut strut;
  bool threw = false;
  vtx::VtxErrorPtr error =
      RunStage("Parse strut params", spdlog::level::err, threw, [&] { return strut.InitStrutParams(path); });
  // A parse failure ends the run before generation, so out stays as the caller passed it.
  if (error) {
    if (!threw) vx_logger::LogError(error->message);
    return error;
  }
  error = RunStage("Strut", spdlog::level::info, threw, [&] { return strut.GenerateStrut(out); });
  if (error && threw) return error;
  if (error) {
    (void)vtx::EncapsulateError(error->code);
    vx_logger::LogError("[Strut] Strut failed");
    return error;
  }
  vx_logger::LogInfo("Strut successfully");
  return nullptr;
}

// Applies M to points stored as rows, which must have three columns. The last row of the product
// is dropped without a division by w, so M has to be affine.
void TransformVertices(Eigen::MatrixXd& V, const Eigen::Matrix4d& M) {
  Eigen::MatrixXd homogeneous(V.rows(), 4);
  homogeneous.leftCols(3) = V;
  homogeneous.col(3).setOnes();
  // The product needs points as columns, hence the transpose here and the one back. It is held in
  // its own matrix, so V can be overwritten.
  const Eigen::MatrixXd product = M * homogeneous.transpose();
  V = product.topRows(3).transpose();
}

// Turns the Z axis onto the line from bottom to top and then shifts the shape to the midpoint,
// which presumes a shape centred on the origin along Z. For top (10, 0, 0) and bottom (0, 0, 0),
// the local point (0, 0, 5) turns to (5, 0, 0) and moves to (10, 0, 0), the top.
void AlignCylinder(vx::geometries::cylinder& shape, const Eigen::Vector3d& top, const Eigen::Vector3d& bottom) {
  constexpr const char* kExtra = "align_cylinder";
  vx_logger::Log(spdlog::level::trace,
                 fmt::format("Aligning cylinder with top_center = ({}, {}, {}), bottom_center = ({}, {}, {})", top.x(),
                             top.y(), top.z(), bottom.x(), bottom.y(), bottom.z()),
                 kExtra);
  Eigen::MatrixXd V = shape.get_V();
  vx_logger::Log(spdlog::level::trace, fmt::format("Original midpoint = ({}, {}, {})", 0, 0, 0), kExtra);
  Eigen::Vector3d d = top - bottom;
  if (d.norm() > 1e-12) {
    d /= d.norm();
  } else {
    vx_logger::Log(spdlog::level::err, "The direction vector is too small to normalize", kExtra);
  }
  // Eigen also covers opposite vectors, so an axis pointing straight down gets a half turn.
  const Eigen::Quaterniond q = Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), d);
  if (q.vec().norm() < 1e-12) vx_logger::Log(spdlog::level::err, "Invalid quaternion rotation.", kExtra);
  Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
  rotation.topLeftCorner<3, 3>() = q.toRotationMatrix();
  // Rotation must come before translation: it turns about the origin, and a shape already moved
  // would swing away from its place.
  TransformVertices(V, rotation);
  Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
  translation.topRightCorner<3, 1>() = (top + bottom) / 2;
  // The translation goes to the log, never to standard output.
  vx_logger::Log(spdlog::level::trace,
                 fmt::format("Translation Matrix: ({}, {}, {})", translation(0, 3), translation(1, 3),
                             translation(2, 3)),
                 kExtra);
  TransformVertices(V, translation);
  // The work was done on a local matrix, so the shape changes only here.
  shape.set_V(std::move(V));
}

vtx::VtxErrorPtr StrutToCoreMesh(const vtx::strut::Strut::StrutMesh& strut, core::Mesh& target) {
  const double factor = FileOptions::ScaleFactorsToDefault(FileOptions());
  vx_logger::Logf(spdlog::level::info, "[Slice] Trans to core mesh scale factor: {}", factor);
  ModelConvert::AppendVFToMesh(strut.V, strut.F, target, factor);
  target.SetName(L"strut");
  // Normals are computed after the faces are appended, since they depend on them.
  target.ComputeFaceNormals(false, false);
  // The logged box is that of the whole target, including geometry it held before the call.
  const auto& box = target.GetBoundingBox();
  vx_logger::Logf(spdlog::level::info, "[Slice] Before to core::Mesh merge max: {}, {}, {}", box.max.x, box.max.y,
                  box.max.z);
  vx_logger::Logf(spdlog::level::info, "[Slice] Before to core::Mesh merge min: {}, {}, {}", box.min.x, box.min.y,
                  box.min.z);
  return nullptr;
}
