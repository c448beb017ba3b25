/*
 * Alternates between testing a condition and processing Qt events in short slices.
 */
#include "tests/support/serve.h"

#include <QCoreApplication>
#include <chrono>

bool ServeUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < until)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Asked again so that a condition met in the last slice counts.
  return done();
}
