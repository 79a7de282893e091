/*
 * Runs a private Xvfb as a child process, learns its display number from the process's standard
 * output, and keeps one Xlib connection for reading and locking the XKB group. Start has to
 * succeed before SetLayouts, ActiveGroup or LockGroup, which use fName and fDisplay. The
 * destructor closes the connection first and then stops the server.
 */
#include "PrivateXServer.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

TPrivateXServer::~TPrivateXServer()
{
    // The connection is closed while the server is still running, before it is terminated.
    if (fDisplay)
        XCloseDisplay(fDisplay);
    if (fProcess.state() != QProcess::NotRunning) {
        // A polite terminate comes first. kill is used only if Xvfb has not exited within 10 s.
        fProcess.terminate();
        if (!fProcess.waitForFinished(10000))
            fProcess.kill();
        fProcess.waitForFinished(10000);
    }
}

void TPrivateXServer::UseAsSession() const
{
    qputenv("DISPLAY", fName.toLatin1());
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
}

QString TPrivateXServer::Start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    // Both tools are looked up before anything starts, so the answer names the missing package.
    if (program.isEmpty())
        return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        return QStringLiteral("setxkbmap is not installed (Debian package x11-xkb-utils)");
    // -displayfd 1 makes Xvfb write its chosen display number to stdout, which fProcess reads. A
    // tiny 320x240 screen is enough.
    fProcess.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                             QStringLiteral("0"), QStringLiteral("320x240x24")});
    // One 30 s deadline covers both the wait for the number and the wait for a connection.
    const QDeadlineTimer deadline(30000);
    while (!fProcess.canReadLine()) {
        if (deadline.hasExpired() || !fProcess.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(fProcess.readAllStandardError());
    }
    // A line "5\n" gives ":5".
    fName = u':' + QString::fromLatin1(fProcess.readLine().trimmed());
    // Retries every 50 ms. waitForFinished is true only if Xvfb has exited, which ends the loop
    // with an error.
    while (!(fDisplay = XOpenDisplay(fName.toLatin1().constData()))) {
        // Waits for the server to end (it should not) as the pause between attempts.
        if (deadline.hasExpired() || fProcess.waitForFinished(50))
            return QStringLiteral("no connection to Xvfb on ") + fName;
    }
    return {};
}

QString TPrivateXServer::SetLayouts(const QString& layouts, const QString& variants)
{
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), fName, QStringLiteral("-layout"), layouts,
                                                  QStringLiteral("-variant"), variants});
    // A timeout and a non-zero exit both count as failure.
    if (!setxkbmap.waitForFinished(30000) || setxkbmap.exitCode() != 0)
        return QStringLiteral("setxkbmap failed: ") + QString::fromLocal8Bit(setxkbmap.readAllStandardError());
    // Locking group 0 makes the first listed layout active, so every test starts from a known
    // group.
    LockGroup(0);
    return {};
}

int TPrivateXServer::ActiveGroup() const
{
    XkbStateRec state{};
    XkbGetState(fDisplay, XkbUseCoreKbd, &state);
    // The group is a zero-based index into the layouts: with "us,bg", 1 means bg.
    return state.group;
}

void TPrivateXServer::LockGroup(int group)
{
    XkbLockGroup(fDisplay, XkbUseCoreKbd, static_cast<unsigned>(group));
    // XSync waits until the server has processed the lock, so a following ActiveGroup or test sees
    // it.
    XSync(fDisplay, False);
}
