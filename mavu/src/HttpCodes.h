#pragma once

#include <QString>

namespace mavu {

// The HTTP statuses the library knows, with their reason phrases. `excluded` marks the statuses whose answer
// a send passes through unchanged (200, 400 and 500: the national system's own error messages travel with
// 400 and 500); every other status, known or not, becomes the library's error answer.
class THttpCodes
{
public:
    struct TInfo
    {
        int code;
        const char* description;
        bool excluded;
    };

    // The row of the code; null for a code not in the table.
    static const TInfo* GetInfo(int code);
    // The reason phrase; empty for a code not in the table.
    static QString GetDescription(int code);
    // False for a code not in the table.
    static bool GetExcluded(int code);
    static int Count();
    static const TInfo& At(int index);
};

} // namespace mavu
