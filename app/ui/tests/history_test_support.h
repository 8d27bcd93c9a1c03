// What the history window's tests share: an English (US) ICU locale in UTC,
// settings in memory that count their writes, a history store in a folder
// of its own, and entries made in one line.
#pragma once

#include "history_store.h"
#include "settings_store.h"
#include "testing/ui_test_kit.h"

#include "store_test_support.h"

#include <QTemporaryDir>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <map>

namespace velto::ui::testing {

inline void useEnglishUtc() {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en", "US"), status);
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

class CountingDefaults final : public DefaultsDomain {
public:
    std::map<QString, QByteArray> docs;
    int writes = 0;
    std::optional<QByteArray> readDocument(const QString& key) const override {
        const auto it = docs.find(key);
        return it == docs.end() ? std::nullopt : std::optional(it->second);
    }
    bool contains(const QString& key) const override { return docs.count(key) != 0; }
    void writeDocument(const QString& key, const QByteArray& json) override {
        docs[key] = json;
        ++writes;
    }
    void quarantine(const QString&) override {}
};

// 2025-03-07 12:00 UTC, the test clock's day.
inline constexpr double kTestDate = 763041600;

inline TranscriptEntry entry(const QString& cleaned, const QString& raw = {}, const QString& appName = {},
                             const QString& bundleId = {}, bool inserted = true) {
    return TranscriptEntry{QUuid::createUuid(), kTestDate, raw, cleaned, bundleId, appName, 12.0, inserted};
}

struct HistoryFixture : ::testing::Test {
    QApplication& app = ui::testing::app();
    bool localeSet = (useEnglishUtc(), true);
    TestTime time{QDateTime(QDate(2025, 3, 7), QTime(12, 0), Qt::UTC)};
    QTemporaryDir dir;
    CountingDefaults defaults;
    SettingsStore settings{defaults, 16ull << 30};
    TranscriptHistoryStore history{HistoryRetention::days90, time, dir.path()};

    void setEntries(std::vector<TranscriptEntry> entries) { history.setEntries(std::move(entries)); }
    // What the file holds once the store has written what it was asked.
    std::optional<std::vector<TranscriptEntry>> savedEntries() {
        history.flush();
        QFile file(*history.fileURL());
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        return TranscriptHistoryStore::decode(file.readAll());
    }
};

}  // namespace velto::ui::testing
