// The real executable with a tray, a microphone (a PulseAudio null sink) and
// the tiny speech model from the loopback hub: a term typed into the settings
// window's Dictionary pane respells the next dictation, which is pasted into
// a text box of the test's own.
#include "velto_x11.h"

#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velto::test {
namespace {

// The settings sidebar's rows.
enum SidebarRow { generalRow = 0, dictionaryRow = 3, historyRow = 6 };

// The words of a text as the dictionary matches them: split at white space,
// without the punctuation after them.
QStringList words(const QString& text) {
    QStringList out;
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        while (!word.isEmpty() && !word.back().isLetterOrNumber()) word.chop(1);
        if (!word.isEmpty()) out.push_back(word);
    }
    return out;
}

// The tiny model's generated weights hear no real speech. Its own waveform
// loses "dog" to the silence around a real recording, but these bursts (a
// 1400 Hz tone, 700 samples on, 700 off) come out as "dog" in almost any
// stretch of them: a recording made while they play is a row of "dog" and
// "dogt" words.
void writeBurstsWav(const QString& path, double seconds) {
    constexpr int rate = 16000;
    constexpr int half = 700;
    std::vector<float> samples(std::size_t(seconds * rate));
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] =
            n % (2 * half) < half ? float(0.4 * std::sin(2 * std::numbers::pi * 1400.0 * double(n) / rate)) : 0.0f;
    writeWav(path, rate, samples);
}

class DictionaryTerm : public ::testing::Test {
protected:
    VeltoUnderX11 velto{{.tray = true, .audio = true}};
    std::optional<VeltoUnderX11::Window> settings;

    void SetUp() override {
        ASSERT_EQ(velto.error(), "");
        application(true);  // the text box the dictation is pasted into
        serveTinySpeechModel(velto.hub(), velto.folder().path());
        ASSERT_TRUE(velto.start());
        // The first start's onboarding, closed: that counts as done and loads the speech model.
        ASSERT_TRUE(velto.closeOnboarding()) << velto.stderrText();
        settings = velto.openSettings();
        ASSERT_TRUE(settings) << velto.stderrText();
    }

    QJsonValue stored(const char* key) const {
        return velto.settingsDocument().value_or(QJsonObject()).value(QLatin1String(key));
    }

    void showPane(SidebarRow row) { VeltoUnderX11::click(VeltoUnderX11::sidebarRow(*settings, row)); }

    // Flips a pane's first switch from the keyboard; the stored key it sets.
    void flipFirstSwitch(SidebarRow row, const char* key, bool expected) {
        showPane(row);
        xdotool({"key", "--delay", "100", "Tab", "space"});
        EXPECT_TRUE(waitFor([&] { return stored(key) == expected; })) << key << " was not set";
    }

    // Adds a term as a user does: the pane's add button (after the table),
    // then the new row's "Heard as" and "Write it" cells, Right moving between them.
    void addTerm(const QString& heardAs, const QString& writeIt) {
        showPane(dictionaryRow);
        xdotool({"key", "--delay", "100", "Tab", "Tab", "space"});
        ASSERT_TRUE(waitFor([&] { return stored("dictionary").toArray().size() == 1; })) << "no row was added";
        xdotool({"key", "shift+Tab"});
        xdotool({"type", "--delay", "50", heardAs});
        xdotool({"key", "Right"});  // at the cell's end: the next cell
        xdotool({"type", "--delay", "50", writeIt});
        QJsonObject term;
        EXPECT_TRUE(waitFor([&] {
            term = stored("dictionary").toArray().first().toObject();
            return term.value(QLatin1String("soundsLike")) == heardAs && term.value(QLatin1String("term")) == writeIt;
        })) << "the row holds "
            << QJsonDocument(term).toJson().toStdString();
    }

    // Holds the hotkey (Right Super) for about two seconds while the bursts
    // play into the microphone: from when the heads-up display shows that the
    // recording runs, and ending before the bursts do, so the recording holds
    // no silence. The history entry it made, once the dictation has ended.
    QJsonObject dictate(const QString& wav, int number) {
        velto.pulse().play(wav);
        const auto before = velto.visibleWindows();
        xdotool({"keydown", "Super_R"});
        EXPECT_TRUE(waitFor([&] { return velto.visibleWindows().size() > before.size(); })) << velto.stderrText();
        serveEvents(2000);
        xdotool({"keyup", "Super_R"});
        QJsonArray entries;
        EXPECT_TRUE(waitFor(
            [&] {
                entries = velto.historyEntries().value_or(QJsonArray());
                return entries.size() == number;
            },
            60000))
            << velto.stderrText();
        return entries.first().toObject();
    }
};

TEST_F(DictionaryTerm, ATermAddedInThePaneRespellsTheNextDictation) {
    // Raw text, so no language model rewrites it, and a history that keeps
    // what the recogniser heard next to what was pasted.
    flipFirstSwitch(generalRow, "rawMode", true);  // "Tidy transcript" off
    flipFirstSwitch(historyRow, "historyEnabled", true);
    addTerm(QStringLiteral("dog"), QStringLiteral("Kubernetes"));
    ASSERT_FALSE(HasFailure());

    QPlainTextEdit box;
    box.resize(400, 200);
    box.show();
    xdotool({"windowfocus", "--sync", QString::number(box.winId())});
    ASSERT_TRUE(waitFor([&] { return box.hasFocus(); })) << "the test's text box did not take the focus";

    const QString wav = velto.folder().filePath(QStringLiteral("bursts.wav"));
    writeBurstsWav(wav, 8);
    // Rarely a stretch of the bursts holds no "dog" word; then one more.
    QStringList heard;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        box.clear();
        const QJsonObject entry = dictate(wav, attempt);
        const QString raw = entry.value(QLatin1String("raw")).toString();
        const QString cleaned = entry.value(QLatin1String("cleaned")).toString();
        heard.push_back(raw);
        const auto dogs = words(raw).count(QStringLiteral("dog"));
        if (dogs == 0) continue;

        // Every "dog" the recogniser heard was written as the term, and
        // nothing else changed; that text is what arrived in the box.
        EXPECT_TRUE(waitFor([&] { return !box.toPlainText().isEmpty(); })) << "nothing was pasted";
        const QString pasted = box.toPlainText();
        EXPECT_EQ(pasted, cleaned);
        const QString context = QStringLiteral("heard \"%1\", pasted \"%2\"").arg(raw, pasted);
        EXPECT_EQ(words(pasted).count(QStringLiteral("Kubernetes")), dogs) << context.toStdString();
        EXPECT_FALSE(words(pasted).contains(QStringLiteral("dog"), Qt::CaseInsensitive)) << context.toStdString();
        EXPECT_EQ(words(pasted).size(), words(raw).size()) << context.toStdString();
        return;
    }
    FAIL() << "no recording was heard with a \"dog\": " << heard.join(QStringLiteral(" | ")).toStdString();
}

}  // namespace
}  // namespace velto::test
