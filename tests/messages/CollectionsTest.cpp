/*
 * Tests the collection classes. TCollector owns its entries and destroys them on Remove, Clear and
 * its own destruction. Out-of-range indexes answer null or are ignored, and an entry replaced
 * through SetObject is left alive. TTypedCollector creates its entry class through the virtual
 * Add. The string and int collectors answer an empty string or -1 outside their range, and TValue
 * keeps name=value attribute lines.
 */
#include "messages/Collections.h"

#include <gtest/gtest.h>

namespace {

// Counts destructions so that ownership can be observed.
class TCounted : public TObject
{
public:
    // The counter is not owned and must outlive every TCounted that points at it.
    explicit TCounted(int* destroyed) : fDestroyed(destroyed) {}
    ~TCounted() override { ++*fDestroyed; }

private:
    int* fDestroyed;
};

class TCountingCollector : public TCollector
{
public:
    int hookCalls = 0;

protected:
    // Counts each hook call and still calls the base, so entries are destroyed as usual while the
    // test sees how many non-null entries reached the hook.
    void DestroyEntry(TObject* entry) override
    {
        ++hookCalls;
        TCollector::DestroyEntry(entry);
    }
};

TEST(CollectorTest, OutOfRangeAnswersAndIgnoredCalls)
{
    int destroyed = 0;
    TCollector list;
    // A plain TCollector reports class items by default.
    EXPECT_TRUE(list.UseClassItems());
    for (int i = 0; i < 5; ++i)
        list.Add(new TCounted(&destroyed));
    EXPECT_EQ(list.Count(), 5);
    // An index equal to Count is already out of range, just as -1 is.
    EXPECT_EQ(list.GetObject(5), nullptr);
    EXPECT_EQ(list.GetObject(-1), nullptr);
    EXPECT_NE(list.GetObject(4), nullptr);

    TObject* before = list.GetObject(0);
    // The stray lives on the stack, so storing it would make the list delete a stack object later;
    // the unchanged first entry and zero destructions show all four calls were ignored.
    TCounted stray(&destroyed);
    list.SetObject(5, &stray);
    list.SetObject(-1, &stray);
    list.Remove(5);
    list.Remove(-1);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.GetObject(0), before);
    EXPECT_EQ(destroyed, 0);
}

TEST(CollectorTest, RemoveDestroysAndShifts)
{
    int destroyed = 0;
    TCollector list;
    // Add() without an argument creates and appends a fresh entry, so a and c are not counted;
    // removing index 1 destroys only b and shifts c down to index 1.
    TObject* a = list.Add();
    auto* b = new TCounted(&destroyed);
    list.Add(b);
    TObject* c = list.Add();
    list.Remove(1);
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetObject(0), a);
    EXPECT_EQ(list.GetObject(1), c);
}

TEST(CollectorTest, SetObjectKeepsTheOldEntryAlive)
{
    int destroyed = 0;
    auto* old = new TCounted(&destroyed);
    // The keeper owns old because SetObject does not destroy the entry it replaces; after the
    // block only the new entry has been destroyed, and keeper frees old at the end of the test.
    std::unique_ptr<TObject> keeper(old);
    {
        TCollector list;
        list.Add(old);
        list.SetObject(0, new TCounted(&destroyed));
        EXPECT_EQ(destroyed, 0);
    }
    // The collection destroyed only what it held at the end.
    EXPECT_EQ(destroyed, 1);
}

TEST(CollectorTest, ClearDestroysEachEntryOnceAndSkipsNull)
{
    int destroyed = 0;
    TCountingCollector list;
    list.Add(new TCounted(&destroyed));
    list.Add(new TCounted(&destroyed));
    list.Add(new TCounted(&destroyed));
    TObject* middle = list.GetObject(1);
    // Nulling the slot hands the entry back to the test, which deletes it itself; Clear then
    // destroys the other two, and the hook is called twice, not three times, because the null slot
    // is skipped.
    list.SetObject(1, nullptr);
    delete middle;
    EXPECT_EQ(destroyed, 1);
    list.Clear();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list.hookCalls, 2);
    EXPECT_EQ(list.Count(), 0);
    // A second Clear on the emptied list destroys nothing more.
    list.Clear();
    EXPECT_EQ(destroyed, 3);
}

TEST(CollectorTest, DestructorDestroysEntries)
{
    int destroyed = 0;
    {
        TCollector list;
        list.Add(new TCounted(&destroyed));
        list.Add(new TCounted(&destroyed));
    }
    EXPECT_EQ(destroyed, 2);
}

class TTypedEntry : public TObject
{
};

TEST(CollectorTest, VirtualAddCreatesTheEntryClass)
{
    TTypedCollector<TTypedEntry> typed;
    TCollector& base = typed;
    // Called through the base reference, Add still reaches the typed override and creates a
    // TTypedEntry.
    TObject* created = base.Add(); // through the base: the override decides the class
    EXPECT_NE(dynamic_cast<TTypedEntry*>(created), nullptr);
    EXPECT_EQ(typed.Item(0), created);
    typed.Add(new TObject); // an entry of another class is held, but typed access answers null
    // Item answers null both for an entry of the wrong class and for an index past the end.
    EXPECT_EQ(typed.Item(1), nullptr);
    EXPECT_EQ(typed.Item(2), nullptr);

    TCollector plain;
    // An untyped collector creates exactly a TObject.
    EXPECT_EQ(&plain.Add()->ClassType(), &TObject::StaticClass());
}

TEST(StringCollectorTest, EdgeCases)
{
    TStringCollector list;
    // Out of range, GetString answers a null QString, and Add() appends an empty string.
    EXPECT_EQ(list.GetString(0), QString());
    EXPECT_TRUE(list.Add().isEmpty());
    EXPECT_EQ(list.Count(), 1);
    list.Clear();
    for (const char* s : {"a", "b", "c"})
        list.Add(QString::fromLatin1(s));
    list.Remove(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetString(0), QStringLiteral("b"));
    EXPECT_EQ(list.GetString(1), QStringLiteral("c"));
    // Index 2 equals Count after the removal, so both the set and the remove are ignored.
    list.SetString(2, QStringLiteral("x"));
    list.Remove(2);
    list.SetString(1, QStringLiteral("z"));
    EXPECT_EQ(list.Strings(), QStringList({QStringLiteral("b"), QStringLiteral("z")}));
}

TEST(IntCollectorTest, EdgeCases)
{
    TIntCollector list;
    // GetValue answers -1 out of range on either side, and Add() on an empty list answers 0.
    EXPECT_EQ(list.GetValue(-1), -1);
    EXPECT_EQ(list.GetValue(0), -1);
    EXPECT_EQ(list.Add(), 0);
    list.Clear();
    for (int v : {1, 2, 3})
        list.Add(v);
    list.Remove(0);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetValue(0), 2);
    EXPECT_EQ(list.GetValue(1), 3);
    EXPECT_EQ(list.GetValue(2), -1);
    // SetValue at 5 is ignored and only index 1 changes, giving {2, 9}.
    list.SetValue(5, 9);
    list.SetValue(1, 9);
    EXPECT_EQ(list.Values(), QList<qint32>({2, 9}));
}

TEST(ValueTest, AttributesByName)
{
    TValue v;
    EXPECT_TRUE(v.Value().isEmpty());
    EXPECT_EQ(v.Attributes().Count(), 0);
    v.SetAttribute(QStringLiteral("value"), QStringLiteral("2081"));
    v.SetAttribute(QStringLiteral("nhifCode"), QStringLiteral("01"));
    // The name matches "value" without regard to case; the line keeps its place but takes the new
    // spelling, VALUE.
    v.SetAttribute(QStringLiteral("VALUE"), QStringLiteral("2082")); // replaces in place
    EXPECT_EQ(v.Attributes().Lines(), QStringList({QStringLiteral("VALUE=2082"), QStringLiteral("nhifCode=01")}));
    // Setting an empty value deletes the line rather than keeping "value=".
    v.SetAttribute(QStringLiteral("value"), QString()); // empty removes the line
    EXPECT_EQ(v.Attributes().Lines(), QStringList({QStringLiteral("nhifCode=01")}));
    EXPECT_EQ(v.Attribute(QStringLiteral("missing")), QString());

    // The lines end in both \r\n and \n, and y's value keeps its second '=', so only the first '='
    // splits name from value.
    v.AddAttributes(QStringLiteral("x=1\r\ny=a=b\nplain\r\n"));
    EXPECT_EQ(v.Attributes().Count(), 3);
    EXPECT_EQ(v.Attribute(QStringLiteral("y")), QStringLiteral("a=b"));
    EXPECT_EQ(v.Attributes().Name(2), QString());
}

} // namespace
