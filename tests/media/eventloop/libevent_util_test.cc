#include "media/eventloop/libevent_util.h"

#include <gmock/gmock.h>

#include <cstdlib>

#include "base/log.h"
#include "media/eventloop/event_dispatcher.h"

namespace tvq {
namespace {

TEST(LibeventThreads, AreSetUpOnceForAllLoops) {
  // In a fresh process, so that no earlier test has done it already.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GetLogConfig().min_severity = WARNING;
        {
          EventDispatcher first("first");
          EventDispatcher second("second");
          InitLibeventThreadSupport();
        }
        std::exit(EXIT_SUCCESS);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "^libevent use phreads: 0\n$");
}

}  // namespace
}  // namespace tvq
