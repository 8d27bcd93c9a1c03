#include "jinja_parser.h"

#include "jinja_names.h"

#include <algorithm>
#include <initializer_list>

namespace velto::tokenizer::jinja::detail {
namespace {

class Parser {
public:
    Parser(std::vector<Token> t, const Options& o) : t_(std::move(t)), opt_(o) {}

    Body run() {
        std::string end;
        Body body = parse_body({}, end);
        return body;
    }

private:
    // --- token helpers ------------------------------------------------------
    const Token& cur() const { return t_[p_]; }
    const Token& peek(std::size_t k = 1) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
    void next() {
        if (p_ + 1 < t_.size()) ++p_;
    }
    [[noreturn]] void fail(const std::string& m) const { throw SyntaxError{m, cur().line}; }
    bool is_op(std::string_view op) const { return cur().type == Tok::Op && cur().text == op; }
    bool is_name(std::string_view n) const { return cur().type == Tok::Name && cur().text == n; }
    bool skip_op(std::string_view op) {
        if (!is_op(op)) return false;
        next();
        return true;
    }
    bool skip_name(std::string_view n) {
        if (!is_name(n)) return false;
        next();
        return true;
    }
    void expect_op(std::string_view op) {
        if (!skip_op(op)) fail("expected '" + std::string(op) + "'" + got());
    }
    std::string expect_name() {
        if (cur().type != Tok::Name) fail("expected a name" + got());
        std::string n = cur().text;
        next();
        return n;
    }
    void expect_block_end() {
        if (cur().type != Tok::BlockEnd) fail("expected end of block tag" + got());
        next();
    }
    std::string got() const {
        switch (cur().type) {
        case Tok::End: return ", got end of template";
        case Tok::BlockEnd: return ", got '%}'";
        case Tok::VarEnd: return ", got '}}'";
        case Tok::Name:
        case Tok::Op: return ", got '" + cur().text + "'";
        case Tok::String: return ", got a string";
        default: return "";
        }
    }

    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) {
            if (++p.depth_ > p.opt_.max_depth) p.fail("template nested too deeply");
        }
        ~Depth() { --p.depth_; }
    };

    ExprP make(EK k) {
        auto e = std::make_unique<Expr>();
        e->kind = k;
        e->line = cur().line;
        return e;
    }

    // --- statements ---------------------------------------------------------
    // Parses until a block tag whose name is in `ends`; `end` gets that name
    // (the tag's name token consumed, not the rest of the tag).
    Body parse_body(std::initializer_list<std::string_view> ends, std::string& end) {
        Depth guard(*this);
        Body body;
        while (true) {
            const Token& tk = cur();
            if (tk.type == Tok::End) {
                if (ends.size()) fail("unexpected end of template, expected '" + std::string(*ends.begin()) + "'");
                return body;
            }
            if (tk.type == Tok::Text) {
                auto s = std::make_unique<Stmt>();
                s->kind = SK::Text;
                s->text = tk.text;
                body.push_back(std::move(s));
                next();
            } else if (tk.type == Tok::VarBegin) {
                auto s = std::make_unique<Stmt>();
                s->kind = SK::Output;
                s->line = tk.line;
                next();
                s->expr = parse_tuple();
                if (cur().type != Tok::VarEnd) fail("expected end of print statement" + got());
                next();
                body.push_back(std::move(s));
            } else if (tk.type == Tok::BlockBegin) {
                next();
                if (cur().type != Tok::Name) fail("expected a tag name" + got());
                const std::string name = cur().text;
                if (std::find(ends.begin(), ends.end(), name) != ends.end()) {
                    end = name;
                    next();
                    return body;
                }
                body.push_back(parse_statement());
            } else {
                fail("unexpected token");
            }
        }
    }

    StmtP parse_statement() {
        auto s = std::make_unique<Stmt>();
        s->line = cur().line;
        const std::string tag = expect_name();
        std::string end;
        if (tag == "if") {
            s->kind = SK::If;
            ExprP cond = parse_expression();
            expect_block_end();
            while (true) {
                Body b = parse_body({"elif", "else", "endif"}, end);
                s->branches.emplace_back(std::move(cond), std::move(b));
                if (end == "elif") {
                    cond = parse_expression();
                    expect_block_end();
                } else if (end == "else") {
                    expect_block_end();
                    s->branches.emplace_back(nullptr, parse_body({"endif"}, end));
                    expect_block_end();
                    break;
                } else {
                    expect_block_end();
                    break;
                }
            }
        } else if (tag == "for") {
            s->kind = SK::For;
            s->targets = parse_targets();
            if (!skip_name("in")) fail("expected 'in'" + got());
            s->expr = parse_tuple(false);
            if (skip_name("if")) s->cond = parse_expression();
            if (is_name("recursive")) fail("recursive loops are not supported");
            expect_block_end();
            ++loops_;
            s->body = parse_body({"else", "endfor"}, end);
            --loops_;
            expect_block_end();
            if (end == "else") {
                s->else_body = parse_body({"endfor"}, end);
                expect_block_end();
            }
        } else if (tag == "set") {
            if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == ".") {
                s->kind = SK::SetAttr;
                s->text = expect_name();
                next();
                s->attr = expect_name();
                expect_op("=");
                s->expr = parse_tuple();
                expect_block_end();
            } else {
                s->targets = parse_targets();
                if (skip_op("=")) {
                    s->kind = SK::Set;
                    s->expr = parse_tuple();
                    expect_block_end();
                } else {
                    if (s->targets.size() != 1) fail("a set block assigns one name");
                    s->kind = SK::SetBlock;
                    expect_block_end();
                    s->body = parse_body({"endset"}, end);
                    expect_block_end();
                }
            }
        } else if (tag == "macro") {
            s->kind = SK::Macro;
            s->text = expect_name();
            expect_op("(");
            while (!skip_op(")")) {
                std::string param = expect_name();
                ExprP def;
                if (skip_op("=")) def = parse_expression();
                s->params.emplace_back(std::move(param), std::move(def));
                if (!is_op(")")) expect_op(",");
            }
            expect_block_end();
            const int saved = loops_;
            loops_ = 0;
            s->body = parse_body({"endmacro"}, end);
            loops_ = saved;
            if (cur().type == Tok::Name) next();  // {% endmacro name %}
            expect_block_end();
        } else if (tag == "break" || tag == "continue") {
            if (!loops_) fail("'" + tag + "' outside a loop");
            s->kind = tag == "break" ? SK::Break : SK::Continue;
            expect_block_end();
        } else if (tag == "filter") {
            s->kind = SK::FilterBlock;
            s->filter = parse_filter(nullptr);
            expect_block_end();
            s->body = parse_body({"endfilter"}, end);
            expect_block_end();
        } else if (tag == "generation") {
            // Marks assistant text for training masks; renders its body.
            s->kind = SK::Passthrough;
            expect_block_end();
            s->body = parse_body({"endgeneration"}, end);
            expect_block_end();
        } else {
            fail("unknown tag '" + tag + "'");
        }
        return s;
    }

    std::vector<std::string> parse_targets() {
        std::vector<std::string> names;
        const bool paren = skip_op("(");
        do {
            names.push_back(expect_name());
        } while (skip_op(","));
        if (paren) expect_op(")");
        return names;
    }

    // --- expressions --------------------------------------------------------
    // An expression, or several separated by commas (a tuple, kept as a list).
    ExprP parse_tuple(bool condexpr = true) {
        ExprP first = condexpr ? parse_expression() : parse_or();
        if (!is_op(",")) return first;
        auto list = make(EK::ListLit);
        list->items.push_back(std::move(first));
        while (skip_op(",")) {
            if (cur().type == Tok::BlockEnd || cur().type == Tok::VarEnd || is_op(")") || is_op("=")) break;
            list->items.push_back(condexpr ? parse_expression() : parse_or());
        }
        return list;
    }

    ExprP parse_expression() {
        Depth guard(*this);
        ExprP e = parse_or();
        while (skip_name("if")) {
            auto c = make(EK::Cond);
            c->b = std::move(e);
            c->a = parse_or();
            if (skip_name("else")) c->c = parse_expression();
            e = std::move(c);
        }
        return e;
    }

    ExprP binary(EK k, ExprP l, ExprP r, std::string op = {}) {
        auto e = make(k);
        e->a = std::move(l);
        e->b = std::move(r);
        e->name = std::move(op);
        return e;
    }

    ExprP parse_or() {
        ExprP e = parse_and();
        while (skip_name("or")) e = binary(EK::Or, std::move(e), parse_and());
        return e;
    }
    ExprP parse_and() {
        ExprP e = parse_not();
        while (skip_name("and")) e = binary(EK::And, std::move(e), parse_not());
        return e;
    }
    ExprP parse_not() {
        Depth guard(*this);
        if (skip_name("not")) {
            auto e = make(EK::Not);
            e->a = parse_not();
            return e;
        }
        return parse_compare();
    }
    ExprP parse_compare() {
        ExprP first = parse_math1();
        ExprP cmp;
        while (true) {
            std::string op;
            if (cur().type == Tok::Op && (cur().text == "==" || cur().text == "!=" || cur().text == "<" ||
                                          cur().text == "<=" || cur().text == ">" || cur().text == ">=")) {
                op = cur().text;
                next();
            } else if (is_name("in")) {
                op = "in";
                next();
            } else if (is_name("not") && peek().type == Tok::Name && peek().text == "in") {
                op = "not in";
                next();
                next();
            } else {
                break;
            }
            if (!cmp) {
                cmp = make(EK::Compare);
                cmp->items.push_back(std::move(first));
            }
            cmp->ops.push_back(op);
            cmp->items.push_back(parse_math1());
        }
        return cmp ? std::move(cmp) : std::move(first);
    }
    ExprP parse_math1() {
        ExprP e = parse_concat();
        while (is_op("+") || is_op("-")) {
            const std::string op = cur().text;
            next();
            e = binary(EK::Binary, std::move(e), parse_concat(), op);
        }
        return e;
    }
    ExprP parse_concat() {
        ExprP first = parse_math2();
        if (!is_op("~")) return first;
        auto c = make(EK::Concat);
        c->items.push_back(std::move(first));
        while (skip_op("~")) c->items.push_back(parse_math2());
        return c;
    }
    ExprP parse_math2() {
        ExprP e = parse_pow();
        while (is_op("*") || is_op("/") || is_op("//") || is_op("%")) {
            const std::string op = cur().text;
            next();
            e = binary(EK::Binary, std::move(e), parse_pow(), op);
        }
        return e;
    }
    ExprP parse_pow() {
        ExprP e = parse_unary(true);
        while (skip_op("**")) e = binary(EK::Binary, std::move(e), parse_unary(true), "**");
        return e;
    }
    ExprP parse_unary(bool with_filter) {
        Depth guard(*this);
        ExprP e;
        if (is_op("-") || is_op("+")) {
            e = make(is_op("-") ? EK::Neg : EK::Pos);
            next();
            e->a = parse_unary(false);
        } else {
            e = parse_primary();
        }
        e = parse_postfix(std::move(e));
        if (with_filter) e = parse_filter_expr(std::move(e));
        return e;
    }

    ExprP parse_primary() {
        const Token& tk = cur();
        switch (tk.type) {
        case Tok::Name: {
            auto e = make(EK::Literal);
            const std::string& n = tk.text;
            if (n == "true" || n == "True") {
                e->value = V(true);
            } else if (n == "false" || n == "False") {
                e->value = V(false);
            } else if (n == "none" || n == "None") {
                e->value = V(None{});
            } else {
                e->kind = EK::Name;
                e->name = n;
            }
            next();
            return e;
        }
        case Tok::String: {
            auto e = make(EK::Literal);
            std::string s;
            while (cur().type == Tok::String) {  // adjacent literals join
                s += cur().text;
                next();
            }
            e->value = V(std::move(s));
            return e;
        }
        case Tok::Int: {
            auto e = make(EK::Literal);
            e->value = V(tk.ival);
            next();
            return e;
        }
        case Tok::Float: {
            auto e = make(EK::Literal);
            e->value = V(tk.fval);
            next();
            return e;
        }
        case Tok::Op:
            if (tk.text == "(") {
                next();
                if (skip_op(")")) return make(EK::ListLit);  // empty tuple
                ExprP e = parse_tuple();
                expect_op(")");
                return e;
            }
            if (tk.text == "[") {
                auto e = make(EK::ListLit);
                next();
                while (!skip_op("]")) {
                    e->items.push_back(parse_expression());
                    if (!is_op("]")) expect_op(",");
                }
                return e;
            }
            if (tk.text == "{") {
                auto e = make(EK::DictLit);
                next();
                while (!skip_op("}")) {
                    e->items.push_back(parse_expression());
                    expect_op(":");
                    e->args.pos.push_back(parse_expression());
                    if (!is_op("}")) expect_op(",");
                }
                return e;
            }
            break;
        default: break;
        }
        fail("unexpected token in expression" + got());
    }

    ExprP parse_postfix(ExprP e) {
        while (true) {
            if (is_op(".")) {
                next();
                if (cur().type == Tok::Name) {
                    auto a = make(EK::Attr);
                    a->a = std::move(e);
                    a->name = cur().text;
                    next();
                    e = std::move(a);
                } else if (cur().type == Tok::Int) {
                    auto a = make(EK::Item);
                    a->a = std::move(e);
                    auto idx = make(EK::Literal);
                    idx->value = V(cur().ival);
                    a->b = std::move(idx);
                    next();
                    e = std::move(a);
                } else {
                    fail("expected an attribute name" + got());
                }
            } else if (is_op("[")) {
                next();
                e = parse_subscript(std::move(e));
            } else if (is_op("(")) {
                e = parse_call(std::move(e));
            } else {
                return e;
            }
        }
    }

    ExprP parse_call(ExprP callee) {
        auto c = make(EK::Call);
        c->a = std::move(callee);
        next();
        parse_args(c->args);
        return c;
    }

    ExprP parse_subscript(ExprP obj) {
        ExprP start, stop, step;
        bool slice = false;
        if (!is_op(":")) start = parse_expression();
        if (skip_op(":")) {
            slice = true;
            if (!is_op("]") && !is_op(":")) stop = parse_expression();
            if (skip_op(":") && !is_op("]")) step = parse_expression();
        }
        expect_op("]");
        auto e = make(slice ? EK::Slice : EK::Item);
        e->a = std::move(obj);
        e->b = std::move(start);
        e->c = std::move(stop);
        e->d = std::move(step);
        return e;
    }

    // After "(": arguments up to and including ")".
    void parse_args(CallArgs& args) {
        while (!skip_op(")")) {
            if (cur().type == Tok::Name && peek().type == Tok::Op && peek().text == "=") {
                std::string k = cur().text;
                next();
                next();
                args.kw.emplace_back(std::move(k), parse_expression());
            } else {
                if (!args.kw.empty()) fail("positional argument after keyword argument");
                args.pos.push_back(parse_expression());
            }
            if (!is_op(")")) expect_op(",");
        }
    }

    ExprP parse_filter(ExprP obj) {
        auto f = make(EK::Filter);
        f->a = std::move(obj);
        f->name = expect_name();
        if (!known(filter_names, f->name)) fail("no filter named '" + f->name + "'");
        if (skip_op("(")) parse_args(f->args);
        return f;
    }

    ExprP parse_filter_expr(ExprP e) {
        while (true) {
            if (skip_op("|")) {
                e = parse_filter(std::move(e));
            } else if (is_name("is")) {
                next();
                auto t = make(EK::Test);
                t->a = std::move(e);
                t->negated = skip_name("not");
                t->name = expect_name();
                if (!known(test_names, t->name)) fail("no test named '" + t->name + "'");
                if (skip_op("(")) {
                    parse_args(t->args);
                } else if (starts_argument()) {
                    ExprP arg = parse_primary();
                    t->args.pos.push_back(parse_postfix(std::move(arg)));
                }
                e = std::move(t);
            } else if (is_op("(")) {
                e = parse_call(std::move(e));
            } else {
                return e;
            }
        }
    }

    bool starts_argument() const {
        const Token& tk = cur();
        if (tk.type == Tok::String || tk.type == Tok::Int || tk.type == Tok::Float) return true;
        if (tk.type == Tok::Op) return tk.text == "[" || tk.text == "{";
        if (tk.type == Tok::Name)
            return tk.text != "else" && tk.text != "or" && tk.text != "and" && tk.text != "if" && tk.text != "is" &&
                   tk.text != "in" && tk.text != "not";
        return false;
    }

    std::vector<Token> t_;
    const Options& opt_;
    std::size_t p_ = 0;
    std::size_t depth_ = 0;
    int loops_ = 0;
};

}  // namespace

Body parse(std::vector<Token> tokens, const Options& options) { return Parser(std::move(tokens), options).run(); }

}  // namespace velto::tokenizer::jinja::detail
