#pragma once

// A time zone for the length of a test: TZ set and read in, the earlier one back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kantrel::test {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rule) {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

} // namespace kantrel::test
