#include "settings/snippets_pane.h"

#include "velto/design/components.h"

#include <QVBoxLayout>

namespace velto::ui {

namespace {
std::optional<QString> selectedText(const std::optional<QUuid>& id) {
    if (!id) return std::nullopt;
    return idText(*id);
}
}  // namespace

SnippetsPane::SnippetsPane(SettingsStore& settings, QWidget* parent)
    : SettingsPage(settings, {Setting::snippets}, parent) {
    model_ = new ListTableModel(
        {{QStringLiteral("Trigger"), ListTableModel::Kind::text, QStringLiteral("my address")},
         {QStringLiteral("Expansion"), ListTableModel::Kind::preview, {}}},
        [this](int row, const QString& id, int column, const QString& value) { write(row, id, column, value); }, this);
    table_ = new ListTable(*model_, true, tableHeight, this);
    table_->setObjectName(QStringLiteral("snippetsTable"));
    controls_ = makeListControls(QStringLiteral("snippets"), this);
    expansion_ =
        new ItemTextEditor(QStringLiteral("Select a snippet above to edit its expansion."), expansionHeight, this);
    expansion_->editor()->setObjectName(QStringLiteral("expansionEditor"));

    column()->addWidget(new design::PaneSection(
        QStringLiteral("Snippets"),
        QStringLiteral("Speak a trigger phrase and Velto inserts the full text — line breaks included. Multi-word "
                       "triggers are more reliable."),
        listBlock(table_, controls_, this), this));
    addDivider();
    column()->addWidget(new design::PaneSection(QStringLiteral("Expansion"), std::nullopt, expansion_, this));

    connect(table_, &ListTable::userSelected, this,
            [this](const QString& id) { selectSnippet(id.isEmpty() ? std::nullopt : std::optional(QUuid(id))); });
    connect(expansion_, &ItemTextEditor::edited, this, &SnippetsPane::writeExpansion);
    connect(controls_, &design::ListControls::addClicked, this, &SnippetsPane::add);
    connect(controls_, &design::ListControls::removeClicked, this, &SnippetsPane::remove);
    refresh();
}

void SnippetsPane::selectSnippet(const std::optional<QUuid>& id) {
    selected_ = id;
    refresh();
}

void SnippetsPane::refresh() {
    const auto& snippets = settings_.snippets();
    std::vector<ListTableModel::Row> rows;
    for (const SnippetItem& s : snippets) rows.push_back({idText(s.id), {s.trigger, s.expansion}});
    table_->show(std::move(rows), {}, selectedText(selected_).value_or(QString()));
    controls_->setCount(countText(snippets.size(), QStringLiteral("snippet"), QStringLiteral("snippets")));
    controls_->setRemoveDisabled(snippets.empty());
    if (!selected_) return expansion_->display(std::nullopt);
    const SnippetItem* shown = findItem(snippets, -1, idText(*selected_));
    expansion_->display(shown ? shown->expansion : QString());
}

void SnippetsPane::write(int row, const QString& id, int, const QString& value) {
    auto snippets = settings_.snippets();
    SnippetItem* snippet = findItem(snippets, row, id);
    if (!snippet) return;
    snippet->trigger = value;
    settings_.setSnippets(snippets);
}

// Line breaks as typed; nothing while the selection names no snippet.
void SnippetsPane::writeExpansion(const QString& text) {
    if (!selected_) return;
    auto snippets = settings_.snippets();
    SnippetItem* snippet = findItem(snippets, -1, idText(*selected_));
    if (!snippet) return;
    snippet->expansion = text;
    settings_.setSnippets(snippets);
}

void SnippetsPane::add() {
    auto snippets = settings_.snippets();
    const QUuid id = QUuid::createUuid();
    snippets.push_back({id, {}, {}});
    settings_.setSnippets(snippets);
    selectSnippet(id);
}

void SnippetsPane::remove() {
    auto snippets = settings_.snippets();
    const SnippetItem* snippet = findItem(snippets, -1, table_->removalTarget());
    if (!snippet) return;
    const bool wasSelected = selected_ && *selected_ == snippet->id;
    snippets.erase(snippets.begin() + (snippet - snippets.data()));
    settings_.setSnippets(snippets);
    if (wasSelected) selectSnippet(std::nullopt);
}

}  // namespace velto::ui
