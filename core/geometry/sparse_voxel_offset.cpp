// Offset of a sparse voxel grid: a wavefront over the integer lattice in which
// every reached point remembers the lattice offset to its nearest seed (a
// sampled point) and that seed's distance. The estimate at a point is the
// seed's distance plus |offset| times the smallest voxel edge (signed mode:
// the magnitude grows away from the seed, the sign is kept).
//
// Hash containers are walked in key order wherever their order reaches the
// output, so the target's voxel and sample lists do not depend on the hash
// layout.
#include <algorithm>
#include <cmath>

#include <absl/container/flat_hash_set.h>

#include "core/geometry/sparse_voxel_grid.h"

namespace core {

// The result is built in local containers and reaches target only at the end. Both modes share the
// wavefront but differ in seeds, clipping and output: unsigned mode emits a layer of cells around
// the offset distance, signed mode the whole band.
bool SparseVoxelGrid::Offset(SparseVoxelGrid& target, bool signedMode, double distance) const {
  // 1. Frame.
  const double h = std::min({voxelSize.x, voxelSize.y, voxelSize.z});
  // The negated comparisons also turn away NaN. Past this line distance / h is at least 1, so R is
  // at least 1 and the margin is not empty.
  if (!(h > 0) || !(distance >= h) || !std::isfinite(distance)) return false;
  const double r = distance / h;
  const double R = std::ceil(r);
  // Room for 3R more voxels at both ends of an axis. With h = 1 and distance = 2.5, R is 3, grow
  // is 18 and s is 9. The sum stays a double so that an oversized one is refused before the cast
  // to int32_t.
  const double grow = std::trunc(6.0 * R);
  int32_t newDims[3];
  for (int i = 0; i < 3; ++i) {
    const double d = dims[i] + grow;
    if (!(d <= static_cast<double>(kMaxCoord))) return false;
    newDims[i] = static_cast<int32_t>(d);
  }

  // 2. Shift into the enlarged frame.
  const int64_t s = static_cast<int64_t>(std::trunc(3.0 * R));
  // Old lattice point n becomes n + s, and moving the origin back by s voxels keeps its world
  // position.
  const Vector3 newOrigin(origin.x - s * voxelSize.x, origin.y - s * voxelSize.y,
                          origin.z - s * voxelSize.z);
  // Q is the squared lattice length up to which newly reached points are expanded. With distance /
  // h = 2.5, qRoot is 3 and Q is 9.
  const int64_t qRoot = static_cast<int64_t>(std::trunc(std::ceil(r + 0.5)));
  const int64_t Q = qRoot * qRoot;

  std::vector<NearestSeed> records;
  absl::flat_hash_map<Key, uint32_t> settled;
  absl::flat_hash_map<Key, uint32_t> staging;
  std::vector<NearestSeed> stagingRecords;
  // The meaning depends on the mode: lattice points whose estimate is below the distance when
  // unsigned, cells to output when signed.
  absl::flat_hash_set<Key> band;
  std::vector<Key> wave, nextWave, boundary;
  const std::size_t expected =
      static_cast<std::size_t>(std::min(static_cast<double>(samples.size()) * R, 1e8));
  settled.reserve(expected);
  records.reserve(expected);
  band.reserve(expected);
  wave.reserve(samples.size());

  // 3. Seeds.
  for (const DistanceSample& sample : samples) {
    if (!signedMode && !(sample.distance < distance)) continue;
    Key key;
    if (!PackChecked(KeyX(sample.key) + s, KeyY(sample.key) + s, KeyZ(sample.key) + s, key))
      continue;
    auto it = settled.find(key);
    if (it != settled.end()) {
      NearestSeed& rec = records[it->second];
      if (sample.distance < rec.baseDistance) rec.baseDistance = sample.distance;
      continue;
    }
    NearestSeed rec;
    rec.baseDistance = sample.distance;
    settled.emplace(key, static_cast<uint32_t>(records.size()));
    records.push_back(rec);
    band.insert(key);
    wave.push_back(key);
    // Less than one voxel edge short of the offset distance, so the cells around this point may
    // straddle it. With h = 1 and distance = 2, a sample of 1.5 qualifies and one of 0.5 does not.
    if (!signedMode && sample.distance + h > distance) boundary.push_back(key);
  }

  // 4. Propagation, wave by wave.
  auto better = [](const NearestSeed& cand, const NearestSeed& cur) {
    return cand.squaredLength < cur.squaredLength ||
           (cand.squaredLength == cur.squaredLength &&
            std::fabs(cand.baseDistance) < std::fabs(cur.baseDistance));
  };
  while (!wave.empty()) {
    const Key K = wave.back();
    wave.pop_back();
    // A key must be settled before it is popped. Staged keys meet this because staging is merged
    // as soon as the current wave runs empty.
    const NearestSeed rec = records[settled.at(K)];
    const int64_t kx = KeyX(K), ky = KeyY(K), kz = KeyZ(K);
    for (int dz = -1; dz <= 1; ++dz) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0 && dz == 0) continue;
          const int64_t nx = kx + dx, ny = ky + dy, nz = kz + dz;
          if (signedMode && (nx < 0 || ny < 0 || nz < 0 || nx > newDims[0] || ny > newDims[1] ||
                             nz > newDims[2]))
            continue;
          Key N;
          if (!PackChecked(nx, ny, nz, N)) continue;
          // These seven lower neighbours are the cells, besides K's own, that have K as a corner.
          // Their corners lie within one step of K, so this same expansion reaches them, apart
          // from points clipped above.
          if (signedMode && dx <= 0 && dy <= 0 && dz <= 0) band.insert(N);
          NearestSeed cand;
          cand.offset[0] = rec.offset[0] + dx;
          cand.offset[1] = rec.offset[1] + dy;
          cand.offset[2] = rec.offset[2] + dz;
          cand.baseDistance = rec.baseDistance;
          // The offset is summed in whole steps, so lengths compare exactly. Offset (2, 1, 0) plus
          // step (1, 0, 0) gives (3, 1, 0) and length 10.
          cand.squaredLength = cand.offset[0] * cand.offset[0] + cand.offset[1] * cand.offset[1] +
                               cand.offset[2] * cand.offset[2];
          auto it = settled.find(N);
          if (it != settled.end()) {
            if (better(cand, records[it->second])) {
              records[it->second] = cand;
              // A settled point that gets a nearer seed is queued again so that its neighbours can
              // profit too. Seeds keep their records, since a candidate from another seed has a
              // length above 0.
              nextWave.push_back(N);
            }
            continue;
          }
          // New points wait in staging until the wave is done, so candidates from the whole wave
          // compete before one is settled.
          auto [st, inserted] = staging.try_emplace(N, static_cast<uint32_t>(stagingRecords.size()));
          if (!inserted) {
            if (better(cand, stagingRecords[st->second])) stagingRecords[st->second] = cand;
            continue;
          }
          stagingRecords.push_back(cand);
          // A longer offset is still recorded but not expanded, which leaves a rim of estimates
          // past the reach.
          if (cand.squaredLength <= Q) nextWave.push_back(N);
        }
      }
    }
    if (wave.empty()) {
      if (!nextWave.empty()) wave.swap(nextWave);
      // Staged values index stagingRecords, which is appended in order, so adding base makes them
      // valid for records. The merge also runs when no next wave exists, or the last rim would be
      // lost.
      const uint32_t base = static_cast<uint32_t>(records.size());
      records.insert(records.end(), stagingRecords.begin(), stagingRecords.end());
      for (const auto& e : staging) settled.emplace(e.first, base + e.second);
      staging.clear();
      stagingRecords.clear();
    }
  }

  auto estimate = [&](const NearestSeed& rec) {
    const double grown = std::sqrt(static_cast<double>(rec.squaredLength)) * h;
    if (!signedMode) return grown + rec.baseDistance;
    // A seed at -0.5 with squared length 4 and h = 1 gives -2.5, one at 0.5 gives 2.5. A seed at
    // exactly 0 grows positive.
    return rec.baseDistance < 0 ? rec.baseDistance - grown : rec.baseDistance + grown;
  };
  std::vector<Key> settledKeys;
  settledKeys.reserve(settled.size());
  for (const auto& e : settled) settledKeys.push_back(e.first);
  std::sort(settledKeys.begin(), settledKeys.end());

  std::vector<Key> outVoxels;
  IndexMap outIndex;
  outIndex.max_load_factor(1.0f);
  std::vector<DistanceSample> outSamples;

  if (!signedMode) {
    // 6. Unsigned output: the cells that straddle the offset distance.
    for (Key k : settledKeys) {
      const double est = estimate(records[settled.at(k)]);
      if (est < distance) {
        band.insert(k);
        // Seeds queued earlier can be added again here; outSet keeps their cells from being
        // emitted twice.
        if (est + h > distance) boundary.push_back(k);
      }
    }
    absl::flat_hash_set<Key> outSet;
    for (Key b : boundary) {
      const int64_t bx = KeyX(b), by = KeyY(b), bz = KeyZ(b);
      for (int dz = -1; dz <= 1; ++dz) {
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            Key c;
            if (!PackChecked(bx + dx, by + dy, bz + dz, c)) continue;
            if (outSet.contains(c)) continue;
            Key corners[8];
            bool allInBand = true, inRange = true;
            for (int q = 0; q < 8; ++q) {
              if (!PackChecked(bx + dx + (q & 1), by + dy + ((q >> 1) & 1),
                               bz + dz + ((q >> 2) & 1), corners[q])) {
                inRange = false;
                break;
              }
              if (!band.contains(corners[q])) allInBand = false;
            }
            // A cell with its eight corners in the band lies inside the offset and is dropped. One
            // with no corner in the band may stay, and ExtractSurface skips it at this level.
            if (!inRange || allInBand) continue;
            outSet.insert(c);
            outVoxels.push_back(c);
            for (Key corner : corners) {
              // Neighbouring cells share corners, so a corner is sampled once. A kept cell ends up
              // with eight samples, which ExtractSurface requires.
              if (outIndex.contains(corner)) continue;
              // A rim corner that the wave never reached reads as outside:
              // a full voxel beyond the offset distance.
              auto it = settled.find(corner);
              const double value = it != settled.end()
                                       ? estimate(records[it->second])
                                       : distance + h;
              outIndex.emplace(corner, outSamples.size());
              outSamples.push_back({corner, value, 3, -1});
            }
          }
        }
      }
    }
  } else {
    // 7. Signed output: every cell of the band, every settled point.
    outVoxels.assign(band.begin(), band.end());
    std::sort(outVoxels.begin(), outVoxels.end());
    outSamples.reserve(settledKeys.size());
    outIndex.reserve(settledKeys.size());
    for (Key k : settledKeys) {
      outIndex.emplace(k, outSamples.size());
      outSamples.push_back({k, estimate(records[settled.at(k)]), 3, -1});
    }
  }

  target.Clear();
  // The new voxel keys have bit 0 clear, so ExtractSurface does not consult a child grid that
  // target may still hold.
  target.Assign(newOrigin, voxelSize, newDims, std::move(outVoxels), std::move(outIndex),
                std::move(outSamples));
  return true;
}

}  // namespace core
