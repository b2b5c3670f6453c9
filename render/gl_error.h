// The GL error check of the GPU operators.
#pragma once

#include <string>

// The name of a GL error code; empty for GL_NO_ERROR.
std::string GLErrorString(unsigned int code);
// Fetches one GL error; false (logged "err=... | file=... | line=...") when
// there was one.
bool CheckGLError(const char* file, int line);
