/*
 * Draws the viewer's mesh slots in a window and turns mouse and key events into camera moves or
 * handler calls. Launch owns the window, the shader and the GPU buffers, and its loop repeats one
 * cycle: refresh the viewport and matrices, bring the buffers in line with the slots, draw, then
 * poll events. Handlers run during the polling, so the slot list does not change while it is being
 * drawn, and their edits appear in the next pass. The id and revision of a slot are the link
 * between the CPU meshes and their GPU copies.
 */
#include "render/viewer/desk_viewer.h"

#include <epoxy/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "render/gl_window.h"
#include "render/shader.h"

namespace desk_viewer {

namespace {

// The attribute locations 0, 1 and 2 must stay in step with the position, normal and colour order
// that Upload writes. The normal is passed with w = 0, so the translation column of its matrix has
// no effect.
const char* const kVertexSource =
    "#version 330 core\n"
    "layout (location = 0) in vec3 position;\n"
    "layout (location = 1) in vec3 normal;\n"
    "layout (location = 2) in vec3 colour;\n"
    "uniform mat4 view;\n"
    "uniform mat4 projection;\n"
    "uniform mat4 normalMatrix;\n"
    "out vec3 viewNormal;\n"
    "out vec3 faceColour;\n"
    "void main() {\n"
    "  viewNormal = normalize((normalMatrix * vec4(normal, 0.0)).xyz);\n"
    "  faceColour = colour;\n"
    "  gl_Position = projection * view * vec4(position, 1.0);\n"
    "}\n";
// Light from the eye; both sides of a face are lit alike.
const char* const kFragmentSource =
    "#version 330 core\n"
    "in vec3 viewNormal;\n"
    "in vec3 faceColour;\n"
    "uniform float lineMode;\n"
    "out vec4 fragment;\n"
    "void main() {\n"
    "  float light = 0.35 + 0.65 * abs(normalize(viewNormal).z);\n"
    "  fragment = lineMode > 0.5 ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(faceColour * light, 1.0);\n"
    "}\n";

// Valid in the callbacks because Launch stores the viewer as the window's user pointer before
// installing them.
Viewer* From(GLFWwindow* window) { return static_cast<Viewer*>(glfwGetWindowUserPointer(window)); }

// The rows of the rotation are the camera's right, up and backward axes, so the camera looks down
// its own negative z. The second cross product needs no normalising: s and f are perpendicular
// unit vectors. `up` must not be parallel to the viewing direction, or s has no direction.
Eigen::Matrix4f LookAt(const Eigen::Vector3f& eye, const Eigen::Vector3f& centre, const Eigen::Vector3f& up) {
  const Eigen::Vector3f f = (centre - eye).normalized();
  const Eigen::Vector3f s = f.cross(up).normalized();
  const Eigen::Vector3f u = s.cross(f);
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.block<1, 3>(0, 0) = s.transpose();
  m.block<1, 3>(1, 0) = u.transpose();
  m.block<1, 3>(2, 0) = -f.transpose();
  m(0, 3) = -s.dot(eye);
  m(1, 3) = -u.dot(eye);
  m(2, 3) = f.dot(eye);
  return m;
}

// Maps z = -nearPlane to depth -1 and z = -farPlane to +1. The -1 in the last row copies the
// distance in front of the eye into w, and dividing by w gives the perspective.
Eigen::Matrix4f Frustum(float left, float right, float bottom, float top, float nearPlane, float farPlane) {
  Eigen::Matrix4f p = Eigen::Matrix4f::Zero();
  p(0, 0) = 2.f * nearPlane / (right - left);
  p(1, 1) = 2.f * nearPlane / (top - bottom);
  p(0, 2) = (right + left) / (right - left);
  p(1, 2) = (top + bottom) / (top - bottom);
  p(2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
  p(3, 2) = -1.f;
  p(2, 3) = -2.f * farPlane * nearPlane / (farPlane - nearPlane);
  return p;
}

// GPU copy of one slot: three vertices per face with the face's normal and colour.
struct SlotBuffers {
  GLuint vao = 0, vbo = 0;
  GLsizei vertices = 0;
};

// Vertices are not shared between faces, because each face needs its own flat normal and colour.
// An empty or non-triangle mesh returns before any GL object is made, leaving vao at 0. Needs a
// current GL context.
SlotBuffers Upload(const MeshSlot& slot) {
  SlotBuffers b;
  const Eigen::Index faces = slot.F.rows();
  if (faces == 0 || slot.F.cols() != 3) return b;
  std::vector<float> buffer;
  // 27 floats per face: 3 corners with 9 floats each.
  buffer.reserve(static_cast<std::size_t>(faces) * 27);
  for (Eigen::Index f = 0; f < faces; ++f) {
    Eigen::Vector3d p[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      const int v = slot.F(f, k);
      if (v < 0 || v >= slot.V.rows()) valid = false;
      else p[k] = slot.V.row(v).transpose();
    }
    // A face with any index outside V is dropped whole, so the vertex count may be below three
    // times the face count.
    if (!valid) continue;
    Eigen::Vector3d n = (p[1] - p[0]).cross(p[2] - p[0]);
    if (n.norm() > 0.0) n.normalize();
    Eigen::Vector3d c(1.0, 1.0, 1.0);
    // One row per face wins, then a single row for all faces; any other shape leaves the faces
    // white. That also covers a SetMesh that changes the face count before SetColours has
    // followed.
    if (slot.colours.rows() == faces && slot.colours.cols() >= 3) c = slot.colours.row(f).head<3>().transpose();
    else if (slot.colours.rows() == 1 && slot.colours.cols() >= 3) c = slot.colours.row(0).head<3>().transpose();
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 3; ++i) buffer.push_back(static_cast<float>(p[k][i]));
      for (int i = 0; i < 3; ++i) buffer.push_back(static_cast<float>(n[i]));
      for (int i = 0; i < 3; ++i) buffer.push_back(static_cast<float>(c[i]));
    }
  }
  glGenVertexArrays(1, &b.vao);
  glGenBuffers(1, &b.vbo);
  glBindVertexArray(b.vao);
  glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer.size() * sizeof(float)), buffer.data(),
               GL_STATIC_DRAW);
  // The stride is 36 bytes, with position at byte 0, normal at 12 and colour at 24.
  for (GLuint a = 0; a < 3; ++a) {
    glVertexAttribPointer(a, 3, GL_FLOAT, GL_FALSE, 9 * sizeof(float),
                          reinterpret_cast<void*>(static_cast<std::uintptr_t>(3 * a * sizeof(float))));
    glEnableVertexAttribArray(a);
  }
  glBindVertexArray(0);
  b.vertices = static_cast<GLsizei>(buffer.size() / 9);
  return b;
}

// Resetting the struct clears the names, so a second call does nothing. The context that made the
// buffers must still be current.
void Free(SlotBuffers& b) {
  if (b.vao) glDeleteVertexArrays(1, &b.vao);
  if (b.vbo) glDeleteBuffers(1, &b.vbo);
  b = SlotBuffers();
}

}  // namespace

// The colours are left as they were; a new face count needs a matching SetColours call.
void MeshSlot::SetMesh(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces) {
  V = vertices;
  F = faces;
  ++revision;
}

void MeshSlot::SetColours(const Eigen::MatrixXd& faceColours) {
  colours = faceColours;
  ++revision;
}

void MeshSlot::Clear() {
  V.resize(0, 3);
  F.resize(0, 3);
  colours.resize(0, 3);
  ++revision;
}

Viewer::Viewer() { Append(); }

// Ids count up and are not reused after Erase, so a new slot cannot be taken for an erased one
// whose buffers are still on the GPU. Growing the vector may move the slots: references from
// Selected() do not survive this call.
std::size_t Viewer::Append() {
  data.emplace_back();
  data.back().id = nextId_++;
  selected = data.size() - 1;
  return selected;
}

bool Viewer::Erase(std::size_t index) {
  if (index >= data.size() || data.size() == 1) return false;
  data.erase(data.begin() + static_cast<std::ptrdiff_t>(index));
  selected = data.size() - 1;
  return true;
}

// The view also holds the model's rotation and scale, so this takes normals from model space
// straight to eye space; their length changes with the zoom, which is why the shader normalises
// them.
Eigen::Matrix4f Viewer::NormalMatrix() const { return view.inverse().transpose(); }

// An x range of 0 to 10, if it is the largest, gives a translation of -5 and a zoom of 0.2, so the
// mesh spans -1 to 1. A mesh without vertices leaves the camera alone, and one with no extent gets
// zoom 1 instead of a division by zero.
void Viewer::AlignCamera(const Eigen::MatrixXd& V) {
  if (V.rows() == 0) return;
  const Eigen::RowVector3d lo = V.colwise().minCoeff(), hi = V.colwise().maxCoeff();
  const double extent = (hi - lo).maxCoeff();
  camera.baseTranslation = (-(lo + hi) / 2).transpose().cast<float>();
  camera.baseZoom = extent > 0.0 ? static_cast<float>(2.0 / extent) : 1.f;
}

void Viewer::UpdateMatrices() {
  // The calls multiply on the right, so a vertex is first translated to the origin, then scaled,
  // then rotated. Another order would make the mesh orbit about a point other than its centre.
  Eigen::Affine3f model = Eigen::Affine3f::Identity();
  model.rotate(camera.rotation);
  model.scale(camera.zoom * camera.baseZoom);
  model.translate(camera.baseTranslation);
  view = LookAt(camera.eye, camera.centre, camera.up) * model.matrix();
  // A window with no area, such as a minimised one, counts as one pixel, so the aspect ratio stays
  // finite.
  const float width = viewport[2] > 0 ? viewport[2] : 1.f, height = viewport[3] > 0 ? viewport[3] : 1.f;
  // Dividing by 360 instead of 180 gives half the angle in radians: 45 degrees becomes 22.5, whose
  // tangent 0.414 times a near plane of 1 is the half height.
  const float fH = std::tan(camera.viewAngle / 360.f * static_cast<float>(M_PI)) * camera.nearPlane;
  const float fW = fH * width / height;
  projection = Frustum(-fW, fW, -fH, fH, camera.nearPlane, camera.farPlane);
}

// Undoes projection and view at two depths of the same window point. The direction is not
// normalised: it reaches from the near plane to the far plane, so origin + t * direction stays
// inside the view volume for t from 0 to 1.
void Viewer::Unproject(double x, double y, Eigen::Vector3d& origin, Eigen::Vector3d& direction) const {
  const Eigen::Matrix4d inverse = (projection.cast<double>() * view.cast<double>()).inverse();
  auto at = [&](double depth) {
    Eigen::Vector4d ndc((x - viewport[0]) / viewport[2] * 2.0 - 1.0, (y - viewport[1]) / viewport[3] * 2.0 - 1.0,
                        depth * 2.0 - 1.0, 1.0);
    const Eigen::Vector4d p = inverse * ndc;
    return Eigen::Vector3d(p.head<3>() / p[3]);
  };
  origin = at(0.0);
  direction = at(1.0) - origin;
}

void Viewer::MouseRay(Eigen::Vector3d& origin, Eigen::Vector3d& direction) const {
  // The cursor's y runs down and Unproject's runs up, hence the flip.
  Unproject(mouseX, viewport[3] - mouseY, origin, direction);
}

void Viewer::OnMouseButton(int button, int action, int modifier) {
  if (action == GLFW_PRESS) {
    // Camera changes since the last frame are not yet in the matrices, and the handler may cast a
    // ray with them.
    UpdateMatrices();
    if (mouseDown && mouseDown(*this, button, modifier)) return;
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
      rotating_ = true;
      downX_ = mouseX;
      downY_ = mouseY;
      downRotation_ = camera.rotation;
    }
  } else if (action == GLFW_RELEASE) {
    rotating_ = false;
  }
}

void Viewer::OnCursor(double x, double y) {
  mouseX = x;
  mouseY = y;
  // The rotation is rebuilt from the state at the press, not added up per event, so rounding does
  // not accumulate and returning the cursor restores the view. A drag of 100 pixels turns by 1
  // radian.
  if (!rotating_) return;
  // Orbit: horizontal drag turns about the up axis, vertical about the view's x axis.
  const float yaw = static_cast<float>((x - downX_) * 0.01), pitch = static_cast<float>((y - downY_) * 0.01);
  camera.rotation = (Eigen::AngleAxisf(pitch, Eigen::Vector3f::UnitX()) *
                     Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitY()) * downRotation_)
                        .normalized();
}

// Only the sign of dy counts: each event scales by 1.1 or its inverse, so one step up and one down
// cancel out within the limits.
void Viewer::OnScroll(double dy) {
  const float factor = dy > 0 ? 1.1f : (dy < 0 ? 1.f / 1.1f : 1.f);
  camera.zoom = std::max(1e-3f, std::min(1e3f, camera.zoom * factor));
}

// Held keys repeat the call. The handler's result is not used, since no key handling of the
// viewer's own follows.
void Viewer::OnKey(int key, int action, int modifier) {
  if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
  UpdateMatrices();
  if (keyDown) keyDown(*this, key, modifier);
}

bool Viewer::Launch(const std::string& title, int width, int height) {
  core::GlWindow window;
  if (!window.Open(width, height, title, "desk_viewer::Viewer::Launch")) return false;
  GLFWwindow* handle = window.Handle();
  glfwSetWindowUserPointer(handle, this);
  glfwSetMouseButtonCallback(handle, [](GLFWwindow* w, int button, int action, int mods) {
    From(w)->OnMouseButton(button, action, mods);
  });
  glfwSetCursorPosCallback(handle, [](GLFWwindow* w, double x, double y) {
    // Framebuffer pixels, so that the cursor and the viewport agree on scaled screens.
    int fw = 0, fh = 0, ww = 0, wh = 0;
    glfwGetFramebufferSize(w, &fw, &fh);
    glfwGetWindowSize(w, &ww, &wh);
    // With a 1280-wide window on a 2560-wide framebuffer, x = 640 becomes 1280. A zero window size
    // skips the division.
    From(w)->OnCursor(ww > 0 ? x * fw / ww : x, wh > 0 ? y * fh / wh : y);
  });
  glfwSetScrollCallback(handle, [](GLFWwindow* w, double, double dy) { From(w)->OnScroll(dy); });
  glfwSetKeyCallback(handle, [](GLFWwindow* w, int key, int, int action, int mods) {
    From(w)->OnKey(key, action, mods);
  });

  Shader shader;
  if (shader.Construct(kVertexSource, kFragmentSource) != Shader::kOk) {
    window.Close();
    return false;
  }
  // Framing happens once per viewer, so a later Launch keeps the camera the user left.
  if (!aligned_ && !data.empty()) {
    AlignCamera(data[0].V);
    aligned_ = true;
  }
  struct Uploaded {
    SlotBuffers buffers;
    unsigned long revision = 0;
  };
  // Local to this call because the buffers belong to this window's context; another Launch uploads
  // everything again.
  std::map<unsigned long, Uploaded> uploaded;  // by slot id
  glEnable(GL_DEPTH_TEST);
  while (!glfwWindowShouldClose(handle)) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(handle, &fw, &fh);
    viewport = Eigen::Vector4f(0.f, 0.f, static_cast<float>(fw), static_cast<float>(fh));
    UpdateMatrices();
    glViewport(0, 0, fw, fh);
    glClearColor(0.3f, 0.3f, 0.5f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    shader.Use();
    shader.SetMat4("view", view.data());
    shader.SetMat4("projection", projection.data());
    const Eigen::Matrix4f normalMatrix = NormalMatrix();
    shader.SetMat4("normalMatrix", normalMatrix.data());
    // Slots are uploaded when they are new or changed; buffers of slots
    // that are gone are freed.
    for (auto it = uploaded.begin(); it != uploaded.end();) {
      bool alive = false;
      for (const MeshSlot& slot : data) alive = alive || slot.id == it->first;
      if (alive) {
        ++it;
      } else {
        Free(it->second.buffers);
        it = uploaded.erase(it);
      }
    }
    for (const MeshSlot& slot : data) {
      Uploaded& entry = uploaded[slot.id];
      // A slot without faces keeps vao at 0 and comes through here every frame, which costs little
      // as Upload returns at once.
      if (entry.buffers.vao == 0 || entry.revision != slot.revision) {
        Free(entry.buffers);
        entry.buffers = Upload(slot);
        entry.revision = slot.revision;
      }
      if (!slot.visible) continue;
      const SlotBuffers& buffers = entry.buffers;
      if (buffers.vertices > 0) {
        glBindVertexArray(buffers.vao);
        shader.SetFloat("lineMode", 0.f);
        // Pushes the filled faces slightly back in depth, so that the edges drawn afterwards at
        // the same positions pass the depth test.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.f, 1.f);
        glDrawArrays(GL_TRIANGLES, 0, buffers.vertices);
        glDisable(GL_POLYGON_OFFSET_FILL);
        if (slot.showLines) {
          shader.SetFloat("lineMode", 1.f);
          glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
          glDrawArrays(GL_TRIANGLES, 0, buffers.vertices);
          glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        }
        glBindVertexArray(0);
      }
    }
    glfwSwapBuffers(handle);
    glfwPollEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Must come before the window closes, while its context still exists.
  for (auto& entry : uploaded) Free(entry.second.buffers);
  shader.Release();
  window.Close();
  return true;
}

}  // namespace desk_viewer
