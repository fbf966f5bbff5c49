/*
 * Runs shader programs on an offscreen OpenGL 3.3 core context, which the constructor makes
 * current and the GL calls here rely on. Build turns a setup into a linked program, Texture and
 * FloatTexture upload input pictures, and Draw renders a grid into a temporary float target and
 * hands the pixels back. Programs and textures belong to the runner and live until its destructor,
 * while what Draw creates for itself is deleted before it returns. Callers check Ok() first, since
 * the methods use gl_ without testing it.
 */
#include "gl_program_runner.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qelrender::testing {

GlProgramRunner::GlProgramRunner() {
  QSurfaceFormat format;
  format.setMajorVersion(3);
  format.setMinorVersion(3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  surface_ = std::make_unique<QOffscreenSurface>();
  surface_->setFormat(format);
  // The surface has to exist before makeCurrent below can bind the context to it.
  surface_->create();
  context_ = std::make_unique<QOpenGLContext>();
  context_->setFormat(format);
  if (!context_->create() || !context_->makeCurrent(surface_.get())) {
    ADD_FAILURE() << "no OpenGL context";
    // gl_ is still null here, so Ok() is false and the destructor makes no GL call.
    return;
  }
  gl_ = context_->versionFunctions<QOpenGLFunctions_3_3_Core>();
  if (gl_ == nullptr || !gl_->initializeOpenGLFunctions()) {
    ADD_FAILURE() << "no OpenGL 3.3 core functions";
    gl_ = nullptr;
  }
}

GlProgramRunner::~GlProgramRunner() {
  if (gl_ == nullptr) return;
  // The deletes need the context current, so they come before doneCurrent. The members die
  // afterwards in reverse order, the context before its surface.
  for (uint32_t t : textures_) gl_->glDeleteTextures(1, &t);
  for (uint32_t p : programs_) gl_->glDeleteProgram(p);
  context_->doneCurrent();
}

namespace {

// Returns 0 on failure and appends to `log` instead of overwriting it, so the messages of both
// stages can stand side by side.
uint32_t CompileStage(QOpenGLFunctions_3_3_Core* gl, GLenum stage, const std::string& source,
                      std::string* log) {
  uint32_t shader = gl->glCreateShader(stage);
  const char* text = source.c_str();
  gl->glShaderSource(shader, 1, &text, nullptr);
  gl->glCompileShader(shader);
  GLint ok = 0;
  gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[4096] = {};
    gl->glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
    *log += std::string(stage == GL_VERTEX_SHADER ? "vertex: " : "fragment: ") + buffer;
    gl->glDeleteShader(shader);
    return 0;
  }
  return shader;
}

std::string Rewrite(std::string text, const std::vector<std::pair<std::string, std::string>>& r) {
  for (const auto& [from, to] : r) {
    // The search goes on behind the inserted text, so a replacement that contains its own pattern
    // still ends: "a" to "aa" in "ba" gives "baa" and resumes at 3. Pairs run in order, and a
    // later pair also sees what an earlier one wrote.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  return text;
}

}  // namespace

uint32_t GlProgramRunner::Build(const qelengine::ShaderSetup& setup, std::string* log,
                                const std::vector<std::pair<std::string, std::string>>& replace) {
  log->clear();
  uint32_t vs =
      CompileStage(gl_, GL_VERTEX_SHADER, Rewrite(setup.VertexSource(1).CStr(), replace), log);
  uint32_t fs =
      CompileStage(gl_, GL_FRAGMENT_SHADER, Rewrite(setup.FragmentSource(1).CStr(), replace), log);
  // Both stages are compiled before this check, so one call reports the errors of both.
  if (vs == 0 || fs == 0) return 0;
  uint32_t program = gl_->glCreateProgram();
  gl_->glAttachShader(program, vs);
  gl_->glAttachShader(program, fs);
  gl_->glLinkProgram(program);
  // An attached shader is only marked for deletion here and goes away together with the program.
  gl_->glDeleteShader(vs);
  gl_->glDeleteShader(fs);
  GLint ok = 0;
  gl_->glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buffer[4096] = {};
    gl_->glGetProgramInfoLog(program, sizeof(buffer), nullptr, buffer);
    *log += std::string("link: ") + buffer;
    gl_->glDeleteProgram(program);
    return 0;
  }
  programs_.push_back(program);
  return program;
}

// `channels` indexes the format tables, whose entry 0 is a filler. Rectangle textures do not
// accept GL_REPEAT, so `repeat` must stay false with `rectangle`.
GlTexture GlProgramRunner::Texture(int width, int height, int channels,
                                   const std::vector<uint8_t>& bytes, bool linear, bool repeat,
                                   bool rectangle) {
  static const GLenum kFormats[] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
  static const GLenum kInternal[] = {0, GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
  GlTexture t;
  t.target = rectangle ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
  gl_->glGenTextures(1, &t.id);
  textures_.push_back(t.id);
  gl_->glBindTexture(t.target, t.id);
  // Rows are tightly packed. With the default alignment of 4, a one-channel row 3 pixels wide
  // would be read as 4 bytes and the picture would shear.
  gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_->glTexImage2D(t.target, 0, kInternal[channels], width, height, 0, kFormats[channels],
                    GL_UNSIGNED_BYTE, bytes.data());
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  const GLint wrap = repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  // Only level 0 is uploaded, and the default minifying filter of a 2D texture wants mipmaps,
  // which would leave the texture incomplete.
  gl_->glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, filter);
  gl_->glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, filter);
  gl_->glTexParameteri(t.target, GL_TEXTURE_WRAP_S, wrap);
  gl_->glTexParameteri(t.target, GL_TEXTURE_WRAP_T, wrap);
  return t;
}

GlTexture GlProgramRunner::FloatTexture(int width, int height, int channels,
                                        const std::vector<float>& values, bool linear) {
  static const GLenum kFormats[] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
  static const GLenum kInternal[] = {0, GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
  GlTexture t;
  t.target = GL_TEXTURE_2D;
  gl_->glGenTextures(1, &t.id);
  textures_.push_back(t.id);
  gl_->glBindTexture(t.target, t.id);
  // Float pixels are multiples of 4 bytes, so the default unpack alignment adds no padding here.
  gl_->glTexImage2D(t.target, 0, kInternal[channels], width, height, 0, kFormats[channels],
                    GL_FLOAT, values.data());
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  gl_->glTexParameteri(t.target, GL_TEXTURE_MIN_FILTER, filter);
  gl_->glTexParameteri(t.target, GL_TEXTURE_MAG_FILTER, filter);
  gl_->glTexParameteri(t.target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_->glTexParameteri(t.target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

GlPicture GlProgramRunner::Draw(uint32_t program, const qelengine::ShaderSetup& setup, int width,
                                int height, const std::map<std::string, std::vector<float>>& blocks,
                                const std::map<std::string, GlTexture>& textures, float texScaleX,
                                float texScaleY, int cells) {
  GlPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgba.assign(static_cast<size_t>(width) * height * 4, 0.0f);

  GLuint colour = 0, framebuffer = 0, vao = 0, buffer = 0;
  gl_->glGenTextures(1, &colour);
  gl_->glBindTexture(GL_TEXTURE_2D, colour);
  // A 32-bit float target keeps results outside 0..1 and does not round them to 8 bits.
  gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
  gl_->glGenFramebuffers(1, &framebuffer);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
  EXPECT_EQ(gl_->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  gl_->glViewport(0, 0, width, height);
  gl_->glDisable(GL_DEPTH_TEST);
  gl_->glDisable(GL_BLEND);
  gl_->glClearColor(0, 0, 0, 0);
  gl_->glClear(GL_COLOR_BUFFER_BIT);

  gl_->glUseProgram(program);
  for (const auto& [name, values] : blocks) {
    GLint location = gl_->glGetUniformLocation(program, name.c_str());
    EXPECT_GE(location, 0) << name;
    // The count is in vec4s: the 16 floats of Identity4() make 4.
    gl_->glUniform4fv(location, static_cast<GLsizei>(values.size() / 4), values.data());
  }
  int unit = 0;
  for (int i = 0; i < setup.NumTextures(); ++i) {
    const std::string name = setup.TextureName(i).AsString().CStr();
    GLint location = gl_->glGetUniformLocation(program, name.c_str());
    // A sampler the linker dropped takes no unit, so units stay dense: if only samplers 0 and 2
    // are live, they get units 0 and 1.
    if (location < 0) continue;
    gl_->glUniform1i(location, unit);
    auto found = textures.find(name);
    gl_->glActiveTexture(GL_TEXTURE0 + unit);
    if (found != textures.end()) gl_->glBindTexture(found->second.target, found->second.id);
    ++unit;
  }
  // Texture uploads and the next Draw bind to the active unit, so it goes back to 0.
  gl_->glActiveTexture(GL_TEXTURE0);

  // position (x, y, 0, 1) at location 0, texcoord0 at 2; a three-component position reads the
  // first three.
  std::vector<float> grid;
  auto corner = [&](int i, int j) {
    // With 2 cells, corner (1, 0) gives s = 0.5 and t = 0, hence position (0, -1) and texture
    // coordinate (0.5 * texScaleX, 0).
    const float s = float(i) / cells, t = float(j) / cells;
    grid.insert(grid.end(), {2 * s - 1, 2 * t - 1, 0, 1, s * texScaleX, t * texScaleY});
  };
  // Each cell is two triangles of 6 vertices in total, so 2 cells a side give 24. More cells
  // evaluate the vertex stage at more points of the same picture.
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      corner(i, j), corner(i + 1, j), corner(i, j + 1);
      corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1);
    }
  }
  gl_->glGenVertexArrays(1, &vao);
  // The core profile needs a bound vertex array before attributes can be set or anything drawn.
  gl_->glBindVertexArray(vao);
  gl_->glGenBuffers(1, &buffer);
  gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl_->glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(grid.size() * sizeof(float)),
                    grid.data(), GL_STATIC_DRAW);
  // A position of 12 bytes gives 3 components. The stride below stays at 6 floats, so the unread w
  // is skipped.
  const int components =
      qelengine::VertexFormat::ByteSize(setup.InputLayout().ComponentAt(0).Format) / 4;
  gl_->glEnableVertexAttribArray(0);
  gl_->glVertexAttribPointer(0, components, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
  gl_->glEnableVertexAttribArray(2);
  gl_->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                             reinterpret_cast<void*>(4 * sizeof(float)));
  gl_->glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(grid.size() / 6));
  gl_->glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, picture.rgba.data());
  // GL errors stay pending until read, so one left by an earlier Build or Texture call shows up
  // here too.
  EXPECT_EQ(gl_->glGetError(), GLenum(GL_NO_ERROR));

  gl_->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_->glDeleteBuffers(1, &buffer);
  gl_->glDeleteVertexArrays(1, &vao);
  gl_->glDeleteFramebuffers(1, &framebuffer);
  gl_->glDeleteTextures(1, &colour);
  return picture;
}

std::vector<float> Identity4() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Keeps the order of the parts. For a block given to Draw the total should be a multiple of 4: two
// identities give 32 floats, or 8 vec4s.
std::vector<float> Concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace qelrender::testing
