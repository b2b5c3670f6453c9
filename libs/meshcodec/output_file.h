// Output files of the writers: temporary names beside the target, removal of
// temporaries that a killed run left behind, and the output folder.
#pragma once

#include <string>

namespace draco_sl {

// A fresh temporary name in the target's folder: "<folder>/.<stem>.tmp<pid>_<n>"
// followed by the target's extension (writers that choose the format by
// extension see the same one).
std::string TemporaryPathFor(const std::string &path);

// Removes the temporaries of `path` (names as TemporaryPathFor makes them)
// whose writing process no longer runs. Temporaries of live processes, this
// one included, are kept.
void RemoveStaleTemporaries(const std::string &path);

// Makes sure the folder that will hold `path` exists: a missing folder is
// created when its parent exists (one level only). False when the folder does
// not exist afterwards.
bool EnsureOutputFolder(const std::string &path);

}  // namespace draco_sl
