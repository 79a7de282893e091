#pragma once

#include <QString>

// The name of the per-user lock that keeps a second copy of the program from starting.
QString InstanceLockName();

// True when another copy already runs for this user (after telling the user so); otherwise takes the
// lock and keeps it for the life of the process.
bool DenyMultipleInstances();

// Gives the lock back at the end of an orderly run, so that the next start does not depend on recognising a stale
// lock (a process id that a new process may have taken in the meantime).
void ReleaseInstanceLock();
