#include "widgets/tier_picker_view.h"

#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"
#include "widgets/std_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <charconv>

namespace velto::ui {

using design::StyledLabel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;

namespace {

constexpr int insetX = 14;
constexpr int insetY = 10;
constexpr int columnSpacing = 12;
constexpr int textSpacing = 2;
constexpr int labelSpacing = 8;
constexpr int minimumGap = 12;

StyledLabel* passive(StyledLabel* label) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// The painted radio: a ring, with a filled centre when selected.
class TierRadio final : public QWidget {
public:
    explicit TierRadio(QWidget* parent) : QWidget(parent) {
        setFixedSize(TierRow::radioSize, TierRow::radioSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colour = (selected_ ? Palette::accent : Palette::border).resolve(this);
        constexpr qreal stroke = 1.25;
        const QRectF ring =
            QRectF(rect()).adjusted(stroke / 2 + 0.5, stroke / 2 + 0.5, -stroke / 2 - 0.5, -stroke / 2 - 0.5);
        p.setPen(QPen(colour, stroke));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(ring);
        if (!selected_) return;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const qreal dot = ring.width() * 0.55;
        p.drawEllipse(QRectF(ring.center().x() - dot / 2, ring.center().y() - dot / 2, dot, dot));
    }

private:
    bool selected_ = false;
};

TierBinding TierBinding::selectedTier(SettingsStore& store) {
    TierBinding b;
    b.read = [&store] { return store.selectedTier(); };
    b.write = [&store](TierChoice tier) { store.setSelectedTier(tier); };
    b.observe = [&store](QObject* context, std::function<void()> onChange) {
        QObject::connect(&store, &SettingsStore::changed, context, std::move(onChange));
    };
    return b;
}

QString decimalGigabytes(std::uint32_t megabytes) {
    // to_chars ignores the C locale, which Qt sets from the desktop's.
    char buffer[32];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, double(megabytes) / 1000.0, std::chars_format::fixed, 1).ptr;
    return QString::fromLatin1(buffer, end - buffer) + QStringLiteral(" GB");
}

QString tierSubtitle(const velto_core::TierOption& option) {
    return qs(option.recommendation.llm.displayName) + QStringLiteral(" — ") + qs(option.speedHint).toLower() +
           QStringLiteral(", ") + qs(option.qualityHint).toLower();
}

TierRow::TierRow(const velto_core::TierOption& option, bool recommended, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("tierRow-") + qs(option.label));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setProperty("focusMarkRadius", cornerRadius);
    // A button is one line high by default; a row grows when its subtitle wraps.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(insetX, insetY, insetX, insetY);
    row->setSpacing(0);
    radio_ = new TierRadio(this);
    radio_->setObjectName(QStringLiteral("radio"));
    row->addWidget(radio_, 0, Qt::AlignVCenter);
    row->addSpacing(columnSpacing);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(textSpacing);
    auto* labelLine = new QHBoxLayout;
    labelLine->setSpacing(labelSpacing);
    labelLine->addWidget(passive(new StyledLabel(qs(option.label), Typography::bodyMedium(), Palette::ink, this)));
    if (recommended) {
        badge_ = passive(new design::Eyebrow(QStringLiteral("Recommended"), this, Palette::accent));
        badge_->setObjectName(QStringLiteral("recommendedBadge"));
        labelLine->addWidget(badge_);
    }
    labelLine->addStretch(1);
    texts->addLayout(labelLine);
    subtitle_ = passive(new StyledLabel(tierSubtitle(option), Typography::caption(), Palette::inkTertiary, this));
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    subtitle_->setWordWrap(true);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    row->addSpacing(minimumGap);

    auto* sizes = new QVBoxLayout;
    sizes->setSpacing(textSpacing);
    download_ = passive(new StyledLabel(decimalGigabytes(option.approxDiskMb) + QStringLiteral(" download"),
                                        Typography::caption(), Palette::inkTertiary, this));
    download_->setObjectName(QStringLiteral("download"));
    download_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    memory_ = passive(
        new StyledLabel(QStringLiteral("~") + decimalGigabytes(option.approxRamMb) + QStringLiteral(" RAM in use"),
                        Typography::caption(), Palette::inkTertiary, this));
    memory_->setObjectName(QStringLiteral("memory"));
    memory_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    sizes->addWidget(download_, 0, Qt::AlignRight);
    sizes->addWidget(memory_, 0, Qt::AlignRight);
    row->addLayout(sizes);
}

void TierRow::setSelected(bool selected) {
    selected_ = selected;
    radio_->setSelected(selected);
    update();
}

void TierRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen((selected_ ? Palette::accent : Palette::hairline).resolve(this), 1));
    p.setBrush((selected_ ? Palette::accentWash : Palette::surface).resolve(this));
    p.drawRoundedRect(box, cornerRadius, cornerRadius);
}

TierPickerView::TierPickerView(TierChoice recommended, TierBinding selection,
                               std::vector<velto_core::TierOption> options, QWidget* parent)
    : QWidget(parent), selection_(std::move(selection)), options_(std::move(options)) {
    setObjectName(QStringLiteral("tierPicker"));
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(rowSpacing);
    for (const velto_core::TierOption& option : options_) {
        const TierChoice tier = SettingsStore::tierFor(option.tier);
        auto* row = new TierRow(option, tier == recommended, this);
        connect(row, &QAbstractButton::clicked, this, [this, tier] {
            selection_.write(tier);
            refresh();
        });
        list->addWidget(row);
        rows_.push_back(row);
    }
    if (selection_.observe) selection_.observe(this, [this] { refresh(); });
    refresh();
}

void TierPickerView::refresh() {
    const TierChoice selected = selection_.read();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setSelected(SettingsStore::tierFor(options_[i].tier) == selected);
}

}  // namespace velto::ui
