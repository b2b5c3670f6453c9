#include "tools/split/ops/hidden_window_pool.h"

#include <epoxy/gl.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/logger.h"
#include "render/headless_gl.h"
#include "render/shader.h"
#include "render/view_math.h"

namespace split_ops {

namespace {

constexpr int kPoolSize = 16;
constexpr int kImageSide = 1440;
constexpr int kBorrowAttempts = 6;
constexpr auto kRetryPause = std::chrono::milliseconds(200);

core::Logger& Log() { return core::Singleton<core::Logger>::Instance(); }

// Process-wide and never shrunk: the contexts live until the process ends.
// The two locks are never held together.
struct Pool {
  struct Entry {
    void* context;
    bool busy;
  };
  std::mutex creationLock;  // context creation and the entry-point check
  std::mutex poolLock;      // the busy flags
  bool initialised = false;
  std::vector<Entry> entries;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// False when no display can be opened; the pool then stays uninitialised so
// that a later call tries again. Contexts that cannot be made are skipped.
bool EnsurePool(Pool& pool) {
  if (pool.initialised) return true;
  if (!core::headless_gl::Display()) return false;
  for (int k = 0; k < kPoolSize; ++k) {
    if (void* context = core::headless_gl::CreateContext(3, 3)) pool.entries.push_back({context, false});
  }
  pool.initialised = true;
  return true;
}

void* Borrow(Pool& pool) {
  for (int attempt = 0; attempt < kBorrowAttempts; ++attempt) {
    {
      std::lock_guard<std::mutex> guard(pool.poolLock);
      for (auto& entry : pool.entries) {
        if (!entry.busy) {
          entry.busy = true;
          return entry.context;
        }
      }
    }
    std::this_thread::sleep_for(kRetryPause);
    Log().Log("waiting for a idle window");
  }
  return nullptr;
}

void GiveBack(Pool& pool, void* context) {
  std::lock_guard<std::mutex> guard(pool.poolLock);
  for (auto& entry : pool.entries) {
    if (entry.context == context) {
      entry.busy = false;
      Log().Log("release a window");
      break;
    }
  }
}

const char* const kVertexSource =
    "#version 330 core\n"
    "layout (location = 0) in vec3 position;\n"
    "uniform mat4 view;\n"
    "uniform mat4 projection;\n"
    "void main() { gl_Position = projection * view * vec4(position, 1.0); }\n";
const char* const kFragmentSource =
    "#version 330 core\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(1.0); }\n";

// Draws the triangles opaque white on black into a width × height target of
// the current context and counts the pixels whose red byte is not 0.
// `positions` are relative to the box centre; `depth` is the box's Z extent.
std::uint64_t CountCoveredPixels(const std::vector<float>& positions,
                                 const std::vector<std::uint32_t>& indices, double dx, double dy,
                                 double depth, int width, int height) {
  GLuint framebuffer = 0, texture = 0, renderbuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, width, height);
  glEnable(GL_DEPTH_TEST);
  glClearColor(0.f, 0.f, 0.f, 0.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // Eye five units above the top of the box, looking down -Z with +Y up, so
  // image x runs along +X and image y along +Y. The depth range reaches from
  // 4 units above the box to 5 units below it.
  const float eye[3] = {0.f, 0.f, static_cast<float>(depth / 2 + 5)};
  const float centre[3] = {0.f, 0.f, 0.f};
  const float up[3] = {0.f, 1.f, 0.f};
  const core::view_math::Mat4f view = core::view_math::LookAt(eye, centre, up);
  const float halfX = static_cast<float>(dx / 2), halfY = static_cast<float>(dy / 2);
  const core::view_math::Mat4f projection =
      core::view_math::Ortho(-halfX, halfX, -halfY, halfY, 1.f, static_cast<float>(depth + 10));

  Shader shader;
  std::uint64_t count = 0;
  if (shader.Construct(kVertexSource, kFragmentSource) == Shader::kOk) {
    GLuint vao = 0, buffers[2] = {0, 0};
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)),
                 positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)),
                 indices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    shader.Use();
    shader.SetMat4("view", view.m);
    shader.SetMat4("projection", projection.m);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);

    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    for (std::size_t i = 0; i < pixels.size(); i += 4) count += pixels[i] != 0;

    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(2, buffers);
    shader.Release();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteTextures(1, &texture);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  return count;
}

}  // namespace

double HiddenWindowPool(ModelConvert::SurfaceMesh& mesh, const CGAL::Bbox_3& box) {
  const double dx = box.xmax() - box.xmin();
  const double dy = box.ymax() - box.ymin();
  if (!(dx > 1e-5) || !(dy > 1e-5)) return 0.0;
  int width = kImageSide, height = kImageSide;
  if (dx > dy) {
    height = static_cast<int>(kImageSide * dy / dx);
  } else {
    width = static_cast<int>(kImageSide * dx / dy);
  }

  // Positions relative to the box centre keep single precision where the
  // model sits far from the origin; the camera looks at the centre anyway.
  const double cx = (box.xmin() + box.xmax()) / 2, cy = (box.ymin() + box.ymax()) / 2,
               cz = (box.zmin() + box.zmax()) / 2;
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  positions.reserve(3 * mesh.number_of_vertices());
  indices.reserve(3 * mesh.number_of_faces());
  std::vector<std::uint32_t> row(mesh.num_vertices(), 0);
  std::uint32_t next = 0;
  for (auto v : mesh.vertices()) {
    const auto& p = mesh.point(v);
    positions.push_back(static_cast<float>(p.x() - cx));
    positions.push_back(static_cast<float>(p.y() - cy));
    positions.push_back(static_cast<float>(p.z() - cz));
    row[v] = next++;
  }
  for (auto f : mesh.faces()) {
    const auto h = mesh.halfedge(f);
    indices.push_back(row[mesh.target(h)]);
    indices.push_back(row[mesh.target(mesh.next(h))]);
    indices.push_back(row[mesh.target(mesh.next(mesh.next(h)))]);
  }
  mesh.clear();
  mesh.collect_garbage();
  std::vector<std::uint32_t>().swap(row);

  Pool& pool = ThePool();
  {
    std::lock_guard<std::mutex> guard(pool.creationLock);
    if (!EnsurePool(pool)) return 0.0;
  }
  const double px = dx / width, py = dy / height;

  void* context = Borrow(pool);
  if (!context) return 0.0;
  const core::headless_gl::Binding previous = core::headless_gl::CurrentBinding();
  bool loaded;
  {
    std::lock_guard<std::mutex> guard(pool.creationLock);
    // libepoxy resolves entry points on first use; a context that cannot be
    // made current or reports less than 3.3 cannot run the render.
    loaded = core::headless_gl::MakeCurrent(context) && epoxy_gl_version() >= 33;
    if (!loaded) Log().Log("Failed to load OpenGL and its extensions");
  }
  std::uint64_t count = 0;
  if (loaded && width > 0 && height > 0) {
    count = CountCoveredPixels(positions, indices, dx, dy, box.zmax() - box.zmin(), width, height);
  }
  core::headless_gl::Restore(previous);
  GiveBack(pool, context);
  if (!loaded) return -1.0;
  // An image without a row or column has no pixel to count.
  if (width <= 0 || height <= 0) return 0.0;
  return py * (px * static_cast<double>(count));
}

}  // namespace split_ops
