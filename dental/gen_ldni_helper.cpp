/*
 * Turns a top-down walk over layers into the cavity runs of an LDNI, keeping one open-layer entry
 * per pixel between calls. Bind comes first, then SetLayer with descending layers; Start opens
 * runs, CutOff interrupts them and End closes them. Finished runs reach the target through Write.
 */
#include "dental/gen_ldni_helper.h"

#include <stdexcept>

using core::LDNI;

void GenLDNIHelper::Bind(LDNI& target) {
  target_ = &target.elements;
  width_ = target.sizeX;
  openLayer_.assign(target.elements.size(), kNoRun);
}

void GenLDNIHelper::Reset() {
  target_ = nullptr;
  width_ = 0;
  openLayer_.clear();
  openLayer_.shrink_to_fit();
}

void GenLDNIHelper::Write(int x, int y, int start, int end) {
  if (!target_) throw std::out_of_range("GenLDNIHelper: no target");
  LDNI::RangeElement*& head = target_->at(static_cast<std::size_t>(x) + static_cast<std::size_t>(y) * width_);
  // Runs are written from the top down, so the new run goes in front.
  LDNI::RangeElement* run = LDNI::RangeElement::Create(start, end);
  run->next = head;
  head = run;
}

void GenLDNIHelper::Start(const std::vector<LDNI::PixelPos>& pixels) {
  for (const auto& [x, y] : pixels) {
    std::int16_t& v = Entry(x, y);
    if (static_cast<int>(layer_) < v) throw std::logic_error("GenLDNIHelper::Start");
    if (v == kNoRun) v = static_cast<std::int16_t>(layer_);
  }
}

void GenLDNIHelper::CutOff(const std::vector<PixelCode>& codes) {
  const int z = layer_;
  for (const PixelCode code : codes) {
    const int x = PixelCodeX(code), y = PixelCodeY(code);
    std::int16_t& v = Entry(x, y);
    const int open = v;
    if (open < z) throw std::logic_error("GenLDNIHelper::CutOff");
    // At layer 0 this stores -1, which still counts as open because kNoRun is -3.
    v = static_cast<std::int16_t>(z - 1);
    if (open > z) Write(x, y, z, open);
  }
}

void GenLDNIHelper::End(const std::vector<LDNI::PixelPos>& pixels) {
  const int z = layer_;
  for (const auto& [x, y] : pixels) {
    std::int16_t& v = Entry(x, y);
    const int open = v;
    if (open == kNoRun) throw std::logic_error("GenLDNIHelper::End");
    v = kNoRun;
    // A run opened at 40 and ended at 25 is written as 25 to 40. After a cut-off in this same
    // layer the entry is z - 1, so nothing is written.
    if (open >= z) Write(x, y, z, open);
  }
}
