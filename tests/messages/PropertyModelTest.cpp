/*
 * Checks the reflection model behind the messages. It covers the per-class property tables and
 * their order, property kinds, enumeration info, declared object classes and JSON keys. It tests
 * case-insensitive lookup of properties, enumeration identifiers and registered class names, reads
 * and writes fields through property descriptors, and creates objects from class info alone. Most
 * tests only read static class info, but the registry test registers a class in the process-wide
 * instance returned by Instance().
 */
#include "TestClasses.h"
#include "messages/ClassRegistry.h"

#include <gtest/gtest.h>

namespace {

// Keeps only published entries, in the order Properties() reports them, so the comparisons below
// see the published sequence without field-only entries.
std::vector<std::string> PublishedNames(const TClassInfo& cls)
{
    std::vector<std::string> names;
    for (const TPropInfo& p : cls.Properties()) {
        if (p.published)
            names.push_back(p.name);
    }
    return names;
}

TEST(PropertyModelTest, BaseClassPropertiesComeFirstInDeclarationOrder)
{
    // The first eleven names are the ones TTestKinds reports in the next test, and "extra" comes
    // last, so inherited properties precede the derived class's own.
    const std::vector<std::string> expected = {"text", "number", "big",   "ratio", "flag",  "kind",
                                               "tag",  "names",  "codes", "lines", "child", "extra"};
    EXPECT_EQ(PublishedNames(TTestDerivedKinds::StaticClass()), expected);
    EXPECT_EQ(TTestDerivedKinds::StaticClass().Parent(), &TTestKinds::StaticClass());
    // Order follows declaration, not the alphabet: "sender" precedes "recipient" and "createdOn"
    // comes last.
    EXPECT_EQ(PublishedNames(TMavuHeader::StaticClass()),
              (std::vector<std::string>{"sender", "senderId", "senderISName", "recipient", "recipientId", "messageId",
                                        "messageType", "createdOn"}));
}

TEST(PropertyModelTest, KindsAndDeclaredClasses)
{
    const TClassInfo& cls = TTestKinds::StaticClass();
    struct Case
    {
        const char* name;
        TPropKind kind;
    };
    for (const Case& c : {Case{"text", TPropKind::String}, Case{"number", TPropKind::Int32},
                          Case{"big", TPropKind::Int64}, Case{"ratio", TPropKind::Float}, Case{"flag", TPropKind::Enum},
                          Case{"kind", TPropKind::Enum}, Case{"tag", TPropKind::Object}}) {
        const TPropInfo* p = cls.FindProperty(c.name);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->kind, c.kind) << c.name;
    }
    // The identifier at index 2 is compared with its declared mixed case, while the XML writer
    // emits it lower-cased.
    EXPECT_TRUE(cls.FindProperty("flag")->enumInfo->IsBoolean());
    EXPECT_EQ(cls.FindProperty("kind")->enumInfo->Identifier(2), "ns_nHif_RestApi");
    // DeclaredClass is the class an object property holds, here the class of the value it was
    // declared with, and "child" owns its object.
    EXPECT_EQ(&cls.FindProperty("tag")->DeclaredClass(), &TValue::StaticClass());
    EXPECT_EQ(&cls.FindProperty("child")->DeclaredClass(), &TTestVarious::StaticClass());
    EXPECT_TRUE(cls.FindProperty("child")->owning);
}

TEST(PropertyModelTest, NamesMatchWithoutRegardToCase)
{
    const TClassInfo& cls = TMavuHeader::StaticClass();
    // Any spelling of the same name gives the same descriptor pointer; the trailing blank and the
    // empty name find nothing, so lookup does not trim.
    EXPECT_EQ(cls.FindProperty("SENDER"), cls.FindProperty("sender"));
    EXPECT_NE(cls.FindProperty("senderisname"), nullptr);
    EXPECT_EQ(cls.FindProperty("sender "), nullptr);
    EXPECT_EQ(cls.FindProperty(""), nullptr);
    // Field-only entries are not published properties.
    EXPECT_EQ(TTestMessage::StaticClass().FindProperty("apiVersion"), nullptr);
}

TEST(PropertyModelTest, JsonKeysComeFromFieldNames)
{
    const TClassInfo& group = TTestGroup::StaticClass();
    // The JSON key comes from the field, so it can differ from the property name ("medication"
    // maps to "medications"); the leading f or F is dropped and the next letter lower-cased:
    // "fMessageType" gives "messageType", "FCount" gives "count".
    EXPECT_EQ(group.FindProperty("medication")->jsonKey, "medications");
    EXPECT_EQ(TMavuHeader::StaticClass().FindProperty("senderISName")->jsonKey, "senderISName");
    EXPECT_EQ(mapping::JsonKeyOfField("fMessageType"), "messageType");
    EXPECT_EQ(mapping::JsonKeyOfField("FCount"), "count");
}

TEST(PropertyModelTest, AccessorsReadAndWriteThroughTheDescriptor)
{
    TTestMeta meta;
    const TClassInfo& cls = meta.ClassType();
    // setString goes through the property's setter, which reshapes the value: "  ATC code " is
    // stored trimmed, with the inner blank turned into an underscore.
    cls.FindProperty("name")->setString(meta, QStringLiteral("  ATC code "));
    EXPECT_EQ(meta.fName, QStringLiteral("ATC_code"));

    TTestKinds k;
    const TPropInfo* child = k.ClassType().FindProperty("child");
    // setObject takes the raw pointer into the unique_ptr field, and getObject returns that same
    // address.
    child->setObject(k, new TTestVarious);
    EXPECT_NE(k.fChild, nullptr);
    EXPECT_EQ(child->getObject(k), k.fChild.get());
}

TEST(PropertyModelTest, VirtualConstructorAndInheritance)
{
    // Create acts as a virtual constructor: the object reports the derived class, and InheritsFrom
    // walks parents up to TObject but not across to an unrelated class.
    std::unique_ptr<TObject> o(TTestDerivedKinds::StaticClass().Create());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(&o->ClassType(), &TTestDerivedKinds::StaticClass());
    EXPECT_TRUE(o->InheritsFrom(TTestKinds::StaticClass()));
    EXPECT_TRUE(o->InheritsFrom(TObject::StaticClass()));
    EXPECT_FALSE(o->InheritsFrom(TCollector::StaticClass()));
    EXPECT_EQ(TMavuWarnings::StaticClass().Special(), TSpecialKind::Collector);
    EXPECT_EQ(TMavuWarnings::StaticClass().Name(), "TMavuWarnings");
}

TEST(PropertyModelTest, ObjectsCarryNoPropertyTables)
{
    // A code-list entry attribute is its vtable pointer and its two strings: nothing per object for the model.
    EXPECT_EQ(sizeof(TTestMeta), sizeof(void*) + 2 * sizeof(QString));
    // Only the vtable pointer is allowed, so the property model has to live in the static class
    // info rather than in each instance.
    EXPECT_EQ(sizeof(TObject), sizeof(void*));
}

TEST(PropertyModelTest, EnumerationIdentifiersMatchWithoutCase)
{
    const TEnumInfo& b = BooleanEnumInfo();
    // IndexOf ignores case but needs a whole identifier and returns -1 otherwise; an index past
    // the end gives an empty identifier rather than failing.
    EXPECT_EQ(b.IndexOf("true"), 1);
    EXPECT_EQ(b.IndexOf("FALSE"), 0);
    EXPECT_EQ(b.IndexOf("yes"), -1);
    EXPECT_EQ(b.Identifier(5), "");
}

TEST(ClassRegistryTest, FindsRegisteredClassesByName)
{
    TClassRegistry& registry = TClassRegistry::Instance();
    // Relies on TTestAnswer not being registered yet in this process; registering it twice is
    // expected to leave one usable entry, and lookup ignores case but not an extra letter.
    EXPECT_EQ(registry.Find("TTestAnswer"), nullptr);
    registry.Register(TTestAnswer::StaticClass());
    registry.Register(TTestAnswer::StaticClass());
    EXPECT_EQ(registry.Find("TTestAnswer"), &TTestAnswer::StaticClass());
    EXPECT_EQ(registry.Find("ttestanswer"), &TTestAnswer::StaticClass());
    EXPECT_EQ(registry.Find("TTestAnswers"), nullptr);
    std::unique_ptr<TObject> created(registry.Find("TTestAnswer")->Create());
    EXPECT_NE(dynamic_cast<TTestAnswer*>(created.get()), nullptr);
}

} // namespace
