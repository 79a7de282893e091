#pragma once

// An installation for the update engine: an application folder with the updater's folder (the built UnRAR and upd
// linked in), a source folder outside it, and an engine wired to record what it reports.

#include "TestSupport.h"
#include "WebUpdate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace testsupport {

class TUpdateFixture
{
public:
    TUpdateFixture()
    {
        fRoot = fDir.path() + QStringLiteral("/app");
        fUpdater = fRoot + QStringLiteral("/tools/Novaup");
        fSource = fDir.path() + QStringLiteral("/source");
        QDir().mkpath(fUpdater);
        QDir().mkpath(fSource);
        for (const char* program : {"UnRAR", "upd"})
            QFile::link(BuildAppDir() + QStringLiteral("/tools/Novaup/") + QString::fromLatin1(program),
                        fUpdater + u'/' + QString::fromLatin1(program));
        engine.Settings.UpdateType = TUpdateType::utFolder;
        engine.Settings.URL = fSource + QStringLiteral("/Zorvik.inf");
        engine.Settings.UpdaterFolder = fUpdater;
        engine.Settings.RootFolder = fRoot;
        engine.OnStatus = [this](const QString& text, int, int errorCode) {
            statuses.push_back(text);
            errorCodes.push_back(errorCode);
            if (onStatus)
                onStatus(text);
        };
        engine.OnProgress = [this](const QString& text) { progress.push_back(text); };
        engine.OnConvertPrefix = [this](QString& text) {
            text.replace(QStringLiteral("{ProgramLocalAppPath}"), fRoot + u'/');
        };
    }

    QString Root() const { return fRoot; }
    QString Updater() const { return fUpdater; }
    QString Source() const { return fSource; }
    QString Download() const { return fRoot + QStringLiteral("/tools/Novaup/download"); }
    QString Scratch() const { return fDir.path(); }

    void WriteControl(const QByteArray& text) { WriteFileBytes(fSource + QStringLiteral("/Zorvik.inf"), text); }
    void WriteSource(const QString& name, const QByteArray& data) { WriteFileBytes(fSource + u'/' + name, data); }

    bool Reported(const QString& text) const
    {
        for (const QString& s : statuses)
            if (s == text)
                return true;
        return false;
    }
    bool ReportedStart(const QString& start) const
    {
        for (const QString& s : statuses)
            if (s.startsWith(start))
                return true;
        return false;
    }
    QString All() const
    {
        QStringList list(statuses.begin(), statuses.end());
        return list.join(u'\n') + QStringLiteral("\n--\n") + QStringList(progress.begin(), progress.end()).join(u'\n');
    }

    static QString Md5(const QByteArray& data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
    }
    static QString Sha256(const QByteArray& data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }

    TWebUpdate engine;
    std::vector<QString> statuses;
    std::vector<int> errorCodes;
    std::vector<QString> progress;
    std::function<void(const QString&)> onStatus;

private:
    QTemporaryDir fDir{TestTempRoot() + QStringLiteral("/update-XXXXXX")};
    QString fRoot, fUpdater, fSource;
};

} // namespace testsupport
