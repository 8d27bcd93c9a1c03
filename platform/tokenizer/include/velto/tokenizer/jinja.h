// A sandboxed Jinja engine for chat templates. Templates come from downloaded
// files, so the engine reaches nothing outside the variables it is given (no
// files, environment or processes) and bounds loop iterations, recursion and
// output. Every failure is a PlatformException (TemplateSyntax while parsing,
// TemplateRender while rendering), never a crash.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "velto/tokenizer/value.h"

namespace velto::tokenizer::jinja {

struct Options {
    bool trim_blocks = true;  // drop the first newline after a block tag
    bool lstrip_blocks = true;  // drop spaces and tabs before a block tag at line start
    std::size_t max_output = 8u << 20;  // bytes
    std::size_t max_iterations = 1u << 20;  // loop iterations over a whole render
    std::size_t max_depth = 256;  // nesting of expressions and calls
    std::size_t max_template = 1u << 20;  // source bytes
};

class Template {
public:
    explicit Template(std::string_view source, Options options = {});
    std::string render(const Value::Object& variables) const;

    struct Program;

private:
    std::shared_ptr<const Program> program_;
    Options options_;
};

}  // namespace velto::tokenizer::jinja
