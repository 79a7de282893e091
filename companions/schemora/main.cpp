#include "companions/schemora/SchemoraTool.h"

#include <QCoreApplication>
#include <QTextStream>
#include <exception>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        return RunSchemora(arguments, out, err);
    } catch (const std::exception& e) {
        // RunSchemora reports every database and script error itself; this is the last resort (out of memory).
        err << QStringLiteral("Schemora спря поради неочаквана грешка: ") << QString::fromUtf8(e.what()) << u'\n';
        return 1;
    }
}
