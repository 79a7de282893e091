#pragma once

// The signing and transport library system/libMavu.so of the application folder, bound once per process with
// dlopen. Texts cross as UTF-8; every text the library returns is copied and released with MavuFreeString.

#include "mavu/include/Mavu.h"

#include <QString>

struct TMavuBinding
{
    decltype(&::GetTokenMavu) GetTokenMavu = nullptr;
    decltype(&::SendToMavu) SendToMavu = nullptr;
    decltype(&::SendToMavuEx) SendToMavuEx = nullptr;
    decltype(&::CertificateDialogEx) CertificateDialogEx = nullptr;
    decltype(&::MavuFreeString) MavuFreeString = nullptr;

    // Copies a returned text (null is empty) and releases it in the library.
    QString Take(char* text) const;
};

// The bound library; null while system/libMavu.so cannot be loaded (a later call tries again, so a library that
// is installed while the program runs is found). Missing functions stay null. Safe from any thread.
const TMavuBinding* MavuBinding();
