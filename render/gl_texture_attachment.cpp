/*
 * Prepares a texture as a render target in one call; the bind must come first, because the storage
 * and filter calls act on whichever texture is bound.
 */
#include "render/gl_texture_attachment.h"

namespace core {

void AttachTexture2D(GLuint texture, GLenum attachment, GLint internalFormat, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, GLint filter) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, texture, 0);
}

}  // namespace core
