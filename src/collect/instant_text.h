#pragma once

// Instants as the database keeps them: ISO 8601 in UTC, "2025-12-09T11:00:00.001Z".
// PostgreSQL reads this text into a timestamptz; SQLite keeps the text itself, which sorts
// in time order and which its date functions read (datetime(), julianday(), strftime()).
//
// The benches write local instants with their offset ("2025-12-09T12:00:00.001+01:00"):
// the offset is taken off here, so that instants of benches in different time zones
// compare as they happened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kantrel {

// Microseconds since 1970-01-01T00:00:00Z of an ISO 8601 instant with a date, a time with
// seconds, an optional fraction of up to 9 digits (beyond microseconds it is cut off) and
// "Z" or an offset "+HH:MM"; nullopt for any other text or a date that does not exist.
std::optional<std::int64_t> ParseIsoInstant(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.mmmZ": always three decimals, so that texts compare as their instants
// (the benches measure in milliseconds; finer fractions are cut off).
std::string UtcInstantText(std::int64_t microseconds);

// The text for an instant message field; nullopt when it is none.
std::optional<std::string> NormalizedInstant(std::string_view text);

std::string NowUtcInstantText();

} // namespace kantrel
