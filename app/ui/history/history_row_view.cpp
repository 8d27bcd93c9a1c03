#include "history/history_row_view.h"

#include "history/history_symbols.h"
#include "history/history_text.h"
#include "history/transcript_text.h"
#include "stats_store.h"
#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tint.h"
#include "velto/design/typography.h"
#include "velto/design/wrap_layout.h"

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
constexpr int actionLineSpacing = 4;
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
        layout->addWidget(new StyledLabel(QStringLiteral("Not inserted"),
                                          weighted(Typography::caption2(), QFont::Medium), Palette::danger, this));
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

TranscriptText* transcriptText(const QString& name, design::ColorToken colour, QWidget* parent) {
    auto* text = new TranscriptText(parent);
    text->setObjectName(name);
    text->setFont(Typography::body().font);
    design::tintText(text, colour, {QPalette::Text});
    return text;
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
    const QString name = shownAppName(entry);
    return name.isEmpty() ? QStringLiteral("Unknown app") : name;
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

    text_ = transcriptText(QStringLiteral("entryText"), Palette::ink, this);
    column->addWidget(text_);

    rawSection_ = new QWidget(this);
    rawSection_->setObjectName(QStringLiteral("rawSection"));
    auto* rawColumn = new QVBoxLayout(rawSection_);
    rawColumn->setContentsMargins(0, 0, 0, 0);
    rawColumn->setSpacing(4);
    rawColumn->addWidget(new design::SectionLabel(QStringLiteral("RAW TRANSCRIPT"), rawSection_));
    raw_ = transcriptText(QStringLiteral("rawText"), Palette::inkSecondary, rawSection_);
    rawColumn->addWidget(raw_);
    column->addWidget(rawSection_);

    cutNote_ = new StyledLabel(QStringLiteral("Only the first %1 characters are shown; Copy copies the whole text.")
                                   .arg(decimalFormatter().string(TranscriptText::expandedLimit)),
                               Typography::caption(), Palette::inkTertiary, this);
    cutNote_->setObjectName(QStringLiteral("cutNote"));
    cutNote_->setWordWrap(true);
    column->addWidget(cutNote_);

    // The labels keep their length: a line too short for them all wraps.
    auto* actions = new design::WrapLayout(actionSpacing, actionLineSpacing);
    copy_ = actionButton(QStringLiteral("copyButton"), this);
    add_ = actionButton(QStringLiteral("addButton"), this);
    rawToggle_ = actionButton(QStringLiteral("rawToggle"), this);
    delete_ = actionButton(QStringLiteral("deleteButton"), this);
    actions->addWidget(copy_);
    actions->addWidget(add_);
    actions->addWidget(rawToggle_);
    actions->addTrailingWidget(delete_);
    column->addLayout(actions);
    setLabel(delete_, QStringLiteral("Delete"), Symbol::trash, Palette::danger);
    design::tintText(delete_, Palette::danger, {QPalette::ButtonText});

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
    }
    refresh();
}

void HistoryRowView::refresh() {
    const RowState s = states_.state(entry_.id);
    badge_->setVisible(!entry_.inserted);
    text_->setTranscript(displayText(entry_), !s.showRaw);
    const bool showsRaw = s.showRaw && !entry_.raw.isEmpty() && entry_.raw != displayText(entry_);
    // A hidden raw text is not laid out at all.
    raw_->setTranscript(showsRaw ? entry_.raw : QString(), false);
    rawSection_->setVisible(showsRaw);
    cutNote_->setVisible(s.showRaw && (text_->isCut() || raw_->isCut()));
    rawToggle_->setVisible(hasRawToggle());
    copyLabel_ = s.copied ? QStringLiteral("Copied — press Ctrl+V in the target app") : QStringLiteral("Copy");
    setLabel(copy_, copyLabel_, s.copied ? Symbol::checkmark : Symbol::copy, Palette::inkSecondary);
    setLabel(add_, s.addedToDictionary ? QStringLiteral("Added") : QStringLiteral("Add to Dictionary"),
             s.addedToDictionary ? Symbol::checkmark : Symbol::dictionary, Palette::inkSecondary);
    setLabel(rawToggle_, s.showRaw ? QStringLiteral("Hide raw") : QStringLiteral("Show raw"), Symbol::quote,
             Palette::inkSecondary);
    fitCopyLabel(width());
}

// The copy confirmation is elided to the room its line has rather than
// pushing "Show raw" onto a line of its own: the row would grow under the
// pointer for the 1.5 s it shows. Only a line too short even for "Copy" wraps.
void HistoryRowView::fitCopyLabel(int rowWidth) const {
    int room = rowWidth - 2 * inset;
    for (const QToolButton* other : {add_, rawToggle_, delete_})
        if (!other->isHidden()) room -= other->sizeHint().width() + actionSpacing;
    // Measured, not set: a label set here would ask for another layout pass.
    const QFontMetrics metrics(copy_->font());
    const auto textWidth = [&](const QString& text) { return metrics.size(Qt::TextShowMnemonic, text).width(); };
    const int frame = copy_->sizeHint().width() - textWidth(copy_->text());
    const int over = frame + textWidth(copyLabel_) - room;
    QString shown = copyLabel_;
    if (over > 0 && frame + textWidth(QStringLiteral("Copy")) <= room)
        shown = metrics.elidedText(copyLabel_, Qt::ElideRight, textWidth(copyLabel_) - over);
    if (copy_->text() != shown) copy_->setText(shown);
    const QString tip = shown == copyLabel_ ? QString() : copyLabel_;
    if (copy_->toolTip() != tip) copy_->setToolTip(tip);
}

void HistoryRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCopyLabel(width());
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

int HistoryRowView::heightForWidth(int width) const {
    fitCopyLabel(width);  // the label decides whether the actions take one line
    return layout()->totalHeightForWidth(width);
}

void HistoryRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    design::paintBrandCard(p, QRectF(rect()), cornerRadius, this);
}

}  // namespace velto::ui
