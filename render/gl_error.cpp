/*
 * Turns the OpenGL error flag into a name and a log line. CheckGLError relies on GLErrorString
 * returning an empty string for GL_NO_ERROR and for no other code.
 */
#include "render/gl_error.h"

#include <epoxy/gl.h>

#include "core/base/logger.h"

std::string GLErrorString(unsigned int code) {
  switch (code) {
    case GL_NO_ERROR:
      return std::string();
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    default:
      // The spelling is the one operators search the logs for.
      return "Unkown GL Error Code: " + std::to_string(code);
  }
}

bool CheckGLError(const char* file, int line) {
  // glGetError clears the flag it returns, so a second call does not report the same error again.
  const std::string text = GLErrorString(glGetError());
  if (text.empty()) return true;
  core::Singleton<core::Logger>::Instance().Logf("err=%s | file=%s | line=%d", text.c_str(), file ? file : "", line);
  return false;
}
