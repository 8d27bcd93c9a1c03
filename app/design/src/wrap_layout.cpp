#include "velto/design/wrap_layout.h"

#include <QWidget>

#include <algorithm>

namespace velto::design {

WrapLayout::WrapLayout(int horizontalSpacing, int verticalSpacing, QWidget* parent)
    : QLayout(parent), horizontal_(horizontalSpacing), vertical_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addTrailingWidget(QWidget* widget) {
    addingTrailing_ = true;
    addWidget(widget);
    addingTrailing_ = false;
}

void WrapLayout::addItem(QLayoutItem* item) { items_.append({item, addingTrailing_}); }

QLayoutItem* WrapLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index].item : nullptr;
}

QLayoutItem* WrapLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index).item;
}

// The width of `items` side by side.
int WrapLayout::rowWidth(const QList<QLayoutItem*>& items) const {
    int width = 0;
    for (const QLayoutItem* item : items) width += item->sizeHint().width();
    return width + horizontal_ * std::max(0, int(items.size()) - 1);
}

QList<WrapLayout::Line> WrapLayout::lines(int width) const {
    QList<Line> out(1);
    int x = 0;
    QList<QLayoutItem*> trailing;
    for (const Item& i : items_) {
        if (i.item->isEmpty()) continue;
        if (i.trailing) {
            trailing << i.item;
            continue;
        }
        const int w = i.item->sizeHint().width();
        if (!out.last().leading.isEmpty() && x + horizontal_ + w > width) {
            out.append(Line{});
            x = 0;
        }
        x += (out.last().leading.isEmpty() ? 0 : horizontal_) + w;
        out.last().leading << i.item;
    }
    if (!trailing.isEmpty()) {
        const int w = rowWidth(trailing);
        if (!out.last().leading.isEmpty() && x + horizontal_ + w > width) out.append(Line{});
        out.last().trailing = trailing;
    }
    for (Line& line : out)
        for (const auto* list : {&line.leading, &line.trailing})
            for (const QLayoutItem* item : *list) line.height = std::max(line.height, item->sizeHint().height());
    return out;
}

int WrapLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const QList<Line> all = lines(width - m.left() - m.right());
    int height = vertical_ * (int(all.size()) - 1);
    for (const Line& line : all) height += line.height;
    return height + m.top() + m.bottom();
}

QSize WrapLayout::sizeHint() const {
    QList<QLayoutItem*> visible;
    for (const Item& i : items_)
        if (!i.item->isEmpty()) visible << i.item;
    const QMargins m = contentsMargins();
    const int width = rowWidth(visible) + m.left() + m.right();
    return {width, heightForWidth(width)};
}

QSize WrapLayout::minimumSize() const {
    int widest = 0;
    for (const Item& i : items_)
        if (!i.item->isEmpty()) widest = std::max(widest, i.item->sizeHint().width());
    const QMargins m = contentsMargins();
    return {widest + m.left() + m.right(), heightForWidth(widest + m.left() + m.right())};
}

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.top();
    for (const Line& line : lines(area.width())) {
        const auto place = [&](QLayoutItem* item, int x) {
            const QSize size = item->sizeHint();
            item->setGeometry(QRect(QPoint(x, y + (line.height - size.height()) / 2), size));
            return x + size.width() + horizontal_;
        };
        int x = area.left();
        for (QLayoutItem* item : line.leading) x = place(item, x);
        x = area.right() + 1 - rowWidth(line.trailing);
        for (QLayoutItem* item : line.trailing) x = place(item, x);
        y += line.height + vertical_;
    }
}

}  // namespace velto::design
