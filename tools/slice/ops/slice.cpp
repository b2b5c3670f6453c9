#include "tools/slice/ops/slice.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/core_settings.h"
#include "core/base/matrix4.h"
#include "core/base/singleton.h"
#include "core/io/atomic_file.h"
#include "core/io/glb_file_handler.h"
#include "core/io/mesh_weld.h"
#include "core/io/wide_path.h"
#include "framework/file_utils.h"
#include "framework/tool_logger.h"
#include "libs/jobres/jobres_settings.h"
#include "libs/jobres/u_archive.h"
#include "printing/strut/strut.h"
#include "tools/model_ops/status.h"
#include "tools/slice/ops/build_script_edit.h"
#include "tools/slice/ops/slice_handler.h"
#include "tools/slice/ops/stream_silence.h"

namespace fs = std::filesystem;

namespace {

// One connected shell of a mesh: faces joined through shared corners.
// Heights are single precision, as the slicer sees them.
struct ShellExtent {
  core::BoundingBox box;
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  size_t faces = 0;
};

// The shells of `mesh`, numbered by their smallest face.
std::vector<ShellExtent> ShellExtents(const core::Mesh& mesh) {
  const auto& vertices = mesh.GetVertices();
  const auto& corners = mesh.GetFaces();
  std::vector<int32_t> parent(vertices.size());
  for (size_t v = 0; v < parent.size(); ++v) parent[v] = static_cast<int32_t>(v);
  auto find = [&](int32_t v) {
    while (parent[static_cast<size_t>(v)] != v) {
      int32_t& up = parent[static_cast<size_t>(v)];
      up = parent[static_cast<size_t>(up)];
      v = up;
    }
    return v;
  };
  const size_t faceCount = corners.size() / 3;
  auto valid = [&](size_t f) {
    for (int k = 0; k < 3; ++k)
      if (corners[3 * f + static_cast<size_t>(k)] < 0 ||
          static_cast<size_t>(corners[3 * f + static_cast<size_t>(k)]) >= vertices.size())
        return false;
    return true;
  };
  for (size_t f = 0; f < faceCount; ++f) {
    if (!valid(f)) continue;
    for (int k = 1; k < 3; ++k) {
      const int32_t a = find(corners[3 * f]), b = find(corners[3 * f + static_cast<size_t>(k)]);
      if (a != b) parent[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
  }
  std::vector<int32_t> shellOf(vertices.size(), -1);
  std::vector<ShellExtent> shells;
  for (size_t f = 0; f < faceCount; ++f) {
    if (!valid(f)) continue;
    int32_t& id = shellOf[static_cast<size_t>(find(corners[3 * f]))];
    if (id < 0) {
      id = static_cast<int32_t>(shells.size());
      shells.emplace_back();
    }
    ShellExtent& s = shells[static_cast<size_t>(id)];
    ++s.faces;
    for (int k = 0; k < 3; ++k) {
      const auto& p = vertices[static_cast<size_t>(corners[3 * f + static_cast<size_t>(k)])];
      const double z = static_cast<double>(static_cast<float>(p.z));
      s.low = std::min(s.low, z);
      s.high = std::max(s.high, z);
      s.box.Grow(p);
    }
  }
  return shells;
}

const char* const kMachine = "MACHINE SETTINGS";

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

vtx::VtxErrorPtr Fail(int code, const std::string& message, spdlog::level::level_enum level = spdlog::level::err) {
  vx_logger::Log(level, message);
  return std::make_shared<vtx::VtxError>(code, message);
}

bool WholeText(const std::string& text, bool (*parse)(const char*, char**)) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const bool ok = parse(text.c_str(), &end);
  return ok && errno == 0 && end == text.c_str() + text.size();
}

bool IsInteger(const std::string& text) {
  return WholeText(text, [](const char* s, char** end) {
    const long v = std::strtol(s, end, 10);
    return v >= INT32_MIN && v <= INT32_MAX;
  });
}

bool IsReal(const std::string& text) {
  return WholeText(text, [](const char* s, char** end) { return std::isfinite(std::strtod(s, end)); });
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The run's work folder: made new under a random name (mkdtemp: mode 0700,
// never a name that existed) and held open from then on. Every file in it is
// reached through the descriptor, named "/proc/self/fd/<fd>/..." so that the
// libraries that take paths (the archive and image writers, the package
// reader) go through it as well: a folder or link put in its place under its
// name in the output folder is never written to. Removed whatever the outcome.
class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    jobres::SetWorkFolder(std::string());
    if (fd_ < 0) return;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
    }
    // The name goes only while it still names this folder: whatever was put
    // in its place is not ours to remove.
    struct stat named {}, held {};
    if (::lstat(name_.c_str(), &named) == 0 && ::fstat(fd_, &held) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::rmdir(name_.c_str());
    }
    ::close(fd_);
  }

  // Makes the folder in `parent`; false with `why` set when it cannot be made
  // or reached through its descriptor.
  bool Make(const std::string& parent, std::string& why) {
    std::string pattern = parent + "/" + kWorkFolderPrefix + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      why = "cannot create a work folder in " + parent + ": " + std::strerror(errno);
      return false;
    }
    name_ = pattern;
    fd_ = ::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat held {};
    // What mkdtemp made is a folder of this user that nobody else may enter;
    // anything else under its name was put there by someone else.
    if (fd_ < 0 || ::fstat(fd_, &held) != 0 || !S_ISDIR(held.st_mode) || held.st_uid != ::geteuid() ||
        (held.st_mode & 0077) != 0) {
      why = "the work folder " + name_ + " was replaced as it was made";
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
    struct stat reached {};
    if (::stat(path_.c_str(), &reached) != 0 || reached.st_dev != held.st_dev || reached.st_ino != held.st_ino) {
      why = "the work folder " + name_ + " cannot be reached through its descriptor (no /proc)";
      ::rmdir(name_.c_str());
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  // The folder through its descriptor.
  const std::string& Path() const { return path_; }
  // Its name in the output folder (for the log only).
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string path_;
  int fd_ = -1;
};

// adapt x own as 16 values, column by column (own applied first); an empty
// own matrix is the identity.
std::vector<double> PlacedBy(const std::vector<double>& adapt, const params::MatrixRows& own) {
  const std::vector<double> ownFlat = FlatMatrix16(own);
  const core::_Matrix4<double> product = core::_Matrix4<double>(adapt.data()) * core::_Matrix4<double>(ownFlat.data());
  return std::vector<double>(product.m, product.m + 16);
}

std::shared_ptr<core::Mesh> NonEmptyOrNull(const std::shared_ptr<core::Mesh>& mesh) {
  return mesh && mesh->GetFaceCount() > 0 ? mesh : nullptr;
}

// Reads a part with the welding default of the readers (vertices closer
// than 0.1 x the part's shortest edge become one) and logs what the weld did
// beyond joining repeated corners: distinct points it fused, and the faces
// that then repeat others. A shell stored twice, or a copy moved by less than
// the tolerance, welds into faces that all come twice; such a repeat is
// sliced once, since two coincident sheets meet four faces at every edge and
// the contour walk cannot tell their sides apart. False when the file cannot
// be read.
bool ReadWeldedModel(const std::string& path, core::Mesh& mesh, unsigned index, const std::string& name) {
  FileOptions options;
  const bool weld = options.weldVertices;
  options.weldVertices = false;
  if (!core::GLBFileHandler().Read(Utf8ToWidePath(path.c_str()), mesh, options)) return false;
  if (!weld) return true;
  auto distinctPoints = [&mesh]() {
    std::vector<std::array<double, 3>> points;
    points.reserve(mesh.GetVertices().size());
    for (const auto& v : mesh.GetVertices()) points.push_back({v.x, v.y, v.z});
    std::sort(points.begin(), points.end());
    return static_cast<size_t>(std::unique(points.begin(), points.end()) - points.begin());
  };
  const size_t pointsBefore = distinctPoints();
  const size_t facesBefore = mesh.GetFaceCount();
  core::WeldVertices(mesh, core::ReaderWeld(options.weldByHash));
  const size_t fused = pointsBefore - std::min(pointsBefore, static_cast<size_t>(mesh.GetVertexCount()));
  // A repeat has the same corners in the same turn; a face and its reverse
  // are left to the slicer, which drops such pairs.
  std::vector<std::pair<std::array<int32_t, 3>, int32_t>> keyed;
  const auto& faces = mesh.GetFaces();
  for (size_t f = 0; f < mesh.GetFaceCount(); ++f) {
    std::array<int32_t, 3> c{faces[3 * f], faces[3 * f + 1], faces[3 * f + 2]};
    std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
    keyed.push_back({c, static_cast<int32_t>(f)});
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<int32_t> repeats;
  for (size_t k = 1; k < keyed.size(); ++k)
    if (keyed[k].first == keyed[k - 1].first) repeats.push_back(keyed[k].second);
  if (!repeats.empty()) {
    std::sort(repeats.begin(), repeats.end());
    mesh.RemoveFaces(repeats, true);
  }
  if (fused > 0 || !repeats.empty()) {
    vx_logger::LogWarn(FormatString(
        "[Slice] Model [%u] (%s): the reader's weld (vertices closer than 0.1 x the shortest edge become one) fused "
        "%zu distinct points and removed %zu collapsed faces; %zu of its %zu faces then repeat others (a shell "
        "stored twice, or a copy moved by less than the weld's reach) and are sliced once",
        index, name.c_str(), fused, facesBefore - std::min(facesBefore, mesh.GetFaceCount() + repeats.size()),
        repeats.size(), facesBefore));
  }
  return true;
}

}  // namespace

Slice::Slice() = default;

vtx::VtxErrorPtr Slice::Init(const std::string& mode, const std::string& argument) {
  RequestUnpackers<params::slice::SlicerParams> unpackers{LoadSliceParamsFromProto, LoadSliceParamsFromJson};
  if (vtx::VtxErrorPtr error = ParseInput(mode, argument, unpackers)) return error;
  core::SetGpuEnabled(false);
  core::SetCpuRenderMode(3);
  return nullptr;
}

std::vector<double> Slice::WithMargins(std::vector<double> matrix16) const {
  matrix16[12] += parameters->rightMargin;
  matrix16[13] += parameters->behindMargin;
  return matrix16;
}

vtx::VtxErrorPtr Slice::ReadSupportMeshes(const std::string& path, const std::vector<double>& matrix16,
                                          core::Mesh& target, unsigned index) {
  std::error_code ec;
  // Only a regular file can hold a mesh; a folder counts as missing.
  if (path.empty() || !fs::is_regular_file(path, ec))
    return Fail(model_ops::kSliceSupportMissing, FormatString("[Slice] Support model [%u] not exists", index),
                spdlog::level::warn);
  fileOptions.weldVertices = false;
  if (!core::GLBFileHandler().Read(Utf8ToWidePath(path.c_str()), target, fileOptions))
    return Fail(model_ops::kStreamError, FormatString("[Slice] Support model [%u] read failed", index));
  target.ComputeFaceNormals(false, false);
  const std::vector<double> placed = WithMargins(matrix16);
  target.Transform(core::_Matrix4<double>(placed.data()));
  vx_logger::LogInfo("[Slice] init support mesh");
  return nullptr;
}

vtx::VtxErrorPtr Slice::GenerateStrutModel(const std::string& description, const std::vector<double>& matrix16,
                                           core::Mesh& target) {
  if (description.empty()) return Fail(model_ops::kStreamError, "[Slice] No strut in this mesh", spdlog::level::info);
  vx_logger::LogInfo("[Slice] Generate strut model");
  // The margins go on a copy: the caller's matrix stays as given.
  const std::vector<double> placed = WithMargins(matrix16);
  vtx::strut::Strut::StrutMeshList struts;
  if (vtx::VtxErrorPtr error = RunStrut(description, struts)) {
    vx_logger::LogWarn(error->message);
    return error;
  }
  vx_logger::LogInfo("[Slice] Trans to");
  if (struts.size() != 1) vx_logger::LogWarn("[Slice] Model have more than one different struts");
  for (const auto& strut : struts) {
    if (vtx::VtxErrorPtr error = StrutToCoreMesh(*strut, target)) {
      vx_logger::LogWarn(error->message);
      return error;
    }
  }
  target.Transform(core::_Matrix4<double>(placed.data()));
  return nullptr;
}

vtx::VtxErrorPtr Slice::ReadSupportsAndShells() {
  const auto& parts = parameters->parts;
  supports.assign(parts.size(), nullptr);
  bases.assign(parts.size(), nullptr);
  if (const auto& common = parameters->supports) {
    vx_logger::LogInfo("[Slice] Support/base only one");
    auto support = std::make_shared<core::Mesh>();
    auto base = std::make_shared<core::Mesh>();
    if (auto e = ReadSupportMeshes(common->supportPath, FlatMatrix16(common->supportMatrix), *support, 0)) return e;
    if (auto e = ReadSupportMeshes(common->basePath, FlatMatrix16(common->baseMatrix), *base, 0)) return e;
    if (!common->shellPath.empty()) {
      core::Mesh shell;
      if (auto e = ReadSupportMeshes(common->shellPath, FlatMatrix16(common->shellMatrix), shell, 0)) return e;
      support->Append(shell);
    }
    if (!parts.empty()) {
      supports[0] = NonEmptyOrNull(support);
      bases[0] = NonEmptyOrNull(base);
    }
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const params::PartInfo& part = *parts[i];
    const unsigned index = static_cast<unsigned>(i);
    // A part's support, base and shell stand where `place` puts them: at the
    // part's adapt matrix times their own (theirs applied first). `support`
    // writes its meshes on the platform, so their own matrix is the inverse
    // of the adapt matrix they were grown under.
    const std::vector<double> adapt = FlatMatrix16(part.adaptMatrix4);
    if (!part.supportPath.empty()) {
      auto support = std::make_shared<core::Mesh>();
      if (auto e = ReadSupportMeshes(part.supportPath, PlacedBy(adapt, part.supportMatrix), *support, index)) return e;
      if (supports[i]) supports[i]->Append(*support); else supports[i] = support;
    }
    if (!part.basePath.empty()) {
      auto base = std::make_shared<core::Mesh>();
      if (auto e = ReadSupportMeshes(part.basePath, PlacedBy(adapt, part.baseMatrix), *base, index)) return e;
      if (bases[i]) bases[i]->Append(*base); else bases[i] = base;
    }
    if (!part.shellPath.empty()) {
      // A shell is printed as support of its part.
      core::Mesh shell;
      if (auto e = ReadSupportMeshes(part.shellPath, PlacedBy(adapt, part.shellMatrix), shell, index)) return e;
      if (!supports[i]) supports[i] = std::make_shared<core::Mesh>();
      supports[i]->Append(shell);
    }
    core::Mesh strutMesh;
    if (GenerateStrutModel(part.strutPath, adapt, strutMesh)) {
      vx_logger::LogWarn(FormatString("[Slice] Support strut model [%u] not merged", index));
    } else if (strutMesh.GetFaceCount() > 0) {
      // Struts belong to the part itself.
      models[i]->Append(strutMesh);
    }
    supports[i] = NonEmptyOrNull(supports[i]);
    bases[i] = NonEmptyOrNull(bases[i]);
  }
  return nullptr;
}

vtx::VtxErrorPtr Slice::CheckPlacedParts() {
  // The slicer leaves out a part beyond the platform and slices the rest, and
  // the image clips a support or base beyond it: a job that silently lacks a
  // part, or what holds one, would be printed as if complete.
  bool outside = false;
  auto partName = [this](size_t i) {
    return i < parameters->parts.size() ? parameters->parts[i]->partName : std::string();
  };
  for (size_t i = 0; i < models.size(); ++i) {
    bool out = false;
    if (slicer.Slicer(models[i].get(), out) && out) {
      vx_logger::LogError(FormatString("[Slice] Model [%u] (%s) lies outside the platform", static_cast<unsigned>(i),
                                       partName(i).c_str()));
      outside = true;
    }
  }
  for (size_t i = 0; i < models.size(); ++i) {
    for (const auto& [mesh, kind] : {std::pair{supports[i].get(), "support"}, {bases[i].get(), "base"}}) {
      bool out = false;
      if (!mesh || !slicer.Slicer(mesh, out) || !out) continue;
      const core::BoundingBox box = mesh->GetBoundingBox();
      vx_logger::LogError(FormatString("[Slice] The %s of model [%u] (%s) lies outside the platform: it spans "
                                       "x %.3f to %.3f, y %.3f to %.3f, z %.3f to %.3f mm",
                                       kind, static_cast<unsigned>(i), partName(i).c_str(), box.min.x, box.max.x,
                                       box.min.y, box.max.y, box.min.z, box.max.z));
      outside = true;
    }
  }
  if (outside) return Fail(model_ops::kSliceFailed, "[Slice] Models, supports or bases out of platform");
  // Heights as the slicer sees them (single precision).
  auto lowest = [](const core::Mesh& mesh) {
    double z = std::numeric_limits<double>::infinity();
    for (const auto& v : mesh.GetVertices()) z = std::min(z, static_cast<double>(static_cast<float>(v.z)));
    return z;
  };
  auto highest = [](const core::Mesh& mesh) {
    double z = -std::numeric_limits<double>::infinity();
    for (const auto& v : mesh.GetVertices()) z = std::max(z, static_cast<double>(static_cast<float>(v.z)));
    return z;
  };
  // The layer count follows from the highest point and the thickness; it is
  // checked before the slicer sizes anything per layer.
  double top = 0.0;
  double bottom = std::numeric_limits<double>::infinity();
  for (const auto* list : {&models, &supports, &bases})
    for (const auto& m : *list)
      if (m) {
        top = std::max(top, highest(*m));
        bottom = std::min(bottom, lowest(*m));
      }
  // A job whose first layers are blank would print nothing the part can
  // rest on: the lowest point of the job (part, support or base) must be cut
  // by the first layer plane, at half a layer above the platform.
  const double thickness = slicer.Settings().layerThicknessD;
  const double firstPlane = 0.5 * thickness;
  if (bottom >= firstPlane) {
    vx_logger::LogError(FormatString("[Slice] The job starts %.4f mm above the platform: its first layers (below "
                                     "%.4f mm) would be blank; a part needs a support or base down to the platform",
                                     bottom, firstPlane));
    return Fail(model_ops::kSliceFailed, "[Slice] Parts float above the platform");
  }
  // Each connected shell of a part on its own: one whose lowest point lies
  // above the first layer plane must stand on something within a layer
  // under it (another shell of any part, a support or a base) that reaches
  // the platform, itself or through what it stands on. A shell meets one
  // below when their boxes overlap across and the lower one spans the upper
  // one's lowest point or reaches within a layer under it.
  struct Holder {
    core::BoundingBox box;
    double low = 0.0, high = 0.0;
    bool grounded = false;
    int part = -1;  // -1: a support or base
    int shell = 0;
    size_t faces = 0;
  };
  auto meets = [thickness](const Holder& below, const Holder& h) {
    return &below != &h && below.box.min.x <= h.box.max.x && h.box.min.x <= below.box.max.x &&
           below.box.min.y <= h.box.max.y && h.box.min.y <= below.box.max.y && below.high >= h.low - thickness &&
           below.low <= h.low;
  };
  std::vector<Holder> holders;
  for (size_t i = 0; i < models.size(); ++i) {
    const std::vector<ShellExtent> shells = ShellExtents(*models[i]);
    for (size_t k = 0; k < shells.size(); ++k)
      holders.push_back({shells[k].box, shells[k].low, shells[k].high, shells[k].low < firstPlane,
                         static_cast<int>(i), static_cast<int>(k), shells[k].faces});
  }
  for (const auto* list : {&supports, &bases})
    for (const auto& m : *list)
      if (m && m->GetFaceCount() > 0) {
        Holder h{m->GetBoundingBox(), lowest(*m), highest(*m), false};
        h.grounded = h.low < firstPlane;
        holders.push_back(h);
      }
  // From the lowest up, so that one pass settles all but ties of height.
  std::vector<size_t> order(holders.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return holders[a].low < holders[b].low; });
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t k : order) {
      Holder& h = holders[k];
      if (h.grounded) continue;
      for (const Holder& g : holders)
        if (g.grounded && meets(g, h)) {
          h.grounded = grew = true;
          break;
        }
    }
  }
  bool floating = false;
  for (const Holder& h : holders) {
    if (h.part < 0 || h.grounded) continue;
    const size_t i = static_cast<size_t>(h.part);
    vx_logger::LogError(FormatString("[Slice] Model [%u] (%s): its shell %d (%zu faces) floats %.4f mm above the "
                                     "platform with nothing under it within a layer (the platform, another shell, a "
                                     "support or a base): the layers below it would print nothing that holds it",
                                     static_cast<unsigned>(i), partName(i).c_str(), h.shell, h.faces, h.low));
    floating = true;
  }
  if (floating) return Fail(model_ops::kSliceFailed, "[Slice] Parts float above the platform");
  const std::string tooMany = slicer.CheckLayerCount(top);
  if (!tooMany.empty()) {
    vx_logger::LogError("[Slice] " + tooMany);
    return Fail(model_ops::kSliceSetParameterFailed, "[Slice] mesh slice set parameter error.");
  }
  return nullptr;
}

bool Slice::CheckImageCount() {
  unpackedFileCount = 0;
  int p1Images = 0;
  const std::string p1Suffix = "_P1." + imageFormat;
  for (const auto& entry : fs::directory_iterator(sliceFilesDir)) {
    ++unpackedFileCount;
    const std::string name = entry.path().filename().string();
    if (name.size() > p1Suffix.size() && name.compare(name.size() - p1Suffix.size(), p1Suffix.size(), p1Suffix) == 0)
      ++p1Images;
  }
  std::ifstream script(sliceFilesDir + "/buildscript.ini");
  if (!script.is_open()) {
    vx_logger::LogError("[Slice] buildscript.ini missing from the slice job");
    return false;
  }
  int layers = 0;
  for (std::string line; std::getline(script, line);)
    if (!get_line_field(line, ",", 2).empty()) ++layers;
  vx_logger::LogInfo(FormatString("[Slice] Layers written: %d, P1 images unpacked: %d, files: %d", layers, p1Images,
                                  unpackedFileCount));
  if (p1Images == 0) {
    vx_logger::LogError("[Slice] the slice job holds no layer image");
    return false;
  }
  return layers == p1Images && layers <= slicer.LayerCount();
}

vtx::VtxErrorPtr Slice::AlgGo() {
  const auto totalStart = std::chrono::steady_clock::now();
  vtx::VtxErrorPtr error = Run();
  sliceTotalTime = ElapsedMs(totalStart);
  return error;
}

vtx::VtxErrorPtr Slice::Run() {
  const params::slice::SlicerParams& p = *parameters;
  // Only modes 0 and 1 name a set of layer images; any other value would be
  // written into the job as if a printer knew it.
  if (p.slicingFigureMode > 1)
    return Fail(
        model_ops::kIllegalInput,
        FormatString("[Slice] slicingFigureMode %u unknown: 0 (P0, P2, P4) or 1 (P1, P2, P4)", p.slicingFigureMode));
  if (!WriteSlicerConfigsToIni(*this))
    return Fail(model_ops::kSliceSetParameterFailed, "[Slice] mesh slice set parameter error.");
  const std::string invalid = slicer.ValidateSettings();
  if (!invalid.empty()) {
    vx_logger::LogError("[Slice] " + invalid);
    return Fail(model_ops::kSliceSetParameterFailed, "[Slice] mesh slice set parameter error.");
  }
  std::error_code ec;
  if (p.techBagPath.empty() || !fs::exists(p.techBagPath, ec))
    return Fail(model_ops::kStreamError, "[Slice] tech bag path not exist.");
  if (!fs::is_directory(request->path, ec)) return Fail(model_ops::kStreamError, "[Slice] output path not exist.");

  const printing::SlicerConfig& settings = slicer.Settings();
  imageFormat = settings.rawFormat ? "vxi" : (settings.webpFormat ? "webp" : "png");
  jobName = request->processCode + "-" + request->stepId;
  const fs::path root(request->path);
  sliceFileName = jobName + ".slt";
  sliceFilePath = (root / sliceFileName).string();
  previewFileName = jobName + "-preview.zip";
  previewZipPath = (root / previewFileName).string();
  previewImageRelative = jobName + "/previewImage";
  previewImageDir = (root / previewImageRelative).string();
  // Every work file lives in one hidden folder of the output folder, tagged
  // with this process: removed on every way out of the run, and by a later run
  // when a killed run left it.
  RemoveStaleWorkFolders(request->path);
  // A folder swapped away between its making and its opening is left to
  // whoever took it; the run tries a new name a few times.
  WorkFolder workFolder;
  std::string why;
  bool made = false;
  for (int attempt = 0; attempt < 4 && !made; ++attempt) {
    made = workFolder.Make(request->path, why);
    if (!made) vx_logger::LogWarn("[Slice] " + why);
  }
  if (!made) return Fail(model_ops::kStreamError, "[Slice] no work folder could be made and held in " + request->path);
  vx_logger::LogInfo("[Slice] work folder " + workFolder.Name() + ", named " + workFolder.Path() +
                     " in this log (through its descriptor)");
  const fs::path work(workFolder.Path());
  workDir = work.string();
  jobres::SetWorkFolder(workDir);
  sliceFilesDir = (work / (jobName + "-unzip")).string();
  engineArchivePath = (work / (jobName + "-engine.zip")).string();
  workPackagePath = (work / sliceFileName).string();
  workPreviewZipPath = (work / previewFileName).string();
  workPreviewImageDir = (work / "previewImage").string();

  // Models.
  auto start = std::chrono::steady_clock::now();
  models.clear();
  for (size_t i = 0; i < p.parts.size(); ++i) {
    auto mesh = std::make_shared<core::Mesh>();
    if (!ReadWeldedModel(p.parts[i]->inFilePath, *mesh, static_cast<unsigned>(i), p.parts[i]->partName))
      return Fail(model_ops::kStreamError, FormatString("[Slice] Model [%u] read failed", static_cast<unsigned>(i)));
    mesh->ComputeFaceNormals(false, false);
    const std::vector<double> placed = WithMargins(FlatMatrix16(p.parts[i]->adaptMatrix4));
    mesh->Transform(core::_Matrix4<double>(placed.data()));
    models.push_back(mesh);
  }
  if (models.empty()) return Fail(model_ops::kSliceFailed, "[Slice] No model to slice");
  if (vtx::VtxErrorPtr e = ReadSupportsAndShells()) return e;
  readTime = ElapsedMs(start);
  if (vtx::VtxErrorPtr e = CheckPlacedParts()) return e;

  // Slicing into the engine's archive, then unpacking it.
  start = std::chrono::steady_clock::now();
  std::vector<core::Mesh*> modelList;
  for (auto& m : models) modelList.push_back(m.get());
  std::vector<core::Mesh*> baseList;
  bool anySupport = false, anyBase = false;
  for (size_t i = 0; i < models.size(); ++i) {
    anySupport = anySupport || supports[i];
    anyBase = anyBase || bases[i];
    baseList.push_back(bases[i].get());
  }
  archivePassphrase = slicer.ArchivePassphrase();
  const bool sliced = slicer.Slice(Utf8ToWidePath(engineArchivePath.c_str()), modelList,
                                   anySupport ? &supports : nullptr, anyBase ? &baseList : nullptr, true);
  sliceTime = ElapsedMs(start);
  // The slicer writes its causes (a layer not added to the archive, a mesh it
  // refuses) to the core log; the tool log names what is missing.
  if (!sliced && !slicer.Refusal().empty())
    return Fail(model_ops::kSliceFailed, "[Slice] Mesh slicer refused the job: " + slicer.Refusal());
  if (!sliced)
    return Fail(model_ops::kSliceFailed, "[Slice] Mesh slicer failed: the slice archive " + engineArchivePath +
                          " was not written (the cause is in the core log)");
  fs::remove_all(sliceFilesDir, ec);
  std::atomic<int> cancel{0};
  const std::string& passphrase = archivePassphrase;
  if (!fs::create_directories(sliceFilesDir, ec) ||
      !UArchive::extractFileToDir(engineArchivePath, sliceFilesDir, cancel, passphrase, {}))
    return Fail(model_ops::kSliceUncompressFailed, "[Slice] Uncompress slice file failed");
  fs::remove(engineArchivePath, ec);
  if (!CheckImageCount())
    return Fail(model_ops::kSliceFileCountInvalid, "[Slice] Image count of the slice job invalid");

  // Post-processing; its diagnostics go to the log as one line.
  std::string notes;
  const vtx::VtxErrorPtr processed = sliceHandler::Process(*this, &notes);
  if (processed) {
    vx_logger::LogError("[Slice] slice post processing failed");
    return processed;
  }
  vx_logger::Logf(spdlog::level::info, "[Slice] Post processing output: {}", notes);
  return PublishOutputs();
}

vtx::VtxErrorPtr Slice::PublishOutputs() {
  // Every place is checked before anything moves: a folder where a file goes,
  // or a file where the preview folder goes, fails the run with none of its
  // files left behind.
  std::error_code ec;
  const auto freeFor = [](const fs::path& path, bool folder) {
    std::error_code statusError;
    const fs::file_status status = fs::symlink_status(path, statusError);
    if (!fs::exists(status)) return true;
    return folder ? fs::is_directory(status) : fs::is_regular_file(status);
  };
  std::vector<std::pair<fs::path, fs::path>> previews;
  for (auto it = fs::directory_iterator(workPreviewImageDir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    previews.emplace_back(it->path(), fs::path(previewImageDir) / it->path().filename());
  }
  if (ec) return Fail(model_ops::kSliceRecompressFailed, "[Slice] cannot list the preview pictures: " + ec.message());
  std::sort(previews.begin(), previews.end());
  const auto blocked = [&](const fs::path& path, bool folder) {
    return Fail(model_ops::kSliceRecompressFailed,
                "[Slice] " + path.string() + " is in the way of the job's " + (folder ? "folder" : "file"));
  };
  if (!freeFor(sliceFilePath, false)) return blocked(sliceFilePath, false);
  if (!freeFor(previewZipPath, false)) return blocked(previewZipPath, false);
  if (!freeFor(fs::path(previewImageDir).parent_path(), true)) return blocked(fs::path(previewImageDir).parent_path(), true);
  if (!freeFor(previewImageDir, true)) return blocked(previewImageDir, true);
  for (const auto& preview : previews) {
    if (!freeFor(preview.second, false)) return blocked(preview.second, false);
  }
  // The job folder and its preview folder, where missing, are made for this
  // run's files: a run that fails after this point takes them away again.
  const fs::path jobFolder = fs::path(previewImageDir).parent_path();
  const auto status = [](const fs::path& path) {
    std::error_code statusError;
    return fs::symlink_status(path, statusError);
  };
  const bool madeJobFolder = !fs::exists(status(jobFolder));
  const bool madePreviewFolder = !fs::exists(status(previewImageDir));
  fs::create_directories(previewImageDir, ec);
  if (madeJobFolder && fs::is_directory(status(jobFolder))) run_outputs::NoteMadeFolder(jobFolder.string());
  if (madePreviewFolder && fs::is_directory(status(previewImageDir))) run_outputs::NoteMadeFolder(previewImageDir);
  if (ec)
    return Fail(model_ops::kSliceRecompressFailed,
                "[Slice] cannot create the preview folder " + previewImageDir + ": " + ec.message());
  // Published with the run's other files at its end; the package, which the
  // result names, after the pictures.
  for (const auto& preview : previews) {
    if (!AtomicFile::Adopt(preview.first.string(), preview.second.string()))
      return Fail(model_ops::kSliceRecompressFailed,
                  "[Slice] cannot move the preview picture " + preview.second.string() + " into place");
  }
  if (!AtomicFile::Adopt(workPreviewZipPath, previewZipPath))
    return Fail(model_ops::kSliceRecompressFailed, "[Slice] cannot move the preview archive into place");
  if (!AtomicFile::Adopt(workPackagePath, sliceFilePath))
    return Fail(model_ops::kSliceRecompressFailed, "[Slice] cannot move the job package into place");
  return nullptr;
}

void RemoveStaleWorkFolders(const std::string& folder) {
  const std::string prefix = kWorkFolderPrefix;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>-<six random characters>", or "<pid>" as older runs named it.
    std::string digits = name.substr(prefix.size());
    const std::string::size_type dash = digits.find('-');
    if (dash != std::string::npos) {
      if (digits.size() - dash - 1 != 6) continue;
      digits.resize(dash);
    }
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    // Only a folder whose process is gone: a run in progress keeps its own.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
  }
}

bool WriteSlicerConfigsToIni(Slice& job) {
  const auto& entries = job.parameters->slicerConfigs;
  if (entries.empty()) {
    vx_logger::LogError("[Slice] slicerConfigs format error");
    return false;
  }
  std::shared_ptr<ConfigFileHandler> config = job.slicer.GetConfig();
  for (const auto& e : entries) {
    const char* key = e.key.c_str();
    const char* section = e.section.c_str();
    const std::string lower = Lower(e.value);
    if (lower == "true" || lower == "false") {
      config->SetBoolIn(key, lower == "true", section);
    } else if (IsInteger(e.value)) {
      config->SetIntIn(key, static_cast<int>(std::strtol(e.value.c_str(), nullptr, 10)), section);
    } else if (IsReal(e.value)) {
      config->SetString(key, e.value.c_str(), section);  // kept as written; read back as a real
    } else {
      config->SetString(key, e.value.c_str(), section);
    }
  }
  job.compressionLevel = config->GetInt("Compression level", kMachine, 9);
  // zlib knows levels 0 to 9; the engine's entry writer refuses any other.
  const int zlibLevel = std::clamp(job.compressionLevel, 0, 9);
  if (zlibLevel != job.compressionLevel) {
    vx_logger::LogWarn(FormatString("[Slice] Compression level %d taken as %d", job.compressionLevel, zlibLevel));
    config->SetIntIn("Compression level", zlibLevel, kMachine);
  }
  (void)config->GetDouble("Platform size x", kMachine, 0.0);
  (void)config->GetDouble("Platform size y", kMachine, 0.0);
  (void)config->GetDouble("Platform size z", kMachine, 0.0);
  job.slicer.SetConfig(*config);
  return true;
}

nlohmann::json WriteSliceStatisticsJson(const Slice& job) {
  nlohmann::json data;
  data["logPath"] = job.logFileName;
  data["stepId"] = job.request ? job.request->stepId : std::string();
  data["readTime"] = job.readTime;
  data["sliceTime"] = job.sliceTime;
  data["calcQIndexTime"] = job.calcQIndexTime;
  data["previewTime"] = job.previewTime;
  data["compressTime"] = job.compressTime;
  data["sliceTotalTime"] = job.sliceTotalTime;
  data["printEstimateTime"] = job.printEstimateTime / 1000;  // whole seconds, toward zero
  data["printEstimateMaterials"] = job.printEstimateMaterials;
  data["sliceFileName"] = job.sliceFileName;
  data["previewImageFilePath"] = job.previewImageRelative;
  data["previewFilePath"] = job.previewFileName;
  return data;
}

bool PostProcessFileCountCheck(const Slice& job) {
  int count = 0;
  for (auto it = fs::directory_iterator(job.sliceFilesDir); it != fs::directory_iterator(); ++it) ++count;
  vx_logger::LogInfo(FormatString("[Slice] After post-processing total file count[include pp]: %d", count));
  return count == job.unpackedFileCount + 1;
}
