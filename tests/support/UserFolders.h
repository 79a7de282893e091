#pragma once

// HOME and the XDG base folders pointed into a test's folder while the object lives (a packaged installation keeps
// what it writes there, common/InstallPaths.h); the previous values come back afterwards.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <utility>
#include <vector>

namespace testsupport {

class ScopedUserFolders
{
public:
    // `home` ends with '/'; the XDG folders are its subfolders config, data, state and cache.
    explicit ScopedUserFolders(const QString& home)
    {
        for (const char* name : kNames)
            fPrevious.emplace_back(name, qgetenv(name));
        Set("HOME", home);
        Set("XDG_CONFIG_HOME", home + QStringLiteral("config"));
        Set("XDG_DATA_HOME", home + QStringLiteral("data"));
        Set("XDG_STATE_HOME", home + QStringLiteral("state"));
        Set("XDG_CACHE_HOME", home + QStringLiteral("cache"));
    }
    ~ScopedUserFolders()
    {
        for (const auto& [name, value] : fPrevious)
            value.isNull() ? qunsetenv(name) : qputenv(name, value);
    }
    ScopedUserFolders(const ScopedUserFolders&) = delete;
    ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

    static void Set(const char* name, const QString& value) { qputenv(name, QFile::encodeName(value)); }

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                             "XDG_CACHE_HOME"};
    std::vector<std::pair<const char*, QByteArray>> fPrevious;
};

} // namespace testsupport
