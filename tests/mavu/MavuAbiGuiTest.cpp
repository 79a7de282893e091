// CertificateDialogEx through the loaded library in a program with a QApplication, called from a worker thread:
// the dialog runs on the GUI thread and the record is filled with the documented layout.

#include "GuiWait.h"
#include "MavuLibrary.h"
#include "MavuTestSupport.h"
#include "common/DateTimeUtils.h"

#include <QApplication>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace mavutest;

namespace {

// The dialog is recognised by its object name, not by its class.
bool IsCertificateDialog(QWidget* w)
{
    return w->objectName() == QLatin1String("CertificateDialog");
}

// Selects `serial` in the shown dialog and presses `button`.
void PickInDialog(QWidget* dialog, const QString& serial, const char* button)
{
    // An ASSERT failure here returns only from this helper, so the button is then never pressed.
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("certificateList"));
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* m = list->model();
    // The model has two levels: top-level rows are groups, and serials are the first-column text
    // of their child rows. Because of ClearAndSelect, the last matching row wins.
    for (int group = 0; group < m->rowCount(); ++group) {
        const QModelIndex parent = m->index(group, 0);
        for (int row = 0; row < m->rowCount(parent); ++row)
            if (m->index(row, 0, parent).data().toString() == serial)
                list->selectionModel()->select(m->index(row, 0, parent),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    auto* pressed = dialog->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(pressed, nullptr);
    pressed->click();
}

// Reads a length-prefixed field: the first byte is the length, followed by that many UTF-8 bytes.
// A zeroed field therefore reads as an empty string.
QString ShortString(const unsigned char* field)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(field + 1), field[0]);
}

TEST(MavuAbiGuiTest, CertificateDialogExFromAWorkerThread)
{
    const QString pki = EnsurePki();
    const QString root = testsupport::TestTempRoot();
    MakeStore(root + QStringLiteral("/gui-store"), pki, {QStringLiteral("doctor"), QStringLiteral("expired")});
    // The store variable is set before Load, so the loaded library finds this store.
    qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/gui-store")).toUtf8());
    TMavuLibrary lib;
    ASSERT_EQ(lib.Load(root + QStringLiteral("/gui-app/"), QByteArray()), "");

    // Each call runs CertificateDialogEx from RunAnsweringWindow while the predicate and the
    // handler find the dialog and answer it. Take turns the returned error text into a QByteArray.
    auto call = [&](const QString& serial, const char* button, TCertificateInfo& info, QByteArray& error) {
        MavuBool chosen = 0;
        testsupport::RunAnsweringWindow(
            [&] {
                char* errorText = nullptr;
                chosen = lib.CertificateDialogEx("", &info, &errorText);
                error = lib.Take(errorText);
            },
            IsCertificateDialog, [&](QWidget* dialog) { PickInDialog(dialog, serial, button); });
        return chosen;
    };

    TCertificateInfo info;
    QByteArray error;
    ASSERT_EQ(call(kDoctor, "chooseButton", info, error), 1);
    EXPECT_EQ(error, QByteArray());
    EXPECT_EQ(ShortString(info.SerialNumber), kDoctor);
    EXPECT_EQ(ShortString(info.Name), QStringLiteral("Д-р Иван Петров Тестов"));
    EXPECT_FALSE(ShortString(info.Publisher).isEmpty());
    EXPECT_EQ(info.Valid, 1);
    // ValidFrom and ValidTo are OLE Automation dates; converted back, they must enclose the
    // present moment.
    const QDateTime from = OADateToDateTime(info.ValidFrom);
    const QDateTime to = OADateToDateTime(info.ValidTo);
    EXPECT_LE(from, QDateTime::currentDateTime());
    EXPECT_GT(to, QDateTime::currentDateTime());

    // The expired certificate can still be chosen; the same record is overwritten and reports
    // Valid 0.
    ASSERT_EQ(call(kExpired, "chooseButton", info, error), 1);
    EXPECT_EQ(ShortString(info.SerialNumber), kExpired);
    EXPECT_EQ(info.Valid, 0);

    // Closed: false and a cleared record.
    EXPECT_EQ(call(kDoctor, "closeButton", info, error), 0);
    // The record was filled by the previous call, so an all-zero comparison shows the closed
    // dialog cleared it.
    const TCertificateInfo cleared{};
    EXPECT_EQ(std::memcmp(&info, &cleared, sizeof info), 0);
}

// The calling program says nobody sits at the screen (its QApplication's MAVU_DIALOGS_PROPERTY is false): the dialog
// does not open and the answer names why no certificate came; back on, the dialog opens again.
TEST(MavuAbiGuiTest, CertificateDialogStaysClosedWhileTheProgramSaysNobodyIsThere)
{
    const QString pki = EnsurePki();
    const QString root = testsupport::TestTempRoot();
    MakeStore(root + QStringLiteral("/gui-store-off"), pki, {QStringLiteral("doctor")});
    qputenv("ZORVIK_CERTSTORE", (root + QStringLiteral("/gui-store-off")).toUtf8());
    TMavuLibrary lib;
    ASSERT_EQ(lib.Load(root + QStringLiteral("/gui-app-off/"), QByteArray()), "");

    TCertificateInfo info;
    QByteArray error;
    MavuBool chosen = 1;
    bool dialogShown = false;
    // The property is switched off before the worker starts and back on before the second half,
    // which needs the dialog to open.
    qApp->setProperty(MAVU_DIALOGS_PROPERTY, false);
    {
        // From a worker, as the application calls; a dialog that opens anyway is closed and noted.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            char* errorText = nullptr;
            chosen = lib.CertificateDialogEx("", &info, &errorText);
            error = lib.Take(errorText);
        }));
        worker->start();
        // While the worker runs, this thread keeps processing events, so a dialog sent to the GUI
        // thread could appear. It would then be closed and noted rather than leave the worker
        // waiting forever.
        while (!worker->wait(10)) {
            QApplication::processEvents();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (IsCertificateDialog(w) && w->isVisible()) {
                    dialogShown = true;
                    w->close();
                }
        }
    }
    qApp->setProperty(MAVU_DIALOGS_PROPERTY, true);
    EXPECT_EQ(chosen, 0);
    EXPECT_FALSE(dialogShown);
    // The error text must contain the expected phrase, and the serial field of the record stays
    // empty.
    EXPECT_TRUE(QString::fromUtf8(error).contains(QStringLiteral("няма избран сертификат"))) << error.toStdString();
    EXPECT_EQ(ShortString(info.SerialNumber), QString());

    // With the property back on, the same call opens the dialog again and the choice comes
    // through.
    testsupport::RunAnsweringWindow(
        [&] {
            char* errorText = nullptr;
            chosen = lib.CertificateDialogEx("", &info, &errorText);
            lib.Take(errorText);
        },
        IsCertificateDialog, [&](QWidget* dialog) { PickInDialog(dialog, kDoctor, "chooseButton"); });
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(ShortString(info.SerialNumber), kDoctor);
}

} // namespace
