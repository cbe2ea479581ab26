// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/source/AudioCapture.h"

#include <atomic>
#include <stdexcept>

namespace zin {

namespace {

// Not owned: install() stores only the address, so the server object must outlive its use here.
std::atomic<SoundServer*> installed{nullptr};

} // namespace

SoundServer& SoundServer::shared() {
    // Pairs with the release store in install(): a thread that sees the pointer also sees the
    // server fully constructed.
    SoundServer* server = installed.load(std::memory_order_acquire);
    if (server == nullptr) {
        // Not a CaptureError, so soundServerAnswers() lets it through instead of reporting a
        // silent server.
        throw std::logic_error("no sound server installed (call zin::installBackends)");
    }
    return *server;
}

void SoundServer::install(SoundServer& server) {
    installed.store(&server, std::memory_order_release);
}

std::unique_ptr<AudioCapture> makeAudioCapture(AudioCaptureSource source,
                                               AudioStreamFormat format) {
    // The source is moved along; nothing is checked here, so errors come from the installed
    // server.
    return SoundServer::shared().makeCapture(std::move(source), format);
}

std::optional<AudioInputDevice> defaultAudioInputDevice(std::chrono::milliseconds timeout,
                                                        const std::string& server) {
    return SoundServer::shared().defaultInputDevice(timeout, server);
}

bool soundServerAnswers(std::chrono::milliseconds timeout, const std::string& server) {
    try {
        (void)defaultAudioInputDevice(timeout, server);
        // Reached even when the result is empty: having no default input is still an answer.
        return true;
    } catch (const CaptureError&) {
        return false;
    }
}

AudioInputAccess audioInputAccess(const std::string& device, std::chrono::milliseconds timeout,
                                  const std::string& server) {
    return SoundServer::shared().inputAccess(device, timeout, server);
}

} // namespace zin
