// Printing template values as Python prints them (str, repr, json.dumps).
#pragma once

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "jinja_value.h"
#include "utf8.h"

namespace velto::tokenizer::jinja::detail {

// Python's repr of a float: shortest round trip, fixed notation for
// exponents in [-4, 16), else scientific with a two-digit exponent.
inline std::string float_repr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const std::size_t epos = sci.find('e');
    std::string digits = sci.substr(0, epos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::stoi(sci.substr(epos + 1));
    const int decpt = exp + 1;
    std::string out;
    if (exp >= -4 && exp < 16) {
        if (decpt <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
        } else if (static_cast<std::size_t>(decpt) >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(decpt) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(decpt)) + "." +
                  digits.substr(static_cast<std::size_t>(decpt));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    }
    return sign + out;
}

inline bool py_printable(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x7F) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
    }
}

inline std::string py_repr_str(const std::string& s) {
    const bool dq = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char q = dq ? '"' : '\'';
    std::string out(1, q);
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = utf8::next(s, i);
        if (c == static_cast<char32_t>(q) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (!py_printable(c)) {
            char buf[16];
            if (c < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            else if (c < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
            out += buf;
        } else {
            utf8::append(out, c);
        }
    }
    out.push_back(q);
    return out;
}

std::string to_repr(const V& v);

// str(value) as Jinja prints it; undefined prints as nothing.
inline std::string to_str(const V& v) {
    switch (v.v.index()) {
    case 0: return {};
    case 1: return "None";
    case 2: return v.b() ? "True" : "False";
    case 3: return std::to_string(v.i());
    case 4: return float_repr(v.f());
    case 5: return v.s();
    case 6: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.l()->size(); ++i) {
            if (i) out += ", ";
            out += to_repr((*v.l())[i]);
        }
        return out + "]";
    }
    case 7: {
        if (v.d()->is_namespace) return "<Namespace>";
        std::string out = "{";
        bool first = true;
        for (const auto& [k, x] : v.d()->items) {
            if (!first) out += ", ";
            out += py_repr_str(k) + ": " + to_repr(x);
            first = false;
        }
        return out + "}";
    }
    default: return "<function " + v.fn()->name + ">";
    }
}

inline std::string to_repr(const V& v) {
    return v.is_str() ? py_repr_str(v.s()) : v.undefined() ? "Undefined" : to_str(v);
}

inline void json_string(const std::string& s, std::string& out) {
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(ch);  // non-ASCII stays as it is
            }
        }
    }
    out.push_back('"');
}

struct JsonError {
    std::string message;
};

// json.dumps(v, ensure_ascii=False, indent=indent or None, sort_keys=sort).
inline void to_json(const V& v, std::string& out, std::int64_t indent, bool sort, int level) {
    if (level > 512) throw JsonError{"value nested too deeply for tojson"};
    const auto newline = [&](int l) {
        if (indent < 0) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(std::min<std::int64_t>(indent, 64)) * static_cast<std::size_t>(l), ' ');
    };
    const char* item_sep = indent < 0 ? ", " : ",";
    switch (v.v.index()) {
    case 1: out += "null"; return;
    case 2: out += v.b() ? "true" : "false"; return;
    case 3: out += std::to_string(v.i()); return;
    case 4:
        if (std::isnan(v.f())) out += "NaN";
        else if (std::isinf(v.f())) out += v.f() < 0 ? "-Infinity" : "Infinity";
        else out += float_repr(v.f());
        return;
    case 5: json_string(v.s(), out); return;
    case 6: {
        const auto& l = *v.l();
        if (l.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) out += item_sep;
            newline(level + 1);
            to_json(l[i], out, indent, sort, level + 1);
        }
        newline(level);
        out.push_back(']');
        return;
    }
    case 7: {
        if (v.d()->is_namespace) break;
        auto items = v.d()->items;
        if (items.empty()) {
            out += "{}";
            return;
        }
        if (sort)
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back('{');
        bool first = true;
        for (const auto& [k, x] : items) {
            if (!first) out += item_sep;
            newline(level + 1);
            json_string(k, out);
            out += ": ";
            to_json(x, out, indent, sort, level + 1);
            first = false;
        }
        newline(level);
        out.push_back('}');
        return;
    }
    default: break;
    }
    throw JsonError{"Object of type " +
                    std::string(v.undefined() ? "Undefined"
                                : v.is_func() ? "function"
                                              : "Namespace") +
                    " is not JSON serializable"};
}

}  // namespace velto::tokenizer::jinja::detail
