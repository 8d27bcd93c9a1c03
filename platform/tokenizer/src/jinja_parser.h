// Parser of Jinja templates (internal).
#pragma once

#include "jinja_ast.h"
#include "jinja_lexer.h"

namespace velto::tokenizer::jinja::detail {

// Throws SyntaxError.
Body parse(std::vector<Token> tokens, const Options& options);

}  // namespace velto::tokenizer::jinja::detail
