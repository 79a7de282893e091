#pragma once

#include "common/Errors.h"

#include <QString>
#include <vector>

// A script that cannot be applied as written: an unterminated comment or literal, a malformed SET TERM,
// or a command that would leave the database the tool was given (CREATE DATABASE, CONNECT, INPUT, ...).
class EScriptError : public EError
{
public:
    using EError::EError;
};

enum class TScriptCommand
{
    Sql,      // a statement for the server
    Commit,   // COMMIT [WORK]
    Rollback, // ROLLBACK [WORK]
};

struct TScriptStatement
{
    TScriptCommand Command = TScriptCommand::Sql;
    // The statement without its terminator and without comments (each comment leaves a blank or its line
    // break behind, so tokens never join), trimmed. Literals are kept byte for byte.
    QString Text;
    // The script line (from 1) where the statement begins.
    int Line = 0;

    friend bool operator==(const TScriptStatement&, const TScriptStatement&) = default;
};

// Splits an isql-style script into the statements to run, in order. Statements end with the current
// terminator (";" at first; "SET TERM x ;" changes it). Comments ("--" to the end of the line, "/* */") are
// dropped outside string literals ('...' with '' as an escaped quote, q'{...}') and quoted identifiers.
// isql's own settings (SET SQL DIALECT, SET NAMES, SET AUTODDL, ...), SHOW and empty statements are skipped;
// EXIT and QUIT end the script. A trailing statement without terminator is kept.
// Throws EScriptError (Bulgarian text naming the line) for CREATE DATABASE, DROP DATABASE, CONNECT, INPUT,
// unterminated comments or literals and a SET TERM without a single new terminator.
std::vector<TScriptStatement> ReadSqlScript(const QString& script);

// The first non-empty line of a statement, for messages.
QString FirstLine(const QString& statement);
