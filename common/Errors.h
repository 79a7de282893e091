#pragma once

#include <QString>
#include <exception>

// Errors inside a subsystem are exceptions carrying the text the user or the log needs.
// The boundary that talks to the user, a remote service or another program catches them.
class EError : public std::exception
{
public:
    explicit EError(QString message) : fMessage(std::move(message)), fUtf8(fMessage.toUtf8()) {}

    const QString& Message() const noexcept { return fMessage; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    QString fMessage;
    QByteArray fUtf8;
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
