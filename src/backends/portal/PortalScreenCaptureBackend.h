// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "backends/portal/PortalScreenCast.h"
#include "capture/source/ScreenCaptureBackend.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zin {

// Screen capture on Wayland desktops: the desktop's ScreenCast portal picks and grants
// the monitor or window (its own dialog, shown again only when the remembered grant no
// longer holds), and a PipeWire stream brings the pictures, with the cursor position as
// stream metadata rather than in the pixels.
//
//  - "Record Entire Screen" asks for a monitor, and asks the desktop to remember the
//    choice: the restore token it hands back is kept in the user defaults
//    (ScreenCastRestoreToken) and offered at the next start, so the dialog appears only
//    the first time (and again when the user revoked the grant or the monitor changed).
//  - A window recording always goes through the desktop's window chooser: no window is
//    listed to our own picker.
//  - The pointer reaches the cursor sampler with the pictures; where the portal offers
//    no cursor metadata the cursor is drawn into the pictures instead and the track
//    holds no positions (abilities().pointer is none).
//  - Presses come from the kernel's pointer devices when this user may read them
//    (see makeButtonMonitor), otherwise not at all.
//  - Global keys through the desktop's GlobalShortcuts portal where it has one (KDE
//    Plasma; see PortalShortcuts). Elsewhere (GNOME) none: the desktop's shortcut
//    settings run `zinplio --toggle-recording`.
class PortalScreenCaptureBackend final : public ScreenCaptureBackend {
public:
    // The portal's offer (screen casts, global shortcuts), read once on first need (a
    // blocking D-Bus call of at most a few seconds when no portal answers).
    PortalScreenCaptureBackend();
    ~PortalScreenCaptureBackend() override;

    const char* name() const override { return "portal"; }
    CaptureAbilities abilities() const override;
    bool preflightAccess() override { return true; }
    bool requestAccess() override { return true; }
    // One display standing for "the screen the desktop lets the user pick"; its size is
    // known only once prepareSource has run. No windows.
    ShareableContent shareableContent(DesktopWindows desktopWindows,
                                      WindowListing listing) override;
    std::optional<ScreenRect> windowFrame(std::uint32_t windowID) override;
    std::optional<PreparedSource> prepareSource(const ContentFilter& filter) override;
    void discardPreparedSource() override;
    void cancelPrepare() override { PortalScreenCast::cancelOpen(); }
    std::unique_ptr<ScreenStreamEngine> startStream(const ContentFilter& filter,
                                                    const StreamConfiguration& configuration,
                                                    ScreenStreamSink& sink) override;
    // Throws CaptureError (noDisplayConnection): the pointer comes with the frames.
    std::unique_ptr<PointerMonitor> makePointerMonitor() override;
    // Main thread. None when the desktop has no GlobalShortcuts portal.
    std::unique_ptr<KeyGrabber> makeKeyGrabber(KeyGrabber::PressHandler onPress) override;
    // The left button from the kernel's pointer devices, or none when this user may not
    // read any (or there are none).
    std::unique_ptr<ButtonMonitor> makeButtonMonitor() override;

    // The user-defaults key of the restore token.
    static constexpr const char* restoreTokenKey = "ScreenCastRestoreToken";
    // The display this backend lists.
    static constexpr std::uint32_t displayID = 1;

    // Where an open session's pictures lie on the desktop, and their size: as the portal
    // says, else (Plasma 5.27, for a window) the size its stream offers, at (0, 0).
    // Throws CaptureError (failedToStart) when neither tells a size.
    static ScreenRect sourceFrame(const PortalScreenCast& session);

private:
    struct Prepared {
        ContentFilter filter;
        std::unique_ptr<PortalScreenCast> session;
        ScreenRect frame;
    };

    std::optional<PortalScreenCastInfo> info() const;
    // The GlobalShortcuts portal's version, read once on first need.
    std::optional<std::uint32_t> shortcutsVersion() const;
    // Opens a portal session for `filter` (the dialog, or the stored grant).
    Prepared open(const ContentFilter& filter);

    mutable std::mutex m_lock;
    mutable std::optional<std::optional<PortalScreenCastInfo>> m_info;
    mutable std::optional<bool> m_buttonsReadable;
    mutable std::optional<std::optional<std::uint32_t>> m_shortcutsVersion;
    std::optional<Prepared> m_prepared;
};

} // namespace zin
