#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

class QTextStream;
class TFBDatabase;

// Exit codes of Schemora; the application only tells 0 from the rest.
enum TSchemoraExit : int
{
    se_Ok = 0,
    se_Usage = 1,
    se_Script = 2,     // missing, unreadable or refused script
    se_Database = 3,   // the database cannot be attached
    se_Statement = 4,  // a statement of the script failed
    se_VersionRows = 5 // the script ran but the INI version rows could not be written
};

// The mode that marks a fresh database; any other mode is an upgrade from the version or date it names.
inline const QString kInitialMode = QStringLiteral("Initial");

// Schemora <database> <mode> <script> [<arg4> [<arg5>]] (mode may be empty: an upgrade): applies the script to the
// database, one statement at a time, each committed at once (later statements use the objects earlier ones created),
// then records the program's name, version and today's date in INI section 'Version'. The first failing statement is
// rolled back and reported on `err` with its number, its first line and the server's error; the statements
// before it stay applied. Never throws.
int RunSchemora(const QStringList& arguments, QTextStream& out, QTextStream& err);

// Writes the 'Version' rows: ProgramVersion and LastUpdateDate always, ProgramName on a fresh database and
// whenever it is missing (a database without it would be taken for a foreign one and upgraded at every
// start). Creates the INI table when the script did not. Commits.
void WriteVersionRows(TFBDatabase& db, bool initial, const QString& version, const QDate& today);
