// Leaks of libraries that are not ours, which the leak check under AddressSanitizer passes over.
// Every suite is linked with this list, so that one that draws with GL and stitches on Vulkan
// passes over both. A pattern names a library, so a leak of ours that the library allocated for us
// would be passed over too: each library's own checks stand in for it (the Vulkan validation layer
// reports every object we leak).
extern "C" const char* __lsan_default_suppressions() {
  return
      // Qt keeps its screens and platform plugin to the end of the process.
      "leak:libQt5Gui.so\n"
      "leak:libQt5Core.so\n"
      "leak:libqoffscreen.so\n"
      "leak:libqxcb.so\n"
      // The GL driver keeps what it made for its first context, and a few allocations of its own,
      // to the end of the process.
      "leak:libEGL_mesa.so\n"
      "leak:libGLX_mesa.so\n"
      "leak:libglapi.so\n"
      "leak:libgallium\n"
      "leak:swrast_dri.so\n"
      // The validation layer's synchronisation checks leak their record of each command buffer,
      // and lavapipe keeps what it compiled for a kernel (in its own blocks and LLVM's) beyond the
      // device.
      "leak:libVkLayer_khronos_validation.so\n"
      "leak:libvulkan_lvp.so\n"
      "leak:libLLVM\n"
      // x265 loses a copy of its settings whenever it is opened, and x264 some of its own when an
      // open fails.
      "leak:libx265.so\n"
      "leak:libx264.so\n";
}
