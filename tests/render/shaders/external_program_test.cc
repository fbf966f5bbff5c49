// External images exist only in OpenGL ES here: a surfaceless ES context builds the converter
// program that reads them.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

// From the external-image extension.
constexpr GLenum kSamplerExternal = 0x8D66;

class SurfacelessEs {
 public:
  SurfacelessEs() {
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay == nullptr) return;
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return;
    eglBindAPI(EGL_OPENGL_ES_API);
    // Without surfaces there is no config to choose.
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                     EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttribs);
    if (context_ == EGL_NO_CONTEXT) return;
    ok_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~SurfacelessEs() {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    // The display stays initialised: the driver keeps what it loaded to the end of the process,
    // and unloading it would leave the sanitizer's leak report without names to suppress.
  }
  bool Ok() const { return ok_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

GLuint Compile(GLenum stage, const char* source, std::string* log) {
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[2048] = {};
    glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
    *log += buffer;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

TEST(ExternalProgramTest, OesConverterBuildsInAnEsContextWithItsBlocksAndSampler) {
  SurfacelessEs es;
  ASSERT_TRUE(es.Ok()) << "no surfaceless OpenGL ES 3.2 context";
  const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  ASSERT_NE(extensions.find("GL_OES_EGL_image_external"), std::string::npos);

  const qelengine::ShaderSetup setup = OESToRGBProgram::Setup();
  EXPECT_EQ(setup.VertexSource(1).Length(), 0);
  std::string log;
  const GLuint vs = Compile(GL_VERTEX_SHADER, setup.VertexSource(2).CStr(), &log);
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, setup.FragmentSource(2).CStr(), &log);
  ASSERT_NE(vs, 0u) << log;
  ASSERT_NE(fs, 0u) << log;
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ASSERT_TRUE(linked);
  // Both blocks stay in the program, the colour matrix through its placeholder term.
  EXPECT_GE(glGetUniformLocation(program, "VSParam"), 0);
  EXPECT_GE(glGetUniformLocation(program, "FSParam"), 0);
  const GLint tex = glGetUniformLocation(program, "tex");
  ASSERT_GE(tex, 0);
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  bool external = false;
  for (GLint i = 0; i < count; ++i) {
    char name[64] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    if (std::strcmp(name, "tex") == 0) external = type == kSamplerExternal;
  }
  EXPECT_TRUE(external);
  ASSERT_EQ(setup.NumTextures(), 1);
  EXPECT_EQ(setup.TextureType(0), qelengine::TextureType::TextureExternal);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
}

}  // namespace
}  // namespace qelrender
