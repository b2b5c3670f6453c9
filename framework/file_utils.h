// Path checks and UTF-8 / wide text conversions used by the request intake and
// the tools. Paths are UTF-8 throughout; wide text exists only for the round
// trips of the "locale" checks. Failed checks log to the tool log (dropped
// while no tool log exists).
#pragma once

#include <cstdint>
#include <string>

// True when the file system reports any file type at `path` (a directory
// passes a file check and a file passes a directory check).
bool FileExists(const std::string& path);
// As FileExists; logs "File {} does not exist" at error when it is false.
bool FileExistsLogged(const std::string& path);
// True when `path` or its parent exists; otherwise logs
// "Directory {} does not exist" at error.
bool DirectoryExists(const std::string& path);
// Removes the file at `path` when it exists; returns whether a file was removed.
// A failed removal throws std::filesystem::filesystem_error.
bool RemoveFile(const std::string& path);

// True when `path` names a regular file (links followed). Directories, FIFOs,
// devices and sockets are not: reading one can block for ever or never end.
bool IsRegularFile(const std::string& path);

enum class RegularFileRead { kOk, kNotRegular, kTooLarge, kReadFailed };
// Reads the whole regular file at `path` into `out` (replaced only on kOk),
// refusing files larger than `max_bytes`. The file is opened without blocking
// and checked on the open descriptor, so a FIFO or device put in its place
// between a check and the read is refused rather than read.
RegularFileRead ReadRegularFile(const std::string& path, std::uintmax_t max_bytes, std::string& out);

// Round-trips `path` through wide text; when the result is a regular file or a
// folder (not a FIFO, device or socket), stores it in `converted` and returns
// true. `converted` is left unchanged on failure.
bool get_locale_file(const std::string& path, std::string& converted);
// As get_locale_file, with the DirectoryExists check (path or parent exists).
bool GetLocaleDir(const std::string& path, std::string& converted);

// Conversions under the process locale "en_US.UTF-8", which they set for all
// categories and leave set. Text that is not valid in the locale gives an empty
// result.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// The text after the last "/" (the whole text when there is none).
std::string FileNameOf(const std::string& path);
// True when an output folder can take new files: it exists and is writable,
// or it is missing and its parent is a writable folder (a writer creates one
// level only).
bool WritableOutputFolder(const std::string& folder);
// True when the regular file can be opened for reading.
bool FileReadable(const std::string& path);
