// UUIDs as stored texts: the canonical 8-4-4-4-12 form, written in upper
// case, read in either case; braces, a trailing line feed and other lenient
// forms are refused.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

inline std::optional<QUuid> parseCanonicalUuid(const QString& text) {
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

inline QString canonicalUuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace velto
