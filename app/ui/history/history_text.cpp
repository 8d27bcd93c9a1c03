#include "history/history_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace velto::ui {

namespace {

icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), static_cast<int32_t>(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

bool turkicLocale() {
    const char* language = icu::Locale::getDefault().getLanguage();
    return std::strcmp(language, "tr") == 0 || std::strcmp(language, "az") == 0;
}

}  // namespace

bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

QString foldForSearch(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text.toCaseFolded();
    icu::UnicodeString s = nfc->normalize(toIcu(text), status);
    s.foldCase(turkicLocale() ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    s = nfc->normalize(s, status);
    if (U_FAILURE(status)) return text.toCaseFolded();
    return fromIcu(s);
}

QString shownAppName(const TranscriptEntry& entry) {
    return entry.appName.isEmpty() ? entry.appBundleId : entry.appName;
}

void SearchIndex::update(const std::vector<TranscriptEntry>& entries) {
    QHash<QUuid, std::size_t> held;
    held.reserve(qsizetype(folded_.size()));
    for (std::size_t i = 0; i < folded_.size(); ++i) held.insert(folded_[i].id, i);
    std::vector<Folded> next;
    next.reserve(entries.size());
    for (const TranscriptEntry& e : entries) {
        const auto it = held.constFind(e.id);
        if (it != held.cend()) {
            const Folded& f = folded_[*it];
            if (f.cleaned == e.cleaned && f.raw == e.raw && f.appName == shownAppName(e)) {
                next.push_back(f);
                continue;
            }
        }
        const QString name = shownAppName(e);
        next.push_back(
            {e.id, e.cleaned, e.raw, name, foldForSearch(e.cleaned), foldForSearch(e.raw), foldForSearch(name)});
    }
    folded_ = std::move(next);
}

std::vector<std::size_t> SearchIndex::matches(const QString& searchText) const {
    std::vector<std::size_t> out;
    const QString query = trimBlanks(searchText);
    if (query.isEmpty()) {
        out.resize(folded_.size());
        std::iota(out.begin(), out.end(), std::size_t(0));
        return out;
    }
    const QString folded = foldForSearch(query);
    for (std::size_t i = 0; i < folded_.size(); ++i) {
        const Folded& f = folded_[i];
        if (f.foldedCleaned.contains(folded) || f.foldedRaw.contains(folded) || f.foldedAppName.contains(folded))
            out.push_back(i);
    }
    return out;
}

QStringList soundsLikeForms(const QString& text) {
    QStringList forms;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        const QString form = trimBlanks(piece);
        if (!form.isEmpty()) forms << form;
    }
    return forms;
}

std::optional<std::vector<DictionaryTerm>> mergedDictionary(const std::vector<DictionaryTerm>& dictionary,
                                                            const QString& term, const QString& soundsLike,
                                                            const QUuid& newId) {
    const QString wanted = trimBlanks(term);
    if (wanted.isEmpty()) return std::nullopt;
    const QStringList typed = soundsLikeForms(soundsLike);
    std::vector<DictionaryTerm> out = dictionary;
    const auto stored = std::find_if(out.begin(), out.end(), [&](const DictionaryTerm& t) {
        return trimBlanks(t.term).compare(wanted, Qt::CaseInsensitive) == 0;
    });
    const bool merging = stored != out.end();
    QStringList forms = merging ? soundsLikeForms(stored->soundsLike) : QStringList();
    QSet<QString> seen;
    for (const QString& form : forms) seen.insert(form.toLower());
    for (const QString& form : typed) {
        if (seen.contains(form.toLower())) continue;
        seen.insert(form.toLower());
        forms << form;
    }
    const QString joined = forms.join(QStringLiteral(", "));
    if (merging) stored->soundsLike = joined;
    else out.push_back(DictionaryTerm{newId, wanted, joined});
    return out;
}

}  // namespace velto::ui
