/*
 * Makes gtest failures print Qt strings and variants readably, and reads a file's bytes for
 * comparison.
 */
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QString>
#include <QVariant>
#include <ostream>

// Readable failure output for Qt values.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QVariant& v, std::ostream* os)
{
    QString text;
    QDebug(&text) << v;
    *os << text.toStdString();
}

namespace dbtest {

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace dbtest
