#pragma once

// The property model behind the XML and JSON mapping.
//
// Every mapped class derives from TObject and describes itself once, in a static TClassInfo: its name, its base
// class, a factory (the virtual constructor) and an ordered list of TPropInfo descriptors (base-class properties
// first). A descriptor reads and writes one property of any instance through plain function pointers, so an object
// carries nothing but its vtable pointer and its own fields: a code list of 20,000 entries costs no per-object
// property table.
//
// Declaring a mapped class:
//
//     // Header
//     class TMavuWarning : public TObject
//     {
//         ZORVIK_MAPPED_CLASS(TMavuWarning, TObject)
//     public:
//         QString fCode;
//         ...
//     };
//
//     // Source
//     ZORVIK_DEFINE_CLASS(TMavuWarning)
//     {
//         return {
//             ZORVIK_PROP(code, fCode),
//             ...
//         };
//     }
//
// The property name is the wire name (XML element, JSON key when reading); the field name gives the JSON key when
// writing (leading f dropped, first letter lower-cased). Field types decide the kind: QString, qint32, qint64,
// double, bool and enumerations (an enumeration E needs `const TEnumInfo& MappedEnumInfo(E)` found by ADL), and
// objects held as std::unique_ptr<T> (owned) or T* (not owned) where T derives from TObject.

#include <QString>
#include <QtGlobal>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class TClassInfo;

// Root of every mapped class. Plain and light: a vtable pointer and nothing else.
class TObject
{
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    static const TClassInfo& StaticClass();
    virtual const TClassInfo& ClassType() const { return StaticClass(); }

    bool InheritsFrom(const TClassInfo& cls) const;
};

enum class TPropKind : quint8
{
    String,
    Int32,
    Int64,
    Float,
    Enum,
    Object,
};

// Classes that the mapping writes and reads in their own way rather than property by property.
enum class TSpecialKind : quint8
{
    None,
    Collector,
    StringCollector,
    IntCollector,
    Value,
    StringList,
};

// An enumeration: its identifiers by ordinal. Booleans are the enumeration False/True.
class TEnumInfo
{
public:
    TEnumInfo(std::string_view name, std::vector<std::string_view> identifiers, bool isBoolean = false)
        : fName(name), fIdentifiers(std::move(identifiers)), fIsBoolean(isBoolean)
    {
    }

    std::string_view Name() const { return fName; }
    bool IsBoolean() const { return fIsBoolean; }
    int Count() const { return int(fIdentifiers.size()); }
    // The identifier of an ordinal; empty when out of range.
    std::string_view Identifier(int ordinal) const;
    // The ordinal of an identifier, matched without regard to letter case; -1 when unknown.
    int IndexOf(std::string_view identifier) const;

private:
    std::string_view fName;
    std::vector<std::string_view> fIdentifiers;
    bool fIsBoolean;
};

const TEnumInfo& BooleanEnumInfo();

// One property of a mapped class. Accessors that do not belong to the kind are null.
struct TPropInfo
{
    std::string name;    // published (wire) name; for a field-only entry the JSON key
    std::string jsonKey; // key of the backing field in written JSON; empty when the property has no field
    TPropKind kind = TPropKind::String;
    bool published = true; // false: a field written to JSON only (never read, never in XML)
    bool owning = false;   // object kind: the holder destroys the object
    const TEnumInfo* enumInfo = nullptr;
    const TClassInfo& (*objectClass)() = nullptr; // object kind: declared class

    QString (*getString)(const TObject&) = nullptr;      // property read (may transform)
    QString (*getStringField)(const TObject&) = nullptr; // the field as stored (JSON writing)
    void (*setString)(TObject&, const QString&) = nullptr;
    qint64 (*getInt)(const TObject&) = nullptr;
    void (*setInt)(TObject&, qint64) = nullptr;
    double (*getFloat)(const TObject&) = nullptr;
    void (*setFloat)(TObject&, double) = nullptr;
    int (*getEnum)(const TObject&) = nullptr;
    void (*setEnum)(TObject&, int) = nullptr;
    TObject* (*getObject)(const TObject&) = nullptr;
    // Stores an object; an owning property destroys the previous one and takes ownership of the new one (an object
    // that is not of the declared class is destroyed and the property left as it was).
    void (*setObject)(TObject&, TObject*) = nullptr;

    const TClassInfo& DeclaredClass() const { return objectClass(); }
};

// The description of one mapped class. Built once per class (a function-local static), never per object.
class TClassInfo
{
public:
    using Factory = TObject* (*)();

    TClassInfo(const char* name, const TClassInfo* parent, Factory factory, std::vector<TPropInfo> ownProperties,
               TSpecialKind special = TSpecialKind::None);
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    std::string_view Name() const { return fName; }
    QString ClassName() const { return QString::fromLatin1(fName.data(), qsizetype(fName.size())); }
    const TClassInfo* Parent() const { return fParent; }
    TSpecialKind Special() const { return fSpecial; }
    bool InheritsFrom(const TClassInfo& other) const;

    // A new instance (the virtual constructor); null for a class that cannot be created without arguments.
    TObject* Create() const { return fFactory ? fFactory() : nullptr; }
    bool CanCreate() const { return fFactory != nullptr; }

    // Every property, those of the base classes first, each in declaration order. Includes field-only entries.
    std::span<const TPropInfo> Properties() const { return fProperties; }
    // The published property of that name, matched without regard to letter case; null when there is none.
    const TPropInfo* FindProperty(std::string_view name) const;
    // The published property whose field gives that JSON key (matched without regard to letter case).
    const TPropInfo* FindPropertyByJsonKey(std::string_view key) const;

private:
    std::string_view fName;
    const TClassInfo* fParent;
    Factory fFactory;
    TSpecialKind fSpecial;
    std::vector<TPropInfo> fProperties;
};

// ASCII comparison without regard to letter case (wire names are ASCII).
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

namespace mapping {

// "fMessageType" -> "messageType".
std::string JsonKeyOfField(std::string_view fieldName);

template <class> struct MemberPtr;
template <class C, class F> struct MemberPtr<F C::*>
{
    using Class = C;
    using Field = F;
};

template <class> struct IsUniquePtr : std::false_type
{
};
template <class T> struct IsUniquePtr<std::unique_ptr<T>> : std::true_type
{
    using Element = T;
};

template <class C> TObject* CreateInstance()
{
    return new C;
}

template <class C> constexpr TClassInfo::Factory FactoryOf()
{
    if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
        return &CreateInstance<C>;
    else
        return nullptr;
}

template <class F> constexpr TPropKind KindOf()
{
    if constexpr (std::is_same_v<F, QString>)
        return TPropKind::String;
    else if constexpr (std::is_same_v<F, bool> || std::is_enum_v<F>)
        return TPropKind::Enum;
    else if constexpr (std::is_same_v<F, qint32>)
        return TPropKind::Int32;
    else if constexpr (std::is_same_v<F, qint64>)
        return TPropKind::Int64;
    else if constexpr (std::is_same_v<F, double>)
        return TPropKind::Float;
    else if constexpr (IsUniquePtr<F>::value || std::is_pointer_v<F>)
        return TPropKind::Object;
    else
        static_assert(sizeof(F) == 0, "this field type cannot be mapped");
}

template <class F> struct ObjectTypeOf
{
    using Type = std::remove_pointer_t<F>;
};
template <class T> struct ObjectTypeOf<std::unique_ptr<T>>
{
    using Type = T;
};

// The descriptor of a published field. M is a pointer to the data member.
template <auto M> TPropInfo Field(const char* name, const char* field)
{
    using C = typename MemberPtr<decltype(M)>::Class;
    using F = typename MemberPtr<decltype(M)>::Field;
    TPropInfo p;
    p.name = name;
    p.jsonKey = JsonKeyOfField(field);
    p.kind = KindOf<F>();
    if constexpr (std::is_same_v<F, QString>) {
        p.getString = [](const TObject& o) -> QString { return static_cast<const C&>(o).*M; };
        p.getStringField = p.getString;
        p.setString = [](TObject& o, const QString& v) { static_cast<C&>(o).*M = v; };
    } else if constexpr (std::is_same_v<F, bool>) {
        p.enumInfo = &BooleanEnumInfo();
        p.getEnum = [](const TObject& o) -> int { return (static_cast<const C&>(o).*M) ? 1 : 0; };
        p.setEnum = [](TObject& o, int v) { static_cast<C&>(o).*M = v != 0; };
    } else if constexpr (std::is_enum_v<F>) {
        p.enumInfo = &MappedEnumInfo(F{});
        p.getEnum = [](const TObject& o) -> int { return int(static_cast<const C&>(o).*M); };
        p.setEnum = [](TObject& o, int v) { static_cast<C&>(o).*M = static_cast<F>(v); };
    } else if constexpr (std::is_same_v<F, qint32> || std::is_same_v<F, qint64>) {
        p.getInt = [](const TObject& o) -> qint64 { return static_cast<const C&>(o).*M; };
        p.setInt = [](TObject& o, qint64 v) { static_cast<C&>(o).*M = static_cast<F>(v); };
    } else if constexpr (std::is_same_v<F, double>) {
        p.getFloat = [](const TObject& o) -> double { return static_cast<const C&>(o).*M; };
        p.setFloat = [](TObject& o, double v) { static_cast<C&>(o).*M = v; };
    } else {
        using T = typename ObjectTypeOf<F>::Type;
        static_assert(std::is_base_of_v<TObject, T>, "object fields must hold a TObject descendant");
        p.objectClass = &T::StaticClass;
        if constexpr (IsUniquePtr<F>::value) {
            p.owning = true;
            p.getObject = [](const TObject& o) -> TObject* { return (static_cast<const C&>(o).*M).get(); };
            p.setObject = [](TObject& o, TObject* v) {
                T* typed = dynamic_cast<T*>(v);
                if (v && !typed) {
                    delete v; // not of the declared class: the property keeps its object, nothing leaks
                    return;
                }
                (static_cast<C&>(o).*M).reset(typed);
            };
        } else {
            p.getObject = [](const TObject& o) -> TObject* { return static_cast<const C&>(o).*M; };
            p.setObject = [](TObject& o, TObject* v) { static_cast<C&>(o).*M = dynamic_cast<T*>(v); };
        }
    }
    return p;
}

// A published property read and written through member functions (for values that are transformed on the way in
// or out); the field M is what JSON writes. Getter: `F (C::*)() const`; Setter: `void (C::*)(const F&)` or
// `void (C::*)(F)`.
template <auto M, auto Getter, auto Setter> TPropInfo Property(const char* name, const char* field)
{
    using C = typename MemberPtr<decltype(M)>::Class;
    using F = typename MemberPtr<decltype(M)>::Field;
    TPropInfo p = Field<M>(name, field);
    if constexpr (std::is_same_v<F, QString>) {
        p.getString = [](const TObject& o) -> QString { return (static_cast<const C&>(o).*Getter)(); };
        p.setString = [](TObject& o, const QString& v) { (static_cast<C&>(o).*Setter)(v); };
    } else if constexpr (std::is_same_v<F, qint32> || std::is_same_v<F, qint64>) {
        p.getInt = [](const TObject& o) -> qint64 { return (static_cast<const C&>(o).*Getter)(); };
        p.setInt = [](TObject& o, qint64 v) { (static_cast<C&>(o).*Setter)(static_cast<F>(v)); };
    } else if constexpr (std::is_same_v<F, double>) {
        p.getFloat = [](const TObject& o) -> double { return (static_cast<const C&>(o).*Getter)(); };
        p.setFloat = [](TObject& o, double v) { (static_cast<C&>(o).*Setter)(v); };
    } else if constexpr (std::is_same_v<F, bool> || std::is_enum_v<F>) {
        p.getEnum = [](const TObject& o) -> int { return int((static_cast<const C&>(o).*Getter)()); };
        p.setEnum = [](TObject& o, int v) { (static_cast<C&>(o).*Setter)(static_cast<F>(v)); };
    } else {
        using T = typename ObjectTypeOf<F>::Type;
        p.getObject = [](const TObject& o) -> TObject* { return (static_cast<const C&>(o).*Getter)(); };
        p.setObject = [](TObject& o, TObject* v) { (static_cast<C&>(o).*Setter)(dynamic_cast<T*>(v)); };
    }
    return p;
}

// A field that JSON writes but that is not a published property (XML and reading ignore it).
template <auto M> TPropInfo HiddenField(const char* field)
{
    TPropInfo p = Field<M>("", field);
    p.name = p.jsonKey;
    p.published = false;
    return p;
}

} // namespace mapping

// In the class body, first: declares the class's description and its virtual access.
#define ZORVIK_MAPPED_CLASS(Class, Base)                                                                               \
public:                                                                                                                \
    using Self = Class;                                                                                                \
    using Inherited = Base;                                                                                            \
    static const TClassInfo& StaticClass();                                                                            \
    const TClassInfo& ClassType() const override                                                                       \
    {                                                                                                                  \
        return StaticClass();                                                                                          \
    }                                                                                                                  \
    static std::vector<TPropInfo> OwnProperties();

// In the source file, followed by a body that answers the class's own properties in wire order (those of the base
// class come first by themselves):
//
//     ZORVIK_DEFINE_CLASS(TMavuWarning)
//     {
//         return {
//             ZORVIK_PROP(code, fCode),
//             ZORVIK_PROP(description, fDescription),
//         };
//     }
#define ZORVIK_DEFINE_SPECIAL_CLASS(Class, Special)                                                                    \
    const TClassInfo& Class::StaticClass()                                                                             \
    {                                                                                                                  \
        static const TClassInfo info(#Class, &Inherited::StaticClass(), ::mapping::FactoryOf<Class>(),                 \
                                     Class::OwnProperties(), Special);                                                 \
        return info;                                                                                                   \
    }                                                                                                                  \
    std::vector<TPropInfo> Class::OwnProperties()

#define ZORVIK_DEFINE_CLASS(Class) ZORVIK_DEFINE_SPECIAL_CLASS(Class, TSpecialKind::None)

// A class that adds no property of its own (typed collections).
#define ZORVIK_DEFINE_EMPTY_CLASS(Class)                                                                               \
    ZORVIK_DEFINE_CLASS(Class)                                                                                         \
    {                                                                                                                  \
        return {};                                                                                                     \
    }

// A published field: wire name, then the data member.
#define ZORVIK_PROP(name, field) ::mapping::Field<&Self::field>(#name, #field)
// A published property with accessor member functions; the data member is what JSON writes.
#define ZORVIK_PROP_RW(name, field, getter, setter)                                                                    \
    ::mapping::Property<&Self::field, &Self::getter, &Self::setter>(#name, #field)
// A field written to JSON only.
#define ZORVIK_FIELD(field) ::mapping::HiddenField<&Self::field>(#field)
