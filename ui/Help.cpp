#include "Help.h"

#include "common/AppPath.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QUrl>

void OpenHelp()
{
    const QString file = AppFile(QStringLiteral("help/zorvik.html"));
    if (!QFileInfo::exists(file)) {
        TMessageBox::Warning(QApplication::activeWindow(), QStringLiteral("Липсва файлът с документацията!"));
        return;
    }
    // A browser nobody looks at would stay open after the run.
    if (IsUnattended()) {
        AnnounceDialog(QStringLiteral("Help"));
        return;
    }
    // Without a browser registered on the desktop the guide would silently not open.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        TMessageBox::Warning(QApplication::activeWindow(),
                             QStringLiteral("Документацията не може да бъде отворена: няма програма за разглеждане "
                                            "на HTML файлове.\r\nОтворете файла \"%1\" с уеб браузър.")
                                 .arg(file));
}

void OpenPopup(QLabel* label, QMenu* menu)
{
    menu->popup(label->mapToGlobal(QPoint(0, label->height() + 1)));
}
