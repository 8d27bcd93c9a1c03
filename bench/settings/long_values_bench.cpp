// Editing long stored values against ordinary ones, on the main thread: a
// real click into a dictionary term, a sounds-like, a snippet trigger, a
// snippet expansion and a mode's instructions, then keys typed in the middle
// of the value, each key until its edit is stored. Each field holds a
// megabyte of words, a megabyte without a space, or an ordinary value.
// The field measured holds the long value, the others ordinary ones; the
// settings are saved to a real file, as the app saves them. Goal: the click
// and each key within twice the ordinary case. The store's own share of a
// key (the edited list written, saved and announced, with no window) is
// shown beside them. Rounds are
// interleaved; each figure is the median. Prints a small Markdown document
// (also written to the file named first, if any). Offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
#include "settings/list_table_model.h"
#include "settings/settings_view.h"
#include "settings_fakes.h"
#include "velto/engine/log_sink.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QSettings>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::bench;

namespace {

enum class Shape { ordinary, words, unbroken };
constexpr std::array shapes = {Shape::ordinary, Shape::words, Shape::unbroken};

QString value(Shape shape, const QString& word) {
    switch (shape) {
    case Shape::ordinary: return word;
    case Shape::words: {
        QString out;
        while (out.size() < (1 << 20)) out += word + u' ';
        return out;
    }
    case Shape::unbroken: return QString(1 << 20, QLatin1Char('k'));
    }
    return {};
}

enum class Field { term, soundsLike, trigger, expansion, instructions };
constexpr std::array fields = {Field::term, Field::soundsLike, Field::trigger, Field::expansion, Field::instructions};

QString fieldName(Field field) {
    switch (field) {
    case Field::term: return QStringLiteral("dictionary term");
    case Field::soundsLike: return QStringLiteral("sounds-like");
    case Field::trigger: return QStringLiteral("snippet trigger");
    case Field::expansion: return QStringLiteral("snippet expansion");
    case Field::instructions: return QStringLiteral("mode instructions");
    }
    return {};
}

constexpr int keys = 8;

class QuietLog final : public engine::LogSink {
public:
    void write(Level, std::string_view, std::string_view) override {}
};

// The settings saved to a real file in a folder of its own, as the app saves them.
struct SettingsFile {
    QTemporaryDir folder;
    QuietLog log;
    std::unique_ptr<DefaultsDomain> domain;
    SettingsFile() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QCoreApplication::setOrganizationName(QStringLiteral("velto-bench"));
        QCoreApplication::setApplicationName(QStringLiteral("long-values"));
        domain = DefaultsDomain::native(log);
    }
};

struct Parts {
    engine::ManualScheduler scheduler;
    SettingsFile file;
    SettingsStore settings{*file.domain, 16ull << 30};
    QTemporaryDir folder;
    TranscriptHistoryStore history{HistoryRetention::days90, scheduler.clock(), folder.path()};
    Updater updater{std::make_unique<NoFeed>(), scheduler};
    NoModels models;

    // The field measured holds `shape`, every other an ordinary value.
    void fill(Shape shape, Field measured) {
        const auto in = [&](Field field, const QString& word) {
            return value(field == measured ? shape : Shape::ordinary, word);
        };
        const QString mode = QStringLiteral("A0000000-0000-0000-0000-000000000001");
        settings.setCustomModes({{mode, QStringLiteral("Notes"), in(Field::instructions, QStringLiteral("Write"))}});
        settings.setDictionary({{QUuid::createUuid(), in(Field::term, QStringLiteral("Kubernetes")),
                                 in(Field::soundsLike, QStringLiteral("koober"))}});
        settings.setSnippets({{QUuid::createUuid(), in(Field::trigger, QStringLiteral("address")),
                               in(Field::expansion, QStringLiteral("Street"))}});
    }
};

struct Figures {
    std::vector<double> focus;
    std::vector<double> key;  // every key of every round
    std::vector<double> store;  // a key's write to the store alone
};

// What each key costs the store with no window open: the list with one
// character more written to it.
void storeRound(Parts& parts, Field field, Figures& figures) {
    for (int k = 0; k < keys; ++k) {
        auto dictionary = parts.settings.dictionary();
        auto snippets = parts.settings.snippets();
        auto modes = parts.settings.customModes();
        figures.store.push_back(msOf([&] {
            switch (field) {
            case Field::term: dictionary[0].term += u'a'; return parts.settings.setDictionary(dictionary);
            case Field::soundsLike: dictionary[0].soundsLike += u'a'; return parts.settings.setDictionary(dictionary);
            case Field::trigger: snippets[0].trigger += u'a'; return parts.settings.setSnippets(snippets);
            case Field::expansion: snippets[0].expansion += u'a'; return parts.settings.setSnippets(snippets);
            case Field::instructions: modes[0].instructions += u'a'; return parts.settings.setCustomModes(modes);
            }
        }));
    }
}

// Clicks a point of `target` and waits for the events it posts.
void click(QWidget* target, QPoint at) {
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
}

void round(Parts& parts, Field field, Figures& figures) {
    SettingsView view(parts.settings, parts.history, parts.updater, parts.models, parts.scheduler);
    const bool dictionary = field == Field::term || field == Field::soundsLike;
    const bool snippets = field == Field::trigger || field == Field::expansion;
    view.select(dictionary ? SettingsView::Pane::dictionary
                : snippets ? SettingsView::Pane::snippets
                           : SettingsView::Pane::tone);
    view.show();
    QCoreApplication::processEvents();
    const auto* table = view.findChild<ListTable*>(dictionary ? QStringLiteral("dictionaryTable")
                                                   : snippets ? QStringLiteral("snippetsTable")
                                                              : QStringLiteral("modesTable"));
    QWidget* target = nullptr;
    QPoint at;
    if (field == Field::expansion || field == Field::instructions) {
        // The row selected first (its preview cell), as a user picks the item.
        click(table->viewport(), table->visualRect(table->model()->index(0, 1)).center());
        auto* editor = view.findChild<QAbstractScrollArea*>(
            field == Field::expansion ? QStringLiteral("expansionEditor") : QStringLiteral("instructionsEditor"));
        target = editor->viewport();
        at = QPoint(target->width() / 2, 10);
    } else {
        target = table->editorAt(0, field == Field::soundsLike ? 1 : 0);
        at = QPoint(target->width() / 2, target->height() / 2);
    }
    figures.focus.push_back(msOf([&] { click(target, at); }));
    QWidget* focused = QApplication::focusWidget();
    for (int k = 0; k < keys; ++k)
        figures.key.push_back(msOf([&] {
            QTest::keyClick(focused, Qt::Key_A);
            QCoreApplication::processEvents();
        }));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Parts parts;
    const int rounds = benchRounds(3);
    std::array<std::array<Figures, shapes.size()>, fields.size()> figures;
    for (int r = 0; r < rounds; ++r)
        for (std::size_t f = 0; f < fields.size(); ++f)
            for (std::size_t s = 0; s < shapes.size(); ++s) {
                parts.fill(shapes[s], fields[f]);
                round(parts, fields[f], figures[f][s]);
                parts.fill(shapes[s], fields[f]);
                storeRound(parts, fields[f], figures[f][s]);
            }

    QString rows;
    const auto cell = [](const std::vector<double>& a, const std::vector<double>& ordinary) {
        const double x = median(a);
        return QStringLiteral("%1 (%2×)").arg(x, 0, 'f', 2).arg(x / std::max(median(ordinary), 0.001), 0, 'f', 2);
    };
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const auto& [ordinary, words, unbroken] = figures[f];
        rows += QStringLiteral("| %1, click into it | %2 | %3 | %4 |\n")
                    .arg(fieldName(fields[f]))
                    .arg(median(ordinary.focus), 0, 'f', 2)
                    .arg(cell(words.focus, ordinary.focus), cell(unbroken.focus, ordinary.focus));
        rows += QStringLiteral("| %1, a key | %2 | %3 | %4 |\n")
                    .arg(fieldName(fields[f]))
                    .arg(median(ordinary.key), 0, 'f', 2)
                    .arg(cell(words.key, ordinary.key), cell(unbroken.key, ordinary.key));
        rows += QStringLiteral("| %1, a key's write to the store alone | %2 | %3 | %4 |\n")
                    .arg(fieldName(fields[f]))
                    .arg(median(ordinary.store), 0, 'f', 2)
                    .arg(cell(words.store, ordinary.key), cell(unbroken.store, ordinary.key));
    }
    const QByteArray doc = (QStringLiteral("# Editing long stored values on the main thread\n\n"
                                           "Median of %1 interleaved rounds of a click and %2 keys; platform %3. "
                                           "Goal: ratio ≤ 2 (ratios to the ordinary key, for the store's rows too).\n\n"
                                           "| measure | ordinary ms | 1 MB of words ms | 1 MB unbroken ms |\n"
                                           "|---|---|---|---|\n")
                                .arg(rounds)
                                .arg(keys)
                                .arg(QGuiApplication::platformName()) +
                            rows)
                               .toUtf8();
    publish(doc, argc, argv);
    return 0;
}
