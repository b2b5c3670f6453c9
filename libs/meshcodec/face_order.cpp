#include "libs/meshcodec/face_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cstdint>
#include <cstring>

#include <draco/attributes/attribute_quantization_transform.h>
#include <draco/compression/decode.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/quantization_utils.h>

namespace draco_sl {

namespace {

// Nine words: the three corner keys of a face, rotated so that the smallest
// corner key comes first (rotation keeps the winding).
using FaceKey = std::array<uint32_t, 9>;
using CornerKey = std::array<uint32_t, 3>;

struct FaceKeyHash {
  size_t operator()(const FaceKey &key) const {
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (uint32_t word : key) {
      hash ^= word;
      hash *= 0xFF51AFD7ED558CCDull;
      hash ^= hash >> 32;
    }
    return static_cast<size_t>(hash);
  }
};

FaceKey MakeFaceKey(const CornerKey &c0, const CornerKey &c1, const CornerKey &c2) {
  const CornerKey *corners[3] = {&c0, &c1, &c2};
  int first = 0;
  for (int r = 1; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      const CornerKey &a = *corners[(r + k) % 3];
      const CornerKey &b = *corners[(first + k) % 3];
      if (a != b) {
        if (a < b) first = r;
        break;
      }
    }
  }
  FaceKey key;
  for (int k = 0; k < 3; ++k) {
    const CornerKey &c = *corners[(first + k) % 3];
    std::copy(c.begin(), c.end(), key.begin() + 3 * k);
  }
  return key;
}

// The list from the decode order: entry f = position of input face f; a face
// that occurs twice keeps its last position, a missing face gets 0, and the list
// runs up to the highest face in the decode order.
void ListFromDecodeOrder(const std::vector<int> &decode_order,
                         std::vector<int> *face_order) {
  int last = -1;
  for (int face : decode_order) last = std::max(last, face);
  face_order->assign(size_t(last + 1), 0);
  for (size_t i = 0; i < decode_order.size(); ++i) {
    if (decode_order[i] >= 0) (*face_order)[decode_order[i]] = static_cast<int>(i);
  }
}


// The decode order of a mesh whose Edgebreaker traversal can be replayed
// without the bitstream: positions are the only attribute, their entries hold
// pairwise different values, and the faces form a closed, consistently wound
// 2-manifold without degenerate faces. Then every edge has exactly one opposite
// corner and no vertex is split or lies on a hole, so the encoder's corner
// table is the plain one of the faces and its traversal (the same for the
// standard and the valence coder) is replayed step by step: components start
// at their lowest unvisited face, interior configuration with its first
// corner; the decoder rebuilds the traversed faces last to first, then the
// start faces. False, with `decode_order` unspecified, when the mesh is not of
// that kind.
bool ReplayDecodeOrder(const Mesh &mesh, std::vector<int> *decode_order) {
  const PointAttribute *position = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (position == nullptr || mesh.num_attributes() != 1) return false;
  const uint32_t num_faces = mesh.num_faces();
  const size_t num_corners = 3 * size_t(num_faces);
  const uint32_t num_entries = static_cast<uint32_t>(position->size());
  if (num_faces == 0 || num_corners >= size_t(INT32_MAX)) return false;

  // Corner c of face c / 3 sits on position entry vertex[c]. The checks
  // below run per face, corner or vertex in parallel; each only clears
  // `sound`, so the answer does not depend on the split.
  std::atomic<bool> sound{true};
  std::vector<uint32_t> vertex(num_corners);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_faces, 1 << 12), [&](const tbb::blocked_range<uint32_t> &r) {
    for (uint32_t f = r.begin(); f != r.end(); ++f) {
      const Mesh::Face &face = mesh.face(FaceIndex(f));
      uint32_t *c = &vertex[3 * size_t(f)];
      for (int k = 0; k < 3; ++k) {
        c[k] = position->mapped_index(face[k]).value();
        if (c[k] >= num_entries) c[k] = 0, sound.store(false, std::memory_order_relaxed);
      }
      if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) sound.store(false, std::memory_order_relaxed);
    }
  });
  if (!sound.load()) return false;

  // Entries with equal values would be one vertex to an encoder that merges
  // them and two to one that does not. Checked in an open-addressing table of
  // the entries by a hash of their bytes.
  {
    const size_t value_size = position->byte_stride();
    auto bytes = [&](uint32_t v) { return position->GetAddress(AttributeValueIndex(v)); };
    size_t capacity = 16;
    while (capacity < 2 * size_t(num_entries)) capacity <<= 1;
    const size_t mask = capacity - 1;
    std::vector<uint64_t> hashes(num_entries);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_entries, 1 << 12), [&](const tbb::blocked_range<uint32_t> &r) {
      for (uint32_t v = r.begin(); v != r.end(); ++v) {
        const uint8_t *value = bytes(v);
        uint64_t hash = 0x9E3779B97F4A7C15ull;
        for (size_t b = 0; b < value_size; ++b) {
          hash = (hash ^ value[b]) * 0x100000001B3ull;
        }
        hashes[v] = hash ^ (hash >> 29);
      }
    });
    std::vector<uint32_t> table(capacity, UINT32_MAX);
    for (uint32_t v = 0; v < num_entries; ++v) {
      const uint8_t *value = bytes(v);
      for (size_t slot = hashes[v] & mask;; slot = (slot + 1) & mask) {
        if (table[slot] == UINT32_MAX) {
          table[slot] = v;
          break;
        }
        if (std::memcmp(bytes(table[slot]), value, value_size) == 0) return false;
      }
    }
  }

  auto next = [](size_t c) { return c % 3 == 2 ? c - 2 : c + 1; };
  auto previous = [](size_t c) { return c % 3 == 0 ? c + 2 : c - 1; };

  // Opposite corners. Corner c faces the directed edge
  // vertex[next(c)] -> vertex[previous(c)]; its opposite faces the reverse
  // edge. Corners are bucketed by the start of the edge they face.
  std::vector<uint32_t> start(size_t(num_entries) + 1, 0);
  for (size_t c = 0; c < num_corners; ++c) ++start[vertex[next(c)] + 1];
  for (uint32_t v = 0; v < num_entries; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> facing(num_corners);
  {
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t c = 0; c < num_corners; ++c) facing[fill[vertex[next(c)]]++] = static_cast<uint32_t>(c);
  }
  constexpr uint32_t kNone = UINT32_MAX;
  std::vector<uint32_t> opposite(num_corners, kNone);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, num_corners, 1 << 12), [&](const tbb::blocked_range<size_t> &r) {
    for (size_t c = r.begin(); c != r.end() && sound.load(std::memory_order_relaxed); ++c) {
      const uint32_t from = vertex[next(c)], to = vertex[previous(c)];
      uint32_t match = kNone;
      bool manifold = true;
      // Two corners facing one directed edge are found from the corner
      // facing its reverse, which then has two matches; without such a
      // corner they have none. Either way the mesh is refused.
      for (uint32_t i = start[to]; i < start[to + 1]; ++i) {
        if (vertex[previous(facing[i])] != from) continue;
        if (match != kNone) manifold = false;
        match = facing[i];
      }
      // No match: a boundary or a flipped neighbour.
      if (!manifold || match == kNone) {
        sound.store(false, std::memory_order_relaxed);
      } else {
        opposite[c] = match;
      }
    }
  });
  if (!sound.load()) return false;

  // Every vertex's faces form one fan (no vertex the encoder would split):
  // the walk round the vertex from one of its corners comes back to it after
  // visiting all of them. The corners at v are the next corners of those
  // facing an edge from v (bucket v of `facing`).
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, num_entries, 1 << 12), [&](const tbb::blocked_range<uint32_t> &r) {
    for (uint32_t v = r.begin(); v != r.end() && sound.load(std::memory_order_relaxed); ++v) {
      const uint32_t corners_at = start[v + 1] - start[v];
      if (corners_at == 0) continue;
      const size_t c0 = next(facing[start[v]]);
      uint32_t fan = 0;
      size_t c = c0;
      do {
        ++fan;
        c = previous(opposite[previous(c)]);
      } while (c != c0 && fan <= corners_at);
      if (fan != corners_at) sound.store(false, std::memory_order_relaxed);
    }
  });
  if (!sound.load()) return false;

  // The traversal.
  std::vector<uint8_t> visited_face(num_faces, 0);
  std::vector<uint8_t> visited_vertex(num_entries, 0);
  std::vector<int> traversed;
  std::vector<int> start_faces;
  traversed.reserve(num_faces);
  std::vector<size_t> stack;
  auto face_of = [](size_t c) { return static_cast<uint32_t>(c / 3); };
  for (uint32_t f = 0; f < num_faces; ++f) {
    if (visited_face[f]) continue;
    const size_t first = 3 * size_t(f);
    visited_vertex[vertex[first]] = visited_vertex[vertex[next(first)]] =
        visited_vertex[vertex[previous(first)]] = 1;
    visited_face[f] = 1;
    start_faces.push_back(static_cast<int>(f));
    const size_t from = opposite[next(first)];
    if (visited_face[face_of(from)]) continue;
    stack.assign(1, from);
    while (!stack.empty()) {
      size_t c = stack.back();
      if (visited_face[face_of(c)]) {
        stack.pop_back();
        continue;
      }
      for (;;) {
        visited_face[face_of(c)] = 1;
        traversed.push_back(static_cast<int>(face_of(c)));
        const uint32_t tip = vertex[c];
        if (!visited_vertex[tip]) {
          visited_vertex[tip] = 1;
          c = opposite[next(c)];  // C: on to the right face
          continue;
        }
        const size_t right = opposite[next(c)], left = opposite[previous(c)];
        const bool right_visited = visited_face[face_of(right)] != 0;
        const bool left_visited = visited_face[face_of(left)] != 0;
        if (right_visited && left_visited) {  // E
          stack.pop_back();
          break;
        }
        if (right_visited) {  // R
          c = left;
        } else if (left_visited) {  // L
          c = right;
        } else {  // S: the right branch first, the left one after it
          stack.back() = left;
          stack.push_back(right);
          break;
        }
      }
    }
  }
  decode_order->assign(traversed.rbegin(), traversed.rend());
  decode_order->insert(decode_order->end(), start_faces.begin(), start_faces.end());
  return decode_order->size() == num_faces;
}

}  // namespace

bool ReplayFaceOrder(const Mesh &mesh, int speed, std::vector<int> *face_order) {
  // Above speed 5 the encoder does not traverse the faces this way (the
  // decoded faces come back in reverse input order, whatever the mesh); those
  // speeds keep reading the bitstream.
  if (speed > 5) return false;
  std::vector<int> decode_order;
  if (!ReplayDecodeOrder(mesh, &decode_order)) return false;
  ListFromDecodeOrder(decode_order, face_order);
  return true;
}

std::unique_ptr<Mesh> SeparateDegenerateFaces(const Mesh &mesh) {
  const PointAttribute *position = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (position == nullptr) return nullptr;
  const uint32_t num_faces = mesh.num_faces();
  auto isDegenerate = [&](uint32_t f) {
    const Mesh::Face &face = mesh.face(FaceIndex(f));
    const AttributeValueIndex v0 = position->mapped_index(face[0]);
    const AttributeValueIndex v1 = position->mapped_index(face[1]);
    const AttributeValueIndex v2 = position->mapped_index(face[2]);
    return v0 == v1 || v1 == v2 || v0 == v2;
  };
  // Most meshes have no such face: that is found in parallel first.
  std::atomic<bool> any{false};
  tbb::parallel_for(uint32_t(0), num_faces, [&](uint32_t f) {
    if (isDegenerate(f)) any.store(true, std::memory_order_relaxed);
  });
  if (!any.load()) return nullptr;
  // (face, corner) of every corner that repeats an earlier corner's entry.
  std::vector<std::pair<uint32_t, int>> repeated;
  uint32_t degenerate = 0;
  for (uint32_t f = 0; f < num_faces; ++f) {
    const Mesh::Face &face = mesh.face(FaceIndex(f));
    const AttributeValueIndex v0 = position->mapped_index(face[0]);
    const AttributeValueIndex v1 = position->mapped_index(face[1]);
    const AttributeValueIndex v2 = position->mapped_index(face[2]);
    if (v0 != v1 && v1 != v2 && v0 != v2) continue;
    ++degenerate;
    if (v1 == v0) repeated.emplace_back(f, 1);
    if (v2 == v0 || v2 == v1) repeated.emplace_back(f, 2);
  }
  // With every face degenerate the encoder's own error is kept.
  if (degenerate == 0 || degenerate == num_faces) return nullptr;

  auto out = std::make_unique<Mesh>();
  out->Copy(mesh);
  const uint32_t old_points = mesh.num_points();
  const uint32_t new_points = old_points + static_cast<uint32_t>(repeated.size());
  for (int a = 0; a < out->num_attributes(); ++a) {
    PointAttribute *attribute = out->attribute(a);
    const bool is_position = attribute->attribute_type() == GeometryAttribute::POSITION &&
                             attribute->unique_id() == position->unique_id();
    std::vector<AttributeValueIndex> entries(new_points);
    for (uint32_t p = 0; p < old_points; ++p) {
      entries[p] = attribute->mapped_index(PointIndex(p));
    }
    size_t num_values = attribute->size();
    if (is_position) attribute->Resize(num_values + repeated.size());
    for (size_t r = 0; r < repeated.size(); ++r) {
      const PointIndex source = mesh.face(FaceIndex(repeated[r].first))[repeated[r].second];
      AttributeValueIndex entry = entries[source.value()];
      if (is_position) {
        const AttributeValueIndex copy(static_cast<uint32_t>(num_values + r));
        attribute->SetAttributeValue(copy, attribute->GetAddress(entry));
        entry = copy;
      }
      entries[old_points + r] = entry;
    }
    attribute->SetExplicitMapping(new_points);
    for (uint32_t p = 0; p < new_points; ++p) {
      attribute->SetPointMapEntry(PointIndex(p), entries[p]);
    }
  }
  out->set_num_points(new_points);
  for (size_t r = 0; r < repeated.size(); ++r) {
    const FaceIndex f(repeated[r].first);
    Mesh::Face face = out->face(f);
    face[repeated[r].second] = PointIndex(old_points + static_cast<uint32_t>(r));
    out->SetFace(f, face);
  }
  return out;
}

Status DeriveFaceOrderByLabels(const Mesh &mesh, int speed,
                               std::vector<int> *face_order) {
  const PointAttribute *position = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (position == nullptr) {
    return Status(Status::DRACO_ERROR, "Mesh is missing the position attribute.");
  }
  const uint32_t num_faces = mesh.num_faces();
  // One point per face corner, so that each corner can carry its face's label; the
  // positions keep the original entries, so the connectivity the encoder builds
  // from them (and with it the traversal) is the original one.
  Mesh labelled;
  labelled.set_num_points(3 * num_faces);
  labelled.SetNumFaces(num_faces);
  auto corner_positions = std::make_unique<PointAttribute>();
  corner_positions->CopyFrom(*position);
  corner_positions->SetExplicitMapping(3 * num_faces);
  GeometryAttribute label_info;
  label_info.Init(GeometryAttribute::GENERIC, nullptr, 1, draco::DT_INT32, false, 4, 0);
  auto labels = std::make_unique<PointAttribute>(label_info);
  labels->Reset(num_faces);
  labels->SetExplicitMapping(3 * num_faces);
  for (uint32_t f = 0; f < num_faces; ++f) {
    const Mesh::Face &face = mesh.face(FaceIndex(f));
    const int32_t label = static_cast<int32_t>(f);
    labels->SetAttributeValue(AttributeValueIndex(f), &label);
    Mesh::Face corners;
    for (int k = 0; k < 3; ++k) {
      const PointIndex corner(3 * f + k);
      corner_positions->SetPointMapEntry(corner, position->mapped_index(face[k]));
      labels->SetPointMapEntry(corner, AttributeValueIndex(f));
      corners[k] = corner;
    }
    labelled.SetFace(FaceIndex(f), corners);
  }
  labelled.AddAttribute(std::move(corner_positions));
  labelled.AddAttribute(std::move(labels));

  draco::ExpertEncoder encoder(labelled);
  encoder.SetSpeedOptions(speed, speed);
  encoder.SetAttributeQuantization(0, 11);
  EncoderBuffer encoded;
  DRACO_RETURN_IF_ERROR(encoder.EncodeToBuffer(&encoded));
  DecoderBuffer input;
  input.Init(encoded.data(), encoded.size());
  draco::Decoder decoder;
  DRACO_ASSIGN_OR_RETURN(std::unique_ptr<Mesh> decoded, decoder.DecodeMeshFromBuffer(&input));
  const PointAttribute *decoded_labels = decoded->GetNamedAttribute(GeometryAttribute::GENERIC);
  if (decoded_labels == nullptr) {
    return Status(Status::DRACO_ERROR, "Face labels were not decoded.");
  }
  std::vector<int> decode_order(decoded->num_faces());
  for (uint32_t k = 0; k < decoded->num_faces(); ++k) {
    int32_t label = 0;
    decoded_labels->GetMappedValue(decoded->face(FaceIndex(k))[0], &label);
    decode_order[k] = label;
  }
  ListFromDecodeOrder(decode_order, face_order);
  return draco::OkStatus();
}

const Mesh *DecodedOnce::Get(Status *status) {
  std::call_once(once_, [&] {
    // Decoded positions stay quantized integers.
    DecoderBuffer input;
    input.Init(bitstream_, size_);
    draco::Decoder decoder;
    decoder.SetSkipAttributeTransform(GeometryAttribute::POSITION);
    auto decoded = decoder.DecodeMeshFromBuffer(&input);
    if (decoded.ok()) {
      mesh_ = std::move(decoded).value();
    } else {
      status_ = decoded.status();
    }
  });
  *status = status_;
  return mesh_.get();
}

namespace {

Status FaceOrderFromDecoded(const Mesh &mesh, DecodedOnce &once, int speed, std::vector<int> *face_order);

}  // namespace

Status DeriveFaceOrder(const Mesh &mesh, const char *bitstream, size_t size, int speed,
                       std::vector<int> *face_order) {
  if (ReplayFaceOrder(mesh, speed, face_order)) return draco::OkStatus();
  return DeriveFaceOrderFromBitstream(mesh, bitstream, size, speed, face_order);
}

Status DeriveFaceOrder(const Mesh &mesh, DecodedOnce &decoded, int speed, std::vector<int> *face_order) {
  if (ReplayFaceOrder(mesh, speed, face_order)) return draco::OkStatus();
  return FaceOrderFromDecoded(mesh, decoded, speed, face_order);
}

Status DeriveFaceOrderFromBitstream(const Mesh &mesh, const char *bitstream, size_t size,
                                    int speed, std::vector<int> *face_order) {
  DecodedOnce decoded(bitstream, size);
  return FaceOrderFromDecoded(mesh, decoded, speed, face_order);
}

namespace {

Status FaceOrderFromDecoded(const Mesh &mesh, DecodedOnce &once, int speed, std::vector<int> *face_order) {
  const PointAttribute *position = mesh.GetNamedAttribute(GeometryAttribute::POSITION);
  if (position == nullptr || position->data_type() != draco::DT_FLOAT32 ||
      position->num_components() != 3) {
    return DeriveFaceOrderByLabels(mesh, speed, face_order);
  }
  // Decoded positions stay quantized integers; the input's are quantized with the
  // bitstream's own parameters, so equal corners compare equal exactly.
  Status status;
  const Mesh *decoded = once.Get(&status);
  if (decoded == nullptr) return status;
  const PointAttribute *decoded_position =
      decoded->GetNamedAttribute(GeometryAttribute::POSITION);
  const uint32_t num_faces = mesh.num_faces();
  if (decoded_position == nullptr || decoded->num_faces() != num_faces ||
      decoded_position->num_components() != 3) {
    return DeriveFaceOrderByLabels(mesh, speed, face_order);
  }

  std::vector<CornerKey> input_keys(position->size());
  std::vector<CornerKey> decoded_keys(decoded->num_points());
  const draco::AttributeTransformData *transform =
      decoded_position->GetAttributeTransformData();
  if (transform != nullptr &&
      transform->transform_type() == draco::ATTRIBUTE_QUANTIZATION_TRANSFORM) {
    draco::AttributeQuantizationTransform quantization;
    if (!quantization.InitFromAttribute(*decoded_position)) {
      return DeriveFaceOrderByLabels(mesh, speed, face_order);
    }
    draco::Quantizer quantizer;
    quantizer.Init(quantization.range(), (1 << quantization.quantization_bits()) - 1);
    for (size_t v = 0; v < input_keys.size(); ++v) {
      float value[3];
      position->GetValue(AttributeValueIndex(static_cast<uint32_t>(v)), value);
      for (int c = 0; c < 3; ++c) {
        input_keys[v][c] = static_cast<uint32_t>(
            quantizer.QuantizeFloat(value[c] - quantization.min_value(c)));
      }
    }
    for (uint32_t p = 0; p < decoded->num_points(); ++p) {
      int32_t value[3] = {0, 0, 0};
      decoded_position->ConvertValue<int32_t>(
          decoded_position->mapped_index(PointIndex(p)), 3, value);
      for (int c = 0; c < 3; ++c) decoded_keys[p][c] = static_cast<uint32_t>(value[c]);
    }
  } else {
    // Unquantized positions come back bit for bit.
    for (size_t v = 0; v < input_keys.size(); ++v) {
      std::memcpy(input_keys[v].data(),
                  position->GetAddress(AttributeValueIndex(static_cast<uint32_t>(v))), 12);
    }
    for (uint32_t p = 0; p < decoded->num_points(); ++p) {
      float value[3];
      decoded_position->GetMappedValue(PointIndex(p), value);
      std::memcpy(decoded_keys[p].data(), value, 12);
    }
  }

  // Input faces by key in an open-addressing table; faces sharing a key are
  // chained in ascending order and handed out in that order.
  std::vector<FaceKey> keys(num_faces);
  for (uint32_t f = 0; f < num_faces; ++f) {
    const Mesh::Face &face = mesh.face(FaceIndex(f));
    keys[f] = MakeFaceKey(input_keys[position->mapped_index(face[0]).value()],
                          input_keys[position->mapped_index(face[1]).value()],
                          input_keys[position->mapped_index(face[2]).value()]);
  }
  size_t capacity = 16;
  while (capacity < 2 * size_t(num_faces)) capacity <<= 1;
  const size_t mask = capacity - 1;
  // Per slot: the first face of a key and the key's hash, which spares most
  // probes a visit to the key itself.
  std::vector<int> table(capacity, -1);
  std::vector<uint64_t> table_hash(capacity, 0);
  auto slot_of = [&](const FaceKey &key) {
    const uint64_t hash = FaceKeyHash()(key);
    size_t slot = hash & mask;
    while (table[slot] >= 0 && (table_hash[slot] != hash || keys[table[slot]] != key)) {
      slot = (slot + 1) & mask;
    }
    table_hash[slot] = hash;
    return slot;
  };
  std::vector<int> head_of(num_faces);       // first face of the face's key
  std::vector<int> next_face(num_faces, -1);  // next face of the same key
  std::vector<int> tail(num_faces, -1);       // per first face: last face of its key
  std::vector<int> cursor(num_faces, -1);     // per first face: next face to hand out
  bool ambiguous = false;
  for (uint32_t f = 0; f < num_faces; ++f) {
    const size_t slot = slot_of(keys[f]);
    const int face = static_cast<int>(f);
    if (table[slot] < 0) {
      table[slot] = face;
      head_of[f] = tail[f] = cursor[f] = face;
    } else {
      const int head = table[slot];
      ambiguous = true;
      next_face[tail[head]] = face;
      tail[head] = face;
      head_of[f] = head;
    }
  }

  std::vector<int> decode_order(num_faces, -1);
  std::vector<FaceKey> decoded_face_keys(ambiguous ? num_faces : 0);
  for (uint32_t k = 0; k < num_faces; ++k) {
    const Mesh::Face &face = decoded->face(FaceIndex(k));
    const FaceKey key = MakeFaceKey(decoded_keys[face[0].value()],
                                    decoded_keys[face[1].value()],
                                    decoded_keys[face[2].value()]);
    const int head = table[slot_of(key)];
    if (head < 0 || cursor[head] < 0) return DeriveFaceOrderByLabels(mesh, speed, face_order);
    decode_order[k] = cursor[head];
    cursor[head] = next_face[cursor[head]];
    if (ambiguous) decoded_face_keys[k] = key;
  }
  if (ambiguous) {
    // Faces of one key are interchangeable only when their decoded faces also use
    // the same points (up to rotation); otherwise the exact order is needed.
    std::vector<std::pair<FaceKey, std::array<uint32_t, 3>>> groups;
    for (uint32_t k = 0; k < num_faces; ++k) {
      const int head = head_of[decode_order[k]];
      if (next_face[head] < 0) continue;  // the only face of its key
      const Mesh::Face &face = decoded->face(FaceIndex(k));
      std::array<uint32_t, 3> points = {face[0].value(), face[1].value(), face[2].value()};
      std::rotate(points.begin(), std::min_element(points.begin(), points.end()), points.end());
      groups.emplace_back(decoded_face_keys[k], points);
    }
    std::sort(groups.begin(), groups.end());
    for (size_t i = 1; i < groups.size(); ++i) {
      if (groups[i].first == groups[i - 1].first && groups[i].second != groups[i - 1].second) {
        return DeriveFaceOrderByLabels(mesh, speed, face_order);
      }
    }
  }
  ListFromDecodeOrder(decode_order, face_order);
  return draco::OkStatus();
}

}  // namespace

}  // namespace draco_sl
