// A linked GLSL program and its uniform setters. It owns only the program
// name and must be used while an OpenGL context is current (the rasterizer's,
// under its mutex). The destructor does nothing: owners call Release before
// the context goes away.
#pragma once

#include <string>

class Shader {
 public:
  // Result codes of the construct operations.
  enum Result {
    kOk = 0,
    kLoadFailed = 1,
    kVertexFailed = 2,
    kFragmentFailed = 3,
    kGeometryFailed = 4,
    kComputeFailed = 5,
    kLinkFailed = 6,
  };

  Shader() = default;
  ~Shader() = default;

  // A geometry source that is null or empty builds no geometry stage. A
  // second construct releases the program of the first.
  int Construct(const char* vertexSource, const char* fragmentSource, const char* geometrySource = nullptr);
  int Construct(const char* computeSource);
  // Reads the stage sources from files; a missing vertex or fragment file
  // gives kLoadFailed ("load files failed"), a null geometry path none.
  int ConstructFromFile(const char* vertexPath, const char* fragmentPath, const char* geometryPath = nullptr);
  int ConstructFromFile(const char* computePath);
  // True when the shader compiled (isShader) or the program linked; the
  // driver's log is written to the core log otherwise.
  bool CheckCompileErrors(unsigned int object, bool isShader);

  void Use() const;
  void Release();
  bool IsValid() const { return program != 0; }
  unsigned int GetProgram() const { return program; }

  // Uniforms are looked up by name on every call; a name the program lacks
  // is ignored by OpenGL.
  void SetInt(const char* name, int value) const;
  void SetBool(const char* name, int value) const;
  void SetUInt(const char* name, unsigned int value) const;
  void SetFloat(const char* name, float value) const;
  void SetVec2(const char* name, const float* value) const;
  void SetVec3(const char* name, const float* value) const;
  void SetVec4(const char* name, const float* value) const;
  void SetVec4(const char* name, float x, float y, float z, float w) const;
  void SetMat4(const char* name, const float* columnMajor) const;
  bool GetBool(const char* name) const;
  int GetInt(const char* name) const;
  float GetFloat(const char* name) const;

 private:
  unsigned int program = 0;
};
