/*
 * The dialogs behind the exported entry points: a settings panel that edits the archive folder and
 * how many daily and weekly backups to keep, and two work dialogs that run a manual backup or a
 * restore on the GUI thread. The backup and restore forms share one base that owns the target
 * database, a progress bar, a status label and a Close button; SetBusy blocks closing while work
 * runs, and Progress feeds the engine's callback into those widgets. The restore form lists the
 * backups found for the database, reads each manifest for its date and version, and restores the
 * selected row only after the user confirms.
 */
#include "ArkivoForms.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace parkivo {

namespace {

void ShowError(QWidget* parent, const QString& text)
{
    // All message boxes are built by hand so that their buttons carry Bulgarian text instead of
    // the platform's.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Архивиране"), text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Добре"));
    box.exec();
}

void ShowInfo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Архивиране"), text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Добре"));
    box.exec();
}

bool Ask(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Възстановяване"), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Не"));
    // No is the default so that Enter alone never starts a restore.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString SizeText(qint64 bytes)
{
    // Binary megabytes with two decimals: 1572864 bytes gives "1.50 MB".
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

QString KindText(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::Daily:
        return QStringLiteral("дневен");
    case TBackupKind::Weekly:
        return QStringLiteral("седмичен");
    case TBackupKind::Manual:
        break;
    }
    // Manual, and any kind value the switch does not name, is shown as a manual backup.
    return QStringLiteral("ръчен");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Settings

TArkivoSettingsView::TArkivoSettingsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ArkivoSettings"));
    const TArkivoSettings s = ReadArkivoSettings();
    fEnabled = new QCheckBox(QStringLiteral("Автоматично архивиране при стартиране и затваряне на програмата"), this);
    fEnabled->setObjectName(QStringLiteral("chkEnabled"));
    fEnabled->setChecked(s.Enabled);
    fFolder = new QLineEdit(s.Folder, this);
    fFolder->setObjectName(QStringLiteral("edFolder"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    fDaily = new QSpinBox(this);
    fDaily->setObjectName(QStringLiteral("spDaily"));
    // At least one daily backup is always kept; the weekly count may be 0. QSpinBox clamps a
    // stored value outside these ranges, so the panel can show something other than what was read.
    fDaily->setRange(1, 365);
    fDaily->setValue(s.Daily);
    fWeekly = new QSpinBox(this);
    fWeekly->setObjectName(QStringLiteral("spWeekly"));
    fWeekly->setRange(0, 520);
    fWeekly->setValue(s.Weekly);
    fStatus = new QLabel(this);
    auto* save = new QPushButton(QStringLiteral("Запиши"), this);
    save->setObjectName(QStringLiteral("btnSave"));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(fFolder, 1);
    folderRow->addWidget(browse);
    auto* form = new QFormLayout;
    form->addRow(fEnabled);
    form->addRow(QStringLiteral("Папка за архивите:"), folderRow);
    form->addRow(QStringLiteral("Брой дневни архиви:"), fDaily);
    form->addRow(QStringLiteral("Брой седмични архиви:"), fWeekly);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(fStatus);
    layout->addWidget(save, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(browse, &QPushButton::clicked, this, [this] {
        // A scratch settings object resolves the folder as currently typed, not yet saved, into
        // the absolute path the folder picker starts in.
        TArkivoSettings current;
        current.Folder = fFolder->text();
        const QString dir =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Папка за архивите"), current.AbsoluteFolder());
        // Cancelling the picker returns an empty string and leaves the field as it was.
        if (!dir.isEmpty())
            fFolder->setText(dir);
    });
    connect(save, &QPushButton::clicked, this, [this] {
        if (Save())
            fStatus->setText(QStringLiteral("Настройките са записани."));
    });
}

bool TArkivoSettingsView::Save()
{
    TArkivoSettings s;
    s.Enabled = fEnabled->isChecked();
    s.Folder = fFolder->text().trimmed();
    s.Daily = fDaily->value();
    s.Weekly = fWeekly->value();
    // The folder is created if missing and proven writable by creating a probe file in it;
    // settings are written only after that succeeds, and on failure Save answers false so the
    // status line is not updated.
    const QString folder = s.AbsoluteFolder();
    QFile probe(folder + QStringLiteral("/.parkivo-write-test"));
    if (!QDir().mkpath(folder) || !probe.open(QIODevice::WriteOnly)) {
        ShowError(this, QStringLiteral("В папката „%1“ не може да се записва. Изберете друга папка.").arg(folder));
        return false;
    }
    probe.close();
    // The probe is removed so the archive folder holds no stray file after a successful check.
    probe.remove();
    WriteArkivoSettings(s);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Work dialogs

TArkivoWorkDialog::TArkivoWorkDialog(const TDatabaseTarget& db, QWidget* parent) : QDialog(parent), fDb(db)
{
    fBar = new QProgressBar(this);
    fBar->setRange(0, 100);
    fBar->setValue(0);
    fStatus = new QLabel(this);
    fStatus->setWordWrap(true);
    fClose = new QPushButton(QStringLiteral("Затвори"), this);
    connect(fClose, &QPushButton::clicked, this, &QDialog::reject);
}

TProgressFn TArkivoWorkDialog::Progress()
{
    // The callback captures this, so it must not be used after the dialog is gone; percentages are
    // truncated, 99.7 shows as 99.
    return [this](double p, const QString& file, TWorkMode mode) {
        fBar->setValue(int(p));
        fStatus->setText(
            (mode == TWorkMode::Restore ? QStringLiteral("Разархивиране: ") : QStringLiteral("Архивиране: ")) + file);
        // The work runs on the GUI thread, so events are pumped here to repaint the bar and label;
        // user input is held back, so clicks wait until the work has ended.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
}

void TArkivoWorkDialog::SetBusy(bool busy)
{
    fBusy = busy;
    fClose->setEnabled(!busy);
}

void TArkivoWorkDialog::reject()
{
    // The work runs to its end: half a backup or restore is of no use.
    if (!fBusy)
        QDialog::reject();
}

TArkivoBackupForm::TArkivoBackupForm(const TDatabaseTarget& db, QWidget* parent) : TArkivoWorkDialog(db, parent)
{
    setObjectName(QStringLiteral("ArkivoBackup"));
    setWindowTitle(QStringLiteral("Архивиране на базата данни"));
    auto* info = new QLabel(
        QStringLiteral("База данни: %1\nПапка за архивите: %2")
            .arg(QDir::toNativeSeparators(db.Path), QDir::toNativeSeparators(ReadArkivoSettings().AbsoluteFolder())),
        this);
    fRun = new QPushButton(QStringLiteral("Архивирай"), this);
    fRun->setObjectName(QStringLiteral("btnBackup"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(fRun);
    buttons->addWidget(fClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info);
    layout->addWidget(fBar);
    layout->addWidget(fStatus);
    layout->addLayout(buttons);
    resize(520, sizeHint().height());
    connect(fRun, &QPushButton::clicked, this, &TArkivoBackupForm::RunBackup);
}

void TArkivoBackupForm::RunBackup()
{
    // The backup runs synchronously inside the click handler; only Progress keeps the window
    // painting meanwhile.
    SetBusy(true);
    fRun->setEnabled(false);
    try {
        const QString file = MakeManualBackup(ReadArkivoSettings(), fDb, QDateTime::currentDateTime(), Progress());
        // Busy is cleared before the message box so that the dialog can be closed once the user
        // has read it.
        SetBusy(false);
        fStatus->setText(QStringLiteral("Архивът е записан: ") + QDir::toNativeSeparators(file));
        ShowInfo(this, QStringLiteral("Архивирането завърши успешно.\n") + QDir::toNativeSeparators(file));
    } catch (const EError& e) {
        SetBusy(false);
        LogArkivo(e.Message());
        fStatus->setText(QStringLiteral("Архивирането не успя."));
        ShowError(this, e.Message());
    }
    fRun->setEnabled(true);
}

TArkivoRestoreForm::TArkivoRestoreForm(const TDatabaseTarget& db, QWidget* parent) : TArkivoWorkDialog(db, parent)
{
    setObjectName(QStringLiteral("ArkivoRestore"));
    setWindowTitle(QStringLiteral("Възстановяване на базата данни"));
    fList = new QTableWidget(0, 5, this);
    fList->setObjectName(QStringLiteral("lstBackups"));
    fList->setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Вид"), QStringLiteral("Размер"),
                                      QStringLiteral("Версия"), QStringLiteral("Файл")});
    fList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fList->horizontalHeader()->setStretchLastSection(true);
    fList->verticalHeader()->hide();
    fRun = new QPushButton(QStringLiteral("Възстанови"), this);
    fRun->setObjectName(QStringLiteral("btnRestore"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(fRun);
    buttons->addWidget(fClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Изберете архив:"), this));
    layout->addWidget(fList, 1);
    layout->addWidget(fBar);
    layout->addWidget(fStatus);
    layout->addLayout(buttons);
    resize(720, 420);
    connect(fRun, &QPushButton::clicked, this, &TArkivoRestoreForm::RestoreSelected);
    // A double-click on any cell restores that row; the slot ignores the cell's row and column and
    // reads the current row instead.
    connect(fList, &QTableWidget::cellDoubleClicked, this, &TArkivoRestoreForm::RestoreSelected);
    Reload();
}

void TArkivoRestoreForm::Reload()
{
    fList->setRowCount(0);
    // Rows keep the order ListBackups gives them, and the first row is selected at the end.
    const QList<TBackupFile> backups = ListBackups(ReadArkivoSettings().AbsoluteFolder(), fDb.Path);
    for (const TBackupFile& b : backups) {
        const int row = fList->rowCount();
        fList->insertRow(row);
        QString version;
        QDateTime created = b.Stamp;
        try {
            const TBackupInfo info = ReadBackupInfo(b.File);
            version = info.ProgramVersion;
            // The manifest's own creation time wins; the stamp from the file name is kept only
            // when the manifest has no valid one.
            if (info.Created.isValid())
                created = info.Created;
        } catch (const EError&) {
            // An archive whose manifest cannot be read is still listed, marked damaged, and can
            // still be chosen; RestoreBackup checks it again before any change.
            version = QStringLiteral("повреден");
        }
        auto* date = new QTableWidgetItem(created.toString(u"dd.MM.yyyy HH:mm:ss"));
        // The full path is kept in column 0's user data, because column 4 shows only the file name
        // and the restore needs the path.
        date->setData(Qt::UserRole, b.File);
        fList->setItem(row, 0, date);
        fList->setItem(row, 1, new QTableWidgetItem(KindText(b.Kind)));
        fList->setItem(row, 2, new QTableWidgetItem(SizeText(QFileInfo(b.File).size())));
        fList->setItem(row, 3, new QTableWidgetItem(version));
        fList->setItem(row, 4, new QTableWidgetItem(QFileInfo(b.File).fileName()));
    }
    fList->resizeColumnsToContents();
    if (fList->rowCount() > 0)
        fList->selectRow(0);
    // With no backups the Restore button is disabled, so the user cannot ask to restore from an
    // empty list.
    fRun->setEnabled(fList->rowCount() > 0);
}

void TArkivoRestoreForm::RestoreSelected()
{
    const int row = fList->currentRow();
    // Guards against no selection and against a row whose first cell is missing, since that cell
    // holds the path.
    if (row < 0 || !fList->item(row, 0)) {
        ShowError(this, QStringLiteral("Изберете архив от списъка."));
        return;
    }
    const QString file = fList->item(row, 0)->data(Qt::UserRole).toString();
    // When no database file exists yet, the question does not promise to keep an old one.
    const QString question =
        QFileInfo::exists(fDb.Path)
            ? QStringLiteral("Текущата база данни ще бъде заменена с архива от %1.\n"
                             "Старата база данни ще бъде запазена до новата.\n\nПродължавате ли?")
            : QStringLiteral("Базата данни ще бъде възстановена от архива от %1.\n\nПродължавате ли?");
    // The date shown in the question is the one from the list, the manifest's time when it could
    // be read.
    if (!Ask(this, question.arg(fList->item(row, 0)->text())))
        return;
    SetBusy(true);
    fRun->setEnabled(false);
    try {
        const QString kept = RestoreBackup(fDb, file, Progress());
        SetBusy(false);
        fStatus->setText(QStringLiteral("Базата данни е възстановена."));
        // RestoreBackup answers an empty name when there was no old database to keep, so only then
        // is the kept file's name left out.
        ShowInfo(this, kept.isEmpty() ? QStringLiteral("Базата данни е възстановена от архива.")
                                      : QStringLiteral("Базата данни е възстановена от архива.\nПредишната база "
                                                       "данни е запазена като:\n") +
                                            QDir::toNativeSeparators(kept));
    } catch (const EError& e) {
        SetBusy(false);
        LogArkivo(e.Message());
        fStatus->setText(QStringLiteral("Възстановяването не успя."));
        ShowError(this, e.Message());
    }
    fRun->setEnabled(true);
}

} // namespace parkivo
