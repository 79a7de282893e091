/*
 * Covers the INI layer and the settings built on it. TIniFile matches section and key names
 * without regard to case, keeps comments, unknown lines and a leading byte-order mark when
 * UpdateFile writes the file back, and answers defaults for a missing file. On top of it,
 * DetermineTraceFlag reads or creates the settings file, and CheckTracking fixes the trace flag
 * for the process. The key helpers work only on an existing file, and AppendToLog appends raw
 * UTF-8, creating folders on the way.
 */
#include "common/Settings.h"

#include "TestSupport.h"
#include "common/Errors.h"
#include "common/IniFile.h"
#include "common/LogWriter.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Truncates, writes, and closes the file when it goes out of scope; a failed open ends only this
// helper.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(IniFile, NamesCompareWithoutCaseAndForeignLinesSurviveAWrite)
{
    const testsupport::ScopedAppDir app;
    const QString path = app.File(QStringLiteral("x.ini"));
    WriteAll(path, "; comment\r\n[Debug]\r\nTrace = 5\r\nthis line is garbage\r\n[Other]\r\nname=Иван\r\n");

    TIniFile ini(path);
    EXPECT_TRUE(ini.Existed());
    // Section and key match in any case, and the blanks around = in Trace = 5 are dropped.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("DEBUG"), QStringLiteral("trace"), 0), 5);
    EXPECT_EQ(ini.ReadString(QStringLiteral("other"), QStringLiteral("NAME")), QStringLiteral("Иван"));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("oThEr")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("other"), QStringLiteral("missing")));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("other"), QStringLiteral("name"), 7), 7); // not a number

    ini.WriteInteger(QStringLiteral("debug"), QStringLiteral("TRACE"), 0);
    ini.WriteString(QStringLiteral("other"), QStringLiteral("new"), QStringLiteral("v"));
    // A section that does not exist yet is added to the file.
    ini.WriteString(QStringLiteral("fresh"), QStringLiteral("k"), QStringLiteral("1"));
    ini.UpdateFile();

    const QString written = QString::fromUtf8(testsupport::ReadFileBytes(path));
    EXPECT_TRUE(written.contains(QStringLiteral("; comment\r\n")));
    EXPECT_TRUE(written.contains(QStringLiteral("this line is garbage\r\n")));
    // race matches both Trace and TRACE, so a count of one shows the old key line was rewritten in
    // place.
    EXPECT_EQ(written.count(QStringLiteral("race")), 1) << written.toStdString(); // replaced, not added twice
    const TIniFile again(path);
    EXPECT_EQ(again.ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 9), 0);
    EXPECT_EQ(again.ReadString(QStringLiteral("Other"), QStringLiteral("new")), QStringLiteral("v"));
    EXPECT_EQ(again.ReadString(QStringLiteral("other"), QStringLiteral("name")), QStringLiteral("Иван"));
    EXPECT_EQ(again.ReadString(QStringLiteral("FRESH"), QStringLiteral("k")), QStringLiteral("1"));
    // Sections keep their file order and the case they were first written with.
    EXPECT_EQ(again.ReadSections(),
              (QStringList{QStringLiteral("Debug"), QStringLiteral("Other"), QStringLiteral("fresh")}));
}

// A byte-order mark is read once and written back; further marks are part of the first line. Whatever the file
// starts with, a value written reads back, and a second round keeps the file's beginning as it was.
TEST(IniFile, ByteOrderMarksAreKeptAndAWrittenValueReadsBack)
{
    const QByteArray mark("\xEF\xBB\xBF");
    for (const int marks : {0, 1, 3}) {
        SCOPED_TRACE(marks);
        const testsupport::ScopedAppDir app;
        const QString path = app.File(QStringLiteral("x.ini"));
        // Zero, one or three marks before the first section.
        const QByteArray start = mark.repeated(marks);
        WriteAll(path, start + "[debug]\r\ntrace=5\r\n");

        TIniFile ini(path);
        ini.WriteInteger(QStringLiteral("debug"), QStringLiteral("trace"), 0);
        ini.UpdateFile();
        EXPECT_EQ(TIniFile(path).ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 9), 0);
        // The bytes before the first [ are exactly the marks the file began with.
        EXPECT_TRUE(testsupport::ReadFileBytes(path).startsWith(start + "["));

        TIniFile twice(path);
        twice.WriteInteger(QStringLiteral("debug"), QStringLiteral("trace"), 2);
        twice.UpdateFile();
        EXPECT_EQ(TIniFile(path).ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 9), 2);
        EXPECT_TRUE(testsupport::ReadFileBytes(path).startsWith(start + "["));
    }
}

TEST(IniFile, MissingFileReadsDefaults)
{
    const testsupport::ScopedAppDir app;
    const TIniFile ini(app.File(QStringLiteral("none.ini")));
    EXPECT_FALSE(ini.Existed());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("a"), QStringLiteral("b"), 42), 42);
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST(Settings, TraceFlagFromTheSettingsFile)
{
    // Only a positive integer under [debug] turns tracing on. Zero, a negative or non-numeric
    // value, another section or an empty file leave it off.
    const std::pair<const char*, bool> cases[] = {
        {"[debug]\r\ntrace=5\r\n", true},
        {"[DEBUG]\r\nTRACE=1\r\n", true},
        {"[debug]\r\ntrace=-1\r\n", false},
        {"[debug]\r\ntrace=abc\r\n", false},
        {"[debug]\r\ntrace=0\r\n", false},
        {"[other]\r\ntrace=5\r\n", false},
        {"", false},
    };
    for (const auto& [content, on] : cases) {
        SCOPED_TRACE(content);
        const testsupport::ScopedAppDir app;
        // SettingsFilePath() resolves inside the temporary application folder, so each case writes
        // a fresh file.
        WriteAll(SettingsFilePath(), content);
        EXPECT_EQ(DetermineTraceFlag(), on);
        EXPECT_EQ(testsupport::ReadFileBytes(SettingsFilePath()), QByteArray(content)); // an existing file is only read
    }
}

TEST(Settings, MissingFileIsCreatedWithTraceOff)
{
    const testsupport::ScopedAppDir app;
    ASSERT_FALSE(QFile::exists(app.File(QStringLiteral("pSettings.ini"))));
    EXPECT_FALSE(DetermineTraceFlag());
    const TIniFile ini(app.File(QStringLiteral("pSettings.ini")));
    ASSERT_TRUE(ini.Existed());
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("debug"), QStringLiteral("trace")));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("debug"), QStringLiteral("trace"), 9), 0);
    // The created file holds exactly the debug section with trace=0, in CRLF lines.
    EXPECT_EQ(testsupport::ReadFileBytes(SettingsFilePath()), QByteArray("[debug]\r\ntrace=0\r\n"));
}

TEST(Settings, CheckTrackingFixesTheFlagOnce)
{
    const testsupport::ScopedAppDir app;
    WriteAll(SettingsFilePath(), "[debug]\r\ntrace=5\r\n");
    CheckTracking();
    EXPECT_TRUE(TraceMessages());
    // A trace flag that is on also switches the test environment on.
    EXPECT_TRUE(GetTestEnvironment());
    WriteAll(SettingsFilePath(), "[debug]\r\ntrace=0\r\n");
    // The second call does not reread the file, so the process keeps the value from the first one.
    CheckTracking();
    EXPECT_TRUE(TraceMessages()); // a change takes effect at the next start only
}

TEST(Settings, KeysNeedAnExistingFile)
{
    const testsupport::ScopedAppDir app;
    // Without a file the read answers 0, not the default, and the write creates nothing.
    EXPECT_EQ(ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), 60), 0);
    WriteKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), 30);
    EXPECT_FALSE(QFile::exists(SettingsFilePath()));

    WriteAll(SettingsFilePath(), "[debug]\r\ntrace=0\r\n");
    EXPECT_EQ(ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), 60), 60);
    // These names differ only in case from those read, yet the write is found.
    WriteKeyInt(QStringLiteral("Nomenclatures"), QStringLiteral("MavuTime"), 30);
    EXPECT_EQ(ReadKeyInt(QStringLiteral("nomenclatures"), QStringLiteral("mavuTime"), 60), 30);
    // The existing trace=0 is returned, not the default 7.
    EXPECT_EQ(ReadKeyInt(QStringLiteral("debug"), QStringLiteral("trace"), 7), 0);
}

TEST(LogWriter, AppendsUtf8WithNothingBetween)
{
    const testsupport::ScopedAppDir app;
    const QString path = app.File(QStringLiteral("logs/deeper/test.log"));
    // The missing logs/deeper folders are created by the first append.
    AppendToLog(path, QStringLiteral("първи"));
    AppendToLog(path, QStringLiteral("second\r\n"));
    const QByteArray bytes = testsupport::ReadFileBytes(path);
    // The two texts follow each other with no byte added between or after them.
    EXPECT_EQ(bytes, QByteArray("\xD0\xBF\xD1\x8A\xD1\x80\xD0\xB2\xD0\xB8second\r\n"));
}

TEST(LogWriter, UnwritablePlaceIsAnOsError)
{
    const testsupport::ScopedAppDir app;
    // A plain file where a folder is needed makes the path impossible to create, so the append
    // throws EOSError.
    WriteAll(app.File(QStringLiteral("file")), "x");
    EXPECT_THROW(AppendToLog(app.File(QStringLiteral("file/sub/log.txt")), QStringLiteral("a")), EOSError);
}

} // namespace
