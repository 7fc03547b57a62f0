// Numbers as text that reads back to the same value: the shortest digits that do.
#pragma once

#include <cstddef>

namespace zumar::convert {

// Room for any number these write.
inline constexpr size_t kNumberRoom = 64;

// The shortest decimal text that reads back to the same single-precision `value`, in
// fixed notation where that is no longer than the exponent form ("10.77", "0.5",
// "1e+30"); "nan", "inf" or "-inf" for the values that are not finite. Returns the end.
char* formatFloat(char* out, float value);

// The same digits for a double.
char* formatDouble(char* out, double value);

// The shortest digits of `value` with the point moved `places` to the right, in fixed
// notation: 10.77 and 3 give "10770", 0.5 and 3 give "500", 1.25 and -3 give "0.00125".
// The text reads back, divided by 10^places, to the same single-precision value.
// A value that is not finite is written as formatFloat writes it.
char* formatScaled(char* out, float value, int places);

// A whole number.
char* formatInteger(char* out, long long value);

}  // namespace zumar::convert
