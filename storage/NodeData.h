#pragma once

#include <any>
#include <utility>

// The data record of one row or node: a record of the owner's choice (a patient-list record, a code-list
// entry, a certificate reference) that the storage keeps, copies and releases without looking inside.
//
// Copying a TNodeData copies the record, so the copy is independent: changing one never changes the other.
// Moving hands the record over without a copy. An empty TNodeData is a row without data.
class TNodeData
{
public:
    TNodeData() = default;

    template <class T> static TNodeData Of(T record)
    {
        TNodeData data;
        data.fRecord = std::move(record);
        return data;
    }

    bool IsEmpty() const noexcept { return !fRecord.has_value(); }
    explicit operator bool() const noexcept { return fRecord.has_value(); }

    // The record when it is of type T, otherwise null.
    template <class T> const T* As() const noexcept { return std::any_cast<T>(&fRecord); }
    template <class T> T* As() noexcept { return std::any_cast<T>(&fRecord); }

    void Release() noexcept { fRecord.reset(); }

private:
    std::any fRecord;
};
