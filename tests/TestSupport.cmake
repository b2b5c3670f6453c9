# Libraries the test programs and the benchmarks share, compiled once each.

# The data and tool folders the tests use (tests/common/test_paths.h), in one
# generated file rather than on each test's compile line.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/test_paths.cpp CONTENT
"#include \"tests/common/test_paths.h\"
namespace resin_test {
const char* DataDir() { return \"${PROJECT_SOURCE_DIR}/tests/data\"; }
const char* BinDir() { return \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\"; }
}  // namespace resin_test
")
add_library(resin_test_paths STATIC ${PROJECT_BINARY_DIR}/generated/test_paths.cpp)
target_include_directories(resin_test_paths PRIVATE ${PROJECT_SOURCE_DIR})

set(_tests ${PROJECT_SOURCE_DIR}/tests)
set(_includes ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${_tests})

# The checks of written meshes (tests/tools/mesh_result_checks.h): the
# crossing test instantiates CGAL's self-intersection search, one of the
# heaviest things the tests compile.
if(RESIN_BUILD_TESTS)
  add_library(tool_checks STATIC ${_tests}/tools/mesh_result_checks.cpp)
  target_include_directories(tool_checks PUBLIC ${_includes})
  target_link_libraries(tool_checks PUBLIC core_files core_mesh CGAL::CGAL GTest::gtest nlohmann_json::nlohmann_json)
endif()

# The generated head models (tests/tools/straighten/head/head_fixtures.h): building
# them instantiates CGAL's corefinement.
add_library(head_fixtures STATIC ${_tests}/tools/straighten/head/head_fixtures.cpp)
target_include_directories(head_fixtures PUBLIC ${_includes})
target_link_libraries(head_fixtures PUBLIC core_files CGAL::CGAL)
