#pragma once

#include <functional>

namespace mavu {

// Runs f on the application's GUI thread and waits for it: directly when called there, otherwise queued to
// the QApplication's thread, the caller blocking until f returns. Answers false, without running f, when the
// process has no QApplication (the library's dialogs then count as cancelled).
// The GUI thread must keep processing events while a worker waits on it, as the application's waiting loop does.
bool RunOnGuiThread(const std::function<void()>& f);

} // namespace mavu
