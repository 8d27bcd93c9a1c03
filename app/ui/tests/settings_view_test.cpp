#include "fakes.h"
#include "settings/general_pane.h"
#include "settings/settings_view.h"
#include "shell/velto_app.h"
#include "velto/design/components.h"
#include "velto/design/styled_label.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QLayout>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>

#include <unicode/locid.h>
#include <unicode/timezone.h>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;
using Pane = SettingsView::Pane;
using design::StyledLabel;
using design::ToggleRow;

namespace {

// Update checks the test controls: a date, and whether a check may start.
class ScriptedFramework final : public update::UpdateFramework {
public:
    std::optional<QDateTime> date;
    bool allowed = false;
    bool feed = true;
    int checks = 0;
    bool hasFeed() const override { return feed; }
    void setDelegate(update::UpdateDelegate*) override {}
    void start() override {}
    std::optional<QDateTime> lastCheckDate() const override { return date; }
    void probe() override {}
    bool canCheck() const override { return allowed; }
    void check() override { ++checks; }
};

struct SettingsTest : UiTest {
    Harness h;
    std::unique_ptr<AppModel> model;
    ScriptedFramework* framework = nullptr;
    std::unique_ptr<Updater> updater;
    FakeModelsSource models{h.log};
    std::unique_ptr<SettingsView> view;
    QString version = QStringLiteral("1.4.0");

    void SetUp() override {
        UiTest::SetUp();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        QCoreApplication::setApplicationVersion(version);
        model = std::make_unique<AppModel>(h.services());
        h.log.clear();
    }
    void TearDown() override {
        view.reset();
        QCoreApplication::setApplicationVersion({});
    }
    SettingsView& open(Pane pane = Pane::general) {
        if (!updater) {
            auto f = std::make_unique<ScriptedFramework>();
            framework = f.get();
            framework->date = QDateTime(QDate(2026, 3, 7), QTime(15, 4), Qt::UTC);
            updater = std::make_unique<Updater>(std::move(f), h.scheduler);
        }
        view = std::make_unique<SettingsView>(model->settingsStore(), model->historyStore(), *updater, models,
                                              h.scheduler);
        view->select(pane);
        view->show();
        // The scroll bars show or hide on the next event pass.
        QCoreApplication::processEvents();
        h.log.clear();  // the launch's queued onboarding entry
        return *view;
    }
    SettingsStore& settings() { return model->settingsStore(); }
    int writes() const { return h.defaults.writes; }

    template <class W>
    W& child(const char* name) {
        W* w = view->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
    QListWidget& sidebar() { return child<QListWidget>("sidebar"); }
    // The header of the section the pane switch put around the shown pane.
    design::PaneSection* shownSection() {
        for (auto* s : view->findChildren<design::PaneSection*>())
            if (s->isVisibleTo(view.get())) return s;
        return nullptr;
    }
    // Opens the pop-up and clicks the entry, as a user does.
    void choose(const char* picker, const QString& text) {
        auto& box = child<QComboBox>(picker);
        const int index = box.findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box.showPopup();
        QAbstractItemView* list = box.view();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(index, 0)).center());
        box.hidePopup();
    }
    void clickSwitch(const char* row) { child<ToggleRow>(row).switchButton()->click(); }
    QMessageBox* dialog() { return view->findChild<QMessageBox*>("clearHistoryDialog"); }
    void addEntry(double ageDays) {
        TranscriptEntry e;
        e.id = QUuid::createUuid();
        e.date = referenceSeconds(QDateTime::fromMSecsSinceEpoch(engine::toMSecsSinceEpoch(h.scheduler.wallNow()))) -
                 ageDays * 86400;
        e.raw = e.cleaned = QStringLiteral("entry %1").arg(ageDays);
        model->historyStore().append(e, HistoryRetention::unlimited);
    }
};

}  // namespace

// The frame

// Tabbed to, the sidebar shows the focus mark around it (the arrows then
// change the pane); a mouse click marks nothing.
TEST_F(SettingsTest, TheSidebarShowsTheKeyboardFocus) {
    SettingsView& v = open(Pane::general);
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    QListWidget& list = sidebar();
    const auto ringPixel = [&] {
        const QImage shot = v.grab().toImage();
        // Just left of the list, at the middle of its first row.
        const QPoint at = list.mapTo(&v, QPoint(-2, list.visualItemRect(list.item(0)).center().y()));
        return shot.pixelColor(at * shot.devicePixelRatio());
    };
    const QColor accent = design::Palette::accent.resolve(&v);
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2 &&
               std::abs(a.blue() - b.blue()) <= 2;
    };
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(1)).center());
    ASSERT_TRUE(list.hasFocus());
    EXPECT_FALSE(near(ringPixel(), accent)) << "a click marks nothing";
    QTest::keyClick(&v, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(list.hasFocus());
    QCoreApplication::processEvents();
    EXPECT_TRUE(near(ringPixel(), accent)) << "the sidebar has the keyboard: " << ringPixel().name().toStdString();
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(v.selection(), Pane::hotkey);
}

// Tab walks from the sidebar through every pane's controls and back: no
// stop is the pane's scroll area (which has no mark to show), and each
// control it reaches is scrolled into view, so the taller panes' ends are
// reached by keyboard too.
TEST_F(SettingsTest, TabWalksEveryPaneWithoutStoppingOnItsScrollArea) {
    settings().setLanguage("de");  // General's two-line hint makes it taller than the window
    SettingsView& v = open();
    v.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v));
    auto& detail = child<QScrollArea>("detail");
    for (Pane pane : SettingsView::panes) {
        SCOPED_TRACE(SettingsView::title(pane).toStdString());
        v.select(pane);
        QCoreApplication::processEvents();
        QListWidget& list = sidebar();
        list.setFocus(Qt::TabFocusReason);
        int inPane = 0;
        bool scrolled = false;
        for (int step = 0; step < 100; ++step) {
            QWidget* from = QApplication::focusWidget();
            ASSERT_NE(from, nullptr);
            QTest::keyClick(from, Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            if (now == &list) break;
            ASSERT_NE(now, from) << "Tab is held by " << from->metaObject()->className();
            EXPECT_NE(now, &detail);
            EXPECT_NE(now, detail.viewport());
            if (!detail.isAncestorOf(now)) continue;
            ++inPane;
            scrolled = scrolled || detail.verticalScrollBar()->value() > 0;
            const QRect shown(now->mapTo(detail.viewport(), QPoint()), now->size());
            EXPECT_TRUE(detail.viewport()->rect().intersects(shown))
                << now->metaObject()->className() << " " << now->objectName().toStdString() << " is out of view";
        }
        EXPECT_EQ(QApplication::focusWidget(), &list) << "Tab came back to the sidebar";
        if (pane == Pane::tone) {
            EXPECT_GT(inPane, 0);
            EXPECT_TRUE(scrolled) << "the pane's lower controls were tabbed into view";
        }
    }
}

TEST_F(SettingsTest, WindowFrameSidebarAndFooter) {
    SettingsView& v = open();
    EXPECT_EQ(v.windowTitle(), "Velto Settings");
    EXPECT_EQ(v.size(), QSize(820, 560));
    EXPECT_EQ(v.minimumSize(), v.maximumSize());
    EXPECT_EQ(v.selection(), Pane::general);
    ASSERT_EQ(sidebar().count(), 9);
    const char* titles[] = {"General", "Models", "Hotkey", "Dictionary", "Snippets", "Modes", "History", "Updates"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(SettingsView::title(SettingsView::panes[i]), titles[i]);

    // The footer row takes no selection, by click or otherwise.
    QListWidgetItem* footer = sidebar().item(8);
    EXPECT_FALSE(footer->flags() & Qt::ItemIsSelectable);
    v.select(Pane::hotkey);
    QTest::mouseClick(sidebar().viewport(), Qt::LeftButton, {}, sidebar().visualItemRect(footer).center());
    EXPECT_EQ(v.selection(), Pane::hotkey);
    QTest::mouseClick(sidebar().viewport(), Qt::LeftButton, {}, sidebar().visualItemRect(sidebar().item(6)).center());
    EXPECT_EQ(v.selection(), Pane::history);

    const auto version = child<QWidget>("versionFooter").findChild<StyledLabel*>();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "v1.4.0");
}

TEST_F(SettingsTest, FooterShowsADashWithoutAVersion) {
    QCoreApplication::setApplicationVersion({});
    open();
    EXPECT_EQ(child<QWidget>("versionFooter").findChild<StyledLabel*>()->text(), "v—");
}

TEST_F(SettingsTest, TheMarkIsWhiteOnlyWhileGeneralIsSelected) {
    SettingsView& v = open();
    EXPECT_EQ(v.generalMarkTint(), QColor(Qt::white));
    v.select(Pane::models);
    EXPECT_EQ(v.generalMarkTint(), design::Palette::inkSecondary.resolve(&v));
    v.select(Pane::general);
    EXPECT_EQ(v.generalMarkTint(), QColor(Qt::white));
}

TEST_F(SettingsTest, ARequestedPaneIsAppliedWhenTheWindowComesOnScreen) {
    SettingsView::requestPane(Pane::history);
    SettingsView& v = open();  // shown after General was selected
    EXPECT_EQ(v.selection(), Pane::history);
    EXPECT_EQ(SettingsView::requestedPane(), std::nullopt);

    // While on screen a request is applied at once and used up, so a later
    // opening does not jump; the selection survives a close.
    SettingsView::requestPane(Pane::updates);
    EXPECT_EQ(v.selection(), Pane::updates);
    EXPECT_EQ(SettingsView::requestedPane(), std::nullopt);
    v.select(Pane::general);
    v.hide();
    EXPECT_EQ(v.selection(), Pane::general);
    v.show();
    EXPECT_EQ(v.selection(), Pane::general);

    // On screen behind another window: applied all the same.
    QWidget front;
    front.resize(400, 300);
    front.show();
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));
    ASSERT_FALSE(v.isActiveWindow());
    SettingsView::requestPane(Pane::dictionary);
    EXPECT_EQ(v.selection(), Pane::dictionary);
    EXPECT_EQ(SettingsView::requestedPane(), std::nullopt);
}

TEST_F(SettingsTest, ThePaneSwitchSuppliesTheSectionHeaders) {
    struct Case {
        Pane pane;
        const char* title;
        const char* description;  // null: none
    } cases[] = {
        {Pane::hotkey, "Hotkey", nullptr},
        {Pane::dictionary, "Custom dictionary",
         "Words Velto should always spell this way. Names, products, jargon. Stored on this computer."},
        {Pane::history, "History",
         "History is stored only on this computer, in a plain file you control. Nothing is uploaded. Turning history "
         "off keeps existing entries; Clear History deletes them."},
        {Pane::updates, "Updates", nullptr},
    };
    SettingsView& v = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        v.select(c.pane);
        design::PaneSection* section = shownSection();
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->titleLabel()->text(), c.title);
        if (!c.description) {
            EXPECT_EQ(section->descriptionLabel(), nullptr);
            continue;
        }
        ASSERT_NE(section->descriptionLabel(), nullptr);
        EXPECT_EQ(section->descriptionLabel()->text(), c.description);
    }
    v.select(Pane::general);
    QStringList titles;
    for (auto* s : v.findChildren<design::PaneSection*>())
        if (s->isVisibleTo(&v)) titles << s->titleLabel()->text();
    EXPECT_EQ(titles, (QStringList{"Cleanup", "Text", "Behaviour"}));
}

// General

TEST_F(SettingsTest, TidyTranscriptIsTheInverseOfRawMode) {
    settings().setRawMode(true);
    open();
    auto& tidy = child<ToggleRow>("tidyTranscriptRow");
    EXPECT_FALSE(tidy.isOn());
    int before = writes();
    clickSwitch("tidyTranscriptRow");
    EXPECT_FALSE(settings().rawMode());
    EXPECT_EQ(writes(), before + 1);
    before = writes();
    clickSwitch("tidyTranscriptRow");
    EXPECT_TRUE(settings().rawMode());
    EXPECT_EQ(writes(), before + 1);
    EXPECT_FALSE(tidy.isOn());
}

TEST_F(SettingsTest, VoiceCommandsFollowTheLanguage) {
    struct Case {
        const char* code;
        bool enabled;
        const char* hint;
    } cases[] = {
        {"en", true, "Turn off to dictate these words literally."},
        {"en-GB", true, "Turn off to dictate these words literally."},
        {"en_US", true, "Turn off to dictate these words literally."},
        {"de", false, "English dictation only — the command words collide with ordinary words in German."},
        {"xx", false, "English dictation only — the command words collide with ordinary words in xx."},
    };
    open();
    auto& row = child<ToggleRow>("voiceCommandsRow");
    for (bool stored : {true, false}) {
        settings().setVoiceCommands(stored);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.code);
            settings().setLanguage(c.code);
            EXPECT_EQ(row.isRowDisabled(), !c.enabled);
            EXPECT_EQ(row.switchButton()->isEnabled(), c.enabled);
            EXPECT_EQ(row.hint()->text(), c.hint);
            EXPECT_EQ(settings().voiceCommands(), stored);
            EXPECT_EQ(row.isOn(), stored);
        }
    }

    // A megabyte of language code: the hint names it elided to one line,
    // the stored code stays whole.
    const QString code = QString(1 << 20, QLatin1Char('q'));
    settings().setLanguage(code);
    const QString hint = row.hint()->text();
    const QString lead = "English dictation only — the command words collide with ordinary words in ";
    EXPECT_TRUE(hint.startsWith(lead + "qqq"));
    EXPECT_TRUE(hint.endsWith(QStringLiteral("\u2026.")));
    EXPECT_LE(QFontMetrics(design::Typography::caption().font).horizontalAdvance(hint.mid(lead.size())),
              design::Hint::maximumWidth + 10);
    EXPECT_EQ(settings().language(), code);
    // A code outside the list selects no entry.
    EXPECT_EQ(child<QComboBox>("languagePicker").currentIndex(), -1);
    choose("languagePicker", "German");
    EXPECT_EQ(settings().language(), "de");
    EXPECT_EQ(child<QComboBox>("languagePicker").currentText(), "German");
    EXPECT_TRUE(row.isRowDisabled());
}

TEST_F(SettingsTest, InsertModeAndTheRowsWithoutHints) {
    open();
    auto& insert = child<QComboBox>("insertModePicker");
    EXPECT_EQ(insert.currentText(), "Paste automatically");
    EXPECT_EQ(insert.itemText(1), "Copy only (press Ctrl+V yourself)");
    choose("insertModePicker", "Copy only (press Ctrl+V yourself)");
    EXPECT_EQ(settings().insertMode(), InsertMode::copyOnly);
    EXPECT_EQ(child<ToggleRow>("memoryRow").hint(), nullptr);
    EXPECT_EQ(child<ToggleRow>("soundRow").hint(), nullptr);
}

// Every control writes once per user action, and a store change from
// elsewhere writes nothing more than its own save.
TEST_F(SettingsTest, OneSavePerUserActionNoneFromAStoreNotice) {
    open();
    struct Action {
        const char* what;
        Pane pane;
        std::function<void()> run;
    } actions[] = {
        {"tidy", Pane::general, [&] { clickSwitch("tidyTranscriptRow"); }},
        {"corrections", Pane::general, [&] { clickSwitch("selfCorrectionsRow"); }},
        {"commands", Pane::general, [&] { clickSwitch("voiceCommandsRow"); }},
        {"insert", Pane::general, [&] { choose("insertModePicker", "Copy only (press Ctrl+V yourself)"); }},
        {"language", Pane::general, [&] { choose("languagePicker", "French"); }},
        {"memory", Pane::general, [&] { clickSwitch("memoryRow"); }},
        {"sound", Pane::general, [&] { clickSwitch("soundRow"); }},
        {"hotkey", Pane::hotkey, [&] { choose("hotkeyPicker", "Left Alt"); }},
        {"toggle", Pane::hotkey, [&] { child<QPushButton>("toggleButton").click(); }},
        {"hold", Pane::hotkey, [&] { child<QPushButton>("holdButton").click(); }},
        {"keep", Pane::history, [&] { clickSwitch("keepHistoryRow"); }},
        {"retention", Pane::history, [&] { choose("retentionPicker", "90 days"); }},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.what);
        view->select(a.pane);
        const int before = writes();
        a.run();
        EXPECT_EQ(writes(), before + 1);
    }
    const SettingsValues shown = settings().values();
    const int before = writes();
    settings().setLanguage("sv");
    settings().setHotkeyToggle(true);
    settings().setHistoryEnabled(false);
    settings().setHistoryRetention(HistoryRetention::days7);
    EXPECT_EQ(writes(), before + 4);
    EXPECT_NE(settings().values(), shown);
    EXPECT_EQ(child<QComboBox>("languagePicker").currentText(), "Swedish");
    EXPECT_TRUE(child<QPushButton>("toggleButton").isChecked());
    EXPECT_EQ(child<QComboBox>("retentionPicker").currentText(), "7 days");
}

// Hotkey

TEST_F(SettingsTest, HotkeyPickerGroupsAndRegistration) {
    open(Pane::hotkey);
    auto& picker = child<QComboBox>("hotkeyPicker");
    EXPECT_EQ(picker.currentText(), "Right Super");
    EXPECT_TRUE(child<QPushButton>("holdButton").isChecked());
    EXPECT_FALSE(child<QPushButton>("toggleButton").isChecked());

    // Two disabled titles, each over the keys of its kind in case order.
    ASSERT_EQ(picker.count(), 10);
    auto* items = qobject_cast<QStandardItemModel*>(picker.model());
    QStringList modifiers, shortcuts;
    QStringList* group = nullptr;
    for (int i = 0; i < picker.count(); ++i) {
        const bool title = !(items->item(i)->flags() & Qt::ItemIsEnabled);
        if (title) {
            group = i == 0 ? &modifiers : &shortcuts;
            EXPECT_EQ(picker.itemText(i),
                      i == 0 ? "Modifier keys (needs Input Monitoring)" : "Shortcuts (no permission needed)");
            continue;
        }
        ASSERT_NE(group, nullptr);
        *group << picker.itemText(i);
    }
    QStringList expectModifiers, expectShortcuts;
    for (engine::HotkeyKey key : engine::allHotkeyKeys)
        (engine::isModifierOnly(key) ? expectModifiers : expectShortcuts) << QString::fromUtf8(engine::label(key));
    EXPECT_EQ(modifiers, expectModifiers);
    EXPECT_EQ(shortcuts, expectShortcuts);
    EXPECT_EQ(modifiers.size(), 5);

    const int before = writes();
    choose("hotkeyPicker", "Ctrl Alt D");
    EXPECT_EQ(settings().hotkeyKey(), engine::HotkeyKey::controlOptionD);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(h.log, (Log{"updateHotkey controlOptionD"}));
    EXPECT_TRUE(h.defaults.docs[kSettingsKey].contains("\"controlOptionD\""));

    // A group title cannot be chosen.
    choose("hotkeyPicker", "Shortcuts (no permission needed)");
    EXPECT_EQ(settings().hotkeyKey(), engine::HotkeyKey::controlOptionD);

    h.log.clear();
    child<QPushButton>("toggleButton").click();
    EXPECT_TRUE(settings().hotkeyToggle());
    child<QPushButton>("holdButton").click();
    EXPECT_FALSE(settings().hotkeyToggle());
    EXPECT_EQ(h.log, Log{});
}

// History

TEST_F(SettingsTest, HistoryEnabling) {
    struct Case {
        bool enabled;
        int entries;
        bool retentionEnabled;
        bool clearEnabled;
    } cases[] = {{false, 0, false, false}, {false, 2, false, true}, {true, 0, true, false}, {true, 1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::make_pair(c.enabled, c.entries)));
        model->historyStore().clear();
        for (int i = 0; i < c.entries; ++i) addEntry(i);
        settings().setHistoryEnabled(c.enabled);
        settings().setHistoryRetention(HistoryRetention::days90);
        open(Pane::history);
        auto& retention = child<QComboBox>("retentionPicker");
        EXPECT_EQ(retention.isEnabled(), c.retentionEnabled);
        EXPECT_EQ(retention.currentText(), "90 days");
        EXPECT_EQ(child<QPushButton>("clearHistoryButton").isEnabled(), c.clearEnabled);
        EXPECT_EQ(child<ToggleRow>("keepHistoryRow").isOn(), c.enabled);
    }
}

// A period that would delete entries asks first; Cancel (the default) keeps
// the old period and every entry, Delete prunes at once.
TEST_F(SettingsTest, AShorterRetentionAsksAndThenPrunesAtOnce) {
    settings().setHistoryRetention(HistoryRetention::unlimited);
    for (double age : {1.0, 6.5, 8.0, 40.0}) addEntry(age);
    settings().setHistoryEnabled(true);
    open(Pane::history);
    const auto retentionDialog = [&] { return view->findChild<QMessageBox*>("retentionDialog"); };

    choose("retentionPicker", "90 days");  // deletes nothing: no question
    EXPECT_EQ(retentionDialog(), nullptr);
    EXPECT_EQ(settings().historyRetention(), HistoryRetention::days90);

    choose("retentionPicker", "7 days");
    QMessageBox* box = retentionDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete 2 transcripts older than 7 days?");
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->buttonRole(box->defaultButton()), QMessageBox::RejectRole);
    EXPECT_EQ(settings().historyRetention(), HistoryRetention::days90) << "nothing changes while it asks";
    box->defaultButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings().historyRetention(), HistoryRetention::days90);
    EXPECT_EQ(child<QComboBox>("retentionPicker").currentText(), "90 days");
    EXPECT_EQ(model->historyStore().entries().size(), 4u);

    choose("retentionPicker", "7 days");
    box = retentionDialog();
    ASSERT_NE(box, nullptr);
    QPushButton* remove = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Delete") remove = qobject_cast<QPushButton*>(b);
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(settings().historyRetention(), HistoryRetention::days7);
    QStringList left;
    for (const auto& e : model->historyStore().entries()) left << e.raw;
    EXPECT_EQ(left, (QStringList{"entry 6.5", "entry 1"}));

    // Exactly one past the period: the singular, and only that one goes.
    settings().setHistoryRetention(HistoryRetention::unlimited);
    addEntry(20.0);
    choose("retentionPicker", "7 days");
    box = retentionDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Delete 1 transcript older than 7 days?");
    remove = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == "Delete") remove = qobject_cast<QPushButton*>(b);
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(settings().historyRetention(), HistoryRetention::days7);
    left.clear();
    for (const auto& e : model->historyStore().entries()) left << e.raw;
    EXPECT_EQ(left, (QStringList{"entry 6.5", "entry 1"}));
}

TEST_F(SettingsTest, ClearHistoryAsksFirst) {
    model = std::make_unique<AppModel>([this] {
        AppServices s = h.services();
        s.historyFolder = dir.path();
        return s;
    }());
    addEntry(1);
    const QString file = dir.filePath("history.v1.json");
    model->historyStore().flush();  // written on the store's own thread
    ASSERT_TRUE(QFile::exists(file));
    SettingsView& v = open(Pane::history);
    auto& clear = child<QPushButton>("clearHistoryButton");

    // Dismissed: nothing changes, and the button asks again.
    clear.click();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(v.confirmingClearHistory());
    EXPECT_EQ(dialog()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog()->text(), "Clear all history?");
    EXPECT_EQ(dialog()->informativeText(), "Deletes every saved transcript and the history file from this computer.");
    dialog()->button(QMessageBox::Cancel)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(v.confirmingClearHistory());
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(model->historyStore().entries().size(), 1u);
    EXPECT_TRUE(QFile::exists(file));

    clear.click();
    ASSERT_NE(dialog(), nullptr);
    QPushButton* clearAll = nullptr;
    for (QAbstractButton* b : dialog()->buttons())
        if (b->text() == "Clear All") clearAll = qobject_cast<QPushButton*>(b);
    ASSERT_NE(clearAll, nullptr);
    EXPECT_EQ(dialog()->buttonRole(clearAll), QMessageBox::DestructiveRole);
    clearAll->click();
    EXPECT_TRUE(model->historyStore().entries().empty());
    model->historyStore().flush();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(clear.isEnabled());
    EXPECT_FALSE(v.confirmingClearHistory());
}

TEST_F(SettingsTest, OpenHistoryIsAnnounced) {
    open(Pane::history);
    int asked = 0;
    QObject::connect(view.get(), &SettingsView::historyRequested, [&] { ++asked; });
    child<QPushButton>("openHistoryButton").click();
    EXPECT_EQ(asked, 1);
}

// Updates

TEST_F(SettingsTest, UpdatesRows) {
    open(Pane::updates);
    EXPECT_EQ(child<StyledLabel>("currentVersion").text(), "1.4.0");
    auto& latest = child<StyledLabel>("latestVersion");
    auto& upToDate = child<QWidget>("upToDate");
    auto& checked = child<StyledLabel>("lastChecked");
    EXPECT_EQ(latest.text(), "Check to find out");
    EXPECT_EQ(latest.color().light.r, design::Palette::inkTertiary.light.r);
    EXPECT_TRUE(upToDate.isHidden());
    EXPECT_EQ(checked.text(), "Mar 7, 2026, 3:04\u202FPM");  // ICU puts a narrow space before PM

    struct Case {
        const char* latest;
        bool upToDate;
    } cases[] = {{"1.4.0", true}, {"1.3.9", false}, {"1.4.0 ", false}, {"1.4", false}, {"2.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest);
        updater->foundUpdate(c.latest);
        QCoreApplication::processEvents();
        EXPECT_EQ(latest.text(), c.latest);
        EXPECT_EQ(latest.color().light.r, design::Palette::ink.light.r);
        EXPECT_EQ(!upToDate.isHidden(), c.upToDate);
    }

    framework->date.reset();
    updater->cycleFinished(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(checked.text(), "Never");
    EXPECT_EQ(checked.color().light.r, design::Palette::inkTertiary.light.r);

    auto& check = child<QPushButton>("checkForUpdatesButton");
    EXPECT_FALSE(check.isEnabled());
    auto& noFeed = child<design::Hint>("noFeedHint");
    EXPECT_TRUE(noFeed.isHidden()) << "a build with a feed needs no reason";
    framework->feed = false;  // the default build: the disabled button says why
    emit framework->canCheckChanged(false);
    EXPECT_FALSE(noFeed.isHidden());
    EXPECT_EQ(noFeed.text(), "This build has no update feed. Updates come with your package manager.");
    EXPECT_GE(noFeed.geometry().top(), check.geometry().bottom()) << "under the button";
    framework->feed = true;
    framework->allowed = true;
    emit framework->canCheckChanged(true);
    EXPECT_TRUE(check.isEnabled());
    check.click();
    EXPECT_EQ(framework->checks, 1);
}

// The updater publishes on a later turn, and each pass of the event loop
// lays out one more level of the nested rows: waits until the latest
// version's label shows `text` with the room its lines need.
bool latestVersionSettled(SettingsView& v, const QString& text) {
    auto* latest = v.findChild<StyledLabel*>(QStringLiteral("latestVersion"));
    return QTest::qWaitFor(
        [&] { return latest->text() == text && latest->height() >= latest->heightForWidth(latest->width()); });
}

// The "Latest" label level with the first line of the value beside it, not
// halfway down its lines.
void expectLatestOnTheFirstLine(SettingsView& v) {
    const StyledLabel* label = nullptr;
    for (const auto* row : v.findChildren<design::FormRow*>())
        if (row->label()->text() == QStringLiteral("Latest")) label = row->label();
    ASSERT_NE(label, nullptr);
    const auto* value = v.findChild<StyledLabel*>(QStringLiteral("latestVersion"));
    const auto baseline = [&](const StyledLabel& l) { return l.mapTo(&v, QPoint()).y() + l.firstBaseline(); };
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(baseline(*label) - baseline(*value)) <= 1; }))
        << "the label's baseline at " << baseline(*label) << ", the value's first line's at " << baseline(*value)
        << ", its last at " << value->mapTo(&v, QPoint()).y() + value->height();
}

// A long version text from the feed wraps inside the pane, as the update
// window's message does: all of it on show, nothing past the window's edge,
// and the next row moved down to make room.
TEST_F(SettingsTest, ALongLatestVersionWrapsInsideThePane) {
    SettingsView& v = open(Pane::updates);
    auto& latest = child<StyledLabel>("latestVersion");
    auto& checked = child<StyledLabel>("lastChecked");
    const QRect viewport(child<QScrollArea>("detail").viewport()->mapTo(&v, QPoint()),
                         child<QScrollArea>("detail").viewport()->size());
    const QString texts[] = {
        QStringLiteral("2.0.0-beta.1+build.20261216.0123456789abcdef0123456789abcdef0123456789abcdef"),
        QStringLiteral("2.0 (the long-awaited release with the new speech model, faster clean-up and many fixes)"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        updater->foundUpdate(text);
        EXPECT_TRUE(latestVersionSettled(v, text)) << "room for every line";
        const QRect shown(latest.mapTo(&v, QPoint()), latest.size());
        EXPECT_LE(shown.right(), viewport.right()) << "inside the window";
        const QStringList lines = latest.displayedLines();
        EXPECT_GT(lines.size(), 1);
        EXPECT_EQ(lines.join(QString()).remove(u' '), QString(text).remove(u' ')) << "every character on show";
        EXPECT_GE(checked.mapTo(&v, QPoint()).y(), shown.bottom()) << "the next row below the wrapped text";
        expectLatestOnTheFirstLine(v);
    }
    // Opened again, the pane shows the long text from its first layout on.
    view.reset();
    SettingsView& again = open(Pane::updates);
    ASSERT_TRUE(latestVersionSettled(again, texts[1]));
    expectLatestOnTheFirstLine(again);
}

// Renderings

// Each case's state stays for the next: later ones do not depend on it.
TEST_F(SettingsTest, PaneRenderings) {
    const struct {
        const char* name;
        Pane pane;
        std::function<void()> before, after;  // around opening the window
    } cases[] = {
        {"settings/history-off", Pane::history,
         [&] {
             settings().setHistoryRetention(HistoryRetention::days90);
             addEntry(1);
         },
         [] {}},
        {"settings/updates-up-to-date", Pane::updates, [] {},
         [&] {
             updater->noUpdateFound();
             QCoreApplication::processEvents();
         }},
        {"settings/updates-long-latest", Pane::updates, [] {},
         [&] {
             const QString text =
                 QStringLiteral("2.0.0-beta.1+build.20261216.0123456789abcdef0123456789abcdef0123456789abcdef");
             updater->foundUpdate(text);
             ASSERT_TRUE(latestVersionSettled(*view, text));
         }},
        {"settings/updates-never", Pane::updates,
         [&] {
             view.reset();
             updater = std::make_unique<Updater>(std::make_unique<ScriptedFramework>(), h.scheduler);
         },
         [] {}},
        // The default build: no feed, and the pane says why it cannot check.
        {"settings/updates-no-feed", Pane::updates,
         [&] {
             view.reset();
             auto scripted = std::make_unique<ScriptedFramework>();
             scripted->feed = false;
             updater = std::make_unique<Updater>(std::move(scripted), h.scheduler);
         },
         [] {}},
        {"settings/general-german", Pane::general, [&] { settings().setLanguage("de"); }, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        SettingsView& v = open(c.pane);
        c.after();
        expectMatchesReference(v, QLatin1String(c.name));
    }
}

TEST_F(SettingsTest, HotkeyMenuOpen) {
    SettingsView& v = open(Pane::hotkey);
    auto& picker = child<QComboBox>("hotkeyPicker");
    expectMatchesReference("settings/hotkey-menu", [&](Theme theme) { return renderWithOpenPopup(v, picker, theme); });
}

TEST_F(SettingsTest, TallContentScrolls) {
    SettingsView& v = open(Pane::history);
    auto* bar = child<QScrollArea>("detail").verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(bar->isVisible());
    // General with its two-line hint is taller than the window: it scrolls
    // inside the column only.
    settings().setLanguage("de");
    v.select(Pane::general);
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    const QPoint sidebarAt = child<QListWidget>("sidebar").mapTo(&v, QPoint());
    expectMatchesReference(v, "settings/general-scrolled");
    EXPECT_EQ(child<QListWidget>("sidebar").mapTo(&v, QPoint()), sidebarAt);
    v.select(Pane::hotkey);
    EXPECT_EQ(bar->value(), 0);
}

// The shell's router makes the window once and applies a request on reopening.
TEST_F(SettingsTest, TheRouterOpensOneSettingsWindow) {
    VeltoApp app(h.services());
    auto* window = qobject_cast<SettingsView*>(app.router().open(Window::settings));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    window->close();
    SettingsView::requestPane(Pane::history);
    EXPECT_EQ(app.router().open(Window::settings), window);
    EXPECT_EQ(window->selection(), Pane::history);
}

// A key another client holds stays chosen, and the refusal is said under the
// picker and in the status line; a key that works takes the notice away.
TEST_F(SettingsTest, ARefusedHotkeyIsSaidUnderThePickerAndInTheStatusLine) {
    h.refuseHotkey = true;
    VeltoApp app(h.services());
    auto* window = qobject_cast<SettingsView*>(app.router().open(Window::settings));
    ASSERT_NE(window, nullptr);
    window->select(Pane::hotkey);
    auto* refusal = window->findChild<design::Hint*>("hotkeyRefusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_FALSE(refusal->isVisible());

    auto* picker = window->findChild<QComboBox*>("hotkeyPicker");
    ASSERT_NE(picker, nullptr);
    const int ctrlAltD = picker->findText("Ctrl Alt D");
    ASSERT_GE(ctrlAltD, 0);
    picker->setCurrentIndex(ctrlAltD);
    emit picker->activated(ctrlAltD);
    EXPECT_EQ(app.model().settingsStore().hotkeyKey(), engine::HotkeyKey::controlOptionD) << "the choice is kept";
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), "Another app is using this hotkey — choose another one.");
    EXPECT_EQ(app.model().status(), "Another app is using this hotkey — choose another one in Settings.");

    dynamic_cast<FakeController&>(app.model().controller()).setRefuse(false);
    const int rightAlt = picker->findText("Right Alt");
    picker->setCurrentIndex(rightAlt);
    emit picker->activated(rightAlt);
    EXPECT_FALSE(refusal->isVisible());
}
