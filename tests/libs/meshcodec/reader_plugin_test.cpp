// The STEP/IGES and FBX readers live in libraries opened beside libmeshcodec.
#include <gtest/gtest.h>

#include <filesystem>

#include "libs/meshcodec/reader_plugin.h"
#include "tests/libs/meshcodec/codec_fixtures.h"

namespace {

using namespace codec_test;

// Asks the codec library for its own folder, confirms that folder by the presence of
// libmeshcodec.so, then opens both plugins there by name.
TEST(ReaderPlugin, PluginsSitBesideTheCodecLibrary) {
  const std::filesystem::path directory = draco_sl::CodecLibraryDirectory();
  // Stops here on an empty path: joined with a file name it would become a relative path, and the
  // checks below would look in the working directory.
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(std::filesystem::exists(directory / "libmeshcodec.so"));
  for (const char *name : {draco_sl::kCadReaderPlugin, draco_sl::kFbxReaderPlugin}) {
    std::string error;
    EXPECT_NE(draco_sl::OpenReaderPlugin(directory.string(), name, &error), nullptr)
        << name << ": " << error;
  }
}

// A plugin that is missing, not a library, or looked for in an unknown place
// makes the read fail as an unreadable file would, with a message naming the
// library; nothing is loaded from elsewhere.
TEST(ReaderPlugin, UnloadablePluginIsAReadFailureNamingTheLibrary) {
  const auto empty = TempDir("plugin_empty");
  const auto junk = TempDir("plugin_junk");
  // Two kinds of file that exist but cannot be loaded: one holding text, one of zero length.
  WriteFile(junk / draco_sl::kCadReaderPlugin, "not a shared library");
  WriteFile(junk / draco_sl::kFbxReaderPlugin, "");
  struct Case {
    std::string directory;
    const char *plugin;
    draco_sl::ReaderPluginFormat format;
    const char *failure;
  };
  const Case cases[] = {
      {empty.string(), draco_sl::kCadReaderPlugin, draco_sl::ReaderPluginFormat::kStep,
       "Unable to read input file."},
      {empty.string(), draco_sl::kFbxReaderPlugin, draco_sl::ReaderPluginFormat::kFbx,
       "An error occurred while loading the scene..."},
      {junk.string(), draco_sl::kCadReaderPlugin, draco_sl::ReaderPluginFormat::kIges,
       "Unable to read input file."},
      {junk.string(), draco_sl::kFbxReaderPlugin, draco_sl::ReaderPluginFormat::kFbx,
       "An error occurred while loading the scene..."},
      {"", draco_sl::kCadReaderPlugin, draco_sl::ReaderPluginFormat::kStep,
       "Unable to read input file."},
  };
  // The input file exists, so a failed read cannot be blamed on a missing input.
  WriteFile(empty / "part.step", "ISO-10303-21;");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directory + " " + c.plugin);
    std::vector<std::string> reported;
    auto previous = draco_sl::SetMessageHandler(
        [&](const std::string &line) { reported.push_back(line); });
    draco_sl::ReaderPluginRequest request;
    request.format = c.format;
    // The request holds a bare character pointer, so the string needs a name that outlives the
    // read.
    const std::string path = (empty / "part.step").string();
    request.path = path.c_str();
    auto result = draco_sl::ReadThroughPlugin(c.directory, c.plugin, request, c.failure);
    // The handler refers to this pass's vector. It is taken out before the first ASSERT, which
    // could leave the test with the handler still set.
    draco_sl::SetMessageHandler(previous);
    EXPECT_EQ(result.status().code(), -2);
    EXPECT_EQ(result.status().error_msg_string(), c.failure);
    // One line per failure; the count also guards the index below.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(c.plugin), std::string::npos) << reported[0];
  }
  std::filesystem::remove_all(empty);
  std::filesystem::remove_all(junk);
}

}  // namespace
