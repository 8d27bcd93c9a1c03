#include "settings/modes_pane.h"

#include "velto/design/components.h"

#include <QUuid>
#include <QVBoxLayout>

namespace velto::ui {

using Kind = ListTableModel::Kind;

ModesPane::ModesPane(SettingsStore& settings, QWidget* parent)
    : SettingsPage(settings, {Setting::customModes, Setting::appModes}, parent) {
    auto* modes = new ListTableModel(
        {{QStringLiteral("Name"), Kind::text, QStringLiteral("Bullet notes")},
         {QStringLiteral("Instructions"), Kind::preview, {}}},
        [this](int row, const QString& id, int, const QString& value) { writeMode(row, id, value); }, this);
    modes_ = new ListTable(*modes, true, modesHeight, this);
    modes_->setObjectName(QStringLiteral("modesTable"));
    modeControls_ = makeListControls(QStringLiteral("modes"), this);
    instructions_ =
        new ItemTextEditor(QStringLiteral("Select a mode above to edit its instructions."), instructionsHeight, this);
    instructions_->editor()->setObjectName(QStringLiteral("instructionsEditor"));
    auto* apps = new ListTableModel(
        {{QStringLiteral("App id"), Kind::text, QStringLiteral("org.gnome.TextEditor")},
         {QStringLiteral("Mode"), Kind::picker, {}}},
        [this](int row, const QString& id, int column, const QString& value) { writeApp(row, id, column, value); },
        this);
    apps_ = new ListTable(*apps, false, appModesHeight, this);
    apps_->setObjectName(QStringLiteral("appModesTable"));
    appControls_ = makeListControls(QStringLiteral("appModes"), this);

    column()->addWidget(new design::PaneSection(
        QStringLiteral("Custom modes"),
        QStringLiteral("A mode is a name plus instructions that shape how Velto formats the cleaned-up transcript. "
                       "Your instructions are added to the cleanup prompt; the built-in guardrails still apply."),
        listBlock(modes_, modeControls_, this), this));
    addDivider();
    column()->addWidget(new design::PaneSection(QStringLiteral("Instructions"), std::nullopt, instructions_, this));
    addDivider();
    column()->addWidget(new design::PaneSection(
        QStringLiteral("Per-app mode"),
        QStringLiteral("Assign a mode to specific apps by application id. Unlisted apps use sensible defaults based "
                       "on the app."),
        listBlock(apps_, appControls_, this), this));

    connect(modes_, &ListTable::userSelected, this,
            [this](const QString& id) { selectMode(id.isEmpty() ? std::nullopt : std::optional(id)); });
    connect(instructions_, &ItemTextEditor::edited, this, &ModesPane::writeInstructions);
    connect(modeControls_, &design::ListControls::addClicked, this, &ModesPane::addMode);
    connect(modeControls_, &design::ListControls::removeClicked, this, &ModesPane::removeMode);
    connect(appControls_, &design::ListControls::addClicked, this, &ModesPane::addApp);
    connect(appControls_, &design::ListControls::removeClicked, this, &ModesPane::removeApp);
    refresh();
}

void ModesPane::selectMode(const std::optional<QString>& id) {
    selected_ = id;
    refresh();
}

void ModesPane::refresh() {
    const auto& modes = settings_.customModes();
    std::vector<ListTableModel::Row> modeRows;
    for (const CustomModeItem& m : modes) modeRows.push_back({m.id, {m.name, m.instructions}});
    modes_->show(std::move(modeRows), {}, selected_.value_or(QString()));
    modeControls_->setCount(countText(modes.size(), QStringLiteral("mode"), QStringLiteral("modes")));
    modeControls_->setRemoveDisabled(modes.empty());
    if (!selected_) {
        instructions_->display(std::nullopt);
    } else {
        const CustomModeItem* shown = findItem(modes, -1, *selected_);
        instructions_->display(shown ? shown->instructions : QString());
    }

    const auto& apps = settings_.appModes();
    std::vector<ListTableModel::Row> appRows;
    for (const AppModeItem& a : apps) appRows.push_back({idText(a.id), {a.bundleId, a.modeId}});
    std::vector<ListTableModel::Option> options;
    for (const ModeOption& o : settings_.modeOptions()) options.push_back({o.id, o.name});
    apps_->show(std::move(appRows), std::move(options));
    appControls_->setCount(QString::number(apps.size()) + QStringLiteral(" assigned"));
    appControls_->setRemoveDisabled(apps.empty());
}

void ModesPane::writeMode(int row, const QString& id, const QString& value) {
    auto modes = settings_.customModes();
    CustomModeItem* mode = findItem(modes, row, id);
    if (!mode) return;
    mode->name = value;
    settings_.setCustomModes(modes);
}

// Line breaks as typed; nothing while the selection names no mode.
void ModesPane::writeInstructions(const QString& text) {
    if (!selected_) return;
    auto modes = settings_.customModes();
    CustomModeItem* mode = findItem(modes, -1, *selected_);
    if (!mode) return;
    mode->instructions = text;
    settings_.setCustomModes(modes);
}

void ModesPane::writeApp(int row, const QString& id, int column, const QString& value) {
    auto apps = settings_.appModes();
    AppModeItem* app = findItem(apps, row, id);
    if (!app) return;
    (column == appId ? app->bundleId : app->modeId) = value;
    settings_.setAppModes(apps);
}

void ModesPane::addMode() {
    auto modes = settings_.customModes();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    modes.push_back({id, {}, {}});
    settings_.setCustomModes(modes);
    selectMode(id);
}

void ModesPane::removeMode() {
    const QString id = modes_->removalTarget();
    if (!findItem(settings_.customModes(), -1, id)) return;
    const bool wasSelected = selected_ == id;
    settings_.deleteCustomMode(id);
    if (wasSelected) selectMode(std::nullopt);
}

void ModesPane::addApp() {
    auto apps = settings_.appModes();
    apps.push_back({QUuid::createUuid(), {}, caseName(ToneChoice::neutral)});
    settings_.setAppModes(apps);
}

void ModesPane::removeApp() {
    auto apps = settings_.appModes();
    const AppModeItem* app = findItem(apps, -1, apps_->removalTarget());
    if (!app) return;
    apps.erase(apps.begin() + (app - apps.data()));
    settings_.setAppModes(apps);
}

}  // namespace velto::ui
