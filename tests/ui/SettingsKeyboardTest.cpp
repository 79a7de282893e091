// The keyboard tab of the settings form and the medicine picker's search box against a private X server with
// real layouts: only a layout the user chose is stored, and the search box switches to the chosen search layout.
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "common/Settings.h"
#include "services/SwitchLang.h"
#include "ui/Interaction.h"
#include "ui/MedicineList.h"
#include "ui/MessageBox.h"
#include "ui/SettingsForm.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

const int kBg = KeyboardLayoutID(QStringLiteral("bg"));
const int kBgPhonetic = KeyboardLayoutID(QStringLiteral("bg"), QStringLiteral("phonetic"));
const int kUs = KeyboardLayoutID(QStringLiteral("us"));
const int kDe = KeyboardLayoutID(QStringLiteral("de"));
const int kFr = KeyboardLayoutID(QStringLiteral("fr")); // not installed below

class SettingsKeyboard : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sServer = new TPrivateXServer();
        sServerError = sServer->Start();
    }
    static void TearDownTestSuite()
    {
        delete sServer;
        sServer = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(sServerError.isEmpty()) << sServerError.toStdString();
        sServer->UseAsSession();
        const QString error = sServer->SetLayouts(QStringLiteral("us,bg,bg,de"), QStringLiteral(",,phonetic,"));
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        SetInteraction(TInteraction::ti_Unattended);
        TMessageBox::TakeShownTexts();
    }
    void TearDown() override
    {
        TSwitchLang::InstanceFree();
        SetInteraction(TInteraction::ti_Interactive);
    }

    void Stored(int bulgarian, int search)
    {
        ASSERT_TRUE(testsupport::WriteFileBytes(
            app.File(QStringLiteral("pSettings.ini")),
            QStringLiteral("[Support]\r\nBulgarianLang=%1\r\nSwitchLang=%2\r\n").arg(bulgarian).arg(search).toUtf8()));
    }
    static int Setting(const char* key) { return ReadKeyInt(QStringLiteral("Support"), QString::fromLatin1(key), -1); }
    static int Chosen(QComboBox* box) { return box->currentIndex() < 0 ? 0 : box->currentData().toInt(); }

    testsupport::ScopedAppDir app;
    static TPrivateXServer* sServer;
    static QString sServerError;
};

TPrivateXServer* SettingsKeyboard::sServer = nullptr;
QString SettingsKeyboard::sServerError;

TEST_F(SettingsKeyboard, OnlyAStoredOrChosenLayoutIsSelectedAndSaved)
{
    const struct
    {
        const char* name;
        int storedBulgarian, storedSearch;
        int choiceBulgarian, choiceSearch; // -1: the user leaves the box as it opened
        int shownBulgarian, shownSearch;   // what the boxes show when the form opens (0: nothing selected)
        int savedBulgarian, savedSearch;
    } cases[] = {
        {"nothing stored, nothing chosen", 0, 0, -1, -1, 0, 0, 0, 0},
        {"stored layouts are shown and kept", kBgPhonetic, kDe, -1, -1, kBgPhonetic, kDe, kBgPhonetic, kDe},
        {"a layout no longer installed selects nothing and stays", kFr, kFr, -1, -1, 0, 0, kFr, kFr},
        {"nothing stored, the user chooses", 0, 0, kBg, kUs, 0, 0, kBg, kUs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stored(c.storedBulgarian, c.storedSearch);
        TSwitchLang::InstanceFree();
        TSettings form;
        auto* bulgarian = form.findChild<QComboBox*>(QStringLiteral("cbBulgarianLayout"));
        auto* search = form.findChild<QComboBox*>(QStringLiteral("cbSwitchLayout"));
        ASSERT_NE(bulgarian, nullptr);
        ASSERT_NE(search, nullptr);
        ASSERT_EQ(bulgarian->count(), 2); // bg and bg(phonetic)
        ASSERT_EQ(search->count(), 4);
        EXPECT_EQ(Chosen(bulgarian), c.shownBulgarian);
        EXPECT_EQ(Chosen(search), c.shownSearch);
        if (c.choiceBulgarian >= 0)
            bulgarian->setCurrentIndex(bulgarian->findData(c.choiceBulgarian));
        if (c.choiceSearch >= 0)
            search->setCurrentIndex(search->findData(c.choiceSearch));
        ASSERT_TRUE(form.Save());
        EXPECT_EQ(Setting("BulgarianLang"), c.savedBulgarian);
        EXPECT_EQ(Setting("SwitchLang"), c.savedSearch);
    }
}

TEST_F(SettingsKeyboard, TheMedicineSearchBoxSwitchesToTheSearchLayout)
{
    Stored(kBg, kDe);
    sServer->LockGroup(1); // bg
    TMedicineList list(1, true, QString());
    list.show();
    QApplication::setActiveWindow(&list);
    QLineEdit* box = list.SearchEdit();
    box->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(box->hasFocus());
    EXPECT_EQ(sServer->ActiveGroup(), 3); // de, the layout for the medicine search

    sServer->LockGroup(1);          // the user switched to bg by hand while searching
    list.CloseButton()->setFocus(); // leaving the box: the default layout, which is the search layout
    QApplication::processEvents();
    EXPECT_EQ(sServer->ActiveGroup(), 3);
}

} // namespace
