#include <gtest/gtest.h>

#include "fixture.h"

namespace velto::tokenizer {
namespace {

TEST(Qwen3ChatTemplate, RendersEveryReferenceCaseByteForByte) {
    VELTO_REQUIRE_QWEN3(tok);
    const std::string json = testing::read_fixture("chat-renderings.json");
    simdjson::dom::parser parser;
    simdjson::dom::array cases;
    ASSERT_FALSE(parser.parse(json).get_array().get(cases)) << "chat-renderings.json missing or malformed";
    ASSERT_GT(cases.size(), 0u);
    for (simdjson::dom::element c : cases) {
        std::vector<Value> messages;
        for (auto m : simdjson::dom::array(c["messages"])) messages.push_back(testing::to_value(m));
        Value::Object extra;
        simdjson::dom::object ex;
        if (!c["extra"].get_object().get(ex))
            for (auto [k, x] : ex) extra.emplace_back(std::string(k), testing::to_value(x));
        bool add_generation_prompt = true;
        if (c["add_generation_prompt"].get_bool().get(add_generation_prompt)) add_generation_prompt = true;
        const std::string expected{std::string_view(c["rendered"])};
        EXPECT_EQ(tok->apply_chat_template(messages, std::nullopt, extra, add_generation_prompt), expected);
    }
}

TEST(Qwen3ChatTemplate, DictationPromptEncodesWithSingleSpecialTokens) {
    VELTO_REQUIRE_QWEN3(tok);
    const std::string prompt = tok->apply_chat_template(std::vector<ChatMessage>{{"system", "S"}, {"user", "U"}},
                                                        std::nullopt, {{"enable_thinking", false}});
    const auto ids = tok->encode(prompt);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), 151644);
    for (const TokenId id : {151645, 151667, 151668}) EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
}

TEST(Qwen3ChatTemplate, ToolsBranchPrintsToolsAsJson) {
    VELTO_REQUIRE_QWEN3(tok);
    const Value tool = Value::object(
        {{"type", "function"}, {"function", Value::object({{"name", "get_time"}, {"description", "Zeit — jetzt"}})}});
    const std::string out =
        tok->apply_chat_template(std::vector<ChatMessage>{{"user", "hi"}}, std::vector<Value>{tool});
    EXPECT_NE(out.find("<tools>\n{\"type\": \"function\", \"function\": {\"name\": \"get_time\", \"description\": "
                       "\"Zeit — jetzt\"}}\n</tools>"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace velto::tokenizer
