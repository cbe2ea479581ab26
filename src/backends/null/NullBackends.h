// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/source/AudioCapture.h"
#include "capture/source/ScreenCaptureBackend.h"

namespace zin {

// The backends of a desktop session this build cannot capture: every start is refused
// with CaptureError unsupportedSession, whose text says so in the interface language,
// so the app shows a clear reason instead of crashing or recording black frames.
class NullScreenCaptureBackend final : public ScreenCaptureBackend {
public:
    const char* name() const override { return "null"; }
    CaptureAbilities abilities() const override { return {}; }
    // Nothing to ask for: the refusal comes with the start, with its reason.
    bool preflightAccess() override { return true; }
    bool requestAccess() override { return true; }
    ShareableContent shareableContent(DesktopWindows desktopWindows,
                                      WindowListing listing) override;
    std::optional<ScreenRect> windowFrame(std::uint32_t windowID) override;
    std::unique_ptr<ScreenStreamEngine> startStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    ScreenStreamSink& sink) override;
    std::unique_ptr<PointerMonitor> makePointerMonitor() override;
    std::unique_ptr<KeyGrabber> makeKeyGrabber(KeyGrabber::PressHandler onPress) override;
};

// No sound server: captures refuse to start, there is no input, nothing plays.
class NullSoundServer final : public SoundServer {
public:
    const char* name() const override { return "null"; }
    std::unique_ptr<AudioCapture> makeCapture(AudioCaptureSource source,
                                              AudioStreamFormat format) override;
    std::optional<AudioInputDevice> defaultInputDevice(std::chrono::milliseconds timeout,
                                                       const std::string& server) override;
    AudioInputAccess inputAccess(const std::string& device, std::chrono::milliseconds timeout,
                                 const std::string& server) override;
    bool play(std::span<const std::int16_t> samples) override;
};

// The refusal every null start throws.
CaptureError unsupportedSessionError();

} // namespace zin
