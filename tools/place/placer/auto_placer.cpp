/*
 * Wraps the grid placer in three searches: a layout of single parts on the platform, a layout of
 * groups that are placed whole or not at all, and a fit of one object into the free region of
 * another. The two layout searches call PlaceObjects with changing strategies and search modes,
 * keep the pass that places more, and leave the outcome in placedFlags and entityTransforms,
 * indexed like the input. Prepared records travel from pass to pass, so their entityIndex has to
 * match the list of the call they go into. The fit search changes the object itself, and a failed
 * one leaves it shrunk.
 */
#include "tools/place/placer/auto_placer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>

#include "core/base/logger.h"
#include "core/base/parallel.h"
#include "core/base/singleton.h"
#include "core/mesh/mesh.h"
#include "core/mesh/mesh_instance.h"
#include "printing/place/platform_2d_center.h"
#include "printing/place/rasterized_mesh_2d.h"

namespace {

// One refused entity refuses the whole call: the callers then return 0 and leave the flags and
// transforms of an earlier call as they were. A null entity goes through the same test with type
// 0; an empty list is accepted.
bool AcceptedInput(const std::vector<core::Entity*>& entities) {
  for (const core::Entity* e : entities) {
    const int type = e ? e->GetType() : 0;
    if (type != core::kEntityMesh && type != core::kEntityMeshInstance && type != core::kEntityImageObject) {
      core::Singleton<core::Logger>::Instance().Log("AutoPlacer::AutoplaceCenter",
                                                    "input entity is null or type is not supported");
      return false;
    }
  }
  return true;
}

// Strategies in the order they are tried. The first entry also drives the exactFit passes, so a
// new order changes those as well.
constexpr int32_t kSequence[] = {8, 0, 5, 10};

// Each entry of kSequence passes this test today; a strategy added there gets its second run with
// searchMode 1 only if it is added here too.
bool InRetrySet(int32_t s) { return s == 0 || s == 5 || s == 8 || s == 10; }

}  // namespace

// Returns how many entities have a place, leftovers included. The strategies run over the full
// list until a first run places everything; failing that, the best pass is topped up by
// PlaceLeftovers and compared with a second layout grown with exactFit. The caller's twoPhase and
// cornerStart are overridden, and placedObjects, which may be null, are only obstacles.
int32_t AutoPlacer::AutoplaceCenter(const std::vector<core::Entity*>& entities, const printing::PlaceOptions& options,
                                    const std::vector<core::Entity*>* placedObjects) {
  if (!AcceptedInput(entities)) return 0;
  printing::PlaceOptions o = options;
  o.twoPhase = false;
  o.cornerStart = true;
  leftoversTried = leftoversPlaced = 0;
  const size_t n = entities.size();
  entityTransforms.assign(n, core::_Matrix4<double>());
  placedFlags.assign(n, false);

  int32_t kept = 0;
  printing::PlacementResult result;
  std::vector<printing::ObjectToPlace> records, fixedRecords;
  // Both lists start with the caller's entities and later point into records and fixedRecords, so
  // those two vectors must not grow while the lists are in use.
  std::vector<core::Entity*> input = entities;
  std::vector<core::Entity*> fixedInput = placedObjects ? *placedObjects : std::vector<core::Entity*>();
  bool captured = false;

  // Takes a pass over only when it places strictly more than the best so far: counts of 7, 7 and 8
  // keep the first pass, then the third. Zero or a negative count changes nothing. A result.placed
  // shorter than n leaves the remaining entities unplaced.
  auto take = [&](int32_t count) {
    if (count <= kept) return false;
    for (size_t i = 0; i < n; ++i) {
      placedFlags[i] = result.placed.size() > i && result.placed[i];
      entityTransforms[i] = result.GetTransform(static_cast<int32_t>(i));
    }
    kept = count;
    return true;
  };

  for (int32_t s : kSequence) {
    o.strategy = s;
    int32_t count = 0;
    // Records are asked for until one pass hands them back; from then on the passes start from
    // those records instead of the entities.
    if (!captured) {
      std::vector<printing::ObjectToPlace> outObjects, outFixed;
      count = printing::PlaceObjects(result, input, fixedInput, o, &outObjects, &outFixed);
      if (!outObjects.empty()) {
        records = std::move(outObjects);
        input.clear();
        for (auto& r : records) input.push_back(&r);
        // Without returned records for the fixed objects, the caller's own entities stay the
        // obstacles.
        if (!outFixed.empty()) {
          fixedRecords = std::move(outFixed);
          fixedInput.clear();
          for (auto& r : fixedRecords) fixedInput.push_back(&r);
        }
        captured = true;
      }
    } else {
      count = printing::PlaceObjects(result, input, fixedInput, o, nullptr, nullptr);
    }
    take(count);
    // With everything placed there are no leftovers, and both leftover counters stay at the 0 set
    // above.
    if (count == static_cast<int32_t>(n) && n > 0) return kept;
    if (InRetrySet(s)) {
      o.searchMode = 1;
      take(printing::PlaceObjects(result, input, fixedInput, o, nullptr, nullptr));
      // The options are shared by the later strategies and the outline layout, which must start
      // with searchMode 0 again.
      o.searchMode = 0;
    }
  }
  // The strategies search a growing layout that is centred afterwards, so
  // room they passed over can open beside the final one.
  const int32_t strategiesPlaced = kept;
  // PlaceLeftovers gets the caller's options, as it makes its own changes to them. It builds on
  // placedFlags and entityTransforms directly and returns only the number it added, hence the sum.
  const int32_t placedFirst = kept + PlaceLeftovers(entities, options, placedObjects, captured ? &records : nullptr);
  if (placedFirst == static_cast<int32_t>(n)) return placedFirst;

  // A second layout: what the grid's whole cells turn away is tried by its
  // outline while the layout still grows from its corner, larger objects
  // first, so that a part that fits only in a bay of another, or only when it
  // goes first, is placed before the layout is centred; its leftovers are
  // tried on its final layout in turn. The layout that places more is kept
  // (the first on a tie). The records of the passes above keep their
  // footprints and get the outline pieces they were prepared without.
  const std::vector<bool> firstFlags = placedFlags;
  // The second layout is built in the same members that PlaceLeftovers reads and writes, so the
  // first one is set aside with its counters and put back below if it is not beaten.
  const std::vector<core::_Matrix4<double>> firstTransforms = entityTransforms;
  const int32_t firstTried = leftoversTried, firstPlaced = leftoversPlaced;
  o.strategy = kSequence[0];
  o.exactFit = true;
  // Each record gets its own pieces (independent work, side by side).
  core::ParallelForEach(records.size(), [&](size_t k) {
    // A record's position is its rank in the placer's order, not its entity, so the mesh is looked
    // up through entityIndex. That holds only while the records still carry indices into entities,
    // which is why PlaceLeftovers renumbers copies.
    printing::ObjectToPlace& r = records[k];
    if (r.entityIndex >= 0 && static_cast<size_t>(r.entityIndex) < n)
      printing::AddOutlinePieces(*entities[static_cast<size_t>(r.entityIndex)], r);
  });
  printing::PlacementResult outline;
  // Only the records of the objects received outline pieces; the fixed objects go in as the caller
  // gave them, not as fixedRecords.
  const int32_t outlinePlaced = printing::PlaceObjects(
      outline, captured ? input : entities, placedObjects ? *placedObjects : std::vector<core::Entity*>(), o, nullptr,
      nullptr);
  // Written whatever the pass placed, without the comparison in take: the leftovers must be tried
  // against this layout, not against the first one.
  for (size_t i = 0; i < n; ++i) {
    placedFlags[i] = outline.placed.size() > i && outline.placed[i];
    entityTransforms[i] = outline.GetTransform(static_cast<int32_t>(i));
  }
  // A negative result counts as nothing placed.
  const int32_t placedSecond =
      std::max(outlinePlaced, 0) + PlaceLeftovers(entities, options, placedObjects, captured ? &records : nullptr);
  // With 10 parts, 7 placed by the strategies and 1 leftover, placedFirst is 8. If the outline
  // layout reaches 8 + 1 = 9 it wins, and the counters become 10 - 7 = 3 tried and 9 - 7 = 2
  // placed.
  if (placedSecond > placedFirst) {
    // Counted against the strategies' layout: the parts it left out, and how
    // many of them have a place now.
    leftoversTried = static_cast<int32_t>(n) - strategiesPlaced;
    leftoversPlaced = placedSecond - strategiesPlaced;
    return placedSecond;
  }
  placedFlags = firstFlags;
  entityTransforms = firstTransforms;
  leftoversTried = firstTried;
  leftoversPlaced = firstPlaced;
  return placedFirst;
}

// Tries what is still unplaced against the standing layout and returns how many it added. It needs
// placedFlags and entityTransforms filled for all entities and updates both as parts find room;
// what already stands is not moved. The options come by value, so its changes stay here.
int32_t AutoPlacer::PlaceLeftovers(const std::vector<core::Entity*>& entities, printing::PlaceOptions o,
                                   const std::vector<core::Entity*>* placedObjects,
                                   std::vector<printing::ObjectToPlace>* prepared) {
  o.twoPhase = false;
  o.cornerStart = false;
  o.searchMode = 0;
  const size_t n = entities.size();
  std::vector<size_t> leftovers;
  for (size_t i = 0; i < n; ++i) {
    // Image objects are not tried again and do not count in leftoversTried.
    const int type = entities[i]->GetType();
    if (!placedFlags[i] && (type == core::kEntityMesh || type == core::kEntityMeshInstance)) leftovers.push_back(i);
  }
  leftoversTried = static_cast<int32_t>(leftovers.size());
  leftoversPlaced = 0;
  if (leftovers.empty()) return 0;

  // Every placed object stands where the layout put it, as a copy moved
  // there (a fixed object is measured in its own frame).
  std::vector<std::unique_ptr<core::Mesh>> standing;
  // The list holds plain pointers while standing owns the copies. Each copy sits in its own
  // allocation, so its address survives the growth of standing.
  std::vector<core::Entity*> fixed = placedObjects ? *placedObjects : std::vector<core::Entity*>();
  // Adds entity i to the obstacles at the place the layout gave it, so entityTransforms[i] must be
  // set before the call. The entity itself is not moved; only a copy is.
  auto addStanding = [&](size_t i) {
    const core::Entity* e = entities[i];
    const core::Mesh* mesh = nullptr;
    core::_Matrix4<double> m = entityTransforms[i];
    if (e->GetType() == core::kEntityMesh) {
      mesh = static_cast<const core::Mesh*>(e);
    } else if (e->GetType() == core::kEntityMeshInstance) {
      const auto* inst = static_cast<const core::MeshInstance*>(e);
      mesh = inst->GetMesh();
      // The layout's transform comes on top of the instance's own, which therefore acts on the
      // mesh first.
      m = m * inst->GetTransform();
    }
    if (!mesh) return;
    auto copy = std::make_unique<core::Mesh>(*mesh);
    copy->Transform(m);
    fixed.push_back(copy.get());
    standing.push_back(std::move(copy));
  };
  for (size_t i = 0; i < n; ++i)
    if (placedFlags[i]) addStanding(i);

  // The prepared record of each entity and its place in the pass's order. A
  // fresh preparation of a subset would sort it the same way (a stable sort
  // of the entities in index order) unless the order is drawn at random. A
  // record with a footprint that failed is prepared afresh, as it would hand
  // on only its ready footprints.
  std::vector<printing::ObjectToPlace*> recordOf(n, nullptr);
  std::vector<size_t> rankOf(n, 0);
  // A candidate without footprints counts as not ready. A record without candidates would pass,
  // because all_of is true for an empty range, so the loop below tests for that separately.
  auto allReady = [](const printing::ObjectToPlace& r) {
    return std::all_of(r.candidates.begin(), r.candidates.end(), [](const printing::OrientationCandidate& c) {
      return !c.footprints.empty() && std::all_of(c.footprints.begin(), c.footprints.end(),
                                                  [](const printing::FootprintSlot& s) { return s.ready && s.footprint; });
    });
  };
  if (prepared && o.objectOrder != 2)
    for (size_t k = 0; k < prepared->size(); ++k) {
      printing::ObjectToPlace& r = (*prepared)[k];
      if (r.entityIndex < 0 || static_cast<size_t>(r.entityIndex) >= n || r.candidates.empty() || !allReady(r))
        continue;
      recordOf[static_cast<size_t>(r.entityIndex)] = &r;
      rankOf[static_cast<size_t>(r.entityIndex)] = k;
    }

  // The grid first, strategy after strategy; then what its whole cells still
  // turn away is tried by its outline, once, against everything standing.
  std::vector<std::pair<int32_t, bool>> rounds;
  // This gives the rounds 8, 0, 5, 10 on the grid and then 8 once more with exactFit.
  for (int32_t s : kSequence) rounds.emplace_back(s, false);
  rounds.emplace_back(kSequence[0], true);
  for (const auto& [s, exact] : rounds) {
    if (leftovers.empty()) break;
    o.strategy = s;
    o.exactFit = exact;
    std::vector<core::Entity*> input;
    // Reused records carry their index in this call's list.
    std::vector<printing::ObjectToPlace> reused;
    // Reuse is all or nothing: a single leftover without a usable record sends the whole list
    // through as plain entities. The same happens when no prepared records were passed in.
    const bool reuse = std::all_of(leftovers.begin(), leftovers.end(), [&](size_t i) { return recordOf[i]; });
    if (reuse) {
      // Holds positions in leftovers, sorted by rank. Leftovers {2, 5, 7} with ranks 4, 0 and 9
      // give {1, 0, 2}: entity 5 goes first, then 2, then 7, while entityIndex stays 1, 0, 2, so
      // that result index k still means leftovers[k].
      std::vector<size_t> byRank(leftovers.size());
      for (size_t k = 0; k < byRank.size(); ++k) byRank[k] = k;
      std::sort(byRank.begin(), byRank.end(),
                [&](size_t a, size_t b) { return rankOf[leftovers[a]] < rankOf[leftovers[b]]; });
      // The pieces go into the prepared records before these are copied below, or the copies would
      // lack them. Each k works on the record of a different entity, which allows the parallel
      // loop.
      if (exact)
        core::ParallelForEach(leftovers.size(), [&](size_t k) {
          printing::AddOutlinePieces(*entities[leftovers[k]], *recordOf[leftovers[k]]);
        });
      reused.reserve(leftovers.size());
      for (size_t k : byRank) {
        // A copy is renumbered and the original keeps its index into entities, which the caller
        // and later rounds rely on.
        printing::ObjectToPlace& r = *recordOf[leftovers[k]];
        reused.push_back(r);
        reused.back().entityIndex = static_cast<int32_t>(k);
      }
      // Pointers are collected only after the last push_back, when reused no longer changes.
      for (printing::ObjectToPlace& r : reused) input.push_back(&r);
    } else {
      for (size_t i : leftovers) input.push_back(entities[i]);
    }
    printing::PlacementResult result;
    // A round that places nothing leaves leftovers untouched for the next one.
    if (printing::PlaceObjects(result, input, fixed, o, nullptr, nullptr) <= 0) continue;
    std::vector<size_t> still;
    for (size_t k = 0; k < leftovers.size(); ++k) {
      const size_t i = leftovers[k];
      if (!(result.placed.size() > k && result.placed[k])) {
        still.push_back(i);
        continue;
      }
      placedFlags[i] = true;
      entityTransforms[i] = result.GetTransform(static_cast<int32_t>(k));
      // From here on the part is an obstacle for the later rounds. Its transform had to be stored
      // first, as addStanding reads it.
      addStanding(i);
      ++leftoversPlaced;
    }
    leftovers.swap(still);
  }
  return leftoversPlaced;
}

// One pass over the groups in their given order, returning the number of entities placed. A group
// that fits whole becomes an obstacle for the groups after it; one that does not leaves no trace
// in flags or transforms. Records are filled on first use and serve as both members and obstacles.
// The extraHeights and areaIds of o are swapped during the pass and put back before it returns.
int32_t AutoPlacer::PlaceGroups(const std::vector<core::Entity*>& entities, printing::PlaceOptions& o,
                                const std::vector<std::vector<int32_t>>& groups,
                                const std::vector<core::Entity*>& placed, std::vector<printing::ObjectToPlace>& records,
                                std::vector<core::_Matrix4<double>>& transforms, std::vector<bool>& flags,
                                std::vector<int32_t>& areaOf, std::vector<core::BoundingBox>& areaBoxes) {
  const int32_t n = static_cast<int32_t>(entities.size());
  // Cleared at its present size, so the caller must pass flags already sized to the entities.
  flags.assign(flags.size(), false);
  areaBoxes.clear();
  std::vector<core::Entity*> obstacles = placed;
  std::vector<printing::ObjectToPlace> placedRecords;
  bool placedRecordsTaken = false;
  const std::vector<double>* ownExtra = o.extraHeights;
  const std::vector<int32_t>* ownIds = o.areaIds;
  // Static because o keeps a pointer to the list in use. Both serve only the case of a kept area
  // order with areaLayout 5.
  static const std::vector<int32_t> kOnlyFirst = {0, -1}, kOnlySecond = {-1, 0};
  int32_t total = 0;

  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const std::vector<int32_t>& group = groups[gi];
    std::vector<core::Entity*> members;
    bool needRecords = false;
    bool valid = true;
    for (size_t i = 0; i < group.size(); ++i) {
      const int32_t j = group[i];
      // Indices outside the entity list leave the group out.
      if (j < 0 || j >= n) {
        valid = false;
        break;
      }
      printing::ObjectToPlace& slot = records[static_cast<size_t>(j)];
      if (!slot.candidates.empty()) {
        // For the call, a record carries its position in the group: in group {4, 7} the record of
        // entity 7 gets index 1.
        slot.entityIndex = static_cast<int32_t>(i);
        members.push_back(&slot);
      } else {
        members.push_back(entities[static_cast<size_t>(j)]);
        needRecords = true;
      }
    }
    if (!valid || group.empty()) continue;

    // Extra heights are given per entity but read per member, so they are picked out in group
    // order. With five heights given, group {3, 6} gets the height of entity 3 and, as entity 6
    // has none, edgeDistance[2].
    std::vector<double> groupExtra;
    if (ownExtra && !ownExtra->empty()) {
      for (int32_t j : group)
        groupExtra.push_back(static_cast<size_t>(j) < ownExtra->size() ? (*ownExtra)[static_cast<size_t>(j)]
                                                                       : o.edgeDistance[2]);
      o.extraHeights = &groupExtra;
    }
    // Records of the fixed objects are requested until one call returns them, and only when there
    // are fixed objects.
    const bool askFixed = !placed.empty() && !placedRecordsTaken;
    printing::PlacementResult result;
    std::vector<printing::ObjectToPlace> outObjects, outFixed;
    int32_t count = 0;
    auto call = [&] {
      outObjects.clear();
      count = printing::PlaceObjects(result, members, obstacles, o, needRecords ? &outObjects : nullptr,
                                     askFixed ? &outFixed : nullptr);
    };
    // The whole group is tried with the first list and, unless all of it fits, again with the
    // second. The second call replaces the result of the first, so a group is not split between
    // the two.
    if (o.keepAreaOrder && o.areaLayout == 5) {
      o.areaIds = &kOnlyFirst;
      call();
      if (count < static_cast<int32_t>(members.size())) {
        o.areaIds = &kOnlySecond;
        call();
      }
      o.areaIds = ownIds;
    } else {
      call();
    }
    // groupExtra ends with this iteration, so the pointer to it must not stay in the options.
    o.extraHeights = ownExtra;
    // The area boxes come from the first result that lists some; later groups do not change them.
    if (areaBoxes.empty()) areaBoxes = result.areas;
    if (askFixed && !outFixed.empty()) {
      placedRecords = std::move(outFixed);
      // The prepared records take the place of the fixed entities before this group's own members
      // are appended further down.
      obstacles.clear();
      for (auto& r : placedRecords) obstacles.push_back(&r);
      placedRecordsTaken = true;
    }
    if (needRecords) {
      for (printing::ObjectToPlace& r : outObjects) {
        if (r.entityIndex < 0 || static_cast<size_t>(r.entityIndex) >= group.size()) continue;
        // Translates a returned index back from group position to entity: index 1 in group {4, 7}
        // is entity 7. A slot that already has candidates is kept, since obstacles may point to
        // it.
        const int32_t j = group[static_cast<size_t>(r.entityIndex)];
        printing::ObjectToPlace& slot = records[static_cast<size_t>(j)];
        if (!slot.candidates.empty()) continue;
        slot = r;
        slot.entityIndex = j;
      }
    }
    // All or nothing: if 2 of 3 members fit, the group is dropped and its room stays open for the
    // next group.
    if (count == static_cast<int32_t>(members.size())) {
      for (size_t i = 0; i < group.size(); ++i) {
        const int32_t j = group[i];
        // The area is found in two steps, from member to transform and from transform to area;
        // where either is missing, area 0 is used.
        const auto it = result.transformOfEntity.find(static_cast<int32_t>(i));
        transforms[static_cast<size_t>(j)] = result.GetTransform(static_cast<int32_t>(i));
        flags[static_cast<size_t>(j)] = true;
        areaOf[static_cast<size_t>(j)] =
            it != result.transformOfEntity.end() && static_cast<size_t>(it->second) < result.areaOfTransform.size()
                ? result.areaOfTransform[static_cast<size_t>(it->second)]
                : 0;
        // The pointer stays good because records has one slot per entity and does not grow during
        // the pass.
        obstacles.push_back(&records[static_cast<size_t>(j)]);
      }
      total += static_cast<int32_t>(group.size());
    }
  }
  // Record slots hold entity indices again for the next caller.
  for (size_t j = 0; j < records.size(); ++j)
    if (!records[j].candidates.empty()) records[j].entityIndex = static_cast<int32_t>(j);
  return total;
}

// Runs PlaceGroups once and, if entities are left out, again with searchMode 1, keeps the pass
// that places more and then centres what stands in each area as one block. An entity listed in no
// group stays unplaced.
int32_t AutoPlacer::AutoplaceCenter(const std::vector<core::Entity*>& entities, const printing::PlaceOptions& options,
                                    const std::vector<std::vector<int32_t>>& groups,
                                    const std::vector<core::Entity*>* placedObjects) {
  if (!AcceptedInput(entities)) return 0;
  printing::PlaceOptions o = options;
  o.twoPhase = false;
  o.keepAreaOrder = true;
  const size_t n = entities.size();
  entityTransforms.assign(n, core::_Matrix4<double>());
  placedFlags.assign(n, false);
  std::vector<core::_Matrix4<double>> candTransforms(n);
  std::vector<bool> candFlags(n, false);
  std::vector<int32_t> candArea(n, 0), keptArea(n, 0);
  std::vector<core::BoundingBox> areaBoxes, keptBoxes;
  const std::vector<core::Entity*> placed = placedObjects ? *placedObjects : std::vector<core::Entity*>();
  int32_t kept = 0;

  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (kept == static_cast<int32_t>(n)) break;
      o.searchMode = 1;
    }
    o.strategy = 500;
    // PlaceGroups reuses a slot that holds candidates, so empty slots make each pass prepare its
    // own records.
    std::vector<printing::ObjectToPlace> records(n);
    candTransforms.assign(n, core::_Matrix4<double>());
    const int32_t total = PlaceGroups(entities, o, groups, placed, records, candTransforms, candFlags, candArea,
                                      areaBoxes);
    // A tie keeps the first pass. The swapped-out vectors hold old values, but transforms and
    // flags are reset before the next pass reads them.
    if (total > kept) {
      entityTransforms.swap(candTransforms);
      placedFlags.swap(candFlags);
      keptArea.swap(candArea);
      keptBoxes = areaBoxes;
      kept = total;
    }
    o.searchMode = 0;
  }

  // Centre the placed entities of every area inside it.
  std::vector<core::BoundingBox> grown(keptBoxes.size());
  // The box of entity i where the layout puts it. Image objects and instances without a mesh give
  // a default box, which has no part in the centring.
  auto boxOf = [&](size_t i) {
    const core::Entity* e = entities[i];
    if (e->GetType() == core::kEntityMesh)
      return static_cast<const core::Mesh*>(e)->GetBoundingBox(entityTransforms[i]);
    if (e->GetType() == core::kEntityMeshInstance) {
      const auto* inst = static_cast<const core::MeshInstance*>(e);
      if (inst->GetMesh()) return inst->GetMesh()->GetBoundingBox(entityTransforms[i] * inst->GetTransform());
    }
    return core::BoundingBox();
  };
  for (size_t i = 0; i < n; ++i) {
    if (!placedFlags[i]) continue;
    // A negative area would turn into a huge index here and is dropped by the range test.
    const size_t a = static_cast<size_t>(keptArea[i]);
    if (a >= grown.size()) continue;
    const core::BoundingBox b = boxOf(i);
    if (!b.IsValid()) continue;
    grown[a].Grow(b.min);
    grown[a].Grow(b.max);
  }
  for (size_t a = 0; a < grown.size(); ++a) {
    // Areas without a valid box (none of their entities has a box) stay put.
    if (!grown[a].IsValid() || !keptBoxes[a].IsValid()) continue;
    // Moves the middle of the placed boxes onto the middle of the area: an area from 0 to 100 with
    // parts from 10 to 50 gives 50 - 30 = 20. Parts of one area share the shift, so their spacing
    // does not change, and neither does their height.
    const double dx = (keptBoxes[a].min.x + keptBoxes[a].max.x) * 0.5 - (grown[a].min.x + grown[a].max.x) * 0.5;
    const double dy = (keptBoxes[a].min.y + keptBoxes[a].max.y) * 0.5 - (grown[a].min.y + grown[a].max.y) * 0.5;
    const core::_Matrix4<double> shift = core::_Matrix4<double>::Translation(dx, dy, 0);
    for (size_t i = 0; i < n; ++i)
      if (placedFlags[i] && static_cast<size_t>(keptArea[i]) == a) entityTransforms[i] = shift * entityTransforms[i];
  }
  return kept;
}

namespace {

// Cell edge along all three axes when the target is an entity; the voxel form uses the size it is
// given.
constexpr double kIntoCell = 0.1;  // mm
// Shrink rounds before the search gives up.
constexpr int kMaxIntoRounds = 256;

// False for null, which lets an absent obstacle or companion be passed over without a test of its
// own.
bool IsMeshLike(const core::Entity* e) {
  return e && (e->GetType() == core::kEntityMesh || e->GetType() == core::kEntityMeshInstance);
}

// The mesh, its matrix and its world box.
struct MeshView {
  const core::Mesh* mesh = nullptr;
  // Stays at its default for a mesh, whose vertices already hold its position; only an instance
  // brings a transform.
  core::_Matrix4<double> matrix;
  core::BoundingBox box;
};

// The entity must have passed IsMeshLike, since whatever is not a mesh is cast to an instance. An
// instance can lack a mesh, so callers test the pointer before they use the box.
MeshView ViewOf(core::Entity* e) {
  MeshView v;
  if (e->GetType() == core::kEntityMesh) {
    v.mesh = static_cast<core::Mesh*>(e);
    v.box = v.mesh->GetBoundingBox();
  } else {
    auto* inst = static_cast<core::MeshInstance*>(e);
    v.mesh = inst->GetMesh();
    v.matrix = inst->GetTransform();
    if (v.mesh) v.box = v.mesh->GetBoundingBox(v.matrix);
  }
  return v;
}

// A mesh is moved in its vertices; an instance takes `f` as its transform.
void Apply(core::Entity* e, const core::_Matrix4<double>& f) {
  // For an instance, f replaces the old transform instead of adding to it, so f has to contain the
  // object's former matrix already, as the one built in PlaceInRounds does.
  if (!IsMeshLike(e)) return;
  if (e->GetType() == core::kEntityMesh)
    static_cast<core::Mesh*>(e)->Transform(f);
  else
    static_cast<core::MeshInstance*>(e)->SetTransform(f);
}

// The centre c matters only for an instance: it is moved to the origin, scaled and moved back.
// With c.x = 10 and f = 0.5, a point at x = 14 ends at 12 while the centre stays put. Height has
// its own factor fz, which is 1 when it must be kept.
void Shrink(core::Entity* e, const core::Vector3d& c, double f, double fz) {
  if (!IsMeshLike(e)) return;
  if (e->GetType() == core::kEntityMesh) {
    static_cast<core::Mesh*>(e)->Scale(f, f, fz);
    return;
  }
  auto* inst = static_cast<core::MeshInstance*>(e);
  core::_Matrix4<double> s;
  s(0, 0) = f;
  s(1, 1) = f;
  s(2, 2) = fz;
  inst->SetTransform(core::_Matrix4<double>::Translation(c.x, c.y, c.z) * s *
                     core::_Matrix4<double>::Translation(-c.x, -c.y, -c.z) * inst->GetTransform());
}

// Companion of a shrink: a mesh about its own centre, an instance about the
// object's centre `c`.
void ShrinkCompanion(core::Entity* e, const core::Vector3d& c, double f, double fz) {
  if (!IsMeshLike(e)) return;
  if (e->GetType() == core::kEntityMesh)
    static_cast<core::Mesh*>(e)->Scale(f, f, fz);
  else
    Shrink(e, c, f, fz);
}

// The search rounds of both forms. `platform` holds the cells outside the free
// region; platform cell (0, 0, 0) lies at `origin` (mm). With `direction` the
// platform's target side follows the object's turn (in the object's frame).
bool PlaceInRounds(printing::RasterizedPlatform2D_TargetPosFirst& platform, core::Entity* object,
                   core::Entity* companion, bool keepHeight, int32_t rotationSteps, double shrinkFactor,
                   const double cell[3], const double origin[3], const double* direction, double* factorOut) {
  if (factorOut) *factorOut = 1.0;
  // Zero or negative steps still give one try, without a turn.
  const int steps = std::max(1, rotationSteps);
  const double fz = keepHeight ? 1.0 : shrinkFactor;
  std::unique_ptr<printing::IRasterizedMesh> made(platform.CreateRasterizedMesh());
  printing::IRasterizedMesh* trial = made.get();
  if (!trial) return false;
  for (int round = 0; round < kMaxIntoRounds; ++round) {
    // Read again in each round, because the shrink at the end of the last one changed the object.
    const MeshView o = ViewOf(object);
    if (!o.mesh) return false;
    const core::Vector3d c((o.box.min.x + o.box.max.x) * 0.5, (o.box.min.y + o.box.max.y) * 0.5,
                           (o.box.min.z + o.box.max.z) * 0.5);
    // An object below one cell cannot shrink into a fit any more.
    if (o.box.max.x - o.box.min.x < cell[0] && o.box.max.y - o.box.min.y < cell[1]) return false;
    // The platform comes in one layer high and is raised once to clear the object: 12.34 mm at a
    // cell of 0.1 needs 124 layers, so the grid gets 125. Later rounds need no more, since
    // shrinking never makes the object taller. The negated comparison also refuses NaN.
    if (round == 0) {
      const double layers = std::ceil((o.box.max.z - o.box.min.z) / cell[2]);
      if (!(layers < INT_MAX - 1)) return false;
      if (platform.GridSizeZ() <= static_cast<int>(layers)) platform.SetGridSizeZ(static_cast<int>(layers) + 1);
    }
    for (int i = 0; i < steps; ++i) {
      // Spreads the turns evenly over the circle: 4 steps try 0, 90, 180 and 270 degrees.
      const double angle = i * 6.2831853071794 / steps;
      core::_Matrix4<double> r;
      r(0, 0) = std::cos(angle);
      r(0, 1) = -std::sin(angle);
      r(1, 0) = std::sin(angle);
      r(1, 1) = std::cos(angle);
      // Turns the object about the vertical axis through its own centre, after its own matrix.
      const core::_Matrix4<double> M = core::_Matrix4<double>::Translation(c.x, c.y, c.z) * r *
                                       core::_Matrix4<double>::Translation(-c.x, -c.y, -c.z) * o.matrix;
      const core::BoundingBox B = o.mesh->GetBoundingBox(M);
      // Puts the lower corner of the turned box at the origin, so the footprint starts at cell 0
      // and the position found is the whole of the remaining move.
      const core::_Matrix4<double> M2 = core::_Matrix4<double>::Translation(-B.min.x, -B.min.y, -B.min.z) * M;
      const double lo[3] = {0, 0, 0}, hi[3] = {B.max.x - B.min.x, B.max.y - B.min.y, B.max.z - B.min.z};
      if (!trial->Rasterize(*o.mesh, M2, lo, hi, cell, 0, -1, false, nullptr, false)) return false;
      if (direction) {
        // The direction is given in the object's frame, so it passes through the object's matrix
        // and then this turn. Only its x and y are used, scaled to length 1; a direction that ends
        // up vertical has almost no length there and is not divided.
        double v[3] = {0, 0, 0}, w[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) v[a] += o.matrix(a, b) * direction[b];
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) w[a] += r(a, b) * v[b];
        const double len = std::hypot(w[0], w[1]);
        double target[3] = {w[0], w[1], 0};
        if (!(len < DBL_EPSILON)) target[0] /= len, target[1] /= len;
        platform.SetDirection(target);
      }
      // The score starts afresh for each turn, so the first turn that fits is taken; turns are not
      // compared with each other.
      printing::PlacementScore score = platform.InitialScore();
      printing::GridPosition pos;
      if (!platform.PlaceObject(trial, cell, &pos, &score, 0)) continue;
      // Cells become mm here: position 25 at a cell of 0.1 and an origin of 5 puts the box's lower
      // corner at 7.5.
      const core::_Matrix4<double> F =
          core::_Matrix4<double>::Translation(pos.x * cell[0] + origin[0], pos.y * cell[1] + origin[1],
                                              pos.z * cell[2] + origin[2]) *
          M2;
      Apply(object, F);
      Apply(companion, F);
      return true;
    }
    // No turn fitted. Both objects shrink about a centre taken before either changed, and the next
    // round measures the smaller object.
    Shrink(object, c, shrinkFactor, fz);
    ShrinkCompanion(companion, c, shrinkFactor, fz);
    if (factorOut) *factorOut = shrinkFactor;
  }
  return false;
}

// max(0, ceil(margin / cell)), held within the footprint size limit.
int MarginCells(double margin, double cell) {
  const double m = std::ceil(margin / cell);
  // The limit is applied while the value is still a double, because converting one beyond the
  // range of int is undefined. A margin of 0.25 mm at a cell of 0.1 gives 3 cells, a negative
  // margin none.
  return m > 0 ? static_cast<int>(std::min(m, double(printing::kMaxFootprintCells))) : 0;
}

void LogInto(const char* message) {
  core::Singleton<core::Logger>::Instance().Log("AutoPlacer::AutoplaceInto", message);
}

// Refuses shrink factors that never end the rounds and non-finite lengths.
bool AcceptedIntoValues(double shrinkFactor, double margin, double heightLimit) {
  // Written as a negated range so that a NaN factor is refused too.
  if (!(shrinkFactor > 0 && shrinkFactor < 1) || !std::isfinite(margin) || !std::isfinite(heightLimit)) {
    LogInto("shrink factor outside (0, 1)");
    return false;
  }
  return true;
}

}  // namespace

// Draws the target as an image seen from above, clears the cells under the obstacle and inverts
// it, so that the marked cells are those the object must keep off. These are widened by the margin
// and occupy the platform on which PlaceInRounds searches. Returns true once object and companion
// have been moved; obstacle and companion may be null.
bool AutoPlacer::AutoplaceInto(core::Entity* object, core::Entity* target, core::Entity* obstacle,
                               core::Entity* companion, bool keepHeight, int32_t rotationSteps, double margin,
                               double shrinkFactor, double heightLimit, double* factorOut) {
  if (!IsMeshLike(target) || !IsMeshLike(object)) {
    LogInto("input entity type not supported");
    return false;
  }
  if (!AcceptedIntoValues(shrinkFactor, margin, heightLimit)) return false;
  const double cell[3] = {kIntoCell, kIntoCell, kIntoCell};
  const MeshView t = ViewOf(target);
  if (!t.mesh) return false;
  printing::RasterizedPlatform2D_TargetPosFirst platform;
  std::unique_ptr<printing::IRasterizedMesh> made(platform.CreateRasterizedMesh());
  // RasterizeToImage and BuildRunsFromImage are called on the concrete class, while the platform
  // hands out only the interface.
  auto* footprint = dynamic_cast<printing::RasterizedMesh2D*>(made.get());
  if (!footprint) return false;

  double clip[6];
  const double* clipBox = nullptr;
  // A limit of zero or less means the full height. Otherwise the target counts only up to the
  // limit above its lowest point: from z = 2 with a limit of 5, up to z = 7.
  if (heightLimit > 0 && t.box.IsValid()) {
    clip[0] = t.box.min.x, clip[1] = t.box.min.y, clip[2] = t.box.min.z;
    clip[3] = t.box.max.x, clip[4] = t.box.max.y, clip[5] = t.box.min.z + heightLimit;
    clipBox = clip;
  }
  const double tlo[3] = {t.box.min.x, t.box.min.y, t.box.min.z}, thi[3] = {t.box.max.x, t.box.max.y, t.box.max.z};
  core::Image image;
  int x0 = 0, y0 = 0, w = 0, h = 0;
  if (!footprint->RasterizeToImage(*t.mesh, t.matrix, tlo, thi, cell, 0, image, &x0, &y0, &w, &h, nullptr, clipBox,
                                   false))
    return false;
  if (IsMeshLike(obstacle)) {
    const MeshView ob = ViewOf(obstacle);
    if (!ob.mesh) return false;
    std::unique_ptr<printing::IRasterizedMesh> second(platform.CreateRasterizedMesh());
    auto* cutter = dynamic_cast<printing::RasterizedMesh2D*>(second.get());
    if (!cutter) return false;
    core::Image cut;
    int ox = 0, oy = 0, ow = 0, oh = 0;
    const double olo[3] = {ob.box.min.x, ob.box.min.y, ob.box.min.z};
    const double ohi[3] = {ob.box.max.x, ob.box.max.y, ob.box.max.z};
    if (!cutter->RasterizeToImage(*ob.mesh, ob.matrix, olo, ohi, cell, 0, cut, &ox, &oy, &ow, &oh)) return false;
    for (int j = 0; j < oh; ++j)
      for (int i = 0; i < ow; ++i) {
        if (*cut.At(i, j) == 0) continue;
        // Both images carry their own cell offset: pixel 3 of an obstacle image at offset 40 is
        // pixel 8 of a target image at offset 35. Cells beyond the target's image are skipped, as
        // they were never free.
        const int ti = i + ox - x0, tj = j + oy - y0;
        if (ti >= 0 && ti < w && tj >= 0 && tj < h) image.SetValue(ti, tj, 0);
      }
  }
  // Until here a marked cell is free room; from here on it is blocked. The margin must come after
  // this step, as it has to widen the blocked cells and not the room.
  image.Invert();
  // The footprint keeps the image's size from RasterizeToImage and has no runs yet.
  const int growCells = MarginCells(margin, kIntoCell);
  footprint->BuildRunsFromImage(image, growCells, false, cell);
  // One layer is enough for now, as PlaceInRounds raises the grid to the object's height.
  platform.Init(w, h, 1);
  platform.SetGridOffset(0, 0, 0);
  platform.Occupy(footprint, 0, 0, 0, true, 0);
  const double origin[3] = {t.box.min.x, t.box.min.y, t.box.min.z};
  return PlaceInRounds(platform, object, companion, keepHeight, rotationSteps, shrinkFactor, cell, origin, nullptr,
                       factorOut);
}

// The same search with a target given as a grid of runs per pixel, whose voxel size becomes the
// cell. The free region is built from the columns' starting layers, and direction steers the
// platform's target side. Both voxelSize and direction must point to three values, as they are
// read without a test.
bool AutoPlacer::AutoplaceInto(core::Entity* object, const core::LDNI& target, const double voxelSize[3],
                               const core::LDNI* obstacle, core::Entity* companion, bool keepHeight, double margin,
                               double shrinkFactor, double heightLimit, int32_t rotationSteps, double* factorOut,
                               const double direction[3]) {
  if (!IsMeshLike(object)) {
    LogInto("input entity type not supported");
    return false;
  }
  if (!AcceptedIntoValues(shrinkFactor, margin, heightLimit)) return false;
  const double cell[3] = {voxelSize[0], voxelSize[1], voxelSize[2]};
  // The cell sizes are divisors further on, so zero, negative, infinite and NaN values are
  // refused.
  for (double v : cell)
    if (!(v > 0) || !std::isfinite(v)) return false;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(direction[a])) return false;
  // The pixel count below is formed in 64 bits, as the product of two ints could overflow. A grid
  // of 16384 by 16384 meets the limit exactly and is accepted.
  const int sx = target.GetSizeX(), sy = target.GetSizeY();
  // A grid the footprint cannot hold, or runs that do not match its pixels.
  if (!target.IsValid() || static_cast<int64_t>(sx) * sy > (int64_t(1) << 28) ||
      target.GetElements().size() != static_cast<size_t>(sx) * static_cast<size_t>(sy))
    return false;

  // Layers below the height limit; the limit counts from layer 0 of the grid.
  int64_t limit = INT_MAX;
  // Whole layers only: 3 mm at a voxel height of 0.5 gives 6, so columns starting in layers 0 to 5
  // count. A limit below one voxel gives 0. Without a limit, INT_MAX lets all filled columns
  // through.
  if (heightLimit > 0) limit = static_cast<int64_t>(std::min(heightLimit / cell[2], double(INT_MAX)));
  const auto& runs = target.GetElements();
  // An empty pixel reports the largest value and so never lies under the limit.
  auto lowestStart = [&](size_t p) { return runs[p] ? static_cast<int64_t>(runs[p]->start) : INT64_MAX; };
  const size_t pixels = static_cast<size_t>(sx) * static_cast<size_t>(sy);
  core::Image image(sx, sy, 1);
  image.SetZero();
  unsigned char* px = image.GetData();
  if (limit >= 1) {
    // Columns that start under the limit, with the holes they enclose: the
    // area below the limit seen from above.
    core::Image low(sx, sy, 1);
    low.SetZero();
    unsigned char* lp = low.GetData();
    for (size_t p = 0; p < pixels; ++p)
      if (lowestStart(p) < limit) lp[p] = 255;
    low.FillHoles();
    // A column inside a filled hole counts even if it starts higher: with a limit of 6, columns
    // starting at 9 inside a ring that starts at 0 become free room. Pixels without runs stay out,
    // hole or not.
    for (size_t p = 0; p < pixels; ++p)
      if (runs[p] && lp[p] != 0) px[p] = 255;
  } else {
    // With a limit of 0, only columns that start in a negative layer are left.
    for (size_t p = 0; p < pixels; ++p)
      if (lowestStart(p) < limit) px[p] = 255;
  }
  if (obstacle && obstacle->IsValid()) {
    const int ox = obstacle->GetSizeX(), oy = obstacle->GetSizeY();
    const auto& cuts = obstacle->GetElements();
    if (cuts.size() != static_cast<size_t>(ox) * static_cast<size_t>(oy)) return false;
    // Shifts obstacle pixels into the target's grid: offsets of 12 and 10 make obstacle pixel 0
    // target pixel 2. No scaling is done, so both grids must share one voxel size.
    const int64_t dx = int64_t(obstacle->GetOffsetX()) - target.GetOffsetX();
    const int64_t dy = int64_t(obstacle->GetOffsetY()) - target.GetOffsetY();
    for (int j = 0; j < oy; ++j)
      for (int i = 0; i < ox; ++i) {
        // A run at any height blocks the whole column.
        if (!cuts[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(ox)]) continue;
        const int64_t ti = i + dx, tj = j + dy;
        if (ti >= 0 && ti < sx && tj >= 0 && tj < sy) image.SetValue(static_cast<int>(ti), static_cast<int>(tj), 0);
      }
  }
  image.Invert();
  const int growCells = MarginCells(margin, cell[0]);

  printing::RasterizedPlatform2D_TargetPosFirst platform;
  std::unique_ptr<printing::IRasterizedMesh> made(platform.CreateRasterizedMesh());
  auto* footprint = dynamic_cast<printing::RasterizedMesh2D*>(made.get());
  if (!footprint) {
    LogInto("new rasterizer failed");
    return false;
  }
  // No mesh was rasterized here, so the footprint gets its size and offset from the target's grid
  // before the runs are built.
  if (!footprint->SetGridFrame(sx, sy, target.GetOffsetX(), target.GetOffsetY(), target.GetOffsetZ())) return false;
  footprint->BuildRunsFromImage(image, growCells, false, cell);
  platform.Init(sx, sy, 1);
  platform.SetGridOffset(0, 0, 0);
  platform.Occupy(footprint, 0, 0, 0, true, 0);
  // Grid offsets count in voxels: an offset of -20 at 0.5 mm puts the origin at -10 mm.
  const double origin[3] = {target.GetOffsetX() * cell[0], target.GetOffsetY() * cell[1],
                            target.GetOffsetZ() * cell[2]};
  return PlaceInRounds(platform, object, companion, keepHeight, rotationSteps, shrinkFactor, cell, origin, direction,
                       factorOut);
}
