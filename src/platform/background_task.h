#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Runs work off the user interface and hands its result back there.
//
// run() starts `work` on a worker thread of its own. When it returns, its
// result goes to `onResult`, or the text of the exception it threw to
// `onFailure`, on the thread of `receiver`, through that thread's event
// loop (never from inside run()). Once `receiver` is destroyed nothing is
// delivered, and the result is freed unseen.
//
// Work may run a local QEventLoop (a network transfer needs one on its
// thread). When the application object goes, every worker still running
// is told to quit, which ends such a loop at once, and is waited for;
// work that runs no event loop is waited for to its end.
//
// Needs a QCoreApplication, and a receiver (not null) whose thread runs an
// event loop. The result type must not be void.
namespace BackgroundTask {

namespace detail {
// Starts `thread`, delivers through `deliver` on the receiver's thread once
// it has finished, and deletes it afterwards (or at application exit).
void start(QThread *thread, QObject *receiver, std::function<void()> deliver);
} // namespace detail

template <typename Work, typename OnResult>
void run(QObject *receiver, Work work, OnResult onResult, std::function<void(const QString &failure)> onFailure)
{
    using Result = std::invoke_result_t<Work &>;
    struct State {
        Work work;
        OnResult onResult;
        std::function<void(const QString &)> onFailure;
        std::optional<Result> result;
        QString failure;
    };
    // Shared by the worker, which fills in the outcome, and the delivery,
    // which runs after the worker has finished.
    auto state = std::make_shared<State>(State{std::move(work), std::move(onResult), std::move(onFailure), {}, {}});
    QThread *thread = QThread::create([state] {
        try {
            state->result.emplace(state->work());
        } catch (const std::exception &error) {
            state->failure = QString::fromUtf8(error.what());
        } catch (...) {
            state->failure = QStringLiteral("The background work failed with an unknown exception");
        }
    });
    detail::start(thread, receiver, [state] {
        if (state->result)
            state->onResult(std::move(*state->result));
        else
            state->onFailure(state->failure);
    });
}

} // namespace BackgroundTask
