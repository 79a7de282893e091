// The certificate dialog offscreen: groups, search, regrouping, buttons, acceptance; and the dialog shown from a
// worker thread through the communicators' path (queued to the GUI thread).

#include "mavu/src/CertificateDialog.h"

#include "GuiWait.h"
#include "MavuTestSupport.h"
#include "mavu/src/Communicators.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Passwords.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace mavu;
using namespace mavutest;

namespace {

// A certificate whose issuer carries the untrusted marker, made at test time.
void MakeUntrusted(const QString& dir)
{
    // The openssl command-line tool makes a self-signed certificate whose subject, and so issuer,
    // carries the marker. Serial 0x7B01 shows in the list as "7B01", and -nodes writes the key
    // without a passphrase, so loading it never prompts.
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
             QStringLiteral("/CN=DO_NOT_TRUST_Interceptor Root"), QStringLiteral("-set_serial"),
             QStringLiteral("0x7B01"), QStringLiteral("-keyout"), dir + QStringLiteral("/untrusted.key"),
             QStringLiteral("-out"), dir + QStringLiteral("/untrusted.crt")});
    // Key generation can be slow, so the wait is allowed up to 60 seconds before the test fails.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Owner-only permissions, because the store refuses keys that group or others can read.
    QFile::setPermissions(dir + QStringLiteral("/untrusted.key"), QFile::ReadOwner | QFile::WriteOwner);
}

class CertificateDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString pki = EnsurePki();
        const QString root = testsupport::TestTempRoot() + QStringLiteral("/dialog-store");
        // Five certificates in MY; with the untrusted one added below, the store holds the six
        // that SetUp asserts.
        MakeStore(root, pki,
                  {QStringLiteral("expired"), QStringLiteral("doctor"), QStringLiteral("notyet"),
                   QStringLiteral("selfsigned"), QStringLiteral("doctor2")});
        MakeUntrusted(root + QStringLiteral("/MY"));
        qputenv("ZORVIK_CERTSTORE", root.toUtf8());
        // The library folder decides where the trace log goes.
        SetLibraryDirForTests(testsupport::TestTempRoot());
        store.Open();
        ASSERT_EQ(store.Certificates().size(), 6u);
    }
    void TearDown() override { SetLibraryDirForTests({}); }

    // Collects the first column (the serial number) of every row under one group row.
    QStringList GroupSerials(const TCertificateListModel& m, int group) const
    {
        QStringList serials;
        const QModelIndex parent = m.index(group, 0);
        for (int row = 0; row < m.rowCount(parent); ++row)
            serials.append(m.index(row, 0, parent).data().toString());
        return serials;
    }
    // Searches all three groups; returns an invalid index when the serial is not shown, for
    // example when a search has filtered it out.
    QModelIndex RowOf(const TCertificateListModel& m, const QString& serial) const
    {
        for (int group = 0; group < 3; ++group) {
            const QModelIndex parent = m.index(group, 0);
            for (int row = 0; row < m.rowCount(parent); ++row)
                if (m.index(row, 0, parent).data().toString() == serial)
                    return m.index(row, 0, parent);
        }
        return {};
    }
    // The search is applied when Return is pressed in the search box, not while typing.
    void Search(TCertificateDialog& d, const QString& text) const
    {
        auto* edit = d.findChild<QLineEdit*>(QStringLiteral("searchEdit"));
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    TCertStore store;
};

TEST_F(CertificateDialogTest, LayoutGroupsAndCounts)
{
    TCertificateDialog d;
    // In fatal mode, any breach of the model rules while the certificates load ends the test at
    // once.
    QAbstractItemModelTester tester(d.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    d.LoadCertificates(store);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Сертификати"));
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    const TCertificateListModel& m = *d.Model();
    ASSERT_EQ(m.rowCount(), 3);
    EXPECT_EQ(m.index(0, 0).data().toString(), QStringLiteral("Валидни сертификати"));
    EXPECT_EQ(m.index(1, 0).data().toString(), QStringLiteral("Невалидни сертификати"));
    EXPECT_EQ(m.index(2, 0).data().toString(), QStringLiteral("Недоверени сертификати"));
    // Sorted by the first column inside each group.
    EXPECT_EQ(GroupSerials(m, 0), (QStringList{kDoctor, kDoctor2, kSelfSigned}));
    EXPECT_EQ(GroupSerials(m, 1), (QStringList{kExpired, kNotYet}));
    EXPECT_EQ(GroupSerials(m, 2), QStringList{QStringLiteral("7B01")});
    const QStringList headers = {QStringLiteral("Сериен номер"), QStringLiteral("Собственик"),
                                 QStringLiteral("Издател"), QStringLiteral("Валиден от"), QStringLiteral("Валиден до")};
    // Column widths in pixels, checked in the same order as the headers.
    const int widths[] = {250, 200, 200, 100, 100};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m.headerData(i, Qt::Horizontal).toString(), headers[i]);
        EXPECT_EQ(d.List()->columnWidth(i), widths[i]);
    }
    // Only the valid group starts expanded.
    EXPECT_TRUE(d.List()->isExpanded(m.index(0, 0)));
    EXPECT_FALSE(d.List()->isExpanded(m.index(1, 0)));
    EXPECT_FALSE(d.List()->isExpanded(m.index(2, 0)));
    // Row texts: owner, issuer without the marker, dates as dd.MM.yyyy.
    const QModelIndex doctor = RowOf(m, kDoctor);
    EXPECT_EQ(doctor.siblingAtColumn(1).data().toString(), QStringLiteral("Д-р Иван Петров Тестов"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d\.\d\d\.\d{4}$)"))
                    .match(doctor.siblingAtColumn(3).data().toString())
                    .hasMatch());
    EXPECT_EQ(RowOf(m, QStringLiteral("7B01")).siblingAtColumn(2).data().toString(),
              QStringLiteral("Interceptor Root"));
}

TEST_F(CertificateDialogTest, SearchInLowerCaseOverAllColumns)
{
    TCertificateDialog d;
    QAbstractItemModelTester tester(d.Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    d.LoadCertificates(store);
    const TCertificateListModel& m = *d.Model();
    // A lower-case search matches serial numbers, which are in upper case, and hides every row of
    // the other two groups.
    Search(d, QStringLiteral("a1b2c3"));
    EXPECT_EQ(GroupSerials(m, 0), QStringList{kDoctor});
    // GroupRowCount counts only the rows still shown after the search.
    EXPECT_EQ(m.GroupRowCount(1) + m.GroupRowCount(2), 0);
    // Matching Cyrillic text shows that the search also upper-cases non-Latin letters before
    // comparing.
    Search(d, QStringLiteral("иван")); // owner column, Cyrillic upper-casing
    EXPECT_EQ(GroupSerials(m, 0), QStringList{kDoctor});
    Search(d, QStringLiteral("interceptor")); // the untrusted one stays untrusted and without the marker
    EXPECT_EQ(GroupSerials(m, 2), QStringList{QStringLiteral("7B01")});
    EXPECT_EQ(RowOf(m, QStringLiteral("7B01")).siblingAtColumn(2).data().toString(),
              QStringLiteral("Interceptor Root"));
    // An empty search brings back all six rows in their first grouping.
    Search(d, QString());
    EXPECT_EQ(m.GroupRowCount(0) + m.GroupRowCount(1) + m.GroupRowCount(2), 6);
    EXPECT_EQ(GroupSerials(m, 1), (QStringList{kExpired, kNotYet}));
}

TEST_F(CertificateDialogTest, SelfSignedPastItsEndIsRegroupedBySearch)
{
    TCertificateDialog d;
    const QDate later = store.FindCertificate(kSelfSigned)->ValidTo().date().addDays(30);
    // Loading with a date 30 days past the self-signed certificate's end puts it in the invalid
    // group at first.
    d.LoadCertificates(store, later);
    const TCertificateListModel& m = *d.Model();
    EXPECT_TRUE(GroupSerials(m, 1).contains(kSelfSigned));
    // A search that shows it uses SearchGroup, which moves it to the valid group, while the
    // expired certificate stays invalid.
    Search(d, QStringLiteral("5a10"));
    EXPECT_TRUE(GroupSerials(m, 0).contains(kSelfSigned));
    EXPECT_FALSE(GroupSerials(m, 1).contains(kSelfSigned));
    EXPECT_TRUE(GroupSerials(m, 1).contains(kExpired));
}

TEST_F(CertificateDialogTest, ButtonsFollowTheSelection)
{
    TCertificateDialog d;
    d.LoadCertificates(store);
    auto* choose = d.findChild<QPushButton*>(QStringLiteral("chooseButton"));
    auto* info = d.findChild<QPushButton*>(QStringLiteral("infoButton"));
    // Nothing is selected yet, so both buttons start disabled.
    EXPECT_FALSE(choose->isEnabled());
    EXPECT_FALSE(info->isEnabled());
    EXPECT_TRUE(choose->font().bold());
    QItemSelectionModel* selection = d.List()->selectionModel();
    selection->select(d.Model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_FALSE(choose->isEnabled()); // a group row is not a certificate
    selection->select(RowOf(*d.Model(), kDoctor2), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(choose->isEnabled());
    EXPECT_TRUE(info->isEnabled());
    // GetResult returns the certificate of the selected row.
    ASSERT_NE(d.GetResult(), nullptr);
    EXPECT_EQ(d.GetResult()->SerialNumber(), kDoctor2);
    // A search that hides the selection disables them again; Enter in the search box never accepts.
    Search(d, QStringLiteral("no such text"));
    EXPECT_FALSE(choose->isEnabled());
    // Return in the search box only filters: the dialog is neither accepted nor shown.
    EXPECT_EQ(d.result(), 0);
    EXPECT_TRUE(d.isVisible() == false);

    // The details window opens over the selected certificate.
    Search(d, QString());
    selection->select(RowOf(*d.Model(), kDoctor), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    bool sawDetails = false;
    // The handler runs once the details window is shown, checks that it was filled in (more than
    // five labels) and rejects it, so the modal click below can return.
    testsupport::AnswerWhenShown(
        [](QWidget* w) { return w->objectName() == QLatin1String("CertificateDetailsDialog"); },
        [&](QWidget* w) {
            sawDetails = w->findChildren<QLabel*>().size() > 5;
            static_cast<QDialog*>(w)->reject();
        });
    // The click runs the details window modally and returns only after the handler has rejected
    // it.
    QTest::mouseClick(info, Qt::LeftButton);
    EXPECT_TRUE(sawDetails);
}

bool IsCertificateDialog(QWidget* w)
{
    return dynamic_cast<TCertificateDialog*>(w) != nullptr;
}

// Picks `serial` in the shown dialog and presses `button` (or double-clicks the row).
void AnswerDialog(QWidget* w, const QString& serial, const QString& button, bool doubleClick = false)
{
    // Selects every row whose serial matches; on a double-click the list's signal is emitted
    // directly, as the view would do.
    auto* d = static_cast<TCertificateDialog*>(w);
    const TCertificateListModel& m = *d->Model();
    for (int group = 0; group < 3; ++group) {
        const QModelIndex parent = m.index(group, 0);
        for (int row = 0; row < m.rowCount(parent); ++row) {
            const QModelIndex index = m.index(row, 0, parent);
            if (index.data().toString() != serial)
                continue;
            d->List()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            if (doubleClick)
                Q_EMIT d->List()->doubleClicked(index);
        }
    }
    // Otherwise the named button is clicked; if it is missing, ASSERT_NE leaves this helper early
    // and fails the test.
    if (!doubleClick) {
        auto* pressed = d->findChild<QPushButton*>(button);
        ASSERT_NE(pressed, nullptr);
        pressed->click();
    }
}

// ShowCertificateDialog runs the dialog modally on this thread: it is answered from inside that loop once shown.
TCertificateRef ShowAndAnswer(const TCertStore& store, const QString& serial, const QString& button,
                              bool doubleClick = false)
{
    // The handler must be registered before the call, because ShowCertificateDialog blocks until
    // the dialog closes.
    testsupport::AnswerWhenShown(IsCertificateDialog,
                                 [=](QWidget* w) { AnswerDialog(w, serial, button, doubleClick); });
    return ShowCertificateDialog(store);
}

TEST_F(CertificateDialogTest, AcceptCloseAndDoubleClick)
{
    TCertificateRef chosen = ShowAndAnswer(store, kDoctor2, QStringLiteral("chooseButton"));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->SerialNumber(), kDoctor2);

    // Closing returns null even though a row is selected.
    EXPECT_EQ(ShowAndAnswer(store, kDoctor2, QStringLiteral("closeButton")), nullptr);

    // A double-click accepts without any button.
    chosen = ShowAndAnswer(store, kDoctor, QString(), true);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->SerialNumber(), kDoctor);
}

TEST_F(CertificateDialogTest, DialogFromAWorkerThreadRunsOnTheGuiThread)
{
    TCertificateRef chosen;
    testsupport::RunAnsweringWindow(
        [&] {
            // The communicators' path: no certificate matches, the dialog offers one once.
            TMavuSendComunicator c;
            // A lower-case number never matches (lookup is exact upper-case hex), so
            // DetectCertificate offers the dialog.
            c.SetCertificateNumber(kDoctor.toLower());
            c.DetectCertificate();
            chosen = c.Certificate();
            // The second call must not show the dialog again; the certificate was already taken
            // after the first.
            c.DetectCertificate(); // not again
        },
        IsCertificateDialog, [](QWidget* w) { AnswerDialog(w, kDoctor, QStringLiteral("chooseButton")); });
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->SerialNumber(), kDoctor);
}

// A file the store left out is named above the list, so an empty list after a mistyped password is explained.
TEST(CertificateDialogProblems, AFileLeftOutIsNamedWithItsReason)
{
    const QString pki = EnsurePki();
    const QString root = testsupport::TestTempRoot() + QStringLiteral("/dialog-problems");
    MakeStore(root, pki, {QStringLiteral("doctor.p12")});
    qputenv("ZORVIK_CERTSTORE", root.toUtf8());
    SetLibraryDirForTests(testsupport::TestTempRoot());
    // "typo" is never the password, so the only file is left out and the list is empty.
    TPasswordCache::SetPromptForTests([](const QString&) { return std::optional<QString>(QStringLiteral("typo")); });
    TCertStore store;
    store.Open();
    TCertificateDialog d;
    d.LoadCertificates(store);
    auto* problems = d.findChild<QLabel*>(QStringLiteral("storeProblems"));
    ASSERT_NE(problems, nullptr);
    // The problems label is shown only when the store left something out, and it gives the file
    // name and reason.
    EXPECT_FALSE(problems->isHidden());
    EXPECT_EQ(problems->text(),
              QStringLiteral("doctor.p12: Файлът PKCS#12 не е отворен: паролата липсва или е грешна."));
    EXPECT_EQ(d.Model()->GroupRowCount(0), 0);

    // Nothing left out: no line.
    MakeStore(root, pki, {QStringLiteral("doctor")});
    store.Open();
    d.LoadCertificates(store);
    EXPECT_TRUE(problems->isHidden());
    // No fixture runs here, so the prompt and library folder are reset by hand for the tests that
    // follow.
    TPasswordCache::SetPromptForTests({});
    SetLibraryDirForTests({});
}

} // namespace
