#include "jobs/CancelToken.h"

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<State> parent;
};

namespace {
thread_local const CancelToken* t_current = nullptr;
}

CancelToken::CancelToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CancelToken::CancelToken() : CancelToken(root().child()) {}

CancelToken CancelToken::root() {
    static const std::shared_ptr<State> state = std::make_shared<State>();
    return CancelToken(state);
}

CancelToken CancelToken::child() const {
    auto state = std::make_shared<State>();
    state->parent = m_state;
    return CancelToken(std::move(state));
}

void CancelToken::cancel() const {
    m_state->cancelled.store(true, std::memory_order_release);
}

bool CancelToken::isCancelled() const {
    // Chains are short: root, a window, a job.
    for (const State* s = m_state.get(); s; s = s->parent.get())
        if (s->cancelled.load(std::memory_order_acquire))
            return true;
    return false;
}

CancelToken CancelToken::current() {
    return t_current ? *t_current : root();
}

void CancelToken::setCurrent(const CancelToken* token) {
    t_current = token;
}
