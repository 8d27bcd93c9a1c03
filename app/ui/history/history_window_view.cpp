#include "history/history_window_view.h"

#include "history/history_list_view.h"
#include "history/history_symbols.h"
#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tint.h"
#include "velto/design/tinted_button.h"
#include "velto/design/typography.h"
#include "velto/design/velto_mark.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto::ui {

namespace Palette = design::Palette;
namespace Typography = design::Typography;
using design::StyledLabel;

namespace {

constexpr int headerSpacing = 10;
constexpr int headerInsetX = 20;
constexpr int headerInsetY = 14;
constexpr int markSize = 20;
constexpr double dividerOpacity = 0.4;
constexpr int searchSpacing = 6;
constexpr int searchMaxWidth = 260;
constexpr int fillRadius = 8;
constexpr int emptySpacing = 12;
constexpr int emptySymbolSize = 34;
constexpr int emptyTextWidth = 320;
constexpr int buttonExtraSpace = 4;
constexpr int symbolSize = 12;

// The quaternary fill behind the search box and the banner: a faint wash of ink.
QColor quaternaryFill(const QWidget* widget) {
    QColor c = Palette::ink.resolve(widget);
    c.setAlphaF(0.1 * 0.5);
    return c;
}

// A rounded box filled with the quaternary wash.
class FilledBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(quaternaryFill(this));
        p.drawRoundedRect(QRectF(rect()), fillRadius, fillRadius);
    }
};

// A field drawn over a box of ours keeps a transparent Base: a platform
// theme (qt6ct) reapplies its palette to every widget on a theme switch.
class TransparentBase final : public QObject {
public:
    explicit TransparentBase(QWidget& field) : QObject(&field), field_(field) {
        field.installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) apply();
        return false;
    }

private:
    void apply() {
        QPalette p = field_.palette();
        bool clear = true;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            clear = clear && p.color(group, QPalette::Base) == Qt::transparent;
        if (clear) return;  // also ends the recursion
        p.setColor(QPalette::Base, Qt::transparent);
        field_.setPalette(p);
    }

    QWidget& field_;
};

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor c = Palette::border.resolve(this);
        c.setAlphaF(dividerOpacity);
        QPainter(this).fillRect(rect(), c);
    }
};

// A symbol of `size` px in `colour`, drawn from the start.
QLabel* symbolLabel(const QString& symbol, int size, design::ColorToken colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(size, size);
    design::tintSymbol(label, symbol, size, colour);
    return label;
}

QToolButton* symbolButton(const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFont(Typography::caption().font);
    b->setIconSize(QSize(symbolSize, symbolSize));
    return b;
}

}  // namespace

HistoryWindowView::HistoryWindowView(TranscriptHistoryStore& history, SettingsStore& settings,
                                     engine::Scheduler& scheduler, SoundsLikeSuggester suggest, QWidget* parent)
    : QWidget(parent),
      history_(history),
      settings_(settings),
      scheduler_(scheduler),
      suggest_(std::move(suggest)),
      states_(scheduler) {
    setObjectName(QStringLiteral("history"));
    setWindowTitle(QStringLiteral("Velto History"));
    resize(defaultSize);
    setMinimumSize(minimumWindowSize);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(new Divider(this));

    stack_ = new QStackedWidget(this);
    stack_->addWidget(makeEmptyState());
    list_ = new HistoryListView(states_, stack_);
    stack_->addWidget(list_);
    column->addWidget(stack_, 1);

    auto* banner = new FilledBox;
    banner->setObjectName(QStringLiteral("historyOffBanner"));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(10, 6, 10, 6);
    bannerRow->setSpacing(searchSpacing);
    auto* paused = symbolLabel(Symbol::paused, symbolSize, Palette::inkSecondary, banner);
    paused->setObjectName(QStringLiteral("historyOffSymbol"));
    bannerRow->addWidget(paused);
    auto* bannerText = new StyledLabel(QStringLiteral("History is off — new dictations aren't being saved."),
                                       Typography::caption(), Palette::inkSecondary, banner);
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    list_->setBanner(banner);

    connect(list_, &HistoryListView::deleteRequested, this, &HistoryWindowView::deleteEntry);
    connect(list_, &HistoryListView::addToDictionaryRequested, this, &HistoryWindowView::openAddToDictionary);
    connect(&history_, &TranscriptHistoryStore::entriesChanged, this, [this] {
        if (!folding_.valid()) index_.update(history_.entries());
        refresh();
    });
    connect(&settings_, &SettingsStore::changed, this, &HistoryWindowView::refresh);
    // Folded on a worker while the window opens: the first frame never waits
    // for megabytes of text, and the first keystroke rarely does.
    folding_ = std::async(std::launch::async, [entries = history_.entries()] { return SearchIndex(entries); });
    refresh();
}

QWidget* HistoryWindowView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(headerInsetX, headerInsetY, headerInsetX, headerInsetY);
    row->setSpacing(headerSpacing);
    row->addWidget(
        new design::VeltoMark(markSize, design::VeltoMark::Variant::canonical, design::MarkState::idle(), header));
    row->addWidget(new StyledLabel(QStringLiteral("History"), Typography::emphasis(), Palette::ink, header));

    auto* box = new FilledBox(header);
    box->setMaximumWidth(searchMaxWidth);
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 5, 8, 5);
    boxRow->setSpacing(searchSpacing);
    auto* magnifier = symbolLabel(Symbol::search, symbolSize, Palette::inkSecondary, box);
    magnifier->setObjectName(QStringLiteral("searchSymbol"));
    boxRow->addWidget(magnifier);
    search_ = new QLineEdit(box);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("Search transcripts"));
    search_->setFrame(false);
    search_->setFont(Typography::body().font);
    new TransparentBase(*search_);
    design::tintText(search_, Palette::ink, {QPalette::Text});
    boxRow->addWidget(search_, 1);
    clearSearch_ = symbolButton(QStringLiteral("clearSearchButton"), box);
    design::tintSymbol(clearSearch_, Symbol::clearSearch, Palette::inkSecondary);
    boxRow->addWidget(clearSearch_);
    row->addWidget(box, 1);

    clearAll_ = symbolButton(QStringLiteral("clearAllButton"), header);
    clearAll_->setText(QStringLiteral("Clear All"));
    clearAll_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    design::tintSymbol(clearAll_, Symbol::trash, Palette::danger);
    // Red while enabled; a disabled button keeps the theme's dimmed text.
    design::tintText(clearAll_, Palette::danger, {QPalette::ButtonText});
    row->addWidget(clearAll_);

    connect(search_, &QLineEdit::textChanged, this, &HistoryWindowView::refresh);
    connect(clearSearch_, &QToolButton::clicked, this, [this] { setSearchText({}); });
    connect(clearAll_, &QToolButton::clicked, this, &HistoryWindowView::confirmClearAll);
    return header;
}

QWidget* HistoryWindowView::makeEmptyState() {
    emptyState_ = new QWidget(this);
    emptyState_->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(emptyState_);
    column->setSpacing(emptySpacing);
    column->addStretch(1);
    column->addWidget(symbolLabel(Symbol::history, emptySymbolSize, Palette::accent, emptyState_), 0, Qt::AlignHCenter);
    emptyTitle_ = new StyledLabel({}, Typography::emphasis(), Palette::ink, emptyState_);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptyText_ = new StyledLabel({}, Typography::body(), Palette::inkSecondary, emptyState_);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setWordWrap(true);
    emptyText_->setMaximumTextWidth(emptyTextWidth);
    emptyText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(emptyText_, 0, Qt::AlignHCenter);
    enable_ = new design::TintedButton(QStringLiteral("Enable in Settings…"), Palette::accent,
                                       design::TintedButton::whiteLabel, emptyState_);
    enable_->setObjectName(QStringLiteral("enableInSettingsButton"));
    enable_->setFont(Typography::body().font);
    column->addSpacing(buttonExtraSpace);
    column->addWidget(enable_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    connect(enable_, &QPushButton::clicked, this, &HistoryWindowView::enableInSettingsRequested);
    return emptyState_;
}

std::vector<TranscriptEntry> HistoryWindowView::filteredEntries(const std::vector<TranscriptEntry>& entries,
                                                                const QString& searchText) {
    std::vector<TranscriptEntry> out;
    for (const std::size_t i : SearchIndex(entries).matches(searchText)) out.push_back(entries[i]);
    return out;
}

std::vector<TranscriptEntry> HistoryWindowView::filteredEntries() {
    const auto& entries = history_.entries();
    if (trimBlanks(searchText()).isEmpty()) return entries;
    if (folding_.valid()) {
        index_ = folding_.get();
        index_.update(entries);  // the entries may have changed meanwhile
    }
    if (index_.size() != entries.size()) index_.update(entries);  // positions must stay inside the list
    std::vector<TranscriptEntry> out;
    for (const std::size_t i : index_.matches(searchText())) out.push_back(entries[i]);
    return out;
}

void HistoryWindowView::deleteEntry(const QUuid& id) {
    std::vector<TranscriptEntry> entries = history_.entries();
    std::erase_if(entries, [&](const TranscriptEntry& e) { return e.id == id; });
    history_.setEntries(std::move(entries));
    history_.save();
}

void HistoryWindowView::addToDictionary(SettingsStore& settings, const QString& term, const QString& soundsLike) {
    if (auto merged = mergedDictionary(settings.dictionary(), term, soundsLike, QUuid::createUuid()))
        settings.setDictionary(*merged);
}

QString HistoryWindowView::searchText() const { return search_->text(); }

void HistoryWindowView::setSearchText(const QString& text) { search_->setText(text); }

HistoryWindowView::Content HistoryWindowView::content() const {
    if (stack_->currentWidget() == emptyState_) return Content::empty;
    return list_->entries().empty() ? Content::noMatch : Content::rows;
}

void HistoryWindowView::refresh() {
    const bool empty = history_.entries().empty();
    const bool enabled = settings_.historyEnabled();
    clearAll_->setEnabled(!empty);
    clearSearch_->setVisible(!searchText().isEmpty());
    emptyTitle_->setText(enabled ? QStringLiteral("No dictations yet") : QStringLiteral("History is off"));
    emptyText_->setText(enabled
                            ? QStringLiteral("Text will appear here after your next dictation.")
                            : QStringLiteral("Velto keeps no record of your dictations unless you turn history on."));
    enable_->setVisible(!enabled);
    stack_->setCurrentWidget(empty ? emptyState_ : static_cast<QWidget*>(list_));
    if (!empty)
        list_->setContent(filteredEntries(), !enabled,
                          QStringLiteral("No entries match “") + searchText() + QStringLiteral("”."));
}

void HistoryWindowView::confirmClearAll() {
    confirmingClearAll_ = true;
    auto* box = new QMessageBox(this);
    dialog_ = box;
    box->setObjectName(QStringLiteral("clearAllDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Clear all history?"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Clear all history?"));
    box->setInformativeText(QStringLiteral("Deletes every saved transcript and the history file from this computer."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearAllButton"));
    box->addButton(QMessageBox::Cancel)->setObjectName(QStringLiteral("cancelClearAllButton"));
    box->setDefaultButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        confirmingClearAll_ = false;
        if (box->clickedButton() == clear) history_.clear();
    });
    box->open();
}

void HistoryWindowView::openAddToDictionary(const QUuid& id, QWidget* anchor) {
    const auto& entries = history_.entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
    if (entry == entries.end()) return;
    if (popover_) popover_->close();
    // A long expanded entry may have its buttons out of view (the context
    // menu asks from anywhere in the row): the popover opens by them.
    list_->ensureVisible(anchor);
    auto* popover = new AddToDictionaryPopover(
        *entry,
        [this, id](const QString& term, const QString& soundsLike) {
            addToDictionary(term, soundsLike);
            states_.showAdded(id);
        },
        suggest_, scheduler_, this);
    popover_ = popover;
    states_.setAddingToDictionary(id, true);
    // The states go first when the window closes down: the connection goes with them.
    connect(popover, &QObject::destroyed, &states_, [this, id] { states_.setAddingToDictionary(id, false); });
    popover->popUp(anchor);
}

void HistoryWindowView::closeEvent(QCloseEvent* event) {
    if (popover_) popover_->close();
    setSearchText({});
    states_.clear();
    list_->scrollToIndex(0);
    QWidget::closeEvent(event);
}

void HistoryWindowView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Palette::background.resolve(this)); }

}  // namespace velto::ui
