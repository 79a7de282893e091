#pragma once

#include "ArkivoEngine.h"
#include "ArkivoScheme.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace parkivo {

// The library's settings view: the automatic scheme on/off, the backup folder and how many daily and weekly
// backups are kept. Fills a parent's area (the program's settings tab) or stands alone.
class TArkivoSettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit TArkivoSettingsView(QWidget* parent = nullptr);
    // Checks the folder and writes the settings; false (with the message shown) when the folder is unusable.
    bool Save();

private:
    QCheckBox* fEnabled;
    QLineEdit* fFolder;
    QSpinBox* fDaily;
    QSpinBox* fWeekly;
    QLabel* fStatus;
};

// Progress and result shared by the backup and restore windows.
class TArkivoWorkDialog : public QDialog
{
    Q_OBJECT
protected:
    TArkivoWorkDialog(const TDatabaseTarget& db, QWidget* parent);
    TProgressFn Progress();
    void SetBusy(bool busy);

    TDatabaseTarget fDb;
    QProgressBar* fBar;
    QLabel* fStatus;
    QPushButton* fClose;
    bool fBusy = false;

    void reject() override;
};

// Makes a full (manual) backup into the configured folder.
class TArkivoBackupForm : public TArkivoWorkDialog
{
    Q_OBJECT
public:
    TArkivoBackupForm(const TDatabaseTarget& db, QWidget* parent = nullptr);
    void RunBackup();

private:
    QPushButton* fRun;
};

// Lists the backups of the configured folder (date, kind, size, program version); the chosen one replaces the
// database after a confirmation.
class TArkivoRestoreForm : public TArkivoWorkDialog
{
    Q_OBJECT
public:
    TArkivoRestoreForm(const TDatabaseTarget& db, QWidget* parent = nullptr);
    void Reload();
    void RestoreSelected();
    QTableWidget* List() const { return fList; }

private:
    QTableWidget* fList;
    QPushButton* fRun;
};

} // namespace parkivo
