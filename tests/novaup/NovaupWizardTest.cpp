// The updater's wizard and data module: remembered sources, sizes, the status rules, the cleaning of the download
// folder, a whole run over a folder source (updater phase, then product phase) and the single-instance lock.
#include "NovaupWizard.h"

#include "GuiWait.h"
#include "NovaupDialogs.h"
#include "NovaupSession.h"
#include "Simulator.h"
#include "TestSupport.h"
#include "UpdateFixture.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLocale>
#include <QLockFile>
#include <QProcess>
#include <QUrl>

using namespace testsupport;

namespace {

// An installation with the updater's folder and its Novaup.ini, and a folder source.
struct TInstallation
{
    // Builds the layout in the constructor body, after the QTemporaryDir member exists: the
    // application folder, the updater folder at app/tools/Novaup, and a separate folder that
    // serves as the update source. Both folders are created up front, so later writes into them
    // need no mkpath of their own.
    TInstallation()
    {
        app = dir.path() + QStringLiteral("/app");
        updater = app + QStringLiteral("/tools/Novaup");
        source = dir.path() + QStringLiteral("/source");
        QDir().mkpath(updater);
        QDir().mkpath(source);
        // Links the built UnRAR and upd programs into the updater folder rather than copying them.
        // The wizard under test then finds them next to Novaup.ini, as it would in a real
        // installation.
        for (const char* program : {"UnRAR", "upd"})
            QFile::link(BuildAppDir() + QStringLiteral("/tools/Novaup/") + QString::fromLatin1(program),
                        updater + u'/' + QString::fromLatin1(program));
        // The [Novaup] section points a file-type source at the source folder and carries the
        // maker's public key. The [Program] section names the product Zorvik-P with the required
        // file pZorvik. Tests that need another setup either rewrite this file or patch one line
        // of it.
        WriteFileBytes(updater + QStringLiteral("/Novaup.ini"),
                       "[Novaup]\r\nNovaupUpdateType=file\r\nNovaupUpdateControlFileLocationUNC=" + source.toUtf8() +
                           "\r\nProgramName=Novaup\r\n" + KeyLine() +
                           "[Program]\r\nProgramName=Zorvik-P\r\nProgramRequiredFilename=pZorvik\r\n");
        // The installed copy of the product. The whole-run and closing-page tests compare it
        // afterwards to show that a run downloads files but never replaces this one.
        WriteFileBytes(app + QStringLiteral("/pZorvik"), "installed program");
    }
    // The test maker's key as Novaup.ini carries it: one line, the base64 of its DER form.
    static QByteArray KeyLine()
    {
        // PublicPem yields the armored PEM text. The two replace calls remove the armor lines, and
        // the last one removes every newline, so only the base64 body remains on a single ini
        // line.
        QByteArray pem = TTestMakerKey::Get().PublicPem();
        pem.replace("-----BEGIN PUBLIC KEY-----", "").replace("-----END PUBLIC KEY-----", "").replace("\n", "");
        return "PublicKey=" + pem + "\r\n";
    }
    // A control file at a source, signed with the test maker's key.
    static void Publish(const QString& path, const QByteArray& text)
    {
        // The file is written first and signed afterwards, so the signature covers the final
        // bytes. Any later change to the file would leave its signature stale.
        WriteFileBytes(path, text);
        TTestMakerKey::Get().SignFile(path);
    }
    // Declared before the path members, so it is constructed first. The constructor body can
    // therefore call dir.path() safely. The folder and everything below it are removed when the
    // installation goes out of scope.
    QTemporaryDir dir{TestTempRoot() + QStringLiteral("/wizard-XXXXXX")};
    QString app, updater, source;
};

// Lists every file under a folder, at any depth, as a path relative to that folder with '/'
// separators. Empty folders do not appear.
QStringList FilesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    // Sorting makes the result independent of directory iteration order, so it can be compared
    // with a literal QStringList.
    names.sort();
    return names;
}

} // namespace

TEST(NovaupSessionTest, RememberedListsKeepThreeDistinctEntries)
{
    // The expected result drops the repeated "a" and the blank entry between the bars, and it
    // keeps at most three entries in order of first appearance.
    EXPECT_EQ(TNovaupSession::ReadList(QStringLiteral(" a | b |a| | c ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" c ")}));
    // An empty setting yields an empty list, not a list holding one empty entry.
    EXPECT_EQ(TNovaupSession::ReadList(QString()), QStringList());
    QStringList list{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Remember puts the new entry first and keeps only three. From {a,b,c}, adding d gives
    // {d,a,b}, and c falls off the end.
    TNovaupSession::Remember(list, QStringLiteral("d"));
    EXPECT_EQ(list, (QStringList{QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("b")}));
    // An entry that is already present moves to the front instead of being added twice. From
    // {d,a,b}, remembering b gives {b,d,a}.
    TNovaupSession::Remember(list, QStringLiteral("b"));
    EXPECT_EQ(list, (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("a")}));
    // An empty entry is not remembered; the test checks only that the list stays at three.
    TNovaupSession::Remember(list, QString());
    EXPECT_EQ(list.size(), 3);
}

TEST(NovaupSessionTest, SizeTexts)
{
    // The decimal separator comes from the system locale, so each expectation is built with it and
    // the test holds under any locale.
    const QString point = QLocale::system().decimalPoint();
    // 1023 is below 1024, so the size is shown as a whole number of bytes.
    EXPECT_EQ(TNovaupSession::SizeText(1023), QStringLiteral("1023 байта"));
    // 1536 / 1024 = 1.5, which is printed with two decimals in the kilobyte unit.
    EXPECT_EQ(TNovaupSession::SizeText(1536), QStringLiteral("1") + point + QStringLiteral("50 Кбайта"));
    EXPECT_EQ(TNovaupSession::SizeText(1048576), QStringLiteral("1") + point + QStringLiteral("00 Мбайта"));
    // 3 << 30 is 3 × 1024³, so the size is exactly 3 in the gigabyte unit.
    EXPECT_EQ(TNovaupSession::SizeText(qint64(3) << 30), QStringLiteral("3") + point + QStringLiteral("00 Гбайта"));
}

TEST(NovaupSessionTest, TheLowestStatusOfARunStandsAndAMissingFileCountsOnce)
{
    TInstallation inst;
    TNovaupSession session(inst.updater);
    // Loads the product phase (false) before feeding status lines, as a run would.
    session.LoadPhase(false);
    QStringList log;
    session.onLogLine = [&](const QString& line) { log.append(line); };
    struct TStep
    {
        const char* status;
        int errorCode;
        int expected;
    };
    // Each step gives a status line, its error code and the status expected afterwards. The status
    // only ever drops: 10, 7, 7, 4, 3, 3. The final "Finished" line does not raise it back.
    const std::vector<TStep> steps = {
        {"Update control file found", 0, 10},
        {"File not found : /src/a.bin", 0, 7},
        {"File not found : /src/a.bin", 0, 7},
        {"Http status : 500 https://host/b.bin", 500, 4},
        {"Checksum mismatch for downloaded file \"x.\"", 0, 3},
        {"Finished processing update control file", 0, 3},
    };
    // The << step.status on the expectation names the failing line in the test output.
    for (const TStep& step : steps) {
        session.HandleStatus(QString::fromUtf8(step.status), step.errorCode);
        EXPECT_EQ(session.status, step.expected) << step.status;
    }
    // The same missing file was reported twice, but the translated log line appears only once.
    EXPECT_EQ(log.count(QStringLiteral("Липсва файл в източника за обновяване:\r\n/src/a.bin")), 1);
    EXPECT_EQ(TNovaupSession::StatusColor(7), QColor(Qt::red));
    EXPECT_EQ(TNovaupSession::StatusColor(1), QColor(0, 128, 128));

    TNovaupSession network(inst.updater);
    // A missing file on a UNC path (\\server\share) gives 8, not the 7 of a local path.
    network.HandleStatus(QStringLiteral("File not found : \\\\server\\share\\x"), 0);
    EXPECT_EQ(network.status, 8);
    TNovaupSession tooOld(inst.updater);
    QStringList oldLog;
    tooOld.onLogLine = [&](const QString& line) { oldLog.append(line); };
    // The too-old line carries '<'-separated fields: the current version, the needed version, the
    // target version and a URL for an older package. It maps to status 2 and produces two log
    // lines, checked below.
    tooOld.HandleStatus(QStringLiteral("Current version too old: 2.01 (a)<2.03 (b)<2.05 (c)<https://old"), 0);
    EXPECT_EQ(tooOld.status, 2);
    EXPECT_TRUE(
        oldLog.value(0).contains(QStringLiteral("до версия 2.05 (c) е необходимо да имате поне версия 2.03 (b)")));
    // The second log line offers the older package from the URL in the last field, after a CRLF.
    EXPECT_EQ(oldLog.value(1), QStringLiteral("Опитайте да изтеглите и да се обновите със следния по-стар пакет за "
                                              "обновяване:\r\nhttps://old"));
}

TEST(NovaupWizardTest, FolderTextRenamesTheFirstChoice)
{
    TInstallation inst;
    // The wizard is built without showing it; the combo boxes are found by object name.
    TNovaupWizard wizard(inst.updater, false);
    auto* kind = wizard.findChild<QComboBox*>(QStringLiteral("sourceKind"));
    auto* address = wizard.findChild<QComboBox*>(QStringLiteral("addressBox"));
    // The label of choice 0 follows the folder text. Drive e: maps to the CD label, while c: and a
    // POSIX path map to the folder label. A \\server\share path maps to the network label.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"e:\\novaup", "От CD"},
        {"c:\\novaup", "От папка"},
        {"\\\\server\\share", "От мрежа"},
        {"/media/usb/Novaup", "От папка"},
    };
    for (const auto& [text, first] : cases) {
        wizard.FolderTextChanged(QString::fromUtf8(text));
        EXPECT_EQ(kind->itemText(0), QString::fromUtf8(first)) << text;
        // Any folder text keeps choice 0 selected; only the label changes.
        EXPECT_EQ(kind->currentIndex(), 0);
    }
    wizard.FolderTextChanged(QStringLiteral("HTTP://updates.example/novaup"));
    EXPECT_EQ(kind->currentIndex(), 1);
    EXPECT_EQ(address->currentText(), QStringLiteral("HTTP://updates.example/novaup"));
}

TEST(NovaupWizardTest, UpdaterPhaseThenProductPhaseFromAFolder)
{
    TInstallation inst;
    // The updater is current: its control file names the same date as its installed copy.
    TInstallation::Publish(inst.source + QStringLiteral("/Novaup.inf"),
                           "[update]\r\nnewdate=01/06/2024\r\nlocalINFversion={ProgramLocalAppPath}Novaup.inf\r\n");
    // The installed Novaup.inf carries the same newdate as the published one, so the updater phase
    // finds nothing newer and the run goes on to the product phase.
    WriteFileBytes(inst.updater + QStringLiteral("/Novaup.inf"), "[update]\r\nnewdate=01/06/2024\r\n");
    // The product has a new version with one file; the download folder holds a leftover of an older run.
    WriteFileBytes(inst.source + QStringLiteral("/pZorvik"), "new program");
    // The product control file lists one file and its SHA-256. Its localINFversion and downloaddir
    // both point below tools/Novaup/download, so the expected listing below includes a copy of
    // Zorvik-P.inf there.
    TInstallation::Publish(
        inst.source + QStringLiteral("/Zorvik-P.inf"),
        "[update]\r\nnewversion=2.05\r\nnewdate=01/06/2024\r\n"
        "localINFversion={ProgramLocalAppPath}\\tools\\Novaup\\download\\tools\\Novaup\\Zorvik-P.inf\r\n"
        "downloaddir={ProgramLocalAppPath}\\tools\\Novaup\\download\r\n"
        "[files]\r\ncount=1\r\n[file1]\r\nurl={NovaupUpdateControlFileLocation}/pZorvik\r\nchecksum=" +
            QCryptographicHash::hash("new program", QCryptographicHash::Sha256).toHex() + "\r\n");
    const QString download = inst.updater + QStringLiteral("/download");
    // A file no control file lists, left in a subfolder, must be deleted by the run.
    WriteFileBytes(download + QStringLiteral("/old/leftover.dll"), "old");

    TNovaupWizard wizard(inst.updater, false);
    // Prepare must succeed before the pages are driven; it reads Novaup.ini and the remembered
    // settings.
    ASSERT_TRUE(wizard.Prepare());
    wizard.show();
    wizard.PressNext(); // welcome → source
    ASSERT_EQ(wizard.Page(), TNovaupWizard::pgSource);
    // The remembered source is the folder from Novaup.ini, so no address needs to be typed before
    // pressing Next.
    wizard.PressNext(); // the remembered folder: both phases run
    // The run is asynchronous. The loop processes events until the closing page appears, or fails
    // after 60 s.
    ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.Page() == TNovaupWizard::pgClosing; }, 60000));
    // Status 9 is the outcome for a completed product download. The log is printed on failure to
    // show which step lowered it.
    EXPECT_EQ(wizard.Session().status, 9) << ReadFileText(wizard.Session().LogPath()).toStdString();
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("closingText"))->text(), TNovaupSession::StatusText(9));
    // The leftover is gone, and only the downloaded file and the kept control file remain.
    EXPECT_EQ(FilesBelow(download),
              (QStringList{QStringLiteral("pZorvik"), QStringLiteral("tools/Novaup/Zorvik-P.inf")}));
    EXPECT_EQ(ReadFileBytes(download + QStringLiteral("/pZorvik")), QByteArray("new program"));
    // The installed copy is untouched; the run only fills the download folder.
    EXPECT_EQ(ReadFileBytes(inst.app + QStringLiteral("/pZorvik")), QByteArray("installed program"));
    const QString log = ReadFileText(wizard.Session().LogPath());
    EXPECT_TRUE(log.contains(QStringLiteral("Начало на лог ---")));
    EXPECT_TRUE(log.contains(QStringLiteral("Изтрит ненужен файл ") + download + QStringLiteral("/old/leftover.dll.")));

    // The answer is queued before pressing the final button, because that press asks a question
    // and would otherwise wait for input. Answering Yes leads to the settings being saved, which
    // is checked below.
    TNovaupDialogs::QueueAnswer(QMessageBox::Yes);
    wizard.PressNext(); // "Край": settings saved
    EXPECT_TRUE(ReadFileText(inst.updater + QStringLiteral("/Novaup.ini"))
                    .contains(QStringLiteral("NovaupUpdateControlFileLocationUNC=") + inst.source));
    EXPECT_TRUE(ReadFileText(wizard.Session().LogPath()).contains(QStringLiteral("Край на лог ---")));
}

TEST(NovaupWizardTest, AMissingSourceEndsOnTheClosingPageWithItsText)
{
    TInstallation inst;
    // unconditional=1 makes the file list run whatever the dates say. The listed url names a file
    // that does not exist at the source.
    TInstallation::Publish(
        inst.source + QStringLiteral("/Novaup.inf"),
        "[update]\r\nunconditional=1\r\ndownloaddir={ProgramLocalAppPath}download\r\n"
        "[files]\r\ncount=1\r\n[file1]\r\nurl={NovaupUpdateControlFileLocation}/missing\r\nchecksum=" +
            QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex() + "\r\n");
    TNovaupWizard wizard(inst.updater, false);
    ASSERT_TRUE(wizard.Prepare());
    // Two presses go from the welcome page to the source page and then start the run from the
    // remembered folder.
    wizard.PressNext();
    wizard.PressNext();
    ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.Page() == TNovaupWizard::pgClosing; }, 60000));
    // A missing file at a folder source ends with status 7, as in the status-rules test, and the
    // closing page shows that status's text.
    EXPECT_EQ(wizard.Session().status, 7);
    EXPECT_EQ(wizard.findChild<QLabel*>(QStringLiteral("closingText"))->text(), TNovaupSession::StatusText(7));
}

// The executable: a missing settings file and a second instance, each with its exit code.
TEST(NovaupProgramTest, MissingSettingsAndSecondInstance)
{
    // Runs the real executable as a separate process, copied into a tools/Novaup folder that has
    // no Novaup.ini.
    QTemporaryDir dir(TestTempRoot() + QStringLiteral("/program-XXXXXX"));
    const QString folder = dir.path() + QStringLiteral("/tools/Novaup");
    QDir().mkpath(folder);
    ASSERT_TRUE(
        QFile::copy(BuildAppDir() + QStringLiteral("/tools/Novaup/Novaup"), folder + QStringLiteral("/Novaup")));
    // Each call starts a fresh unattended process and returns its exit code. It waits up to 60 s,
    // and a timeout is counted as a failure.
    auto run = [&] {
        QProcess p;
        p.start(folder + QStringLiteral("/Novaup"), {QStringLiteral("--unattended")});
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitCode();
    };
    // With no settings file the program exits with 1. It still starts its log first, which is
    // checked on the next line.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(ReadFileText(folder + QStringLiteral("/Novaup.log")).contains(QStringLiteral("Начало на лог")));
    // The test holds the lock itself, with tryLock(0) not waiting. The next run therefore sees
    // another instance and exits with 2; the lock is released when running is destroyed.
    QLockFile running(folder + QStringLiteral("/Novaup.lock"));
    ASSERT_TRUE(running.tryLock(0));
    EXPECT_EQ(run(), 2);
}

TEST(NovaupSessionTest, ProductPhaseCleansTheDownloadFolderOfUnlistedFiles)
{
    TInstallation inst;
    const QString download = inst.updater + QStringLiteral("/download");
    // Four files, one of which sits in a subfolder (old) that will end up empty.
    for (const char* name : {"pZorvik", "tools/Schemora.sql", "old/leftover.dll", "Readme.txt"})
        WriteFileBytes(download + u'/' + QString::fromLatin1(name), "x");
    TNovaupSession session(inst.updater);
    session.LoadPhase(false);
    TWebUpdate engine;
    session.Attach(engine);
    QStringList log;
    session.onLogLine = [&](const QString& line) { log.append(line); };
    // The list is matched against the folder with the prefix and letter case ignored.
    // "{URL}/pZorvik.rar" keeps pZorvik, and "{url}/TOOLS/schemora.sql" keeps tools/Schemora.sql.
    // Readme.txt and old/leftover.dll are deleted.
    session.HandleFileList({QStringLiteral("{URL}/pZorvik.rar"), QStringLiteral("{url}/TOOLS/schemora.sql")}, download);
    EXPECT_EQ(FilesBelow(download), (QStringList{QStringLiteral("pZorvik"), QStringLiteral("tools/Schemora.sql")}));
    // Once its only file is deleted, the old folder is removed too and logged.
    EXPECT_TRUE(log.contains(QStringLiteral("Изтрита празна папка %1.").arg(download + QStringLiteral("/old"))));
    // fileCount is the number of entries in the list passed in, two here.
    EXPECT_EQ(session.fileCount, 2);

    // The updater's own phase leaves the folder alone; so does a folder outside the installation.
    WriteFileBytes(download + QStringLiteral("/Readme.txt"), "x");
    // Switching to the updater's own phase and passing an empty list must not delete anything. The
    // re-created Readme.txt survives.
    session.LoadPhase(true);
    session.HandleFileList({}, download);
    EXPECT_TRUE(QFile::exists(download + QStringLiteral("/Readme.txt")));
}

// The application installs whatever the download folder holds after the updater ended, so a product phase that
// did not finish must leave none; a finished one, or the updater's own phase, leaves it alone.
TEST(NovaupSessionTest, AFailedProductPhaseLeavesNoDownloadFolder)
{
    struct TCase
    {
        bool updaterPhase;
        int status;
        const char* folder; // the control file's download folder, below the application folder
        bool kept;
    };
    // Only status 9 or 1 in the product phase keeps the folder; 4, 7 and 0 remove it. The updater
    // phase keeps it even at 4. With folder "", cleanPath yields the application folder itself,
    // and "tools" is an ancestor of the updater; both are kept.
    const std::vector<TCase> cases = {
        {false, 9, "tools/Novaup/download", true},
        {false, 1, "tools/Novaup/download", true},
        {false, 4, "tools/Novaup/download", false},
        {false, 7, "tools/Novaup/download", false},
        {false, 0, "tools/Novaup/download", false},
        {true, 4, "tools/Novaup/download", true},
        {false, 4, "", true}, // the installation itself is never removed
        {false, 4, "tools", true},
    };
    for (const TCase& c : cases) {
        // A fresh installation per case, so one case's deletion cannot affect the next.
        TInstallation inst;
        const QString download = QDir::cleanPath(inst.app + u'/' + QString::fromLatin1(c.folder));
        WriteFileBytes(download + QStringLiteral("/tools/Schemora.sql"), "x");
        TNovaupSession session(inst.updater);
        session.LoadPhase(c.updaterPhase);
        TWebUpdate engine;
        session.Attach(engine);
        // The order follows a run: the file list first, then the final status, then the discard
        // that decides from both.
        session.HandleFileList({QStringLiteral("{URL}/tools/Schemora.sql")}, download);
        session.SetStatus(c.status);
        session.DiscardFailedDownload();
        // The message names the case, since the loop hides which row failed.
        EXPECT_EQ(QFileInfo::exists(download + QStringLiteral("/tools/Schemora.sql")), c.kept)
            << "updater phase " << c.updaterPhase << ", status " << c.status << ", folder " << c.folder;
    }
}

TEST(NovaupWizardTest, AStartAfterItsOwnUpdateGoesStraightToTheProduct)
{
    TInstallation inst;
    // Only the product's control file is published; the source has no Novaup.inf. The old date
    // means the product is current.
    TInstallation::Publish(inst.source + QStringLiteral("/Zorvik-P.inf"), "[update]\r\ndate=01/01/1970\r\n");
    // Clears the dialog record so that the first entry checked below comes from this wizard's
    // Prepare.
    TNovaupDialogs::Shown().clear();
    // The true argument marks a start after the updater's own update. Prepare then shows the
    // welcome-to-the-new-version message first.
    TNovaupWizard wizard(inst.updater, true);
    ASSERT_TRUE(wizard.Prepare());
    EXPECT_TRUE(TNovaupDialogs::Shown().value(0).startsWith(QStringLiteral("Добре дошли в новата версия")));
    wizard.PressNext();
    wizard.PressNext();
    ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.Page() == TNovaupWizard::pgClosing; }, 60000));
    // The updater phase is skipped entirely. The session stays in the product phase, and the log
    // never mentions Novaup.inf.
    EXPECT_FALSE(wizard.Session().updaterPhase);
    // Status 1 is what this run reaches with a current product.
    EXPECT_EQ(wizard.Session().status, 1);
    EXPECT_FALSE(ReadFileText(wizard.Session().LogPath()).contains(QStringLiteral("Novaup.inf")));
}

// The updater renews one of its own components: the restart program waits for the updater (the real program, run
// unattended) to end, puts the component in place and starts the updater again with "SkipNovaupQuery" and the
// options of the run.
TEST(NovaupProgramTest, RenewedComponentRestartsTheUpdater)
{
    TInstallation inst;
    // The real updater runs from elsewhere for this installation (as the application starts it, with
    // ZORVIK_APP_DIR); the program at tools/Novaup/Novaup only records how the restart program started it.
    const QString real = inst.dir.path() + QStringLiteral("/bin/Novaup");
    QDir().mkpath(inst.dir.path() + QStringLiteral("/bin"));
    ASSERT_TRUE(QFile::copy(BuildAppDir() + QStringLiteral("/tools/Novaup/Novaup"), real));
    const QString marker = inst.updater + QStringLiteral("/restarted");
    const QString restarted = inst.updater + QStringLiteral("/Novaup");
    // A shell script takes the updater's place. It writes the arguments it receives to the marker
    // file, so the test can see how it was restarted.
    WriteFileBytes(restarted, "#!/bin/sh\necho \"$@\" > \"" + marker.toUtf8() + "\"\n");
    // Without the owner-execute bit the restart program could not start the script.
    QFile(restarted).setPermissions(QFile::permissions(restarted) | QFileDevice::ExeOwner);
    WriteFileBytes(inst.source + QStringLiteral("/Novaup.dat"), "renewed component");
    // The control file asks for an application update of the updater itself. appname is the
    // script's path, and Novaup.dat is the component to replace. unconditional=1 forces the
    // download.
    TInstallation::Publish(
        inst.source + QStringLiteral("/Novaup.inf"),
        "[update]\r\nunconditional=1\r\ndownloaddir={ProgramLocalAppPath}download\r\n"
        "[application]\r\nappupdate=1\r\nappname={ProgramLocalAppPath}Novaup\r\nappcomps=Novaup.dat\r\n"
        "[files]\r\ncount=1\r\n[file1]\r\nurl={NovaupUpdateControlFileLocation}/Novaup.dat\r\nchecksum=" +
            QCryptographicHash::hash("renewed component", QCryptographicHash::Sha256).toHex() + "\r\n");
    QProcess novaup;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVIK_APP_DIR"), inst.app);
    novaup.setProcessEnvironment(env);
    novaup.start(real, {QStringLiteral("--unattended")});
    // The updater must end on its own. The restart program waits for that before placing the
    // component and starting the script.
    ASSERT_TRUE(novaup.waitForFinished(60000));
    EXPECT_EQ(novaup.exitCode(), 0);
    // The shell creates the file before it writes the line: wait for the whole line.
    ASSERT_TRUE(ProcessEventsUntil([&] { return ReadFileBytes(marker).endsWith('\n'); }, 30000))
        << ReadFileText(inst.updater + QStringLiteral("/Novaup.log")).toStdString();
    // Started the way this one ran: unattended.
    EXPECT_EQ(ReadFileBytes(marker), QByteArray("SkipNovaupQuery --unattended\n"));
    // The component sits in the updater folder with the downloaded content.
    EXPECT_EQ(ReadFileBytes(inst.updater + QStringLiteral("/Novaup.dat")), QByteArray("renewed component"));
    const QString log = ReadFileText(inst.updater + QStringLiteral("/Novaup.log"));
    EXPECT_TRUE(log.contains(QStringLiteral("AppRestart requested")));
    EXPECT_FALSE(log.contains(QStringLiteral("Край на обновяването на"))); // ended at once: no product phase
}

// The maker's update host over HTTPS, as Novaup.ini configures it: host, private CA, the {URL} prefix.
TEST(NovaupWizardTest, BothPhasesFromTheUpdateHost)
{
    QTemporaryDir served(TestTempRoot() + QStringLiteral("/served-XXXXXX"));
    // A local HTTPS server serves the given folder; its CA file is written into Novaup.ini below.
    TSimulator sim({QStringLiteral("--update-dir"), served.path()});
    ASSERT_TRUE(sim.Start()) << sim.Error().toStdString();
    // Forces the connection check to succeed; the check is reset at the end of the test.
    NovaupForceConnection(true);
    TInstallation inst;
    const QString host = QUrl(sim.Base()).authority();
    // Replaces the folder source with an http source. The updater gets the server's host:port as
    // updateHost and the server's CA as caFile.
    WriteFileBytes(inst.updater + QStringLiteral("/Novaup.ini"),
                   "[Novaup]\r\nNovaupUpdateType=http\r\nProgramName=Novaup\r\n" + TInstallation::KeyLine() +
                       "[Program]\r\nProgramName=Zorvik-P\r\nProgramRequiredFilename=pZorvik\r\n"
                       "[endpoints]\r\nupdateHost=" +
                       host.toUtf8() + "\r\n[tls]\r\ncaFile=" + sim.CaFile().toUtf8() + "\r\n");
    TInstallation::Publish(served.path() + QStringLiteral("/novaup/Novaup.inf"), "[update]\r\ndate=01/01/1970\r\n");
    // The product file is served from novaup/Zorvik-P/pZorvik while the control file says
    // {URL}/pZorvik. The download checked below shows that {URL} resolves to the product's own
    // folder on the host.
    WriteFileBytes(served.path() + QStringLiteral("/novaup/Zorvik-P/pZorvik"), "program from the host");
    TInstallation::Publish(
        served.path() + QStringLiteral("/novaup/Zorvik-P.inf"),
        "[update]\r\nunconditional=1\r\ndownloaddir={ProgramLocalAppPath}\\tools\\Novaup\\download\r\n"
        "[files]\r\ncount=1\r\n[file1]\r\nurl={URL}/pZorvik\r\nchecksum=" +
            QCryptographicHash::hash("program from the host", QCryptographicHash::Sha256).toHex() + "\r\n");
    TNovaupWizard wizard(inst.updater, false);
    ASSERT_TRUE(wizard.Prepare());
    EXPECT_EQ(wizard.Session().addresses, QStringList{QStringLiteral("https://") + host + QStringLiteral("/novaup")});
    wizard.PressNext();
    wizard.PressNext();
    ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.Page() == TNovaupWizard::pgClosing; }, 60000));
    EXPECT_EQ(wizard.Session().status, 9) << ReadFileText(wizard.Session().LogPath()).toStdString();
    // The file landed in the download folder named by downloaddir.
    EXPECT_EQ(ReadFileBytes(inst.updater + QStringLiteral("/download/pZorvik")), QByteArray("program from the host"));
    NovaupForceConnection(std::nullopt);
}

// What the closing page says when a control file was refused, and when an administrator's folder served an unsigned
// one; the log says the same.
TEST(NovaupWizardTest, ClosingPageNamesARefusalAndWarnsOfAnUnsignedFolder)
{
    struct TCase
    {
        const char* what;
        bool sign;
        bool allowUnsigned;
        QByteArray product;
        int status;
        const char* refusal; // a part of the red line, or "" for none
        bool warning;
    };
    // An unsigned product file is refused with status 3 and a red line. A signed one whose
    // downloaddir is the whole installation is refused the same way. An unsigned one allowed by
    // AllowUnsignedFolder=1 completes with status 9 and shows the unsigned warning instead.
    const std::vector<TCase> cases = {
        {"unsigned", false, false, "[update]\r\nunconditional=1\r\n", 3, "не е подписан от производителя", false},
        {"download folder of the whole installation", true, false,
         "[update]\r\nunconditional=1\r\ndownloaddir={ProgramLocalAppPath}\r\n", 3, "папката за изтегляне", false},
        {"unsigned but allowed", false, true, "[update]\r\nunconditional=1\r\n", 9, "", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TInstallation inst;
        // Inserts AllowUnsignedFolder=1 into the [Novaup] section by anchoring on its ProgramName
        // line. The [Program] section's ProgramName has a different value, so it is not matched.
        if (c.allowUnsigned) {
            QByteArray ini = ReadFileBytes(inst.updater + QStringLiteral("/Novaup.ini"));
            ini.replace("ProgramName=Novaup\r\n", "ProgramName=Novaup\r\nAllowUnsignedFolder=1\r\n");
            WriteFileBytes(inst.updater + QStringLiteral("/Novaup.ini"), ini);
        }
        // The updater's own file is signed and old-dated, so every case reaches the product phase.
        TInstallation::Publish(inst.source + QStringLiteral("/Novaup.inf"), "[update]\r\ndate=01/01/1970\r\n");
        WriteFileBytes(inst.source + QStringLiteral("/Zorvik-P.inf"), c.product);
        if (c.sign)
            TTestMakerKey::Get().SignFile(inst.source + QStringLiteral("/Zorvik-P.inf"));
        const QByteArray before = ReadFileBytes(inst.app + QStringLiteral("/pZorvik"));
        TNovaupWizard wizard(inst.updater, false);
        ASSERT_TRUE(wizard.Prepare());
        // The wizard is shown so that isVisible on its labels reflects what a user would see.
        wizard.show();
        wizard.PressNext();
        wizard.PressNext();
        ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.Page() == TNovaupWizard::pgClosing; }, 60000));
        const QString log = ReadFileText(wizard.Session().LogPath());
        EXPECT_EQ(wizard.Session().status, c.status) << log.toStdString();
        auto* refusal = wizard.findChild<QLabel*>(QStringLiteral("refusalText"));
        auto* warning = wizard.findChild<QLabel*>(QStringLiteral("unsignedWarning"));
        // Cases without a refusal expect the refusal label to be hidden.
        EXPECT_EQ(refusal->isVisible(), *c.refusal != 0);
        EXPECT_TRUE(refusal->text().contains(QString::fromUtf8(c.refusal))) << refusal->text().toStdString();
        // The red line must appear in the log word for word.
        if (*c.refusal)
            EXPECT_TRUE(log.contains(refusal->text())) << log.toStdString();
        EXPECT_EQ(warning->isVisible(), c.warning);
        // The warning label is red whether or not it is shown.
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(Qt::red));
        EXPECT_EQ(log.contains(QStringLiteral("ВНИМАНИЕ: ") + TNovaupSession::UnsignedWarning()), c.warning);
        EXPECT_EQ(ReadFileBytes(inst.app + QStringLiteral("/pZorvik")), before);
        // No case leaves a download folder: refusals and the listless allowed run alike.
        EXPECT_FALSE(QFileInfo::exists(inst.updater + QStringLiteral("/download")));
    }
}
