// Writes the cavity of the support-free hollowing into an LDNI while the
// layers are walked from the top down: per pixel the layer at which its open
// cavity run started; a run is written when it is closed.
#pragma once

#include <cstdint>
#include <vector>

#include "dental/layer_components.h"
#include "ldni/ldni.h"

class GenLDNIHelper {
 public:
  // The open-layer table is 16-bit: targets may have at most this many layers.
  static constexpr int kMaxLayers = 32767;

  GenLDNIHelper() = default;
  GenLDNIHelper(const GenLDNIHelper&) = delete;
  GenLDNIHelper& operator=(const GenLDNIHelper&) = delete;

  // Every pixel of the target starts without an open run.
  void Bind(core::LDNI& target);
  void Reset();
  void SetLayer(int layer) { layer_ = static_cast<std::uint16_t>(layer); }
  int GetLayer() const { return layer_; }

  // Opens a run at the current layer for every listed pixel without one.
  // std::logic_error "GenLDNIHelper::Start" when a pixel's run was opened below it.
  void Start(const std::vector<core::LDNI::PixelPos>& pixels);
  // Ends each pixel's open run above the current layer and reopens it one
  // layer lower: the current layer of the pixel becomes solid.
  // std::logic_error "GenLDNIHelper::CutOff" for a pixel without a run open at or above it.
  void CutOff(const std::vector<PixelCode>& codes);
  // Closes the open run of every listed pixel at the current layer.
  // std::logic_error "GenLDNIHelper::End" for a pixel without an open run.
  void End(const std::vector<core::LDNI::PixelPos>& pixels);

 private:
  static constexpr std::int16_t kNoRun = -3;

  std::int16_t& Entry(int x, int y) { return openLayer_.at(static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width_); }
  void Write(int x, int y, int start, int end);

  std::vector<core::LDNI::RangeElement*>* target_ = nullptr;
  std::uint16_t layer_ = 0;
  int width_ = 0;
  std::vector<std::int16_t> openLayer_;
};
