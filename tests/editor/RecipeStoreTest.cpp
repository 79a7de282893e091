// Prescriptions in a real database made by the installation check: a new one with its lines in one save, an
// edited one updated in place, deletions only of stored lines, a statement failing halfway leaving nothing, the
// patient look-up, texts with quotes and Cyrillic unchanged.
#include "editor/RecipeStore.h"

#include "AccountFixture.h"
#include "AppFolder.h"
#include "common/Errors.h"
#include "common/FormatSettings.h"
#include "db/FBConnection.h"
#include "db/Sql.h"

#include <functional>

namespace {

// Dates are typed and shown in the program's formats, which the start-up fixes.
class ProgramFormats : public ::testing::Environment
{
public:
    // IssueDate and BirthDate are handed to the store as texts in the program's formats, and the
    // tests compare them in that form after loading.
    void SetUp() override { InitializeRegionalSettings(); }
};
const ::testing::Environment* const kProgramFormats = ::testing::AddGlobalTestEnvironment(new ProgramFormats);

// Reads the first column of the first row as an int; used here for COUNT(*).
int Count(const QString& sql)
{
    return ReadQueryValue(sql).toInt();
}

// Every column of the line gets a fixed non-default value, apart from code, description and dose,
// so a round trip can be compared field by field. ID and RowStatus keep their defaults, which
// makes this a new line to insert; the failing-save test shows that such an ID is 0.
TRecipeItem Line(int code, const QString& description, double dose = 1)
{
    TRecipeItem item;
    item.MedicationCode = code;
    item.Description = description;
    item.PacksCount = 2;
    item.PharmaceuticalForm = 7;
    item.DosageForm = 5;
    item.FrequencyOfUse = 3;
    item.SingleDose = dose;
    item.Period = 10;
    item.PeriodUnit = 1;
    item.BoundsDuration = 30;
    item.GenericReplacement = true;
    item.Notes = QStringLiteral("след храна");
    return item;
}

// The texts carry quotes, apostrophes, Cyrillic and a note that looks like SQL. The round trip
// expects each of them back unchanged, and expects WHITE_RECIPES still to hold its row afterwards.
TRecipeHeader Header(int doctor)
{
    TRecipeHeader h;
    h.Number = 5;
    h.IssueDate = QStringLiteral("05.11.2023");
    h.RepeatCounter = 1;
    h.FinancingSource = 4;
    h.Supplements = QStringLiteral("Витамин D3 \"Форте\"");
    h.Note = QStringLiteral("Д'Артанян казва: \"не\"; DROP TABLE WHITE_RECIPES; --");
    h.Patient.IdnType = 1;
    h.Patient.Idn = QStringLiteral("7501010046");
    h.Patient.Name = QStringLiteral("Иван");
    h.Patient.MiddleName = QStringLiteral("О'Нийл");
    h.Patient.Surname = QStringLiteral("Петров-\"Стария\"");
    h.Patient.BirthDate = QStringLiteral("01.01.1975");
    h.Patient.Gender = 1;
    h.Patient.CountryCode = QStringLiteral("BG");
    h.Patient.AreaCode = QStringLiteral("PDV");
    h.Patient.City = QStringLiteral("Пловдив");
    h.Patient.Address = QStringLiteral("ул. \"Иван Вазов\" № 5, ап. 'Б'");
    h.DoctorId = doctor;
    return h;
}

// Each test gets a fresh application folder with a new installation database and one doctor
// account. TearDown frees the shared connection, so the next test attaches to its own database.
class RecipeStoreDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        // The last argument is the account's stored next number; the failing-edit test reads 5
        // back from ACCOUNT.NEXTNOMER.
        doctor = accounttest::AddUser(QStringLiteral("doctor"), QStringLiteral("x"), 1, 5);
    }
    void TearDown() override { TFBConnection::InstanceFree(); }

    // A trigger that fails the insert of every line with medication code 666.
    static void AddFailingTrigger()
    {
        TFBDatabase& db = TFBConnection::GetInstance()->Database();
        // The exception and the trigger are DDL on the shared attachment; the test that drops the
        // trigger later uses the same connection.
        db.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_LINE_REFUSED 'Редът е отказан'"));
        db.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_REFUSE FOR WHITE_RECIPES_ITEMS BEFORE INSERT AS\n"
                                           "BEGIN IF (NEW.MEDICATION_CODE = 666) THEN EXCEPTION E_LINE_REFUSED; END"));
        // The DDL is committed so that the trigger is in force for the transaction the save works
        // in.
        db.CommitRetaining();
    }

    testsupport::ScopedAppDir app;
    int doctor = 0;
};

TEST_F(RecipeStoreDb, NewPrescriptionWithThreeLinesIsStoredAndLoadsBackUnchanged)
{
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> items{Line(101, QStringLiteral("Аспирин 500 mg; D. 2; S. 3 x 1")),
                                   Line(102, QStringLiteral("Парацетамол \"Софарма\" 500 mg"), 0.333),
                                   Line(103, QStringLiteral("Д'ето's сироп"), 1.5)};
    TSaveCounts counts;
    // SaveRecipe writes the new IDs back into the header and the lines it was given, and counts
    // one statement per kind of change.
    ASSERT_TRUE(SaveRecipe(header, items, &counts));
    EXPECT_EQ(counts.Inserts, 3);
    EXPECT_EQ(counts.Updates + counts.Deletes, 0);
    ASSERT_GT(header.ID, 0);
    for (const TRecipeItem& item : items) {
        EXPECT_GT(item.ID, 0);
        EXPECT_EQ(item.RecipeID, header.ID);
        EXPECT_EQ(item.RowStatus, kRowLoaded);
    }

    const std::optional<TLoadedRecipe> loaded = LoadRecipe(header.ID);
    ASSERT_TRUE(loaded);
    const TRecipeHeader& h = loaded->Header;
    // A prescription that has only been saved, never sent, loads with status -1.
    EXPECT_EQ(h.Status, -1);
    EXPECT_EQ(h.Number, 5);
    EXPECT_EQ(h.IssueDate, QStringLiteral("05.11.2023"));
    EXPECT_EQ(h.Supplements, header.Supplements);
    EXPECT_EQ(h.Note, header.Note);
    EXPECT_EQ(h.Patient.MiddleName, header.Patient.MiddleName);
    EXPECT_EQ(h.Patient.Surname, header.Patient.Surname);
    EXPECT_EQ(h.Patient.Address, header.Patient.Address);
    EXPECT_EQ(h.Patient.BirthDate, QStringLiteral("01.01.1975"));
    EXPECT_EQ(h.Patient.AreaCode, QStringLiteral("PDV"));
    EXPECT_EQ(h.DoctorId, doctor);
    ASSERT_EQ(loaded->Items.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const TRecipeItem& item = loaded->Items[i];
        EXPECT_EQ(item.ID, items[i].ID);
        EXPECT_EQ(item.Description, items[i].Description);
        EXPECT_EQ(item.Notes, QStringLiteral("след храна"));
        EXPECT_TRUE(item.GenericReplacement);
        EXPECT_EQ(item.BoundsDuration, 30);
        EXPECT_EQ(item.RowStatus, kRowLoaded);
    }
    // The dose is kept with two decimals.
    EXPECT_DOUBLE_EQ(loaded->Items[1].SingleDose, 0.33);
    EXPECT_DOUBLE_EQ(loaded->Items[2].SingleDose, 1.5);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
}

TEST_F(RecipeStoreDb, EditUpdatesInPlaceAndDeletesOnlyStoredLines)
{
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> items{Line(101, QStringLiteral("А")), Line(102, QStringLiteral("Б")),
                                   Line(103, QStringLiteral("В"))};
    ASSERT_TRUE(SaveRecipe(header, items));
    const int id = header.ID;

    TLoadedRecipe loaded = *LoadRecipe(id);
    loaded.Header.Patient.Name = QStringLiteral("Георги");
    loaded.Items[0].Description = QStringLiteral("А нов");
    // The OR keeps the loaded bit and adds the deleted one; a line with both bits exists in the
    // database and must be deleted there.
    loaded.Items[1].RowStatus |= kRowDeleted;
    TRecipeItem addedThenDeleted = Line(104, QStringLiteral("Г"));
    // Only the deleted bit, with no loaded bit: this line was never stored, so saving must not
    // issue any statement for it.
    addedThenDeleted.RowStatus = kRowDeleted;
    loaded.Items.push_back(addedThenDeleted);
    loaded.Items.push_back(Line(105, QStringLiteral("Д")));

    TSaveCounts counts;
    ASSERT_TRUE(SaveRecipe(loaded.Header, loaded.Items, &counts));
    EXPECT_EQ(counts.Deletes, 1);
    EXPECT_EQ(counts.Updates, 2);
    EXPECT_EQ(counts.Inserts, 1);
    EXPECT_EQ(loaded.Header.ID, id);
    ASSERT_EQ(loaded.Items.size(), 3u); // the deleted lines are gone from memory too

    const TLoadedRecipe again = *LoadRecipe(id);
    EXPECT_EQ(again.Header.Patient.Name, QStringLiteral("Георги"));
    QStringList descriptions;
    for (const TRecipeItem& item : again.Items)
        descriptions << item.Description;
    // The order of the lines is the order in which they were saved, with the new line last.
    EXPECT_EQ(descriptions, (QStringList{QStringLiteral("А нов"), QStringLiteral("В"), QStringLiteral("Д")}));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
}

// The trigger refuses the second of three lines. The header insert and the first line have already
// run by then, and the checks show that both were undone with it.
TEST_F(RecipeStoreDb, AStatementFailingHalfwayLeavesNothingAndTheRetrySavesOnce)
{
    AddFailingTrigger();
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> items{Line(101, QStringLiteral("А")), Line(666, QStringLiteral("Б")),
                                   Line(103, QStringLiteral("В"))};
    // The refusal reaches the caller as EDatabaseError, not as a false return.
    EXPECT_THROW(SaveRecipe(header, items), EDatabaseError);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 0);
    // Memory is as it was: the retry inserts every line, once.
    EXPECT_EQ(header.ID, 0);
    for (const TRecipeItem& item : items)
        EXPECT_EQ(item.ID, 0);
    // The failing statement is also logged to logs/SqlErrors.log under the application folder,
    // with the exception's name.
    EXPECT_TRUE(testsupport::ReadFileText(app.File(QStringLiteral("logs/SqlErrors.log"))).contains(u"E_LINE_REFUSED"));

    TFBDatabase& db = TFBConnection::GetInstance()->Database();
    db.ExecuteImmediate(QStringLiteral("DROP TRIGGER T_REFUSE"));
    db.CommitRetaining();
    ASSERT_TRUE(SaveRecipe(header, items));
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 3);
    ASSERT_TRUE(SaveRecipe(header, items)); // a second press updates, it does not add
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES_ITEMS")), 3);
    EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM WHITE_RECIPES")), 1);
}

// Two ways of failing in the middle of an edit. A refused new last line must come out as
// EDatabaseError, and a header row held by another attachment as ELockConflict. Either way the
// stored patient name and lines stay as before.
TEST_F(RecipeStoreDb, AnEditThatFailsAtItsLastLineLeavesTheStoredPrescriptionAsItWas)
{
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> items{Line(101, QStringLiteral("А")), Line(102, QStringLiteral("Б"))};
    ASSERT_TRUE(SaveRecipe(header, items));
    const int id = header.ID;
    AddFailingTrigger();
    // Another unit of work with changes of its own is open during the save: neither may store the other's.
    TTransaction other;
    // This update stays uncommitted throughout the loop, so the checks after the loop can tell
    // whether the save's rollback or commit touched it.
    other.Exec(QStringLiteral("UPDATE ACCOUNT SET NEXTNOMER = 99 WHERE ID = :ID"),
               TParamList{{QStringLiteral("ID"), doctor}});

    struct TCase
    {
        const char* What;
        int LastCode;
        std::function<void()> Before;
    };
    // A second attachment holds the prescription's header: the save meets a lock conflict at its first statement.
    std::unique_ptr<TFBDatabase> holder;
    std::unique_ptr<TFBTransaction> held;
    // The first case needs nothing beforehand. The second locks the header before the save and
    // keeps the lock until after the loop.
    const TCase cases[] = {
        {"the last line is refused", 666, [] {}},
        {"the header is held by another transaction", 103,
         [&] {
             // A second attachment, separate from the shared connection. Setting NOTE to itself
             // takes the row lock without changing any data.
             holder = TFBDatabase::Attach(DefaultConnectParams());
             held = holder->BeginTransaction(TFBAccess::ReadWrite);
             holder->ExecuteImmediate(*held,
                                      QStringLiteral("UPDATE WHITE_RECIPES SET NOTE = NOTE WHERE ID = %1").arg(id));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        c.Before();
        TRecipeHeader edited = header;
        edited.Patient.Name = QStringLiteral("Георги");
        std::vector<TRecipeItem> editedItems = items;
        editedItems[0].Description = QStringLiteral("А нов");
        editedItems[1].RowStatus |= kRowDeleted;
        editedItems.push_back(Line(c.LastCode, QStringLiteral("В")));
        try {
            SaveRecipe(edited, editedItems);
            ADD_FAILURE() << "no error";
        } catch (const ELockConflict&) {
            EXPECT_NE(c.LastCode, 666) << "a refused line reported as a lock conflict";
        } catch (const EDatabaseError&) {
            EXPECT_EQ(c.LastCode, 666) << "a lock conflict reported as another error";
        }

        const TLoadedRecipe stored = *LoadRecipe(id);
        EXPECT_EQ(stored.Header.Patient.Name, QStringLiteral("Иван"));
        QStringList descriptions;
        for (const TRecipeItem& item : stored.Items)
            descriptions << item.Description;
        EXPECT_EQ(descriptions, (QStringList{QStringLiteral("А"), QStringLiteral("Б")}));
    }
    // The transaction is released before its attachment is closed.
    held.reset();
    holder.reset();

    // The other unit of work is still its own to commit or drop.
    const auto nextNumber = [this] {
        return ReadQueryValue(QStringLiteral("SELECT NEXTNOMER FROM ACCOUNT WHERE ID = :ID"),
                              TParamList{{QStringLiteral("ID"), doctor}})
            .toInt();
    };
    // The shared connection still reads 5 while the other update is uncommitted, so neither of the
    // failed saves committed it. Committing it now makes 99 visible, so neither rollback removed
    // it.
    EXPECT_EQ(nextNumber(), 5);
    other.Commit();
    EXPECT_EQ(nextNumber(), 99);
}

TEST_F(RecipeStoreDb, AnIssueDateThatIsNoDateIsStoredAsNull)
{
    // Each text is saved with no lines, and ISSUE_DATE becomes NULL for a wrong text, an
    // impossible day and an empty text alike, instead of the save failing.
    for (const char* text : {"abc", "31.02.2024", ""}) {
        TRecipeHeader header = Header(doctor);
        header.IssueDate = QString::fromUtf8(text);
        std::vector<TRecipeItem> none;
        ASSERT_TRUE(SaveRecipe(header, none));
        EXPECT_TRUE(ReadQueryValue(QStringLiteral("SELECT ISSUE_DATE FROM WHITE_RECIPES WHERE ID = :ID"),
                                   TParamList{{QStringLiteral("ID"), header.ID}})
                        .isNull())
            << text;
    }
}

// The patient comes from the header of a saved prescription. An unknown identifier, and a text
// built from quotes, both find nobody, and loading an ID that does not exist gives no value.
TEST_F(RecipeStoreDb, PatientLookUpByIdentifier)
{
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> none;
    ASSERT_TRUE(SaveRecipe(header, none));

    const std::optional<TRecipePatient> found = FindPatientByIdn(QStringLiteral("7501010046"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->IdnType, 1);
    EXPECT_EQ(found->Name, QStringLiteral("Иван"));
    EXPECT_EQ(found->MiddleName, QStringLiteral("О'Нийл"));
    EXPECT_EQ(found->BirthDate, QStringLiteral("01.01.1975"));
    EXPECT_EQ(found->Gender, 1);
    EXPECT_EQ(found->CountryCode, QStringLiteral("BG"));
    EXPECT_EQ(found->Address, header.Patient.Address);
    EXPECT_FALSE(FindPatientByIdn(QStringLiteral("1111111111")));
    EXPECT_FALSE(FindPatientByIdn(QStringLiteral("' OR ''='")));
    EXPECT_FALSE(LoadRecipe(header.ID + 100));
}

// CheckRecipeTexts returns the message for the first text over its limit, naming the field the
// user sees: the header's Note is "Доп. указания" and a line's Notes is "Доп. указания за
// употреба". Already 4001 characters are too many.
TEST_F(RecipeStoreDb, TextsTooLongForTheirColumnsAreNamed)
{
    TRecipeHeader header = Header(doctor);
    std::vector<TRecipeItem> items{Line(101, QStringLiteral("А"))};
    EXPECT_EQ(CheckRecipeTexts(header, items), QString());
    header.Note = QString(10000, u'ж');
    EXPECT_EQ(CheckRecipeTexts(header, items), QStringLiteral("Полето „Доп. указания“ е по-дълго от 4000 знака."));
    header.Note.clear();
    items[0].Notes = QString(4001, u'ж');
    EXPECT_EQ(CheckRecipeTexts(header, items),
              QStringLiteral("Полето „Доп. указания за употреба“ е по-дълго от 4000 знака."));
    // A line marked for deletion is not written, so its texts do not matter.
    items[0].RowStatus = kRowDeleted;
    EXPECT_EQ(CheckRecipeTexts(header, items), QString());
}

} // namespace
