// The GUI thread: where windows, the host's flow and every plug-in message
// live. Workers hand work to it with these calls.
#pragma once

#include <functional>

namespace tamsin {

// True on the thread of the QCoreApplication (and, before one exists, on the
// process's main thread).
bool isGuiThread();

// Runs `fn` on the GUI thread: at once when called there, otherwise queued
// (calls from other threads run in the order they were made).
void runOnGuiThread(std::function<void()> fn);

// Always queues `fn` to the GUI thread's event loop, also from the GUI thread
// itself (it then runs after the current call has returned to the loop).
// Without a QCoreApplication, `fn` is dropped.
void postToGuiThread(std::function<void()> fn);

} // namespace tamsin
