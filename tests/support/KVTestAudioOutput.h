// An audio output that keeps every byte played and the order of the calls, in place of the sound card.
#pragma once

#include "core/session/KVAudioOutput.h"
#include "support/KVTestTime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class KVTestAudioOutput : public KVAudioOutput {
public:
    bool EnumerateSpeakers() override {
        DeviceWait("EnumerateSpeakers");
        if (SpeakersThrow)
            throw std::runtime_error("speaker probe failed");
        return Speakers;
    }
    void Initialize(int32_t rate) override { Record("Initialize " + std::to_string(rate)); }
    bool Start() override {
        Record("Start");
        DeviceWait("Start");
        return !StartFails;
    }
    void Stop() override { Record("Stop"); }
    bool Render(uint8_t* samples, size_t bytes) override {
        if (RenderBlocks) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_RenderEntered = true;
                m_Changed.notify_all();
            }
            // As a packet far longer than a test lasts: only an abort ends it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!RenderAborted() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // As the renderer: an aborted packet is not played out.
        if (RenderAborted())
            return true;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Played.insert(m_Played.end(), samples, samples + bytes);
        m_Changed.notify_all();
        return true;
    }
    void Release() override { Record("Release"); }

    bool WaitForPlayed(size_t bytes) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return KVTestWaitFor(m_Changed, lock, 10000, [&] { return m_Played.size() >= bytes; });
    }
    // A Render has begun with RenderBlocks set.
    bool WaitForRenderEntered() {
        std::unique_lock<std::mutex> lock(m_Lock);
        return KVTestWaitFor(m_Changed, lock, 10000, [&] { return m_RenderEntered; });
    }
    // The named call (EnumerateSpeakers or Start) holds, as a slow device does, until DeviceRelease or
    // the window has passed.
    void DeviceHold(const std::string& call, int windowMs) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_HeldCall = call;
        m_HoldWindowMs = windowMs;
        m_Holding = false;
        m_HoldEnded = false;
    }
    bool WaitForDeviceHolding() {
        std::unique_lock<std::mutex> lock(m_Lock);
        return KVTestWaitFor(m_Changed, lock, 10000, [&] { return m_Holding; });
    }
    // Still held: neither released nor over its window.
    bool DeviceHolding() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Holding && !m_HoldEnded;
    }
    void DeviceRelease() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_HeldCall.clear();
        m_HoldEnded = true;
        m_Changed.notify_all();
    }
    // The held call has returned.
    bool WaitForDeviceReturned() {
        std::unique_lock<std::mutex> lock(m_Lock);
        return KVTestWaitFor(m_Changed, lock, 10000, [&] { return m_HoldReturned; });
    }

    std::vector<uint8_t> Played() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Played;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Played.clear();
        m_Calls.clear();
    }

    std::atomic<bool> Speakers{true};
    // The speaker check throws instead of answering.
    std::atomic<bool> SpeakersThrow{false};
    // Render holds every packet until it is aborted.
    std::atomic<bool> RenderBlocks{false};
    // Playback cannot start, so the link ends right after it opened.
    std::atomic<bool> StartFails{false};

private:
    void DeviceWait(const std::string& call) {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_HeldCall.empty() || call != m_HeldCall)
            return;
        m_Holding = true;
        m_HoldReturned = false;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, std::chrono::milliseconds(m_HoldWindowMs), [&] { return m_HoldEnded; });
        m_HoldEnded = true;
        m_HeldCall.clear();
        m_HoldReturned = true;
        m_Changed.notify_all();
    }

    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Calls.push_back(call);
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<uint8_t> m_Played;
    std::vector<std::string> m_Calls;
    bool m_RenderEntered = false;
    std::string m_HeldCall;
    int m_HoldWindowMs = 0;
    bool m_Holding = false;
    bool m_HoldEnded = false;
    bool m_HoldReturned = false;
};
