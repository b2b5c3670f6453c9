#pragma once
// Where the test programs find their data and the built tools. The paths live
// in one generated source file of the build tree, not on every compile command
// line, so that objects compiled in one checkout are reused by the compiler
// cache in another.
namespace resin_test {
const char* DataDir();
const char* BinDir();
}  // namespace resin_test

#ifndef RESIN_TEST_DATA_DIR
#define RESIN_TEST_DATA_DIR (::resin_test::DataDir())
#endif
#ifndef RESIN_BIN_DIR
#define RESIN_BIN_DIR (::resin_test::BinDir())
#endif
