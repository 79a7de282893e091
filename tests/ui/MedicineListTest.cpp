// The medicine picker on a real database: the query with the user's preferred medicines, their style, the
// add / remove button writing PREFERRED_MEDICATIONS and the preferred-only check box. The statements themselves
// are tested without a window in tests/nomenclatures.
#include "ui/MedicineList.h"

#include "AppFolder.h"
#include "MedicineFixture.h"
#include "db/FBConnection.h"
#include "db/Sql.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

using medicinetest::PreferredRow;

// Each test gets a new installation in a temporary application folder, with the fixture's
// medicines and preferred rows added on top.
class MedicineListDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unattended mode is set before anything else, so message boxes raised while the
        // installation is built do not wait for an answer. Their texts are then drained, so each
        // test sees only the boxes it causes itself.
        SetInteraction(TInteraction::ti_Unattended);
        apptest::CreateInstallation(app);
        medicinetest::AddMedicines();
        TMessageBox::TakeShownTexts();
    }
    // Frees the connection singleton so that it does not reach into the next test's folder.
    void TearDown() override { TFBConnection::InstanceFree(); }

    // Returns the captions in the order the tree shows them, including the classifier's group node
    // above the medicines.
    static QStringList Shown(TMedicineList& list)
    {
        QStringList names;
        for (const TNodeTree* node : list.Tree()->ShownNodes())
            names << node->Caption();
        return names;
    }

    testsupport::ScopedAppDir app;
};

TEST_F(MedicineListDb, ListsActiveMedicinesWithColumnsAndTheUsersPreferredInBoldBlue)
{
    // Two flags are checked here: user 7 and the true flag. With true the accept button is shown,
    // and with false it is hidden, as the settings test checks. The third argument is an extra
    // clause joined to the list's statement; FORM_ID > 0 still keeps both medicines.
    TMedicineList list(7, true, QStringLiteral("AND FORM_ID > 0 "));
    // The Fatal mode stops the test at the first inconsistency the model shows while it is filled.
    QAbstractItemModelTester tester(&list.Tree()->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // SetSql runs the build; the list supplies its own statement, so the empty text is enough.
    list.Tree()->SetSql(QString());
    EXPECT_EQ(Shown(list), (QStringList{QStringLiteral("Лекарствен продукт (CL009)"), QStringLiteral("Аспирин 500 mg"),
                                        QStringLiteral("Парацетамол 500 mg")}));
    // The title ends in four spaces and is compared exactly.
    EXPECT_EQ(list.windowTitle(), QStringLiteral("Лекарствен списък    "));
    EXPECT_TRUE(list.CountLabel()->isHidden());
    EXPECT_FALSE(list.AcceptButton()->isHidden());

    const TNodeTree* aspirin = list.Tree()->Storage().FindNode(QStringLiteral("Аспирин 500 mg"));
    const TNodeTree* paracetamol = list.Tree()->Storage().FindNode(QStringLiteral("Парацетамол 500 mg"));
    const TNodesTree& storage = list.Tree()->Storage();
    // Column 1 holds the medicine's code. Columns 3 and 5 are checked against the fixture's values
    // for each medicine.
    EXPECT_EQ(storage.ColumnText(*aspirin, 1), QStringLiteral("101"));
    EXPECT_EQ(storage.ColumnText(*aspirin, 3), QStringLiteral("●"));
    EXPECT_EQ(storage.ColumnText(*paracetamol, 3), QString());
    EXPECT_EQ(storage.ColumnText(*paracetamol, 5), QStringLiteral("4"));

    // Paracetamol is user 7's preferred medicine, so it is drawn bold in the blue (7, 58, 177).
    const QModelIndex preferred = list.Tree()->Model().IndexOf(paracetamol);
    EXPECT_TRUE(preferred.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(preferred.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(7, 58, 177));
    // Another user's preference is not ours.
    EXPECT_FALSE(list.Tree()->Model().IndexOf(aspirin).data(Qt::FontRole).isValid());
}

TEST_F(MedicineListDb, ButtonAddsAndRemovesThePreferredRowAndTheCheckBoxReloads)
{
    TMedicineList list(7, true, QString());
    list.Tree()->SetSql(QString());
    // The button stays disabled until a row is selected.
    EXPECT_FALSE(list.PreferredButton()->isEnabled());

    TNodeTree* aspirin = list.Tree()->Storage().FindNode(QStringLiteral("Аспирин 500 mg"));
    list.Tree()->SelectNode(aspirin);
    EXPECT_TRUE(list.PreferredButton()->isEnabled());
    EXPECT_EQ(list.PreferredButton()->text(), kAddPreferredCaption);
    // One toggle writes a PREFERRED_MEDICATIONS row for user 8 as well as for user 7. Afterwards
    // the caption switches and the row is restyled without a reload.
    list.TogglePreferred();
    EXPECT_TRUE(PreferredRow(101, 7));
    EXPECT_TRUE(PreferredRow(101, 8));
    EXPECT_EQ(list.PreferredButton()->text(), kRemovePreferredCaption);
    EXPECT_TRUE(list.Tree()->Model().IndexOf(aspirin).data(Qt::FontRole).value<QFont>().bold());

    // Checking the box reloads with preferred medicines only, and the accept button is disabled in
    // that mode. Both medicines are preferred now, so the list keeps both.
    list.PreferredOnlyCheck()->setChecked(true);
    EXPECT_FALSE(list.AcceptButton()->isEnabled());
    EXPECT_EQ(Shown(list), (QStringList{QStringLiteral("Лекарствен продукт (CL009)"), QStringLiteral("Аспирин 500 mg"),
                                        QStringLiteral("Парацетамол 500 mg")}));

    list.Tree()->SelectNode(list.Tree()->Storage().FindNode(QStringLiteral("Парацетамол 500 mg")));
    // Removing the preference deletes the row at once, but the rows already shown stay as they
    // are.
    list.TogglePreferred();
    EXPECT_FALSE(PreferredRow(102, 7));
    // Seen after the list is loaded again.
    list.PreferredOnlyCheck()->setChecked(false);
    list.PreferredOnlyCheck()->setChecked(true);
    EXPECT_EQ(Shown(list),
              (QStringList{QStringLiteral("Лекарствен продукт (CL009)"), QStringLiteral("Аспирин 500 mg")}));
}

TEST_F(MedicineListDb, PreferredFilterStartsFromTheSettings)
{
    // The settings file is written before the list is built, because the constructor reads
    // ActivePreferredFilter when it sets the check box. The lines end in CR LF.
    QFile settings(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[medications]\r\nActivePreferredFilter=1\r\n");
    settings.close();
    TMedicineList list(7, false, QString());
    list.Tree()->SetSql(QString());
    EXPECT_TRUE(list.PreferredOnlyCheck()->isChecked());
    EXPECT_TRUE(list.AcceptButton()->isHidden());
    // The two rows are the group node and paracetamol, the only medicine preferred for user 7 in
    // the fixture.
    EXPECT_EQ(Shown(list).size(), 2);
}

TEST_F(MedicineListDb, QueryErrorIsReportedAndThePickerDoesNotOpen)
{
    // An unknown column makes the statement fail. The result keeps ID 0, and exactly one message
    // box quotes the database's error, which names the column.
    const TMedicineListInfo result = OpenMedicineList(nullptr, true, QStringLiteral("AND NO_SUCH_COLUMN = 1 "), 7);
    EXPECT_EQ(result.ID, 0);
    const QStringList texts = TMessageBox::TakeShownTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first().contains(QStringLiteral("NO_SUCH_COLUMN")));
}

} // namespace
