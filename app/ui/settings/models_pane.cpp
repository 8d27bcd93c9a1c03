#include "settings/models_pane.h"

#include "velto/core_binding.h"
#include "velto/design/components.h"
#include "velto/design/styled_label.h"
#include "velto/engine/byte_format.h"
#include "widgets/model_progress_row.h"
#include "widgets/std_text.h"
#include "widgets/tier_picker_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using design::StyledLabel;
using engine::DownloadedModel;
namespace Palette = design::Palette;
namespace Typography = design::Typography;

namespace {

QString fileSize(std::int64_t bytes) { return qs(engine::ByteCountFormatter::adaptive().string(bytes)); }

QPushButton* button(const QString& text, const char* name, const QFont& font, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setFont(font);
    return b;
}

// A small button in the danger red, resolved again with the theme.
class DeleteButton final : public QPushButton {
public:
    explicit DeleteButton(QWidget* parent) : QPushButton(QStringLiteral("Delete"), parent) {
        setObjectName(QStringLiteral("deleteButton"));
        setFont(Typography::caption().font);
        tint();
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange) tint();
        QPushButton::changeEvent(event);
    }

private:
    void tint() {
        const QColor red = Palette::danger.resolve(this);
        QPalette p = palette();
        if (p.color(QPalette::Active, QPalette::ButtonText) == red) return;
        for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::ButtonText, red);
        setPalette(p);
    }
};

QWidget* row(QWidget* parent, std::initializer_list<QWidget*> leading, QWidget* trailing) {
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(ModelsPane::cardSpacing);
    for (QWidget* item : leading) layout->addWidget(item, 0, Qt::AlignVCenter);
    if (trailing) {
        layout->addSpacing(ModelsPane::minimumGap);
        layout->addStretch(1);
        layout->addWidget(trailing, 0, Qt::AlignVCenter);
    } else {
        layout->addStretch(1);
    }
    return w;
}

}  // namespace

QString ModelsPane::modelDisplayName(const std::string& id) {
    for (const auto& option : velto_core::tierOptions())
        if (option.recommendation.llm.id == id) return qs(option.recommendation.llm.displayName);
    return qs(id);
}

QString ModelsPane::deleteTitle(const std::optional<DownloadedModel>& model) {
    return QStringLiteral("Delete ") + (model ? qs(model->displayName) : QStringLiteral("model")) + QStringLiteral("?");
}

QString ModelsPane::deleteMessage(const std::optional<DownloadedModel>& model) {
    return QStringLiteral("Frees ") + fileSize(model ? model->sizeBytes : 0) +
           QStringLiteral(" of disk space. Selecting its size again re-downloads it.");
}

QString ModelsPane::storageCaption(const DownloadedModel& model) {
    const QString kind =
        model.kind == DownloadedModel::Kind::cleanup ? QStringLiteral("Cleanup") : QStringLiteral("Speech");
    return kind + QStringLiteral(" · ") + fileSize(model.sizeBytes);
}

ModelsPane::ModelsPane(SettingsStore& settings, ModelsSource& models, engine::Scheduler& scheduler, QWidget* parent)
    : SettingsPage(settings, {}, parent), models_(models), scheduler_(scheduler) {
    setObjectName(QStringLiteral("modelsPane"));

    auto* accuracy = new QWidget(this);
    auto* accuracyColumn = new QVBoxLayout(accuracy);
    accuracyColumn->setContentsMargins(0, 0, 0, 0);
    accuracyColumn->setSpacing(rowSpacing);
    accuracyColumn->addWidget(new TierPickerView(models_.recommendedTier(), TierBinding::selectedTier(settings_),
                                                 velto_core::tierOptions(), accuracy));
    accuracyColumn->addWidget(
        new design::Hint(QStringLiteral("Switching downloads the new model in the background — dictation keeps using "
                                        "the current one until it's ready. The speech model is the same on every "
                                        "size."),
                         accuracy));
    card_ = makeSwitchCard();
    accuracyColumn->addWidget(card_);
    column()->addWidget(new design::PaneSection(QStringLiteral("Accuracy"), std::nullopt, accuracy, this));
    addDivider();

    const auto bodyText = [this](const char* name) {
        auto* label = new StyledLabel({}, Typography::body(), Palette::ink, this);
        label->setObjectName(QLatin1String(name));
        return label;
    };
    speech_ = bodyText("activeSpeech");
    cleanup_ = bodyText("activeCleanup");
    addSection(QStringLiteral("Active"), std::nullopt,
               {new design::FormRow(QStringLiteral("Speech"), speech_, this),
                new design::FormRow(QStringLiteral("Cleanup"), cleanup_, this)});
    addDivider();

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("storageList"));
    storage_ = new QVBoxLayout(list);
    storage_->setContentsMargins(0, 0, 0, 0);
    storage_->setSpacing(0);
    column()->addWidget(
        new design::PaneSection(QStringLiteral("Storage"), std::nullopt, new design::InsetContainer(list, this), this));

    engine::ModelStorage& storage = models_.storage();
    connect(&storage, &engine::ModelStorage::modelsChanged, this, &ModelsPane::showStorage);
    connect(&storage, &engine::ModelStorage::isScanningChanged, this, &ModelsPane::showStorage);
    connect(&models_, &ModelsSource::switchChanged, this, [this] {
        showSwitch();
        showStorage();
        if (!models_.llmSwitch() && isVisible()) models_.storage().refresh();
    });
    refresh();
}

QWidget* ModelsPane::makeSwitchCard() {
    auto* card = new design::BrandCard(cardRadius, this);
    card->setObjectName(QStringLiteral("switchCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(cardInset, cardInset, cardInset, cardInset);
    column->setSpacing(cardSpacing);

    const QFont font = Typography::body().font;
    retry_ = button(QStringLiteral("Retry"), "retryButton", font, card);
    auto* keep = button(QStringLiteral("Keep Current Model"), "keepCurrentModelButton", font, card);
    failedRow_ = row(card, {retry_, keep}, nullptr);
    column->addWidget(failedRow_);

    auto* hint = new design::Hint(QStringLiteral("Your current model keeps working until the new one is ready."), card);
    hint->setObjectName(QStringLiteral("switchHint"));
    auto* cancel = button(QStringLiteral("Cancel"), "cancelSwitchButton", font, card);
    workingRow_ = row(card, {hint}, cancel);
    column->addWidget(workingRow_);

    connect(retry_, &QPushButton::clicked, this, [this] { models_.retrySwitch(); });
    connect(keep, &QPushButton::clicked, this, &ModelsPane::keepCurrentModel);
    connect(cancel, &QPushButton::clicked, this, &ModelsPane::keepCurrentModel);
    return card;
}

bool ModelsPane::isInUse(const DownloadedModel& model) const {
    if (model.kind == DownloadedModel::Kind::speech) return true;
    if (qs(model.id) == settings_.llmModelId()) return true;
    const auto s = models_.llmSwitch();
    return s && s->targetModelId == model.id;
}

void ModelsPane::keepCurrentModel() {
    models_.cancelSwitch();
    if (const auto tier = SettingsStore::tierForCleanupModel(qs(models_.activeLlmId())))
        settings_.setSelectedTier(*tier);  // the setter saves
}

void ModelsPane::refresh() {
    if (speech_->text() != settings_.sttModelId()) speech_->setText(settings_.sttModelId());
    if (cleanup_->text() != settings_.llmModelId()) cleanup_->setText(settings_.llmModelId());
    showSwitch();
    showStorage();
}

void ModelsPane::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    models_.storage().refresh();
}

void ModelsPane::showSwitch() {
    const auto s = models_.llmSwitch();
    if (!s) {
        card_->hide();
        delete progress_;
        progress_ = nullptr;
        return;
    }
    failedRow_->setVisible(s->failed());
    retry_->setVisible(!s->failedCancelled());
    workingRow_->setVisible(!s->failed());
    const QString kind = QStringLiteral("Switching to");
    const QString name = modelDisplayName(s->targetModelId);
    if (progress_) {
        progress_->setTitle(kind, name);
        progress_->setProgress(s->progress);
    } else {
        // Made with the switch's first value: its bar starts there instead of easing up from zero.
        progress_ = new TickingModelProgressRow(kind, name, s->progress, scheduler_, card_);
        progress_->setObjectName(QStringLiteral("switchProgress"));
        static_cast<QVBoxLayout*>(card_->layout())->insertWidget(0, progress_);
    }
    card_->show();
}

void ModelsPane::showStorage() {
    const engine::ModelStorage& storage = models_.storage();
    std::vector<std::pair<DownloadedModel, bool>> rows;
    for (const DownloadedModel& m : storage.models()) rows.emplace_back(m, isInUse(m));
    std::optional<QString> empty;
    if (rows.empty())
        empty = storage.isScanning() ? QStringLiteral("Checking downloaded models…")
                                     : QStringLiteral("No models downloaded yet.");
    if (shownRows_ == rows && shownEmpty_ == empty) return;
    shownRows_ = rows;
    shownEmpty_ = empty;

    while (QLayoutItem* item = storage_->takeAt(0)) {
        // Out of the list at once, freed later: a click may still be on its way.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    QWidget* list = storage_->parentWidget();
    if (empty) {
        auto* text = new StyledLabel(*empty, Typography::body(), Palette::inkTertiary, list);
        text->setObjectName(QStringLiteral("storageEmpty"));
        text->setContentsMargins(emptyInset, emptyInset, emptyInset, emptyInset);
        storage_->addWidget(text);
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // A rule between rows only: none under the last.
        if (i > 0) {
            auto* rule = new design::PaneDivider(list);
            rule->setObjectName(QStringLiteral("storageRule"));
            storage_->addWidget(rule);
        }
        storage_->addWidget(makeStorageRow(rows[i].first, rows[i].second));
    }
}

QWidget* ModelsPane::makeStorageRow(const DownloadedModel& model, bool inUse) {
    QWidget* list = storage_->parentWidget();
    auto* w = new QWidget(list);
    w->setObjectName(QStringLiteral("storageRow-") + qs(model.id));
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(storageInsetX, storageInsetY, storageInsetX, storageInsetY);
    layout->setSpacing(storageRowSpacing);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(storageTextSpacing);
    auto* name = new StyledLabel(qs(model.displayName), Typography::body(), Palette::ink, w);
    name->setObjectName(QStringLiteral("name"));
    texts->addWidget(name);
    auto* caption = new StyledLabel(storageCaption(model), Typography::caption(), Palette::inkTertiary, w);
    caption->setObjectName(QStringLiteral("caption"));
    texts->addWidget(caption);
    layout->addLayout(texts);
    layout->addStretch(1);
    if (inUse) {
        auto* label = new StyledLabel(QStringLiteral("In use"), Typography::caption(), Palette::inkTertiary, w);
        label->setObjectName(QStringLiteral("inUse"));
        layout->addWidget(label, 0, Qt::AlignVCenter);
    } else {
        auto* remove = new DeleteButton(w);
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        connect(remove, &QPushButton::clicked, this, [this, model] { confirmDelete(model); });
    }
    return w;
}

void ModelsPane::confirmDelete(const DownloadedModel& model) {
    if (dialog_) return;
    pendingDelete_ = model;
    auto* box = new QMessageBox(this);
    dialog_ = box;
    box->setObjectName(QStringLiteral("deleteModelDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setText(deleteTitle(pendingDelete_));
    box->setInformativeText(deleteMessage(pendingDelete_));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        const std::optional<DownloadedModel> pending = std::exchange(pendingDelete_, std::nullopt);
        dialog_ = nullptr;
        if (box->clickedButton() == remove && pending) models_.storage().remove(*pending);
    });
    box->open();
}

}  // namespace velto::ui
