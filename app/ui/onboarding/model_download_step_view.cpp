#include "onboarding/model_download_step_view.h"

#include "widgets/model_progress_row.h"

#include "velto/design/components.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/tint.h"
#include "velto/design/typography.h"
#include "widgets/std_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using design::StyledLabel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;
using Kind = engine::ModelPhase::Kind;

namespace {

// Failed for any reason but a cancel: a cancelled load is retried through
// the disk card or by coming back to the step.
bool offersRetry(const engine::ModelProgress& p) {
    return p.phase.kind == Kind::failed && p.phase.error &&
           p.phase.error->kind != engine::ModelLoadError::Kind::cancelled;
}

QPushButton* smallButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFont(Typography::caption().font);
    return b;
}

// The warning-tinted card behind the disk space message.
class DiskCard final : public QWidget {
public:
    using QWidget::QWidget;
    static constexpr qreal radius = 6;
    static constexpr qreal tint = 0.12;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = Palette::warning.resolve(this);
        colour.setAlphaF(tint);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(rect()), radius, radius);
    }
};

}  // namespace

ModelDownloadStepView::ModelDownloadStepView(OnboardingModels& models, const SettingsStore& settings,
                                             OnboardingSystem& system, engine::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), models_(models), settings_(settings), system_(system) {
    setObjectName(QStringLiteral("downloadStep"));
    setMaximumWidth(maximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    auto* intro = new StyledLabel(
        QStringLiteral("Fetched once from Hugging Face, then cached on your computer. They run entirely on this "
                       "machine — nothing you say is ever uploaded."),
        Typography::bodyRelaxed(), Palette::inkTertiary, this);
    intro->setWordWrap(true);
    column->addWidget(intro);

    diskCard_ = new DiskCard(this);
    diskCard_->setObjectName(QStringLiteral("diskCard"));
    auto* card = new QVBoxLayout(diskCard_);
    constexpr int cardInset = 12;
    constexpr int cardSpacing = 8;
    card->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    card->setSpacing(cardSpacing);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* icon = new QLabel(diskCard_);
    const int iconSide = Typography::bodyMedium().font.pixelSize();
    design::tintSymbol(icon, QStringLiteral("drive-harddisk"), iconSide, Palette::warning);
    heading->addWidget(icon);
    heading->addWidget(new StyledLabel(QStringLiteral("Not enough disk space"), Typography::bodyMedium(),
                                       Palette::warning, diskCard_));
    heading->addStretch(1);
    card->addLayout(heading);
    diskText_ = new StyledLabel({}, Typography::caption(), Palette::inkTertiary, diskCard_);
    diskText_->setObjectName(QStringLiteral("diskText"));
    diskText_->setWordWrap(true);
    card->addWidget(diskText_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(cardSpacing);
    auto* again = smallButton(QStringLiteral("Try Again"), QStringLiteral("diskTryAgain"), diskCard_);
    auto* storage =
        smallButton(QStringLiteral("Open Storage Settings"), QStringLiteral("openStorageSettings"), diskCard_);
    buttons->addWidget(again);
    buttons->addWidget(storage);
    buttons->addStretch(1);
    card->addLayout(buttons);
    column->addWidget(diskCard_);
    connect(again, &QPushButton::clicked, this, [this] { startDownloads(); });
    connect(storage, &QPushButton::clicked, this, [this] { system_.openLink(SettingsLink::storage); });

    sttRow_ = new TickingModelProgressRow(QStringLiteral("Speech"), {}, models_.sttProgress(), scheduler, this);
    sttRow_->setObjectName(QStringLiteral("speechRow"));
    column->addWidget(sttRow_);
    sttRetry_ = smallButton(QStringLiteral("Try Again"), QStringLiteral("speechTryAgain"), this);
    column->addWidget(sttRetry_, 0, Qt::AlignLeft);
    llmRow_ = new TickingModelProgressRow(QStringLiteral("Cleanup"), {}, models_.llmProgress(), scheduler, this);
    llmRow_->setObjectName(QStringLiteral("cleanupRow"));
    column->addWidget(llmRow_);
    llmRetry_ = smallButton(QStringLiteral("Try Again"), QStringLiteral("cleanupTryAgain"), this);
    column->addWidget(llmRetry_, 0, Qt::AlignLeft);
    connect(sttRetry_, &QPushButton::clicked, this, [this] { models_.retryStt(); });
    connect(llmRetry_, &QPushButton::clicked, this, [this] { models_.retryLlm(); });

    preparingNote_ = new StyledLabel(
        QStringLiteral("Almost there — Velto is preparing the models for this processor. This only happens once."),
        Typography::caption(), Palette::inkTertiary, this);
    preparingNote_->setObjectName(QStringLiteral("preparingNote"));
    preparingNote_->setWordWrap(true);
    column->addWidget(preparingNote_);
    column->addStretch(1);

    connect(&models_, &OnboardingModels::changed, this, &ModelDownloadStepView::refresh);
    connect(&settings_, &SettingsStore::changed, this, &ModelDownloadStepView::refresh);
    refresh();
}

void ModelDownloadStepView::startDownloads() {
    // Measured before the speech load starts, which may begin writing.
    const std::int64_t stt = models_.missingSttBytes();
    (void)models_.checkDiskSpace(stt);
    models_.loadStt();
    (void)models_.checkDiskSpace(stt + models_.missingLlmBytes());
    models_.loadLlm();
}

bool ModelDownloadStepView::isCompiling() const {
    return models_.sttProgress().phase.kind == Kind::preparing || models_.llmProgress().phase.kind == Kind::preparing;
}

void ModelDownloadStepView::refresh() {
    const auto recommendation = velto_core::recommendModels(SettingsStore::hardwareTier(settings_.selectedTier()));
    const engine::ModelProgress stt = models_.sttProgress();
    const engine::ModelProgress llm = models_.llmProgress();
    sttRow_->setTitle(QStringLiteral("Speech"), qs(recommendation.stt.displayName));
    sttRow_->setProgress(stt);
    llmRow_->setTitle(QStringLiteral("Cleanup"), qs(recommendation.llm.displayName));
    llmRow_->setProgress(llm);
    sttRetry_->setVisible(offersRetry(stt));
    llmRetry_->setVisible(offersRetry(llm));
    preparingNote_->setVisible(isCompiling());
    const auto shortfall = models_.diskShortfall();
    diskCard_->setVisible(shortfall.has_value());
    if (shortfall)
        diskText_->setText(QStringLiteral("Free up about %1 on this computer, then try again.")
                               .arg(qs(engine::ModelProgress::byteFormatter().string(*shortfall))));
}

}  // namespace velto::ui
