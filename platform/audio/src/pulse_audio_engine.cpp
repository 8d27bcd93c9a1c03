// The microphone through a PulseAudio client of our own (libpulse; PipeWire
// serves the same protocol). Every query and every recording opens a fresh
// connection, so a sound server that starts after Velto, or restarts under
// it, is found by the next poll and the next press. (Qt Multimedia's backend
// connects once per process: a server that was not up then is never seen.)
#include "velto/platform/audio/audio_engine.h"

#include "velto/platform/error.h"

#include <QThread>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::platform::audio {

namespace {

using namespace std::chrono_literals;

// A server that accepts the connection but never answers must not hold up
// the poll (main thread) for long; a press waits longer, as a loaded machine
// may take a while to set up the stream, but not for ever.
constexpr auto queryTimeout = 500ms;
constexpr auto openTimeout = 4s;
// The fragment the server hands over at a time: short, so the tail still in
// the server at a stop is short too. While the capture thread is late the
// audio waits in the stream's buffer, which the server sizes (4 MiB by
// default: over ten seconds of 48 kHz stereo float).
constexpr auto fragment = 20ms;
// How long a stop waits for audio the server still owes.
constexpr auto tailTimeout = 500ms;

struct Source {
    std::string name;
    int rate = 0;
    int channels = 0;
    std::uint32_t server = 0;  // the server instance's cookie: a restart changes it

    bool sameDevice(const Source& other) const { return name == other.name && server == other.server; }
};

// The device whose last open failed. It stays denied until an open of it
// succeeds, but another default source, or the same one on a restarted
// server, is a fresh start: otherwise no press would ever try it again.
std::mutex g_failedLock;
std::optional<Source> g_failed;

void rememberOpen(const Source& source, bool failed) {
    std::lock_guard g(g_failedLock);
    if (failed) g_failed = source;
    else if (g_failed && g_failed->sameDevice(source)) g_failed.reset();
}

bool openFailed(const Source& source) {
    std::lock_guard g(g_failedLock);
    return g_failed && g_failed->sameDevice(source);
}

std::uint64_t microseconds(std::chrono::steady_clock::duration d) {
    return std::uint64_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

// The default source of the running server, when it is a microphone (a sink's
// monitor is not one; it is what a server offers when no input is plugged).
// One connection on a private main loop, within `queryTimeout`.
std::optional<Source> queryDefaultSource() {
    struct Query {
        pa_context* context = nullptr;
        bool failed = false;
        bool done = false;
        std::uint32_t server = 0;
        std::optional<Source> source;
    } q;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    q.context = pa_context_new(pa_mainloop_get_api(loop), "Velto");
    if (!q.context || pa_context_connect(q.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (q.context) pa_context_unref(q.context);
        pa_mainloop_free(loop);
        return std::nullopt;
    }
    static constexpr auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto& query = *static_cast<Query*>(user);
        if (eol) {
            query.done = true;
            return;
        }
        if (info && info->monitor_of_sink == PA_INVALID_INDEX)
            query.source =
                Source{info->name, int(info->sample_spec.rate), int(info->sample_spec.channels), query.server};
    };
    static constexpr auto onServer = [](pa_context* c, const pa_server_info* info, void* user) {
        auto& query = *static_cast<Query*>(user);
        if (!info || !info->default_source_name || !*info->default_source_name) {
            query.done = true;
            return;
        }
        query.server = info->cookie;
        pa_operation* op = pa_context_get_source_info_by_name(c, info->default_source_name, onSource, user);
        if (op) pa_operation_unref(op);
        else query.done = true;
    };
    static constexpr auto onState = [](pa_context* c, void* user) {
        auto& query = *static_cast<Query*>(user);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            pa_operation* op = pa_context_get_server_info(c, onServer, user);
            if (op) pa_operation_unref(op);
            else query.failed = true;
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: query.failed = true; break;
        default: break;
        }
    };
    pa_context_set_state_callback(q.context, onState, &q);
    const auto deadline = std::chrono::steady_clock::now() + queryTimeout;
    while (!q.done && !q.failed) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0s) break;
        if (pa_mainloop_prepare(loop, int(microseconds(left))) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0)
            break;
    }
    pa_context_set_state_callback(q.context, nullptr, nullptr);
    pa_context_disconnect(q.context);
    pa_context_unref(q.context);
    pa_mainloop_free(loop);
    return q.done ? q.source : std::nullopt;
}

// One recording: its own connection and stream on a threaded main loop, whose
// thread reads the stream, and a capture thread that calls the tap.
class PulseAudioEngine final : public AudioEngine {
public:
    ~PulseAudioEngine() override { stop(); }

    AudioFormat inputFormat() override {
        source_ = queryDefaultSource();
        if (!source_) return {};
        return {source_->rate, source_->channels, true};
    }

    void installTap(std::size_t frames, Tap tap) override {
        chunkFrames_ = std::max<std::size_t>(frames, 1);
        std::lock_guard g(tapLock_);
        tap_ = std::move(tap);
    }

    void removeTap() override {
        std::lock_guard g(tapLock_);
        tap_ = nullptr;
    }

    void start() override {
        stop();
        if (!source_) inputFormat();
        if (!source_) raise(make_error(domain::runtime, 1, "No microphone is connected."));
        const Opened opened = open();
        // Only the device's own refusal counts: a server that went away
        // has no devices, which the status says by itself.
        if (opened.error.empty() || opened.deviceRefused) rememberOpen(*source_, !opened.error.empty());
        if (!opened.error.empty()) {
            stop();
            raise(make_error(domain::runtime, 2, "The microphone could not be opened (" + opened.error + ")."));
        }
        capture_.reset(QThread::create([this] { deliver(); }));
        capture_->setObjectName(QStringLiteral("audio-capture"));
        capture_->start(QThread::TimeCriticalPriority);
    }

    void stop() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            // What the server has already sent is the end of the recording.
            if (pa_stream_get_state(stream_) == PA_STREAM_READY) {
                // A busy server sends late: what it owes for the time up to
                // the release is still the recording's, within a bound.
                const auto releasedAt = std::chrono::steady_clock::now();
                const auto deadline = releasedAt + tailTimeout;
                while (owes(releasedAt) && pa_stream_get_state(stream_) == PA_STREAM_READY && waitUntil(deadline)) {}
                read();
            }
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        if (capture_) {
            {
                std::lock_guard g(dataLock_);
                ending_ = true;
            }
            dataReady_.notify_one();
            // Bounded by the tap's own time: no tap call runs after this.
            capture_->wait();
            capture_.reset();
        }
        pending_.clear();
        ending_ = false;
        firstAt_.reset();
        firstFrames_ = 0;
        received_ = 0;
    }

private:
    static constexpr const char* openError = "open error";

    struct Opened {
        std::string error;  // empty: recording
        bool deviceRefused = false;  // the server was there, the stream would not start
    };

    // Connects and starts the stream.
    Opened open() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return {"audio error"};
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velto");
        if (!context_) return {"audio error"};
        pa_context_set_state_callback(context_, &PulseAudioEngine::wake, loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {"no sound server"};
        if (pa_threaded_mainloop_start(loop_) < 0) return {"audio error"};

        pa_threaded_mainloop_lock(loop_);
        const auto deadline = std::chrono::steady_clock::now() + openTimeout;
        std::string error;
        while (error.empty()) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) error = "no sound server";
            else if (!waitUntil(deadline)) error = "the sound server did not answer";
        }
        Opened opened{error};
        if (error.empty()) {
            opened.error = connectStream(deadline);
            opened.deviceRefused = opened.error == openError;
        }
        pa_threaded_mainloop_unlock(loop_);
        return opened;
    }

    // With the loop locked.
    std::string connectStream(std::chrono::steady_clock::time_point deadline) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(source_->rate), std::uint8_t(source_->channels)};
        if (!pa_sample_spec_valid(&spec)) return "audio error";
        format_ = spec;
        stream_ = pa_stream_new(context_, "Dictation", &spec, nullptr);
        if (!stream_) return "audio error";
        pa_stream_set_state_callback(stream_, &PulseAudioEngine::streamState, this);
        pa_stream_set_read_callback(stream_, &PulseAudioEngine::readable, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);  // the server's defaults...
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(microseconds(fragment), &spec));  // ...but the fragment
        if (pa_stream_connect_record(stream_, source_->name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return openError;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) return {};
            if (!PA_STREAM_IS_GOOD(state)) return openError;
            if (!waitUntil(deadline)) return "the sound server did not answer";
        }
    }

    // Waits for a signal from the loop's thread, or a timer at `deadline`;
    // false once it has passed. With the loop locked.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= 0s) return false;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        timeval at;
        pa_timeval_add(pa_gettimeofday(&at), microseconds(left));
        pa_time_event* timer = api->time_new(
            api, &at,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        pa_threaded_mainloop_wait(loop_);
        if (timer) api->time_free(timer);
        return std::chrono::steady_clock::now() < deadline;
    }

    static void wake(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    static void streamState(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<PulseAudioEngine*>(self)->loop_, 0);
    }

    static void readable(pa_stream*, std::size_t, void* self) { static_cast<PulseAudioEngine*>(self)->read(); }

    // Moves everything the stream holds to `pending_`. With the loop locked.
    void read() {
        while (pa_stream_readable_size(stream_) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) break;
            // A hole (data lost in the server) is skipped, as a device would.
            if (data) {
                const auto* samples = static_cast<const float*>(data);
                const std::size_t frames = bytes / sizeof(float) / format_.channels;
                std::lock_guard g(dataLock_);
                pending_.insert(pending_.end(), samples, samples + frames * format_.channels);
                if (!firstAt_) {
                    firstAt_ = std::chrono::steady_clock::now();
                    firstFrames_ = frames;
                }
                received_ += frames;
            }
            pa_stream_drop(stream_);
        }
        dataReady_.notify_one();
        pa_threaded_mainloop_signal(loop_, 0);  // a stop may wait for the tail
    }

    // Whether less has arrived than the time since the first audio up to
    // `at` calls for, a fragment aside.
    bool owes(std::chrono::steady_clock::time_point at) {
        std::lock_guard g(dataLock_);
        if (!firstAt_ || at < *firstAt_) return false;
        const double seconds = std::chrono::duration<double>(at - *firstAt_ - fragment).count();
        return double(received_) < double(firstFrames_) + seconds * format_.rate;
    }

    // The capture thread: hands whole chunks to the tap as they fill, and at
    // the end what is left. The loop's thread only queues, so it keeps up
    // with the server however long the tap takes.
    void deliver() {
        const std::size_t channels = format_.channels;
        const std::size_t chunk = chunkFrames_ * channels;
        std::vector<float> taken;
        for (;;) {
            bool last = false;
            {
                std::unique_lock g(dataLock_);
                dataReady_.wait(g, [&] { return ending_ || pending_.size() >= chunk; });
                last = ending_;
                const std::size_t whole =
                    last ? pending_.size() - pending_.size() % channels : pending_.size() - pending_.size() % chunk;
                taken.assign(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
                pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(whole));
            }
            for (std::size_t used = 0; used < taken.size();) {
                const std::size_t frames = std::min(chunk, taken.size() - used) / channels;
                const std::span<const float> block(taken.data() + used, frames * channels);
                std::lock_guard g(tapLock_);
                if (tap_) tap_(AudioChunk{block, frames, int(channels), int(format_.rate)});
                used += frames * channels;
            }
            if (last) return;
        }
    }

    std::optional<Source> source_;
    pa_sample_spec format_{};
    std::size_t chunkFrames_ = 4096;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::unique_ptr<QThread> capture_;
    std::mutex dataLock_;  // guards pending_, ending_ and the counts below
    std::condition_variable dataReady_;
    std::vector<float> pending_;
    bool ending_ = false;
    std::optional<std::chrono::steady_clock::time_point> firstAt_;
    std::size_t firstFrames_ = 0;
    std::uint64_t received_ = 0;
    std::mutex tapLock_;
    Tap tap_;
};

}  // namespace

std::unique_ptr<AudioEngine> makeSystemAudioEngine() { return std::make_unique<PulseAudioEngine>(); }

MicrophoneStatus microphoneStatus() {
    const std::optional<Source> source = queryDefaultSource();
    if (!source) return MicrophoneStatus::notDetermined;
    return openFailed(*source) ? MicrophoneStatus::denied : MicrophoneStatus::authorized;
}

}  // namespace velto::platform::audio
