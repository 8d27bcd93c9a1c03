#include "tray/stats_panel_view.h"

#include "tray/panel_card.h"

#include "velto/design/components.h"
#include "velto/design/focus_mark.h"
#include "velto/design/fitted_text.h"
#include "velto/design/metrics.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tint.h"
#include "velto/design/typography.h"
#include "velto/design/velto_mark.h"

#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velto::ui {

using design::StyledLabel;
namespace Spacing = design::Spacing;
using design::Palette::inkSecondary;
using design::Palette::inkTertiary;
namespace Typography = design::Typography;

QString timeSavedText(const DayStats& stats) {
    double saved = double(stats.words) / 40.0 * 60.0 - stats.dictationSeconds;
    if (!std::isfinite(saved)) saved = 0;
    return formatDuration(std::max(0.0, saved));
}

namespace {

// A mode name as long as the user likes is shown elided to what leaves the
// "Mode" caption room in the card.
constexpr int maxModeNameWidth = StatsPanelView::cardWidth / 2;

QToolButton* footerButton(const QString& text, const QString& icon, const QString& name, QWidget* parent,
                          bool danger = false) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    b->setFont(Typography::body().font);
    // The confirming Quit is red, title and symbol.
    design::tintSymbol(b, icon, danger ? design::Palette::danger : inkSecondary);
    if (danger) design::tintText(b, design::Palette::danger, {QPalette::ButtonText});
    return b;
}
// One of three equal cells across the card, side by side.
constexpr int cellWidth = (StatsPanelView::cardWidth - 2 * Spacing::inset) / 3;

// The value style, shrunk (down to 0.6 of its size) until the text fits its cell.
design::TextStyle fittedValueStyle(const QString& text) {
    design::TextStyle style = Typography::lead();
    const qreal width = QFontMetricsF(style.font).horizontalAdvance(text);
    if (width <= cellWidth) return style;
    const qreal scale = std::max(0.6, cellWidth / width);
    style.font.setPixelSize(std::max(1, int(std::floor(style.font.pixelSize() * scale))));
    return style;
}
}  // namespace

StatsPanelView::StatsPanelView(const StatsStore& stats, SettingsStore& settings, const StatusSource& status,
                               QWidget* parent)
    : QWidget(parent), stats_(stats), settings_(settings) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(cardWidth + 2 * panel_card::margin);
    constexpr int inner = Spacing::inset;
    constexpr int textWidth = cardWidth - 2 * inner;
    constexpr int edge = panel_card::margin + inner;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(edge, edge, edge, edge);
    column->setSpacing(Spacing::section);

    // Header: the mark beside "Velto" and the status line.
    auto* header = new QHBoxLayout;
    header->setSpacing(Spacing::regular);
    auto* mark = new design::VeltoMark(20, design::VeltoMark::Variant::canonical, design::MarkState::idle(), this);
    header->addWidget(mark, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(Spacing::hairline);
    titles->addWidget(new StyledLabel(QStringLiteral("Velto"), Typography::title(), design::Palette::ink, this));
    status_ = new StyledLabel(status.status(), Typography::caption(), inkTertiary, this);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setWordWrap(true);
    status_->setMaximumLines(2);
    status_->setElideMode(Qt::ElideRight);
    status_->setMaximumTextWidth(textWidth - 30);
    titles->addWidget(status_);
    header->addLayout(titles, 1);
    column->addLayout(header);

    hint_ = new StyledLabel({}, Typography::bodyRelaxed(), inkTertiary, this);
    hint_->setObjectName(QStringLiteral("firstUseHint"));
    hint_->setWordWrap(true);
    hint_->setMaximumTextWidth(textWidth);
    hint_->setContentsMargins(0, Spacing::tight, 0, Spacing::tight);
    column->addWidget(hint_);

    blocks_ = new QWidget(this);
    blocks_->setObjectName(QStringLiteral("figures"));
    auto* blockColumn = new QVBoxLayout(blocks_);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(Spacing::section);
    for (const char* title : {"TODAY", "LAST 7 DAYS", "ALL TIME"}) blockColumn->addWidget(makeBlock(title));
    column->addWidget(blocks_);

    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(Spacing::compact);
    modeRow->addWidget(new StyledLabel(QStringLiteral("Mode"), Typography::caption(), inkTertiary, this));
    modeRow->addStretch(1);
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("modePicker"));
    picker_->setFont(Typography::caption().font);
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    modeRow->addWidget(picker_);
    column->addLayout(modeRow);

    footer_ = new QStackedWidget(this);
    auto* normal = new QWidget(footer_);
    auto* normalRow = new QHBoxLayout(normal);
    normalRow->setContentsMargins(0, 0, 0, 0);
    normalRow->setSpacing(Spacing::regular);
    auto* settingsButton =
        footerButton(QStringLiteral("Settings"), QStringLiteral("preferences-system"), "settingsButton", normal);
    auto* history =
        footerButton(QStringLiteral("History"), QStringLiteral("document-open-recent"), "historyButton", normal);
    auto* quit = footerButton(QStringLiteral("Quit"), QStringLiteral("system-shutdown"), "quitButton", normal);
    normalRow->addWidget(settingsButton);
    normalRow->addWidget(history);
    normalRow->addStretch(1);
    normalRow->addWidget(quit);
    auto* confirm = new QWidget(footer_);
    auto* confirmRow = new QHBoxLayout(confirm);
    confirmRow->setContentsMargins(0, 0, 0, 0);
    confirmRow->setSpacing(Spacing::regular);
    confirmRow->addWidget(new StyledLabel(QStringLiteral("Quit Velto?"), Typography::caption(), inkTertiary, confirm));
    confirmRow->addStretch(1);
    auto* cancel = footerButton(QStringLiteral("Cancel"), QStringLiteral("window-close"), "cancelQuitButton", confirm);
    auto* reallyQuit =
        footerButton(QStringLiteral("Quit"), QStringLiteral("system-shutdown"), "confirmQuitButton", confirm, true);
    confirmRow->addWidget(cancel);
    confirmRow->addWidget(reallyQuit);
    footer_->addWidget(normal);
    footer_->addWidget(confirm);
    column->addWidget(footer_);

    connect(settingsButton, &QToolButton::clicked, this, &StatsPanelView::settingsRequested);
    connect(history, &QToolButton::clicked, this, &StatsPanelView::historyRequested);
    connect(quit, &QToolButton::clicked, this, [this] { setConfirmingQuit(true); });
    connect(cancel, &QToolButton::clicked, this, [this] { setConfirmingQuit(false); });
    connect(reallyQuit, &QToolButton::clicked, this, &StatsPanelView::quitConfirmed);

    // Written from the user's choice only, so rebuilding the list writes nothing.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = picker_->itemData(index);
        settings_.setQuickModeId(id.isNull() ? std::nullopt : std::optional<QString>(id.toString()));
    });

    connect(&status, &StatusSource::statusChanged, this, [this, &status] { status_->setText(status.status()); });
    connect(&stats_, &StatsStore::daysChanged, this, &StatsPanelView::refreshStats);
    connect(&stats_, &StatsStore::lifetimeChanged, this, &StatsPanelView::refreshStats);
    connect(&stats_, &StatsStore::todayKeyChanged, this, &StatsPanelView::refreshStats);
    connect(&settings_, &SettingsStore::changed, this, [this] {
        refreshStats();
        rebuildPicker();
    });
    refreshStats();
    rebuildPicker();
    design::FocusMarks::install(this);
}

QWidget* StatsPanelView::makeBlock(const QString& title) {
    auto* block = new QWidget(this);
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(Spacing::compact);
    col->addWidget(new design::Eyebrow(title, block));
    auto* cells = new QHBoxLayout;
    cells->setSpacing(0);
    QList<StyledLabel*> values;
    for (const char* caption : {"Words", "Fillers cut", "Time saved"}) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(Spacing::hairline);
        auto* value = new StyledLabel({}, Typography::lead(), design::Palette::ink, block);
        value->setElideMode(Qt::ElideRight);
        cell->addWidget(value);
        cell->addWidget(new StyledLabel(QString::fromLatin1(caption), Typography::caption(), inkTertiary, block));
        cells->addLayout(cell, 1);
        values.push_back(value);
    }
    col->addLayout(cells);
    values_.push_back(values);
    return block;
}

void StatsPanelView::showHotkeyRefused(bool refused) {
    if (hotkeyRefused_ == refused) return;
    hotkeyRefused_ = refused;
    refreshStats();
}

void StatsPanelView::refreshStats() {
    const StatsStore& stats = stats_;
    const bool first = stats.lifetime().sessions == 0;
    const auto key = settings_.hotkeyKey();
    const auto label = engine::label(key);
    hint_->setText(QStringLiteral("Start dictating — hold ") +
                   QString::fromUtf8(label.data(), qsizetype(label.size())) + QStringLiteral(" and speak."));
    hint_->setVisible(first && !hotkeyRefused_);
    blocks_->setVisible(!first);
    const DayStats rows[3] = {stats.today(), stats.lastSevenDays(), stats.lifetime()};
    const DecimalFormatter& f = decimalFormatter();
    for (int i = 0; i < 3; ++i) {
        const QString texts[3] = {f.string(rows[i].words), f.string(rows[i].fillersRemoved), timeSavedText(rows[i])};
        for (int j = 0; j < 3; ++j) {
            values_[i][j]->setTextStyle(fittedValueStyle(texts[j]));
            values_[i][j]->setText(texts[j]);
        }
    }
}

void StatsPanelView::rebuildPicker() {
    QSignalBlocker block(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("Automatic"));
    int current = 0;
    const auto& selected = settings_.quickModeId();
    for (const ModeOption& option : settings_.modeOptions()) {
        picker_->addItem(design::fittedText(option.name, picker_->font(), maxModeNameWidth), option.id);
        if (selected && *selected == option.id) current = picker_->count() - 1;
    }
    // A stored id naming a deleted mode shows "Automatic" and stays stored.
    picker_->setCurrentIndex(current);
}

void StatsPanelView::setConfirmingQuit(bool on) {
    confirmingQuit_ = on;
    footer_->setCurrentIndex(on ? 1 : 0);
}

void StatsPanelView::setShadowVisible(bool visible) {
    shadowVisible_ = visible;
    update();
}

void StatsPanelView::setShowCount(int count) {
    if (showCount_ && *showCount_ != count) setConfirmingQuit(false);
    showCount_ = count;
}

QStringList StatsPanelView::figures() const {
    QStringList out;
    for (const auto& row : values_)
        for (const StyledLabel* l : row) out << l->text();
    return out;
}

void StatsPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = panel_card::rect(rect());
    const QColor fill = design::Palette::background.resolve(this);
    if (shadowVisible_) design::Palette::panelShadow().paint(p, card, panel_card::radius);
    // In a window cut to the card, half-covered corner pixels would show black.
    else p.fillRect(card, fill);
    p.fillPath(panel_card::shape(rect()), fill);
    // The 1 px border lies inside the card's edge.
    const QRectF inside = card.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath border;
    border.addRoundedRect(inside, panel_card::radius - 0.5, panel_card::radius - 0.5);
    p.strokePath(border, QPen(design::Palette::hairline.resolve(this), 1));
}

}  // namespace velto::ui
