/*
 * Turns a mesh into grey voxel columns on the GPU: each jittered view contributes runs of covered
 * layers per pixel, and overlapping runs are counted up to a grey level. A sample goes through
 * three passes, mesh to surfles, surfles to runs, runs to accumulated grey voxels; a fourth pass
 * class does the last two steps in one draw. The passes hand over lists made of a head image and a
 * record buffer linked by record index, and a list that overflows is enlarged and its pass drawn
 * again. The accumulating passes swap their input and output lists on each run, so the result of
 * one sample is the input of the next. The pipeline needs Init before RunSample and holds the
 * rasterizer until Release, while BuildLDNI works on the CPU with lists already read back.
 */
#include "ldni/TAA/taa_v3_pipeline.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "core/base/logger.h"
#include "render/gl_error.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

// These names go to the GL error check together with the source line, so that a logged error can
// be traced to its pass.
constexpr const char* kM2S = "core/ldni/TAA/V3/GpuPassMesh2Surf";
constexpr const char* kS2V = "core/ldni/TAA/V3/GpuPassSurf2Vox";
constexpr const char* kV2G = "core/ldni/TAA/V3/GpuPassVox2GVox";
constexpr const char* kS2G = "core/ldni/TAA/V3/GpuPassSurf2GVox";
// The end-of-list link and the head of an empty pixel. The shader text spells the same value out
// as a literal, so the two must change together. ReadList turns it into -1 for the CPU.
constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

// ---- Shaders ----

const char* const kMeshVertex =
    "#version 430 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "uniform mat4 transform;\n"
    "void main()\n"
    "{\n"
    "   vec4 p = transform * vec4(aPos, 1.0);\n"
    "   p.z = min(p.z, 1.0);\n"
    "   gl_Position = p;\n"
    "}\n";

// One surfle per fragment: depth in voxels as the first-generation operator
// measures it, the triangle, the facing, and the pixel's previous head.
const char* const kMesh2SurfFragment =
    "#version 430 core\n"
    "layout(binding = 0, offset = 0) uniform atomic_uint recordCounter;\n"
    "layout(binding = 0, r32ui) uniform coherent uimage2D heads;\n"
    "layout(binding = 1, rgba32ui) uniform writeonly uimageBuffer records;\n"
    "uniform float zDimInVoxel;\n"
    "void main()\n"
    "{\n"
    "   uint index = atomicCounterIncrement(recordCounter);\n"
    "   if (index < uint(imageSize(records))) {\n"
    "      float depth = (1.0 - gl_FragCoord.z / gl_FragCoord.w) * zDimInVoxel;\n"
    "      uint previous = imageAtomicExchange(heads, ivec2(gl_FragCoord.xy), index);\n"
    "      imageStore(records, int(index), uvec4(floatBitsToUint(depth), uint(gl_PrimitiveID),\n"
    "                                            gl_FrontFacing ? 1u : 0u, previous));\n"
    "   }\n"
    "}\n";

// Three vertices covering the viewport: one fragment per pixel.
const char* const kScreenVertex =
    "#version 430 core\n"
    "void main()\n"
    "{\n"
    "   vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "   gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// The runs of one sample, as the sample columns pair them: samples sorted by
// depth (front faces first at equal depth), near duplicates of one facing
// dropped, pairs by nesting count; a pixel whose samples all face one way
// has no run. An unbalanced pair of different facings is kept when one of
// the 4-neighbours (x - 1, x + 1, y - 1, y + 1) covers more than 90 %
// (truncated) of its layers. A neighbour's cover is the union of its grey
// voxels accumulated over the earlier samples and its balanced pairs of this
// sample, both read-only here, so the result does not depend on the order in
// which pixels run. Records: w0 = start | end << 16, w1 / w2 = the triangles
// of the entry and exit.
#define TAA_V3_PAIRING \
    "uniform int zOffset;\n"\
    "uniform int width;\n"\
    "uniform int height;\n"\
    "uniform int depth;\n"\
    "const int MAXS = 128;\n"\
    "const int MAXR = 64;\n"\
    "const int MAXI = 2 * MAXR;\n"\
    "const uint FRONT = 0x80000000u;\n"\
    "float ld[MAXS];\n"\
    "uint lw[MAXS];\n"\
    "float d[MAXS];\n"\
    "uint w[MAXS];\n"\
    "int rs[MAXR];\n"\
    "int re[MAXR];\n"\
    "uint ri[MAXR];\n"\
    "uint ro[MAXR];\n"\
    "int cs[MAXI];\n"\
    "int ce[MAXI];\n"\
    "int nc = 0;\n"\
    "// The surfles of pixel q into ld / lw, sorted and without near duplicates;\n"\
    "// 0 when there are none or they all face one way.\n"\
    "int LoadSorted(ivec2 q)\n"\
    "{\n"\
    "   uint total = uint(imageSize(surfRecords));\n"\
    "   uint h = imageLoad(surfHeads, q).r;\n"\
    "   int n = 0;\n"\
    "   int front = 0;\n"\
    "   int steps = 0;\n"\
    "   while (h != 0xFFFFFFFFu && h < total && n < MAXS && steps < 4 * MAXS) {\n"\
    "      ++steps;\n"\
    "      uvec4 r = imageLoad(surfRecords, int(h));\n"\
    "      h = r.w;\n"\
    "      float dd = uintBitsToFloat(r.x);\n"\
    "      if (!(dd >= 0.0)) continue;\n"\
    "      uint ww = ((r.z & 1u) << 31) | (r.y & 0x7FFFFFFFu);\n"\
    "      if ((ww & FRONT) != 0u) ++front;\n"\
    "      int k = n;\n"\
    "      while (k > 0 && (ld[k - 1] > dd || (ld[k - 1] == dd && (lw[k - 1] & FRONT) < (ww & FRONT)))) {\n"\
    "         ld[k] = ld[k - 1];\n"\
    "         lw[k] = lw[k - 1];\n"\
    "         --k;\n"\
    "      }\n"\
    "      ld[k] = dd;\n"\
    "      lw[k] = ww;\n"\
    "      ++n;\n"\
    "   }\n"\
    "   if (front == 0 || front == n) return 0;\n"\
    "   int m = 0;\n"\
    "   for (int i = 0; i < n;) {\n"\
    "      float di = ld[i];\n"\
    "      uint wi = lw[i];\n"\
    "      int j = i + 1;\n"\
    "      while (j < n && (lw[j] & FRONT) == (wi & FRONT) && (lw[j] == wi || abs(ld[j] - di) < 1e-4)) ++j;\n"\
    "      ld[m] = di;\n"\
    "      lw[m] = wi;\n"\
    "      ++m;\n"\
    "      i = j;\n"\
    "   }\n"\
    "   return m;\n"\
    "}\n"\
    "int StartLayer(float v) { return max(min(int(v), 32766) - zOffset, 0); }\n"\
    "int EndLayer(float v) { return min(min(int(v), 32766) - zOffset, depth - 1); }\n"\
    "void AddCover(int s, int e, int a, int b)\n"\
    "{\n"\
    "   int x = max(s, a);\n"\
    "   int y = min(e, b);\n"\
    "   if (x <= y && nc < MAXI) { cs[nc] = x; ce[nc] = y; ++nc; }\n"\
    "}\n"\
    "// The layers of [s, e] that neighbour q covers.\n"\
    "int Cover(ivec2 q, int s, int e)\n"\
    "{\n"\
    "   nc = 0;\n"\
    "   uint total = uint(imageSize(accRecords));\n"\
    "   uint h = imageLoad(accHeads, q).r;\n"\
    "   int steps = 0;\n"\
    "   while (h != 0xFFFFFFFFu && h < total && steps < 4 * MAXR) {\n"\
    "      ++steps;\n"\
    "      uvec4 r = imageLoad(accRecords, int(h));\n"\
    "      AddCover(s, e, int(r.x & 0xFFFFu), int(r.x >> 16));\n"\
    "      if (r.w == h) break;\n"\
    "      h = r.w;\n"\
    "   }\n"\
    "   int m = LoadSorted(q);\n"\
    "   int i = 0;\n"\
    "   while (i < m) {\n"\
    "      int nest = 1;\n"\
    "      int k = i + 1;\n"\
    "      bool balanced = false;\n"\
    "      for (; k < m; ++k) {\n"\
    "         nest += ((lw[k] & FRONT) == (lw[i] & FRONT)) ? 1 : -1;\n"\
    "         if (nest == 0) { balanced = true; break; }\n"\
    "      }\n"\
    "      if (!balanced) break;\n"\
    "      AddCover(s, e, StartLayer(ld[i]), EndLayer(ld[k]));\n"\
    "      i = k + 1;\n"\
    "   }\n"\
    "   for (int a = 1; a < nc; ++a) {\n"\
    "      int x = cs[a];\n"\
    "      int y = ce[a];\n"\
    "      int k = a;\n"\
    "      while (k > 0 && cs[k - 1] > x) { cs[k] = cs[k - 1]; ce[k] = ce[k - 1]; --k; }\n"\
    "      cs[k] = x;\n"\
    "      ce[k] = y;\n"\
    "   }\n"\
    "   int covered = 0;\n"\
    "   int reach = s - 1;\n"\
    "   for (int a = 0; a < nc; ++a) {\n"\
    "      int x = max(cs[a], reach + 1);\n"\
    "      if (ce[a] >= x) { covered += ce[a] - x + 1; reach = ce[a]; }\n"\
    "   }\n"\
    "   return covered;\n"\
    "}\n"\
    "bool Supported(ivec2 p, int s, int e)\n"\
    "{\n"\
    "   int threshold = (e - s) * 9 / 10;\n"\
    "   ivec2 steps[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));\n"\
    "   for (int k = 0; k < 4; ++k) {\n"\
    "      ivec2 q = p + steps[k];\n"\
    "      if (q.x < 0 || q.y < 0 || q.x >= width || q.y >= height) continue;\n"\
    "      if (Cover(q, s, e) > threshold) return true;\n"\
    "   }\n"\
    "   return false;\n"\
    "}\n"\
    "// This sample's runs of pixel p into rs / re / ri / ro; returns their number.\n"\
    "int PairRuns(ivec2 p)\n"\
    "{\n"\
    "   int m = LoadSorted(p);\n"\
    "   for (int k = 0; k < m; ++k) { d[k] = ld[k]; w[k] = lw[k]; }\n"\
    "   int runs = 0;\n"\
    "   int i = 0;\n"\
    "   while (i < m) {\n"\
    "      int close = i;\n"\
    "      bool balanced = false;\n"\
    "      int next = i + 1;\n"\
    "      if (i + 1 < m) {\n"\
    "         int nest = 1;\n"\
    "         int k = i + 1;\n"\
    "         for (; k < m; ++k) {\n"\
    "            nest += ((w[k] & FRONT) == (w[i] & FRONT)) ? 1 : -1;\n"\
    "            if (nest == 0) { balanced = true; break; }\n"\
    "            if (k == m - 1) break;\n"\
    "         }\n"\
    "         if (k >= m) k = m - 1;\n"\
    "         close = k;\n"\
    "         next = k + 1;\n"\
    "      }\n"\
    "      int s = StartLayer(d[i]);\n"\
    "      int e = EndLayer(d[close]);\n"\
    "      bool accept = balanced;\n"\
    "      if (!balanced && (w[close] & FRONT) != (w[i] & FRONT) && s <= e) accept = Supported(p, s, e);\n"\
    "      if (accept && s <= e) {\n"\
    "         if (runs > 0 && re[runs - 1] + 1 >= s) {\n"\
    "            if (e > re[runs - 1]) { re[runs - 1] = e; ro[runs - 1] = w[close] & 0x7FFFFFFFu; }\n"\
    "         } else if (runs < MAXR) {\n"\
    "            rs[runs] = s;\n"\
    "            re[runs] = e;\n"\
    "            ri[runs] = w[i] & 0x7FFFFFFFu;\n"\
    "            ro[runs] = w[close] & 0x7FFFFFFFu;\n"\
    "            ++runs;\n"\
    "         }\n"\
    "      }\n"\
    "      i = next;\n"\
    "   }\n"\
    "   return runs;\n"\
    "}\n"

// GLSL for adding one sample's runs to the accumulated ones; the text before it must declare MAXR,
// accHeads and accRecords. MergeRuns sorts the starts and the ends + 1 of all runs and tests each
// interval between neighbouring points. Accumulated [10, 19] with count 3 and a new run [15, 24]
// give points 10, 15, 20, 25 and thus [10, 14] with 3, [15, 19] with 4 and [20, 24] with 1.
// Touching intervals of equal count are joined again. The count stops at 255 because a record has
// eight bits for it.
#define TAA_V3_MERGING \
    "const int MAXP = 4 * MAXR;\n"\
    "const int MAXO = 2 * MAXP;\n"\
    "int as_[MAXR]; int ae[MAXR]; int ac[MAXR]; uint ai[MAXR]; uint ao[MAXR];\n"\
    "int bs[MAXR]; int be[MAXR]; uint bi[MAXR]; uint bo[MAXR];\n"\
    "int pts[MAXP];\n"\
    "int os[MAXO]; int oe[MAXO]; int oc[MAXO]; uint oi[MAXO]; uint oo[MAXO];\n"\
    "// The accumulated grey voxels of pixel p into as_ / ae / ac / ai / ao.\n"\
    "int LoadAccumulated(ivec2 p)\n"\
    "{\n"\
    "   int na = 0;\n"\
    "   uint total = uint(imageSize(accRecords));\n"\
    "   uint h = imageLoad(accHeads, p).r;\n"\
    "   while (h != 0xFFFFFFFFu && h < total && na < MAXR) {\n"\
    "      uvec4 r = imageLoad(accRecords, int(h));\n"\
    "      as_[na] = int(r.x & 0xFFFFu);\n"\
    "      ae[na] = int(r.x >> 16);\n"\
    "      ac[na] = int((r.y >> 28) | ((r.z >> 28) << 4));\n"\
    "      ai[na] = r.y & 0x0FFFFFFFu;\n"\
    "      ao[na] = r.z & 0x0FFFFFFFu;\n"\
    "      ++na;\n"\
    "      if (r.w == h) break;\n"\
    "      h = r.w;\n"\
    "   }\n"\
    "   return na;\n"\
    "}\n"\
    "// The union of na accumulated and nb new runs, split where the count\n"\
    "// changes, into os / oe / oc / oi / oo; returns their number.\n"\
    "int MergeRuns(int na, int nb)\n"\
    "{\n"\
    "   int np = 0;\n"\
    "   for (int i = 0; i < na; ++i) { pts[np++] = as_[i]; pts[np++] = ae[i] + 1; }\n"\
    "   for (int i = 0; i < nb; ++i) { pts[np++] = bs[i]; pts[np++] = be[i] + 1; }\n"\
    "   for (int i = 1; i < np; ++i) {\n"\
    "      int v = pts[i];\n"\
    "      int k = i;\n"\
    "      while (k > 0 && pts[k - 1] > v) { pts[k] = pts[k - 1]; --k; }\n"\
    "      pts[k] = v;\n"\
    "   }\n"\
    "   int no = 0;\n"\
    "   for (int t = 0; t + 1 < np; ++t) {\n"\
    "      int s = pts[t];\n"\
    "      int e = pts[t + 1] - 1;\n"\
    "      if (e < s) continue;\n"\
    "      int a = -1;\n"\
    "      for (int i = 0; i < na; ++i) if (as_[i] <= s && s <= ae[i]) { a = i; break; }\n"\
    "      int b = -1;\n"\
    "      for (int i = 0; i < nb; ++i) if (bs[i] <= s && s <= be[i]) { b = i; break; }\n"\
    "      int c = (a >= 0 ? ac[a] : 0) + (b >= 0 ? 1 : 0);\n"\
    "      if (c == 0) continue;\n"\
    "      c = min(c, 255);\n"\
    "      uint entry = (a >= 0 && as_[a] == s) ? ai[a] : ((b >= 0 && bs[b] == s) ? bi[b] : (a >= 0 ? ai[a] : bi[b]));\n"\
    "      uint exit_ = (a >= 0 && ae[a] == e) ? ao[a] : ((b >= 0 && be[b] == e) ? bo[b] : (a >= 0 ? ao[a] : bo[b]));\n"\
    "      if (no > 0 && oe[no - 1] + 1 == s && oc[no - 1] == c) {\n"\
    "         oe[no - 1] = e;\n"\
    "         oo[no - 1] = exit_;\n"\
    "      } else if (no < MAXO) {\n"\
    "         os[no] = s; oe[no] = e; oc[no] = c; oi[no] = entry; oo[no] = exit_;\n"\
    "         ++no;\n"\
    "      }\n"\
    "   }\n"\
    "   return no;\n"\
    "}\n"

// Writes one pixel's runs as a linked list in ascending depth. Fronts at 3.2 and 5.0 followed by
// backs at 8.7 and 12.1 nest 1, 2, 1, 0, so with zOffset 0 they form the single run [3, 12] with
// the first and last triangle. A run that touches or overlaps the one before is joined to it. All
// indices are drawn from the counter before any record is stored, because each record holds the
// index of its successor. A pixel handles at most 128 surfles and 64 runs.
const char* const kSurf2VoxFragment =
    "#version 430 core\n"
    "layout(binding = 0, offset = 0) uniform atomic_uint recordCounter;\n"
    "layout(binding = 0, r32ui) uniform readonly uimage2D surfHeads;\n"
    "layout(binding = 1, rgba32ui) uniform readonly uimageBuffer surfRecords;\n"
    "layout(binding = 2, r32ui) uniform writeonly uimage2D colHeads;\n"
    "layout(binding = 3, rgba32ui) uniform writeonly uimageBuffer colRecords;\n"
    "layout(binding = 4, r32ui) uniform readonly uimage2D accHeads;\n"
    "layout(binding = 5, rgba32ui) uniform readonly uimageBuffer accRecords;\n"
    TAA_V3_PAIRING
    "void main()\n"
    "{\n"
    "   ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "   int runs = PairRuns(p);\n"
    "   uint first = 0xFFFFFFFFu;\n"
    "   uint capacity = uint(imageSize(colRecords));\n"
    "   uint index[MAXR];\n"
    "   for (int r = 0; r < runs; ++r) index[r] = atomicCounterIncrement(recordCounter);\n"
    "   for (int r = 0; r < runs; ++r) {\n"
    "      uint next = r + 1 < runs ? index[r + 1] : 0xFFFFFFFFu;\n"
    "      if (index[r] < capacity)\n"
    "         imageStore(colRecords, int(index[r]), uvec4(uint(rs[r]) | (uint(re[r]) << 16), ri[r], ro[r], next));\n"
    "   }\n"
    "   if (runs > 0) first = index[0];\n"
    "   imageStore(colHeads, p, uvec4(first, 0u, 0u, 0u));\n"
    "}\n";

// The union of the accumulated grey voxels and this sample's runs, split
// where the count of covering samples changes. w0 = start | end << 16, w1 =
// entry triangle | count bits 0-3 << 28, w2 = exit triangle | count bits
// 4-7 << 28. Earlier samples' triangles win at a shared end.
const char* const kVox2GVoxFragment =
    "#version 430 core\n"
    "layout(binding = 0, offset = 0) uniform atomic_uint recordCounter;\n"
    "layout(binding = 0, r32ui) uniform readonly uimage2D colHeads;\n"
    "layout(binding = 1, rgba32ui) uniform readonly uimageBuffer colRecords;\n"
    "layout(binding = 2, r32ui) uniform readonly uimage2D accHeads;\n"
    "layout(binding = 3, rgba32ui) uniform readonly uimageBuffer accRecords;\n"
    "layout(binding = 4, r32ui) uniform writeonly uimage2D outHeads;\n"
    "layout(binding = 5, rgba32ui) uniform writeonly uimageBuffer outRecords;\n"
    "uniform int width;\n"
    "uniform int height;\n"
    "uniform int depth;\n"
    "const int MAXR = 64;\n"
    TAA_V3_MERGING
    "void main()\n"
    "{\n"
    "   ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "   int na = LoadAccumulated(p);\n"
    "   int nb = 0;\n"
    "   uint total = uint(imageSize(colRecords));\n"
    "   uint h = imageLoad(colHeads, p).r;\n"
    "   while (h != 0xFFFFFFFFu && h < total && nb < MAXR) {\n"
    "      uvec4 r = imageLoad(colRecords, int(h));\n"
    "      bs[nb] = int(r.x & 0xFFFFu);\n"
    "      be[nb] = int(r.x >> 16);\n"
    "      bi[nb] = r.y & 0x0FFFFFFFu;\n"
    "      bo[nb] = r.z & 0x0FFFFFFFu;\n"
    "      ++nb;\n"
    "      if (r.w == h) break;\n"
    "      h = r.w;\n"
    "   }\n"
    "   int no = MergeRuns(na, nb);\n"
    "   uint capacity = uint(imageSize(outRecords));\n"
    "   uint first = 0xFFFFFFFFu;\n"
    "   uint previous = 0xFFFFFFFFu;\n"
    "   for (int r = no - 1; r >= 0; --r) {\n"
    "      uint index = atomicCounterIncrement(recordCounter);\n"
    "      if (index < capacity) {\n"
    "         uint c = uint(oc[r]);\n"
    "         imageStore(outRecords, int(index), uvec4(uint(os[r]) | (uint(oe[r]) << 16),\n"
    "                                                (oi[r] & 0x0FFFFFFFu) | ((c & 15u) << 28),\n"
    "                                                (oo[r] & 0x0FFFFFFFu) | ((c >> 4) << 28), previous));\n"
    "      }\n"
    "      previous = index;\n"
    "   }\n"
    "   imageStore(outHeads, p, uvec4(no > 0 ? previous : first, 0u, 0u, 0u));\n"
    "}\n";

// The surfle-to-column and column-to-grey-voxel passes in one: this
// sample's runs of the pixel (paired and supported as in the surfle pass)
// united with the accumulated grey voxels. Word 0 of the pass's storage
// buffer counts the records handed out; the other words are kept for the
// pass's state and not read here.
const char* const kSurf2GVoxFragment =
    "#version 430 core\n"
    "layout(binding = 0, r32ui) uniform readonly uimage2D surfHeads;\n"
    "layout(binding = 1, rgba32ui) uniform readonly uimageBuffer surfRecords;\n"
    "layout(binding = 2, r32ui) uniform readonly uimage2D accHeads;\n"
    "layout(binding = 3, rgba32ui) uniform readonly uimageBuffer accRecords;\n"
    "layout(binding = 4, r32ui) uniform writeonly uimage2D outHeads;\n"
    "layout(binding = 5, rgba32ui) uniform writeonly uimageBuffer outRecords;\n"
    "layout(std430, binding = 0) buffer PassState { uint state[]; };\n"
    TAA_V3_PAIRING
    TAA_V3_MERGING
    "void main()\n"
    "{\n"
    "   ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "   int nb = PairRuns(p);\n"
    "   for (int i = 0; i < nb; ++i) { bs[i] = rs[i]; be[i] = re[i]; bi[i] = ri[i]; bo[i] = ro[i]; }\n"
    "   int no = MergeRuns(LoadAccumulated(p), nb);\n"
    "   uint capacity = uint(imageSize(outRecords));\n"
    "   uint previous = 0xFFFFFFFFu;\n"
    "   for (int r = no - 1; r >= 0; --r) {\n"
    "      uint index = atomicAdd(state[0], 1u);\n"
    "      if (index < capacity) {\n"
    "         uint c = uint(oc[r]);\n"
    "         imageStore(outRecords, int(index), uvec4(uint(os[r]) | (uint(oe[r]) << 16),\n"
    "                                                (oi[r] & 0x0FFFFFFFu) | ((c & 15u) << 28),\n"
    "                                                (oo[r] & 0x0FFFFFFFu) | ((c >> 4) << 28), previous));\n"
    "      }\n"
    "      previous = index;\n"
    "   }\n"
    "   imageStore(outHeads, p, uvec4(previous, 0u, 0u, 0u));\n"
    "}\n";

// ---- GL helpers ----

bool Check(const char* source, int line) { return CheckGLError(source, line); }

// Called before a draw, to make the results of the previous pass and the resets visible, and
// before a readback. It does not include the storage buffer bit, which the pass with a storage
// buffer issues itself.
void Barrier() {
  // Image stores, atomic counters and buffer contents written by one pass are
  // read by the next pass and by the CPU.
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                  GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Leaves both the heads and the records undefined, so ResetHeads must run before a shader follows
// the list. Each record is four 32-bit words, hence 16 bytes per unit of capacity.
bool CreateList(TaaV3List& list, int width, int height, int capacity, const char* source) {
  glGenTextures(1, &list.heads);
  glBindTexture(GL_TEXTURE_2D, list.heads);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, width, height, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
  // The default minifying filter expects mipmaps. With only level 0 present the texture would be
  // incomplete and could not be used as an image; integer textures cannot be filtered linearly
  // either.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenBuffers(1, &list.buffer);
  glBindBuffer(GL_TEXTURE_BUFFER, list.buffer);
  glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(capacity) * 16, nullptr, GL_DYNAMIC_COPY);
  glGenTextures(1, &list.texture);
  glBindTexture(GL_TEXTURE_BUFFER, list.texture);
  // The shaders reach the buffer through this texture and take their capacity from its imageSize,
  // so the bounds check in the shader follows the size of the buffer store.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, list.buffer);
  list.capacity = capacity;
  list.used = 0;
  return Check(source, __LINE__);
}

// Zero names are skipped and the list is reset to its default state, so deleting twice, or
// deleting a list that was only partly created, does no harm.
void DeleteList(TaaV3List& list) {
  if (list.heads) glDeleteTextures(1, &list.heads);
  if (list.texture) glDeleteTextures(1, &list.texture);
  if (list.buffer) glDeleteBuffers(1, &list.buffer);
  list = TaaV3List();
}

// Replaces the store without keeping its records. It may therefore be used only on a list that is
// about to be written from scratch, never on the accumulated input of a running pass. The caller
// has to draw again afterwards.
bool GrowList(TaaV3List& list, int capacity, const char* source) {
  glBindBuffer(GL_TEXTURE_BUFFER, list.buffer);
  glBufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(capacity) * 16, nullptr, GL_DYNAMIC_COPY);
  glBindTexture(GL_TEXTURE_BUFFER, list.texture);
  // Attached again after the store was replaced, so that the image bound to the shader spans the
  // new capacity.
  glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, list.buffer);
  list.capacity = capacity;
  return Check(source, __LINE__);
}

// Keeps a full image of empty heads in GPU memory, so that ResetHeads is a copy from buffer to
// texture instead of an upload from the CPU for every attempt.
bool CreateClear(unsigned int& clear, int width, int height, const char* source) {
  glGenBuffers(1, &clear);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, clear);
  const std::vector<std::uint32_t> ones(static_cast<std::size_t>(width) * height, kEmpty);
  glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(ones.size() * 4), ones.data(), GL_STATIC_DRAW);
  // While a buffer stays bound here, every texture upload takes its data pointer as an offset into
  // that buffer, so it is unbound at once.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  return Check(source, __LINE__);
}

// Empties a list by resetting its heads alone. Old records may stay in the buffer, since no head
// leads to them any more.
void ResetHeads(unsigned int heads, unsigned int clear, int width, int height) {
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, clear);
  glBindTexture(GL_TEXTURE_2D, heads);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // With the clear buffer bound, the null pointer means offset 0 in that buffer. Width and height
  // must not exceed those given to CreateClear, or the copy would read past its end.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

bool CreateCounter(unsigned int& counter, const char* source) {
  glGenBuffers(1, &counter);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
  const GLuint zero = 0;
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, &zero, GL_DYNAMIC_COPY);
  return Check(source, __LINE__);
}

void ResetCounter(unsigned int counter) {
  // The shaders declare their counter at binding 0 and the passes share that binding point, so
  // each pass binds its own counter before drawing. The same call also sets the general binding
  // that the following update writes to.
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
  const GLuint zero = 0;
  glBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, 4, &zero);
}

// Gives the number of records the shaders asked for, not the number stored: the counter goes on
// past the capacity, which is how RunGrowing learns the size it needs.
bool ReadCounter(unsigned int counter, int& used, const char* source) {
  Barrier();
  GLuint value = 0;
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
  glGetBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, 4, &value);
  if (!Check(source, __LINE__)) {
    used = 0;
    return false;
  }
  // Counts beyond the int range are held at its maximum, so a huge request still looks like an
  // overflow and does not turn negative, which would pass for an empty sample.
  used = value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(value);
  return true;
}

// A framebuffer without attachments sized to the pass: the passes write
// through images only.
bool CreateEmptyFramebuffer(unsigned int& fbo, int width, int height, const char* source) {
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // Without an attachment the framebuffer has no size of its own. These defaults provide one; with
  // a zero width or height the framebuffer would be incomplete.
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, width);
  glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, height);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    Log().Log("TaaV3Pipeline", "framebuffer incomplete");
    return false;
  }
  return Check(source, __LINE__);
}

// Copies a list to the CPU with its links unchanged. Only the heads are converted to signed
// values; the fourth word of a record keeps the unsigned end marker, so readers of the records
// must test for it themselves.
bool ReadList(const TaaV3List& list, int width, int height, TaaV3ReadbackBuffers& out, const char* source) {
  Barrier();
  std::vector<std::uint32_t> heads(static_cast<std::size_t>(width) * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, list.heads);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, heads.data());
  out.heads.resize(heads.size());
  for (std::size_t i = 0; i < heads.size(); ++i)
    out.heads[i] = heads[i] > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(heads[i]);
  // The count may exceed the capacity when the last attempt overflowed; only records inside the
  // buffer can be read.
  const int used = std::min(list.used, list.capacity);
  out.records.assign(static_cast<std::size_t>(used) * 4, 0);
  if (used > 0) {
    glBindBuffer(GL_TEXTURE_BUFFER, list.buffer);
    glGetBufferSubData(GL_TEXTURE_BUFFER, 0, static_cast<GLsizeiptr>(used) * 16, out.records.data());
  }
  return Check(source, __LINE__);
}

// One fragment per pixel of the pass: the three vertices of kScreenVertex.
void DrawScreenTriangle(unsigned int vao) {
  // The passes collect a result from every fragment, so no test may discard one.
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // The core profile refuses to draw without a vertex array, even though the vertex shader uses
  // nothing but gl_VertexID.
  glBindVertexArray(vao);
  // Vertex numbers 0, 1 and 2 become the clip positions (-1, -1), (3, -1) and (-1, 3). The
  // triangle covers the whole viewport without an inner edge, so no pixel is shaded twice and none
  // is left out.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
}

// The clear buffer, record counter and framebuffer every pass owns.
void DeletePassObjects(unsigned int& clear, unsigned int& counter, unsigned int& fbo) {
  if (clear) glDeleteBuffers(1, &clear);
  if (counter) glDeleteBuffers(1, &counter);
  if (fbo) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
  }
  clear = counter = fbo = 0;
}

// Logs the code that Construct returned under the name of the pass. A pass whose Init fails here
// keeps the objects it has created so far until its Release.
bool BuildProgram(Shader& program, const char* vertex, const char* fragment, const char* pass) {
  const int code = program.Construct(vertex, fragment);
  if (code != Shader::kOk) {
    Log().Logf("%s::Init() SetupShader: %d", pass, code);
    return false;
  }
  return true;
}

// The unit must equal the binding in the shader text, and the format its layout qualifier: r32ui
// for heads, rgba32ui for records. These pairs are not checked here, so a change to a shader's
// bindings needs the same change in its Run.
void BindImage(GLuint unit, GLuint texture, GLenum access, GLenum format) {
  glBindImageTexture(unit, texture, 0, GL_FALSE, 0, access, format);
}

// Runs `render` until the records it asked for fit; an empty result is an
// empty sample, not a failure.
template <typename Render>
bool RunGrowing(TaaV3List& list, unsigned int counter, int pixels, const char* source, const char* rateLine,
                const char* growLine, Render&& render) {
  // Each round draws the whole pass again, since an overflowing draw leaves links to records that
  // were not stored. With room for 800 records and 1000 asked for, the log shows 125 %, the buffer
  // grows to 1500 and the second draw fits. The number of rounds is bounded, and running out of
  // them is a failure.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!render()) return false;
    if (!ReadCounter(counter, list.used, source)) return false;
    if (list.used <= 0) return true;
    Log().Logf(rateLine, static_cast<double>(list.used) * 100.0 / list.capacity);
    // A list that is exactly full is treated like an overflow and grown too.
    if (list.used < list.capacity) return true;
    const double grown = list.used * 1.5;
    // At 16 bytes each, this many records take 2147483632 bytes. The comparison is made in double,
    // before the cast, so the new capacity fits an int.
    if (grown > 134217727.0) {
      Log().Log("TaaV3Pipeline", "record buffer too large");
      return false;
    }
    if (!GrowList(list, static_cast<int>(grown), source)) return false;
    Log().Logf(growLine, static_cast<double>(list.capacity) / pixels);
  }
  return false;
}

}  // namespace

// ---- GpuPassMesh2Surf ----

bool GpuPassMesh2Surf::Init(Mesh& source, const std::vector<int>* faces, int w, int h, float zDimInVoxel) {
  // Releasing first makes a second Init possible without leaking the objects of the first.
  Release();
  mesh.Construct(source, _Matrix4<double>(), false, faces, -DBL_MAX);
  glBindVertexArray(0);
  width = w;
  height = h;
  // The first guess is eight surfles per pixel on average, not a limit per pixel: 100 x 100 pixels
  // start with 80000 records, and a few deep pixels may use the share of empty ones. The chain
  // stops at the first failure.
  if (!CreateList(list, w, h, std::max(w * h * 8, 16), kM2S) || !CreateClear(clear, w, h, kM2S) ||
      !CreateCounter(counter, kM2S) || !CreateEmptyFramebuffer(fbo, w, h, kM2S))
    return false;
  if (!BuildProgram(program, kMeshVertex, kMesh2SurfFragment, "GpuPassMesh2Surf")) return false;
  program.Use();
  // Set once, because uniform values stay with the program; only the transform changes from sample
  // to sample.
  program.SetFloat("zDimInVoxel", zDimInVoxel);
  return Check(kM2S, __LINE__);
}

// Draws the mesh once per attempt and leaves each pixel's surfles in the order the fragments
// arrived, not by depth. The pairing shader sorts them later.
bool GpuPassMesh2Surf::Run(const _Matrix4<double>& mvp) {
  float m[16];
  for (int k = 0; k < 16; ++k) m[k] = static_cast<float>(mvp.m[k]);
  return RunGrowing(list, counter, width * height, kM2S, "Surfle buffer used rated: %f %%",
                    "Realloc Surfle Buffer Time: %f", [&] {
                      // The whole state is set inside the callback because a retry has to start
                      // from a zero counter and empty heads. The passes also share image units and
                      // the counter binding, so nothing bound by an earlier pass may be relied on.
                      program.Use();
                      program.SetMat4("transform", m);
                      ResetCounter(counter);
                      ResetHeads(list.heads, clear, width, height);
                      Barrier();
                      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                      // Bound for reading and writing, since the shader exchanges the head
                      // atomically: the old head becomes the link of the new surfle. Fragments of
                      // one pixel can thus arrive in any order without losing a record.
                      BindImage(0, list.heads, GL_READ_WRITE, GL_R32UI);
                      BindImage(1, list.texture, GL_WRITE_ONLY, GL_RGBA32UI);
                      glDisable(GL_DEPTH_TEST);
                      glDisable(GL_STENCIL_TEST);
                      mesh.Draw();
                      glBindVertexArray(0);
                      return Check(kM2S, __LINE__);
                    });
}

bool GpuPassMesh2Surf::ReadBack(TaaV3ReadbackBuffers& out) { return ReadList(list, width, height, out, kM2S); }

void GpuPassMesh2Surf::Release() {
  DeleteList(list);
  DeletePassObjects(clear, counter, fbo);
  mesh.Release();
  program.Release();
}

// ---- GpuPassSurf2Vox ----

bool GpuPassSurf2Vox::Init(int w, int h, int d, int offset) {
  Release();
  width = w;
  height = h;
  depth = d;
  zOffset = offset;
  // Stays without attributes; it exists for the full-screen draw.
  glGenVertexArrays(1, &vao);
  if (!CreateClear(clear, w, h, kS2V) || !CreateList(list, w, h, std::max(w * h * 8, 16), kS2V) ||
      !CreateCounter(counter, kS2V) || !CreateEmptyFramebuffer(fbo, w, h, kS2V))
    return false;
  if (!BuildProgram(program, kScreenVertex, kSurf2VoxFragment, "GpuPassSurf2Vox")) return false;
  program.Use();
  // The offset is subtracted from the truncated depth before clamping to 0 .. depth - 1. With
  // offset 4, a start at 3.2 becomes layer 0 and one at 9.7 becomes layer 5.
  program.SetInt("zOffset", zOffset);
  program.SetInt("width", width);
  program.SetInt("height", height);
  program.SetInt("depth", depth);
  return Check(kS2V, __LINE__);
}

// The accumulated list serves only to judge unbalanced pairs by their neighbours; the runs written
// here are those of the current sample alone. For a pair over layers 10 to 30 the threshold is 20
// * 9 / 10 = 18, so a neighbour must cover at least 19 of the 21 layers.
bool GpuPassSurf2Vox::Run(const TaaV3List& surfles, const TaaV3List& accumulated) {
  return RunGrowing(list, counter, width * height, kS2V, "VoxCol buffer used rated: %f %%",
                    "Realloc VoxCol Buffer Time: %f", [&] {
                      program.Use();
                      ResetCounter(counter);
                      // The shader also writes a head for pixels without runs, so after a complete
                      // draw every pixel holds a value of this attempt.
                      ResetHeads(list.heads, clear, width, height);
                      Barrier();
                      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                      BindImage(0, surfles.heads, GL_READ_ONLY, GL_R32UI);
                      BindImage(1, surfles.texture, GL_READ_ONLY, GL_RGBA32UI);
                      BindImage(2, list.heads, GL_WRITE_ONLY, GL_R32UI);
                      BindImage(3, list.texture, GL_WRITE_ONLY, GL_RGBA32UI);
                      BindImage(4, accumulated.heads, GL_READ_ONLY, GL_R32UI);
                      BindImage(5, accumulated.texture, GL_READ_ONLY, GL_RGBA32UI);
                      DrawScreenTriangle(vao);
                      return Check(kS2V, __LINE__);
                    });
}

bool GpuPassSurf2Vox::ReadBack(TaaV3ReadbackBuffers& out) { return ReadList(list, width, height, out, kS2V); }

void GpuPassSurf2Vox::Release() {
  DeleteList(list);
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  DeletePassObjects(clear, counter, fbo);
  program.Release();
}

// ---- GpuPassVox2GVox ----

bool GpuPassVox2GVox::Init(int w, int h, int d) {
  Release();
  width = w;
  height = h;
  depth = d;
  glGenVertexArrays(1, &vao);
  // Both lists get the same size because they trade places on each run.
  const int capacity = std::max(w * h * 20, 16);
  if (!CreateClear(clear, w, h, kV2G) || !CreateList(input, w, h, capacity, kV2G) ||
      !CreateList(output, w, h, capacity, kV2G) || !CreateCounter(counter, kV2G) ||
      !CreateEmptyFramebuffer(fbo, w, h, kV2G))
    return false;
  // The first sample reads an accumulated list before any pass has written one, and fresh texture
  // contents are undefined. With both heads empty, that sample starts from nothing whichever list
  // it is given.
  ResetHeads(input.heads, clear, w, h);
  ResetHeads(output.heads, clear, w, h);
  if (!BuildProgram(program, kScreenVertex, kVox2GVoxFragment, "GpuPassVox2GVox")) return false;
  program.Use();
  program.SetInt("width", width);
  program.SetInt("height", height);
  program.SetInt("depth", depth);
  return Check(kV2G, __LINE__);
}

// The swap stands outside the growing loop on purpose: a retry reads the same accumulated input
// again and rewrites only the output. Swapping per attempt would count the sample on top of an
// incomplete result.
bool GpuPassVox2GVox::Run(const TaaV3List& columns) {
  // The previous output is this run's accumulated input.
  std::swap(input, output);
  // After a growth the two lists differ in size. Bringing the output up to the input's capacity
  // first spares a likely overflow and a second draw; its old records are no longer needed after
  // the swap.
  if (output.capacity < input.capacity && !GrowList(output, input.capacity, kV2G)) return false;
  return RunGrowing(output, counter, width * height, kV2G, "GrayVox buffer used rated: %f %%",
                    "Realloc VoxCol Buffer Time: %f", [&] {
                      program.Use();
                      ResetCounter(counter);
                      ResetHeads(output.heads, clear, width, height);
                      Barrier();
                      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
                      BindImage(0, columns.heads, GL_READ_ONLY, GL_R32UI);
                      BindImage(1, columns.texture, GL_READ_ONLY, GL_RGBA32UI);
                      // Input and output must be different lists, since a pixel's old records are
                      // read while new ones are being stored at indices taken from the shared
                      // counter.
                      BindImage(2, input.heads, GL_READ_ONLY, GL_R32UI);
                      BindImage(3, input.texture, GL_READ_ONLY, GL_RGBA32UI);
                      BindImage(4, output.heads, GL_WRITE_ONLY, GL_R32UI);
                      BindImage(5, output.texture, GL_WRITE_ONLY, GL_RGBA32UI);
                      DrawScreenTriangle(vao);
                      return Check(kV2G, __LINE__);
                    });
}

bool GpuPassVox2GVox::ReadBack(TaaV3ReadbackBuffers& out) { return ReadList(output, width, height, out, kV2G); }

void GpuPassVox2GVox::Release() {
  DeleteList(input);
  DeleteList(output);
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  DeletePassObjects(clear, counter, fbo);
  program.Release();
}

// ---- GpuPassSurf2GVox ----

bool GpuPassSurf2GVox::Init(int w, int h, int d, int offset, int extra) {
  Release();
  width = w;
  height = h;
  depth = d;
  zOffset = offset;
  spare = extra;
  const int capacity = std::max(w * h * 20, 16);
  counterSize = 8;
  storageSize = 31604744;
  Log().Logf("Shader Buffer Size: %f MB", storageSize / 1024.0 / 1024.0);
  glGenVertexArrays(1, &vao);
  if (!CreateClear(clear, w, h, kS2G) || !CreateList(input, w, h, capacity, kS2G) ||
      !CreateList(output, w, h, capacity, kS2G) || !CreateEmptyFramebuffer(fbo, w, h, kS2G))
    return false;
  // As in the pass from runs to grey voxels, the first Run follows the heads of a list that
  // nothing has written yet.
  ResetHeads(input.heads, clear, w, h);
  ResetHeads(output.heads, clear, w, h);
  glGenBuffers(1, &counter);
  glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
  glBufferData(GL_ATOMIC_COUNTER_BUFFER, counterSize, nullptr, GL_DYNAMIC_COPY);
  glGenBuffers(1, &storage);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  glBufferData(GL_SHADER_STORAGE_BUFFER, storageSize, nullptr, GL_DYNAMIC_COPY);
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  if (!Check(kS2G, __LINE__)) return false;
  if (!BuildProgram(program, kScreenVertex, kSurf2GVoxFragment, "GpuPassSurf2GVox")) return false;
  program.Use();
  program.SetInt("zOffset", zOffset);
  program.SetInt("width", width);
  program.SetInt("height", height);
  program.SetInt("depth", depth);
  program.SetUInt("cacheSize", 700u);
  return Check(kS2G, __LINE__);
}

// One attempt at the combined pass: it resets the state, draws and leaves the number of requested
// records in word 0 of the storage buffer. Run reads that word and decides about a retry.
bool GpuPassSurf2GVox::Render(const TaaV3List& surfles) {
  program.Use();
  // The pass state: the record count and a spare word at 0 and 1, slot
  // numbers 0 .. 8191 from word 8194; the counter pair 0 and 700.
  std::vector<GLuint> slots(8192);
  for (GLuint k = 0; k < 8192; ++k) slots[k] = k;
  const GLuint zeros[2] = {0, 0};
  const GLuint counters[2] = {0, 700};
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
  // The shader takes its record indices from word 0 with atomicAdd, so it has to be zero before
  // each attempt; otherwise the indices would continue from the previous draw.
  glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(zeros), zeros);
  glBufferSubData(GL_SHADER_STORAGE_BUFFER, 8194 * 4, static_cast<GLsizeiptr>(slots.size() * 4), slots.data());
  glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
  glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
  glBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(counters), counters);
  ResetHeads(output.heads, clear, width, height);
  Barrier();
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // The storage buffer and the counter buffer both use index 0, but each target has its own set of
  // binding points, so they do not collide.
  glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, storage);
  BindImage(0, surfles.heads, GL_READ_ONLY, GL_R32UI);
  BindImage(1, surfles.texture, GL_READ_ONLY, GL_RGBA32UI);
  BindImage(2, input.heads, GL_READ_ONLY, GL_R32UI);
  BindImage(3, input.texture, GL_READ_ONLY, GL_RGBA32UI);
  BindImage(4, output.heads, GL_WRITE_ONLY, GL_R32UI);
  BindImage(5, output.texture, GL_WRITE_ONLY, GL_RGBA32UI);
  DrawScreenTriangle(vao);
  // The count is written through a storage buffer, which the general barrier does not cover. This
  // makes the shader's additions visible to the buffer read in Run.
  glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
  return Check(kS2G, __LINE__);
}

// Takes the surfles directly, so pairing, neighbour support and merging happen in one draw, with
// the support test reading the same accumulated input that is merged.
bool GpuPassSurf2GVox::Run(const TaaV3List& surfles) {
  // The previous output is this run's accumulated input.
  std::swap(input, output);
  if (output.capacity < input.capacity && !GrowList(output, input.capacity, kS2G)) return false;
  // The same growing scheme as RunGrowing, written out because the record count comes from the
  // storage buffer here and not from an atomic counter.
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!Render(surfles)) return false;
    Barrier();
    GLuint count = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &count);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!Check(kS2G, __LINE__)) {
      output.used = 0;
      return false;
    }
    output.used = count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
    // No record: an empty sample, as in the other passes.
    if (output.used < output.capacity) return true;
    const double grown = output.used * 1.5;
    if (grown > 134217727.0) {
      Log().Log("TaaV3Pipeline", "record buffer too large");
      return false;
    }
    // Only the output is replaced. The accumulated input stays intact for the next attempt.
    if (!GrowList(output, static_cast<int>(grown), kS2G)) return false;
    Log().Logf("Realloc VoxCol Buffer Time: %f", static_cast<double>(output.capacity) / (width * height));
  }
  return false;
}

bool GpuPassSurf2GVox::ReadBack(TaaV3ReadbackBuffers& out) { return ReadList(output, width, height, out, kS2G); }

void GpuPassSurf2GVox::Release() {
  DeleteList(input);
  DeleteList(output);
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  if (storage) glDeleteBuffers(1, &storage);
  storage = 0;
  DeletePassObjects(clear, counter, fbo);
  program.Release();
}

// ---- TaaV3Pipeline ----

TaaV3Pipeline::TaaV3Pipeline(Rasterizer* r, int w, int h, int d, int shift, int samples)
    : rasterizer(r ? r : &SingletonAllowOtherInstance<Rasterizer>::Instance()),
      width(w),
      height(h),
      depth(d),
      zShift(shift),
      sampleCount(samples) {}

TaaV3Pipeline::~TaaV3Pipeline() { Release(); }

// The lock holder tells whether there is anything to release, so a second call does nothing. The
// GL objects go first, while the context is still current; then the context is given up, and the
// lock last.
void TaaV3Pipeline::Release() {
  if (!lockHolder) return;
  mesh2Surf.Release();
  surf2Vox.Release();
  vox2GVox.Release();
  // A program that is deleted while in use lives on until another one takes its place, so the last
  // one is unbound here.
  glUseProgram(0);
  Rasterizer::ReleaseHeldContext(&lockHolder);
  Rasterizer::UnlockHeld(&lockHolder);
  lockHolder = nullptr;
}

// On failure the rasterizer stays held and the objects created so far remain. Release, a new Init
// or the destructor gives them back.
bool TaaV3Pipeline::Init(Mesh& mesh, const std::vector<int>* faces) {
  Release();
  // Set before locking, because the held-context calls work through the address of this member and
  // Release uses it to see that a lock was taken.
  lockHolder = rasterizer;
  Rasterizer::LockHeld(&lockHolder);
  Rasterizer::AcquireHeldContext(&lockHolder);
  rasterizer->Resize(width, height, false);
  // Surfle depths span depth + zShift layers, and the run pass subtracts zShift again. With a
  // depth of 100 and a shift of 4, surfles range up to 104: a value of 4.0 falls in layer 0, and
  // 104.0 is clamped to layer 99.
  return mesh2Surf.Init(mesh, faces, width, height, static_cast<float>(depth + zShift)) &&
         surf2Vox.Init(width, height, depth, zShift) && vox2GVox.Init(width, height, depth);
}

// Adds one jittered view to the accumulated grey voxels. The run pass gets the accumulated list
// before the merge replaces it, so its neighbour test sees the earlier samples only. A pass that
// fails keeps the later ones from running.
bool TaaV3Pipeline::RunSample(const _Matrix4<double>& mvp) {
  if (!lockHolder) return false;
  return mesh2Surf.Run(mvp) && surf2Vox.Run(mesh2Surf.Output(), vox2GVox.Accumulated()) &&
         vox2GVox.Run(surf2Vox.Output());
}

// Converts the linked grey records to range elements plus one grey table shared by all columns. It
// makes no GL calls itself. The lists must hold each pixel's records in ascending depth, which the
// merging shader ensures by storing them from last to first.
void TaaV3Pipeline::BuildLDNI(const Grid& grid, Mesh& mesh, const TaaV3ReadbackBuffers& grey, int sampleCount,
                              LDNI& out) {
  // One normal is needed per triangle, and the face array holds three indices per triangle. A
  // mismatch means the normals are absent or stale, so they are computed before the reference
  // below is taken.
  if (mesh.GetFaceNormals().size() * 3 != mesh.GetFaces().size()) mesh.ComputeFaceNormals(false, false);
  const auto& normals = mesh.GetFaceNormals();
  out.SetSize(grid.size[0], grid.size[1], grid.size[2]);
  auto& table = out.GetGrayTable();
  table.clear();
  // Keeps the grey formula from dividing by zero.
  const int n = std::max(sampleCount, 1);
  // Scales a count of covering samples to 0 .. 255 with rounding. With 8 samples, a count of 3
  // gives (765 + 4) / 8 = 96 and a count of 8 gives 255.
  auto greyOf = [n](int count) { return ((count * 255 + n / 2) / n) & 0xFF; };
  // Stores a unit normal as three signed bytes, truncated towards zero: 0.5 becomes 63 and -1.0
  // becomes -127. A triangle index beyond the normals leaves the element's values as they were
  // created.
  auto normal = [&](std::int8_t dst[3], std::uint32_t triangle) {
    if (triangle < normals.size()) {
      dst[0] = static_cast<std::int8_t>(static_cast<int>(normals[triangle].x * 127.0));
      dst[1] = static_cast<std::int8_t>(static_cast<int>(normals[triangle].y * 127.0));
      dst[2] = static_cast<std::int8_t>(static_cast<int>(normals[triangle].z * 127.0));
    }
  };
  // Appends a stretch of equal grey with its length in the high byte and the grey in the low one.
  // A length must fit eight bits, so 300 layers of grey 96 become two entries, 255 and 45 layers
  // long. Zero or negative lengths add nothing.
  auto addSpans = [&](int layers, int g) {
    while (layers > 0) {
      const int length = std::min(layers, 255);
      table.push_back(static_cast<std::uint16_t>((length << 8) | g));
      layers -= length;
    }
  };
  const std::size_t recordCount = grey.records.size() / 4;
  auto& elements = out.GetElements();
  // Head i belongs to column i; the loop stops at the shorter of the two arrays.
  for (std::size_t i = 0; i < grey.heads.size() && i < elements.size(); ++i) {
    struct Decoded {
      int start, end, count;
      std::uint32_t entry, exit;
    };
    std::vector<Decoded> records;
    // The wider signed type holds both -1 and any record index, so one test covers the end marker
    // and another an index outside the records that were read back.
    for (std::int64_t h = grey.heads[i]; h >= 0 && static_cast<std::size_t>(h) < recordCount;) {
      const std::uint32_t* w = &grey.records[static_cast<std::size_t>(h) * 4];
      // A record that links to itself ends the list, as it does in the shaders.
      if (static_cast<std::int64_t>(w[3]) == h) break;
      // Undoes the packing of the merging shader: the start sits in the low half of the first word
      // and the end in the high half, each read as 13 bits. The count is split over the top four
      // bits of the next two words, so 37 is stored as 5 and 2 and comes back as 5 | 2 << 4.
      records.push_back({static_cast<int>(w[0] & 0x1FFF), static_cast<int>((w[0] >> 16) & 0x1FFF),
                         static_cast<int>((w[1] >> 28) | ((w[2] >> 28) << 4)), w[1] & 0x0FFFFFFFu,
                         w[2] & 0x0FFFFFFFu});
      // The records of a column do not overlap, so there cannot be more of them than layers.
      if (records.size() > static_cast<std::size_t>(grid.size[2]) + 1) break;  // a cycle; the list ends here
      h = w[3] > 0x7FFFFFFFu ? -1 : static_cast<std::int64_t>(w[3]);
    }
    LDNI::RangeElement* head = nullptr;
    // Points at the link to be filled next, so the first element needs no special case and the
    // order of the records is kept.
    LDNI::RangeElement** tail = &head;
    for (std::size_t r = 0; r < records.size();) {
      const std::size_t before = table.size();
      int start = records[r].start, end = records[r].end;
      const std::uint32_t entry = records[r].entry;
      std::uint32_t exit = records[r].exit;
      // Both ends are inclusive, hence the + 1.
      addSpans(end - start + 1, greyOf(records[r].count));
      std::size_t k = r + 1;
      // Records that touch or overlap become one range element, with their grey levels kept apart
      // in the table. With 8 samples, [10, 19] of count 3 and [20, 29] of count 8 give one element
      // from 10 to 29 and two table entries, 10 layers of grey 96 and 10 of grey 255.
      for (; k < records.size() && records[k].start <= end + 1; ++k) {
        exit = records[k].exit;
        if (records[k].end > end) {
          // Only layers beyond the current end are added, so the spans of an element always sum up
          // to its number of layers.
          addSpans(records[k].end - end, greyOf(records[k].count));
          end = records[k].end;
        }
      }
      LDNI::RangeElement* e = LDNI::RangeElement::Create(start, end);
      // The entry comes from the first record of the chain and the exit from its last, so the
      // faces and normals describe the outer surfaces and not the inner changes of grey.
      normal(e->normalIn, entry);
      normal(e->normalOut, exit);
      e->faceIn = static_cast<std::int32_t>(entry);
      e->faceOut = static_cast<std::int32_t>(exit);
      // The table positions are stored as complements, which makes them negative. The first is the
      // element's first entry, the second lies one past its last: two entries at the start of the
      // table give -1 and -3.
      e->grayIn = ~static_cast<std::int32_t>(before);
      e->grayOut = ~static_cast<std::int32_t>(table.size());
      *tail = e;
      tail = &e->next;
      r = k;
    }
    // A column without records gets a null list.
    elements[i] = head;
  }
}

}  // namespace core
