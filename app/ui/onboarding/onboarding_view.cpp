#include "onboarding/onboarding_view.h"

#include "onboarding/keycap.h"
#include "onboarding/model_download_step_view.h"
#include "onboarding/permissions_step_view.h"
#include "widgets/tier_picker_view.h"

#include "velto/design/focus_mark.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tinted_button.h"
#include "velto/design/typography.h"
#include "velto/design/velto_mark.h"
#include "widgets/std_text.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velto::ui {

using design::StyledLabel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;
using Kind = engine::ModelPhase::Kind;

namespace {

constexpr int marginY = 52;
constexpr int marginX = 56;
constexpr int markSize = 34;
constexpr int markGap = 22;
constexpr int titleWidth = 420;
constexpr int bodyGap = 30;
constexpr int minimumFlex = 22;
constexpr int footerGap = 16;
constexpr int bodySpacing = 12;
constexpr int textWidth = 460;
constexpr int doneSpacing = 7;
constexpr int footerButtonSpacing = 9;
constexpr int minimumFooterGap = 12;
constexpr int testBoxHeight = 120;
constexpr int testBoxInset = 8;
constexpr int testFontPixels = 13;
constexpr int columnWidth = OnboardingView::width - 2 * marginX;

QString keyLabel(const SettingsStore& store) {
    const std::string_view label = engine::label(store.hotkeyKey());
    return QString::fromUtf8(label.data(), qsizetype(label.size()));
}

StyledLabel* text(const QString& s, const design::TextStyle& style, design::ColorToken colour, QWidget* parent,
                  int maxWidth = 0) {
    auto* label = new StyledLabel(s, style, colour, parent);
    label->setWordWrap(true);
    if (maxWidth) label->setMaximumTextWidth(maxWidth);
    return label;
}

QVBoxLayout* stack(QWidget* body, int spacing) {
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

bool inFlight(Kind kind) { return kind == Kind::resolving || kind == Kind::downloading || kind == Kind::preparing; }

// The step bodies' page: as tall as the shown body where the window has the
// room, else shorter and scrolled. Nothing of it is painted: the view's
// background shows through. Unnamed, so the bodies' texts keep their owners.
class BodyScroll final : public QScrollArea {
public:
    explicit BodyScroll(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes to the controls on the page, never to the page itself.
        setFocusPolicy(Qt::NoFocus);
        setWidgetResizable(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        setWidget(page);
        // setWidget turns the page's background on.
        page->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        page->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The page's layout changed: its height may have, too.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    // The page's height at the column's width. Not a height-for-width item:
    // a box layout never shrinks one of those below its height.
    QSize sizeHint() const override {
        const QWidget* page = widget();
        const int height = page->hasHeightForWidth() ? page->heightForWidth(columnWidth) : page->sizeHint().height();
        return {page->sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

}  // namespace

QRect OnboardingView::footerOnScreen() const {
    QRect row;
    for (const QWidget* w : {static_cast<const QWidget*>(status_), static_cast<const QWidget*>(back_),
                             static_cast<const QWidget*>(primary_)})
        if (w->isVisible()) row |= QRect(w->mapToGlobal(QPoint()), w->size());
    return row;
}

std::optional<QRect> openOnboardingFooter() {
    for (const QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (const auto* view = top->findChild<const OnboardingView*>()) return view->footerOnScreen();
    }
    return std::nullopt;
}

QString OnboardingView::title(Step step) {
    switch (step) {
    case Step::welcome: return QStringLiteral("Dictation that never leaves your computer.");
    case Step::permissions: return QStringLiteral("Three things, then you're done.");
    case Step::hardware: return QStringLiteral("How much accuracy do you want?");
    case Step::download: return QStringLiteral("Fetching the models.");
    case Step::test: return QStringLiteral("Try it out.");
    case Step::done: return QStringLiteral("You're all set.");
    }
    return {};
}

OnboardingView::OnboardingView(SettingsStore& store, OnboardingModels& models, OnboardingSystem& system,
                               engine::Scheduler& scheduler, std::uint64_t physicalMemory, QWidget* parent)
    : QWidget(parent), store_(store), models_(models), flow_(new OnboardingFlow(models, system, scheduler, this)) {
    setObjectName(QStringLiteral("onboarding"));
    // The design's height; a shorter screen gets a shorter window, whose
    // body gives way: first the flexible space, then it scrolls.
    setFixedWidth(width);
    resize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(marginX, marginY, marginX, marginY);
    column->setSpacing(0);

    column->addWidget(
        new design::VeltoMark(markSize, design::VeltoMark::Variant::canonical, design::MarkState::idle(), this), 0,
        Qt::AlignLeft);
    column->addSpacing(markGap);
    title_ = text({}, Typography::display(), Palette::ink, this, titleWidth);
    title_->setObjectName(QStringLiteral("title"));
    column->addWidget(title_);
    column->addSpacing(bodyGap);

    auto* scroll = new BodyScroll(this);
    auto* page = scroll->widget();
    auto* permissions = new PermissionsStepView(*flow_, store_, system, page);
    connect(permissions, &PermissionsStepView::quitRequested, this, &OnboardingView::quitRequested);
    download_ = new ModelDownloadStepView(models_, store_, system, scheduler, page);
    // In step order; only the current one is shown. Each sits at the leading
    // edge of a row of its own, as wide as the column allows up to its own
    // maximum, so it is measured at the width it gets: a stacked widget or
    // an aligned item would take the column's full width for its height.
    bodies_ = {welcomeBody(page), permissions,    hardwareBody(page, physicalMemory),
               download_,         testBody(page), doneBody(page)};
    auto* pageColumn = static_cast<QVBoxLayout*>(page->layout());
    for (QWidget* body : bodies_) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addWidget(body, 1);
        row->addStretch(0);
        pageColumn->addLayout(row);
    }
    column->addWidget(scroll);
    column->addStretch(1);
    column->addSpacing(minimumFlex + footerGap);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(0);
    status_ = new StyledLabel({}, Typography::monoLarge(), Palette::inkTertiary, this);
    status_->setObjectName(QStringLiteral("statusLine"));
    footer->addWidget(status_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    footer->addSpacing(minimumFooterGap);
    back_ = new QPushButton(QStringLiteral("Back"), this);
    back_->setObjectName(QStringLiteral("back"));
    back_->setAutoDefault(false);
    footer->addWidget(back_);
    footer->addSpacing(footerButtonSpacing);
    primary_ = new design::TintedButton({}, Palette::ink, Palette::background, this);
    primary_->setObjectName(QStringLiteral("primary"));
    footer->addWidget(primary_);
    column->addLayout(footer);

    connect(back_, &QPushButton::clicked, flow_, &OnboardingFlow::goBack);
    connect(primary_, &QPushButton::clicked, flow_, &OnboardingFlow::advance);
    connect(flow_, &OnboardingFlow::finishRequested, this, &OnboardingView::finished);
    connect(flow_, &OnboardingFlow::stepChanged, this, &OnboardingView::showStep);
    connect(flow_, &OnboardingFlow::permissionsChanged, this, &OnboardingView::refresh);
    connect(&models_, &OnboardingModels::changed, this, &OnboardingView::refresh);
    connect(&store_, &SettingsStore::changed, this, &OnboardingView::refresh);
    showStep(flow_->step());
    design::FocusMarks::install(this);
}

QWidget* OnboardingView::welcomeBody(QWidget* page) {
    auto* body = new QWidget(page);
    stack(body, bodySpacing)
        ->addWidget(text(QStringLiteral("Hold a hotkey, speak, and polished text appears in whatever app you're using. "
                                        "Your voice is transcribed on this machine and never uploaded."),
                         Typography::lead(), Palette::inkSecondary, body, textWidth));
    return body;
}

QWidget* OnboardingView::hardwareBody(QWidget* page, std::uint64_t physicalMemory) {
    auto* body = new QWidget(page);
    body->setObjectName(QStringLiteral("hardwareStep"));
    auto* column = stack(body, bodySpacing);
    auto* memory = text(QStringLiteral("Detected %1 of memory — the highlighted size is the suggestion, but the choice "
                                       "is yours. You can change it later in Settings.")
                            .arg(OnboardingFlow::memoryText(physicalMemory)),
                        Typography::bodyRelaxed(), Palette::inkTertiary, body, textWidth);
    memory->setObjectName(QStringLiteral("memoryText"));
    column->addWidget(memory);
    column->addWidget(new TierPickerView(SettingsStore::tierFor(velto_core::tierForMemory(physicalMemory)),
                                         TierBinding::selectedTier(store_), velto_core::tierOptions(), body));
    speechNote_ = text({}, Typography::caption(), Palette::inkTertiary, body);
    speechNote_->setObjectName(QStringLiteral("speechNote"));
    column->addWidget(speechNote_);
    backgroundNote_ = text({}, Typography::caption(), Palette::inkTertiary, body);
    backgroundNote_->setObjectName(QStringLiteral("backgroundNote"));
    column->addWidget(backgroundNote_);
    return body;
}

QWidget* OnboardingView::testBody(QWidget* page) {
    auto* body = new QWidget(page);
    body->setMaximumWidth(textWidth);
    auto* column = stack(body, bodySpacing);
    testInstruction_ = text({}, Typography::bodyRelaxed(), Palette::inkSecondary, body);
    testInstruction_->setObjectName(QStringLiteral("testInstruction"));
    column->addWidget(testInstruction_);
    testBox_ = new QPlainTextEdit(body);
    testBox_->setObjectName(QStringLiteral("testBox"));
    testBox_->setFixedHeight(testBoxHeight);
    // A fixed height alone keeps the editor's Expanding policy, which would
    // hand the page's spare height to the instruction above it.
    testBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    testBox_->setTabChangesFocus(true);
    styleTestBox();
    column->addWidget(testBox_);
    return body;
}

QWidget* OnboardingView::doneBody(QWidget* page) {
    auto* body = new QWidget(page);
    auto* column = stack(body, bodySpacing);
    auto* row = new QHBoxLayout;
    row->setSpacing(doneSpacing);
    row->addWidget(new StyledLabel(QStringLiteral("Hold"), Typography::bodyRelaxed(), Palette::inkSecondary, body), 0,
                   Qt::AlignVCenter);
    keycap_ = new Keycap({}, body);
    row->addWidget(keycap_, 0, Qt::AlignVCenter);
    row->addWidget(
        new StyledLabel(QStringLiteral("anywhere to dictate."), Typography::bodyRelaxed(), Palette::inkSecondary, body),
        0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(text(QStringLiteral("The hotkey, cleanup, and your custom dictionary all live in Settings, from "
                                          "the tray icon."),
                           Typography::bodyRelaxed(), Palette::inkTertiary, body, titleWidth));
    return body;
}

void OnboardingView::showStep(Step step) {
    for (std::size_t i = 0; i < bodies_.size(); ++i) bodies_[i]->setVisible(i == std::size_t(step));
    title_->setText(title(step));
    // Entering the step, not showing the window: a restored window must not re-run it.
    if (step == Step::download) download_->startDownloads();
    if (step == Step::test) testBox_->setFocus();
    refresh();
}

void OnboardingView::refresh() {
    const auto recommendation = velto_core::recommendModels(SettingsStore::hardwareTier(store_.selectedTier()));
    speechNote_->setText(
        QStringLiteral("The speech model (%1) is the same on every size.").arg(qs(recommendation.stt.displayName)));
    backgroundNote_->setText(QStringLiteral("Downloading %1 in the background — switching now restarts it.")
                                 .arg(qs(recommendation.llm.displayName)));
    backgroundNote_->setVisible(inFlight(models_.llmProgress().phase.kind));
    const QString key = keyLabel(store_);
    testInstruction_->setText(
        QStringLiteral("Click into the box, then hold %1 and speak. Release to insert the text.").arg(key));
    keycap_->setText(key);

    status_->setText(flow_->statusLine());
    back_->setVisible(flow_->showsBack());
    primary_->setText(flow_->primaryTitle());
    primary_->setEnabled(flow_->canContinue());
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // The test box takes its own Return; only the rest of the window gets here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (primary_->isEnabled()) primary_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background.resolve(this));
}

void OnboardingView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && testBox_) styleTestBox();
    QWidget::changeEvent(event);
}

void OnboardingView::styleTestBox() {
    // Colours are resolved per theme, so the sheet is rebuilt when the palette changes.
    testBox_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                           "border-radius: 6px; padding: %4px; font-size: %5px; }")
                                .arg(Palette::surface.resolve(this).name(), Palette::ink.resolve(this).name(),
                                     Palette::border.resolve(this).name())
                                .arg(testBoxInset - 1)
                                .arg(testFontPixels));
}

}  // namespace velto::ui
