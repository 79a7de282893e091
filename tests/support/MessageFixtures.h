#pragma once

// A fresh application folder whose pSettings.ini names the endpoints of the tests, and helpers to pin the
// random and time-dependent header values of a built message so that it can be compared with a golden file.

#include "TestSupport.h"
#include "messages/MavuMessage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace testsupport {

inline void WriteTextFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text);
}

// The application folder with the test endpoints.
class EndpointsApp : public ScopedAppDir
{
public:
    EndpointsApp()
    {
        WriteTextFile(File(QStringLiteral("pSettings.ini")), "[debug]\r\ntrace=0\r\n"
                                                             "[endpoints]\r\n"
                                                             "apiHost=api.nhis.test.invalid\r\n"
                                                             "apiHostTest=ptest.nhis.test.invalid:8443/api\r\n"
                                                             "fundApiHost=api.nhif.test.invalid\r\n"
                                                             "fundApiHostTest=ptest.nhif.test.invalid\r\n"
                                                             "namespace=https://nhis.test.invalid\r\n"
                                                             "fundNamespace=https://nhif.test.invalid\r\n"
                                                             "proxyHost=proxy.maker.test.invalid\r\n");
    }
};

// Replaces the header values that BuildMessage draws from the clock and the random generator.
inline void PinHeader(TMavuMessage& m, const QString& messageId, const QString& createdOn)
{
    m.GetHeader()->fMessageId = messageId;
    m.GetHeader()->fCreatedOn = createdOn;
}

inline QByteArray SourceFile(const QString& relative)
{
    return ReadFileBytes(SourceDir() + u'/' + relative);
}

} // namespace testsupport
