#include "velto/dictation/partial_transcriber.h"

#include <utility>

namespace velto::engine {

PartialTranscriber::PartialTranscriber(std::shared_ptr<ParakeetSttEngine> stt,
                                       std::function<std::vector<float>()> snapshot,
                                       std::function<void(const std::string&)> onPartial,
                                       std::function<void()> onGiveUp, std::shared_ptr<DispatchQueue> queue)
    : stt(std::move(stt)),
      snapshot(std::move(snapshot)),
      onPartial(std::move(onPartial)),
      onGiveUp(std::move(onGiveUp)),
      queue(std::move(queue)) {}

void PartialTranscriber::start() {
    queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->schedule(++self->generation);
    });
}

void PartialTranscriber::stop() {
    queue->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) ++self->generation;
    });
}

void PartialTranscriber::schedule(std::uint64_t g) {
    queue->asyncAfter(interval, [weak = weak_from_this(), g] {
        if (auto self = weak.lock()) self->pass(g);
    });
}

void PartialTranscriber::pass(std::uint64_t g) {
    if (g != generation) return;
    const Clock& clock = queue->clock();
    const MonoTime began = clock.monotonicNow();
    const auto text = stt->transcribePartial(snapshot());
    if (clock.monotonicNow() - began > giveUpAfter) {
        if (onGiveUp) onGiveUp();
        return;
    }
    if (text && !text->empty() && onPartial) onPartial(*text);
    schedule(g);
}

}  // namespace velto::engine
