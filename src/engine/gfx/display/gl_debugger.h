// Receives the OpenGL debug messages of Qt's debug logger and logs API errors and portability
// issues. A QObject so that the logger's signal can be connected to it.
#pragma once

#include <QObject>

class QOpenGLDebugMessage;

namespace qelengine::_priv {

class glDebugger : public QObject {
 public:
  void onMessageLogged(const QOpenGLDebugMessage& message);
};

}  // namespace qelengine::_priv
