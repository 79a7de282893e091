/*
 * Fills the class registry once per process with the code-list message classes and four code-list
 * row classes; std::call_once lets concurrent first callers wait, and registration runs only once,
 * so every caller of Create can call this first.
 */
#include "messages/MessageRegistry.h"

#include "messages/ClassRegistry.h"
#include "messages/CodeListRows.h"
#include "messages/NomenclatureMessages.h"

#include <mutex>

void RegisterMessageClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TClassRegistry& r = TClassRegistry::Instance();
        r.Register(TMavuMessage::StaticClass());
        r.Register(TMavuMessage_N::StaticClass());
        r.Register(TMavuMessage_Deputize::StaticClass());
        r.Register(TMavuMessage_PracticeInfo::StaticClass());
        r.Register(TCL000_Row::StaticClass());
        r.Register(TCL009_Row::StaticClass());
        r.Register(TCL010_Row::StaticClass());
        r.Register(TCL026_Row::StaticClass());
    });
}
