// Runs a job to completion on a thread of its own while the calling thread
// waits, so that the core's synchronous engine calls can drive the
// recogniser and the language-model runtime.
//
// Never call it on the main thread: the caller blocks without a time-out.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>

namespace velto::engine {

// What the job left for the waiting thread: its value or its error.
template <class T>
struct ResultBox {
    std::optional<T> value;
    std::exception_ptr error;
    std::mutex lock;
    std::binary_semaphore done{0};
};

// Returns the job's value or rethrows its error unchanged (the very same
// exception object). Every call gets a thread of its own, never a slot of a
// bounded pool that other waiting callers could have taken.
template <class Job>
auto runBlocking(Job job) -> std::invoke_result_t<Job&> {
    using T = std::invoke_result_t<Job&>;
    // Shared with the job's thread, which may still be leaving release()
    // when the caller has already returned.
    auto box = std::make_shared<ResultBox<T>>();
    std::thread([box, &job] {
        try {
            T value = job();
            std::lock_guard guard(box->lock);
            box->value.emplace(std::move(value));
        } catch (...) {
            std::lock_guard guard(box->lock);
            box->error = std::current_exception();
        }
        box->done.release();
    }).detach();
    box->done.acquire();
    std::exception_ptr error;
    {
        std::lock_guard guard(box->lock);
        if (!box->error) return std::move(*box->value);
        // Taken out of the box, so the exception is freed by the thread that
        // handles it and never by the job's thread dropping the box later.
        error = std::move(box->error);
    }
    std::rethrow_exception(std::move(error));
}

}  // namespace velto::engine
