// The UnRAR companion: the archives of the test generator read back through libarchive, extraction into the
// destination, and every way an archive could write outside it or fill the disk refused before anything is written.
#include "ArchivePaths.h"
#include "Extract.h"
#include "RarWriter.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QProcess>
#include <archive.h>
#include <archive_entry.h>
#include <functional>
#include <map>

using namespace testsupport;

namespace {

using TMaker = std::function<QByteArray(const std::vector<TRarEntry>&)>;

struct TFormat
{
    const char* name;
    TMaker make;
};

// Every UnrarTest runs once per format, named "rar4" and "rar5".
const TFormat kFormats[] = {{"rar4", MakeRar4}, {"rar5", MakeRar5}};

// name → content of every regular file libarchive reads from the bytes.
std::map<QString, QByteArray> ReadWithLibarchive(const QByteArray& bytes)
{
    // Uses libarchive as an independent reader, so a fault in the writer does not hide behind the
    // same fault in the extractor.
    std::map<QString, QByteArray> files;
    archive* a = archive_read_new();
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
    EXPECT_EQ(archive_read_open_memory(a, bytes.constData(), size_t(bytes.size())), ARCHIVE_OK)
        << archive_error_string(a);
    archive_entry* entry = nullptr;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        // Directories and links are skipped, which is why kGood's "tools" entry never appears in
        // the map.
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        QByteArray content;
        char buffer[4096];
        la_ssize_t n = 0;
        // Reads in 4 KiB pieces; the 70000-byte entry takes 18 reads.
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            content.append(buffer, qsizetype(n));
        // A negative count means a data error, for example a CRC mismatch. 0 is the normal end of
        // the entry.
        EXPECT_GE(n, 0) << archive_error_string(a) << " in " << archive_entry_pathname(entry);
        files[QString::fromUtf8(archive_entry_pathname(entry))] = content;
    }
    // The loop must end at a clean end of archive; any other code means a header could not be
    // read.
    EXPECT_EQ(rc, ARCHIVE_EOF) << archive_error_string(a);
    archive_read_free(a);
    return files;
}

QStringList FilesBelow(const QString& folder)
{
    QStringList names;
    // Files only, as sorted relative paths, so a destination that is empty or was never created
    // gives an empty list.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

class UnrarTest : public ::testing::TestWithParam<TFormat>
{
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    // Always the same in.rar, overwritten each time, so loops over cases reuse one path.
    QString Write(const QByteArray& bytes)
    {
        const QString path = fDir.filePath(QStringLiteral("in.rar"));
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    QString Dest() const { return fDir.filePath(QStringLiteral("dest")); }
    QTemporaryDir fDir{TestTempRoot() + QStringLiteral("/unrar-XXXXXX")};
};

// Covers the 70000-byte file, whose size needs more than 16 bits, a backslash-separated path, a
// directory entry, a Cyrillic UTF-8 name, and an empty file.
const std::vector<TRarEntry> kGood = {
    {QStringLiteral("Zorvik-P.inf"), "[update]\r\nnewversion=2.05\r\n"},
    {QStringLiteral("tools"), {}, TRarEntry::Directory},
    {QStringLiteral("tools/Schemora.sql"), QByteArray(70000, 'x')},
    {QStringLiteral("tools\\patch\\Schemora.sql"), "-- patch"},
    {QStringLiteral("празен.txt"), ""},
};

} // namespace

TEST_P(UnrarTest, GeneratedArchiveReadsBackThroughLibarchive)
{
    const auto files = ReadWithLibarchive(GetParam().make(kGood));
    // Five entries, four of them files; the directory is skipped.
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at(QStringLiteral("Zorvik-P.inf")), QByteArray("[update]\r\nnewversion=2.05\r\n"));
    EXPECT_EQ(files.at(QStringLiteral("tools/Schemora.sql")).size(), 70000);
    EXPECT_EQ(files.at(QStringLiteral("празен.txt")), QByteArray());
}

TEST_P(UnrarTest, ExtractsEveryFileBelowTheDestination)
{
    const TExtractResult r = ExtractArchive(Write(GetParam().make(kGood)), Dest(), {});
    ASSERT_EQ(r.code, ueOk) << r.message.toStdString();
    // The backslash entry comes out as nested folders, tools/patch.
    EXPECT_EQ(FilesBelow(Dest()),
              Utf8List({"Zorvik-P.inf", "tools/Schemora.sql", "tools/patch/Schemora.sql", "празен.txt"}));
    EXPECT_EQ(ReadFileBytes(Dest() + QStringLiteral("/tools/Schemora.sql")), QByteArray(70000, 'x'));
}

TEST_P(UnrarTest, OverwritesAnExistingFile)
{
    // The file exists before extraction, so the assertion below only holds if it is replaced.
    ASSERT_TRUE(WriteFileBytes(Dest() + QStringLiteral("/Zorvik-P.inf"), "old"));
    ASSERT_EQ(ExtractArchive(Write(GetParam().make(kGood)), Dest(), {}).code, ueOk);
    EXPECT_EQ(ReadFileBytes(Dest() + QStringLiteral("/Zorvik-P.inf")), QByteArray("[update]\r\nnewversion=2.05\r\n"));
}

TEST_P(UnrarTest, RefusesArchivesThatWouldWriteOutsideOrFillTheDisk)
{
    struct TCase
    {
        const char* what;
        std::vector<TRarEntry> entries;
        TUnrarExit code;
    };
    // Every case has exactly one bad entry. In the first, a harmless entry comes before it, which
    // must not be written either.
    const std::vector<TCase> cases = {
        {"parent folder", {{QStringLiteral("ok.txt"), "a"}, {QStringLiteral("../escape.txt"), "b"}}, ueUnsafePath},
        {"parent inside the path", {{QStringLiteral("a/../../escape.txt"), "b"}}, ueUnsafePath},
        {"backslash parent", {{QStringLiteral("..\\escape.txt"), "b"}}, ueUnsafePath},
        {"absolute", {{QStringLiteral("/tmp/escape.txt"), "b"}}, ueUnsafePath},
        {"drive", {{QStringLiteral("C:\\escape.txt"), "b"}}, ueUnsafePath},
        {"symbolic link", {{QStringLiteral("link"), "/etc", TRarEntry::Symlink}}, ueUnsafePath},
        {"claims 10 GB", {{QStringLiteral("big.bin"), "tiny", TRarEntry::File, 10LL << 30}}, ueTooLarge},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so a file left over by an earlier case cannot pass or fail this one.
        QDir(Dest()).removeRecursively();
        const TExtractResult r = ExtractArchive(Write(GetParam().make(c.entries)), Dest(), {});
        EXPECT_EQ(r.code, c.code) << r.message.toStdString();
        EXPECT_FALSE(r.message.isEmpty());
        // Nothing at all is written, not even the harmless entry before the bad one.
        EXPECT_TRUE(FilesBelow(Dest()).isEmpty());
        // Dest is fDir/dest, so "../escape.txt" would land exactly here.
        EXPECT_FALSE(QFile::exists(fDir.filePath(QStringLiteral("escape.txt"))));
    }
}

TEST_P(UnrarTest, TruncatedOrForeignArchiveIsReportedAndLeavesNoFile)
{
    const QByteArray whole = GetParam().make(kGood);
    // Half the archive; the archive without its last 40 bytes, which removes the end header and
    // cuts into the last entry's header in both formats; and bytes of another format entirely.
    for (const QByteArray& bytes : {whole.left(whole.size() / 2), whole.left(whole.size() - 40),
                                    QByteArray("PK\x03\x04 not a rar archive at all")}) {
        QDir(Dest()).removeRecursively();
        const TExtractResult r = ExtractArchive(Write(bytes), Dest(), {});
        EXPECT_EQ(r.code, ueBadArchive) << r.message.toStdString();
        EXPECT_TRUE(FilesBelow(Dest()).isEmpty());
    }
}

TEST_P(UnrarTest, WritingThroughALinkLeftInTheDestinationIsRefused)
{
    QTemporaryDir outside(TestTempRoot() + QStringLiteral("/outside-XXXXXX"));
    ASSERT_TRUE(QDir().mkpath(Dest()));
    // kGood writes below "tools", so following this link would put its files in the outside
    // folder.
    ASSERT_TRUE(QFile::link(outside.path(), Dest() + QStringLiteral("/tools")));
    const TExtractResult r = ExtractArchive(Write(GetParam().make(kGood)), Dest(), {});
    EXPECT_EQ(r.code, ueUnsafePath) << r.message.toStdString();
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, UnrarTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArchivePathsTest, KeepsRelativeNamesAndRefusesEverythingElse)
{
    // Backslashes become slashes and "." or empty segments drop out. Any ".." segment, absolute,
    // UNC or drive-prefixed path, "" and "." are refused; "..a" is just a name.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.txt", "a.txt"},       {"a\\b.txt", "a/b.txt"},    {"./a//b.txt", "a/b.txt"}, {"a/./b", "a/b"},
        {"..", nullptr},          {"a/..", nullptr},          {"../a", nullptr},         {"a/../../b", nullptr},
        {"/etc/passwd", nullptr}, {"\\\\server\\x", nullptr}, {"C:x", nullptr},          {"", nullptr},
        {".", nullptr},           {"..a/b", "..a/b"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        const std::optional<QString> safe = SafeEntryPath(QString::fromUtf8(in));
        if (out)
            EXPECT_EQ(safe.value_or(QStringLiteral("<refused>")), QString::fromUtf8(out));
        else
            EXPECT_FALSE(safe.has_value()) << safe->toStdString();
    }
}

// The companion as the updater runs it: its command line and its exit codes.
TEST(UnrarProgramTest, CommandLineAndExitCodes)
{
    // The command line is "x -o+ <archive> <dest/>". Any other command, or a missing destination,
    // gives ueUsage.
    const QString unrar = BuildAppDir() + QStringLiteral("/tools/Novaup/UnRAR");
    QTemporaryDir dir(TestTempRoot() + QStringLiteral("/unrar-cli-XXXXXX"));
    const QString good = dir.filePath(QStringLiteral("good.rar"));
    const QString bad = dir.filePath(QStringLiteral("bad.rar"));
    ASSERT_TRUE(WriteFileBytes(good, MakeRar5(kGood)));
    // Good and bad archives use different formats, so the command line is exercised with both
    // writers.
    ASSERT_TRUE(WriteFileBytes(bad, MakeRar4({{QStringLiteral("../x"), "x"}})));
    const QString dest = dir.filePath(QStringLiteral("out")) + u'/';
    struct TCase
    {
        QStringList args;
        int code;
    };
    // Cases run in order; only the first extracts, and the final check below reads its output.
    const std::vector<TCase> cases = {
        {{QStringLiteral("x"), QStringLiteral("-o+"), good, dest}, ueOk},
        {{QStringLiteral("x"), QStringLiteral("-o+"), bad, dest}, ueUnsafePath},
        {{QStringLiteral("x"), QStringLiteral("-o+"), dir.filePath(QStringLiteral("none.rar")), dest}, ueBadArchive},
        {{QStringLiteral("e"), good, dest}, ueUsage},
        {{QStringLiteral("x"), good}, ueUsage},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QProcess p;
        p.start(unrar, c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), c.code) << p.readAllStandardError().toStdString();
    }
    // Confirms that the first case really extracted, and turned the backslash path into nested
    // folders.
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("tools/patch/Schemora.sql")), QByteArray("-- patch"));
}
