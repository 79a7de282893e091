/*
 * Installs Qt's Bulgarian catalogue once per process, trying the application's translations folder
 * before Qt's own, and records the loaded file so repeat calls return true at once and
 * QtTranslationsFile can report it.
 */
#include "ui/QtTranslations.h"

#include "common/AppPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

QString gLoadedFile;

} // namespace

bool InstallQtTranslations()
{
    if (!gLoadedFile.isEmpty())
        return true;
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QStringList folders{AppFile(QStringLiteral("translations")),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        // Parented to the application so an installed translator outlives this call; one that
        // fails to load or install is deleted before the next folder is tried.
        auto* translator = new QTranslator(app);
        if (translator->load(QStringLiteral("qtbase_bg"), folder) && QCoreApplication::installTranslator(translator)) {
            gLoadedFile = translator->filePath();
            return true;
        }
        delete translator;
    }
    return false;
}

QString QtTranslationsFile()
{
    return gLoadedFile;
}
