#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "processor/OcaProcessor.h"

// What sleeping instances cost the machine while nothing sounds: N instances (Room 0.8, Room size
// 1, 48 kHz / 512) in four states, each measured over a few seconds: rooms built and never played,
// asleep with the host calling processBlock at the real-time pace, asleep with the host stopped,
// and bypassed with the host calling; then, for comparison, playing a held note. For each, the
// process's context switches a second and its CPU (share of one core), and the same less the
// bench's own threads (the paced audio thread and the main thread, which plays the message thread
// and ticks each instance's timer): what is left is the instances' own threads. "woken" counts
// the other threads that woke at least once a second, with the least, median and most of their
// rates. A control row with no instance checks the subtraction.
//
// idle_bench [instances] [seconds]   (or VORRELIN_IDLE_N, VORRELIN_IDLE_SECONDS)
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    using Clock = std::chrono::steady_clock;

    struct Usage
    {
        double cpu = 0.0;
        long switches = 0;
    };

    double seconds (const timeval& t) { return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_usec) * 1e-6; }

    Usage usageOf (int who)
    {
        rusage r {};
        getrusage (who, &r);
        return { seconds (r.ru_utime) + seconds (r.ru_stime), r.ru_nvcsw + r.ru_nivcsw };
    }

    // Context switches of every thread of the process, by thread id.
    std::map<long, long> threadSwitches()
    {
        std::map<long, long> result;
        if (auto* dir = opendir ("/proc/self/task"))
        {
            while (auto* entry = readdir (dir))
            {
                if (entry->d_name[0] == '.')
                    continue;
                std::ifstream status (std::string ("/proc/self/task/") + entry->d_name + "/status");
                long total = 0;
                for (std::string line; std::getline (status, line);)
                    if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                        total += std::atol (line.c_str() + line.find (':') + 1);
                result[std::atol (entry->d_name)] = total;
            }
            closedir (dir);
        }
        return result;
    }

    // The host's audio thread: one call of the job per block period, at a real-time priority where
    // the machine grants it, as a host's. It publishes its own usage after every block, so that the
    // measuring thread can take it out of the process's.
    class PacedHost
    {
    public:
        explicit PacedHost (std::function<void (int)> perBlock) : job (std::move (perBlock))
        {
            thread = std::thread ([this] { run(); });
        }

        ~PacedHost()
        {
            quit = true;
            thread.join();
        }

        Usage usage() const { return { cpu.load(), switches.load() }; }
        long threadId() const { return tid.load(); }
        bool realTime() const { return granted.load(); }
        bool running() const { return tid.load() != 0; }

    private:
        void run()
        {
            sched_param p {};
            p.sched_priority = 70;
            granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &p) == 0;
            publish();
            tid = gettid();
            const auto period = std::chrono::duration<double> (block / rate);
            const auto start = Clock::now();
            for (int i = 0; ! quit.load(); ++i)
            {
                job (i);
                publish();
                std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (period * (i + 1)));
            }
        }

        void publish()
        {
            const auto u = usageOf (RUSAGE_THREAD);
            cpu = u.cpu;
            switches = u.switches;
        }

        std::function<void (int)> job;
        std::atomic<bool> quit { false }, granted { false };
        std::atomic<double> cpu { 0.0 };
        std::atomic<long> switches { 0 }, tid { 0 };
        std::thread thread;
    };

    using Instances = std::vector<std::unique_ptr<OcaProcessor>>;

    // The message thread's part: each instance's timer, every 33 ms, for this long.
    void runMessages (Instances& instances, double forSeconds)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (forSeconds));
        for (auto next = Clock::now(); next < end; next += std::chrono::milliseconds (33))
        {
            for (auto& p : instances)
                p->timerCallback();
            std::this_thread::sleep_until (std::min (next + std::chrono::milliseconds (33), end));
        }
    }

    struct Row
    {
        std::string name;
        int threads = 0;
        double all = 0.0, bench = 0.0, cpuAll = 0.0, cpuBench = 0.0, load = 0.0;
        double wokenLeast = 0.0, wokenMedian = 0.0, wokenMost = 0.0;
        int woken = 0;
    };

    Row measure (const std::string& name, Instances& instances, double forSeconds, const PacedHost* host)
    {
        const long mainTid = gettid();
        const auto tasks0 = threadSwitches();
        const auto self0 = usageOf (RUSAGE_SELF);
        const auto main0 = usageOf (RUSAGE_THREAD);
        const auto host0 = host != nullptr ? host->usage() : Usage {};
        const auto t0 = Clock::now();

        runMessages (instances, forSeconds);

        const auto tasks1 = threadSwitches();
        const auto self1 = usageOf (RUSAGE_SELF);
        const auto main1 = usageOf (RUSAGE_THREAD);
        const auto host1 = host != nullptr ? host->usage() : Usage {};
        const double wall = std::chrono::duration<double> (Clock::now() - t0).count();

        Row row;
        row.name = name;
        row.threads = static_cast<int> (tasks1.size());
        row.all = static_cast<double> (self1.switches - self0.switches) / wall;
        row.bench = static_cast<double> ((main1.switches - main0.switches) + (host1.switches - host0.switches)) / wall;
        row.cpuAll = (self1.cpu - self0.cpu) / wall * 100.0;
        row.cpuBench = ((main1.cpu - main0.cpu) + (host1.cpu - host0.cpu)) / wall * 100.0;

        std::vector<double> rates;
        for (const auto& [tid, count] : tasks1)
        {
            const auto before = tasks0.find (tid);
            if (tid == mainTid || (host != nullptr && tid == host->threadId()) || before == tasks0.end())
                continue;
            const double r = static_cast<double> (count - before->second) / wall;
            if (r >= 1.0)
                rates.push_back (r);
        }
        std::sort (rates.begin(), rates.end());
        row.woken = static_cast<int> (rates.size());
        if (! rates.empty())
        {
            row.wokenLeast = rates.front();
            row.wokenMedian = rates[rates.size() / 2];
            row.wokenMost = rates.back();
        }

        double load[1] {};
        if (getloadavg (load, 1) == 1)
            row.load = load[0];
        return row;
    }

    void print (const Row& r, int n)
    {
        const double inst = r.all - r.bench;
        std::printf ("%-24s %7d %10.0f %10.0f %10.0f %9.1f %6d %7.0f %7.0f %7.0f %9.1f %9.1f %9.2f %6.2f\n", r.name.c_str(), r.threads,
                     r.all, r.bench, inst, n > 0 ? inst / n : 0.0, r.woken, r.wokenLeast, r.wokenMedian, r.wokenMost, r.cpuAll,
                     r.cpuAll - r.cpuBench, n > 0 ? (r.cpuAll - r.cpuBench) / n : 0.0, r.load);
        std::fflush (stdout);
    }

    double argOrEnv (int argc, char** argv, int index, const char* env, double fallback)
    {
        const char* text = argc > index ? argv[index] : std::getenv (env);
        if (text == nullptr || *text == '\0')
            return fallback;
        char* end = nullptr;
        const double v = std::strtod (text, &end);
        return end != text && v >= 0.0 ? v : fallback;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const int n = static_cast<int> (argOrEnv (argc, argv, 1, "VORRELIN_IDLE_N", 16.0));
    const double span = std::max (0.5, argOrEnv (argc, argv, 2, "VORRELIN_IDLE_SECONDS", 3.0));

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Instances instances;

    std::printf ("%d instances, Room 0.8, Room size 1, %.0f Hz / %d, %.1f s a scenario\n", n, rate, block, span);
    std::printf ("%-24s %7s %10s %10s %10s %9s %6s %7s %7s %7s %9s %9s %9s %6s\n", "scenario", "threads", "cs/s all", "cs/s bench",
                 "cs/s inst", "per inst", "woken", "least/s", "median", "most", "CPU% all", "CPU% inst", "per inst", "load1");

    // The control: the bench's own threads, no instance. What is left over is the method's error.
    {
        PacedHost host ([] (int) {});
        while (! host.running())
            std::this_thread::yield();
        print (measure ("control: no instance", instances, span, &host), 0);
        std::printf ("  (the audio thread runs %s)\n", host.realTime() ? "at SCHED_FIFO 70" : "without a real-time priority here");
    }

    for (int i = 0; i < n; ++i)
    {
        auto p = std::make_unique<OcaProcessor>();
        p->stopTimer(); // the ticks are the main thread's, as a host's message thread
        p->params[18]->setValueNotifyingHost (0.8f);
        p->params[19]->setValueNotifyingHost (1.0f);
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        instances.push_back (std::move (p));
    }
    for (auto& p : instances)
        p->room.waitForBuilder();
    print (measure ("built, never played", instances, span, nullptr), n);

    // A short note on each, then silence until every instance sleeps, all in real time.
    std::atomic<bool> allAsleep { false };
    auto playBlock = [&] (int i, bool noteThenSilence) {
        bool all = true;
        for (auto& p : instances)
        {
            midi.clear();
            if (noteThenSilence && i == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            if (noteThenSilence && i == 12000 / block)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            p->processBlock (buffer, midi);
            all = all && p->asleep;
        }
        allAsleep = all;
    };
    {
        PacedHost host ([&] (int i) { playBlock (i, true); });
        const auto t0 = Clock::now();
        while (! allAsleep.load() && Clock::now() - t0 < std::chrono::seconds (15))
            runMessages (instances, 0.1);
        if (! allAsleep.load())
        {
            std::printf ("the instances did not fall asleep within 15 s\n");
            return 1;
        }
        // A room's thread looks for blocks a little longer than two of its own (up to 0.35 s)
        // before it sleeps: the figures are of the sleep that follows.
        runMessages (instances, 1.0);
        print (measure ("asleep, host calling", instances, span, &host), n);
    }

    print (measure ("asleep, host stopped", instances, span, nullptr), n);

    for (auto& p : instances)
        p->bypass->setValueNotifyingHost (1.0f);
    {
        PacedHost host ([&] (int i) { playBlock (i, false); });
        // The first bypassed block asks for a fresh room; the next tick has it built.
        runMessages (instances, 0.3);
        for (auto& p : instances)
            p->room.waitForBuilder();
        runMessages (instances, 0.2);
        print (measure ("bypassed, host calling", instances, span, &host), n);
    }

    // For comparison, what playing costs: a held note on every instance.
    for (auto& p : instances)
        p->bypass->setValueNotifyingHost (0.0f);
    {
        PacedHost host ([&] (int i) {
            for (auto& p : instances)
            {
                midi.clear();
                if (i == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                p->processBlock (buffer, midi);
            }
        });
        runMessages (instances, 1.0);
        print (measure ("playing, a held note", instances, span, &host), n);
    }

    std::printf ("cs: context switches (voluntary + involuntary); bench: the audio and message threads; inst: all less bench;\n"
                 "woken: other threads that woke at least once a second, with the least, median and most wakes a second\n"
                 "of one of them; CPU%%: of one core\n");
    return 0;
}
