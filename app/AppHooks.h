#pragma once

// Connects the logic libraries to the application: the waiting window of every exchange and long import, the
// logged-in doctor as requester and sender of messages, the certificate chosen in this run, the message box of
// the code lists and the dosage text of prescriptions. Needs the QApplication; called once at start.
void InstallExchangeHooks();

// Removes the hooks that point at application objects (before those objects go).
void RemoveExchangeHooks();
