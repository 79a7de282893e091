// Answers of the national system read as every message class the exchange builds from XML: whatever arrives, the
// reader either fills the message or throws one of our errors, and a message it filled can be written again.
#include "FuzzSupport.h"
#include "common/Errors.h"
#include "erecipe/ERecipeContents.h"
#include "messages/MavuMessage.h"
#include "messages/MessageRegistry.h"

#include <array>

namespace {

const std::array<QString, 4> kAnswerClasses = {
    QStringLiteral("TMavuMessage_ERecipe"),
    QStringLiteral("TMavuMessage_N"),
    QStringLiteral("TMavuMessage_Deputize"),
    QStringLiteral("TMavuMessage_PracticeInfo"),
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterERecipeClasses();
    for (const QString& name : kAnswerClasses)
        FUZZ_CHECK(TMavuMessage::Create(name) != nullptr, "answer class registered");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the class, so one corpus serves all of them.
    const QString& className = kAnswerClasses[data[0] % kAnswerClasses.size()];
    const QString xml = FuzzText(data + 1, size - 1);
    try {
        auto message = TMavuMessage::BuildFromXML(xml, className);
        FUZZ_CHECK(message != nullptr, "a built message exists");
        message->SaveToXML(false);
        message->SaveToJSON(false);
    } catch (const EError&) {
        // A refused answer: what the exchange turns into an error answer.
    }
    try {
        TMavuAuthMessage::BuildFromXML(xml);
    } catch (const EError&) {
    }
    return 0;
}
