// Builds program setups straight through OpenGL and draws them over a full-target quad into a
// float framebuffer, so that programs can be checked on their own, apart from any render object.
#pragma once

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gfx/shader_setup.h"

namespace qelrender::testing {

struct GlTexture {
  uint32_t id = 0;
  uint32_t target = 0;
};

// Per-pixel RGBA floats, row 0 at the bottom (GL order).
struct GlPicture {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;
  const float* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

class GlProgramRunner {
 public:
  // Fails the current test when no OpenGL 3.3 core context can be made.
  GlProgramRunner();
  ~GlProgramRunner();
  bool Ok() const { return gl_ != nullptr; }
  QOpenGLFunctions_3_3_Core* Gl() { return gl_; }

  // Compiles and links language slot 1 of `setup`, binding attributes by the layout's names; 0 with
  // `log` set on failure. `replace` rewrites source text first (pairs of from, to).
  uint32_t Build(const qelengine::ShaderSetup& setup, std::string* log,
                 const std::vector<std::pair<std::string, std::string>>& replace = {});

  // Textures: `channels` 1, 2 or 4 of 8-bit (bytes) or float data, linear or nearest filtering,
  // clamped to the edge unless `repeat`.
  GlTexture Texture(int width, int height, int channels, const std::vector<uint8_t>& bytes,
                    bool linear = true, bool repeat = false, bool rectangle = false);
  GlTexture FloatTexture(int width, int height, int channels, const std::vector<float>& values,
                         bool linear = true);

  // Draws `program` (built from `setup`) over the whole target with the quad positions (-1..1, 0,
  // 1) and texture coordinates 0..1 (or `texScale` times that). Blocks are given by type name as
  // vec4 lists; textures by sampler name. Found samplers get units in declaration order, as the
  // engine gives them.
  GlPicture Draw(uint32_t program, const qelengine::ShaderSetup& setup, int width, int height,
                 const std::map<std::string, std::vector<float>>& blocks,
                 const std::map<std::string, GlTexture>& textures, float texScaleX = 1.0f,
                 float texScaleY = 1.0f, int cells = 1);

 private:
  std::unique_ptr<QOffscreenSurface> surface_;
  std::unique_ptr<QOpenGLContext> context_;
  QOpenGLFunctions_3_3_Core* gl_ = nullptr;
  std::vector<uint32_t> textures_;
  std::vector<uint32_t> programs_;
};

// Column-major 4x4 identity as 16 floats.
std::vector<float> Identity4();

// Concatenates vec4 lists.
std::vector<float> Concat(std::initializer_list<std::vector<float>> parts);

}  // namespace qelrender::testing
