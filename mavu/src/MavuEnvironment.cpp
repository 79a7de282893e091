/*
 * Locates the library's folder, reads and caches its settings, and writes trace records with
 * tokens masked. One mutex guards both the test override of the folder and the cached settings.
 * Settings reads the file on the first call after load, or after a test reset, and every later
 * call shares that object.
 */
#include "mavu/src/MavuEnvironment.h"

#include "common/IniFile.h"
#include "common/InstallPaths.h"
#include "common/LogWriter.h"
#include "messages/ExchangeLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <dlfcn.h>
#include <memory>
#include <mutex>

namespace mavu {

namespace {

// Guards gLibraryDirOverride and gSettings. It is not recursive, so no function may hold it while
// calling another function that takes it.
std::mutex gMutex;
QString gLibraryDirOverride;
std::shared_ptr<const TMavuSettings> gSettings;

TMavuSettings ReadSettings(const QString& libraryDir)
{
    TMavuSettings s;
    const QString file = LibrarySettingsFile(libraryDir);
    // Relative paths of the settings are relative to the settings' own folder.
    const QString dir = QFileInfo(file).absolutePath();
    const TIniFile ini(file);
    // Without the file every setting keeps its default: trace 0, timeout 60, p11kit on.
    if (!ini.Existed())
        return s;
    s.trace = ini.ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 0);
    s.timeout = ini.ReadInteger(QStringLiteral("debug"), QStringLiteral("timeout"), 60);
    const QString e = QStringLiteral("endpoints");
    s.authHost = ini.ReadString(e, QStringLiteral("authHost")).trimmed();
    s.authHostTest = ini.ReadString(e, QStringLiteral("authHostTest")).trimmed();
    s.fundAuthHost = ini.ReadString(e, QStringLiteral("fundAuthHost")).trimmed();
    s.fundAuthHostTest = ini.ReadString(e, QStringLiteral("fundAuthHostTest")).trimmed();
    s.nationalNamespace = ini.ReadString(e, QStringLiteral("namespace")).trimmed();
    s.fundNamespace = ini.ReadString(e, QStringLiteral("fundNamespace")).trimmed();
    const QString ca = ini.ReadString(QStringLiteral("tls"), QStringLiteral("caFile")).trimmed();
    if (!ca.isEmpty())
        s.caFile = QFileInfo(ca).isAbsolute() ? ca : QDir(dir).absoluteFilePath(ca);
    const QString p = QStringLiteral("pkcs11");
    // The list is split on ';' and empty or blank parts are dropped, so "a.so; ;b.so" gives two
    // modules.
    for (const QString& module : ini.ReadString(p, QStringLiteral("modules")).split(u';', Qt::SkipEmptyParts)) {
        const QString path = module.trimmed();
        if (!path.isEmpty())
            s.pkcs11Modules.append(QFileInfo(path).isAbsolute() ? path : QDir(dir).absoluteFilePath(path));
    }
    s.p11kitModules = ini.ReadInteger(p, QStringLiteral("p11kit"), 1) != 0;
    return s;
}

} // namespace

QString LibraryDir()
{
    {
        std::lock_guard lock(gMutex);
        if (!gLibraryDirOverride.isEmpty())
            return gLibraryDirOverride;
    }
    // The lock is released before dladdr runs. The address of LibraryDir itself identifies the
    // shared object holding this code; if that lookup fails, the current folder is used instead.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryDir), &info) == 0 || !info.dli_fname)
        return QDir::currentPath() + u'/';
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + u'/';
}

void SetLibraryDirForTests(const QString& dir)
{
    std::lock_guard lock(gMutex);
    // A trailing '/' is added so the result matches LibraryDir's form. Dropping the cached
    // settings makes the next Settings call read the new folder's file.
    gLibraryDirOverride = dir.isEmpty() || dir.endsWith(u'/') ? dir : dir + u'/';
    gSettings.reset();
}

const TMavuSettings& Settings()
{
    // LibraryDir takes gMutex itself, so it must run before the lock is taken here; taking the
    // same std::mutex twice would deadlock.
    const QString dir = LibraryDir();
    std::lock_guard lock(gMutex);
    if (!gSettings)
        gSettings = std::make_shared<const TMavuSettings>(ReadSettings(dir));
    // Settings are never replaced while a call runs, apart from the test hook above.
    return *gSettings;
}

void ReloadSettingsForTests()
{
    std::lock_guard lock(gMutex);
    gSettings.reset();
}

QString MaskTokens(const QString& text)
{
    static const QRegularExpression xmlValue(
        QStringLiteral(R"re(((?:accessToken|refreshToken)\b[^>]*?\bvalue\s*=\s*["'])([^"']*)(["']))re"));
    static const QRegularExpression jsonValue(
        QStringLiteral(R"re(("(?:accessToken|refreshToken)"\s*:\s*")((?:[^"\\]|\\.)*)("))re"));
    static const QRegularExpression bearer(QStringLiteral(R"re((Bearer\s+)([^\s"'<]+)())re"));
    QString result = text;
    // The three patterns run in turn over the running result. Each one keeps the text up to the
    // value (group 2), puts MaskToken's form of the value in its place and resumes after it. Group
    // 3, the closing quote, is left as is; in the bearer pattern group 3 is empty.
    for (const QRegularExpression* re : {&xmlValue, &jsonValue, &bearer}) {
        QString out;
        qsizetype last = 0;
        auto it = re->globalMatch(result);
        // A pattern with no match leaves the text untouched and skips the rebuild.
        if (!it.hasNext())
            continue;
        while (it.hasNext()) {
            const auto m = it.next();
            out += QStringView(result).mid(last, m.capturedStart(2) - last);
            out += MaskToken(m.captured(2));
            last = m.capturedEnd(2);
        }
        out += QStringView(result).mid(last);
        result = out;
    }
    return result;
}

void WriteTrace(const QString& uri, const QString& func, const QString& type, const QString& data)
{
    const QString crlf = QStringLiteral("\r\n");
    QString record = LogBlockOpening();
    record += QStringLiteral("   uri : ") + uri + crlf;
    record += QStringLiteral("  func : ") + func + crlf;
    record += QStringLiteral("  Type : ") + type + crlf;
    record += LogBlockRule() + crlf;
    // Lines end in CRLF, and only the data part is masked; uri, func and type are written as
    // given.
    record += QStringLiteral("  Data : ") + crlf + MaskTokens(data) + crlf;
    record += LogBlockClosing();
    // A trace log that cannot be written must not turn a good answer into a failure.
    TryAppendToLog(LibraryTraceLog(LibraryDir()), record);
}

} // namespace mavu
