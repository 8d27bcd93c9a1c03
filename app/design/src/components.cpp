#include "velto/design/components.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace velto::design {

namespace {
QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (radius > 0) path.addRoundedRect(rect, radius, radius);
    else path.addRect(rect);
    return path;
}
}  // namespace

qreal firstBaseline(const QWidget* widget) {
    if (const auto* label = qobject_cast<const StyledLabel*>(widget)) return label->firstBaseline();
    if (const auto* row = qobject_cast<const FormRow*>(widget))
        return row->label()->geometry().top() + row->label()->firstBaseline();
    if (const auto* row = qobject_cast<const ToggleRow*>(widget))
        return row->label()->geometry().top() + row->label()->firstBaseline();
    // A box of several (a wrapped value beside a caption, a control over a
    // hint): the first line of the one at its top, where its layout put it.
    if (widget->layout()) {
        const QWidget* top = nullptr;
        for (const QObject* object : widget->children()) {
            const auto* child = qobject_cast<const QWidget*>(object);
            if (!child || child->isWindow() || child->isHidden()) continue;
            if (!top || child->y() < top->y()) top = child;
        }
        if (top) return top->y() + firstBaseline(top);
    }
    // A single-line control at its preferred height: its text sits centred.
    const QFontMetricsF metrics(widget->font());
    return (widget->sizeHint().height() + metrics.ascent() - metrics.descent()) / 2;
}

QIcon symbolIcon(const QString& themeName, const QColor& colour) {
    if (QIcon::hasThemeIcon(themeName)) return QIcon::fromTheme(themeName);
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/Icons/%1.svg").arg(themeName));
    if (!renderer.isValid()) return icon;
    for (int side : {16, 32}) {
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), colour);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

// PaneSection

PaneSection::PaneSection(const QString& title, const std::optional<QString>& description, QWidget* content,
                         QWidget* parent)
    : QWidget(parent), content_(content) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    auto* header = new QVBoxLayout;
    header->setSpacing(headerSpacing);
    title_ = new StyledLabel(title, Typography::title(), Palette::ink, this);
    header->addWidget(title_, 0, Qt::AlignLeading | Qt::AlignTop);
    if (description) {
        description_ = new StyledLabel(*description, Typography::caption(), Palette::inkTertiary, this);
        description_->setWordWrap(true);
        description_->setMaximumTextWidth(descriptionWidth);
        description_->setMaximumWidth(descriptionWidth);
        header->addWidget(description_, 0, Qt::AlignLeading | Qt::AlignTop);
    }
    layout->addLayout(header);
    if (content_) layout->addWidget(content_);
}

// PaneDivider

PaneDivider::PaneDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaneDivider::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::hairline.resolve(this)); }

// FormRow

FormRow::FormRow(const QString& label, QWidget* content, QWidget* parent) : QWidget(parent), content_(content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    // Each side sits under a spacer that lines the first baselines up.
    auto* labelColumn = new QVBoxLayout;
    labelColumn->setSpacing(0);
    labelOffset_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    labelColumn->addItem(labelOffset_);
    label_ = new StyledLabel(label, Typography::body(), Palette::inkSecondary, this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    label_->setFixedWidth(labelWidth);  // an empty label keeps the column
    labelColumn->addWidget(label_);
    labelColumn->addStretch();
    row->addLayout(labelColumn);

    auto* contentColumn = new QVBoxLayout;
    contentColumn->setSpacing(0);
    contentOffset_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    contentColumn->addItem(contentOffset_);
    if (content_) contentColumn->addWidget(content_, 0, Qt::AlignLeading);
    contentColumn->addStretch();
    row->addLayout(contentColumn);
    row->addStretch();
    // A value that wraps anew moves its first line: aligned again then.
    if (content_) content_->installEventFilter(this);
    alignBaselines();
}

void FormRow::alignBaselines() {
    const qreal labelBaseline = label_->firstBaseline();
    const qreal contentBaseline = content_ ? firstBaseline(content_) : labelBaseline;
    const int delta = int(std::lround(contentBaseline - labelBaseline));
    labelOffset_->changeSize(0, std::max(0, delta), QSizePolicy::Minimum, QSizePolicy::Fixed);
    contentOffset_->changeSize(0, std::max(0, -delta), QSizePolicy::Minimum, QSizePolicy::Fixed);
    if (layout()) layout()->invalidate();
}

bool FormRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize) alignBaselines();
    return QWidget::eventFilter(watched, event);
}

bool FormRow::event(QEvent* event) {
    if (event->type() == QEvent::Polish || event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        alignBaselines();
    return QWidget::event(event);
}

// Switch

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Reached with the keyboard: an accent ring, the track inside it.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        QColor ring = Palette::accent.resolve(this);
        ring.setAlphaF(focusRingOpacity);
        painter.setPen(QPen(ring, focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
        track =
            track.adjusted(focusRingWidth + 0.5, focusRingWidth + 0.5, -focusRingWidth - 0.5, -focusRingWidth - 0.5);
    }
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Palette::accent.resolve(this) : Palette::border.resolve(this));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// Hint, ErrorText, Eyebrow, SectionLabel

Hint::Hint(const QString& text, QWidget* parent)
    : StyledLabel(text, Typography::caption(), Palette::inkTertiary, parent) {
    setWordWrap(true);
    setMaximumTextWidth(maximumWidth);
    setMaximumWidth(maximumWidth);
}

ErrorText::ErrorText(const QString& text, QWidget* parent)
    : StyledLabel(text, Typography::caption(), Palette::danger, parent) {
    setWordWrap(true);
}

// QString::toUpper uses the full Unicode mappings and no locale.
Eyebrow::Eyebrow(const QString& text, QWidget* parent, ColorToken color)
    : StyledLabel(text.toUpper(), Typography::eyebrow(), color, parent) {}

const TextStyle& SectionLabel::style() {
    static const TextStyle s = [] {
        QFont font = Typography::caption2().font;
        font.setWeight(QFont::DemiBold);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        return TextStyle{font, 0.8, 0};
    }();
    return s;
}

SectionLabel::SectionLabel(const QString& text, QWidget* parent)
    : StyledLabel(text, style(), Palette::inkSecondary, parent) {}

// ToggleRow

ToggleRow::ToggleRow(const QString& label, const std::optional<QString>& hint, bool disabled, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(9);
    switch_ = new Switch(this);
    switch_->setAccessibleName(label);
    label_ = new StyledLabel(label, Typography::body(), Palette::ink, this);
    line->addWidget(switch_, 0, Qt::AlignVCenter);
    line->addWidget(label_, 0, Qt::AlignVCenter);
    line->addStretch();
    column->addLayout(line);
    if (hint) {
        hint_ = new Hint(*hint, this);
        column->addWidget(hint_, 0, Qt::AlignLeading);
    }
    connect(switch_, &Switch::toggled, this, &ToggleRow::toggled);
    setRowDisabled(disabled);
}

bool ToggleRow::isOn() const { return switch_->isChecked(); }

void ToggleRow::setOn(bool on) { switch_->setChecked(on); }

void ToggleRow::setRowDisabled(bool disabled) {
    disabled_ = disabled;
    switch_->setEnabled(!disabled);
    label_->setColor(disabled ? Palette::inkTertiary : Palette::ink);
}

// InsetContainer

// Paints over the content: the corners outside the rounding in the backdrop
// colour, then the border just inside the rounded edge.
class InsetContainer::Frame : public QWidget {
public:
    explicit Frame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    ColorToken backdrop = Palette::background;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds = rect();
        const QPainterPath rounded = roundedRect(bounds, cornerRadius);
        painter.fillPath(roundedRect(bounds, 0).subtracted(rounded), backdrop.resolve(this));
        // A 1 px ring just inside the rounded edge.
        painter.fillPath(rounded.subtracted(roundedRect(bounds.adjusted(1, 1, -1, -1), cornerRadius - 1)),
                         Palette::border.resolve(this));
    }
};

InsetContainer::InsetContainer(QWidget* content, QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    frame_ = new Frame(this);
    if (content) addContent(content);
}

void InsetContainer::addContent(QWidget* content) {
    // No alignment: content fills the width, or is centred when it cannot.
    layout_->addWidget(content);
    frame_->raise();
}

void InsetContainer::setBackdrop(ColorToken backdrop) {
    frame_->backdrop = backdrop;
    frame_->update();
}

void InsetContainer::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::surface.resolve(this)); }

void InsetContainer::resizeEvent(QResizeEvent* event) {
    frame_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

void InsetContainer::childEvent(QChildEvent* event) {
    QWidget::childEvent(event);
    if (event->added() && frame_ && event->child() != frame_) frame_->raise();
}

// ListControls

ListControls::ListControls(const QString& count, bool removeDisabled, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto makeButton = [this](const QString& name) {
        auto* button = new QToolButton(this);
        button->setFixedSize(22, 20);
        button->setIconSize(QSize(12, 12));
        button->setAccessibleName(name);
        return button;
    };
    add_ = makeButton(tr("Add"));
    remove_ = makeButton(tr("Remove"));
    count_ = new StyledLabel(count, Typography::caption(), Palette::inkTertiary, this);
    row->addWidget(add_, 0, Qt::AlignVCenter);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    row->addStretch();
    row->addWidget(count_, 0, Qt::AlignVCenter);
    connect(add_, &QToolButton::clicked, this, &ListControls::addClicked);
    connect(remove_, &QToolButton::clicked, this, &ListControls::removeClicked);
    setRemoveDisabled(removeDisabled);
    updateIcons();
}

void ListControls::setCount(const QString& count) { count_->setText(count); }

void ListControls::setRemoveDisabled(bool disabled) { remove_->setEnabled(!disabled); }

void ListControls::updateIcons() {
    if (updatingIcons_) return;
    updatingIcons_ = true;
    const QColor ink = Palette::ink.resolve(this);
    add_->setIcon(symbolIcon(QStringLiteral("list-add"), ink));
    remove_->setIcon(symbolIcon(QStringLiteral("list-remove"), ink));
    updatingIcons_ = false;
}

void ListControls::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) updateIcons();
    QWidget::changeEvent(event);
}

// BrandCard

void paintBrandCard(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QWidget* paletteSource) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(rect, cornerRadius), Palette::hairline.resolve(paletteSource));
    painter.fillPath(roundedRect(rect.adjusted(1, 1, -1, -1), std::max<qreal>(0, cornerRadius - 1)),
                     Palette::backgroundSecondary.resolve(paletteSource));
    painter.restore();
}

BrandCard::BrandCard(qreal cornerRadius, QWidget* parent) : QWidget(parent), radius_(cornerRadius) {}

void BrandCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBrandCard(painter, rect(), radius_, this);
}

}  // namespace velto::design
