#include "velto/platform/audio/sound.h"

#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QMediaDevices>

#include <sndfile.h>

#include <cstring>
#include <vector>

namespace velto::platform::audio {

namespace {

// libsndfile reads from the bytes of a Qt resource through these callbacks.
struct Memory {
    const QByteArray* data;
    sf_count_t pos = 0;
};

sf_count_t vLength(void* user) { return static_cast<Memory*>(user)->data->size(); }

sf_count_t vSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    sf_count_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data->size() : 0;
    const sf_count_t pos = base + offset;
    if (pos < 0 || pos > m->data->size()) return -1;
    m->pos = pos;
    return pos;
}

sf_count_t vRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t n = std::min<sf_count_t>(count, m->data->size() - m->pos);
    if (n <= 0) return 0;
    std::memcpy(ptr, m->data->constData() + m->pos, static_cast<std::size_t>(n));
    m->pos += n;
    return n;
}

sf_count_t vWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vTell(void* user) { return static_cast<Memory*>(user)->pos; }

class QtSound final : public Sound {
public:
    QtSound(QByteArray pcm, QAudioFormat format) : pcm_(std::move(pcm)), format_(format) { buffer_.setData(pcm_); }

    void setVolume(float v) override {
        volume_ = v;
        if (sink_) sink_->setVolume(v);
    }
    float volume() const override { return volume_; }

    void stop() override {
        if (sink_) sink_->stop();
    }

    void play() override {
        if (!sink_) {
            sink_ = std::make_unique<QAudioSink>(QMediaDevices::defaultAudioOutput(), format_);
            sink_->setVolume(volume_);
        }
        sink_->stop();
        buffer_.close();
        buffer_.open(QIODevice::ReadOnly);
        sink_->start(&buffer_);
    }

    bool isPlaying() const override { return sink_ && sink_->state() == QAudio::ActiveState; }

private:
    QByteArray pcm_;
    QAudioFormat format_;
    QBuffer buffer_;
    std::unique_ptr<QAudioSink> sink_;
    float volume_ = 1.0f;
};

}  // namespace

std::unique_ptr<Sound> loadSound(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray bytes = file.readAll();
    Memory memory{&bytes};
    SF_VIRTUAL_IO io{vLength, vSeek, vRead, vWrite, vTell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!sf) return nullptr;
    if (info.channels < 1 || info.samplerate <= 0 || info.frames <= 0) {
        sf_close(sf);
        return nullptr;
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(sf, samples.data(), info.frames);
    sf_close(sf);
    if (got <= 0) return nullptr;
    samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));

    QAudioFormat format;
    format.setSampleRate(info.samplerate);
    format.setChannelCount(info.channels);
    format.setSampleFormat(QAudioFormat::Float);
    QByteArray pcm(reinterpret_cast<const char*>(samples.data()),
                   static_cast<qsizetype>(samples.size() * sizeof(float)));
    return std::make_unique<QtSound>(std::move(pcm), format);
}

}  // namespace velto::platform::audio
