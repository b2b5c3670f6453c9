# Helpers that keep each subsystem's CMakeLists short. Sources are globbed with
# CONFIGURE_DEPENDS so that adding a file needs no CMake edit.

# resin_glob_sources(<out-var> <dir>): the .cpp/.cc files directly in <dir>.
function(resin_glob_sources out dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.cc" "${dir}/*.c")
  set(${out} ${_srcs} PARENT_SCOPE)
endfunction()

# resin_add_library(<name> [SHARED] DIR <dir> [SUBDIRS <folder>...] [LINKS ...] [PRIVATE_LINKS ...])
# A library from the sources directly in DIR and directly in each SUBDIRS folder
# of DIR (one library whose files are sorted into folders by concern); public
# headers sit beside them and are included as "<path from the repository root>".
function(resin_add_library name)
  cmake_parse_arguments(A "SHARED" "DIR" "SUBDIRS;LINKS;PRIVATE_LINKS" ${ARGN})
  resin_glob_sources(_srcs ${A_DIR})
  foreach(_sub ${A_SUBDIRS})
    if(NOT IS_DIRECTORY ${A_DIR}/${_sub})
      message(FATAL_ERROR "resin_add_library(${name}): no folder ${A_DIR}/${_sub}")
    endif()
    resin_glob_sources(_sub_srcs ${A_DIR}/${_sub})
    list(APPEND _srcs ${_sub_srcs})
  endforeach()
  if(NOT _srcs)
    # A subsystem with no sources yet is an interface target, so that its
    # dependents can already link it.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LINKS})
    return()
  endif()
  if(A_SHARED)
    # Hidden by default: a shared library exports only what its public headers
    # mark with "#pragma GCC visibility push(default)" (GCC and clang both
    # honour the pragma) and its version script admits. Its calls to its own
    # hidden functions bind inside it, with no PLT entry; a call to its exported
    # API still goes through the PLT, as ELF interposition requires. Classes
    # that cross the boundary (thrown in the library and caught by type in a
    # caller, or met by dynamic_cast and typeid there) are declared in those
    # headers, so their type information and virtual tables stay exported.
    add_library(${name} SHARED ${_srcs})
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  else()
    add_library(${name} STATIC ${_srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
endfunction()

# resin_add_tool(<name> [LINKS ...]): tools/<name>/ as the executable <name>.
function(resin_add_tool name)
  cmake_parse_arguments(A "" "" "LINKS" ${ARGN})
  resin_glob_sources(_srcs ${CMAKE_CURRENT_SOURCE_DIR})
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
endfunction()

# resin_add_test(<name> DIR <dir> [LINKS ...] [EXCLUDE <file>...]): one
# GoogleTest program from the .cpp files in DIR (less those EXCLUDE names,
# such as the sources of a helper library several test programs share),
# registered test by test with CTest.
function(resin_add_test name)
  cmake_parse_arguments(A "" "DIR" "LINKS;EXCLUDE" ${ARGN})
  resin_glob_sources(_srcs ${A_DIR})
  foreach(_file ${A_EXCLUDE})
    list(REMOVE_ITEM _srcs ${A_DIR}/${_file})
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_link_libraries(${name} PRIVATE resin_test_paths)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

