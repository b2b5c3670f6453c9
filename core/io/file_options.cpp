/*
 * Maps a unit index to a factor that coordinates are multiplied by, with one table for reading and
 * its reciprocal for writing.
 */
#include "core/io/file_options.h"

#include "core/io/io_log.h"

double FileOptions::ScaleFactorsToDefault(const FileOptions& options) {
  switch (options.unitIndex) {
    case 0: return 1.0;
    case 1: return 10.0;
    case 2: return 1000.0;
    default:
      core_io::LogCore("FileOptions::ScaleFactorsToDefault", std::string("invalid unit"));
      return 1.0;
  }
}

double FileOptions::ScaleFactorsToUnit(const FileOptions& options) {
  switch (options.unitIndex) {
    case 0: return 1.0;
    // A length of 25 working units is written as 2.5 here.
    case 1: return 0.1;
    case 2: return 0.001;
    default:
      core_io::LogCore("FileOptions::ScaleFactorsToUnit", std::string("invalid unit"));
      return 1.0;
  }
}
