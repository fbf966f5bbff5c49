// Closures posted from another thread onto the engine's looper, beside queued calls into a Qt
// thread's event loop.
#include <QObject>
#include <QThread>

#include <atomic>
#include <thread>

#include "engine/core/core.h"
#include "support/compare.h"

namespace {

using namespace qelengine;

constexpr int kClosures = 100000;

void PostClosure(benchmark::State& state) {
  Core core;
  // Setup comes before the thread starts, since RunLooper and the posts below all use this core.
  core.Setup();
  std::thread loop([&] { core.RunLooper(); });

  QThread qtThread;
  QObject receiver;
  // A queued call runs in the thread its receiver lives in, so moving the object is what sends the
  // lambdas to qtThread.
  receiver.moveToThread(&qtThread);
  qtThread.start();

  std::atomic<int> done{0};
  support::Compare(
      state,
      [&] {
        // Resetting is sound because each closure returns only after all kClosures increments have
        // happened, so no late one can spill into the next count.
        done = 0;
        std::thread sender([&] {
          for (int i = 0; i < kClosures; ++i) core.PostClosure([&] { ++done; });
        });
        // Joining shows only that everything was posted; the spin after it waits until everything
        // has run.
        sender.join();
        while (done < kClosures) std::this_thread::yield();
      },
      [&] {
        done = 0;
        std::thread sender([&] {
          for (int i = 0; i < kClosures; ++i)
            QMetaObject::invokeMethod(
                &receiver, [&] { ++done; }, Qt::QueuedConnection);
        });
        sender.join();
        while (done < kClosures) std::this_thread::yield();
      });

  // The quit request is itself a closure, so it runs on the looper's own thread. Discard must wait
  // for the join, when nothing uses the core any more.
  core.PostClosure([&] { core.QuitLooper(); });
  loop.join();
  core.Discard();
  qtThread.quit();
  qtThread.wait();
}
BENCHMARK(PostClosure)->Iterations(5)->UseRealTime();

}  // namespace
