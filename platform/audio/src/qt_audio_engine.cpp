#include "velto/platform/audio/audio_engine.h"

#include "velto/platform/error.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace velto::platform::audio {

namespace {

std::atomic<bool> g_lastOpenFailed{false};

bool readable(QAudioFormat::SampleFormat f) {
    switch (f) {
    case QAudioFormat::UInt8:
    case QAudioFormat::Int16:
    case QAudioFormat::Int32:
    case QAudioFormat::Float: return true;
    default: return false;
    }
}

void toFloat(const char* bytes, std::size_t samples, QAudioFormat::SampleFormat f, std::vector<float>& out) {
    out.resize(samples);
    switch (f) {
    case QAudioFormat::UInt8:
        for (std::size_t i = 0; i < samples; ++i)
            out[i] = (static_cast<float>(static_cast<unsigned char>(bytes[i])) - 128.0f) / 128.0f;
        break;
    case QAudioFormat::Int16:
        for (std::size_t i = 0; i < samples; ++i) {
            std::int16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            out[i] = static_cast<float>(v) / 32768.0f;
        }
        break;
    case QAudioFormat::Int32:
        for (std::size_t i = 0; i < samples; ++i) {
            std::int32_t v;
            std::memcpy(&v, bytes + 4 * i, 4);
            out[i] = static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        break;
    default: std::memcpy(out.data(), bytes, samples * sizeof(float)); break;
    }
}

// Lives on the capture thread; everything but the tap is touched only there.
class CaptureWorker : public QObject {
public:
    void open(const QAudioDevice& device, const QAudioFormat& format, std::size_t chunkFrames, QString& error) {
        close();
        format_ = format;
        chunkBytes_ = chunkFrames * static_cast<std::size_t>(format.bytesPerFrame());
        pending_.clear();
        source_ = new QAudioSource(device, format, this);
        // The buffer size is the fragment the server hands over at a time.
        // Without one the server picks its own latency, which can hold audio
        // back for seconds; a short one keeps the tail that is still in the
        // server at a stop short. While this thread is late the audio waits in
        // the stream's own buffer, which the server sizes (PulseAudio: 4 MiB,
        // over ten seconds of 48 kHz stereo float).
        source_->setBufferSize(static_cast<qsizetype>(format.bytesForDuration(fragmentMicroseconds)));
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError) {
            error = QStringLiteral("The microphone could not be opened (%1).")
                        .arg(source_->error() == QAudio::OpenError ? QStringLiteral("open error")
                                                                   : QStringLiteral("audio error"));
            close();
            return;
        }
        QObject::connect(io_, &QIODevice::readyRead, this, [this] { drain(); });
    }

    void close() {
        if (source_) {
            // What the server has already sent is the end of the recording.
            drain(true);
            source_->stop();
            delete source_;
        }
        source_ = nullptr;
        io_ = nullptr;
        pending_.clear();
    }

    std::mutex tapLock;
    AudioEngine::Tap tap;

private:
    static constexpr int fragmentMicroseconds = 20000;

    // Hands whole chunks to the tap; the last, shorter one too when flushing.
    void drain(bool flush = false) {
        if (!io_) return;
        pending_.append(io_->readAll());
        const auto frameBytes = static_cast<std::size_t>(format_.bytesPerFrame());
        while (chunkBytes_ > 0 && frameBytes > 0) {
            std::size_t bytes = std::min(chunkBytes_, static_cast<std::size_t>(pending_.size()));
            if (bytes < chunkBytes_ && !flush) break;
            bytes -= bytes % frameBytes;
            if (bytes == 0) break;
            const std::size_t samples = bytes / static_cast<std::size_t>(format_.bytesPerSample());
            toFloat(pending_.constData(), samples, format_.sampleFormat(), floats_);
            pending_.remove(0, static_cast<qsizetype>(bytes));
            AudioChunk chunk{floats_, bytes / frameBytes, format_.channelCount(), format_.sampleRate()};
            std::lock_guard g(tapLock);
            if (tap) tap(chunk);
        }
    }

    QAudioFormat format_;
    QAudioSource* source_ = nullptr;
    QIODevice* io_ = nullptr;
    std::size_t chunkBytes_ = 0;
    QByteArray pending_;
    std::vector<float> floats_;
};

class QtAudioEngine final : public AudioEngine {
public:
    QtAudioEngine() {
        thread_.setObjectName(QStringLiteral("audio-capture"));
        worker_.moveToThread(&thread_);
        thread_.start(QThread::TimeCriticalPriority);
    }

    ~QtAudioEngine() override {
        stop();
        // The worker must die on its own thread's terms: close there, then quit.
        thread_.quit();
        thread_.wait();
    }

    AudioFormat inputFormat() override {
        device_ = QMediaDevices::defaultAudioInput();
        if (device_.isNull()) return {};
        format_ = device_.preferredFormat();
        return {format_.sampleRate(), format_.channelCount(), readable(format_.sampleFormat())};
    }

    void installTap(std::size_t frames, Tap tap) override {
        chunkFrames_ = frames;
        std::lock_guard g(worker_.tapLock);
        worker_.tap = std::move(tap);
    }

    void removeTap() override {
        std::lock_guard g(worker_.tapLock);
        worker_.tap = nullptr;
    }

    void start() override {
        if (device_.isNull()) inputFormat();
        if (device_.isNull()) raise(make_error(domain::runtime, 1, "No microphone is connected."));
        QString error;
        QMetaObject::invokeMethod(
            &worker_, [&] { worker_.open(device_, format_, chunkFrames_, error); }, Qt::BlockingQueuedConnection);
        g_lastOpenFailed = !error.isEmpty();
        if (!error.isEmpty()) raise(make_error(domain::runtime, 2, error.toStdString()));
    }

    void stop() override {
        QMetaObject::invokeMethod(
            &worker_, [this] { worker_.close(); }, Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    CaptureWorker worker_;
    QAudioDevice device_;
    QAudioFormat format_;
    std::size_t chunkFrames_ = 4096;
};

}  // namespace

std::unique_ptr<AudioEngine> makeSystemAudioEngine() { return std::make_unique<QtAudioEngine>(); }

MicrophoneStatus microphoneStatus() {
    if (QMediaDevices::defaultAudioInput().isNull()) return MicrophoneStatus::notDetermined;
    return g_lastOpenFailed ? MicrophoneStatus::denied : MicrophoneStatus::authorized;
}

}  // namespace velto::platform::audio
