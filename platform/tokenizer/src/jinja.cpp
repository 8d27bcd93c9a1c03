#include "velto/tokenizer/jinja.h"

#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::jinja {

// The template engine lands in a following change; until then rendering
// fails loudly instead of producing a wrong prompt.
struct Template::Program {};

Template::Template(std::string_view, Options o) : options_(o) {}

std::string Template::render(const Value::Object&) const {
    platform::raise(platform::make_error(error_domain, static_cast<std::int64_t>(ErrorCode::TemplateRender),
                                         "Chat templates cannot be rendered yet."));
}

}  // namespace velto::tokenizer::jinja
