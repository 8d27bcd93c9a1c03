// The history window's pure rules: the search filter and the add-to-dictionary merge.
#include "history/history_text.h"
#include "history/history_window_view.h"

#include "history_test_support.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::ui;
using velto::ui::testing::entry;

namespace {

QStringList cleanedOf(const std::vector<TranscriptEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.cleaned;
    return out;
}

}  // namespace

TEST(FilteredEntriesTest, MatchesTheTextsAndTheAppNameFoldedAndTrimmed) {
    const std::vector<TranscriptEntry> entries = {
        entry("Meet at noon", "meet at new", "Mail", "org.gnome.Evolution"),
        entry("", "the raw only words", "Editor", "org.kde.kate"),
        entry("Grüße aus der Straße", "", "Chat", "im.chat"),
        entry("line one\nline two", "", "Terminal", "org.gnome.Terminal"),
        entry(QString::fromUtf8("Cafe\xCC\x81 opens"), "", "Notes", "notes"),  // NFD é
        entry("shell words", "", "", "org.kde.Konsole"),
    };
    struct Case {
        const char* name;
        QString search;
        QStringList expected;
    };
    const QStringList all = cleanedOf(entries);
    const QString tab = QStringLiteral("\t");
    const QString nbsp = QString(QChar(0x00A0));
    const std::vector<Case> cases = {
        {"empty", "", all},
        {"blanks only (space, tab, no-break space)", " \t" + nbsp, all},
        {"blanks around a word", tab + " NOON " + nbsp, {"Meet at noon"}},
        {"in cleaned", "meet AT", {"Meet at noon"}},
        {"in raw", "RAW ONLY", {""}},
        {"in app name", "terminal", {"line one\nline two"}},
        {"a bundle id behind an app name is not searched", "org.gnome", {}},
        {"a bundle id shown as the name is searched", "KONSOLE", {"shell words"}},
        {"full case folding", "STRASSE", {"Grüße aus der Straße"}},
        {"NFC search finds NFD text", QString::fromUtf8("CAF\xC3\x89"), {QString::fromUtf8("Cafe\xCC\x81 opens")}},
        {"NFD search finds NFC text", QString::fromUtf8("gru\xCC\x88\xC3\x9F"), {"Grüße aus der Straße"}},
        {"a line break is not trimmed", "\nline two", {"line one\nline two"}},
        {"a line break is part of the query", "one\n", {"line one\nline two"}},
        {"no match", "zebra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cleanedOf(HistoryWindowView::filteredEntries(entries, c.search)), c.expected);
    }
    EXPECT_EQ(HistoryWindowView::filteredEntries(entries, "  "), entries) << "blanks give the entries unchanged";
}

TEST(FilteredEntriesTest, TurkicLocaleFoldsDottedCapitalI) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    const std::vector<TranscriptEntry> entries = {entry("istanbul"), entry("ıspanak")};
    EXPECT_EQ(cleanedOf(HistoryWindowView::filteredEntries(entries, QString::fromUtf8("\xC4\xB0STANBUL"))),
              QStringList{"istanbul"});
    EXPECT_EQ(cleanedOf(HistoryWindowView::filteredEntries(entries, "ISPANAK")), QStringList{"ıspanak"});
    icu::Locale::setDefault(before, status);
}

TEST(SearchIndexTest, FollowsEveryListItIsGiven) {
    const auto alpha = entry("alpha", "", "Mail");
    const auto beta = entry("beta");
    auto alphaChanged = alpha;
    alphaChanged.cleaned = "gamma";
    auto alphaMoved = alpha;
    alphaMoved.appName = "Chat";
    auto twin = beta;
    twin.cleaned = "delta";
    const auto added = entry("", "alpha again");
    struct Step {
        const char* name;
        std::vector<TranscriptEntry> entries;
        std::vector<std::pair<QString, std::vector<std::size_t>>> searches;
    };
    const std::vector<Step> steps = {
        {"first list", {alpha, beta}, {{"ALPHA", {0}}, {"mail", {0}}, {" ", {0, 1}}}},
        {"the same id with a new text", {alphaChanged, beta}, {{"alpha", {}}, {"gamma", {0}}}},
        {"back to the old text", {alpha, beta}, {{"alpha", {0}}, {"gamma", {}}}},
        {"a new app name", {alphaMoved, beta}, {{"mail", {}}, {"chat", {0}}}},
        {"an entry added in front", {added, alpha, beta}, {{"alpha", {0, 1}}, {"beta", {2}}}},
        {"two entries with one id", {beta, twin}, {{"delta", {1}}, {"beta", {0}}, {"alpha", {}}}},
        {"an entry removed", {twin}, {{"delta", {0}}, {"beta", {}}}},
        {"empty", {}, {{"", {}}, {"delta", {}}}},
    };
    SearchIndex index;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        index.update(step.entries);
        EXPECT_EQ(index.size(), step.entries.size());
        for (const auto& [search, positions] : step.searches) {
            EXPECT_EQ(index.matches(search), positions) << search.toStdString();
            EXPECT_EQ(SearchIndex(step.entries).matches(search), positions) << "a fresh index agrees";
        }
    }
}

struct AddToDictionaryTest : ui::testing::HistoryFixture {};

TEST_F(AddToDictionaryTest, MergesOrAppendsWithOneAssignment) {
    const QUuid kept = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    struct Case {
        const char* name;
        std::vector<DictionaryTerm> stored;
        QString term, soundsLike;
        // Expected (term, soundsLike) rows; the ids are checked below.
        std::vector<std::pair<QString, QString>> expected;
        bool assigns;
    };
    const std::vector<Case> cases = {
        {"a blank term assigns nothing", {{kept, "Velto", "vel toe"}}, " \t ", "x", {{"Velto", "vel toe"}}, false},
        {"a new term: trimmed forms, empty pieces and case duplicates dropped, first wins",
         {},
         "  Kubernetes ",
         " Cooper Netties,, koobernetes , ,COOPER NETTIES,  ",
         {{"Kubernetes", "Cooper Netties, koobernetes"}},
         true},
        {"a new term without forms", {}, "Velto", "", {{"Velto", ""}}, true},
        {"a merge keeps the stored term, stored forms first",
         {{kept, " Velto", "vel toe,,velt oh"}},
         "VELTO  ",
         "VEL TOE, belt oh",
         {{" Velto", "vel toe, velt oh, belt oh"}},
         true},
        {"a merge rewrites the forms even when nothing is new",
         {{kept, "Velto", " vel toe ,velt oh,"}},
         "velto",
         "",
         {{"Velto", "vel toe, velt oh"}},
         true},
        {"two stored terms differing in case: the first",
         {{kept, "gRPC", "g r p c"}, {other, "grpc", ""}},
         "GRPC",
         "gee are pee see",
         {{"gRPC", "g r p c, gee are pee see"}, {"grpc", ""}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setDictionary(c.stored);
        const int writes = defaults.writes;
        int changes = 0;
        const auto connection = QObject::connect(&settings, &SettingsStore::changed, [&] { ++changes; });
        HistoryWindowView::addToDictionary(settings, c.term, c.soundsLike);
        QObject::disconnect(connection);
        EXPECT_EQ(defaults.writes - writes, c.assigns ? 1 : 0);
        EXPECT_EQ(changes, c.assigns ? 1 : 0);
        const auto& now = settings.dictionary();
        ASSERT_EQ(now.size(), c.expected.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(now[i].term, c.expected[i].first);
            EXPECT_EQ(now[i].soundsLike, c.expected[i].second);
            if (i < c.stored.size()) EXPECT_EQ(now[i].id, c.stored[i].id);
            else EXPECT_FALSE(now[i].id.isNull());
        }
    }
}
