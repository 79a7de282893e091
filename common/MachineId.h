#pragma once

#include <QByteArray>
#include <QString>

// The machine identifier: 12 decimal digits, the same on every call on one machine and different between
// machines. Derived from /etc/machine-id (else /var/lib/dbus/machine-id, else the host name); computed once.
QString GetUniqueID();

// The 12 digits for a given machine text (SHA-256, first 8 bytes big-endian, modulo 10^12, zero-padded).
QString UniqueIDFromMachineText(const QByteArray& machineText);
