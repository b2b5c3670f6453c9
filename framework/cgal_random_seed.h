// Start-up seeding of CGAL's default random generator from the wall clock
// (seconds since the epoch), part of each tool's static initialisation.
// Header-only so that the framework library itself does not depend on CGAL;
// tools that use CGAL call it from their main unit next to ToolStaticInit().
#pragma once

#include <ctime>

#include <CGAL/Random.h>

// Seeds the calling thread's default generator (CGAL keeps one per thread).
inline void SeedCgalDefaultRandom() {
  CGAL::get_default_random() = CGAL::Random(static_cast<unsigned int>(std::time(nullptr)));
}
