// A key drawn as a key cap: the label on a rounded surface with a thin
// border, heavier along the bottom edge.
#pragma once

#include <QWidget>

namespace velto::ui {

class Keycap final : public QWidget {
    Q_OBJECT
public:
    explicit Keycap(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int insetX = 10;
    static constexpr int insetY = 5;
    static constexpr qreal radius = 5;
    // The border is drawn a second time within this band at the bottom.
    static constexpr int bottomBand = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace velto::ui
