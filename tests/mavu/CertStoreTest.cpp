// The certificate store folder: which files become certificates, lookup by number, groups and validity, and
// the handling of PKCS#12 passwords and of key files that others may read.

#include "mavu/src/CertStore.h"

#include "MavuTestSupport.h"
#include "common/Errors.h"
#include "mavu/src/MavuEnvironment.h"
#include "mavu/src/Passwords.h"

#include <gtest/gtest.h>

using namespace mavu;
using namespace mavutest;

namespace {

// Each test gets a fresh store folder under a random eight-character name, pointed to by
// ZORVIK_CERTSTORE, with the library folder (where the trace log is written) inside it at
// root/lib. The password prompt is replaced by a stub, so tests can count prompts and choose the
// answer.
class CertStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The returned folder is passed to every MakeStore call as the source of the test
        // certificates.
        pki = EnsurePki();
        // The random suffix keeps tests from seeing each other's files, and TearDown deletes the
        // whole folder.
        root = testsupport::TestTempRoot() + QStringLiteral("/store-") +
               QUuid::createUuid().toString(QUuid::Id128).left(8);
        // TCertStore::Open finds the store root through this variable, so it must be set before
        // any Open call.
        qputenv("ZORVIK_CERTSTORE", root.toUtf8());
        SetLibraryDirForTests(root + QStringLiteral("/lib"));
        QDir().mkpath(root + QStringLiteral("/lib"));
        asked = 0;
        // Each prompt adds one to `asked` and returns `answer`; an empty optional stands for the
        // user declining.
        TPasswordCache::SetPromptForTests([this](const QString&) {
            ++asked;
            return answer;
        });
    }
    void TearDown() override
    {
        // The stub captures `this`, so it is cleared before the fixture is destroyed and cannot be
        // called on a dead object by a later test.
        TPasswordCache::SetPromptForTests({});
        SetLibraryDirForTests({});
        QDir(root).removeRecursively();
    }
    // Returns the serial numbers in the store's own order, so tests check both which files were
    // loaded and in what order.
    QStringList Serials(const TCertStore& store) const
    {
        QStringList serials;
        for (const auto& c : store.Certificates())
            serials.append(c->SerialNumber());
        return serials;
    }
    QString Trace() const { return testsupport::ReadFileText(root + QStringLiteral("/lib/traceMavu.log")); }

    QString pki, root;
    int asked = 0;
    // The password that opens the test PKCS#12 files; tests that need a wrong or declined answer
    // overwrite it before Open.
    std::optional<QString> answer = QStringLiteral("secret");
};

TEST_F(CertStoreTest, LookupIsExactUpperCaseHex)
{
    MakeStore(root, pki, {QStringLiteral("doctor"), QStringLiteral("doctor2")});
    TCertStore store;
    store.Open(QString());
    // An empty name reads the default folder MY, where MakeStore puts files when no folder name is
    // given.
    EXPECT_EQ(Serials(store), (QStringList{kDoctor, kDoctor2}));
    const struct
    {
        QString number;
        bool found;
    } cases[] = {
        {kDoctor, true},
        {kDoctor.toLower(), false},                // case counts
        {kDoctor.left(kDoctor.size() - 1), false}, // exact length
        {QStringLiteral("00") + kDoctor2, false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number.toStdString());
        // Only the exact upper-case serial matches: the lower-case, shortened, zero-padded and
        // empty numbers all miss.
        const TCertificateRef cert = store.FindCertificate(c.number);
        EXPECT_EQ(cert != nullptr, c.found);
        if (cert) {
            EXPECT_EQ(cert->SubjectCN(), QStringLiteral("Д-р Иван Петров Тестов"));
        }
    }
}

TEST_F(CertStoreTest, StoresByNameAndBadNames)
{
    MakeStore(root, pki, {QStringLiteral("doctor")}, QStringLiteral("MY"));
    MakeStore(root, pki, {QStringLiteral("doctor2")}, QStringLiteral("OTHER"));
    TCertStore store;
    // Folder names are separated by newlines, and certificates come in the order the names are
    // listed (OTHER before MY).
    store.Open(QStringLiteral("OTHER\nMY"));
    EXPECT_EQ(Serials(store), (QStringList{kDoctor2, kDoctor}));
    // A folder that does not exist gives an empty list rather than an error.
    store.Open(QStringLiteral("ABSENT"));
    EXPECT_TRUE(store.Certificates().empty());
    // A name that could leave the store root (a separator or "..") throws EError instead of being
    // opened.
    for (const QString& bad : {QStringLiteral("../MY"), QStringLiteral("a/b"), QStringLiteral("..")})
        EXPECT_THROW(store.Open(bad), EError) << bad.toStdString();
}

TEST_F(CertStoreTest, KeyReadableByOthersIsRefused)
{
    MakeStore(root, pki, {QStringLiteral("doctor"), QStringLiteral("doctor2")});
    // Mode 0644 lets group and others read the key.
    QFile::setPermissions(root + QStringLiteral("/MY/doctor2.key"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    TCertStore store;
    store.Open();
    // The certificate whose key others can read is left out entirely, not loaded without its key.
    EXPECT_EQ(Serials(store), QStringList{kDoctor});
    const QString trace = Trace();
    EXPECT_TRUE(trace.contains(QStringLiteral("doctor2.key"))) << trace.toStdString();
    // The trace names the file and its mode, so the refusal can be explained.
    EXPECT_TRUE(trace.contains(QStringLiteral("644")));
    // The key never reaches the log.
    EXPECT_FALSE(trace.contains(QStringLiteral("PRIVATE KEY")));
}

TEST_F(CertStoreTest, Pkcs12PasswordIsAskedOnceAndRemembered)
{
    // Both files hold the same certificate, so the expected serials are kDoctor twice.
    MakeStore(root, pki, {QStringLiteral("doctor.p12"), QStringLiteral("doctor-legacy.p12")});
    TCertStore store;
    store.Open();
    EXPECT_EQ(Serials(store), (QStringList{kDoctor, kDoctor}));
    // One prompt per PKCS#12 file, so two files give asked == 2.
    EXPECT_EQ(asked, 2);
    ASSERT_FALSE(store.Certificates().empty());
    EXPECT_NE(store.Certificates().front()->PrivateKey(), nullptr);
    store.Open();
    // A second Open reuses the remembered passwords: still two prompts and both certificates.
    EXPECT_EQ(asked, 2); // remembered for the process
    EXPECT_EQ(store.Certificates().size(), 2u);
    EXPECT_FALSE(Trace().contains(QStringLiteral("secret")));
}

TEST_F(CertStoreTest, WrongOrDeclinedPasswordLeavesTheFileOut)
{
    MakeStore(root, pki, {QStringLiteral("doctor.p12"), QStringLiteral("doctor2")});
    // A wrong password leaves the file out, but it is not remembered as an answer.
    answer = QStringLiteral("wrong");
    TCertStore store;
    store.Open();
    EXPECT_EQ(Serials(store), QStringList{kDoctor2});
    EXPECT_TRUE(Trace().contains(QStringLiteral("doctor.p12")));
    // The user is told which file was left out and why, never with the typed text.
    EXPECT_EQ(store.Problems(),
              QStringList{QStringLiteral("doctor.p12: Файлът PKCS#12 не е отворен: паролата липсва или е грешна.")});
    // Declined: not asked again in this process.
    answer.reset();
    // Worked count: the first Open asked once (only the .p12 file prompts). This Open asks again
    // because a wrong password was not remembered, making two. The next Open asks nothing because
    // a declined prompt is remembered.
    store.Open();
    store.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Serials(store), QStringList{kDoctor2});
}

TEST_F(CertStoreTest, GroupsAndReportedValidity)
{
    MakeStore(
        root, pki,
        {QStringLiteral("doctor"), QStringLiteral("expired"), QStringLiteral("notyet"), QStringLiteral("selfsigned")});
    TCertStore store;
    store.Open();
    // Grouping and validity are computed for a date passed in, so the checks below can also use a
    // date after the end of validity.
    const QDate today = QDate::currentDate();
    const struct
    {
        QString serial;
        TCertificateGroup group;
        bool valid;
    } cases[] = {
        {kDoctor, cg_Valid, true},
        {kExpired, cg_Invalid, false},
        {kNotYet, cg_Invalid, false},
        {kSelfSigned, cg_Valid, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        const TCertificateRef cert = store.FindCertificate(c.serial);
        ASSERT_NE(cert, nullptr);
        // InitialGroup is the group before any search; ReportedValid is what callers are told.
        EXPECT_EQ(InitialGroup(*cert, today), c.group);
        EXPECT_EQ(cert->ReportedValid(today), c.valid);
    }
    // A self-signed certificate past its end: invalid at first, valid by its signature after a search and for
    // callers.
    const TCertificateRef self = store.FindCertificate(kSelfSigned);
    ASSERT_TRUE(self->IsSelfSigned());
    // Thirty days past the end, so the date check alone marks it invalid.
    const QDate later = self->ValidTo().date().addDays(30);
    EXPECT_EQ(InitialGroup(*self, later), cg_Invalid);
    // For a self-signed certificate the search regroups by its signature rather than by its dates.
    EXPECT_EQ(SearchGroup(*self, later), cg_Valid);
    EXPECT_TRUE(self->ReportedValid(later));
    // An expired certificate of a CA stays invalid after a search.
    EXPECT_EQ(SearchGroup(*store.FindCertificate(kExpired), today), cg_Invalid);
}

// Once the upper-case marker appears, every occurrence is removed in either letter case ("A B"
// below); the lower-case form on its own leaves the text as it is.
TEST(CertDisplayTest, DoNotTrustPrefixIsRemovedInAnyCase)
{
    EXPECT_EQ(DisplayIssuer(QStringLiteral("DO_NOT_TRUST_Test Root")), QStringLiteral("Test Root"));
    EXPECT_EQ(DisplayIssuer(QStringLiteral("DO_NOT_TRUST_A do_not_trust_B")), QStringLiteral("A B"));
    // Without the upper-case marker nothing is removed.
    EXPECT_EQ(DisplayIssuer(QStringLiteral("do_not_trust_x")), QStringLiteral("do_not_trust_x"));
}

} // namespace
