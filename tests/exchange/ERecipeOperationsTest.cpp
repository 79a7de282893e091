// Issue, cancel and dispensing check of stored prescriptions on a database made by the schema tool, through the
// real libMavu.so against the simulator.
#include "erecipe/ERecipeOperations.h"

#include "ExchangeEnvironment.h"
#include "NomenclatureFixtures.h"
#include "ScopedAppServices.h"
#include "TestSession.h"
#include "accounts/UserInfo.h"
#include "app/AppHooks.h"
#include "common/Connectivity.h"
#include "common/MachineId.h"
#include "db/Sql.h"
#include "messages/MavuCommunicator.h"
#include "nomenclatures/DosageParser.h"
#include "ui/UserExchange.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

namespace {

using exchangetest::kDoctor;
using exchangetest::LogEntries;
using exchangetest::TExchangeEnvironment;

// The same UIN appears in every expected LRN, right after the leading Z.
const QString kUin = QStringLiteral("0123456789");

// Matches the user built in the application-services test, so both ways of building the requester
// send the same doctor.
TRequesterInfo Doctor()
{
    TRequesterInfo r;
    r.UIN = kUin;
    r.Sender = QStringLiteral("1");
    r.Speciality = QStringLiteral("1051");
    r.NhifCode = QStringLiteral("00");
    r.Rhif = QStringLiteral("22");
    r.RhifRegion = QStringLiteral("01");
    r.Practice = QStringLiteral("2201123456");
    r.Phone = QStringLiteral("0888123456");
    return r;
}

// The value attributes of the elements of that local name, in document order.
QStringList ValuesOf(const QString& xml, const QString& element)
{
    QStringList values;
    QXmlStreamReader reader(xml);
    // readNext runs inside the condition, so each token is read once. An element without a value
    // attribute adds an empty string, which keeps the list aligned with the elements.
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == element)
            values << reader.attributes().value(QStringLiteral("value")).toString();
    return values;
}

// The fixed tables as the code lists.
struct TDoctorServices : IAppServices
{
    // The tests add their own "list/code" entries, such as "CL002/3", and the code under test
    // reads descriptions from this lookup.
    ICodeListLookup& CodeListLookup() override { return lookup; }
    exchangetest::TTableLookup lookup;
};

// The simulator's doctor as requester, with the certificate given, in the production environment.
TExchangeContext DoctorContext(const QString& certificate)
{
    return TExchangeContext{Doctor(), certificate, false};
}

// QVariant keeps a NULL column apart from an empty string, which lets the tests tell an NRN never
// set from one set to nothing.
struct TRowState
{
    QVariant lrn;
    QVariant nrn;
    QVariant status;
};

class ERecipeOperations : public ::testing::Test
{
protected:
    // Besides the exchange state, prescriptions and medicines are deleted, so the IDs each test
    // picks do not clash with rows left by another test.
    void SetUp() override
    {
        ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
        TMavuCommunicator::ClearTokenCache();
        Env().Sim().Reset();
        Env().Sim().ClearJournal();
        Env().ClearLogs();
        ExecQuery(QStringLiteral("DELETE FROM WHITE_RECIPES"));
        ExecQuery(QStringLiteral("DELETE FROM MEDICINE"));
    }
    void TearDown() override
    {
        TMavuCommunicator::ClearTokenCache();
        // Frees the shared database connection after each test.
        TFBConnection::InstanceFree();
    }

    static TExchangeEnvironment& Env() { return TExchangeEnvironment::Get(true); }

    // A prescription with two medicines; answers its ID.
    static int AddPrescription(int id, const QVariant& nrn = {}, int status = -1)
    {
        // Two lines by default: medicines 1001 and 1002, each with dosage form 1, a single dose of
        // 1 and three times a day.
        return AddPrescription(id, nrn, status, {{1001, 1, 1, 3}, {1002, 1, 1, 3}});
    }

    struct TItem
    {
        int medicine;
        int dosageForm; // CL035
        double dose;
        int timesADay;
    };
    static int AddPrescription(int id, const QVariant& nrn, int status, const std::vector<TItem>& items)
    {
        // UPDATE OR INSERT ... MATCHING (ID) lets every call write the same two medicines without
        // a duplicate-key failure. Medicine 1001 is divisible and 1002 is not; both have FORM_ID
        // 10.
        ExecQuery(QStringLiteral("UPDATE OR INSERT INTO MEDICINE (ID, NAME, FORM_ID, DIVISIBLE, NHIF_CODE) "
                                 "VALUES (:ID, :NAME, 10, :DIV, 'N1') MATCHING (ID)"),
                  TParamList{{QStringLiteral("ID"), 1001},
                             {QStringLiteral("NAME"), QStringLiteral("Аспирин")},
                             {QStringLiteral("DIV"), 1}});
        ExecQuery(QStringLiteral("UPDATE OR INSERT INTO MEDICINE (ID, NAME, FORM_ID, DIVISIBLE, NHIF_CODE) "
                                 "VALUES (:ID, :NAME, 10, :DIV, 'N2') MATCHING (ID)"),
                  TParamList{{QStringLiteral("ID"), 1002},
                             {QStringLiteral("NAME"), QStringLiteral("Аналгин")},
                             {QStringLiteral("DIV"), 0}});
        // An empty nrn is stored as NULL and the status defaults to -1, which is how an unissued
        // prescription appears in the tests. The IDN 0041010105 is one that passes its check
        // below.
        ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES (ID, NRN, STATUS, NOMBER, ISSUE_DATE, REPEAT_COUNTER, "
                                 "FINANCING_SOURCE, IDN_TYPE, IDN, NAME, MIDDLE_NAME, SURNAME, BIRTH_DATE, GENDER, "
                                 "COUNTRY_CODE, CITY, ADDRESS) VALUES (:ID, :NRN, :STATUS, 7, :ISSUED, 1, 1, 1, "
                                 "'0041010105', 'Иван', 'Петров', 'Иванов', :BORN, 1, 'BG', 'гр. Пловдив', "
                                 "'ул. Първа 1')"),
                  TParamList{{QStringLiteral("ID"), id},
                             {QStringLiteral("NRN"), nrn},
                             {QStringLiteral("STATUS"), status},
                             {QStringLiteral("ISSUED"), QDate::currentDate()},
                             {QStringLiteral("BORN"), QDate(1980, 3, 10)}});
        // Each line asks for 2 packages with a bounds duration of 5, which shows up as "за 5 дни"
        // in the dosage sentences test.
        for (const TItem& item : items)
            ExecQuery(QStringLiteral("INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, "
                                     "MEDICATION_DESCRIPTION, PACKAGE_COUNT, PHARMACEUTICAL_FORM, DOSAGE_FORM, "
                                     "FREQUENCY_OF_USE, SINGLE_DOSE, PERIOD, PERIOD_UNIT, BOUNDS_DURATION, "
                                     "GENERIC_REPLACEMENT) VALUES (0, :RECIPE, :MED, 'по лекарско предписание', 2, "
                                     "10, :FORM, :TIMES, :DOSE, 1, 1, 5, 1)"),
                      TParamList{{QStringLiteral("RECIPE"), id},
                                 {QStringLiteral("MED"), item.medicine},
                                 {QStringLiteral("FORM"), item.dosageForm},
                                 {QStringLiteral("TIMES"), item.timesADay},
                                 {QStringLiteral("DOSE"), item.dose}});
        return id;
    }

    static TRowState Row(int id)
    {
        // Reads the three columns the tests check, then releases the query before returning, so it
        // does not stay open on the connection TearDown frees.
        auto q = OpenQuery(QStringLiteral("SELECT LRN, NRN, STATUS FROM WHITE_RECIPES WHERE ID = :ID"),
                           TParamList{{QStringLiteral("ID"), id}});
        TRowState s{q->Field(0), q->Field(1), q->Field(2)};
        q->Release();
        return s;
    }

    // Returns the matching journal entries themselves, so their status, body and signature can be
    // read.
    static std::vector<QJsonObject> Requests(const QString& endpoint)
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& e : Env().Sim().Journal())
            if (e.value(QStringLiteral("endpoint")).toString() == endpoint)
                found.push_back(e);
        return found;
    }

    // Members are built in order and destroyed in reverse, so doctor exists before services
    // installs it and outlives it when the test ends.
    TDoctorServices doctor;
    testsupport::TScopedAppServices services{doctor};
    // Refers into doctor's table, so an insert made here is seen by the code under test.
    exchangetest::TTableLookup& lookup = doctor.lookup;
};

TEST(GenerateLrn, LetterUinClockPrescriptionAndWorkstationInHexadecimal)
{
    // The expected clocks below hold only for the Sofia time zone, so the test stops here anywhere
    // else.
    ASSERT_EQ(QTimeZone::systemTimeZoneId(), QByteArray("Europe/Sofia")) << "the tests run with TZ=Europe/Sofia";
    // Instants (seconds since 1970, UTC) and the Sofia wall clock they show, as seconds read as if UTC, in hex.
    struct Case
    {
        qint64 instant;
        const char* clock;
    };
    // Each clock is the instant plus Sofia's offset at that instant. For example, 1689422400 plus
    // 3 hours (10800 s) is 1689433200, which is hex 64B2B470. The last two rows show two instants
    // an hour apart giving the same clock once summer time ends.
    const Case cases[] = {
        {1689422400, "64B2B470"}, // 2023-07-15 12:00 UTC = 15:00 summer time
        {1673784000, "63C406E0"}, // 2023-01-15 12:00 UTC = 14:00 winter time
        {1711846799, "6608D1AF"}, // 2024-03-31 02:59:59, the last second of winter time
        {1711846800, "6608DFC0"}, // one second later the clock shows 04:00:00
        {1729989000, "671DB3B8"}, // 2024-10-27 03:30 summer time ...
        {1729992600, "671DB3B8"}, // ... and an hour later 03:30 again, winter time
    };
    // The machine ID modulo 10^12, written as ten upper-case hexadecimal digits with zero padding.
    // 10^12 stays below 16^10 (about 1.0995 × 10^12), so ten digits always suffice.
    const QString workstation =
        QStringLiteral("%1").arg(GetUniqueID().toULongLong() % 1000000000000ULL, 10, 16, QLatin1Char('0')).toUpper();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instant);
        // Layout: Z, the UIN, eight hex digits of clock, the ID in at least seven hex digits (26
        // gives 000001A), then the workstation part.
        EXPECT_EQ(GenerateLrn(26, kUin, QDateTime::fromSecsSinceEpoch(c.instant)),
                  QStringLiteral("Z0123456789") + QString::fromLatin1(c.clock) + QStringLiteral("000001A") +
                      workstation);
    }
    // A larger ID takes more digits.
    EXPECT_EQ(GenerateLrn(0x1234567F, kUin, QDateTime::fromSecsSinceEpoch(1689422400)),
              QStringLiteral("Z012345678964B2B4701234567F") + workstation);

    // Without a given clock: the present one.
    const QRegularExpression shape(QStringLiteral("^Z0123456789([0-9A-F]{8})000001A") + workstation + u'$');
    // The clock GenerateLrn reads lies between before and after. after adds one second because the
    // second may turn while the call runs.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const auto match = shape.match(GenerateLrn(26, kUin));
    const qint64 after = QDateTime::currentSecsSinceEpoch() + 1;
    ASSERT_TRUE(match.hasMatch());
    const qint64 clock = match.captured(1).toLongLong(nullptr, 16);
    // The LRN carries wall time read as if it were UTC, so both bounds are shifted by the current
    // offset from UTC.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    EXPECT_GE(clock, before + offset);
    EXPECT_LE(clock, after + offset);
}

TEST_F(ERecipeOperations, IssueSendsASignedRequestAndStoresNumberStatusAndLrn)
{
    const int id = AddPrescription(26);
    QString error, warning;
    ASSERT_TRUE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning)) << error.toStdString();
    EXPECT_TRUE(warning.isEmpty());

    const auto issues = Requests(QStringLiteral("issue"));
    ASSERT_EQ(issues.size(), 1u);
    const QJsonObject& sent = issues.front();
    EXPECT_EQ(sent.value(QStringLiteral("status")).toInt(), 200)
        << sent.value(QStringLiteral("note")).toString().toStdString();
    EXPECT_TRUE(sent.value(QStringLiteral("signature")).toObject().value(QStringLiteral("valid")).toBool());
    const QString body = sent.value(QStringLiteral("body")).toString();
    // Both lines of the prescription reach the request, with one medication code each.
    EXPECT_EQ(ValuesOf(body, QStringLiteral("medicationCode")),
              (QStringList{QStringLiteral("1001"), QStringLiteral("1002")}));
    const QStringList lrns = ValuesOf(body, QStringLiteral("lrn"));
    ASSERT_EQ(lrns.size(), 1);
    // The 25 hex digits are 8 of clock, 7 of ID (000001A for 26) and 10 of workstation.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Z0123456789[0-9A-F]{25}$")).match(lrns.front()).hasMatch());

    const TRowState row = Row(id);
    // The LRN stored in the row is the one that was sent.
    EXPECT_EQ(row.lrn.toString(), lrns.front());
    EXPECT_FALSE(row.nrn.toString().isEmpty());
    // An issued prescription is stored with status 1.
    EXPECT_EQ(row.status.toInt(), 1);
    // The e-prescription log holds one entry for the request and one for the answer; on success
    // the exchange log stays empty.
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 2);
    const QString log = testsupport::ReadFileText(Env().ERecipeLog());
    EXPECT_TRUE(log.contains(QStringLiteral("бяла рецепта\r\n  Send :\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("бяла рецепта\r\nAnswer : \r\n")));
    EXPECT_TRUE(log.contains(row.nrn.toString()));
    EXPECT_EQ(LogEntries(Env().ExchangeLog()), 0);

    // Issued again (an answer that was lost): the same LRN, hence the same NRN.
    ASSERT_TRUE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning));
    const auto again = Requests(QStringLiteral("issue"));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(ValuesOf(again.back().value(QStringLiteral("body")).toString(), QStringLiteral("lrn")), lrns);
    EXPECT_EQ(Row(id).nrn, row.nrn);
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 4);
}

// The application's own services, as the running program installs them: the dosage sentence of each medicine is
// rendered from the cached published code lists and reaches the national system with the request.
TEST_F(ERecipeOperations, IssueThroughTheApplicationServicesCarriesTheDosageSentences)
{
    // Treated as offline, and the registry and dosage parser are emptied, so the sentences can
    // come only from the cached lists written below.
    SetAssumedOnline(false);
    NomenclatureRegistry().Clear();
    TMAVUDosageParser::FreeInstance();
    for (const auto& [id, file] : {std::pair{QStringLiteral("CL013"), QStringLiteral("cl013.json")},
                                   std::pair{QStringLiteral("CL020"), QStringLiteral("cl020.json")},
                                   std::pair{QStringLiteral("CL034"), QStringLiteral("cl034.json")},
                                   std::pair{QStringLiteral("CL035"), QStringLiteral("cl035.json")}}) {
        const auto list = nomtest::SampleList(id, file);
        ASSERT_NE(list, nullptr);
        nomtest::WriteCache(*list);
    }
    // The file of dosage-form words is replaced by the sample, so only the forms it lists get
    // their own words.
    const QString words = Env().File(QStringLiteral("Mavu/Nomenclature/form.json"));
    QFile::remove(words);
    ASSERT_TRUE(QFile::copy(testsupport::CodeListSamplesDir() + QStringLiteral("/form.json"), words));

    TUserInfo user;
    user.ID = 1;
    user.UIN = kUin;
    user.Sender = QStringLiteral("1");
    user.Speciality = QStringLiteral("1051");
    user.nhifCode = QStringLiteral("00");
    user.rhif = QStringLiteral("22");
    user.rhifRegion = QStringLiteral("01");
    user.Practice = QStringLiteral("2201123456");
    // A logged-in user matching Doctor(); UserExchangeContext builds the requester from the
    // session.
    const testsupport::TTestSession session(user);
    InstallApplicationServices();
    // The services, parser and registry are process wide, so the destructor undoes them even when
    // an ASSERT leaves the test early.
    struct TRestore
    {
        ~TRestore()
        {
            RemoveApplicationServices();
            TMAVUDosageParser::FreeInstance();
            NomenclatureRegistry().Clear();
        }
    } restore;

    // CL035 78 is a tablet (in the word file); 7 is a cream, outside it: the default words.
    const int id = AddPrescription(36, {}, -1, {{1001, 78, 2, 3}, {1002, 7, 1, 1}});
    QString error, warning;
    TExchangeContext context = UserExchangeContext();
    // The certificate is set by hand to the simulator's doctor.
    context.CertificateNumber = kDoctor;
    ASSERT_TRUE(RequestToCreateERecipe(id, context, 0, error, warning)) << error.toStdString();
    const auto issues = Requests(QStringLiteral("issue"));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues.front().value(QStringLiteral("status")).toInt(), 200)
        << issues.front().value(QStringLiteral("note")).toString().toStdString();
    EXPECT_EQ(ValuesOf(issues.front().value(QStringLiteral("body")).toString(), QStringLiteral("interpretation")),
              testsupport::Utf8List({"2 таблетки 3 пъти на ден за 5 дни", "1 приложение веднъж на ден за 5 дни"}));
}

TEST_F(ERecipeOperations, IssueErrorAnswerIsFormattedAndChangesOnlyTheLrn)
{
    // The first error has an empty description, so its text comes from the lookup under
    // "CL999/SIM701"; the second error keeps its own description.
    lookup.fValues.insert(QStringLiteral("CL999/SIM701"), QStringLiteral("Описание от списъка"));
    Env().Sim().Control(R"({"faults": {"issue": {"status": 400, "errors": [
        {"type": "SIM701", "reason": "first reason", "description": ""},
        {"type": "SIM702", "reason": "second reason", "description": "Второ описание"}]}}})");
    const int id = AddPrescription(27);
    QString error, warning;
    EXPECT_FALSE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning));

    // Each error gives four lines: type, reason, error text and an empty faulty attribute, all
    // after the one heading line.
    EXPECT_EQ(error, QStringLiteral("По време на извършване на операцията, възникна следната грешка :\r\n"
                                    "type : SIM701\r\nreason : first reason\r\nerror : Описание от списъка\r\n"
                                    "faulty Attribute : \r\n"
                                    "type : SIM702\r\nreason : second reason\r\nerror : Второ описание\r\n"
                                    "faulty Attribute : \r\n"));
    const TRowState row = Row(id);
    // The LRN is written to the row even though the issue failed. The NRN stays NULL and the
    // status stays -1.
    EXPECT_FALSE(row.lrn.toString().isEmpty());
    EXPECT_TRUE(row.nrn.isNull());
    EXPECT_EQ(row.status.toInt(), -1);
    // The request and answer go to the e-prescription log, and the error answer adds one entry to
    // the exchange log.
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 2);
    EXPECT_EQ(LogEntries(Env().ExchangeLog()), 1);
}

TEST_F(ERecipeOperations, IssueWarningsComeBackAfterSuccess)
{
    // The empty description is again filled from the lookup, here under "CL998/W009".
    lookup.fValues.insert(QStringLiteral("CL998/W009"), QStringLiteral("Предупреждение от списъка"));
    Env().Sim().Control(R"({"issue": {"warnings": [{"code": "W009", "description": "", "source": "NHIS"}]}})");
    const int id = AddPrescription(28);
    QString error, warning;
    ASSERT_TRUE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning)) << error.toStdString();
    // The warning text comes back while the call succeeds, and error stays empty.
    EXPECT_TRUE(warning.startsWith(QStringLiteral("При извършване на операцията")));
    EXPECT_TRUE(warning.contains(QStringLiteral("код : W009\r\nописание : Предупреждение от списъка\r\n")))
        << warning.toStdString();
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(ERecipeOperations, IssueWithoutCertificateSendsNothing)
{
    const int id = AddPrescription(29);
    // The error keeps its old text: without a certificate nothing is sent and no error is set.
    QString error = QStringLiteral("unchanged"), warning;
    EXPECT_FALSE(RequestToCreateERecipe(id, DoctorContext(QString()), 0, error, warning));
    EXPECT_EQ(error, QStringLiteral("unchanged"));
    EXPECT_TRUE(Env().Sim().Journal().empty());
    // The LRN is stored even though nothing was sent. The log records the request and a no-answer
    // entry.
    EXPECT_FALSE(Row(id).lrn.toString().isEmpty());
    EXPECT_TRUE(Row(id).nrn.isNull());
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 2);
    EXPECT_TRUE(testsupport::ReadFileText(Env().ERecipeLog())
                    .contains(QStringLiteral("Answer : \r\n-------------------------------------------\r\n"
                                             "няма отговор от сървъра.\r\n")));
}

// A line whose medicine the local list lacks would drop out of the joined read: the prescription would go out
// without it. Nothing is sent and the doctor is told which code is missing.
TEST_F(ERecipeOperations, IssueWithAMedicineMissingFromTheListSendsNothing)
{
    // Medicine 4711 is not in MEDICINE.
    const int id = AddPrescription(30, {}, -1, {{1001, 1, 1, 3}, {4711, 1, 1, 3}});
    QString error, warning;
    EXPECT_FALSE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning));
    EXPECT_TRUE(error.contains(QStringLiteral("(код: 4711)"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Рецептата не е изпратена."))) << error.toStdString();
    EXPECT_TRUE(Env().Sim().Journal().empty());
    const TRowState row = Row(id);
    EXPECT_TRUE(row.nrn.isNull());
    EXPECT_EQ(row.status.toInt(), -1);
}

// The national system keys the patient by the identifier: one that fails its check is not issued, whatever the
// editor allowed to be saved.
TEST_F(ERecipeOperations, IssueOfAnIdentifierThatFailsItsCheckSendsNothing)
{
    // Kinds 1 and 2 have checks; a passing identifier gives an empty refusal.
    const struct
    {
        int kind;
        const char* idn;
        const char* says; // empty: the identifier passes
    } cases[] = {
        {1, "0041010101", "ЕГН на пациента (0041010101) е грешно"},
        {1, "0041010105", ""},
        {2, "1002003004", "ЛНЧ на пациента (1002003004) е грешен"},
        {3, "ABC-12-3456", ""}, // no check for other kinds
    };
    for (const auto& c : cases) {
        const QString refusal = IdentifierRefusal(c.kind, QString::fromUtf8(c.idn));
        const QString says = QString::fromUtf8(c.says);
        EXPECT_TRUE(says.isEmpty() ? refusal.isEmpty() : refusal.startsWith(says)) << refusal.toStdString();
    }

    const int id = AddPrescription(31);
    // Saves an identifier that fails its check on an otherwise valid prescription.
    ExecQuery(QStringLiteral("UPDATE WHITE_RECIPES SET IDN = '0041010101' WHERE ID = :ID"),
              TParamList{{QStringLiteral("ID"), id}});
    QString error, warning;
    EXPECT_FALSE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning));
    EXPECT_TRUE(error.startsWith(QStringLiteral("ЕГН на пациента (0041010101) е грешно"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Рецептата не е изпратена."))) << error.toStdString();
    EXPECT_TRUE(Env().Sim().Journal().empty());
    const TRowState row = Row(id);
    // Unlike the missing-certificate case, the LRN stays empty, so the identifier is refused
    // before any LRN is made.
    EXPECT_TRUE(row.lrn.toString().isEmpty());
    EXPECT_TRUE(row.nrn.isNull());
}

TEST_F(ERecipeOperations, CancelSetsTheStatusOfThatNrnOnly)
{
    // Two issued prescriptions (status 1) with neighbouring NRNs, so a cancel that touched more
    // than its own row would show on the second.
    AddPrescription(30, QStringLiteral("24A000000030"), 1);
    AddPrescription(31, QStringLiteral("24A000000031"), 1);
    QString error, warning;
    ASSERT_TRUE(RequestToCancelERecipe(30, QStringLiteral("24A000000030"), QStringLiteral("Грешка в дозата"),
                                       DoctorContext(kDoctor), error, warning))
        << error.toStdString();
    // Status 4 after the cancel, on the cancelled row only.
    EXPECT_EQ(Row(30).status.toInt(), 4);
    EXPECT_EQ(Row(31).status.toInt(), 1);
    const auto cancels = Requests(QStringLiteral("cancel"));
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(ValuesOf(cancels.front().value(QStringLiteral("body")).toString(), QStringLiteral("revokeReason")),
              QStringList{QStringLiteral("Грешка в дозата")});
    // A successful cancel writes nothing to the e-prescription log.
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 0);
}

TEST_F(ERecipeOperations, CancelErrorAnswerChangesNothing)
{
    AddPrescription(32, QStringLiteral("24A000000032"), 1);
    // The simulator's one error carries the code SIM101, which the error text has to include.
    Env().Sim().Control(R"({"faults": {"cancel": {"status": 400, "errors": 1}}})");
    QString error, warning;
    EXPECT_FALSE(RequestToCancelERecipe(32, QStringLiteral("24A000000032"), QStringLiteral("x"), DoctorContext(kDoctor),
                                        error, warning));
    EXPECT_TRUE(error.contains(QStringLiteral("SIM101")));
    EXPECT_EQ(Row(32).status.toInt(), 1);
}

TEST_F(ERecipeOperations, DispensingCheckUpdatesEveryPrescriptionFound)
{
    // Only status 5 gets a description here, since it is the one the message below names.
    lookup.fValues.insert(QStringLiteral("CL002/5"), QStringLiteral("Анулирана"));
    AddPrescription(33, QStringLiteral("24A000000033"), 1);
    AddPrescription(34, QStringLiteral("24A000000034"), 1);
    // The answer reports both NRNs although only 33 is asked for. Each stored row takes the status
    // given for its own NRN.
    Env().Sim().Control(R"({"fetchdispense": {"results": [
        {"nrnPrescription": "24A000000033", "status": "3"},
        {"nrnPrescription": "24A000000034", "status": "5", "statusReason": "по желание на пациента"}]}})");
    QString error, warning;
    EXPECT_TRUE(
        RequestForExtractERecipeExecution(33, QStringLiteral("24A000000033"), DoctorContext(kDoctor), error, warning));
    EXPECT_EQ(Row(33).status.toInt(), 3);
    EXPECT_EQ(Row(34).status.toInt(), 5);
    // The message shows the cancelled status with its reason; status 3 adds nothing to it.
    EXPECT_EQ(error, QStringLiteral("Статус : Анулирана\r\nПричина : по желание на пациента!"));
    EXPECT_EQ(LogEntries(Env().ERecipeLog()), 0);
}

TEST_F(ERecipeOperations, DispensingCheckThatFindsNothingSaysSo)
{
    AddPrescription(35, QStringLiteral("24A000000035"), 1);
    // An empty result list with foundNumber 0.
    Env().Sim().Control(R"({"fetchdispense": {"results": [], "foundNumber": 0}})");
    QString error, warning;
    EXPECT_FALSE(
        RequestForExtractERecipeExecution(35, QStringLiteral("24A000000035"), DoctorContext(kDoctor), error, warning));
    // The call fails with this text, and the row keeps status 1.
    EXPECT_EQ(error, QStringLiteral("Информация за рецептата не е открита!"));
    EXPECT_EQ(Row(35).status.toInt(), 1);
}

// The doctor reads what the pharmacies handed over: each dispensing with its date and each medicine by its name.
TEST_F(ERecipeOperations, DispensingCheckTellsWhatThePharmaciesDispensed)
{
    // The status descriptions used in the summary's heading lines.
    lookup.fValues.insert(QStringLiteral("CL002/3"), QStringLiteral("Изпълнена"));
    lookup.fValues.insert(QStringLiteral("CL002/1"), QStringLiteral("Активна"));
    const int id = AddPrescription(36);
    QString error, warning;
    ASSERT_TRUE(RequestToCreateERecipe(id, DoctorContext(kDoctor), 0, error, warning)) << error.toStdString();
    const QString nrn = Row(id).nrn.toString();
    ASSERT_FALSE(nrn.isEmpty());
    // The dispensing dates in the summary are today's, in day.month.year form.
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));

    // Two dispensings, each listed under the NRN plus D01 or D02 with the date. Each names one
    // medicine from the MEDICINE table with its number of packages.
    Env().Sim().Control(R"({"fetchdispense": {"results": [{"status": "3", "isFulfilled": "true", "dispenses": 2}]}})");
    QString dispensed;
    // The summary comes back in dispensed as lines joined by newlines.
    ASSERT_TRUE(RequestForExtractERecipeExecution(id, nrn, DoctorContext(kDoctor), error, warning, &dispensed))
        << error.toStdString();
    EXPECT_EQ(
        dispensed,
        QStringList({QStringLiteral("Рецепта %1: Изпълнена").arg(nrn),
                     QStringLiteral("Изпълнение %1D01 от %2:").arg(nrn, today), QStringLiteral("  • Аспирин – 2 оп."),
                     QStringLiteral("Изпълнение %1D02 от %2:").arg(nrn, today), QStringLiteral("  • Аналгин – 2 оп.")})
            .join(u'\n'));

    // Nothing dispensed yet; a code the medicine table lacks is named by its code.
    Env().Sim().Control(R"({"fetchdispense": {"results": [{"status": "1"}, {"nrnPrescription": "24A0000000X9",
        "status": "1", "isFulfilled": "true", "dispenses": 1}]}})");
    // The first result has no NRN of its own and is reported under the requested one. The second
    // names SIM0001, which MEDICINE lacks. dispensed is replaced, not appended to, since the
    // expected text holds only this answer.
    ASSERT_TRUE(RequestForExtractERecipeExecution(id, nrn, DoctorContext(kDoctor), error, warning, &dispensed));
    EXPECT_EQ(dispensed,
              QStringList({QStringLiteral("Рецепта %1: Активна").arg(nrn), QStringLiteral("Не е изпълнявана в аптека."),
                           QStringLiteral("Рецепта 24A0000000X9: Активна"),
                           QStringLiteral("Изпълнение 24A0000000X9D01 от %1:").arg(today),
                           QStringLiteral("  • ЛП код SIM0001 – 1 оп.")})
                  .join(u'\n'));
}

} // namespace
