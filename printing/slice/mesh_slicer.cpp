// The slicing run: merging, platform test, layer tables, layer writers,
// build script, statistics, previews and the archive.
#include "printing/slice/mesh_slicer.h"

#include <zip.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <sstream>

#include "core/base/core_settings.h"
#include "core/base/parallel.h"
#include "core/image/image.h"
#include "core/io/atomic_file.h"
#include "core/io/png_handler.h"
#include "core/io/wide_path.h"
#include "core/base/logger.h"
#include "ldni/voxel_object.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "core/base/singleton.h"
#include "core/geometry/winding_tree.h"
#include "printing/slice/fixed_memory_pool.h"
#include "printing/slice/layer_writer.h"
#include "printing/slice/material_density_table.h"
#include "printing/slice/preview_config.h"
#include "render/rasterizer.h"

namespace printing {

namespace {

const char* const kMachine = "MACHINE SETTINGS";
core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// The winding-number tree of every part with an open shell, over the faces
// the slicer cuts (in placed coordinates, after the layer table nudged them);
// null for the other parts, and no trees at all when every shell is closed.
std::vector<std::unique_ptr<model_ops::FastWindingNumberBVH>> BuildPartWindingTrees(
    const core::Mesh& model, const std::vector<size_t>& partFaceStarts, const std::vector<int>& openShells,
    const std::vector<bool>& faceMask) {
  std::vector<std::unique_ptr<model_ops::FastWindingNumberBVH>> trees;
  // The starts hold one entry more than there are parts: {0, 100, 250} means two parts, the second
  // with faces 100 to 249. An empty result makes the writers build contours without a winding
  // test.
  if (openShells.empty() || partFaceStarts.size() < 2) return trees;
  trees.resize(partFaceStarts.size() - 1);
  const auto& vertices = model.GetVertices();
  const auto& faces = model.GetFaces();
  for (size_t part = 0; part + 1 < partFaceStarts.size(); ++part) {
    // The end is clipped to the per-face shell list, so that a part boundary beyond it cannot
    // index past its end.
    const size_t first = partFaceStarts[part], end = std::min(partFaceStarts[part + 1], openShells.size());
    bool open = false;
    for (size_t f = first; f < end && !open; ++f) open = openShells[f] >= 0;
    if (!open) continue;
    // Renumbers the part's vertices from 0 in order of first use, because the tree gets a matrix
    // with this part's vertices only. Faces (7, 2, 9) and (9, 2, 4) give corners 0 1 2 and 2 1 3,
    // with used ending at 4.
    std::vector<int> local(vertices.size(), -1);
    std::vector<int> corners;
    int used = 0;
    for (size_t f = first; f < end; ++f) {
      // Faces masked out of the cut must stay out of the tree too, or the winding number would
      // describe another surface than the contours.
      if (!faceMask[f]) continue;
      for (int k = 0; k < 3; ++k) {
        const int v = faces[3 * f + static_cast<size_t>(k)];
        if (local[static_cast<size_t>(v)] < 0) local[static_cast<size_t>(v)] = used++;
        corners.push_back(local[static_cast<size_t>(v)]);
      }
    }
    Eigen::MatrixXd V(used, 3);
    for (size_t v = 0; v < local.size(); ++v)
      if (local[v] >= 0) V.row(local[v]) << vertices[v].x, vertices[v].y, vertices[v].z;
    Eigen::MatrixXi F(static_cast<Eigen::Index>(corners.size() / 3), 3);
    for (size_t i = 0; i < corners.size(); ++i)
      F(static_cast<Eigen::Index>(i / 3), static_cast<Eigen::Index>(i % 3)) = corners[i];
    trees[part] = std::make_unique<model_ops::FastWindingNumberBVH>();
    model_ops::BuildWindingTree(V, F, 2, *trees[part]);
    Log().Log("MeshSlicer::Slice", "part " + std::to_string(part) + " has an open shell: its " +
                                       std::to_string(F.rows()) + " faces decide its solid by their winding number");
  }
  return trees;
}

// Text form of a configuration without the archive passphrase line.
std::string ExportWithoutPassphrase(const ConfigFileHandler& config) {
  // Streams the whole configuration to text and copies it line by line, leaving out the one whose
  // key is the passphrase key. Lines without '=' such as section headers pass unchanged.
  std::ostringstream raw;
  raw << config;
  std::istringstream in(raw.str());
  std::string line, out;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      // Blanks are trimmed on both sides of the key, so indentation or a space before '=' does not
      // let the passphrase line through. An all-blank key gives npos, and its line is kept.
      size_t b = key.find_first_not_of(" \t");
      if (b != std::string::npos && key.substr(b) == kArchivePassphraseKey) continue;
    }
    out += line;
    out += '\n';
  }
  return out;
}
}  // namespace

// Takes the smaller of the system's available memory and what this process may still map under its
// address space limit. If neither can be read the result is the largest size_t, so callers must
// bound it by their own need.
size_t AvailableMemoryBytes() {
  size_t available = std::numeric_limits<size_t>::max();
  if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        available = static_cast<size_t>(kb) * 1024u;
        break;
      }
    std::fclose(f);
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size_t used = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      unsigned long long pages = 0;
      // The first field of statm is the total program size in pages, which is the quantity
      // RLIMIT_AS limits.
      if (std::fscanf(f, "%llu", &pages) == 1) used = static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
      std::fclose(f);
    }
    const size_t cap = static_cast<size_t>(limit.rlim_cur);
    // A limit of 8 GiB with 6 GiB mapped leaves at most 2 GiB. The comparison keeps the unsigned
    // subtraction from wrapping when usage has reached the limit.
    available = std::min(available, cap > used ? cap - used : 0);
  }
  return available;
}

// Drops the previous run's meshes, heights and previews. It must come before meshList_ is filled,
// since the run appends to that list. A rasterizer that fails to start is only logged and does not
// stop the run.
void MeshSlicer::Reset() {
  previewImages_.clear();
  meshList_.clear();
  layerHeights_.clear();
  layerCount_ = 0;
  auto& rasterizer = core::SingletonAllowOtherInstance<core::Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true))
    Log().Log("MeshSlicer::Slice", "rasterizer init failed");
  Log().Log("rasterizer inited in Mesh Slicer");
}

// Tests one entity's bounding box against the platform. True means "leave this part out" and comes
// only with outOfPlatform set; an unsupported type returns false and leaves outOfPlatform
// untouched.
bool MeshSlicer::Slicer(core::Entity* entity, bool& outOfPlatform) {
  const int type = entity ? entity->GetType() : 0;
  if (type != core::kEntityMesh && type != core::kEntityMeshInstance && type != core::kEntityVoxelObject) {
    Log().Log("MeshSlicer::Slicer", "invalid input type");
    return false;
  }
  core::BoundingBox box;
  if (type == core::kEntityMesh)
    box = static_cast<core::Mesh*>(entity)->GetBoundingBox();
  else if (type == core::kEntityMeshInstance)
    box = static_cast<core::MeshInstance*>(entity)->GetBoundingBox();
  else
    box = static_cast<core::VoxelObject*>(entity)->GetBoundingBox();
  const core::BoundingBox& p = settings_.platformBox;
  const bool inside = box.min.x >= p.min.x && box.min.y >= p.min.y && box.min.z >= p.min.z &&
                      box.max.x <= p.max.x && box.max.y <= p.max.y && box.max.z <= p.max.z;
  // A box touching the platform's faces counts as inside. With the check switched off, a part that
  // sticks out is kept like any other.
  if (!inside && settings_.checkOutOfPlatform) {
    outOfPlatform = true;
    return true;
  }
  outOfPlatform = false;
  return false;
}

// Splits the layers into overlapping groups that can be compensated independently. A group writes
// the layer below each later entry, so its last entry is only looked at; groups from 1 on also
// spend their first Z entries on warming up the run counters.
void MeshSlicer::BuildLayerGroups(int zCompensation) {
  layerGroups_.clear();
  const int L = layerCount_;
  const int Z = zCompensation;
  if (Z <= 0 || L <= 0) return;
  const int T = std::max(1, settings_.threads);
  // A stride of at least Z, which is positive here, also keeps the division below from meeting
  // zero when there are fewer layers than threads.
  const int o = std::max(L / T, Z);
  const int K = static_cast<int>(std::ceil(static_cast<float>(L) / static_cast<float>(o)));
  std::vector<int> g0;
  // Group 0 is cut at the layer count: the serial writer never names a layer
  // that does not exist.
  for (int i = 0; i <= Z && i < L; ++i) g0.push_back(i);
  layerGroups_.push_back(std::move(g0));
  // With L = 100, T = 4 and Z = 3, o is 25 and K is 4. Group 0 holds 0 to 3 and writes 0 to 2;
  // group 1 holds 0 to 28 and writes 3 to 27; group 2 holds 25 to 53 and writes 28 to 52. The
  // written ranges meet without gap or overlap.
  for (int i = 1; i <= K; ++i) {
    std::vector<int> g;
    const int start = (i - 1) * o;
    // The last group may run past the layer count, here to 103. The writer treats such entries as
    // blank layers, which gives the top layer an empty neighbour above it.
    for (int j = start; j <= start + o + Z; ++j) g.push_back(j);
    layerGroups_.push_back(std::move(g));
  }
}

// Merges the parts that pass the platform test into one mesh per set and slices those. supports
// and bases pair with models by index and may be shorter; a part left out takes its support and
// base with it.
bool MeshSlicer::Slice(const std::wstring& outputPath, const std::vector<core::Mesh*>& models,
                       const std::vector<std::shared_ptr<core::Mesh>>* supports,
                       const std::vector<core::Mesh*>* bases, bool releaseSources) {
  Log().Log("MeshSlicer::Slice", "Start Mesh Slicer");
  // Clears the reason of an earlier refusal, so that it cannot be read as this run's.
  refusal_.clear();
  if (models.empty()) {
    Log().Log("MeshSlicer::Slice", "input array sizes don't match");
    return false;
  }
  // A longer list would index left beyond its end in the loops below.
  if ((supports && supports->size() > models.size()) || (bases && bases->size() > models.size())) {
    Log().Log("MeshSlicer::Slice", "input array sizes don't match");
    return false;
  }
  // Checked before merging, so that bad settings are refused while the source meshes are still
  // untouched.
  const std::string invalid = ValidateSettings();
  if (!invalid.empty()) {
    Log().Log("MeshSlicer::Slice", invalid);
    return false;
  }
  core::Mesh model;
  std::vector<bool> left(models.size(), false);
  modelVertexCounts_.clear();
  modelFaceCounts_.clear();
  modelVertexCounts_.reserve(models.size());
  modelFaceCounts_.reserve(models.size());
  partsInside_ = 0;
  Log().Log("MeshSlicer::Slice", "Check Out Platform");
  for (size_t i = 0; i < models.size(); ++i) {
    core::Mesh* m = models[i];
    if (!m) {
      Log().Log("MeshSlicer::Slice", "input mesh error");
      return false;
    }
    bool out = false;
    if (Slicer(m, out)) {
      left[i] = true;
      continue;
    }
    ++partsInside_;
    model.Append(*m);
    // The counts must be read before the Clear below. They get one entry per merged part, not per
    // input: if the second of three models is left out, the third becomes entry 1.
    modelVertexCounts_.push_back(m->GetVertexCount());
    modelFaceCounts_.push_back(static_cast<int>(m->GetFaceCount()));
    if (releaseSources) m->Clear();
  }
  std::unique_ptr<core::Mesh> support, base;
  hasSupport_ = supports && !supports->empty();
  supportVertexCounts_.clear();
  supportFaceCounts_.clear();
  if (hasSupport_) {
    support = std::make_unique<core::Mesh>();
    for (size_t i = 0; i < supports->size(); ++i) {
      core::Mesh* s = (*supports)[i].get();
      // A null support is skipped without an entry in the counts, so these do not line up with the
      // model counts by index.
      if (!s) continue;
      if (!left[i]) {
        support->Append(*s);
        supportVertexCounts_.push_back(s->GetVertexCount());
        supportFaceCounts_.push_back(static_cast<int>(s->GetFaceCount()));
      }
      // Sources are released here even when their model was left out.
      if (releaseSources) s->Clear();
    }
  }
  hasBase_ = bases && !bases->empty();
  baseVertexCounts_.clear();
  baseFaceCounts_.clear();
  if (hasBase_) {
    base = std::make_unique<core::Mesh>();
    for (size_t i = 0; i < bases->size(); ++i) {
      core::Mesh* s = (*bases)[i];
      if (!s) continue;
      if (!left[i]) {
        base->Append(*s);
        baseVertexCounts_.push_back(s->GetVertexCount());
        baseFaceCounts_.push_back(static_cast<int>(s->GetFaceCount()));
      }
      if (releaseSources) s->Clear();
    }
  }
  if (model.GetVertexCount() < 1) {
    Log().Log("MeshSlicer::Slice", "Models out of platform");
    return false;
  }
  // The merged meshes are owned by this method and lent as raw pointers for the duration of the
  // call. A null support or base means the set was not given.
  return SliceToArchive(outputPath, &model, support.get(), base.get());
}

// Closes an open archive without committing its temporary file, so the target keeps its former
// state. The handle is taken by reference and nulled to rule out a second close; in file mode
// there is nothing to close.
bool MeshSlicer::FailRun(void*& archive) {
  if (archive) {
    zipClose(static_cast<zipFile>(archive), nullptr);
    archive = nullptr;
  }
  return false;
}

// Carries the run from settings to finished output: refuse bad input, reserve the image pool, open
// the archive, build layer and face tables, run the writers, then add script, parameters and
// previews. The order puts the cheap refusals before any output exists.
bool MeshSlicer::SliceToArchive(const std::wstring& outputPath, core::Mesh* model, core::Mesh* support,
                                core::Mesh* base) {
  if (!model) {
    Log().Log("MeshSlicer::Slice", "input mesh error");
    return false;
  }
  // Repeated here because this method can also be entered without passing through Slice.
  const std::string invalid = ValidateSettings();
  if (!invalid.empty()) {
    Log().Log("MeshSlicer::Slice", invalid);
    return false;
  }
  ConfigFileHandler& cfg = *config_;
  const SlicerConfig& s = settings_;
  Log().Log("MeshSlicer::Slice", "Image format " + cfg.GetString("Image format", kMachine, "8 bit PNG"));
  Log().Log("MeshSlicer::Slice", "Model face size " + std::to_string(model->GetFaceCount()));
  Log().Log("MeshSlicer::Slice", "Model point size " + std::to_string(model->GetVertexCount()));
  Log().Log("MeshSlicer::Slice", "Resource initialization");
  Reset();

  // Settings that must be sound before the archive is opened.
  // Deflate knows levels 0 to 9; a higher level would fail every entry of the archive.
  const int askedCompression = cfg.GetInt("Compression level", kMachine, 0);
  // Negative levels become 0 without a message; only values above 9 are logged.
  const int compression = std::clamp(askedCompression, 0, 9);
  if (askedCompression > 9)
    Log().Log("MeshSlicer::Slice", "Compression level " + std::to_string(askedCompression) + " clamped to 9");
  const bool pngFast = cfg.GetBool("PNG Fast", kMachine, false);
  const double curingTime = cfg.GetDouble("Normal curing time", "CURING", 0.0);
  const long long maxMemory = cfg.GetInt("Max memory", kMachine, 0);
  {
    // Non-numeric "Color" is a configuration error, found before any output.
    float rgba[4];
    try {
      // The parsed colour is dropped; the call serves only to provoke the exception.
      ParsePreviewColour(cfg.GetString("Color", "PRVIEW", ""), rgba);
    } catch (const std::exception&) {
      Log().Log("MeshSlicer::Slice", "invalid preview Color: numbers expected");
      return false;
    }
  }
  const std::string passphrase = ArchivePassphrase();

  // Layer pool: one 8-bit image per block; every writer task holds at most
  // three blocks, so the parallelism is capped to what the pool can serve.
  // Without "Max memory" the pool serves the tasks that can run at once (the
  // "Threads" setting bounded by the processors of this process) and takes at
  // most half of the memory still available, so that large screens slice
  // with fewer tasks rather than not at all.
  const size_t blockSize = static_cast<size_t>(s.imageWidth) * static_cast<size_t>(s.imageHeight);
  // The casts above make the product 64 bits wide on the platform: an image of 50000 x 50000 has
  // 2.5e9 pixels, more than an int holds.
  const int parallelism = core::ThreadCount();
  size_t blockCount = 0;
  if (maxMemory > 0) {
    // Whole blocks only: 1024 MB with images of 3840 x 2160 (8294400 bytes) gives 129 blocks.
    blockCount = static_cast<size_t>(maxMemory) * 1048576ull / blockSize;
  } else {
    blockCount = static_cast<size_t>(4 * parallelism + 4);
    const size_t budget = AvailableMemoryBytes() / 2;
    // The floor of three lets a single task be tried even when the budget is smaller; the pool's
    // Init then decides.
    blockCount = std::min(blockCount, std::max<size_t>(3, budget / blockSize));
  }
  Log().Log("MeshSlicer::Slice", "Initial maxMemory num block " + std::to_string(blockCount));
  // Reached only through "Max memory", since the default branch yields at least three blocks.
  if (blockCount < 3) {
    // Rounded up to whole megabytes: three blocks of 8294400 bytes are 23.7 MB and are reported as
    // 24.
    const unsigned long long needed = (3ull * blockSize + 1048575ull) / 1048576ull;
    refusal_ = "\"Max memory\" (" + std::to_string(maxMemory) + " MB) is too small for the layer images: it holds " +
               std::to_string(blockCount) + " of " + std::to_string(blockSize) +
               " bytes and a task needs three (at least " + std::to_string(needed) + " MB)";
    Log().Log("MeshSlicer::Slice", "layer pool: " + refusal_);
    return false;
  }
  // A task holds at most three blocks, so a budget beyond the default pool
  // (four blocks a task and four more) is a limit, not a reservation, and it
  // takes at most half of the memory still available: a "Max memory" above
  // what the machine has (or what the job needs) would otherwise be taken in
  // full up front.
  size_t reserved = std::min(blockCount, static_cast<size_t>(4 * parallelism + 4));
  // The default branch has already applied this bound to blockCount. With 8 tasks and 129 blocks
  // allowed, 36 are reserved, or fewer if half the available memory holds less.
  if (maxMemory > 0) reserved = std::min(reserved, std::max<size_t>(3, AvailableMemoryBytes() / 2 / blockSize));
  if (reserved < blockCount)
    Log().Log("MeshSlicer::Slice", "layer pool: " + std::to_string(reserved) + " blocks reserved");
  FixedMemoryPool pool;
  if (!pool.Init(blockSize, reserved)) {
    Log().Log("MeshSlicer::Slice", "layer pool: memory not available for " + std::to_string(reserved) +
                                       " blocks of " + std::to_string(blockSize) + " bytes");
    return false;
  }
  // Ten blocks serve three tasks at three blocks each. At least three blocks are reserved, so the
  // limit does not fall below one.
  const int taskLimit = static_cast<int>(std::min<size_t>(static_cast<size_t>(parallelism), reserved / 3));

  // Archive: written under a temporary name, renamed over the target only
  // when complete.
  void* archive = nullptr;
  std::unique_ptr<AtomicFile> archiveFile;
  const std::string archivePath = WidePathToUtf8(outputPath);
  if (!s.writeToFile) {
    archiveFile = std::make_unique<AtomicFile>(archivePath);
    // The archive is written through the temporary file's descriptor, so archiveFile must outlive
    // the zip handle.
    archive = OpenArchiveOnDescriptor(archiveFile->DescriptorForWriting());
    if (!archive) {
      Log().Log("MeshSlicer::Slicer", "Open zip file " + archivePath + " failed");
      return false;
    }
    if (passphrase.empty())
      Log().Log("MeshSlicer::Slice", "no archive passphrase set: the archive is written without encryption");
  }
  // Captures the handle by reference and so sees its current value. Exits after this point have to
  // go through it as long as the archive is open.
  auto fail = [&]() { return FailRun(archive); };

  meshList_.push_back(model);
  if (support) meshList_.push_back(support);
  if (base) meshList_.push_back(base);
  // The height is taken over all sets, so the planes also reach a support or base that stands
  // taller than the model.
  for (core::Mesh* m : meshList_) UpdateMaxZ(*m);
  // The negated comparison also rejects a NaN height. With layers of 0.05 mm, a height of 0.025 mm
  // or less is refused.
  if (!(maxHeight_ > 0.0f) || s.layerThickness * 0.5f >= maxHeight_) {
    Log().Log("MeshSlicer::Slice", "Input mesh maximum z coordinate < 0 !!!! ");
    return fail();
  }
  // Must precede the table, so that an excessive height is refused before one entry per layer is
  // allocated.
  if (const std::string tooMany = CheckLayerCount(maxHeight_); !tooMany.empty()) {
    Log().Log("MeshSlicer::Slice", tooMany);
    return fail();
  }
  BuildLayerTable();

  Log().Log("MeshSlicer::Slice", "Build triangle list and Check non-manifold.");
  TriangleList lists[3];
  std::vector<bool> faceMask(model->GetFaceCount(), true);
  int supportTop = 0, baseTop = 0;
  // The first argument is true when a mesh does not have one normal per face. The writers index
  // these normals by set, so each mesh present needs them before the job is filled.
  for (core::Mesh* m : meshList_) m->ComputeFaceNormals(m->GetFaceNormals().size() != m->GetFaceCount(), false);
  if (support) {
    Log().Log("MeshSlicer::Slice", "Support face size " + std::to_string(support->GetFaceCount()));
    Log().Log("MeshSlicer::Slice", "Support point size " + std::to_string(support->GetVertexCount()));
  }
  if (base) {
    Log().Log("MeshSlicer::Slice", "Base face size " + std::to_string(base->GetFaceCount()));
    Log().Log("MeshSlicer::Slice", "Base point size " + std::to_string(base->GetVertexCount()));
  }
  {
    // The three groups share nothing but the read-only layer table, so their
    // lists are built side by side; each list is built in face order.
    core::ParallelInvoke([&] { BuildTriangleList(*model, 0, lists[0], &faceMask, nullptr); },
                         [&] {
                           // Without a support the list stays empty and supportTop stays 0.
                           if (support) BuildTriangleList(*support, 1, lists[1], nullptr, &supportTop);
                         },
                         [&] {
                           if (base) BuildTriangleList(*base, 2, lists[2], nullptr, &baseTop);
                         });
  }

  RasterGrid grid{s.imageWidth, s.imageHeight, s.pixelSizeX, 1.0 / s.pixelSizeX, 1.0 / s.pixelSizeY};
  // Each writer assigns only the lines of its own layers, so the vector needs no lock but must
  // keep its size while they run. Layers with nothing drawn keep an empty string.
  std::vector<std::string> lines(static_cast<size_t>(layerCount_));
  // One fully lit layer of 3840 x 2160 adds 2115072000, so three of them would already overflow 32
  // bits.
  uint64_t pixelTotal = 0;

  int zComp = s.zCompensation;
  if (zComp > 0) {
    // The run counters hold 8 bits, and a group needs a layer above it.
    const int limit = std::min(254, layerCount_ - 1);
    // Ten layers with a compensation of 12 use 9. A single layer gives a limit of 0 and falls back
    // to the writer without compensation.
    if (zComp > limit) {
      Log().Log("MeshSlicer::Slice", "Z compensation " + std::to_string(zComp) + " clamped to " +
                                         std::to_string(std::max(0, limit)));
      zComp = std::max(0, limit);
    }
    // Built from the clamped value, because group 0 must hold zComp + 1 existing layers to write
    // its first zComp.
    BuildLayerGroups(zComp);
  } else {
    layerGroups_.clear();
  }

  // Runs after the lists are built, when faceMask is filled in and the vertices have their final
  // positions.
  const auto windingTrees = BuildPartWindingTrees(*model, modelPartFaceStarts_, modelOpenShells_, faceMask);

  // The job borrows nearly everything by pointer, so the locals it refers to must live, unmoved,
  // until the writers are done.
  LayerWriterJob job;
  for (int g = 0; g < 3; ++g) {
    core::Mesh* m = g == 0 ? model : (g == 1 ? support : base);
    job.lists[g] = &lists[g];
    job.meshes[g] = m;
    job.normals[g] = m ? &m->GetFaceNormals() : nullptr;
  }
  job.faceMask = &faceMask;
  job.partBounds = &modelEdgeCounts_;
  job.openShells = &modelOpenShells_;
  job.windingTrees = &windingTrees;
  job.heights = &layerHeights_;
  job.pool = &pool;
  job.pngFast = pngFast;
  job.archive = archive;
  job.passphrase = passphrase;
  job.width = s.imageWidth;
  job.height = s.imageHeight;
  job.imageBytes = blockSize;
  job.compressionLevel = compression;
  job.lines = &lines;
  job.grid = grid;
  job.layerThickness = s.layerThickness;
  job.curingTime = curingTime;
  job.pixelTotal = &pixelTotal;
  job.smooth = s.smooth;
  job.mirrorX = s.mirrorX;
  job.mirrorY = s.mirrorY;
  job.basePlateKind = s.basePlateKind;
  job.basePlateLayers = s.basePlateLayers;
  job.feather = s.feather;
  // For feather widths below 5 the blur is anchored at pixel 1; from 5 on, -1 selects OpenCV's
  // centre anchor. Widths 2 and 3 would have their centre at 1 anyway, width 4 at 2.
  job.featherAnchor = s.feather < 5 ? 1 : -1;
  job.zCompensation = zComp;
  job.groups = &layerGroups_;
  job.layerCount = layerCount_;
  // The raw format takes precedence when both flags are set.
  job.format = s.rawFormat ? LayerImageFormat::kVxi : (s.webpFormat ? LayerImageFormat::kWebP : LayerImageFormat::kPng);
  job.webpLevel = s.webpLevel;
  job.vxiMode = s.rawFormatMode;
  job.writeToFile = s.writeToFile;
  job.outputDirectory = outputPath;
  job.supportTop = supportTop;
  job.baseTop = baseTop;

  Log().Log("MeshSlicer::Slice", "TBB Parallel Intersect");
  bool writersOk = false;
  try {
    // The cap holds for the whole try block. It keeps the tasks' total demand of three blocks each
    // within the reserved pool.
    core::ParallelScope control(taskLimit);
    if (zComp <= 0) {
      if (s.rawFormat)
        core::ParallelForRange(0, layerCount_, 1, ParallelIntersectVXI{&job});
      else
        core::ParallelForRange(0, layerCount_, 1, ParallelIntersect{&job});
    } else {
      if (s.rawFormat) {
        // Group 0 has no warm-up and is written on the calling thread; the parallel range
        // therefore starts at 1.
        GenerateSlicerPicVXI(job);
        core::ParallelForRange(1, static_cast<int>(layerGroups_.size()), 1, ParallelIntersectVXI{&job});
      } else {
        GenerateSlicerPic(job);
        core::ParallelForRange(1, static_cast<int>(layerGroups_.size()), 1, ParallelIntersect{&job});
      }
    }
    // Reached only if no writer threw. The handlers below fall through instead of returning, so
    // that the cleanup after them runs for success and failure alike.
    writersOk = true;
  } catch (const std::bad_alloc& e) {
    Log().Log("MeshSlicer::Slice", "bad_alloc !!! ");
    Log().Log("MeshSlicer::Slice", e.what());
    Log().Log("MeshSlicer::Slice", "TBB Parallel Intersect fail !!!");
  } catch (const char* text) {
    Log().Log("MeshSlicer::Slice", text);
    Log().Log("MeshSlicer::Slice", "TBB Parallel Intersect fail !!!");
  } catch (const std::exception& e) {
    Log().Log("MeshSlicer::Slice", e.what());
    Log().Log("MeshSlicer::Slice", "TBB Parallel Intersect fail !!!");
  } catch (...) {
    Log().Log("MeshSlicer::Slice", "TBB Parallel Intersect fail !!! Unknow error!");
  }
  // From here on the job's pointers to lists, mask, shells and pool no longer refer to usable
  // data. Swapping with an empty vector gives the memory back, which clear alone would not do.
  for (auto& l : lists) l.Release();
  std::vector<bool>().swap(faceMask);
  std::vector<int>().swap(modelOpenShells_);
  pool.Release();
  if (!writersOk) return fail();
  Log().Log("MeshSlicer::Slsice", "TBB Parallel Intersect successful.");

  // Build script: one line per layer, in layer order.
  {
    std::string text;
    // An empty layer still contributes its newline, so line n of the script belongs to layer n.
    for (const auto& l : lines) {
      text += l;
      text += '\n';
    }
    std::vector<std::string>().swap(lines);
    if (s.writeToFile) {
      if (!ExportText(outputPath + L"/buildscript.ini", text)) {
        Log().Log("MeshSlicer::Slicer", "error writing parameter file buildscript.ini in zip file" +
                                            archivePath + "/buildscript.ini");
        return fail();
      }
    } else if (AddFile(archive, text.data(), text.size(), "buildscript.ini", compression, passphrase.c_str()) != 0) {
      Log().Log("MeshSlicer::Slicer", "error writing parameter file buildscript.ini in zip file" + archivePath);
      return fail();
    }
  }

  // Statistics and "parameters.ini".
  {
    // pixelTotal sums grey values: 255 is one fully lit pixel. cm³.
    const double volume =
        static_cast<double>(pixelTotal) / 255.0 * s.pixelSizeX * s.pixelSizeY * s.layerThicknessD * 0.001;
    // These values must be set before the export below, as parameters.ini is the text of the
    // configuration including them.
    cfg.SetIntIn("Number of slices", layerCount_, kMachine);
    cfg.SetDoubleIn("Volume", volume, "STATISTICS");
    cfg.SetIntIn("Part num", partsInside_, "STATISTICS");
    cfg.SetIntIn("Build time estimation", 0, "STATISTICS");
    double density = 0.0;
    const std::string material = cfg.GetString("Material", "SELECTED PROFILES", "");
    // A million fully lit pixels of 0.05 x 0.05 mm at 0.05 mm layers are 125 mm³ or 0.125 cm³; at
    // 1.115 g/cm³ that is about 0.139 g. An unknown or unset material gives 0, not an error.
    const double consumption = MaterialDensityTable::Instance().Find(material, density) ? volume * density : 0.0;
    cfg.SetDoubleIn("Material consumption estimation", consumption, "STATISTICS");
    const std::string text = ExportWithoutPassphrase(cfg);
    if (s.writeToFile) {
      if (!ExportText(outputPath + L"/parameters.ini", text)) {
        Log().Log("MeshSlicer::Slicer", "error writing parameter file parameters.ini in file" + archivePath +
                                            "/parameters.ini");
        return fail();
      }
    } else if (AddFile(archive, text.data(), text.size(), "parameters.ini", compression, passphrase.c_str()) != 0) {
      Log().Log("MeshSlicer::Slicer", "error writing parameter file parameters.ini in zip file" + archivePath);
      return fail();
    }
  }

  // Previews.
  Log().Log("MeshSlicer::Slice", "Generate preview images");
  {
    std::vector<std::shared_ptr<core::Image>> previews;
    ReadPreviewConfig(*this, previews);
    size_t next = 0;
    bool ok = true;
    // Walks the 14 flag bits upwards and hands out the images in that order: flags 5 gives the
    // first image to bit 1 and the second to bit 4. Too few images end the loop without an error.
    for (int bit = 1; bit <= 8192 && ok; bit <<= 1) {
      if (!(previewFlags_ & bit)) continue;
      if (next >= previews.size()) break;
      std::shared_ptr<core::Image> image = previews[next++];
      // A null image still uses up its place, so later images stay with their own bits.
      if (!image) continue;
      image->FlipVertical();
      const std::string name = PreviewFileName(bit);
      PNGHandler png;
      if (s.writeToFile) {
        try {
          png.ExportImage(outputPath + L"/" + Utf8ToWidePath(name.c_str()), *image);
        } catch (const char*) {
        }
        continue;
      }
      size_t size = 0;
      std::unique_ptr<unsigned char[]> buffer(png.ExportImageToMemory(*image, size));
      // The encoded buffer is owned by the unique_ptr and must last until AddFile returns; no
      // buffer means the encoding failed and ends the run.
      if (!buffer) {
        ok = false;
      } else if (AddFile(archive, buffer.get(), size, name.c_str(), compression, passphrase.c_str()) != 0) {
        Log().Log("MeshSlicer::Slicer", "error writing preview file");
        ok = false;
      }
    }
    if (!ok) {
      Log().Log("MeshSlicer::Slicer", "error writing zip file" + archivePath);
      return fail();
    }
  }

  if (archive) {
    const int rc = zipClose(static_cast<zipFile>(archive), nullptr);
    archive = nullptr;
    // Closing writes the zip's central directory, so the file may be committed only afterwards,
    // and only when the close succeeded. Otherwise the target is not replaced.
    if (rc != ZIP_OK || !archiveFile->Commit()) {
      Log().Log("MeshSlicer::Slicer", "close zip file " + archivePath + " failed");
      return false;
    }
  }
  Log().Log("MeshSlicer::Slice", "End Mesh Slicer");
  return true;
}

}  // namespace printing
