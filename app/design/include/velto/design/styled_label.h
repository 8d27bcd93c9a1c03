// The one text widget of the app: applies a text style whole (font,
// tracking, line spacing), wraps, elides and caps lines. Text is plain.
#pragma once

#include "velto/design/palette.h"
#include "velto/design/typography.h"

#include <QWidget>

namespace velto::design {

class StyledLabel : public QWidget {
    Q_OBJECT
public:
    explicit StyledLabel(const QString& text, const TextStyle& style, ColorToken color, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setTextStyle(const TextStyle& style);
    const TextStyle& textStyle() const { return style_; }
    void setColor(ColorToken color);
    ColorToken color() const { return color_; }
    // Wrapping lays the text out at the offered width (word boundaries, or
    // anywhere for a word longer than the line).
    void setWordWrap(bool wrap);
    bool wordWrap() const { return wrap_; }
    // The widest the text lays out, even when offered more (0 = no limit).
    void setMaximumTextWidth(int width);
    // At most this many lines; the last one is elided (0 = no limit).
    void setMaximumLines(int lines);
    // How a line too long for its width is shortened (single-line text, and
    // the last line when lines are capped).
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);

    // Distance from the widget's top to the first line's baseline.
    qreal firstBaseline() const;
    // The text as laid out at the current width, one entry per line.
    QStringList displayedLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Line {
        QString text;
        qreal y;  // top
        qreal ascent;
        qreal width;
    };
    struct Layout {
        QList<Line> lines;
        qreal height = 0;
        qreal width = 0;  // widest line
    };
    // The part of the text a layout needs: all of it while wrapped lines
    // are not capped, else a bounded part (the start, or what the elide
    // mode keeps).
    QString laidOutText() const;
    Layout layoutFor(qreal width) const;
    qreal naturalWidth() const;
    qreal textWidth() const;  // the width the text lays out at now

    QString text_;
    TextStyle style_;
    ColorToken color_;
    bool wrap_ = false;
    int maxTextWidth_ = 0;
    int maxLines_ = 0;
    Qt::TextElideMode elide_ = Qt::ElideNone;
    Qt::Alignment alignment_ = Qt::AlignLeading | Qt::AlignTop;
};

}  // namespace velto::design
