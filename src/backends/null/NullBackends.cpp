// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/null/NullBackends.h"

#include "i18n/L.h"

namespace zin {

namespace {

// Stands in for screen and sound capture in a session that offers neither. Listing the screen,
// starting a stream and asking for a pointer monitor throw one shared error, while the other
// queries answer with an empty or negative result. Sound refuses later than the screen does:
// makeCapture succeeds, and the object it returns throws when it is started.
class NullAudioCapture final : public AudioCapture {
public:
    NullAudioCapture(AudioCaptureSource source, AudioStreamFormat format)
        : m_source(std::move(source))
        , m_format(format) {}
    // The handlers are dropped: no capture gets going, so there is no buffer or stop to report.
    void setHandlers(DispatchQueue&, BufferHandler, StopHandler) override {}
    void startCapture() override { throw unsupportedSessionError(); }
    void stopCapture() override {}
    const AudioStreamFormat& format() const override { return m_format; }
    const AudioCaptureSource& source() const override { return m_source; }

private:
    // Kept so that source() and format() can answer with what was asked for, even though the
    // capture cannot start.
    AudioCaptureSource m_source;
    AudioStreamFormat m_format;
};

} // namespace

// Builds the error anew for each refusal, so its text is looked up at that moment.
CaptureError unsupportedSessionError() {
    return CaptureError(CaptureErrorCode::unsupportedSession,
                        L("Phiên làm việc này của màn hình nền không được hỗ trợ."));
}

ShareableContent NullScreenCaptureBackend::shareableContent(DesktopWindows, WindowListing) {
    throw unsupportedSessionError();
}

std::optional<ScreenRect> NullScreenCaptureBackend::windowFrame(std::uint32_t) {
    // No frame is an ordinary answer here, so callers need no handler for an exception.
    return std::nullopt;
}

std::unique_ptr<ScreenStreamEngine>
NullScreenCaptureBackend::startStream(const ContentFilter&, const StreamConfiguration&,
                                      ScreenStreamSink&) {
    throw unsupportedSessionError();
}

std::unique_ptr<PointerMonitor> NullScreenCaptureBackend::makePointerMonitor() {
    throw unsupportedSessionError();
}

std::unique_ptr<KeyGrabber> NullScreenCaptureBackend::makeKeyGrabber(KeyGrabber::PressHandler) {
    // Null, not an exception, unlike the pointer monitor above.
    return nullptr;
}

std::unique_ptr<AudioCapture> NullSoundServer::makeCapture(AudioCaptureSource source,
                                                           AudioStreamFormat format) {
    return std::make_unique<NullAudioCapture>(std::move(source), format);
}

std::optional<AudioInputDevice> NullSoundServer::defaultInputDevice(std::chrono::milliseconds,
                                                                    const std::string&) {
    return std::nullopt;
}

AudioInputAccess NullSoundServer::inputAccess(const std::string&, std::chrono::milliseconds,
                                              const std::string&) {
    // Answered at once; the timeout is not used.
    return AudioInputAccess::unavailable;
}

bool NullSoundServer::play(std::span<const std::int16_t>) {
    return false;
}

} // namespace zin
