#pragma once

// The doctor's signing certificate for this run: one record per process, chosen once through the library's
// certificate dialog and kept until program end (ChangeCertificateEx replaces it). Its serial number is the
// certificate number of every exchange. User-interface thread only.

#include "mavu/include/Mavu.h"

#include <QString>

// Asks the user (GetCertificateEx) when no certificate has been chosen in this run; copies the cached record out.
void ReadCertificateEx(TCertificateInfo& info);
// Always asks again and replaces the cache (also with an empty record when the user cancels); copies it out.
void ChangeCertificateEx(TCertificateInfo& info);
// Clears info and shows the library's certificate dialog over the user's personal store; true when a certificate
// was chosen. False, with info cleared, when the library or its dialog is missing.
bool GetCertificateEx(TCertificateInfo& info);
// Refreshes the cache as ReadCertificateEx does; true when it holds a serial number.
bool ReadCertificate();
// Copies the cache without asking.
void Certificate(TCertificateInfo& info);

// The text of the record's serial number (a short string: length byte, UTF-8).
QString CertificateSerialNumber(const TCertificateInfo& info);
