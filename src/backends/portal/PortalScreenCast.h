// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Geometry.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zin {

// What the desktop's ScreenCast portal offers (its D-Bus properties).
struct PortalScreenCastInfo {
    static constexpr std::uint32_t cursorHidden = 1;
    static constexpr std::uint32_t cursorEmbedded = 2;
    static constexpr std::uint32_t cursorMetadata = 4;
    static constexpr std::uint32_t sourceMonitor = 1;
    static constexpr std::uint32_t sourceWindow = 2;

    std::uint32_t version = 0;
    std::uint32_t cursorModes = 0; // cursorHidden | cursorEmbedded | cursorMetadata
    std::uint32_t sourceTypes = 0; // sourceMonitor | sourceWindow
};

// What to ask the portal for.
struct PortalScreenCastRequest {
    std::uint32_t sourceType = PortalScreenCastInfo::sourceMonitor;
    std::uint32_t cursorMode = PortalScreenCastInfo::cursorMetadata;
    // Ask the desktop to remember the choice (persist_mode 2) and hand back a token
    // that skips its dialog next time; `restoreToken` is the one handed back last time.
    bool persist = false;
    std::optional<std::string> restoreToken;
    // How long the user may take in the desktop's dialog.
    std::chrono::milliseconds dialogTimeout = std::chrono::minutes(10);
};

// One open screen-cast session of the portal: its PipeWire node and remote, alive until
// the object is destroyed (which closes the session, and with it the stream).
//
// open() and the destructor make blocking D-Bus calls; open() waits for the portal's
// answers (the dialog may be up for as long as the user takes), so call it off the main
// thread in the app. The exchange itself runs on a thread of its own that keeps an event
// loop for the portal's signals. A QCoreApplication must exist.
class PortalScreenCast {
public:
    // The portal's offer, or none when no portal answers on the session bus within
    // `timeout`.
    static std::optional<PortalScreenCastInfo>
    query(std::chrono::milliseconds timeout = std::chrono::seconds(3));

    // CreateSession → SelectSources → Start (the desktop's dialog, unless the restore
    // token is still valid) → OpenPipeWireRemote. Throws CaptureError: chooserCancelled
    // when the user closes the dialog, noDisplayConnection when no portal answers,
    // failedToStart when the portal refuses or names no stream.
    static std::unique_ptr<PortalScreenCast> open(const PortalScreenCastRequest& request);
    // Makes an open() that is waiting (for the dialog, or between its steps) give up
    // with chooserCancelled, closing the dialog. Any thread; does not wait.
    static void cancelOpen();

    // Closes the session (Session.Close) and the PipeWire remote.
    ~PortalScreenCast();
    PortalScreenCast(const PortalScreenCast&) = delete;
    PortalScreenCast& operator=(const PortalScreenCast&) = delete;

    // The stream's PipeWire node.
    std::uint32_t node() const { return m_node; }
    // The PipeWire remote's file descriptor (owned here; dup it to keep it).
    int pipeWireFd() const { return m_fd; }
    // The stream's size in the desktop's layout, and where it lies (a monitor's
    // position; (0, 0) for a window, which has none).
    Size size() const { return m_size; }
    Point position() const { return m_position; }
    // The token that skips the dialog next time, when the portal handed one back.
    const std::optional<std::string>& restoreToken() const { return m_restoreToken; }

private:
    PortalScreenCast() = default;
    // open() on the portal's own thread.
    static std::unique_ptr<PortalScreenCast> openHere(const PortalScreenCastRequest& request);

    std::string m_session;
    std::uint32_t m_node = 0;
    int m_fd = -1;
    Size m_size;
    Point m_position;
    std::optional<std::string> m_restoreToken;
};

} // namespace zin
