/*
 * Converts the integration server's messages between JSON text and typed params objects. Each
 * params class lists its members as named fields that point into the object itself, and both
 * ReadParams and SaveToJSON walk that list, so adding a field to Fields() is enough for it to be
 * read and written. LoadFromJSON takes the type name from the first member and the params from the
 * second. Type names and enum ordinals are tied through the position of each name in kTypeNames.
 */
#include "server/DSMessage.h"

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Position equals enum ordinal, so the order must follow TDSMessageType exactly.
const std::array<QString, 6> kTypeNames = {
    QStringLiteral("dsmt_Ask"),       QStringLiteral("dsmt_Cancel"),    QStringLiteral("dsmt_Practice"),
    QStringLiteral("dsmt_UserLogin"), QStringLiteral("dsmt_AddRecipe"), QStringLiteral("dsmt_CheckRecipeStatus"),
};

// The field holds the address of target, so a list from Fields() is usable only while its params
// object lives.
TDSField Text(const char* name, QString& target)
{
    return TDSField{QString::fromLatin1(name), &target, nullptr};
}

TDSField Integer(const char* name, int& target)
{
    return TDSField{QString::fromLatin1(name), nullptr, &target};
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A JSON string as it stands, a number as its text; nothing for every other kind of value.
std::optional<QString> ValueAsText(const json& value)
{
    if (value.is_string())
        return FromUtf8(value.get_ref<const std::string&>());
    if (value.is_number())
        return FromUtf8(value.dump());
    return std::nullopt;
}

// A number, or a string holding a decimal integer; anything else reads as 0.
int ValueAsInteger(const json& value)
{
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            // Out-of-range values become 0 instead of wrapping, e.g. 3000000000 exceeds 2147483647
            // and reads as 0.
            return n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ? static_cast<int>(n) : 0;
        }
        const auto n = value.get<std::int64_t>();
        return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? static_cast<int>(n) : 0;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Only whole values inside int range convert: 3.0 gives 3, while 2.5, NaN or 1e12 give 0.
        const bool whole = std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
                           d <= std::numeric_limits<int>::max();
        return whole ? static_cast<int>(d) : 0;
    }
    if (value.is_string()) {
        bool ok = false;
        // Text that is not a whole base-10 integer, such as "12abc", fails the parse and gives 0.
        const int n = FromUtf8(value.get_ref<const std::string&>()).toInt(&ok, 10);
        return ok ? n : 0;
    }
    return 0;
}

std::unique_ptr<TDSParams> NewParams(TDSMessageType type)
{
    switch (type) {
    case dsmt_Ask:
        return std::make_unique<TAskParams>();
    case dsmt_Cancel:
        return std::make_unique<TCancelParams>();
    case dsmt_Practice:
        return std::make_unique<TPracticeParams>();
    case dsmt_UserLogin:
        return std::make_unique<TUserInfoParams>();
    case dsmt_AddRecipe:
        return std::make_unique<TAddRecipeMessageParams>();
    case dsmt_CheckRecipeStatus:
        return std::make_unique<TCheckRecipeStatusParams>();
    }
    // Reached for an ordinal outside the enumeration, such as -1; the message then has no params.
    return nullptr;
}

void ReadParams(TDSParams& params, const json& object)
{
    // Taken once so every JSON member is matched against the same pointers into params.
    std::vector<TDSField> fields = params.Fields();
    for (const auto& [key, value] : object.items()) {
        // An empty text counts as absent: it never overwrites a field.
        if (value.is_string() && value.get_ref<const std::string&>().empty())
            continue;
        const QString name = FromUtf8(key);
        for (TDSField& field : fields) {
            // Names match without regard to case, so "MSG" fills msg; the break stops at the first
            // matching field.
            if (field.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            // An integer field takes any value, with non-numbers reading as 0; a text field is
            // left unchanged for objects, arrays, booleans and null.
            if (field.integer) {
                *field.integer = ValueAsInteger(value);
            } else if (const std::optional<QString> text = ValueAsText(value)) {
                *field.text = *text;
            }
            break;
        }
    }
}

} // namespace

QString DSMessageTypeName(TDSMessageType type)
{
    const int ordinal = static_cast<int>(type);
    // Guards the -1 ordinal that LoadFromJSON stores for an unknown type.
    return ordinal >= 0 && ordinal < static_cast<int>(kTypeNames.size()) ? kTypeNames[ordinal] : QString();
}

std::optional<TDSMessageType> DSMessageTypeFromName(const QString& name)
{
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<TDSMessageType>(i);
    return std::nullopt;
}

std::vector<TDSField> TAskParams::Fields()
{
    return {Text("msg", msg)};
}

std::vector<TDSField> TCancelParams::Fields()
{
    return {Text("error", error)};
}

std::vector<TDSField> TPracticeParams::Fields()
{
    return {Text("name", name), Text("practice", practice), Text("practiceUic", practiceUic)};
}

std::vector<TDSField> TUserInfoParams::Fields()
{
    return {Text("fullName", fullName), Text("login", login),          Text("pass", pass),
            Text("uin", uin),           Text("phone", phone),          Text("specilaity", specilaity),
            Text("rhif", rhif),         Text("rhifRegion", rhifRegion)};
}

std::vector<TDSField> TAddRecipeMessageParams::Fields()
{
    return {Integer("idnType", data.idnType), Text("idn", data.idn),
            Text("name", data.name),          Text("middleName", data.middleName),
            Text("surname", data.surname),    Text("birthDate", data.birthDate),
            Integer("gender", data.gender),   Text("countryCode", data.countryCode),
            Text("area", data.area),          Text("city", data.city),
            Text("address", data.address)};
}

void TDSMessage::SetMessageType(TDSMessageType type)
{
    fType = type;
    // Any values already filled in are discarded with the old params object.
    fParams = NewParams(type);
}

QString TDSMessage::SaveToJSON(bool /*formatted*/) const
{
    json params = json::object();
    // Null for an ordinal outside the enumeration, which leaves "params" as an empty object.
    if (fParams) {
        for (const TDSField& field : fParams->Fields()) {
            const std::string name = field.name.toStdString();
            // Integer fields are always written, even when 0; only text fields are dropped when
            // empty.
            if (field.integer)
                params[name] = *field.integer;
            else if (!field.text->isEmpty())
                params[name] = field.text->toStdString();
        }
    }
    json message = json::object();
    message["messageType"] = DSMessageTypeName(fType).toStdString();
    message["params"] = std::move(params);
    // Replacement keeps a reply writable even if a text held a lone surrogate.
    return FromUtf8(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

void TDSMessage::LoadFromJSON(const QString& text)
{
    json request;
    try {
        request = json::parse(text.toStdString());
    } catch (const json::exception&) {
        throw EDSBadJson(QStringLiteral("Bad json format!"));
    }
    // Reset first, so a reused message never keeps params from an earlier request.
    SetMessageType(dsmt_Ask);
    if (!request.is_object() || request.empty())
        return;
    auto member = request.begin();
    // A first member that is neither string nor number gives empty text; a number such as 0 gives
    // "0". Neither matches a name, so both take the unknown branch.
    const std::optional<TDSMessageType> type = DSMessageTypeFromName(ValueAsText(member.value()).value_or(QString()));
    if (!type) {
        // An ordinal outside the enumeration, which the dispatcher's default branch answers.
        fType = static_cast<TDSMessageType>(-1);
        fParams.reset();
        return;
    }
    SetMessageType(*type);
    // The second member is taken by position, whatever its name; any later members are ignored.
    ++member;
    if (member == request.end() || !member.value().is_object())
        throw EError(QStringLiteral("The request of type %1 carries no params object.").arg(DSMessageTypeName(*type)));
    ReadParams(*fParams, member.value());
}

QString MakeAnswer(TDSMessageType type, const QString& text)
{
    TDSMessage message;
    message.SetMessageType(type);
    // Text lands only in a matching field: error for dsmt_Cancel, msg for dsmt_Ask.
    // MakeAnswer(dsmt_Ask) with no text yields params {} because the empty msg is omitted.
    if (auto* cancel = message.ParamsAs<TCancelParams>())
        cancel->error = text;
    else if (auto* ask = message.ParamsAs<TAskParams>())
        ask->msg = text;
    return message.SaveToJSON(false);
}
