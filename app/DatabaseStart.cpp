/*
 * Makes sure a local database is in place before the program opens it. SettleInterruptedRestore
 * reports the outcome of a restore that was cut short. CheckInstallationKeepingData repeats the
 * installation check; each time it reports a missing database, the user is offered a restore from
 * a backup, or else the return of a kept copy, and after that a new empty database, and the start
 * ends if none is taken. TidyDatabaseFiles removes leftover work folders and makes the database,
 * its pre-restore copies, the backups and the logs private.
 */
#include "app/DatabaseStart.h"

#include "common/AppPath.h"
#include "common/InstallPaths.h"
#include "common/PrivateFiles.h"
#include "db/DatabaseFiles.h"
#include "db/FBConnection.h"
#include "db/FBDatabase.h"
#include "db/InstallationCheck.h"
#include "services/BackupRestoreTool.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

namespace {

QString Native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

bool Ask(const QString& text)
{
    return TMessageBox::Question(nullptr, text) == QMessageBox::Yes;
}

// The backup library's restore window lists the backups newest first, the newest chosen.
void OpenRestoreWindow()
{
    // The shared connection is released before the restore window opens.
    TFBConnection::InstanceFree();
    // Owned here, so the form is deleted after exec, or at once when it is not a dialog.
    std::unique_ptr<QObject> form(TBRTool::LoadForm(nullptr, ft_Restore));
    if (auto* dialog = qobject_cast<QDialog*>(form.get())) {
        AnnounceDialog(dialog->objectName());
        dialog->exec();
    }
}

// A copy, so that the kept file stays as it was whatever becomes of the database.
bool PutCopyBack(const QString& copy, const QString& database)
{
    // Copying to a sibling file and renaming means the database name never shows a half-copied
    // file: "db.fdb" is written as "db.fdb.copying" and then renamed; a leftover from an earlier
    // attempt is removed first.
    const QString partial = database + QStringLiteral(".copying");
    QFile::remove(partial);
    if (!QFile::copy(copy, partial) || !QFile::rename(partial, database)) {
        QFile::remove(partial);
        TMessageBox::Error(nullptr, QStringLiteral("Копието „%1“ не може да бъде върнато като база данни „%2“.")
                                        .arg(Native(copy), Native(database)));
        return false;
    }
    SetPrivateMode(database, TPrivateKind::Database);
    LogDatabaseFiles(QStringLiteral("Копието „%1“ е върнато като база данни по избор на потребителя.").arg(copy));
    return true;
}

// One round of the offer; true when a database is in place afterwards.
bool OfferEarlierDatabase(const EDatabaseMissing& missing)
{
    const QString database = missing.Database();
    const TEarlierDatabase& signs = missing.Signs();
    // Backups are offered only when the restore library exists; without it the kept copies are
    // offered, and only when neither applies is the plain warning shown.
    if (!signs.Backups.isEmpty() && TBRTool::DLLExists()) {
        if (Ask(missing.Message() +
                QStringLiteral("\n\nДа се възстанови ли базата данни от архив? Ще се отвори прозорецът за "
                               "възстановяване с избран най-новия архив „%1“.")
                    .arg(QFileInfo(signs.Backups.first()).fileName()))) {
            OpenRestoreWindow();
            // Cancelling the restore window leaves no file, and the offer goes on to the
            // new-database question.
            if (QFileInfo::exists(database))
                return true;
        }
    } else if (!signs.Copies.isEmpty()) {
        if (Ask(missing.Message() +
                QStringLiteral("\n\nДа се върне ли запазеното копие „%1“ като база данни? Копието остава и на "
                               "мястото си.")
                    .arg(QFileInfo(signs.Copies.first()).fileName())))
            return PutCopyBack(signs.Copies.first(), database);
    } else {
        QString text = missing.Message();
        if (!signs.Backups.isEmpty())
            text += QStringLiteral("\n\nАрхивите са в „%1“, но програмата за възстановяване (system/libpArkivo.so) "
                                   "липсва.")
                        .arg(Native(BackupFolder()));
        TMessageBox::Warning(nullptr, text);
    }
    // Every path that has not put a database in place ends at this question; "No" ends the start
    // with nothing created.
    if (Ask(QStringLiteral("Да се създаде ли нова, празна база данни „%1“?\n\nИзберете „Не“, ако базата данни е "
                           "била преместена или изгубена: програмата ще се затвори, без да създава нищо, а архивите "
                           "и копията остават непроменени.")
                .arg(Native(database)))) {
        LogDatabaseFiles(
            QStringLiteral("Нова празна база данни „%1“ е създадена по изричен избор на потребителя.").arg(database));
        CreateDatabaseAnew();
        // Success is judged by the file existing afterwards, not by CreateDatabaseAnew itself.
        return QFileInfo::exists(database);
    }
    return false;
}

} // namespace

void SettleInterruptedRestore()
{
    const TRecoveryReport report = RecoverInterruptedRestore(LocalDatabaseFile());
    switch (report.Outcome) {
    case TRestoreRecovery::Completed:
    case TRestoreRecovery::Reverted:
        TMessageBox::Information(nullptr, report.Message);
        break;
    case TRestoreRecovery::Failed:
        TMessageBox::Warning(nullptr, report.Message);
        break;
    // Nothing to tell the user when no restore was cut short or one is still in progress.
    case TRestoreRecovery::None:
    case TRestoreRecovery::Busy:
        break;
    }
}

bool CheckInstallationKeepingData()
{
    // After each successful offer the check runs again, so a restored or copied database that
    // still fails the check leads to another offer.
    for (;;) {
        try {
            CheckForSetupInstallation();
            return true;
        } catch (const EDatabaseMissing& missing) {
            if (!OfferEarlierDatabase(missing)) {
                LogDatabaseFiles(IsUnattended()
                                     ? QStringLiteral("Стартиране без потребител пред екрана: програмата се затваря "
                                                      "без база данни; нищо не е създадено.")
                                     : QStringLiteral("Програмата се затваря без база данни; нищо не е създадено."));
                return false;
            }
        }
    }
}

void TidyDatabaseFiles()
{
    const QString database = LocalDatabaseFile();
    // With no database path only the database-folder steps are skipped; backups and logs are still
    // tidied.
    if (!database.isEmpty()) {
        RemoveLeftoverWorkFolders(QFileInfo(database).absolutePath());
        MakePrivate(database, TPrivateKind::Database);
        for (const QString& copy : BeforeRestoreCopies(database))
            MakePrivate(copy, TPrivateKind::Database);
    }
    const QString backups = BackupFolder();
    RemoveLeftoverWorkFolders(backups);
    // Only the backup archives (*.tar.zst) below the backup folder are made private.
    MakePrivateBelow(backups, {QStringLiteral("*.tar.zst")});
    MakePrivateBelow(LogFolder());
    MakePrivate(LibraryTraceLog(AppFile(QStringLiteral("system/"))));
}
