// Draco alone, as the oracle of the codec library's stand-ins: a private copy
// of libdraco opened so that its calls bind inside itself, and the meshes the
// stand-ins are compared on.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <draco/attributes/geometry_attribute.h>
#include <draco/compression/decode.h>
#include <draco/compression/entropy/shannon_entropy.h>
#include <draco/compression/expert_encode.h>
#include <draco/core/decoder_buffer.h>
#include <draco/core/encoder_buffer.h>
#include <draco/mesh/mesh.h>

#include "meshcodec/codec_bindings.h"
#include "meshcodec/face_lists.h"

// Under AddressSanitizer, which refuses RTLD_DEEPBIND, there is no private
// copy: the tests that compare against it check only that our code runs clean.
#if defined(__SANITIZE_ADDRESS__)
#define CODEC_TEST_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CODEC_TEST_ADDRESS_SANITIZED 1
#endif
#endif

namespace codec_test {

using EncodeFn = draco::Status (*)(draco::ExpertEncoder *, draco::EncoderBuffer *);
using DecodeFn = draco::StatusOr<std::unique_ptr<draco::Mesh>> (*)(draco::Decoder *, draco::DecoderBuffer *);
constexpr const char *kEncodeToBuffer = "_ZN5draco13ExpertEncoder14EncodeToBufferEPNS_13EncoderBufferE";
constexpr const char *kDecodeMesh = "_ZN5draco7Decoder20DecodeMeshFromBufferEPNS_13DecoderBufferE";

// Draco's own library, copied and opened with RTLD_DEEPBIND: the copy's calls
// of the replaced functions bind to the copy, so it encodes and decodes as
// Draco alone does. Null under AddressSanitizer.
inline void *ReferenceDraco() {
#ifdef CODEC_TEST_ADDRESS_SANITIZED
  return nullptr;
#else
  static void *handle = [] {
    const std::string source = LibraryOf(reinterpret_cast<void *>(&draco::ComputeBinaryShannonEntropy));
    if (source.empty()) return static_cast<void *>(nullptr);
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("draco_reference_" + std::to_string(getpid()) + ".so");
    std::error_code error;
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return static_cast<void *>(nullptr);
    void *h = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    std::filesystem::remove(copy, error);
    return h;
  }();
  return handle;
#endif
}

// A function of the private copy by its mangled name; null without a copy.
template <typename Fn>
Fn Reference(const char *mangled) {
  void *handle = ReferenceDraco();
  return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, mangled));
}

// A mesh given by faces over vertex ids; positions are distinct per vertex.
// Either every vertex is a point (identity mapping), or every corner is its own
// point mapped to its vertex's value, as a soup with a value index has it.
// `with_second_attribute` adds one value per corner, equal across most edges
// but not all: seams.
inline std::unique_ptr<draco::Mesh> MakeMesh(const Faces &faces, bool corner_points,
                                             bool with_second_attribute = false) {
  uint32_t num_vertices = 0;
  for (const Face &f : faces) num_vertices = std::max({num_vertices, f[0] + 1, f[1] + 1, f[2] + 1});
  auto mesh = std::make_unique<draco::Mesh>();
  const uint32_t num_points = corner_points ? static_cast<uint32_t>(3 * faces.size()) : num_vertices;
  mesh->set_num_points(num_points);
  draco::GeometryAttribute position;
  position.Init(draco::GeometryAttribute::POSITION, nullptr, 3, draco::DT_FLOAT32, false, 12, 0);
  const int pos = mesh->AddAttribute(position, !corner_points, num_vertices);
  for (uint32_t v = 0; v < num_vertices; ++v) {
    const float p[3] = {static_cast<float>(v % 97), static_cast<float>((v / 97) % 89), 0.37f * static_cast<float>(v)};
    mesh->attribute(pos)->SetAttributeValue(draco::AttributeValueIndex(v), p);
  }
  for (uint32_t c = 0; corner_points && c < num_points; ++c) {
    mesh->attribute(pos)->SetPointMapEntry(draco::PointIndex(c), draco::AttributeValueIndex(faces[c / 3][c % 3]));
  }
  if (with_second_attribute) {
    draco::GeometryAttribute generic;
    generic.Init(draco::GeometryAttribute::GENERIC, nullptr, 1, draco::DT_FLOAT32, false, 4, 0);
    const int g = mesh->AddAttribute(generic, false, num_points);
    for (uint32_t p = 0; p < num_points; ++p) {
      const float value = static_cast<float>(p % 7 == 0 ? p : p / 5);
      mesh->attribute(g)->SetAttributeValue(draco::AttributeValueIndex(p), &value);
      mesh->attribute(g)->SetPointMapEntry(draco::PointIndex(p), draco::AttributeValueIndex(p));
    }
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    draco::Mesh::Face face;
    for (int k = 0; k < 3; ++k) {
      face[k] = draco::PointIndex(corner_points ? static_cast<uint32_t>(3 * f + k) : faces[f][k]);
    }
    mesh->AddFace(face);
  }
  return mesh;
}

// A whole file decoded through `decode` or, if null, the process's Draco.
struct Decoded {
  bool ok = false;
  std::unique_ptr<draco::Mesh> mesh;
};

inline Decoded DecodeWhole(const std::vector<char> &bytes, DecodeFn decode) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data(), bytes.size());
  draco::Decoder decoder;
  auto result = decode != nullptr ? decode(&decoder, &buffer) : decoder.DecodeMeshFromBuffer(&buffer);
  Decoded d;
  d.ok = result.ok();
  if (d.ok) d.mesh = std::move(result).value();
  return d;
}

// Faces, point count and every attribute's value at every point.
inline void ExpectSameMesh(const draco::Mesh &a, const draco::Mesh &b, const std::string &name) {
  ASSERT_EQ(b.num_faces(), a.num_faces()) << name;
  ASSERT_EQ(b.num_points(), a.num_points()) << name;
  ASSERT_EQ(b.num_attributes(), a.num_attributes()) << name;
  int wrong_faces = 0;
  for (draco::FaceIndex f(0); f < a.num_faces(); ++f) wrong_faces += a.face(f) != b.face(f);
  EXPECT_EQ(wrong_faces, 0) << name;
  for (int i = 0; i < a.num_attributes(); ++i) {
    const draco::PointAttribute &x = *a.attribute(i), &y = *b.attribute(i);
    ASSERT_EQ(x.byte_stride(), y.byte_stride()) << name;
    ASSERT_EQ(x.size(), y.size()) << name;
    int wrong_points = 0;
    std::vector<uint8_t> u(static_cast<size_t>(x.byte_stride())), w(u.size());
    for (draco::PointIndex p(0); p < a.num_points(); ++p) {
      if (x.mapped_index(p) != y.mapped_index(p)) {
        ++wrong_points;
        continue;
      }
      if (x.mapped_index(p).value() >= x.size()) continue;  // both unmapped alike
      x.GetMappedValue(p, u.data());
      y.GetMappedValue(p, w.data());
      wrong_points += u != w;
    }
    EXPECT_EQ(wrong_points, 0) << name << " attribute " << i;
  }
}

}  // namespace codec_test
