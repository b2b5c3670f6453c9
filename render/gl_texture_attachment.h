// Framebuffer attachments of the GPU forms.
#pragma once

#include <epoxy/gl.h>

namespace core {

// Gives the generated 2D texture `texture` storage of width x height
// (internalFormat, uploaded as format/type with no data), sets its min and
// mag filter and attaches it at `attachment` of the bound framebuffer. Leaves
// the texture bound to GL_TEXTURE_2D.
void AttachTexture2D(GLuint texture, GLenum attachment, GLint internalFormat, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, GLint filter);

}  // namespace core
