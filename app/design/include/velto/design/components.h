// The form and card components the windows are built from: titled sections,
// label rows, switch rows, small text lines, an inset box for lists, the
// add/remove controls under a list, a divider, a section label and a card.
#pragma once

#include "velto/design/palette.h"
#include "velto/design/styled_label.h"

#include <QAbstractButton>
#include <QIcon>
#include <QWidget>

#include <optional>

class QSpacerItem;
class QToolButton;
class QVBoxLayout;

namespace velto::design {

// Distance from a widget's top to its first text baseline: a StyledLabel's
// own, a row's label's, a box's topmost child's, else centred single-line
// text.
qreal firstBaseline(const QWidget* widget);

// A freedesktop theme icon, else our own SVG of that name drawn in `colour`.
QIcon symbolIcon(const QString& themeName, const QColor& colour);

class PaneSection : public QWidget {
    Q_OBJECT
public:
    PaneSection(const QString& title, const std::optional<QString>& description, QWidget* content,
                QWidget* parent = nullptr);
    StyledLabel* titleLabel() const { return title_; }
    StyledLabel* descriptionLabel() const { return description_; }  // null without one
    QWidget* content() const { return content_; }

    static constexpr int spacing = 14;
    static constexpr int headerSpacing = 7;
    static constexpr int descriptionWidth = 420;

private:
    StyledLabel* title_;
    StyledLabel* description_ = nullptr;
    QWidget* content_;
};

class PaneDivider : public QWidget {
    Q_OBJECT
public:
    explicit PaneDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class FormRow : public QWidget {
    Q_OBJECT
public:
    FormRow(const QString& label, QWidget* content, QWidget* parent = nullptr);
    StyledLabel* label() const { return label_; }
    QWidget* content() const { return content_; }
    // Lines the label's first baseline up with the content's again (after
    // the content's font or text changed).
    void alignBaselines();

    static constexpr int labelWidth = 118;
    static constexpr int spacing = 14;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StyledLabel* label_;
    QWidget* content_;
    QSpacerItem* labelOffset_;
    QSpacerItem* contentOffset_;
};

// A switch: a capsule track with a knob, accent when on.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }
    static constexpr qreal focusRingWidth = 2;
    static constexpr qreal focusRingOpacity = 0.6;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class Hint : public StyledLabel {
    Q_OBJECT
public:
    explicit Hint(const QString& text, QWidget* parent = nullptr);
    static constexpr int maximumWidth = 360;
};

class ToggleRow : public QWidget {
    Q_OBJECT
public:
    ToggleRow(const QString& label, const std::optional<QString>& hint, bool disabled, QWidget* parent = nullptr);
    bool isOn() const;
    void setOn(bool on);
    void setRowDisabled(bool disabled);
    bool isRowDisabled() const { return disabled_; }
    Switch* switchButton() const { return switch_; }
    StyledLabel* label() const { return label_; }
    Hint* hint() const { return hint_; }  // null without one

signals:
    void toggled(bool on);

private:
    Switch* switch_;
    StyledLabel* label_;
    Hint* hint_ = nullptr;
    bool disabled_ = false;
};

class Eyebrow : public StyledLabel {
    Q_OBJECT
public:
    // Upper-cased whatever the locale; `color` lets a caller pick another token.
    explicit Eyebrow(const QString& text, QWidget* parent = nullptr, ColorToken color = Palette::inkTertiary);
    void setText(const QString& text) { StyledLabel::setText(text.toUpper()); }
};

class ErrorText : public StyledLabel {
    Q_OBJECT
public:
    explicit ErrorText(const QString& text, QWidget* parent = nullptr);
};

// A rounded, bordered surface around a list. Content must have a
// transparent background (or Palette.surface) for the corners to show.
class InsetContainer : public QWidget {
    Q_OBJECT
public:
    explicit InsetContainer(QWidget* content = nullptr, QWidget* parent = nullptr);
    void addContent(QWidget* content);
    // The colour the corners outside the rounding show (the pane behind).
    void setBackdrop(ColorToken backdrop);

    static constexpr qreal cornerRadius = 7;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    class Frame;
    QVBoxLayout* layout_ = nullptr;
    Frame* frame_ = nullptr;
};

class ListControls : public QWidget {
    Q_OBJECT
public:
    ListControls(const QString& count, bool removeDisabled, QWidget* parent = nullptr);
    void setCount(const QString& count);
    void setRemoveDisabled(bool disabled);
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    StyledLabel* countLabel() const { return count_; }

signals:
    void addClicked();
    void removeClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcons();
    QToolButton* add_;
    QToolButton* remove_;
    StyledLabel* count_;
    bool updatingIcons_ = false;
};

class SectionLabel : public StyledLabel {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);
    static const TextStyle& style();  // caption2, semibold, tracking 0.8
};

// The card background: Palette.backgroundSecondary with a 1 px hairline
// stroke inside the edge. Radius 0 gives a square card.
void paintBrandCard(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QWidget* paletteSource);

class BrandCard : public QWidget {
    Q_OBJECT
public:
    explicit BrandCard(qreal cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius_;
};

}  // namespace velto::design
