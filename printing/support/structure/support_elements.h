// Support elements and anchor points: the hand-over between the support point
// pipeline and the support structure generation.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/matrix4.h"
#include "core/base/vector.h"

namespace printing {

// The bridge grid's end state argument; elements read only `atBridgeEndA`.
struct SupportEndState {
  bool atBridgeEndA = false;
};

struct GridCell {
  int32_t x = 0, y = 0, z = 0;
};

// Owned through pointers of the concrete type (no virtual destructor on
// purpose: elements are never deleted through the base).
class ISupportingElement {
 public:
  virtual bool IsBridge() const = 0;
  virtual int32_t GetLayer() const = 0;
  virtual bool IsSupported() const = 0;
  virtual void SetSupported(const SupportEndState& state) = 0;
  virtual bool NeedsSupport(const SupportEndState& state) const = 0;
  // Recomputes `critical` (cleared first) from the direction, the layer
  // margin, a reference grid cell and an activation value.
  virtual void UpdateCritical(const core::_Vector3<double>& direction, int32_t layerMargin, const GridCell& cell,
                              double value) = 0;
  virtual bool IsCritical() const { return critical; }
  void SetCritical(bool v) { critical = v; }

  bool critical = false;

 protected:
  ISupportingElement() = default;
  ISupportingElement(const ISupportingElement&) = default;
  ISupportingElement& operator=(const ISupportingElement&) = default;
  ~ISupportingElement() = default;
};

// A support point: its grid cell (z is the layer), flags and class. Field
// names are the keys of its stored JSON form.
class SupportPoint final : public ISupportingElement {
 public:
  bool IsBridge() const override { return false; }
  int32_t GetLayer() const override { return point.z; }
  bool IsSupported() const override { return is_supported; }
  void SetSupported(const SupportEndState&) override { is_supported = true; }
  bool NeedsSupport(const SupportEndState&) const override { return !is_supported; }
  void UpdateCritical(const core::_Vector3<double>& direction, int32_t layerMargin, const GridCell& cell,
                      double value) override;
  bool IsCritical() const override { return need_to_be_strengthed || critical; }
  bool IsOrdinary() const;
  // Compares the stored fields (directions and lines within 1e-6); `critical`
  // and the three region flags take no part.
  bool operator==(const SupportPoint& o) const;
  bool operator!=(const SupportPoint& o) const { return !(*this == o); }

  GridCell point;
  bool is_supported = false;
  bool is_recoating_resisting_point = false;
  bool is_recoating_positive_direction = true;
  bool use_custom_direction = false;
  core::_Vector3<double> custom_direction{0, 0, 0};
  bool need_to_be_strengthed = false;
  bool is_critical_point = false;
  bool is_single_point_region = false;
  bool avoid_standing_on_self = false;
  double custom_line_a = 1.7976931348623157e308;
  double custom_line_b = 2.2250738585072014e-308;
  bool on_narrow_region = false;
  bool on_contour = false;
  bool on_thinWall = false;
  int32_t type = 0;
};

// An element spanning two grid cells.
class Bridge final : public ISupportingElement {
 public:
  bool IsBridge() const override { return true; }
  int32_t GetLayer() const override { return end_a.z; }
  bool IsSupported() const override { return supported_a && supported_b; }
  void SetSupported(const SupportEndState& s) override { (s.atBridgeEndA ? supported_a : supported_b) = true; }
  bool NeedsSupport(const SupportEndState& s) const override { return !(s.atBridgeEndA ? supported_a : supported_b); }
  // Critical when the bridge axis is more than 60 degrees from the direction
  // (or its opposite); coincident ends never are.
  void UpdateCritical(const core::_Vector3<double>& direction, int32_t layerMargin, const GridCell& cell,
                      double value) override;
  void SetEndA(bool v) { supported_a = preset_a = v; }
  void SetEndB(bool v) { supported_b = preset_b = v; }
  bool IsEndASupported() const { return supported_a; }
  bool IsEndBSupported() const { return supported_b; }
  bool GetPresetA() const { return preset_a; }
  bool GetPresetB() const { return preset_b; }
  void SetTagA(int32_t t) { tag_a = t; }
  void SetTagB(int32_t t) { tag_b = t; }

  GridCell end_a, end_b;
  int32_t tag_a = 0, tag_b = 0;
  bool supported_a = false, supported_b = false;
  bool preset_a = false, preset_b = false;
};

// A model-space position with its support point. Copies share the element.
class AnchorPoint {
 public:
  AnchorPoint() : support_point(std::make_shared<SupportPoint>()) {}

  const core::_Vector3<double>& Position() const { return position; }
  void SetPosition(double x, double y, double z) { position = core::_Vector3<double>(x, y, z); }
  void SetPosition(const core::_Vector3<double>& p) { position = p; }
  std::shared_ptr<SupportPoint> GetSupportPoint() const { return support_point; }
  const std::shared_ptr<SupportPoint>& SupportPointPtr() const { return support_point; }
  SupportPoint* GetSupportPointRaw() const { return support_point.get(); }

  // Copies every data field of `source` into the anchor's own element and
  // sets the position from the cell: x, y from the origin, z from the
  // platform (layers count from z = 0) plus layerOffset layers.
  void SetFromGridCell(const SupportPoint& source, const core::_Vector3<double>& cellSize, double originX,
                       double originY, int32_t layerOffset);
  void SetFromGridCell(const SupportPoint& source, const core::_Vector3<double>& cellSize,
                       const core::_Vector3<double>& origin, int32_t layerOffset) {
    SetFromGridCell(source, cellSize, origin.x, origin.y, layerOffset);
  }
  // Transforms the position and sets the cell by rounding; one layer below
  // the rounded z (the inverse of SetFromGridCell with layer offset 1).
  void SetFromWorld(const core::_Matrix4<double>& matrix, const core::_Vector3<double>& cellSize,
                    const core::_Vector3<double>& origin);

 private:
  core::_Vector3<double> position{0, 0, 0};
  std::shared_ptr<SupportPoint> support_point;
};

}  // namespace printing
