// The prescription editor's rules without a window: modes and the actions they allow, the description suffix,
// what the identifier field keeps and what its check says, and how typed texts become stored values.
#include "editor/RecipeRules.h"

#include "TestSupport.h"
#include "common/FormatSettings.h"

namespace {

// Dates are typed and shown in the program's formats, which the start-up fixes.
class ProgramFormats : public ::testing::Environment
{
public:
    // InitializeRegionalSettings runs once before any test in this binary because it is registered
    // as a global environment; the date texts checked below, such as the birth date "01.01.1975"
    // taken from an ЕГН, are in the formats it sets.
    void SetUp() override { InitializeRegionalSettings(); }
};
// The constant exists only so that the registration runs during static initialisation; gtest owns
// the environment from then on.
const ::testing::Environment* const kProgramFormats = ::testing::AddGlobalTestEnvironment(new ProgramFormats);

// In view mode with no selected line only New is on, and the list tab, its buttons, the groups and
// the search are available; a selected line adds Edit, Delete and PrintPreview. In both editing
// modes, with or without a selection, only Save and Cancel are on, the panel tab shows, and
// everything that belongs to the list is hidden or disabled.
TEST(RecipeModes, EachModeDecidesActionsTabsButtonsAndGroups)
{
    TModeView view = ModeView(ms_View, false);
    EXPECT_TRUE(view.New);
    EXPECT_FALSE(view.Edit || view.Delete || view.PrintPreview || view.Save || view.Cancel);
    EXPECT_TRUE(view.ListTabShown && view.SaveButtonVisible && view.CloseButtonEnabled && view.GroupsEnabled &&
                view.SearchVisible);
    EXPECT_FALSE(view.PanelTabShown);

    view = ModeView(ms_View, true);
    EXPECT_TRUE(view.New && view.Edit && view.Delete && view.PrintPreview);

    // All four combinations of editing mode and selection must give the same answer, so a
    // selection made before New or Edit cannot bring list actions into the panel.
    for (TModeState editing : {ms_Edit, ms_Insert}) {
        for (bool selected : {false, true}) {
            view = ModeView(editing, selected);
            EXPECT_TRUE(view.Save && view.Cancel && view.PanelTabShown);
            EXPECT_FALSE(view.New || view.Edit || view.Delete || view.PrintPreview);
            EXPECT_FALSE(view.ListTabShown || view.SaveButtonVisible || view.CloseButtonEnabled || view.GroupsEnabled ||
                         view.SearchVisible);
        }
    }
    // The panel caption is the only thing that tells insert and edit apart.
    EXPECT_EQ(PanelCaption(ms_Insert), QStringLiteral("Добавяне на лекарство"));
    EXPECT_EQ(PanelCaption(ms_Edit), QStringLiteral("Редакция на лекарство"));
}

TEST(RecipeModes, TransitionsFollowTheEnabledActionsOnly)
{
    // Each row gives the starting mode, the action, whether a line is selected, whether the action
    // succeeded (this matters only for Save), and the expected mode. An action that ModeView
    // disables in the starting mode leaves the mode as it was, and a Delete in view mode also
    // stays in view.
    const struct
    {
        TModeState from;
        TLineAction action;
        bool selected;
        bool succeeded;
        TModeState to;
    } cases[] = {
        {ms_View, TLineAction::New, false, true, ms_Insert},
        {ms_View, TLineAction::Edit, true, true, ms_Edit},
        {ms_View, TLineAction::Edit, false, true, ms_View}, // nothing selected: Edit is disabled
        {ms_View, TLineAction::Delete, true, true, ms_View},
        {ms_View, TLineAction::Save, true, true, ms_View}, // Save is disabled in view
        {ms_Insert, TLineAction::Save, false, true, ms_View},
        {ms_Insert, TLineAction::Save, false, false, ms_Insert}, // incomplete panel stays open
        {ms_Edit, TLineAction::Save, true, false, ms_Edit},
        {ms_Edit, TLineAction::Cancel, true, true, ms_View},
        {ms_Insert, TLineAction::New, false, true, ms_Insert}, // New is disabled while editing
        {ms_Insert, TLineAction::Delete, true, true, ms_Insert},
        {ms_Edit, TLineAction::Select, true, true, ms_View},
    };
    // The failure text prints the mode and the action as integers, so a failing row can be found
    // in the table.
    for (const auto& c : cases)
        EXPECT_EQ(NextMode(c.from, c.action, c.selected, c.succeeded), c.to)
            << "from " << c.from << " action " << int(c.action) << " selected " << c.selected;
}

// DescriptionSuffix builds "; D. packs; S. frequency x dose". Spaces around the whole numbers are
// trimmed (" 2" gives 2), and a dose written with a dot or a comma is shown with a comma ("1.5"
// gives "1,5"). A zero quantity, a zero dose (also "0,0"), an empty or fractional frequency
// ("1.5") or a dose that is not a number each give an empty suffix, with no error.
TEST(RecipeDescription, SuffixOnlyWhenQuantityAndFrequencyAreWholeNumbersAndTheDoseANumberAboveZero)
{
    const struct
    {
        const char *packs, *frequency, *dose, *suffix;
    } cases[] = {
        {"2", "3", "1", "; D. 2; S. 3 x 1"},
        {" 2", "3 ", "1", "; D. 2; S. 3 x 1"},
        {"2", "3", "0", ""},
        {"0", "3", "1", ""},
        {"2", "", "1", ""},
        {"2", "3", "1.5", "; D. 2; S. 3 x 1,5"},
        {"2", "3", "1,5", "; D. 2; S. 3 x 1,5"},
        {"1", "2", "0,5", "; D. 1; S. 2 x 0,5"},
        {"1", "1", "1000000", "; D. 1; S. 1 x 1000000"},
        {"2", "3", "0,0", ""},
        {"2", "1.5", "1", ""},
        {"2", "3", "abc", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            DescriptionSuffix(QString::fromUtf8(c.packs), QString::fromUtf8(c.frequency), QString::fromUtf8(c.dose)),
            QString::fromUtf8(c.suffix))
            << c.packs << "|" << c.frequency << "|" << c.dose;
    }
    // BuildDescription puts the suffix after the product name, with nothing between them, so the
    // name keeps its own spacing.
    EXPECT_EQ(BuildDescription(QStringLiteral("Аспирин 500 mg"), QStringLiteral("2"), QStringLiteral("3"),
                               QStringLiteral("1")),
              QStringLiteral("Аспирин 500 mg; D. 2; S. 3 x 1"));
    // The divisibility flag picks the text: true means the product is prescribed per unit, false
    // means per pack.
    EXPECT_EQ(DivisibilityText(true), QStringLiteral("ЛП се изписва на бройка."));
    EXPECT_EQ(DivisibilityText(false), QStringLiteral("ЛП се изписва на опаковка."));
}

// Key 4 wins even when it comes after key 1 in the list. Without 4, key 1 (the patient) is used.
// Without either, and for an empty list, the result is -1, meaning no preset.
TEST(RecipeFinancingSource, PresetIsFourWhenListedElseThePatient)
{
    using TEntries = std::vector<std::pair<int, QString>>;
    const struct
    {
        const char* name;
        TEntries entries;
        int preset;
    } cases[] = {
        {"4 listed",
         {{0, QStringLiteral("( Не е избрано )")}, {1, QStringLiteral("Пациент")}, {4, QStringLiteral("Друг")}},
         4},
        {"no 4: the patient",
         {{0, QStringLiteral("( Не е избрано )")}, {1, QStringLiteral("Пациент")}, {2, QStringLiteral("НЗОК")}},
         1},
        {"no 4, no patient", {{2, QStringLiteral("НЗОК")}, {3, QStringLiteral("Друг източник")}}, -1},
        {"empty list", {}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PresetFinancingSource(c.entries), c.preset) << c.name;
}

// Kind 3 is 11 characters wide and gets the pattern hint (three, two and four characters with two
// dashes). Kinds 4 and 5 give 0, meaning no length of their own; the window test shows the field
// then falls back to its column's 80. Kinds 1 and 2, and the unknown kinds -1 and 6, get 10.
TEST(RecipeIdentifier, FieldRulesByKind)
{
    const struct
    {
        int kind;
        int maxLength;
        const char* hint;
    } cases[] = {{-1, 10, ""}, {1, 10, ""}, {2, 10, ""}, {3, 11, "(AAA-GG-SSSS)"}, {4, 0, ""}, {5, 0, ""}, {6, 10, ""}};
    for (const auto& c : cases) {
        const TIdnFieldRules rules = IdnFieldRules(c.kind);
        EXPECT_EQ(rules.MaxLength, c.maxLength) << c.kind;
        EXPECT_EQ(rules.Hint, QString::fromUtf8(c.hint)) << c.kind;
    }
}

// Kinds 1, 2 and the unknown -1 keep digits only ("75o1-01" loses the letter and the dash and
// gives "75101"). Kind 3 upper-cases, drops spaces and keeps '-', '/' and '\'. Kind 4 drops the
// Cyrillic and the accented letter of its case. Kind 5 upper-cases and drops both kinds of quote.
// Length is not cut here: that is the field's MaxLength.
TEST(RecipeIdentifier, TypedAndPastedTextKeepsOnlyWhatTheKindAllows)
{
    const struct
    {
        int kind;
        const char *typed, *kept;
    } cases[] = {
        {1, "7501010046", "7501010046"},
        {1, "750 101 0046", "7501010046"},
        {1, "75o1-01", "75101"},
        {-1, "12ab", "12"},
        {2, "1002003008x", "1002003008"},
        {3, "abc-12-3456", "ABC-12-3456"},
        {3, "A B/C\\1", "AB/C\\1"},
        {4, "ж1ä", "1"},
        {5, "x'\"-", "X-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterIdnText(c.kind, QString::fromUtf8(c.typed)), QString::fromUtf8(c.kept)) << c.typed;
}

// CheckIdn returns whether the text is valid and the message for the user. For a valid kind 1 it
// also returns the birth date and a gender code of 1 or 2; every other case leaves the date empty
// and the gender 0. The check reads the text as it stands, so "750 101 0046" fails even though the
// typing filter would have removed its spaces. Kind 4 accepts any text, and an empty field of any
// kind passes.
TEST(RecipeIdentifier, CheckSaysWhatIsWrongAndAValidEgnGivesBirthDateAndSex)
{
    const struct
    {
        int kind;
        const char* idn;
        bool valid;
        const char* message;
        const char* birthDate;
        int gender;
    } cases[] = {
        {1, "7501010046", true, "", "01.01.1975", 1}, // digit 9 even: male
        {1, "7501010051", true, "", "01.01.1975", 2}, // digit 9 odd: female
        {1, "0445051236", true, "", "05.05.2004", 2}, // month + 40: born in the 2000s
        {1, "7501010047", false, "Въведено е грешно ЕГН.", "", 0},
        {1, "750101004", false, "Въведено е грешно ЕГН.", "", 0},
        {1, "750 101 0046", false, "Въведено е грешно ЕГН.", "", 0},
        {2, "1002003008", true, "", "", 0},
        {2, "1002003009", false, "Въведен е грешен ЛНЧ.", "", 0},
        {3, "123-45-6789", true, "", "", 0},
        {3, "123 45 6789", false, "Въведен е грешен SSN.", "", 0},
        {3, "abc-12-3456", false, "Въведен е грешен SSN.", "", 0},
        {4, "anything at all", true, "", "", 0},
        {1, "", true, "", "", 0}, // an empty field is not checked
    };
    // Each case is checked on all four fields, so a valid identifier may not carry a stray message
    // and an invalid one may not carry a birth date.
    for (const auto& c : cases) {
        const TIdnCheck check = CheckIdn(c.kind, QString::fromUtf8(c.idn));
        EXPECT_EQ(check.Valid, c.valid) << c.idn;
        EXPECT_EQ(check.Message, QString::fromUtf8(c.message)) << c.idn;
        EXPECT_EQ(check.BirthDate, QString::fromUtf8(c.birthDate)) << c.idn;
        EXPECT_EQ(check.Gender, c.gender) << c.idn;
    }
}

TEST(RecipeValues, TypedTextsBecomeStoredValues)
{
    // "0" becomes an empty text, which means no duration is stored. Other texts are kept exactly
    // as typed, leading zero included.
    EXPECT_EQ(BoundsDurationText(QStringLiteral("0")), QString());
    EXPECT_EQ(BoundsDurationText(QStringLiteral("10")), QStringLiteral("10"));
    EXPECT_EQ(BoundsDurationText(QStringLiteral("05")), QStringLiteral("05"));

    // A stored next number of 0 means none yet, so the first prescription is numbered 1; any other
    // number is used as it is.
    EXPECT_EQ(EffectiveNextNumber(0), 1);
    EXPECT_EQ(EffectiveNextNumber(17), 17);

    // "( Не е избрано )" is entry 0 of a list and counts as a choice; no selection (-1) does not.
    EXPECT_TRUE(IsListChoiceFilled(0, QStringLiteral("( Не е избрано )")));
    EXPECT_TRUE(IsListChoiceFilled(4, QStringLiteral("НЗОК")));
    EXPECT_FALSE(IsListChoiceFilled(-1, QStringLiteral("НЗОК")));
    EXPECT_FALSE(IsListChoiceFilled(0, QString()));

    // WholeNumberOr parses a whole number and otherwise returns the fallback. "99999999999" does
    // not fit in an int, so it also gives the fallback (5 here) rather than a cut-off value.
    EXPECT_EQ(WholeNumberOr(QStringLiteral("12")), 12);
    EXPECT_EQ(WholeNumberOr(QStringLiteral("abc"), 7), 7);
    EXPECT_EQ(WholeNumberOr(QString(), 0), 0);
    EXPECT_EQ(WholeNumberOr(QStringLiteral("99999999999"), 5), 5);

    // An empty dose reads as 0.0, because an empty field is not a wrong one. A comma or a dot is
    // the decimal mark ("1,5" and "0.25"). Exponents, signs, "inf" and two separators give
    // nullopt, which lets the caller tell a wrong text from an empty one.
    const struct
    {
        const char* text;
        std::optional<double> dose;
    } doses[] = {{"", 0.0},
                 {"1", 1.0},
                 {"1,5", 1.5},
                 {"0.25", 0.25},
                 {"abc", std::nullopt},
                 {"1e3", std::nullopt},
                 {"-1", std::nullopt},
                 {"inf", std::nullopt},
                 {"1,5,3", std::nullopt}};
    for (const auto& d : doses)
        EXPECT_EQ(ReadDose(QString::fromUtf8(d.text)), d.dose) << d.text;
}

TEST(RecipeValues, DatesThatAreNoDatesAreNullAndNamedToTheUser)
{
    // Both the shown format dd.MM.yyyy and ISO yyyy-MM-dd are read, and give the same date.
    EXPECT_EQ(ReadDateText(QStringLiteral("05.11.2023")), QDate(2023, 11, 5));
    EXPECT_EQ(ReadDateText(QStringLiteral("2023-11-05")), QDate(2023, 11, 5));
    // Empty text and impossible days (31 February, 32 January) give no value in either format,
    // rather than a date rolled over into the next month.
    for (const char* text : {"", "31.02.2024", "2024-02-31", "abc", "32.01.2024"})
        EXPECT_FALSE(ReadDateText(QString::fromUtf8(text)).has_value()) << text;

    // The message names the field and repeats the text the user typed.
    EXPECT_EQ(CheckDateText(QStringLiteral("Дата на издаване"), QStringLiteral("31.02.2024")),
              QStringLiteral("Въведена е невалидна дата в полето „Дата на издаване“: 31.02.2024."));
    // An empty date gives no message; 29.02.2024 is a real leap day and is accepted.
    EXPECT_EQ(CheckDateText(QStringLiteral("Дата на издаване"), QString()), QString());
    EXPECT_EQ(CheckDateText(QStringLiteral("Дата на издаване"), QStringLiteral("29.02.2024")), QString());
}

TEST(RecipeValues, CountryCodesAndTextLengths)
{
    // Only an empty code or one of exactly two characters is accepted, so "B" and "BGR" are both
    // rejected.
    EXPECT_TRUE(IsCountryCodeLengthOk(QString()));
    EXPECT_TRUE(IsCountryCodeLengthOk(QStringLiteral("BG")));
    EXPECT_FALSE(IsCountryCodeLengthOk(QStringLiteral("B")));
    EXPECT_FALSE(IsCountryCodeLengthOk(QStringLiteral("BGR")));

    // A text exactly at the limit (4000 of 4000) passes; longer ones get a message naming the
    // field and the limit.
    EXPECT_EQ(CheckTextLength(QStringLiteral("Доп. указания"), QString(4000, u'я'), 4000), QString());
    EXPECT_EQ(CheckTextLength(QStringLiteral("Доп. указания"), QString(10000, u'я'), 4000),
              QStringLiteral("Полето „Доп. указания“ е по-дълго от 4000 знака."));
}

TEST(RecipeValues, StatusColours)
{
    // Statuses 1 to 7 each have their own colour; anything outside that range, including -1 and 8,
    // gets Normal.
    const std::pair<int, TStatusColor> cases[] = {
        {1, TStatusColor::Blue},       {2, TStatusColor::Navy},    {3, TStatusColor::Green},
        {4, TStatusColor::Grey},       {5, TStatusColor::Red},     {6, TStatusColor::Purple},
        {7, TStatusColor::ButtonFace}, {-1, TStatusColor::Normal}, {8, TStatusColor::Normal}};
    for (const auto& [status, colour] : cases)
        EXPECT_EQ(StatusColor(status), colour) << status;
}

} // namespace
