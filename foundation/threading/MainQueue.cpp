#include "foundation/threading/MainQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>

namespace rimlo {

ImmediateExecutor& ImmediateExecutor::instance() {
  static ImmediateExecutor executor;
  return executor;
}

MainQueue& MainQueue::main() {
  static MainQueue queue;
  return queue;
}

void MainQueue::post(Task task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    std::fprintf(stderr, "MainQueue: no application object; a task was dropped\n");
    return;
  }
  // Queued calls to one receiver are delivered in the order they were posted. Qt's queued call
  // holds the function counted, and this thread may let its count go only after the main thread
  // ran it: the task is taken out and destroyed on the main thread, so that what it holds never
  // goes here (a continuation posted from inside the operation it keeps alive would wait for itself).
  QMetaObject::invokeMethod(
      app,
      [held = std::make_shared<Task>(std::move(task))] {
        const Task run = std::move(*held);
        run();
      },
      Qt::QueuedConnection);
}

bool MainQueue::isCurrent() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void MainQueue::runOrPost(Task task) {
  if (isCurrent()) {
    task();
  } else {
    post(std::move(task));
  }
}

bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() >= timeout.count()) {
      return condition();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!condition()) {
      QThread::usleep(200);
    }
  }
  return true;
}

void drainMainQueue(std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  MainQueue::main().post([done] { done->store(true); });
  runMainLoopUntil([&] { return done->load(); }, timeout);
  QCoreApplication::processEvents();
}

}  // namespace rimlo
