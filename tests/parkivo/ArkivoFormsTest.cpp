// The library's restore and backup windows on a real database: the list, the confirmation, and what a yes or a
// no does to the database.
#include "ArkivoForms.h"

#include "ArkivoTestSupport.h"
#include "GuiWait.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTableWidget>

using namespace parkivo;
using namespace arkivotest;

namespace {

// Answers `w` as a message box only when it is a QMessageBox with a button whose text equals
// `buttonText` exactly; any other window gives nullptr. The tests use it to pick out which box a
// handler answers.
QMessageBox* Box(QWidget* w, const QString& buttonText)
{
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box)
        return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == buttonText)
            return box;
    return nullptr;
}

// The cast is unchecked, so `w` must already be a QMessageBox, as the `Box` predicate in front of
// every call ensures. Every button with that text is clicked.
void Click(QWidget* w, const QString& buttonText)
{
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(w)->buttons())
        if (b->text() == buttonText)
            b->click();
}

// Answers the confirmation with `answer`, and the closing message (when one comes) with its only button.
void AnswerConfirmation(const QString& answer, QStringList& shown)
{
    // The confirmation is recognised by its "Да" button whatever `answer` is, so a "Не" answer
    // still finds it. `answer` is copied into the handler, but `shown` is held by reference and
    // must live until the box appears. The text is recorded before the click closes the box.
    testsupport::AnswerWhenShown([](QWidget* w) { return Box(w, QStringLiteral("Да")) != nullptr; },
                                 [&shown, answer](QWidget* w) {
                                     shown << qobject_cast<QMessageBox*>(w)->text();
                                     Click(w, answer);
                                 });
}

// Each test starts from one manual backup holding the "saved" data, with the live database changed
// after it, so a restore can be seen in `DataState`.
class ArkivoFormsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fDb = fApp.File(QStringLiteral("data/ZORVIK_P.FDB"));
        MakeDatabaseWithData(fDb, QStringLiteral("saved"), 100);
        MakeManualBackup(ReadArkivoSettings(), Target(fDb), QDateTime(QDate(2026, 11, 2), QTime(9, 0)));
        // The change after the backup makes a restored database differ from the current one.
        SetMarker(fDb, QStringLiteral("changed"));
    }

    testsupport::ScopedAppDir fApp;
    QString fDb;
};

TEST_F(ArkivoFormsTest, RestoreAfterYesBringsTheBackupBack)
{
    TArkivoRestoreForm form(Target(fDb));
    // The one row is the backup made in SetUp. Column 1 holds its kind and column 0 begins with a
    // dd.MM.yyyy date.
    ASSERT_EQ(form.List()->rowCount(), 1);
    EXPECT_EQ(form.List()->item(0, 1)->text(), QStringLiteral("ръчен"));
    EXPECT_EQ(form.List()->item(0, 0)->text().left(10), QDate::currentDate().toString(u"dd.MM.yyyy"));

    QStringList shown;
    // Both handlers are set up before `RestoreSelected`, which shows the boxes itself. `shown`
    // records them in the order they appeared: the confirmation first, then the result.
    AnswerConfirmation(QStringLiteral("Да"), shown);
    testsupport::AnswerWhenShown([](QWidget* w) { return Box(w, QStringLiteral("Добре")) != nullptr; },
                                 [&shown](QWidget* w) {
                                     shown << qobject_cast<QMessageBox*>(w)->text();
                                     Click(w, QStringLiteral("Добре"));
                                 });
    form.RestoreSelected();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Текущата база данни ще бъде заменена"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Базата данни е възстановена"))) << shown[1].toStdString();
    // "saved/100" is the state written before the backup, not the "changed" state that SetUp left
    // in place.
    EXPECT_EQ(DataState(fDb), QStringLiteral("saved/100"));
}

TEST_F(ArkivoFormsTest, RestoreAfterNoChangesNothing)
{
    TArkivoRestoreForm form(Target(fDb));
    QStringList shown;
    // After "Не" only the confirmation appears, so `shown` holds one text and the database keeps
    // the state from SetUp.
    AnswerConfirmation(QStringLiteral("Не"), shown);
    form.RestoreSelected();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(DataState(fDb), QStringLiteral("changed/10"));
}

TEST_F(ArkivoFormsTest, ADamagedArchiveIsListedAsSuchAndItsRestoreIsRefused)
{
    // The newest listed backup is overwritten with bytes that are not an archive. It is still
    // listed as one row, and column 3 marks it as damaged.
    const QString file = ListBackups(ReadArkivoSettings().AbsoluteFolder(), fDb).first().File;
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "garbage"));
    TArkivoRestoreForm form(Target(fDb));
    ASSERT_EQ(form.List()->rowCount(), 1);
    EXPECT_EQ(form.List()->item(0, 3)->text(), QStringLiteral("повреден"));

    QStringList shown;
    AnswerConfirmation(QStringLiteral("Да"), shown);
    testsupport::AnswerWhenShown([](QWidget* w) { return Box(w, QStringLiteral("Добре")) != nullptr; },
                                 [&shown](QWidget* w) {
                                     shown << qobject_cast<QMessageBox*>(w)->text();
                                     Click(w, QStringLiteral("Добре"));
                                 });
    form.RestoreSelected();
    ASSERT_EQ(shown.size(), 2);
    // The confirmation is still asked. The second message gives the refusal and names the damage,
    // and the database stays unchanged.
    EXPECT_TRUE(shown[1].contains(QStringLiteral("повреден"))) << shown[1].toStdString();
    EXPECT_EQ(DataState(fDb), QStringLiteral("changed/10"));
}

TEST_F(ArkivoFormsTest, BackupWindowWritesAManualBackup)
{
    TArkivoBackupForm form(Target(fDb));
    QStringList shown;
    testsupport::AnswerWhenShown([](QWidget* w) { return Box(w, QStringLiteral("Добре")) != nullptr; },
                                 [&shown](QWidget* w) {
                                     shown << qobject_cast<QMessageBox*>(w)->text();
                                     Click(w, QStringLiteral("Добре"));
                                 });
    form.RunBackup();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Архивирането завърши успешно"))) << shown[0].toStdString();
    // The backup from SetUp plus the one `RunBackup` wrote gives a count of two.
    EXPECT_EQ(ListBackups(ReadArkivoSettings().AbsoluteFolder(), fDb).size(), 2);
}

} // namespace
