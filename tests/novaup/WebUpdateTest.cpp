// The update engine over a folder source: how a control file decides that a version is new, how listed files are
// fetched, verified, unpacked and placed, and what it refuses.
#include "RarWriter.h"
#include "UpdateChecks.h"
#include "UpdateFixture.h"
#include "common/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

using namespace testsupport;

namespace {

// Runs the update engine, through a test fixture, against control files and payloads written into
// a local source folder, and checks the status lines it reports and the files that reach the
// download folder. Each test builds a fresh TUpdateFixture, writes the sources and a control file,
// optionally hooks engine callbacks, calls Run once and then inspects statuses, callbacks, thrown
// EWebUpdateError and the file system. Table-driven tests loop over TCase structs with
// SCOPED_TRACE so a failure names its case, and each case gets its own fixture so no state carries
// between them. The helpers RarWriter and UpdateChecks supply archives and the parsing functions
// tested directly.
const QByteArray kDownloadDir = "downloaddir={ProgramLocalAppPath}tools\\Novaup\\download\r\n";

// Builds a control file text: an [update] section holding the given lines, a CRLF, then any
// further sections verbatim. Control("unconditional=1") yields "[update]\r\nunconditional=1\r\n".
QByteArray Control(const QByteArray& update, const QByteArray& rest = {})
{
    return "[update]\r\n" + update + "\r\n" + rest;
}

} // namespace

TEST(WebUpdateDecisionTest, ControlFileTellsWhetherAVersionIsNew)
{
    struct TCase
    {
        // Label shown by SCOPED_TRACE when an expectation of this case fails.
        const char* what;
        // Lines placed in the [update] section of the control file for this case.
        QByteArray update;
        QByteArray localInf;    // the copy of the installed control file, when any
        QByteArray localFile;   // the single file the test looks at, when any
        // Exact status line naming which comparison the engine picked; nullptr skips that check.
        const char* kindStatus; // the kind reported, or nullptr
        // nullptr means no verdict is expected at all, only that processing finished.
        const char* verdict;    // "No new version found", or the text after "New version found : "
    };
    // Seventeen bytes: "installed" is 9, the space 1, "program" 7, which is why the "size equal"
    // case below declares size=17 and "size differs" declares 5.
    const QByteArray local = "installed program";
    // Reading the cases: 01/01/1980 is not after 1980, so not new; "someday" is ignored and
    // unconditional=1 carries the run; in the text-versus-date case, "15/06/2024" sorts after
    // "01/02/2025" as text, yet 2025 is later as a date, so the update is new; with no local copy
    // the verdict has empty version and date, " ()<2.05 (01/06/2024)"; "1.2.3" parses to no
    // version and so is not new.
    const std::vector<TCase> cases = {
        {"date not after 1980", "date=01/01/1980", {}, {}, nullptr, "No new version found"},
        {"a later date", "date=15/06/2024", {}, {}, "Date based update found", "15/06/2024 00:00:00"},
        {"an unreadable date counts as absent", "date=someday\r\nunconditional=1", {}, {}, nullptr, nullptr},
        {"same date as the local copy",
         "newversion=2.05\r\nnewdate=01/06/2024\r\nlocalINFversion={ProgramLocalAppPath}tools/Novaup/Zorvik.inf",
         "[update]\r\nnewversion=2.05\r\nnewdate=01/06/2024\r\n",
         {},
         nullptr,
         "No new version found"},
        {"later than the local copy",
         "newversion=2.05\r\nnewdate=01/06/2024\r\nlocalINFversion={ProgramLocalAppPath}tools/Novaup/Zorvik.inf",
         "[update]\r\nnewversion=2.03\r\nnewdate=01/01/2024\r\n",
         {},
         nullptr,
         "2.03 (01/01/2024)<2.05 (01/06/2024)"},
        {"dates compare as dates, not as text",
         "newversion=2.05\r\nnewdate=01/02/2025\r\nlocalINFversion={ProgramLocalAppPath}tools/Novaup/Zorvik.inf",
         "[update]\r\nnewversion=2.03\r\nnewdate=15/06/2024\r\n",
         {},
         nullptr,
         "2.03 (15/06/2024)<2.05 (01/02/2025)"},
        {"no local copy",
         "newversion=2.05\r\nnewdate=01/06/2024\r\nlocalINFversion={ProgramLocalAppPath}tools/Novaup/Zorvik.inf",
         {},
         {},
         nullptr,
         " ()<2.05 (01/06/2024)"},
        {"checksum of the local file equal",
         "localversion={ProgramLocalAppPath}Zorvik\r\nchecksum=" + TUpdateFixture::Md5(local).toLatin1(),
         {},
         local,
         "Checksum based update found",
         "No new version found"},
        {"checksum of the local file differs",
         "newversion=2.05\r\nlocalversion={ProgramLocalAppPath}Zorvik\r\nchecksum=" +
             TUpdateFixture::Md5("other").toLatin1(),
         {},
         local,
         "Checksum based update found",
         "2.05"},
        {"size differs",
         "localversion={ProgramLocalAppPath}Zorvik\r\nsize=5",
         {},
         local,
         "File size based update found",
         ""},
        {"size equal",
         "localversion={ProgramLocalAppPath}Zorvik\r\nsize=17",
         {},
         local,
         "File size based update found",
         "No new version found"},
        {"four numbers: a file without a version is older",
         "newversion=1,2,3,4\r\nlocalversion={ProgramLocalAppPath}Zorvik",
         {},
         local,
         "Version based update found",
         "1,2,3,4"},
        {"three numbers give no version: not new",
         "newversion=1.2.3\r\nlocalversion={ProgramLocalAppPath}Zorvik",
         {},
         local,
         "Version based update found",
         "No new version found"},
        {"no local file: new",
         "newversion=1.2.3.4\r\nlocalversion={ProgramLocalAppPath}Missing",
         {},
         {},
         "Version based update found",
         "1.2.3.4"},
    };
    // Each case runs in its own fixture so files written for one case cannot satisfy another.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteControl(Control(c.update));
        // Writes the installed copy of the control file that the localINFversion line of these
        // cases reads back.
        if (!c.localInf.isEmpty())
            WriteFileBytes(f.Updater() + QStringLiteral("/Zorvik.inf"), c.localInf);
        // Writes the local program file that localversion compares by checksum, size or version.
        if (!c.localFile.isEmpty())
            WriteFileBytes(f.Root() + QStringLiteral("/Zorvik"), c.localFile);
        // Run returns normally in every case here; only the reported statuses tell the outcome
        // apart.
        f.engine.Run();
        EXPECT_TRUE(f.Reported(QStringLiteral("Update control file found"))) << f.All().toStdString();
        if (c.kindStatus)
            EXPECT_TRUE(f.Reported(QString::fromUtf8(c.kindStatus))) << f.All().toStdString();
        // No verdict: neither new nor old is announced, yet processing must still reach its end.
        if (!c.verdict) {
            EXPECT_FALSE(f.ReportedStart(QStringLiteral("New version found"))) << f.All().toStdString();
            EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file"))) << f.All().toStdString();
        } else if (QByteArray(c.verdict) == "No new version found") {
            EXPECT_TRUE(f.Reported(QStringLiteral("No new version found"))) << f.All().toStdString();
            EXPECT_FALSE(f.Reported(QStringLiteral("Finished processing update control file")));
            EXPECT_TRUE(f.Reported(QStringLiteral("Closed Internet connection")));
        } else {
            EXPECT_TRUE(f.Reported(QStringLiteral("New version found : ") + QString::fromUtf8(c.verdict)))
                << f.All().toStdString();
            EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file")));
        }
    }
}

TEST(WebUpdateDecisionTest, InstalledVersionTooOldFetchesNothing)
{
    TUpdateFixture f;
    // The installed copy says 2.01 of 01/01/2023 while the control file requires at least 2.03 of
    // 01/01/2024, so the engine reports all three versions and the previousUpdateUrl chained with
    // '<' and stops before fetching a.bin.
    f.WriteControl(
        Control("newversion=2.05\r\nnewdate=01/06/2024\r\nrequiredversion=2.03\r\nrequireddate=01/01/2024\r\n"
                "previousUpdateUrl=https://example.invalid/old\r\n"
                "localINFversion={ProgramLocalAppPath}tools/Novaup/Zorvik.inf\r\n" +
                    kDownloadDir,
                "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                    "/a.bin\r\nchecksum=" + TUpdateFixture::Sha256("a").toLatin1() + "\r\n"));
    f.WriteSource(QStringLiteral("a.bin"), "a");
    WriteFileBytes(f.Updater() + QStringLiteral("/Zorvik.inf"),
                   "[update]\r\nnewversion=2.01\r\nnewdate=01/01/2023\r\n");
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral(
        "Current version too old: 2.01 (01/01/2023)<2.03 (01/01/2024)<2.05 (01/06/2024)<https://example.invalid/old")))
        << f.All().toStdString();
    // Proves the refusal came before any transfer of the listed file.
    EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/a.bin")));
}

TEST(WebUpdateFilesTest, ListedFilesAreFetchedVerifiedAndPlaced)
{
    TUpdateFixture f;
    // b is 3 × 1048576 + 5 = 3,145,733 bytes, so a payload over 3 MiB goes through the same fetch
    // and checksum path as the small ones.
    const QByteArray a = "new program", b = QByteArray(3 * 1048576 + 5, 'b'), same = "unchanged";
    f.WriteSource(QStringLiteral("Zorvik"), a);
    f.WriteSource(QStringLiteral("Schemora.sql"), b);
    f.WriteSource(QStringLiteral("same.txt"), same);
    // A byte-identical copy already in the download folder makes file3 count as unchanged, so it
    // is reported and not fetched again.
    WriteFileBytes(f.Download() + QStringLiteral("/same.txt"), same);
    const QByteArray src = f.Source().toUtf8();
    // file1's url joins with a backslash while the others use '/', and file2's targetsubdir=tools
    // places it under tools/ of the download folder.
    f.WriteControl(
        Control("unconditional=1\r\n" + kDownloadDir,
                "[files]\r\ncount=3\r\n"
                "[file1]\r\nurl=" +
                    src + "\\Zorvik\r\nchecksum=" + TUpdateFixture::Sha256(a).toLatin1() +
                    "\r\n"
                    "[file2]\r\nurl=" +
                    src + "/Schemora.sql\r\ntargetsubdir=tools\r\nchecksum=" + TUpdateFixture::Sha256(b).toLatin1() +
                    "\r\n"
                    "[file3]\r\nurl=" +
                    src + "/same.txt\r\nchecksum=" + TUpdateFixture::Sha256(same).toLatin1() + "\r\n"));
    std::vector<QString> downloaded;
    // Counts completed transfers; the expected 4 comes from the control file, its signature,
    // Zorvik and Schemora.sql, with same.txt skipped.
    f.engine.OnFileDownloaded = [&](const QString& name) { downloaded.push_back(name); };
    QStringList listed;
    // The list handed to OnGetFileList holds all three listed files, the unchanged one included.
    f.engine.OnGetFileList = [&](const QStringList& files, const QString&) { listed = files; };
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("Found file update instruction")));
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/Zorvik")), a);
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/tools/Schemora.sql")), b);
    EXPECT_TRUE(f.Reported(QStringLiteral("Download update : No new version of the file: ") + f.Source() +
                           QStringLiteral("/same.txt")))
        << f.All().toStdString();
    EXPECT_EQ(downloaded.size(), 4u); // the control file, its signature and the two new files
    EXPECT_EQ(listed.size(), 3);
    EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file")));
    // The scratch files of the transfers are gone.
    EXPECT_TRUE(QDir(f.Updater() + QStringLiteral("/Temp_Novaup")).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
}

TEST(WebUpdateFilesTest, ChecksumMismatchIsRetriedOnceThenReportedAndNothingIsPlaced)
{
    // One pass with a 32-character MD5 and one with a 64-character SHA-256 of "expected", neither
    // matching the served bytes "tampered".
    for (const QString& checksum : {TUpdateFixture::Md5("expected"), TUpdateFixture::Sha256("expected")}) {
        TUpdateFixture f;
        // checksum.size() == 32 identifies the MD5 pass.
        if (checksum.size() == 32)
            f.Unsigned(); // MD5 is enough only for an unsigned folder source
        f.WriteSource(QStringLiteral("Novaup"), "tampered");
        // The updater's own control file and components are checked like any other.
        f.engine.Settings.URL = f.Source() + QStringLiteral("/Novaup.inf");
        f.WriteControlAt(f.engine.Settings.URL, Control("unconditional=1\r\n" + kDownloadDir,
                                                        "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                                            "/Novaup\r\nchecksum=" + checksum.toLatin1() + "\r\n"));
        int fetches = 0;
        // Counts every status starting "Download : ", so the retry shows up as one fetch more than
        // the first attempt.
        f.onStatus = [&](const QString& s) { fetches += s.startsWith(QStringLiteral("Download : ")) ? 1 : 0; };
        f.engine.Run();
        // The mismatch statuses quote the url with a period inside the quotes, as the expected
        // strings below spell out.
        const QString url = f.Source() + QStringLiteral("/Novaup");
        EXPECT_TRUE(f.Reported(QStringLiteral("Checksum mismatch. Retry download for file \"%1.\"").arg(url)))
            << f.All().toStdString();
        EXPECT_TRUE(f.Reported(QStringLiteral("Checksum mismatch for downloaded file \"%1.\"").arg(url)));
        EXPECT_EQ(fetches, checksum.size() == 32 ? 3 : 4); // the control file, (its signature,) the file, the retry
        // After the second mismatch the file stays out of the download folder.
        EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/Novaup")));
    }
}

TEST(WebUpdateFilesTest, FolderCopyProblemsAreReported)
{
    TUpdateFixture f;
    // The listed files carry no checksum, so the run is made unsigned.
    f.Unsigned();
    f.WriteSource(QStringLiteral("empty.bin"), "");
    const QByteArray src = f.Source().toUtf8();
    // Two files, one absent from the source and one present but empty, each give its own status
    // while the run still finishes.
    f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir, "[files]\r\ncount=2\r\n[file1]\r\nurl=" + src +
                                                                     "/missing.bin\r\n[file2]\r\nurl=" + src +
                                                                     "/empty.bin\r\n"));
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("File not found : ") + f.Source() + QStringLiteral("/missing.bin")));
    EXPECT_TRUE(f.Reported(QStringLiteral("Zero length source file : ") + f.Source() + QStringLiteral("/empty.bin")));
    EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file")));
}

TEST(WebUpdateFilesTest, DeclaredSizesBeyondTheFreeSpaceFetchNothing)
{
    TUpdateFixture f;
    f.WriteSource(QStringLiteral("a.bin"), "a");
    // 2000 entries each declaring 2,000,000,000 bytes add up to 4,000,000,000,000 bytes, well
    // beyond any free space, even though the served file is one byte.
    QByteArray files = "[files]\r\ncount=2000\r\n";
    for (int i = 1; i <= 2000; ++i)
        files += "[file" + QByteArray::number(i) + "]\r\nurl=" + f.Source().toUtf8() +
                 "/a.bin\r\nsize=2000000000\r\nchecksum=" + TUpdateFixture::Sha256("a").toLatin1() + "\r\n";
    f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir, files));
    f.engine.Run();
    // The refusal text is matched by its start, since what follows it may vary.
    EXPECT_TRUE(f.ReportedStart(QStringLiteral("Cannot download update file : няма достатъчно свободно място")))
        << f.All().toStdString();
    // No "Download update : " status at all: the space check fails before the first file is
    // fetched.
    EXPECT_FALSE(f.ReportedStart(QStringLiteral("Download update : ")));
    EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/a.bin")));
}

TEST(WebUpdateFilesTest, RarArchiveIsUnpackedIntoItsTargetFolder)
{
    TUpdateFixture f;
    const QByteArray program = "the new program";
    // A RAR5 archive with a top-level file and one in a help/ subfolder, checked through the
    // listed SHA-256s.
    const QByteArray archive =
        MakeRar5({{QStringLiteral("Zorvik"), program}, {QStringLiteral("help/zorvik.html"), "<p>"}});
    f.WriteSource(QStringLiteral("Zorvik.rar"), archive);
    // checksum= is the SHA-256 of the program inside, archivechecksum= that of the archive bytes,
    // and each entryN line gives an entry's SHA-256, a space and its path inside the archive.
    f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir,
                           "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                               "/Zorvik.rar\r\ncompressed=1\r\ntargetsubdir=bin\r\nchecksum=" +
                               TUpdateFixture::Sha256(program).toLatin1() +
                               "\r\narchivechecksum=" + TUpdateFixture::Sha256(archive).toLatin1() +
                               "\r\nentries=2\r\nentry1=" + TUpdateFixture::Sha256(program).toLatin1() +
                               " Zorvik\r\nentry2=" + TUpdateFixture::Sha256("<p>").toLatin1() +
                               " help/zorvik.html\r\n"));
    f.engine.Run();
    // Extraction lands under targetsubdir bin of the download folder and is reported for the
    // program entry.
    EXPECT_TRUE(f.Reported(QStringLiteral("Uncompressing file: ") + f.Download() + QStringLiteral("/bin/Zorvik")))
        << f.All().toStdString();
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/bin/Zorvik")), program);
    // The subfolder inside the archive is kept beneath the target folder.
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/bin/help/zorvik.html")), QByteArray("<p>"));
    // Once unpacked, the archive itself is not left in the download folder.
    EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/bin/Zorvik.rar")));
}

// A signed control file names every entry of an archive with its SHA-256; an archive that holds anything else, or
// not all of it, places nothing, and neither does the rest of the run.
TEST(WebUpdateFilesTest, ArchiveEntriesMustBeListedAndMatch)
{
    const QByteArray program = "the new program", help = "<p>";
    // An archive with exactly the two listed entries, used after the loop with a wrong
    // archivechecksum.
    const QByteArray good = MakeRar5({{QStringLiteral("Zorvik"), program}, {QStringLiteral("help.html"), help}});
    // Both entry lines of the correct listing; each case adds its own "entries=" count or a
    // different listing.
    const QByteArray entries = "entry1=" + TUpdateFixture::Sha256(program).toLatin1() +
                               " Zorvik\r\nentry2=" + TUpdateFixture::Sha256(help).toLatin1() + " help.html\r\n";
    struct TCase
    {
        const char* what;
        QByteArray archive;
        QByteArray listed; // entries=… and entryN lines
    };
    // Each archive matches its archivechecksum, so only the entry listing can reject it: one entry
    // too many, a changed content, one missing, or a name that differs.
    const std::vector<TCase> cases = {
        {"an entry that is not listed",
         MakeRar5({{QStringLiteral("Zorvik"), program},
                   {QStringLiteral("help.html"), help},
                   {QStringLiteral("extra"), "x"}}),
         "entries=2\r\n" + entries},
        {"an entry that does not match",
         MakeRar5({{QStringLiteral("Zorvik"), program}, {QStringLiteral("help.html"), "<b>"}}),
         "entries=2\r\n" + entries},
        {"a listed entry missing", MakeRar5({{QStringLiteral("Zorvik"), program}}), "entries=2\r\n" + entries},
        {"entries listed under other names",
         MakeRar5({{QStringLiteral("Zorvik"), program}, {QStringLiteral("help.html"), help}}),
         "entries=2\r\nentry1=" + TUpdateFixture::Sha256(program).toLatin1() +
             " Zorvik\r\nentry2=" + TUpdateFixture::Sha256(help).toLatin1() + " other.html\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("Zorvik.rar"), c.archive);
        // plain.txt is listed first and would be fine on its own; it must still not reach the
        // download folder when the archive fails.
        f.WriteSource(QStringLiteral("plain.txt"), "plain");
        // No kDownloadDir line here, so the engine's own default download folder is used.
        f.WriteControl(
            Control("unconditional=1", "[files]\r\ncount=2\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                           "/plain.txt\r\nchecksum=" + TUpdateFixture::Sha256("plain").toLatin1() +
                                           "\r\n[file2]\r\nurl=" + f.Source().toUtf8() +
                                           "/Zorvik.rar\r\ncompressed=1\r\narchivechecksum=" +
                                           TUpdateFixture::Sha256(c.archive).toLatin1() + "\r\n" + c.listed));
        f.engine.Run();
        EXPECT_TRUE(f.ReportedStart(QStringLiteral("Checksum mismatch for downloaded file"))) << f.All().toStdString();
        // The download folder does not exist after the run, so not even plain.txt was placed.
        EXPECT_FALSE(QFileInfo::exists(f.Download())) << "nothing of the run reaches the download folder";
    }
    // The archive itself is checked before UnRAR reads it.
    TUpdateFixture f;
    f.WriteSource(QStringLiteral("Zorvik.rar"), good);
    // The archive is good but its declared archivechecksum is of other bytes, so the mismatch must
    // be found before any extraction is reported.
    f.WriteControl(Control("unconditional=1", "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                                  "/Zorvik.rar\r\ncompressed=1\r\narchivechecksum=" +
                                                  TUpdateFixture::Sha256("another archive").toLatin1() +
                                                  "\r\nentries=2\r\n" + entries));
    f.engine.Run();
    EXPECT_FALSE(f.ReportedStart(QStringLiteral("Uncompressing file: "))) << f.All().toStdString();
    EXPECT_TRUE(f.ReportedStart(QStringLiteral("Checksum mismatch for downloaded file")));
    EXPECT_FALSE(QFileInfo::exists(f.Download()));
}

TEST(WebUpdateFilesTest, AFailedFileKeepsTheWholeSetOutOfTheDownloadFolder)
{
    TUpdateFixture f;
    f.WriteSource(QStringLiteral("good.txt"), "good");
    // good.txt is valid and listed first, missing.txt is absent from the source, so the set fails
    // as a whole.
    f.WriteControl(Control("unconditional=1",
                           "[files]\r\ncount=2\r\n[file1]\r\nurl=" + f.Source().toUtf8() + "/good.txt\r\nchecksum=" +
                               TUpdateFixture::Sha256("good").toLatin1() + "\r\n[file2]\r\nurl=" + f.Source().toUtf8() +
                               "/missing.txt\r\nchecksum=" + TUpdateFixture::Sha256("x").toLatin1() + "\r\n"));
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("File not found : ") + f.Source() + QStringLiteral("/missing.txt")));
    // The file that did arrive is held back as well.
    EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/good.txt"))) << f.All().toStdString();
    // AllEntries also counts folders, so nothing at all may be left in the scratch folder after
    // the failure.
    EXPECT_TRUE(QDir(f.Updater() + QStringLiteral("/Temp_Novaup")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(WebUpdateFilesTest, UnpackingErrorsAreRaisedNamingUnRAR)
{
    struct TCase
    {
        const char* what;
        QByteArray archive;
        bool removeUnrar;
        const char* expected;
    };
    const std::vector<TCase> cases = {
        {"no UnRAR", MakeRar4({{QStringLiteral("x"), "x"}}), true, "Липсва файлът UnRAR"},
        {"not an archive", "not a rar", false, "UnRAR produced non-zero ExitCode while trying to extract:"},
        {"escaping entry", MakeRar4({{QStringLiteral("../../../../escape"), "x"}}), false,
         "UnRAR produced non-zero ExitCode"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        // These archives are listed without any checksum, so the run is made unsigned.
        f.Unsigned();
        if (c.removeUnrar)
            QFile::remove(f.Updater() + QStringLiteral("/UnRAR"));
        f.WriteSource(QStringLiteral("x.rar"), c.archive);
        f.WriteControl(
            Control("unconditional=1\r\n" + kDownloadDir,
                    "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() + "/x.rar\r\ncompressed=1\r\n"));
        // Each case must end in an EWebUpdateError; a normal return fails the test.
        try {
            f.engine.Run();
            ADD_FAILURE() << "no error raised";
        } catch (const EWebUpdateError& e) {
            // The message must hold the case's text, so it names the missing UnRAR or its non-zero
            // exit code.
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.expected))) << e.what();
        }
        // Nothing of the archive is placed, whichever way extraction failed.
        EXPECT_FALSE(QFile::exists(f.Download() + QStringLiteral("/x")));
        // The escaping entry may not have been written at the scratch location its "../" path
        // would reach.
        EXPECT_FALSE(QFile::exists(f.Scratch() + QStringLiteral("/escape")));
    }
}

TEST(WebUpdateFilesTest, PathsLeavingTheDownloadFolderAreRefused)
{
    struct TCase
    {
        const char* what;
        QByteArray file;
    };
    // One relative targetsubdir climbing four folders up, one absolute path to the system temp
    // folder.
    const std::vector<TCase> cases = {
        {"sub folder with ..", "targetsubdir=..\\..\\..\\..\\outside\r\n"},
        {"absolute sub folder", "targetsubdir=" + QDir::tempPath().toUtf8() + "\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("evil"), "evil");
        f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir,
                               "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                   "/evil\r\nchecksum=" + TUpdateFixture::Sha256("evil").toLatin1() + "\r\n" + c.file));
        f.engine.Run();
        // The refusal comes as a "Cannot download update file : " status rather than an exception.
        EXPECT_TRUE(f.ReportedStart(QStringLiteral("Cannot download update file : "))) << f.All().toStdString();
        // No transfer of the file was even started.
        EXPECT_FALSE(f.ReportedStart(QStringLiteral("Download : ") + f.Source() + QStringLiteral("/evil")));
        EXPECT_FALSE(QFile::exists(QDir::tempPath() + QStringLiteral("/evil")));
        // The place the climbing targetsubdir would reach from the scratch area stays empty.
        EXPECT_FALSE(QFile::exists(f.Scratch() + QStringLiteral("/outside/evil")));
    }
    // A folder of the download folder that is a link to elsewhere.
    TUpdateFixture f;
    // The download folder must exist before a link can be made inside it.
    QDir().mkpath(f.Download());
    QTemporaryDir elsewhere(TestTempRoot() + QStringLiteral("/elsewhere-XXXXXX"));
    // A symbolic link named linked inside the download folder points at a temporary folder outside
    // it; targetsubdir=linked must not write through it.
    QFile::link(elsewhere.path(), f.Download() + QStringLiteral("/linked"));
    f.WriteSource(QStringLiteral("evil"), "evil");
    f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir,
                           "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                               "/evil\r\ntargetsubdir=linked\r\nchecksum=" + TUpdateFixture::Sha256("evil").toLatin1() +
                               "\r\n"));
    f.engine.Run();
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << f.All().toStdString();
}

TEST(WebUpdateControlTest, BadControlFilesEndCleanly)
{
    struct TCase
    {
        const char* what;
        QByteArray content;
        const char* expected;
    };
    // 2 × 1048576 bytes, twice the 1 MiB limit named by the case, so the oversized file is treated
    // like a missing one.
    const QByteArray huge(2 * 1048576, 'x');
    const std::vector<TCase> cases = {
        {"missing", {}, "Update control file not found"},
        {"larger than 1 MiB", "[update]\r\nunconditional=1\r\n" + huge, "Update control file not found"},
        {"garbage", "\x01\x02\xff\xfe garbage\r\n=\r\n[[[\r\nkey without section\r\n[files]\r\ncount=abc\r\n",
         "Finished processing update control file"},
        {"files without their sections", "[update]\r\nunconditional=1\r\n" + kDownloadDir + "[files]\r\ncount=3\r\n",
         "Finished processing update control file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        // The "missing" case writes nothing, so no control file exists at all.
        if (!c.content.isEmpty())
            f.WriteControl(c.content);
        f.engine.Run();
        EXPECT_TRUE(f.Reported(QString::fromUtf8(c.expected))) << f.All().toStdString();
    }
}

TEST(WebUpdateControlTest, InstructionsAskTheirQuestions)
{
    struct TCase
    {
        const char* what;
        QByteArray sections;
        bool answer;
        std::vector<const char*> expected;
        // Whether the run reaches its finish status; refusing a query, whatsnew or eula stops it.
        bool finished;
    };
    const std::vector<TCase> cases = {
        {"message", "[action]\r\nmsg=Нова версия\\nпрочетете", true, {"Found message instruction"}, true},
        {"query yes", "[action]\r\nquery=Продължаваме?", true, {"Found query instruction"}, true},
        {"query no", "[action]\r\nquery=Продължаваме?", false, {"Found query instruction"}, false},
        {"whatsnew refused",
         "[whatsnew]\r\nfile=SOURCE/news.txt\r\ncaption=Ново",
         false,
         {"Found whatsnew instruction", "Whatsnew not accepted"},
         false},
        {"eula accepted", "[eula]\r\nfile=SOURCE/news.txt", true, {"Found license agreement instruction"}, true},
        {"eula refused",
         "[eula]\r\nfile=SOURCE/news.txt",
         false,
         {"Found license agreement instruction", "License agreement not accepted"},
         false},
        {"redirection and show",
         "[action]\r\nupdateURL=https://x.invalid/\r\nshowURL=https://x.invalid/news",
         true,
         {"Found URL redirection instruction", "Found URL show instruction"},
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("news.txt"), "Новости");
        QByteArray sections = c.sections;
        // Puts the real source folder path into file= lines so whatsnew and eula read news.txt
        // from there.
        sections.replace("SOURCE", f.Source().toUtf8());
        f.WriteControl(Control("unconditional=1", sections + "\r\n"));
        QStringList asked;
        // Each of the three callbacks records the text shown; the query and accept callbacks
        // return the case's answer.
        f.engine.OnShowMessage = [&](const QString& text) { asked.append(text); };
        f.engine.OnQuery = [&](const QString& text) {
            asked.append(text);
            return c.answer;
        };
        f.engine.OnAcceptText = [&](const QString&, const QString&, const QString& text, const QStringList&) {
            asked.append(text);
            return c.answer;
        };
        f.engine.Run();
        for (const char* e : c.expected)
            EXPECT_TRUE(f.Reported(QString::fromUtf8(e))) << f.All().toStdString();
        // Comparing to c.finished checks both directions: finish only when the answer let the run
        // go on.
        EXPECT_EQ(f.Reported(QStringLiteral("Finished processing update control file")), c.finished);
        // asked.value(0) is an empty string if nothing was asked, so a missing question fails
        // here.
        if (c.sections.contains("msg="))
            EXPECT_EQ(asked.value(0), QStringLiteral("Нова версия\nпрочетете"));
        // whatsnew and eula show the content of the file named by file=, not the path.
        if (c.sections.contains("file="))
            EXPECT_EQ(asked.value(0), QStringLiteral("Новости"));
    }
}

TEST(WebUpdateChecksTest, PrefixConversion)
{
    TWebUpdate engine;
    // The callback handles {ProgramName}; every other prefix is left to the engine.
    engine.OnConvertPrefix = [](QString& text) {
        text.replace(QStringLiteral("{ProgramName}"), QStringLiteral("Zorvik"));
    };
    const QString tmp = QDir::tempPath();
    // Braced names are expanded to a folder followed by "/." and the rest appended, so
    // "{TMP}x.inf" becomes tmp + "/.x.inf"; lower-case {tmp} works too, {WIN} becomes "/.", and an
    // unknown name stays as written.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("{TMP}x.inf"), tmp + QStringLiteral("/.x.inf")},
        {QStringLiteral("{tmp}"), tmp + QStringLiteral("/.")},
        {QStringLiteral("{APP}"), QDir::currentPath() + QStringLiteral("/.")},
        {QStringLiteral("{WIN}"), QStringLiteral("/.")},
        {QStringLiteral("{UNKNOWN}/a"), QStringLiteral("{UNKNOWN}/a")},
        {QStringLiteral("{ProgramName}.inf"), QStringLiteral("Zorvik.inf")},
        {QStringLiteral("plain"), QStringLiteral("plain")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(engine.ConvertPrefix(in), out) << in.toStdString();
}

TEST(WebUpdateChecksTest, VersionTexts)
{
    // Commas and dots separate the parts alike, so both spellings give the same ms half.
    EXPECT_EQ(ParseVersionText(QStringLiteral("1,2,3,4"))->ms, ParseVersionText(QStringLiteral("1.2.3.4"))->ms);
    // The ls half packs the third part in the upper 16 bits and the fourth in the lower: (3 << 16)
    // | 4 = 196612.
    EXPECT_EQ(ParseVersionText(QStringLiteral("1,2,3,4"))->ls, (3 << 16) | 4);
    // Rejected: three parts, empty text, letters, mixed separators, and 70000, which does not fit
    // in 16 bits.
    for (const char* bad : {"1.2.3", "", "a.b.c.d", "1.2,3.4", "1.2.3.70000"})
        EXPECT_FALSE(ParseVersionText(QString::fromUtf8(bad)).has_value()) << bad;
    EXPECT_TRUE(VersionIsOlder(TFileVersion{}, *ParseVersionText(QStringLiteral("0.0.0.0"))));
    EXPECT_FALSE(
        VersionIsOlder(*ParseVersionText(QStringLiteral("2.0.0.1")), *ParseVersionText(QStringLiteral("2.0.0.1"))));
    EXPECT_TRUE(
        VersionIsOlder(*ParseVersionText(QStringLiteral("2.0.0.1")), *ParseVersionText(QStringLiteral("2.0.0.2"))));
}

TEST(RestartProgramTest, EngineAsksForTheRestartOnlyWhenAComponentWasRenewed)
{
    // appcomps names either the delivered file Novaup or Other, which is not among the files of
    // this update.
    for (const bool renewed : {true, false}) {
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("Novaup"), "new updater");
        f.engine.Settings.URL = f.Source() + QStringLiteral("/Novaup.inf");
        f.WriteControlAt(f.engine.Settings.URL,
                         Control("unconditional=1\r\n" + kDownloadDir,
                                 "[application]\r\nappupdate=1\r\nappname={ProgramLocalAppPath}tools/Novaup/Novaup\r\n"
                                 "appcomps=" +
                                     QByteArray(renewed ? "Novaup" : "Other") +
                                     "\r\n[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                     "/Novaup\r\nchecksum=" + TUpdateFixture::Sha256("new updater").toLatin1() +
                                     "\r\n"));
        int asked = 0;
        // Counts restart requests and always declines, so no restart program is started.
        f.engine.OnAppRestart = [&](bool& allow) {
            ++asked;
            allow = false;
        };
        f.engine.Run();
        EXPECT_EQ(asked, renewed ? 1 : 0);
    }
}

// The restart program gets what it needs to start the renewed updater the way this one runs.
TEST(RestartProgramTest, TheRestartProgramGetsTheUpdatersOptions)
{
    TUpdateFixture f;
    // A stand-in for upd in the updater's folder (in place of the link to the built one) that records its arguments.
    const QString upd = f.Updater() + QStringLiteral("/upd");
    const QString recorded = f.Updater() + QStringLiteral("/upd-arguments");
    // The fixture has already put a file at this path, which has to go before the script is
    // written.
    ASSERT_TRUE(QFile::remove(upd));
    // Writes to a .part file first and renames it, so the polling below never reads half-written
    // arguments.
    ASSERT_TRUE(WriteFileBytes(upd, "#!/bin/sh\necho \"$@\" > \"$0-arguments.part\"\nmv \"$0-arguments.part\" "
                                    "\"$0-arguments\"\n"));
    ASSERT_TRUE(QFile::setPermissions(upd, QFile::permissions(upd) | QFile::ExeOwner));
    f.WriteSource(QStringLiteral("Novaup"), "new updater");
    f.engine.Settings.URL = f.Source() + QStringLiteral("/Novaup.inf");
    // These options must reach the restart program unchanged, after the arguments the engine adds
    // itself.
    f.engine.Settings.RestartOptions = {QStringLiteral("--unattended"), QStringLiteral("--assume-online")};
    f.WriteControlAt(f.engine.Settings.URL,
                     Control("unconditional=1\r\n" + kDownloadDir,
                             "[application]\r\nappupdate=1\r\nappname={ProgramLocalAppPath}tools/Novaup/Novaup\r\n"
                             "appcomps=Novaup\r\n[files]\r\ncount=1\r\n[file1]\r\nurl=" +
                                 f.Source().toUtf8() +
                                 "/Novaup\r\nchecksum=" + TUpdateFixture::Sha256("new updater").toLatin1() + "\r\n"));
    f.engine.OnAppRestart = [](bool& allow) { allow = true; };
    bool closed = false;
    // Run must ask the application to close before the restart program takes over.
    f.engine.OnAppDoClose = [&] { closed = true; };
    f.engine.Run();
    ASSERT_TRUE(closed) << f.All().toStdString();
    // Polls up to 100 × 50 ms = 5 s, since the script runs in its own process.
    for (int i = 0; i < 100 && !QFileInfo::exists(recorded); ++i)
        QThread::msleep(50);
    // Splits the recorded line on single spaces, which is why the count of 6 is exact.
    const QStringList arguments = ReadFileText(recorded).trimmed().split(u' ');
    ASSERT_EQ(arguments.size(), 6) << ReadFileText(recorded).toStdString();
    // Arguments 0 to 2 are this process's id, the path of the renewed updater and the component
    // name; argument 3 is not checked here.
    EXPECT_EQ(arguments[0], QString::number(QCoreApplication::applicationPid()));
    EXPECT_TRUE(arguments[1].endsWith(QStringLiteral("tools/Novaup/Novaup"))) << arguments[1].toStdString();
    EXPECT_EQ(arguments[2], QStringLiteral("Novaup"));
    EXPECT_EQ(arguments.mid(4), QStringList({QStringLiteral("--unattended"), QStringLiteral("--assume-online")}));
}

TEST(WebUpdateFilesTest, AFileThatCannotBePutInPlaceIsRaisedAndChangesNothing)
{
    TUpdateFixture f;
    f.WriteSource(QStringLiteral("pZorvik"), "new");
    // A folder where the file should go: nothing can replace it, whoever runs the test.
    WriteFileBytes(f.Download() + QStringLiteral("/pZorvik/installed"), "installed");
    f.WriteControl(Control("unconditional=1\r\n" + kDownloadDir,
                           "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                               "/pZorvik\r\nchecksum=" + TUpdateFixture::Sha256("new").toLatin1() + "\r\n"));
    // The placement failure surfaces as an EWebUpdateError out of Run.
    EXPECT_THROW(f.engine.Run(), EWebUpdateError);
    // The folder and the file inside it keep their content, and no scratch files remain.
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/pZorvik/installed")), QByteArray("installed"));
    EXPECT_TRUE(QDir(f.Updater() + QStringLiteral("/Temp_Novaup")).isEmpty(QDir::Files | QDir::NoDotAndDotDot));
}

// Control files that break a fixed rule are refused before anything is fetched, removed, copied or started.
TEST(WebUpdateControlTest, ControlFilesBreakingTheRulesAreRefusedBeforeAnythingHappens)
{
    struct TCase
    {
        const char* what;
        QByteArray update;
        // Every SOURCE in rest is replaced by the source folder path before the control file is
        // written.
        QByteArray rest;    // "LISTED" stands for a correct [files] section with a.bin
        const char* reason; // a part of the refusal
    };
    const QByteArray listed =
        "[files]\r\ncount=1\r\n[file1]\r\nurl=SOURCE/a.bin\r\nchecksum=" + TUpdateFixture::Sha256("a").toLatin1() +
        "\r\n";
    // The download and target folders may be neither the application folder, its data folder, nor
    // a path climbing out; the local INF copy may not be the database; restart, runbefore and
    // runafter targets must be files this update delivers under the application; every file needs
    // SHA-256, every archive its entries with paths that stay inside; dates must be dd/mm/yyyy.
    const std::vector<TCase> cases = {
        {"download folder = the application folder", "downloaddir={ProgramLocalAppPath}", listed,
         "папката за изтегляне"},
        {"download folder = .", "downloaddir={ProgramLocalAppPath}.", listed, "папката за изтегляне"},
        {"download folder = data", "downloaddir={ProgramLocalAppPath}data", listed, "папката за изтегляне"},
        {"download folder climbing out", "downloaddir={ProgramLocalAppPath}tools/Novaup/download/../../..", listed,
         "папката за изтегляне"},
        {"target folder elsewhere", "targetdir={ProgramLocalAppPath}data", listed, "папката за изтегляне"},
        {"local copy = the database", "localINFversion={ProgramLocalAppPath}data/ZORVIK_P.FDB", listed,
         "копието на конфигурационния файл"},
        {"restart of /bin/sh", "", "[application]\r\nappupdate=1\r\nappname=/bin/sh\r\n" + listed,
         "програмата за рестартиране"},
        {"restart of a program outside", "",
         "[application]\r\nappupdate=1\r\nappname={ProgramLocalAppPath}../pZorvik\r\n" + listed,
         "програмата за рестартиране"},
        {"runbefore of a program not delivered", "",
         "[action]\r\nrunbefore={ProgramLocalAppPath}tools/Novaup/upd\r\n" + listed, "runbefore"},
        {"runafter of the source's file", "", "[action]\r\nrunafter=SOURCE/a.bin\r\n" + listed, "runafter"},
        {"a listed file without checksum", "", "[files]\r\ncount=1\r\n[file1]\r\nurl=SOURCE/a.bin\r\n", "без SHA-256"},
        {"a listed file with MD5 only", "",
         "[files]\r\ncount=1\r\n[file1]\r\nurl=SOURCE/a.bin\r\nchecksum=" + TUpdateFixture::Md5("a").toLatin1() +
             "\r\n",
         "без SHA-256"},
        {"an archive without its entries", "",
         "[files]\r\ncount=1\r\n[file1]\r\nurl=SOURCE/a.rar\r\ncompressed=1\r\narchivechecksum=" +
             TUpdateFixture::Sha256("a").toLatin1() + "\r\n",
         "не изброява"},
        {"an archive entry leaving its folder", "",
         "[files]\r\ncount=1\r\n[file1]\r\nurl=SOURCE/a.rar\r\ncompressed=1\r\narchivechecksum=" +
             TUpdateFixture::Sha256("a").toLatin1() +
             "\r\nentries=1\r\nentry1=" + TUpdateFixture::Sha256("a").toLatin1() + " ../../pZorvik\r\n",
         "неправилен път"},
        {"a date in another format", "newversion=2.05\r\nnewdate=2024/06/01", listed, "не е във вида дд/мм/гггг"},
        {"an unreadable required date", "newversion=2.05\r\nnewdate=01/06/2024\r\nrequireddate=soon", listed,
         "requireddate"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("a.bin"), "a");
        // A file from an earlier run must survive the refusal, which shows the download folder was
        // not cleaned.
        WriteFileBytes(f.Download() + QStringLiteral("/kept.txt"), "from an earlier run");
        QByteArray rest = c.rest;
        rest.replace("SOURCE", f.Source().toUtf8());
        // Each case is unconditional, so only the broken rule can stop it.
        f.WriteControl(Control("unconditional=1\r\n" + c.update, rest));
        QStringList listedSeen;
        f.engine.OnGetFileList = [&](const QStringList& files, const QString&) { listedSeen = files; };
        f.engine.Run();
        EXPECT_TRUE(f.ReportedStart(QStringLiteral("Refused update control file : "))) << f.All().toStdString();
        // The refusal status must also contain the case's reason text.
        bool named = false;
        for (const QString& s : f.statuses)
            named = named || (s.startsWith(QStringLiteral("Refused")) && s.contains(QString::fromUtf8(c.reason)));
        EXPECT_TRUE(named) << f.All().toStdString();
        // a.bin was never fetched.
        EXPECT_FALSE(f.ReportedStart(QStringLiteral("Download : ") + f.Source() + QStringLiteral("/a.bin")));
        // The run ends at the refusal, never at the normal finish.
        EXPECT_FALSE(f.Reported(QStringLiteral("Finished processing update control file")));
        EXPECT_TRUE(listedSeen.isEmpty()) << "the download folder is not cleaned";
        EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/kept.txt")), QByteArray("from an earlier run"));
    }
}

TEST(WebUpdateControlTest, OnlyAValidSignatureOfTheMakersKeyCarriesAControlFileOut)
{
    struct TCase
    {
        const char* what;
        // Spoils the setup after signing, by changing the key setting, the signature or the signed
        // text.
        std::function<void(TUpdateFixture&)> spoil; // after the control file was written and signed
        bool allowUnsignedFolder;
        bool carriedOut;
    };
    // A public key in PEM form other than the one the fixture signs with.
    const QString other =
        QStringLiteral("-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAd+dsNbU+1sZEMQ35IvlsjFkLZgHo5GpNL0dN6NRYN6M=\n"
                       "-----END PUBLIC KEY-----\n");
    const std::vector<TCase> cases = {
        {"valid", [](TUpdateFixture&) {}, false, true},
        {"the key as one base64 line",
         [](TUpdateFixture& f) {
             QByteArray pem = f.engine.Settings.PublicKey;
             // Strips the PEM armour lines and newlines, leaving the key as a single base64 line,
             // which must still be accepted.
             pem.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "").replace("\n", "");
             f.engine.Settings.PublicKey = pem;
         },
         false, true},
        {"no signature", [](TUpdateFixture& f) { QFile::remove(f.Source() + QStringLiteral("/Zorvik.inf.sig")); },
         false, false},
        {"another key", [&](TUpdateFixture& f) { f.engine.Settings.PublicKey = other.toLatin1(); }, false, false},
        {"no key configured", [](TUpdateFixture& f) { f.engine.Settings.PublicKey.clear(); }, false, false},
        {"one byte changed",
         [](TUpdateFixture& f) {
             QByteArray text = ReadFileBytes(f.Source() + QStringLiteral("/Zorvik.inf"));
             // Changes the first "a.bin" in the signed text to "b.bin" without signing again.
             text[text.indexOf("a.bin")] = 'b';
             WriteFileBytes(f.Source() + QStringLiteral("/Zorvik.inf"), text);
             // b.bin exists, so only the broken signature can keep the file from being fetched.
             f.WriteSource(QStringLiteral("b.bin"), "a");
         },
         false, false},
        {"a bad signature is refused even where unsigned files are allowed",
         [](TUpdateFixture& f) { WriteFileBytes(f.Source() + QStringLiteral("/Zorvik.inf.sig"), QByteArray(64, 'x')); },
         true, false},
        {"unsigned where the administrator allows it",
         [](TUpdateFixture& f) { QFile::remove(f.Source() + QStringLiteral("/Zorvik.inf.sig")); }, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TUpdateFixture f;
        f.WriteSource(QStringLiteral("a.bin"), "a");
        f.WriteControl(Control("unconditional=1", "[files]\r\ncount=1\r\n[file1]\r\nurl=" + f.Source().toUtf8() +
                                                      "/a.bin\r\nchecksum=" + TUpdateFixture::Sha256("a").toLatin1() +
                                                      "\r\n"));
        // Decides whether a control file without any signature may run from this folder source.
        f.engine.Settings.AllowUnsignedFolder = c.allowUnsignedFolder;
        c.spoil(f);
        f.engine.Run();
        // Every case either is reported as a bad signature or carries out the update; the
        // "accepted unsigned" status appears only when an unsigned file ran because it was
        // allowed.
        EXPECT_EQ(f.Reported(QStringLiteral("Invalid signature in update control file")), !c.carriedOut)
            << f.All().toStdString();
        EXPECT_EQ(QFile::exists(f.Download() + QStringLiteral("/a.bin")), c.carriedOut);
        EXPECT_EQ(f.ReportedStart(QStringLiteral("Download : ") + f.Source() + QStringLiteral("/a.bin")), c.carriedOut);
        EXPECT_EQ(f.Reported(QStringLiteral("Unsigned update control file accepted")),
                  c.carriedOut && c.allowUnsignedFolder);
    }
}

// runbefore/runafter start only a file the same signed control file delivered, checked right before it starts.
TEST(WebUpdateControlTest, RunAfterStartsTheDeliveredAndVerifiedFileOnly)
{
    TUpdateFixture f;
    // The script writes its arguments to a file named ran in its own folder; echo adds the newline
    // expected below.
    const QByteArray script = "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\n";
    f.WriteSource(QStringLiteral("hook.sh"), script);
    // runafter names the delivered path under download/tools, where targetsubdir=tools puts
    // hook.sh, and passes "done" as its argument.
    f.WriteControl(Control("unconditional=1",
                           "[action]\r\nrunafter={ProgramLocalAppPath}tools/Novaup/download/tools/hook.sh done\r\n"
                           "[files]\r\ncount=1\r\n[file1]\r\nurl=" +
                               f.Source().toUtf8() + "/hook.sh\r\ntargetsubdir=tools\r\nchecksum=" +
                               TUpdateFixture::Sha256(script).toLatin1() + "\r\n"));
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file"))) << f.All().toStdString();
    const QString ran = f.Download() + QStringLiteral("/tools/ran");
    // Polls up to 5 s, as the started script runs in its own process.
    for (int i = 0; i < 100 && !QFile::exists(ran); ++i)
        QThread::msleep(50);
    EXPECT_EQ(ReadFileBytes(ran), QByteArray("done\n"));

    // An unsigned control file starts nothing, even a file it lists.
    TUpdateFixture u;
    // The same update, but unsigned: the runafter line alone has the whole control file refused.
    u.Unsigned();
    u.WriteSource(QStringLiteral("hook.sh"), script);
    u.WriteControl(
        Control("unconditional=1", "[action]\r\nrunafter={ProgramLocalAppPath}tools/Novaup/download/hook.sh\r\n"
                                   "[files]\r\ncount=1\r\n[file1]\r\nurl=" +
                                       u.Source().toUtf8() +
                                       "/hook.sh\r\nchecksum=" + TUpdateFixture::Sha256(script).toLatin1() + "\r\n"));
    u.engine.Run();
    EXPECT_TRUE(u.ReportedStart(QStringLiteral("Refused update control file : неподписан"))) << u.All().toStdString();
    // Refused before anything was fetched, so even the listed script is missing.
    EXPECT_FALSE(QFile::exists(u.Download() + QStringLiteral("/hook.sh")));
}

// The maker's tool and the engine agree: a release folder with a plain file and an archive, signed by the tool, is
// carried out by the engine with the tool's public key.
TEST(WebUpdateControlTest, AnUpdateMadeByTheMakersToolIsCarriedOut)
{
    TUpdateFixture f;
    QTemporaryDir keys(TestTempRoot() + QStringLiteral("/keys-XXXXXX"));
    // The tool's path is built from the ZORVIK_SOURCE_DIR environment variable.
    const QString tool = qEnvironmentVariable("ZORVIK_SOURCE_DIR") + QStringLiteral("/scripts/make-update.py");
    // Runs the tool with python3, waits up to 60000 ms and returns its exit code and its standard
    // output followed by standard error.
    auto runTool = [&](const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("python3"), QStringList{tool} + args);
        p.waitForFinished(60000);
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    const auto [keyCode, keyLine] = runTool({QStringLiteral("--generate-key"), keys.path()});
    ASSERT_EQ(keyCode, 0) << keyLine.toStdString();
    ASSERT_TRUE(keyLine.startsWith(QStringLiteral("PublicKey=")));
    // mid(10) drops the 10 characters of "PublicKey=", leaving the key value for the engine.
    f.engine.Settings.PublicKey = keyLine.mid(10).trimmed().toLatin1();
    const QByteArray program = "the new program";
    f.WriteSource(QStringLiteral("tools/Schemora.sql"), "ALTER TABLE X ADD Y INTEGER;\n");
    f.WriteSource(QStringLiteral("help.rar"),
                  MakeRar5({{QStringLiteral("help"), "index"}, {QStringLiteral("img/a.png"), "png"}}));
    // Signs the release folder into Zorvik.inf beside it, sets unconditional=1 and lets the tool
    // use the built UnRAR to list the archive.
    const auto [code, output] = runTool({QStringLiteral("--key"), keys.filePath(QStringLiteral("maker-private.pem")),
                                         QStringLiteral("--release"), f.Source(), QStringLiteral("--output"),
                                         f.Source() + QStringLiteral("/Zorvik.inf"), QStringLiteral("--set"),
                                         QStringLiteral("update.unconditional=1"), QStringLiteral("--unrar"),
                                         BuildAppDir() + QStringLiteral("/tools/Novaup/UnRAR")});
    ASSERT_EQ(code, 0) << output.toStdString();
    // Expands {ProgramLocalAppPath} to the fixture root with a trailing '/' and {URL} to the
    // source folder for the tool's control file.
    f.engine.OnConvertPrefix = [&](QString& text) {
        text.replace(QStringLiteral("{ProgramLocalAppPath}"), f.Root() + u'/');
        text.replace(QStringLiteral("{URL}"), f.Source());
    };
    f.engine.Run();
    EXPECT_TRUE(f.Reported(QStringLiteral("Finished processing update control file"))) << f.All().toStdString();
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/tools/Schemora.sql")),
              QByteArray("ALTER TABLE X ADD Y INTEGER;\n"));
    // The archive's entries land at the top of the download folder, with img/a.png keeping its
    // subfolder.
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/help")), QByteArray("index"));
    EXPECT_EQ(ReadFileBytes(f.Download() + QStringLiteral("/img/a.png")), QByteArray("png"));
    // The private key never reaches the control file or anything beside it.
    EXPECT_FALSE(ReadFileBytes(f.Source() + QStringLiteral("/Zorvik.inf")).contains("PRIVATE"));
}
