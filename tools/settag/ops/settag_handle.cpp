/*
 * Puts a text or image tag on a part's mesh and produces the tagged mesh with its attributes.
 * InitSettagParams has to run first, as it sets tagParams. AlgGo then checks the request, loads
 * the mesh and takes the plain road or the group road, both of which end with the tagged mesh in
 * VR and FR. One worker thread computes the attributes while, for a plain part, a second one saves
 * the mesh. Results travel through the handle's members, so MakeResultJson has its full values
 * only after AlgGo has succeeded.
 */
#include "tools/settag/ops/settag_handle.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "framework/vtx_error.h"
#include "tools/model_ops/status.h"
#include "tools/settag/ops/tag_ops.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"

// Turns a tag step's result into an error-table code. Values outside the named cases keep their
// number through the final cast.
model_ops::Status ToStatus(TagError error) {
  switch (error) {
    case TagError::kOk: return model_ops::kOk;
    case TagError::kFont: return model_ops::kTagFontError;
    case TagError::kBeyondPart: return model_ops::kTagOutbound;
    case TagError::kBooleanFailed: return model_ops::kBooleanFailed;
    case TagError::kBadInput: return model_ops::kTagIllegalParams;
    case TagError::kBadPicture: return model_ops::kTagPictureFailed;
  }
  // A passed-on code is an error-table code already.
  return static_cast<model_ops::Status>(error);
}

namespace {

vtx::VtxErrorPtr Error(int code, const std::string& message) { return std::make_shared<vtx::VtxError>(code, message); }

// Looks the code up with find, so an unlisted code gives an empty text instead of an exception.
std::string Description(int code) {
  const auto& table = vtx::error_descriptions();
  const auto it = table.find(code);
  return it == table.end() ? std::string() : it->second;
}

// An absolute name wins over the directory. "out" and "a.slm" give "out/a.slm", "out/" gives the
// same, and an empty directory leaves the name alone.
std::string Join(const std::string& directory, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (!directory.empty() && directory.back() != '/') return directory + "/" + name;
  return directory + name;
}

// Directories count as existing too, which CheckSettagFile relies on for configPath. The
// error_code overload reports a failed lookup through the returned type instead of throwing.
bool Exists(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  return status.type() != std::filesystem::file_type::not_found && status.type() != std::filesystem::file_type::none;
}

// Rows are laid end to end, so entry (r, c) of a 4x4 matrix lands at index 4 * r + c.
std::vector<float> Flatten(const params::MatrixRowsF& rows) {
  std::vector<float> out;
  for (const auto& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

nlohmann::json MatrixJson(const params::MatrixRowsF& rows) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json r = nlohmann::json::array();
    for (float v : row) r.push_back(static_cast<double>(v));
    out.push_back(r);
  }
  return out;
}

// Group files carry their part boundaries as "start_faces" in the extras;
// the number of parts, or -1 without group data.
long GroupPartCount(const std::string& extras) {
  // With exceptions turned off, empty or malformed extras parse to a discarded value. That is not
  // an object, so the part counts as ungrouped.
  const nlohmann::json data = nlohmann::json::parse(extras, nullptr, false);
  if (!data.is_object() || !data.contains("start_faces") || !data["start_faces"].is_array())
    return model_ops::kNotFound;
  return static_cast<long>(data["start_faces"].size());
}

}  // namespace

// Parses the request and publishes the record as tagParams, which CheckSettagFile, AlgGo and the
// tag steps dereference without a null test. The two unpackers differ on failure: the protobuf one
// throws, the JSON one passes on whatever from_json stored.
vtx::VtxErrorPtr InitSettagParams(SettagHandle& handle, const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::settag::TagParams> unpackers;
  unpackers.proto = [](params::settag::TagParams& record, const PreCommon& request) {
    record.modelIndex = -1;
    if (!UnpackSettagParams(record, request)) throw std::runtime_error("Failed to get algorithm parameters.");
    return true;
  };
  unpackers.json = [](params::settag::TagParams& record, const nlohmann::json& params) {
    // from_json does not set modelIndex, so a JSON request keeps -1 and AlgGo takes the plain
    // road.
    record.modelIndex = -1;
    params::settag::from_json(record, params);  // its false is refused by the file check
    return true;
  };
  vtx::VtxErrorPtr error = handle.ParseInput(mode, argument, unpackers);
  if (error) {
    vx_logger::LogError("[Settag] Init settag params failed");
    return error;
  }
  handle.tagParams = handle.parameters;
  return nullptr;
}

// Validates the request and derives tagFilePath, modelMatrix, tmList and ttList from it. Both tag
// roads read these members, so AlgGo calls this before anything else.
vtx::VtxErrorPtr SettagHandle::CheckSettagFile() {
  vx_logger::LogInfo("[Settag] Check model settag file");
  const params::settag::TagParams& p = *tagParams;
  const std::string inPath = p.partInfo ? p.partInfo->inFilePath : std::string();
  if (!Exists(inPath)) {
    vx_logger::LogError("Input file for set tag not exists");
    return Error(model_ops::kStreamError, "Input file for set tag not exists");
  }
  // Starts empty so that a tag type other than 0 or 1, or a text tag whose configPath does not
  // exist, fails the Exists test below. An image path is taken as given, while a font name is
  // joined to configPath.
  tagFilePath.clear();
  if (p.tagType == 1) {
    tagFilePath = p.tagFilePath;
  } else if (p.tagType == 0 && Exists(request->configPath)) {
    tagFilePath = Join(request->configPath, p.tagFilePath);
  }
  if (!Exists(tagFilePath)) {
    vx_logger::LogError("[Settag] Input tag path not be given.");
    return Error(model_ops::kStreamError, "[Settag] Input tag path not be given.");
  }
  vx_logger::LogInfo("[Settag] Input tag file exist");
  // partInfo cannot be null here: a null one gives an empty inPath, which Exists has already
  // refused.
  const params::MatrixRows& adapt = p.partInfo->adaptMatrix4;
  modelMatrix.clear();
  for (const auto& row : adapt) modelMatrix.insert(modelMatrix.end(), row.begin(), row.end());
  // Four rows of four give the 16 values expected; an absent matrix gives 0 and is refused.
  if (modelMatrix.size() != 16) {
    vx_logger::LogError("[Settag] illegal Input model matrix.");
    return Error(model_ops::kBadModelMatrix, "[Settag] illegal Input model matrix.");
  }
  if (p.tmMatrix.empty() || p.ttMatrix.empty()) {
    vx_logger::LogError("[Settag] illegal input model or tag matrix.");
    return Error(model_ops::kBadModelMatrix, "[Settag] illegal input model or tag matrix.");
  }
  vx_logger::LogInfo("[Group] Input model matrix", MatrixJson(p.tmMatrix).dump());
  tmList = Flatten(p.tmMatrix);
  vx_logger::LogInfo("[Group] Input mark matrix", MatrixJson(p.ttMatrix).dump());
  ttList = Flatten(p.ttMatrix);
  return nullptr;
}

// Tags a plain part. V and F go in, the tagged mesh comes out in VR and FR, and the tag step
// receives tmtList for the resulting matrix.
vtx::VtxErrorPtr SettagHandle::settagCommonModel(ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F,
                                                 ModelConvert::VertexMatrix& VR, ModelConvert::FaceMatrix& FR) {
  const params::settag::TagParams& p = *tagParams;
  const auto thickness = static_cast<float>(p.thickness);
  const auto density = static_cast<float>(p.density);
  TagError status = TagError::kOk;
  // A raised tag is united with the part: appended as a second shell, it
  // would cross the part's faces wherever its base sinks into the surface.
  if (p.tagType == 1) {
    // The first of the two trailing flags is the one the group callbacks receive as merge; here it
    // is fixed to true.
    status = SetTagImage(V, F, VR, FR, tmList, ttList, thickness, density, tmtList, tagFilePath, p.convex, true,
                         true);
  } else if (p.tagType == 0) {
    status = SetTagText(V, F, VR, FR, tmList, ttList, thickness, density, tmtList, Utf8ToWide(p.text), tagFilePath,
                        p.convex, true, true);
  } else {
    vx_logger::LogError(Description(model_ops::kTagTypeUnsupported));
    return Error(model_ops::kTagTypeUnsupported, Description(model_ops::kTagTypeUnsupported));
  }
  if (status != TagError::kOk) {
    const int code = ToStatus(status);
    const std::string message =
        FormatString("[Settag] Set tag failed: [code: %d, msg: %s]", code, Description(code).c_str());
    vx_logger::LogError(message);
    return Error(code, message);
  }
  return nullptr;
}

// Tags one part of a group file. The job gets the input path rather than the mesh AlgGo loaded,
// plus callbacks that run the same tag steps as the plain road. Its outFile equals AlgGo's
// outPath, and AlgGo starts no save of its own on this road.
vtx::VtxErrorPtr SettagHandle::settagUnderGroup() {
  const params::settag::TagParams& p = *tagParams;
  GroupHandle group;
  auto job = std::make_shared<vx::group::MarkJobParam>();
  job->indices = {p.modelIndex};
  job->groupFile = p.partInfo->inFilePath;
  job->outFile = Join(request->path, outFileName);
  job->modelMatrix = modelMatrix;
  job->ttMatrix = ttList;
  job->tmtMatrix = tmtList;
  job->thickness = static_cast<float>(p.thickness);
  job->density = static_cast<float>(p.density);
  job->convex = p.convex;
  job->mergeWithModel = true;
  if (p.tagType == 1) {
    job->type = vx::group::kImageTag;
    job->imagePath = tagFilePath;
    // Adapts the argument order: the job passes path before thickness and density last, while
    // SetTagImage takes thickness and density ahead of the matrix output. Both are floats, so
    // swapping them would still compile.
    job->imageTag = [](ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, ModelConvert::VertexMatrix& VR,
                       ModelConvert::FaceMatrix& FR, const std::vector<float>& tm, const std::vector<float>& tt,
                       std::vector<float>& tmt, const std::string& path, float thickness, bool convex, bool merge,
                       float density) {
      return static_cast<int>(SetTagImage(V, F, VR, FR, tm, tt, thickness, density, tmt, path, convex, merge, true));
    };
  } else {
    job->type = vx::group::kTextTag;
    job->text = Utf8ToWide(p.text);
    job->fontPath = tagFilePath;
    job->textTag = [](ModelConvert::VertexMatrix& V, ModelConvert::FaceMatrix& F, ModelConvert::VertexMatrix& VR,
                      ModelConvert::FaceMatrix& FR, const std::vector<float>& tm, const std::vector<float>& tt,
                      std::vector<float>& tmt, const std::wstring& text, const std::string& font, float thickness,
                      bool convex, bool merge, float density) {
      // The enum is narrowed to int for the callback's return type; TagErrorOf turns it back
      // below.
      return static_cast<int>(
          SetTagText(V, F, VR, FR, tm, tt, thickness, density, tmt, text, font, convex, merge, true));
    };
  }
  groupResult = group.OperateInGroup(job);
  // A missing result counts as code -1, so both kinds of failure go through the same translation.
  if (!groupResult || groupResult->code < 0) {
    // The group road carries the tag step's result as an int, beside its own codes.
    const int code = ToStatus(TagErrorOf(groupResult ? groupResult->code : -1));
    const std::string message = FormatString("[Group] Group failed: %s", Description(code).c_str());
    vx_logger::LogError(message);
    return Error(code, message);
  }
  // Brings the matrix from the job into groupResult, where AlgGo picks it up in the same linear
  // order. A job matrix with fewer than 16 entries leaves the remaining ones as the group step set
  // them.
  for (size_t k = 0; k < job->tmtMatrix.size() && k < 16; ++k) {
    groupResult->matrix.data()[k] = static_cast<double>(job->tmtMatrix[k]);
  }
  return nullptr;
}

// hullFileName must be set beforehand, as ModelParaTask does; with an empty name, Join would yield
// just the directory. out_path serves only the error text.
vtx::VtxErrorPtr SettagHandle::UpdateModelsInfo(const ModelConvert::VertexMatrix& V,
                                                const ModelConvert::FaceMatrix& F, const std::string& out_path) {
  const std::string hullPath = Join(request->path, hullFileName);
  const int status = ReadModelParameter(V, F, hullPath, modelAttributes);
  if (status < 0) {
    const std::string message = FormatString("[Settag] Settag update models info error: %s", out_path.c_str());
    vx_logger::LogError(message);
    return Error(status, message);
  }
  return nullptr;
}

// Runs on a worker thread while the attribute task reads the same V and F, so neither may modify
// them. The status goes out by reference and may be read only once the task has ended.
void SaveTagModelTask(const std::string& out_path, const ModelConvert::VertexMatrix& V,
                      const ModelConvert::FaceMatrix& F, int& status) {
  vx_logger::LogInfo("[Settag] Save tag model");
  status = model_ops::WriteSolidModelFile(out_path, V, F, 1, 6, 22);
}

// Names the hull file, then computes the attributes: processCode "p7" and stepId "3" give
// "p7-3-hull.slm". It writes hullFileName and modelAttributes from the worker thread, so other
// threads must wait for the task before reading them. The slot and the return value hold the same
// error pointer.
vtx::VtxErrorPtr ModelParaTask(SettagHandle& handle, const ModelConvert::VertexMatrix& V,
                               const ModelConvert::FaceMatrix& F, const std::string& out_path,
                               vtx::VtxErrorPtr& slot) {
  handle.hullFileName = handle.request->processCode + "-" + handle.request->stepId + "-hull.slm";
  slot = handle.UpdateModelsInfo(V, F, out_path);
  return slot;
}

vtx::VtxErrorPtr SettagHandle::AlgGo() {
  vx_logger::LogInfo("[Settag]  Ready to model set tag");
  if (auto error = CheckSettagFile()) {
    vx_logger::LogError("[Settag] Transform input params error");
    return error;
  }
  // Set before the tag step because settagUnderGroup builds the job's outFile from it.
  outFileName = request->processCode + "-" + request->stepId + ".slm";
  const std::string outPath = Join(request->path, outFileName);
  const auto start = std::chrono::steady_clock::now();
  ModelConvert::VertexMatrix VR;
  ModelConvert::FaceMatrix FR;
  const params::settag::TagParams& p = *tagParams;
  ModelConvert::VertexMatrix V;
  ModelConvert::FaceMatrix F;
  std::string extras;
  const int status = ModelConvert::ReadModel(p.partInfo->inFilePath, V, F, extras, true, false, true);
  if (status < 0) {
    const std::string message = FormatString("[Settag] Settag load model error: %s", p.partInfo->inFilePath.c_str());
    vx_logger::LogError(message);
    return Error(status, message);
  }
  // An absent modelIndex reads 0 in a message: a part without group data is
  // tagged as it is rather than refused as a group.
  const long parts = p.modelIndex >= 0 ? GroupPartCount(extras) : -1;
  const bool grouped = parts >= 0;
  // Valid indices run from 0 to parts - 1: with two parts, index 2 is refused. A group with an
  // empty start_faces list has 0 parts and so refuses every index.
  if (grouped && p.modelIndex >= parts) {
    const std::string message =
        FormatString("[Group] Group failed: %s", Description(model_ops::kInvalidParameter).c_str());
    vx_logger::LogError(message);
    return Error(model_ops::kInvalidParameter, message);
  }
  if (!grouped) {
    if (auto error = settagCommonModel(V, F, VR, FR)) return error;
  } else {
    if (auto error = settagUnderGroup()) return error;
    VR = groupResult->vertices;
    FR = groupResult->faces;
    // The reported matrix is built from tmtList, so the group road has to bring its 16 entries
    // over from groupResult.
    for (int k = 0; k < 16; ++k) tmtList.push_back(static_cast<float>(groupResult->matrix.data()[k]));
  }
  // The logged time covers loading and tagging, not the attribute and save tasks that start later.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  vx_logger::LogInfo(FormatString("[Settag] spent: %d ms", static_cast<int>(ms.count())));
  vx_logger::LogInfo(FormatString("[Settag] out file: [%s]", outPath.c_str()));
  tmtJson = nlohmann::json::array();
  for (size_t k = 0; k < 16 && k < tmtList.size(); ++k) tmtJson.push_back(static_cast<double>(tmtList[k]));

  // The attribute task and the save task report into separate slots.
  vtx::VtxErrorPtr attributeError;
  // The lambda captures locals by reference. The future is declared after them and so destroyed
  // before them, and its destructor blocks until the task is done, which keeps them alive long
  // enough on every return.
  auto attributes = std::async(std::launch::async, [&] { return ModelParaTask(*this, VR, FR, outPath, attributeError); });
  vx_logger::LogInfo("[future] model para task launched");
  if (!grouped) {
    int saveStatus = 0;
    auto save = std::async(std::launch::async, [&] { SaveTagModelTask(outPath, VR, FR, saveStatus); });
    vx_logger::LogInfo("[future] save file task launched");
    // get ends the task before saveStatus is read and rethrows an exception raised in it.
    save.get();
    if (saveStatus < 0) {
      const std::string message = FormatString("[Settag] Settag save model error: %s", outPath.c_str());
      vx_logger::LogError(message);
      // Lets the attribute task finish with VR, FR and outPath. Its own error is dropped here, as
      // the save error is the one reported.
      attributes.wait();
      return Error(saveStatus, message);
    }
  }
  // Blocks until the attributes are ready; a null pointer means success.
  return attributes.get();
}

// The matrix is reported as one flat list of at most 16 numbers, not as rows.
nlohmann::json SettagHandle::MakeResultJson() const {
  return nlohmann::json{{"logPath", logFileName},
                        {"outFileName", outFileName},
                        {"modelAttrDto", modelAttributes},
                        {"tmtMatrix", tmtJson},
                        {"outHullFileName", hullFileName}};
}
