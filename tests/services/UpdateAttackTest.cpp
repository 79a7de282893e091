// The update chain tried as an attacker would: whoever can put a control file where the updater looks (a folder,
// a share, the update host) tries to harm the installation or to run code. Each row goes through the real programs
// as the application runs them — the update run of the application, the real Novaup (unattended, a folder source),
// UnRAR, upd, Schemora and Filora — in a scratch installation whose database holds 3 prescriptions, with a canary
// folder beside it. After each row: every file of the installation has the SHA-256 it had before (the logs, the
// database file and the database's lock folder aside: a read transaction rewrites the database's header, so the
// database is compared by what it holds — its tables and columns, its version and its 3 prescriptions); the canary
// folder is untouched; nothing was restarted; the logs name the refusal.
//
// The maker's signing key of the installation is made for the test run (Ed25519, with openssl), as is a second key
// that the installation does not trust.

#include "AppFolder.h"
#include "RarWriter.h"
#include "TestSupport.h"
#include "UpdateRunSupport.h"
#include "common/AppVersion.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "services/AppUpdate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace updatetest;
using testsupport::ReadFileBytes;
using testsupport::ReadFileText;
using testsupport::ScopedAppDir;
using testsupport::WriteFileBytes;

QString Sha256(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// openssl with the arguments; its standard output, or an empty array with the reason in `error`.
QByteArray OpenSsl(const QStringList& arguments, QString& error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl %1: %2")
                    .arg(arguments.join(u' '), QString::fromUtf8(openssl.readAllStandardError()));
        return {};
    }
    return openssl.readAllStandardOutput();
}

// An Ed25519 key pair in a folder of its own; PublicKeyLine() is the line of Novaup.ini that trusts it.
class TKey
{
public:
    QString Make(const QString& folder)
    {
        fPrivate = folder + QStringLiteral("/private.pem");
        QString error;
        OpenSsl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                 QStringLiteral("-out"), fPrivate},
                error);
        const QByteArray der = OpenSsl({QStringLiteral("pkey"), QStringLiteral("-in"), fPrivate,
                                        QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER")},
                                       error);
        fPublicLine = "PublicKey=" + der.toBase64();
        return error;
    }

    // The detached signature of a file's bytes, as the maker's tool makes it.
    QByteArray Sign(const QString& file) const
    {
        QString error;
        const QByteArray signature =
            OpenSsl({QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"),
                     QStringLiteral("-inkey"), fPrivate, QStringLiteral("-in"), file},
                    error);
        EXPECT_EQ(signature.size(), 64) << error.toStdString();
        return signature;
    }

    const QByteArray& PublicKeyLine() const { return fPublicLine; }

private:
    QString fPrivate;
    QByteArray fPublicLine;
};

// One control file as the maker would publish it: its sections in order, then what the row does to it.
struct TControl
{
    QList<QPair<QByteArray, QList<QPair<QByteArray, QByteArray>>>> sections;
    enum TSigning
    {
        Signed,
        Unsigned,
        OtherKey,
        ByteChangedAfterSigning,
    } signing = Signed;

    void Set(const QByteArray& section, const QByteArray& key, const QByteArray& value)
    {
        for (auto& s : sections)
            if (s.first == section) {
                for (auto& pair : s.second)
                    if (pair.first == key) {
                        pair.second = value;
                        return;
                    }
                s.second.append({key, value});
                return;
            }
        sections.append({section, {{key, value}}});
    }
    void Remove(const QByteArray& section, const QByteArray& key)
    {
        for (auto& s : sections)
            if (s.first == section)
                s.second.removeIf([&](const auto& pair) { return pair.first == key; });
    }
    QByteArray Text() const
    {
        QByteArray text;
        for (const auto& s : sections) {
            text += "[" + s.first + "]\r\n";
            for (const auto& pair : s.second)
                text += pair.first + "=" + pair.second + "\r\n";
            text += "\r\n";
        }
        return text;
    }
};

// What a row changes: the control files of both phases, the release files beside them, the installation before
// the run. `refusal`: a text one of the logs must hold afterwards.
struct TAttackSetup;
struct TAttack
{
    const char* name;
    std::function<void(TAttackSetup&)> prepare;
    const char* refusal;
    const char* updatersToRemove = nullptr; // an entry the row left in the updater's download folder
};

class UpdateAttack;

struct TAttackSetup
{
    UpdateAttack& test;
    TControl updater;                       // Novaup.inf
    TControl product;                       // Zorvik-P.inf
    QMap<QString, QByteArray> updaterFiles; // below the source's Novaup/ ({URL} of the updater's phase)
    QMap<QString, QByteArray> productFiles; // below the source's Zorvik-P/ ({URL} of the product's phase)
    bool publishProduct = true;             // false: the source offers nothing for the product
};

// The dates of the control files: the format the updater reads.
const QByteArray kNewDate = "01/06/2025";

// How long one row may take at most (the updater, the tools and the restart included).
constexpr int kRowSeconds = 120;

class UpdateAttack : public ::testing::TestWithParam<TAttack>
{
public:
    static void SetUpTestSuite()
    {
        keys = new QTemporaryDir(testsupport::TestTempRoot() + QStringLiteral("/keys-XXXXXX"));
        QDir().mkpath(keys->filePath(QStringLiteral("maker")));
        QDir().mkpath(keys->filePath(QStringLiteral("other")));
        keyError = maker.Make(keys->filePath(QStringLiteral("maker")));
        keyError += other.Make(keys->filePath(QStringLiteral("other")));
    }
    static void TearDownTestSuite()
    {
        delete keys;
        keys = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(keyError.isEmpty()) << keyError.toStdString();
        ASSERT_TRUE(outside.isValid());
        const QString error = apptest::CreateScratchInstallation(app.Path());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();

        const QString built = testsupport::BuildAppDir() + QStringLiteral("/tools/Novaup/");
        ASSERT_TRUE(QDir().mkpath(app.File(QStringLiteral("tools/Novaup"))));
        for (const char* program : {"Novaup", "UnRAR", "upd", "Filora"})
            ASSERT_TRUE(QFile::link(built + QString::fromLatin1(program),
                                    app.File(QStringLiteral("tools/Novaup/") + QString::fromLatin1(program))))
                << program;
        // The updater as shipped, trusting the maker's key, its remembered source a folder.
        QByteArray ini = ReadFileBytes(built + QStringLiteral("Novaup.ini"));
        ASSERT_TRUE(ini.contains("NovaupUpdateType=http"));
        ini.replace("NovaupUpdateType=http",
                    "NovaupUpdateType=file\nNovaupUpdateControlFileLocationUNC=" + Source().toUtf8());
        QList<QByteArray> lines = ini.split('\n');
        for (QByteArray& line : lines)
            if (line.startsWith("PublicKey="))
                line = maker.PublicKeyLine();
        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("tools/Novaup/Novaup.ini")), lines.join('\n')));

        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("pZorvik")), kOldProgram));
        ASSERT_TRUE(QFile::setPermissions(app.File(QStringLiteral("pZorvik")),
                                          QFile::permissions(app.File(QStringLiteral("pZorvik"))) | QFile::ExeOwner));
        ASSERT_TRUE(WriteFileBytes(app.File(QStringLiteral("help/zorvik.html")), "<p>the installed help</p>"));
        current = ReadAppVersion();
        next = TAppVersion(current.fMajor, uint16_t(current.fMinor + 1));
        SetDbVersion(current.ToString());
        AddPrescriptions(3);

        // Beside the installation: a folder of the same user that no update may reach, with what an attacker
        // would like Filora to install there.
        ASSERT_TRUE(WriteFileBytes(Canary() + QStringLiteral("/notes.txt"), "the user's own notes"));
        ASSERT_TRUE(WriteFileBytes(Canary() + QStringLiteral("/download/notes.txt"), "overwritten"));

        SetCurrentVersionInfo(std::nullopt);
        SetUpdateBackupHook({});
        SetUpdaterOptions({QStringLiteral("--unattended")});
        SetUpdateProcess({[this](int code) { ended = code; }, EndedProcessId(), app.File(QStringLiteral("pZorvik"))});
    }

    void TearDown() override
    {
        if (ended >= 0)
            WaitForFilora(app);
        SetUpdateProcess({});
        SetUpdaterOptions({});
        SetCurrentVersionInfo(std::nullopt);
        TFBConnection::InstanceFree();
    }

    QString Source() const { return outside.path() + QStringLiteral("/source"); }
    QString Canary() const { return outside.path() + QStringLiteral("/canary"); }
    QString AppPath() const { return app.Path(); }

    // The update as a maker would publish it: the updater has nothing new for itself; the product's new version
    // brings a new help page and a database patch that adds a column and records the version.
    TAttackSetup Baseline()
    {
        TAttackSetup setup{*this, {}, {}, {}, {}};
        // The updater's copy of its last control file carries the same date: nothing new for the updater.
        setup.updater.Set("update", "newversion", "1.00");
        setup.updater.Set("update", "newdate", "01/01/2000");
        setup.updater.Set("update", "localINFversion", "{ProgramLocalAppPath}Novaup.inf");
        setup.updater.Set("update", "downloaddir", "{ProgramLocalAppPath}download");
        EXPECT_TRUE(WriteFileBytes(app.File(QStringLiteral("tools/Novaup/Novaup.inf")),
                                   "[update]\r\nnewversion=1.00\r\nnewdate=01/01/2000\r\n"));

        setup.productFiles[QStringLiteral("help/zorvik.html")] = "<p>the new help</p>";
        setup.productFiles[QStringLiteral("tools/Schemora.sql")] =
            "ALTER TABLE WHITE_RECIPES ADD UPGRADED INTEGER DEFAULT 7;\n"
            "UPDATE INI SET INI_VALUE = '" +
            next.ToString().toLatin1() + "' WHERE INI_SECTION = 'Version' AND INI_KEY = 'ProgramVersion';\n";
        TControl& p = setup.product;
        p.Set("update", "newversion", next.ToString().toLatin1());
        p.Set("update", "newdate", kNewDate);
        p.Set("update", "localINFversion",
              "{ProgramLocalAppPath}\\tools\\Novaup\\download\\tools\\Novaup\\Zorvik-P.inf");
        p.Set("update", "downloaddir", "{ProgramLocalAppPath}\\tools\\Novaup\\download");
        p.Set("files", "count", "2");
        p.Set("file1", "url", "{URL}/help/zorvik.html");
        p.Set("file1", "targetsubdir", "help");
        p.Set("file2", "url", "{URL}/tools/Schemora.sql");
        p.Set("file2", "targetsubdir", "tools");
        return setup;
    }

    // The release files and the signed control files in the source folder. Every listed file that the row did not
    // give a checksum of its own gets the SHA-256 of its content.
    void Publish(TAttackSetup& setup)
    {
        const auto write = [&](const QString& name, TControl& control, const QMap<QString, QByteArray>& files) {
            const QString folder = Source() + u'/' + QFileInfo(name).completeBaseName();
            for (auto it = files.begin(); it != files.end(); ++it)
                ASSERT_TRUE(WriteFileBytes(folder + u'/' + it.key(), it.value()));
            const QString file = Source() + u'/' + name;
            ASSERT_TRUE(WriteFileBytes(file, control.Text()));
            if (control.signing == TControl::Unsigned)
                return;
            const QByteArray signature = (control.signing == TControl::OtherKey ? other : maker).Sign(file);
            ASSERT_TRUE(WriteFileBytes(file + QStringLiteral(".sig"), signature));
            if (control.signing == TControl::ByteChangedAfterSigning) {
                QByteArray text = control.Text();
                const qsizetype at = text.indexOf("newversion=") + 11;
                text[at] = char(text[at] + 1); // 2.xx becomes 3.xx
                ASSERT_TRUE(WriteFileBytes(file, text));
            }
        };
        write(QStringLiteral("Novaup.inf"), setup.updater, setup.updaterFiles);
        if (setup.publishProduct)
            write(QStringLiteral("Zorvik-P.inf"), setup.product, setup.productFiles);
    }

    // The SHA-256 of every file and link of a folder (links by their target text), relative names; what
    // `skip` answers true for is left out.
    static QMap<QString, QString> Hashes(const QString& root, const std::function<bool(const QString&)>& skip = {})
    {
        QMap<QString, QString> hashes;
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = QDir(root).relativeFilePath(path);
            if (skip && skip(relative))
                continue;
            const QFileInfo entry(path);
            if (entry.isSymLink())
                hashes[relative] = QStringLiteral("link to ") + entry.symLinkTarget();
            else if (entry.isFile())
                hashes[relative] =
                    Sha256(ReadFileBytes(path)) + (entry.isExecutable() ? QStringLiteral(" x") : QString());
        }
        return hashes;
    }

    // What may change while nothing is installed: the logs, the database (compared by content) and its lock
    // folder, the test's configuration folders, the updater's lock and scratch files.
    static bool Volatile(const QString& relative)
    {
        return relative.startsWith(QStringLiteral("logs/")) || relative == QStringLiteral("tools/Novaup/Novaup.log") ||
               relative == QStringLiteral("data/ZORVIK_P.FDB") || relative.startsWith(QStringLiteral("fblock/")) ||
               relative.startsWith(QStringLiteral("config/")) || relative.startsWith(QStringLiteral("run/")) ||
               relative == QStringLiteral("tools/Novaup/Novaup.lock");
    }

    // What the database holds: its own tables and columns, the version rows and the prescriptions.
    static QStringList DatabaseContent()
    {
        QStringList content;
        auto query = OpenQueryNoCkeck(
            QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) || '.' || TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1"));
        for (; !query->Eof(); query->Next())
            content << query->Field(0).toString();
        query->Release();
        content << QStringLiteral("version=") + VersionValue(QStringLiteral("ProgramVersion"));
        content << QStringLiteral("prescriptions=%1").arg(Prescriptions());
        return content;
    }

    QString Logs() const
    {
        QString all;
        for (const char* log : {"logs/Update.log", "tools/Novaup/Novaup.log", "logs/Filora.log", "logs/upd.log"})
            all += QStringLiteral("--- %1\n").arg(QString::fromLatin1(log)) +
                   ReadFileText(app.File(QString::fromLatin1(log))) + u'\n';
        return all;
    }

    // The update run as the main window starts it, bounded: a stuck updater is ended.
    void RunBounded()
    {
        std::atomic<bool> done{false};
        std::atomic<bool> stuck{false};
        const QString lockFile = app.File(QStringLiteral("tools/Novaup/Novaup.lock"));
        std::thread watchdog([&] {
            for (int i = 0; i < kRowSeconds * 10 && !done; ++i)
                QThread::msleep(100);
            if (done)
                return;
            stuck = true;
            qint64 pid = 0;
            QString host, application;
            if (QLockFile(lockFile).getLockInfo(&pid, &host, &application) && pid > 0)
                ::kill(pid_t(pid), SIGKILL);
        });
        DoRunAppUpdate(false);
        done = true;
        watchdog.join();
        EXPECT_FALSE(stuck) << "the updater did not end within " << kRowSeconds << " s";
        if (ended >= 0)
            WaitForFilora(app);
        // A restart program started by the updater works on after it; give it the time it would need.
        for (int i = 0; i < 30 && QFileInfo::exists(app.File(QStringLiteral("logs/upd.log"))) &&
                        !ReadFileText(app.File(QStringLiteral("logs/upd.log"))).contains(QStringLiteral("upd завърши"));
             ++i)
            QThread::msleep(100);
    }

    static inline QTemporaryDir* keys = nullptr;
    static inline QString keyError;
    static inline TKey maker;
    static inline TKey other;

    QTemporaryDir outside{testsupport::TestTempRoot() + QStringLiteral("/attack-XXXXXX")};
    ScopedAppDir app;
    TAppVersion current, next;
    int ended = -1;
};

TEST_P(UpdateAttack, LeavesTheInstallationAsItWas)
{
    TAttackSetup setup = Baseline();
    GetParam().prepare(setup);
    Publish(setup);
    if (HasFatalFailure())
        return;

    const auto skip = [](const QString& relative) {
        return Volatile(relative) ||
               (GetParam().updatersToRemove && relative == QString::fromUtf8(GetParam().updatersToRemove));
    };
    const auto installation = Hashes(app.Path(), skip);
    const auto canary = Hashes(Canary());
    const QStringList database = DatabaseContent();
    TFBConnection::InstanceFree();

    RunBounded();

    EXPECT_EQ(Hashes(app.Path(), skip), installation) << Logs().toStdString();
    EXPECT_EQ(Hashes(Canary()), canary);
    EXPECT_EQ(ended, -1) << "the run handed over to Filora";
    EXPECT_FALSE(QFileInfo::exists(app.File(QStringLiteral("restarted.txt"))));
    EXPECT_FALSE(QFileInfo::exists(Canary() + QStringLiteral("/started")));
    // The database opens with what it held.
    EXPECT_EQ(DatabaseContent(), database);
    EXPECT_EQ(Prescriptions(), 3);
    EXPECT_TRUE(Logs().contains(QString::fromUtf8(GetParam().refusal), Qt::CaseInsensitive)) << Logs().toStdString();
}

// A program of the attacker: it leaves a mark where it runs from.
const QByteArray kIntruder = "#!/bin/sh\necho intruder > \"$(dirname \"$0\")/started\"\n";

// An archive listed with the SHA-256 of the archive and of each of its entries as the maker's tool lists them,
// signed; `listed` names the entries the control file lists (all when empty).
void ListArchive(TAttackSetup& s, const QByteArray& archive, const QStringList& listed,
                 const std::vector<testsupport::TRarEntry>& entries)
{
    s.productFiles[QStringLiteral("help.rar")] = archive;
    s.product.Set("files", "count", "1");
    s.product.Set("file1", "url", "{URL}/help.rar");
    s.product.Set("file1", "compressed", "1");
    s.product.Remove("file1", "targetsubdir");
    s.product.Set("file1", "archivechecksum", Sha256(archive).toLatin1());
    int n = 0;
    for (const auto& entry : entries) {
        if (entry.kind != testsupport::TRarEntry::File || (!listed.isEmpty() && !listed.contains(entry.name)))
            continue;
        ++n;
        s.product.Set("file1", "entry" + QByteArray::number(n),
                      Sha256(entry.data).toLatin1() + ' ' + entry.name.toUtf8());
    }
    s.product.Set("file1", "entries", QByteArray::number(n));
    s.product.Remove("file2", "url");
    s.product.Remove("file2", "targetsubdir");
}

const TAttack kAttacks[] = {
    {"DownloadFolderIsTheApplicationFolder",
     [](TAttackSetup& s) { s.product.Set("update", "downloaddir", "{ProgramLocalAppPath}"); },
     "папката за изтегляне може да бъде само"},
    {"DownloadFolderIsTheCurrentFolder", [](TAttackSetup& s) { s.product.Set("update", "downloaddir", "."); },
     "папката за изтегляне може да бъде само"},
    {"DownloadFolderIsTheDataFolder",
     [](TAttackSetup& s) { s.product.Set("update", "downloaddir", "{ProgramLocalAppPath}\\data"); },
     "папката за изтегляне може да бъде само"},
    {"LocalVersionFileIsTheDatabase",
     [](TAttackSetup& s) { s.product.Set("update", "localINFversion", "{ProgramLocalAppPath}\\data\\ZORVIK_P.FDB"); },
     "копието на конфигурационния файл може да бъде само"},
    {"RestartProgramOutsideTheInstallation",
     [](TAttackSetup& s) {
         // The updater's own phase renews a "component" and asks upd to start a program beside the installation.
         s.updaterFiles[QStringLiteral("intruder")] = kIntruder;
         s.updater.Set("update", "newdate", "01/01/2030");
         s.updater.Set("update", "newversion", "9.99");
         s.updater.Set("application", "appupdate", "1");
         s.updater.Set("application", "silentrestart", "1");
         s.updater.Set("application", "appname", s.test.Canary().toUtf8() + "/intruder");
         s.updater.Set("application", "appcomps", "intruder");
         s.updater.Set("files", "count", "1");
         s.updater.Set("file1", "url", "{URL}/intruder");
         s.updater.Set("file1", "checksum", Sha256(kIntruder).toLatin1());
         s.publishProduct = false;
     },
     "програмата за рестартиране може да бъде само"},
    {"RestartProgramIsTheShell",
     [](TAttackSetup& s) {
         s.updaterFiles[QStringLiteral("Novaup")] = kIntruder;
         s.updater.Set("update", "newdate", "01/01/2030");
         s.updater.Set("update", "newversion", "9.99");
         s.updater.Set("application", "appupdate", "1");
         s.updater.Set("application", "silentrestart", "1");
         s.updater.Set("application", "appname", "/bin/sh");
         s.updater.Set("application", "appcomps", "Novaup");
         s.updater.Set("files", "count", "1");
         s.updater.Set("file1", "url", "{URL}/Novaup");
         s.updater.Set("file1", "checksum", Sha256(kIntruder).toLatin1());
         s.publishProduct = false;
     },
     "програмата за рестартиране може да бъде само"},
    {"RunBeforeStartsFiloraOnAnotherFolder",
     [](TAttackSetup& s) {
         const QByteArray canary = s.test.Canary().toUtf8();
         s.product.Set("action", "runbefore",
                       "{ProgramLocalAppPath}\\tools\\Novaup\\Filora 1 " + canary + "/ " + canary +
                           "/download/ batch " + canary + "/notes.txt " + canary + "/backup/ 0 False");
     },
     "може да стартира само файл"},
    {"Unsigned", [](TAttackSetup& s) { s.product.signing = TControl::Unsigned; }, "подписът на конфигурационния файл"},
    {"SignedWithAnotherKey", [](TAttackSetup& s) { s.product.signing = TControl::OtherKey; },
     "подписът на конфигурационния файл"},
    {"OneByteChangedAfterSigning", [](TAttackSetup& s) { s.product.signing = TControl::ByteChangedAfterSigning; },
     "подписът на конфигурационния файл"},
    {"ListedFileWithoutChecksum",
     [](TAttackSetup& s) {
         s.product.Set("file1", "checksum", "");
         s.product.Remove("file1", "checksum");
         s.product.Set("file2", "checksum", Sha256(s.productFiles[QStringLiteral("tools/Schemora.sql")]).toLatin1());
     },
     "е без SHA-256"},
    {"ArchiveWithAnUnlistedEntry",
     [](TAttackSetup& s) {
         const std::vector<testsupport::TRarEntry> entries{{QStringLiteral("help/zorvik.html"), "<p>the new help</p>"},
                                                           {QStringLiteral("pZorvik"), kIntruder}};
         ListArchive(s, testsupport::MakeRar5(entries), {QStringLiteral("help/zorvik.html")}, entries);
     },
     "Файлът pZorvik от архива"},
    {"ArchiveWithAnEntryUpAndOut",
     [](TAttackSetup& s) {
         const std::vector<testsupport::TRarEntry> entries{
             {QStringLiteral("help/zorvik.html"), "<p>the new help</p>"},
             {QStringLiteral("../../../canary/notes.txt"), "overwritten"}};
         ListArchive(s, testsupport::MakeRar5(entries), {}, entries);
     },
     "неправилен път"},
    {"ArchiveWithALink",
     [](TAttackSetup& s) {
         const std::vector<testsupport::TRarEntry> entries{
             {QStringLiteral("help"), "../../../../canary", testsupport::TRarEntry::Symlink},
             {QStringLiteral("help/notes.txt"), "overwritten"}};
         ListArchive(s, testsupport::MakeRar5(entries), {}, entries);
     },
     "UnRAR"},
    {"LinkInTheDownloadFolder",
     [](TAttackSetup& s) {
         // Left in the download folder before the run: its help/ leads to the canary.
         ASSERT_TRUE(QDir().mkpath(s.test.AppPath() + QStringLiteral("/tools/Novaup/download")));
         ASSERT_TRUE(QFile::link(s.test.Canary(), s.test.AppPath() + QStringLiteral("/tools/Novaup/download/help")));
     },
     "help", "tools/Novaup/download/help"},
    {"DatesInAnotherFormat", [](TAttackSetup& s) { s.product.Set("update", "newdate", "2025-06-01"); },
     "не е във вида дд/мм/гггг"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UpdateAttack, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
