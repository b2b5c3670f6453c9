#pragma once
// GroupHandle: how a tool works on grouped parts. It groups part files into a
// group file and ungroups one again, and runs one tool operation on chosen
// parts inside a group file before writing the changed group. Inputs and
// results live in two shared records; a record's code is the status of the
// step that filled it (an error-table code, 0 on success).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/io/surface_mesh.h"
#include "tools/model_ops/group/mesh_group.h"

namespace vx::group {

// punch: part V, F (read only), result V, F, plug V and F lists, template
// path, model matrix (16 doubles), template placements, outValues,
// isTryPunchThrough, reservePlug, holePlugOffset, topExtension.
using PunchOperation = std::function<int(
    const ModelConvert::VertexMatrix&, const ModelConvert::FaceMatrix&, ModelConvert::VertexMatrix&,
    ModelConvert::FaceMatrix&, std::vector<ModelConvert::VertexMatrix>&, std::vector<ModelConvert::FaceMatrix>&,
    const std::string&, const std::vector<double>&, const std::vector<std::vector<double>>&, std::vector<double>&,
    bool, bool, float, float)>;
// image tag: part V, F (copies the operation may change), result V, F, model
// matrix (16 floats), ttMatrix, tmtMatrix (out), imagePath, thickness,
// convex, mergeWithModel, density.
using ImageTagOperation = std::function<int(ModelConvert::VertexMatrix&, ModelConvert::FaceMatrix&,
                                            ModelConvert::VertexMatrix&, ModelConvert::FaceMatrix&,
                                            const std::vector<float>&, const std::vector<float>&, std::vector<float>&,
                                            const std::string&, float, bool, bool, float)>;
// text tag: as the image tag with text and then fontPath for imagePath.
using TextTagOperation = std::function<int(ModelConvert::VertexMatrix&, ModelConvert::FaceMatrix&,
                                           ModelConvert::VertexMatrix&, ModelConvert::FaceMatrix&,
                                           const std::vector<float>&, const std::vector<float>&, std::vector<float>&,
                                           const std::wstring&, const std::string&, float, bool, bool, float)>;

enum JobType : std::uint8_t { kPunch = 0, kImageTag = 1, kTextTag = 2 };

struct JobParam {
  virtual ~JobParam() = default;
  std::uint8_t type = kPunch;
  std::vector<std::int32_t> indices;  // parts to operate on, in order
  std::string groupFile;              // group file to read
  std::string outFile;                // group file to write
  std::vector<double> modelMatrix;    // the group's placement, 16 values column by column
  std::vector<double> outValues;      // filled by the punch operation
  PunchOperation punch;
  ImageTagOperation imageTag;
  TextTagOperation textTag;
};

struct MarkJobParam : JobParam {
  std::vector<float> ttMatrix;
  std::vector<float> tmtMatrix;
  std::wstring text;
  std::string imagePath;
  std::string fontPath;
  float thickness = 0;
  bool convex = false;
  bool mergeWithModel = false;
  float density = 0;
};

struct PunchTemplate {
  std::string subPath;
  std::vector<std::vector<double>> subMatrix4;  // 16-double placements
};

struct PunchJobParam : JobParam {
  std::vector<PunchTemplate> templates;  // one per entry of indices
  bool isTryPunchThrough = false;
  bool reservePlug = false;
  float holePlugOffset = 0;
  float topExtension = 0;
};

}  // namespace vx::group

class GroupHandle {
 public:
  struct GroupParams {
    std::int32_t code = 0;
    std::vector<ModelConvert::SurfaceMesh> meshes;  // read only by GroupFromJson
    std::vector<ModelConvert::VertexMatrix> vertices;
    std::vector<ModelConvert::FaceMatrix> faces;
    std::vector<std::string> files;  // grouping: inputs; ungrouping: output names
    std::vector<MeshGroup::Matrix4> matrices;
  };
  struct UnGroupParams {
    bool extractOnly = false;
    std::int32_t code = 0;
    ModelConvert::VertexMatrix vertices;
    ModelConvert::FaceMatrix faces;
    std::string path;                                   // the group file
    MeshGroup::Matrix4 matrix = MeshGroup::Matrix4::Zero();  // the group's placement
    std::vector<std::int32_t> startFaces;               // written by GroupFromJson only
  };

  GroupHandle();

  // Groups the input's files with their matrices into the group record's
  // path (bake on); -1 for an empty file list.
  std::shared_ptr<UnGroupParams> Group(const std::shared_ptr<GroupParams>& input);
  // Ungroups the input's path with its matrix into the parts record's files
  // (bake on); -2 when the path does not exist.
  std::shared_ptr<GroupParams> Ungroup(const std::shared_ptr<UnGroupParams>& input);
  // Joins the input's parts unchanged with their matrices and writes the group
  // record's path.
  std::shared_ptr<UnGroupParams> SaveGroup(const std::shared_ptr<GroupParams>& input);
  // Cuts the input's path into the parts record.
  std::shared_ptr<GroupParams> ExtractMeshes(const std::shared_ptr<UnGroupParams>& input);
  // Runs the job's operation on its parts and writes the group to outFile.
  // Refused with -3 before anything is read: a negative index, a modelMatrix
  // without 16 finite values, fewer templates than indices (punch), a missing
  // operation or a job record of the wrong kind; after extraction: an index
  // not below the part count or fewer "To_vec" matrices than parts. A failed
  // extraction or operation writes nothing.
  std::shared_ptr<UnGroupParams> OperateInGroup(const std::shared_ptr<vx::group::JobParam>& job);
  std::shared_ptr<GroupParams> UngroupOrExtract(const std::shared_ptr<UnGroupParams>& input);
  std::shared_ptr<UnGroupParams> GroupFromJson(const std::shared_ptr<GroupParams>& input);
  void SetFiles(const std::vector<std::string>& files);
  void AddFile(const std::string& file);
  void SetGroupFile(const std::string& path);

  std::vector<std::string> modelPaths;
  std::shared_ptr<GroupParams> groupParams;
  std::shared_ptr<UnGroupParams> unGroupParams;
};
