#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "ProcessorTestSupport.h"
#include "processor/RoomImpulse.h"

#include <fftw3.h>

// These run the audio thread against the message thread's queue, timer and parameter changes, and a
// host thread's state calls. They check sound results; built with ThreadSanitizer they also prove
// the hand-overs free of data races.

namespace
{
    // Waits for what another thread is to do, up to a bound that only a broken run reaches.
    template <typename Condition>
    bool waitFor (Condition done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! done())
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
}

TEST (Threads, AudioThreadAgainstQueueTimerAndState)
{
    TestHost h (48000.0, 128);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        int i = 0;
        while (! stop.load())
        {
            midi.clear();
            if (i % 50 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, i % 128), 3);
            if (i % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 90), 10);
            h.proc->processBlock (buffer, midi);
            for (int j = 0; j < 128; ++j)
                if (! std::isfinite (buffer.getSample (0, j)))
                    finite = false;
            ++i;
            blocks.store (i);
        }
    });

    std::thread host ([&] {
        juce::MemoryBlock block;
        for (int i = 0; i < 40 && ! stop.load(); ++i)
        {
            h.proc->getStateInformation (block);
            h.proc->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    // The message thread: page events, parameter changes, timer ticks with room size moves.
    std::uint32_t version = 0;
    for (int tick = 0; tick < 30; ++tick)
    {
        for (int k = 0; k < 20; ++k)
            h.proc->pushPageEvent (k % 2 == 0 ? PageEventKind::noteOn : PageEventKind::noteOff, 72 + k % 5, 0.7f);
        h.setParam (17, static_cast<float> (tick % 10) / 10.0f);
        if (tick % 10 == 0)
            h.setParam (19, static_cast<float> (tick % 3) / 2.0f);
        h.proc->timerCallback();
        version += static_cast<std::uint32_t> (h.proc->stateVersion.load());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    // However little of the machine the audio thread got meanwhile.
    EXPECT_TRUE (waitFor ([&blocks] { return blocks.load() > 10; }));
    stop = true;
    audio.join();
    host.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (version, 0u);
}

TEST (Threads, PrepareOnAHostThreadDoesNotRaceTheTimer)
{
    TestHost h (44100.0, 256);
    h.proc->setNonRealtime (false);
    std::atomic<bool> stop { false };

    std::thread preparer ([&] {
        for (int i = 0; i < 12; ++i)
            h.proc->prepareToPlay (i % 2 == 0 ? 48000.0 : 44100.0, 256);
        h.proc->prepareToPlay (96000.0, 256);
        stop = true;
    });

    int tick = 0;
    while (! stop.load())
    {
        h.setParam (19, static_cast<float> (tick++ % 4) / 3.0f);
        h.proc->timerCallback();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    preparer.join();
    h.proc->room.waitForBuilder();

    // Whatever the timer left behind was built for the rate of the last prepareToPlay.
    if (const int pending = h.proc->room.getPendingIRSize(); pending != 0)
    {
        EXPECT_EQ (pending, roomImpulse::lengthFor (h.proc->lastRoomSize, 96000.0));
    }
    EXPECT_EQ (h.proc->sampleRate, 96000.0);

    h.proc->timerCallback();
    h.proc->room.waitForBuilder();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    h.proc->processBlock (buffer, midi);
    EXPECT_EQ (h.proc->room.getPendingIRSize(), 0);
}

TEST (Threads, TheTimerFindsNoFreedRoomWhileAHostThreadPreparesReleasesAndDestroys)
{
    // A VST3 without an open editor: the timer on the plug-in's message thread, prepareToPlay,
    // releaseResources and the destructor on the host's thread; the framework destroys an instance
    // under the message thread's lock. Each release dwells after handing its rooms to the builder,
    // so that the builder frees them while the timer goes on. Built with AddressSanitizer, a timer
    // that reads a freed room fails here.
    RoomConvolver::afterHandOver = [] { std::this_thread::sleep_for (std::chrono::milliseconds (20)); };
    std::mutex messageThread;
    std::unique_ptr<OcaProcessor> proc;
    std::atomic<bool> stop { false };
    std::atomic<int> ticks { 0 };

    std::thread timer ([&] {
        while (! stop.load())
        {
            {
                const std::lock_guard<std::mutex> lock (messageThread);
                if (proc != nullptr)
                {
                    proc->timerCallback();
                    ++ticks;
                }
            }
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    juce::AudioBuffer<float> buffer (2, 256);
    for (int round = 0; round < 4; ++round)
    {
        auto made = std::make_unique<OcaProcessor>();
        made->params[19]->setValueNotifyingHost (1.0f);
        {
            const std::lock_guard<std::mutex> lock (messageThread);
            proc = std::move (made);
        }
        for (int cycle = 0; cycle < 3; ++cycle)
        {
            proc->prepareToPlay (48000.0, 256);
            juce::MidiBuffer on;
            on.addEvent (juce::MidiMessage::noteOn (1, 60 + cycle, (juce::uint8) 100), 0);
            proc->processBlock (buffer, on);
            // Past the far part's first blocks, so that its threads have been handed input.
            for (int i = 0; i < 48000 / 256 / 2; ++i)
            {
                juce::MidiBuffer none;
                proc->processBlock (buffer, none);
            }
            const int seen = ticks.load();
            EXPECT_TRUE (waitFor ([&] { return ticks.load() > seen; }));
            proc->releaseResources();
        }
        const int seen = ticks.load();
        EXPECT_TRUE (waitFor ([&] { return ticks.load() > seen; }));
        const std::lock_guard<std::mutex> lock (messageThread);
        proc.reset();
    }
    stop.store (true);
    timer.join();
    RoomConvolver::afterHandOver = nullptr;
}

TEST (Threads, EveryReleaseArrivesThroughAStallingAudioThread)
{
    // The page plays notes with a stream of bends between them while the audio thread stalls now
    // and then, so the ring fills again and again; once the page has released everything, nothing
    // may be left sounding.
    TestHost h (48000.0, 128);
    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        for (int i = 0; ! stop.load(); ++i)
        {
            h.proc->processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::microseconds (i % 64 == 0 ? 20000 : 200));
        }
    });

    for (int k = 0; k < 300; ++k)
    {
        const int note = 72 + k % 7;
        h.proc->pushPageEvent (PageEventKind::noteOn, note, 0.8f);
        for (int b = 0; b < 40; ++b)
            h.proc->pushPageEvent (PageEventKind::bend, 0, static_cast<float> (b) / 40.0f);
        if (k % 50 == 0)
            h.proc->pushPageEvent (PageEventKind::sustain, 0, 1.0f);
        h.proc->pushPageEvent (PageEventKind::noteOff, note, 0.0f);
        if (k % 50 == 25)
            h.proc->pushPageEvent (PageEventKind::sustain, 0, 0.0f);
        if (k % 10 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    // Until the audio thread has taken the last events, however slowly a busy machine runs it.
    EXPECT_TRUE (waitFor ([&h] { return h.proc->pageFifo.getNumReady() == 0 && h.proc->heldBackSequence.load() == 0; }));
    stop = true;
    audio.join();

    EXPECT_EQ (h.proc->engine.heldCount, 0);
    EXPECT_FALSE (h.proc->engine.pedal);
    EXPECT_EQ (h.proc->pageFifo.getNumReady(), 0);
    EXPECT_EQ (h.proc->heldBackSequence.load(), 0u);
}

TEST (Threads, SaveOnOneThreadWhileRestoringOnAnother)
{
    OcaProcessor proc;
    juce::MemoryBlock blocks[2];
    for (int k = 0; k < 2; ++k)
    {
        proc.params[17]->setValueNotifyingHost (k == 0 ? 0.2f : 0.8f);
        proc.params[0]->setValueNotifyingHost (k == 0 ? 0.0f : 1.0f);
        proc.getStateInformation (blocks[k]);
    }

    std::atomic<bool> stop { false };
    std::thread restorer ([&] {
        for (int i = 0; ! stop.load(); ++i)
            proc.setStateInformation (blocks[i % 2].getData(), static_cast<int> (blocks[i % 2].getSize()));
    });

    // Every save is whole: one of the two states, with all its parameters, never a torn tree.
    int whole = 0;
    for (int i = 0; i < 300; ++i)
    {
        juce::MemoryBlock saved;
        proc.getStateInformation (saved);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
        if (xml != nullptr && xml->getTagName() == "OCARINA" && xml->getNumChildElements() == numParams)
            ++whole;
    }
    stop = true;
    restorer.join();

    EXPECT_EQ (whole, 300);
}

TEST (Threads, RoomsPlanBesideEachOtherAndAnotherFftwUser)
{
    // Two instances prepare, release and rebuild their rooms on their own host threads while a
    // message thread moves their room sizes and a neighbour in the same process plans its own
    // transforms: FFTW's planner is shared by all of them.
    TestHost a (48000.0, 256, false), b (44100.0, 128, false);
    for (auto* h : { &a, &b })
        h->proc->setNonRealtime (false);
    std::atomic<int> running { 2 };
    std::atomic<bool> finite { true };

    auto host = [&] (TestHost& h, double rate, int block) {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int round = 0; round < 12; ++round)
        {
            h.proc->prepareToPlay (round % 2 == 0 ? rate : 2.0 * rate, block);
            for (int i = 0; i < 8; ++i)
            {
                h.proc->processBlock (buffer, midi);
                finite = finite && std::isfinite (buffer.getSample (1, block - 1));
            }
            h.proc->releaseResources();
        }
        --running;
    };
    std::thread hostA (host, std::ref (a), 48000.0, 256);
    std::thread hostB (host, std::ref (b), 44100.0, 128);

    std::thread neighbour ([&] {
        std::vector<float> x (8192, 0.25f);
        std::vector<fftwf_complex> y (4097);
        for (int i = 0; running.load() > 0; ++i)
        {
            const int n = 256 << (i % 6);
            fftwf_plan forward = fftwf_plan_dft_r2c_1d (n, x.data(), y.data(), FFTW_ESTIMATE);
            fftwf_plan inverse = fftwf_plan_dft_c2r_1d (n, y.data(), x.data(), FFTW_ESTIMATE);
            fftwf_execute (forward);
            fftwf_destroy_plan (forward);
            fftwf_destroy_plan (inverse);
            std::fill (x.begin(), x.end(), 0.25f);
        }
    });

    for (int tick = 0; running.load() > 0; ++tick)
    {
        for (auto* h : { &a, &b })
        {
            h->proc->params[19]->setValueNotifyingHost (static_cast<float> (tick % 5) / 4.0f);
            h->proc->timerCallback();
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
    }
    hostA.join();
    hostB.join();
    neighbour.join();
    EXPECT_TRUE (finite.load());
}
