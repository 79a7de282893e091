#pragma once

// The prescription as WHITE_RECIPES and WHITE_RECIPES_ITEMS hold it: loading a prescription with its lines, the
// patient look-up by identifier, and saving. Statements run on the shared connection with every value bound;
// database errors are raised (and written to the SQL error log).

#include <QString>
#include <optional>
#include <vector>

// One medicine line in memory.
struct TRecipeItem
{
    int ID = 0; // 0: not stored yet
    int RecipeID = 0;
    int MedicationCode = 0;
    QString Description;
    int PacksCount = 0;
    int PharmaceuticalForm = 0;
    int DosageForm = 0;
    int FrequencyOfUse = 0;
    double SingleDose = 0;
    int Period = 0;
    int PeriodUnit = 0;
    int BoundsDuration = 0;
    bool GenericReplacement = false;
    QString Notes;
    int RowStatus = 0; // bit set of kRowLoaded, kRowDeleted

    bool Deleted() const { return (RowStatus & 2) != 0; }

    friend bool operator==(const TRecipeItem&, const TRecipeItem&) = default;
};

inline constexpr int kRowLoaded = 1;
inline constexpr int kRowDeleted = 2;

// The patient part of a prescription (also the answer of the look-up by identifier). Dates are "dd.MM.yyyy"
// texts as the fields show them.
struct TRecipePatient
{
    int IdnType = 0;
    QString Idn;
    QString Name;
    QString MiddleName;
    QString Surname;
    QString BirthDate;
    int Gender = 0;
    QString CountryCode;
    QString AreaCode;
    QString City;
    QString Address;

    friend bool operator==(const TRecipePatient&, const TRecipePatient&) = default;
};

// The prescription header.
struct TRecipeHeader
{
    int ID = 0; // 0: a new prescription
    QString NRN;
    int Status = -1;
    int Number = 0;
    QString IssueDate; // a text that is no date is stored as NULL
    int RepeatCounter = 0;
    int FinancingSource = 0;
    QString Supplements;
    QString Note;
    TRecipePatient Patient;
    int DoctorId = 0;

    friend bool operator==(const TRecipeHeader&, const TRecipeHeader&) = default;
};

struct TLoadedRecipe
{
    TRecipeHeader Header;
    std::vector<TRecipeItem> Items; // each with RowStatus kRowLoaded
};

// The prescription |id| with its lines; nullopt when there is no such row.
std::optional<TLoadedRecipe> LoadRecipe(int id);

// The patient data of the first stored prescription with that identifier; nullopt when there is none.
std::optional<TRecipePatient> FindPatientByIdn(const QString& idn);

// What one save sent to the database.
struct TSaveCounts
{
    int Inserts = 0;
    int Updates = 0;
    int Deletes = 0;
};

// Whether the prescription as the window holds it now differs from what the window opened with. A line added and
// deleted again before any save is no change.
bool RecipeChanged(const TRecipeHeader& opened, const std::vector<TRecipeItem>& openedItems, const TRecipeHeader& now,
                   const std::vector<TRecipeItem>& nowItems);

// The first text of the header or a line that does not fit its column, as a message for the user; empty when
// everything fits.
QString CheckRecipeTexts(const TRecipeHeader& header, const std::vector<TRecipeItem>& items);

// Saves the header (STATUS always -1) and every line in one transaction: lines marked for deletion are deleted
// when stored, stored lines updated, new ones inserted. Only after the commit are header.ID, the new lines' IDs
// and RowStatus updated and deleted lines dropped from `items`; a failing statement rolls everything back,
// leaves `header` and `items` as they were and raises. Answers false (nothing written) when the header statement
// returns no row.
bool SaveRecipe(TRecipeHeader& header, std::vector<TRecipeItem>& items, TSaveCounts* counts = nullptr);
