/*
 * Backs up and restores a local Firebird database file as a zstd-compressed tar archive that holds
 * a manifest followed by the engine's .fbk backup. CreateBackup reads facts about the database,
 * runs the engine's backup service into a work folder, hashes the .fbk, and writes the manifest
 * and the .fbk into a temporary archive that is then renamed into place. RestoreBackup reads the
 * manifest, extracts the .fbk while checking its SHA-256 and size, restores it into a new file,
 * makes sure that file opens, and swaps it in through a journal so that the old file is kept.
 * Errors reach the caller as EArkivoError with user-facing Bulgarian text.
 */
#include "ArkivoEngine.h"

#include "common/AppVersion.h"
#include "common/PrivateFiles.h"
#include "db/DatabaseFiles.h"
#include "db/FBDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <archive.h>
#include <archive_entry.h>
#include <firebird/Interface.h>
#include <openssl/evp.h>

using namespace Firebird;

namespace parkivo {

namespace {

const QString kManifestName = QStringLiteral("manifest.ini");
const QString kFbkName = QStringLiteral("database.fbk");
const QString kApplication = QStringLiteral("Zorvik-P");
// The manifest format this code writes. Archives with a higher format are refused on reading.
constexpr int kFormat = 1;
// 1 MiB, the piece size used for hashing, copying and reading archives.
constexpr qint64 kChunk = 1 << 20;

// Room a backup needs beyond the archive itself: the uncompressed .fbk lives in the folder while it is packed.
constexpr double kSpaceFactor = 1.2;

// Formats a Firebird status vector with the engine's own formatter into a buffer of at most 2048
// bytes, with surrounding whitespace trimmed.
QString StatusText(IStatus* status)
{
    char buffer[2048];
    fb_get_master_interface()->getUtilInterface()->formatStatus(buffer, sizeof buffer, status);
    return QString::fromUtf8(buffer).trimmed();
}

// One run of the engine's backup or restore service. Verbose lines are read as they come: they tell the
// progress (one "data for table" line per table) and the service does not move on until they are read.
// Success is confirmed, not presumed: the service ends a complete run with a closing line of its own (a restore
// of a cut-off backup, for one, stops early without any error status), and without that line the run failed.
void RunService(const TDatabaseTarget& db, unsigned char action, const QString& dbFile, const QString& fbkFile,
                int tables, const std::function<void(double)>& tick)
{
    // Backup and restore end with different closing lines. Only the appearance of the matching
    // line in the verbose output marks the run as complete.
    const QLatin1String closing = action == isc_action_svc_backup
                                      ? QLatin1String("closing file, committing, and finishing")
                                      : QLatin1String("finishing, closing, and going home");
    bool completed = false;
    PrepareFirebirdEnvironment();
    IMaster* master = fb_get_master_interface();
    IUtil* util = master->getUtilInterface();
    IStatus* raw = master->getStatus();
    ThrowStatusWrapper st(raw);
    // Scope guards run in reverse order, so the cleanup declared below detaches through st before
    // the status object is disposed here.
    auto disposeStatus = qScopeGuard([raw] { raw->dispose(); });
    IProvider* provider = master->getDispatcher();
    IService* service = nullptr;
    IXpbBuilder* attach = nullptr;
    IXpbBuilder* start = nullptr;
    auto cleanup = qScopeGuard([&] {
        if (attach)
            attach->dispose();
        if (start)
            start->dispose();
        if (service) {
            try {
                // If detach fails, the service handle is released instead. The provider is
                // released in every case.
                service->detach(&st);
            } catch (const FbException&) {
                service->release();
            }
        }
        provider->release();
    });
    QString lastLines;
    try {
        attach = util->getXpbBuilder(&st, IXpbBuilder::SPB_ATTACH, nullptr, 0);
        attach->insertString(&st, isc_spb_user_name, db.User.toUtf8().constData());
        // An empty password is left out of the attach block.
        if (!db.Password.isEmpty())
            attach->insertString(&st, isc_spb_password, db.Password.toUtf8().constData());
        // A local file is the embedded engine's; the remote provider would only look for a server.
        attach->insertString(&st, isc_spb_config, "Providers=Engine12");
        service =
            provider->attachServiceManager(&st, "service_mgr", attach->getBufferLength(&st), attach->getBuffer(&st));

        start = util->getXpbBuilder(&st, IXpbBuilder::SPB_START, nullptr, 0);
        start->insertTag(&st, action);
        start->insertString(&st, isc_spb_dbname, dbFile.toUtf8().constData());
        start->insertString(&st, isc_spb_bkp_file, fbkFile.toUtf8().constData());
        // The restore is told to create its target file, which is always the fresh file in the
        // work folder.
        if (action == isc_action_svc_restore)
            start->insertInt(&st, isc_spb_options, isc_spb_res_create);
        // Verbose output feeds both the progress ticks and the check for the closing line.
        start->insertTag(&st, isc_spb_verbose);
        service->start(&st, start->getBufferLength(&st), start->getBuffer(&st));

        const unsigned char items[] = {isc_info_svc_line};
        std::vector<unsigned char> buffer(16384);
        int seen = 0;
        for (bool more = true; more;) {
            // Each query returns at most one line. The loop ends when an answer does not start
            // with a line item or the line is empty.
            service->query(&st, 0, nullptr, sizeof items, items, static_cast<unsigned>(buffer.size()), buffer.data());
            const unsigned char* p = buffer.data();
            more = false;
            if (*p == isc_info_svc_line) {
                // After the tag comes a two-byte little-endian length, and the text starts at
                // offset 3.
                const int len = static_cast<int>(isc_portable_integer(p + 1, 2));
                if (len > 0) {
                    more = true;
                    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(p + 3), len);
                    // Only the last 1500 characters of output are kept, to be shown when the
                    // closing line never comes.
                    lastLines = (lastLines + u'\n' + line).right(1500);
                    if (line.contains(closing))
                        completed = true;
                    if (line.contains(QLatin1String("data for table")) && tables > 0 && tick)
                        tick(std::min(1.0, double(++seen) / tables));
                }
            }
        }
    } catch (const FbException& e) {
        // Engine errors become EArkivoError carrying the formatted status, and the scope guards
        // still detach and release on the way out.
        throw EArkivoError(StatusText(e.getStatus()));
    }
    if (!completed)
        throw EArkivoError(QStringLiteral("Работата с базата данни не завърши докрай.\n") + lastLines.trimmed());
}

// Facts read from an attached database. Backup writes them into the manifest; restore uses them to
// prove that the fresh file opens and to check which program it belongs to.
struct TDbFacts
{
    QString Ods;
    int Tables = 0;
    qint64 Prescriptions = -1; // -1: no prescription table
    QString ProgramName;       // recorded in the version table; empty when none
};

TDbFacts ReadDbFacts(const TDatabaseTarget& db)
{
    TFBConnectParams params{db.Path, db.User, db.Password};
    auto att = TFBDatabase::Attach(params);
    TDbFacts facts;
    const auto [major, minor] = att->OdsVersion();
    facts.Ods = QStringLiteral("%1.%2").arg(major).arg(minor);
    auto q = att->Prepare(QStringLiteral(
        "SELECT COUNT(*) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL"));
    q->Execute();
    facts.Tables = q->Eof() ? 0 : q->Value(0).toInt();
    auto hasTable = [&](const QString& name) {
        auto t = att->Prepare(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"));
        t->SetParam(0, name);
        t->Execute();
        return !t->Eof() && t->Value(0).toInt() > 0;
    };
    // The prescription count is read only when the table exists. Otherwise it stays -1 and the
    // manifest leaves the line out.
    if (hasTable(QStringLiteral("WHITE_RECIPES"))) {
        auto count = att->Prepare(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES"));
        count->Execute();
        facts.Prescriptions = count->Eof() ? 0 : count->Value(0).toLongLong();
    }
    if (hasTable(QStringLiteral("INI"))) {
        auto name = att->Prepare(QStringLiteral(
            "SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION = 'Version' AND INI_KEY = 'ProgramName'"));
        name->Execute();
        facts.ProgramName = name->Eof() ? QString() : name->Value(0).toString();
    }
    att->Detach();
    return facts;
}

// A database still attached elsewhere must not be swapped: the other attachment would go on writing into the
// file kept aside, and its work would be lost. Another process is seen by its lock on the file, this one's other
// attachments by the monitoring table. A file that does not open for other reasons (damaged) may be replaced:
// mending it is what a restore is for, and the old file is kept anyway.
void EnsureNotInUse(const TDatabaseTarget& db)
{
    // When no database file exists there is nothing to check, and the swap may proceed.
    if (!QFileInfo::exists(db.Path))
        return;
    std::unique_ptr<TFBDatabase> att;
    try {
        att = TFBDatabase::Attach(TFBConnectParams{db.Path, db.User, db.Password});
    } catch (const EError& e) {
        // Only an attach failure whose message mentions a lock is taken as another process holding
        // the file. Any other attach failure lets the restore go on.
        if (e.Message().contains(QLatin1String("lock"), Qt::CaseInsensitive))
            throw EArkivoError(QStringLiteral("Базата данни се използва от друга програма; затворете я и опитайте "
                                              "отново. Базата данни не е променена."));
        return;
    }
    // Counts attachments other than this one, ignoring the engine's own system attachments.
    auto q = att->Prepare(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                                         "CURRENT_CONNECTION AND COALESCE(MON$SYSTEM_FLAG, 0) = 0"));
    q->Execute();
    const int others = q->Eof() ? 0 : q->Value(0).toInt();
    att->Detach();
    if (others > 0)
        throw EArkivoError(QStringLiteral("Базата данни все още се използва (%1 връзки); затворете прозорците, "
                                          "които работят с нея, и опитайте отново. Базата данни не е променена.")
                               .arg(others));
}

// SHA-256 through OpenSSL's EVP interface. Hex finalises the context, so each object yields one
// digest.
class TSha256
{
public:
    TSha256() : fCtx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(fCtx, EVP_sha256(), nullptr); }
    ~TSha256() { EVP_MD_CTX_free(fCtx); }
    TSha256(const TSha256&) = delete;
    TSha256& operator=(const TSha256&) = delete;
    void Add(const char* data, size_t n) { EVP_DigestUpdate(fCtx, data, n); }
    QString Hex()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(fCtx, md, &len);
        // The 32 digest bytes become 64 lowercase hex digits, the length that ParseManifest
        // demands.
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
    }

private:
    EVP_MD_CTX* fCtx;
};

// Plain key=value lines under a [backup] header. The prescriptions line appears only when the
// database has that table.
QString ManifestText(const TBackupInfo& info)
{
    QString text;
    text += QStringLiteral("[backup]\n");
    text += QStringLiteral("format=%1\n").arg(kFormat);
    text += QStringLiteral("application=%1\n").arg(kApplication);
    text += QStringLiteral("program=%1\n").arg(info.ProgramVersion);
    text += QStringLiteral("ods=%1\n").arg(info.Ods);
    text += QStringLiteral("created=%1\n").arg(info.Created.toString(Qt::ISODate));
    text += QStringLiteral("database=%1\n").arg(info.Database);
    text += QStringLiteral("fbk=%1\n").arg(kFbkName);
    text += QStringLiteral("fbksize=%1\n").arg(info.FbkSize);
    text += QStringLiteral("tables=%1\n").arg(info.Tables);
    if (info.Prescriptions >= 0)
        text += QStringLiteral("prescriptions=%1\n").arg(info.Prescriptions);
    text += QStringLiteral("sha256=%1\n").arg(info.Sha256);
    return text;
}

// Reads key=value lines in any order and ignores unknown keys. Lines with no '=' or with '=' first
// are skipped, and the [backup] header is among them.
TBackupInfo ParseManifest(const QByteArray& bytes, const QString& archive)
{
    TBackupInfo info;
    info.File = archive;
    info.Size = QFileInfo(archive).size();
    int format = 0;
    for (const QString& line : QString::fromUtf8(bytes).split(u'\n')) {
        const int eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == u"format")
            format = value.toInt();
        else if (key == u"application")
            info.Application = value;
        else if (key == u"prescriptions")
            info.Prescriptions = value.toLongLong();
        else if (key == u"program")
            info.ProgramVersion = value;
        else if (key == u"ods")
            info.Ods = value;
        else if (key == u"created")
            info.Created = QDateTime::fromString(value, Qt::ISODate);
        else if (key == u"database")
            info.Database = value;
        else if (key == u"fbksize")
            info.FbkSize = value.toLongLong();
        else if (key == u"tables")
            info.Tables = value.toInt();
        else if (key == u"sha256")
            info.Sha256 = value.toLower();
    }
    // A manifest needs a positive format, a 64-digit checksum and a program version, or the file
    // is treated as not an archive at all.
    if (format <= 0 || info.Sha256.size() != 64 || info.ProgramVersion.isEmpty())
        throw EArkivoError(QStringLiteral("Файлът „%1“ не е архив на базата данни или е повреден.")
                               .arg(QFileInfo(archive).fileName()));
    // A format newer than kFormat gets its own message, so the user is told to update the program
    // rather than that the file is damaged.
    if (format > kFormat)
        throw EArkivoError(QStringLiteral("Архивът „%1“ е във формат на по-нова версия на програмата.")
                               .arg(QFileInfo(archive).fileName()));
    // An empty application is accepted; only a different, named one is refused.
    if (!info.Application.isEmpty() && info.Application != kApplication)
        throw EArkivoError(QStringLiteral("Архивът „%1“ е на друга програма („%2“), а не на %3.")
                               .arg(QFileInfo(archive).fileName(), info.Application, kApplication));
    return info;
}

QString ArchiveError(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QString();
}

// Reading side of an archive: opened on construction, freed on destruction.
class TArchiveReader
{
public:
    // Reading accepts only zstd-compressed tar, the same pairing that CreateBackup writes.
    explicit TArchiveReader(const QString& file) : fFile(file), fA(archive_read_new())
    {
        archive_read_support_filter_zstd(fA);
        archive_read_support_format_tar(fA);
        if (archive_read_open_filename(fA, QFile::encodeName(file).constData(), kChunk) != ARCHIVE_OK)
            throw Broken();
    }
    ~TArchiveReader() { archive_read_free(fA); }
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    // The next entry's name; empty at the end.
    QString Next()
    {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(fA, &entry);
        // The end of the archive gives an empty name, which never matches an expected entry name.
        if (rc == ARCHIVE_EOF)
            return {};
        if (rc != ARCHIVE_OK)
            throw Broken();
        return QString::fromUtf8(archive_entry_pathname(entry));
    }
    // Reads the current entry in pieces; throws when the data is damaged.
    template <typename Sink> void ReadData(Sink&& sink)
    {
        // Reads the current entry in 1 MiB pieces and hands each one to sink. sink may throw to
        // stop the read, and the reader is still freed by its destructor.
        std::vector<char> buffer(kChunk);
        for (;;) {
            const la_ssize_t n = archive_read_data(fA, buffer.data(), buffer.size());
            if (n < 0)
                throw Broken();
            if (n == 0)
                return;
            sink(buffer.data(), size_t(n));
        }
    }
    // Builds the error without throwing it, so callers can throw it. The error carries the file
    // name and libarchive's last message.
    EArkivoError Broken() const
    {
        return EArkivoError(QStringLiteral("Архивът „%1“ е повреден и не може да бъде прочетен (%2). "
                                           "Базата данни не е променена.")
                                .arg(QFileInfo(fFile).fileName(), ArchiveError(fA)));
    }

private:
    QString fFile;
    archive* fA;
};

void CheckFolderWritable(const QString& folder, qint64 needed)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw EArkivoError(QStringLiteral("Папката за архиви „%1“ не може да бъде създадена.").arg(folder));
    // Writing is tested by actually creating and removing a file, not by reading permissions.
    QFile probe(folder + QStringLiteral("/.parkivo-write-test"));
    if (!probe.open(QIODevice::WriteOnly))
        throw EArkivoError(
            QStringLiteral("В папката за архиви „%1“ не може да се записва. Изберете друга папка в настройките.")
                .arg(folder));
    probe.close();
    probe.remove();
    const QStorageInfo storage(folder);
    // The space check is skipped when the volume cannot be queried. The MB figure rounds up: a 500
    // MiB database needs 629145600 bytes, which the message shows as 601 MB.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < needed)
        throw EArkivoError(QStringLiteral("Няма достатъчно свободно място в папката за архиви „%1“ "
                                          "(нужни са около %2 MB).")
                               .arg(folder)
                               .arg(needed / (1024 * 1024) + 1));
}

} // namespace

QString FileSha256(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw EArkivoError(QStringLiteral("Файлът „%1“ не може да бъде прочетен.").arg(file));
    TSha256 sha;
    std::vector<char> buffer(kChunk);
    for (qint64 n; (n = f.read(buffer.data(), qint64(buffer.size()))) > 0;)
        sha.Add(buffer.data(), size_t(n));
    return sha.Hex();
}

TBackupInfo CreateBackup(const TDatabaseTarget& db, const QString& archivePath, const TProgressFn& progress)
{
    const QFileInfo dbInfo(db.Path);
    // An empty path or a server location is refused before anything is read or written.
    if (db.Path.isEmpty() || IsServerLocation(db.Path))
        throw EArkivoError(QStringLiteral("Архивирането работи само с база данни, която е файл на този компютър."));
    if (!dbInfo.isFile())
        throw EArkivoError(QStringLiteral("Базата данни „%1“ не е намерена.").arg(db.Path));
    const QString folder = QFileInfo(archivePath).absolutePath();
    // Runs before the space check, and only when the folder already exists.
    if (QDir(folder).exists())
        RemoveLeftoverWorkFolders(folder);
    // The space needed is 1.2 times the database size. For example, a 100 MB file asks for about
    // 120 MB free.
    CheckFolderWritable(folder, qint64(double(dbInfo.size()) * kSpaceFactor));
    auto report = [&](double p, const QString& fn) {
        if (progress)
            progress(p, fn, TWorkMode::Backup);
    };

    TBackupInfo info;
    info.File = archivePath;
    info.Database = dbInfo.fileName();
    // The version of the running program goes into the manifest, and RestoreBackup compares it
    // with its own.
    info.ProgramVersion = ReadAppVersion().ToString();
    info.Created = QDateTime::currentDateTime();
    TDbFacts facts;
    try {
        facts = ReadDbFacts(db);
    } catch (const EError& e) {
        throw EArkivoError(QStringLiteral("Базата данни не може да бъде отворена за архивиране:\n") + e.Message());
    }
    info.Ods = facts.Ods;
    info.Tables = facts.Tables;
    info.Prescriptions = facts.Prescriptions;
    info.Application = kApplication;

    // Work files are created inside the archive folder itself.
    const TWorkFolder work(folder);
    if (!work.IsValid())
        throw EArkivoError(QStringLiteral("В папката за архиви „%1“ не може да се записва.").arg(folder));
    const QString fbk = work.FilePath(kFbkName);
    report(0, info.Database);
    try {
        // The backup takes the first 60% of the progress, scaled by the tables seen, and packing
        // takes the remaining 40%.
        RunService(db, isc_action_svc_backup, dbInfo.absoluteFilePath(), fbk, facts.Tables,
                   [&](double f) { report(60 * f, info.Database); });
    } catch (const EArkivoError& e) {
        throw EArkivoError(QStringLiteral("Архивирането не успя:\n") + e.Message());
    }
    info.FbkSize = QFileInfo(fbk).size();
    // The checksum and size are those of the uncompressed .fbk; RestoreBackup checks both after
    // extraction.
    info.Sha256 = FileSha256(fbk);

    // Written under a temporary name: an existing archive of the same name survives a failed run.
    const QString partial = work.FilePath(QStringLiteral("archive.part"));
    archive* a = archive_write_new();
    // archive_write_free also closes the archive if it is still open, so every throw below
    // releases it.
    auto freeArchive = qScopeGuard([&] { archive_write_free(a); });
    archive_write_add_filter_zstd(a);
    archive_write_set_format_pax_restricted(a);
    auto fail = [&](const QString& what) {
        return EArkivoError(QStringLiteral("Архивът не може да бъде записан в „%1“ (%2). "
                                           "Проверете свободното място и правата на папката.")
                                .arg(folder, what));
    };
    if (archive_write_open_filename(a, QFile::encodeName(partial).constData()) != ARCHIVE_OK)
        throw fail(ArchiveError(a));
    auto addEntry = [&](const QString& name, qint64 size) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        archive_entry_set_size(entry, size);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0600);
        archive_entry_set_mtime(entry, info.Created.toSecsSinceEpoch(), 0);
        const int rc = archive_write_header(a, entry);
        archive_entry_free(entry);
        if (rc != ARCHIVE_OK)
            throw fail(ArchiveError(a));
    };
    // The manifest goes first, because ReadBackupInfo reads only the first entry and refuses an
    // archive whose first entry is not the manifest.
    const QByteArray manifest = ManifestText(info).toUtf8();
    addEntry(kManifestName, manifest.size());
    if (archive_write_data(a, manifest.constData(), size_t(manifest.size())) != manifest.size())
        throw fail(ArchiveError(a));
    addEntry(kFbkName, info.FbkSize);
    QFile in(fbk);
    if (!in.open(QIODevice::ReadOnly))
        throw fail(in.errorString());
    std::vector<char> buffer(kChunk);
    qint64 done = 0;
    for (qint64 n; (n = in.read(buffer.data(), qint64(buffer.size()))) > 0;) {
        if (archive_write_data(a, buffer.data(), size_t(n)) != n)
            throw fail(ArchiveError(a));
        done += n;
        // For example, halfway through a 200 MB .fbk the progress is 60 + 40 × 0.5 = 80. The max
        // keeps an empty .fbk from dividing by zero.
        report(60 + 40 * double(done) / double(std::max<qint64>(1, info.FbkSize)), info.Database);
    }
    // Closing flushes the compressed stream. Only after it succeeds is the archive complete.
    if (archive_write_close(a) != ARCHIVE_OK)
        throw fail(ArchiveError(a));
    in.close();
    // The archive holds the patients' data.
    SetPrivateMode(partial);
    // The old archive is removed only after the new one is fully written. QFile::rename does not
    // overwrite an existing file, so the removal must come first.
    QFile::remove(archivePath);
    if (!QFile::rename(partial, archivePath))
        throw fail(QStringLiteral("преименуване"));
    // Read after the rename, so it is the final compressed size of the archive.
    info.Size = QFileInfo(archivePath).size();
    report(100, info.Database);
    return info;
}

TBackupInfo ReadBackupInfo(const QString& archivePath)
{
    if (!QFileInfo(archivePath).isFile())
        throw EArkivoError(QStringLiteral("Архивът „%1“ не е намерен.").arg(archivePath));
    TArchiveReader reader(archivePath);
    // The manifest must be the first entry; any other first entry, or an empty archive, counts as
    // damaged.
    if (reader.Next() != kManifestName)
        throw reader.Broken();
    QByteArray manifest;
    reader.ReadData([&](const char* data, size_t n) {
        // Appending stops once 64 KiB are held, and the last piece may pass that mark. The rest of
        // the entry is still read through so that damage is detected.
        if (manifest.size() < 65536)
            manifest.append(data, qsizetype(n));
    });
    return ParseManifest(manifest, archivePath);
}

QString RestoreBackup(const TDatabaseTarget& db, const QString& archivePath, const TProgressFn& progress)
{
    if (db.Path.isEmpty() || IsServerLocation(db.Path))
        throw EArkivoError(QStringLiteral("Възстановяването работи само с база данни, която е файл на този компютър."));
    auto report = [&](double p, const QString& fn) {
        if (progress)
            progress(p, fn, TWorkMode::Restore);
    };
    const TBackupInfo info = ReadBackupInfo(archivePath);
    // An archive made by a newer program is refused before anything is written. One made by an
    // older or the same version is accepted.
    if (TAppVersion(info.ProgramVersion) > ReadAppVersion())
        throw EArkivoError(QStringLiteral("Архивът е направен с по-нова версия на програмата (%1), а тази е %2. "
                                          "Обновете програмата, преди да възстановите този архив.")
                               .arg(info.ProgramVersion, ReadAppVersion().ToString()));

    const QFileInfo dbInfo(db.Path);
    const QString folder = dbInfo.absolutePath();
    if (!QDir().mkpath(folder))
        throw EArkivoError(QStringLiteral("Папката на базата данни „%1“ не може да бъде създадена.").arg(folder));
    // A swap that an earlier run left half done is settled before another one begins.
    const TRecoveryReport recovered = RecoverInterruptedRestore(db.Path);
    // Busy and Failed both stop here, before any work folder or file is made.
    if (recovered.Outcome == TRestoreRecovery::Busy)
        throw EArkivoError(QStringLiteral("Друго възстановяване на базата данни още не е завършило. "
                                          "Базата данни не е променена."));
    if (recovered.Outcome == TRestoreRecovery::Failed)
        throw EArkivoError(recovered.Message);
    RemoveLeftoverWorkFolders(folder);
    const QStorageInfo storage(folder);
    // Room for the extracted .fbk and the restored database together, at 2.5 times the .fbk size.
    // For example, a 160 MB backup needs 400 MB free.
    if (storage.isValid() && storage.bytesAvailable() < qint64(double(info.FbkSize) * 2.5))
        throw EArkivoError(QStringLiteral("Няма достатъчно свободно място в „%1“ за възстановяване на архива. "
                                          "Базата данни не е променена.")
                               .arg(folder));
    const TWorkFolder work(folder);
    if (!work.IsValid())
        throw EArkivoError(QStringLiteral("В папката на базата данни „%1“ не може да се записва.").arg(folder));

    // 1. The backup comes out of the archive and must match its checksum before anything else happens.
    const QString fbk = work.FilePath(kFbkName);
    {
        // A second reader opens the archive again from the start, and the manifest already read is
        // skipped.
        TArchiveReader reader(archivePath);
        reader.Next(); // the manifest
        if (reader.Next() != kFbkName)
            throw reader.Broken();
        QFile out(fbk);
        if (!out.open(QIODevice::WriteOnly))
            throw EArkivoError(QStringLiteral("Временният файл „%1“ не може да бъде създаден.").arg(fbk));
        TSha256 sha;
        qint64 done = 0;
        // The hash and the byte count are taken during extraction, in the same pass. A short write
        // is reported as a lack of space.
        reader.ReadData([&](const char* data, size_t n) {
            sha.Add(data, n);
            if (out.write(data, qint64(n)) != qint64(n))
                throw EArkivoError(QStringLiteral("Няма достатъчно свободно място в „%1“ за възстановяване на "
                                                  "архива. Базата данни не е променена.")
                                       .arg(folder));
            done += qint64(n);
            // Extraction takes the first 30% of the progress.
            report(30 * double(done) / double(std::max<qint64>(1, info.FbkSize)), info.Database);
        });
        out.close();
        // Both the SHA-256 and the byte count must match the manifest. Otherwise the .fbk is never
        // handed to the engine.
        if (sha.Hex() != info.Sha256 || done != info.FbkSize)
            throw EArkivoError(QStringLiteral("Архивът „%1“ е повреден: контролната сума не съвпада. "
                                              "Базата данни не е променена.")
                                   .arg(QFileInfo(archivePath).fileName()));
    }

    // 2. Restored into a new file, which must open before it may take the database's place.
    const QString fresh = work.FilePath(QStringLiteral("restored.fdb"));
    TDbFacts restored;
    try {
        // The restore goes into restored.fdb in the work folder, so a failure leaves the live
        // database untouched. It covers 30% to 90% of the progress.
        RunService(db, isc_action_svc_restore, fresh, fbk, info.Tables,
                   [&](double f) { report(30 + 60 * f, info.Database); });
        report(90, info.Database);
        TDatabaseTarget check = db;
        check.Path = fresh;
        // Attaching to the fresh file and reading its facts proves it is usable before the swap,
        // and it yields the program name checked below.
        restored = ReadDbFacts(check);
    } catch (const EError& e) {
        throw EArkivoError(QStringLiteral("Възстановяването не успя; базата данни не е променена.\n") + e.Message());
    }
    // An empty program name is accepted; only a different recorded name is refused.
    if (!restored.ProgramName.isEmpty() && restored.ProgramName != kApplication)
        throw EArkivoError(QStringLiteral("Архивът „%1“ съдържа базата данни на друга програма („%2“). "
                                          "Базата данни не е променена.")
                               .arg(QFileInfo(archivePath).fileName(), restored.ProgramName));
    // The .fbk is deleted once the restored file has been proven.
    QFile::remove(fbk);

    // 3. The swap: the old database stays beside the new one under a name of its own.
    EnsureNotInUse(db);
    // Records every file the swap involves: the live path, the fresh file, the name under which
    // the old database is kept, the archive, and the fresh file's size.
    TRestoreJournal journal;
    journal.Database = db.Path;
    journal.Fresh = fresh;
    // The kept name is built from the current local time, in the form
    // <database>.before-restore-yyyyMMdd-HHmmss.
    journal.Kept =
        db.Path + QStringLiteral(".before-restore-") + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss");
    journal.Archive = archivePath;
    journal.FreshSize = QFileInfo(fresh).size();
    // Checked before the swap. When there was no old database nothing is kept, and an empty string
    // is returned instead of the kept name.
    const bool hadDatabase = QFileInfo::exists(db.Path);
    try {
        SwapInRestoredDatabase(journal);
    } catch (const EError& e) {
        throw EArkivoError(e.Message());
    }
    const QString kept = journal.Kept;
    report(100, info.Database);
    return hadDatabase ? kept : QString();
}

} // namespace parkivo
