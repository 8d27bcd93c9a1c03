#include "settings/date_text.h"

#include <unicode/datefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace velto::ui {

QString mediumDateShortTime(const QDateTime& when) {
    // Made per call: a change of the default locale or zone shows at once.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return when.toString(Qt::ISODate);
    icu::UnicodeString text;
    format->format(UDate(when.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace velto::ui
