// Resin densities (g/cm^3) by material name, for the material consumption
// estimate. Names compare exactly (case and blanks count).
#pragma once
#include <map>
#include <string>

namespace printing {

class MaterialDensityTable {
 public:
  static const MaterialDensityTable& Instance();
  // False when the name is not in the table.
  bool Find(const std::string& name, double& density) const;
  const std::map<std::string, double>& Entries() const { return entries_; }

 private:
  MaterialDensityTable();
  std::map<std::string, double> entries_;
};

}  // namespace printing
