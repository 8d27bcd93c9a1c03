// Values of the template engine (internal).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velto::tokenizer::jinja::detail {

struct V;
struct Dict;
struct Func;
using List = std::vector<V>;
using ListP = std::shared_ptr<List>;
using DictP = std::shared_ptr<Dict>;
using FuncP = std::shared_ptr<Func>;

struct Undefined {
    std::string name;  // what was looked up, for error messages
};
struct None {};

struct V {
    std::variant<Undefined, None, bool, std::int64_t, double, std::string, ListP, DictP, FuncP> v;

    V() = default;
    V(Undefined u) : v(std::move(u)) {}
    V(None n) : v(n) {}
    V(bool b) : v(b) {}
    V(std::int64_t i) : v(i) {}
    V(int i) : v(static_cast<std::int64_t>(i)) {}
    V(std::size_t i) : v(static_cast<std::int64_t>(i)) {}
    V(double d) : v(d) {}
    V(std::string s) : v(std::move(s)) {}
    V(const char* s) : v(std::string(s)) {}
    V(ListP l) : v(std::move(l)) {}
    V(DictP d) : v(std::move(d)) {}
    V(FuncP f) : v(std::move(f)) {}

    bool undefined() const { return v.index() == 0; }
    bool none() const { return v.index() == 1; }
    bool is_bool() const { return v.index() == 2; }
    bool is_int() const { return v.index() == 3; }
    bool is_float() const { return v.index() == 4; }
    bool is_number() const { return is_int() || is_float(); }
    bool is_str() const { return v.index() == 5; }
    bool is_list() const { return v.index() == 6; }
    bool is_dict() const { return v.index() == 7; }
    bool is_func() const { return v.index() == 8; }

    bool b() const { return std::get<bool>(v); }
    std::int64_t i() const { return std::get<std::int64_t>(v); }
    double f() const { return std::get<double>(v); }
    const std::string& s() const { return std::get<std::string>(v); }
    const ListP& l() const { return std::get<ListP>(v); }
    const DictP& d() const { return std::get<DictP>(v); }
    const FuncP& fn() const { return std::get<FuncP>(v); }
};

// Insertion-ordered map with string keys; a namespace is a mutable one.
struct Dict {
    std::vector<std::pair<std::string, V>> items;
    bool is_namespace = false;

    const V* find(std::string_view k) const {
        for (const auto& [key, val] : items)
            if (key == k) return &val;
        return nullptr;
    }
    void set(std::string k, V val) {
        for (auto& [key, old] : items)
            if (key == k) {
                old = std::move(val);
                return;
            }
        items.emplace_back(std::move(k), std::move(val));
    }
};

struct Args {
    std::vector<V> pos;
    std::vector<std::pair<std::string, V>> kw;
};

struct Func {
    std::string name;
    std::function<V(Args&)> call;
};

}  // namespace velto::tokenizer::jinja::detail
