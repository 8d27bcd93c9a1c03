#include "velto/design/tint.h"

#include "velto/design/components.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>

#include <optional>
#include <vector>

namespace velto::design {

namespace {

// Lives as a child of the tinted widget and watches that widget's own
// palette changes.
class Tint final : public QObject {
public:
    struct Symbol {
        QString name;
        int size;  // of a label's pixmap; 0 for a button's icon
        ColorToken colour;
    };
    struct Text {
        ColorToken colour;
        std::vector<QPalette::ColorRole> roles;
    };

    static Tint& of(QWidget* widget) {
        for (QObject* child : widget->children())
            if (auto* tint = dynamic_cast<Tint*>(child)) return *tint;
        return *new Tint(widget);
    }

    void setSymbol(Symbol symbol) {
        symbol_ = std::move(symbol);
        apply();
    }
    void setText(Text text) {
        text_ = std::move(text);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::PaletteChange) apply();
        return false;
    }

private:
    explicit Tint(QWidget* widget) : QObject(widget), widget_(widget) { widget->installEventFilter(this); }

    void apply() {
        if (text_) {
            QPalette p = widget_->palette();
            const QColor colour = text_->colour.resolve(p);
            for (const auto role : text_->roles)
                for (const auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, role, colour);
            // An equal palette sends no change, which ends the recursion.
            if (p != widget_->palette() || p.resolveMask() != widget_->palette().resolveMask()) widget_->setPalette(p);
        }
        if (symbol_) {
            const QColor colour = symbol_->colour.resolve(widget_->palette());
            // Rows are rebound while scrolling: draw only what changed.
            const QString key = symbol_->name + colour.name(QColor::HexArgb) + QString::number(symbol_->size);
            if (key == drawnSymbol_) return;
            drawnSymbol_ = key;
            const QIcon icon = symbolIcon(symbol_->name, colour);
            if (auto* button = qobject_cast<QAbstractButton*>(widget_)) button->setIcon(icon);
            else if (auto* label = qobject_cast<QLabel*>(widget_))
                label->setPixmap(icon.pixmap(symbol_->size, symbol_->size));
        }
    }

    QWidget* widget_;
    std::optional<Symbol> symbol_;
    std::optional<Text> text_;
    QString drawnSymbol_;
};

}  // namespace

void tintSymbol(QAbstractButton* button, const QString& symbol, ColorToken colour) {
    Tint::of(button).setSymbol({symbol, 0, colour});
}

void tintSymbol(QLabel* label, const QString& symbol, int size, ColorToken colour) {
    Tint::of(label).setSymbol({symbol, size, colour});
}

void tintText(QWidget* widget, ColorToken colour, std::initializer_list<QPalette::ColorRole> roles) {
    Tint::of(widget).setText({colour, roles});
}

}  // namespace velto::design
