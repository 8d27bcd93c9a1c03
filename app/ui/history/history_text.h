// The text rules of the history window: blanks, the search's case folding
// and the add-to-dictionary merge. Pure functions, any thread.
#pragma once

#include "history_store.h"
#include "settings_document.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

namespace velto::ui {

// Blanks are the Unicode space separators (Zs) and the tab; line breaks are
// not blanks and stay.
bool isBlank(QChar c);
QString trimBlanks(const QString& text);

// NFC, then ICU full case folding (the Turkic mappings for a tr or az
// locale), then NFC again: "Straße", "STRASSE" and their NFD forms all fold
// to the same text.
QString foldForSearch(const QString& text);

// The name a row shows for the entry's app: `appName`, else `appBundleId`;
// empty when both are (the row then says "Unknown app", which is not the
// entry's own text and is not searched).
QString shownAppName(const TranscriptEntry& entry);

// The folded texts of a list of entries, so a keystroke folds only the
// search text. Its owner passes the entries again whenever they change.
class SearchIndex {
public:
    SearchIndex() = default;
    explicit SearchIndex(const std::vector<TranscriptEntry>& entries) { update(entries); }

    // Takes `entries` as the list searched. An entry with the id and texts
    // of one already held keeps its folded texts: only new or changed
    // entries are folded.
    void update(const std::vector<TranscriptEntry>& entries);
    // The positions, in order, of the entries whose cleaned text, raw text
    // or shown app name contains the search text trimmed of blanks, compared
    // folded; every entry when the search is blanks only.
    std::vector<std::size_t> matches(const QString& searchText) const;
    std::size_t size() const { return folded_.size(); }

private:
    struct Folded {
        QUuid id;
        QString cleaned, raw, appName;  // as stored (the shown name), to notice a change
        QString foldedCleaned, foldedRaw, foldedAppName;
    };
    std::vector<Folded> folded_;
};

// The forms of a comma-separated sounds-like text: pieces trimmed of
// blanks, empty ones dropped, in typed order.
QStringList soundsLikeForms(const QString& text);

// The dictionary after adding `term` with the heard forms `soundsLike`;
// none for a term of blanks. A stored term equal to the trimmed term when
// case is ignored (the first such) keeps its id and text and gains the
// forms it does not hold in any case; otherwise a new term with `newId` is
// appended with its forms, case duplicates dropped (the first one wins).
// Either way the forms are rewritten joined with ", ".
std::optional<std::vector<DictionaryTerm>> mergedDictionary(const std::vector<DictionaryTerm>& dictionary,
                                                            const QString& term, const QString& soundsLike,
                                                            const QUuid& newId);

}  // namespace velto::ui
