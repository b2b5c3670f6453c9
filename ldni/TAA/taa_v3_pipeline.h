// The third-generation TAA passes (OpenGL 4.3): per jitter sample the mesh
// becomes per-pixel linked lists of surface samples, those become solid runs
// along z, and the runs are merged into grey-voxel lists counted over all
// samples so far. After the last sample the grey voxels are read back once
// and built into an LDNI on the CPU.
//
// Lists are a head image (r32ui, 0xFFFFFFFF = empty) and 16-byte records in
// a buffer texture (rgba32ui), indices handed out by an atomic counter; a
// pass that ran out of records grows its buffer to 1.5 times the count and
// runs again. Memory barriers separate every pass from the next reader.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/matrix4.h"
#include "core/mesh/mesh.h"
#include "ldni/ldni.h"
#include "render/rasterizer.h"
#include "render/render_mesh.h"
#include "render/shader.h"

namespace core {

struct TaaV3ReadbackBuffers {
  std::vector<std::int32_t> heads;     // per pixel, -1 = empty
  std::vector<std::uint32_t> records;  // four words per record
};

// One list of records: head image, record buffer and its buffer texture.
struct TaaV3List {
  unsigned int heads = 0, buffer = 0, texture = 0;
  int capacity = 0, used = 0;
};

class GpuPassMesh2Surf {
 public:
  bool Init(Mesh& mesh, const std::vector<int>* faces, int width, int height, float zDimInVoxel);
  bool Run(const _Matrix4<double>& mvp);
  bool ReadBack(TaaV3ReadbackBuffers& out);
  void Release();
  const TaaV3List& Output() const { return list; }

 private:
  RenderMesh mesh;
  Shader program;
  int width = 0, height = 0;
  TaaV3List list;
  unsigned int clear = 0, counter = 0, fbo = 0;
};

class GpuPassSurf2Vox {
 public:
  bool Init(int width, int height, int depth, int zOffset);
  // accumulated: the grey voxels of the earlier samples, which support the
  // unbalanced pairs of this one.
  bool Run(const TaaV3List& surfles, const TaaV3List& accumulated);
  bool ReadBack(TaaV3ReadbackBuffers& out);
  void Release();
  const TaaV3List& Output() const { return list; }

 private:
  int width = 0, height = 0, depth = 0, zOffset = 0;
  TaaV3List list;
  unsigned int clear = 0, counter = 0, fbo = 0, vao = 0;
  Shader program;
};

class GpuPassVox2GVox {
 public:
  bool Init(int width, int height, int depth);
  bool Run(const TaaV3List& columns);
  bool ReadBack(TaaV3ReadbackBuffers& out);
  void Release();
  // The grey voxels of the samples run so far (empty before the first).
  const TaaV3List& Accumulated() const { return output; }

 private:
  int width = 0, height = 0, depth = 0;
  TaaV3List output, input;
  unsigned int clear = 0, counter = 0, fbo = 0, vao = 0;
  Shader program;
};

// Surfles straight to grey voxels in one pass (the pipeline runs the two
// passes above instead). Its storage buffer counts the records in word 0.
class GpuPassSurf2GVox {
 public:
  // `extra` is kept and not used.
  bool Init(int width, int height, int depth, int zOffset, int extra);
  bool Run(const TaaV3List& surfles);
  bool ReadBack(TaaV3ReadbackBuffers& out);
  void Release();

 private:
  bool Render(const TaaV3List& surfles);

  int width = 0, height = 0, depth = 0, zOffset = 0, spare = 0;
  int counterSize = 8;
  int storageSize = 31604744;  // bytes
  TaaV3List input, output;
  unsigned int clear = 0, counter = 0, storage = 0, fbo = 0, vao = 0;
  Shader program;
};

class TaaV3Pipeline {
 public:
  struct Grid {
    double voxelSize[3];
    int size[3];
  };

  TaaV3Pipeline(Rasterizer* rasterizer, int width, int height, int depth, int zShift, int sampleCount);
  ~TaaV3Pipeline();
  TaaV3Pipeline(const TaaV3Pipeline&) = delete;
  TaaV3Pipeline& operator=(const TaaV3Pipeline&) = delete;

  bool Init(Mesh& mesh, const std::vector<int>* faces = nullptr);
  bool RunSample(const _Matrix4<double>& mvp);
  bool ReadSurfles(TaaV3ReadbackBuffers& out) { return mesh2Surf.ReadBack(out); }
  bool ReadVoxelColumns(TaaV3ReadbackBuffers& out) { return surf2Vox.ReadBack(out); }
  bool ReadGrayVoxels(TaaV3ReadbackBuffers& out) { return vox2GVox.ReadBack(out); }
  void Release();

  // The LDNI of the grey-voxel read-back over N samples (no GL).
  static void BuildLDNI(const Grid& grid, Mesh& mesh, const TaaV3ReadbackBuffers& grey, int sampleCount, LDNI& out);

 private:
  Rasterizer* rasterizer;
  Rasterizer* lockHolder = nullptr;
  int width, height, depth, zShift, sampleCount;
  GpuPassMesh2Surf mesh2Surf;
  GpuPassSurf2GVox surf2GVox;  // never initialised or run
  GpuPassSurf2Vox surf2Vox;
  GpuPassVox2GVox vox2GVox;
};

}  // namespace core
