#pragma once
// What a view does for the model's workers, whatever its toolkit: runs their
// calls on the GUI thread while they wait, and batches their log text so a
// worker never waits for the status box. The view supplies three things: a
// post to its GUI thread (its mailbox), a test for being on that thread, and
// the two calls that put text into its status box.
//
// Threads: call(), appendLog(), replaceLog(), close() and closing() from any
// thread; the LogView's calls run on the GUI thread only. A posted closure
// uses this bridge, so the mailbox must drop what it still holds before the
// bridge goes, with no message loop between the two.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vesk::app {

class GuiBridge {
public:
    using Post = std::function<void(std::function<void()>)>;

    // The status box: `replace` sets its whole text, `append` adds a tail.
    struct LogView {
        std::function<void(const std::string&)> replace;
        std::function<void(const std::string&)> append;
    };

    GuiBridge(Post post, std::function<bool()> onGuiThread, LogView log);
    GuiBridge(const GuiBridge&) = delete;
    GuiBridge& operator=(const GuiBridge&) = delete;

    bool onGuiThread() const { return onGuiThread_(); }

    // Runs `f` on the GUI thread and returns its result. From a worker the
    // call waits until the GUI thread has run it; once the bridge is closed
    // it returns a default value without running `f`, and a worker already
    // waiting is let go.
    template <typename F>
    std::invoke_result_t<F> call(F f);

    // Closes the gate for every later and every waiting call. True for the
    // first close only, so a view's shut-down runs once.
    bool close();
    bool closing() const;

    // Log text for the status box: on the GUI thread it goes in at once;
    // from a worker it is copied and one posted flush shows what has piled
    // up by then. A replace drops the tail that waited before it.
    void appendLog(std::string_view tail);
    void replaceLog(std::string_view text);

private:
    void flushLog();
    void postFlushLog(bool onGui, bool post);

    Post post_;
    std::function<bool()> onGuiThread_;
    LogView log_;

    mutable std::mutex gate_;
    std::condition_variable gateOpen_;
    bool closing_ = false;

    std::mutex logMutex_;
    std::string pendingTail_;
    std::string pendingReplace_;
    bool replacePending_ = false;
    bool showPending_ = false;
    bool flushPosted_ = false;
};

template <typename F>
std::invoke_result_t<F> GuiBridge::call(F f) {
    using R = std::invoke_result_t<F>;
    if (onGuiThread()) {
        if (closing()) return R();
        return f();
    }
    struct Call {
        bool done = false;
        std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    };
    auto state = std::make_shared<Call>();
    if (closing()) return R();
    post_([this, state, f = std::move(f)]() mutable {
        if (!closing()) {
            if constexpr (std::is_void_v<R>) {
                f();
            } else {
                state->result = f();
            }
        }
        {
            std::lock_guard lock(gate_);
            state->done = true;
        }
        gateOpen_.notify_all();
    });
    std::unique_lock lock(gate_);
    gateOpen_.wait(lock, [&] { return state->done || closing_; });
    if constexpr (!std::is_void_v<R>) {
        if (state->result) return std::move(*state->result);
        return R();
    }
}

}  // namespace vesk::app
