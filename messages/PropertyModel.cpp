/*
 * Implements the lookups behind mapped-class descriptions: ASCII name matching that ignores letter
 * case, enumeration conversion between ordinal and identifier, walks up the class ancestry, and
 * property searches by wire name or JSON key. Each TClassInfo copies its parent's descriptors
 * ahead of its own, so a search scans one flat list and the first match wins.
 */
#include "messages/PropertyModel.h"

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Equal bytes skip lowering; bytes outside A–Z must match exactly.
        if (a[i] != b[i] && LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

std::string_view TEnumInfo::Identifier(int ordinal) const
{
    // An out-of-range ordinal, e.g. 2 for Boolean's two identifiers, yields an empty view.
    if (ordinal < 0 || ordinal >= Count())
        return {};
    return fIdentifiers[size_t(ordinal)];
}

int TEnumInfo::IndexOf(std::string_view identifier) const
{
    for (size_t i = 0; i < fIdentifiers.size(); ++i) {
        if (SameNameIgnoringCase(fIdentifiers[i], identifier))
            return int(i);
    }
    return -1;
}

const TEnumInfo& BooleanEnumInfo()
{
    // Ordinal 0 is False and 1 is True, matching the bool getters.
    static const TEnumInfo info("Boolean", {"False", "True"}, true);
    return info;
}

// A class given TSpecialKind::None takes its parent's special kind, so a typed collection stays a
// Collector.
TClassInfo::TClassInfo(const char* name, const TClassInfo* parent, Factory factory,
                       std::vector<TPropInfo> ownProperties, TSpecialKind special)
    : fName(name), fParent(parent), fFactory(factory),
      fSpecial(special == TSpecialKind::None && parent ? parent->Special() : special)
{
    if (parent) {
        const auto inherited = parent->Properties();
        fProperties.reserve(inherited.size() + ownProperties.size());
        fProperties.assign(inherited.begin(), inherited.end());
    }
    for (auto& p : ownProperties)
        fProperties.push_back(std::move(p));
}

bool TClassInfo::InheritsFrom(const TClassInfo& other) const
{
    // Compares by address, since each class has exactly one static description.
    for (const TClassInfo* c = this; c; c = c->fParent) {
        if (c == &other)
            return true;
    }
    return false;
}

const TPropInfo* TClassInfo::FindProperty(std::string_view name) const
{
    for (const TPropInfo& p : fProperties) {
        // Unpublished field-only entries are skipped so reading never matches them.
        if (p.published && SameNameIgnoringCase(p.name, name))
            return &p;
    }
    return nullptr;
}

const TPropInfo* TClassInfo::FindPropertyByJsonKey(std::string_view key) const
{
    for (const TPropInfo& p : fProperties) {
        if (p.published && !p.jsonKey.empty() && SameNameIgnoringCase(p.jsonKey, key))
            return &p;
    }
    return nullptr;
}

const TClassInfo& TObject::StaticClass()
{
    static const TClassInfo info("TObject", nullptr, &mapping::CreateInstance<TObject>, {});
    return info;
}

bool TObject::InheritsFrom(const TClassInfo& cls) const
{
    return ClassType().InheritsFrom(cls);
}

namespace mapping {

std::string JsonKeyOfField(std::string_view fieldName)
{
    std::string key(fieldName);
    // Example: "fCode" loses its f and becomes "code".
    if (!key.empty() && (key[0] == 'f' || key[0] == 'F'))
        key.erase(0, 1);
    if (!key.empty())
        key[0] = LowerAscii(key[0]);
    return key;
}

} // namespace mapping
