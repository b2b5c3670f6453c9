// The final job package: every file of the slice files directory in a zip
// (deflate) written with the slicing engine's entry writer, with traditional
// (ZipCrypto) encryption under the passphrase when one is set.
#pragma once

#include <string>

// Entries named by their path relative to `directory`, sorted; written under a
// temporary name and renamed over `archivePath` only when complete. False (no
// archive left) on any error.
bool compress_directory_with_password(const std::string& directory, const std::string& archivePath,
                                      const std::string& passphrase);
