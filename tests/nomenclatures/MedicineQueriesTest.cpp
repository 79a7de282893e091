// The medicine picker's statements on a real database, without a window: the list with one user's preferred
// medicines, the caller's condition, the preferred-only filter, adding and removing a preferred medicine, and
// ReadMedicineInfo.
#include "nomenclatures/MedicineQueries.h"

#include "AppFolder.h"
#include "MedicineFixture.h"
#include "common/Errors.h"
#include "db/FBConnection.h"

namespace {

using medicinetest::PreferredRow;

// Each test gets its own installation in a scoped application folder, with the fixture medicines
// added. TearDown frees the connection instance, and it runs before the folder member is
// destroyed.
class MedicineQueriesDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        apptest::CreateInstallation(app);
        medicinetest::AddMedicines();
    }
    void TearDown() override { TFBConnection::InstanceFree(); }

    // The IDs in order, "*" after a preferred one, separated by spaces.
    static QString Listed(int accountId, const QString& condition, bool onlyPreferred)
    {
        QStringList ids;
        // Rows keep the order ReadMedicineList gives. For account 7 with no condition, the result
        // is "101 102* 103".
        for (const TMedicineListInfo& m : ReadMedicineList(accountId, condition, onlyPreferred))
            ids << QString::number(m.ID) + (m.preferred ? QStringLiteral("*") : QString());
        return ids.join(u' ');
    }

    testsupport::ScopedAppDir app;
};

TEST_F(MedicineQueriesDb, ActiveMedicinesWithTheUsersOwnPreferences)
{
    struct Case
    {
        int account;
        const char* condition;
        bool onlyPreferred;
        const char* expected;
    };
    // Account 7 prefers 102, account 8 prefers 101, and account 9 prefers none. The condition is
    // inserted as a whole clause, hence the leading AND and the trailing space; FORM_ID > 0 drops
    // 103. For account 9 the preferred-only list is empty and joins to an empty string.
    const Case cases[] = {
        {7, "", false, "101 102* 103"}, {8, "", false, "101* 102 103"},
        {9, "", false, "101 102 103"},  {7, "AND FORM_ID > 0 ", false, "101 102*"},
        {7, "", true, "102*"},          {9, "", true, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Listed(c.account, QString::fromLatin1(c.condition), c.onlyPreferred), QString::fromLatin1(c.expected))
            << c.account << " " << c.condition << " " << c.onlyPreferred;

    // The first row is medicine 101, so its other columns are checked here one by one.
    const std::vector<TMedicineListInfo> all = ReadMedicineList(7, QString(), false);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].Name, QStringLiteral("Аспирин 500 mg"));
    EXPECT_EQ(all[0].Form, QStringLiteral("таблетка"));
    EXPECT_TRUE(all[0].Divisible);
    EXPECT_EQ(all[0].NhifCode, QStringLiteral("NH1"));
    EXPECT_EQ(all[0].DefaultDosageFormID, 4);
}

TEST_F(MedicineQueriesDb, PreferredMedicineIsAddedAndRemovedForThatUserOnly)
{
    // Adding 101 for account 7 leaves account 8's fixture row in place. Account 7's preferred-only
    // list grows from "102*" to "101* 102*".
    SetPreferredMedicine(101, 7, true);
    EXPECT_TRUE(PreferredRow(101, 7));
    EXPECT_TRUE(PreferredRow(101, 8));
    EXPECT_EQ(Listed(7, QString(), true), QStringLiteral("101* 102*"));

    // Removal deletes only the row that pairs medicine 101 with account 7.
    SetPreferredMedicine(101, 7, false);
    EXPECT_FALSE(PreferredRow(101, 7));
    EXPECT_TRUE(PreferredRow(101, 8));
}

TEST_F(MedicineQueriesDb, BadConditionIsRaised)
{
    // An unknown column in the condition raises EError instead of giving an empty list.
    EXPECT_THROW(ReadMedicineList(7, QStringLiteral("AND NO_SUCH_COLUMN = 1 "), false), EError);
}

TEST_F(MedicineQueriesDb, ReadMedicineInfoFillsTheRecordOrLeavesItEmpty)
{
    // ReadMedicineInfo takes no account, so preferred stays false although account 8 prefers 101.
    // An unknown ID gives a default record with ID 0 and an empty name.
    const TMedicineListInfo aspirin = ReadMedicineInfo(101);
    EXPECT_EQ(aspirin.ID, 101);
    EXPECT_EQ(aspirin.Name, QStringLiteral("Аспирин 500 mg"));
    EXPECT_EQ(aspirin.Form, QStringLiteral("таблетка"));
    EXPECT_TRUE(aspirin.Divisible);
    EXPECT_EQ(aspirin.DefaultDosageFormID, 4);
    EXPECT_FALSE(aspirin.preferred);
    EXPECT_EQ(ReadMedicineInfo(999).ID, 0);
    EXPECT_TRUE(ReadMedicineInfo(999).Name.isEmpty());
}

} // namespace
