// The two tiny models the golden values were computed for.
#pragma once

#include "velto/llm/testing/tiny_model.h"

namespace velto::llm::tests {

inline testing::TinyModelSpec tied_spec() {
    testing::TinyModelSpec s;
    s.seed = 1;
    return s;
}

inline testing::TinyModelSpec untied_spec() {
    testing::TinyModelSpec s;
    s.seed = 2;
    s.tied = false;
    return s;
}

}  // namespace velto::llm::tests
