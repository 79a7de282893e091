// Entry names and whole archives as an update source may deliver them: a name the unpacker accepts never leads
// out of the destination, and extracting any archive writes nothing outside it.
#include "ArchivePaths.h"
#include "Extract.h"
#include "FuzzSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <cstring>
#include <unistd.h>

// Each input is tried twice: once as an entry name, and, if it has at least seven bytes and starts
// with the six-byte RAR signature, also as a whole archive written to disk and extracted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString name = FuzzText(data, size);
    if (const std::optional<QString> safe = SafeEntryPath(name)) {
        FUZZ_CHECK(!safe->isEmpty() && !safe->startsWith(u'/') && !safe->contains(u'\\') && !safe->contains(u':'),
                   "an accepted name is a plain relative path");
        for (const QString& part : safe->split(u'/'))
            FUZZ_CHECK(!part.isEmpty() && part != QStringLiteral("..") && part != QStringLiteral("."),
                       "an accepted name has no empty, current or parent part");
        const QString root = QStringLiteral("/dest");
        // cleanPath folds any climbing parts, so a name that escaped would no longer start with
        // "/dest/". For example, "a/../../x" becomes "/x".
        const QString joined = QDir::cleanPath(root + u'/' + *safe);
        FUZZ_CHECK(joined.startsWith(root + u'/'), "an accepted name stays below the destination");
    }

    // Archives: only inputs that start like one are worth the files.
    if (size < 7 || std::memcmp(data, "Rar!\x1a\x07", 6) != 0)
        return 0;
    // The folder name carries the process id so parallel fuzzing processes don't share it. It is
    // emptied and recreated for every input, so files left by an earlier archive are never
    // counted.
    static const QString scratch = QDir::tempPath() + QStringLiteral("/zorvik-fuzz-archive-%1").arg(getpid());
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    const QString archive = scratch + QStringLiteral("/in.rar");
    {
        // The inner scope closes the file before extraction reads it.
        QFile file(archive);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly), "scratch archive opens");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    TExtractOptions options;
    options.sizeLimit = 16 * 1024 * 1024;
    // The result is ignored: a refused archive is fine, and only what it left on disk is checked.
    ExtractArchive(archive, scratch + QStringLiteral("/dest"), options);
    QDirIterator it(scratch, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The trailing slash keeps a sibling such as "dest2" from passing as part of the
        // destination.
        FUZZ_CHECK(path == archive || path == scratch + QStringLiteral("/dest") ||
                       path.startsWith(scratch + QStringLiteral("/dest/")),
                   "extraction writes only below the destination");
        FUZZ_CHECK(!QFileInfo(path).isSymLink(), "extraction makes no links");
    }
    return 0;
}
