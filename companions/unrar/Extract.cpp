/*
 * Extracts a RAR archive in two passes, each with its own libarchive reader. The first pass reads
 * every header and every data block and writes nothing. It checks each name with SafeEntryPath,
 * refuses links and special files, adds declared sizes up against the limit, and records a
 * TPlannedEntry per entry. Between the passes, the destination is created, its free space is
 * compared with the total, and each planned path is checked for symbolic links. The second pass
 * reopens the archive and walks it in step with the plan, writing each file under a temporary name
 * and renaming it into place once its size matches.
 */
#include "Extract.h"

#include "ArchivePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

struct TArchiveFree
{
    // Lets TArchivePtr release the reader on every early return.
    void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveFree>;

TArchivePtr OpenReader(const QString& path, QString& error)
{
    TArchivePtr a(archive_read_new());
    // Only the two RAR formats are enabled, so any other archive fails either to open or at its
    // first header.
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    // Reads in blocks of 65536 bytes. The path goes through QFile::encodeName, which gives the
    // encoding the file system expects.
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 65536) != ARCHIVE_OK) {
        error = QStringLiteral("Архивът %1 не може да се отвори: %2")
                    .arg(path, QString::fromUtf8(archive_error_string(a.get())));
        return {};
    }
    return a;
}

QString ReaderError(archive* a, const QString& path)
{
    // libarchive may have no message, for example when the data ends early; a fixed text takes its
    // place.
    const char* text = archive_error_string(a);
    return QStringLiteral("Архивът %1 е повреден или непълен: %2")
        .arg(path, text ? QString::fromUtf8(text) : QStringLiteral("неочакван край"));
}

// The entry name as the archive stores it, whichever encoding libarchive could give.
QString EntryName(archive_entry* entry)
{
    // The UTF-8 form is tried first, and the raw name falls back to the local encoding. An entry
    // with neither yields an empty name, which SafeEntryPath refuses.
    if (const char* utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char* raw = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(raw);
    return {};
}

// No folder between DEST and the file may be a symbolic link: one left there earlier could point anywhere.
bool NoLinkOnTheWay(const QString& destination, const QString& relative)
{
    QString path = destination;
    const QStringList parts = relative.split(u'/');
    for (const QString& part : parts) {
        // Each step adds one component, so for "a/b/c.txt" the paths DEST/a, DEST/a/b and
        // DEST/a/b/c.txt are checked in turn. lstat reports a link itself, not its target.
        path += u'/' + part;
        struct stat st
        {
        };
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            return true; // nothing there yet: created by us as a plain folder or file
        if (S_ISLNK(st.st_mode))
            return false;
    }
    return true;
}

// A RAR 5 archive always closes with an end-of-archive header (size 3, type 5, no flags). libarchive takes an archive
// cut exactly between two entries for a complete one; the missing end header tells the difference.
bool Rar5EndPresent(const QString& path)
{
    // A file that cannot be opened counts as incomplete.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(8);
    if (head != QByteArray::fromHex("526172211a070100"))
        return true; // RAR 4: an end header is optional there
    // An archive shorter than 16 bytes, or one whose last four bytes cannot be reached, counts as
    // incomplete. Otherwise those four bytes must be the end header.
    if (file.size() < 16 || !file.seek(file.size() - 4))
        return false;
    return file.read(4) == QByteArray::fromHex("03050000");
}

// What the first pass learned about one entry. Plan order follows archive order, and the second
// pass relies on the archive yielding its entries in that same order.
struct TPlannedEntry
{
    QString path; // safe relative path
    bool directory = false;
    int64_t size = 0;
};

} // namespace

TExtractResult ExtractArchive(const QString& archivePath, const QString& destination, const TExtractOptions& options)
{
    TExtractResult result;
    // Stores the code and message in result and returns a copy of it, so each refusal is a single
    // "return fail(...)".
    auto fail = [&](TUnrarExit code, const QString& message) {
        result.code = code;
        result.message = message;
        return result;
    };
    if (!QFileInfo(archivePath).isFile())
        return fail(ueBadArchive, QStringLiteral("Липсва архивът %1").arg(archivePath));

    // Checked before libarchive sees the file, because libarchive reads an archive cut between
    // entries to a clean end.
    if (!Rar5EndPresent(archivePath))
        return fail(ueBadArchive, QStringLiteral("Архивът %1 е непълен: липсва краят му").arg(archivePath));
    // First pass: every header and every byte of data is read, nothing is written unless every entry passes.
    std::vector<TPlannedEntry> plan;
    // The sum of every entry's declared size, compared first with sizeLimit and later with the
    // free space.
    int64_t declared = 0;
    {
        QString error;
        TArchivePtr a = OpenReader(archivePath, error);
        if (!a)
            return fail(ueBadArchive, error);
        for (;;) {
            archive_entry* entry = nullptr;
            const int rc = archive_read_next_header(a.get(), &entry);
            if (rc == ARCHIVE_EOF)
                break;
            // ARCHIVE_WARN is accepted; any worse result fails the archive.
            if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
                return fail(ueBadArchive, ReaderError(a.get(), archivePath));
            const QString name = EntryName(entry);
            const std::optional<QString> safe = SafeEntryPath(name);
            if (!safe)
                return fail(ueUnsafePath,
                            QStringLiteral("Записът \"%1\" би излязъл извън папката %2").arg(name, destination));
            // Only plain files and folders pass, so symbolic links, devices and FIFOs are refused
            // by their type. Hard links are refused separately just below.
            const mode_t type = archive_entry_filetype(entry);
            if (type != AE_IFREG && type != AE_IFDIR)
                return fail(ueUnsafePath,
                            QStringLiteral("Записът \"%1\" е връзка или специален файл и не се разархивира").arg(name));
            if (archive_entry_hardlink(entry) != nullptr)
                return fail(ueUnsafePath, QStringLiteral("Записът \"%1\" е връзка и не се разархивира").arg(name));
            // An entry without a size counts as 0 here, and the seen > size check below then fails
            // it if it has any data at all.
            const int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            // Written as "declared > limit - size" so the sum never overflows. With a 4 GiB limit,
            // 3 GiB already declared and a 2 GiB entry: 4 - 2 = 2 < 3, so the archive is refused.
            if (size < 0 || size > options.sizeLimit || declared > options.sizeLimit - size)
                return fail(
                    ueTooLarge,
                    QStringLiteral("Архивът %1 обявява повече от %2 байта").arg(archivePath).arg(options.sizeLimit));
            declared += size;
            // Folders are planned too, so the second pass stays in step with the archive entry for
            // entry.
            plan.push_back({*safe, type == AE_IFDIR, size});
            if (type == AE_IFDIR)
                continue;
            // Reading the data (not just skipping it) is what finds a truncated or damaged archive before any
            // file is written.
            const void* buffer = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            int64_t seen = 0;
            int data = ARCHIVE_OK;
            while ((data = archive_read_data_block(a.get(), &buffer, &length, &offset)) == ARCHIVE_OK) {
                seen += int64_t(length);
                // Stops as soon as the data outgrows its declared size, so a forged size cannot
                // make this pass read without bound.
                if (seen > size)
                    return fail(ueBadArchive, QStringLiteral("Записът \"%1\" е по-голям от обявения размер").arg(name));
            }
            // Anything but a clean end of data fails the archive, a warning included, because the
            // loop continues only on ARCHIVE_OK.
            if (data != ARCHIVE_EOF)
                return fail(ueBadArchive, ReaderError(a.get(), archivePath));
        }
    }

    // The destination is created only after the first pass found nothing to refuse.
    if (!QDir().mkpath(destination))
        return fail(ueWriteError, QStringLiteral("Папката %1 не може да бъде създадена").arg(destination));
    const QStorageInfo storage(destination);
    // Skipped when the storage cannot be queried or reports negative free space.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && declared > storage.bytesAvailable())
        return fail(ueTooLarge, QStringLiteral("Няма достатъчно свободно място в %1: нужни са %2 байта, свободни %3")
                                    .arg(destination)
                                    .arg(declared)
                                    .arg(storage.bytesAvailable()));
    // Every path is checked before the first file is written, so a link left in DEST stops the
    // extraction with no file written.
    for (const TPlannedEntry& planned : plan) {
        if (!NoLinkOnTheWay(destination, planned.path))
            return fail(
                ueUnsafePath,
                QStringLiteral("Пътят %1 в папката %2 минава през символна връзка").arg(planned.path, destination));
    }

    // Second pass: write.
    QString error;
    // A new reader, because the first one has already read to the end of the archive.
    TArchivePtr a = OpenReader(archivePath, error);
    if (!a)
        return fail(ueBadArchive, error);
    for (const TPlannedEntry& planned : plan) {
        archive_entry* entry = nullptr;
        const int rc = archive_read_next_header(a.get(), &entry);
        // Entries are taken in planned order; a header error here still fails with ueBadArchive.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(ueBadArchive, ReaderError(a.get(), archivePath));
        const QString target = destination + u'/' + planned.path;
        if (planned.directory) {
            if (!QDir().mkpath(target))
                return fail(ueWriteError, QStringLiteral("Папката %1 не може да бъде създадена").arg(target));
            continue;
        }
        // Parent folders are made on demand, so a file listed before its folder entry still has a
        // place to go.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return fail(ueWriteError, QStringLiteral("Папката на %1 не може да бъде създадена").arg(target));
        // With -o- an existing file is skipped without reading its data; the next header call
        // moves past it.
        if (QFileInfo::exists(target) && !options.overwrite)
            continue;
        // Writing under a temporary name keeps a file that fails partway from ever appearing under
        // its real name.
        const QString partial = target + QStringLiteral(".unrar-part");
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(ueWriteError,
                        QStringLiteral("Файлът %1 не може да бъде записан: %2").arg(target, out.errorString()));
        const void* buffer = nullptr;
        size_t length = 0;
        la_int64_t offset = 0;
        int data = ARCHIVE_OK;
        while ((data = archive_read_data_block(a.get(), &buffer, &length, &offset)) == ARCHIVE_OK) {
            // libarchive gives every block its offset, which may skip ahead; the file position is
            // moved to follow it.
            if (out.pos() != offset && !out.seek(offset)) {
                out.remove();
                return fail(ueWriteError, QStringLiteral("Файлът %1 не може да бъде записан").arg(target));
            }
            if (out.write(static_cast<const char*>(buffer), qint64(length)) != qint64(length)) {
                const QString why = out.errorString();
                out.remove();
                return fail(ueWriteError, QStringLiteral("Файлът %1 не може да бъде записан: %2").arg(target, why));
            }
        }
        if (data != ARCHIVE_EOF) {
            out.remove();
            return fail(ueBadArchive, ReaderError(a.get(), archivePath));
        }
        // The bytes that actually reached the file must match the size declared in the plan.
        if (!out.flush() || out.size() != planned.size) {
            out.remove();
            return fail(ueWriteError, QStringLiteral("Файлът %1 не може да бъде записан докрай").arg(target));
        }
        out.close();
        // The old file goes first, because QFile::rename does not replace an existing target.
        QFile::remove(target);
        if (!QFile::rename(partial, target)) {
            QFile::remove(partial);
            return fail(ueWriteError, QStringLiteral("Файлът %1 не може да бъде поставен на мястото си").arg(target));
        }
        // Only files written are counted; folders and skipped existing files are not.
        ++result.files;
    }
    return result;
}
