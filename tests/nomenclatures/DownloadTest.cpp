// Code-list downloads through the exchange client and the real libMavu.so against the simulator: files written,
// fresh files not asked again, stale ones asked again, the stale file after a server error, fund lists one at a
// time, a request classified by its first name.
#include "ExchangeEnvironment.h"
#include "NomenclatureFixtures.h"
#include "common/Connectivity.h"
#include "nomenclatures/Nomenclatures.h"

#include <QJsonArray>

namespace {

exchangetest::TExchangeEnvironment& Env()
{
    return exchangetest::TExchangeEnvironment::Get(false);
}

class Download : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Env().Error().isEmpty()) << Env().Error().toStdString();
        SetAssumedOnline(true);
        Env().Sim().Reset();
        Env().Sim().ClearJournal();
        QDir(NomenclatureFolder()).removeRecursively();
        NomenclatureRegistry().Clear();
    }
    void TearDown() override { NomenclatureRegistry().Clear(); }

    // The lists the simulator was asked for, request by request.
    static std::vector<QStringList> Asked(const QString& endpoint)
    {
        std::vector<QStringList> asked;
        for (const QJsonObject& e : Env().Sim().Journal()) {
            if (e.value(QStringLiteral("endpoint")).toString() != endpoint)
                continue;
            QStringList names;
            for (const QJsonValue& v :
                 e.value(QStringLiteral("lists")).toObject().value(QStringLiteral("asked")).toArray())
                names.append(v.toString());
            if (names.isEmpty())
                names.append(e.value(QStringLiteral("path")).toString().section(u'/', -1));
            asked.push_back(names);
        }
        return asked;
    }
};

TEST_F(Download, NationalListsAreStoredAndWrittenOnceAndFreshFilesAreNotAskedAgain)
{
    QString error;
    ASSERT_TRUE(ReqToNomenclatures(false, QStringLiteral("CL013,CL020"), QString(), QDateTime(), error))
        << error.toStdString();
    EXPECT_EQ(Asked(QStringLiteral("nomenclatures")), (std::vector<QStringList>{{"CL013", "CL020"}}));
    EXPECT_TRUE(QFile::exists(NomenclatureFileName(QStringLiteral("CL013"), TMavuNS::ns_Mavu)));
    const TMavuNomenclature* routes = NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL013"));
    ASSERT_NE(routes, nullptr);
    EXPECT_EQ(routes->GetNomenclatureItem(0)->Key, QStringLiteral("1")) << "stored in key order";
    EXPECT_EQ(routes->GetKeyIndex(QString()), -1);
    EXPECT_FALSE(NomenclatureRegistry()
                     .GetNomenclatureByName(QStringLiteral("CL020"))
                     ->GetPlural(QStringLiteral("d"))
                     .isEmpty());

    // A new run: the files are fresh, nothing is asked.
    NomenclatureRegistry().Clear();
    Env().Sim().ClearJournal();
    EXPECT_TRUE(DownloadNomenclatures(QStringLiteral("CL013,CL020")));
    EXPECT_TRUE(Asked(QStringLiteral("nomenclatures")).empty());

    // 61 days later CL020 is asked again, alone.
    NomenclatureRegistry().Clear();
    QFile f(NomenclatureFileName(QStringLiteral("CL020"), TMavuNS::ns_Mavu));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addDays(-61), QFileDevice::FileModificationTime);
    f.close();
    EXPECT_TRUE(DownloadNomenclatures(QStringLiteral("CL013,CL020")));
    EXPECT_EQ(Asked(QStringLiteral("nomenclatures")), (std::vector<QStringList>{{"CL020"}}));
}

TEST_F(Download, AServerErrorFallsBackToTheStaleFile)
{
    nomtest::WriteCache(
        *nomtest::MakeList(QStringLiteral("CL001"), {{QStringLiteral("1"), QStringLiteral("стар запис"), {}}}), 90);
    Env().Sim().Control(R"({"faults": {"nomenclatures": {"status": 500, "reason": "The list service is down"}}})");
    QString error;
    EXPECT_FALSE(ReqToNomenclatures(false, QStringLiteral("CL001"), QString(), QDateTime(), error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("CL001"), 1), QStringLiteral("стар запис"));

    // Off-line the stale file is not read.
    NomenclatureRegistry().Clear();
    SetAssumedOnline(false);
    EXPECT_FALSE(DownloadNomenclatures(QStringLiteral("CL001")));
    EXPECT_FALSE(NomenclatureRegistry().FindNomenclature(QStringLiteral("CL001")));
}

TEST_F(Download, RebuildDownloadsAgainAndDropsTheArchive)
{
    ASSERT_TRUE(DownloadNomenclatures(QStringLiteral("CL001")));
    const QString file = NomenclatureFileName(QStringLiteral("CL001"), TMavuNS::ns_Mavu);
    Env().Sim().ClearJournal();
    EXPECT_TRUE(RebuildNomenclatures(QStringLiteral("CL001")));
    EXPECT_EQ(Asked(QStringLiteral("nomenclatures")), (std::vector<QStringList>{{"CL001"}}));
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".arh")));
}

TEST_F(Download, ARequestIsClassifiedByItsFirstName)
{
    // National first: both names go to the national system, which knows only CL013.
    EXPECT_TRUE(DownloadNomenclatures(QStringLiteral("CL013,NCL016")));
    EXPECT_EQ(Asked(QStringLiteral("nomenclatures")), (std::vector<QStringList>{{"CL013", "NCL016"}}));
    EXPECT_FALSE(NomenclatureRegistry().FindNomenclature(QStringLiteral("NCL016")));

    // Fund first: the fund's interface is asked for the first list only, and it is kept as JSON.
    Env().Sim().ClearJournal();
    QString error;
    EXPECT_TRUE(ReqToNomenclatures(false, QStringLiteral("NCL016,NCL018"), QString(), QDateTime(), error))
        << error.toStdString();
    EXPECT_EQ(Asked(QStringLiteral("fund")), (std::vector<QStringList>{{"NCL016"}}));
    EXPECT_TRUE(NomenclatureRegistry().FindNomenclature(QStringLiteral("NCL016")));
    EXPECT_FALSE(NomenclatureRegistry().FindNomenclature(QStringLiteral("NCL018")));
    EXPECT_TRUE(QFile::exists(NomenclatureFileName(QStringLiteral("NCL016"), TMavuNS::ns_nHif_RestApi)));
}

// The registry is a cache: a look-up answers from it or from a fresh cache file and never asks a server, however
// the list is looked up; EnsureCodeLists is what asks, national lists together and each fund list on its own.
TEST_F(Download, ALookUpNeverAsksAndEnsureCodeListsDoes)
{
    EXPECT_EQ(NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL013")), nullptr);
    EXPECT_EQ(ReadNomenclatureAttr(QStringLiteral("CL020"), 1), QString());
    QList<TListLine> lines;
    LoadNomenclature(lines, QStringLiteral("NCL016"), true);
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_TRUE(Env().Sim().Journal().empty()) << "a look-up went on the network";

    QString error;
    EXPECT_TRUE(EnsureCodeLists(QStringLiteral("CL013,NCL016,CL020,NCL018"), TExchangeContext{}, error))
        << error.toStdString();
    EXPECT_EQ(Asked(QStringLiteral("nomenclatures")), (std::vector<QStringList>{{"CL013", "CL020"}}));
    EXPECT_EQ(Asked(QStringLiteral("fund")), (std::vector<QStringList>{{"NCL016"}, {"NCL018"}}));
    for (const char* name : {"CL013", "CL020", "NCL016", "NCL018"})
        EXPECT_NE(NomenclatureRegistry().GetNomenclatureByName(QString::fromLatin1(name)), nullptr) << name;

    // What was written is a fresh cache file: the next run's look-up finds it without asking.
    NomenclatureRegistry().Clear();
    Env().Sim().ClearJournal();
    EXPECT_NE(NomenclatureRegistry().GetNomenclatureByName(QStringLiteral("CL013")), nullptr);
    EXPECT_TRUE(EnsureCodeLists(QStringLiteral("CL013,NCL016"), TExchangeContext{}, error));
    EXPECT_TRUE(Env().Sim().Journal().empty());
}

} // namespace
