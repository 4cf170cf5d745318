#pragma once

#include <atomic>
#include <memory>

// A job's cancellation flag. Copies share one state; a child is cancelled with its parent, so closing
// a window (the parent) reaches every job it started. Every token descends from root(), which the
// program cancels when it ends.
class CancelToken {
public:
    // A fresh token under root().
    CancelToken();

    CancelToken child() const;
    void cancel() const;
    bool isCancelled() const;

    // The token of the job running on this thread; a worker sets it, other threads get root().
    static CancelToken current();
    static CancelToken root();

    bool operator==(const CancelToken& other) const { return m_state == other.m_state; }
    bool operator!=(const CancelToken& other) const { return m_state != other.m_state; }

private:
    friend class Worker;
    struct State;
    explicit CancelToken(std::shared_ptr<State> state);
    static void setCurrent(const CancelToken* token);

    std::shared_ptr<State> m_state;
};
