#!/usr/bin/python3
"""Renders the template cases below with Jinja2 in the environment chat
templates are rendered with (sandboxed, trim_blocks, lstrip_blocks, loop
controls, tojson without ASCII escaping) and writes the expected outputs to
data/jinja_cases.json. Run with Debian's python3-jinja2:
    /usr/bin/python3 make_jinja_cases.py
"""
import json
import os

import jinja2
from jinja2.sandbox import ImmutableSandboxedEnvironment

MSGS = [{"role": "system", "content": "S"}, {"role": "user", "content": "q1"},
        {"role": "assistant", "content": "a1"}, {"role": "user", "content": "q2"}]

# (name, template, variables)
CASES = [
    # statements
    ("if_elif_else", "{% for x in [1, 2, 3] %}{% if x == 1 %}one{% elif x == 2 %}two{% else %}many{% endif %},{% endfor %}", {}),
    ("nested_for_loop_vars", "{% for a in 'xy' %}{% for b in [1, 2] %}{{ a }}{{ b }}{{ loop.index0 }}{{ loop.first }}{{ loop.last }} {% endfor %}{{ loop.index }}/{{ loop.length }}|{% endfor %}", {}),
    ("loop_rev_prev_next", "{% for x in [10, 20, 30] %}{{ loop.revindex }}{{ loop.revindex0 }}:{{ loop.previtem }}<{{ x }}>{{ loop.nextitem }};{% endfor %}", {}),
    ("loop_else_and_filter", "{% for x in [] %}x{% else %}empty{% endfor %} {% for x in range(10) if x is odd %}{{ x }}{{ loop.length }} {% endfor %}", {}),
    ("loop_cycle", "{% for x in range(5) %}{{ loop.cycle('a', 'b') }}{% endfor %}", {}),
    ("break_continue", "{% for x in range(10) %}{% if x == 2 %}{% continue %}{% endif %}{% if x > 4 %}{% break %}{% endif %}{{ x }}{% endfor %}", {}),
    ("scoping_in_loop", "{% for i in [1,2] %}{% if i == 1 %}{% set x = 'a' %}{% endif %}[{{ x }}]{% endfor %}[{{ x }}]", {}),
    ("scoping_outer_kept", "{% set x = 'outer' %}{% for i in [1] %}{% set x = 'inner' %}{{ x }}{% endfor %} {{ x }}", {}),
    ("namespace_carries_state", "{% set ns = namespace(found=false, n=0) %}{% for m in messages %}{% if m.role == 'user' %}{% set ns.found = true %}{% set ns.n = ns.n + 1 %}{% endif %}{% endfor %}{{ ns.found }} {{ ns.n }}", {"messages": MSGS}),
    ("set_tuple_unpack", "{% set a, b = 1, 2 %}{{ a }}{{ b }}{% for k, v in {'x': 1, 'y': 2}.items() %}{{ k }}={{ v }};{% endfor %}", {}),
    ("set_block", "{% set s %}inner {{ 1 + 1 }}{% endset %}[{{ s }}]", {}),
    ("macro_defaults_kwargs", "{% macro m(a, b='B', c=none) %}{{ a }}-{{ b }}-{{ c }}{% endmacro %}{{ m(1) }} {{ m(1, 2) }} {{ m('x', c=3) }}", {}),
    ("filter_block", "{% filter upper %}shout {{ 'it' }}{% endfilter %}", {}),
    ("raw_block", "{% raw %}{{ not evaluated }}{% endraw %}", {}),
    ("comment", "a{# hidden #}b\n{#- strip -#}\nc", {}),
    # whitespace control
    ("strip_markers", "a  {{- 'b' -}}  c\n  {%- if true -%}\n  d  {%- endif %}", {}),
    ("trim_blocks", "{% if true %}\nline\n{% endif %}\nend", {}),
    ("lstrip_blocks", "x\n    {% if true %}\n    y\n    {% endif %}\nz", {}),
    ("lstrip_not_for_print", "x\n    {{ 'y' }}\n", {}),
    ("plus_disables_lstrip", "x\n    {%+ if true %}y{% endif %}", {}),
    ("crlf_and_trailing_newline", "a\r\n{% if true %}\r\nb\r\n{% endif %}\r\n", {}),
    # literals and printing
    ("string_escapes", "{{ 'a\\nb\\t\\'c\\'' }}|{{ \"d\\\"e\\\\f\" }}|{{ 'caf\\u00e9' }}|{{ 'x' 'y' }}", {}),
    ("print_values", "{{ none }} {{ true }} {{ false }} {{ 42 }} {{ -7 }} {{ 1.0 }} {{ 0.1 }} {{ 1e16 }} {{ 1.5e-5 }} {{ 123456.789 }} {{ undefined_name }}|", {}),
    ("print_containers", "{{ ['a', 1, none, true, 2.5] }} {{ {'k': 'v', 'n': [1]} }} {{ [\"it's\"] }}", {}),
    # expressions
    ("arithmetic", "{{ 7 + 3 }} {{ 7 - 10 }} {{ 7 * 3 }} {{ 7 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 2 ** 10 }} {{ 1.5 + 1 }} {{ 'a' + 'b' }} {{ [1] + [2] }} {{ 'ab' * 3 }}", {}),
    ("concat_tilde", "{{ 'n=' ~ 5 ~ none ~ [1] }}", {}),
    ("comparisons", "{{ 1 < 2 }} {{ 2 <= 1 }} {{ 'a' < 'b' }} {{ 1 == 1.0 }} {{ 1 != 2 }} {{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }} {{ [1, 2] == [1, 2] }} {{ true == 1 }}", {}),
    ("in_operator", "{{ 'b' in 'abc' }} {{ 2 in [1, 2] }} {{ 'k' in {'k': 1} }} {{ 'z' not in 'abc' }} {{ '</think>' in content }}", {"content": "x</think>y"}),
    ("and_or_values", "{{ 0 or 'x' }} {{ 'a' and 'b' }} {{ '' and 'b' }}| {{ none or [] }} {{ not(1 == 2) }} {{ not 0 }}", {}),
    ("conditional_expression", "{{ 'yes' if 1 else 'no' }} {{ 'yes' if 0 else 'no' }} [{{ 'y' if 0 }}]", {}),
    ("precedence", "{{ messages|length - 1 }} {{ -3|abs }} {{ 2 + 3 * 4 }} {{ (2 + 3) * 4 }} {{ not true or true }} {{ 1 ~ 2 ~ (3 + 4) }}", {"messages": MSGS}),
    ("error_concat_binds_tighter_than_plus", "{{ 1 + 2 ~ 3 }}", {}),
    ("subscripts", "{{ messages[0].role }} {{ messages[-1]['content'] }} {{ messages[loop_i - 1].content }} {{ messages[10] }}|{{ 'abc'[1] }} {{ 'abc'[-1] }}", {"messages": MSGS, "loop_i": 2}),
    ("slices", "{{ [1,2,3,4,5][::-1] }} {{ [1,2,3,4,5][1:3] }} {{ [1,2,3,4,5][:-2] }} {{ [1,2,3,4,5][::2] }} {{ [1,2,3,4,5][4:0:-2] }} {{ [1,2,3][5:] }} {{ 'h\u00e9llo'[::-1] }} {{ 'hello'[1:-1] }}", {}),
    ("reverse_loop_index", "{% for m in messages[::-1] %}{{ (messages|length - 1) - loop.index0 }}{{ m.role[0] }} {% endfor %}", {"messages": MSGS}),
    ("dict_attribute_and_item", "{% for k, v in d.items() %}{{ k }}={{ v }},{% endfor %} {{ d['items'] }} {{ d.get('x') }} {{ d.get('nope', 'dflt') }} {{ d.keys()|list }} {{ d.values()|list }} {{ d.missing is defined }}", {"d": {"items": "I", "x": 1}}),
    # string methods
    ("startswith_endswith", "{{ s.startswith('<tool') }} {{ s.endswith('>') }} {{ s.startswith(('a', '<')) }} {{ s.endswith('x') }}", {"s": "<tool_response>"}),
    ("split_variants", "{{ s.split('</think>') }} {{ s.split('</think>')[-1] }} {{ '  a  b '.split() }} {{ 'a,b,c'.split(',', 1) }} {{ ''.split(',') }}", {"s": "<think>\nr\n</think>\n\nans"}),
    ("strip_family", "[{{ s.strip('\\n') }}] [{{ s.lstrip('\\n') }}] [{{ s.rstrip('\\n') }}] [{{ '  x  '.strip() }}] [{{ 'xxhixx'.strip('x') }}] [{{ 'abcba'.strip('ab') }}]", {"s": "\n\nhello\n"}),
    ("case_methods", "{{ 'hello wORLD'.upper() }} {{ 'HeLLo'.lower() }} {{ \"they're bill's\".title() }} {{ 'hello World'.capitalize() }} {{ 'stra\u00dfe'.upper() }}", {}),
    ("replace_find_count", "{{ 'aaa'.replace('a', 'b', 2) }} {{ 'abc'.replace('', '-') }} {{ 'hello'.find('l') }} {{ 'hello'.find('z') }} {{ 'banana'.count('an') }}", {}),
    ("join_method", "{{ ', '.join(['a', 'b', 'c']) }}", {}),
    ("reasoning_split", "{%- set content = c.split('</think>')[-1].lstrip('\\n') %}{%- set r = c.split('</think>')[0].rstrip('\\n').split('<think>')[-1].lstrip('\\n') %}[{{ r }}][{{ content }}]", {"c": "<think>\nreasoning\n</think>\n\nanswer1"}),
    # tests
    ("tests_basic", "{{ x is defined }} {{ y is defined }} {{ y is undefined }} {{ n is none }} {{ n is not none }} {{ s is string }} {{ 1 is string }} {{ 1 is number }} {{ 1.5 is float }} {{ 1 is integer }}", {"x": 1, "n": None, "s": "s"}),
    ("is_false_is_identity", "{{ f is false }} {{ 0 is false }} {{ '' is false }} {{ none is false }} {{ t is true }} {{ 1 is true }} {{ f is not false }}", {"f": False, "t": True}),
    ("tests_more", "{{ {} is mapping }} {{ [] is mapping }} {{ [] is sequence }} {{ 'a' is iterable }} {{ 3 is odd }} {{ 4 is even }} {{ 9 is divisibleby 3 }} {{ 2 is in [1, 2] }} {{ 3 is eq 3 }} {{ 'ab' is lower }} {{ false is sameas false }} {{ range is callable }}", {}),
    # filters
    ("filter_length", "{{ messages|length }} {{ 'h\u00e9'|length }} {{ {'a': 1}|length }} {{ nothing|length }} {{ [1,2]|count }}", {"messages": MSGS}),
    ("filter_tojson", "{{ v|tojson }} {{ 'caf\u00e9 \"q\" \\\\ \\n'|tojson }} {{ [1, 2.5, none, true]|tojson }} {{ {}|tojson }} {{ []|tojson }}", {"v": {"name": "f", "args": {"b": 1, "a": [1, {"x": None}]}, "u": "\u2014\u00fc"}}),
    ("filter_tojson_options", "{{ v|tojson(indent=2) }}|{{ v|tojson(sort_keys=true) }}", {"v": {"b": [1, 2], "a": {}, "c": {"d": "e"}}}),
    ("filter_strings", "{{ ' x '|trim }}|{{ 'ab'|upper }} {{ 'AB'|lower }} {{ 'hello world'|title }} {{ 'hello'|capitalize }} {{ 'aXbX'|replace('X', '-') }} {{ 42|string ~ '!' }}", {}),
    ("filter_default", "{{ missing|default('d') }} {{ ''|default('d') }} {{ ''|default('d', true) }} {{ none|default('d') }} {{ 0|d('z', boolean=true) }}", {}),
    ("filter_join_first_last", "{{ [1, 2, 3]|join('-') }} {{ users|join(', ', attribute='name') }} {{ [4, 5]|first }} {{ [4, 5]|last }} {{ 'abc'|first }} {{ 'abc'|list }}", {"users": [{"name": "a"}, {"name": "b"}]}),
    ("filter_map_select", "{{ users|map(attribute='name')|list }} {{ users|selectattr('admin')|map(attribute='name')|join }} {{ users|rejectattr('admin')|list|length }} {{ range(6)|select('odd')|list }} {{ range(6)|reject('even')|list }} {{ users|selectattr('name', 'equalto', 'b')|list|length }} {{ ['a', 'b']|map('upper')|list }}", {"users": [{"name": "a", "admin": True}, {"name": "b", "admin": False}]}),
    ("filter_collections", "{{ [3, 1, 2]|sort }} {{ [3, 1, 2]|sort(reverse=true) }} {{ users|sort(attribute='n')|map(attribute='n')|list }} {{ [1, 2, 1]|unique|list }} {{ {'b': 1, 'a': 2}|dictsort|map('join', '=')|join(',') }} {{ {'b': 1}|items|map('join', ':')|list }} {{ [1, 2]|reverse|list }} {{ 'abc'|reverse }} {{ [1, 2, 3]|sum }} {{ [3, 1, 2]|min }} {{ [3, 1, 2]|max }}", {"users": [{"n": 2}, {"n": 1}]}),
    ("filter_numbers", "{{ '42'|int }} {{ 'x'|int }} {{ 3.9|int }} {{ '2.5'|float }} {{ -3|abs }} {{ 2.567|round(2) }} {{ 2.5|round }} {{ 3.5|round }} {{ 2.675|round(2) }} {{ 1.21|round(1, 'ceil') }} {{ 1234|round(-2) }} {{ 1250|round(-2) }} {{ -1350|round(-2) }} {{ 7|float }}", {}),
    ("filter_indent", "{{ 'a\\nb\\n\\nc'|indent(2) }}|{{ 'a\\nb'|indent(2, true) }}", {}),
    ("builtins", "{{ range(3)|list }} {{ range(1, 7, 2)|list }} {{ range(5, 0, -2)|list }} {{ dict(a=1)['a'] }} {{ namespace(x=1).x }}", {}),
    # undefined
    ("undefined_behaviour", "[{{ nope }}] {{ nope|length }} {% for x in nope %}x{% endfor %}{{ nope is defined }} {{ d.missing is defined }} {{ d.missing|default('dd') }} {{ nope == nope }} {{ 'a' in nope }}", {"d": {}}),
    # errors
    ("error_undefined_attribute", "{{ nope.attr }}", {}),
    ("error_raise_exception", "{{ raise_exception('custom failure') }}", {}),
    ("error_type_mismatch", "{{ 1 + 'a' }}", {}),
    ("error_division_by_zero", "{{ 1 / 0 }}", {}),
    ("error_unknown_filter", "{{ 1|no_such_filter }}", {}),
    ("error_unknown_test", "{{ 1 is no_such_test }}", {}),
    ("error_not_callable", "{{ messages() }}", {"messages": []}),
    ("error_set_attr_non_namespace", "{% set d = {} %}{% set d.x = 1 %}", {}),
    ("error_unclosed_tag", "{% if true %}open", {}),
    ("error_unclosed_print", "{{ 1 + ", {}),
    ("error_unknown_tag", "{% frobnicate %}", {}),
    ("error_mismatched_end", "{% for x in y %}{% endif %}", {}),
    ("error_bad_token", "{{ 1 $ 2 }}", {}),
    ("error_unterminated_string", "{{ 'abc }}", {}),
]


def tojson(x, ensure_ascii=False, indent=None, separators=None, sort_keys=False):
    return json.dumps(x, ensure_ascii=ensure_ascii, indent=indent, separators=separators, sort_keys=sort_keys)


def raise_exception(message):
    raise jinja2.exceptions.TemplateError(message)


def main():
    env = ImmutableSandboxedEnvironment(trim_blocks=True, lstrip_blocks=True, extensions=["jinja2.ext.loopcontrols"])
    env.filters["tojson"] = tojson
    env.globals["raise_exception"] = raise_exception
    out = []
    for name, template, variables in CASES:
        case = {"name": name, "template": template, "variables": variables}
        try:
            case["rendered"] = env.from_string(template).render(**variables)
        except jinja2.exceptions.TemplateSyntaxError:
            case["error"] = "syntax"
        except Exception:  # any failure while rendering
            case["error"] = "render"
        out.append(case)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "jinja_cases.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
