// A push button filled with a colour token and labelled in another, both
// resolved again whenever the theme changes (the prominent buttons).
#pragma once

#include "velto/design/palette.h"

#include <QPushButton>

namespace velto::ui {

class TintedButton final : public QPushButton {
    Q_OBJECT
public:
    TintedButton(const QString& text, design::ColorToken fill, design::ColorToken label, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void tint();
    design::ColorToken fill_;
    design::ColorToken label_;
};

}  // namespace velto::ui
