// Saving a prescription of 10 lines, as "Запиши" does, into a database made by the schema tool.
//
// ours:     SaveRecipe — the header through EXECUTE BLOCK ... UPDATE OR INSERT with block parameters, then every
//           line through a named-parameter INSERT ... RETURNING, all in one transaction and one commit.
// baseline: the same rows inserted by bare prepared statements (positional parameters, the header's ID from
//           the generator) in one transaction and one commit, the statements prepared within each save as ours
//           are. A second line compares with statements prepared once for the whole run (the floor).
// Each figure is milliseconds per save, the best of several interleaved rounds (the machine is shared).
//
// Usage: bench_prescription_save [saves per round]   (default 100)
#include "AppFolder.h"
#include "TestSupport.h"
#include "common/AppPath.h"
#include "common/FormatSettings.h"
#include "db/FBConnection.h"
#include "db/InstallationCheck.h"
#include "db/Sql.h"
#include "editor/RecipeStore.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// The number of lines in every generated prescription.
constexpr int kLines = 10;

// Dates are dd.MM.yyyy strings here. BareSave binds the matching QDate values 2023-11-05 and
// 1975-01-01 directly. NRN is left at its default.
TRecipeHeader MakeHeader()
{
    TRecipeHeader h;
    h.Number = 12;
    h.IssueDate = QStringLiteral("05.11.2023");
    h.RepeatCounter = 1;
    h.FinancingSource = 4;
    h.Supplements = QStringLiteral("Витамин D3");
    h.Note = QStringLiteral("Контрол след 10 дни");
    h.Patient.IdnType = 1;
    h.Patient.Idn = QStringLiteral("7501010046");
    h.Patient.Name = QStringLiteral("Иван");
    h.Patient.MiddleName = QStringLiteral("Петров");
    h.Patient.Surname = QStringLiteral("Иванов");
    h.Patient.BirthDate = QStringLiteral("01.01.1975");
    h.Patient.Gender = 1;
    h.Patient.CountryCode = QStringLiteral("BG");
    h.Patient.AreaCode = QStringLiteral("PDV");
    h.Patient.City = QStringLiteral("Пловдив");
    h.Patient.Address = QStringLiteral("ул. Иван Вазов 5");
    h.DoctorId = 1;
    return h;
}

// Builds lines with medication codes 100 to 109. GenericReplacement alternates and is true for
// even i.
std::vector<TRecipeItem> MakeItems()
{
    std::vector<TRecipeItem> items(kLines);
    for (int i = 0; i < kLines; ++i) {
        TRecipeItem& item = items[std::size_t(i)];
        item.MedicationCode = 100 + i;
        item.Description = QStringLiteral("Продукт %1 500 mg; D. 2; S. 3 x 1").arg(i);
        item.PacksCount = 2;
        item.PharmaceuticalForm = 7;
        item.DosageForm = 5;
        item.FrequencyOfUse = 3;
        item.SingleDose = 1;
        item.Period = 10;
        item.PeriodUnit = 1;
        item.BoundsDuration = 30;
        item.GenericReplacement = i % 2 == 0;
        item.Notes = QStringLiteral("след храна");
    }
    return items;
}

// SaveRecipe gets fresh non-const copies on each iteration, so every save starts from the same
// unsaved header and lines even if it writes into them. The copying is inside the timed span. The
// result is milliseconds per save.
double Ours(int saves)
{
    const TRecipeHeader header = MakeHeader();
    const std::vector<TRecipeItem> lines = MakeItems();
    const auto start = Clock::now();
    for (int s = 0; s < saves; ++s) {
        TRecipeHeader h = header;
        std::vector<TRecipeItem> items = lines;
        SaveRecipe(h, items);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / saves;
}

// Both statements are prepared in the constructor. The header INSERT passes ID as NULL and STATUS
// as -1 and returns the new ID. Each line takes its ID from the GEN_WHITE_RECEPE_ITEM_ID
// generator.
struct TBareStatements
{
    std::unique_ptr<TFBStatement> Header;
    std::unique_ptr<TFBStatement> Line;

    explicit TBareStatements(TFBDatabase& db)
        : Header(db.Prepare(QStringLiteral(
              "INSERT INTO WHITE_RECIPES (ID, NRN, STATUS, NOMBER, ISSUE_DATE, REPEAT_COUNTER, FINANCING_SOURCE, "
              "SUPPLEMENTS, NOTE, IDN_TYPE, IDN, NAME, MIDDLE_NAME, SURNAME, BIRTH_DATE, GENDER, COUNTRY_CODE, "
              "AREA_CODE, CITY, ADDRESS, DOCTOR_ID) VALUES (NULL, ?, -1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, ?) RETURNING ID"))),
          Line(db.Prepare(QStringLiteral(
              "INSERT INTO WHITE_RECIPES_ITEMS (ID, RECIPE_ID, MEDICATION_CODE, MEDICATION_DESCRIPTION, "
              "PACKAGE_COUNT, PHARMACEUTICAL_FORM, DOSAGE_FORM, FREQUENCY_OF_USE, SINGLE_DOSE, PERIOD, PERIOD_UNIT, "
              "NOTES, BOUNDS_DURATION, GENERIC_REPLACEMENT) VALUES (gen_id(GEN_WHITE_RECEPE_ITEM_ID,1), ?, ?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING ID")))
    {
    }
};

// Binds the 19 header values in the same order as the header's column list, so reordering one list
// without the other misbinds columns. The ID returned by the header becomes RECIPE_ID for every
// line. CommitRetaining ends each save with one commit, as SaveRecipe does.
void BareSave(TFBDatabase& db, TBareStatements& st, const TRecipeHeader& h, const std::vector<TRecipeItem>& items)
{
    const TRecipePatient& p = h.Patient;
    const QVariant values[] = {h.NRN,         h.Number,  QDate(2023, 11, 5), h.RepeatCounter, h.FinancingSource,
                               h.Supplements, h.Note,    p.IdnType,          p.Idn,           p.Name,
                               p.MiddleName,  p.Surname, QDate(1975, 1, 1),  p.Gender,        p.CountryCode,
                               p.AreaCode,    p.City,    p.Address,          h.DoctorId};
    for (int i = 0; i < int(std::size(values)); ++i)
        st.Header->SetParam(i, values[i]);
    st.Header->Execute();
    // Reads the RETURNING ID of the header just inserted; this must happen after Execute and
    // before any line is bound.
    const int id = st.Header->Value(0).toInt();
    for (const TRecipeItem& item : items) {
        const QVariant line[] = {id,
                                 item.MedicationCode,
                                 item.Description,
                                 item.PacksCount,
                                 item.PharmaceuticalForm,
                                 item.DosageForm,
                                 item.FrequencyOfUse,
                                 item.SingleDose,
                                 item.Period,
                                 item.PeriodUnit,
                                 item.Notes,
                                 item.BoundsDuration,
                                 item.GenericReplacement ? 1 : 0};
        // Binds the 13 line values in column order; the boolean GenericReplacement goes in as 1 or
        // 0.
        for (int i = 0; i < int(std::size(line)); ++i)
            st.Line->SetParam(i, line[i]);
        st.Line->Execute();
    }
    db.CommitRetaining();
}

// With prepareOnce, both statements are prepared once inside the timed span, so the cost is spread
// over all saves; for example, over 100 saves. Without it, a TBareStatements is built for every
// save, matching SaveRecipe's per-save preparing.
double Baseline(int saves, bool prepareOnce)
{
    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    const TRecipeHeader header = MakeHeader();
    const std::vector<TRecipeItem> lines = MakeItems();
    const auto start = Clock::now();
    std::unique_ptr<TBareStatements> once;
    if (prepareOnce)
        once = std::make_unique<TBareStatements>(db);
    for (int s = 0; s < saves; ++s) {
        if (prepareOnce) {
            BareSave(db, *once, header, lines);
        } else {
            TBareStatements st(db);
            BareSave(db, st, header, lines);
        }
    }
    // The total is divided by saves to give milliseconds per save.
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / saves;
}

void Report(const char* what, double ours, double baseline)
{
    std::printf("%s: ours=%.3f baseline=%.3f ratio=%.2f\n", what, ours, baseline, ours / baseline);
}

} // namespace

int main(int argc, char** argv)
{
    // A zero or invalid argument is clamped to 1 save per round.
    const int saves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    InitializeRegionalSettings();
    QTemporaryDir dir;
    const QString installError = apptest::CreateScratchInstallation(dir.path());
    if (!installError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(installError));
        return 1;
    }

    // Warm-up: the first statements load metadata and fill the page cache.
    Ours(5);
    Baseline(5, false);

    double ours = 1e9, baseline = 1e9, floor = 1e9;
    // All three measurements take turns within each round, and each keeps its best round.
    for (int round = 0; round < 3; ++round) {
        baseline = std::min(baseline, Baseline(saves, false));
        ours = std::min(ours, Ours(saves));
        floor = std::min(floor, Baseline(saves, true));
    }
    // Compares ours against the baseline that prepares its statements only once.
    Report("prescription_save_prepared_once", ours, floor);
    Report("prescription_save", ours, baseline);
    // Frees the connection before `dir` removes the database's folder at the end of main.
    TFBConnection::InstanceFree();
    return 0;
}
