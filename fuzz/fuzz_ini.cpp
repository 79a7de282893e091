// Settings files as a user or another program may leave them: reading never fails, and a value written into any
// such file reads back after the file is written and read again, while every other key keeps its value.
#include "FuzzSupport.h"
#include "common/IniFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <unistd.h>

namespace {

QString ScratchFile()
{
    static const QString path = QDir::tempPath() + QStringLiteral("/zorvik-fuzz-ini-%1.ini").arg(getpid());
    return path;
}

void WriteBytes(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "scratch file opens");
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = ScratchFile();
    WriteBytes(path, data, size);

    TIniFile before(path);
    const QStringList sections = before.ReadSections();
    for (const QString& section : sections) {
        for (const QString& key : before.ReadSection(section))
            before.ReadInteger(section, key, 0);
    }

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("debug"), QStringLiteral("trace"), QStringLiteral("0"));
    ini.WriteInteger(QStringLiteral("Support"), QStringLiteral("SwitchLang"), 1033);
    ini.UpdateFile();

    TIniFile after(path);
    FUZZ_CHECK(after.ReadString(QStringLiteral("debug"), QStringLiteral("trace")) == QStringLiteral("0"),
               "a written text reads back");
    FUZZ_CHECK(after.ReadInteger(QStringLiteral("Support"), QStringLiteral("SwitchLang"), 0) == 1033,
               "a written integer reads back");
    // Keys other than the two written keep the value the first reader saw.
    for (const QString& section : sections) {
        for (const QString& key : before.ReadSection(section)) {
            const bool written = (section.compare(QStringLiteral("debug"), Qt::CaseInsensitive) == 0 &&
                                  key.compare(QStringLiteral("trace"), Qt::CaseInsensitive) == 0) ||
                                 (section.compare(QStringLiteral("Support"), Qt::CaseInsensitive) == 0 &&
                                  key.compare(QStringLiteral("SwitchLang"), Qt::CaseInsensitive) == 0);
            if (!written)
                FUZZ_CHECK(after.ReadString(section, key) == before.ReadString(section, key),
                           "an untouched key keeps its value");
        }
    }
    return 0;
}
