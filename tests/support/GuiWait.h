#pragma once

// Waiting for windows in GUI tests instead of guessing with timers: a dialog opened from a worker thread, or by a
// click whose modal loop runs on this thread, is answered once it is shown, however late that is, and a window
// that never comes fails the test after a deadline instead of hanging it.

#include <QWidget>
#include <functional>

namespace testsupport {

using TWindowMatch = std::function<bool(QWidget*)>;

// Processes events until `done` answers true; false when it did not within timeoutMs.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// For a window that a call on this thread opens and runs modally (the call returns only after it is answered):
// polls from this thread's event loops until the window is shown and gives it to `answer` once. After timeoutMs
// without it the test fails and the polling stops.
void AnswerWhenShown(const TWindowMatch& match, const std::function<void(QWidget*)>& answer, int timeoutMs = 30000);

// Runs `work` on a worker thread while this thread processes events, answers the window that `match` finds with
// `answer` once it is shown (from inside its modal loop, as AnswerWhenShown), and waits for `work` to end. A window
// that does not show within timeoutMs, or work that does not end within twice that, is a test failure (the worker
// is then left running detached rather than hanging the test).
void RunAnsweringWindow(const std::function<void()>& work, const TWindowMatch& match,
                        const std::function<void(QWidget*)>& answer, int timeoutMs = 30000);

} // namespace testsupport
