#pragma once

// Mapped classes by name, for objects that must be created from a class name (an answer is built as the class
// its request names). Classes are registered once at start-up; lookups may come from any thread.

#include "messages/PropertyModel.h"

#include <QReadWriteLock>
#include <string_view>
#include <vector>

class TClassRegistry
{
public:
    static TClassRegistry& Instance();

    // Registering a class again (or another class of the same name) keeps the first one.
    void Register(const TClassInfo& cls);
    // The class of that name, matched without regard to letter case; null when none is registered.
    const TClassInfo* Find(std::string_view name) const;

private:
    mutable QReadWriteLock fLock;
    std::vector<const TClassInfo*> fClasses;
};
