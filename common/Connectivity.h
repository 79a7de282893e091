#pragma once

// Whether the workstation has an internet connection, as the operating system reports it; no request is made.
// When the platform cannot tell, the answer is true (the exchange that follows reports its own failure).

#include <QString>
#include <optional>

bool IsConnectedToInternet();

// A forced answer instead of the operating system's: the command-line options --assume-online and
// --assume-offline set it at start-up, tests set it in-process. nullopt asks the operating system again.
void SetAssumedOnline(std::optional<bool> online);
std::optional<bool> AssumedOnline();

// The command-line option that passes the forced answer on to another program ("--assume-online" or
// "--assume-offline"); empty when the answer is not forced.
QString AssumedOnlineOption();
// The forced answer named by one command-line argument; nullopt for any other argument.
std::optional<bool> ParseAssumedOnlineOption(const QString& argument);
