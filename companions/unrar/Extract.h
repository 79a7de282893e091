#pragma once

#include <QString>
#include <cstdint>

// Exit codes of UnRAR. The updater only tells 0 from the rest; the numbers let a log or a person tell the causes
// apart.
enum TUnrarExit : int
{
    ueOk = 0,
    ueUsage = 1,      // the command line is not "x [-o+|-o-] ARCHIVE DEST/"
    ueBadArchive = 2, // missing, not a RAR archive, truncated or damaged
    ueUnsafePath = 3, // an entry would land outside DEST, or is a link or a device
    ueTooLarge = 4,   // the entries declare more than the size limit or the free space of DEST
    ueWriteError = 5, // DEST or a file in it cannot be created or written
};

struct TExtractOptions
{
    bool overwrite = true;
    // Whatever the free space, an archive whose entries declare more than this is refused: an update never
    // needs gigabytes, and a forged size must not make us fill the disk.
    int64_t sizeLimit = int64_t{4} << 30;
};

struct TExtractResult
{
    TUnrarExit code = ueOk;
    QString message; // why it failed (empty on success)
    int files = 0;   // files written
};

// Extracts every file of a RAR 4 or RAR 5 archive below `destination`. All entries are checked first (names,
// kinds, declared sizes against the limit and the free space), so a refused archive writes nothing; each file
// is written to a temporary name and renamed when complete, so a failure leaves no partial file.
TExtractResult ExtractArchive(const QString& archivePath, const QString& destination, const TExtractOptions& options);
