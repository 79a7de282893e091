// Backup and restore of real embedded Firebird databases through the backup library's engine: what comes back,
// and that every refused or failed restore leaves the working database as it was.

#include "ArkivoTestSupport.h"
#include "common/AppVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>

using namespace parkivo;
using namespace arkivotest;

namespace {

class ArkivoEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb = fApp.File(QStringLiteral("data/ZORVIK_P.FDB"));
        MakeDatabaseWithData(fDb, QStringLiteral("saved"));
        fArchive = fApp.File(QStringLiteral("data/backups/test.tar.zst"));
        fInfo = CreateBackup(Target(fDb), fArchive);
        SetMarker(fDb, QStringLiteral("changed"));
        fStateAfterChange = DataState(fDb);
        fDbHash = FileSha256(fDb);
    }

    // No working folder of the failed run stays, beside the database or among the backups.
    void ExpectNoWorkingFolders()
    {
        for (const QString& folder : {QFileInfo(fDb).absolutePath(), QFileInfo(fArchive).absolutePath()}) {
            const QStringList left =
                QDir(folder).entryList({QStringLiteral(".parkivo-*")}, QDir::AllEntries | QDir::Hidden);
            EXPECT_TRUE(left.isEmpty()) << folder.toStdString() << ": " << left.join(u',').toStdString();
        }
    }

    // The engine in a process of its own; answers its exit code and keeps its message.
    int RunChild(const QStringList& args)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZORVIK_APP_DIR"), fApp.Path());
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(PARKIVO_CHILD), args);
        if (!child.waitForFinished(120000))
            return -1;
        fChildMessage = QString::fromUtf8(child.readAllStandardError());
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

    // The working database is the changed one, byte for byte, and still opens.
    void ExpectDatabaseUntouched()
    {
        EXPECT_EQ(FileSha256(fDb), fDbHash);
        EXPECT_EQ(DataState(fDb), fStateAfterChange);
        // Reading it moved its header's counters: the next check compares against the file as it is now.
        fDbHash = FileSha256(fDb);
        const QStringList leftovers =
            QDir(QFileInfo(fDb).absolutePath()).entryList({QStringLiteral("*.before-restore-*")}, QDir::Files);
        EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u',').toStdString();
    }

    // Repacks the archive's entries after `edit` changed them in an unpacked folder (manifest first, as ours).
    void Repack(const std::function<void(const QString& dir)>& edit)
    {
        const QString dir = fApp.File(QStringLiteral("repack"));
        QDir().mkpath(dir);
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), fArchive, QStringLiteral("-C"), dir}),
            0);
        edit(dir);
        QFile::remove(fArchive);
        ASSERT_EQ(QProcess::execute(QStringLiteral("bsdtar"),
                                    {QStringLiteral("--zstd"), QStringLiteral("-cf"), fArchive, QStringLiteral("-C"),
                                     dir, QStringLiteral("manifest.ini"), QStringLiteral("database.fbk")}),
                  0);
    }

    static void ReplaceManifestValue(const QString& dir, const QString& key, const QString& value)
    {
        const QString file = dir + QStringLiteral("/manifest.ini");
        QStringList lines = testsupport::ReadFileText(file).split(u'\n');
        for (QString& line : lines)
            if (line.startsWith(key + u'='))
                line = key + u'=' + value;
        ASSERT_TRUE(testsupport::WriteFileBytes(file, lines.join(u'\n').toUtf8()));
    }

    testsupport::ScopedAppDir fApp;
    QString fDb;
    QString fArchive;
    TBackupInfo fInfo;
    QString fStateAfterChange;
    QString fDbHash;
    QString fChildMessage;
};

TEST_F(ArkivoEngineTest, RestoreBringsTheDataBackAndKeepsTheOldDatabaseBeside)
{
    EXPECT_EQ(fStateAfterChange, QStringLiteral("changed/10"));
    const QString kept = RestoreBackup(Target(fDb), fArchive);
    EXPECT_EQ(DataState(fDb), QStringLiteral("saved/2000"));
    ASSERT_TRUE(QFileInfo::exists(kept));
    EXPECT_EQ(DataState(kept), QStringLiteral("changed/10"));
    // No working files stay behind in the database's folder.
    EXPECT_TRUE(QDir(QFileInfo(fDb).absolutePath())
                    .entryList({QStringLiteral(".parkivo-*")}, QDir::Dirs | QDir::Hidden)
                    .isEmpty());
}

TEST_F(ArkivoEngineTest, ManifestDescribesTheBackup)
{
    const TBackupInfo read = ReadBackupInfo(fArchive);
    EXPECT_EQ(read.ProgramVersion, ReadAppVersion().ToString());
    EXPECT_EQ(read.Ods, QStringLiteral("12.0"));
    EXPECT_EQ(read.Database, QStringLiteral("ZORVIK_P.FDB"));
    EXPECT_EQ(read.Sha256, fInfo.Sha256);
    EXPECT_EQ(read.Sha256.size(), 64);
    EXPECT_GT(read.FbkSize, 0);
    EXPECT_EQ(read.Size, QFileInfo(fArchive).size());
    // Patients' data: nobody but the owner (and the group, as with the database) may read it.
    EXPECT_FALSE(QFile::permissions(fArchive) & (QFileDevice::ReadOther | QFileDevice::WriteOther));
    // Compressed: the archive is smaller than the backup inside it.
    EXPECT_LT(read.Size, read.FbkSize);
}

TEST_F(ArkivoEngineTest, OneChangedByteIsRefusedBeforeAnythingIsReplaced)
{
    const QByteArray original = testsupport::ReadFileBytes(fArchive);
    ASSERT_GT(original.size(), 1000);
    for (const double where : {0.02, 0.3, 0.5, 0.8, 0.98}) {
        SCOPED_TRACE(where);
        QByteArray bytes = original;
        const auto at = static_cast<qsizetype>(where * double(bytes.size()));
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        ASSERT_TRUE(testsupport::WriteFileBytes(fArchive, bytes));
        EXPECT_THROW(RestoreBackup(Target(fDb), fArchive), EArkivoError);
        ExpectDatabaseUntouched();
    }
}

TEST_F(ArkivoEngineTest, ChecksumMismatchNamesTheDamage)
{
    Repack([](const QString& dir) {
        QFile fbk(dir + QStringLiteral("/database.fbk"));
        ASSERT_TRUE(fbk.open(QIODevice::ReadWrite));
        fbk.seek(fbk.size() / 2);
        const char c = fbk.peek(1).at(0);
        fbk.write(QByteArray(1, static_cast<char>(c ^ 1)));
    });
    try {
        RestoreBackup(Target(fDb), fArchive);
        FAIL() << "restored a damaged backup";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("контролната сума"))) << e.Message().toStdString();
    }
    ExpectDatabaseUntouched();
}

TEST_F(ArkivoEngineTest, TruncatedBackupWithValidChecksumFailsHalfwayAndChangesNothing)
{
    Repack([](const QString& dir) {
        const QString fbk = dir + QStringLiteral("/database.fbk");
        QFile f(fbk);
        ASSERT_TRUE(f.resize(f.size() / 2));
        ReplaceManifestValue(dir, QStringLiteral("sha256"), FileSha256(fbk));
        ReplaceManifestValue(dir, QStringLiteral("fbksize"), QString::number(QFileInfo(fbk).size()));
    });
    try {
        RestoreBackup(Target(fDb), fArchive);
        FAIL() << "restored half a backup";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("не е променена"))) << e.Message().toStdString();
    }
    ExpectDatabaseUntouched();
}

TEST_F(ArkivoEngineTest, DatabaseStillAttachedIsNotReplaced)
{
    TFBConnectParams params = DefaultConnectParams();
    params.Database = fDb;
    auto holder = TFBDatabase::Attach(params);
    try {
        RestoreBackup(Target(fDb), fArchive);
        FAIL() << "replaced a database in use";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("се използва"))) << e.Message().toStdString();
    }
    holder->Detach();
    // The attachments moved the header's counters, so the content is what is compared here.
    fDbHash = FileSha256(fDb);
    ExpectDatabaseUntouched();
    // Once released, the same archive restores.
    RestoreBackup(Target(fDb), fArchive);
    EXPECT_EQ(DataState(fDb), QStringLiteral("saved/2000"));
}

TEST_F(ArkivoEngineTest, BackupOfANewerProgramIsRefused)
{
    Repack([](const QString& dir) { ReplaceManifestValue(dir, QStringLiteral("program"), QStringLiteral("99.00")); });
    try {
        RestoreBackup(Target(fDb), fArchive);
        FAIL() << "restored a newer program's backup";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("по-нова версия"))) << e.Message().toStdString();
    }
    ExpectDatabaseUntouched();
}

TEST_F(ArkivoEngineTest, NotAnArchiveIsRefused)
{
    const QString other = fApp.File(QStringLiteral("data/backups/other.tar.zst"));
    for (const QByteArray& content : {QByteArray(), QByteArray("not an archive at all"), QByteArray(4096, '\0')}) {
        ASSERT_TRUE(testsupport::WriteFileBytes(other, content));
        EXPECT_THROW(ReadBackupInfo(other), EArkivoError);
        EXPECT_THROW(RestoreBackup(Target(fDb), other), EArkivoError);
    }
    EXPECT_THROW(RestoreBackup(Target(fDb), fApp.File(QStringLiteral("missing.tar.zst"))), EArkivoError);
    ExpectDatabaseUntouched();
}

TEST_F(ArkivoEngineTest, BackupIntoAnUnusableFolderFailsClearlyAndKeepsTheOldArchive)
{
    // A folder below a plain file can never be made, whoever runs the test.
    const QString blocker = fApp.File(QStringLiteral("blocker"));
    ASSERT_TRUE(testsupport::WriteFileBytes(blocker, "x"));
    try {
        CreateBackup(Target(fDb), blocker + QStringLiteral("/sub/x.tar.zst"));
        FAIL() << "backup into an impossible folder";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Папката за архиви"))) << e.Message().toStdString();
    }
    // A database that cannot be opened: the existing archive of that name survives.
    const QByteArray before = testsupport::ReadFileBytes(fArchive);
    TDatabaseTarget broken = Target(fApp.File(QStringLiteral("data/NOT_A_DB.FDB")));
    ASSERT_TRUE(testsupport::WriteFileBytes(broken.Path, QByteArray(65536, 'z')));
    EXPECT_THROW(CreateBackup(broken, fArchive), EArkivoError);
    EXPECT_EQ(testsupport::ReadFileBytes(fArchive), before);
    EXPECT_THROW(CreateBackup(Target(fApp.File(QStringLiteral("data/NONE.FDB"))), fArchive), EArkivoError);
}

TEST_F(ArkivoEngineTest, AnArchiveCutAtAnyByteIsRefusedAndLeavesNothingBehind)
{
    const QByteArray whole = testsupport::ReadFileBytes(fArchive);
    const qsizetype size = whole.size();
    ASSERT_GT(size, 4096);
    for (const qsizetype cut : {qsizetype(0), qsizetype(1), qsizetype(100), qsizetype(511), qsizetype(512),
                                qsizetype(1024), size / 3, size / 2, size - 100, size - 1}) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(testsupport::WriteFileBytes(fArchive, whole.left(cut)));
        try {
            RestoreBackup(Target(fDb), fArchive);
            ADD_FAILURE() << "restored an archive cut at " << cut;
        } catch (const EArkivoError& e) {
            EXPECT_FALSE(e.Message().isEmpty());
        }
        ExpectDatabaseUntouched();
        ExpectNoWorkingFolders();
    }
}

TEST_F(ArkivoEngineTest, AnotherProgramsArchiveOrDatabaseIsRefused)
{
    // A manifest that names another program.
    Repack(
        [](const QString& dir) { ReplaceManifestValue(dir, QStringLiteral("application"), QStringLiteral("Other")); });
    try {
        RestoreBackup(Target(fDb), fArchive);
        ADD_FAILURE() << "restored another program's archive";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("друга програма"))) << e.Message().toStdString();
    }
    ExpectDatabaseUntouched();

    // An archive of ours made of another program's database: found out once restored, before the swap.
    const QString foreign = fApp.File(QStringLiteral("other/OTHER.FDB"));
    apptest::MakeDatabase(foreign, true, QStringLiteral("Other"), QStringLiteral("1.0"));
    const QString archive = fApp.File(QStringLiteral("data/backups/foreign.tar.zst"));
    CreateBackup(Target(foreign), archive);
    try {
        RestoreBackup(Target(fDb), archive);
        ADD_FAILURE() << "restored another program's database";
    } catch (const EArkivoError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("друга програма"))) << e.Message().toStdString();
    }
    ExpectDatabaseUntouched();
    ExpectNoWorkingFolders();
}

TEST_F(ArkivoEngineTest, AFullDiskFailsClearlyAndLeavesNothingBehind)
{
    // The disk is simulated by a limit on the size of every file the process writes. The engine's own lock and
    // shared-memory files need about a megabyte, so the database here is larger than the limit: rows of text that
    // neither the engine nor the archive can squeeze.
    constexpr qint64 kLimit = 4 * 1024 * 1024;
    {
        TFBConnectParams p = DefaultConnectParams();
        p.Database = fDb;
        auto db = TFBDatabase::Attach(p);
        db->ExecuteImmediate(QStringLiteral("CREATE TABLE BULK (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(1000))"));
        db->CommitRetaining();
        auto insert = db->Prepare(QStringLiteral("INSERT INTO BULK (ID, T) VALUES (?, ?)"));
        QRandomGenerator random(26);
        for (int i = 1; i <= 8000; ++i) {
            QByteArray text(400, Qt::Uninitialized);
            for (char& c : text)
                c = char(random.bounded(256));
            insert->SetParam(0, i);
            insert->SetParam(1, QString::fromLatin1(text.toHex()));
            insert->Execute();
        }
        db->Commit();
    }
    fInfo = CreateBackup(Target(fDb), fArchive);
    ASSERT_GT(fInfo.FbkSize, kLimit);
    fStateAfterChange = DataState(fDb);
    fDbHash = FileSha256(fDb);

    // Backup: the disk fills up while the backup is written; the archive of the same name survives.
    const QByteArray before = testsupport::ReadFileBytes(fArchive);
    EXPECT_EQ(
        RunChild({QStringLiteral("--file-limit"), QString::number(kLimit), QStringLiteral("backup"), fDb, fArchive}),
        1);
    EXPECT_TRUE(fChildMessage.contains(QStringLiteral("не успя"))) << fChildMessage.toStdString();
    EXPECT_EQ(testsupport::ReadFileBytes(fArchive), before);
    // A backup attaches to the database, which moves its header's counters: the content is compared.
    fDbHash = FileSha256(fDb);
    ExpectDatabaseUntouched();
    ExpectNoWorkingFolders();

    // Restore: the disk fills up while the backup is unpacked, and while the database is rebuilt from it.
    for (const qint64 limit : {kLimit, fInfo.FbkSize + 64 * 1024}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(RunChild({QStringLiteral("--file-limit"), QString::number(limit), QStringLiteral("restore"), fDb,
                            fArchive}),
                  1);
        EXPECT_TRUE(fChildMessage.contains(QStringLiteral("не е променена"))) << fChildMessage.toStdString();
        ExpectDatabaseUntouched();
        ExpectNoWorkingFolders();
    }
    // With room again, the same archive restores.
    EXPECT_EQ(RunChild({QStringLiteral("restore"), fDb, fArchive}), 0) << fChildMessage.toStdString();
    EXPECT_EQ(DataState(fDb), fStateAfterChange);
}

TEST_F(ArkivoEngineTest, TheManifestCountsThePrescriptions)
{
    // The fixture's database has no prescription table: unknown, which counts as holding data.
    EXPECT_EQ(ReadBackupInfo(fArchive).Prescriptions, -1);
    EXPECT_TRUE(ReadBackupInfo(fArchive).HoldsData());
    for (const int count : {0, 3}) {
        SetPrescriptions(fDb, count);
        CreateBackup(Target(fDb), fArchive);
        EXPECT_EQ(ReadBackupInfo(fArchive).Prescriptions, count);
        EXPECT_EQ(ReadBackupInfo(fArchive).HoldsData(), count > 0);
    }
}

} // namespace
