#include "core/host_identity.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kantrel {

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

std::string LoginName() {
    // getlogin() asks the terminal, which a CI job or a service has not: the effective
    // user is who the run acts as.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0')
        return found->pw_name;
    for (const char* variable : {"LOGNAME", "USER"})
        if (const char* value = std::getenv(variable); value != nullptr && value[0] != '\0')
            return value;
    return std::to_string(::geteuid());
}

} // namespace kantrel
