#pragma once

// The JSON form of mapped object trees.
//
// Writing goes by fields: each field's key is its name without the leading f, first letter lower-cased; a
// collection becomes {"count": n, "useClassItems": true, "objects": [...]}, a string or integer list (and a plain
// string list) {"count": n, "objects": [...]}. Reading goes by published properties, members in document order,
// names matched without regard to letter case; a member that matches nothing lands in the object's `meta`
// collection when it has one.
//
// Numbers: a float field is written as DecimalText writes it (1000000, 0.0001: never an exponent); a number read
// from a text is taken as written (12.50 stays "12.50", 1E3 "1E3", an integer beyond 64 bits keeps every digit),
// both into properties and in FormatJSON.

#include "messages/PropertyModel.h"
#include "messages/XmlReader.h"

#include <QByteArrayView>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

class ISerializer
{
public:
    virtual ~ISerializer() = default;
    virtual QString Serialize(const TObject* o) = 0;
    virtual TObject* Deserialize(const QString& json, TObject* o) = 0;
};

class TJsonSerializer : public ISerializer
{
public:
    // Texts nested deeper than this fail cleanly instead of exhausting the stack of the reader.
    static constexpr int kMaxDepth = 512;

    explicit TJsonSerializer(TMappingHooks* hooks = nullptr) : fHooks(hooks) {}

    // The JSON text of o, indented; "null" for no object.
    QString Serialize(const TObject* o) override;
    // Fills o from a JSON object and answers it. Answers null (leaving o untouched) for an empty or blank text or a
    // JSON null; throws EMessageError "The input value is not a valid Object" for any other text that is not a
    // JSON object, and EConvertError when a value does not fit its property.
    TObject* Deserialize(const QString& json, TObject* o) override;
    TObject* DeserializeUtf8(QByteArrayView json, TObject* o);
    // Creates an instance of the class (its virtual constructor) and fills it; null as above.
    std::unique_ptr<TObject> Deserialize(const QString& json, const TClassInfo& cls);

    // Called for each member before its property is looked up; the default forwards to the hooks given.
    virtual void PrepareProperty(std::string_view name, TObject& instance);
    // Fills instance from the members of a JSON object.
    virtual void ReadObject(const nlohmann::ordered_json& object, TObject& instance);

    static QString ToJSON(const TObject* o);
    static TObject* FromJSON(const QString& json, TObject* o);
    // A JSON object, indented; throws EMessageError when the text is not a JSON object.
    static QString FormatJSON(const QString& json);
    // Whether s parses as a JSON value.
    static bool IsJSON(const QString& s);
    // The JSON value of o as the writer builds it.
    static nlohmann::ordered_json ToJsonValue(const TObject* o);

private:
    void ReadMember(const std::string& key, const nlohmann::ordered_json& value, TObject& instance);

    TMappingHooks* fHooks;
};
