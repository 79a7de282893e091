#pragma once

#include <QString>
#include <functional>

namespace mavu {

// Runs f on the application's GUI thread and waits for it: directly when called there, otherwise queued to
// the QApplication's thread, the caller blocking until f returns. Answers false, without running f, when the
// process has no QApplication or the application turned the library's dialogs off (DialogsTurnedOff); the
// library's dialogs then count as cancelled.
// The GUI thread must keep processing events while a worker waits on it, as the application's waiting loop does.
bool RunOnGuiThread(const std::function<void()>& f);

// Whether the calling program said that nobody sits at the screen: its QApplication's property
// MAVU_DIALOGS_PROPERTY is false (Mavu.h). Read at every call; without a QApplication the answer is false.
bool DialogsTurnedOff();

// Why a dialog did not open, for the error answers of that case.
QString NobodyAtTheScreenText();

} // namespace mavu
