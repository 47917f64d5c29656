/*
 * Words the error messages of parse_json_input from positions, sizes and limits alone, so no piece
 * of the input gets into them.
 */
#include "core/json_input.h"

namespace json_input_detail {

std::string describe(const nlohmann::detail::parse_error& e, size_t input_size) {
    std::string kind;
    switch (e.id) {
    // The parser counts the end of input as one more byte: empty input fails at byte 1, which is
    // above its size 0.
    case 101: kind = e.byte > input_size ? "unexpected end" : "syntax error"; break;
    case 102:
    case 103: kind = "invalid \\u escape"; break;
    default: kind = "not valid JSON"; break;
    }
    return "invalid JSON (byte " + std::to_string(e.byte) + ": " + kind + ")";
}

std::string too_large(size_t size, size_t max_bytes) {
    return "JSON too large (" + std::to_string(size) + " bytes, at most " + std::to_string(max_bytes) + ")";
}

std::string number_out_of_range() { return "invalid JSON (number out of range)"; }

std::string too_deep(int max_depth) { return "JSON nested deeper than " + std::to_string(max_depth) + " levels"; }

}  // namespace json_input_detail
