#pragma once

// At most three restarts in any minute, so that a program that keeps dying is not started in a
// loop. Only the restarts of the last minute count: one that dies again later is restarted as
// before. Plain C++, shared by the editor (its helper) and the helper (its web process).
class RestartLimit
{
public:
    static constexpr int maxRestarts = 3;
    static constexpr double windowMs = 60000.0;

    // A death at nowMs on a steady clock: true when it may be restarted, and then it counts.
    bool allows (double nowMs)
    {
        if (count == maxRestarts)
        {
            if (nowMs - times[0] < windowMs)
                return false;

            for (int i = 1; i < maxRestarts; ++i)
                times[i - 1] = times[i];
            --count;
        }

        times[count++] = nowMs;
        return true;
    }

private:
    double times[maxRestarts] {};
    int count = 0;
};
