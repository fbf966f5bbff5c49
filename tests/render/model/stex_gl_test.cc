/*
 * Checks on a real GL 3.3 core context that a texture handle deletes its GL name when ownership
 * ends: a move hands the name on, and assigning over a handle deletes the one it held. The context
 * must be current and the entry points loaded before the first handle exists.
 */
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <gtest/gtest.h>

#include "render/model/stex.h"

namespace qelengine::_priv {
int loadEntryPoints();
}  // namespace qelengine::_priv

namespace qelrender {
namespace {

TEST(STexGlTest, AnOwnedTextureIsDeletedOnceWhateverTheMoves) {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  QOpenGLContext context;
  context.setFormat(format);
  ASSERT_TRUE(context.create()) << "no OpenGL context";
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  ASSERT_TRUE(context.makeCurrent(&surface));
  ASSERT_EQ(qelengine::_priv::loadEntryPoints(), 1);
  auto* gl = context.versionFunctions<QOpenGLFunctions_3_3_Core>();
  ASSERT_NE(gl, nullptr);
  gl->initializeOpenGLFunctions();

  GLuint names[2] = {0, 0};
  gl->glGenTextures(2, names);
  for (GLuint name : names) {
    gl->glBindTexture(GL_TEXTURE_2D, name);  // a name becomes a texture once bound
  }
  {
    STex first(names[0], 0, STex::kOwnedGlTexture);
    STex second(std::move(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_EQ(second.GetNativeId(), names[0]);
    STex target(names[1], 0, STex::kOwnedGlTexture);
    target = std::move(second);  // the texture it held goes first
    EXPECT_FALSE(gl->glIsTexture(names[1]));
    EXPECT_TRUE(gl->glIsTexture(names[0]));
  }
  // Leaving the scope destroyed target while the context was still current; names[0] survived both
  // moves and goes only here.
  EXPECT_FALSE(gl->glIsTexture(names[0]));
  EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  context.doneCurrent();
}

}  // namespace
}  // namespace qelrender
