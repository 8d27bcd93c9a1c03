#include "settings/settings_view.h"

#include "settings/dictionary_pane.h"
#include "settings/general_pane.h"
#include "settings/history_updates_panes.h"
#include "settings/hotkey_pane.h"
#include "settings/models_pane.h"
#include "settings/modes_pane.h"
#include "settings/settings_page.h"
#include "settings/snippets_pane.h"
#include "velto/design/components.h"
#include "velto/design/focus_mark.h"
#include "velto/design/styled_label.h"
#include "velto/design/velto_mark.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

namespace velto::ui {

namespace Palette = design::Palette;
namespace Typography = design::Typography;
using Pane = SettingsView::Pane;

namespace {

std::optional<Pane>& storedRequest() {
    static std::optional<Pane> request;
    return request;
}

// The windows alive, so a request reaches one already on screen at once.
std::vector<SettingsView*>& liveViews() {
    static std::vector<SettingsView*> views;
    return views;
}

// A plain area in one colour token.
class Backdrop final : public QWidget {
public:
    Backdrop(design::ColorToken color, QWidget* parent) : QWidget(parent), color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_.resolve(this)); }

private:
    design::ColorToken color_;
};

constexpr int sidebarInset = 10;
constexpr int rowHeight = 28;
constexpr int rowPadding = 8;
constexpr qreal rowRadius = 5;
constexpr int footerTop = 10;
constexpr int footerRuleSpacing = 11;

// Paints the pane rows: the accent behind the selected one, the General
// row's mark, every title at the same inset.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    explicit SidebarDelegate(SettingsView& view) : QStyledItemDelegate(&view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.row() >= int(SettingsView::panes.size())) return;
        const Pane pane = SettingsView::panes[std::size_t(index.row())];
        const bool selected = option.state & QStyle::State_Selected;
        const QRectF row = QRectF(option.rect).adjusted(0, 1, 0, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Palette::accent.resolve(option.widget));
            painter->drawRoundedRect(row, rowRadius, rowRadius);
        }
        const qreal left = row.left() + rowPadding;
        if (pane == Pane::general) {
            const auto colours = design::MarkColours::resolve(option.palette, false, view_.generalMarkTint());
            const QPixmap mark =
                design::VeltoMark::pixmap(SettingsView::markSize, painter->device()->devicePixelRatioF(),
                                          design::VeltoMark::Variant::canonical, design::MarkState::idle(), colours);
            painter->drawPixmap(QPointF(left, row.center().y() - SettingsView::markSize / 2.0), mark);
        }
        const design::TextStyle& style = Typography::body();
        painter->setFont(style.font);
        painter->setPen(selected ? QColor(Qt::white) : Palette::ink.resolve(option.widget));
        const QRectF text(left + SettingsView::rowTextInset, row.top(), row.right() - left - SettingsView::rowTextInset,
                          row.height());
        painter->drawText(text, Qt::AlignLeading | Qt::AlignVCenter, SettingsView::title(pane));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.row() >= int(SettingsView::panes.size())) return QStyledItemDelegate::sizeHint(option, index);
        return {option.rect.width(), rowHeight};
    }

private:
    SettingsView& view_;
};

QWidget* makeFooter(QWidget* parent) {
    auto* footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("versionFooter"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(rowPadding, footerTop, rowPadding, 0);
    column->setSpacing(0);
    auto* rule = new Backdrop(Palette::hairline, footer);
    rule->setFixedHeight(1);
    column->addWidget(rule);
    column->addSpacing(footerRuleSpacing);
    column->addWidget(new design::StyledLabel(QStringLiteral("v") + Updater::currentVersion(), Typography::mono(),
                                              Palette::inkTertiary, footer));
    return footer;
}

// The detail column: the pane's sections with the column's insets.
QWidget* makeColumn(QWidget* content, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(SettingsPage::insetHorizontal, SettingsPage::insetVertical,
                               SettingsPage::insetHorizontal, SettingsPage::insetVertical);
    layout->setSpacing(SettingsPage::sectionSpacing);
    layout->addWidget(content);
    layout->addStretch(1);  // extra height goes below the pane, not between its rows
    return column;
}

}  // namespace

QString SettingsView::title(Pane pane) {
    switch (pane) {
    case Pane::general: return QStringLiteral("General");
    case Pane::models: return QStringLiteral("Models");
    case Pane::hotkey: return QStringLiteral("Hotkey");
    case Pane::dictionary: return QStringLiteral("Dictionary");
    case Pane::snippets: return QStringLiteral("Snippets");
    case Pane::tone: return QStringLiteral("Modes");
    case Pane::history: return QStringLiteral("History");
    case Pane::updates: return QStringLiteral("Updates");
    }
    return {};
}

SettingsView::SettingsView(SettingsStore& store, TranscriptHistoryStore& history, Updater& updater,
                           ModelsSource& models, engine::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), store_(store), history_(history), updater_(updater), models_(models), scheduler_(scheduler) {
    setWindowTitle(QStringLiteral("Velto Settings"));
    setFixedSize(frameWidth, frameHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    auto* rule = new Backdrop(Palette::hairline, this);
    rule->setFixedWidth(1);
    row->addWidget(rule);
    row->addWidget(makeDetail(), 1);
    showSelection();
    liveViews().push_back(this);
}

SettingsView::~SettingsView() { std::erase(liveViews(), this); }

QWidget* SettingsView::makeSidebar() {
    auto* sidebar = new Backdrop(Palette::backgroundSecondary, this);
    sidebar->setFixedWidth(sidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(sidebarInset, sidebarInset, sidebarInset, 0);
    sidebar_ = new QListWidget(sidebar);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setAutoFillBackground(false);
    sidebar_->viewport()->setAutoFillBackground(false);
    sidebar_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar_->setItemDelegate(new SidebarDelegate(*this));
    for (Pane pane : panes) sidebar_->addItem(title(pane));
    auto* footerItem = new QListWidgetItem(sidebar_);
    footerItem->setFlags(Qt::NoItemFlags);
    QWidget* footer = makeFooter(sidebar_);
    footerItem->setSizeHint(footer->sizeHint());
    sidebar_->setItemWidget(footerItem, footer);
    layout->addWidget(sidebar_);
    // The arrows change the pane there, and the selected row looks the same
    // with and without the keyboard: the focus mark says where it is.
    sidebar_->setProperty("focusMarkRadius", rowRadius);
    design::FocusMarks::install(sidebar);
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= int(panes.size())) return;
        selection_ = panes[std::size_t(row)];
        showSelection();
    });
    return sidebar;
}

QWidget* SettingsView::makeDetail() {
    detail_ = new QScrollArea(this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->setWidgetResizable(true);
    detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not a Tab stop: it would show no mark (a ring there meets the window's
    // edges), and every control in it is reached by Tab, which scrolls it into view.
    detail_->setFocusPolicy(Qt::NoFocus);
    auto* content = new Backdrop(Palette::background, detail_);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* history = new HistoryPane(store_, history_, content);
    connect(history, &HistoryPane::historyRequested, this, &SettingsView::historyRequested);
    connect(history, &HistoryPane::clearRequested, this, &SettingsView::confirmClearHistory);
    const auto section = [content](const char* title, const std::optional<QString>& description, QWidget* pane) {
        return new design::PaneSection(QString::fromUtf8(title), description, pane, content);
    };
    const std::array<QWidget*, panes.size()> panesContent = {
        new GeneralPane(store_, content),
        new ModelsPane(store_, models_, scheduler_, content),
        section("Hotkey", std::nullopt, hotkey_ = new HotkeyPane(store_, content)),
        section("Custom dictionary",
                QStringLiteral(
                    "Words Velto should always spell this way. Names, products, jargon. Stored on this computer."),
                new DictionaryPane(store_, content)),
        new SnippetsPane(store_, content),
        new ModesPane(store_, content),
        section("History",
                QStringLiteral("History is stored only on this computer, in a plain file you control. Nothing is "
                               "uploaded. Turning history off keeps existing entries; Clear History deletes them."),
                history),
        section("Updates", std::nullopt, new UpdatesPane(updater_, content)),
    };
    for (std::size_t i = 0; i < panes.size(); ++i) {
        columns_[i] = makeColumn(panesContent[i], content);
        stack->addWidget(columns_[i]);
    }
    detail_->setWidget(content);
    return detail_;
}

void SettingsView::select(Pane pane) {
    const int row = int(std::find(panes.begin(), panes.end(), pane) - panes.begin());
    if (sidebar_->currentRow() != row) sidebar_->setCurrentRow(row);
    selection_ = pane;
    showSelection();
}

void SettingsView::showSelection() {
    for (std::size_t i = 0; i < panes.size(); ++i) columns_[i]->setVisible(panes[i] == selection_);
    // Fit the scrolled content to the shown pane now, not on the next event pass.
    detail_->widget()->layout()->activate();
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(detail_, &relayout);
    const int row = int(std::find(panes.begin(), panes.end(), selection_) - panes.begin());
    if (sidebar_->currentRow() != row) sidebar_->setCurrentRow(row);
    detail_->verticalScrollBar()->setValue(0);
    sidebar_->viewport()->update();
}

QColor SettingsView::generalMarkTint() const {
    return selection_ == Pane::general ? QColor(Qt::white) : Palette::inkSecondary.resolve(this);
}

void SettingsView::showHotkeyRefused(bool refused) { hotkey_->showRefusal(refused); }

void SettingsView::requestPane(Pane pane) {
    storedRequest() = pane;
    for (SettingsView* view : liveViews())
        if (view->isVisible()) view->applyRequestedPane();
}

std::optional<Pane> SettingsView::requestedPane() { return storedRequest(); }

void SettingsView::applyRequestedPane() {
    const std::optional<Pane> request = std::exchange(storedRequest(), std::nullopt);
    if (request) select(*request);
}

void SettingsView::showEvent(QShowEvent* event) {
    applyRequestedPane();
    if (QWindow* window = windowHandle(); window && !followsScreen_) {
        followsScreen_ = true;
        connect(window, &QWindow::screenChanged, this, &SettingsView::fitToScreen);
    }
    fitToScreen();
    QWidget::showEvent(event);
    // Once mapped, a window manager has told its real frame.
    QTimer::singleShot(0, this, &SettingsView::fitToScreen);
}

QRect SettingsView::placement(const QRect& current, const QRect& available, const QMargins& frame) {
    const QSize room = available.marginsRemoved(frame).size();
    // Only the height gives: the panes scroll up and down, not sideways.
    const QSize size(frameWidth, std::min(frameHeight, room.height()));
    QRect outer = QRect(current.topLeft(), size).marginsAdded(frame);
    outer.moveTopLeft(current.topLeft() - QPoint(frame.left(), frame.top()));
    outer.moveRight(std::min(outer.right(), available.right()));
    outer.moveBottom(std::min(outer.bottom(), available.bottom()));
    outer.moveLeft(std::max(outer.left(), available.left()));
    outer.moveTop(std::max(outer.top(), available.top()));
    return outer.marginsRemoved(frame);
}

// A 2× screen of 1080 pixels has 540 to offer: the window keeps inside the
// available area of its screen, and the pane scrolls.
void SettingsView::fitToScreen() {
    const QScreen* shown = screen();
    if (!shown) return;
    const QRect frame = frameGeometry(), inner = geometry();
    const QMargins known(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                         frame.bottom() - inner.bottom());
    const QMargins margins = known.isNull() ? assumedFrame : known;
    const QRect placed = placement(inner, shown->availableGeometry(), margins);
    if (placed.size() != size()) setFixedSize(placed.size());
    // Unmapped, the window manager places it; afterwards only a frame outside the area moves.
    // (A top-level window's position is its frame's.)
    if (isVisible() && !known.isNull() && placed.topLeft() != inner.topLeft())
        move(placed.topLeft() - QPoint(margins.left(), margins.top()));
}

void SettingsView::confirmClearHistory() {
    if (confirmingClearHistory_) return;
    confirmingClearHistory_ = true;
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearHistoryDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Clear all history?"));
    box->setInformativeText(QStringLiteral("Deletes every saved transcript and the history file from this computer."));
    QPushButton* clearAll = box->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    connect(box, &QMessageBox::finished, this, [this, box, clearAll] {
        confirmingClearHistory_ = false;
        if (box->clickedButton() == clearAll) history_.clear();
    });
    box->open();
}

}  // namespace velto::ui
