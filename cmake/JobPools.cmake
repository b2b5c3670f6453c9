# Compile and link parallelism sized to the machine's memory.
#
# The heaviest translation units (those that instantiate CGAL's exact kernels
# and corefinement) take up to 2.5 GB each to compile, so
# starting one compiler per core runs a 16-core machine with 24 GB out of
# memory as soon as anything else runs beside the build. Ninja job pools bound
# compile and link jobs separately; the sizes are worked out from the memory
# available when the build is configured (scripts/build.sh configures before
# every build) and can be set by hand:
#
#   -DRESIN_PARALLEL_COMPILE_JOBS=N   compile jobs at once (0: from memory)
#   -DRESIN_PARALLEL_LINK_JOBS=N      link jobs at once (0: from memory)
#   -DRESIN_RAM_PER_COMPILE_JOB=MB    memory one compile job is given
#   -DRESIN_RAM_PER_LINK_JOB=MB       memory one link job is given
#
# The environment variables of the same names override the cache, so a build
# script can pass them without touching the cache.

set(RESIN_PARALLEL_COMPILE_JOBS 0 CACHE STRING "Compile jobs at once (0: sized to the available memory)")
set(RESIN_PARALLEL_LINK_JOBS 0 CACHE STRING "Link jobs at once (0: sized to the available memory)")
# Measured peaks (resident set of one compiler or linker, GNU time): the
# heaviest translation unit takes 2.3 GB with g++ -O3 (the repair pipeline,
# the printability section checks) and 2.5 GB with clang and the sanitizers
# (tools/printability/checks/section_polygons.cpp); the largest test program
# links in under 0.2 GB. The budgets keep a margin over both.
set(RESIN_RAM_PER_COMPILE_JOB 2800 CACHE STRING "Memory (MB) one compile job is given when sizing the compile pool")
set(RESIN_RAM_PER_LINK_JOB 600 CACHE STRING "Memory (MB) one link job is given when sizing the link pool")

function(resin_setting_from_env name)
  if(DEFINED ENV{${name}} AND NOT "$ENV{${name}}" STREQUAL "")
    if(NOT "$ENV{${name}}" MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${name}=$ENV{${name}} is not a whole number")
    endif()
    set(${name} "$ENV{${name}}" PARENT_SCOPE)
  endif()
endfunction()

foreach(setting RESIN_PARALLEL_COMPILE_JOBS RESIN_PARALLEL_LINK_JOBS
                RESIN_RAM_PER_COMPILE_JOB RESIN_RAM_PER_LINK_JOB)
  resin_setting_from_env(${setting})
  if(NOT "${${setting}}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "${setting}=${${setting}} is not a whole number")
  endif()
endforeach()

cmake_host_system_information(RESULT resin_cores QUERY NUMBER_OF_LOGICAL_CORES)
# Available, not total: the memory other programs hold is not the build's.
cmake_host_system_information(RESULT resin_avail_mb QUERY AVAILABLE_PHYSICAL_MEMORY)
if(resin_cores LESS 1)
  set(resin_cores 1)
endif()

# Compile and link jobs can run at the same time, so the link pool's share
# comes off the memory before the compile pool is sized.
set(resin_compile_jobs ${RESIN_PARALLEL_COMPILE_JOBS})
set(resin_link_jobs ${RESIN_PARALLEL_LINK_JOBS})
if(resin_link_jobs EQUAL 0)
  math(EXPR resin_link_jobs "${resin_avail_mb} / (4 * ${RESIN_RAM_PER_LINK_JOB})")
  if(resin_link_jobs GREATER 4)
    set(resin_link_jobs 4)
  endif()
  if(resin_link_jobs LESS 1)
    set(resin_link_jobs 1)
  endif()
endif()
if(resin_compile_jobs EQUAL 0)
  math(EXPR resin_left_mb "${resin_avail_mb} - ${resin_link_jobs} * ${RESIN_RAM_PER_LINK_JOB}")
  math(EXPR resin_compile_jobs "${resin_left_mb} / ${RESIN_RAM_PER_COMPILE_JOB}")
  if(resin_compile_jobs GREATER resin_cores)
    set(resin_compile_jobs ${resin_cores})
  endif()
  if(resin_compile_jobs LESS 1)
    set(resin_compile_jobs 1)
  endif()
endif()

set_property(GLOBAL PROPERTY JOB_POOLS resin_compile=${resin_compile_jobs} resin_link=${resin_link_jobs})
set(CMAKE_JOB_POOL_COMPILE resin_compile)
set(CMAKE_JOB_POOL_LINK resin_link)
message(STATUS "Build jobs: ${resin_compile_jobs} compile, ${resin_link_jobs} link "
               "(${resin_avail_mb} MB available, ${resin_cores} cores)")
