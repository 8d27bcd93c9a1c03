#include "settings/history_updates_panes.h"

#include "settings/date_text.h"
#include "velto/design/components.h"
#include "velto/design/styled_label.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using design::FormRow;
using design::StyledLabel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;

namespace {
constexpr int buttonSpacing = 12;

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(Typography::body().font);
    return b;
}

StyledLabel* bodyText(const char* name, QWidget* parent) {
    auto* label = new StyledLabel({}, Typography::body(), Palette::ink, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

void setIfDifferent(StyledLabel& label, const QString& text, design::ColorToken color) {
    if (label.text() != text) label.setText(text);
    label.setColor(color);
}
}  // namespace

HistoryPane::HistoryPane(SettingsStore& settings, const TranscriptHistoryStore& history, QWidget* parent)
    : SettingsPage(settings, {}, parent), history_(history) {
    keep_ = new design::ToggleRow("Save a local record of each dictation", std::nullopt, false, this);
    keep_->setObjectName(QStringLiteral("keepHistoryRow"));
    retention_ = makePicker("retentionPicker", this);
    const std::pair<HistoryRetention, const char*> choices[] = {{HistoryRetention::days7, "7 days"},
                                                                {HistoryRetention::days30, "30 days"},
                                                                {HistoryRetention::days90, "90 days"},
                                                                {HistoryRetention::unlimited, "Forever"}};
    for (const auto& [retention, label] : choices) retention_->addItem(QString::fromUtf8(label), caseName(retention));

    auto* buttons = new QWidget(this);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(buttonSpacing);
    auto* open = button(QStringLiteral("Open History…"), "openHistoryButton", buttons);
    clear_ = button(QStringLiteral("Clear History…"), "clearHistoryButton", buttons);
    row->addWidget(open, 0, Qt::AlignVCenter);
    row->addWidget(clear_, 0, Qt::AlignVCenter);

    column()->addWidget(stackRows({new FormRow("Keep history", keep_, this), new FormRow("Retention", retention_, this),
                                   new FormRow(QString(), buttons, this)},
                                  this));

    connect(keep_->switchButton(), &QAbstractButton::clicked, this,
            [this](bool on) { settings_.setHistoryEnabled(on); });
    connect(retention_, &QComboBox::activated, this, [this](int index) {
        if (auto retention = historyRetentionFromName(retention_->itemData(index).toString()))
            chooseRetention(*retention, retention_->itemText(index));
    });
    connect(open, &QPushButton::clicked, this, &HistoryPane::historyRequested);
    connect(clear_, &QPushButton::clicked, this, &HistoryPane::clearRequested);
    connect(&history_, &TranscriptHistoryStore::entriesChanged, this, [this] { refresh(); });
    refresh();
}

// A period that would delete entries asks first; Cancel keeps the old one.
void HistoryPane::chooseRetention(HistoryRetention retention, const QString& label) {
    const std::size_t expired = history_.expiredCount(retention);
    if (expired == 0) return settings_.setHistoryRetention(retention);
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("retentionDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete %1 %2 older than %3?")
                     .arg(expired)
                     .arg(expired == 1 ? QStringLiteral("transcript") : QStringLiteral("transcripts"), label));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    connect(box, &QMessageBox::finished, this, [this, box, remove, retention] {
        if (box->clickedButton() == remove) settings_.setHistoryRetention(retention);
        else refresh();  // the picker shows the period kept
    });
    box->open();
}

void HistoryPane::refresh() {
    showToggle(*keep_, settings_.historyEnabled());
    showPickerValue(*retention_, caseName(settings_.historyRetention()));
    retention_->setEnabled(settings_.historyEnabled());
    clear_->setEnabled(!history_.entries().empty());
}

UpdatesPane::UpdatesPane(Updater& updater, QWidget* parent) : QWidget(parent), updater_(updater) {
    auto* current = bodyText("currentVersion", this);
    current->setText(Updater::currentVersion());

    auto* latest = new QWidget(this);
    auto* latestRow = new QHBoxLayout(latest);
    latestRow->setContentsMargins(0, 0, 0, 0);
    latestRow->setSpacing(latestSpacing);
    latest_ = bodyText("latestVersion", latest);
    // The feed's version text can be longer than the pane is wide: it wraps
    // at the column's width for hints, as the update window's message wraps.
    latest_->setWordWrap(true);
    latest_->setMaximumTextWidth(design::Hint::maximumWidth);
    upToDate_ = new StyledLabel(QStringLiteral("Up to date"), Typography::caption(), Palette::inkTertiary, latest);
    upToDate_->setObjectName(QStringLiteral("upToDate"));
    latestRow->addWidget(latest_, 0, Qt::AlignVCenter);
    latestRow->addWidget(upToDate_, 0, Qt::AlignVCenter);

    lastChecked_ = bodyText("lastChecked", this);
    check_ = button(QStringLiteral("Check for Updates…"), "checkForUpdatesButton", this);
    noFeed_ = new design::Hint(QStringLiteral("This build has no update feed. Updates come with your package manager."),
                               this);
    noFeed_->setObjectName(QStringLiteral("noFeedHint"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stackRows({new FormRow("Current", current, this), new FormRow("Latest", latest, this),
                                 new FormRow("Last checked", lastChecked_, this),
                                 new FormRow(QString(), stackRows({check_, noFeed_}, this), this)},
                                this));

    connect(check_, &QPushButton::clicked, this, [this] { updater_.checkForUpdates(); });
    connect(&updater_, &Updater::latestVersionChanged, this, &UpdatesPane::refresh);
    connect(&updater_, &Updater::lastCheckDateChanged, this, &UpdatesPane::refresh);
    connect(&updater_, &Updater::canCheckForUpdatesChanged, this, &UpdatesPane::refresh);
    refresh();
}

void UpdatesPane::refresh() {
    const std::optional<QString>& latest = updater_.latestVersion();
    if (latest) setIfDifferent(*latest_, *latest, Palette::ink);
    else setIfDifferent(*latest_, QStringLiteral("Check to find out"), Palette::inkTertiary);
    upToDate_->setVisible(latest && *latest == Updater::currentVersion());

    if (const auto& date = updater_.lastCheckDate())
        setIfDifferent(*lastChecked_, mediumDateShortTime(*date), Palette::ink);
    else setIfDifferent(*lastChecked_, QStringLiteral("Never"), Palette::inkTertiary);

    check_->setEnabled(updater_.canCheckForUpdates());
    noFeed_->setVisible(!updater_.hasFeed());
}

void UpdatesPane::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

}  // namespace velto::ui
