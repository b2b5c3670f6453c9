#pragma once
// Conversions between wide strings and UTF-8, and file, stream and folder
// openers on wide paths, for the file handlers.
//
// wchar_t holds one Unicode code point on this platform; the conversions are
// done here rather than through the C library so that they neither depend on
// nor change the process locale (the tools run file handlers on several
// threads at once), and so that no path is ever cut to a fixed buffer size.
// Text that is not valid UTF-8 (or wide text holding a value that is not a
// Unicode scalar value) converts to an empty string.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/base/status.h"

std::wstring Utf8ToWidePath(const char* utf8);
std::string WidePathToUtf8(const std::wstring& wide);
std::string WideStringToUtf8(const std::wstring& wide);
std::wstring Utf8ToWideString(const std::string& utf8);
// The file name of a path ('/' and '\\' both separate folders) without the
// text from its last '.' on: the name a file handler gives the mesh it reads.
std::wstring WidePathStem(const std::wstring& path);

void OpenOutputStreamWide(std::ofstream& stream, const std::wstring& path,
                          std::ios_base::openmode mode);
// Leaves the stream failed (not open) unless the path names a regular file.
void OpenInputStreamWide(std::ifstream& stream, const std::wstring& path,
                         std::ios_base::openmode mode);

// fopen on a wide path and mode; null when opening fails, and for a read mode
// ("r...") when the path is no regular file.
FILE* FOpenWide(const wchar_t* path, const wchar_t* mode);
// core::kOk with *out set, or kError with *out untouched when opening fails.
int FOpenWideChecked(FILE** out, const wchar_t* path, const wchar_t* mode);
// mkdir with permissions 0777; returns mkdir's result (core::kError, as mkdir's -1, for a null or empty path).
int MakeDirWide(const wchar_t* path);
// Writes the current folder into buffer (room wide characters, terminator
// included) and returns buffer; null when the folder cannot be read or room < 1.
// A folder longer than room - 1 characters is cut to fit.
wchar_t* GetCurrentDirWide(wchar_t* buffer, int room);
// core::kError when count exceeds destinationSize (nothing copied), else copies and returns kOk.
int MemCopyChecked(void* destination, size_t destinationSize, const void* source, size_t count);
