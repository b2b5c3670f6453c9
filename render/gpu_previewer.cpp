// The OpenGL form of the lit previews: every accepted entity drawn from up to
// fourteen fixed directions with two point lights, one RGBA image per view.
// Views, image sizes and lights are those of the CPU previewer.
#include <epoxy/gl.h>

#include <cfloat>
#include <string>

#include "core/base/logger.h"
#include "core/mesh/mesh_instance.h"
#include "render/cpu_previewer.h"
#include "render/gl_scope.h"
#include "render/gl_texture_attachment.h"
#include "render/rasterizer.h"
#include "render/render_mesh.h"
#include "render/shader.h"
#include "render/voxel_preview.h"

namespace core {

namespace {

Logger& Log() { return Singleton<Logger>::Instance(); }

// Lighting works on positions after the model matrix. Normals take the inverse transpose, which
// keeps them perpendicular to the surface when the model scales its axes unequally.
const char* const kMeshVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec3 aNormal;\n"
    "uniform mat4 model;\n"
    "uniform mat4 view;\n"
    "uniform mat4 projection;\n"
    "out vec3 fragPos;\n"
    "out vec3 normal;\n"
    "void main()\n"
    "{\n"
    "fragPos = vec3(model * vec4(aPos, 1.0));\n"
    "normal = mat3(transpose(inverse(model))) * aNormal;\n"
    "gl_Position = projection * view * vec4(fragPos, 1.0);\n"
    "}";
// Each instance supplies an offset in xyz and a length along z in w, while resolution sets the
// width in x and y. With resolution 0.5 and an instance of (1, 2, 3, 4), the box corner (1, 1, 1)
// lands at (1.5, 2.5, 7) before the model matrix applies.
const char* const kBoxVertex =
    "#version 330 core\n"
    "layout (location = 0) in vec3 aPos;\n"
    "layout (location = 1) in vec3 aNormal;\n"
    "layout(location = 2) in vec4 aLDNIvec;\n"
    "uniform mat4 model;\n"
    "uniform mat4 view;\n"
    "uniform mat4 projection;\n"
    "uniform float resolution;\n"
    "out vec3 fragPos;\n"
    "out vec3 normal;\n"
    "void main()\n"
    "{\n"
    "mat4 translate = mat4(1.0);\n"
    "translate[3] = vec4(aLDNIvec.xyz, 1.0);\n"
    "mat4 scale = mat4(1.0);\n"
    "scale[0][0] = resolution;\n"
    "scale[1][1] = resolution;\n"
    "scale[2][2] = aLDNIvec.w;\n"
    "mat4 finalModel = model * translate * scale;\n"
    "fragPos = vec3(finalModel * vec4(aPos, 1.0));\n"
    "normal = mat3(transpose(inverse(finalModel))) * aNormal;\n"
    "gl_Position = projection * view * vec4(fragPos, 1.0);\n"
    "}";
// Shared by both vertex shaders, so each must output fragPos and normal in the same space as
// viewPos and the lights. Each light adds a diffuse and a specular part; the ambient part is added
// once, after both.
const char* const kLitFragment =
    "#version 330 core\n"
    "uniform vec3 viewPos;\n"
    "uniform vec4 materialColor;\n"
    "uniform vec3 materialSpecular;\n"
    "uniform float shininess;\n"
    "uniform vec3 ambient;\n"
    "uniform vec3 light0Pos;\n"
    "uniform vec3 light0Color;\n"
    "uniform vec3 light1Pos;\n"
    "uniform vec3 light1Color;\n"
    "in vec3 fragPos;\n"
    "in vec3 normal;\n"
    "vec3 CalcPointLight(vec3 lightPos, vec3 lightColor, vec3 normal, vec3 fragPos, vec3 viewDir, vec3 "
    "materialColor, vec3 materialSpecular)\n"
    "{\n"
    "   vec3 lightDir = normalize(lightPos - fragPos);\n"
    "   float diff = max(dot(normal, lightDir), 0.0);\n"
    "   vec3 reflectDir = reflect(-lightDir, normal);\n"
    "   float spec = pow(max(dot(viewDir, reflectDir), 0.0), shininess);\n"
    "   vec3 diffuse = lightColor * diff * materialColor;\n"
    "   vec3 specular = lightColor * spec * materialSpecular;\n"
    "   return (diffuse + specular);\n"
    "}\n"
    "out vec4 FragColor;\n"
    "void main()\n"
    "{\n"
    "   vec3 norm = normalize(normal);\n"
    "   vec3 viewDir = normalize(viewPos - fragPos);\n"
    "   vec3 result = CalcPointLight(light0Pos, light0Color, norm, fragPos, viewDir, materialColor.rgb, "
    "materialSpecular);\n"
    "   result += CalcPointLight(light1Pos, light1Color, norm, fragPos, viewDir, materialColor.rgb, "
    "materialSpecular);\n"
    "   result += materialColor.rgb * ambient;\n"
    "   FragColor.rgb = result;\n"
    "   FragColor.a = 1.0;\n"
    "}\n";

struct Drawable {
  RenderMesh mesh;
  _Vector4<float> colour;
  float resolution = 0.0f;  // voxel column width (instanced form only)
};

}  // namespace

// Runs in three stages: turn entities into drawables and gather their bounds, derive the views
// from those bounds, then render and read back each view. The pixel size test is written as a
// negated comparison, so it refuses NaN along with zero and negative values.
bool Rasterizer::GeneratePreviewGpu(std::vector<Entity*>& entities, const std::vector<_Vector4<float>>& colours,
                                    int directions, std::vector<std::shared_ptr<Image>>& images, int maxImageSize,
                                    double pixelSize, double margin) {
  const char* tag = "Rasterizer::GeneratePreview";
  // A limit of one pixel can never be met, and every entity needs its colour.
  if (maxImageSize == 1 || !(pixelSize > 0.0) || !std::isfinite(pixelSize)) {
    Log().Log(tag, std::wstring(L"invalid pixel size or maximum image size"));
    return false;
  }
  if (colours.size() < entities.size()) {
    Log().Log(tag, std::wstring(L"fewer colours than entities"));
    return false;
  }
  // Opened before the first GL object is made. As the earliest of the objects declared here it is
  // also destroyed last, after the drawable lists and shader programs.
  GlScope scope(*this);
  std::vector<Drawable> opaque, translucent;
  BoundingBox bounds;
  for (std::size_t k = 0; k < entities.size(); ++k) {
    Entity* entity = entities[k];
    if (!entity) continue;
    Drawable d;
    // Colours pair with entities by position, so a null or skipped entity still uses up its entry.
    d.colour = colours[k];
    BoundingBox box;
    const int type = entity->GetType();
    if (type == kEntityMesh) {
      auto* mesh = static_cast<Mesh*>(entity);
      box = mesh->GetBoundingBox();
      d.mesh.Construct(*mesh, _Matrix4<double>(), true, nullptr, -DBL_MAX);
    } else if (type == kEntityMeshInstance) {
      auto* instance = static_cast<MeshInstance*>(entity);
      if (!instance->GetMesh()) continue;
      box = instance->GetBoundingBox();
      d.mesh.Construct(*instance->GetMesh(), instance->GetTransform(), true, nullptr, -DBL_MAX);
    } else if (type == kEntityVoxelObject) {
      // The type value alone does not prove that the object is a VoxelPreview, so the cast is
      // checked and any other voxel object is passed over.
      auto* voxel = dynamic_cast<VoxelPreview*>(entity);
      if (!voxel) continue;
      box = voxel->GetBoundingBox();
      if (voxel->GetMesh()) {
        // Drawn where its box says it is: under its object matrix.
        d.mesh.Construct(*voxel->GetMesh(), voxel->GetObjectMatrix(), true, nullptr, -DBL_MAX);
      } else if (voxel->HasRunBoxes()) {
        std::vector<float> instances;
        voxel->AppendRunBoxes(instances);
        d.mesh.ConstructInstancedBoxes(instances, _Matrix4<double>());
        // Only the x size is taken; the box shader uses it for both x and y, while the length
        // along z comes from each instance.
        d.resolution = static_cast<float>(voxel->GetVoxelSize().x);
      } else {
        continue;
      }
    } else {
      continue;
    }
    // Reached only by entities that will be drawn, since every skip above continues first. Skipped
    // entities therefore neither enlarge the framing nor shift the views.
    bounds.Union(box);
    (colours[k].w > 0.95f ? opaque : translucent).push_back(d);
  }
  // Every exit after this point has to call it, because the meshes in both lists are released by
  // hand.
  auto releaseAll = [&]() {
    for (auto* list : {&opaque, &translucent})
      for (Drawable& d : *list) d.mesh.Release();
  };
  // Bounds can be empty even with entities present, when all of them were null or of a kind that
  // is not drawn.
  if (entities.empty() || bounds.IsEmpty() || directions == 0) {
    releaseAll();
    Log().Log(tag, std::wstring(L"bound empty or no direction specified"));
    return false;
  }
  CpuPreviewer::Opt options;
  options.resolution = pixelSize;
  options.margin = margin;
  options.directions = directions;
  options.maxImageSize = maxImageSize;
  std::vector<PreviewView> views;
  PreviewLighting lighting;
  double finalPixel = pixelSize;
  if (!BuildPreviewViews(bounds, options, views, lighting, finalPixel, tag)) {
    releaseAll();
    return false;
  }

  Shader meshProgram, boxProgram;
  // Both programs are required even if the scene uses just one of the two drawable forms. On
  // failure the meshes built above are released along with the programs.
  if (meshProgram.Construct(kMeshVertex, kLitFragment) != Shader::kOk ||
      boxProgram.Construct(kBoxVertex, kLitFragment) != Shader::kOk) {
    meshProgram.Release();
    boxProgram.Release();
    releaseAll();
    Log().Log(tag, std::wstring(L"shader build failed"));
    return false;
  }
  GLuint fbo = 0, colour = 0, depth = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // GpuLdniPeeler::Init sets both of these the other way round, so neither can be taken for
  // granted here.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  // The background keeps alpha 0 while the shader writes 1, so alpha in the finished image tells
  // drawn pixels from empty ones.
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClearDepth(1.0);

  std::vector<std::shared_ptr<Image>> out;
  bool ok = true;
  const float lightColour[3] = {lighting.lightColor[0], lighting.lightColor[1], lighting.lightColor[2]};
  int targetW = -1, targetH = -1;
  for (const PreviewView& view : views) {
    if (view.width <= 0 || view.height <= 0) {
      // A view without area still gets an image, so position i in the result matches view i.
      out.push_back(std::make_shared<Image>(std::max(view.width, 0), std::max(view.height, 0), 4));
      continue;
    }
    Resize(view.width, view.height, false);
    // Textures are replaced only when the size changes, and the starting -1 forces the first
    // allocation. Views of 400x300, 400x300 and 300x300 allocate twice.
    if (view.width != targetW || view.height != targetH) {
      if (colour) glDeleteTextures(1, &colour);
      if (depth) glDeleteTextures(1, &depth);
      glGenTextures(1, &colour);
      AttachTexture2D(colour, GL_COLOR_ATTACHMENT0, GL_RGBA, view.width, view.height,
                      GL_RGBA, GL_UNSIGNED_BYTE, GL_NEAREST);
      glGenTextures(1, &depth);
      AttachTexture2D(depth, GL_DEPTH_ATTACHMENT, GL_DEPTH_COMPONENT, view.width, view.height,
                      GL_DEPTH_COMPONENT, GL_FLOAT, GL_LINEAR);
      targetW = view.width;
      targetH = view.height;
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        Log().Log(tag, "framebuffer incomplete");
        ok = false;
        // Leaves the loop rather than the function, so the shared cleanup below still frees the
        // framebuffer, textures, meshes and programs.
        break;
      }
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Uniforms belong to a program, and one list may mix plain meshes with instanced boxes, so
    // both programs receive the camera and lights for every view. The two lights share one colour
    // and differ only in position.
    for (Shader* program : {&meshProgram, &boxProgram}) {
      program->Use();
      program->SetMat4("view", view.view);
      program->SetMat4("projection", view.projection);
      program->SetVec3("viewPos", view.viewPos);
      program->SetFloat("shininess", lighting.shininess);
      program->SetVec3("materialSpecular", lighting.specular);
      program->SetVec3("ambient", lighting.ambient);
      program->SetVec3("light0Pos", lighting.light0Pos);
      program->SetVec3("light0Color", lightColour);
      program->SetVec3("light1Pos", lighting.light1Pos);
      program->SetVec3("light1Color", lightColour);
    }
    auto drawList = [&](const std::vector<Drawable>& list) {
      for (const Drawable& d : list) {
        Shader& program = d.mesh.IsInstanced() ? boxProgram : meshProgram;
        program.Use();
        const float c[4] = {d.colour.x, d.colour.y, d.colour.z, d.colour.w};
        program.SetVec4("materialColor", c);
        program.SetMat4("model", d.mesh.GetModelMatrix());
        // Only the box shader declares this uniform; its columns would have no width without it.
        if (d.mesh.IsInstanced()) program.SetFloat("resolution", d.resolution);
        d.mesh.Draw();
      }
    };
    // The opaque list goes first so that its depths are in place and reject fragments of the
    // second list that lie behind it.
    drawList(opaque);
    if (!translucent.empty()) {
      glEnable(GL_BLEND);
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      drawList(translucent);
      glDisable(GL_BLEND);
    }
    auto image = std::make_shared<Image>(view.width, view.height, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL delivers rows from the bottom up, so the first bytes written belong to the lowest row of
    // the view.
    glReadPixels(0, 0, view.width, view.height, GL_RGBA, GL_UNSIGNED_BYTE, image->GetData());
    out.push_back(image);
  }
  glBindVertexArray(0);
  releaseAll();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  if (colour) glDeleteTextures(1, &colour);
  if (depth) glDeleteTextures(1, &depth);
  glUseProgram(0);
  meshProgram.Release();
  boxProgram.Release();
  // The caller's list is replaced in one step and only on success; after a failed view it keeps
  // its former contents and the images rendered so far are dropped.
  if (ok) images = std::move(out);
  return ok;
}

}  // namespace core
