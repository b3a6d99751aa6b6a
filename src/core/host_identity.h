#pragma once

// Who and where: the computer's host name and the user's login name, for the topics a
// bench publishes under and the station and operator of a run.

#include <string>

namespace kantrel {

// The host name; "localhost" when the system has none.
std::string HostName();
// The login name of the user the program runs as: the password database's name of the
// effective user, else LOGNAME or USER, else the user's number.
std::string LoginName();

} // namespace kantrel
