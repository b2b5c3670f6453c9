// Our shared libraries and tools define none of libdraco's functions in their
// dynamic symbol tables (a definition there would take the place of Draco's
// own in every process that loads us first), and libmeshcodec exports only
// its own API.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <draco/compression/entropy/shannon_entropy.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "libs/meshcodec/mesh_codec.h"

namespace {

namespace fs = std::filesystem;

struct Symbol {
  std::string name;
  char type;
};

// The defined dynamic symbols of `file`, as `nm -D --defined-only` lists them
// (mangled, or demangled with `demangle`).
std::vector<Symbol> DefinedDynamicSymbols(const fs::path& file, bool demangle) {
  std::vector<Symbol> symbols;
  const std::string command =
      std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + "'" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return symbols;
  char line[8192];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <type> <name>"
    const auto first = text.find(' ');
    if (first == std::string::npos || first + 3 > text.size()) continue;
    symbols.push_back(Symbol{text.substr(first + 3), text[first + 1]});
  }
  pclose(pipe);
  return symbols;
}

// A strong definition of a function (or an indirect one). Weak symbols are the
// compiler's instantiations of inline templates from shared headers (a
// std::vector member, say), identical in every library by the one-definition
// rule; a strong definition is code of our own under another library's name.
bool IsStrongFunction(char type) { return type == 'T' || type == 'i'; }

// The file a loaded function comes from.
fs::path FileOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::path(info.dli_fname);
}

// Any free function of libdraco's public interface names its file.
fs::path LibDraco() { return FileOf(reinterpret_cast<const void*>(&draco::ComputeBinaryShannonEntropy)); }

std::vector<fs::path> OurBinaries() {
  std::vector<fs::path> files;
  for (const char* tool : {"support", "place", "slice", "straighten", "repair", "repairinfo", "hollow", "punchhole",
                           "settag", "printability", "split", "group", "mirrorcopy", "convert"}) {
    files.push_back(fs::path(RESIN_BIN_DIR) / tool);
  }
  for (const auto& entry : fs::directory_iterator(RESIN_LIB_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos) files.push_back(entry.path());
  }
  return files;
}

TEST(DynamicSymbols, NoBinaryOfOursDefinesALibdracoFunction) {
  const fs::path draco = LibDraco();
  ASSERT_FALSE(draco.empty());
  std::set<std::string> dracoFunctions;
  for (const Symbol& s : DefinedDynamicSymbols(draco, false)) {
    if (IsStrongFunction(s.type) || s.type == 'W') dracoFunctions.insert(s.name);
  }
  ASSERT_GT(dracoFunctions.size(), 100u) << draco;
  int checked = 0;
  for (const fs::path& file : OurBinaries()) {
    if (!fs::exists(file)) continue;
    ++checked;
    std::vector<std::string> overlap;
    for (const Symbol& s : DefinedDynamicSymbols(file, false)) {
      if (IsStrongFunction(s.type) && dracoFunctions.count(s.name) != 0) overlap.push_back(s.name);
    }
    EXPECT_TRUE(overlap.empty()) << file << " defines " << overlap.size() << " of libdraco's functions, e.g. "
                                 << overlap.front();
  }
  EXPECT_GE(checked, 15);
}

TEST(DynamicSymbols, LibmeshcodecExportsOnlyItsOwnApi) {
  const fs::path codec = FileOf(reinterpret_cast<const void*>(&draco_sl::DecodedSizeBudget));
  ASSERT_FALSE(codec.empty());
  std::vector<std::string> foreign;
  int own = 0;
  for (const Symbol& s : DefinedDynamicSymbols(codec, true)) {
    if (s.type == 'A') continue;  // version nodes
    const bool ours = s.name.find("draco_sl::") != std::string::npos &&
                      (s.name.rfind("draco_sl::", 0) == 0 || s.name.rfind("typeinfo", 0) == 0 ||
                       s.name.rfind("vtable", 0) == 0 || s.name.rfind("VTT", 0) == 0);
    if (ours) {
      ++own;
    } else {
      foreign.push_back(s.name);
    }
  }
  EXPECT_GT(own, 0);
  EXPECT_TRUE(foreign.empty()) << foreign.size() << " foreign symbols exported, e.g. " << foreign.front();
}

// No shared library of ours exports code of the libraries it is built on (a
// standard library, Boost, nlohmann, TBB or Draco instantiation would bind
// every other user of that name in the process to our copy).
TEST(DynamicSymbols, OurSharedLibrariesExportNoDependencyCode) {
  int libraries = 0;
  for (const fs::path& file : OurBinaries()) {
    if (file.extension() != ".so") continue;
    ++libraries;
    std::vector<std::string> foreign;
    for (const Symbol& s : DefinedDynamicSymbols(file, true)) {
      std::string name = s.name;
      for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ",
                                 "non-virtual thunk to ", "virtual thunk to "}) {
        if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
      }
      for (const char* dependency : {"std::", "__gnu_cxx::", "boost::", "nlohmann::", "tbb::", "draco::", "cv::"}) {
        if (name.rfind(dependency, 0) == 0) foreign.push_back(s.name);
      }
    }
    EXPECT_TRUE(foreign.empty()) << file << " exports " << foreign.size() << " symbols of its dependencies, e.g. "
                                 << foreign.front();
  }
  EXPECT_GE(libraries, 3);
}

}  // namespace
