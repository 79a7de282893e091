#include "MainWindow.h"

#include "common/Settings.h"
#include "db/FBConnection.h"

#include <QLabel>
#include <QStatusBar>

bool IsTrainingSetup()
{
    return ReadKeyInt(QStringLiteral("training"), QStringLiteral("enabled"), 0) > 0;
}

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Zorvik P"));
    resize(1024, 700);
    if (IsTrainingSetup()) {
        auto* training = new QLabel(QStringLiteral("Учебна среда"), this);
        training->setObjectName(QStringLiteral("TrainingInfo"));
        training->setToolTip(QStringLiteral("Обменът върви към симулатор на националната система, не към нея"));
        training->setStyleSheet(QStringLiteral("QLabel { color: #a00000; font-weight: bold; }"));
        statusBar()->addPermanentWidget(training);
    }
    auto* info = new QLabel(TFBConnection::ReadDatabaseInfo(), this);
    info->setObjectName(QStringLiteral("DatabaseInfo"));
    statusBar()->addPermanentWidget(info);
}
