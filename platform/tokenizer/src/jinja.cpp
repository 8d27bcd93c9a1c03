#include "velto/tokenizer/jinja.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <new>

#include "jinja_format.h"
#include "jinja_parser.h"
#include "utf8.h"
#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::jinja {

using namespace detail;

struct Template::Program {
    Body body;
};

namespace {

struct RenderError {
    std::string message;
};

[[noreturn]] void raise(const std::string& m) { throw RenderError{m}; }

[[noreturn]] void raise_platform(ErrorCode code, std::string description) {
    platform::raise(platform::make_error(error_domain, static_cast<std::int64_t>(code), std::move(description)));
}

V from_public(const Value& v) {
    if (v.is_none()) return V(None{});
    if (v.is_bool()) return V(v.as_bool());
    if (v.is_int()) return V(v.as_int());
    if (v.is_double()) return V(v.as_double());
    if (v.is_string()) return V(v.as_string());
    if (v.is_array()) {
        auto l = std::make_shared<List>();
        l->reserve(v.as_array().size());
        for (const auto& x : v.as_array()) l->push_back(from_public(x));
        return V(l);
    }
    auto d = std::make_shared<Dict>();
    for (const auto& [k, x] : v.as_object()) d->set(k, from_public(x));
    return V(d);
}

std::string type_name(const V& v) {
    static const char* names[] = {"undefined", "NoneType", "bool", "int", "float", "str", "list", "dict", "function"};
    if (v.is_dict() && v.d()->is_namespace) return "Namespace";
    return names[v.v.index()];
}

[[noreturn]] void undefined_error(const V& v) {
    const auto& u = std::get<Undefined>(v.v);
    raise(u.name.empty() ? "a value is undefined" : u.name + " is undefined");
}

bool truthy(const V& v) {
    switch (v.v.index()) {
    case 0:
    case 1: return false;
    case 2: return v.b();
    case 3: return v.i() != 0;
    case 4: return v.f() != 0.0;
    case 5: return !v.s().empty();
    case 6: return !v.l()->empty();
    case 7: return v.d()->is_namespace || !v.d()->items.empty();
    default: return true;
    }
}

// Numbers as Python sees them: bool is an int.
bool numeric(const V& v) { return v.is_int() || v.is_float() || v.is_bool(); }
std::int64_t as_int(const V& v) { return v.is_bool() ? (v.b() ? 1 : 0) : v.i(); }
double as_float(const V& v) { return v.is_float() ? v.f() : static_cast<double>(as_int(v)); }

bool equal(const V& a, const V& b) {
    if (numeric(a) && numeric(b)) {
        if (a.is_float() || b.is_float()) return as_float(a) == as_float(b);
        return as_int(a) == as_int(b);
    }
    if (a.v.index() != b.v.index()) return false;
    switch (a.v.index()) {
    case 0:
    case 1: return true;
    case 5: return a.s() == b.s();
    case 6: {
        const auto &x = *a.l(), &y = *b.l();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!equal(x[i], y[i])) return false;
        return true;
    }
    case 7: {
        if (a.d() == b.d()) return true;
        if (a.d()->is_namespace || b.d()->is_namespace) return false;
        const auto &x = a.d()->items, &y = b.d()->items;
        if (x.size() != y.size()) return false;
        for (const auto& [k, v] : x) {
            const V* o = b.d()->find(k);
            if (!o || !equal(v, *o)) return false;
        }
        return true;
    }
    case 8: return a.fn() == b.fn();
    default: return false;
    }
}

// -1, 0, 1; raises for values Python cannot order.
int compare(const V& a, const V& b, const std::string& op) {
    if (numeric(a) && numeric(b)) {
        if (a.is_float() || b.is_float()) {
            const double x = as_float(a), y = as_float(b);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        const auto x = as_int(a), y = as_int(b);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.is_str() && b.is_str()) {
        const int c = a.s().compare(b.s());  // byte order is code point order in UTF-8
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_list() && b.is_list()) {
        const auto &x = *a.l(), &y = *b.l();
        for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
            if (!equal(x[i], y[i])) return compare(x[i], y[i], op);
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    if (a.undefined()) undefined_error(a);
    if (b.undefined()) undefined_error(b);
    raise("'" + op + "' not supported between " + type_name(a) + " and " + type_name(b));
}

// How many of from, from + step, from + 2 step... lie before `to` (below it
// for a positive step, above it for a negative one); exact for every int64.
std::uint64_t count_steps(std::int64_t from, std::int64_t to, std::int64_t step) {
    const bool up = step > 0;
    if (up ? from >= to : from <= to) return 0;
    // Differences of int64 values and |step| fit in uint64 exactly.
    const std::uint64_t span = up ? std::uint64_t(to) - std::uint64_t(from) : std::uint64_t(from) - std::uint64_t(to);
    const std::uint64_t stride = up ? std::uint64_t(step) : std::uint64_t(0) - std::uint64_t(step);
    return (span - 1) / stride + 1;
}

// from + k * step, for a k below count_steps(from, to, step).
std::int64_t nth_step(std::int64_t from, std::int64_t step, std::uint64_t k) {
    return static_cast<std::int64_t>(std::uint64_t(from) + k * std::uint64_t(step));
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(utf8::next(s, i));
    return out;
}

std::string from_code_points(const std::vector<char32_t>& cps) {
    std::string out;
    for (const char32_t c : cps) utf8::append(out, c);
    return out;
}

bool py_space(char32_t c) {
    return (c >= 0x1C && c <= 0x1F) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string icu_case(const std::string& s, bool upper) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    if (upper) u.toUpper(icu::Locale::getRoot());
    else u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Python's str.title / str.capitalize (simple per-character mappings).
std::string py_title(const std::string& s, bool only_first) {
    std::string out;
    bool prev_cased = false, first = true;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = utf8::next(s, i);
        char32_t m;
        if (only_first) {
            m = first ? static_cast<char32_t>(u_totitle(static_cast<UChar32>(c)))
                      : static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
        } else {
            m = prev_cased ? static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)))
                           : static_cast<char32_t>(u_totitle(static_cast<UChar32>(c)));
            prev_cased = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
        }
        first = false;
        utf8::append(out, m);
    }
    return out;
}

class Renderer {
public:
    Renderer(const Options& o, std::string& out) : opt_(o), out_(&out) {}

    void run(const Body& body, const Value::Object& vars) {
        frames_.push_back(std::make_shared<Frame>());
        for (const auto& [k, v] : vars) set_var(k, from_public(v));
        exec_body(body);
    }

private:
    using Frame = std::vector<std::pair<std::string, V>>;
    enum class Flow { Normal, Break, Continue };

    struct Depth {
        Renderer& r;
        explicit Depth(Renderer& renderer) : r(renderer) {
            if (++r.depth_ > r.opt_.max_depth) raise("recursion too deep");
        }
        ~Depth() { --r.depth_; }
    };

    // --- output and limits ----------------------------------------------------
    void check_size(std::size_t n) const {
        if (n > opt_.max_output) raise("output limit exceeded");
    }
    // Work done on behalf of the template (bytes and elements touched), so
    // that a few loop iterations over huge values cannot run for minutes.
    void spend(std::size_t n) {
        work_ += n;
        if (work_ > 64 * opt_.max_output) raise("the template does too much work");
    }
    void check_length(std::size_t n) const {
        if (n > opt_.max_iterations) raise("list too long");
    }
    void emit(std::string_view s) {
        produced_ += s.size();
        check_size(produced_);
        spend(s.size());
        out_->append(s);
    }
    void tick() {
        if (++iterations_ > opt_.max_iterations) raise("loop iteration limit exceeded");
    }

    // --- variables ------------------------------------------------------------
    const V* find_var(std::string_view name) const {
        for (auto f = frames_.rbegin(); f != frames_.rend(); ++f)
            for (auto it = (*f)->rbegin(); it != (*f)->rend(); ++it)
                if (it->first == name) return &it->second;
        return nullptr;
    }
    void set_var(const std::string& name, V v) {
        Frame& f = *frames_.back();
        for (auto& [k, old] : f)
            if (k == name) {
                old = std::move(v);
                return;
            }
        f.emplace_back(name, std::move(v));
    }

    // --- statements -------------------------------------------------------------
    Flow exec_body(const Body& body) {
        for (const auto& s : body) {
            const Flow f = exec(*s);
            if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
    }

    Flow exec(const Stmt& s) {
        line_ = s.line;
        switch (s.kind) {
        case SK::Text: emit(s.text); break;
        case SK::Output: emit(to_str(eval(*s.expr))); break;
        case SK::If:
            for (const auto& [cond, body] : s.branches)
                if (!cond || truthy(eval(*cond))) return exec_body(body);
            break;
        case SK::For: return exec_for(s);
        case SK::Set: assign(s.targets, eval(*s.expr)); break;
        case SK::SetAttr: {
            const V* ns = find_var(s.text);
            if (!ns || !ns->is_dict() || !ns->d()->is_namespace)
                raise("cannot assign attribute on non-namespace object '" + s.text + "'");
            ns->d()->set(s.attr, eval(*s.expr));
            break;
        }
        case SK::SetBlock: set_var(s.targets[0], V(capture(s.body))); break;
        case SK::Macro: define_macro(s); break;
        case SK::Break: return Flow::Break;
        case SK::Continue: return Flow::Continue;
        case SK::FilterBlock: {
            V text(capture(s.body));
            emit(to_str(apply_filter(*s.filter, std::move(text))));
            break;
        }
        case SK::Passthrough: return exec_body(s.body);
        }
        return Flow::Normal;
    }

    std::string capture(const Body& body) {
        std::string buffer;
        std::string* saved = out_;
        out_ = &buffer;
        try {
            exec_body(body);
        } catch (...) {
            out_ = saved;
            throw;
        }
        out_ = saved;
        produced_ -= std::min(produced_, buffer.size());  // counted again when printed
        return buffer;
    }

    void assign(const std::vector<std::string>& targets, V value) {
        if (targets.size() == 1) return set_var(targets[0], std::move(value));
        const List items = iterate(value);
        if (items.size() != targets.size())
            raise("cannot unpack " + std::to_string(items.size()) + " values into " + std::to_string(targets.size()));
        for (std::size_t i = 0; i < targets.size(); ++i) set_var(targets[i], items[i]);
    }

    List iterate(const V& v) {
        if (v.is_str()) spend(v.s().size());
        if (v.is_list()) spend(v.l()->size());
        switch (v.v.index()) {
        case 0: return {};
        case 5: {
            List out;
            for (const char32_t c : code_points(v.s())) {
                std::string s;
                utf8::append(s, c);
                out.emplace_back(std::move(s));
            }
            return out;
        }
        case 6: return *v.l();
        case 7: {
            if (v.d()->is_namespace) break;
            List out;
            for (const auto& [k, x] : v.d()->items) out.emplace_back(k);
            return out;
        }
        default: break;
        }
        raise("'" + type_name(v) + "' object is not iterable");
    }

    Flow exec_for(const Stmt& s) {
        const List all = iterate(eval(*s.expr));
        struct Scope {
            Renderer& r;
            explicit Scope(Renderer& renderer) : r(renderer) { r.frames_.push_back(std::make_shared<Frame>()); }
            ~Scope() { r.frames_.pop_back(); }
        };
        List items;
        if (s.cond) {
            for (const V& item : all) {
                tick();
                Scope scope(*this);
                assign(s.targets, item);
                if (truthy(eval(*s.cond))) items.push_back(item);
            }
        } else {
            items = all;
        }
        if (items.empty()) {
            exec_body(s.else_body);
            return Flow::Normal;
        }
        const std::size_t n = items.size();
        for (std::size_t i = 0; i < n; ++i) {
            tick();
            Scope scope(*this);
            auto loop = std::make_shared<Dict>();
            auto& li = loop->items;
            li.reserve(12);
            li.emplace_back("index", V(i + 1));
            li.emplace_back("index0", V(i));
            li.emplace_back("revindex", V(n - i));
            li.emplace_back("revindex0", V(n - i - 1));
            li.emplace_back("first", V(i == 0));
            li.emplace_back("last", V(i + 1 == n));
            li.emplace_back("length", V(n));
            li.emplace_back("depth", V(1));
            li.emplace_back("depth0", V(0));
            if (i > 0) li.emplace_back("previtem", items[i - 1]);
            if (i + 1 < n) li.emplace_back("nextitem", items[i + 1]);
            li.emplace_back("cycle", V(std::make_shared<Func>(Func{"loop.cycle", [i](Args& a) -> V {
                                                                       if (a.pos.empty())
                                                                           raise("loop.cycle needs at least one value");
                                                                       return a.pos[i % a.pos.size()];
                                                                   }})));
            set_var("loop", V(loop));
            assign(s.targets, items[i]);
            if (exec_body(s.body) == Flow::Break) break;
        }
        return Flow::Normal;
    }

    void define_macro(const Stmt& s) {
        const Stmt* def = &s;
        auto fn = std::make_shared<Func>();
        fn->name = s.text;
        fn->call = [this, def](Args& a) -> V {
            Depth guard(*this);
            if (a.pos.size() > def->params.size())
                raise("macro '" + def->text + "' takes " + std::to_string(def->params.size()) + " arguments");
            std::vector<std::shared_ptr<Frame>> saved = {frames_.front(), std::make_shared<Frame>()};
            saved.swap(frames_);
            struct Restore {
                Renderer& r;
                std::vector<std::shared_ptr<Frame>>& saved;
                ~Restore() { r.frames_.swap(saved); }
            } restore{*this, saved};
            for (std::size_t i = 0; i < def->params.size(); ++i) {
                // Plain references: clang 14 cannot capture structured bindings.
                const std::string& name = def->params[i].first;
                const auto& dflt = def->params[i].second;
                V v;
                if (i < a.pos.size()) {
                    v = a.pos[i];
                } else if (auto it =
                               std::find_if(a.kw.begin(), a.kw.end(), [&](const auto& kv) { return kv.first == name; });
                           it != a.kw.end()) {
                    v = it->second;
                } else if (dflt) {
                    v = eval(*dflt);
                } else {
                    v = V(Undefined{"'" + name + "'"});
                }
                set_var(name, std::move(v));
            }
            for (const auto& kv : a.kw) {
                const std::string& k = kv.first;
                if (std::none_of(def->params.begin(), def->params.end(), [&](const auto& p) { return p.first == k; }))
                    raise("macro '" + def->text + "' has no argument '" + k + "'");
            }
            return V(capture(def->body));
        };
        set_var(s.text, V(fn));
    }

    // --- expressions ------------------------------------------------------------
    V eval(const Expr& e) {
        Depth guard(*this);
        switch (e.kind) {
        case EK::Literal: return e.value;
        case EK::Name: {
            if (const V* v = find_var(e.name)) return *v;
            if (V b = builtin(e.name); !b.undefined()) return b;
            return V(Undefined{"'" + e.name + "'"});
        }
        case EK::Attr: return get_attr(eval(*e.a), e.name);
        case EK::Item: return get_item(eval(*e.a), eval(*e.b));
        case EK::Slice: return slice(e);
        case EK::Call: {
            V callee = eval(*e.a);
            Args args = eval_args(e.args);
            if (callee.undefined()) undefined_error(callee);
            if (!callee.is_func()) raise("'" + type_name(callee) + "' object is not callable");
            return callee.fn()->call(args);
        }
        case EK::Filter: return apply_filter(e, eval(*e.a));
        case EK::Test: {
            const bool r = apply_test(e, eval(*e.a));
            return V(e.negated ? !r : r);
        }
        case EK::Neg:
        case EK::Pos: {
            V v = eval(*e.a);
            if (!numeric(v)) {
                if (v.undefined()) undefined_error(v);
                raise("bad operand type for unary " + std::string(e.kind == EK::Neg ? "-" : "+") + ": " + type_name(v));
            }
            if (e.kind == EK::Pos) return v.is_bool() ? V(as_int(v)) : v;
            if (v.is_float()) return V(-v.f());
            if (as_int(v) == INT64_MIN) raise("integer overflow");
            return V(-as_int(v));
        }
        case EK::Not: return V(!truthy(eval(*e.a)));
        case EK::And: {
            V l = eval(*e.a);
            return truthy(l) ? eval(*e.b) : l;
        }
        case EK::Or: {
            V l = eval(*e.a);
            return truthy(l) ? l : eval(*e.b);
        }
        case EK::Binary: return binary(e.name, eval(*e.a), eval(*e.b));
        case EK::Compare: {
            V left = eval(*e.items[0]);
            for (std::size_t i = 0; i < e.ops.size(); ++i) {
                V right = eval(*e.items[i + 1]);
                if (!compare_op(e.ops[i], left, right)) return V(false);
                left = std::move(right);
            }
            return V(true);
        }
        case EK::Concat: {
            std::string s;
            for (const auto& x : e.items) {
                s += to_str(eval(*x));
                check_size(s.size());
            }
            spend(s.size());
            return V(std::move(s));
        }
        case EK::Cond:
            if (truthy(eval(*e.a))) return eval(*e.b);
            return e.c ? eval(*e.c) : V(Undefined{});
        case EK::ListLit: {
            auto l = std::make_shared<List>();
            for (const auto& x : e.items) l->push_back(eval(*x));
            return V(l);
        }
        case EK::DictLit: {
            auto d = std::make_shared<Dict>();
            for (std::size_t i = 0; i < e.items.size(); ++i) {
                V k = eval(*e.items[i]);
                if (!k.is_str()) raise("dictionary keys must be strings");
                d->set(k.s(), eval(*e.args.pos[i]));
            }
            return V(d);
        }
        }
        raise("unknown expression");
    }

    Args eval_args(const CallArgs& c) {
        Args a;
        a.pos.reserve(c.pos.size());
        for (const auto& x : c.pos) a.pos.push_back(eval(*x));
        for (const auto& [k, x] : c.kw) a.kw.emplace_back(k, eval(*x));
        return a;
    }

    bool compare_op(const std::string& op, const V& l, const V& r) {
        if (l.is_list() && r.is_list()) spend(std::min(l.l()->size(), r.l()->size()));
        if (l.is_str() && r.is_str()) spend(std::min(l.s().size(), r.s().size()) / 16);
        if (op == "==") return equal(l, r);
        if (op == "!=") return !equal(l, r);
        if (op == "in") return contains(r, l);
        if (op == "not in") return !contains(r, l);
        const int c = compare(l, r, op);
        if (op == "<") return c < 0;
        if (op == "<=") return c <= 0;
        if (op == ">") return c > 0;
        return c >= 0;
    }

    bool contains(const V& haystack, const V& needle) {
        if (haystack.is_str()) spend(haystack.s().size());
        if (haystack.is_list()) spend(haystack.l()->size());
        if (haystack.is_str()) {
            if (!needle.is_str()) raise("'in <string>' requires string as left operand, not " + type_name(needle));
            return haystack.s().find(needle.s()) != std::string::npos;
        }
        if (haystack.is_list()) {
            for (const V& x : *haystack.l())
                if (equal(x, needle)) return true;
            return false;
        }
        if (haystack.is_dict() && !haystack.d()->is_namespace) return needle.is_str() && haystack.d()->find(needle.s());
        if (haystack.undefined()) return false;
        raise("argument of type '" + type_name(haystack) + "' is not iterable");
    }

    V binary(const std::string& op, const V& l, const V& r) {
        if (l.undefined()) undefined_error(l);
        if (r.undefined()) undefined_error(r);
        if (numeric(l) && numeric(r)) return arithmetic(op, l, r);
        if (op == "+") {
            if (l.is_str() && r.is_str()) {
                check_size(l.s().size() + r.s().size());
                spend(l.s().size() + r.s().size());
                return V(l.s() + r.s());
            }
            if (l.is_list() && r.is_list()) {
                check_length(l.l()->size() + r.l()->size());
                spend(l.l()->size() + r.l()->size());
                auto out = std::make_shared<List>(*l.l());
                out->insert(out->end(), r.l()->begin(), r.l()->end());
                return V(out);
            }
        }
        if (op == "*" && (l.is_str() || l.is_list()) && (r.is_int() || r.is_bool())) return repeat(l, as_int(r));
        if (op == "*" && (r.is_str() || r.is_list()) && (l.is_int() || l.is_bool())) return repeat(r, as_int(l));
        raise("unsupported operand types for " + op + ": " + type_name(l) + " and " + type_name(r));
    }

    V repeat(const V& v, std::int64_t n) {
        if (n <= 0) return v.is_str() ? V(std::string()) : V(std::make_shared<List>());
        const std::size_t unit = v.is_str() ? v.s().size() : v.l()->size();
        if (unit && static_cast<std::uint64_t>(n) > opt_.max_output / unit) raise("output limit exceeded");
        if (v.is_list()) check_length(unit * static_cast<std::size_t>(n));
        spend(unit * static_cast<std::size_t>(n));
        if (v.is_str()) {
            std::string out;
            for (std::int64_t i = 0; i < n; ++i) out += v.s();
            return V(std::move(out));
        }
        auto out = std::make_shared<List>();
        for (std::int64_t i = 0; i < n; ++i) out->insert(out->end(), v.l()->begin(), v.l()->end());
        return V(out);
    }

    static V arithmetic(const std::string& op, const V& l, const V& r) {
        const bool floats = l.is_float() || r.is_float();
        if (op == "/") {
            if (as_float(r) == 0.0) raise("division by zero");
            return V(as_float(l) / as_float(r));
        }
        if (floats) {
            const double x = as_float(l), y = as_float(r);
            if (op == "+") return V(x + y);
            if (op == "-") return V(x - y);
            if (op == "*") return V(x * y);
            if (op == "**") return V(std::pow(x, y));
            if (y == 0.0) raise("division by zero");
            if (op == "//") return V(std::floor(x / y));
            double m = std::fmod(x, y);
            if (m != 0 && ((m < 0) != (y < 0))) m += y;
            return V(m);
        }
        const std::int64_t x = as_int(l), y = as_int(r);
        std::int64_t out = 0;
        bool overflow = false;
        if (op == "+") {
            overflow = __builtin_add_overflow(x, y, &out);
        } else if (op == "-") {
            overflow = __builtin_sub_overflow(x, y, &out);
        } else if (op == "*") {
            overflow = __builtin_mul_overflow(x, y, &out);
        } else if (op == "**") {
            if (y < 0) return V(std::pow(static_cast<double>(x), static_cast<double>(y)));
            out = 1;
            for (std::int64_t i = 0; i < y && !overflow; ++i) {
                overflow = __builtin_mul_overflow(out, x, &out);
                if (out == 0 || out == 1) break;
            }
        } else {
            if (y == 0) raise("division by zero");
            if (x == INT64_MIN && y == -1) raise("integer overflow");
            std::int64_t q = x / y, m = x % y;
            if (m != 0 && ((m < 0) != (y < 0))) {
                --q;
                m += y;
            }
            out = op == "//" ? q : m;
        }
        if (overflow) raise("integer overflow");
        return V(out);
    }

    // Python index rules; nullopt when out of range.
    static std::optional<std::size_t> index(std::int64_t i, std::size_t n) {
        if (i < 0) i += static_cast<std::int64_t>(n);
        if (i < 0 || static_cast<std::size_t>(i) >= n) return std::nullopt;
        return static_cast<std::size_t>(i);
    }

    V get_item(const V& obj, const V& key) {
        if (obj.undefined()) undefined_error(obj);
        if ((key.is_int() || key.is_bool()) && (obj.is_list() || obj.is_str())) {
            if (obj.is_list()) {
                const auto i = index(as_int(key), obj.l()->size());
                return i ? (*obj.l())[*i] : V(Undefined{"list index"});
            }
            spend(obj.s().size());
            const auto cps = code_points(obj.s());
            const auto i = index(as_int(key), cps.size());
            if (!i) return V(Undefined{"string index"});
            std::string s;
            utf8::append(s, cps[*i]);
            return V(std::move(s));
        }
        if (key.is_str()) {
            if (obj.is_dict())
                if (const V* v = obj.d()->find(key.s())) return *v;
            return method(obj, key.s());
        }
        return V(Undefined{"item of " + type_name(obj)});
    }

    V get_attr(const V& obj, const std::string& name) {
        if (obj.undefined()) undefined_error(obj);
        V m = method(obj, name);
        if (!m.undefined()) return m;
        if (obj.is_dict())
            if (const V* v = obj.d()->find(name)) return *v;
        return V(Undefined{"'" + type_name(obj) + " object' has no attribute '" + name + "'"});
    }

    V slice(const Expr& e) {
        const V obj = eval(*e.a);
        if (obj.undefined()) undefined_error(obj);
        const auto bound = [&](const ExprP& x) -> std::optional<std::int64_t> {
            if (!x) return std::nullopt;
            V v = eval(*x);
            if (v.none()) return std::nullopt;
            if (!v.is_int() && !v.is_bool()) raise("slice indices must be integers");
            return as_int(v);
        };
        const auto start = bound(e.b), stop = bound(e.c), step_v = bound(e.d);
        const std::int64_t step = step_v.value_or(1);
        if (step == 0) raise("slice step cannot be zero");
        const auto pick = [&](std::int64_t n, auto&& take) {
            // Python's slice.indices.
            const auto clamp = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
                if (!v) return dflt;
                std::int64_t x = *v;
                if (x < 0) x += n;
                if (step > 0) return std::clamp<std::int64_t>(x, 0, n);
                return std::clamp<std::int64_t>(x, -1, n - 1);
            };
            const std::int64_t b = clamp(start, step > 0 ? 0 : n - 1);
            const std::int64_t s = clamp(stop, step > 0 ? n : -1);
            const std::uint64_t count = count_steps(b, s, step);
            for (std::uint64_t k = 0; k < count; ++k) take(static_cast<std::size_t>(nth_step(b, step, k)));
        };
        spend(obj.is_str() ? obj.s().size() : obj.is_list() ? obj.l()->size() : 0);
        if (obj.is_list()) {
            auto out = std::make_shared<List>();
            pick(static_cast<std::int64_t>(obj.l()->size()), [&](std::size_t i) { out->push_back((*obj.l())[i]); });
            return V(out);
        }
        if (obj.is_str()) {
            const auto cps = code_points(obj.s());
            std::vector<char32_t> out;
            pick(static_cast<std::int64_t>(cps.size()), [&](std::size_t i) { out.push_back(cps[i]); });
            return V(from_code_points(out));
        }
        raise("'" + type_name(obj) + "' object is not subscriptable");
    }

    // --- builtins, methods, filters and tests -----------------------------------
    static FuncP func(std::string name, std::function<V(Args&)> f) {
        return std::make_shared<Func>(Func{std::move(name), std::move(f)});
    }

    static V arg(const Args& a, std::size_t i, std::string_view kw, const V& dflt) {
        if (i < a.pos.size()) return a.pos[i];
        for (const auto& [k, v] : a.kw)
            if (k == kw) return v;
        return dflt;
    }

    static std::string str_arg(const Args& a, std::size_t i, std::string_view kw, const char* what) {
        static const V none{None{}};
        const V& v = arg(a, i, kw, none);
        if (!v.is_str()) raise(std::string(what) + " expects a string argument");
        return v.s();
    }

    V builtin(const std::string& name) {
        if (name == "range")
            return V(func(name, [this](Args& a) -> V {
                for (const V& v : a.pos)
                    if (!v.is_int() && !v.is_bool()) raise("range() expects integers");
                std::int64_t start = 0, stop = 0, step = 1;
                if (a.pos.size() == 1) {
                    stop = as_int(a.pos[0]);
                } else if (a.pos.size() == 2 || a.pos.size() == 3) {
                    start = as_int(a.pos[0]);
                    stop = as_int(a.pos[1]);
                    if (a.pos.size() == 3) step = as_int(a.pos[2]);
                } else {
                    raise("range() expects 1 to 3 arguments");
                }
                if (step == 0) raise("range() step must not be zero");
                const std::uint64_t count = count_steps(start, stop, step);
                if (count > 100000 || count > opt_.max_iterations) raise("range too big");
                auto l = std::make_shared<List>();
                for (std::uint64_t k = 0; k < count; ++k) l->push_back(V(nth_step(start, step, k)));
                return V(l);
            }));
        if (name == "namespace" || name == "dict")
            return V(func(name, [ns = name == "namespace"](Args& a) -> V {
                auto d = std::make_shared<Dict>();
                d->is_namespace = ns;
                for (const V& p : a.pos) {
                    if (!p.is_dict()) raise("expected a mapping argument");
                    for (const auto& [k, v] : p.d()->items) d->set(k, v);
                }
                for (const auto& [k, v] : a.kw) d->set(k, v);
                return V(d);
            }));
        if (name == "raise_exception")
            return V(func(name, [](Args& a) -> V {
                raise(a.pos.empty() ? std::string("raise_exception called") : to_str(a.pos[0]));
            }));
        if (name == "strftime_now")
            return V(func(name, [](Args& a) -> V {
                const std::string fmt = str_arg(a, 0, "format", "strftime_now");
                if (fmt.size() > 256) raise("strftime_now format too long");
                const std::time_t now = std::time(nullptr);
                std::tm tm{};
                localtime_r(&now, &tm);
                char buf[1024];
                const std::size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
                return V(std::string(buf, n));
            }));
        return V(Undefined{});
    }

    // A bound method of a string or mapping, or undefined.
    V method(const V& obj, const std::string& name) {
        if (obj.is_str()) {
            spend(obj.s().size());
            return string_method(std::get<StrP>(obj.v), name);
        }
        if (obj.is_dict() && !obj.d()->is_namespace) {
            const DictP d = obj.d();
            if (name == "items")
                return V(func(name, [d](Args&) -> V {
                    auto l = std::make_shared<List>();
                    for (const auto& [k, v] : d->items) l->push_back(V(std::make_shared<List>(List{V(k), v})));
                    return V(l);
                }));
            if (name == "keys" || name == "values")
                return V(func(name, [d, keys = name == "keys"](Args&) -> V {
                    auto l = std::make_shared<List>();
                    for (const auto& [k, v] : d->items) l->push_back(keys ? V(k) : v);
                    return V(l);
                }));
            if (name == "get")
                return V(func(name, [d](Args& a) -> V {
                    if (a.pos.empty() || !a.pos[0].is_str()) return a.pos.size() > 1 ? a.pos[1] : V(None{});
                    if (const V* v = d->find(a.pos[0].s())) return *v;
                    return a.pos.size() > 1 ? a.pos[1] : V(None{});
                }));
        }
        return V(Undefined{"'" + type_name(obj) + " object' has no attribute '" + name + "'"});
    }

    static std::vector<char32_t> strip_set(const Args& a) {
        static const V none{None{}};
        const V& chars = arg(a, 0, "chars", none);
        if (chars.none()) return {};
        if (!chars.is_str()) raise("strip arg must be None or str");
        auto set = code_points(chars.s());
        if (set.empty()) set.push_back(0xFFFFFFFF);  // strips nothing
        return set;
    }

    static std::string strip(const std::string& s, const std::vector<char32_t>& set, bool left, bool right) {
        const auto cps = code_points(s);
        const auto drop = [&](char32_t c) {
            return set.empty() ? py_space(c) : std::find(set.begin(), set.end(), c) != set.end();
        };
        std::size_t b = 0, e = cps.size();
        if (left)
            while (b < e && drop(cps[b])) ++b;
        if (right)
            while (e > b && drop(cps[e - 1])) --e;
        return from_code_points(std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(b),
                                                      cps.begin() + static_cast<std::ptrdiff_t>(e)));
    }

    static List split(const std::string& s, const V& sep, std::int64_t maxsplit) {
        List out;
        if (sep.none() || sep.undefined()) {
            // Runs of white space separate; empty parts are dropped.
            const auto cps = code_points(s);
            std::size_t i = 0;
            while (i < cps.size()) {
                while (i < cps.size() && py_space(cps[i])) ++i;
                if (i == cps.size()) break;
                std::size_t j = i;
                if (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) == maxsplit) {
                    std::size_t e = cps.size();
                    while (e > i && py_space(cps[e - 1])) --e;
                    out.emplace_back(from_code_points(
                        {cps.begin() + static_cast<std::ptrdiff_t>(i), cps.begin() + static_cast<std::ptrdiff_t>(e)}));
                    break;
                }
                while (j < cps.size() && !py_space(cps[j])) ++j;
                out.emplace_back(from_code_points(
                    {cps.begin() + static_cast<std::ptrdiff_t>(i), cps.begin() + static_cast<std::ptrdiff_t>(j)}));
                i = j;
            }
            return out;
        }
        if (!sep.is_str()) raise("split separator must be a string");
        const std::string& d = sep.s();
        if (d.empty()) raise("empty separator");
        std::size_t from = 0;
        while (true) {
            const std::size_t at = (maxsplit >= 0 && static_cast<std::int64_t>(out.size()) >= maxsplit)
                                       ? std::string::npos
                                       : s.find(d, from);
            if (at == std::string::npos) {
                out.emplace_back(s.substr(from));
                return out;
            }
            out.emplace_back(s.substr(from, at - from));
            from = at + d.size();
        }
    }

    static bool affix(const std::string& s, const V& what, bool prefix) {
        const auto one = [&](const V& p) {
            if (!p.is_str())
                raise(std::string(prefix ? "startswith" : "endswith") + " expects a string or a tuple of strings");
            const std::string& x = p.s();
            if (x.size() > s.size()) return false;
            return prefix ? s.compare(0, x.size(), x) == 0 : s.compare(s.size() - x.size(), x.size(), x) == 0;
        };
        if (what.is_list()) return std::any_of(what.l()->begin(), what.l()->end(), one);
        return one(what);
    }

    std::string replace(const std::string& s, const std::string& from, const std::string& to, std::int64_t count) {
        std::string out;
        if (from.empty()) {
            // Python inserts `to` around every character.
            const auto cps = code_points(s);
            std::int64_t done = 0;
            for (std::size_t i = 0; i <= cps.size(); ++i) {
                if (count < 0 || done < count) {
                    out += to;
                    ++done;
                }
                if (i < cps.size()) utf8::append(out, cps[i]);
                check_size(out.size());
            }
            return out;
        }
        std::size_t pos = 0;
        std::int64_t done = 0;
        while (count < 0 || done < count) {
            const std::size_t at = s.find(from, pos);
            if (at == std::string::npos) break;
            out.append(s, pos, at - pos);
            out += to;
            check_size(out.size());
            pos = at + from.size();
            ++done;
        }
        out.append(s, pos);
        return out;
    }

    V string_method(const StrP& sp, const std::string& name) {
        static const V none{None{}};
        static const V minus_one{std::int64_t{-1}};
        if (name == "startswith" || name == "endswith")
            return V(func(name, [sp, prefix = name == "startswith"](Args& a) -> V {
                const std::string& s = *sp;
                if (a.pos.empty()) raise("startswith/endswith need an argument");
                return V(affix(s, a.pos[0], prefix));
            }));
        if (name == "strip" || name == "lstrip" || name == "rstrip")
            return V(func(name, [sp, name](Args& a) -> V {
                const std::string& s = *sp;
                return V(strip(s, strip_set(a), name != "rstrip", name != "lstrip"));
            }));
        if (name == "split")
            return V(func(name, [sp](Args& a) -> V {
                const std::string& s = *sp;
                const V& mx = arg(a, 1, "maxsplit", minus_one);
                if (!mx.is_int()) raise("maxsplit must be an integer");
                return V(std::make_shared<List>(split(s, arg(a, 0, "sep", none), mx.i())));
            }));
        if (name == "upper" || name == "lower")
            return V(func(name, [sp, up = name == "upper"](Args&) -> V { return V(icu_case(*sp, up)); }));
        if (name == "title" || name == "capitalize")
            return V(func(name, [sp, cap = name == "capitalize"](Args&) -> V { return V(py_title(*sp, cap)); }));
        if (name == "replace")
            return V(func(name, [this, sp](Args& a) -> V {
                const std::string& s = *sp;
                const V& c = arg(a, 2, "count", minus_one);
                if (!c.is_int()) raise("replace count must be an integer");
                return V(replace(s, str_arg(a, 0, "old", "replace"), str_arg(a, 1, "new", "replace"), c.i()));
            }));
        if (name == "find" || name == "count")
            return V(func(name, [sp, name](Args& a) -> V {
                const std::string& s = *sp;
                const std::string x = str_arg(a, 0, "sub", name.c_str());
                if (name == "find") {
                    const std::size_t at = s.find(x);
                    return at == std::string::npos ? V(-1)
                                                   : V(static_cast<std::int64_t>(code_points(s.substr(0, at)).size()));
                }
                if (x.empty()) return V(code_points(s).size() + 1);
                std::int64_t n = 0;
                for (std::size_t at = s.find(x); at != std::string::npos; at = s.find(x, at + x.size())) ++n;
                return V(n);
            }));
        if (name == "join")
            return V(func(name, [this, sp](Args& a) -> V {
                const std::string& s = *sp;
                if (a.pos.empty()) raise("join needs an argument");
                std::string out;
                bool first = true;
                for (const V& x : iterate(a.pos[0])) {
                    if (!x.is_str()) raise("join expects strings");
                    if (!first) out += s;
                    out += x.s();
                    first = false;
                    check_size(out.size());
                }
                return V(std::move(out));
            }));
        if (name == "splitlines")
            return V(func(name, [sp](Args&) -> V {
                const std::string& s = *sp;
                auto l = std::make_shared<List>();
                std::size_t from = 0;
                for (std::size_t i = 0; i < s.size(); ++i) {
                    if (s[i] == '\n' || s[i] == '\r') {
                        l->emplace_back(s.substr(from, i - from));
                        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
                        from = i + 1;
                    }
                }
                if (from < s.size()) l->emplace_back(s.substr(from));
                return V(l);
            }));
        if (name == "isspace" || name == "isdigit" || name == "isalpha" || name == "isalnum" || name == "islower" ||
            name == "isupper")
            return V(func(name, [sp, name](Args&) -> V {
                const std::string& s = *sp;
                const auto cps = code_points(s);
                if (cps.empty()) return V(false);
                bool cased = false;
                for (const char32_t c : cps) {
                    const auto u = static_cast<UChar32>(c);
                    if (name == "isspace" && !py_space(c)) return V(false);
                    if (name == "isdigit" && !u_isdigit(u)) return V(false);
                    if (name == "isalpha" && !u_isalpha(u)) return V(false);
                    if (name == "isalnum" && !u_isalnum(u)) return V(false);
                    if (name == "islower" && u_isupper(u)) return V(false);
                    if (name == "isupper" && u_islower(u)) return V(false);
                    cased = cased || u_hasBinaryProperty(u, UCHAR_CASED);
                }
                return V((name != "islower" && name != "isupper") || cased);
            }));
        return V(Undefined{"'str object' has no attribute '" + name + "'"});
    }

    V call_filter(const std::string& name, V v, Args& a) {
        if (v.is_str()) spend(v.s().size());
        if (v.is_list()) spend(v.l()->size());
        static const V none{None{}};
        static const V falsy{false};
        if (name == "length" || name == "count") {
            if (v.is_str()) return V(code_points(v.s()).size());
            if (v.is_list()) return V(v.l()->size());
            if (v.is_dict()) return V(v.d()->items.size());
            if (v.undefined()) return V(0);
            raise("object of type '" + type_name(v) + "' has no len()");
        }
        if (name == "tojson") {
            const V& indent = arg(a, 0, "indent", none);
            if (!indent.none() && !indent.is_int()) raise("tojson indent must be an integer");
            const V& sort = arg(a, 1, "sort_keys", falsy);
            std::string out;
            try {
                to_json(v, out, indent.none() ? -1 : indent.i(), truthy(sort), 0);
            } catch (const JsonError& e) {
                raise(e.message);
            }
            check_size(out.size());
            spend(out.size());
            return V(std::move(out));
        }
        if (name == "string") return V(to_str(v));
        if (name == "safe" || (name == "list" && v.is_list())) return v;
        if (name == "list") return V(std::make_shared<List>(iterate(v)));
        if (name == "trim") return V(strip(to_str(v), strip_set(a), true, true));
        if (name == "upper" || name == "lower") return V(icu_case(to_str(v), name == "upper"));
        if (name == "capitalize" || name == "title") return V(py_title(to_str(v), name == "capitalize"));
        if (name == "replace") {
            const V& c = arg(a, 2, "count", V(std::int64_t{-1}));
            if (!c.is_int()) raise("replace count must be an integer");
            return V(replace(to_str(v), str_arg(a, 0, "old", "replace"), str_arg(a, 1, "new", "replace"), c.i()));
        }
        if (name == "default" || name == "d") {
            static const V empty{std::string()};
            const V& dflt = arg(a, 0, "default_value", empty);
            const bool boolean = truthy(arg(a, 1, "boolean", falsy));
            return (v.undefined() || (boolean && !truthy(v))) ? dflt : v;
        }
        if (name == "join") {
            static const V empty{std::string()};
            const V& sep = arg(a, 0, "d", empty);
            const V& attribute = arg(a, 1, "attribute", none);
            std::string out;
            bool first = true;
            for (const V& x : iterate(v)) {
                if (!first) out += to_str(sep);
                out += to_str(attribute.none() ? x : get_attr_path(x, attribute));
                first = false;
                check_size(out.size());
            }
            return V(std::move(out));
        }
        if (name == "first" || name == "last") {
            const List items = iterate(v);
            if (items.empty()) return V(Undefined{"first or last of an empty sequence"});
            return name == "first" ? items.front() : items.back();
        }
        if (name == "reverse") {
            if (v.is_str()) {
                auto cps = code_points(v.s());
                std::reverse(cps.begin(), cps.end());
                return V(from_code_points(cps));
            }
            List items = iterate(v);
            std::reverse(items.begin(), items.end());
            return V(std::make_shared<List>(std::move(items)));
        }
        if (name == "int") {
            if (v.is_int()) return v;
            if (v.is_bool()) return V(as_int(v));
            if (v.is_float() && std::isfinite(v.f()) && std::fabs(v.f()) < 9.2e18)
                return V(static_cast<std::int64_t>(v.f()));
            if (v.is_str()) {
                std::int64_t out = 0;
                const std::string t = strip(v.s(), {}, true, true);
                const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
                if (ec == std::errc() && p == t.data() + t.size()) return V(out);
            }
            return arg(a, 0, "default", V(0));
        }
        if (name == "float") {
            if (numeric(v)) return V(as_float(v));
            if (v.is_str()) {
                const std::string t = strip(v.s(), {}, true, true);
                char* end = nullptr;
                const double d = std::strtod(t.c_str(), &end);
                if (!t.empty() && end == t.c_str() + t.size()) return V(d);
            }
            return arg(a, 0, "default", V(0.0));
        }
        if (name == "abs") {
            if (v.is_float()) return V(std::fabs(v.f()));
            if (numeric(v)) {
                if (as_int(v) == INT64_MIN) raise("integer overflow");
                return V(static_cast<std::int64_t>(std::llabs(as_int(v))));
            }
            raise("bad operand type for abs()");
        }
        if (name == "round") {
            const V prec = arg(a, 0, "precision", V(0));
            const V how = arg(a, 1, "method", V("common"));
            if (!numeric(v) || !prec.is_int() || !how.is_str()) raise("round expects a number");
            const double x = as_float(v);
            const auto p = std::clamp<std::int64_t>(prec.i(), -300, 300);
            if (how.s() == "common" && !v.is_float()) {
                // Integers stay integers; ties go to the even multiple.
                const std::int64_t n = as_int(v);
                if (p >= 0) return V(n);
                if (p < -18) return V(0);
                std::int64_t m = 1;
                for (std::int64_t k = 0; k < -p; ++k) m *= 10;
                std::int64_t q = n / m, r = n % m;
                if (r < 0) {
                    --q;
                    r += m;
                }
                if (2 * r > m || (2 * r == m && q % 2 != 0)) ++q;
                std::int64_t out = 0;
                if (__builtin_mul_overflow(q, m, &out)) raise("integer overflow");
                return V(out);
            }
            if (how.s() == "common") {
                // Python's round: the exact binary value, ties to even.
                if (p < 0) {
                    const double scale = std::pow(10.0, static_cast<double>(-p));
                    return V(std::nearbyint(x / scale) * scale);
                }
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::min<std::int64_t>(p, 100)), x);
                return V(std::strtod(buf, nullptr));
            }
            if (how.s() != "ceil" && how.s() != "floor") raise("round method must be common, ceil or floor");
            const double scale = std::pow(10.0, static_cast<double>(p));
            return V((how.s() == "ceil" ? std::ceil(x * scale) : std::floor(x * scale)) / scale);
        }
        if (name == "items") {
            if (v.undefined()) return V(std::make_shared<List>());
            if (!v.is_dict()) raise("items expects a mapping");
            Args none_args;
            return method(v, "items").fn()->call(none_args);
        }
        if (name == "dictsort") {
            if (!v.is_dict()) raise("dictsort expects a mapping");
            auto pairs = v.d()->items;
            std::stable_sort(pairs.begin(), pairs.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; });
            auto l = std::make_shared<List>();
            for (auto& [k, x] : pairs) l->push_back(V(std::make_shared<List>(List{V(k), x})));
            return V(l);
        }
        if (name == "unique") {
            List out;
            for (const V& x : iterate(v)) {
                spend(out.size());
                if (std::none_of(out.begin(), out.end(), [&](const V& y) { return equal(x, y); })) out.push_back(x);
            }
            return V(std::make_shared<List>(std::move(out)));
        }
        if (name == "sort") {
            List items = iterate(v);
            const bool rev = truthy(arg(a, 0, "reverse", falsy));
            const V& attribute = arg(a, 2, "attribute", none);
            spend(items.size() * 20);
            std::stable_sort(items.begin(), items.end(), [&](const V& x, const V& y) {
                const V kx = attribute.none() ? x : get_attr_path(x, attribute);
                const V ky = attribute.none() ? y : get_attr_path(y, attribute);
                return rev ? compare(ky, kx, "<") < 0 : compare(kx, ky, "<") < 0;
            });
            return V(std::make_shared<List>(std::move(items)));
        }
        if (name == "min" || name == "max" || name == "sum") {
            const List items = iterate(v);
            if (name == "sum") {
                V total(0);
                for (const V& x : items) total = binary("+", total, x);
                return total;
            }
            if (items.empty()) return V(Undefined{"min or max of an empty sequence"});
            V best = items[0];
            for (const V& x : items)
                if ((name == "min") == (compare(x, best, "<") < 0) && !equal(x, best)) best = x;
            return best;
        }
        if (name == "map") {
            const V& attribute = arg(a, 99, "attribute", none);
            List out;
            if (!attribute.none()) {
                for (const V& x : iterate(v)) out.push_back(get_attr_path(x, attribute));
            } else {
                if (a.pos.empty() || !a.pos[0].is_str()) raise("map expects a filter name or attribute=");
                const std::string filter = a.pos[0].s();
                Args rest;
                rest.pos.assign(a.pos.begin() + 1, a.pos.end());
                for (const V& x : iterate(v)) {
                    tick();
                    Args copy = rest;
                    out.push_back(call_filter(filter, x, copy));
                }
            }
            return V(std::make_shared<List>(std::move(out)));
        }
        if (name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
            const bool attr = name.size() > 6;
            const bool keep = name[0] == 's';
            List out;
            std::size_t first_arg = attr ? 1 : 0;
            if (attr && (a.pos.empty() || !a.pos[0].is_str())) raise(name + " expects an attribute name");
            for (const V& x : iterate(v)) {
                tick();
                const V subject = attr ? get_attr_path(x, a.pos[0]) : x;
                bool r;
                if (a.pos.size() > first_arg) {
                    if (!a.pos[first_arg].is_str()) raise(name + " expects a test name");
                    std::vector<V> rest(a.pos.begin() + static_cast<std::ptrdiff_t>(first_arg) + 1, a.pos.end());
                    r = run_test(a.pos[first_arg].s(), subject, rest);
                } else {
                    r = truthy(subject);
                }
                if (r == keep) out.push_back(x);
            }
            return V(std::make_shared<List>(std::move(out)));
        }
        if (name == "indent") {
            const V& width = arg(a, 0, "width", V(4));
            const bool first = truthy(arg(a, 1, "first", falsy));
            const bool blank = truthy(arg(a, 2, "blank", falsy));
            const std::string pad = width.is_str() ? width.s()
                                                   : std::string(static_cast<std::size_t>(std::clamp<std::int64_t>(
                                                                     width.is_int() ? width.i() : 4, 0, 1024)),
                                                                 ' ');
            const std::string s = to_str(v);
            std::string out;
            std::size_t from = 0;
            bool first_line = true;
            while (from <= s.size()) {
                std::size_t nl = s.find('\n', from);
                const std::string line = s.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
                if ((!first_line || first) && (blank || !line.empty())) out += pad;
                out += line;
                check_size(out.size());
                if (nl == std::string::npos) break;
                out += '\n';
                from = nl + 1;
                first_line = false;
            }
            return V(std::move(out));
        }
        if (name == "escape" || name == "e") {
            std::string out;
            for (const char c : to_str(v)) {
                switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&#34;"; break;
                case '\'': out += "&#39;"; break;
                default: out.push_back(c);
                }
            }
            return V(std::move(out));
        }
        raise("no filter named '" + name + "'");
    }

    // attribute="a.b" or attribute=0 paths of map, sort, join and selectattr.
    V get_attr_path(const V& x, const V& path) {
        if (path.is_int()) return get_item(x, path);
        if (!path.is_str()) raise("attribute must be a string or an integer");
        V cur = x;
        for (const V& part : split(path.s(), V(std::string(".")), -1)) {
            const std::string& p = part.s();
            const bool digits =
                !p.empty() && std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
            cur = digits ? get_item(cur, V(static_cast<std::int64_t>(std::stoll(p)))) : get_item(cur, part);
            if (cur.undefined()) return cur;
        }
        return cur;
    }

    V apply_filter(const Expr& f, V v) {
        Args a = eval_args(f.args);
        return call_filter(f.name, std::move(v), a);
    }

    bool apply_test(const Expr& t, const V& v) {
        Args a = eval_args(t.args);
        return run_test(t.name, v, a.pos);
    }

    bool run_test(const std::string& name, const V& v, const std::vector<V>& args) {
        const auto need = [&]() -> const V& {
            if (args.empty()) raise("test '" + name + "' needs an argument");
            return args[0];
        };
        if (name == "defined") return !v.undefined();
        if (name == "undefined") return v.undefined();
        if (name == "none") return v.none();
        if (name == "string") return v.is_str();
        if (name == "number") return v.is_int() || v.is_float();
        if (name == "integer") return v.is_int();
        if (name == "float") return v.is_float();
        if (name == "boolean") return v.is_bool();
        if (name == "true") return v.is_bool() && v.b();
        if (name == "false") return v.is_bool() && !v.b();
        if (name == "mapping") return v.is_dict() && !v.d()->is_namespace;
        if (name == "sequence") return v.is_list() || v.is_str() || (v.is_dict() && !v.d()->is_namespace);
        if (name == "iterable") return v.is_list() || v.is_str() || (v.is_dict() && !v.d()->is_namespace);
        if (name == "callable") return v.is_func();
        if (name == "odd" || name == "even") {
            if (!v.is_int() && !v.is_bool()) raise("test '" + name + "' expects an integer");
            return (as_int(v) % 2 != 0) == (name == "odd");
        }
        if (name == "divisibleby") {
            const V& d = need();
            if (!numeric(v) || !numeric(d) || as_float(d) == 0) raise("divisibleby expects non-zero numbers");
            return as_float(arithmetic("%", v, d)) == 0.0;
        }
        if (name == "eq" || name == "equalto" || name == "==") return equal(v, need());
        if (name == "ne" || name == "!=") return !equal(v, need());
        if (name == "lt" || name == "lessthan") return compare(v, need(), "<") < 0;
        if (name == "le") return compare(v, need(), "<=") <= 0;
        if (name == "gt" || name == "greaterthan") return compare(v, need(), ">") > 0;
        if (name == "ge") return compare(v, need(), ">=") >= 0;
        if (name == "in") return contains(need(), v);
        if (name == "sameas") {
            const V& o = need();
            if (v.v.index() != o.v.index()) return false;
            if (v.none() || v.undefined()) return true;
            if (v.is_bool()) return v.b() == o.b();
            if (v.is_list()) return v.l() == o.l();
            if (v.is_dict()) return v.d() == o.d();
            return equal(v, o);
        }
        if (name == "lower") return v.is_str() && icu_case(v.s(), false) == v.s();
        if (name == "upper") return v.is_str() && icu_case(v.s(), true) == v.s();
        raise("no test named '" + name + "'");
    }

    const Options& opt_;
    std::string* out_;
    std::vector<std::shared_ptr<Frame>> frames_;
    std::size_t produced_ = 0, iterations_ = 0, depth_ = 0, work_ = 0;

public:
    int line_ = 0;
};

}  // namespace

Template::Template(std::string_view source, Options options) : options_(options) {
    if (source.size() > options_.max_template) raise_platform(ErrorCode::TemplateSyntax, "Chat template is too large.");
    try {
        auto program = std::make_shared<Program>();
        program->body = parse(lex(source, options_), options_);
        program_ = std::move(program);
    } catch (const SyntaxError& e) {
        raise_platform(ErrorCode::TemplateSyntax,
                       "Chat template syntax error (line " + std::to_string(e.line) + "): " + e.message);
    }
}

std::string Template::render(const Value::Object& variables) const {
    std::string out;
    Renderer r(options_, out);
    try {
        r.run(program_->body, variables);
    } catch (const RenderError& e) {
        raise_platform(ErrorCode::TemplateRender,
                       "Chat template error (line " + std::to_string(r.line_) + "): " + e.message);
    } catch (const std::bad_alloc&) {
        raise_platform(ErrorCode::TemplateRender, "Chat template error: out of memory");
    } catch (const std::exception& e) {
        raise_platform(ErrorCode::TemplateRender, std::string("Chat template error: ") + e.what());
    }
    return out;
}

}  // namespace velto::tokenizer::jinja
