#pragma once

#include "MorvaneMedia/Player/PlayerExecutor.h"

class QObject;

namespace morvane {

// Runs a player's callbacks on the thread that made the executor (the
// interface thread): each post is a queued call there, in order, and never
// runs inline. Posting is safe from any thread for as long as the executor
// lives; what is queued when it goes still runs, so its owners (who hold
// themselves weakly in their callbacks) decide what a late call does.
class QtPlayerExecutor final : public PlayerExecutor {
public:
    QtPlayerExecutor();
    ~QtPlayerExecutor() override;
    QtPlayerExecutor(const QtPlayerExecutor&) = delete;
    QtPlayerExecutor& operator=(const QtPlayerExecutor&) = delete;

    void post(std::function<void()> work) override;

private:
    QObject* receiver_;
};

} // namespace morvane
