#pragma once

#include <QString>

// The name of the per-user lock that keeps a second copy of the program from starting.
QString InstanceLockName();

// True when another copy already runs for this user (after telling the user so); otherwise takes the
// lock and keeps it for the life of the process.
bool DenyMultipleInstances();
