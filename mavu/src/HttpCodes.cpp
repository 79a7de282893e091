/*
 * Holds a fixed table of HTTP statuses, ordered by code, with their reason phrases and the
 * pass-through mark, and answers lookups by binary search.
 */
#include "mavu/src/HttpCodes.h"

#include <algorithm>
#include <iterator>

namespace mavu {

namespace {

// Rows must stay in ascending code order because GetInfo's lower_bound relies on it; a row out of
// place makes lookups miss. Only 200, 400 and 500 carry true.
constexpr THttpCodes::TInfo kCodes[] = {
    {100, "Continue", false},
    {101, "Switching Protocols", false},
    {102, "Processing", false},
    {200, "OK", true},
    {201, "Created", false},
    {202, "Accepted", false},
    {203, "Non-Authoritative Information", false},
    {204, "No Content", false},
    {205, "Reset Content", false},
    {206, "Partial Content", false},
    {207, "Multi-Status", false},
    {300, "Multiple Choices", false},
    {301, "Moved Permanently", false},
    {302, "Found", false},
    {303, "See Other", false},
    {304, "Not Modified", false},
    {305, "Use Proxy", false},
    {307, "Temporary Redirect", false},
    {400, "Bad Request", true},
    {401, "Unauthorized", false},
    {402, "Payment Required", false},
    {403, "Forbidden", false},
    {404, "Not Found", false},
    {405, "Method Not Allowed", false},
    {406, "Not Acceptable", false},
    {407, "Proxy Authentication Required", false},
    {408, "Request Timeout", false},
    {409, "Conflict", false},
    {410, "Gone", false},
    {411, "Length Required", false},
    {412, "Precondition Failed", false},
    {413, "Request Entity Too Large", false},
    {414, "Request-URI Too Long", false},
    {415, "Unsupported Media Type", false},
    {416, "Requested Range Not Satisfiable", false},
    {417, "Expectation Failed", false},
    {422, "Unprocessable Entity", false},
    {423, "Locked", false},
    {424, "Failed Dependency", false},
    {426, "Upgrade Required", false},
    {500, "Internal Server Error", true},
    {501, "Not Implemented", false},
    {502, "Bad Gateway", false},
    {503, "Service Unavailable", false},
    {504, "Gateway Timeout", false},
    {505, "HTTP Version Not Supported", false},
    {506, "Variant Also Negotiates", false},
    {507, "Insufficient Storage", false},
    {509, "Bandwidth Limit Exceeded", false},
    {510, "Not Extended", false},
};

} // namespace

const THttpCodes::TInfo* THttpCodes::GetInfo(int code)
{
    // lower_bound finds the first row not below code. For 418 that is the 422 row; its code
    // differs, so the answer is null.
    const auto it = std::lower_bound(std::begin(kCodes), std::end(kCodes), code,
                                     [](const TInfo& row, int c) { return row.code < c; });
    return it != std::end(kCodes) && it->code == code ? &*it : nullptr;
}

QString THttpCodes::GetDescription(int code)
{
    const TInfo* info = GetInfo(code);
    // The phrases are plain ASCII, so Latin-1 conversion is enough.
    return info ? QString::fromLatin1(info->description) : QString();
}

bool THttpCodes::GetExcluded(int code)
{
    const TInfo* info = GetInfo(code);
    // A code missing from the table counts as not excluded.
    return info && info->excluded;
}

int THttpCodes::Count()
{
    return int(std::size(kCodes));
}

const THttpCodes::TInfo& THttpCodes::At(int index)
{
    // There is no bounds check: index must lie in [0, Count()).
    return kCodes[index];
}

} // namespace mavu
