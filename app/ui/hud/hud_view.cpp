#include "hud/hud_view.h"

#include "velto/design/fitted_text.h"
#include "velto/design/motion.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"
#include "velto/design/velto_mark.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velto {

using design::MarkState;
using design::StyledLabel;
using design::VeltoMark;
using design::Palette::background;
namespace Typography = design::Typography;

QString elapsedText(engine::WallTime start, engine::WallTime tick) {
    const auto seconds =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(tick - start).count());
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString insertedText(std::int64_t words) {
    const QString count = QString::number(static_cast<qlonglong>(words));
    return words == 1 ? HUDView::tr("Inserted · %1 word").arg(count) : HUDView::tr("Inserted · %1 words").arg(count);
}

// ---- LevelMeter

LevelMeter::LevelMeter(const engine::Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    frames_.setInterval(1000 / 30);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

double LevelMeter::barScale(int index, std::optional<engine::Duration> sinceRaised) {
    constexpr double low = 0.25;
    if (!sinceRaised) return low;
    const auto& pulse = design::Motion::pulse;
    const double t = std::chrono::duration<double>(*sinceRaised).count() - index * 0.08;
    if (t <= 0) return low;
    // One rise and one fall per cycle, each eased in and out.
    const double run = pulse.durationMs / 1000.0;
    const double phase = std::fmod(t, 2 * run);
    const double p = phase < run ? phase / run : (2 * run - phase) / run;
    return low + (1.0 - low) * design::easeInOut(p);
}

QSize LevelMeter::sizeHint() const { return {barCount * barWidth + (barCount - 1) * barSpacing, barHeight}; }

void LevelMeter::showEvent(QShowEvent* event) {
    if (!raisedAt_) raisedAt_ = clock_.monotonicNow();
    frames_.start();
    QWidget::showEvent(event);
}

void LevelMeter::hideEvent(QHideEvent* event) {
    frames_.stop();
    QWidget::hideEvent(event);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = design::Palette::accent.resolve(this);
    std::optional<engine::Duration> since;
    if (raisedAt_) since = clock_.monotonicNow() - *raisedAt_;
    const qreal centre = height() / 2.0;
    for (int i = 0; i < barCount; ++i) {
        const qreal h = barHeight * barScale(i, since);
        const QRectF bar(i * (barWidth + barSpacing), centre - h / 2, barWidth, h);
        QPainterPath path;
        // The corners scale with the bar, as a scaled shape's would.
        path.addRoundedRect(bar, 2, 2 * h / barHeight);
        painter.fillPath(path, colour);
    }
}

// ---- HUDView

struct HUDView::Labels {
    StyledLabel* mode;
    StyledLabel* time;
    StyledLabel* transcript;
    StyledLabel* count;
    StyledLabel* undo;
    StyledLabel* message;
    std::vector<std::pair<QWidget*, QRect>> placed;  // row coordinates

    std::array<StyledLabel*, 6> all() const { return {mode, time, transcript, count, undo, message}; }
};

namespace {
constexpr int insetX = 22;
constexpr int insetY = 16;
constexpr int caretWidth = 2;
constexpr int caretHeight = 15;
constexpr int caretGap = 3;

StyledLabel* makeLabel(const design::TextStyle& style, design::ColorToken colour, QWidget* parent) {
    auto* label = new StyledLabel(QString(), style, colour, parent);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}

// A wrapped label's size: its hint can be a pixel narrower than its own line
// layout needs, which would push the last word onto another line; widen it
// to the narrowest width that keeps as few lines as the widest allowed.
QSize fitWrapped(StyledLabel* label, int maximumWidth) {
    int width = std::min(label->sizeHint().width(), maximumWidth);
    const int fewest = label->heightForWidth(maximumWidth);
    while (width < maximumWidth && label->heightForWidth(width) > fewest) ++width;
    const QSize size(width, label->heightForWidth(width));
    label->resize(size);
    return size;
}

MarkState markState(const HUDModel& model) {
    switch (model.display().kind()) {
    case HUDDisplay::Kind::recording: return MarkState::recording(model.level());
    case HUDDisplay::Kind::transcribing: return MarkState::transcribing();
    case HUDDisplay::Kind::inserted: return MarkState::inserted();
    default: return MarkState::idle();
    }
}
}  // namespace

HUDView::HUDView(HUDModel& model, engine::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), model_(model), scheduler_(scheduler) {
    using namespace design::Palette;
    labels_ = std::make_unique<Labels>(Labels{makeLabel(Typography::caption(), inkTertiary, this),
                                              makeLabel(Typography::monoLarge(), inkTertiary, this),
                                              makeLabel(Typography::transcript(), ink, this),
                                              makeLabel(Typography::body(), inkSecondary, this),
                                              makeLabel(Typography::mono(), inkTertiary, this),
                                              makeLabel(Typography::body(), inkSecondary, this),
                                              {}});
    for (StyledLabel* wrapped : {labels_->transcript, labels_->message}) {
        wrapped->setWordWrap(true);
        wrapped->setElideMode(Qt::ElideRight);
    }
    labels_->transcript->setMaximumLines(3);
    labels_->transcript->setMaximumTextWidth(maximumTextWidth - caretGap - caretWidth);
    labels_->message->setMaximumLines(2);
    labels_->message->setMaximumTextWidth(maximumTextWidth);
    labels_->undo->setText(tr("Ctrl+Z to undo"));
    const std::pair<StyledLabel*, const char*> names[] = {
        {labels_->mode, "modeLabel"},   {labels_->time, "timeLabel"}, {labels_->transcript, "transcriptLabel"},
        {labels_->count, "countLabel"}, {labels_->undo, "undoLabel"}, {labels_->message, "messageLabel"}};
    for (auto [label, name] : names) label->setObjectName(QString::fromLatin1(name));

    connect(&model_, &HUDModel::displayChanged, this, &HUDView::enterCase);
    connect(&model_, &HUDModel::levelChanged, this, [this] {
        if (mark_ && model_.display().kind() == HUDDisplay::Kind::recording) mark_->setState(markState(model_));
    });
    connect(&model_, &HUDModel::recordingStartedAtChanged, this, [this] {
        stopTicking();
        relayout();
    });
    connect(&model_, &HUDModel::modeNameChanged, this, &HUDView::relayout);
    connect(&model_, &HUDModel::partialTranscriptChanged, this, &HUDView::relayout);
    enterCase();
}

HUDView::~HUDView() { stopTicking(); }

// The mark and the meter are made anew for each case shown, so their
// animations start from the beginning each time.
void HUDView::enterCase() {
    const HUDDisplay::Kind kind = model_.display().kind();
    if (kind != shownCase_) {
        shownCase_ = kind;
        delete mark_;
        mark_ = nullptr;
        delete meter_;
        meter_ = nullptr;
        if (kind != HUDDisplay::Kind::hidden) {
            mark_ = new VeltoMark(markSize, VeltoMark::Variant::canonical, markState(model_), this);
            mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
            mark_->setObjectName(QStringLiteral("mark"));
        }
        if (kind == HUDDisplay::Kind::recording) {
            meter_ = new LevelMeter(scheduler_.clock(), this);
            meter_->setObjectName(QStringLiteral("meter"));
        }
        stopTicking();
    }
    relayout();
}

void HUDView::stopTicking() {
    if (tick_) scheduler_.cancel(*tick_);
    tick_.reset();
}

// Re-armed on whole seconds from the start, so the text never drifts.
void HUDView::scheduleTick() {
    const auto start = *model_.recordingStartedAt();
    const auto since = scheduler_.clock().wallNow() - start;
    const engine::Duration second = std::chrono::seconds(1);
    engine::Duration delay;
    if (since < decltype(since)::zero()) delay = std::chrono::duration_cast<engine::Duration>(-since);
    else delay = second - std::chrono::duration_cast<engine::Duration>(since) % second;
    tick_ = scheduler_.after(delay, [this] { tick(); });
}

void HUDView::tick() {
    tick_.reset();
    relayout();
}

void HUDView::relayout() {
    const HUDDisplay& display = model_.display();
    const auto kind = display.kind();
    Labels& l = *labels_;
    std::vector<QWidget*> shown;
    auto& placed = l.placed;
    placed.clear();
    caret_ = {};

    // Items side by side, centred vertically; null is a spacer of that width.
    auto centredRow = [&](const std::vector<std::pair<QWidget*, int>>& items, int spacing) {
        int x = 0, height = 0;
        std::vector<std::pair<QWidget*, QSize>> sized;
        for (auto [widget, spacer] : items) {
            QSize size(spacer, 0);
            if (widget == l.message) size = fitWrapped(l.message, maximumTextWidth);
            else if (widget) size = widget->sizeHint();
            if (!sized.empty()) x += spacing;
            sized.emplace_back(widget, size);
            x += size.width();
            height = std::max(height, size.height());
        }
        int left = 0;
        for (auto [widget, size] : sized) {
            if (widget) {
                placed.emplace_back(widget, QRect(QPoint(left, (height - size.height()) / 2), size));
                shown.push_back(widget);
            }
            left += size.width() + spacing;
        }
        return QSize(x, height);
    };

    QSize row(0, 0);
    switch (kind) {
    case HUDDisplay::Kind::hidden: break;
    case HUDDisplay::Kind::recording: {
        const auto& start = model_.recordingStartedAt();
        if (start) {
            l.time->setText(elapsedText(*start, scheduler_.clock().wallNow()));
            if (!tick_) scheduleTick();
        }
        const auto& mode = model_.modeName();
        if (mode) l.mode->setText(design::fittedText(*mode, l.mode->font(), maximumTextWidth / 2));
        std::vector<std::pair<QWidget*, int>> items{{mark_, 0}, {meter_, 0}, {nullptr, 12}};
        if (mode) items.emplace_back(l.mode, 0);
        if (start) items.emplace_back(l.time, 0);
        row = centredRow(items, 18);
        break;
    }
    case HUDDisplay::Kind::transcribing: {
        // Aligned on the first baseline: the mark's sits 5 px above its
        // bottom, the caret's 2 px above its own.
        const qreal markAscent = markSize - 5;
        const QString& text = model_.partialTranscript();
        if (text.isEmpty()) {
            placed.emplace_back(mark_, QRect(0, 0, markSize, markSize));
            shown.push_back(mark_);
            row = QSize(markSize + 18, markSize);
            break;
        }
        l.transcript->setText(text);
        const QSize textSize = fitWrapped(l.transcript, maximumTextWidth - caretGap - caretWidth);
        const qreal baseline = l.transcript->firstBaseline();
        const qreal caretAscent = caretHeight - 2;
        const qreal ascent = std::max({markAscent, baseline, caretAscent});
        const qreal descent = std::max({qreal(markSize) - markAscent, textSize.height() - baseline, qreal(2)});
        const int textLeft = markSize + 18;
        placed.emplace_back(mark_, QRect(0, int(std::lround(ascent - markAscent)), markSize, markSize));
        placed.emplace_back(l.transcript, QRect(QPoint(textLeft, int(std::lround(ascent - baseline))), textSize));
        shown.push_back(mark_);
        shown.push_back(l.transcript);
        caret_ = QRectF(textLeft + textSize.width() + caretGap, ascent - caretAscent, caretWidth, caretHeight);
        row = QSize(int(std::ceil(caret_.right())), int(std::ceil(ascent + descent)));
        break;
    }
    case HUDDisplay::Kind::inserted:
        l.count->setText(insertedText(display.words()));
        row = display.undoHint() ? centredRow({{mark_, 0}, {l.count, 0}, {nullptr, 12}, {l.undo, 0}}, 14)
                                 : centredRow({{mark_, 0}, {l.count, 0}}, 14);
        break;
    case HUDDisplay::Kind::message:
        l.message->setText(display.text());
        row = centredRow({{mark_, 0}, {l.message, 0}, {nullptr, 0}}, 14);
        break;
    }

    for (StyledLabel* label : l.all()) label->setVisible(std::find(shown.begin(), shown.end(), label) != shown.end());
    const QSize card(std::max(minimumCardWidth, row.width() + 2 * insetX), row.height() + 2 * insetY);
    const bool resized = card != cardSize_;
    cardSize_ = card;
    placeRow();
    updateGeometry();
    update();
    if (resized) emit cardSizeChanged();
}

QSize HUDView::sizeHint() const { return cardSize_ + QSize(2 * margin, 2 * margin); }

QRect HUDView::cardRect() const {
    return QRect(
        QPoint(std::max(0, (width() - cardSize_.width()) / 2), std::max(0, (height() - cardSize_.height()) / 2)),
        cardSize_);
}

void HUDView::placeRow() {
    rowOrigin_ = cardRect().topLeft() + QPoint(insetX, insetY);
    for (auto& [widget, rect] : labels_->placed) {
        widget->setGeometry(rect.translated(rowOrigin_));
        widget->show();
    }
}

void HUDView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRow();
}

void HUDView::setShadowVisible(bool visible) {
    shadow_ = visible;
    update();
}

void HUDView::paintEvent(QPaintEvent*) {
    if (model_.display().kind() == HUDDisplay::Kind::hidden) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    if (shadow_) design::Palette::panelShadow().paint(painter, card, cornerRadius);
    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(shape, background.resolve(this));
    if (!caret_.isEmpty()) {
        QPainterPath caret;
        caret.addRoundedRect(caret_.translated(rowOrigin_), 1, 1);
        painter.fillPath(caret, design::Palette::accent.resolve(this));
    }
}

}  // namespace velto
