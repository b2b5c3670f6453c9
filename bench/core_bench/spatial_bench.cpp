// Spatial structures at production sizes: the triangle ray tree (build and
// 1,000,000 random casts over about 1,000,000 faces), the point k-d tree
// (build and radius queries over 1,000,000 points) and vertex welding of a
// 1,000,000-face soup.
#include <benchmark/benchmark.h>
#include <admesh/stl.h>
#include <embree3/rtcore.h>
#include <unistd.h>
#include <nanoflann.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "core/base/parallel.h"
#include "core/io/mesh_weld.h"
#include "core/io/stl_file_handler.h"
#include "core/mesh/mesh.h"
#include "core/spatial/kd_tree.h"
#include "core/spatial/mesh_ray_tree.h"
#include "core/spatial/vertex_hash.h"

namespace {

using V3 = core::Vector3d;

// A closed, wavy UV sphere of radius about 10 with slices * stacks * 2 faces.
const core::Mesh& WavySphere() {
  // Built on the first call and shared by const reference. Vertex 0 is the north pole, ring i (1
  // to stacks - 1) starts at 1 + (i - 1) * slices, and the south pole comes last; the face loops
  // below rely on this order.
  static const core::Mesh mesh = [] {
    const int slices = 1000, stacks = 500;  // 999,000 faces
    core::Mesh m;
    // Both reservations are upper bounds: the mesh ends with 499 * 1000 + 2 = 499,002 vertices,
    // against 500,002 reserved.
    m.ReserveVertices(static_cast<std::size_t>(slices) * stacks + 2);
    m.ReserveFaces(2 * static_cast<std::size_t>(slices) * stacks);
    m.AddVertex(0, 0, 10);
    for (int i = 1; i < stacks; ++i) {
      const double th = M_PI * i / stacks;
      for (int j = 0; j < slices; ++j) {
        const double ph = 2 * M_PI * j / slices;
        // The radius stays between 9.7 and 10.3, and the wave fades to 0 towards the poles, where
        // sin(7 * th) vanishes, so the rings meet the two pole vertices at radius 10 without a
        // step.
        const double r = 10 + 0.3 * std::sin(7 * th) * std::cos(5 * ph);
        m.AddVertex(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph),
                    r * std::cos(th));
      }
    }
    m.AddVertex(0, 0, -10);
    const int south = 1 + (stacks - 1) * slices;
    // The modulo joins the last segment to the first, so the seam shares its vertices and the
    // surface is closed. The corners run counter-clockwise seen from outside, here and in the two
    // loops below.
    for (int j = 0; j < slices; ++j) m.AddFace(0, 1 + j, 1 + (j + 1) % slices);
    // The stacks - 2 = 498 bands between the polar fans give two triangles per segment. With the
    // fans that makes 498 * 2000 + 2 * 1000 = 998,000 faces.
    for (int i = 0; i < stacks - 2; ++i)
      for (int j = 0; j < slices; ++j) {
        const int a = 1 + i * slices + j, b = 1 + i * slices + (j + 1) % slices;
        m.AddFace(a, a + slices, b + slices);
        m.AddFace(a, b + slices, b);
      }
    for (int j = 0; j < slices; ++j)
      m.AddFace(1 + (stacks - 2) * slices + j, south, 1 + (stacks - 2) * slices + (j + 1) % slices);
    return m;
  }();
  return mesh;
}

// Fills a cube of half side extent, not a ball. The fixed seed gives the same points for the same
// arguments, so the separate benchmarks that ask for (rays, 5, 1) and (rays, 1, 2) cast the same
// rays.
std::vector<V3> RandomPoints(std::size_t n, double extent, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-extent, extent);
  std::vector<V3> p(n);
  for (auto& q : p) q = V3(u(rng), u(rng), u(rng));
  return p;
}

void BM_RayTreeBuild(benchmark::State& state) {
  const core::Mesh& m = WavySphere();
  for (auto _ : state) {
    // The tree lives inside the pass, so the time covers its release as well as its build.
    core::MeshRayTree tree;
    tree.Build(m);
    benchmark::DoNotOptimize(tree.GetNodes().size());
  }
  // This counter kind multiplies by the iterations itself, so it takes the faces of one pass, not
  // of the whole run.
  state.counters["faces/s"] = benchmark::Counter(
      static_cast<double>(m.GetFaceCount()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RayTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Rays from random points inside the sphere in random directions: every ray
// hits. The casts run in parallel, as the support analysis runs them.
void BM_RayTreeCast(benchmark::State& state) {
  // Static, so the runs for both arguments share one tree, and its build stays outside the timed
  // loop.
  static core::MeshRayTree tree;
  if (tree.Empty()) tree.Build(WavySphere());
  const std::size_t rays = 1000000;
  // The farthest corner of the cube lies 5 * sqrt(3) = 8.66 from the centre, below the smallest
  // radius of 9.7, so the origins are inside the surface. A larger extent could break the rule
  // that every ray hits.
  static const std::vector<V3> origins = RandomPoints(rays, 5, 1);
  static const std::vector<V3> dirs = RandomPoints(rays, 1, 2);
  std::vector<double> dist(rays);
  const bool parallel = state.range(0) != 0;
  for (auto _ : state) {
    // Handles the half-open range [b, e) and writes only the slots of its own rays, so blocks can
    // run at the same time without a lock. The serial run calls it once with the full range and
    // leaves ParallelFor out of the measurement.
    auto body = [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        double t = 0;
        tree.RayCast(origins[i], dirs[i], t, 1.1920928955078125e-07);
        dist[i] = t;
      }
    };
    if (parallel)
      core::ParallelFor(rays, 4096, body);
    else
      body(0, rays);
    benchmark::DoNotOptimize(dist.data());
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RayTreeCast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Every hit along the same rays (crossing counts, farthest hits).
void BM_RayTreeCastAll(benchmark::State& state) {
  static core::MeshRayTree tree;
  if (tree.Empty()) tree.Build(WavySphere());
  const std::size_t rays = 1000000;
  static const std::vector<V3> origins = RandomPoints(rays, 5, 1);
  static const std::vector<V3> dirs = RandomPoints(rays, 1, 2);
  std::vector<std::size_t> counts(rays);
  const bool parallel = state.range(0) != 0;
  for (auto _ : state) {
    auto body = [&](std::size_t b, std::size_t e) {
      // The two buffers belong to one block, so threads do not share them, and they are reused
      // from ray to ray. The count stored below therefore relies on RayCastAll replacing their
      // content, not appending to it.
      std::vector<double> dist;
      std::vector<int32_t> faces;
      for (std::size_t i = b; i < e; ++i) {
        tree.RayCastAll(origins[i], dirs[i], dist, faces, 1.1920928955078125e-07);
        counts[i] = dist.size();
      }
    };
    if (parallel)
      core::ParallelFor(rays, 4096, body);
    else
      body(0, rays);
    benchmark::DoNotOptimize(counts.data());
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RayTreeCastAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- Side by side with Embree 3 (float geometry, its default build quality) ----

// Threads for one side-by-side run: 1, or every core (state.range(0) == 0).
int BenchThreads(const benchmark::State& state) {
  // Any argument but 1 selects the hardware count, so Arg(4) would not mean four threads. Register
  // the benchmarks that use this with 1 or 0.
  return state.range(0) == 1 ? 1 : static_cast<int>(std::thread::hardware_concurrency());
}

// Owns an Embree device and at most one scene built on it. The destructor releases both handles,
// the scene before its device, so an object must not be copied: two copies would release the same
// handles.
struct EmbreeScene {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  explicit EmbreeScene(int threads) {
    const std::string config = "threads=" + std::to_string(threads);
    device = rtcNewDevice(config.c_str());
  }
  void Build(const core::Mesh& m) {
    // Drops the scene of an earlier call, so Build may be called again on the same object.
    if (scene) rtcReleaseScene(scene);
    scene = rtcNewScene(device);
    RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    const auto& v = m.GetVertices();
    const auto& f = m.GetFaces();
    // Embree allocates this buffer and the geometry owns it; it is filled in place and not freed
    // here. The coordinates are narrowed from double to float on the way.
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      vb[3 * i] = static_cast<float>(v[i].x);
      vb[3 * i + 1] = static_cast<float>(v[i].y);
      vb[3 * i + 2] = static_cast<float>(v[i].z);
    }
    // The face list is flat, three vertex indices per triangle, hence the division by 3 for the
    // element count and the plain copy of all entries.
    unsigned* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), f.size() / 3));
    for (std::size_t i = 0; i < f.size(); ++i) ib[i] = static_cast<unsigned>(f[i]);
    // The order matters: the geometry is committed once its buffers are filled, then attached. The
    // scene keeps its own reference, so the release drops just the local one. The commit of the
    // scene is what builds Embree's tree.
    rtcCommitGeometry(geom);
    rtcAttachGeometry(scene, geom);
    rtcReleaseGeometry(geom);
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    if (scene) rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Build of the ~1,000,000-face sphere: ours against Embree, on 1 thread or all.
void BM_RayTreeBuildVsEmbree(benchmark::State& state) {
  const core::Mesh& m = WavySphere();
  const int threads = BenchThreads(state);
  core::ParallelScope limit(static_cast<int>(threads));
  // The maximum is restored by hand after the loop, while the scope object above lasts until the
  // function returns. Embree does not follow either of them and gets the same thread count through
  // its device.
  const int saved = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      core::MeshRayTree tree;
      tree.Build(m);
      benchmark::DoNotOptimize(tree.GetNodes().size());
    }
    auto t1 = std::chrono::steady_clock::now();
    {
      // Creating the device, converting the mesh to float and releasing everything at the closing
      // brace are all part of Embree's time. Our tree is likewise built and destroyed within its
      // own braces.
      EmbreeScene e(threads);
      e.Build(m);
    }
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
  }
  core::SetMaxParallelism(saved);
  const double it = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ours_s"] = ours / it;
  state.counters["embree_s"] = peer / it;
  // A ratio of times, so a value below 1 means that our build is the faster one.
  state.counters["ours/embree"] = ours / peer;
}
BENCHMARK(BM_RayTreeBuildVsEmbree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// First hits of 1,000,000 rays from inside the sphere: ours (RayCastFirst)
// against Embree's rtcIntersect1, on 1 thread or all.
void BM_RayCastFirstVsEmbree(benchmark::State& state) {
  static core::MeshRayTree tree;
  // Comes before the thread limit is set, so the shared tree is built at the parallelism in force
  // on entry, outside the timing.
  if (tree.Empty()) tree.Build(WavySphere());
  const int threads = BenchThreads(state);
  core::ParallelScope limit(static_cast<int>(threads));
  const int saved = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  EmbreeScene e(threads);
  e.Build(WavySphere());
  const std::size_t rays = 1000000;
  static const std::vector<V3> origins = RandomPoints(rays, 5, 1);
  static const std::vector<V3> dirs = RandomPoints(rays, 1, 2);
  std::vector<double> dist(rays);
  std::vector<float> edist(rays);
  const double tol = 1.1920928955078125e-07;
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Both sides split the rays with the same ParallelFor and the same block size, so the two
    // times differ by the casts and the work per ray, not by the scheduling. rtcIntersect1 runs on
    // the thread that calls it.
    core::ParallelFor(rays, 1024, [&](std::size_t b, std::size_t en) {
      for (std::size_t i = b; i < en; ++i) {
        double t = 0;
        int32_t f = -1;
        tree.RayCastFirst(origins[i], dirs[i], t, f, tol);
        dist[i] = t;
      }
    });
    auto t1 = std::chrono::steady_clock::now();
    core::ParallelFor(rays, 1024, [&](std::size_t b, std::size_t en) {
      // One context per block, set up once and reused for its rays, so threads do not share it.
      RTCIntersectContext ctx;
      rtcInitIntersectContext(&ctx);
      for (std::size_t i = b; i < en; ++i) {
        RTCRayHit rh;
        // Embree measures along the ray in units of the direction's length: with direction (0, 0,
        // 2), a hit 10 away would come back as 5. The unit direction makes tfar a true distance,
        // which the comparison after the loop needs. Its cost counts towards Embree's time.
        const V3 d = dirs[i].Normalized();
        rh.ray.org_x = static_cast<float>(origins[i].x);
        rh.ray.org_y = static_cast<float>(origins[i].y);
        rh.ray.org_z = static_cast<float>(origins[i].z);
        rh.ray.dir_x = static_cast<float>(d.x);
        rh.ray.dir_y = static_cast<float>(d.y);
        rh.ray.dir_z = static_cast<float>(d.z);
        rh.ray.tnear = static_cast<float>(tol);
        // Goes in as the search limit and comes out as the hit distance. A miss leaves it at
        // infinity, which is how the check after the loop recognises one.
        rh.ray.tfar = std::numeric_limits<float>::infinity();
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.flags = 0;
        rh.ray.time = 0;
        // Must be reset for each ray, since Embree writes the hit fields only when it finds
        // something.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(e.scene, &ctx, &rh);
        edist[i] = rh.ray.tfar;
      }
    });
    auto t2 = std::chrono::steady_clock::now();
    ours += Seconds(t0, t1);
    peer += Seconds(t1, t2);
    benchmark::DoNotOptimize(dist.data());
    benchmark::DoNotOptimize(edist.data());
  }
  core::SetMaxParallelism(saved);
  // Embree works in float: a ray it misses through a crack between faces, or
  // a distance off by more than float rounding, is counted; ours never miss a
  // closed surface from inside.
  std::size_t oursMissed = 0, embreeMissed = 0, differing = 0;
  // Checks the distances of the last pass, as each pass overwrites the arrays; the rays are the
  // same in all of them.
  for (std::size_t i = 0; i < rays; ++i) {
    // Our misses are read off the distance too: a value of 1e300 or more counts as no hit.
    const bool ourHit = dist[i] < 1e300;
    const bool peerHit = std::isfinite(edist[i]);
    oursMissed += !ourHit;
    embreeMissed += !peerHit;
    // The allowance is part absolute, part relative: at a distance of 9 it is 1e-4 * 10 = 0.001. A
    // ray that either side missed is not counted here, as it already appears in the missed
    // counters.
    if (ourHit && peerHit && std::fabs(dist[i] - edist[i]) > 1e-4 * (1.0 + dist[i])) ++differing;
  }
  state.counters["ours_missed"] = static_cast<double>(oursMissed);
  state.counters["embree_missed"] = static_cast<double>(embreeMissed);
  state.counters["differing"] = static_cast<double>(differing);
  // Only our own misses fail the benchmark; those of Embree are just reported.
  if (oursMissed != 0) state.SkipWithError("a ray from inside the closed sphere found no hit");
  const double n = static_cast<double>(rays) * static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ours_rays/s"] = n / ours;
  state.counters["embree_rays/s"] = n / peer;
  // The times are swapped compared with the build benchmark: 2 s for ours and 1 s for Embree give
  // 0.5, so here a value above 1 means that ours is faster.
  state.counters["ours/embree"] = peer / ours;  // share of Embree's rate
}
BENCHMARK(BM_RayCastFirstVsEmbree)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_KdTreeBuild(benchmark::State& state) {
  static const std::vector<V3> pts = RandomPoints(1000000, 10, 3);
  for (auto _ : state) {
    // A new tree for each pass, so that Construct starts from an empty one; its release is timed
    // too.
    core::KDTree tree(3);
    tree.Construct(pts);
    benchmark::DoNotOptimize(tree.GetPointCount());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(pts.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KdTreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One RadiusSearchAt per point (the welding pattern of the mesh readers), with
// a radius that finds about 4 neighbours on average.
void BM_KdTreeRadiusSearchAt(benchmark::State& state) {
  static const std::vector<V3> pts = RandomPoints(1000000, 10, 3);
  static core::KDTree tree(3);
  // Runs for the first argument only; the second run finds the static tree filled and goes
  // straight to the queries.
  if (tree.Empty()) tree.Construct(pts);
  const bool parallel = state.range(0) != 0;
  const double radius = 0.2;  // density 1e6 / 8000 per unit^3: ~4.2 points per ball
  std::vector<std::size_t> found(pts.size());
  for (auto _ : state) {
    auto body = [&](std::size_t b, std::size_t e) {
      std::vector<int32_t> out;
      for (std::size_t i = b; i < e; ++i) {
        tree.RadiusSearchAt(static_cast<int32_t>(i), out, radius);
        found[i] = out.size();
      }
    };
    if (parallel)
      core::ParallelFor(pts.size(), 4096, body);
    else
      body(0, pts.size());
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["points/s"] = benchmark::Counter(static_cast<double>(pts.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_KdTreeRadiusSearchAt)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// ---- Nearest point: ours against nanoflann (leaf size 3 both, same points) ----

struct PointCloud {
  // The view through which nanoflann reads the points; the member names are the ones its templates
  // call. It holds a pointer, not a copy, so the vector must outlive both this object and the
  // index built on it.
  const std::vector<V3>* pts;
  std::size_t kdtree_get_point_count() const { return pts->size(); }
  double kdtree_get_pt(std::size_t i, std::size_t d) const { return (*pts)[i][static_cast<int>(d)]; }
  // Returning false tells nanoflann to compute the bounding box itself from the points.
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};
using NanoTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud>,
                                                     PointCloud, 3, uint32_t>;

// 1,000,000 points, 1,000,000 nearest-point queries at random positions, on 1
// thread or all; memory per point of both indices.
void BM_KdTreeNearestVsNanoflann(benchmark::State& state) {
  static const std::vector<V3> pts = RandomPoints(1000000, 10, 3);
  static const std::vector<V3> queries = RandomPoints(1000000, 10, 4);
  const int threads = BenchThreads(state);
  core::ParallelScope limit(static_cast<int>(threads));
  const int saved = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  core::KDTree ours(3);
  // Both indices are built before the loop, so only the queries are timed.
  ours.Construct(pts);
  PointCloud cloud{&pts};
  // The index refers to cloud and does not copy it, so cloud has to be declared first and is
  // destroyed last.
  NanoTree nano(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(3));
  nano.buildIndex();
  std::vector<int32_t> a(queries.size());
  std::vector<uint32_t> b(queries.size());
  double tOurs = 0, tNano = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    core::ParallelFor(queries.size(), 4096, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) a[i] = ours.Nearest(queries[i]);
    });
    auto t1 = std::chrono::steady_clock::now();
    core::ParallelFor(queries.size(), 4096, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        uint32_t idx = 0;
        double d2 = 0;
        // Passes the address of x as an array of three doubles, which needs x, y and z to lie next
        // to each other in that order. With one neighbour asked for, idx and d2 are result arrays
        // of length 1; d2 is the squared distance and is not used.
        nano.knnSearch(&queries[i].x, 1, &idx, &d2);
        b[i] = idx;
      }
    });
    auto t2 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tNano += Seconds(t1, t2);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  core::SetMaxParallelism(saved);
  std::size_t differ = 0;
  // Compares indices, not distances, so two points equally far from a query count as a difference
  // if the trees pick different ones. A negative index would turn into a huge unsigned value and
  // count as well.
  for (std::size_t i = 0; i < a.size(); ++i) differ += static_cast<uint32_t>(a[i]) != b[i];
  const double n = static_cast<double>(queries.size()) * static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ours_q/s"] = n / tOurs;
  state.counters["nanoflann_q/s"] = n / tNano;
  state.counters["ours/nanoflann"] = tNano / tOurs;  // share of nanoflann's rate
  state.counters["ours_B/pt"] = static_cast<double>(ours.MemoryBytes()) / static_cast<double>(pts.size());
  // nanoflann keeps no copy of the points; its index array and node pool.
  state.counters["nanoflann_B/pt"] =
      static_cast<double>(nano.usedMemory(nano)) / static_cast<double>(pts.size());
  state.counters["answers_differ"] = static_cast<double>(differ);
}
BENCHMARK(BM_KdTreeNearestVsNanoflann)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The wavy sphere with every corner its own vertex, as a read soup has it.
core::Mesh WavySphereSoup() {
  const core::Mesh& m = WavySphere();
  core::Mesh soup;
  // Three corners per face make 3 * 998,000 = 2,994,000 vertices, none of them shared.
  soup.ReserveVertices(3 * m.GetFaceCount());
  soup.ReserveFaces(m.GetFaceCount());
  for (std::size_t f = 0; f < m.GetFaceCount(); ++f) {
    for (int k = 0; k < 3; ++k) soup.AddVertex(m.GetCorner(f, k));
    // Face f owns the vertices 3f to 3f + 2, just added in corner order, so the winding of the
    // source face is kept: face 2 gets 6, 7 and 8.
    const int b = 3 * static_cast<int>(f);
    soup.AddFace(b, b + 1, b + 2);
  }
  return soup;
}

void BM_WeldSoup(benchmark::State& state) {
  core::Mesh soup = WavySphereSoup();
  for (auto _ : state) {
    state.PauseTiming();
    // The weld changes its mesh in place, so each pass needs an unwelded copy; otherwise the
    // second pass would measure a mesh that is already welded. The copy is made while the timer is
    // paused.
    core::Mesh work = soup;
    state.ResumeTiming();
    core::WeldVertices(work, core::WeldOptions(core::WeldMode::kQuantisedKeys, 1.1920928955078125e-6));
    benchmark::DoNotOptimize(work.GetVertexCount());
  }
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(soup.GetFaceCount()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeldSoup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The distance weld of the support structure (a given tolerance, a fresh
// mesh) on the same 3M-corner soup, at 1 thread and at 16: the search over
// millions of vertices is where the grouping's cache behaviour shows.
void BM_WeldWithinToleranceSoup(benchmark::State& state) {
  core::Mesh soup = WavySphereSoup();
  // Done once on the soup before the loop, so it adds nothing to the measured time.
  soup.ComputeFaceNormals(true, false);
  const int threads = static_cast<int>(state.range(0));
  core::ParallelScope limit(threads);
  // Read before the change and put back after the loop, so that the run with 16 threads does not
  // inherit the limit of 1 from the run before it.
  const int before = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  core::WeldOptions weld(core::WeldMode::kWithinTolerance, 1.1920928955078125e-07);
  weld.freshMesh = true;
  for (auto _ : state) {
    state.PauseTiming();
    core::Mesh work = soup;
    state.ResumeTiming();
    core::WeldVertices(work, weld);
    benchmark::DoNotOptimize(work.GetVertexCount());
  }
  core::SetMaxParallelism(before);
  state.counters["faces/s"] = benchmark::Counter(static_cast<double>(soup.GetFaceCount()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WeldWithinToleranceSoup)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// ---- Read + weld + adjacency + components + volume of a binary STL, against
// admesh (read, exact neighbour check, shared vertices, volume) ----

namespace {

// Writes the file on the first call and returns the same path afterwards. The process id in the
// name keeps two runs at the same time from writing to one file.
const std::string& SphereStl() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("core_bench_sphere_" + std::to_string(::getpid()) + ".stl"))
            .string();
    core::STLFileHandler handler;
    // Widens the path byte by byte, which leaves an ASCII path as it is. The reading side does the
    // same, so both reach the same file.
    handler.Write(std::wstring(p.begin(), p.end()), WavySphere());
    std::atexit([] { std::filesystem::remove(SphereStl()); });
    return p;
  }();
  return path;
}

void BM_StlReadWeldVolumeVsAdmesh(benchmark::State& state) {
  // Fetched before the loop, so that writing the file on first use is not timed.
  const std::string& path = SphereStl();
  const int threads = BenchThreads(state);
  // The limits here steer the core code; the admesh calls take no thread count, so its time in the
  // run on all cores is a repeat of the same work.
  core::ParallelScope limit(static_cast<int>(threads));
  const int saved = core::GetMaxParallelism();
  core::SetMaxParallelism(threads);
  double tOurs = 0, tPeer = 0, volOurs = 0, volPeer = 0;
  std::size_t vertsOurs = 0, vertsPeer = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      core::Mesh m;
      core::STLFileHandler handler;
      handler.Read(std::wstring(path.begin(), path.end()), m);
      m.BuildAdjacency(false, false);
      std::vector<std::vector<int32_t>> components;
      m.GetConnectedComponents(components);
      // Volume and vertex count are taken while the mesh still exists, and its release at the
      // closing brace is timed. They are reported beside admesh's values, which shows whether both
      // sides welded the sphere to the same mesh.
      volOurs = m.GetVolume();
      vertsOurs = m.GetVertexCount();
    }
    auto t1 = std::chrono::steady_clock::now();
    {
      stl_file stl;
      // stl_open takes a non-const char pointer, hence the local copy of the path.
      std::string p = path;
      stl_open(&stl, p.data());
      // The order is needed: the exact check finds the neighbours of each facet, and the shared
      // vertices are then collected by walking over those neighbours.
      stl_check_facets_exact(&stl);
      stl_generate_shared_vertices(&stl);
      stl_calculate_volume(&stl);
      // The statistics have to be read before stl_close, which gives up the data of the structure.
      volPeer = stl.stats.volume;
      vertsPeer = static_cast<std::size_t>(stl.stats.shared_vertices);
      stl_close(&stl);
    }
    auto t2 = std::chrono::steady_clock::now();
    tOurs += Seconds(t0, t1);
    tPeer += Seconds(t1, t2);
  }
  core::SetMaxParallelism(saved);
  const double it = static_cast<double>(state.iterations());
  state.counters["threads"] = threads;
  state.counters["ours_s"] = tOurs / it;
  state.counters["admesh_s"] = tPeer / it;
  // A ratio of times: 0.5 means that ours needs half as long as admesh.
  state.counters["ours/admesh"] = tOurs / tPeer;
  state.counters["volume_ours"] = volOurs;
  state.counters["volume_admesh"] = volPeer;
  state.counters["vertices_ours"] = static_cast<double>(vertsOurs);
  state.counters["vertices_admesh"] = static_cast<double>(vertsPeer);
}
BENCHMARK(BM_StlReadWeldVolumeVsAdmesh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
