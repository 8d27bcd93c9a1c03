// A transcript in a history row: plain text, selectable, wrapped at word
// boundaries or anywhere inside a word longer than the line (URLs, paths).
// Collapsed, it shows at most `collapsedLines` whole lines, the last ending
// in an ellipsis when the text goes on; expanded, the text up to
// `expandedLimit` characters. Only a bounded start of the text is ever laid
// out, so a transcript of megabytes costs what a long one does. Main thread.
#pragma once

#include <QTextDocument>
#include <QTextEdit>

namespace velto::ui {

class TranscriptText final : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int collapsedLines = 3;
    static constexpr qsizetype expandedLimit = 20000;

    explicit TranscriptText(QWidget* parent = nullptr);

    void setTranscript(const QString& text, bool collapsed);
    const QString& transcript() const { return transcript_; }
    // Part of the transcript is not shown (collapsed or past the limit).
    bool isCut() const;
    // The lines as laid out at the current width.
    QStringList displayedLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The text never scrolls: the list around it does.
    void wheelEvent(QWheelEvent* event) override;

private:
    QString shownText(int width) const;
    void showAt(int width);

    QString transcript_;
    QString shown_;
    bool collapsed_ = true;
    mutable QTextDocument measure_;  // lays out shownText() for heightForWidth
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};

// `text` cut to `maxLines` lines of `width` in `font`, wrapped as a
// TranscriptText wraps; when the text goes on, the last line ends in an
// ellipsis. Paragraph breaks stay; soft wraps are not written out.
QString collapsedText(const QString& text, const QFont& font, qreal width, int maxLines);

}  // namespace velto::ui
