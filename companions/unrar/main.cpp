// UnRAR: extracts a RAR archive the way the updater calls it, "UnRAR x -o+ ARCHIVE DEST/".
// Exit codes: 0 done, 1 usage, 2 bad/truncated archive, 3 entry outside DEST or a link, 4 too large for the
// limit or the free space, 5 write error. The reason goes to standard error.
#include "Extract.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    TExtractOptions options;
    QStringList positional;
    for (const QString& arg : args) {
        if (arg == QStringLiteral("-o+"))
            options.overwrite = true;
        else if (arg == QStringLiteral("-o-"))
            options.overwrite = false;
        else
            positional.append(arg);
    }
    if (positional.size() != 3 || positional[0] != QStringLiteral("x")) {
        std::fprintf(stderr, "usage: UnRAR x [-o+|-o-] ARCHIVE DEST/\n");
        return ueUsage;
    }
    QString destination = QDir::cleanPath(positional[2]);
    const TExtractResult result = ExtractArchive(positional[1], destination, options);
    if (result.code != ueOk) {
        std::fprintf(stderr, "UnRAR: %s\n", result.message.toUtf8().constData());
        return result.code;
    }
    std::printf("UnRAR: %d file(s) extracted to %s\n", result.files, destination.toUtf8().constData());
    return ueOk;
}
