#include "libs/jobres/dll_load.h"

#include "jobres_fixtures.h"

namespace jobres_test {
namespace {

TEST(DllLoad, LoadLookUpAndUnload) {
  ConsoleCapture console;
  vantorix::DllLoad lib("libm.so.6");
  ASSERT_TRUE(lib.loaded);
  EXPECT_NE(lib.dllSym("cos"), nullptr);
  EXPECT_EQ(lib.dllSym("no_such_symbol_here"), nullptr);
  EXPECT_EQ(lib.unLoad(), 0);
  EXPECT_EQ(lib.handle, nullptr);
  EXPECT_EQ(lib.dllSym("cos"), nullptr);
  EXPECT_TRUE(lib.load("libm.so.6"));

  vantorix::DllLoad missing("no-such-library-xyz.so");
  EXPECT_FALSE(missing.loaded);
  EXPECT_NE(console.out().find("current path \""), std::string::npos);
  EXPECT_NE(console.err().find("Failed to load the dynamic library: "), std::string::npos);
  console.clear();
  EXPECT_EQ(missing.dllSym("cos"), nullptr);
  EXPECT_EQ(console.err(), "Do not load the dynamic library. \n");
}

}  // namespace
}  // namespace jobres_test
