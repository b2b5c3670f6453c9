/*
 * Holds a fixed map from resin name to density, built once on first use and read-only from then
 * on; the slicing run looks up the job's material in it to turn the printed volume into a mass.
 */
#include "printing/slice/material_density_table.h"

namespace printing {

MaterialDensityTable::MaterialDensityTable()
    : entries_{
          {"Model Resin", 1.115},        {"Model Resin Grey", 1.116},  {"Model Resin Beige", 1.117},
          {"Die Resin", 1.129},          {"Gingiva Resin", 1.073},     {"Splint Resin", 1.118},
          {"Surgical Guide Resin", 1.115}, {"Tray Resin", 1.116},      {"Cast Resin", 1.083},
          {"Temporary Resin", 1.087},    {"Denture Base Resin", 1.088},
      } {}

const MaterialDensityTable& MaterialDensityTable::Instance() {
  static const MaterialDensityTable table;
  return table;
}

bool MaterialDensityTable::Find(const std::string& name, double& density) const {
  auto it = entries_.find(name);
  // A miss leaves density as the caller set it.
  if (it == entries_.end()) return false;
  density = it->second;
  return true;
}

}  // namespace printing
