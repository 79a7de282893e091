/*
 * Waits for GUI conditions and windows by driving this thread's event processing.
 * ProcessEventsUntil spins the event loop in 10 ms slices until a condition holds or a deadline
 * passes. StartPoll installs a repeating timer that looks for a visible top-level window matching
 * a predicate and either answers it or reports a failure after the deadline. The timer's outcome
 * is kept in a shared state. RunAnsweringWindow combines both: it runs the work on a worker
 * thread, lets the poll answer the window, and then checks the shared state.
 */
#include "GuiWait.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace testsupport {

namespace {

QWidget* FindShown(const TWindowMatch& match)
{
    // Answers the first visible match in the order that topLevelWidgets gives.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && match(w))
            return w;
    return nullptr;
}

} // namespace

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so a condition that is already true answers true
    // even with a zero timeout.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

namespace {

// Polls from whichever event loop runs on this thread, a modal dialog's own included; stops at the first match
// or at the deadline.
struct TWindowPoll
{
    bool answered = false;
    bool expired = false;
};

std::shared_ptr<TWindowPoll> StartPoll(const TWindowMatch& match, const std::function<void(QWidget*)>& answer,
                                       int timeoutMs)
{
    // Shared with the timer's lambda so that the outcome remains readable after StartPoll returns.
    auto state = std::make_shared<TWindowPoll>();
    // Parented to the application so that it outlives this call; it deletes itself once it has
    // answered or expired.
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        if (QWidget* w = FindShown(match)) {
            // Stopped before `answer` runs, so events processed inside `answer` cannot fire the
            // poll again and answer twice.
            poll->stop();
            poll->deleteLater();
            state->answered = true;
            answer(w);
        } else if (started->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
            state->expired = true;
            ADD_FAILURE() << "the expected window did not show within " << timeoutMs << " ms";
        }
    });
    poll->start();
    return state;
}

} // namespace

void AnswerWhenShown(const TWindowMatch& match, const std::function<void(QWidget*)>& answer, int timeoutMs)
{
    // The outcome is not kept; a window that never shows is reported only through ADD_FAILURE.
    StartPoll(match, answer, timeoutMs);
}

void RunAnsweringWindow(const std::function<void()>& work, const TWindowMatch& match,
                        const std::function<void(QWidget*)>& answer, int timeoutMs)
{
    const auto poll = StartPoll(match, answer, timeoutMs);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The work is captured by value and the flag is shared, because the worker may outlive this
    // call.
    std::thread worker([work, done] {
        work();
        *done = true;
    });
    // The dialog runs modally on this thread once it shows, and is answered from inside its own loop.
    if (ProcessEventsUntil([&] { return done->load(); }, 2 * timeoutMs)) {
        worker.join();
        // Neither flag set means the work finished before any matching window appeared.
        if (!poll->answered && !poll->expired)
            ADD_FAILURE() << "the work ended without showing the expected window";
    } else {
        ADD_FAILURE() << "the work did not end within " << 2 * timeoutMs << " ms";
        // The poll timer may still be running after this return.
        worker.detach();
    }
}

} // namespace testsupport
