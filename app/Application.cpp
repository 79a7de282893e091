#include "Application.h"

#include "common/Errors.h"
#include "messages/MavuThread.h"
#include "ui/ExceptionForm.h"

#include <QDialog>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// From the signal to the forced end; the closing steps (database, lock) normally take well under a second.
constexpr auto kForcedExitAfter = std::chrono::milliseconds(4500);
// How often the user-interface thread is interrupted again until it has noticed.
constexpr auto kWakeInterval = std::chrono::milliseconds(200);
// Interrupts a blocking system call of the user-interface thread; ignored by everything else.
constexpr int kWakeSignal = SIGURG;

std::atomic<int> gTerminationSignal{0};
int gPipe[2] = {-1, -1};
pthread_t gUiThread;

sigset_t TerminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

void IgnoreWake(int)
{
}

timespec ToTimespec(std::chrono::nanoseconds d)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{time_t(s.count()), long((d - s).count())};
}

// The only code that sees the signals. It must not touch Qt objects: it raises the flag, writes one byte into the
// pipe and keeps interrupting the user-interface thread until the process ends.
void WaitForSignals()
{
    const sigset_t set = TerminationSet();
    siginfo_t info{};
    while (sigwaitinfo(&set, &info) < 0) {
        if (errno != EINTR)
            return;
    }
    gTerminationSignal = info.si_signo;
    const char byte = char(info.si_signo);
    [[maybe_unused]] const ssize_t written = write(gPipe[1], &byte, 1);

    const auto deadline = std::chrono::steady_clock::now() + kForcedExitAfter;
    while (std::chrono::steady_clock::now() < deadline) {
        pthread_kill(gUiThread, kWakeSignal);
        const timespec wait = ToTimespec(kWakeInterval);
        sigtimedwait(&set, &info, &wait); // a repeated signal changes nothing
    }
    static const char message[] = "pZorvik: the program did not end in time after a termination signal\n";
    [[maybe_unused]] const ssize_t logged = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(128 + gTerminationSignal);
}

// Reject every open dialog (their nested loops end), close every other window, leave every loop. Repeated while
// the program ends, so that a dialog opened by the closing steps cannot hold it up either.
void CloseEverything()
{
    AbandonExchanges();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (!w->isVisible())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    }
    QCoreApplication::exit(0);
}

} // namespace

void PrepareTerminationSignals()
{
    gUiThread = pthread_self();
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // No SA_RESTART: the wake must end a blocking read of the user-interface thread with EINTR.
    struct sigaction wake
    {
    };
    wake.sa_handler = IgnoreWake;
    sigemptyset(&wake.sa_mask);
    sigaction(kWakeSignal, &wake, nullptr);
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    std::thread(WaitForSignals).detach();
}

void WatchTerminationSignals()
{
    if (gPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte = 0;
        while (read(gPipe[0], &byte, 1) > 0) {
        }
        notifier->setEnabled(false);
        auto* sweep = new QTimer(QCoreApplication::instance());
        QObject::connect(sweep, &QTimer::timeout, sweep, CloseEverything);
        sweep->start(100);
        CloseEverything();
    });
    // A signal that came before the application object existed is already in the pipe: the notifier reports it
    // at the first pass of an event loop.
}

bool TerminationRequested()
{
    return gTerminationSignal != 0;
}

TZorvikApplication::TZorvikApplication(int& argc, char** argv) : QApplication(argc, argv)
{
}

bool TZorvikApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        TExceptionForm::OnException(receiver, e);
    } catch (...) {
        ShowUnhandledError(QStringLiteral("Неизвестна грешка"));
    }
    return false;
}

void ShowUnhandledError(const QString& message)
{
    TExceptionForm::OnException(message, UnreadableStackText(QStringLiteral("грешка от непознат вид")));
}
