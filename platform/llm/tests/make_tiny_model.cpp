// Writes the tiny test models ("tied" and "untied") below a folder, for the
// numpy reference script.
#include "tiny_models.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    velto::llm::testing::write_model(std::filesystem::path(argv[1]) / "tied", velto::llm::tests::tied_spec());
    velto::llm::testing::write_model(std::filesystem::path(argv[1]) / "untied", velto::llm::tests::untied_spec());
    return 0;
}
