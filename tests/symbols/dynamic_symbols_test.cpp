// Our shared libraries and tools define none of libdraco's functions in their
// dynamic symbol tables (a definition there would take the place of Draco's
// own in every process that loads us first), and libmeshcodec exports only
// its own API.
#include "tests/common/test_paths.h"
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

// A definition of code or data in the dynamic table: strong (T, D, B, R, i)
// or weak (W, V, u: the inline functions, template instantiations and static
// locals the compiler emits in every object that uses them). A weak one
// counts as much as a strong one: the dynamic linker takes the first
// definition of a name in load order, so a copy exported by one of our
// binaries takes the place of the dependency's own in every process.
bool IsDefinition(char type) { return std::string("TDBRiWVu").find(type) != std::string::npos; }

// The entity a demangled symbol names: special-name prefixes ("typeinfo for
// ") dropped, then the qualified name before the parameter list, without the
// return type a function template's name starts with ("void std::vector<int,
// std::allocator<int> >::_M_realloc_insert<...>(...)" names std::vector...).
std::string NamedEntity(std::string name) {
  for (const char* prefix : {"typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ",
                             "non-virtual thunk to ", "virtual thunk to ", "covariant return thunk to ",
                             "construction vtable for ", "TLS init function for ", "TLS wrapper function for "}) {
    if (name.rfind(prefix, 0) == 0) name = name.substr(std::string(prefix).size());
  }
  int depth = 0;
  std::size_t start = 0;
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    const char c = name[i];
    if (depth == 0 && name.compare(i, 8, "operator") == 0) break;  // "operator<<" is no template bracket
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (depth == 0 && c == '(') break;
    if (depth == 0 && c == ' ') start = i + 1;
  }
  return name.substr(start, i - start);
}

// The names among `symbols` that are code or data of a library we build on: a
// standard library, Boost, nlohmann, TBB, Draco, OpenCV, tinygltf, Eigen, CGAL
// or fmt, inline and template instantiations included.
std::vector<std::string> DependencyDefinitions(const std::vector<Symbol>& symbols) {
  std::vector<std::string> foreign;
  for (const Symbol& s : symbols) {
    if (!IsDefinition(s.type)) continue;
    const std::string entity = NamedEntity(s.name);
    for (const char* dependency : {"std::", "__gnu_cxx::", "__cxxabiv1::", "boost::", "nlohmann::", "tbb::", "draco::",
                                   "cv::", "tinygltf::", "Eigen::", "CGAL::", "fmt::"}) {
      if (entity.rfind(dependency, 0) == 0) {
        foreign.push_back(s.name);
        break;
      }
    }
  }
  return foreign;
}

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
    if (IsDefinition(s.type)) dracoFunctions.insert(s.name);
  }
  ASSERT_GT(dracoFunctions.size(), 100u) << draco;
  int checked = 0;
  for (const fs::path& file : OurBinaries()) {
    if (!fs::exists(file)) continue;
    ++checked;
    // A tool's own weak definitions stay out: the linker exports from an
    // executable its copy of every inline or template instantiation that a
    // library it links refers to (vague linkage is unified that way, and the
    // copies are identical by the one-definition rule). A shared library of
    // ours is under no such need, so any definition counts for it.
    const bool library = file.extension() == ".so";
    std::vector<std::string> overlap;
    for (const Symbol& s : DefinedDynamicSymbols(file, false)) {
      const bool counted = library ? IsDefinition(s.type) : (s.type == 'T' || s.type == 'i');
      if (counted && dracoFunctions.count(s.name) != 0) overlap.push_back(s.name);
    }
    EXPECT_TRUE(overlap.empty()) << file << " defines " << overlap.size() << " of libdraco's symbols, e.g. "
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
    const std::vector<std::string> foreign = DependencyDefinitions(DefinedDynamicSymbols(file, true));
    EXPECT_TRUE(foreign.empty()) << file << " exports " << foreign.size() << " symbols of its dependencies, e.g. "
                                 << foreign.front();
  }
  EXPECT_GE(libraries, 3);
}

// The check above over a listing as `nm -D --defined-only -C` prints it: every
// kind of definition of a dependency's entity is caught, however its demangled
// name starts, and our own entities pass even when their signature names a
// dependency's types.
TEST(DynamicSymbols, DependencyCheckCatchesEveryKindOfDefinition) {
  struct Case {
    Symbol symbol;
    bool foreign;
  };
  const std::vector<Case> cases = {
      {{"tinygltf::Model::~Model()", 'W'}, true},
      {{"void Eigen::internal::call_assignment<Eigen::Matrix<double, 3, 1, 0, 3, 1> >(Eigen::Matrix<double, 3, 1, 0, 3, "
        "1>&)", 'W'}, true},
      {{"void std::vector<int, std::allocator<int> >::_M_realloc_insert<int const&>(__gnu_cxx::__normal_iterator<int*, "
        "std::vector<int, std::allocator<int> > >, int const&)", 'W'}, true},
      {{"CGAL::Epick::Construct_point_3::operator()(double, double, double) const", 'T'}, true},
      {{"std::ostream& fmt::v9::operator<< <char>(std::ostream&, fmt::v9::basic_string_view<char>)", 'W'}, true},
      {{"typeinfo for CGAL::Precondition_exception", 'V'}, true},
      {{"guard variable for fmt::v9::detail::locale_ref::get<std::locale>() const::l", 'u'}, true},
      {{"vtable for boost::property_tree::ptree_bad_path", 'V'}, true},
      {{"std::__ioinit", 'B'}, true},
      {{"draco_sl::ReadMesh(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)", 'T'},
       false},
      {{"std::vector<int, std::allocator<int> > draco_sl::FaceOrder(draco::Mesh const&)", 'T'}, false},
      {{"typeinfo for draco_sl::DecodeError", 'V'}, false},
      {{"CA::operator<<(std::ostream&, CA::QIndexParam const&)", 'T'}, false},
      {{"std::vector<int, std::allocator<int> >::push_back(int const&)", 'U'}, false},  // a reference, not a definition
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DependencyDefinitions({c.symbol}).size(), c.foreign ? 1u : 0u) << c.symbol.type << " " << c.symbol.name;
  }
}

// The libraries are compiled with hidden visibility, so what their callers
// need is exported only where a public header marks it: the API itself, and
// the type information and virtual tables of the classes that cross the
// boundary (PrintTimeError is thrown in libjobres and caught by type in its
// callers; the package classes are polymorphic). A compiler that ignored the
// marking would leave these out of the table.
TEST(DynamicSymbols, TheApiAndTheTypesThatCrossTheBoundaryStayExported) {
  struct Case {
    const char* library;
    const char* symbol;  // demangled, up to its parameter list
  };
  const std::vector<Case> cases = {
      {"libmeshcodec.so", "draco_sl::ReadMeshFromFile("},
      {"libmeshcodec.so", "draco_sl::DecodedSizeBudget("},
      {"libmeshcodec.so", "draco_sl::TriangleSoupMeshBuilder::Finalize("},
      {"libjobres.so", "typeinfo for PrintTimeError"},
      {"libjobres.so", "vtable for PrintTimeError"},
      {"libjobres.so", "typeinfo for TechbagConfig"},
      {"libjobres.so", "vtable for TechbagNormal"},
      {"libjobres.so", "ppDecryptContent("},
      {"libjobres.so", "jobres::Member("},
      {"libjobres.so", "ModelParse::"},
      {"liblayerkit.so", "typeinfo for CA::Techbag_2_0"},
      {"liblayerkit.so", "CA::CalculateQIndex("},
      {"liblayerkit.so", "CA::ReadPP("},
  };
  for (const Case& c : cases) {
    const fs::path file = fs::path(RESIN_LIB_DIR) / c.library;
    bool found = false;
    for (const Symbol& s : DefinedDynamicSymbols(file, true)) {
      if (IsDefinition(s.type) && s.name.rfind(c.symbol, 0) == 0) found = true;
    }
    EXPECT_TRUE(found) << file << " does not export " << c.symbol;
  }
}

}  // namespace
