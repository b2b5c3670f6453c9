#pragma once
// The head-model face file: the indices of the faces that must carry no
// supports, written beside the request's other outputs.

#include <string>

// "<processCode>-<stepId>-no_support_face_index.json".
std::string NoSupportFaceFileName(const std::string& processCode, const std::string& stepId);

// `name` inside the folder `dir`: a name that begins with "/" stands alone;
// otherwise one "/" is put between them unless `dir` already ends with one.
std::string JoinRequestPath(const std::string& dir, const std::string& name);

// Writes `text` to `path` whole or not at all (temporary file, then rename);
// false when the file cannot be written.
bool WriteNoSupportFaceFile(const std::string& path, const std::string& text);
