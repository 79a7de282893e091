#pragma once

// The built system/libMavu.so loaded through dlopen, as another program loads it. Each test program works on its
// own copy in a fresh application folder, so that Settings.ini and traceMavu.log beside it are its own.

#include "TestSupport.h"
#include "mavu/include/Mavu.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <dlfcn.h>
#include <string>

namespace mavutest {

struct TMavuLibrary
{
    decltype(&::GetTokenMavu) GetTokenMavu = nullptr;
    decltype(&::GetTokenMavuSharp) GetTokenMavuSharp = nullptr;
    decltype(&::SendToMavu) SendToMavu = nullptr;
    decltype(&::SendToMavuEx) SendToMavuEx = nullptr;
    decltype(&::SendToMavuSharp) SendToMavuSharp = nullptr;
    decltype(&::CertificateDialog) CertificateDialog = nullptr;
    decltype(&::CertificateDialogEx) CertificateDialogEx = nullptr;
    decltype(&::CertificateDialogSharp) CertificateDialogSharp = nullptr;
    decltype(&::CertificateDialogExSharp) CertificateDialogExSharp = nullptr;
    decltype(&::SignXML) SignXML = nullptr;
    decltype(&::SignXMLSharp) SignXMLSharp = nullptr;
    decltype(&::MavuFreeString) MavuFreeString = nullptr;

    void* handle = nullptr;
    QString dir; // the folder of the loaded copy, ending in '/'

    // Copies the built library to <appDir>/system/, writes settingsIni beside it and loads the copy.
    std::string Load(const QString& appDir, const QByteArray& settingsIni)
    {
        dir = appDir + QStringLiteral("system/");
        QDir().mkpath(dir);
        const QString built = testsupport::BuildAppDir() + QStringLiteral("/system/libMavu.so");
        QFile::remove(dir + QStringLiteral("libMavu.so"));
        if (!QFile::copy(built, dir + QStringLiteral("libMavu.so")))
            return "cannot copy " + built.toStdString();
        QFile ini(dir + QStringLiteral("Settings.ini"));
        if (!settingsIni.isNull()) {
            if (!ini.open(QIODevice::WriteOnly))
                return "cannot write Settings.ini";
            ini.write(settingsIni);
            ini.close();
        }
        handle = dlopen(QFile::encodeName(dir + QStringLiteral("libMavu.so")).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return dlerror();
        std::string missing;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            if (!fn)
                missing += std::string(name) + " ";
        };
        bind(GetTokenMavu, "GetTokenMavu");
        bind(GetTokenMavuSharp, "GetTokenMavuSharp");
        bind(SendToMavu, "SendToMavu");
        bind(SendToMavuEx, "SendToMavuEx");
        bind(SendToMavuSharp, "SendToMavuSharp");
        bind(CertificateDialog, "CertificateDialog");
        bind(CertificateDialogEx, "CertificateDialogEx");
        bind(CertificateDialogSharp, "CertificateDialogSharp");
        bind(CertificateDialogExSharp, "CertificateDialogExSharp");
        bind(SignXML, "SignXML");
        bind(SignXMLSharp, "SignXMLSharp");
        bind(MavuFreeString, "MavuFreeString");
        return missing.empty() ? std::string() : "missing: " + missing;
    }

    // Takes a returned text over: copies it and releases it in the library.
    QByteArray Take(char* text) const
    {
        if (!text)
            return QByteArray();
        QByteArray copy(text);
        MavuFreeString(text);
        return copy;
    }

    QByteArray TraceLog() const { return testsupport::ReadFileBytes(dir + QStringLiteral("traceMavu.log")); }
    void ClearTraceLog() const { QFile::remove(dir + QStringLiteral("traceMavu.log")); }
};

} // namespace mavutest
