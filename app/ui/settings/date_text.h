// Dates as the settings and history windows show them: ICU's medium date
// with its short time ("Mar 7, 2025, 3:04 PM" in English), in the default
// locale and time zone.
#pragma once

#include <QDateTime>
#include <QString>

namespace velto::ui {

QString mediumDateShortTime(const QDateTime& when);

}  // namespace velto::ui
