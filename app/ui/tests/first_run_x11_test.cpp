// The real executable's first start, walked through with the keyboard on a
// private Xvfb: tiny models from the loopback hub, a PulseAudio null sink as
// the microphone, the hotkey held with xdotool while a recording plays, and
// the dictated text pasted into the test step's box.
#include "velto_x11.h"

#include "stats_store.h"

#include "velto/llm/testing/tiny_model.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace velto::test {
namespace {

namespace fs = std::filesystem;

std::vector<float> readFloats(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<float> out(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(out.data(), bytes.constData(), out.size() * sizeof(float));
    return out;
}

// A tiny clean-up model in the real format with the real tokenizer, served
// under every tier's repository, whichever this machine's memory picks.
void serveTinyCleanupModel(hub::testing::HubServer& hub, const QString& scratch) {
    const fs::path folder = (scratch + QStringLiteral("/llm-repo")).toStdString();
    llm::testing::TinyModelSpec spec;
    spec.vocab = 151936;
    spec.eos_token_ids = {151645, 151643};
    llm::testing::write_model(folder, spec);
    for (const char* f : {"tokenizer.json", "tokenizer_config.json"})
        fs::copy_file(fs::path(VELTO_QWEN3_DIR) / f, folder / f);
    for (const char* id :
         {"mlx-community/Qwen3-1.7B-4bit", "mlx-community/Qwen3-4B-4bit", "mlx-community/Qwen3-8B-4bit"})
        hub.add_repo(id, folder);
}

class FirstRun : public ::testing::Test {
protected:
    VeltoUnderX11 velto{{.audio = true}};

    void SetUp() override {
        ASSERT_EQ(velto.error(), "");
        application(true);  // the clipboard is read from it
        serveTinySpeechModel(velto.hub(), velto.folder().path());
        serveTinyCleanupModel(velto.hub(), velto.folder().path());
        ASSERT_TRUE(velto.start());
    }

    // What the focused text box holds, as Select All and Copy give it; none
    // when nothing took the copy.
    std::optional<QString> copyFocusedText() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("\x01"));
        xdotool({"key", "--delay", "50", "ctrl+a", "ctrl+c"});
        std::optional<QString> text;
        waitFor(
            [&] {
                const QString now = clipboard->text();
                if (now != QStringLiteral("\x01")) text = now;
                return text.has_value();
            },
            2000);
        return text;
    }
};

TEST_F(FirstRun, WalksToTheTestStepAndTheDictationArrivesInItsBox) {
    const auto window = velto.waitForWindow(QStringLiteral("Welcome to Velto"));
    ASSERT_TRUE(window) << velto.stderrText();
    xdotool({"windowfocus", QString::number(window->id)});

    // Return is the primary button while it is enabled: welcome, permissions
    // (once the microphone and the hotkey's listening are seen), the tier,
    // then the downloads once both models are ready. The test step focuses
    // its box, which is the first place typed text can be copied back from.
    const bool onTestStep = waitFor(
        [&] {
            xdotool({"key", "Return"});
            xdotool({"type", "probe"});
            const auto text = copyFocusedText();
            return text && text->contains(QStringLiteral("probe"));
        },
        90000);
    ASSERT_TRUE(onTestStep) << velto.stderrText();
    const auto requests = velto.hub().requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& r) {
        return r.target.find("/cdn/") == 0;
    })) << "the models came from the hub";
    xdotool({"key", "ctrl+a", "BackSpace"});
    ASSERT_EQ(copyFocusedText(), std::nullopt) << "the box is empty: nothing to copy";

    // Hold the hotkey (Right Super) while the recording plays into the microphone.
    const QString wav = velto.folder().filePath(QStringLiteral("speech.wav"));
    writeWav(wav, 16000, readFloats(QStringLiteral(VELTO_SPEECH_TINY_MODEL "/waveform.f32")));
    const auto before = velto.visibleWindows();
    xdotool({"keydown", "Super_R"});
    // The heads-up display shows once the recording runs.
    EXPECT_TRUE(waitFor([&] { return velto.visibleWindows().size() > before.size(); })) << velto.stderrText();
    velto.pulse().play(wav);
    EXPECT_TRUE(velto.pulse().waitForPlayback(20000));
    xdotool({"keyup", "Super_R"});

    // Both models have generated weights, so the text is no known sentence:
    // the dictation is counted once it was inserted, and the box then holds
    // as many words as were counted.
    std::int64_t words = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto stats = velto.statsDocument();
            if (!stats) return false;
            const QJsonObject lifetime = stats->value(QLatin1String("lifetime")).toObject();
            words = lifetime.value(QLatin1String("words")).toInteger();
            return lifetime.value(QLatin1String("sessions")).toInteger() == 1;
        },
        60000))
        << velto.stderrText();
    EXPECT_GT(words, 0);
    QString pasted;
    EXPECT_TRUE(waitFor(
        [&] {
            pasted = copyFocusedText().value_or(QString());
            return countWords(pasted) == words;
        },
        20000))
        << "the box holds \"" << pasted.toStdString() << "\", " << words << " words were counted";
}

}  // namespace
}  // namespace velto::test
