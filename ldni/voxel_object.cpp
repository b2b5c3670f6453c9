/*
 * Builds voxel objects and reads the machine settings they can be built from. Both constructors
 * end in Construct, which either adopts a ready LDNI or has the rasterizer voxelise the mesh, with
 * an optional scale about the centre of the placed mesh. VoxelObjectConfig is the shared state
 * behind the short constructor: Init or SetFrom has to succeed on the singleton first, or that
 * constructor only logs a failure. AppendRunBoxes later turns the stored runs into preview
 * instances.
 */
#include "ldni/voxel_object.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#include "core/base/logger.h"
#include "core/io/config_file_handler.h"
#include "render/rasterizer.h"

namespace core {

namespace {

// Used in two ways: as the tolerance for a scale factor counting as 1, and as the smallest setting
// accepted as positive.
constexpr double kEpsilon = 2.220446049250313e-16;

Logger& Log() { return Singleton<Logger>::Instance(); }

}  // namespace

VoxelObject::VoxelObject(Mesh* m, const _Vector3<double>& size, std::shared_ptr<LDNI> l,
                         std::shared_ptr<LDNI> a, std::shared_ptr<LDNI> b, const _Matrix4<double>& matrix,
                         int sampleCount, const _Vector3<double>& scale, bool sideGray, int taaCode) {
  if (!Construct(m, size, std::move(l), std::move(a), std::move(b), matrix, sampleCount, scale, sideGray,
                 taaCode))
    Log().Log("VoxelObject::VoxelObject", std::wstring(L"construct failed"));
}

VoxelObject::VoxelObject(Mesh* m, const _Matrix4<double>& matrix) {
  const VoxelObjectConfig& config = Singleton<VoxelObjectConfig>::Instance();
  bool ok = false;
  if (config.IsInitialized()) {
    ok = Construct(m, config.GetVoxelSize(), nullptr, nullptr, nullptr, matrix, config.GetAntiAliasing(),
                   config.GetScale(), config.GetSideGray(), config.GetTaa());
  } else {
    Log().Log("VoxelObject::Construct", std::wstring(L"VoxelObjectConfig not initialized"));
  }
  if (!ok) Log().Log("VoxelObject::VoxelObject", std::wstring(L"construct failed"));
}

// The mesh pointer is shared, not copied, so the mesh must outlive the clone as well. The LDNIs
// are cloned, so changing one object's runs leaves the other's alone. The caller owns the returned
// object.
VoxelObject* VoxelObject::Clone() const {
  auto* copy = new VoxelObject();
  copy->name = name;
  copy->mesh = mesh;
  copy->objectMatrix = objectMatrix;
  copy->voxelMatrix = voxelMatrix;
  copy->voxelSize = voxelSize;
  if (ldni) copy->ldni.reset(ldni->Clone());
  if (sideLdniA) copy->sideLdniA.reset(sideLdniA->Clone());
  if (sideLdniB) copy->sideLdniB.reset(sideLdniB->Clone());
  return copy;
}

bool VoxelObject::Construct(Mesh* m, const _Vector3<double>& size, std::shared_ptr<LDNI> l,
                            std::shared_ptr<LDNI> a, std::shared_ptr<LDNI> b, const _Matrix4<double>& matrix,
                            int sampleCount, const _Vector3<double>& scale, bool sideGray, int taaCode) {
  static const char* kTag = "VoxelObject::Construct";
  objectMatrix = matrix;
  voxelMatrix = matrix;
  mesh = m;
  voxelSize = size;
  // With a given LDNI nothing is voxelised: sampleCount, scale, sideGray and taaCode go unused,
  // voxelMatrix stays equal to the object matrix, and a null mesh is accepted.
  if (l) {
    ldni = std::move(l);
    sideLdniA = std::move(a);
    sideLdniB = std::move(b);
    return true;
  }
  if (!mesh) {
    Log().Log(kTag, std::wstring(L"input mesh is null"));
    return false;
  }
  Rasterizer& rasterizer = SingletonAllowOtherInstance<Rasterizer>::Instance();
  if (!rasterizer.IsReady() && !rasterizer.EnsureInit(false, true)) {
    Log().Log(kTag, std::wstring(L"rasterizer init failed"));
    return false;
  }
  // An LDNI left from an earlier Construct is reused as the output, so anyone sharing that pointer
  // sees its contents replaced. The side LDNIs are made anew or dropped instead.
  if (!ldni) {
    ldni.reset(new (std::nothrow) LDNI());
    if (!ldni) {
      Log().Log(kTag, std::wstring(L"new ldni failed"));
      return false;
    }
  }
  if (sideGray) {
    sideLdniA = std::make_shared<LDNI>();
    sideLdniB = std::make_shared<LDNI>();
  } else {
    sideLdniA.reset();
    sideLdniB.reset();
  }
  if (std::fabs(scale.x - 1.0) > kEpsilon || std::fabs(scale.y - 1.0) > kEpsilon ||
      std::fabs(scale.z - 1.0) > kEpsilon) {
    // Place the mesh first, then scale it about the centre of its placed box.
    const _Vector3<double> c = mesh->GetBoundingBox(objectMatrix).Center();
    // Read from right to left: place, move the centre to zero, scale, move back. With centre x =
    // 10 and scale 1.1, a placed x of 20 becomes 21 while 10 stays put. Only voxelMatrix takes the
    // scale; objectMatrix, and with it GetBoundingBox, remains unscaled.
    voxelMatrix = _Matrix4<double>::Translation(c) * _Matrix4<double>::Scaling(scale.x, scale.y, scale.z) *
                  _Matrix4<double>::Translation(-c) * objectMatrix;
  }
  // Without sideGray both side pointers are null here. On failure ldni stays allocated, so a
  // non-null GetLDNI does not prove success; the return value does.
  if (!rasterizer.GenerateLDNI(*mesh, *ldni, voxelSize, voxelMatrix, sampleCount, 1.0, true, nullptr,
                               sideLdniA.get(), sideLdniB.get(), taaCode)) {
    Log().Log(kTag, std::wstring(L"generate ldni failed"));
    return false;
  }
  return true;
}

// Reads only the LDNI's public run lists; the previews draw one unit box per
// run, scaled to its height.
void VoxelObject::AppendRunBoxes(std::vector<float>& instances) const {
  if (!ldni) return;
  const float vx = static_cast<float>(voxelSize.x), vy = static_cast<float>(voxelSize.y),
              vz = static_cast<float>(voxelSize.z);
  const float ox = static_cast<float>(ldni->origin[0]), oy = static_cast<float>(ldni->origin[1]),
              oz = static_cast<float>(ldni->origin[2]);
  const int sx = ldni->GetSizeX(), sy = ldni->GetSizeY();
  const auto& elements = ldni->GetElements();
  for (int i = 0; i < sx; ++i)
    for (int j = 0; j < sy; ++j) {
      // Pixels are stored row by row, with x varying fastest.
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * sx;
      if (p >= elements.size()) continue;
      for (const LDNI::RangeElement* r = elements[p]; r; r = r->next) {
        // Four floats per run: x, y and z of the box's low corner, then its height. Layers are
        // inclusive, hence the + 1: start 10, end 13 at layer height 0.5 and origin 0 gives z = 5
        // and height 2.
        instances.push_back(static_cast<float>(i) * vx + ox);
        instances.push_back(static_cast<float>(j) * vy + oy);
        instances.push_back(static_cast<float>(r->start) * vz + oz);
        instances.push_back(static_cast<float>(r->end - r->start + 1) * vz);
      }
    }
}

bool VoxelObjectConfig::Init(const std::wstring& path) {
  ConfigFileHandler handler;
  // A failed import returns before SetFrom, so settings loaded earlier stay in force.
  if (!handler.Import(path)) {
    Log().Log("VoxelObjectConfig::Init", L"load config file " + path + L" failed");
    return false;
  }
  return SetFrom(handler);
}

bool VoxelObjectConfig::SetFrom(const ConfigFileHandler& config) {
  static const char* kMachine = "MACHINE SETTINGS";
  // Marks the settings uninitialised from the start; IsInitialized looks at this field alone.
  antiAliasing = -1;
  bool readable = true;
  try {
    layerThickness = config.GetDouble("Layer thickness", kMachine, 0.0);
    const double platformX = config.GetDouble("Platform size x", kMachine, 0.0);
    const int resolutionX = config.GetInt("Image resolution x", kMachine, 0);
    // The guard keeps a zero resolution out of the division. A platform of 192 over 3840 pixels
    // gives 0.05 per pixel.
    if (platformX > kEpsilon && resolutionX > 0) pixelSizeX = platformX / resolutionX;
    const double platformY = config.GetDouble("Platform size y", kMachine, 0.0);
    const int resolutionY = config.GetInt("Image resolution y", kMachine, 0);
    if (platformY > kEpsilon && resolutionY > 0) pixelSizeY = platformY / resolutionY;

    std::string aa = config.GetString("Anti-aliasing", kMachine, "");
    // The value must be a count followed by x: "8x" gives 8, while "8" or a lone "x" leaves -1 and
    // is refused below.
    if (aa.size() >= 2 && (aa.back() == 'x' || aa.back() == 'X')) {
      aa.pop_back();
      // A count that is not a number leaves the setting invalid; it is never
      // an exception for the caller.
      const char* begin = aa.c_str();
      char* end = nullptr;
      const long value = std::strtol(begin, &end, 10);
      // long can be wider than 32 bits, so the upper bound keeps the cast from changing the value.
      if (end != begin && value > 0 && value <= 2147483647L) antiAliasing = static_cast<int32_t>(value);
    }
    scale = _Vector3<double>(config.GetDouble("Scale in x", "SCALING", 0.0),
                             config.GetDouble("Scale in y", "SCALING", 0.0),
                             config.GetDouble("Scale in z", "SCALING", 0.0));
  } catch (const std::exception&) {
    readable = false;  // a value that is not a number
  }
  // The 0.0 defaults for layer thickness and scale fall below kEpsilon, so a missing key is
  // refused here.
  if (!readable || pixelSizeX < kEpsilon || pixelSizeY < kEpsilon || scale.x < kEpsilon || scale.y < kEpsilon ||
      scale.z < kEpsilon || layerThickness < kEpsilon || antiAliasing < 1) {
    Log().Log("VoxelObjectConfig::SetFrom", std::wstring(L"invalid resolution or aa value"));
    antiAliasing = -1;
    return false;
  }
  try {
    sideGray = config.GetBool("Side gray value", kMachine, false);
    taa = config.GetInt("TAA", kMachine, 0);
  } catch (const std::exception&) {
    Log().Log("VoxelObjectConfig::SetFrom", std::wstring(L"invalid TAA value"));
    // antiAliasing is already positive at this point; without the reset IsInitialized would report
    // true after a failed load.
    antiAliasing = -1;
    return false;
  }
  return true;
}

}  // namespace core
