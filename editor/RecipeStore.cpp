/*
 * Moves one white prescription between the editor's structures and the WHITE_RECIPES and
 * WHITE_RECIPES_ITEMS tables. LoadRecipe and FindPatientByIdn read through OpenQuery and release
 * each query before opening the next. CheckRecipeTexts and RecipeChanged compare values in memory
 * before a save. SaveRecipe writes the header through one EXECUTE BLOCK and then writes each line
 * according to its state, all in one TTransaction. It updates the caller's header and lines only
 * after that transaction has committed.
 */
#include "editor/RecipeStore.h"

#include "common/DateTimeUtils.h"
#include "db/ColumnLengths.h"
#include "db/Sql.h"
#include "editor/RecipeRules.h"

#include <QDate>
#include <cmath>

namespace {

// Every value is a block parameter; the body sees them as the block's own variables.
const QString kSaveHeader = QStringLiteral(
    "EXECUTE BLOCK ( AID INTEGER = :ID, ANRN VARCHAR(20) = :NRN, ASTATUS INTEGER = :STATUS\r\n"
    "   , ANOMBER INTEGER = :NOMBER, AISSUE_DATE DATE = :ISSUE_DATE, AREPEAT_COUNTER INTEGER = :REPEAT_COUNTER\r\n"
    "   , AFINANCING_SOURCE INTEGER = :FINANCING_SOURCE, ASUPPLEMENTS VARCHAR(4000) = :SUPPLEMENTS\r\n"
    "   , ANOTE VARCHAR(4000) = :NOTE, AIDN_TYPE INTEGER = :IDN_TYPE, AIDN VARCHAR(80) = :IDN\r\n"
    "   , ANAME VARCHAR(200) = :NAME, AMIDDLE_NAME VARCHAR(200) = :MIDDLE_NAME, ASURNAME VARCHAR(200) = :SURNAME\r\n"
    "   , ABIRTH_DATE DATE = :BIRTH_DATE, AGENDER INTEGER = :GENDER, ACOUNTRY_CODE VARCHAR(2) = :COUNTRY_CODE\r\n"
    "   , AAREA_CODE VARCHAR(20) = :AREA_CODE, ACITY VARCHAR(200) = :CITY, AADDRESS VARCHAR(500) = :ADDRESS\r\n"
    "   , ADOCTOR_ID INTEGER = :DOCTOR_ID )\r\n"
    "RETURNS ( ID INT ) AS BEGIN \r\n"
    "UPDATE OR INSERT INTO WHITE_RECIPES( ID, NRN, STATUS, NOMBER, ISSUE_DATE\r\n"
    "   , REPEAT_COUNTER, FINANCING_SOURCE, SUPPLEMENTS, NOTE, IDN_TYPE, IDN\r\n"
    "   , NAME, MIDDLE_NAME, SURNAME, BIRTH_DATE, GENDER, COUNTRY_CODE, AREA_CODE\r\n"
    "   , CITY, ADDRESS, DOCTOR_ID )\r\n"
    " VALUES ( NULLIF(:AID,0), :ANRN, :ASTATUS, :ANOMBER, :AISSUE_DATE\r\n"
    "   , :AREPEAT_COUNTER, :AFINANCING_SOURCE, :ASUPPLEMENTS, :ANOTE, :AIDN_TYPE, :AIDN\r\n"
    "   , :ANAME, :AMIDDLE_NAME, :ASURNAME, :ABIRTH_DATE, :AGENDER, :ACOUNTRY_CODE, :AAREA_CODE\r\n"
    "   , :ACITY, :AADDRESS, :ADOCTOR_ID )\r\n"
    " MATCHING(ID) RETURNING ID INTO :ID; \r\n"
    "  SUSPEND;\r\n"
    "END");

// Runs for a line marked deleted that already has a stored ID.
const QString kDeleteItem = QStringLiteral("DELETE FROM WHITE_RECIPES_ITEMS WHERE ID = :ID");

// Runs for a line that has a stored ID. ItemParams gives every SET value and SaveRecipe appends
// the ID.
const QString kUpdateItem = QStringLiteral("UPDATE WHITE_RECIPES_ITEMS \r\n"
                                           "   SET MEDICATION_CODE = :MEDICATION_CODE \r\n"
                                           "     , MEDICATION_DESCRIPTION = :MEDICATION_DESCRIPTION \r\n"
                                           "     , PACKAGE_COUNT = :PACKAGE_COUNT \r\n"
                                           "     , PHARMACEUTICAL_FORM = :PHARMACEUTICAL_FORM \r\n"
                                           "     , DOSAGE_FORM = :DOSAGE_FORM \r\n"
                                           "     , FREQUENCY_OF_USE = :FREQUENCY_OF_USE \r\n"
                                           "     , SINGLE_DOSE = :SINGLE_DOSE \r\n"
                                           "     , PERIOD = :PERIOD \r\n"
                                           "     , PERIOD_UNIT = :PERIOD_UNIT \r\n"
                                           "     , NOTES = :NOTES \r\n"
                                           "     , BOUNDS_DURATION = :BOUNDS_DURATION \r\n"
                                           "     , GENERIC_REPLACEMENT = :GENERIC_REPLACEMENT \r\n"
                                           "  WHERE ID = :ID");

// RETURNING gives the new line's identifier, which the editor keeps once the whole save has committed.
const QString kInsertItem = QStringLiteral(
    "INSERT INTO WHITE_RECIPES_ITEMS( ID, RECIPE_ID, MEDICATION_CODE\r\n"
    "   , MEDICATION_DESCRIPTION, PACKAGE_COUNT, PHARMACEUTICAL_FORM, DOSAGE_FORM\r\n"
    "   , FREQUENCY_OF_USE, SINGLE_DOSE, PERIOD, PERIOD_UNIT, NOTES, BOUNDS_DURATION,GENERIC_REPLACEMENT )\r\n"
    " VALUES( gen_id(GEN_WHITE_RECEPE_ITEM_ID,1), :RECIPE_ID, :MEDICATION_CODE, :MEDICATION_DESCRIPTION"
    ", :PACKAGE_COUNT\r\n"
    "       , :PHARMACEUTICAL_FORM, :DOSAGE_FORM, :FREQUENCY_OF_USE, :SINGLE_DOSE, :PERIOD, :PERIOD_UNIT"
    ", :NOTES, :BOUNDS_DURATION, :GENERIC_REPLACEMENT )\r\n"
    " RETURNING ID");

// FIRST(1) without ORDER BY takes the patient's details from any one prescription that has this
// identifier.
const QString kFindPatient = QStringLiteral("SELECT FIRST(1) IDN_TYPE, NAME, MIDDLE_NAME, SURNAME, COUNTRY_CODE\r\n"
                                            "     , AREA_CODE, CITY, ADDRESS, BIRTH_DATE, GENDER\r\n"
                                            " FROM WHITE_RECIPES WHERE IDN = :IDN");

// A text that does not read as a date, empty included, becomes a null QVariant and so binds SQL
// NULL.
QVariant DateParam(const QString& text)
{
    const std::optional<QDate> date = ReadDateText(text);
    return date ? QVariant(*date) : QVariant();
}

// A NULL column gives an empty text rather than a formatted default date.
QString DateText(const QVariant& value)
{
    if (value.isNull())
        return {};
    return FormatReadableDateTime(value.toDate());
}

// Columns read this way are trimmed, so trailing padding never reaches the editor's fields.
QString Text(const TFBQuery& q, int column)
{
    return q.Field(column).toString().trimmed();
}

// One statement of the save's transaction, prepared once per save and executed for every line that needs it. A
// failure is logged with its statement and the server's error raised as it came.
class TSaveStatement
{
public:
    TSaveStatement(const TTransaction& transaction, QString sql) : fTransaction(transaction), fSql(std::move(sql)) {}

    TFBQuery& Run(const TParamList& params)
    {
        try {
            // The empty list turns parameter parsing on, so the :NAME markers in the text are
            // recognised. The statement is prepared on the first Run only, and later runs reuse
            // it.
            if (!fQuery)
                fQuery = fTransaction.Prepare(fSql, TParamList{});
            // A name the statement lacks makes SetParamByName return false and is skipped without
            // error.
            for (const auto& [name, value] : params)
                fQuery->SetParamByName(name, value);
            fQuery->ExecQuery();
        } catch (const EError& e) {
            // The non-raising log call keeps a logging failure from replacing the server's error,
            // which throw then passes on unchanged.
            TrySaveSqlError(SqlErrorEntry(e.Message(), fSql));
            throw;
        }
        return *fQuery;
    }

    ~TSaveStatement()
    {
        // Also runs while a failure unwinds: freeing the statement must not raise over it.
        try {
            if (fQuery)
                fQuery->Release();
        } catch (const EError&) {
        }
    }
    TSaveStatement(const TSaveStatement&) = delete;
    TSaveStatement& operator=(const TSaveStatement&) = delete;

private:
    // A reference: each TSaveStatement must end before the TTransaction it runs in.
    const TTransaction& fTransaction;
    QString fSql;
    std::unique_ptr<TFBQuery> fQuery;
};

TParamList HeaderParams(const TRecipeHeader& h)
{
    const TRecipePatient& p = h.Patient;
    // The names match the :NAME parameters in the block header of kSaveHeader. An ID of 0 becomes
    // NULL through NULLIF, so MATCHING(ID) finds no row and the block inserts one.
    return TParamList{
        {QStringLiteral("ID"), h.ID},
        {QStringLiteral("NRN"), h.NRN},
        // The editor keeps no status of its own: a saved prescription is not yet issued.
        {QStringLiteral("STATUS"), -1},
        {QStringLiteral("NOMBER"), h.Number},
        {QStringLiteral("ISSUE_DATE"), DateParam(h.IssueDate)},
        {QStringLiteral("REPEAT_COUNTER"), h.RepeatCounter},
        {QStringLiteral("FINANCING_SOURCE"), h.FinancingSource},
        {QStringLiteral("SUPPLEMENTS"), h.Supplements},
        {QStringLiteral("NOTE"), h.Note},
        {QStringLiteral("IDN_TYPE"), p.IdnType},
        {QStringLiteral("IDN"), p.Idn},
        {QStringLiteral("NAME"), p.Name},
        {QStringLiteral("MIDDLE_NAME"), p.MiddleName},
        {QStringLiteral("SURNAME"), p.Surname},
        {QStringLiteral("BIRTH_DATE"), DateParam(p.BirthDate)},
        {QStringLiteral("GENDER"), p.Gender},
        {QStringLiteral("COUNTRY_CODE"), p.CountryCode},
        {QStringLiteral("AREA_CODE"), p.AreaCode},
        {QStringLiteral("CITY"), p.City},
        {QStringLiteral("ADDRESS"), p.Address},
        {QStringLiteral("DOCTOR_ID"), h.DoctorId},
    };
}

TParamList ItemParams(const TRecipeItem& item)
{
    // ID and RECIPE_ID are left out here because SaveRecipe appends whichever key the chosen
    // statement needs. The dose rounding turns 0.333 into 0.33.
    return TParamList{
        {QStringLiteral("MEDICATION_CODE"), item.MedicationCode},
        {QStringLiteral("MEDICATION_DESCRIPTION"), item.Description},
        {QStringLiteral("PACKAGE_COUNT"), item.PacksCount},
        {QStringLiteral("PHARMACEUTICAL_FORM"), item.PharmaceuticalForm},
        {QStringLiteral("DOSAGE_FORM"), item.DosageForm},
        {QStringLiteral("FREQUENCY_OF_USE"), item.FrequencyOfUse},
        // The dose is kept with two decimals.
        {QStringLiteral("SINGLE_DOSE"), std::round(item.SingleDose * 100.0) / 100.0},
        {QStringLiteral("PERIOD"), item.Period},
        {QStringLiteral("PERIOD_UNIT"), item.PeriodUnit},
        {QStringLiteral("NOTES"), item.Notes},
        {QStringLiteral("BOUNDS_DURATION"), item.BoundsDuration},
        {QStringLiteral("GENERIC_REPLACEMENT"), item.GenericReplacement ? 1 : 0},
    };
}

// Reads columns by position, so the indices follow the column order that SELECT * on
// WHITE_RECIPES_ITEMS returns. Every loaded line starts as kRowLoaded.
TRecipeItem ReadItem(const TFBQuery& q)
{
    TRecipeItem item;
    item.ID = q.Field(0).toInt();
    item.RecipeID = q.Field(1).toInt();
    item.MedicationCode = q.Field(2).toInt();
    item.Description = q.Field(3).toString();
    item.PacksCount = q.Field(4).toInt();
    item.PharmaceuticalForm = q.Field(5).toInt();
    item.DosageForm = q.Field(6).toInt();
    item.FrequencyOfUse = q.Field(7).toInt();
    item.SingleDose = q.Field(8).toDouble();
    item.Period = q.Field(9).toInt();
    item.PeriodUnit = q.Field(10).toInt();
    item.Notes = q.Field(11).toString();
    item.BoundsDuration = q.Field(12).toInt();
    item.GenericReplacement = q.Field(14).toInt() > 0;
    item.RowStatus = kRowLoaded;
    return item;
}

} // namespace

// A missing header gives nullopt. A header with no lines gives a recipe with an empty Items list.
std::optional<TLoadedRecipe> LoadRecipe(int id)
{
    TLoadedRecipe recipe;
    {
        // The inner scope releases this query before the line query opens. Each of the two reads
        // runs in a read-only transaction of its own.
        auto q = OpenQuery(QStringLiteral("SELECT * FROM WHITE_RECIPES WHERE ID = :ID"),
                           TParamList{{QStringLiteral("ID"), id}});
        if (q->Eof()) {
            q->Release();
            return std::nullopt;
        }
        TRecipeHeader& h = recipe.Header;
        TRecipePatient& p = h.Patient;
        h.ID = q->Field(0).toInt();
        h.NRN = Text(*q, 2);
        // A NULL status reads as -1, the same value that HeaderParams stores for a saved
        // prescription that is not yet issued.
        h.Status = q->Field(3).isNull() ? -1 : q->Field(3).toInt();
        h.Number = q->Field(4).toInt();
        h.IssueDate = DateText(q->Field(5));
        h.RepeatCounter = q->Field(6).toInt();
        h.FinancingSource = q->Field(7).toInt();
        h.Supplements = q->Field(8).toString();
        h.Note = q->Field(9).toString();
        p.IdnType = q->Field(10).toInt();
        p.Idn = Text(*q, 11);
        p.Name = Text(*q, 12);
        p.MiddleName = Text(*q, 13);
        p.Surname = Text(*q, 14);
        p.BirthDate = DateText(q->Field(15));
        p.Gender = q->Field(16).toInt();
        p.CountryCode = Text(*q, 17);
        p.AreaCode = Text(*q, 18);
        p.City = Text(*q, 19);
        p.Address = Text(*q, 20);
        h.DoctorId = q->Field(21).toInt();
        q->Release();
    }
    auto q = OpenQuery(QStringLiteral("SELECT * FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = :ID ORDER BY ID"),
                       TParamList{{QStringLiteral("ID"), id}});
    // Lines are read in ascending ID order, which for IDs taken from the generator is the order
    // they were inserted.
    for (; !q->Eof(); q->Next())
        recipe.Items.push_back(ReadItem(*q));
    q->Release();
    return recipe;
}

std::optional<TRecipePatient> FindPatientByIdn(const QString& idn)
{
    // The identifier is bound as given, so only an exact match finds a row.
    auto q = OpenQuery(kFindPatient, TParamList{{QStringLiteral("IDN"), idn}});
    if (q->Eof()) {
        q->Release();
        return std::nullopt;
    }
    TRecipePatient p;
    p.Idn = idn;
    p.IdnType = q->Field(0).toInt();
    p.Name = Text(*q, 1);
    p.MiddleName = Text(*q, 2);
    p.Surname = Text(*q, 3);
    p.CountryCode = Text(*q, 4);
    p.AreaCode = Text(*q, 5);
    p.City = Text(*q, 6);
    p.Address = Text(*q, 7);
    p.BirthDate = DateText(q->Field(8));
    p.Gender = q->Field(9).toInt();
    q->Release();
    return p;
}

bool RecipeChanged(const TRecipeHeader& opened, const std::vector<TRecipeItem>& openedItems, const TRecipeHeader& now,
                   const std::vector<TRecipeItem>& nowItems)
{
    // Any difference in the header counts as a change before any line is compared.
    if (!(opened == now))
        return true;
    // Lines that were never stored and are now marked deleted drop out on both sides. Adding a
    // line and deleting it again before a save therefore counts as no change.
    const auto kept = [](const std::vector<TRecipeItem>& items) {
        std::vector<TRecipeItem> lines;
        for (const TRecipeItem& item : items) {
            if (!(item.ID == 0 && item.Deleted()))
                lines.push_back(item);
        }
        return lines;
    };
    // The remaining lines are compared one by one in order, so reordering or editing any kept line
    // counts as a change.
    return kept(openedItems) != kept(nowItems);
}

QString CheckRecipeTexts(const TRecipeHeader& header, const std::vector<TRecipeItem>& items)
{
    // The limits are the columns' own, as the database declares them.
    const QHash<QString, int> headerLengths = TextColumnLengths(QStringLiteral("WHITE_RECIPES"));
    const TRecipePatient& p = header.Patient;
    // Each entry pairs the caption the user sees with the field's text and its column, so a
    // message names the field on screen.
    const struct
    {
        const char* caption;
        const QString& text;
        const char* column;
    } fields[] = {
        {"Доп. указания", header.Note, "NOTE"},
        {"Предписани нелекарствени добавки", header.Supplements, "SUPPLEMENTS"},
        {"НРН", header.NRN, "NRN"},
        {"Идентификатор", p.Idn, "IDN"},
        {"Име", p.Name, "NAME"},
        {"Презиме", p.MiddleName, "MIDDLE_NAME"},
        {"Фамилия", p.Surname, "SURNAME"},
        {"Държава", p.CountryCode, "COUNTRY_CODE"},
        {"Област", p.AreaCode, "AREA_CODE"},
        {"Нас. място", p.City, "CITY"},
        {"Адрес", p.Address, "ADDRESS"},
    };
    for (const auto& field : fields) {
        // A column missing from the looked-up lengths gets 0 and is not checked.
        const int limit = headerLengths.value(QString::fromLatin1(field.column), 0);
        const QString message =
            limit > 0 ? CheckTextLength(QString::fromUtf8(field.caption), field.text, limit) : QString();
        // Only the first overlong field is reported, and header fields are checked before lines.
        if (!message.isEmpty())
            return message;
    }
    const QHash<QString, int> lineLengths = TextColumnLengths(QStringLiteral("WHITE_RECIPES_ITEMS"));
    const int description = lineLengths.value(QStringLiteral("MEDICATION_DESCRIPTION"), 0);
    const int notes = lineLengths.value(QStringLiteral("NOTES"), 0);
    for (const TRecipeItem& item : items) {
        // Deleted lines are not saved, so their texts are not checked.
        if (item.Deleted())
            continue;
        QString message;
        if (description > 0)
            message = CheckTextLength(QStringLiteral("Описание"), item.Description, description);
        if (message.isEmpty() && notes > 0)
            message = CheckTextLength(QStringLiteral("Доп. указания за употреба"), item.Notes, notes);
        if (!message.isEmpty())
            return message;
    }
    return {};
}

bool SaveRecipe(TRecipeHeader& header, std::vector<TRecipeItem>& items, TSaveCounts* counts)
{
    TSaveCounts done;
    int recipeId = 0;
    // New IDs are kept here by index and written into the lines only after the commit. A failed
    // save therefore leaves each new line at ID 0, and the next attempt inserts it exactly once.
    std::vector<int> newIds(items.size(), 0);
    {
        // Everything or nothing: leaving this scope without its commit rolls the header and every line back.
        TTransaction transaction;
        {
            // The header statement lives in its own scope, so it is released before the line
            // statements are prepared. Its single returned row carries the header's ID.
            TSaveStatement saveHeader(transaction, kSaveHeader);
            TFBQuery& q = saveHeader.Run(HeaderParams(header));
            // When no row comes back, the function returns false. Leaving the scope rolls the work
            // back, and the caller's header, lines and counts stay as they were.
            if (q.Eof())
                return false;
            recipeId = q.Field(0).toInt();
        }
        // These statements are declared after the transaction, so they are destroyed before it and
        // each is released while its transaction still exists.
        TSaveStatement deleteItem(transaction, kDeleteItem);
        TSaveStatement updateItem(transaction, kUpdateItem);
        TSaveStatement insertItem(transaction, kInsertItem);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const TRecipeItem& item = items[i];
            if (item.Deleted()) {
                // A deleted line that was never stored needs no statement and is not counted.
                if (item.ID > 0) {
                    deleteItem.Run(TParamList{{QStringLiteral("ID"), item.ID}});
                    ++done.Deletes;
                }
                continue;
            }
            // Update and insert share ItemParams and differ only in the key that is appended: the
            // line's own ID, or the header's ID as RECIPE_ID.
            TParamList params = ItemParams(item);
            if (item.ID > 0) {
                params.emplace_back(QStringLiteral("ID"), item.ID);
                updateItem.Run(params);
                ++done.Updates;
            } else {
                params.emplace_back(QStringLiteral("RECIPE_ID"), recipeId);
                TFBQuery& q = insertItem.Run(params);
                // The RETURNING row gives the ID the generator assigned, or 0 when no row came
                // back.
                newIds[i] = q.Eof() ? 0 : q.Field(0).toInt();
                ++done.Inserts;
            }
        }
        // A commit that fails raises after rolling back, so the code below never runs and memory
        // stays unchanged.
        transaction.Commit();
    }

    // Only now does memory follow the database: a failed save above left everything as it was, so pressing
    // "Запиши" again writes the same lines once.
    header.ID = recipeId;
    std::vector<TRecipeItem> kept;
    kept.reserve(items.size());
    // Deleted lines leave memory now that their rows are gone. Surviving lines take the header's
    // ID and count as loaded, so the next save updates them rather than inserting them again.
    for (std::size_t i = 0; i < items.size(); ++i) {
        TRecipeItem item = items[i];
        if (item.Deleted())
            continue;
        if (item.ID == 0)
            item.ID = newIds[i];
        item.RecipeID = recipeId;
        item.RowStatus = kRowLoaded;
        kept.push_back(std::move(item));
    }
    items = std::move(kept);
    // Counts are reported only for a save that has committed.
    if (counts)
        *counts = done;
    return true;
}
