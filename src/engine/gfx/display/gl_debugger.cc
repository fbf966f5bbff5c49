/*
 * Logs OpenGL API errors and portability messages and, when a tracer is attached to the process,
 * stops it at an API error.
 */
#include "engine/gfx/display/gl_debugger.h"

#include <QOpenGLDebugMessage>
#include <csignal>
#include <fstream>
#include <string>

#include "engine/core/log.h"

namespace qelengine::_priv {
namespace {

// Whether a debugger is attached: the tracer's pid in the process status is not 0.
bool debuggerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The tag has 10 characters, so substr(10) keeps just what follows the colon.
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
  return false;
}

}  // namespace

void glDebugger::onMessageLogged(const QOpenGLDebugMessage& message) {
  const std::string text = message.message().toStdString();
  if (message.type() == QOpenGLDebugMessage::ErrorType) {
    Log::Warn("opengl api issue, error: %s\n", text.c_str());
    // SIGTRAP ends a process that nobody traces, so it is raised only under a debugger.
    if (debuggerAttached()) std::raise(SIGTRAP);
  } else if (message.type() == QOpenGLDebugMessage::PortabilityType) {
    Log::Warn("opengl api issue: portability, message: %s\n", text.c_str());
  }
}

}  // namespace qelengine::_priv
