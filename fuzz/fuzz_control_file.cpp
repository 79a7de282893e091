// Update control files as a source may serve them: the engine reads any of them to the end without a crash,
// raises only its own errors, and writes nothing outside the installation it was given.
#include "FuzzSupport.h"
#include "WebUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <unistd.h>

namespace {

QString Scratch()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/zorvik-fuzz-control-%1").arg(getpid());
    return path;
}

int CountOutside(const QString& scratch)
{
    int count = 0;
    QDirIterator it(scratch, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(scratch + QStringLiteral("/app/")) &&
            !path.startsWith(scratch + QStringLiteral("/source/")))
            ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString scratch = Scratch();
    QDir(scratch).removeRecursively();
    const QString app = scratch + QStringLiteral("/app");
    const QString source = scratch + QStringLiteral("/source");
    QDir().mkpath(app + QStringLiteral("/tools/Novaup"));
    QDir().mkpath(source);
    {
        QFile control(source + QStringLiteral("/Zorvik.inf"));
        FUZZ_CHECK(control.open(QIODevice::WriteOnly), "scratch control file opens");
        control.write(reinterpret_cast<const char*>(data), qint64(size));
        QFile listed(source + QStringLiteral("/a.bin"));
        FUZZ_CHECK(listed.open(QIODevice::WriteOnly), "scratch source file opens");
        listed.write("listed file");
    }
    TWebUpdate engine;
    engine.Settings.UpdateType = TUpdateType::utFolder;
    engine.Settings.URL = source + QStringLiteral("/Zorvik.inf");
    engine.Settings.UpdaterFolder = app + QStringLiteral("/tools/Novaup");
    engine.Settings.RootFolder = app;
    // Unsigned control files are allowed here so that the rules and the file loop behind the signature are reached.
    engine.Settings.AllowUnsignedFolder = true;
    engine.OnConvertPrefix = [&](QString& text) {
        text.replace(QStringLiteral("{ProgramLocalAppPath}"), app + u'/');
        text.replace(QStringLiteral("{NovaupUpdateControlFileLocation}"), source);
    };
    try {
        engine.Run();
    } catch (const EWebUpdateError&) {
        // unpacking or copying failed: reported to the caller, as designed
    }
    FUZZ_CHECK(CountOutside(scratch) == 0, "nothing is written outside the installation");
    return 0;
}
