// Test helpers: a Qt application object for the whole test binary, a
// temporary folder and scoped environment variables.
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

namespace velto::test {

// Makes sure a QCoreApplication exists (tests that need one call it first).
void ensureApp();

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
public:
    TempDir() = default;
    std::filesystem::path path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
};

void writeFile(const std::filesystem::path& p, std::string_view content);

}  // namespace velto::test
