#pragma once

#include <QProcess>
#include <QString>

struct _XDisplay;

// An X server of the test program's own (Xvfb) whose keyboard layouts a test sets with setxkbmap. Xvfb chooses a
// free display itself (-displayfd) and writes its number once it accepts connections; -noreset keeps the layouts
// when the last other client leaves. The server's group state is read and locked on a connection of its own, so
// what a test checks is the server's state.
class TPrivateXServer
{
public:
    TPrivateXServer() = default;
    TPrivateXServer(const TPrivateXServer&) = delete;
    TPrivateXServer& operator=(const TPrivateXServer&) = delete;
    ~TPrivateXServer();

    // Empty on success, otherwise what is missing or what failed.
    QString Start();
    // ":<n>", the value for $DISPLAY.
    const QString& Name() const { return fName; }
    // This server becomes the process's X session: $DISPLAY names it, and no Wayland session is announced.
    void UseAsSession() const;

    // setxkbmap -layout `layouts` -variant `variants`, then the first group locked. Empty on success.
    QString SetLayouts(const QString& layouts, const QString& variants);
    int ActiveGroup() const;
    void LockGroup(int group);

private:
    QProcess fProcess;
    QString fName;
    _XDisplay* fDisplay = nullptr;
};
