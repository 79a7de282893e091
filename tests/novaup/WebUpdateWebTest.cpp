// The update engine over HTTPS against the simulator's update host: verified TLS, HTTP errors of listed files, a
// transfer broken in the middle and resumed by byte range, and the maker's signature on the control file.
#include "Simulator.h"
#include "UpdateFixture.h"

#include <QProcess>

using namespace testsupport;

namespace {

// One simulator for the whole program: it serves the folder below as its update host.
class WebUpdateWebTest : public ::testing::Test
{
protected:
    // Runs once before all tests of the suite, so every test shares one simulator and one served
    // folder and must undo its own faults and files through SetUp and ServeControl.
    static void SetUpTestSuite()
    {
        sServed = new QTemporaryDir(TestTempRoot() + QStringLiteral("/served-XXXXXX"));
        sSim = new TSimulator({QStringLiteral("--update-dir"), sServed->path()});
        ASSERT_TRUE(sSim->Start()) << sSim->Error().toStdString();
    }
    // Deletes the simulator before the folder it serves, so the folder is not removed while still
    // being served.
    static void TearDownTestSuite()
    {
        delete sSim;
        delete sServed;
    }
    void SetUp() override
    {
        // Clears the faults and the journal left by the previous test, because tests arm one-shot
        // faults and read the journal to see which paths were requested.
        sSim->Reset();
        sSim->ClearJournal();
        UseWeb(f);
    }
    // Static, so the loops that build a fresh TUpdateFixture per iteration get the same web
    // settings as the fixture's own f; the simulator's CA file is what lets TLS verification of
    // its host succeed.
    static void UseWeb(TUpdateFixture& fixture)
    {
        fixture.engine.Settings.UpdateType = TUpdateType::utWeb;
        fixture.engine.Settings.URL = Url(QStringLiteral("novaup/Zorvik.inf"));
        fixture.engine.Settings.CaFile = sSim->CaFile();
        fixture.engine.Settings.TimeoutSeconds = 5;
    }
    // For example, Url("novaup/Zorvik") gives Base() + "/novaup/Zorvik", the same address the
    // control file lists.
    static QString Url(const QString& path) { return sSim->Base() + u'/' + path; }
    static void Serve(const QString& path, const QByteArray& data)
    {
        ASSERT_TRUE(WriteFileBytes(sServed->path() + u'/' + path, data));
    }
    // The control file with one listed file.
    void ServeControl(const QString& file, const QByteArray& data, const QByteArray& extra = {})
    {
        // The listed file goes up before the control file that names it and carries its SHA-256
        // checksum; extra is appended after the [file1] section.
        Serve(QStringLiteral("novaup/") + file, data);
        Serve(QStringLiteral("novaup/Zorvik.inf"),
              "[update]\r\nunconditional=1\r\ndownloaddir={ProgramLocalAppPath}tools\\Novaup\\download\r\n"
              "[files]\r\ncount=1\r\n[file1]\r\nurl=" +
                  Url(QStringLiteral("novaup/") + file).toUtf8() +
                  "\r\nchecksum=" + TUpdateFixture::Sha256(data).toLatin1() + "\r\n" + extra);
        // Signed last, so any later rewrite of the control file through Serve no longer matches
        // this signature.
        TTestMakerKey::Get().SignFile(sServed->path() + QStringLiteral("/novaup/Zorvik.inf"));
    }
    // Journal order is kept, so duplicates show how often a path was fetched.
    std::vector<QString> RequestedPaths() const
    {
        std::vector<QString> paths;
        for (const QJsonObject& e : sSim->Journal())
            paths.push_back(e.value(QStringLiteral("path")).toString());
        return paths;
    }
    // Answers an empty string on success and openssl's error output otherwise, so callers assert
    // equality with an empty QString.
    static QString OpenSsl(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        p.waitForFinished(60000);
        return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
    }

    static TSimulator* sSim;
    static QTemporaryDir* sServed;
    TUpdateFixture f;
};

TSimulator* WebUpdateWebTest::sSim = nullptr;
QTemporaryDir* WebUpdateWebTest::sServed = nullptr;

} // namespace

TEST_F(WebUpdateWebTest, DownloadsOverVerifiedHttps)
{
    // 700000 bytes span two full 262144-byte blocks and a last one of 175712 bytes, so several
    // progress events come.
    const QByteArray data(700000, 'z');
    ServeControl(QStringLiteral("Zorvik"), data);
    std::vector<qint64> soFar;
    f.engine.OnFileProgress = [&](const QString& name, qint64 total, qint64 bytes) {
        // The callback also fires for the control file, whose total differs from data.size().
        if (!name.endsWith(QStringLiteral("/Zorvik")))
            return; // the control file
        EXPECT_EQ(total, data.size());
        soFar.push_back(bytes);
    };
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("Found open Internet connection"))) << f.All().toStdString();
    EXPECT_TRUE(f.Reported(QStringLiteral("Closed Internet connection")));
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/Zorvik")), data);
    ASSERT_FALSE(soFar.empty());
    EXPECT_EQ(soFar.back(), data.size());
    // The first event comes after one whole 262144-byte block, not after each read.
    EXPECT_EQ(soFar.front(), 262144); // one event per block
}

TEST_F(WebUpdateWebTest, AnUntrustedServerIsNotAnUpdateSource)
{
    ServeControl(QStringLiteral("Zorvik"), "x");
    // Without the CA file the simulator's certificate cannot be verified, so the control file
    // cannot be fetched and is reported as not found.
    f.engine.Settings.CaFile.clear();
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("Update control file not found"))) << f.All().toStdString();
    EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/Zorvik")));
}

TEST_F(WebUpdateWebTest, WithoutAConnectionNothingHappens)
{
    f.engine.Settings.IsConnected = [] { return false; };
    f.engine.Run();
    // A missing connection stops the run after its first status, before any request.
    EXPECT_EQ(f.statuses, std::vector<QString>{QStringLiteral("Checking for Internet connection")});
}

TEST_F(WebUpdateWebTest, HttpErrorsOfAListedFileAreReportedWithTheirCode)
{
    for (const int code : {404, 500}) {
        SCOPED_TRACE(code);
        // A fresh fixture per code keeps statuses and errorCodes of the two iterations apart.
        TUpdateFixture run;
        UseWeb(run);
        ServeControl(QStringLiteral("Zorvik"), "content");
        if (code == 404)
            QFile::remove(sServed->path() + QStringLiteral("/novaup/Zorvik"));
        else
            run.onStatus = [](const QString& s) {
                // Armed only once the control file has been read, so its own request is
                // unaffected; two failures match the two attempts made for a listed file.
                if (s.startsWith(QStringLiteral("Download update : ")))
                    sSim->Control(R"({"faults": {"update": {"status": 500, "times": 2}}})");
            };
        run.engine.Run();
        const QString text = QStringLiteral("Http status : %1 %2").arg(code).arg(Url(QStringLiteral("novaup/Zorvik")));
        int reports = 0;
        for (size_t i = 0; i < run.statuses.size(); ++i) {
            // statuses and errorCodes are indexed in step, so the code of each matching report
            // sits at the same index.
            if (run.statuses[i] == text) {
                ++reports;
                EXPECT_EQ(run.errorCodes[i], code);
            }
        }
        EXPECT_EQ(reports, 2) << run.All().toStdString(); // a listed file is tried twice
        EXPECT_FALSE(QFile::exists(run.Download() + QStringLiteral("/Zorvik")));
        EXPECT_TRUE(run.Reported(QStringLiteral("Finished processing update control file")));
    }
}

TEST_F(WebUpdateWebTest, ATransferBrokenInTheMiddleIsResumedByByteRange)
{
    // 200000 numbers padded to three digits give 600000 bytes whose pattern repeats only every 291
    // bytes, so a resume at the wrong offset would change the content and fail the checksum.
    const QByteArray data = [] {
        QByteArray d;
        for (int i = 0; i < 200000; ++i)
            d.append(QByteArray::number(i % 97).rightJustified(3, '0'));
        return d;
    }();
    ServeControl(QStringLiteral("big.bin"), data);
    // One second, so the stalled answer trips the client's timeout quickly.
    f.engine.Settings.TimeoutSeconds = 1;
    // The first answer of the listed file stops after 300,000 bytes and stays silent past the client's timeout.
    f.onStatus = [](const QString& s) {
        if (s.startsWith(QStringLiteral("Download update : ")))
            sSim->Control(R"({"faults": {"update": {"drip": 4, "dripBytes": 300000, "times": 1}}})");
    };
    f.engine.Run();
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/big.bin")), data) << f.All().toStdString();
    bool ranged = false;
    for (const QJsonObject& e : sSim->Journal()) {
        const QString range = e.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Range")).toString();
        // The status of the last request asking for the rest from byte 300000 decides; 206 is a
        // partial answer to that range.
        if (range == QStringLiteral("bytes=300000-"))
            ranged = e.value(QStringLiteral("status")).toInt() == 206;
    }
    // On failure prints each journal entry, cut to 400 characters.
    EXPECT_TRUE(ranged) << [] {
        QStringList lines;
        for (const QJsonObject& e : sSim->Journal())
            lines.append(QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)).left(400));
        return lines.join(u'\n').toStdString();
    }();
    // The resumed file must join up exactly, or the checksum would not match.
    EXPECT_FALSE(f.ReportedStart(QStringLiteral("Checksum mismatch")));
}

TEST_F(WebUpdateWebTest, WithAMakersKeyOnlyASignedControlFileIsCarriedOut)
{
    QTemporaryDir keys(TestTempRoot() + QStringLiteral("/keys-XXXXXX"));
    const QString control = sServed->path() + QStringLiteral("/novaup/Zorvik.inf");
    struct TKey
    {
        const char* name;
        QStringList generate;
        QStringList sign;
    };
    // Both kinds write to the same key files; each genpkey replaces the previous kind's key.
    const QString priv = keys.filePath(QStringLiteral("key.pem")), pub = keys.filePath(QStringLiteral("pub.pem"));
    const QString sig = control + QStringLiteral(".sig");
    const std::vector<TKey> kinds = {
        {"Ed25519",
         {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"), QStringLiteral("-out"),
          priv},
         {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-rawin"), QStringLiteral("-inkey"), priv,
          QStringLiteral("-in"), control, QStringLiteral("-out"), sig}},
        {"RSA-PSS",
         {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"), QStringLiteral("-pkeyopt"),
          QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"), priv},
         {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sigopt"),
          QStringLiteral("rsa_padding_mode:pss"), QStringLiteral("-sign"), priv, QStringLiteral("-out"), sig, control}},
    };
    for (const TKey& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(OpenSsl(kind.generate), QString());
        ASSERT_EQ(OpenSsl({QStringLiteral("pkey"), QStringLiteral("-in"), priv, QStringLiteral("-pubout"),
                           QStringLiteral("-out"), pub}),
                  QString());
        struct TCase
        {
            const char* what;
            int signature; // 0 none, 1 valid, 2 valid for other content
            bool carriedOut;
        };
        for (const TCase& c :
             {TCase{"unsigned", 0, false}, TCase{"valid", 1, true}, TCase{"other content", 2, false}}) {
            SCOPED_TRACE(c.what);
            // Cleared per case, so RequestedPaths counts only this run's requests.
            sSim->ClearJournal();
            TUpdateFixture run;
            UseWeb(run);
            run.engine.Settings.PublicKey = ReadFileBytes(pub);
            run.engine.Settings.AllowUnsignedFolder = true; // makes no difference for the web
            ServeControl(QStringLiteral("Zorvik"), "signed content");
            // ServeControl has just signed with the test maker key; removing the .sig beside the
            // control file leaves only a signature made below with this kind's key, or none.
            QFile::remove(sig);
            if (c.signature) {
                ASSERT_EQ(OpenSsl(kind.sign), QString());
                if (c.signature == 2)
                    Serve(QStringLiteral("novaup/Zorvik.inf"), ReadFileBytes(control) + "[action]\r\nrunbefore=x\r\n");
            }
            run.engine.Run();
            EXPECT_EQ(run.Reported(QStringLiteral("Invalid signature in update control file")), !c.carriedOut)
                << run.All().toStdString();
            EXPECT_EQ(QFile::exists(run.Download() + QStringLiteral("/Zorvik")), c.carriedOut);
            const std::vector<QString> paths = RequestedPaths();
            // A rejected control file must not lead to any request for its listed file; an
            // accepted one fetches it exactly once.
            EXPECT_EQ(std::count(paths.begin(), paths.end(), QStringLiteral("/novaup/Zorvik")), c.carriedOut ? 1 : 0);
        }
    }
}

TEST_F(WebUpdateWebTest, AnOversizedControlFileIsNotRead)
{
    // About 2 MiB of filler puts the control file well over the 1048576-byte limit named in the
    // expected message.
    Serve(QStringLiteral("novaup/Zorvik.inf"), "[update]\r\nunconditional=1\r\n" + QByteArray(2 * 1048576, ';'));
    f.engine.Run();
    EXPECT_TRUE(f.ReportedStart(QStringLiteral("Cannot download update file : ") +
                                Url(QStringLiteral("novaup/Zorvik.inf")) +
                                QStringLiteral(" (файлът е по-голям от 1048576 байта")))
        << f.All().toStdString();
    EXPECT_TRUE(f.Reported(QStringLiteral("Update control file not found")));
}
