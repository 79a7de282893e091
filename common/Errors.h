#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <exception>

// The return addresses of the stack where an error was raised, innermost first. Only the addresses are kept
// (a few dozen words, no allocation, no symbol lookup): turning them into names and lines is slow and is done
// only when the error is reported (services/ErrorHandling.h).
struct TRaisedStack
{
    static constexpr std::size_t kMaxFrames = 48;
    std::array<void*, kMaxFrames> Frames{};
    std::size_t Count = 0;

    bool Empty() const noexcept { return Count == 0; }
};

// The stack of the caller of this function, without this function's own frames.
TRaisedStack CaptureRaisedStack() noexcept;

// Errors inside a subsystem are exceptions carrying the text the user or the log needs.
// The boundary that talks to the user, a remote service or another program catches them.
// Every error remembers the stack of the point that raised it, for the error report.
class EError : public std::exception
{
public:
    explicit EError(QString message)
        : fMessage(std::move(message)), fUtf8(fMessage.toUtf8()), fStack(CaptureRaisedStack())
    {
    }

    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }
    const TRaisedStack& RaisedStack() const noexcept { return fStack; }

private:
    QString fMessage;
    QByteArray fUtf8;
    TRaisedStack fStack;
};

// A text that cannot be read as the number, date or value asked for.
class EConvertError : public EError
{
public:
    using EError::EError;
};

// A failure reported by the operating system (file, process, lock).
class EOSError : public EError
{
public:
    using EError::EError;
};
