#pragma once

// The one conversion of a value into its display text: rounded to a thousandth (a
// ten-thousandth in high resolution) of a 1-2-5 step chosen by the nominal value and
// the value's magnitude, with the regional decimal separator.

#include <cstdint>
#include <string>
#include <string_view>

namespace kantrel {

// The longest text FormatValue gives, in characters: a sign or blank, the 309 digits of
// the largest double in fixed notation, the separator and five decimals (high resolution).
inline constexpr int kMaxValueTextChars = 1 + 309 + 1 + 5;

// The rounding step for a nominal value and a value.
double RoundingStep(double nominalValue, double value);

std::string FormatValue(double value, double nominalValue, bool hiRes, std::string_view decimalSeparator);
// The decimals FormatValue writes for that value; -1 where it writes six significant digits.
int ValueDecimals(double value, double nominalValue, bool hiRes);
// With the device's nominal value and hiResolution.
int ValueDecimals(double value);
// With the device's nominal value, hiResolution and the regional separator.
std::string FormatValue(double value);

// FormatValue(value) of a value that seldom changes (a peak, from one mean to the next):
// formatted again only when the value, the nominal value, the resolution or the separator
// changed.
class ValueTextCache {
public:
    const std::string& Text(double value);

private:
    bool valid_ = false;
    std::uint64_t valueBits_ = 0;
    double nominalValue_ = 0.0;
    bool hiRes_ = false;
    std::string separator_;
    std::string text_;
};

}  // namespace kantrel
