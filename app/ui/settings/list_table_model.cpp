#include "settings/list_table_model.h"

#include "velto/design/components.h"
#include "velto/design/fitted_text.h"
#include "velto/design/line_field.h"
#include "velto/design/typography.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QSet>
#include <QStackedWidget>
#include <QStyleFactory>

#include <algorithm>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

#include <limits>
#include <utility>

namespace velto::ui {

namespace Palette = design::Palette;
namespace Typography = design::Typography;
using Kind = ListTableModel::Kind;

QString countText(std::size_t count, const QString& one, const QString& many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

QString oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')); }

QString singleLine(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : out)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return out;
}

namespace {
// More than a one-line cell can show, so the view's eliding lays out little.
constexpr qsizetype maxPreviewLength = 400;
}  // namespace

// ListTableModel

ListTableModel::ListTableModel(std::vector<Column> columns, Write write, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), write_(std::move(write)) {}

void ListTableModel::show(std::vector<Row> rows, std::vector<Option> options) {
    const bool optionsChanged = options != options_;
    options_ = std::move(options);

    // Rows are matched by id: a kept row stays (moved if need be) with its
    // open editors, so only what was removed or added is.
    QSet<QString> ids;
    for (const Row& row : rows) ids.insert(row.id);
    for (int last = int(rows_.size()) - 1; last >= 0; --last) {
        if (ids.contains(rows_[std::size_t(last)].id)) continue;
        int first = last;
        while (first > 0 && !ids.contains(rows_[std::size_t(first - 1)].id)) --first;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
    // New ids go in as one block per run, so a first showing is one insertion.
    QSet<QString> shown;
    for (const Row& row : rows_) shown.insert(row.id);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < rows_.size() && rows_[i].id == rows[i].id) continue;
        if (!shown.contains(rows[i].id)) {
            std::size_t end = i + 1;
            while (end < rows.size() && !shown.contains(rows[end].id)) ++end;
            beginInsertRows({}, int(i), int(end) - 1);
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), rows.begin() + std::ptrdiff_t(i),
                         rows.begin() + std::ptrdiff_t(end));
            endInsertRows();
            for (std::size_t k = i; k < end; ++k) shown.insert(rows[k].id);
            i = end - 1;
            continue;
        }
        std::size_t from = i + 1;
        while (from < rows_.size() && rows_[from].id != rows[i].id) ++from;
        if (from >= rows_.size()) {  // an id listed twice
            beginInsertRows({}, int(i), int(i));
            rows_.insert(rows_.begin() + std::ptrdiff_t(i), rows[i]);
            endInsertRows();
            continue;
        }
        beginMoveRows({}, int(from), int(from), {}, int(i));
        Row moved = std::move(rows_[from]);
        rows_.erase(rows_.begin() + std::ptrdiff_t(from));
        rows_.insert(rows_.begin() + std::ptrdiff_t(i), std::move(moved));
        endMoveRows();
    }
    if (rows_.size() > rows.size()) {  // an id listed twice before, once now
        beginRemoveRows({}, int(rows.size()), int(rows_.size()) - 1);
        rows_.resize(rows.size());
        endRemoveRows();
    }

    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            QString& shown = rows_[r].cells[c];
            const bool picker = columns_[std::size_t(c)].kind == Kind::picker;
            if (shown == rows[r].cells[c] && !(picker && optionsChanged)) continue;
            shown = rows[r].cells[c];
            emit dataChanged(index(int(r), c), index(int(r), c));
        }
    }
}

int ListTableModel::rowOf(const QString& id) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].id == id) return int(r);
    return -1;
}

void ListTableModel::edit(const QModelIndex& index, const QString& value) {
    if (!index.isValid() || index.model() != this) return;
    write_(index.row(), rows_[std::size_t(index.row())].id, index.column(), value);
}

int ListTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int ListTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const QString& cell = rows_[std::size_t(index.row())].cells[index.column()];
    if (role == Qt::EditRole) return cell;
    if (role != Qt::DisplayRole) return {};
    // The view measures what it displays in every cell it places: only a
    // bounded start, never a megabyte.
    switch (column(index.column()).kind) {
    case Kind::text: return cell.left(maxPreviewLength);
    case Kind::preview: return oneLine(cell.left(maxPreviewLength));
    case Kind::picker:
        for (const Option& option : options_)
            if (option.id == cell) return option.name.left(maxPreviewLength);
        return QString();
    }
    return {};
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    return column(section).title;
}

Qt::ItemFlags ListTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags shown = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return column(index.column()).kind == Kind::preview ? shown : shown | Qt::ItemIsEditable;
}

// ListTable

namespace {

// A name as long as the user likes is shown elided to this.
constexpr int maxOptionWidth = 320;

void showOptions(QComboBox& picker, const std::vector<ListTableModel::Option>& options) {
    bool same = picker.count() == int(options.size());
    for (int i = 0; same && i < picker.count(); ++i)
        same = picker.itemData(i).toString() == options[std::size_t(i)].id &&
               picker.itemText(i) == design::fittedText(options[std::size_t(i)].name, picker.font(), maxOptionWidth);
    if (same) return;
    picker.clear();
    for (const auto& option : options)
        picker.addItem(design::fittedText(option.name, picker.font(), maxOptionWidth), option.id);
}

constexpr int textMargin = 3;  // as the style insets a cell's text

// Editors that write each user edit at once; the view's own commit (focus
// out, Return) writes nothing, so a save is one keystroke or one choice.
class CellDelegate final : public QStyledItemDelegate {
public:
    CellDelegate(ListTableModel& model, QTableView& table)
        : QStyledItemDelegate(&table), model_(model), table_(table) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QPersistentModelIndex cell(index);
        QWidget* editor = nullptr;
        if (model_.column(index.column()).kind == Kind::picker) {
            auto* picker = new QComboBox(parent);
            connect(picker, &QComboBox::activated, picker,
                    [this, picker, cell](int i) { model_.edit(cell, picker->itemData(i).toString()); });
            editor = picker;
        } else {
            auto* field = new design::LineField(parent);
            field->setTextMargins(textMargin, 0, textMargin, 0);
            field->setPlaceholderText(model_.column(index.column()).placeholder);
            connect(field, &design::LineField::textEdited, field, [this, cell, field](const QString& text) {
                const auto breaks = [](QChar c) {
                    return c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
                           c == QChar::ParagraphSeparator;
                };
                if (std::any_of(text.begin(), text.end(), breaks)) {  // what is shown is what is stored
                    const QString kept = singleLine(text);
                    const int cursor = int(singleLine(text.left(field->cursorPosition())).size());
                    field->setText(kept);
                    field->setCursorPosition(cursor);
                    return model_.edit(cell, kept);
                }
                model_.edit(cell, text);
            });
            editor = field;
        }
        editor->setFont(Typography::body().font);
        editor->installEventFilter(&table_);  // focus selects the row
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        const QString value = index.data(Qt::EditRole).toString();
        if (auto* picker = qobject_cast<QComboBox*>(editor)) {
            showOptions(*picker, model_.options());
            const int shown = picker->findData(value);
            if (picker->currentIndex() != shown) picker->setCurrentIndex(shown);
        } else if (auto* field = qobject_cast<design::LineField*>(editor)) {
            // The field lays out only what it shows, so it holds the whole
            // value, focused or not.
            if (field->text() == value) return;
            field->setText(value);
            if (!field->hasFocus()) field->setCursorPosition(0);  // its start, as a label shows it
        }
    }

    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    // Tab is the window's, not a move to the next cell: the table lets it leave.
    bool eventFilter(QObject* editor, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return false;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        if (model_.column(index.column()).kind == Kind::preview)
            cell.palette.setColor(QPalette::Text, Palette::inkTertiary.resolve(option.widget));
        else if (table_.indexWidget(index)) cell.text.clear();  // the open editor shows it
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    }

private:
    ListTableModel& model_;
    QTableView& table_;
};

// The column titles in the design's colours, not the toolkit's: a quiet band
// over the rows with hairlines under it and between the columns, each title
// where the text of the cells under it starts.
class ListHeader final : public QHeaderView {
public:
    ListHeader(const ListTableModel& model, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), model_(model) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override {
        if (!rect.isValid()) return;
        painter->save();
        painter->fillRect(rect, Palette::backgroundSecondary.resolve(this));
        const QColor rule = Palette::hairline.resolve(this);
        painter->fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), rule);
        if (visualIndex(section) > 0) painter->fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), rule);
        painter->setPen(Palette::inkSecondary.resolve(this));
        painter->setFont(font());
        const ListTableModel::Column& column = model_.column(section);
        // A preview's text sits where the style puts a cell's; an editor's
        // 2 px further in, inside its own frame.
        const int inset = column.kind == Kind::preview ? textMargin : textMargin + 2;
        const QRect text = rect.adjusted(inset, 0, -inset, -1);
        painter->drawText(text, int(Qt::AlignLeading | Qt::AlignVCenter) | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(column.title, Qt::ElideRight, text.width()));
        painter->restore();
    }

private:
    const ListTableModel& model_;
};

// The lines between cells in the header's hairline colour, not the toolkit's grey.
class GridStyle final : public QProxyStyle {
public:
    // A fresh instance of the application's own style: a proxy left to pick
    // one could take another than the one the rest of the window uses.
    explicit GridStyle(QObject* owner) : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {
        setParent(owner);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_Table_GridLineColor && widget) return int(Palette::hairline.resolve(widget).rgba());
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

ListTable::ListTable(ListTableModel& model, bool selectable, int minimumHeight, QWidget* parent)
    : QTableView(parent), model_(model) {
    setStyle(new GridStyle(this));
    setHorizontalHeader(new ListHeader(model, this));
    setModel(&model);
    setItemDelegate(new CellDelegate(model, *this));
    setFont(Typography::body().font);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(NoEditTriggers);  // every editable cell has its editor open
    setTabKeyNavigation(false);  // the arrows move between cells; Tab leaves
    setSelectionMode(selectable ? SingleSelection : NoSelection);
    setSelectionBehavior(SelectRows);
    setMinimumHeight(minimumHeight);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);

    int rowHeight = QLineEdit().sizeHint().height();
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.column(c).kind == Kind::picker) rowHeight = std::max(rowHeight, QComboBox().sizeHint().height());
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        styleEditors();
        if (showing_) return;
        const QModelIndexList rows = selectionModel()->selectedRows();
        // A row the user selected is the target now, not the one edited before.
        if (edited_.isValid() && (rows.isEmpty() || rows.first().row() != edited_.row()))
            edited_ = QPersistentModelIndex();
        emit userSelected(rows.isEmpty() ? QString() : model_.rows()[std::size_t(rows.first().row())].id);
    });
    connect(&model, &QAbstractItemModel::rowsInserted, this, &ListTable::syncEditors);
    connect(&model, &QAbstractItemModel::rowsRemoved, this, &ListTable::syncEditors);
    connect(&model, &QAbstractItemModel::rowsMoved, this, &ListTable::syncEditors);
    syncEditors();
}

void ListTable::show(std::vector<ListTableModel::Row> rows, std::vector<ListTableModel::Option> options,
                     const QString& selected) {
    showing_ = true;
    model_.show(std::move(rows), std::move(options));
    if (selectionMode() != NoSelection) {
        const int row = selected.isEmpty() ? -1 : model_.rowOf(selected);
        if (row < 0) selectionModel()->clear();
        else if (!selectionModel()->isRowSelected(row))  // not made current: that would focus its editor
            selectionModel()->select(model_.index(row, 0),
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    showing_ = false;
    styleEditors();
}

QWidget* ListTable::editorAt(int row, int column) const { return indexWidget(model_.index(row, column)); }

int ListTable::editorCount() const { return int(open_.size()); }

QString ListTable::removalTarget() {
    const int rows = model_.rowCount();
    if (rows == 0) return {};
    int target = -1;
    for (const QPersistentModelIndex& cell : open_) {
        QWidget* editor = indexWidget(cell);
        if (cell.isValid() && editor && editor->hasFocus()) target = cell.row();
    }
    if (target < 0 && edited_.isValid()) target = edited_.row();
    if (target < 0) {
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (!selected.isEmpty()) target = selected.first().row();
    }
    if (target < 0 || !onScreen(target)) {
        showAsTarget(target < 0 ? rows - 1 : target);
        return {};
    }
    // Once this row is gone, the view would focus the editor of the row
    // that becomes current: the next press would take that one.
    selectionModel()->clearCurrentIndex();
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused)) focused->clearFocus();
    edited_ = QPersistentModelIndex();
    shownTarget_ = QPersistentModelIndex();
    return model_.rows()[std::size_t(target)].id;
}

bool ListTable::onScreen(int row) const {
    return viewport()->rect().contains(visualRect(model_.index(row, 0)).center());
}

void ListTable::showAsTarget(int row) {
    const QModelIndex cell = model_.index(row, 0);
    scrollTo(cell);
    selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    shownTarget_ = cell;
}

// A selection "−" made, not the user: it goes once the row is no longer
// the one the next press would take.
void ListTable::dropShownTarget() {
    if (!shownTarget_.isValid()) return;
    const int row = shownTarget_.row();
    shownTarget_ = QPersistentModelIndex();
    if (selectionModel()->isRowSelected(row)) selectionModel()->clearSelection();
}

// Editors are open for the rows on screen, and for the one being typed in
// wherever it is: a widget per cell of a long list would freeze every opening.
void ListTable::syncEditors() {
    const int rows = model_.rowCount();
    const int first = std::max(rowAt(0), 0);
    const int bottom = rowAt(std::max(viewport()->height(), 1) - 1);
    const int last = bottom < 0 ? rows - 1 : bottom;
    std::erase_if(open_, [&](const QPersistentModelIndex& cell) {
        if (!cell.isValid()) return true;
        if (cell.row() >= first && cell.row() <= last) return false;
        QWidget* editor = indexWidget(cell);
        if (editor && editor->hasFocus()) return false;
        closePersistentEditor(cell);
        return true;
    });
    for (int r = first; r <= last && r < rows; ++r) {
        for (int c = 0; c < model_.columnCount(); ++c) {
            const QModelIndex cell = model_.index(r, c);
            if (model_.column(c).kind == Kind::preview || isPersistentEditorOpen(cell)) continue;
            openPersistentEditor(cell);
            open_.emplace_back(cell);
            if (auto* field = qobject_cast<design::LineField*>(indexWidget(cell))) {
                field->deselect();  // the view selects all, which leaves the end in view
                field->setCursorPosition(0);
                styleEditor(*field, r);
            }
        }
    }
}

void ListTable::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    syncEditors();
    if (shownTarget_.isValid() && !onScreen(shownTarget_.row())) dropShownTarget();
}

void ListTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    syncEditors();
}

// Line edits show the row under them, in the selected row's text colour.
void ListTable::styleEditor(design::LineField& field, int row) {
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    if (selectionModel()->isRowSelected(row)) {
        const QColor selected = colours.color(QPalette::HighlightedText);
        colours.setColor(QPalette::Text, selected);
        QColor hint = selected;  // a placeholder stays quieter than the text, and legible on the selection
        hint.setAlphaF(0.7f);
        colours.setColor(QPalette::PlaceholderText, hint);
    }
    if (field.palette() != colours) field.setPalette(colours);
}

void ListTable::styleEditors() {
    for (const QPersistentModelIndex& cell : open_)
        if (auto* field = qobject_cast<design::LineField*>(indexWidget(cell))) styleEditor(*field, cell.row());
}

void ListTable::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) styleEditors();
}

bool ListTable::eventFilter(QObject* watched, QEvent* event) {
    // A platform theme (qt6ct) reapplies palettes to every widget after the
    // table has restyled its editors: each editor keeps its own colours.
    if (auto* field = qobject_cast<design::LineField*>(watched); field && event->type() == QEvent::PaletteChange) {
        const QModelIndex cell = indexAt(field->geometry().center());
        if (cell.isValid() && indexWidget(cell) == field) styleEditor(*field, cell.row());
    }
    const bool focusIn = event->type() == QEvent::FocusIn;
    if (focusIn && !showing_) {
        const QModelIndex cell = indexAt(static_cast<QWidget*>(watched)->geometry().center());
        if (cell.isValid()) {
            if (shownTarget_.isValid() && shownTarget_.row() != cell.row()) dropShownTarget();
            edited_ = cell;
            if (selectionMode() != NoSelection)
                selectionModel()->setCurrentIndex(cell,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
    }
    if (auto* field = qobject_cast<design::LineField*>(watched); field && event->type() == QEvent::KeyPress) {
        // Left at a cell's start and Right at its end go to the cell beside it,
        // since Tab leaves the table.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool left = key->key() == Qt::Key_Left, right = key->key() == Qt::Key_Right;
        const QModelIndex cell = indexAt(field->geometry().center());
        if ((left || right) && key->modifiers() == Qt::NoModifier && !field->hasSelectedText() && cell.isValid() &&
            indexWidget(cell) == field && field->cursorPosition() == (left ? 0 : field->text().size())) {
            for (int column = cell.column() + (left ? -1 : 1); column >= 0 && column < model()->columnCount();
                 column += left ? -1 : 1)
                if (QWidget* beside = indexWidget(cell.siblingAtColumn(column)); beside && beside->isEnabled()) {
                    beside->setFocus(left ? Qt::BacktabFocusReason : Qt::TabFocusReason);
                    if (auto* next = qobject_cast<design::LineField*>(beside))
                        next->setCursorPosition(left ? int(next->text().size()) : 0);
                    return true;
                }
        }
    }
    return QTableView::eventFilter(watched, event);
}

// Tab and Shift+Tab from the table or any of its cells go to the widget
// after or before the table, as in every other form: a list of thousands
// of cells would otherwise hold the keyboard. Editors opened later sit
// anywhere in the window's chain, so the table's own place counts.
bool ListTable::focusNextPrevChild(bool next) {
    QWidget* w = this;
    for (;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this) return false;
        if (isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisibleTo(window()))
            continue;
        if (w->focusProxy()) continue;
        w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
}

design::ListControls* makeListControls(const QString& name, QWidget* parent) {
    auto* controls = new design::ListControls(QString(), true, parent);
    controls->addButton()->setObjectName(name + QStringLiteral("AddButton"));
    controls->removeButton()->setObjectName(name + QStringLiteral("RemoveButton"));
    controls->countLabel()->setObjectName(name + QStringLiteral("Count"));
    return controls;
}

QWidget* listBlock(ListTable* table, design::ListControls* controls, QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::PaneSection::spacing);
    layout->addWidget(new design::InsetContainer(table, block));
    layout->addWidget(controls);
    return block;
}

// ItemTextEditor

ItemTextEditor::ItemTextEditor(const QString& placeholder, int minimumHeight, QWidget* parent) : QWidget(parent) {
    stack_ = new QStackedWidget(this);

    auto* empty = new QWidget(stack_);
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(placeholderInset, placeholderInset, placeholderInset, placeholderInset);
    placeholder_ = new design::StyledLabel(placeholder, Typography::body(), Palette::inkTertiary, empty);
    placeholder_->setWordWrap(true);
    emptyLayout->addWidget(placeholder_, 0, Qt::AlignLeading | Qt::AlignTop);
    emptyLayout->addStretch(1);
    empty->setMinimumHeight(minimumHeight);
    stack_->addWidget(empty);

    auto* page = new QWidget(stack_);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(editorInset, editorInset, editorInset, editorInset);
    editor_ = new design::TextArea(page);
    editor_->setFont(Typography::body().font);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    pageLayout->addWidget(editor_);
    page->setMinimumHeight(minimumHeight);
    stack_->addWidget(page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new design::InsetContainer(stack_, this));

    connect(editor_, &design::TextArea::textEdited, this, &ItemTextEditor::edited);
}

void ItemTextEditor::display(const std::optional<QString>& text) {
    stack_->setCurrentIndex(text ? 1 : 0);
    if (text && editor_->text() != *text) editor_->setPlainText(*text);
}

}  // namespace velto::ui
