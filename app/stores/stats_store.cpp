#include "stats_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <unicode/brkiter.h>
#include <unicode/numfmt.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>
#include <mutex>

namespace velto {

namespace {

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Created once; null when the pattern cannot be compiled.
const icu::RegexPattern* fillerPattern() {
    static const icu::RegexPattern* pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        auto* p = icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(R"(\b(u+m+|u+h+|e+r+m*|h+m+|m+h+m+|you know|i mean)\b)"),
            UREGEX_CASE_INSENSITIVE, parse, status);
        if (U_FAILURE(status)) {
            delete p;
            return static_cast<icu::RegexPattern*>(nullptr);
        }
        return p;
    }();
    return pattern;
}

}  // namespace

DayStats& DayStats::operator+=(const DayStats& o) {
    words += o.words;
    fillersRemoved += o.fillersRemoved;
    dictationSeconds += o.dictationSeconds;
    sessions += o.sessions;
    return *this;
}

std::int64_t countWords(const QString& text) {
    if (text.isEmpty()) return 0;
    const icu::UnicodeString s = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return 0;
    it->setText(s);
    std::int64_t words = 0;
    bool inWord = false;
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE;
         start = end, end = it->next()) {
        const bool separator = u_hasBinaryProperty(s.char32At(start), UCHAR_WHITE_SPACE);
        if (!separator && !inWord) ++words;
        inWord = !separator;
    }
    return words;
}

std::int64_t countFillers(const QString& text) {
    const icu::RegexPattern* pattern = fillerPattern();
    if (!pattern || text.isEmpty()) return 0;
    const icu::UnicodeString s = toIcu(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(s, status));
    if (U_FAILURE(status)) return 0;
    std::int64_t n = 0;
    while (m->find(status) && U_SUCCESS(status)) ++n;
    return n;
}

QString formatDuration(double seconds) {
    const auto s = static_cast<long long>(std::round(seconds));
    if (s <= 59) return QStringLiteral("%1s").arg(s);
    if (s >= 3600) return QString::asprintf("%lldh %02lldm", s / 3600, (s % 3600) / 60);
    return QString::asprintf("%lldm %02llds", s / 60, s % 60);
}

namespace {
class IcuDecimalFormatter final : public DecimalFormatter {
public:
    IcuDecimalFormatter() {
        UErrorCode status = U_ZERO_ERROR;
        format_.reset(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) format_.reset();
    }
    QString string(std::int64_t value) const override {
        if (!format_) return QString::number(value);
        std::lock_guard lock(mutex_);  // ICU formatters are not thread-safe
        icu::UnicodeString out;
        format_->format(static_cast<int64_t>(value), out);
        return fromIcu(out);
    }

private:
    std::unique_ptr<icu::NumberFormat> format_;
    mutable std::mutex mutex_;
};
}  // namespace

const DecimalFormatter& decimalFormatter() {
    static const IcuDecimalFormatter formatter;
    return formatter;
}

QString StatsStore::dayKey(const QDateTime& when) { return when.toLocalTime().date().toString(Qt::ISODate); }

namespace {

std::optional<std::int64_t> integer(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const qint64 a = v.toInteger(std::numeric_limits<qint64>::min());
    const qint64 b = v.toInteger(std::numeric_limits<qint64>::max());
    if (a != b) return std::nullopt;  // fractional or out of range
    return a;
}

std::optional<DayStats> decodeDay(const QJsonValue& v) {
    if (!v.isObject()) return std::nullopt;
    const QJsonObject o = v.toObject();
    const auto words = integer(o.value(QLatin1String("words")));
    const auto fillers = integer(o.value(QLatin1String("fillersRemoved")));
    const auto sessions = integer(o.value(QLatin1String("sessions")));
    const QJsonValue seconds = o.value(QLatin1String("dictationSeconds"));
    if (!words || !fillers || !sessions || !seconds.isDouble()) return std::nullopt;
    return DayStats{*words, *fillers, seconds.toDouble(), *sessions};
}

QJsonObject encodeDay(const DayStats& d) {
    return QJsonObject{{QLatin1String("words"), static_cast<qint64>(d.words)},
                       {QLatin1String("fillersRemoved"), static_cast<qint64>(d.fillersRemoved)},
                       {QLatin1String("dictationSeconds"), d.dictationSeconds},
                       {QLatin1String("sessions"), static_cast<qint64>(d.sessions)}};
}

}  // namespace

std::optional<StatsStore::Persisted> StatsStore::decode(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue days = root.value(QLatin1String("days"));
    const auto lifetime = decodeDay(root.value(QLatin1String("lifetime")));
    if (!days.isObject() || !lifetime) return std::nullopt;
    Persisted out;
    out.lifetime = *lifetime;
    const QJsonObject dayObject = days.toObject();
    for (auto it = dayObject.begin(); it != dayObject.end(); ++it) {
        const auto day = decodeDay(it.value());
        if (!day) return std::nullopt;
        out.days.emplace(it.key(), *day);
    }
    return out;
}

QByteArray StatsStore::encode(const Persisted& doc) {
    QJsonObject days;
    for (const auto& [key, day] : doc.days) days.insert(key, encodeDay(day));
    const QJsonObject root{{QLatin1String("days"), days}, {QLatin1String("lifetime"), encodeDay(doc.lifetime)}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

StatsStore::StatsStore() : StatsStore(engine::Scheduler::main(), DefaultsDomain::standard()) {}

StatsStore::StatsStore(engine::Scheduler& scheduler, DefaultsDomain& defaults, QObject* parent)
    : QObject(parent), scheduler_(scheduler), defaults_(defaults), dayNotifier_(scheduler) {
    const QString key = QString::fromLatin1(kKey);
    const auto stored = defaults_.readDocument(key);
    const auto doc = stored ? decode(*stored) : std::nullopt;
    if (doc) {
        days_ = doc->days;
        lifetime_ = doc->lifetime;
    } else {
        // Keep what could not be read, so the first save does not destroy it.
        keepRejected_ = defaults_.contains(key);
    }
    todayKey_ = dayKey(now());
    connect(&dayNotifier_, &DayChangeNotifier::dayChanged, this, &StatsStore::dayDidChange);
}

QDateTime StatsStore::now() const { return toQDateTime(scheduler_.clock().wallNow()); }

void StatsStore::dayDidChange() {
    const QString key = dayKey(now());
    if (key == todayKey_) return;
    todayKey_ = key;
    emit todayKeyChanged();
}

void StatsStore::record(const QString& raw, const QString& final, double seconds) {
    const std::int64_t words = countWords(final);
    const std::int64_t removed = std::max<std::int64_t>(0, countFillers(raw) - countFillers(final));
    dayDidChange();
    const DayStats add{words, removed, seconds, 1};
    days_[todayKey_] += add;
    lifetime_ += add;
    prune();
    emit daysChanged();
    emit lifetimeChanged();
    save();
}

void StatsStore::prune() {
    // Day keys sort as text in date order; std::map keeps them sorted.
    while (static_cast<int>(days_.size()) > kMaxDays) days_.erase(days_.begin());
}

void StatsStore::save() {
    const QString key = QString::fromLatin1(kKey);
    if (keepRejected_) {
        defaults_.quarantine(key);
        keepRejected_ = false;
    }
    defaults_.writeDocument(key, encode(Persisted{days_, lifetime_}));
}

DayStats StatsStore::today() const {
    const auto it = days_.find(todayKey_);
    return it == days_.end() ? DayStats{} : it->second;
}

DayStats StatsStore::lastSevenDays() const {
    DayStats sum;
    const QDate today = now().toLocalTime().date();
    for (int offset = 0; offset >= -6; --offset) {
        const QDate day = today.addDays(offset);
        if (!day.isValid()) continue;
        const auto it = days_.find(day.toString(Qt::ISODate));
        if (it != days_.end()) sum += it->second;
    }
    return sum;
}

}  // namespace velto
