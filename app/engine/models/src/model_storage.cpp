#include "velto/models/model_storage.h"

#include "velto/core_binding.h"
#include "velto/engine/model_cache.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <system_error>
#include <utility>

namespace velto::engine {

ModelStorage::ModelStorage(std::filesystem::path speechFolder, Scan scan, QObject* parent)
    : QObject(parent), speechFolder_(std::move(speechFolder)), scan_(std::move(scan)) {
    if (!scan_) scan_ = [folder = speechFolder_] { return ModelStorage::scan(folder); };
}

namespace {

// A file a finished download leaves: not the bytes of one still arriving
// (or cancelled), its lock, or the revision the hub notes before the files.
bool wholeFile(const std::filesystem::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_regular_file(error)) return false;
    const std::string name = entry.path().filename().string();
    return !name.ends_with(".incomplete") && !name.ends_with(".lock") &&
           entry.path().parent_path().parent_path().filename() != "refs" &&
           entry.path().parent_path().filename() != "refs";
}

// The size of a model's folder, none until it holds a whole file: the app
// makes the speech folder at launch, and a cancelled download leaves only
// partial files, so neither is a stored model.
std::optional<std::int64_t> modelSize(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (wholeFile(*it)) return allocatedSize(folder);
    return std::nullopt;
}

}  // namespace

std::vector<DownloadedModel> ModelStorage::scan(const std::filesystem::path& speechFolder) {
    std::vector<DownloadedModel> found;
    if (const auto size = modelSize(speechFolder)) {
        const auto spec = velto_core::recommendModels(velto_core::HardwareTier::ram8).stt;
        found.push_back({spec.id, spec.displayName, DownloadedModel::Kind::speech, speechFolder, *size});
    }
    const auto root = huggingFaceCacheDirectory();
    // One entry per tier, unmerged: a model two tiers name is listed twice.
    for (const auto& option : velto_core::tierOptions()) {
        const auto& spec = option.recommendation.llm;
        const auto folder = root / repositoryFolderName(spec.id);
        if (const auto size = modelSize(folder))
            found.push_back({spec.id, spec.displayName, DownloadedModel::Kind::cleanup, folder, *size});
    }
    return found;
}

void ModelStorage::setScanning(bool scanning) {
    isScanning_ = scanning;
    emit isScanningChanged();
}

void ModelStorage::refresh() {
    if (isScanning_) return;
    setScanning(true);
    // The watcher belongs to this object: a storage that goes away drops the
    // result instead of publishing into freed memory.
    auto* watcher = new QFutureWatcher<std::vector<DownloadedModel>>(this);
    const std::uint64_t serial = ++scanSerial_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial] {
        watcher->deleteLater();
        // A scan overtaken by a newer one (a delete starts one while another
        // runs) may still list the deleted model: only the newest publishes.
        if (serial != scanSerial_) return;
        models_ = watcher->result();
        emit modelsChanged();
        setScanning(false);
    });
    watcher->setFuture(QtConcurrent::run(scan_));
}

void ModelStorage::remove(const DownloadedModel& model) {
    std::error_code ignored;
    std::filesystem::remove_all(model.url, ignored);
    setScanning(false);
    refresh();
}

}  // namespace velto::engine
