/*
 * A command-line tool that applies an SQL script to a Firebird database and then records version
 * rows in its INI table. RunSchemora checks the arguments, then reads and parses the whole script
 * before attaching. It runs each statement and commits after each one. On the first failure it
 * reports the statement's number and script line. After all statements it computes the version to
 * record and upserts it with the update date. Each stage that can fail returns its own se_* code.
 */
#include "companions/schemora/SchemoraTool.h"

#include "common/AppVersion.h"
#include "companions/schemora/ScriptReader.h"
#include "db/FBDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextStream>
#include <memory>

namespace {

// The INI_SECTION value of every row this tool reads or writes.
const QString kSection = QStringLiteral("Version");
const QString kProgramName = QStringLiteral("Zorvik-P");

const QString kUsage =
    QStringLiteral("Употреба: Schemora <база данни> <режим> <скрипт> [<аргумент 4> [<аргумент 5>]]\n"
                   "  режим \"Initial\" — нова база данни; всеки друг режим (предишна дата на обновяване или версия,\n"
                   "  например P2.05, или празен текст) — обновяване на съществуваща база данни.\n");

// Selects and procedures with outputs need a cursor; everything else goes through execute immediate.
bool ReturnsRows(const QString& sql)
{
    // Only the leading keyword is tested, without regard to case, so "execute  procedure P" counts
    // as returning rows.
    static const QRegularExpression re(QStringLiteral("^(SELECT|WITH|EXECUTE\\s+PROCEDURE|EXECUTE\\s+BLOCK)\\b"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(sql).hasMatch();
}

void RunStatement(TFBDatabase& db, const TScriptStatement& statement)
{
    // Script COMMIT and ROLLBACK map to the retaining variants, so the transaction stays usable
    // for the following statements.
    switch (statement.Command) {
    case TScriptCommand::Commit:
        db.CommitRetaining();
        return;
    case TScriptCommand::Rollback:
        db.RollbackRetaining();
        return;
    case TScriptCommand::Sql:
        break;
    }
    if (ReturnsRows(statement.Text)) {
        // Rows are not fetched; executing and closing is enough to run the statement.
        auto query = db.Prepare(statement.Text);
        query->Execute();
        query->Close();
    } else {
        db.ExecuteImmediate(statement.Text);
    }
    // Committed at once: DDL is only usable by later statements after its commit.
    db.CommitRetaining();
}

bool TableExists(TFBDatabase& db, const QString& table)
{
    // The name is compared as passed, so callers pass the stored uppercase form "INI".
    auto query = db.Prepare(QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?"));
    query->SetParam(0, table);
    query->Execute();
    return !query->Eof();
}

bool VersionKeyExists(TFBDatabase& db, const QString& key)
{
    // Assumes the INI table exists; WriteVersionRows creates it before calling this.
    auto query = db.Prepare(QStringLiteral("SELECT 1 FROM INI WHERE INI_SECTION = ? AND INI_KEY = ?"));
    query->SetParam(0, kSection);
    query->SetParam(1, key);
    query->Execute();
    return !query->Eof();
}

// The version the database records after an upgrade. An update is applied by the Schemora of the installed, older
// program, while the script comes with the new version and may record that version itself: the recorded version is
// never lowered, or the new program would find its database behind it and start the update again at every start.
QString RecordedVersion(TFBDatabase& db, bool initial)
{
    const TAppVersion own = ReadAppVersion();
    // A new database, or one without an INI table, records the program's own version.
    if (initial || !TableExists(db, QStringLiteral("INI")))
        return own.ToString();
    auto query = db.Prepare(QStringLiteral("SELECT FIRST(1) INI_VALUE FROM INI WHERE INI_SECTION = ? AND INI_KEY = ?"));
    query->SetParam(0, kSection);
    query->SetParam(1, QStringLiteral("ProgramVersion"));
    query->Execute();
    const QString written = query->Eof() ? QString() : query->Value(0).toString().trimmed();
    // With mode P2.05 installed and a stored version that compares greater, the stored one is
    // kept. An empty or blank stored value gives the own version.
    return !written.isEmpty() && TAppVersion(written) > own ? written : own.ToString();
}

void RollbackQuietly(TFBDatabase& db)
{
    try {
        // Errors are swallowed so that the original failure is the one reported.
        db.RollbackRetaining();
    } catch (const EError&) {
        // The transaction may already be gone with the failure; the attachment is dropped next anyway.
    }
}

QString ReadScript(const QString& path)
{
    QFile file(path);
    // Tested before opening so that a missing file gets its own message.
    if (!QFileInfo(path).isFile())
        throw EScriptError(QStringLiteral("Скриптът \"%1\" не съществува.").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw EScriptError(
            QStringLiteral("Скриптът \"%1\" не може да бъде прочетен: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    // Any invalid UTF-8 byte rejects the whole script, before anything is run.
    if (decoder.hasError())
        throw EScriptError(QStringLiteral("Скриптът \"%1\" не е записан в UTF-8.").arg(path));
    return text;
}

} // namespace

void WriteVersionRows(TFBDatabase& db, bool initial, const QString& version, const QDate& today)
{
    if (!TableExists(db, QStringLiteral("INI"))) {
        // Created and committed first so that the prepare below can refer to the table.
        db.ExecuteImmediate(QStringLiteral("CREATE TABLE INI (INI_SECTION VARCHAR(100) NOT NULL, "
                                           "INI_KEY VARCHAR(100) NOT NULL, INI_VALUE VARCHAR(1000), "
                                           "CONSTRAINT PK_INI PRIMARY KEY (INI_SECTION, INI_KEY))"));
        db.CommitRetaining();
    }
    // An existing ProgramName is left as it is on upgrades.
    const bool writeName = initial || !VersionKeyExists(db, QStringLiteral("ProgramName"));

    // MATCHING on section and key makes repeated runs overwrite the rows rather than add
    // duplicates.
    auto upsert = db.Prepare(QStringLiteral("UPDATE OR INSERT INTO INI (INI_SECTION, INI_KEY, INI_VALUE) "
                                            "VALUES (?, ?, ?) MATCHING (INI_SECTION, INI_KEY)"));
    const auto put = [&](const QString& key, const QString& value) {
        upsert->SetParam(0, kSection);
        upsert->SetParam(1, key);
        upsert->SetParam(2, value);
        upsert->Execute();
    };
    if (writeName)
        put(QStringLiteral("ProgramName"), kProgramName);
    put(QStringLiteral("ProgramVersion"), version);
    // This date is what a later upgrade passes back as the mode.
    put(QStringLiteral("LastUpdateDate"), today.toString(QStringLiteral("yyyy-MM-dd")));
    db.CommitRetaining();
}

int RunSchemora(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // The mode may be empty: an upgrade passes the database's former LastUpdateDate, which a database without
    // version rows does not have.
    if (arguments.size() < 3 || arguments.at(0).trimmed().isEmpty() || arguments.at(2).trimmed().isEmpty()) {
        // The database and script arguments must be nonblank; the mode only has to be present.
        err << kUsage;
        err.flush();
        return se_Usage;
    }
    const QString database = arguments.at(0);
    const QString mode = arguments.at(1).trimmed();
    const QString scriptPath = arguments.at(2);
    // Any mode other than Initial is treated as an upgrade.
    const bool initial = mode.compare(kInitialMode, Qt::CaseInsensitive) == 0;

    // The whole script is read first: a refused or broken script changes nothing.
    std::vector<TScriptStatement> statements;
    try {
        // Parsing before attaching means a broken script leaves the database untouched.
        statements = ReadSqlScript(ReadScript(scriptPath));
    } catch (const EError& e) {
        err << e.Message() << u'\n';
        err.flush();
        return se_Script;
    }

    std::unique_ptr<TFBDatabase> db;
    try {
        TFBConnectParams params = DefaultConnectParams();
        params.Database = database;
        db = TFBDatabase::Attach(params);
    } catch (const EError& e) {
        err << QStringLiteral("Базата данни \"%1\" не може да бъде отворена:\n%2\n").arg(database, e.Message());
        err.flush();
        return se_Database;
    }

    // Each statement is committed by RunStatement, so a failure leaves the earlier ones applied.
    for (std::size_t k = 0; k < statements.size(); ++k) {
        const TScriptStatement& statement = statements[k];
        try {
            RunStatement(*db, statement);
        } catch (const EError& e) {
            RollbackQuietly(*db);
            // When k is 4 the message names statement 5 and reports that 4 statements remain
            // applied.
            err << QStringLiteral("Грешка в оператор № %1 (ред %2 на скрипта \"%3\"):\n  %4\n"
                                  "Съобщение на сървъра:\n%5\n"
                                  "Операторът е отменен; приложените преди него оператори (%6) остават.\n")
                       .arg(k + 1)
                       .arg(statement.Line)
                       .arg(scriptPath, FirstLine(statement.Text), e.Message())
                       .arg(k);
            err.flush();
            return se_Statement;
        }
    }

    QString version;
    try {
        // Version rows are written only after every statement succeeded.
        version = RecordedVersion(*db, initial);
        WriteVersionRows(*db, initial, version, QDate::currentDate());
        // The final Commit ends the retaining transaction before the attachment is dropped.
        db->Commit();
        db->Detach();
    } catch (const EError& e) {
        RollbackQuietly(*db);
        err << QStringLiteral("Скриптът е приложен, но версията в таблица INI не може да бъде записана:\n%1\n")
                   .arg(e.Message());
        err.flush();
        return se_VersionRows;
    }

    // The summary names the statement count, the recorded version, and either Initial or the mode
    // upgraded from.
    out << QStringLiteral("Скриптът \"%1\" е приложен към \"%2\": %3 оператора, версия %4 (%5).\n")
               .arg(scriptPath, database)
               .arg(statements.size())
               .arg(version, initial ? kInitialMode : QStringLiteral("обновяване от %1").arg(mode));
    out.flush();
    return se_Ok;
}
