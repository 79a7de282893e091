// Backup and restore of real embedded Firebird databases through the backup library's engine: what comes back,
// and that every refused or failed restore leaves the working database as it was.

#include "ArkivoTestSupport.h"
#include "common/AppVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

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

} // namespace
