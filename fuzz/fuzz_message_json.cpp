// The fund's JSON lists read as the message the exchange builds from them, and rows read by the JSON
// deserializer: a value either loads or raises one of our errors; a loaded message can be written again.
#include "FuzzSupport.h"
#include "common/Errors.h"
#include "erecipe/ERecipeContents.h"
#include "messages/JsonSerializer.h"
#include "messages/MavuMessage.h"
#include "messages/MessageRegistry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterERecipeClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString json = FuzzText(data, size);
    try {
        auto message = TMavuMessage::BuildFromJSON(json, QStringLiteral("TMavuMessage_N"), QStringLiteral("C002"));
        FUZZ_CHECK(message != nullptr, "a built message exists");
        message->SaveToJSON(false);
        message->SaveToXML(false);
    } catch (const EError&) {
    }
    try {
        auto message = TMavuMessage::Create(QStringLiteral("TMavuMessage_ERecipe"));
        message->LoadFromJSON(json);
        message->SaveToJSON(false);
    } catch (const EError&) {
    }
    try {
        const QString formatted = TJsonSerializer::FormatJSON(json);
        FUZZ_CHECK(TJsonSerializer::IsJSON(json) && TJsonSerializer::IsJSON(formatted),
                   "only JSON is formatted, and the result is JSON");
    } catch (const EError&) {
        // Not a JSON object.
    }
    return 0;
}
