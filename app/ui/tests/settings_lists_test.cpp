// The settings window's list panes: Dictionary, Snippets and Modes. Cells
// are edited in place and every keystroke saves; store notices never close
// the editor being typed in; add, remove and selection rules; the long-text
// editors; the mode pickers.
#include "fakes.h"
#include "settings/dictionary_pane.h"
#include "settings/modes_pane.h"
#include "settings/settings_view.h"
#include "settings/snippets_pane.h"
#include "tint_probe.h"
#include "velto/design/components.h"
#include "velto/design/line_field.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QStyleHints>
#include <QTimer>
#include <QHeaderView>
#include <QSignalSpy>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace velto;
using namespace velto::ui;
using namespace velto::ui::testing;
using Pane = SettingsView::Pane;

namespace {

struct ListsTest : UiTest {
    MemoryDefaults defaults;
    SettingsStore settings{defaults, 16ull << 30};
    TranscriptHistoryStore history{HistoryRetention::days30};
    engine::ManualScheduler scheduler;
    Updater updater{std::make_unique<FakeFramework>(), scheduler};
    Log log;
    FakeModelsSource models{log};
    std::unique_ptr<SettingsView> view;

    SettingsView& open(Pane pane) {
        view = std::make_unique<SettingsView>(settings, history, updater, models, scheduler);
        view->select(pane);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return *view;
    }
    template <class W>
    W& child(const QString& name) {
        W* w = view->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return *w;
    }
    ListTable& table(const char* name) { return child<ListTable>(QLatin1String(name)); }
    design::LineField* cell(const char* tableName, int row, int column) {
        return qobject_cast<design::LineField*>(table(tableName).editorAt(row, column));
    }
    QComboBox* picker(int row) { return qobject_cast<QComboBox*>(table("appModesTable").editorAt(row, 1)); }
    QString preview(const char* tableName, int row) {
        return table(tableName).model()->index(row, 1).data().toString();
    }
    // A mouse click where the button shows (it moves the keyboard focus as
    // the user's does), then the event pass that lays out what changed.
    void press(const QString& button) {
        auto& b = child<QToolButton>(button);
        child<QScrollArea>("detail").ensureWidgetVisible(&b);
        QTest::mouseClick(&b, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    QString count(const QString& list) { return child<design::StyledLabel>(list + "Count").text(); }
    bool removeEnabled(const QString& list) { return child<QToolButton>(list + "RemoveButton").isEnabled(); }
    // A click where the user sees the widget, after scrolling it into view.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        child<QScrollArea>("detail").ensureWidgetVisible(w);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // A click on the row's preview cell.
    void selectRow(const char* tableName, int row) {
        ListTable& t = table(tableName);
        const QModelIndex index = t.model()->index(row, 1);
        child<QScrollArea>("detail").ensureWidgetVisible(&t);
        QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.visualRect(index).center());
    }
    // Chooses the entry with `text` in an open pop-up, as a user does.
    void choose(QComboBox* box, const QString& text) {
        const int index = box->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        box->showPopup();
        QAbstractItemView* list = box->view();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(index, 0)).center());
        box->hidePopup();
    }
    design::TextArea& expansion() { return child<design::TextArea>("expansionEditor"); }
    design::TextArea& instructions() { return child<design::TextArea>("instructionsEditor"); }
    bool showsPlaceholder(design::TextArea& editor) { return !editor.isVisibleTo(view.get()); }
    // The document as last written.
    SettingsValues stored() {
        const auto decoded = decodeSettings(defaults.docs[kSettingsKey]);
        EXPECT_TRUE(decoded.has_value());
        return decoded ? decoded->values : SettingsValues{};
    }
    int writes() const { return defaults.writes; }

    void setTerms(std::initializer_list<std::pair<const char*, const char*>> terms) {
        std::vector<DictionaryTerm> list;
        for (const auto& [heard, write] : terms) list.push_back({QUuid::createUuid(), write, heard});
        settings.setDictionary(list);
    }
    void setSnippets(std::initializer_list<std::pair<const char*, const char*>> snippets) {
        std::vector<SnippetItem> list;
        for (const auto& [trigger, text] : snippets) list.push_back({QUuid::createUuid(), trigger, text});
        settings.setSnippets(list);
    }
    void setModes(std::initializer_list<const char*> names) {
        std::vector<CustomModeItem> list;
        for (const char* name : names)
            list.push_back({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, {}});
        settings.setCustomModes(list);
    }
    void assign(std::initializer_list<std::pair<const char*, QString>> apps) {
        std::vector<AppModeItem> list;
        for (const auto& [app, mode] : apps) list.push_back({QUuid::createUuid(), app, mode});
        settings.setAppModes(list);
    }
    QStringList pickerTexts(int row) {
        QStringList texts;
        for (int i = 0; i < picker(row)->count(); ++i) texts << picker(row)->itemText(i);
        return texts;
    }
};

QStringList triggers(const std::vector<SnippetItem>& list) {
    QStringList out;
    for (const auto& s : list) out << s.trigger;
    return out;
}

}  // namespace

// Counts and the remove button

TEST_F(ListsTest, CountTextsAndRemoveDisabledWhileEmpty) {
    struct Case {
        Pane pane;
        const char* list;
        std::function<void(int)> fill;
        const char* texts[3];  // for 0, 1 and 2 items
    } cases[] = {
        {Pane::dictionary,
         "dictionary",
         [&](int n) {
             n == 0 ? setTerms({}) : n == 1 ? setTerms({{"a", "A"}}) : setTerms({{"a", "A"}, {"b", "B"}});
         },
         {"0 entries", "1 entry", "2 entries"}},
        {Pane::snippets,
         "snippets",
         [&](int n) {
             n == 0 ? setSnippets({}) : n == 1 ? setSnippets({{"a", "A"}}) : setSnippets({{"a", "A"}, {"b", "B"}});
         },
         {"0 snippets", "1 snippet", "2 snippets"}},
        {Pane::tone,
         "modes",
         [&](int n) {
             n == 0 ? setModes({}) : n == 1 ? setModes({"a"}) : setModes({"a", "b"});
         },
         {"0 modes", "1 mode", "2 modes"}},
        {Pane::tone,
         "appModes",
         [&](int n) {
             n == 0 ? assign({}) : n == 1 ? assign({{"a", "formal"}}) : assign({{"a", "formal"}, {"b", "casual"}});
         },
         {"0 assigned", "1 assigned", "2 assigned"}},
    };
    open(Pane::general);
    for (const Case& c : cases) {
        view->select(c.pane);
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(std::string(c.list) + " " + std::to_string(n));
            c.fill(n);
            EXPECT_EQ(count(c.list), c.texts[n]);
            EXPECT_EQ(removeEnabled(c.list), n > 0);
            EXPECT_EQ(table((std::string(c.list) + "Table").c_str()).model()->rowCount(), n);
        }
    }
}

TEST_F(ListsTest, SectionsAndColumns) {
    struct Case {
        Pane pane;
        QStringList sections;  // title, then the description or ""
        std::map<const char*, QStringList> columns;
    } cases[] = {
        {Pane::snippets,
         {"Snippets",
          "Speak a trigger phrase and Velto inserts the full text — line breaks included. Multi-word triggers are "
          "more reliable.",
          "Expansion", ""},
         {{"snippetsTable", {"Trigger", "Expansion"}}}},
        {Pane::tone,
         {"Custom modes",
          "A mode is a name plus instructions that shape how Velto formats the cleaned-up transcript. Your "
          "instructions are added to the cleanup prompt; the built-in guardrails still apply.",
          "Instructions", "", "Per-app mode",
          "Assign a mode to specific apps by application id. Unlisted apps use sensible defaults based on the app."},
         {{"modesTable", {"Name", "Instructions"}}, {"appModesTable", {"App id", "Mode"}}}},
        {Pane::dictionary,
         {"Custom dictionary",
          "Words Velto should always spell this way. Names, products, jargon. Stored on this computer."},
         {{"dictionaryTable", {"Heard as", "Write it"}}}},
    };
    open(Pane::general);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections.first().toStdString());
        view->select(c.pane);
        QStringList shown;
        for (auto* section : view->findChildren<design::PaneSection*>()) {
            if (!section->isVisibleTo(view.get())) continue;
            shown << section->titleLabel()->text()
                  << (section->descriptionLabel() ? section->descriptionLabel()->text() : QString());
        }
        EXPECT_EQ(shown, c.sections);
        for (const auto& [name, titles] : c.columns) {
            QStringList headers;
            auto* model = table(name).model();
            for (int i = 0; i < model->columnCount(); ++i) headers << model->headerData(i, Qt::Horizontal).toString();
            EXPECT_EQ(headers, titles) << name;
        }
    }
}

// Typing in cells
// Typing in cells

// Each keystroke saves the prefix typed so far, and the store's notice
// neither closes nor refills the editor being typed in.
TEST_F(ListsTest, ThreeKeystrokesInACellAreThreeSaves) {
    struct Case {
        const char* what;
        Pane pane;
        const char* table;
        int column;
        std::function<QString()> storedText;
    } cases[] = {
        {"heard as", Pane::dictionary, "dictionaryTable", DictionaryPane::heardAs,
         [&] { return stored().dictionary[1].soundsLike; }},
        {"write it", Pane::dictionary, "dictionaryTable", DictionaryPane::writeIt,
         [&] { return stored().dictionary[1].term; }},
        {"trigger", Pane::snippets, "snippetsTable", SnippetsPane::trigger,
         [&] { return stored().snippets[1].trigger; }},
        {"mode name", Pane::tone, "modesTable", ModesPane::name, [&] { return stored().customModes[1].name; }},
        {"app id", Pane::tone, "appModesTable", ModesPane::appId, [&] { return stored().appModes[1].bundleId; }},
    };
    setTerms({{"x", "X"}, {"", ""}});
    setSnippets({{"x", "X"}, {"", ""}});
    setModes({"x", ""});
    assign({{"x", "formal"}, {"", "neutral"}});
    open(Pane::general);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->select(c.pane);
        design::LineField* editor = cell(c.table, 1, c.column);
        ASSERT_NE(editor, nullptr);
        click(editor);
        ASSERT_TRUE(editor->hasFocus());
        QString typed;
        for (QChar key : QStringLiteral("k8s")) {
            const int before = writes();
            QTest::keyClicks(editor, key);
            typed += key;
            EXPECT_EQ(writes(), before + 1);
            EXPECT_EQ(c.storedText(), typed);
            EXPECT_EQ(cell(c.table, 1, c.column), editor) << "the editor was replaced";
            EXPECT_TRUE(editor->hasFocus());
            EXPECT_EQ(editor->text(), typed);
            EXPECT_EQ(editor->cursorPosition(), typed.size());
        }
    }
    EXPECT_EQ(stored().dictionary[0].term, "X") << "another row was written";
    EXPECT_EQ(stored().appModes[0].bundleId, "x");
}

// A term the history window adds while the user types keeps the editor,
// its text and its cursor.
TEST_F(ListsTest, AChangeFromElsewhereKeepsTheOpenEditor) {
    setTerms({{"cooper", "Kubernetes"}});
    open(Pane::dictionary);
    design::LineField* editor = cell("dictionaryTable", 0, DictionaryPane::writeIt);
    click(editor);
    editor->setCursorPosition(4);
    auto list = settings.dictionary();
    list.insert(list.begin(), {QUuid::createUuid(), "Velto", "velto"});
    list.push_back({QUuid::createUuid(), "Qt", "cute"});
    list[1].soundsLike = "cooper, koober";
    settings.setDictionary(list);

    EXPECT_EQ(table("dictionaryTable").model()->rowCount(), 3);
    EXPECT_EQ(cell("dictionaryTable", 1, DictionaryPane::writeIt), editor);
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->cursorPosition(), 4);
    EXPECT_EQ(cell("dictionaryTable", 1, DictionaryPane::heardAs)->text(), "cooper, koober");
    EXPECT_EQ(cell("dictionaryTable", 0, DictionaryPane::writeIt)->text(), "Velto");
    const int before = writes();
    QTest::keyClicks(editor, "X");
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(settings.dictionary()[1].term, "KubeXrnetes");
    EXPECT_EQ(settings.dictionary()[0].term, "Velto");
}

// An editor whose row was removed by other means writes nothing, even
// before it is deleted; nor does a row's picker.
TEST_F(ListsTest, AnEditorWhoseRowIsGoneWritesNothing) {
    setTerms({{"a", "A"}, {"b", "B"}});
    assign({{"a", "formal"}, {"b", "casual"}});
    open(Pane::dictionary);
    QPointer<design::LineField> editor = cell("dictionaryTable", 1, DictionaryPane::writeIt);
    click(editor);
    setTerms({{"a", "A"}});
    ASSERT_FALSE(editor.isNull());
    const int before = writes();
    QTest::keyClicks(editor, "x");
    EXPECT_EQ(writes(), before);
    EXPECT_EQ(settings.dictionary().size(), 1u);
    EXPECT_EQ(settings.dictionary()[0].term, "A");

    view->select(Pane::tone);
    QPointer<QComboBox> box = picker(1);
    assign({{"a", "formal"}});
    ASSERT_FALSE(box.isNull());
    emit box->activated(0);
    EXPECT_EQ(writes(), before + 1);  // the assignment alone
    EXPECT_EQ(settings.appModes().size(), 1u);
    EXPECT_EQ(settings.appModes()[0].modeId, "formal");
}

// Dictionary

TEST_F(ListsTest, DictionaryAddAppendsAndRemoveDropsTheLast) {
    open(Pane::dictionary);
    for (int n = 1; n <= 3; ++n) press("dictionaryAddButton");
    const auto terms = stored().dictionary;
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms, settings.dictionary());
    for (const auto& t : terms) {
        EXPECT_FALSE(t.id.isNull());
        EXPECT_TRUE(t.term.isEmpty() && t.soundsLike.isEmpty());
    }
    EXPECT_NE(terms[0].id, terms[1].id);
    EXPECT_EQ(cell("dictionaryTable", 2, DictionaryPane::heardAs)->placeholderText(), "koober netties");
    EXPECT_EQ(cell("dictionaryTable", 2, DictionaryPane::writeIt)->placeholderText(), "Kubernetes");

    // The row being edited is the one removed; the other editors stay.
    design::LineField* editor = cell("dictionaryTable", 2, DictionaryPane::writeIt);
    click(editor);
    QTest::keyClicks(editor, "a");
    design::LineField* first = cell("dictionaryTable", 0, DictionaryPane::writeIt);
    press("dictionaryRemoveButton");
    EXPECT_EQ(settings.dictionary().size(), 2u);
    EXPECT_EQ(settings.dictionary()[1].id, terms[1].id);
    EXPECT_EQ(cell("dictionaryTable", 0, DictionaryPane::writeIt), first);

    // With no row being edited, the first press shows the last row selected,
    // the second removes it.
    EXPECT_FALSE(first->hasFocus()) << "the focus did not pass to another row";
    press("dictionaryRemoveButton");
    EXPECT_EQ(settings.dictionary().size(), 2u);
    EXPECT_TRUE(table("dictionaryTable").selectionModel()->isRowSelected(1));
    press("dictionaryRemoveButton");
    ASSERT_EQ(settings.dictionary().size(), 1u);
    EXPECT_EQ(settings.dictionary()[0].id, terms[0].id);
    press("dictionaryRemoveButton");
    press("dictionaryRemoveButton");
    EXPECT_TRUE(settings.dictionary().empty());
    EXPECT_FALSE(removeEnabled("dictionary"));
    const int before = writes();
    emit qobject_cast<design::ListControls*>(child<QToolButton>("dictionaryRemoveButton").parentWidget())
        ->removeClicked();
    EXPECT_EQ(writes(), before);
}

// What the next dictation's dictionary pass gets from the store.
TEST_F(ListsTest, ATermTypedIntoTheCellsIsAppliedByTheDictionaryPass) {
    open(Pane::dictionary);
    press("dictionaryAddButton");
    design::LineField* heard = cell("dictionaryTable", 0, DictionaryPane::heardAs);
    click(heard);
    QTest::keyClicks(heard, "koobernetties, cooperneddies");
    design::LineField* write = cell("dictionaryTable", 0, DictionaryPane::writeIt);
    click(write);
    QTest::keyClicks(write, "Kubernetes");
    velto_core::Dictionary pass(settings.dictionaryEntries());
    EXPECT_EQ(pass.apply("we deploy on koobernetties and cooperneddies"), "we deploy on Kubernetes and Kubernetes");
}

// Snippets

TEST_F(ListsTest, AddingASnippetSelectsItAndOpensItsEditor) {
    open(Pane::snippets);
    auto& snippets = child<SnippetsPane>(QString());
    EXPECT_TRUE(showsPlaceholder(expansion()));
    EXPECT_EQ(snippets.expansionEditor()->placeholder()->text(), "Select a snippet above to edit its expansion.");
    press("snippetsAddButton");
    ASSERT_EQ(stored().snippets.size(), 1u);
    EXPECT_EQ(snippets.selectedSnippet(), stored().snippets[0].id);
    EXPECT_FALSE(showsPlaceholder(expansion()));
    EXPECT_EQ(expansion().text(), "");
    EXPECT_TRUE(table("snippetsTable").selectionModel()->isRowSelected(0));
    EXPECT_EQ(cell("snippetsTable", 0, SnippetsPane::trigger)->placeholderText(), "my address");
}

TEST_F(ListsTest, RemovingASnippetTakesTheSelectedOneElseTheLast) {
    struct Case {
        const char* what;
        int selected;  // -1 none, 3 a snippet that is gone
        QStringList left;
        bool selectionCleared;
    } cases[] = {
        {"second selected", 1, {"one", "three"}, true},
        {"none selected: the last, shown selected first", -1, {"one", "two"}, true},
        {"stale selection: the same", 3, {"one", "two"}, true},
    };
    open(Pane::snippets);
    auto& pane = child<SnippetsPane>(QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setSnippets({{"one", ""}, {"two", ""}, {"three", ""}});
        const QUuid gone = QUuid::createUuid();
        if (c.selected < 0) pane.selectSnippet(std::nullopt);
        else if (c.selected < 3) selectRow("snippetsTable", c.selected);
        else pane.selectSnippet(gone);
        if (c.selected < 0 || c.selected == 3) {
            press("snippetsRemoveButton");
            EXPECT_EQ(stored().snippets.size(), 3u) << "nothing removed by the first press";
            EXPECT_EQ(pane.selectedSnippet(), stored().snippets[2].id);
        }
        press("snippetsRemoveButton");
        EXPECT_EQ(triggers(stored().snippets), c.left);
        EXPECT_EQ(pane.selectedSnippet(), std::nullopt);
        EXPECT_TRUE(showsPlaceholder(expansion()));
    }
}

// The expansion and instructions editors: what they show and write with no,
// a stale or a valid selection; a store change is shown without writing back.
TEST_F(ListsTest, LongTextEditorsFollowTheSelection) {
    const QUuid snippetId = QUuid::createUuid();
    struct Kind {
        const char* what;
        Pane pane;
        std::function<design::TextArea&()> editor;
        std::function<void(const char*)> setOne;  // one item with this long text
        std::function<void(bool stale)> selectIt;
        std::function<void()> selectNone;
        std::function<QString()> storedText;
    } kinds[] = {
        {"expansion", Pane::snippets, [&]() -> design::TextArea& { return expansion(); },
         [&](const char* text) {
             settings.setSnippets({{snippetId, QStringLiteral("sig"), QString::fromUtf8(text)}});
         },
         [&](bool stale) { child<SnippetsPane>(QString()).selectSnippet(stale ? QUuid::createUuid() : snippetId); },
         [&] { child<SnippetsPane>(QString()).selectSnippet(std::nullopt); },
         [&] { return stored().snippets[0].expansion; }},
        {"instructions", Pane::tone, [&]() -> design::TextArea& { return instructions(); },
         [&](const char* text) {
             settings.setCustomModes({{QStringLiteral("M1"), QStringLiteral("Notes"), QString::fromUtf8(text)}});
         },
         [&](bool stale) { child<ModesPane>(QString()).selectMode(stale ? QStringLiteral("M2") : "M1"); },
         [&] { child<ModesPane>(QString()).selectMode(std::nullopt); },
         [&] { return stored().customModes[0].instructions; }},
    };
    open(Pane::general);
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        view->select(k.pane);
        design::TextArea& editor = k.editor();
        k.setOne("Best,");

        k.selectNone();
        EXPECT_TRUE(showsPlaceholder(editor));

        k.selectIt(true);  // stale: an empty editor that writes nothing
        EXPECT_FALSE(showsPlaceholder(editor));
        EXPECT_EQ(editor.text(), "");
        int before = writes();
        QTest::keyClicks(&editor, "x");
        EXPECT_EQ(writes(), before);
        EXPECT_EQ(k.storedText(), "Best,");

        k.selectIt(false);
        EXPECT_EQ(editor.text(), "Best,");
        before = writes();
        k.setOne("Cheers,");  // from elsewhere: shown, not written back
        EXPECT_EQ(writes(), before + 1);
        EXPECT_EQ(editor.text(), "Cheers,");

        editor.setCursorPosition(int(editor.text().size()));
        before = writes();
        QTest::keyClicks(&editor, "!");
        EXPECT_EQ(writes(), before + 1);
        EXPECT_EQ(k.storedText(), "Cheers,!");
    }
}

// Typed on two lines, previewed on one, stored with the line feed.
TEST_F(ListsTest, TwoLineTextsPreviewOnOneLine) {
    struct Case {
        Pane pane;
        const char* table;
        std::function<design::TextArea&()> editor;
        std::function<QString()> storedText;
    } cases[] = {
        {Pane::snippets, "snippetsTable", [&]() -> design::TextArea& { return expansion(); },
         [&] { return stored().snippets[0].expansion; }},
        {Pane::tone, "modesTable", [&]() -> design::TextArea& { return instructions(); },
         [&] { return stored().customModes[0].instructions; }},
    };
    setSnippets({{"sig", ""}});
    setModes({"Notes"});
    open(Pane::general);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        view->select(c.pane);
        selectRow(c.table, 0);
        design::TextArea& editor = c.editor();
        ASSERT_FALSE(showsPlaceholder(editor));
        QTest::keyClicks(&editor, "Best,");
        QTest::keyClick(&editor, Qt::Key_Return);
        QTest::keyClicks(&editor, "Ada");
        EXPECT_EQ(c.storedText(), "Best,\nAda");
        EXPECT_EQ(preview(c.table, 0), "Best, Ada");
    }
}

// Modes

TEST_F(ListsTest, AddingAModeSelectsItAndListsItInEveryPicker) {
    assign({{"org.gnome.TextEditor", "formal"}, {"org.kde.kate", "casual"}});
    open(Pane::tone);
    auto& pane = child<ModesPane>(QString());
    EXPECT_TRUE(showsPlaceholder(instructions()));
    EXPECT_EQ(pane.instructionsEditor()->placeholder()->text(), "Select a mode above to edit its instructions.");
    const int before = writes();
    press("modesAddButton");
    EXPECT_EQ(writes(), before + 1);
    ASSERT_EQ(stored().customModes.size(), 1u);
    const QString id = stored().customModes[0].id;
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid(id).isNull());
    EXPECT_EQ(pane.selectedMode(), id);
    EXPECT_TRUE(table("modesTable").selectionModel()->isRowSelected(0));
    EXPECT_FALSE(showsPlaceholder(instructions()));
    EXPECT_EQ(cell("modesTable", 0, ModesPane::name)->placeholderText(), "Bullet notes");
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(pickerTexts(row), (QStringList{"Formal", "Casual", "Technical", "Neutral", "Untitled mode"}));
    EXPECT_EQ(picker(0)->currentText(), "Formal");
    EXPECT_EQ(picker(1)->currentText(), "Casual");
}

// Typing a name renames the pickers' entries at once, without writing more.
TEST_F(ListsTest, RenamingAModeUpdatesEveryPicker) {
    setModes({""});
    const QString id = settings.customModes()[0].id;
    assign({{"a", id}, {"b", "neutral"}});
    open(Pane::tone);
    design::LineField* name = cell("modesTable", 0, ModesPane::name);
    click(name);
    const int before = writes();
    QString typed;
    for (QChar key : QStringLiteral("Memo")) {
        QTest::keyClicks(name, key);
        typed += key;
        for (int row = 0; row < 2; ++row) EXPECT_EQ(pickerTexts(row).last(), typed);
        EXPECT_EQ(picker(0)->currentText(), typed);
    }
    EXPECT_EQ(writes(), before + 4);
    EXPECT_EQ(picker(1)->currentText(), "Neutral");
}

TEST_F(ListsTest, RemovingAModeCascadesThroughTheStore) {
    setModes({"A", "B", "C"});
    const auto modes = settings.customModes();
    assign({{"x", modes[0].id}, {"y", modes[1].id}, {"z", "formal"}, {"w", modes[2].id}});
    settings.setQuickModeId(modes[0].id);
    open(Pane::tone);
    auto& pane = child<ModesPane>(QString());

    // The selected mode: its assignments and the quick mode go with it.
    selectRow("modesTable", 0);
    EXPECT_EQ(pane.selectedMode(), modes[0].id);
    press("modesRemoveButton");
    EXPECT_EQ(stored().customModes, (std::vector{modes[1], modes[2]}));
    EXPECT_EQ(stored().quickModeId, std::nullopt);
    EXPECT_EQ(pane.selectedMode(), std::nullopt);
    EXPECT_TRUE(showsPlaceholder(instructions()));
    ASSERT_EQ(table("appModesTable").model()->rowCount(), 3);
    EXPECT_EQ(cell("appModesTable", 0, ModesPane::appId)->text(), "y");
    EXPECT_EQ(pickerTexts(0).size(), 6);

    // Nothing selected: the last mode, once shown selected.
    press("modesRemoveButton");
    EXPECT_EQ(pane.selectedMode(), modes[2].id);
    EXPECT_EQ(stored().customModes.size(), 2u);
    press("modesRemoveButton");
    EXPECT_EQ(stored().customModes, (std::vector{modes[1]}));
    QStringList apps;
    for (const auto& a : stored().appModes) apps << a.bundleId;
    EXPECT_EQ(apps, (QStringList{"y", "z"}));
}

TEST_F(ListsTest, PerAppAddChooseAndRemove) {
    open(Pane::tone);
    press("appModesAddButton");
    press("appModesAddButton");
    const auto apps = stored().appModes;
    ASSERT_EQ(apps.size(), 2u);
    for (const auto& a : apps) {
        EXPECT_EQ(a.bundleId, "");
        EXPECT_EQ(a.modeId, "neutral");
        EXPECT_FALSE(a.id.isNull());
    }
    EXPECT_EQ(cell("appModesTable", 1, ModesPane::appId)->placeholderText(), "org.gnome.TextEditor");
    EXPECT_EQ(picker(1)->currentText(), "Neutral");

    const int before = writes();
    choose(picker(0), "Technical");
    EXPECT_EQ(writes(), before + 1);
    EXPECT_EQ(stored().appModes[0].modeId, "technical");

    press("appModesRemoveButton");  // shows the last row
    EXPECT_EQ(stored().appModes.size(), 2u);
    press("appModesRemoveButton");
    EXPECT_EQ(stored().appModes, (std::vector{settings.appModes()[0]}));
    EXPECT_EQ(stored().appModes[0].id, apps[0].id);
}

// Renderings

TEST_F(ListsTest, DictionaryWithTwoTerms) {
    setTerms({{"koober netties, cooper netties", "Kubernetes"}, {"vel toe", "Velto"}});
    expectMatchesReference(open(Pane::dictionary), "settings-dictionary/two-terms");
}

TEST_F(ListsTest, SnippetsWithASelectedTwoLineExpansion) {
    setSnippets({{"my address", "12 Harbour Lane\nPortsmouth"}, {"sign off", "Best,\nAda"}});
    open(Pane::snippets);
    child<SnippetsPane>(QString()).selectSnippet(settings.snippets()[0].id);
    expectMatchesReference(*view, "settings-snippets/selected-two-lines");
}

TEST_F(ListsTest, ModesWithANewModeSelected) {
    settings.setCustomModes(
        {{"0C6A5B3E-2F4D-4E8A-9B1C-7D2E3F4A5B6C", "Bullet notes", "Short bullets.\nNo greetings."}});
    open(Pane::tone);
    press("modesAddButton");
    assign({{"org.gnome.TextEditor", settings.customModes()[1].id}});
    expectMatchesReference(*view, "settings-modes/new-mode");

    // Scrolled down to the per-app row, its picker open.
    auto* bar = child<QScrollArea>("detail").verticalScrollBar();
    QComboBox* box = picker(0);
    expectMatchesReference("settings-modes/picker", [&](Theme theme) {
        bar->setValue(bar->maximum());
        return renderWithOpenPopup(*view, *box, theme);
    });
}

namespace {

// Counts the palettes set on the table's cell fields: the styling work.
struct PaletteCount : QObject {
    explicit PaletteCount(QWidget& table) : table_(table) { qApp->installEventFilter(this); }
    ~PaletteCount() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange && qobject_cast<design::LineField*>(watched) &&
            table_.isAncestorOf(static_cast<QWidget*>(watched)))
            ++count;
        return false;
    }
    QWidget& table_;
    int count = 0;
};

// A long dictionary goes in as one block, and only the rows on screen get
// editors and styling: opening it costs what a short one does.
TEST_F(ListsTest, ALongListInsertsOnceAndOpensEditorsOnlyWhereShown) {
    std::vector<DictionaryTerm> terms;
    for (int i = 0; i < 2000; ++i) terms.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), {}});
    open(Pane::dictionary);
    ListTable& t = table("dictionaryTable");
    QSignalSpy inserted(t.model(), &QAbstractItemModel::rowsInserted);
    PaletteCount styled(t);
    settings.setDictionary(terms);
    QCoreApplication::processEvents();
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(inserted[0][2].toInt(), 1999);

    const int shownRows = t.viewport()->height() / t.verticalHeader()->defaultSectionSize() + 2;
    EXPECT_LE(t.editorCount(), 2 * shownRows);
    EXPECT_LE(styled.count, 2 * t.editorCount()) << "each open editor styled a bounded number of times";
    ASSERT_NE(cell("dictionaryTable", 0, DictionaryPane::writeIt), nullptr);
    EXPECT_EQ(cell("dictionaryTable", 0, DictionaryPane::writeIt)->text(), QStringLiteral("T0"));

    // The cell being typed in keeps its editor when scrolled away; the rows
    // scrolled to get theirs.
    design::LineField* typing = cell("dictionaryTable", 1, DictionaryPane::writeIt);
    click(typing);
    QTest::keyClick(typing, Qt::Key_X);
    t.scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(cell("dictionaryTable", 1, DictionaryPane::writeIt), typing);
    ASSERT_NE(cell("dictionaryTable", 1999, DictionaryPane::writeIt), nullptr);
    EXPECT_EQ(cell("dictionaryTable", 1999, DictionaryPane::writeIt)->text(), QStringLiteral("T1999"));
    EXPECT_EQ(cell("dictionaryTable", 2, DictionaryPane::writeIt), nullptr);
    EXPECT_LE(t.editorCount(), 2 * shownRows + 2);
    QTest::keyClick(typing, Qt::Key_Y);
    EXPECT_EQ(settings.dictionary()[1].term, QStringLiteral("T1xy"));
}

// Megabyte texts in fixed places: the per-app pickers and the one-line
// previews show what fits; the stored texts stay whole.
TEST_F(ListsTest, HugeNamesAndTextsAreShownElided) {
    const QString huge = QStringLiteral("Notes ") + QString(1 << 20, QLatin1Char('n'));
    setModes({"A"});
    auto modes = settings.customModes();
    modes[0].name = huge;
    modes[0].instructions = huge;
    settings.setCustomModes(modes);
    assign({{"x", modes[0].id}});
    open(Pane::tone);
    const QString option = picker(0)->currentText();
    EXPECT_TRUE(option.startsWith("Notes n"));
    EXPECT_TRUE(option.endsWith(QChar(0x2026)));
    EXPECT_LT(option.size(), 400);
    EXPECT_LT(preview("modesTable", 0).size(), 2000);
    EXPECT_EQ(settings.customModes()[0].name, huge);
    EXPECT_EQ(settings.customModes()[0].instructions, huge);
}

// "−" never removes a row out of sight: with the caret in row 2 of 1,000
// terms it takes row 2; with no caret it first scrolls to the last row.
// Open cell editors, the one typed in included, show the table's surface
// through them after a live theme switch, both ways.
TEST_F(ListsTest, CellEditorsShowTheSurfaceAfterAThemeSwitch) {
    setTerms({{"koober netties", "Kubernetes"}, {"post gres", "Postgres"}});
    open(Pane::dictionary);
    click(cell("dictionaryTable", 0, DictionaryPane::writeIt));
    ThemeSwitch desktop{*view};
    for (Theme theme : {Theme::dark, Theme::light, Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        desktop.to(theme);
        const QImage shot = view->grab().toImage();
        for (int row : {0, 1})
            for (int column : {DictionaryPane::heardAs, DictionaryPane::writeIt}) {
                design::LineField* field = cell("dictionaryTable", row, column);
                const QPoint pastText = field->mapTo(view.get(), QPoint(field->width() - 4, field->height() / 2));
                EXPECT_TRUE(sameColour(shot.pixelColor(pastText), token(design::Palette::surface, theme)))
                    << "row " << row << ", column " << column;
            }
    }
}

// "−" pressed with the mouse, which takes the keyboard focus from the cell:
// it removes the row edited last, never one out of view.
TEST_F(ListsTest, RemoveTakesTheEditedRowElseShowsTheLastFirst) {
    struct Case {
        Pane pane;
        const char* list;
        int column;  // a text cell
        std::function<void(int)> fill;  // rows named T0, T1, ...
        std::function<QStringList()> names;
    } cases[] = {
        {Pane::dictionary, "dictionary", DictionaryPane::writeIt,
         [&](int n) {
             std::vector<DictionaryTerm> terms;
             for (int i = 0; i < n; ++i) terms.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), {}});
             settings.setDictionary(terms);
         },
         [&] {
             QStringList out;
             for (const auto& t : settings.dictionary()) out << t.term;
             return out;
         }},
        {Pane::snippets, "snippets", 0,
         [&](int n) {
             std::vector<SnippetItem> list;
             for (int i = 0; i < n; ++i) list.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), {}});
             settings.setSnippets(list);
         },
         [&] { return triggers(settings.snippets()); }},
        {Pane::tone, "appModes", 0,
         [&](int n) {
             std::vector<AppModeItem> list;
             for (int i = 0; i < n; ++i) list.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), {}});
             settings.setAppModes(list);
         },
         [&] {
             QStringList out;
             for (const auto& a : settings.appModes()) out << a.bundleId;
             return out;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        const QString list = QLatin1String(c.list);
        const QString remove = list + "RemoveButton";
        const std::string tableName = list.toStdString() + "Table";
        c.fill(50);
        open(c.pane);
        ListTable& t = table(tableName.c_str());
        QStringList expected = c.names();
        const auto shown = [&](int row) {
            return t.viewport()->rect().contains(t.visualRect(t.model()->index(row, 0)).center());
        };

        // The caret in row 2: row 2 goes, nothing else.
        click(cell(tableName.c_str(), 2, c.column));
        press(remove);
        expected.removeAt(2);
        ASSERT_EQ(c.names(), expected);

        // Nothing edited: the last row is shown first, the next press takes it.
        press(remove);
        EXPECT_EQ(c.names(), expected);
        EXPECT_TRUE(shown(48)) << "the row to go is scrolled into view";
        EXPECT_TRUE(t.selectionModel()->isRowSelected(48));
        press(remove);
        expected.removeLast();
        ASSERT_EQ(c.names(), expected);

        // The last row shown, then another row edited: that one goes.
        press(remove);
        t.verticalScrollBar()->setValue(0);
        EXPECT_FALSE(t.selectionModel()->isRowSelected(47)) << "scrolled away, it is no longer the one to go";
        press(remove);
        EXPECT_EQ(c.names(), expected);
        click(cell(tableName.c_str(), 46, c.column));
        EXPECT_FALSE(t.selectionModel()->isRowSelected(47)) << "another row edited";
        press(remove);
        expected.removeAt(46);
        ASSERT_EQ(c.names(), expected);

        // The edited row scrolled out of view comes back first.
        t.verticalScrollBar()->setValue(0);
        click(cell(tableName.c_str(), 3, c.column));
        t.verticalScrollBar()->setValue(t.verticalScrollBar()->maximum());
        ASSERT_FALSE(shown(3));
        press(remove);
        EXPECT_EQ(c.names(), expected);
        EXPECT_TRUE(shown(3));
        EXPECT_TRUE(t.selectionModel()->isRowSelected(3));
        press(remove);
        expected.removeAt(3);
        EXPECT_EQ(c.names(), expected);
        view.reset();
    }
}

// A row the user selects after typing elsewhere is the one "−" takes: the
// caret left in "one", a click on "three"'s preview, then "−".
TEST_F(ListsTest, RemoveAfterSelectingAnotherRowTakesTheSelectedOne) {
    const struct {
        const char* what;
        Pane pane;
        const char* table;
        const char* remove;
        std::function<void()> fill;
        std::function<QStringList()> names;
    } cases[] = {
        {"snippets", Pane::snippets, "snippetsTable", "snippetsRemoveButton",
         [&] {
             setSnippets({{"one", "1"}, {"two", "2"}, {"three", "3"}});
         },
         [&] { return triggers(settings.snippets()); }},
        {"modes", Pane::tone, "modesTable", "modesRemoveButton",
         [&] {
             setModes({"one", "two", "three"});
         },
         [&] {
             QStringList out;
             for (const auto& m : settings.customModes()) out << m.name;
             return out;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fill();
        open(c.pane);
        design::LineField* first = cell(c.table, 0, 0);
        click(first);
        QTest::keyClick(first, Qt::Key_End);
        QTest::keyClick(first, Qt::Key_S);
        ASSERT_EQ(c.names().join(u','), QStringLiteral("ones,two,three"));
        selectRow(c.table, 2);
        ASSERT_TRUE(table(c.table).selectionModel()->isRowSelected(2));
        press(QLatin1String(c.remove));
        EXPECT_EQ(c.names().join(u','), QStringLiteral("ones,two"));
        view.reset();
    }
}

// Tab from any cell leaves the table for "+", then "−"; Shift+Tab for what
// comes before it. Space on "−" then takes the row typed in last.
TEST_F(ListsTest, TabLeavesTheTableForItsButtons) {
    const struct {
        const char* what;
        Pane pane;
        const char* table;
        const char* list;
        int columns;
        std::function<void()> fill;
        std::function<int()> count;
    } cases[] = {
        {"2,000 terms", Pane::dictionary, "dictionaryTable", "dictionary", 2,
         [&] {
             std::vector<DictionaryTerm> terms;
             for (int i = 0; i < 2000; ++i) terms.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), {}});
             settings.setDictionary(terms);
         },
         [&] { return int(settings.dictionary().size()); }},
        {"snippets", Pane::snippets, "snippetsTable", "snippets", 1,
         [&] {
             setSnippets({{"one", ""}, {"two", ""}, {"three", ""}});
         },
         [&] { return int(settings.snippets().size()); }},
        {"per-app modes", Pane::tone, "appModesTable", "appModes", 1,
         [&] {
             assign({{"a.one", {}}, {"a.two", {}}, {"a.three", {}}});
         },
         [&] { return int(settings.appModes().size()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fill();
        open(c.pane);
        ListTable& t = table(c.table);
        const QString list = QLatin1String(c.list);
        QWidget* add = &child<QToolButton>(list + "AddButton");
        QWidget* remove = &child<QToolButton>(list + "RemoveButton");
        const auto focused = [] { return QApplication::focusWidget(); };
        const auto inTable = [&] { return focused() && (focused() == &t || t.isAncestorOf(focused())); };
        for (int column = 0; column < c.columns; ++column) {
            SCOPED_TRACE(column);
            click(t.editorAt(1, column));
            ASSERT_TRUE(inTable());
            QTest::keyClick(focused(), Qt::Key_Tab);
            EXPECT_EQ(focused(), add);
            QTest::keyClick(focused(), Qt::Key_Tab);
            EXPECT_EQ(focused(), remove);
            click(t.editorAt(0, column));
            QTest::keyClick(focused(), Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_NE(focused(), nullptr);
            EXPECT_FALSE(inTable()) << "Shift+Tab leaves the table";
        }
        // Within the table the arrows move between the rows.
        click(t.editorAt(0, 0));
        QTest::keyClick(focused(), Qt::Key_Down);
        EXPECT_EQ(focused(), t.editorAt(1, 0));
        QTest::keyClick(focused(), Qt::Key_Up);
        EXPECT_EQ(focused(), t.editorAt(0, 0));
        // Right at a cell's end and Left at its start go to the cell beside it.
        if (c.columns > 1) {
            auto* first = qobject_cast<design::LineField*>(t.editorAt(0, 0));
            ASSERT_NE(first, nullptr);
            QTest::keyClicks(first, "ab");
            first->setCursorPosition(0);
            QTest::keyClick(first, Qt::Key_Right);
            EXPECT_EQ(focused(), first) << "Right inside the text moves the caret";
            first->setCursorPosition(int(first->text().size()));
            QTest::keyClick(first, Qt::Key_Right);
            EXPECT_EQ(focused(), t.editorAt(0, 1));
            QTest::keyClick(focused(), Qt::Key_Left);
            EXPECT_EQ(focused(), first);
            EXPECT_EQ(first->cursorPosition(), int(first->text().size()));
        }
        // The next step: typed in row 1, Tab, Tab, Space on "−".
        const int before = c.count();
        design::LineField* typed = qobject_cast<design::LineField*>(t.editorAt(1, 0));
        ASSERT_NE(typed, nullptr);
        click(typed);
        QTest::keyClick(typed, Qt::Key_X);
        QTest::keyClick(focused(), Qt::Key_Tab);
        QTest::keyClick(focused(), Qt::Key_Tab);
        ASSERT_EQ(focused(), remove);
        QTest::keyClick(focused(), Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.count(), before - 1);
        EXPECT_EQ(t.model()->index(1, 0).data(Qt::EditRole).toString().endsWith(u'x'), false)
            << "the row typed in is the one gone";
        view.reset();
    }
}

// A long value's cell holds it whole while another cell has the keyboard
// (it lays out only what it shows); a drop there must not store the drop
// plus a start in place of the whole value.
TEST_F(ListsTest, ADropOnALongCellLeavesTheWholeValue) {
    const QString value = QStringLiteral("Start ") + QString(2'000, QLatin1Char('k'));
    const struct {
        const char* what;
        Pane pane;
        const char* table;
        int column;
        std::function<void()> store;
        std::function<QString()> stored;
    } cases[] = {
        {"dictionary term", Pane::dictionary, "dictionaryTable", DictionaryPane::writeIt,
         [&] {
             settings.setDictionary({{QUuid::createUuid(), value, {}}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.dictionary()[0].term; }},
        {"sounds like", Pane::dictionary, "dictionaryTable", DictionaryPane::heardAs,
         [&] {
             settings.setDictionary({{QUuid::createUuid(), "a", value}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.dictionary()[0].soundsLike; }},
        {"snippet trigger", Pane::snippets, "snippetsTable", 0,
         [&] {
             settings.setSnippets({{QUuid::createUuid(), value, {}}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.snippets()[0].trigger; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.store();
        open(c.pane);
        click(cell(c.table, 1, c.column));  // the keyboard elsewhere
        design::LineField* field = cell(c.table, 0, c.column);
        ASSERT_EQ(field->text(), value) << "the cell holds the whole value";
        QMimeData dropped;
        dropped.setText(QStringLiteral("x"));
        const QPoint at = field->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &dropped, Qt::LeftButton, {});
        QCoreApplication::sendEvent(field, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &dropped, Qt::LeftButton, {});
        QCoreApplication::sendEvent(field, &move);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &dropped, Qt::LeftButton, {});
        QCoreApplication::sendEvent(field, &drop);
        QCoreApplication::processEvents();
        EXPECT_EQ(c.stored().size(), value.size());
        EXPECT_TRUE(c.stored() == value) << "the drop changed the stored value";
        view.reset();
    }
}

}  // namespace

namespace {

// What a paste into a cell stores, and that the cell shows exactly that.
TEST_F(ListsTest, PastedTextsAreStoredAsTheCellShowsThem) {
    const QString longText(40'000, QLatin1Char('k'));
    const struct {
        const char* what;
        QString pasted;
        QString stored;
    } cases[] = {
        {"plain", "Kubernetes", "Kubernetes"},
        {"line breaks", "one\ntwo\r\nthree\rfour", "one two three four"},
        {"tabs and separators", QStringLiteral("a\tb\u2028c\u2029d"), "a b c d"},
        {"no-break space kept", QStringLiteral("10\u00a0km"), QStringLiteral("10\u00a0km")},
        {"longer than Qt's default limit", longText, longText},
    };
    setTerms({{"", ""}});
    open(Pane::dictionary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        design::LineField* field = cell("dictionaryTable", 0, DictionaryPane::writeIt);
        click(field);
        field->selectAll();
        QApplication::clipboard()->setText(c.pasted);
        field->paste();
        EXPECT_EQ(settings.dictionary()[0].term, c.stored);
        EXPECT_EQ(field->text(), c.stored);
    }
    // A stored value longer than that is not cut by the next keystroke.
    design::LineField* field = cell("dictionaryTable", 0, DictionaryPane::writeIt);
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_S);
    EXPECT_EQ(settings.dictionary()[0].term, longText + "s");
}

// The long-text editors send their raw text: a no-break space typed or
// stored survives an edit elsewhere in the text.
TEST_F(ListsTest, TheExpansionEditorKeepsNoBreakSpaces) {
    setSnippets({{"run", "10\u00a0km"}});
    open(Pane::snippets);
    selectRow("snippetsTable", 0);
    design::TextArea& editor = expansion();
    ASSERT_EQ(editor.text().size(), 5);
    editor.setFocus();
    editor.setCursorPosition(int(editor.text().size()));
    QTest::keyClicks(&editor, " run");
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClicks(&editor, "x");
    EXPECT_EQ(settings.snippets()[0].expansion, QStringLiteral("10\u00a0km run\nx"));
}

}  // namespace

namespace {

// Counts the paint events `widget` gets.
struct PaintCounter : QObject {
    int paints = 0;
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A cell that holds a stored value: where it shows, how a test stores a value
// there and reads back what the settings hold.
struct StoredCell {
    const char* what;
    Pane pane;
    const char* table;
    int column;
    std::function<void(const QString&)> store;
    std::function<QString()> stored;
};

// Stored texts of a megabyte: each cell holds the whole value and shows its
// start, focused or not, and a pasted megabyte leaves no work repeating
// while the cell stays open. A value just longer than the column too.
TEST_F(ListsTest, LongStoredTextsShowTheirStartAndAreWholeWhileEdited) {
    const QString huge = QStringLiteral("Start ") + QString(1'000'000, QLatin1Char('k'));
    const QString longer = QStringLiteral("Start ") + QString(200, QLatin1Char('w'));
    const StoredCell cases[] = {
        {"mode name", Pane::tone, "modesTable", 0,
         [&](const QString& v) {
             settings.setCustomModes({{QStringLiteral("A0000000-0000-0000-0000-000000000001"), v, {}},
                                      {QStringLiteral("A0000000-0000-0000-0000-000000000002"), "b", {}}});
         },
         [&] { return settings.customModes()[0].name; }},
        {"app id", Pane::tone, "appModesTable", 0,
         [&](const QString& v) {
             settings.setAppModes({{QUuid::createUuid(), v, {}}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.appModes()[0].bundleId; }},
        {"dictionary term", Pane::dictionary, "dictionaryTable", DictionaryPane::writeIt,
         [&](const QString& v) {
             settings.setDictionary({{QUuid::createUuid(), v, {}}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.dictionary()[0].term; }},
        {"snippet trigger", Pane::snippets, "snippetsTable", 0,
         [&](const QString& v) {
             settings.setSnippets({{QUuid::createUuid(), v, "Expansion"}, {QUuid::createUuid(), "b", {}}});
         },
         [&] { return settings.snippets()[0].trigger; }},
    };
    for (const StoredCell& c : cases)
        for (const QString& value : {huge, longer}) {
            SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(value.size()));
            c.store(value);
            open(c.pane);
            design::LineField* field = cell(c.table, 0, c.column);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), value);
            EXPECT_EQ(field->cursorPosition(), 0) << "its start shows";
            click(field);
            EXPECT_TRUE(field->hasFocus());
            EXPECT_EQ(field->text(), value) << "whole while edited";
            EXPECT_LT(field->cursorPosition(), 100) << "the click lands in the start it showed";
            click(cell(c.table, 1, c.column));
            EXPECT_EQ(field->text(), value);
            EXPECT_EQ(c.stored(), value) << "showing it wrote nothing";
            view.reset();
        }

    // A megabyte pasted into a cell: saved whole, and the open cell then
    // repaints nothing while nothing happens.
    setTerms({{"", ""}});
    open(Pane::dictionary);
    design::LineField* field = cell("dictionaryTable", 0, DictionaryPane::writeIt);
    click(field);
    QApplication::clipboard()->setText(huge);
    field->paste();
    EXPECT_EQ(settings.dictionary()[0].term, huge);
    QCoreApplication::processEvents();
    PaintCounter counter(*field);
    bool waited = false;
    QTimer::singleShot(3 * QGuiApplication::styleHints()->cursorFlashTime(), [&] { waited = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }));
    EXPECT_EQ(counter.paints, 0) << "repeated paints of a megabyte";
    EXPECT_TRUE(field->hasFocus());
}

// Editing a megabyte in a cell as a user does, with and without spaces:
// a real click where the middle of the value shows puts the caret on the
// character clicked (a click further right lands further on), a key lands
// at the caret and the whole value with it is saved; undo and redo take that
// key back and again; select all and copy take the whole value, a key then
// replaces all of it, and undo brings it all back.
TEST_F(ListsTest, AKeyInTheMiddleOfAMegabyteCellLandsAtTheCaret) {
    QString words;
    while (words.size() < (1 << 20)) words += QStringLiteral("koober netties ");
    const QString unbroken(1 << 20, QLatin1Char('k'));
    const StoredCell cases[] = {
        {"dictionary term", Pane::dictionary, "dictionaryTable", DictionaryPane::writeIt,
         [&](const QString& v) {
             settings.setDictionary({{QUuid::createUuid(), v, {}}});
         },
         [&] { return settings.dictionary()[0].term; }},
        {"sounds-like", Pane::dictionary, "dictionaryTable", DictionaryPane::heardAs,
         [&](const QString& v) {
             settings.setDictionary({{QUuid::createUuid(), "a", v}});
         },
         [&] { return settings.dictionary()[0].soundsLike; }},
        {"snippet trigger", Pane::snippets, "snippetsTable", 0,
         [&](const QString& v) {
             settings.setSnippets({{QUuid::createUuid(), v, "x"}});
         },
         [&] { return settings.snippets()[0].trigger; }},
    };
    for (const StoredCell& c : cases)
        for (const QString& value : {words, unbroken}) {
            SCOPED_TRACE(std::string(c.what) + (value == words ? " of words" : " unbroken"));
            c.store(value);
            open(c.pane);
            design::LineField* field = cell(c.table, 0, c.column);
            click(field);
            ASSERT_TRUE(field->hasFocus());
            const qsizetype half = value.size() / 2;
            field->setCursorPosition(int(half));  // scrolled to the middle
            const QPoint left(field->width() / 4, field->height() / 2), right(field->width() * 3 / 4, left.y());
            QTest::mouseClick(field, Qt::LeftButton, {}, right);
            const qsizetype further = field->cursorPosition();
            QTest::mouseClick(field, Qt::LeftButton, {}, left);
            const qsizetype at = field->cursorPosition();
            EXPECT_LT(at, further) << "a click further right lands further on";
            EXPECT_LT(std::abs(at - half), 200) << "the caret is where the middle showed: " << at;
            const int saves = writes();
            QTest::keyClick(field, Qt::Key_X);
            const QString typed = value.left(at) + u'x' + value.mid(at);
            EXPECT_EQ(writes(), saves + 1);
            EXPECT_TRUE(c.stored() == typed) << "the key landed at the caret, the rest whole";
            EXPECT_EQ(field->cursorPosition(), at + 1);
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(c.stored() == value) << "undone";
            EXPECT_EQ(field->cursorPosition(), at);
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(c.stored() == typed) << "redone";

            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(QApplication::clipboard()->text() == typed) << "the whole value copied";
            QTest::keyClick(field, Qt::Key_Y);
            EXPECT_EQ(c.stored(), "y");
            EXPECT_EQ(field->text(), "y");
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(c.stored() == typed) << "all of it back";
            QTest::keyClick(field, Qt::Key_End);
            QTest::keyClick(field, Qt::Key_Exclam);
            EXPECT_TRUE(c.stored() == typed + u'!');
            view.reset();
        }
}

// A focused expansion or instructions editor holding a long text keeps a steady caret: nothing repaints while
// nothing happens. An ordinary text's caret still blinks.
TEST_F(ListsTest, AFocusedHugeLongTextRepaintsNothingWhileIdle) {
    QString words;
    while (words.size() < 2 * design::TextArea::exactLength) words += QStringLiteral("Street ");
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(200);  // the caret would blink every 100 ms
    const struct {
        const char* what;
        QString text;
        bool blinks;
        Pane pane;
        const char* table;
        std::function<void(const QString&)> store;
        std::function<design::TextArea&()> editor;
    } cases[] = {
        {"a long expansion", words, false, Pane::snippets, "snippetsTable",
         [&](const QString& t) {
             settings.setSnippets({{QUuid::createUuid(), "run", t}});
         },
         [&]() -> design::TextArea& { return expansion(); }},
        {"long instructions", words, false, Pane::tone, "modesTable",
         [&](const QString& t) {
             settings.setCustomModes({{QStringLiteral("A0000000-0000-0000-0000-000000000001"), "Notes", t}});
         },
         [&]() -> design::TextArea& { return instructions(); }},
        {"an ordinary expansion", QStringLiteral("Street"), true, Pane::snippets, "snippetsTable",
         [&](const QString& t) {
             settings.setSnippets({{QUuid::createUuid(), "run", t}});
         },
         [&]() -> design::TextArea& { return expansion(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.store(c.text);
        open(c.pane);
        selectRow(c.table, 0);
        design::TextArea& editor = c.editor();
        click(editor.viewport());
        ASSERT_TRUE(editor.hasFocus());
        ASSERT_EQ(editor.text(), c.text) << "the whole text to edit";
        QCoreApplication::processEvents();
        PaintCounter counter(*editor.viewport());
        bool waited = false;
        QTimer::singleShot(700, [&] { waited = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return waited; }));
        if (c.blinks) EXPECT_GT(counter.paints, 0) << "the caret blinks";
        else EXPECT_EQ(counter.paints, 0) << "repeated paints of a long text";
        view.reset();
    }
    hints->setCursorFlashTime(flash);
}

// A snippet's expansion and a mode's instructions of a megabyte of words
// and of a megabyte unbroken, edited as a user does: a click on the row
// shows the whole text and stores nothing; a real click in the middle of
// the text in view puts the caret on the character clicked (further right
// lands further on), a key lands at the caret and the whole text with it is
// saved; undo and redo take that key back and again; select all and copy
// take the whole text; the end of the text takes a key too.
TEST_F(ListsTest, AKeyInTheMiddleOfAMegabyteLongTextLandsAtTheCaret) {
    QString words;
    while (words.size() < (1 << 20)) words += QStringLiteral("Street ");
    const QString unbroken(1 << 20, QLatin1Char('k'));
    struct Case {
        const char* what;
        Pane pane;
        const char* table;
        std::function<design::TextArea&()> editor;
        std::function<void(const QString&)> store;
        std::function<QString()> stored;
    } cases[] = {
        {"expansion", Pane::snippets, "snippetsTable", [&]() -> design::TextArea& { return expansion(); },
         [&](const QString& v) {
             settings.setSnippets({{QUuid::createUuid(), "sig", v}, {QUuid::createUuid(), "b", "Best,"}});
         },
         [&] { return stored().snippets[0].expansion; }},
        {"instructions", Pane::tone, "modesTable", [&]() -> design::TextArea& { return instructions(); },
         [&](const QString& v) {
             settings.setCustomModes({{QStringLiteral("A0000000-0000-0000-0000-000000000001"), "Notes", v},
                                      {QStringLiteral("A0000000-0000-0000-0000-000000000002"), "b", "Short."}});
         },
         [&] { return stored().customModes[0].instructions; }},
    };
    for (const Case& c : cases)
        for (const QString& value : {words, unbroken}) {
            SCOPED_TRACE(std::string(c.what) + (value == words ? " of words" : " unbroken"));
            c.store(value);
            open(c.pane);
            const int before = writes();
            selectRow(c.table, 0);
            design::TextArea& editor = c.editor();
            ASSERT_FALSE(showsPlaceholder(editor));
            EXPECT_TRUE(editor.text() == value) << "shown whole";
            selectRow(c.table, 1);
            EXPECT_EQ(editor.text(), c.pane == Pane::snippets ? "Best," : "Short.");
            selectRow(c.table, 0);
            EXPECT_EQ(writes(), before) << "showing it wrote nothing";

            click(editor.viewport());
            ASSERT_TRUE(editor.hasFocus());
            // The middle of the text scrolled into view, as the scroll bar takes it there.
            QScrollBar* bar = editor.verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            QWidget* viewport = editor.viewport();
            const QPoint left(viewport->width() / 4, viewport->height() / 2),
                right(viewport->width() * 3 / 4, left.y());
            QTest::mouseClick(viewport, Qt::LeftButton, {}, right);
            const qsizetype further = editor.cursorPosition();
            QTest::mouseClick(viewport, Qt::LeftButton, {}, left);
            const qsizetype at = editor.cursorPosition();
            EXPECT_LT(at, further) << "a click further right lands further on";
            EXPECT_LT(std::abs(at - value.size() / 2), 400) << "the caret is where the middle showed: " << at;
            EXPECT_GE(editor.lineOf(at), bar->value()) << "on a line in view";
            EXPECT_LT(editor.lineOf(at), bar->value() + bar->pageStep()) << "on a line in view";
            QTest::keyClick(&editor, Qt::Key_X);
            const QString typed = value.left(at) + u'x' + value.mid(at);
            EXPECT_EQ(writes(), before + 1);
            EXPECT_TRUE(c.stored() == typed) << "the key landed at the caret, the rest whole";
            EXPECT_EQ(editor.cursorPosition(), at + 1);
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(c.stored() == value) << "undone";
            EXPECT_EQ(editor.cursorPosition(), at);
            QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(c.stored() == typed) << "redone";

            QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(&editor, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(QApplication::clipboard()->text() == typed) << "the whole text copied";
            QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier);
            EXPECT_EQ(bar->value(), bar->maximum()) << "the end in view";
            QTest::keyClicks(&editor, "!");
            EXPECT_TRUE(c.stored() == typed + u'!');
            view.reset();
        }
}

// A run longer than any line pasted into the editor is stored whole and
// breaks anywhere; a key after it lands at its end.
TEST_F(ListsTest, APastedUnbrokenRunIsStoredWholeAndBreaksAnywhere) {
    settings.setSnippets({{QUuid::createUuid(), "sig", "Kind regards"}});
    open(Pane::snippets);
    selectRow("snippetsTable", 0);
    design::TextArea& editor = expansion();
    click(editor.viewport());
    QTest::keyClick(&editor, Qt::Key_End, Qt::ControlModifier);
    const int lines = editor.lineCount();
    const QString run(2 * design::TextArea::exactLength, QLatin1Char('k'));
    QApplication::clipboard()->setText(u' ' + run);
    QTest::keyClick(&editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(stored().snippets[0].expansion, "Kind regards " + run);
    const int perLine = editor.viewport()->width() / editor.fontMetrics().horizontalAdvance(u'k');
    EXPECT_GE(editor.lineCount(), lines + int(run.size()) / perLine) << "lines broken within the run";
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QTest::keyClicks(&editor, "!");
    EXPECT_EQ(stored().snippets[0].expansion, "Kind regards " + run.chopped(1) + u'!');
    QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&editor, "Best");
    EXPECT_EQ(stored().snippets[0].expansion, "Best");
    EXPECT_EQ(editor.lineCount(), 1);
}

}  // namespace
