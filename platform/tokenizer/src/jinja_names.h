// Filter and test names the engine knows; templates naming others fail to
// compile, as with Jinja2.
#pragma once

#include <algorithm>
#include <string_view>

namespace velto::tokenizer::jinja::detail {

inline constexpr std::string_view filter_names[] = {
    "abs",    "capitalize", "count",      "d",       "default", "dictsort", "e",    "escape", "first",      "float",
    "indent", "int",        "items",      "join",    "last",    "length",   "list", "lower",  "map",        "max",
    "min",    "reject",     "rejectattr", "replace", "reverse", "round",    "safe", "select", "selectattr", "sort",
    "string", "sum",        "title",      "tojson",  "trim",    "unique",   "upper"};

inline constexpr std::string_view test_names[] = {
    "!=",       "==",    "boolean",  "callable", "defined",     "divisibleby", "eq",        "equalto",
    "even",     "false", "float",    "ge",       "greaterthan", "gt",          "in",        "integer",
    "iterable", "le",    "lessthan", "lower",    "lt",          "mapping",     "ne",        "none",
    "number",   "odd",   "sameas",   "sequence", "string",      "true",        "undefined", "upper"};

inline bool known(const auto& names, std::string_view n) {
    return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

}  // namespace velto::tokenizer::jinja::detail
