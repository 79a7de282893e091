// The main window's decisions without a window: the action and button states for the selected node, the placement
// of the tree rows, the age, the status colours and the texts that close an exchange.
#include "app/MainRules.h"

#include <gtest/gtest.h>

namespace {

// Builds a prescription row. An empty nrn stands for "not issued" in the cases below.
TLoadRecord Prescription(int id, const QString& nrn, int status)
{
    TLoadRecord r;
    r.Kind = TTreeRowKind::Prescription;
    r.PrescriptionID = id;
    r.NRN = nrn;
    r.Status = status;
    return r;
}

// Builds a medicine line under the given prescription, with status -1 and a fixed text in NRN.
TLoadRecord Medicine(int id, int prescriptionId)
{
    TLoadRecord r;
    r.Kind = TTreeRowKind::Line;
    r.LineID = id;
    r.PrescriptionID = prescriptionId;
    r.NRN = QStringLiteral("ЛП код : 123");
    r.Status = -1;
    return r;
}

// One row of the click table: the selected record (none for nothing selected or the root), whether
// the node has children, and the expected states.
struct TClickCase
{
    const char* what;
    std::optional<TLoadRecord> record;
    bool hasChildren;
    // Edit/Print/Copy, Delete, Issue, Cancel, Check
    bool open, del, issue, cancel, check;
};

// Edit, Print and Copy follow Delete, and are on for every prescription. Issue is on only without
// an NRN, with status 0 or -1 and with medicines. Cancel and Check are on only for statuses 1 to 3
// with an NRN. New, certificate change and help are on for every node.
TEST(MainWindowRules, TreeClickStatesByNode)
{
    const QString nrn = QStringLiteral("2301A1B2C3D4");
    const std::vector<TClickCase> cases = {
        {"nothing selected", std::nullopt, false, false, false, false, false, false},
        {"the root (no record)", std::nullopt, true, false, false, false, false, false},
        {"new prescription with medicines", Prescription(7, {}, 0), true, true, true, true, false, false},
        {"new prescription, status -1 (default)", Prescription(7, {}, -1), true, true, true, true, false, false},
        {"new prescription without medicines", Prescription(7, {}, 0), false, true, true, false, false, false},
        {"not issued but a status already", Prescription(7, {}, 1), true, true, true, false, false, false},
        {"issued, status 1", Prescription(7, nrn, 1), true, true, false, false, true, true},
        {"issued, status 2", Prescription(7, nrn, 2), true, true, false, false, true, true},
        {"issued, status 3", Prescription(7, nrn, 3), true, true, false, false, true, true},
        {"issued, status 4", Prescription(7, nrn, 4), true, true, false, false, false, false},
        {"issued, status 5", Prescription(7, nrn, 5), true, true, false, false, false, false},
        {"issued, status 6", Prescription(7, nrn, 6), true, true, false, false, false, false},
        {"a medicine node", Medicine(11, 7), false, false, false, false, false, false},
    };
    for (const TClickCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Passes the optional's value as a pointer, or nullptr when the case has no record.
        const TSelectedNode node = SelectedNodeOf(c.record ? &*c.record : nullptr, c.hasChildren);
        const TActionStates s = TreeClickActionStates(node);
        EXPECT_EQ(s.Edit, c.open);
        EXPECT_EQ(s.PrintPreview, c.open);
        EXPECT_EQ(s.Copy, c.open);
        EXPECT_EQ(s.Delete, c.del);
        EXPECT_EQ(s.Issue, c.issue);
        EXPECT_EQ(s.Cancel, c.cancel);
        EXPECT_EQ(s.Check, c.check);
        EXPECT_TRUE(s.New);
        EXPECT_TRUE(s.ChangeCertificate);
        EXPECT_TRUE(s.Help);
    }
}

// The general rule differs from the tree click: here Edit, Delete, Copy and Print are on even for
// an issued prescription, while for a medicine node only New of these is on.
TEST(MainWindowRules, GeneralRuleEnablesThePrescriptionActionsForAnyPrescription)
{
    // Even an issued one: Delete itself refuses it, the tree click narrows the states.
    const TLoadRecord issued = Prescription(3, QStringLiteral("N1"), 2);
    const TActionStates s = GeneralActionStates(SelectedNodeOf(&issued, true));
    EXPECT_TRUE(s.New && s.Edit && s.Delete && s.Copy && s.PrintPreview && s.ChangeCertificate && s.Help);
    const TLoadRecord medicine = Medicine(1, 3);
    const TActionStates m = GeneralActionStates(SelectedNodeOf(&medicine, false));
    EXPECT_TRUE(m.New);
    EXPECT_FALSE(m.Edit || m.Delete || m.Copy || m.PrintPreview);
}

// Each result is the index of the row's parent, or -1 for the root. Row 2 (line of 9) starts at
// row 1, walks up to row 0 and finds prescription 9 there. Row 4 finds prescription 5 at index 3.
TEST(MainWindowRules, RowsFindTheirParentsByWalkingUpFromTheLastAdded)
{
    std::vector<TLoadRecord> rows = {Prescription(9, {}, 0), Medicine(20, 9), Medicine(21, 9), Prescription(5, {}, 0),
                                     Medicine(12, 5)};
    EXPECT_EQ(PlaceTreeRows(rows), (std::vector<int>{-1, 0, 0, -1, 3}));

    // A parent that is not on the way up (nor anywhere) puts the row under the root.
    rows.push_back(Medicine(30, 77));
    EXPECT_EQ(PlaceTreeRows(rows).back(), -1);
    // A row naming an earlier prescription that is not an ancestor of the last row is not found either.
    rows.push_back(Medicine(31, 9));
    EXPECT_EQ(PlaceTreeRows(rows).back(), -1);
    EXPECT_TRUE(PlaceTreeRows({}).empty());
}

// From 1980-12-13 to 2026-12-13 there are 46·365 + 11 = 16801 days. That is less than 46·365.25 =
// 16801.5, so the age is 45. Two days earlier gives 16803 days and an age of 46. From 2024-12-12
// there are 731 days, which gives 2. An invalid birth date gives 0.
TEST(MainWindowRules, AgeCountsYearsOf365AndAQuarterDays)
{
    const QDate today(2026, 12, 13);
    // 365.25-day years: on the birthday itself the age can still be one year short (11 leap days in 46 years).
    EXPECT_EQ(AgeOn(QDate(1980, 12, 13), today), 45);
    EXPECT_EQ(AgeOn(QDate(1980, 12, 11), today), 46);
    EXPECT_EQ(AgeOn(QDate(1980, 12, 14), today), 45);
    EXPECT_EQ(AgeOn(QDate(2025, 12, 13), today), 0);
    EXPECT_EQ(AgeOn(QDate(2024, 12, 12), today), 2);
    EXPECT_EQ(AgeOn(QDate(), today), 0);
}

// Statuses -1, 0 and 8 have no colour, and 1 to 6 have fixed colours. Status 7 returns the face
// colour passed in. The caption is the date, or the patient text when the date is empty.
TEST(MainWindowRules, StatusColoursAndCaptions)
{
    const QColor face(10, 20, 30);
    EXPECT_FALSE(StatusColor(-1, face).has_value());
    EXPECT_FALSE(StatusColor(0, face).has_value());
    EXPECT_EQ(*StatusColor(1, face), QColor(Qt::blue));
    EXPECT_EQ(*StatusColor(2, face), QColor(0, 0, 128));
    EXPECT_EQ(*StatusColor(3, face), QColor(0, 128, 0));
    EXPECT_EQ(*StatusColor(4, face), QColor(128, 128, 128));
    EXPECT_EQ(*StatusColor(5, face), QColor(Qt::red));
    EXPECT_EQ(*StatusColor(6, face), QColor(128, 0, 128));
    EXPECT_EQ(*StatusColor(7, face), face);
    EXPECT_FALSE(StatusColor(8, face).has_value());

    TLoadRecord r;
    r.Date = QStringLiteral("01.02.2026");
    r.Patient = QStringLiteral("описание : аспирин");
    EXPECT_EQ(TreeNodeCaption(r), r.Date);
    r.Date.clear();
    EXPECT_EQ(TreeNodeCaption(r), r.Patient);
}

// On success the result is the warning (third argument), or the success text when that is empty.
// On failure it is the error (second argument), or the unknown-problem text when that is empty.
// PatientSearchWidth turns 250 into 253.
TEST(MainWindowRules, ExchangeResultTexts)
{
    EXPECT_EQ(ExchangeResultText(true, {}, {}), kOperationSucceeded);
    EXPECT_EQ(ExchangeResultText(true, {}, QStringLiteral("предупреждение")), QStringLiteral("предупреждение"));
    EXPECT_EQ(ExchangeResultText(false, {}, {}), kUnknownProblem);
    EXPECT_EQ(ExchangeResultText(false, QStringLiteral("грешка"), QStringLiteral("x")), QStringLiteral("грешка"));
    EXPECT_EQ(PatientSearchWidth(250), 253);
}

} // namespace
