// Feeds made-up dictation outcomes to the statistics and history stores and
// prints what they leave on disk. Runs in Qt's test mode, so the user's own
// settings and history are never touched.
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QUuid>

#include "history_store.h"
#include "stats_store.h"

using namespace velto;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("velto-demo"));
    QCoreApplication::setApplicationName(QStringLiteral("stores-demo"));
    QTextStream out(stdout);

    StatsStore stats;
    TranscriptHistoryStore history(HistoryRetention::days30);
    const struct {
        const char* raw;
        const char* cleaned;
        double seconds;
    } outcomes[] = {
        {"um so the meeting is at three uh four", "The meeting is at four.", 3.2},
        {"hello world", "Hello, world.", 1.1},
        {"you know I mean it works", "It works.", 2.4},
    };
    for (const auto& o : outcomes) {
        stats.record(QString::fromUtf8(o.raw), QString::fromUtf8(o.cleaned), o.seconds);
        history.append(
            TranscriptEntry{QUuid::createUuid(), referenceSeconds(QDateTime::currentDateTimeUtc()),
                            QString::fromUtf8(o.raw), QString::fromUtf8(o.cleaned),
                            QStringLiteral("org.gnome.TextEditor"), QStringLiteral("Text Editor"), o.seconds, true},
            HistoryRetention::days30);
    }
    out << "settings file: " << QSettings().fileName() << "\n";
    out << "velto.stats.v1 = " << QSettings().value(QString::fromLatin1(StatsStore::kKey)).toString() << "\n";
    history.flush();
    const QString path = *history.fileURL();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    out << "history file: " << path << " (" << QString::number(file.permissions(), 16) << ")\n"
        << file.readAll() << "\n";
    out << "today: " << stats.today().words << " words, " << stats.today().fillersRemoved << " fillers removed, "
        << formatDuration(stats.today().dictationSeconds) << "\n";
    return 0;
}
