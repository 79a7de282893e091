// The keyboard layout switcher against a private X server (Xvfb) whose layouts are set with setxkbmap. The test
// reads and locks the active group on a connection of its own, so what is checked is the server's state.
#include "services/SwitchLang.h"

#include "PrivateXServer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <memory>

namespace {

// sendEvent delivers the event synchronously, so whatever the switcher attached to the object has
// acted by the time the next line reads the server's active group; the object needs no widget and
// no real focus.
void Focus(QObject& field, bool in)
{
    QEvent event(in ? QEvent::FocusIn : QEvent::FocusOut);
    QCoreApplication::sendEvent(&field, &event);
}

// A variant goes into the high 16 bits of the identifier, as the cases below show: plain bg is
// 1026, and bg with the phonetic variant is 1026 | (20274 << 16).
const int kBulgarianPhonetic = KeyboardLayoutID(QStringLiteral("bg"), QStringLiteral("phonetic"));

class SwitchLang : public ::testing::Test
{
protected:
    // QCoreApplication keeps references to argc and argv for its whole life, hence the statics.
    // The X server is started once per suite, and its error is kept so that each test's SetUp
    // fails with the reason.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "services_switch_lang_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            sApplication = new QCoreApplication(argc, argv);
        sServer = new TPrivateXServer();
        sServerError = sServer->Start();
    }
    static void TearDownTestSuite()
    {
        delete sServer;
        sServer = nullptr;
    }

    // Each test starts with groups 0, 1 and 2 as us, bg and de, each with an empty variant, and
    // with both stored layouts 0; the zero-settings test shows that this switches nothing.
    void SetUp() override
    {
        ASSERT_TRUE(sServerError.isEmpty()) << sServerError.toStdString();
        sServer->UseAsSession();
        UseLayouts(QStringLiteral("us,bg,de"), QStringLiteral(",,"));
        Settings(0, 0);
    }
    // The next test's GetInstance builds a new instance that reads its settings again. Freeing
    // also puts back the group that was active when the instance was made, which the focus test
    // checks.
    void TearDown() override { TSwitchLang::InstanceFree(); }

    static void UseLayouts(const QString& layouts, const QString& variants)
    {
        const QString error = sServer->SetLayouts(layouts, variants);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }
    // Writes the settings file into the test's own application folder with CRLF line ends: the
    // Bulgarian layout's ID and the ID of the other layout that non-Bulgarian fields switch to.
    void Settings(int bulgarian, int other)
    {
        ASSERT_TRUE(testsupport::WriteFileBytes(
            app.File(QStringLiteral("pSettings.ini")),
            QStringLiteral("[Support]\r\nBulgarianLang=%1\r\nSwitchLang=%2\r\n").arg(bulgarian).arg(other).toUtf8()));
    }
    QString Log() const { return testsupport::ReadFileText(app.File(QStringLiteral("logs/Keyboard.log"))); }

    testsupport::ScopedAppDir app;
    static TPrivateXServer* sServer;
    static QString sServerError;
    static QCoreApplication* sApplication;
};

TPrivateXServer* SwitchLang::sServer = nullptr;
QString SwitchLang::sServerError;
QCoreApplication* SwitchLang::sApplication = nullptr;

// These identifiers are stored in settings files, so each pair must keep mapping to the same
// number; an unknown layout such as xx still gets a fixed value.
TEST(KeyboardLayoutID, StoredIdentifiersAreStable)
{
    struct Case
    {
        const char* Layout;
        const char* Variant;
        int Expected;
    };
    const Case cases[] = {
        {"bg", "", 1026},
        {"us", "", 1033},
        {"de", "", 1031},
        {"bg", "phonetic", 1026 | (20274 << 16)},
        {"bg", "bas_phonetic", 1026 | (23789 << 16)},
        {"xx", "", 0x8000 | 0x016D},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyboardLayoutID(QString::fromUtf8(c.Layout), QString::fromUtf8(c.Variant)), c.Expected)
            << c.Layout << "(" << c.Variant << ")";
}

// Groups are listed in the server's order, with the Bulgarian and English names. The Bulgarian
// list keeps only Bulgarian groups with English text, so the phonetic one is found at index 1 of
// that list.
TEST_F(SwitchLang, ListsEveryGroupWithItsLanguageAndTheBulgarianOnesAlone)
{
    UseLayouts(QStringLiteral("us,bg,bg"), QStringLiteral(",,phonetic"));
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    const QList<TKeyboardLayout> all = switcher.KeyboardLanguages();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].ID, 1033);
    EXPECT_EQ(all[0].Text, QStringLiteral("Английски (САЩ) / English (US)"));
    EXPECT_EQ(all[1].ID, 1026);
    EXPECT_EQ(all[1].Text, QStringLiteral("Български / Bulgarian"));
    EXPECT_EQ(all[2].ID, kBulgarianPhonetic);
    EXPECT_EQ(all[2].Text, QStringLiteral("Български / Bulgarian (traditional phonetic)"));

    const QList<TKeyboardLayout> bulgarian = switcher.BulgarianKeyboardLanguages();
    ASSERT_EQ(bulgarian.size(), 2);
    EXPECT_EQ(bulgarian[0].Text, QStringLiteral("Bulgarian"));
    EXPECT_EQ(bulgarian[1].ID, kBulgarianPhonetic);
    EXPECT_EQ(bulgarian[1].Text, QStringLiteral("Bulgarian (traditional phonetic)"));
    EXPECT_EQ(FindKeyboardLayout(bulgarian, kBulgarianPhonetic), 1);
    // Listing switches nothing.
    EXPECT_EQ(sServer->ActiveGroup(), 0);
}

// Starting in group 2 (de), focus on the Bulgarian field goes to group 1. Leaving it goes to group
// 0 (us, the stored 1033), not back to de.
TEST_F(SwitchLang, FocusSwitchesToBulgarianAndBackAndTheEndRestoresTheStartLayout)
{
    Settings(1026, 1033);
    sServer->LockGroup(2); // de when the program starts
    TSwitchLang::GetInstance();
    QObject name, search;
    UseBulgarianKeyboard(&name);
    UseBulgarianKeyboard(&name); // hooked twice, still one switch per change
    UseSwitchKeyboard(&search);

    Focus(name, true);
    EXPECT_EQ(sServer->ActiveGroup(), 1);
    Focus(name, false);
    EXPECT_EQ(sServer->ActiveGroup(), 0);

    // Focus on the switch field selects us even after a manual change to de. ActivateKeyboard
    // returns the ID of the layout it replaced (1033), and 0 when bg is already active.
    sServer->LockGroup(2); // the user switches by hand
    Focus(search, true);
    EXPECT_EQ(sServer->ActiveGroup(), 0);
    Focus(search, false);
    EXPECT_EQ(sServer->ActiveGroup(), 0);

    EXPECT_EQ(TSwitchLang::GetInstance().ActivateKeyboard(1026), 1033);
    EXPECT_EQ(TSwitchLang::GetInstance().ActivateKeyboard(1026), 0);
    EXPECT_EQ(sServer->ActiveGroup(), 1);

    // Freeing the instance goes back to group 2, the group active when the instance was created.
    TSwitchLang::InstanceFree();
    EXPECT_EQ(sServer->ActiveGroup(), 2);
}

// With both settings left at 0 from SetUp, neither focus changes nor freeing move the group,
// whichever group was active at the start.
TEST_F(SwitchLang, BothSettingsZeroChangeNothing)
{
    for (const int start : {0, 1, 2}) {
        sServer->LockGroup(start);
        QObject name, search;
        UseBulgarianKeyboard(&name);
        UseSwitchKeyboard(&search);
        Focus(name, true);
        Focus(name, false);
        Focus(search, true);
        Focus(search, false);
        EXPECT_EQ(sServer->ActiveGroup(), start);
        TSwitchLang::InstanceFree();
        EXPECT_EQ(sServer->ActiveGroup(), start);
    }
}

// Stored IDs that match no installed group, and the ID 0, give index -1. Focus then leaves group 2
// as it is, and ActivateKeyboard returns 0.
TEST_F(SwitchLang, StoredLayoutNotInstalledSelectsNothingAndIsNotActivated)
{
    const int missing = KeyboardLayoutID(QStringLiteral("bg"), QStringLiteral("bas_phonetic"));
    Settings(missing, KeyboardLayoutID(QStringLiteral("fr")));
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    EXPECT_EQ(FindKeyboardLayout(switcher.BulgarianKeyboardLanguages(), missing), -1);
    EXPECT_EQ(FindKeyboardLayout(switcher.KeyboardLanguages(), KeyboardLayoutID(QStringLiteral("fr"))), -1);
    EXPECT_EQ(FindKeyboardLayout(switcher.KeyboardLanguages(), 0), -1);

    sServer->LockGroup(2);
    QObject name;
    UseBulgarianKeyboard(&name);
    Focus(name, true);
    EXPECT_EQ(sServer->ActiveGroup(), 2);
    Focus(name, false);
    EXPECT_EQ(sServer->ActiveGroup(), 2);
    EXPECT_EQ(switcher.ActivateKeyboard(missing), 0);
}

// The setters write to the settings file at once. RestoreKeyboard then uses the new SwitchLang
// value 1031, which is de, group 2.
TEST_F(SwitchLang, SettersStoreTheLayoutAndRestoreUsesTheNewDefault)
{
    Settings(1026, 1033);
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    switcher.SetSwitchLangID(1031);
    switcher.SetBulgarianLangID(1026);
    EXPECT_EQ(switcher.GetSwitchLangID(), 1031);
    EXPECT_TRUE(testsupport::ReadFileText(app.File(QStringLiteral("pSettings.ini"))).contains(u"SwitchLang=1031"));
    sServer->LockGroup(1);
    switcher.RestoreKeyboard();
    EXPECT_EQ(sServer->ActiveGroup(), 2);
}

// With no bg group, switching is turned off as a whole, even toward the installed de, and the log
// gives the reason.
TEST_F(SwitchLang, WithoutABulgarianGroupNothingSwitchesAndTheLogSaysWhy)
{
    UseLayouts(QStringLiteral("us,de"), QStringLiteral(","));
    Settings(1026, 1031);
    TSwitchLang& switcher = TSwitchLang::GetInstance();
    EXPECT_FALSE(switcher.CanSwitch());
    switcher.ActivateSwitchKeyboard();
    EXPECT_EQ(switcher.ActivateKeyboard(1031), 0);
    EXPECT_EQ(sServer->ActiveGroup(), 0);
    // The settings list still shows what is installed.
    EXPECT_EQ(switcher.KeyboardLanguages().size(), 2);
    EXPECT_TRUE(Log().contains(QStringLiteral("няма инсталирана българска подредба"))) << Log().toStdString();
}

TEST_F(SwitchLang, WithoutAnXDisplayOrOnWaylandNothingSwitches)
{
    Settings(1026, 1033);
    struct Case
    {
        const char* Name;
        const char* Variable;
        const char* Value;
        const char* Logged;
    };
    const Case cases[] = {
        {"no display", "DISPLAY", nullptr, "няма X дисплей"},
        {"display that does not answer", "DISPLAY", ":65000", "няма X дисплей"},
        {"Wayland session", "WAYLAND_DISPLAY", "wayland-0", "сесията е Wayland"},
    };
    for (const Case& c : cases) {
        // DISPLAY points at the private server again before each row, because an earlier row may
        // have removed it or redirected it. :65000 is a display that no server answers.
        qputenv("DISPLAY", sServer->Name().toLatin1());
        if (c.Value)
            qputenv(c.Variable, c.Value);
        else
            qunsetenv(c.Variable);
        // A fresh instance for each row, so the environment check runs again; the instance is
        // freed at the end of the loop.
        TSwitchLang& switcher = TSwitchLang::GetInstance();
        EXPECT_FALSE(switcher.CanSwitch()) << c.Name;
        QObject name;
        UseBulgarianKeyboard(&name);
        Focus(name, true);
        EXPECT_EQ(sServer->ActiveGroup(), 0) << c.Name;
        EXPECT_TRUE(Log().contains(QString::fromUtf8(c.Logged))) << c.Name << "\n" << Log().toStdString();
        // The settings keep working.
        EXPECT_EQ(switcher.GetBulgarianLangID(), 1026) << c.Name;
        TSwitchLang::InstanceFree();
        qunsetenv("WAYLAND_DISPLAY");
    }
}

} // namespace
