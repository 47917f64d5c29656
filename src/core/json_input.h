#pragma once
// The one entry point for JSON that comes from outside: server answers, and
// files on disk that a user or another program may have changed. A size limit,
// a depth limit (copying, comparing and writing JSON recurse per level), and
// errors that name the position and the kind, never the bytes read: a listing
// cut off inside a pre-signed URL must not put the URL into a log line.
#include "core/http.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

constexpr int JSON_MAX_DEPTH = 64;

class JsonInputError : public std::runtime_error {
public:
    JsonInputError(const std::string& what, size_t at) : std::runtime_error(what), byte(at) {}
    size_t byte;  // position of the fault (1-based, as the parser counts), 0 when none
};

namespace json_input_detail {
struct TooDeep {};
// "invalid JSON (byte 17: unexpected end)"; never quotes the input.
std::string describe(const nlohmann::detail::parse_error& e, size_t input_size);
std::string too_large(size_t size, size_t max_bytes);
std::string too_deep(int max_depth);
std::string number_out_of_range();
}  // namespace json_input_detail

template <class J = nlohmann::ordered_json>
J parse_json_input(std::string_view text, size_t max_bytes = JSON_BODY_LIMIT, int max_depth = JSON_MAX_DEPTH) {
    if (max_bytes > 0 && text.size() > max_bytes)
        throw JsonInputError(json_input_detail::too_large(text.size(), max_bytes), 0);
    const typename J::parser_callback_t limit_depth = [max_depth](int depth, nlohmann::detail::parse_event_t event,
                                                                  J&) {
        if ((event == nlohmann::detail::parse_event_t::object_start ||
             event == nlohmann::detail::parse_event_t::array_start) &&
            depth >= max_depth)
            throw json_input_detail::TooDeep{};
        return true;
    };
    try {
        return J::parse(text.begin(), text.end(), limit_depth);
    } catch (const json_input_detail::TooDeep&) {
        throw JsonInputError(json_input_detail::too_deep(max_depth), 0);
    } catch (const nlohmann::detail::parse_error& e) {
        throw JsonInputError(json_input_detail::describe(e, text.size()), e.byte);
    } catch (const nlohmann::detail::out_of_range&) {
        // The library's text quotes the number it could not hold.
        throw JsonInputError(json_input_detail::number_out_of_range(), 0);
    }
}
