#include "history/history_row_view.h"

#include "history/history_symbols.h"
#include "stats_store.h"
#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tint.h"
#include "velto/design/typography.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace velto::ui {

namespace Palette = design::Palette;
namespace Typography = design::Typography;
using design::StyledLabel;

namespace {

constexpr int inset = 14;
constexpr int spacing = 8;
constexpr int cornerRadius = 12;
constexpr int actionSpacing = 14;
constexpr double badgeFillOpacity = 0.12;

design::TextStyle weighted(design::TextStyle style, QFont::Weight weight) {
    style.font.setWeight(weight);
    return style;
}

// "Not inserted" on a red capsule.
class Badge final : public QWidget {
public:
    explicit Badge(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(6, 2, 6, 2);
        layout->addWidget(new StyledLabel(QStringLiteral("Not inserted"), weighted(Typography::small(), QFont::Medium),
                                          Palette::danger, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Palette::danger.resolve(this);
        fill.setAlphaF(badgeFillOpacity);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const QRectF r = QRectF(rect());
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
};

QLabel* transcriptLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setFont(Typography::body().font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QToolButton* actionButton(const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFont(Typography::caption().font);
    b->setIconSize(QSize(12, 12));
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

void setLabel(QToolButton* button, const QString& text, const QString& symbol, design::ColorToken colour) {
    if (button->text() != text) button->setText(text);
    design::tintSymbol(button, symbol, colour);
}

}  // namespace

QString historyDateText(double referenceSeconds) {
    static std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return {};
    icu::UnicodeString out;
    format->format(UDate((referenceSeconds + kReferenceDateOffset) * 1000.0), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

QString HistoryRowView::displayText(const TranscriptEntry& entry) {
    return entry.cleaned.isEmpty() ? entry.raw : entry.cleaned;
}

QString HistoryRowView::appLabel(const TranscriptEntry& entry) {
    if (!entry.appName.isEmpty()) return entry.appName;
    if (!entry.appBundleId.isEmpty()) return entry.appBundleId;
    return QStringLiteral("Unknown app");
}

HistoryRowView::HistoryRowView(RowStates& states, QWidget* parent) : QWidget(parent), states_(states) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(spacing);
    app_ = new StyledLabel({}, weighted(Typography::caption(), QFont::DemiBold), Palette::ink, this);
    app_->setObjectName(QStringLiteral("appLabel"));
    app_->setElideMode(Qt::ElideRight);
    date_ = new StyledLabel({}, Typography::caption(), Palette::inkSecondary, this);
    date_->setObjectName(QStringLiteral("dateLabel"));
    duration_ = new StyledLabel({}, Typography::caption(), Palette::inkSecondary, this);
    duration_->setObjectName(QStringLiteral("durationLabel"));
    badge_ = new Badge(this);
    badge_->setObjectName(QStringLiteral("notInsertedBadge"));
    header->addWidget(app_, 0, Qt::AlignVCenter);
    header->addWidget(date_, 0, Qt::AlignVCenter);
    header->addWidget(duration_, 0, Qt::AlignVCenter);
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    column->addLayout(header);

    text_ = transcriptLabel(QStringLiteral("entryText"), this);
    column->addWidget(text_);

    rawSection_ = new QWidget(this);
    rawSection_->setObjectName(QStringLiteral("rawSection"));
    auto* rawColumn = new QVBoxLayout(rawSection_);
    rawColumn->setContentsMargins(0, 0, 0, 0);
    rawColumn->setSpacing(4);
    rawColumn->addWidget(new design::SectionLabel(QStringLiteral("RAW TRANSCRIPT"), rawSection_));
    raw_ = transcriptLabel(QStringLiteral("rawText"), rawSection_);
    rawColumn->addWidget(raw_);
    column->addWidget(rawSection_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(actionSpacing);
    copy_ = actionButton(QStringLiteral("copyButton"), this);
    add_ = actionButton(QStringLiteral("addButton"), this);
    rawToggle_ = actionButton(QStringLiteral("rawToggle"), this);
    delete_ = actionButton(QStringLiteral("deleteButton"), this);
    actions->addWidget(copy_);
    actions->addWidget(add_);
    actions->addWidget(rawToggle_);
    actions->addStretch(1);
    actions->addWidget(delete_);
    column->addLayout(actions);
    setLabel(delete_, QStringLiteral("Delete"), Symbol::trash, Palette::danger);
    design::tintText(delete_, Palette::danger, {QPalette::ButtonText});
    design::tintText(text_, Palette::ink, {QPalette::WindowText, QPalette::Text});
    design::tintText(raw_, Palette::inkSecondary, {QPalette::WindowText, QPalette::Text});

    connect(&states_, &RowStates::stateChanged, this, [this](const QUuid& id) {
        if (id == entry_.id) refresh();
    });
    connect(copy_, &QToolButton::clicked, this, [this] { copy(displayText(entry_)); });
    connect(add_, &QToolButton::clicked, this, [this] { emit addToDictionaryRequested(entry_.id, add_); });
    connect(rawToggle_, &QToolButton::clicked, this, [this] { states_.toggleRaw(entry_.id); });
    connect(delete_, &QToolButton::clicked, this, [this] { emit deleteRequested(entry_.id); });
}

bool HistoryRowView::hasRawToggle() const { return !entry_.raw.isEmpty() && entry_.raw != entry_.cleaned; }

void HistoryRowView::setEntry(const TranscriptEntry& entry) {
    const bool same = entry == entry_;
    entry_ = entry;
    if (!same) {
        app_->setText(appLabel(entry));
        date_->setText(historyDateText(entry.date));
        duration_->setText(formatDuration(entry.audioSeconds));
        text_->setText(displayText(entry));
        raw_->setText(entry.raw);
    }
    refresh();
}

void HistoryRowView::refresh() {
    const RowState s = states_.state(entry_.id);
    badge_->setVisible(!entry_.inserted);
    // Collapsed, the text is cut after three lines.
    const QFontMetrics metrics(text_->font());
    text_->setMaximumHeight(s.showRaw ? QWIDGETSIZE_MAX : collapsedLines * metrics.lineSpacing());
    rawSection_->setVisible(s.showRaw && !entry_.raw.isEmpty() && entry_.raw != displayText(entry_));
    rawToggle_->setVisible(hasRawToggle());
    setLabel(copy_, s.copied ? QStringLiteral("Copied — press Ctrl+V in the target app") : QStringLiteral("Copy"),
             s.copied ? Symbol::checkmark : Symbol::copy, Palette::inkSecondary);
    setLabel(add_, s.addedToDictionary ? QStringLiteral("Added") : QStringLiteral("Add to Dictionary"),
             s.addedToDictionary ? Symbol::checkmark : Symbol::dictionary, Palette::inkSecondary);
    setLabel(rawToggle_, s.showRaw ? QStringLiteral("Hide raw") : QStringLiteral("Show raw"), Symbol::quote,
             Palette::inkSecondary);
}

void HistoryRowView::copy(const QString& text) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    states_.showCopied(entry_.id);
}

QMenu* HistoryRowView::makeContextMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Copy"), this, [this] { copy(displayText(entry_)); });
    menu->addAction(QStringLiteral("Copy Raw Transcript"), this, [this] { copy(entry_.raw); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Add to Dictionary…"), this,
                    [this] { emit addToDictionaryRequested(entry_.id, add_); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), this, [this] { emit deleteRequested(entry_.id); });
    return menu;
}

void HistoryRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

int HistoryRowView::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void HistoryRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    design::paintBrandCard(p, QRectF(rect()), cornerRadius, this);
}

}  // namespace velto::ui
