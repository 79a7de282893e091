// The settings form: its tabs, the values it reads from and writes to pSettings.ini, the searchable list of the
// code lists it keeps, and the on-line checks of its two download buttons. Message boxes are answered in advance.
#include "ui/SettingsForm.h"

#include "NomenclatureFixtures.h"
#include "common/Connectivity.h"
#include "common/Settings.h"
#include "ui/Interaction.h"
#include "ui/MessageBox.h"
#include "ui/NodeViews.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

using testsupport::ScopedAppDir;

// Gives each test its own app directory whose settings file sets only ActivePreferredFilter to 1.
class SettingsForm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unattended mode records message box texts instead of waiting for a click; TearDown
        // restores interactive mode for the tests that follow.
        SetInteraction(TInteraction::ti_Unattended);
        nomtest::WriteSettings(app, QStringLiteral("[medications]\nActivePreferredFilter=1\n"));
        // Drains texts left by earlier tests, so each TakeShownTexts call sees only the messages
        // of its own test.
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override { SetInteraction(TInteraction::ti_Interactive); }

    // Reads column 0 of every row the list model currently holds, so after a search it returns
    // only the codes the filter keeps.
    static QStringList ShownCodes(TSettings& form)
    {
        QStringList codes;
        const TNodeListModel& model = form.NomenclatureList()->Model();
        for (int row = 0; row < model.rowCount(); ++row)
            codes << model.data(model.index(row, 0)).toString();
        return codes;
    }

    // This member is constructed before SetUp runs, so WriteSettings writes into this test's own
    // directory.
    ScopedAppDir app;
};

TEST_F(SettingsForm, OpensOnTheKeyboardTabWithTheStoredValues)
{
    TSettings form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Настройки"));
    EXPECT_EQ(form.findChild<QLabel*>(QStringLiteral("lblHeading"))->text(), QStringLiteral("Потребителски настройки"));
    ASSERT_EQ(form.Tabs()->count(), 3);
    EXPECT_EQ(form.Tabs()->tabText(0), QStringLiteral("Клавиатура"));
    EXPECT_EQ(form.Tabs()->tabText(1), QStringLiteral("Номенклатури"));
    EXPECT_EQ(form.Tabs()->tabText(2), QStringLiteral("Архивиране"));
    EXPECT_EQ(form.Tabs()->currentIndex(), 0);
    // The file stores no mavuTime, so "60" is the period the form shows when none is stored.
    EXPECT_EQ(form.PeriodEdit()->text(), QStringLiteral("60"));
    EXPECT_TRUE(form.PreferredFilterCheck()->isChecked());
    // Digits only.
    form.PeriodEdit()->clear();
    // The edit takes digits only, so of "3a-5" just "3" and "5" get in.
    QTest::keyClicks(form.PeriodEdit(), QStringLiteral("3a-5"));
    EXPECT_EQ(form.PeriodEdit()->text(), QStringLiteral("35"));
}

TEST_F(SettingsForm, SaveWritesThePeriodAndTheFilter)
{
    TSettings form;
    form.PeriodEdit()->setText(QStringLiteral("30"));
    form.PreferredFilterCheck()->setChecked(false);
    EXPECT_TRUE(form.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kSettingsSaved});
    // Values are read back from the file, where -1 would mean the key is absent.
    EXPECT_EQ(ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), -1), 30);
    EXPECT_EQ(ReadKeyInt(QStringLiteral("medications"), QStringLiteral("ActivePreferredFilter"), -1), 0);

    // An empty period stores nothing at all.
    form.PeriodEdit()->clear();
    form.PreferredFilterCheck()->setChecked(true);
    // An empty period refuses the whole save: the filter, now checked, is not written either, so
    // ActivePreferredFilter stays 0.
    EXPECT_FALSE(form.Save());
    EXPECT_EQ(TMessageBox::TakeShownTexts(), QStringList{kEmptyRenewalPeriod});
    EXPECT_EQ(ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), -1), 30);
    EXPECT_EQ(ReadKeyInt(QStringLiteral("medications"), QStringLiteral("ActivePreferredFilter"), -1), 0);
}

TEST_F(SettingsForm, CodeListsAreListedWithTheirNamesAndSearchable)
{
    TSettings form;
    // Fatal mode stops the test at the first consistency breach the model shows while it is
    // searched and selected.
    QAbstractItemModelTester tester(&form.NomenclatureList()->Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QStringList all = ShownCodes(form);
    EXPECT_EQ(all, TSettings::ShownNomenclatures());
    ASSERT_EQ(all.size(), 16);
    const TNodeListModel& model = form.NomenclatureList()->Model();
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QStringLiteral("Пол"));
    EXPECT_EQ(model.data(model.index(15, 1)).toString(), QStringLiteral("Код за грешка при комуникация с НЗИС"));
    // View stays disabled until a row is selected.
    EXPECT_FALSE(form.ViewButton()->isEnabled());

    // "CL0" keeps every code except CL999, while "форма" matches only CL010 and CL035, whose codes
    // do not contain it.
    form.NomenclatureSearch()->setText(QStringLiteral("CL0"));
    form.SearchNomenclatures();
    QStringList withoutLast = all;
    withoutLast.removeAll(QStringLiteral("CL999"));
    EXPECT_EQ(ShownCodes(form), withoutLast);

    form.NomenclatureSearch()->setText(QStringLiteral("форма"));
    form.SearchNomenclatures();
    EXPECT_EQ(ShownCodes(form), (QStringList{QStringLiteral("CL010"), QStringLiteral("CL035")}));
    form.NomenclatureList()->SelectNode(form.NomenclatureList()->Storage().FindNode(QStringLiteral("CL010")));
    EXPECT_TRUE(form.ViewButton()->isEnabled());
    EXPECT_EQ(form.SelectedNomenclature(), QStringLiteral("CL010"));

    // Clearing the search brings all 16 codes back.
    form.NomenclatureSearch()->clear();
    form.SearchNomenclatures();
    EXPECT_EQ(ShownCodes(form).size(), 16);
}

TEST_F(SettingsForm, DownloadsNeedTheInternet)
{
    // With the connection assumed down, each of the two download actions shows the same
    // no-Internet message; std::nullopt clears the assumption afterwards for later tests.
    SetAssumedOnline(false);
    TSettings form;
    form.RefreshMedicines();
    form.DownloadAllNomenclatures();
    EXPECT_EQ(TMessageBox::TakeShownTexts(), (QStringList{QStringLiteral("В момента нямате Internet."),
                                                          QStringLiteral("В момента нямате Internet.")}));
    SetAssumedOnline(std::nullopt);
}

} // namespace
