/*
 * Appends UTF-8 text to log files under one process-wide mutex, creating the folder and the file
 * on demand and keeping the file's mode private. The block helpers build the timestamped opening,
 * the hyphen rule and the closing that callers place around their entries.
 */
#include "LogWriter.h"

#include "Errors.h"
#include "PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace {
// Serializes every append made by this process; it does not coordinate with other processes.
std::mutex gLogMutex;
}

void AppendToLog(const QString& filePath, const QString& text)
{
    const std::lock_guard<std::mutex> lock(gLogMutex);
    const QFileInfo info(filePath);
    if (!QDir().mkpath(info.absolutePath()))
        throw EOSError(QStringLiteral("Не може да се създаде папката %1").arg(info.absolutePath()));
    QFile file(filePath);
    // Logs carry patients' data: created private, and an older, wider one is narrowed when next written.
    const bool existed = info.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, PrivateMode(filePath)))
        throw EOSError(QStringLiteral("Не може да се отвори файлът %1: %2").arg(filePath, file.errorString()));
    if (existed)
        MakePrivate(filePath);
    else
        SetPrivateMode(filePath);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw EOSError(QStringLiteral("Не може да се запише във файла %1: %2").arg(filePath, file.errorString()));
}

bool TryAppendToLog(const QString& filePath, const QString& text)
{
    try {
        AppendToLog(filePath, text);
        return true;
    } catch (const EError&) {
        return false;
    }
}

QString LogBlockRule()
{
    return QString(43, u'-');
}

QString LogBlockOpening()
{
    return QStringLiteral("* time : ") + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
           QStringLiteral("\r\n") + LogBlockRule() + QStringLiteral("\r\n");
}

QString LogBlockClosing()
{
    return LogBlockRule() + QStringLiteral("\r\n\r\n");
}
