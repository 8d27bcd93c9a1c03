// A row of widgets at their preferred sizes that wraps onto further lines
// when they do not fit the width, each line's items centred vertically.
// Trailing widgets stand at the right end of the last line, or on a line of
// their own when it has no room for them. Hidden widgets take no room.
#pragma once

#include <QLayout>
#include <QList>

namespace velto::design {

class WrapLayout final : public QLayout {
public:
    WrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent = nullptr);
    ~WrapLayout() override;

    void addTrailingWidget(QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Item {
        QLayoutItem* item;
        bool trailing;
    };
    struct Line {
        QList<QLayoutItem*> leading, trailing;
        int height = 0;
    };
    QList<Line> lines(int width) const;
    int rowWidth(const QList<QLayoutItem*>& items) const;

    QList<Item> items_;
    int horizontal_;
    int vertical_;
    bool addingTrailing_ = false;
};

}  // namespace velto::design
