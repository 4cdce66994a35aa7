#pragma once

#include <chrono>
#include <utility>
#include <vector>

// The waits between attempts to reach a stream again: growing at first,
// then the last one over and over, back to the first once a connection
// delivered.
class ReconnectBackoff {
public:
    using Delays = std::vector<std::chrono::milliseconds>;

    // Capped at 2 s: a stream whose server is back shows its picture within
    // a wait and a GOP (often 2 s), inside 5 s; an attempt on a server that
    // is still gone costs one refused connection.
    static Delays defaultDelays()
    {
        using namespace std::chrono_literals;
        return {500ms, 1000ms, 2000ms};
    }

    explicit ReconnectBackoff(Delays delays = defaultDelays()) : m_delays(std::move(delays))
    {
        if (m_delays.empty())
            m_delays.push_back(std::chrono::milliseconds(0));
    }

    // The wait before the next attempt; counts the attempt.
    std::chrono::milliseconds next()
    {
        const size_t i = std::min(m_attempt, m_delays.size() - 1);
        ++m_attempt;
        return m_delays[i];
    }
    void reset() { m_attempt = 0; }
    // Attempts since the last reset.
    int attempt() const { return int(m_attempt); }

private:
    Delays m_delays;
    size_t m_attempt = 0;
};
