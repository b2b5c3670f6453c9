// Checks that libdraco's calls of a function reach the codec library's
// definition: in this test process and in the support tool's own start-up.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace codec_test {

// The file of the loaded object that holds `address`; empty when none does.
inline std::string LibraryOf(void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  return info.dli_fname;
}

// The dynamic linker's account of every binding the support tool beside this
// test binary makes when it starts with all symbols bound at once; nothing
// when no support tool is built there.
inline std::optional<std::string> SupportToolBindings() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return std::nullopt;
  const std::filesystem::path tool = std::filesystem::path(self).parent_path() / "support";
  if (!std::filesystem::exists(tool)) return std::nullopt;
  const std::string command = "LD_DEBUG=bindings LD_BIND_NOW=1 '" + tool.string() + "' --help 2>&1 >/dev/null";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string log;
  char chunk[1 << 16];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) log.append(chunk, got);
  pclose(pipe);
  return log;
}

// Where, in such an account, libdraco's references to exactly `symbol` went.
struct DracoBinding {
  bool to_codec = false;  // some reference bound to the codec library
  bool to_draco = false;  // some reference bound to libdraco's own definition
};

inline DracoBinding DracoBindingOf(const std::string &log, const std::string &symbol) {
  // A line reads "binding file <from> [0] to <to> [0]: normal symbol `<name>'".
  DracoBinding found;
  const std::string quoted = "`" + symbol + "'";
  for (size_t at = log.find(quoted); at != std::string::npos; at = log.find(quoted, at + 1)) {
    const size_t line = log.rfind('\n', at) + 1;
    const std::string text = log.substr(line, at - line);
    const size_t to = text.find(" to ");
    if (to == std::string::npos || text.substr(0, to).find("libdraco") == std::string::npos) continue;
    const std::string target = text.substr(to);
    found.to_codec |= target.find("meshcodec") != std::string::npos;
    found.to_draco |= target.find("libdraco") != std::string::npos;
  }
  return found;
}

// Every reference libdraco makes to each of `symbols` in the support tool
// binds to the codec library, none to libdraco's own definition; skips the
// calling test when no support tool is built beside this test binary.
inline void ExpectSupportToolBindsToCodecLibrary(const std::vector<std::string> &symbols) {
  const std::optional<std::string> log = SupportToolBindings();
  if (!log) GTEST_SKIP() << "no support tool beside this test binary";
  for (const std::string &symbol : symbols) {
    const DracoBinding binding = DracoBindingOf(*log, symbol);
    EXPECT_TRUE(binding.to_codec) << symbol;
    EXPECT_FALSE(binding.to_draco) << symbol;
  }
}

}  // namespace codec_test
