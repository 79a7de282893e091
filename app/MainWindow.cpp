#include "MainWindow.h"

#include "db/FBConnection.h"

#include <QLabel>
#include <QStatusBar>

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Zorvik P"));
    resize(1024, 700);
    auto* info = new QLabel(TFBConnection::ReadDatabaseInfo(), this);
    info->setObjectName(QStringLiteral("DatabaseInfo"));
    statusBar()->addPermanentWidget(info);
}
