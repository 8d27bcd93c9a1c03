#include "history/add_to_dictionary_popover.h"

#include "history/history_text.h"
#include "history/transcript_text.h"
#include "velto/core_binding.h"
#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace velto::ui {

namespace Palette = design::Palette;
namespace Typography = design::Typography;

namespace {
constexpr int cardInset = 14;
constexpr int cardSpacing = 10;
constexpr int groupSpacing = 4;
constexpr int rawLines = 3;
constexpr int maxSuggestions = 2;

// The part of a raw transcript the suggestions look in: what an expanded
// row shows, cut after a whole word, so a transcript of megabytes answers
// as fast as a long one.
QString suggestionSource(const QString& raw) {
    constexpr qsizetype limit = TranscriptText::expandedLimit;
    if (raw.size() <= limit) return raw;
    const qsizetype space = raw.lastIndexOf(QLatin1Char(' '), limit);
    return raw.left(space > 0 ? space : limit);
}

QVBoxLayout* fieldGroup(const QString& title, QWidget* field, QWidget* parent) {
    auto* group = new QVBoxLayout;
    group->setSpacing(groupSpacing);
    group->addWidget(new design::SectionLabel(title, parent));
    group->addWidget(field);
    return group;
}

QLineEdit* field(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setFont(Typography::body().font);
    return edit;
}
}  // namespace

SoundsLikeSuggester coreSoundsLikeSuggester() {
    return [](const QString& term, const QString& transcript) {
        QStringList out;
        for (const std::string& form : velto_core::suggestSoundsLike(term.toStdString(), transcript.toStdString()))
            out << QString::fromStdString(form);
        return out;
    };
}

AddToDictionaryPopover::AddToDictionaryPopover(const TranscriptEntry& entry, OnAdd onAdd, SoundsLikeSuggester suggest,
                                               engine::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent, Qt::Popup),
      entry_(entry),
      onAdd_(std::move(onAdd)),
      suggest_(std::move(suggest)),
      scheduler_(scheduler) {
    setObjectName(QStringLiteral("addToDictionaryPopover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    column->setSpacing(cardSpacing);
    column->addWidget(
        new design::StyledLabel(QStringLiteral("Add to Dictionary"), Typography::emphasis(), Palette::ink, this));
    term_ = field(QStringLiteral("termField"), QStringLiteral("Correct spelling"), this);
    soundsLike_ = field(QStringLiteral("soundsLikeField"), QStringLiteral("Comma-separated"), this);
    column->addLayout(fieldGroup(QStringLiteral("TERM"), term_, this));
    column->addLayout(fieldGroup(QStringLiteral("SOUNDS LIKE"), soundsLike_, this));
    if (!entry_.raw.isEmpty()) {
        auto* section = new QWidget(this);
        section->setObjectName(QStringLiteral("rawSection"));
        auto* raw = new design::StyledLabel(entry_.raw, Typography::caption(), Palette::inkSecondary, section);
        raw->setWordWrap(true);
        raw->setMaximumLines(rawLines);
        raw->setElideMode(Qt::ElideRight);
        raw->setMaximumTextWidth(fixedWidth - 2 * cardInset);
        auto* group = fieldGroup(QStringLiteral("RAW TRANSCRIPT"), raw, section);
        group->setContentsMargins(0, 0, 0, 0);
        section->setLayout(group);
        column->addWidget(section);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    add_ = new QPushButton(QStringLiteral("Add"), this);
    add_->setObjectName(QStringLiteral("addButton"));
    add_->setDefault(true);
    add_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(add_);
    column->addLayout(buttons);
    for (QWidget* w : findChildren<QPushButton*>()) w->setFont(Typography::body().font);

    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    connect(add_, &QPushButton::clicked, this, &AddToDictionaryPopover::add);
    connect(term_, &QLineEdit::returnPressed, this, &AddToDictionaryPopover::add);
    connect(soundsLike_, &QLineEdit::returnPressed, this, &AddToDictionaryPopover::add);
    connect(term_, &QLineEdit::textChanged, this, [this] {
        add_->setEnabled(!trimBlanks(term_->text()).isEmpty());
        refreshSuggestions();
    });
    connect(soundsLike_, &QLineEdit::textChanged, this, [this] {
        if (applyingSuggestion_) applyingSuggestion_ = false;
        else soundsLikeEdited_ = true;
    });
    refreshSuggestions();
}

AddToDictionaryPopover::~AddToDictionaryPopover() {
    if (pending_) scheduler_.cancel(*pending_);
}

QString AddToDictionaryPopover::term() const { return term_->text(); }
QString AddToDictionaryPopover::soundsLike() const { return soundsLike_->text(); }

QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen) {
    int y = anchor.bottom() + 1;
    if (y + size.height() > screen.bottom() + 1)
        y = anchor.top() - size.height() >= screen.top() ? anchor.top() - size.height()
                                                         : std::max(screen.top(), screen.bottom() + 1 - size.height());
    // An anchor beyond the screen's edge (a window partly off screen) still
    // places the popover inside it.
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    const int x = std::clamp(anchor.left(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    return {x, y};
}

void AddToDictionaryPopover::popUp(QWidget* anchor) {
    adjustSize();
    show();
    // Placed once shown, at the size it took.
    if (anchor) {
        const QRect bounds(anchor->mapToGlobal(QPoint()), anchor->size());
        move(popoverPosition(bounds, size(), anchor->screen()->availableGeometry()));
    }
    term_->setFocus(Qt::PopupFocusReason);
}

void AddToDictionaryPopover::refreshSuggestions() {
    if (pending_) scheduler_.cancel(*pending_);
    pending_.reset();
    if (soundsLikeEdited_) return;
    const QString term = trimBlanks(term_->text());
    if (term.isEmpty() || entry_.raw.isEmpty()) return;
    pending_ = scheduler_.after(suggestionDelay, [this, term] {
        pending_.reset();
        if (soundsLikeEdited_) return;
        const QStringList forms = suggest_(term, suggestionSource(entry_.raw));
        if (forms.isEmpty()) return;
        const QString joined = forms.mid(0, maxSuggestions).join(QStringLiteral(", "));
        if (joined == soundsLike_->text()) return;
        applyingSuggestion_ = true;
        soundsLike_->setText(joined);
    });
}

void AddToDictionaryPopover::add() {
    if (!add_->isEnabled()) return;
    if (onAdd_) onAdd_(term_->text(), soundsLike_->text());
    close();
}

void AddToDictionaryPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AddToDictionaryPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::surface.resolve(this));
    p.setPen(Palette::border.resolve(this));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace velto::ui
