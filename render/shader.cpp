/*
 * Builds GLSL programs from source strings or files and sets their uniforms. The file variants
 * load the text and pass it to Construct, which compiles each stage through CompileStage, links
 * the stages and reports a result code, with failures written to the core log. The one piece of
 * state is the program name, which Construct replaces and Release clears. Setters write to the
 * program OpenGL currently has in use, so Use has to come before them.
 */
#include "render/shader.h"

#include <epoxy/gl.h>

#include <fstream>
#include <sstream>

#include "core/base/logger.h"

namespace {

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// Compiles one stage; 0 (logged) when it does not compile.
GLuint CompileStage(Shader& shader, GLenum type, const char* source, const wchar_t* failure) {
  GLuint object = glCreateShader(type);
  glShaderSource(object, 1, &source, nullptr);
  glCompileShader(object);
  // The driver's log is written inside this check, before the stage's own failure message below.
  // The failed object is deleted here, so callers only clean up stages that compiled.
  if (!shader.CheckCompileErrors(object, true)) {
    glDeleteShader(object);
    Log().Log("Shader::Construct", std::wstring(failure));
    return 0;
  }
  return object;
}

// The whole file, or false when it cannot be opened or read.
bool ReadText(const char* path, std::string& out) {
  std::ifstream stream(path, std::ios::in | std::ios::binary);
  if (!stream) return false;
  std::ostringstream text;
  text << stream.rdbuf();
  // Only a real read error counts as failure. An empty file sets the fail state on the output
  // stream, not on this one, and so gives true with empty text.
  if (stream.bad()) return false;
  out = text.str();
  return true;
}

}  // namespace

int Shader::Construct(const char* vertexSource, const char* fragmentSource, const char* geometrySource) {
  // Runs before the source checks, so the old program is gone even when the new build fails.
  Release();
  if (!vertexSource || !fragmentSource) {
    Log().Log("Shader::Construct", std::wstring(L"compile vertex shader failed"));
    return vertexSource ? kFragmentFailed : kVertexFailed;
  }
  const GLuint vertex = CompileStage(*this, GL_VERTEX_SHADER, vertexSource, L"compile vertex shader failed");
  if (!vertex) return kVertexFailed;
  const GLuint fragment = CompileStage(*this, GL_FRAGMENT_SHADER, fragmentSource, L"compile fragment shader failed");
  if (!fragment) {
    // Stages compiled earlier belong to no program yet, so each early return has to delete them
    // itself.
    glDeleteShader(vertex);
    return kFragmentFailed;
  }
  GLuint geometry = 0;
  if (geometrySource && *geometrySource) {
    geometry = CompileStage(*this, GL_GEOMETRY_SHADER, geometrySource, L"compile geometry shader failed");
    if (!geometry) {
      glDeleteShader(vertex);
      glDeleteShader(fragment);
      return kGeometryFailed;
    }
  }
  program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  if (geometry) glAttachShader(program, geometry);
  glLinkProgram(program);
  int result = kOk;
  // The program name is kept after a failed link, so IsValid is still true then; the result code
  // is what tells whether it can be used.
  if (!CheckCompileErrors(program, false)) {
    Log().Log("Shader::Construct", std::wstring(L"link shaders failed"));
    result = kLinkFailed;
  }
  // Deleting an attached shader only marks it. OpenGL frees it when the program is deleted, so the
  // linked program is not affected.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  if (geometry) glDeleteShader(geometry);
  return result;
}

// A compute program has a single stage, so after a failed compile there is nothing else to delete.
int Shader::Construct(const char* computeSource) {
  Release();
  if (!computeSource) {
    Log().Log("Shader::Construct", std::wstring(L"compile compute shader failed"));
    return kComputeFailed;
  }
  const GLuint compute = CompileStage(*this, GL_COMPUTE_SHADER, computeSource, L"compile compute shader failed");
  if (!compute) return kComputeFailed;
  program = glCreateProgram();
  glAttachShader(program, compute);
  glLinkProgram(program);
  int result = kOk;
  if (!CheckCompileErrors(program, false)) {
    Log().Log("Shader::Construct", std::wstring(L"link shaders failed"));
    result = kLinkFailed;
  }
  glDeleteShader(compute);
  return result;
}

int Shader::ConstructFromFile(const char* vertexPath, const char* fragmentPath, const char* geometryPath) {
  std::string vertex, fragment, geometry;
  // A geometry path that is given but cannot be read fails like the other
  // two: building without the stage would be a different program.
  if (!vertexPath || !fragmentPath || !ReadText(vertexPath, vertex) || !ReadText(fragmentPath, fragment) ||
      (geometryPath && !ReadText(geometryPath, geometry))) {
    Log().Log("Shader::ConstructFromFile", std::wstring(L"load files failed"));
    return kLoadFailed;
  }
  // The text is empty both for a null geometry path and for a file with no content; either way no
  // geometry stage is built.
  return Construct(vertex.c_str(), fragment.c_str(), geometry.empty() ? nullptr : geometry.c_str());
}

int Shader::ConstructFromFile(const char* computePath) {
  std::string compute;
  if (!computePath || !ReadText(computePath, compute)) {
    Log().Log("Shader::ConstructFromFile", std::wstring(L"load files failed"));
    return kLoadFailed;
  }
  return Construct(compute.c_str());
}

// object must be a shader name when isShader is true and a program name otherwise, since the two
// are queried by different calls. Driver logs longer than the buffer are cut to 1023 characters.
bool Shader::CheckCompileErrors(unsigned int object, bool isShader) {
  GLint ok = 0;
  char info[1024];
  if (isShader) {
    glGetShaderiv(object, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      glGetShaderInfoLog(object, sizeof(info), nullptr, info);
      info[sizeof(info) - 1] = '\0';
      Log().Log("Shader::CheckCompileErrors::Shader", std::string(info));
      return false;
    }
  } else {
    glGetProgramiv(object, GL_LINK_STATUS, &ok);
    if (!ok) {
      glGetProgramInfoLog(object, sizeof(info), nullptr, info);
      info[sizeof(info) - 1] = '\0';
      Log().Log("Shader::CheckCompileErrors::Program", std::string(info));
      return false;
    }
  }
  return true;
}

// After Release the name is 0, and this call then leaves no program in use.
void Shader::Use() const { glUseProgram(program); }

void Shader::Release() {
  if (program != 0) {
    // If the program is still in use, OpenGL delays the deletion until another one replaces it.
    glDeleteProgram(program);
    program = 0;
  }
}

// The location is looked up in this object's program, but glUniform writes to the one in use.
// Without Use first, the value goes to another program or raises an OpenGL error.
void Shader::SetInt(const char* name, int value) const { glUniform1i(glGetUniformLocation(program, name), value); }
void Shader::SetBool(const char* name, int value) const { glUniform1i(glGetUniformLocation(program, name), value); }
void Shader::SetUInt(const char* name, unsigned int value) const {
  glUniform1ui(glGetUniformLocation(program, name), value);
}
void Shader::SetFloat(const char* name, float value) const { glUniform1f(glGetUniformLocation(program, name), value); }
void Shader::SetVec2(const char* name, const float* value) const {
  glUniform2fv(glGetUniformLocation(program, name), 1, value);
}
void Shader::SetVec3(const char* name, const float* value) const {
  glUniform3fv(glGetUniformLocation(program, name), 1, value);
}
void Shader::SetVec4(const char* name, const float* value) const {
  glUniform4fv(glGetUniformLocation(program, name), 1, value);
}
void Shader::SetVec4(const char* name, float x, float y, float z, float w) const {
  const float v[4] = {x, y, z, w};
  SetVec4(name, v);
}
void Shader::SetMat4(const char* name, const float* columnMajor) const {
  // GL_FALSE means no transpose: the 16 floats are taken column by column.
  glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, columnMajor);
}
bool Shader::GetBool(const char* name) const { return GetInt(name) != 0; }
// Reads from the named program directly, so Use is not needed. For a name the program lacks,
// OpenGL writes nothing and the initial 0 is returned.
int Shader::GetInt(const char* name) const {
  GLint v = 0;
  glGetUniformiv(program, glGetUniformLocation(program, name), &v);
  return v;
}
float Shader::GetFloat(const char* name) const {
  GLfloat v = 0.0f;
  glGetUniformfv(program, glGetUniformLocation(program, name), &v);
  return v;
}
