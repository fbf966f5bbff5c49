// Sharing with a real OpenGL: Mesa's llvmpipe, in a context that needs no display.
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include "base/unique_fd.h"
#include "fixture.h"
#include "gpu/vulkan/feature/vulkan_feature.h"
#include "gpu/vulkan/interop/vulkan_gl_shared_texture.h"

// Takes the type from the prototype in the headers and the address from EGL, so the extension
// functions need not be linked.
#define GL_FUNCTION(name) reinterpret_cast<decltype(&name)>(eglGetProcAddress(#name))

namespace hqc {
namespace {

using Shared = VulkanGlSharedTexture;
using vulkan_feature::CheckVulkanGlShareStep1;
using vulkan_feature::CheckVulkanGlShareStep2;

constexpr int kSampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr int kStorage = VK_IMAGE_USAGE_STORAGE_BIT;

// An image made by Vulkan whose memory is exported as a file descriptor. The descriptor is also
// the key by which the library finds the texture again.
struct SharedImage {
  SharedImage(int format, int usage) {
    int exported = -1;
    EXPECT_TRUE(
        IsOk(Shared::Create(kSize.width, kSize.height, format, usage, &exported, &memory_size)));
    handle = chisel::UniqueFd(exported);
  }
  // The body runs before the members are destroyed, so the texture is released while its
  // descriptor is still open; UniqueFd closes it afterwards.
  ~SharedImage() { Shared::Release(handle.get()); }

  chisel::UniqueFd handle;
  int memory_size = 0;
};

// Makes its OpenGL context current on the thread that constructs it, and deletes the imported
// memory objects while that context is still current.
class GlContext {
 public:
  GlContext() {
    // Must precede the first EGL call, as the driver is chosen when the display is set up.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", /*overwrite=*/1);
    display_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
    if (!eglInitialize(display_, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
      throw std::runtime_error("no EGL");
    // Follows eglBindAPI, without which EGL would create an OpenGL ES context.
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
      throw std::runtime_error("no OpenGL");
  }
  ~GlContext() {
    GL_FUNCTION(glDeleteMemoryObjectsEXT)(memories_.size(), memories_.data());
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    // The display stays initialised: terminating it unloads the driver, and the leak checker would
    // then take what the driver's statics hold for leaks.
  }

  GLuint Import(const SharedImage& image) {
    // The reference stays good because nothing else is added to the vector before this function
    // returns.
    GLuint& memory = memories_.emplace_back();
    GLuint texture = 0;
    GL_FUNCTION(glCreateMemoryObjectsEXT)(1, &memory);
    // A successful import hands the descriptor over to OpenGL. It therefore gets a duplicate, and
    // the image keeps its own to close.
    GL_FUNCTION(glImportMemoryFdEXT)
    (memory, image.memory_size, GL_HANDLE_TYPE_OPAQUE_FD_EXT, dup(image.handle.get()));
    GL_FUNCTION(glCreateTextures)(GL_TEXTURE_2D, 1, &texture);
    // Size and format are fixed here, so images passed in must have been made with kSize and
    // kRgba8.
    GL_FUNCTION(glTextureStorageMem2DEXT)
    (texture, 1, GL_RGBA8, kSize.width, kSize.height, memory, 0);
    EXPECT_EQ(GL_FUNCTION(glGetError)(), GLenum{GL_NO_ERROR});
    return texture;
  }

 private:
  EGLDisplay display_;
  EGLContext context_;
  std::vector<GLuint> memories_;
};

using GlShare = Fixture;

TEST_F(GlShare, PixelsGoFromOpenGlThroughTheKernelAndBack) {
  for (const int source_usage : {kSampled, kSampled | kStorage}) {
    // Declared before the context and thus destroyed after it, so OpenGL lets go of the memory
    // first.
    const SharedImage source(Shared::kRgba8, source_usage), destination(Shared::kRgba8, kStorage);
    GlContext gl;
    const GLuint gl_source = gl.Import(source), gl_destination = gl.Import(destination);
    // The clone has no padding between its rows: OpenGL reads them as one block, and the
    // comparison at the end takes a plain run of 101 * 37 * 4 = 14948 bytes.
    const cv::Mat image = RandomImage(CV_8UC4).clone();
    cv::Mat result(kSize, CV_8UC4, cv::Scalar());
    const int bytes = kSize.area() * 4;

    GL_FUNCTION(glTextureSubImage2D)
    (gl_source, 0, 0, 0, kSize.width, kSize.height, GL_RGBA, GL_UNSIGNED_BYTE, image.data);
    // No semaphore is shared between the two APIs, so the upload must be complete before Vulkan
    // reads the memory.
    GL_FUNCTION(glFinish)();
    ASSERT_TRUE(IsOk(CheckVulkanGlShareStep1(source.handle.get(), destination.handle.get())));
    GL_FUNCTION(glGetTextureImage)
    (gl_destination, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes, result.data);

    EXPECT_EQ(MaxDifference(result, image), 0);
    EXPECT_TRUE(CheckVulkanGlShareStep2(image.data, result.data, bytes));
  }
}

TEST_F(GlShare, TextureIsFoundOnlyAsItWasMade) {
  const SharedImage grey(Shared::kR8, kSampled), colour(Shared::kRgba8, kSampled);
  const int handle = grey.handle.get();
  // A width or height of 0 matches any size. The usage need not be equal either: asking for
  // sampled and storage finds an image made for sampling.
  ASSERT_TRUE(Shared::GetTexture(handle, 0, 0, Shared::kR8, kSampled | kStorage));
  EXPECT_EQ(Shared::GetTexture(handle, 101, 37, Shared::kR8, kSampled)->Format(),
            VK_FORMAT_R8_UNORM);
  EXPECT_FALSE(Shared::GetTexture(handle, 100, 0, Shared::kR8, kSampled));
  EXPECT_FALSE(Shared::GetTexture(handle, 0, 36, Shared::kR8, kSampled));
  // The grey image does not qualify as a source. The coloured one does, but it was made without
  // storage usage and so fails as the destination.
  EXPECT_THAT(CheckVulkanGlShareStep1(handle, handle), IsStatus(kVulkanError, "!src_tex"));
  EXPECT_THAT(CheckVulkanGlShareStep1(colour.handle.get(), colour.handle.get()),
              IsStatus(kVulkanError, "!dst_tex"));
  // The destructor of grey releases the same handle again, so a repeated release has to be
  // tolerated.
  Shared::Release(handle);
  EXPECT_FALSE(Shared::GetTexture(handle, 0, 0, Shared::kR8, kSampled));

  int untouched = -1;
  EXPECT_THAT(Shared::Create(8, 8, 3, kSampled, &untouched, &untouched),
              IsStatus(kInvalidParam, "VK_FORMAT_UNDEFINED == vk_fmt"));
  EXPECT_EQ(untouched, -1);
}

TEST_F(GlShare, WhatNoKernelCanUseIsRefused) {
  constexpr int kTransfers = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // An image must be sampled or storage, and transfer bits may accompany that. Any other bit
  // spoils the request, even next to a valid one; -1 sets them all.
  const struct {
    int usage;
    bool taken;
  } cases[] = {
      {kSampled, true},
      {kStorage | kTransfers, true},
      {0, false},
      {kTransfers, false},
      {kSampled | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, false},
      {kSampled | 1 << 30, false},
      {-1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    int handle = -1, memory_size = -1;
    const Status status = Shared::Create(8, 8, Shared::kR8, c.usage, &handle, &memory_size);
    if (c.taken) {
      EXPECT_TRUE(IsOk(status));
      EXPECT_GT(memory_size, 0);
      ASSERT_GE(handle, 0);
      Shared::Release(handle);
      // Release gives up the texture but not the descriptor, which is closed here at the end of
      // the scope.
      chisel::UniqueFd closed(handle);
    } else {
      EXPECT_THAT(status, IsStatus(kInvalidParam, "unsupported usage"));
      // A refused request must leave both outputs as they were.
      EXPECT_EQ(handle, -1);
      EXPECT_EQ(memory_size, -1);
    }
  }
  int untouched = -1;
  EXPECT_THAT(Shared::Create(8, 8, Shared::kR8, kSampled, nullptr, &untouched),
              IsStatus(kInvalidParam, "nullptr == handle || nullptr == memory_size"));
  EXPECT_THAT(Shared::Create(8, 8, Shared::kR8, kSampled, &untouched, nullptr),
              IsStatus(kInvalidParam, "nullptr == handle || nullptr == memory_size"));
  EXPECT_EQ(untouched, -1);
}

TEST(GlShareComparison, NeedsAVariedSource) {
  using namespace std::string_literals;
  // Equal data on both sides, refused because a blank or uniform picture proves nothing. Seen as
  // pixels of four bytes, the rows hold one pixel, one followed by zeros, and one repeated with
  // two bytes left over. The s suffix keeps the zero bytes in the string.
  for (const std::string& plain : {"abcd"s, "abcd\0\0\0\0"s, "abcdabcdab"s}) {
    EXPECT_FALSE(CheckVulkanGlShareStep2(plain.data(), plain.data(), plain.size())) << plain;
  }
  // The pixels abcd and abce differ, so this source is varied enough and only the negative size
  // can be the cause.
  EXPECT_FALSE(CheckVulkanGlShareStep2("abcdabce", "abcdabce", -8));
  EXPECT_FALSE(CheckVulkanGlShareStep2("abcdabce", "abcdabcf", 8));
  EXPECT_TRUE(CheckVulkanGlShareStep2("abcdabce", "abcdabce", 8));
  EXPECT_FALSE(CheckVulkanGlShareStep2(nullptr, "abcdabce", 8));
  EXPECT_FALSE(CheckVulkanGlShareStep2("abcdabce", nullptr, 8));
  EXPECT_FALSE(CheckVulkanGlShareStep2(nullptr, nullptr, 0));
}

}  // namespace
}  // namespace hqc
