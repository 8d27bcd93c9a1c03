// What the settings store's save of one keystroke costs, with the real
// settings file in a temporary folder: a snippet's expansion one character
// longer, with an ordinary expansion, a megabyte of words and a megabyte
// without a space. Each key is split into its steps: the document encoded
// (the encoder remembers the items that did not change), the file written
// (the INI line made, the file written, synced and renamed, the folder
// synced) and the whole assignment the store makes (both, and its notices).
// Goal: at a megabyte, no step does work it does not need; the write of the
// whole document at each change stays. Rounds are interleaved; each figure
// is the median; processor time beside wall time, as the disk's syncs wait
// on the other work of the machine. Prints a small Markdown document (also written to the file
// named first, if any).
#include "settings_document.h"
#include "settings_fakes.h"
#include "settings_store.h"
#include "user_defaults.h"
#include "velto/engine/log_sink.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace velto;
using namespace velto::ui::bench;

namespace {

class QuietLog final : public engine::LogSink {
public:
    void write(Level, std::string_view, std::string_view) override {}
};

enum class Shape { ordinary, words, unbroken };
constexpr std::array shapes = {Shape::ordinary, Shape::words, Shape::unbroken};

QString value(Shape shape) {
    switch (shape) {
    case Shape::ordinary: return QStringLiteral("Kind regards, Ada");
    case Shape::words: {
        QString out;
        while (out.size() < (1 << 20)) out += QStringLiteral("Street ");
        return out;
    }
    case Shape::unbroken: return QString(1 << 20, QLatin1Char('k'));
    }
    return {};
}

struct Figures {
    std::vector<double> encode, write, assign;
    std::vector<double> encodeCpu, writeCpu, assignCpu;  // processor time, no waits for the disk
};

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall and processor milliseconds of `work`.
void time(std::vector<double>& wall, std::vector<double>& cpu, const std::function<void()>& work) {
    const double start = threadCpuMs();
    wall.push_back(msOf(work));
    cpu.push_back(threadCpuMs() - start);
}

constexpr int keys = 8;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QCoreApplication::setOrganizationName(QStringLiteral("velto-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("save"));
    QuietLog log;
    const auto domain = DefaultsDomain::native(log);
    SettingsStore store(*domain, 16ull << 30);
    const QString key = QString::fromLatin1(kSettingsKey);
    const int rounds = benchRounds(5);
    std::array<Figures, shapes.size()> figures;
    qint64 fileBytes = 0;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t s = 0; s < shapes.size(); ++s) {
            const QUuid id = QUuid::createUuid();
            store.setSnippets({{id, QStringLiteral("sig"), value(shapes[s])}});
            SettingsValues values;
            values.snippets = store.snippets();
            SettingsEncoder encoder;
            encoder.encode(values);
            for (int k = 0; k < keys; ++k) {
                auto snippets = store.snippets();
                snippets[0].expansion += u'a';
                Figures& f = figures[s];
                time(f.assign, f.assignCpu, [&] { store.setSnippets(snippets); });
                values.snippets[0].expansion += u'a';
                QByteArray json;
                time(f.encode, f.encodeCpu, [&] { json = encoder.encode(values); });
                time(f.write, f.writeCpu, [&] { domain->writeDocument(key, json); });
            }
            if (!domain->writeError().isEmpty()) {
                std::fprintf(stderr, "the save failed: %s\n", qPrintable(domain->writeError()));
                return 1;
            }
            if (shapes[s] == Shape::words) fileBytes = QFile(QSettings().fileName()).size();
        }

    const auto cell = [&](const std::vector<double>& v) {
        const double ordinary = std::max(median(figures[0].assign), 0.001);
        return QStringLiteral("%1 (%2×)").arg(median(v), 0, 'f', 2).arg(median(v) / ordinary, 0, 'f', 1);
    };
    QString rows;
    const struct {
        const char* what;
        std::vector<double> Figures::*figure;
    } steps[] = {{"the document encoded", &Figures::encode},
                 {"the file written, synced and renamed", &Figures::write},
                 {"the whole assignment (encode, write, notices)", &Figures::assign},
                 {"the document encoded, processor time", &Figures::encodeCpu},
                 {"the file written, processor time", &Figures::writeCpu},
                 {"the whole assignment, processor time", &Figures::assignCpu}};
    for (const auto& step : steps)
        rows += QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                    .arg(QLatin1String(step.what))
                    .arg(median(figures[0].*step.figure), 0, 'f', 2)
                    .arg(cell(figures[1].*step.figure), cell(figures[2].*step.figure));
    const QByteArray doc =
        (QStringLiteral("# The settings store's save of one key\n\n"
                        "Median of %1 interleaved rounds of %2 keys into a snippet's expansion; the file of a "
                        "megabyte of words is %3 bytes. Ratios to the ordinary key's whole assignment.\n\n"
                        "| step | ordinary ms | 1 MB of words ms | 1 MB unbroken ms |\n"
                        "|---|---|---|---|\n")
             .arg(rounds)
             .arg(keys)
             .arg(fileBytes) +
         rows)
            .toUtf8();
    publish(doc, argc, argv);
    return 0;
}
