// The CAD and FBX reader libraries are opened only when such a file is read: no
// tool may load them at start-up, neither itself nor through one of our own
// shared libraries.
#include "tests/common/test_paths.h"
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED entries of a 64-bit little-endian ELF file, read through its
// section headers; fails the test on anything else.
std::vector<std::string> NeededLibraries(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> needed;
  Elf64_Ehdr header{};
  if (image.size() < sizeof(header)) {
    ADD_FAILURE() << file << " is not an ELF file";
    return needed;
  }
  std::memcpy(&header, image.data(), sizeof(header));
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) > image.size()) {
    ADD_FAILURE() << file << " is not a 64-bit ELF file with section headers";
    return needed;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr &section : sections) {
    if (section.sh_type != SHT_DYNAMIC) continue;
    if (section.sh_link >= sections.size()) {
      ADD_FAILURE() << file << ": dynamic section without a string table";
      break;
    }
    const Elf64_Shdr &strings = sections[section.sh_link];
    const size_t count = section.sh_size / sizeof(Elf64_Dyn);
    if (section.sh_offset + count * sizeof(Elf64_Dyn) > image.size() ||
        strings.sh_offset + strings.sh_size > image.size()) {
      ADD_FAILURE() << file << ": dynamic section out of the file";
      break;
    }
    for (size_t i = 0; i < count; ++i) {
      Elf64_Dyn entry{};
      std::memcpy(&entry, image.data() + section.sh_offset + i * sizeof(Elf64_Dyn), sizeof(entry));
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
      const char *name = image.data() + strings.sh_offset + entry.d_un.d_val;
      needed.emplace_back(name, strnlen(name, strings.sh_size - entry.d_un.d_val));
    }
  }
  return needed;
}

bool IsReaderOnlyLibrary(const std::string &name) {
  return name.rfind("libTK", 0) == 0 || name.rfind("libassimp", 0) == 0;
}

TEST(ToolLibraries, NoToolLoadsTheCadOrFbxReaderLibrariesAtStartUp) {
  const std::filesystem::path bin = RESIN_BIN_DIR;
  const std::filesystem::path lib = bin.parent_path() / "lib";
  // The tool and, followed through, every library of ours it needs.
  for (const char *tool : {"support", "place", "slice", "straighten", "repair", "repairinfo",
                           "hollow", "punchhole", "settag", "printability", "split", "group",
                           "mirrorcopy", "convert"}) {
    SCOPED_TRACE(tool);
    ASSERT_TRUE(std::filesystem::exists(bin / tool));
    std::vector<std::filesystem::path> files{bin / tool};
    std::set<std::string> seen;
    bool reads_meshes = false;
    while (!files.empty()) {
      const std::filesystem::path file = files.back();
      files.pop_back();
      for (const std::string &name : NeededLibraries(file)) {
        EXPECT_FALSE(IsReaderOnlyLibrary(name)) << file.filename() << " needs " << name;
        reads_meshes |= name == "libmeshcodec.so";
        if (seen.insert(name).second && std::filesystem::exists(lib / name)) files.push_back(lib / name);
      }
    }
    // The walk reached the codec library, which once linked them.
    EXPECT_TRUE(reads_meshes);
  }
}

}  // namespace
