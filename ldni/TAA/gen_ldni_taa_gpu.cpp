// The GPU members of GenLdniTAA: the CPU generator's grid, jitter, part
// groups and builder, with the depth and triangle samples rendered by the
// TAA GPU operator.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "core/base/logger.h"
#include "ldni/TAA/taa_column_accumulator.h"
#include "ldni/TAA/taa_gpu_op.h"
#include "ldni/TAA/taa_gpu_op_v2.h"
#include "ldni/TAA/taa_v3_pipeline.h"
#include "ldni/gen_ldni_taa.h"
#include "ldni/taa_ldni_builder_v2.h"
#include "render/rasterizer.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

void Refuse(const char* tag, const wchar_t* message) { Log().Log(tag, std::wstring(message)); }

// Working bound, voxel size and grid checks shared by every GPU generator.
bool PrepareGrid(const char* tag, Mesh& mesh, const _Vector3<double>& voxelSize, const _Matrix4<double>& model,
                 const BoundingBox* clip, TaaGrid& grid) {
  const BoundingBox bound = GenLdniTAA::WorkingBound(mesh, model, clip);
  if (bound.IsEmpty()) {
    Refuse(tag, L"bound empty");
    return false;
  }
  // The positive tests sit inside one negation so that a NaN size, for which every comparison is
  // false, is refused too. Infinity passes them and is caught by isfinite.
  if (!(voxelSize.x > 0.0 && voxelSize.y > 0.0 && voxelSize.z > 0.0) || !std::isfinite(voxelSize.x) ||
      !std::isfinite(voxelSize.y) || !std::isfinite(voxelSize.z)) {
    Refuse(tag, L"invalid voxel size");
    return false;
  }
  grid = GenLdniTAA::ComputeGrid(bound, voxelSize);
  // The product is taken in double because an int product can overflow: 50000 x 50000 columns
  // would be 2.5e9. The limit is 2^29 columns, and a grid of exactly that many still passes.
  if (static_cast<double>(grid.size[0]) * grid.size[1] > 536870912.0) {
    Refuse(tag, L"grid too large");
    return false;
  }
  // The run words hold 13-bit layer numbers.
  if (grid.size[2] + grid.zShift > taa::kMaxTaaLayers) {
    Log().Log(tag, "layer count " + std::to_string(grid.size[2]) + " exceeds the " +
                       std::to_string(taa::kMaxTaaLayers) + " layers of the run format");
    return false;
  }
  return true;
}

// The transform is computed in float and only then widened, so every entry is exactly a float
// value and the cast back to float in TaaGpuOp loses nothing. Callers pass a null jitter for the
// centre view.
_Matrix4<double> SampleMatrix(const TaaViewParams& params, const std::pair<float, float>* jitter) {
  _Matrix4<float> f;
  GenLdniTAA::ComputeSampleTransform(params, f, jitter);
  _Matrix4<double> d;
  for (int k = 0; k < 16; ++k) d.m[k] = f.m[k];
  return d;
}

// The shared body of the generators: jitter passes of the Z samples (per
// part group), the optional geometry pass, the builder.
bool RunGenerator(const char* tag, Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                  const _Matrix4<double>& model, const TaaGrid& grid, const JitterOffsets& jitters, int realSamples,
                  int xSubDiv, bool compactZ, bool geometryInfo, bool singlePart) {
  TaaLdniBuilderV2 builder(voxelSize, grid.offset, grid.size, grid.zShift, xSubDiv);
  std::vector<std::vector<int>> groups;
  if (!singlePart) {
    GenLdniTAA::GroupDisjointParts(mesh, groups);
    // With several parts there must be at least one group, even an empty one, because the jitter
    // loop reads groups[0] without a check. For a single part the list stays empty.
    if (groups.empty()) groups.emplace_back();
  }
  const TaaViewParams params = GenLdniTAA::ViewParams(grid, voxelSize, model);
  const _Matrix4<double> centre = SampleMatrix(params, nullptr);
  const float zDim = static_cast<float>(grid.size[2] + grid.zShift);

  // Everything is built in this local and swapped into ldni at the very end, so a false return
  // leaves the caller's LDNI as it was.
  LDNI result;
  {
    TaaGpuOpV2 op(&rasterizer);
    if (!op.Init(mesh, grid.size[0], grid.size[1], xSubDiv, compactZ, zDim, !singlePart)) return false;
    // One sample with geometry needs no depth pass: the builder works from the surfles of the
    // centre view alone, and the jitter offsets are not used.
    if (realSamples == 1 && geometryInfo) {
      GSurfleBuffer gBuffer;
      if (!op.PrepareGPass() || !op.GenGSurfles(centre, gBuffer)) return false;
      op.Release();
      builder.BuildLDNIFromGSurfles(gBuffer, mesh, result);
    } else {
      if (!op.PrepareZPass()) return false;
      // One read-back destination for every sample and part group: the
      // packed buffer of compact-Z mode or the columns of merge-Z mode.
      ZSurfleBuffer zBuffer;
      // Each grid column gets xSubDiv entries side by side in x: 100 x 80 pixels with xSubDiv 3
      // need 300 x 80 columns.
      MatFixVec columns(grid.size[0] * xSubDiv, grid.size[1]);
      auto render = [&](const _Matrix4<double>& mvp) {
        return compactZ ? op.GenZSurflesCompactZ(mvp, zBuffer) : op.GenZSurflesMergeZ(mvp, columns);
      };
      // Only the first part group of a jitter goes in as counted. With three groups the calls are
      // true, false, false, so AddZSurfles runs once per jitter however many groups there are.
      // Each add must directly follow its render, as the next render uses the same destination.
      auto add = [&](bool counted) {
        if (compactZ)
          counted ? builder.AddZSurfles(zBuffer) : builder.AddZSurfle2ZVoxel(zBuffer);
        else
          counted ? builder.AddZSurfles(columns) : builder.AddZSurfle2ZVoxel(columns);
      };
      // A jitter sample that covers nothing is an empty sample: it is counted
      // and the generation goes on.
      for (const auto& jitter : jitters) {
        const _Matrix4<double> mvp = SampleMatrix(params, &jitter);
        // The singlePart test has to come first: groups is empty then, and groups[0] would be out
        // of range.
        if (!singlePart && !op.SetPartIndices(groups[0])) return false;
        if (!render(mvp)) return false;
        add(true);
        // The further groups are drawn with the same mvp as the first, so all parts of one jitter
        // sample share one sub-pixel position.
        for (std::size_t g = 1; !singlePart && g < groups.size(); ++g) {
          if (!op.SetPartIndices(groups[g]) || !render(mvp)) return false;
          add(false);
        }
      }
      // This pass runs once with the unjittered matrix, whatever the sample count. Its surfles
      // must reach the builder before BuildLDNIWithExtraInfo.
      if (geometryInfo) {
        GSurfleBuffer gBuffer;
        if (!op.PrepareGPass() || !op.GenGSurfles(centre, gBuffer)) return false;
        builder.AddGSurfles(gBuffer);
      }
      op.Release();
      if (geometryInfo) builder.BuildLDNIWithExtraInfo(mesh, realSamples, result);
      else builder.BuildLDNI(realSamples, result);
    }
  }
  (void)tag;
  // Offset and origin are set before the swap; after it, result holds the caller's old contents.
  result.SetOffset(grid.offset[0], grid.offset[1], grid.offset[2]);
  for (int k = 0; k < 3; ++k) result.origin[k] = grid.origin[k];
  ldni.Swap(result);
  return true;
}

// True means refused, the opposite sense of PrepareGrid. The test looks at the requested count, so
// 0 and negative counts pass like 1, and a single-part mesh passes with any options.
bool MultiPartRefused(const char* tag, int sampleCount, bool geometryInfo, bool singlePart) {
  if (singlePart) return false;
  if (sampleCount >= 2) {
    Refuse(tag, L"Multi Part Mesh not support multi sample cnt");
    return true;
  }
  if (geometryInfo) {
    Refuse(tag, L"Multi Part Mesh not support geometry inf");
    return true;
  }
  return false;
}

}  // namespace

bool GenLdniTAA::GenLDNI_V2(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                            const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip,
                            bool geometryInfo, bool singlePart) {
  static const char* kTag = "GenLdniTAA::GenLDNI_V2";
  TaaGrid grid;
  if (!PrepareGrid(kTag, mesh, voxelSize, model, clip, grid)) return false;
  if (MultiPartRefused(kTag, sampleCount, geometryInfo, singlePart)) return false;
  JitterOffsets jitters;
  // The count becomes a side length, rounded up: 5 has the root 2.24, which gives 3 per axis.
  // Counts below 1 are raised to 1, which also keeps the root away from negative numbers. Only the
  // n returned by the pattern is used further on.
  const int wanted = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(sampleCount, 1)))));
  const int n = Select1DSamplePattern(wanted, static_cast<float>(voxelSize.x), static_cast<float>(voxelSize.y),
                                      jitters);
  Log().Logf("Real TAA_V2 Sample Cnt 1D: %d | 2D: %d | GInf: %d | MultiPart: %d | OpenGL: %s", n, n * n,
             geometryInfo ? 1 : 0, singlePart ? 0 : 1, rasterizer.GetGlLevel() == 2 ? "430" : "330");
  // Merge-Z mode. Here n is the horizontal subdivision and n * n the sample total, so n = 3 means
  // 9 samples and read-back columns three times as wide as the grid.
  return RunGenerator(kTag, rasterizer, mesh, ldni, voxelSize, model, grid, jitters, n * n, n, false, geometryInfo,
                      singlePart);
}

bool GenLdniTAA::GenLDNI_V4(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                            const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip,
                            bool geometryInfo, bool singlePart) {
  static const char* kTag = "GenLdniTAA::GenLDNI_V4";
  TaaGrid grid;
  if (!PrepareGrid(kTag, mesh, voxelSize, model, clip, grid)) return false;
  if (MultiPartRefused(kTag, sampleCount, geometryInfo, singlePart)) return false;
  JitterOffsets jitters;
  const int real = SelectSamplePattern(sampleCount, static_cast<float>(voxelSize.x), static_cast<float>(voxelSize.y),
                                       jitters);
  Log().Logf("Real TAA_V4 Sample Cnt %d | GInf: %d | MultiPart: %d | OpenGL: %s", real, geometryInfo ? 1 : 0,
             singlePart ? 0 : 1, rasterizer.GetGlLevel() == 2 ? "430" : "330");
  // Compact-Z mode without horizontal subdivision, so the sample total is the pattern's own count
  // and is not squared as in GenLDNI_V2.
  return RunGenerator(kTag, rasterizer, mesh, ldni, voxelSize, model, grid, jitters, real, 1, true, geometryInfo,
                      singlePart);
}

// Peels each jitter sample layer by layer: the first render counts the fragments of every pixel,
// the following ones fetch one layer each, and the accumulator pairs the collected depths into
// runs. ldni is replaced only on success.
bool GenLdniTAA::GenLDNI(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                         const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip) {
  static const char* kTag = "GenLdniTAA::GenLDNI";
  TaaGrid grid;
  if (!PrepareGrid(kTag, mesh, voxelSize, model, clip, grid)) return false;
  TaaColumnAccumulator columns;
  columns.Init(grid.size, grid.zShift, 1);
  JitterOffsets jitters;
  const int real = SelectSamplePattern(sampleCount, static_cast<float>(voxelSize.x), static_cast<float>(voxelSize.y),
                                       jitters);
  const TaaViewParams params = GenLdniTAA::ViewParams(grid, voxelSize, model);
  bool ok = true;
  {
    // The end of this scope destroys the operator, which gives back the GL context and the
    // rasterizer lock before the CPU work of FillLDNI.
    TaaGpuOp op(&rasterizer);
    ok = op.Init(mesh, grid.size[0], grid.size[1], nullptr, static_cast<float>(grid.size[2] + grid.zShift));
    if (ok) Log().Logf("Real TAA Sample Cnt: %d", real);
    std::vector<TaaLayerSample> layer;
    for (std::size_t s = 0; ok && s < jitters.size(); ++s) {
      // A sample whose render covers nothing adds nothing and the next one runs.
      int first = 0, last = 0;
      ok = op.RenderFirstLayer(SampleMatrix(params, &jitters[s]), first, last) && op.ReadLayer(layer);
      if (ok) columns.AddLayerSamples(layer);
      // If the fullest pixel has 5 fragments, first is 2 and last is 5, so four more layers are
      // read. With 0 or 1 fragments the loop does not run.
      for (int k = first; ok && k <= last; ++k) {
        ok = op.RenderLayer(k) && op.ReadLayer(layer);
        if (ok) columns.AddLayerSamples(layer);
      }
      // Merging has to follow each jitter: it empties the raw columns, and depths of two jitters
      // left together would be paired with one another.
      if (ok) columns.MergeSamples();
    }
  }
  if (ok) {
    LDNI result;
    columns.FillLDNI(mesh, real, result);
    result.SetOffset(grid.offset[0], grid.offset[1], grid.offset[2]);
    for (int k = 0; k < 3; ++k) result.origin[k] = grid.origin[k];
    ldni.Swap(result);
  }
  columns.Release();
  return ok;
}

bool GenLdniTAA::GenLDNI_V3(Rasterizer& rasterizer, Mesh& mesh, LDNI& ldni, const _Vector3<double>& voxelSize,
                            const _Matrix4<double>& model, int sampleCount, const BoundingBox* clip) {
  static const char* kTag = "GenLdniTAA::GenLDNI_V3";
  if (rasterizer.GetGlLevel() < 2) {
    Refuse(kTag, L"OpenGL Version is under 4.30, Can not use TAA V3");
    return false;
  }
  TaaGrid grid;
  if (!PrepareGrid(kTag, mesh, voxelSize, model, clip, grid)) return false;
  TaaV3Pipeline::Grid record;
  record.voxelSize[0] = voxelSize.x;
  record.voxelSize[1] = voxelSize.y;
  record.voxelSize[2] = voxelSize.z;
  for (int k = 0; k < 3; ++k) record.size[k] = grid.size[k];
  JitterOffsets jitters;
  const int real = SelectSamplePattern(sampleCount, static_cast<float>(voxelSize.x), static_cast<float>(voxelSize.y),
                                       jitters);
  Log().Logf("Real TAA V3 Sample Cnt: %d", real);
  const TaaViewParams params = GenLdniTAA::ViewParams(grid, voxelSize, model);
  TaaV3ReadbackBuffers grey;
  {
    // Sample results stay inside the pipeline and are read once, after the last jitter, so one
    // failed sample drops them all. BuildLDNI is static and works on the read-back when the
    // pipeline is already gone.
    TaaV3Pipeline pipeline(&rasterizer, grid.size[0], grid.size[1], grid.size[2], grid.zShift, real);
    if (!pipeline.Init(mesh)) return false;
    // The per-sample surfle and voxel-column dumps of the debug build are
    // not written: they are diagnostics, off in production.
    for (const auto& jitter : jitters)
      if (!pipeline.RunSample(SampleMatrix(params, &jitter))) return false;
    if (!pipeline.ReadGrayVoxels(grey)) return false;
  }
  LDNI result;
  TaaV3Pipeline::BuildLDNI(record, mesh, grey, real, result);
  result.SetOffset(grid.offset[0], grid.offset[1], grid.offset[2]);
  for (int k = 0; k < 3; ++k) result.origin[k] = grid.origin[k];
  ldni.Swap(result);
  return true;
}

bool GenLdniTAA::GenVoxelGShell(Rasterizer& rasterizer, Mesh& mesh, VoxelGShell& shell,
                                const _Vector3<double>& voxelSize, const _Matrix4<double>& model,
                                const BoundingBox* clip) {
  static const char* kTag = "GenLdniTAA::GenVoxelGShell";
  TaaGrid grid;
  if (!PrepareGrid(kTag, mesh, voxelSize, model, clip, grid)) return false;
  const TaaViewParams params = GenLdniTAA::ViewParams(grid, voxelSize, model);
  const _Matrix4<double> centre = SampleMatrix(params, nullptr);
  TaaGpuOpV2 op(&rasterizer);
  // The compact flag follows the GL level here, while GenLDNI_V2 and GenLDNI_V4 each fix it.
  if (!op.Init(mesh, grid.size[0], grid.size[1], 1, rasterizer.GetGlLevel() == 2,
               static_cast<float>(grid.size[2] + grid.zShift), false) ||
      !op.PrepareGPass())
    return false;
  GSurfleBuffer buffer;
  if (!op.GenGSurfles(centre, buffer)) return false;
  op.Release();
  // The shell is written only after the last step that can fail, so it keeps its old contents on a
  // false return.
  shell.voxelSize[0] = voxelSize.x;
  shell.voxelSize[1] = voxelSize.y;
  shell.voxelSize[2] = voxelSize.z;
  for (int k = 0; k < 3; ++k) {
    shell.offset[k] = grid.offset[k];
    shell.size[k] = grid.size[k];
    shell.origin[k] = grid.origin[k];
  }
  shell.gSurfles = std::move(buffer);
  return true;
}

}  // namespace core
