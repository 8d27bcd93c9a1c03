// A push button filled with a colour token and labelled in another, both
// resolved again whenever the theme changes (the prominent buttons). While
// disabled it wears the muted fill and label instead, so it never looks
// clickable; its label keeps a padding on both sides whatever its length.
#pragma once

#include "velto/design/palette.h"

#include <QPushButton>

namespace velto::ui {

class TintedButton final : public QPushButton {
    Q_OBJECT
public:
    TintedButton(const QString& text, design::ColorToken fill, design::ColorToken label, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // The disabled look.
    static constexpr design::ColorToken disabledFill = design::Palette::hairline;
    static constexpr design::ColorToken disabledLabel = design::Palette::inkTertiary;
    // Between the label and each side of the button.
    static constexpr int labelPadding = 12;

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();
    design::ColorToken fill_;
    design::ColorToken label_;
};

}  // namespace velto::ui
