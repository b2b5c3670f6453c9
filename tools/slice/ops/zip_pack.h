// Packs a directory tree, or one file, into a new zip archive (deflate; with a
// passphrase, traditional PKWARE encryption through the slicing engine's
// entry writer).
#pragma once

#include <cstdint>
#include <string>

// Entries: for a directory, every entry of a recursive walk (links not
// followed) named by its path relative to the directory, directories with a
// trailing "/", sorted by name; for a file, its file name. Names starting with
// "." and paths containing "/." are left out, and so is the archive itself.
// Level: 0 the zlib default (6), above 9 is 9, negative the zlib default.
//
// 0: written with every entry; 1: a file could not be read, or an entry is a
// symbolic link (never followed out of the folder; the archive keeps the
// entries before it and is closed); -1: an empty input or archive path,
// the archive cannot be created, or writing or closing failed (no archive is
// left at zipPath). The archive is written under a temporary name and renamed.
int32_t pack_directory_to_zip(std::string inputPath, const std::string& zipPath, const std::string& passphrase,
                              int32_t level);
