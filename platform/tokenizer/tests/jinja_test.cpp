#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "fixture.h"
#include "velto/tokenizer/jinja.h"

namespace velto::tokenizer::jinja {
namespace {

ErrorCode code_of(const platform::PlatformException& e) {
    EXPECT_EQ(e.error().domain, error_domain);
    return static_cast<ErrorCode>(e.error().code);
}

// Every case of data/jinja_cases.json (rendered by Jinja2 itself, see
// make_jinja_cases.py): the same output, or a failure of the same kind.
TEST(Jinja, MatchesJinja2OnFeatureTable) {
    simdjson::dom::parser parser;
    simdjson::dom::array cases;
    ASSERT_FALSE(parser.load(VELTO_TOKENIZER_TEST_DATA "/jinja_cases.json").get_array().get(cases));
    ASSERT_GT(cases.size(), 50u);
    for (simdjson::dom::element c : cases) {
        const std::string name{std::string_view(c["name"])};
        const std::string source{std::string_view(c["template"])};
        const Value vars = testing::to_value(c["variables"]);
        std::string_view expected, error;
        const bool fails = !c["error"].get_string().get(error);
        if (!fails) expected = std::string_view(c["rendered"]);
        try {
            const std::string out = Template(source).render(vars.as_object());
            EXPECT_FALSE(fails) << name << ": rendered \"" << out << "\" instead of failing";
            EXPECT_EQ(out, expected) << name;
        } catch (const platform::PlatformException& e) {
            EXPECT_TRUE(fails) << name << ": " << e.what();
            EXPECT_EQ(code_of(e), error == "syntax" ? ErrorCode::TemplateSyntax : ErrorCode::TemplateRender)
                << name << ": " << e.what();
        }
    }
}

TEST(Jinja, OptionsTurnTrimmingOff) {
    Options plain;
    plain.trim_blocks = false;
    plain.lstrip_blocks = false;
    // One trailing newline of the template is dropped either way.
    EXPECT_EQ(Template("x\n  {% if true %}\ny\n  {% endif %}\n", plain).render({}), "x\n  \ny\n  ");
    EXPECT_EQ(Template("x\n  {% if true %}\ny\n  {% endif %}\n").render({}), "x\ny\n");
}

ErrorCode failure(const std::string& source, const Value::Object& vars = {}, Options options = {}) {
    try {
        Template(source, options).render(vars);
    } catch (const platform::PlatformException& e) {
        EXPECT_FALSE(std::string(e.what()).empty());
        return code_of(e);
    }
    ADD_FAILURE() << "rendered: " << source;
    return ErrorCode{};
}

TEST(Jinja, RunawayTemplatesStopAtTheirLimits) {
    Options small;
    small.max_iterations = 1000;
    small.max_output = 4096;
    small.max_depth = 64;
    const struct {
        std::string source;
        ErrorCode code;
    } cases[] = {
        // loops whose product runs away
        {"{% for a in range(100) %}{% for b in range(100) %}{% endfor %}{% endfor %}", ErrorCode::TemplateRender},
        {"{% for a in range(100000000) %}{% endfor %}", ErrorCode::TemplateRender},
        // output growing without bound
        {"{% for a in range(900) %}{{ 'xxxxxxxxxx' }}{% endfor %}", ErrorCode::TemplateRender},
        {"{{ 'x' * 100000000000 }}", ErrorCode::TemplateRender},
        {"{% set ns = namespace(s='xx') %}{% for i in range(60) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
         ErrorCode::TemplateRender},
        // little output, but a lot of work on large values
        {"{% set big = 'x' * 4000 %}{% for i in range(900) %}{{ big[0] }}{% endfor %}", ErrorCode::TemplateRender},
        {"{% set ns = namespace(l=[]) %}{% for i in range(999) %}{% set ns.l = ns.l + [i] %}{% endfor %}",
         ErrorCode::TemplateRender},
        {"{{ range(900)|unique|list|length }}", ErrorCode::TemplateRender},
        // unbounded recursion
        {"{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", ErrorCode::TemplateRender},
        {std::string(500, '(') + "1" + std::string(500, ')'), ErrorCode::TemplateSyntax},
        {"{{ " + std::string(300, '[') + std::string(300, ']') + " }}", ErrorCode::TemplateSyntax},
        {std::string(2000, '-') + "1", ErrorCode::TemplateSyntax},
    };
    for (const auto& c : cases) {
        const std::string source =
            c.source.front() == '(' || c.source.front() == '-' ? "{{ " + c.source + " }}" : c.source;
        EXPECT_EQ(failure(source, {}, small), c.code) << source.substr(0, 80);
    }
    Options tiny;
    tiny.max_template = 10;
    EXPECT_EQ(failure("{{ 'long enough' }}", {}, tiny), ErrorCode::TemplateSyntax);
}

TEST(Jinja, ErrorsCarryLineAndCause) {
    try {
        Template(
            "line one\n{% if x %}\n{{ raise_exception('Only user and assistant roles are supported!') }}\n{% endif %}")
            .render({{"x", true}});
        FAIL();
    } catch (const platform::PlatformException& e) {
        EXPECT_EQ(code_of(e), ErrorCode::TemplateRender);
        EXPECT_NE(std::string(e.what()).find("Only user and assistant roles are supported!"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(failure("{% break %}"), ErrorCode::TemplateSyntax);
    EXPECT_EQ(failure("{% for x in [1] recursive %}{% endfor %}"), ErrorCode::TemplateSyntax);
    EXPECT_EQ(failure("{{ x|tojson }}"), ErrorCode::TemplateRender);  // undefined is not JSON
}

TEST(Jinja, HasNoWayOutOfTheSandbox) {
    // Python-style escape hatches are plain undefined names or attributes.
    EXPECT_EQ(Template("[{{ ''.__class__ }}][{{ cycler }}][{{ self }}][{{ environ }}]").render({}), "[][][][]");
    EXPECT_EQ(failure("{% include 'file.txt' %}"), ErrorCode::TemplateSyntax);
    EXPECT_EQ(failure("{% import 'x' as y %}"), ErrorCode::TemplateSyntax);
    EXPECT_EQ(failure("{{ ''.__class__.__mro__ }}"), ErrorCode::TemplateRender);
}

// Counts and indices near the 64-bit limit: exact, bounded, never wrapping.
TEST(Jinja, RangesAndSlicesHoldAtTheIntegerLimits) {
    const struct {
        std::string source, rendered;
    } cases[] = {
        {"{% for i in range(9223372036854775800, 9223372036854775807, 3) %}{{ i }},{% endfor %}",
         "9223372036854775800,9223372036854775803,9223372036854775806,"},
        {"{{ range(0, 9223372036854775807, 4611686018427387904)|list }}", "[0, 4611686018427387904]"},
        {"{{ range(9223372036854775807, -9223372036854775807, -9223372036854775807)|list }}",
         "[9223372036854775807, 0]"},
        {"{{ range(5, 0, -2)|list }}", "[5, 3, 1]"},
        {"{{ range(0, 5, -2)|list }}", "[]"},
        {"{{ 'abc'[1::9223372036854775807] }}", "b"},
        {"{{ 'abc'[::-9223372036854775807] }}", "c"},
        {"{{ 'abc'[9223372036854775807:-9223372036854775807:-9223372036854775807] }}", "c"},
        {"{{ [1, 2, 3][-9223372036854775807::2] }}", "[1, 3]"},
        {"{{ [1, 2, 3][::-2] }}", "[3, 1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Template(c.source).render({}), c.rendered) << c.source;
    EXPECT_EQ(failure("{{ range(-9223372036854775807, 9223372036854775807)|length }}"), ErrorCode::TemplateRender);
}

// Text that is not UTF-8 (a stray lead byte, a cut sequence) reads as U+FFFD
// in every character operation, and nothing reads past the string.
TEST(Jinja, InvalidUtf8ReadsAsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        std::string source, rendered;
    } cases[] = {
        {"{{ ['\xF0'] }}", "['" + fffd + "']"},
        {"{{ 'a\xF0\x9F'|length }}", "2"},
        {"{{ 'a\xE2\x82'.find('b') }}", "-1"},
        {"{{ '\xC3'[0] }}", fffd},
        {"{{ 'x\xF0'[::-1] }}", fffd + "x"},
        {"{{ '\xF0'|title }}", fffd},
        {"{% for c in 'a\xF0' %}[{{ c }}]{% endfor %}", "[a][" + fffd + "]"},
    };
    for (const auto& c : cases) EXPECT_EQ(Template(c.source).render({}), c.rendered) << c.source;
    // The same through a variable, the way message text arrives.
    EXPECT_EQ(Template("{{ [m] }}").render({{"m", std::string("\xF0\x9F\x98")}}), "['" + fffd + "']");
}

// Random templates built from fragments and random bytes: rendering either
// succeeds or fails with a template error, quickly, and never crashes.
TEST(Jinja, FuzzedTemplatesFailCleanly) {
    const char* fragments[] = {
        "{{",
        "}}",
        "{%",
        "%}",
        "{#",
        "#}",
        "{%-",
        "-%}",
        " if ",
        " for x in ",
        " endfor ",
        " endif ",
        " else ",
        " set ",
        " ns ",
        " = ",
        "namespace(a=1)",
        "ns.a",
        " x ",
        "messages",
        "[::-1]",
        "[0]",
        "[-1]",
        ".role",
        ".content",
        "|length",
        "|tojson",
        " is defined",
        " is not none",
        " and ",
        " or ",
        " not ",
        "(",
        ")",
        "[",
        "]",
        "{",
        "}",
        ",",
        ":",
        "'str'",
        "\"q\\\"\"",
        "1",
        "-",
        "+",
        "*",
        "**",
        "~",
        "==",
        ".split('a')",
        ".strip()",
        "loop.index0",
        "range(5)",
        " in ",
        "\n",
        " ",
        "{% macro m(a) %}",
        "{% endmacro %}",
        "m(1)",
        "{% break %}",
        "{% raw %}",
        "{% endraw %}",
        "raise_exception('e')",
        "{% filter upper %}",
        "{% endfilter %}",
        "'\\u00e9'",
        "1.5e3",
        "none",
        "true",
        "x|default(2)",
        "|map(attribute='role')|list",
        "|join(',')",
    };
    Options opt;
    opt.max_iterations = 10000;
    opt.max_output = 1 << 16;
    const Value::Object vars = {
        {"messages", Value::array({Value::object({{"role", "user"}, {"content", "hi a b"}}),
                                   Value::object({{"role", "assistant"}, {"content", "yo"}})})},
        {"x", Value::array({1, "a", Value()})},
    };
    std::mt19937 rng(20261215);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rendered = 0, failed = 0;
    for (int round = 0; round < 20000 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string source;
        const int parts = 1 + static_cast<int>(rng() % 24);
        for (int i = 0; i < parts; ++i) {
            if (rng() % 8 == 0) {
                source.push_back(static_cast<char>(rng() % 256));
            } else {
                source += fragments[rng() % std::size(fragments)];
            }
        }
        try {
            Template(source, opt).render(vars);
            ++rendered;
        } catch (const platform::PlatformException& e) {
            const auto code = code_of(e);
            ASSERT_TRUE(code == ErrorCode::TemplateSyntax || code == ErrorCode::TemplateRender) << source;
            ++failed;
        }
    }
    EXPECT_GT(rendered, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace velto::tokenizer::jinja
