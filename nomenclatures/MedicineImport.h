#pragma once

// Refreshing the local medicine table MEDICINE from three national code lists, downloaded afresh (no cache file):
// CL009 medicinal products, CL026 products the fund reimburses, CL010 pharmaceutical forms (mapped onto the dosage
// forms of CL035). Each entry becomes one statement of the row class named "T<list>_Row"; other lists are
// downloaded and ignored.
//
// Each list is written in one transaction with one prepared statement: a statement the database rejects rolls
// that whole list back (the table stays as it was, deactivation included), goes to logs/SqlErrors.log and is
// raised as EDatabaseError.

#include "db/Sql.h"
#include "messages/ExchangeContext.h"

#include <QHash>
#include <QString>
#include <utility>
#include <vector>

class TCL000_Row;
class TEntry;
class TMavuNomenclature;
class TNomenclature;

// What one list import did.
struct TImportResult
{
    bool Imported = false; // a row class exists for the list and its transaction was committed
    int Entries = 0;       // entries of the list
    int Statements = 0;    // statements executed (the action before the rows not counted)
    int Skipped = 0;       // entries that produced no statement (empty, narcotic, no dosage form found)
    int Unmatched = 0;     // CL010 forms for which no CL035 dosage form was found (also in Skipped)
};

// One statement of a row: the text with ":NAME" parameters and their values. An empty text means nothing to do.
struct TImportStatement
{
    QString Sql;
    TParamList Params;
};

// The CL035 dosage form of a CL010 pharmaceutical form, found by the form's English description: fixed answers
// for the keys 0, 332 and 527, then the whole description as a CL035 name, then its parts split at "/", "," and
// blanks, then the first CL035 name contained in it. Cyrillic look-alike letters count as Latin.
class TCL035Matcher
{
public:
    // The names are the CL035 items' DescriptionEn attributes; a null list gives only the fixed answers.
    explicit TCL035Matcher(const TMavuNomenclature* cl035);
    // The CL035 key; empty when none is found.
    QString Find(const QString& key, const QString& descriptionEn) const;

private:
    QString Lookup(const QString& name) const;

    std::vector<std::pair<QString, QString>> fNames; // (name, CL035 key) in list order
    QHash<QString, QString> fByName;                 // first key of each name
};

// Fills a row from an entry: false (row untouched) for an entry with an empty key and no attributes; otherwise
// resets the row, sets key and description, and every attribute whose name is a published property of the row
// (letter case ignored) sets it to the attribute's read value.
bool ConvertTo(const TEntry& entry, TCL000_Row& row);

// The statement run once before the rows of the row's list; empty when there is none.
TImportStatement ActionBeforeInsertStatement(const TCL000_Row& row);
// The statement of one row (empty text: nothing to write). matcher is used by CL010 rows.
TImportStatement BuildSql(const TCL000_Row& row, const TCL035Matcher* matcher = nullptr);

// Writes one downloaded list into MEDICINE (see the file comment). Not imported (and nothing touched) when no row
// class exists for it. Raises EDatabaseError after rolling the list back.
TImportResult SaveData(const TNomenclature& list);

// Downloads one national list without a cache file and writes every list of the answer. False when off-line, when
// no answer came or it was an error (error receives its text), or when no list of the answer was imported.
// Raises EDatabaseError from SaveData. The request goes in the context's environment.
bool RequestToNomenclatures(const QString& listId, QString& error, const TExchangeContext& context = {});
// Imports one list; the message for the user: "Данните са обновени успешно.", the counterpart's error text, or a
// text naming the problem.
QString UpdateNomenclature(const QString& listId, const TExchangeContext& context = {});
// The whole refresh behind the waiting window: CL009, CL026, CL010. Stops at the first list the database refuses
// and raises that error (earlier lists stay imported, the refused one is rolled back).
void UpdateMedicineCodes(const TExchangeContext& context = {});
