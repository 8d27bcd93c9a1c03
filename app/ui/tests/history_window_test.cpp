// The history window: its content forms, search, deletion, clearing, the
// popover from a row, the virtualised list and the renderings.
#include "history/history_list_view.h"
#include "history/history_window_view.h"

#include "history_test_support.h"
#include "tint_probe.h"
#include "stats_store.h"
#include "velto/design/styled_label.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::ui;
using velto::ui::testing::entry;
using Content = HistoryWindowView::Content;

namespace {

struct WindowTest : ui::testing::HistoryFixture {
    int suggestCalls = 0;
    std::unique_ptr<HistoryWindowView> window;

    void open() {
        window = std::make_unique<HistoryWindowView>(history, settings, time, [this](const QString&, const QString&) {
            ++suggestCalls;
            return QStringList{"cooper netties", "koober nettis"};
        });
        window->show();
    }
    template <class W>
    W* child(const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }
    bool shown(QWidget* w) { return w && w->isVisibleTo(window.get()); }
    HistoryRowView* firstRow() { return window->list()->visibleRows().value(0); }
    QImage renderAt(ui::testing::Theme theme, QSize size = HistoryWindowView::defaultSize) {
        window->setPalette(ui::testing::palette(theme));
        window->resize(size);
        child<QLineEdit>("searchField")->clearFocus();
        QCoreApplication::processEvents();
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        window->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    void expectWindowMatches(const QString& name, QSize size = HistoryWindowView::defaultSize) {
        ui::testing::expectMatchesReference(name, [this, size](ui::testing::Theme t) { return renderAt(t, size); });
    }
};

}  // namespace

TEST_F(WindowTest, TitleAndSizes) {
    open();
    EXPECT_EQ(window->windowTitle(), "Velto History");
    EXPECT_EQ(window->size(), QSize(560, 480));
    EXPECT_EQ(window->minimumSize(), QSize(440, 320));
    EXPECT_EQ(child<QLineEdit>("searchField")->placeholderText(), "Search transcripts");
}

TEST_F(WindowTest, TheContentFollowsTheStoreTheSearchAndTheSetting) {
    struct Case {
        const char* name;
        bool entries;
        QString search;
        bool enabled;
        Content content;
        bool banner;
    };
    const std::vector<Case> cases = {
        {"empty, on", false, "", true, Content::empty, false},
        {"empty, off", false, "", false, Content::empty, false},
        {"rows, on", true, "", true, Content::rows, false},
        {"rows, off", true, "", false, Content::rows, true},
        {"no match, on", true, "zebra", true, Content::noMatch, false},
        {"no match, off", true, "zebra", false, Content::noMatch, true},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setEntries(c.entries ? std::vector{entry("hello there")} : std::vector<TranscriptEntry>{});
        settings.setHistoryEnabled(c.enabled);
        window->setSearchText(c.search);
        EXPECT_EQ(window->content(), c.content);
        EXPECT_EQ(shown(child<QWidget>("historyOffBanner")), c.banner);
        if (c.content == Content::empty) {
            EXPECT_EQ(child<design::StyledLabel>("emptyTitle")->text(),
                      c.enabled ? "No dictations yet" : "History is off");
            EXPECT_EQ(shown(child<QPushButton>("enableInSettingsButton")), !c.enabled);
        }
    }
}

TEST_F(WindowTest, TheNoMatchTextRepeatsTheSearchAsTypedAndBlanksShowTheClearButton) {
    setEntries({entry("hello")});
    open();
    auto* clear = child<QToolButton>("clearSearchButton");
    EXPECT_FALSE(shown(clear));
    window->setSearchText(" ");
    EXPECT_TRUE(shown(clear)) << "a single blank counts";
    EXPECT_EQ(window->content(), Content::rows);
    window->setSearchText(" <b>zebra</b>  ");
    EXPECT_EQ(child<design::StyledLabel>("noMatchText")->text(), "No entries match “ <b>zebra</b>  ”.");
    clear->click();
    EXPECT_EQ(window->searchText(), "");
    EXPECT_EQ(window->content(), Content::rows);
}

TEST_F(WindowTest, ClearAllIsEnabledWhileTheStoreHoldsEntriesAndEmptiesItWhenConfirmed) {
    open();
    auto* clearAll = child<QToolButton>("clearAllButton");
    EXPECT_FALSE(clearAll->isEnabled());
    setEntries({entry("one"), entry("two")});
    history.save();
    window->setSearchText("zebra");
    EXPECT_TRUE(clearAll->isEnabled()) << "even with every entry filtered out";

    clearAll->click();
    EXPECT_TRUE(window->confirmingClearAll());
    QMessageBox* box = window->clearAllDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), "Clear all history?");
    EXPECT_EQ(box->informativeText(), "Deletes every saved transcript and the history file from this computer.");
    box->findChild<QPushButton*>("cancelClearAllButton")->click();
    EXPECT_FALSE(window->confirmingClearAll());
    EXPECT_EQ(history.entries().size(), 2u);

    clearAll->click();
    window->clearAllDialog()->findChild<QPushButton*>("confirmClearAllButton")->click();
    EXPECT_FALSE(window->confirmingClearAll());
    EXPECT_TRUE(history.entries().empty());
    history.flush();
    EXPECT_FALSE(QFile::exists(*history.fileURL()));
    EXPECT_EQ(window->content(), Content::empty);
    EXPECT_FALSE(clearAll->isEnabled());
}

TEST_F(WindowTest, DeleteRemovesEveryEntryWithTheIdAndSaves) {
    auto twin = entry("twin");
    const auto other = entry("other");
    setEntries({twin, other, twin});
    open();
    int changes = 0;
    QObject::connect(&history, &TranscriptHistoryStore::entriesChanged, [&] { ++changes; });
    window->deleteEntry(twin.id);
    EXPECT_EQ(changes, 1) << "one change of the list";
    EXPECT_EQ(history.entries(), std::vector{other});
    EXPECT_EQ(savedEntries(), std::vector{other});

    // The only entry, deleted from its row: the empty state and an empty file.
    firstRow()->findChild<QToolButton*>("deleteButton")->click();
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(savedEntries(), std::vector<TranscriptEntry>{});
    EXPECT_EQ(window->content(), Content::empty);
}

TEST_F(WindowTest, TheSearchFollowsTheStoreWhileTheWindowIsOpen) {
    const auto kept = entry("We deploy on Kubernetes", "we deploy on cooper netties", "Terminal");
    const auto other = entry("Lunch at noon", "", "Mail");
    setEntries({kept, other});
    open();
    auto renamed = kept;
    renamed.cleaned = "We deploy on Nomad";
    struct Step {
        const char* name;
        std::function<void()> change;
        QString search;
        QStringList expected;
    };
    const std::vector<Step> steps = {
        {"as opened", [] {}, "KUBERNETES", {"We deploy on Kubernetes"}},
        {"a dictation added",
         [&] { history.append(entry("Kubernetes again", "", "Chat"), HistoryRetention::days90); },
         "kubernetes",
         {"Kubernetes again", "We deploy on Kubernetes"}},
        {"found by its app name", [] {}, "chat", {"Kubernetes again"}},
        {"an entry's text changed",
         [&] {
             setEntries({renamed, other});
         },
         "nomad",
         {"We deploy on Nomad"}},
        {"the old text is gone", [] {}, "kubernetes", {}},
        {"the raw text still matches", [] {}, "cooper", {"We deploy on Nomad"}},
        {"an entry deleted", [&] { window->deleteEntry(renamed.id); }, "deploy", {}},
        {"what is left", [] {}, "NOON", {"Lunch at noon"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        window->setSearchText(step.search);
        QStringList found;
        for (const auto& e : window->list()->entries()) found << e.cleaned;
        EXPECT_EQ(found, step.expected);
        EXPECT_EQ(window->filteredEntries(), HistoryWindowView::filteredEntries(history.entries(), step.search))
            << "the same as a search over the store from scratch";
    }
}

TEST_F(WindowTest, EnableInSettingsAsksForTheSettingsAndLeavesHistoryOff) {
    settings.setHistoryEnabled(false);
    open();
    int requests = 0;
    QObject::connect(window.get(), &HistoryWindowView::enableInSettingsRequested, [&] { ++requests; });
    child<QPushButton>("enableInSettingsButton")->click();
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(settings.historyEnabled());
}

TEST_F(WindowTest, HistoryOffStillCopiesDeletesAndAdds) {
    settings.setHistoryEnabled(false);
    const auto e = entry("We use Kubernetes", "we use cooper netties");
    setEntries({e, entry("other")});
    open();
    HistoryRowView* row = window->list()->rowFor(e.id);
    ASSERT_NE(row, nullptr);
    row->findChild<QToolButton*>("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "We use Kubernetes");

    auto* add = row->findChild<QToolButton*>("addButton");
    add->click();
    AddToDictionaryPopover* popover = window->popover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(window->rowStates().state(e.id).addingToDictionary);
    popover->findChild<QPushButton*>("cancelButton")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window->rowStates().state(e.id).addingToDictionary);
    EXPECT_EQ(add->text(), "Add to Dictionary") << "cancel shows no confirmation";

    add->click();
    QTest::keyClicks(window->popover()->findChild<QLineEdit*>("termField"), "Kubernetes");
    time.advanceSeconds(0.3);
    EXPECT_EQ(suggestCalls, 1);
    window->popover()->findChild<QPushButton*>("addButton")->click();
    ASSERT_EQ(settings.dictionary().size(), 1u);
    EXPECT_EQ(settings.dictionary()[0].term, "Kubernetes");
    EXPECT_EQ(settings.dictionary()[0].soundsLike, "cooper netties, koober nettis");
    EXPECT_EQ(window->list()->rowFor(e.id)->findChild<QToolButton*>("addButton")->text(), "Added");
    time.advanceSeconds(1.5);
    EXPECT_EQ(window->list()->rowFor(e.id)->findChild<QToolButton*>("addButton")->text(), "Add to Dictionary");

    window->list()->rowFor(e.id)->findChild<QToolButton*>("deleteButton")->click();
    EXPECT_EQ(history.entries().size(), 1u);
}

TEST_F(WindowTest, TheListBuildsOnlyVisibleRowsAndKeepsTheirStateByEntry) {
    std::vector<TranscriptEntry> many;
    for (int i = 0; i < TranscriptHistoryStore::kCap; ++i)
        many.push_back(entry(QStringLiteral("Entry number %1").arg(i), QStringLiteral("entry number %1 uh").arg(i)));
    setEntries(many);
    open();
    HistoryListView* list = window->list();
    const auto rows = list->visibleRows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LT(window->findChildren<HistoryRowView*>().size(), 12);
    EXPECT_EQ(rows[0]->entry().id, many[0].id);

    window->rowStates().toggleRaw(many[1].id);
    list->scrollToIndex(2500);
    EXPECT_EQ(list->rowFor(many[1].id), nullptr) << "scrolled away";
    ASSERT_NE(list->rowFor(many[2500].id), nullptr);
    EXPECT_FALSE(list->rowFor(many[2500].id)->findChild<QWidget*>("rawSection")->isVisibleTo(window.get()))
        << "a recycled row shows its own entry's state";
    EXPECT_LT(window->findChildren<HistoryRowView*>().size(), 12);

    list->scrollToIndex(0);
    HistoryRowView* back = list->rowFor(many[1].id);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->findChild<QWidget*>("rawSection")->isVisibleTo(window.get()));

    window->setSearchText("number 4999");
    ASSERT_EQ(list->entries().size(), 1u);
    EXPECT_EQ(list->visibleRows().value(0)->entry().id, many[4999].id);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    EXPECT_EQ(list->visibleRows().size(), 1);
}

// Each label whole, inside its card, on one line at the default and the
// minimum width, with the long copy confirmation showing: where it does not
// fit, it is elided and its tooltip holds it whole; where it does, it shows whole.
TEST_F(WindowTest, ActionLabelsFitAtTheDefaultAndTheMinimumWidth) {
    const auto e = entry("We deploy on Kubernetes.", "um we deploy on cooper netties");
    setEntries({e});
    open();
    window->rowStates().showCopied(e.id);
    window->rowStates().showAdded(e.id);
    for (const QSize size : {HistoryWindowView::defaultSize, HistoryWindowView::minimumWindowSize}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        QCoreApplication::processEvents();
        HistoryRowView* row = window->list()->rowFor(e.id);
        ASSERT_NE(row, nullptr);
        const QRect inside = row->rect().marginsRemoved(QMargins(14, 14, 14, 14));
        auto* copy = row->findChild<QToolButton*>("copyButton");
        for (const char* name : {"copyButton", "addButton", "rawToggle", "deleteButton"}) {
            auto* button = row->findChild<QToolButton*>(name);
            EXPECT_GE(button->width(), button->sizeHint().width()) << name << ": not elided";
            EXPECT_TRUE(inside.contains(button->geometry())) << name;
            EXPECT_EQ(button->geometry().center().y(), copy->geometry().center().y()) << name << ": on one line";
        }
        EXPECT_EQ(row->findChild<QToolButton*>("addButton")->text(), "Added");
        EXPECT_EQ(row->findChild<QToolButton*>("rawToggle")->text(), "Show raw");
        const QString whole = QStringLiteral("Copied — press Ctrl+V in the target app");
        if (copy->text() == whole) {
            EXPECT_TRUE(copy->toolTip().isEmpty());
        } else {
            EXPECT_TRUE(copy->text().endsWith(u'…')) << copy->text().toStdString();
            EXPECT_TRUE(whole.startsWith(copy->text().chopped(1)));
            EXPECT_EQ(copy->toolTip(), whole);
        }
    }
    window->resize(1000, 480);
    QCoreApplication::processEvents();
    auto* copy = window->list()->rowFor(e.id)->findChild<QToolButton*>("copyButton");
    EXPECT_EQ(copy->text(), "Copied — press Ctrl+V in the target app") << "whole where it fits";
    EXPECT_TRUE(copy->toolTip().isEmpty());
}

// At the window's default 560 px, a real click on Copy shows the
// confirmation without moving "Show raw" to another line or growing the
// row, so the user's next click, on "Show raw", lands on it; the
// confirmation's end brings "Copy" back in the same row height.
TEST_F(WindowTest, TheCopyConfirmationLeavesShowRawOnItsLine) {
    const auto e = entry("We deploy on Kubernetes.", "um we deploy on cooper netties");
    setEntries({e});
    open();
    window->resize(HistoryWindowView::defaultSize);
    QCoreApplication::processEvents();
    HistoryRowView* row = window->list()->rowFor(e.id);
    ASSERT_NE(row, nullptr);
    auto* copy = row->findChild<QToolButton*>("copyButton");
    auto* raw = row->findChild<QToolButton*>("rawToggle");
    const int height = row->height();
    const int rawLine = raw->mapTo(row, raw->rect().center()).y();
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(window->rowStates().state(e.id).copied);
    EXPECT_EQ(QApplication::clipboard()->text(), "We deploy on Kubernetes.");
    EXPECT_EQ(row->height(), height);
    EXPECT_EQ(raw->mapTo(row, raw->rect().center()).y(), rawLine);
    EXPECT_EQ(raw->text(), "Show raw");
    EXPECT_GE(raw->width(), raw->sizeHint().width());
    QTest::mouseClick(raw, Qt::LeftButton, {}, raw->rect().center());
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->rowStates().state(e.id).showRaw);
    EXPECT_TRUE(row->findChild<QWidget*>("rawSection")->isVisibleTo(window.get()));
    EXPECT_EQ(raw->text(), "Hide raw");
    time.advanceSeconds(1.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(copy->text(), "Copy");
    EXPECT_TRUE(copy->toolTip().isEmpty());
}

// A row at the bottom of the screen opens the popover above its button.
TEST_F(WindowTest, ThePopoverStaysOnTheScreen) {
    const auto e = entry("We deploy on Kubernetes.", "um we deploy on cooper netties");
    setEntries({e});
    open();
    const QRect screen = window->screen()->availableGeometry();
    window->resize(HistoryWindowView::minimumWindowSize);
    auto* add = window->list()->rowFor(e.id)->findChild<QToolButton*>("addButton");
    // The button's bottom edge 10 px above the screen's.
    window->move(screen.left(), screen.bottom() - 10 - add->mapTo(window.get(), QPoint(0, add->height())).y());
    QCoreApplication::processEvents();
    add->click();
    ASSERT_NE(window->popover(), nullptr);
    const QRect popover = window->popover()->geometry();
    EXPECT_TRUE(screen.contains(popover)) << popover.y() << "+" << popover.height();
    EXPECT_LE(popover.bottom(), add->mapToGlobal(QPoint()).y()) << "above the button";

    struct Case {
        QRect anchor;
        QPoint expected;
    } cases[] = {
        {{100, 100, 80, 20}, {100, 120}},  // room below
        {{100, 560, 80, 20}, {100, 360}},  // above
        {{780, 100, 80, 20}, {500, 120}},  // kept inside sideways
        {{100, 2270, 80, 20}, {100, 400}},  // an anchor below the screen
        {{100, -500, 80, 20}, {100, 0}},  // and above it
    };
    for (const Case& c : cases)
        EXPECT_EQ(popoverPosition(c.anchor, {300, 200}, {0, 0, 800, 600}), c.expected) << c.anchor.y();
    EXPECT_EQ(popoverPosition({100, 90, 80, 20}, {300, 200}, {0, 0, 800, 250}), QPoint(100, 50))
        << "no room either side: as low as the screen allows";
}

// A long entry expanded, its buttons below the view: "Add to Dictionary…"
// from the context menu over its start opens the popover by the button,
// inside the screen.
TEST_F(WindowTest, ThePopoverOfALongExpandedEntryOpensOnTheScreen) {
    QString text;
    while (text.size() < 4609) text += QStringLiteral("We deploy on Kubernetes every Tuesday. ");
    const auto e = entry(text, "um " + text);
    setEntries({e});
    open();
    const QRect screen = window->screen()->availableGeometry();
    window->move(screen.topLeft());
    window->rowStates().toggleRaw(e.id);
    QCoreApplication::processEvents();
    HistoryRowView* row = window->list()->rowFor(e.id);
    ASSERT_NE(row, nullptr);
    QWidget* viewport = window->list()->viewport();
    auto* add = row->findChild<QToolButton*>("addButton");
    ASSERT_GT(add->mapTo(viewport, QPoint()).y(), viewport->height()) << "the buttons start out of view";

    const QPoint at(row->width() / 2, 30);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    QApplication::sendEvent(row, &request);
    auto* menu = row->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* action = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("Add to Dictionary…")) action = a;
    ASSERT_NE(action, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());

    ASSERT_NE(window->popover(), nullptr);
    const QRect popover = window->popover()->geometry();
    EXPECT_TRUE(screen.contains(popover)) << popover.y() << "+" << popover.height();
    const QRect button(add->mapTo(viewport, QPoint()), add->size());
    EXPECT_TRUE(viewport->rect().contains(button)) << "scrolled to the button: " << button.y();
    EXPECT_TRUE(window->popover()->findChild<QLineEdit*>("termField")->hasFocus());
}

// An id listed twice in the file: drawn once, as its first entry, with no
// blank row where the second would go.
TEST_F(WindowTest, ADuplicateIdIsDrawnOnceWithoutAGap) {
    auto first = entry("First of the two.");
    auto twin = entry("Second with the same id.");
    twin.id = first.id;
    auto last = entry("Last one.");
    setEntries({first, twin, last});
    open();
    QCoreApplication::processEvents();
    ASSERT_EQ(window->list()->entries().size(), 2u);
    EXPECT_EQ(window->list()->entries()[0].cleaned, "First of the two.");
    const QList<HistoryRowView*> rows = window->list()->visibleRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1]->y(), rows[0]->geometry().bottom() + 1 + HistoryListView::spacing);
    EXPECT_EQ(rows[1], window->list()->rowFor(last.id));
}

// Deep in 5,000 entries, scrolled as a user drags the bar: the rows drawn
// are consecutive entries covering the view, a further scroll moves each
// by exactly that much, and Copy pressed with the mouse where a row shows
// it copies that row's entry.
TEST_F(WindowTest, RowsPressedDeepInALongHistoryAnswerForTheEntryDrawnThere) {
    std::vector<TranscriptEntry> entries;
    for (int i = 0; i < 5000; ++i) {
        auto e = entry(QStringLiteral("Entry %1 of the day.").arg(i, 4, 10, QLatin1Char('0')));
        e.date = ui::testing::kTestDate - i;
        entries.push_back(e);
    }
    setEntries(entries);
    open();
    QCoreApplication::processEvents();
    HistoryListView* list = window->list();
    QWidget* viewport = list->viewport();
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->maximum() * 4 / 5);
    QCoreApplication::processEvents();

    const auto indexOf = [&](const HistoryRowView* row) {
        for (std::size_t i = 0; i < list->entries().size(); ++i)
            if (list->rowFor(list->entries()[i].id) == row) return int(i);
        return -1;
    };
    QList<HistoryRowView*> rows = list->visibleRows();
    ASSERT_GE(rows.size(), 2);
    EXPECT_LE(rows.first()->y(), 0) << "no blank space at the top";
    EXPECT_GE(rows.last()->geometry().bottom(), viewport->height() - 1) << "nor at the bottom";
    const int first = indexOf(rows.first());
    EXPECT_GT(first, 3000) << "deep in the list";
    for (int k = 1; k < rows.size(); ++k) {
        EXPECT_EQ(indexOf(rows[k]), first + k);
        EXPECT_EQ(rows[k]->y(), rows[k - 1]->geometry().bottom() + 1 + HistoryListView::spacing);
    }

    // A further drag moves the rows by exactly as much.
    HistoryRowView* second = rows[1];
    const QUuid secondId = list->entries()[std::size_t(first + 1)].id;
    const int secondY = second->y();
    const int by = second->height() / 2;
    bar->setValue(bar->value() + by);
    QCoreApplication::processEvents();
    ASSERT_NE(list->rowFor(secondId), nullptr);
    EXPECT_EQ(list->rowFor(secondId)->y(), secondY - by);

    // Copy pressed where it is drawn, found as the pointer finds it.
    int pressed = 0;
    for (HistoryRowView* row : list->visibleRows()) {
        auto* copy = row->findChild<QToolButton*>("copyButton");
        const QRect drawn(copy->mapTo(viewport, QPoint()), copy->size());
        if (!viewport->rect().contains(drawn)) continue;
        QWidget* hit = viewport->childAt(drawn.center());
        ASSERT_EQ(hit, copy);
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(viewport, drawn.center()));
        const int index = indexOf(row);
        EXPECT_EQ(QApplication::clipboard()->text(), list->entries()[std::size_t(index)].cleaned);
        EXPECT_EQ(QApplication::clipboard()->text(),
                  QStringLiteral("Entry %1 of the day.").arg(index, 4, 10, QLatin1Char('0')));
        ++pressed;
        window->rowStates().clear();
        QCoreApplication::processEvents();
    }
    EXPECT_GT(pressed, 0);
}

// A megabyte app name: the row shows its elided start on one line, and
// the rows after it are laid out as usual.
TEST_F(WindowTest, AHugeAppNameShowsItsStartOnOneLine) {
    const QString name = QStringLiteral("Editor ") + QString(1'000'000, QLatin1Char('x'));
    auto huge = entry("Short note.", "", name, "org.example.Editor");
    auto next = entry("Next note.", "", "Editor", "org.example.Editor");
    setEntries({huge, next});
    open();
    QCoreApplication::processEvents();
    HistoryRowView* row = window->list()->rowFor(huge.id);
    ASSERT_NE(row, nullptr);
    auto* app = row->findChild<design::StyledLabel*>("appLabel");
    ASSERT_NE(app, nullptr);
    const QStringList lines = app->displayedLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Editor x"));
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026)));
    EXPECT_LE(app->width(), row->width());
    HistoryRowView* after = window->list()->rowFor(next.id);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->y(), row->geometry().bottom() + 1 + HistoryListView::spacing);
}

TEST_F(WindowTest, ClosedAndOpenedAgainItStartsWithNoSearchAndCollapsedRows) {
    const auto e = entry("We deploy on Kubernetes.", "um we deploy on cooper netties");
    setEntries({e, entry("Other.")});
    open();
    window->setSearchText("deploy");
    window->rowStates().toggleRaw(e.id);
    window->close();
    window->show();
    EXPECT_EQ(window->searchText(), "");
    EXPECT_EQ(window->list()->entries().size(), 2u);
    EXPECT_FALSE(window->rowStates().state(e.id).showRaw);
    EXPECT_FALSE(shown(window->list()->rowFor(e.id)->findChild<QWidget*>("rawSection")));
}

// Two 10 MB transcripts: the rows lay out only their start, and the search
// still reads them whole.
TEST_F(WindowTest, HugeTranscriptsOpenAndAreSearchedWhole) {
    const QString huge = QString(10 << 20, u'a') + QStringLiteral(" needle");
    const auto first = entry(huge, huge);
    setEntries({first, entry("Short."), entry(huge)});
    open();
    for (HistoryRowView* row : window->list()->visibleRows()) {
        const QTextDocument* text = row->findChild<QTextEdit*>("entryText")->document();
        EXPECT_LE(text->characterCount(), 8192 + 1);
        EXPECT_FALSE(text->toPlainText().isEmpty());
    }
    window->setSearchText("NEEDLE");
    ASSERT_EQ(window->list()->entries().size(), 2u);
    EXPECT_EQ(window->list()->entries()[0].id, first.id);
}

TEST_F(WindowTest, SymbolsAreDrawnFromTheFirstRender) {
    settings.setHistoryEnabled(false);
    setEntries({entry("One.")});
    open();
    const bool dark = design::isDark(window->palette());
    for (const char* name : {"searchSymbol", "historyOffSymbol"}) {
        auto* symbol = child<QLabel>(name);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_TRUE(
            ui::testing::sameColour(ui::testing::symbolColour(*symbol), design::Palette::inkSecondary.value(dark)))
            << name;
    }
}

// "Enable in Settings…" is filled with the accent itself, not the lighter
// colour a style's bevel makes of it, in both themes and after a switch.
TEST_F(WindowTest, TheEnableButtonShowsTheAccent) {
    using namespace ui::testing;
    using design::TintedButton;
    settings.setHistoryEnabled(false);
    open();
    auto* enable = child<TintedButton>("enableInSettingsButton");
    ASSERT_NE(enable, nullptr);
    ThemeSwitch desktop{*window};
    for (Theme theme : {Theme::light, Theme::dark, Theme::light}) {
        desktop.to(theme);
        SCOPED_TRACE(themeName(theme));
        expectTinted(*enable, design::Palette::accent, TintedButton::whiteLabel, theme);
        enable->setEnabled(false);
        expectTinted(*enable, TintedButton::disabledFill, TintedButton::disabledLabel, theme);
        enable->setEnabled(true);
    }
}

// The tinted symbols and texts follow the desktop's theme both ways.
TEST_F(WindowTest, TintsFollowAThemeSwitch) {
    using namespace ui::testing;
    namespace Palette = design::Palette;
    auto e = entry("We deploy on Kubernetes.", "um we deploy on cooper netties");
    setEntries({e});
    open();
    window->setSearchText("deploy");
    HistoryRowView* row = window->list()->rowFor(e.id);
    ASSERT_NE(row, nullptr);
    window->rowStates().toggleRaw(e.id);
    ui::testing::ThemeSwitch desktop{*window};
    for (Theme theme : {Theme::light, Theme::dark, Theme::light}) {
        desktop.to(theme);
        SCOPED_TRACE(ui::testing::themeName(theme));
        for (const char* name : {"copyButton", "addButton", "rawToggle"})
            EXPECT_TRUE(
                sameColour(symbolColour(*row->findChild<QToolButton*>(name)), token(Palette::inkSecondary, theme)))
                << name;
        auto* remove = row->findChild<QToolButton*>("deleteButton");
        EXPECT_TRUE(sameColour(symbolColour(*remove), token(Palette::danger, theme)));
        EXPECT_EQ(remove->palette().color(QPalette::ButtonText), token(Palette::danger, theme));
        auto* clearAll = child<QToolButton>("clearAllButton");
        EXPECT_TRUE(sameColour(symbolColour(*clearAll), token(Palette::danger, theme)));
        EXPECT_EQ(clearAll->palette().color(QPalette::ButtonText), token(Palette::danger, theme));
        EXPECT_TRUE(
            sameColour(symbolColour(*child<QToolButton>("clearSearchButton")), token(Palette::inkSecondary, theme)));
        EXPECT_TRUE(sameColour(symbolColour(*child<QLabel>("searchSymbol")), token(Palette::inkSecondary, theme)));
        EXPECT_EQ(child<QLineEdit>("searchField")->palette().color(QPalette::Text), token(Palette::ink, theme));
        // The field paints no box of its own inside the search box: past its
        // text it shows the box's fill, as over the box's margin.
        auto* search = child<QLineEdit>("searchField");
        QWidget* box = search->parentWidget();
        const QImage shot = window->grab().toImage();
        const QColor fill = shot.pixelColor(box->mapTo(window.get(), QPoint(box->width() / 2, 2)));
        const QColor inField = shot.pixelColor(search->mapTo(window.get(), QPoint(search->width() - 4, 3)));
        EXPECT_TRUE(sameColour(inField, fill)) << "inside the search field";
        EXPECT_EQ(row->findChild<QWidget*>("entryText")->palette().color(QPalette::Text), token(Palette::ink, theme));
        EXPECT_EQ(row->findChild<QWidget*>("rawText")->palette().color(QPalette::Text),
                  token(Palette::inkSecondary, theme));
    }
}

TEST_F(WindowTest, Renderings) {
    settings.setHistoryEnabled(true);
    open();
    expectWindowMatches("history/empty-on");
    settings.setHistoryEnabled(false);
    expectWindowMatches("history/empty-off");

    auto notInserted = entry("Send the quarterly numbers to Dana before Friday, and copy the finance team.", "", "Mail",
                             "org.gnome.Evolution", false);
    notInserted.date = ui::testing::kTestDate - 3600;
    auto expanded = entry("We deploy on Kubernetes every Tuesday.", "um we deploy on cooper netties every uh tuesday",
                          "", "org.kde.konsole");
    auto cut = entry(
        "Notes from the review: the dashboard loads in two seconds, the export keeps the column order, the "
        "search finds accented names, and the settings survive a restart; next we look at printing, "
        "the dark theme's contrast and the keyboard shortcuts of the editor.",
        "", "Notes", "org.gnome.Notes");
    auto link =
        entry("See https://example.org/releases/2025/velto-dictation-build-artifacts/linux-x86_64/checksums.txt", "",
              "Firefox", "org.mozilla.firefox");
    setEntries({expanded, cut, link, notInserted, entry("Short note.", "", "", "")});
    // Three lines and an ellipsis; the link wraps inside the card.
    window->rowStates().toggleRaw(link.id);
    expectWindowMatches("history/rows-off");
    const QSize narrow(HistoryWindowView::minimumWindowSize.width(), HistoryWindowView::defaultSize.height());
    expectWindowMatches("history/rows-off-narrow", narrow);
    window->rowStates().toggleRaw(link.id);
    settings.setHistoryEnabled(true);
    window->rowStates().toggleRaw(expanded.id);
    window->list()->rowFor(expanded.id)->copy("x");
    expectWindowMatches("history/rows-expanded-copied");
    expectWindowMatches("history/rows-expanded-copied-narrow", narrow);
    window->setSearchText("zebra crossing");
    expectWindowMatches("history/no-match");

    window->setSearchText({});
    child<QToolButton>("clearAllButton")->click();
    ui::testing::expectMatchesReference(*window->clearAllDialog(), "history/clear-all-dialog");
    window->clearAllDialog()->reject();

    window->list()->rowFor(expanded.id)->findChild<QToolButton*>("addButton")->click();
    QTest::keyClicks(window->popover()->findChild<QLineEdit*>("termField"), "Kubernetes");
    time.advanceSeconds(0.3);
    ui::testing::expectMatchesReference(*window->popover(), "history/popover-suggested");
}
