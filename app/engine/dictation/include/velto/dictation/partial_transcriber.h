// The live preview of a recording: every 0.6 s the whole recording so far is
// transcribed and the text handed on, until a pass proves too slow.
#pragma once

#include "velto/dictation/serial_queue.h"
#include "velto/adapters/stt_engine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto::engine {

class PartialTranscriber final : public std::enable_shared_from_this<PartialTranscriber> {
public:
    static constexpr Duration interval = std::chrono::milliseconds(600);
    // A pass longer than this stops the preview; exactly this is still fine.
    static constexpr Duration giveUpAfter = std::chrono::milliseconds(1200);

    // Own it through a shared_ptr: scheduled passes hold it weakly.
    PartialTranscriber(std::shared_ptr<ParakeetSttEngine> stt, std::function<std::vector<float>()> snapshot,
                       std::function<void(const std::string&)> onPartial, std::function<void()> onGiveUp,
                       std::shared_ptr<DispatchQueue> queue);

    // Both asynchronous on the queue. A pass already running when stop
    // arrives still completes; its owner drops the text.
    void start();
    void stop();

    const std::shared_ptr<ParakeetSttEngine> stt;
    const std::function<std::vector<float>()> snapshot;
    const std::function<void(const std::string&)> onPartial;
    const std::function<void()> onGiveUp;
    // Shared, so that the transcriber dying on the queue's own thread (at the
    // end of a pass) never has to wait for that thread.
    const std::shared_ptr<DispatchQueue> queue;

private:
    void schedule(std::uint64_t g);
    void pass(std::uint64_t g);

    std::uint64_t generation = 0;  // queue only
};

}  // namespace velto::engine
