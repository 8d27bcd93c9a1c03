// The models that take space on this computer, measured on disk, and their
// removal.
#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velto::engine {

struct DownloadedModel {
    enum class Kind { speech, cleanup };
    std::string id;
    std::string displayName;
    Kind kind = Kind::speech;
    std::filesystem::path url;
    std::int64_t sizeBytes = 0;
    bool operator==(const DownloadedModel&) const = default;
};

class ModelStorage : public QObject {
    Q_OBJECT
public:
    using Scan = std::function<std::vector<DownloadedModel>()>;

    // speechFolder: the recogniser's own model folder. `scan` replaces the
    // disk scan (tests count scans through it).
    explicit ModelStorage(std::filesystem::path speechFolder, Scan scan = {}, QObject* parent = nullptr);

    const std::vector<DownloadedModel>& models() const { return models_; }
    bool isScanning() const { return isScanning_; }

    // The speech model, then each tier's clean-up model in tier order under
    // the hub cache root; missing folders are left out. Any thread.
    static std::vector<DownloadedModel> scan(const std::filesystem::path& speechFolder);

    // Starts a scan off the main thread unless one is running.
    void refresh();
    // Removes the model's folder (links are removed, not followed) and
    // refreshes; a failed removal is ignored.
    void remove(const DownloadedModel& model);

signals:
    void modelsChanged();
    void isScanningChanged();

private:
    void setScanning(bool scanning);

    std::filesystem::path speechFolder_;
    Scan scan_;
    std::vector<DownloadedModel> models_;
    bool isScanning_ = false;
    std::uint64_t scanSerial_ = 0;
};

}  // namespace velto::engine
