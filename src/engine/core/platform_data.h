// The platform record of an application context: the share context and the Qt bridge through
// which the engine reaches its host.
#pragma once

#include "engine/core/containers/ref_counted.h"

class QOpenGLContext;

namespace qelengine {
namespace _priv {

class glQtBridge;

class platformDataBase : public RefCounted {
 public:
  // Offscreen environments made on another context share with this one; null unless set.
  QOpenGLContext* shareContext = nullptr;
};

class glQtPlatformData : public platformDataBase {
 public:
  glQtBridge* bridge = nullptr;
};

}  // namespace _priv

class PlatformData : public _priv::glQtPlatformData {};

}  // namespace qelengine
