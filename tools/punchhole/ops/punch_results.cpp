// Plug files, hulls and model attributes of a punch run, and its result data.
#include <chrono>
#include <mutex>

#include "core/io/atomic_file.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "tools/punchhole/ops/hole_punch_handle.h"
#include "tools/model_ops/files/model_file_writer.h"
#include "tools/model_ops/files/model_parameter_reader.h"

namespace {

// Names, writes and describes the plugs of a punch run, then gathers the run's results into one
// JSON object. SavePunchResult takes one stamp for the whole batch, and each plug is then centred,
// written, measured and appended to outHolePlugs. UpdateModelsInfo fills modelAttrDto for the
// punched model through the same attribute reader. MakeResultJson only copies the members, so it
// has to run after the steps that fill them.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (!directory.empty() && directory.back() != '/') return directory + "/" + name;
  return directory + name;
}

// Swaps the text after the last dot for the hull ending: "a/p.slm" gives "a/p-hull.slm".
std::string HullPathOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + "-hull.slm";
}

}  // namespace

std::string PlugFileName(const std::string& stepId, int index, std::int64_t stamp) {
  // Only the low 32 bits of the stamp are printed, as a signed number: 4294967301 prints as 5, and
  // 4294967295 as -1.
  return "hole_plug-" + stepId +
         FormatString("-number_%d-since_%d.slm", index, static_cast<int>(static_cast<std::uint32_t>(stamp)));
}

// Returns a stamp under which none of the `count` plug names, nor their hull names, exists in
// `dir`. `last` is shared by all directories and steps of the process, and the lock is held
// through the file checks so that two callers can't settle on the same stamp.
std::int64_t TakePlugStamp(const std::string& dir, const std::string& stepId, std::size_t count) {
  static std::mutex mutex;
  static std::int64_t last = 0;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::lock_guard<std::mutex> lock(mutex);
  // The plugs' names change from run to run, so no later run writes what a
  // killed one was writing: its temporaries (plugs and their hulls) go here.
  AtomicFile::RemoveStaleTemporariesOf(dir, "hole_plug-" + stepId + "-number_", ".slm");
  // The clock was read before the lock and may lag behind `last`; with both at 1000 the result is
  // 1001.
  std::int64_t stamp = std::max(now, last + 1);
  // Names are compared as printed (low 32 bits), so a stamp whose files an
  // earlier run left behind is skipped as well.
  const auto taken = [&](std::int64_t s) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = JoinPath(dir, PlugFileName(stepId, static_cast<int>(i), s));
      if (FileExists(path) || FileExists(HullPathOf(path))) return true;
    }
    return false;
  };
  while (taken(stamp)) ++stamp;
  // Stored before any plug is written, so the next caller moves on even though no file shows this
  // stamp yet.
  last = stamp;
  return stamp;
}

// Moves the middle of the bounding box, not the mean of the vertices, to the origin: a column
// running from 2 to 10 has centre 6 and ends up running from -4 to 4.
void CenterPlugMesh(Eigen::MatrixXd& V) {
  // maxCoeff and minCoeff need at least one coefficient.
  if (V.rows() == 0 || V.cols() == 0) return;
  for (Eigen::Index j = 0; j < V.cols(); ++j) {
    const double centre = (V.col(j).maxCoeff() + V.col(j).minCoeff()) / 2;
    V.col(j).array() -= centre;
  }
}

vtx::VtxErrorPtr ReserveHolePlugModelInfo(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                          const std::string& hullPath, nlohmann::json& attributes) {
  const int status = ReadModelParameter(V, F, hullPath, attributes);
  // Only negative codes count as errors.
  if (status < 0) {
    const std::string text = FormatString("[Hole] Hole reserve hole plug model info error: %s", hullPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(status, text);
  }
  return nullptr;
}

model_ops::Status HolePunchHandle::SavePunchResult(std::vector<Eigen::MatrixXd>& plugVs,
                                                   const std::vector<Eigen::MatrixXi>& plugFs) {
  if (plugVs.empty()) return model_ops::kOk;
  // A plug without both vertices and faces is left out.
  const std::size_t count = std::min(plugVs.size(), plugFs.size());
  const std::int64_t stamp = TakePlugStamp(request->path, request->stepId, count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = PlugFileName(request->stepId, static_cast<int>(i), stamp);
    const std::string path = JoinPath(request->path, name);
    // Changes the caller's vertices, and comes before both the write and the attribute reading so
    // that the two see the same coordinates.
    CenterPlugMesh(plugVs[i]);
    const int status = model_ops::WriteSolidModelFile(path, plugVs[i], plugFs[i], 1, 6, 22);
    if (status != 0) {
      vx_logger::LogError(FormatString("write plug file: %s error, return code: %d", name.c_str(), status));
      // Plugs written before the failure keep their files and their entries in outHolePlugs.
      return static_cast<model_ops::Status>(status);
    }
    vx_logger::LogInfo(FormatString("write plug file: %s success", name.c_str()));
    const std::string hullPath = HullPathOf(path);
    nlohmann::json attributes;
    ReserveHolePlugModelInfo(plugVs[i], plugFs[i], hullPath, attributes);
    // An existing array is kept, so a further call appends to it.
    if (!outHolePlugs.is_array()) outHolePlugs = nlohmann::json::array();
    outHolePlugs.push_back({{"modelAttrDto", attributes},
                            {"outModelFileName", name},
                            {"outHullFileName", FileNameOf(hullPath)}});
  }
  return model_ops::kOk;
}

vtx::VtxErrorPtr HolePunchHandle::UpdateModelsInfo(const Eigen::MatrixXd& V, const Eigen::MatrixXi& F,
                                                   const std::string& outPath) {
  // outHullFileName must be set by now; outPath serves only the error text.
  const std::string hullPath = JoinPath(request->path, outHullFileName);
  const int status = ReadModelParameter(V, F, hullPath, modelAttrDto);
  if (status < 0) {
    const std::string text = FormatString("[Hole] Hole update models info error: %s", outPath.c_str());
    vx_logger::LogError(text);
    return std::make_shared<vtx::VtxError>(status, text);
  }
  return nullptr;
}

nlohmann::json HolePunchHandle::MakeResultJson() const {
  // Starting from an explicit array makes an empty outMatrix come out as [] and not null.
  nlohmann::json matrix = nlohmann::json::array();
  for (double v : outMatrix) matrix.push_back(v);
  return {{"logPath", logFileName},     {"modelAttrDto", modelAttrDto},       {"outFileName", outFileName},
          {"outHolePlugs", outHolePlugs}, {"outHullFileName", outHullFileName}, {"outMatrix", matrix}};
}
