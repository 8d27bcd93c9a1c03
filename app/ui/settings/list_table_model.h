// What the list panes of the settings window share: a table over one list of
// the settings store whose cells are edited in place, the editor of the
// selected item's long text, and the count under a list.
//
// Every keystroke is written to the store, which replaces the list, saves
// and announces the change; the pane then shows the new list again. So the
// table never resets: it matches rows by item id, inserts and removes only
// what changed and reports changed cells, and the line edit being typed in
// stays open with its cursor. Cell editors are open on the rows on screen
// and write on user edits only (textEdited, activated); an editor whose row
// is gone writes nothing. Main thread only.
#pragma once

#include "velto/design/text_area.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QStackedWidget;

namespace velto::design {
class LineField;
class ListControls;
class StyledLabel;
}  // namespace velto::design

namespace velto::ui {

// "1 entry", "0 entries", "2 entries": the singular only for exactly one.
QString countText(std::size_t count, const QString& one, const QString& many);
// A long text previewed in a one-line cell: every line feed becomes a space.
QString oneLine(QString text);
// What a single-line field keeps of a text typed or pasted into it: line
// breaks and tabs become spaces (a line edit would show them as spaces while
// the store kept them), a CR LF pair one space.
QString singleLine(const QString& text);

class ListTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind {
        text,  // a line edit bound to the cell's text
        preview,  // read-only, one line, inkTertiary
        picker,  // a pop-up of the options; the cell holds the chosen id
    };
    struct Column {
        QString title;
        Kind kind = Kind::text;
        QString placeholder;
    };
    struct Row {
        QString id;
        QStringList cells;  // one per column
        bool operator==(const Row&) const = default;
    };
    struct Option {
        QString id;
        QString name;
        bool operator==(const Option&) const = default;
    };
    // A user's edit of the cell at (row, column) of the item `id`.
    using Write = std::function<void(int row, const QString& id, int column, const QString& value)>;

    ListTableModel(std::vector<Column> columns, Write write, QObject* parent = nullptr);

    // Shows `rows`, matched by id: rows whose id went are removed, new ids
    // inserted, kept rows stay (moved where their order changed) and only
    // their changed cells are reported. The picker cells are reported
    // whenever `options` differ from the shown ones.
    void show(std::vector<Row> rows, std::vector<Option> options = {});
    const std::vector<Row>& rows() const { return rows_; }
    const std::vector<Option>& options() const { return options_; }
    const Column& column(int index) const { return columns_[std::size_t(index)]; }
    // The row showing `id`, else -1.
    int rowOf(const QString& id) const;
    // From a cell editor: hands the edit on, unless the row is gone.
    void edit(const QModelIndex& index, const QString& value);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<Column> columns_;
    Write write_;
    std::vector<Row> rows_;
    std::vector<Option> options_;
};

// The table: a header in the design's colours, no row numbers, an editor
// open in every text and picker cell on screen (and in the one being typed
// in). `selectable` gives single row selection.
// Focusing a cell's editor selects its row, as a click on the row does.
class ListTable final : public QTableView {
    Q_OBJECT
public:
    ListTable(ListTableModel& model, bool selectable, int minimumHeight, QWidget* parent = nullptr);
    // Shows `rows` (see ListTableModel::show) and selects the row of
    // `selected`, or none when no row has it; neither is the user's choice.
    void show(std::vector<ListTableModel::Row> rows, std::vector<ListTableModel::Option> options = {},
              const QString& selected = {});
    // The open editor of a cell (a design::LineField or a QComboBox), else null.
    QWidget* editorAt(int row, int column) const;
    // How many cell editors are open.
    int editorCount() const;
    // The id of the row "−" removes now: the row being edited (or edited
    // last: a click on "−" moves the keyboard focus away first), else the
    // selected one. With neither, the last row is selected and scrolled to
    // (the next press removes it), and the answer is empty, as for an empty
    // list. A target scrolled out of view is scrolled back and selected
    // instead, so "−" never takes a row the user cannot see. The last row
    // shown this way stops being the target once the user edits another row
    // or scrolls it away.
    QString removalTarget();

signals:
    // The user selected the row of `id`; empty when they cleared it.
    void userSelected(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void syncEditors();
    void styleEditor(design::LineField& field, int row);
    void styleEditors();
    bool onScreen(int row) const;
    // Selects `row` as the next to go and scrolls it into view.
    void showAsTarget(int row);
    void dropShownTarget();
    ListTableModel& model_;
    std::vector<QPersistentModelIndex> open_;
    QPersistentModelIndex edited_;  // the row whose editor had the keyboard last
    QPersistentModelIndex shownTarget_;  // the row "−" selected for its next press
    bool showing_ = false;
};

// The add and remove buttons and the count under a list, named
// "<name>AddButton", "<name>RemoveButton" and "<name>Count".
design::ListControls* makeListControls(const QString& name, QWidget* parent);
// A table in its inset box with its controls under it.
QWidget* listBlock(ListTable* table, design::ListControls* controls, QWidget* parent);

// The editor of the selected item's long text (a snippet's expansion, a
// mode's instructions), or a placeholder while nothing is selected. The
// editor holds the whole text at any length: it lays out only what is in
// view, so selecting or editing an item with a megabyte never stalls the window.
class ItemTextEditor final : public QWidget {
    Q_OBJECT
public:
    ItemTextEditor(const QString& placeholder, int minimumHeight, QWidget* parent = nullptr);
    // None: the placeholder. A text: the editor, whose text is replaced only
    // when it differs, so the cursor of the user typing stays.
    void display(const std::optional<QString>& text);
    design::TextArea* editor() const { return editor_; }
    // The editor's text as stored, line breaks as "\n".
    const QString& text() const { return editor_->text(); }
    design::StyledLabel* placeholder() const { return placeholder_; }

    static constexpr int placeholderInset = 13;
    static constexpr int editorInset = 8;

signals:
    // The user changed the text; never sent for display().
    void edited(const QString& text);

private:
    QStackedWidget* stack_;
    design::StyledLabel* placeholder_;
    design::TextArea* editor_;
};

// An item's id as a table row carries it.
inline QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }
inline const QString& idText(const QString& id) { return id; }

// The item of `items` a table row shows: the one at `row` while its id still
// matches, else the first with `id` (a row of -1 asks by id alone); null
// when no item has that id.
template <class Items>
auto findItem(Items& items, int row, const QString& id) -> decltype(items.data()) {
    if (row >= 0 && std::size_t(row) < items.size() && idText(items[std::size_t(row)].id) == id)
        return &items[std::size_t(row)];
    for (auto& item : items)
        if (idText(item.id) == id) return &item;
    return nullptr;
}

}  // namespace velto::ui
