#pragma once

// SoftHSM tokens made at test time: a private token folder (SOFTHSM2_CONF points at it, so the machine's tokens are
// neither seen nor touched), one token per identity of the test PKI, holding its private key and its certificate
// under the same id, imported with softhsm2-util and pkcs11-tool as a user would. Set up before the first PKCS#11
// call of the process: SoftHSM reads its configuration when it is initialised.
//
//     testsupport::TSoftHsm hsm(TestTempRoot() + "/softhsm");
//     ASSERT_EQ(hsm.AddToken("Zorvik Test", pkiDir + "/doctor.key", pkiDir + "/doctor.crt"), "");

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class TSoftHsm
{
public:
    static inline const QString kModule = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
    static inline const QString kSoPin = QStringLiteral("80427916");

    explicit TSoftHsm(const QString& dir) : fDir(dir)
    {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + QStringLiteral("/tokens"));
        QFile conf(dir + QStringLiteral("/softhsm2.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write(
                QStringLiteral("directories.tokendir = %1/tokens\nobjectstore.backend = file\nlog.level = ERROR\n")
                    .arg(dir)
                    .toUtf8());
        conf.close();
        qputenv("SOFTHSM2_CONF", (dir + QStringLiteral("/softhsm2.conf")).toUtf8());
    }

    // A token `label` with the user PIN `pin` holding the key (PKCS#8 PEM) and the certificate (PEM) under id 01.
    // Answers the error text, empty on success.
    QString AddToken(const QString& label, const QString& pin, const QString& keyFile, const QString& certFile) const
    {
        QString error = Run(QStringLiteral("softhsm2-util"),
                            {QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"), label,
                             QStringLiteral("--so-pin"), kSoPin, QStringLiteral("--pin"), pin});
        if (error.isEmpty())
            error = Run(QStringLiteral("softhsm2-util"),
                        {QStringLiteral("--import"), keyFile, QStringLiteral("--token"), label,
                         QStringLiteral("--label"), QStringLiteral("key"), QStringLiteral("--id"), QStringLiteral("01"),
                         QStringLiteral("--pin"), pin});
        const QString der = fDir + u'/' + label + QStringLiteral(".der");
        if (error.isEmpty())
            error = Run(QStringLiteral("openssl"),
                        {QStringLiteral("x509"), QStringLiteral("-in"), certFile, QStringLiteral("-outform"),
                         QStringLiteral("DER"), QStringLiteral("-out"), der});
        if (error.isEmpty())
            error = Run(QStringLiteral("pkcs11-tool"),
                        {QStringLiteral("--module"), kModule, QStringLiteral("--token-label"), label,
                         QStringLiteral("--login"), QStringLiteral("--pin"), pin, QStringLiteral("--write-object"), der,
                         QStringLiteral("--type"), QStringLiteral("cert"), QStringLiteral("--id"), QStringLiteral("01"),
                         QStringLiteral("--label"), QStringLiteral("Подписващ сертификат")});
        return error;
    }

    const QString& Dir() const { return fDir; }

private:
    static QString Run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(120000))
            return program + QStringLiteral(" did not finish");
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return program + QStringLiteral(": ") + QString::fromUtf8(p.readAll());
        return {};
    }

    QString fDir;
};

} // namespace testsupport
