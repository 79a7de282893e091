/*
 * One process-wide list of class descriptions behind a read-write lock: Register takes the write
 * lock and skips names already present, Find takes the read lock; both scan linearly, so the
 * earliest registration wins.
 */
#include "messages/ClassRegistry.h"

TClassRegistry& TClassRegistry::Instance()
{
    static TClassRegistry registry;
    return registry;
}

void TClassRegistry::Register(const TClassInfo& cls)
{
    QWriteLocker lock(&fLock);
    for (const TClassInfo* known : fClasses) {
        if (SameNameIgnoringCase(known->Name(), cls.Name()))
            return;
    }
    fClasses.push_back(&cls);
}

const TClassInfo* TClassRegistry::Find(std::string_view name) const
{
    QReadLocker lock(&fLock);
    for (const TClassInfo* cls : fClasses) {
        if (SameNameIgnoringCase(cls->Name(), name))
            return cls;
    }
    return nullptr;
}
