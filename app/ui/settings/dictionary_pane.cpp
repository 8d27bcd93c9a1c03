#include "settings/dictionary_pane.h"

#include "velto/design/components.h"

#include <QVBoxLayout>

namespace velto::ui {

DictionaryPane::DictionaryPane(SettingsStore& settings, QWidget* parent)
    : SettingsPage(settings, {Setting::dictionary}, parent) {
    model_ = new ListTableModel(
        {{QStringLiteral("Heard as"), ListTableModel::Kind::text, QStringLiteral("koober netties")},
         {QStringLiteral("Write it"), ListTableModel::Kind::text, QStringLiteral("Kubernetes")}},
        [this](int row, const QString& id, int column, const QString& value) { write(row, id, column, value); }, this);
    table_ = new ListTable(*model_, false, tableHeight, this);
    table_->setObjectName(QStringLiteral("dictionaryTable"));
    controls_ = makeListControls(QStringLiteral("dictionary"), this);
    column()->addWidget(listBlock(table_, controls_, this));
    connect(controls_, &design::ListControls::addClicked, this, &DictionaryPane::add);
    connect(controls_, &design::ListControls::removeClicked, this, &DictionaryPane::remove);
    refresh();
}

void DictionaryPane::refresh() {
    const auto& terms = settings_.dictionary();
    std::vector<ListTableModel::Row> rows;
    for (const DictionaryTerm& t : terms) rows.push_back({idText(t.id), {t.soundsLike, t.term}});
    table_->show(std::move(rows));
    controls_->setCount(countText(terms.size(), QStringLiteral("entry"), QStringLiteral("entries")));
    controls_->setRemoveDisabled(terms.empty());
}

void DictionaryPane::write(int row, const QString& id, int column, const QString& value) {
    auto terms = settings_.dictionary();
    DictionaryTerm* term = findItem(terms, row, id);
    if (!term) return;
    (column == heardAs ? term->soundsLike : term->term) = value;
    settings_.setDictionary(terms);
}

void DictionaryPane::add() {
    auto terms = settings_.dictionary();
    terms.push_back({QUuid::createUuid(), {}, {}});
    settings_.setDictionary(terms);
}

void DictionaryPane::remove() {
    auto terms = settings_.dictionary();
    const DictionaryTerm* term = findItem(terms, -1, table_->removalTarget());
    if (!term) return;
    terms.erase(terms.begin() + (term - terms.data()));
    settings_.setDictionary(terms);
}

}  // namespace velto::ui
