#pragma once
// Numbers from outside JSON become integers only through this check: a value
// of 1e300 or -1 where a byte count is meant must never reach a cast (that is
// undefined behaviour for a double outside the target's range).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>

// The value as a whole number within [min, max]; none for anything else: text,
// true/false, null, objects, fractions (1.5) and numbers outside the range.
// A float without fraction (1024.0) counts as the whole number it is.
template <class J>
std::optional<long long> json_whole_number(const J& v, long long min, long long max) {
    if (v.is_number_unsigned()) {
        const auto u = v.template get<std::uint64_t>();
        if (max < 0 || u > static_cast<std::uint64_t>(max)) return std::nullopt;
        const auto n = static_cast<long long>(u);
        if (n < min) return std::nullopt;
        return n;
    }
    if (v.is_number_integer()) {
        const auto n = v.template get<std::int64_t>();
        if (n < min || n > max) return std::nullopt;
        return static_cast<long long>(n);
    }
    if (v.is_number_float()) {
        const double d = v.template get<double>();
        // Compared as doubles first; only a value inside the range is converted.
        if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
        if (d < static_cast<double>(min) || d > static_cast<double>(max)) return std::nullopt;
        // max may round up when it becomes a double (2^63 - 1 becomes 2^63).
        if (d >= 9223372036854775808.0) return std::nullopt;
        const auto n = static_cast<long long>(d);
        if (n < min || n > max) return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// The member `key` of an object as a whole number within [min, max]; none when
// the member is absent or not such a number.
template <class J>
std::optional<long long> json_whole_member(const J& object, const char* key, long long min, long long max) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return json_whole_number(*it, min, max);
}
