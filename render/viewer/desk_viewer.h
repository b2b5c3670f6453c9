// A small interactive 3D viewer for the developer entries that let a person
// pick places on a part by hand: mesh slots drawn with per-face colours, a
// perspective camera that frames the first mesh, orbit with the left mouse
// button and zoom with the wheel, and two handlers (mouse down, key down) that
// can take an event before the viewer's own handling.
//
// Everything runs on the thread that calls Launch: the handlers are called
// from its event loop, one event at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace desk_viewer {

// One mesh slot: a triangle mesh, one colour per face (rows of RGB in [0, 1];
// a single row colours every face) and whether its triangle edges are drawn.
// Change the mesh and colours through the setters: the window re-uploads a
// slot only when its revision changed.
struct MeshSlot {
  Eigen::MatrixXd V;
  Eigen::MatrixXi F;
  Eigen::MatrixXd colours;
  bool showLines = true;
  bool visible = true;
  unsigned long id = 0;        // unique per viewer, kept while the slot lives
  unsigned long revision = 0;  // bumped by every setter

  void SetMesh(const Eigen::MatrixXd& vertices, const Eigen::MatrixXi& faces);
  void SetColours(const Eigen::MatrixXd& faceColours);
  void Clear();
};

struct Camera {
  Eigen::Vector3f up{0.f, 1.f, 0.f};
  Eigen::Vector3f eye{0.f, 0.f, 5.f};
  Eigen::Vector3f centre{0.f, 0.f, 0.f};
  float viewAngle = 45.f;  // degrees, vertical
  float nearPlane = 1.f;
  float farPlane = 100.f;
  float zoom = 1.f;                                      // wheel zoom
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();  // orbit
  // Fits the first mesh into the view: it is moved to the origin and scaled
  // so that its largest extent spans two units.
  float baseZoom = 1.f;
  Eigen::Vector3f baseTranslation = Eigen::Vector3f::Zero();
};

class Viewer {
 public:
  using MouseHandler = std::function<bool(Viewer&, int button, int modifier)>;
  using KeyHandler = std::function<bool(Viewer&, int key, int modifier)>;

  // The viewer starts with one empty mesh slot, selected.
  Viewer();

  std::vector<MeshSlot> data;
  std::size_t selected = 0;
  Camera camera;

  // Appends an empty slot and selects it; its index.
  std::size_t Append();
  // Removes a slot (never the last one left); the selection moves to the last
  // slot. False when the index is out of range or only one slot is left.
  bool Erase(std::size_t index);
  MeshSlot& Selected() { return data[selected]; }

  // Called on a mouse button press before the viewer's own handling, which
  // runs only when the handler returns false. Key codes are GLFW's (letters
  // upper case, '=' 61, '-' 45).
  MouseHandler mouseDown;
  KeyHandler keyDown;

  // Opens a window (title, size in screen pixels) and runs until it is closed.
  // False, with a line in the core log, when no window can be opened (no
  // display); the handlers are then never called.
  bool Launch(const std::string& title = "libigl viewer", int width = 1280, int height = 800);

  // The cursor in window coordinates (y down) and the current view state;
  // valid inside the handlers.
  double mouseX = 0.0, mouseY = 0.0;
  Eigen::Matrix4f view = Eigen::Matrix4f::Identity();
  Eigen::Matrix4f projection = Eigen::Matrix4f::Identity();
  Eigen::Vector4f viewport = Eigen::Vector4f::Zero();  // x, y, width, height
  // The inverse transpose of the view matrix; its third row points from the
  // scene toward the camera.
  Eigen::Matrix4f NormalMatrix() const;

  // The model-space ray under window point (x, y) (y up from the bottom): from
  // the point at depth 0 of the view volume toward the one at depth 1.
  void Unproject(double x, double y, Eigen::Vector3d& origin, Eigen::Vector3d& direction) const;
  // The ray under the cursor.
  void MouseRay(Eigen::Vector3d& origin, Eigen::Vector3d& direction) const;

  // Recomputes view and projection from the camera and the viewport.
  void UpdateMatrices();
  // Frames the given mesh (see Camera::baseZoom).
  void AlignCamera(const Eigen::MatrixXd& V);

  // Events as the window delivers them; public so that the window's
  // callbacks reach them.
  void OnMouseButton(int button, int action, int modifier);
  void OnCursor(double x, double y);
  void OnScroll(double dy);
  void OnKey(int key, int action, int modifier);

 private:
  bool rotating_ = false;
  double downX_ = 0.0, downY_ = 0.0;
  Eigen::Quaternionf downRotation_ = Eigen::Quaternionf::Identity();
  bool aligned_ = false;
  unsigned long nextId_ = 0;
};

}  // namespace desk_viewer
