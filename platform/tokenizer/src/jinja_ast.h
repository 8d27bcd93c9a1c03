// Syntax tree of a Jinja template (internal).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jinja_value.h"

namespace velto::tokenizer::jinja::detail {

struct Expr;
struct Stmt;
using ExprP = std::unique_ptr<Expr>;
using StmtP = std::unique_ptr<Stmt>;
using Body = std::vector<StmtP>;

enum class EK {
    Literal,
    Name,
    Attr,
    Item,
    Slice,
    Call,
    Filter,
    Test,
    Neg,
    Pos,
    Not,
    And,
    Or,
    Binary,
    Compare,
    Concat,
    Cond,
    ListLit,
    DictLit
};

struct CallArgs {
    std::vector<ExprP> pos;
    std::vector<std::pair<std::string, ExprP>> kw;
};

struct Expr {
    EK kind;
    int line = 0;
    V value;  // Literal
    std::string name;  // Name, Attr, Filter, Test, Binary/Compare operator
    ExprP a, b, c, d;  // operands: object / left / test; Slice: a[b:c:d]
    CallArgs args;  // Call, Filter, Test
    std::vector<ExprP> items;  // ListLit, Concat, DictLit keys (values in args.pos)
    std::vector<std::string> ops;  // Compare: operators between items
    bool negated = false;  // Test: "is not"
};

enum class SK { Text, Output, If, For, Set, SetAttr, SetBlock, Macro, Break, Continue, FilterBlock, Passthrough };

struct Stmt {
    SK kind;
    int line = 0;
    std::string text;  // Text; SetAttr/SetBlock/Macro name
    ExprP expr;  // Output, For iterable, Set value, For filter in cond
    ExprP cond;  // For filter
    std::vector<std::string> targets;  // For / Set names (several: unpacking)
    std::string attr;  // SetAttr
    std::vector<std::pair<ExprP, Body>> branches;  // If (cond null = else)
    Body body, else_body;  // For, SetBlock, Macro, FilterBlock, Passthrough
    std::vector<std::pair<std::string, ExprP>> params;  // Macro (default may be null)
    ExprP filter;  // FilterBlock: a Filter expression whose object is null
};

}  // namespace velto::tokenizer::jinja::detail
