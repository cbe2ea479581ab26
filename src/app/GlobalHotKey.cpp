// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/GlobalHotKey.h"

#include "capture/source/KeyGrabber.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <optional>
#include <utility>

namespace zin {

namespace {

// Mac virtual key codes (ANSI layout) of the keys a shortcut may use, and the X keysym
// of the same key. Letters and digits are the lower-case / plain symbols the key
// carries without Shift.
std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode) {
    static const std::map<std::uint32_t, std::uint32_t> table{
        {0, 'a'},     {1, 's'},     {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},
        {7, 'x'},     {8, 'c'},     {9, 'v'},  {11, 'b'}, {12, 'q'}, {13, 'w'}, {14, 'e'},
        {15, 'r'},    {16, 'y'},    {17, 't'}, {18, '1'}, {19, '2'}, {20, '3'}, {21, '4'},
        {22, '6'},    {23, '5'},    {25, '9'}, {26, '7'}, {28, '8'}, {29, '0'}, {31, 'o'},
        {32, 'u'},    {34, 'i'},    {35, 'p'}, {37, 'l'}, {38, 'j'}, {40, 'k'}, {45, 'n'},
        {46, 'm'},    {36, 0xff0d}, // Return
        {48, 0xff09},               // Tab
        {49, ' '},                  // Space
        {53, 0xff1b},               // Escape
    };
    const auto found = table.find(keyCode);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::uint16_t> grabModifiersFor(std::uint32_t modifiers) {
    constexpr std::uint32_t known = GlobalHotKey::cmdKey | GlobalHotKey::shiftKey |
                                    GlobalHotKey::optionKey | GlobalHotKey::controlKey;
    if ((modifiers & ~known) != 0) {
        return std::nullopt;
    }
    std::uint16_t mask = 0;
    if (modifiers & GlobalHotKey::controlKey) {
        mask |= KeyGrabber::control;
    }
    if (modifiers & GlobalHotKey::optionKey) {
        mask |= KeyGrabber::mod1;
    }
    if (modifiers & GlobalHotKey::shiftKey) {
        mask |= KeyGrabber::shift;
    }
    if (modifiers & GlobalHotKey::cmdKey) {
        mask |= KeyGrabber::mod4;
    }
    return mask;
}

// What every registration of the process shares. Main thread only.
struct Registry {
    std::uint32_t nextID = 1;
    bool installed = false;
    std::unique_ptr<KeyGrabber> grabber;
    std::map<std::uint32_t, GlobalHotKey::Action> handlers;
    std::map<std::uint32_t, GlobalHotKey::Action> unboundHandlers;
    // (keysym, grab modifiers) -> identifier of the registration holding it.
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> combinations;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Runs the action kept under `id` in `handlers` from the main event loop, if the
// registration is still there then.
void runLater(std::map<std::uint32_t, GlobalHotKey::Action> Registry::*handlers, std::uint32_t id) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [handlers, id] {
            const Registry& r = registry();
            const auto found = (r.*handlers).find(id);
            if (found == (r.*handlers).end()) {
                return;
            }
            // A copy: the action may end its own registration.
            const GlobalHotKey::Action action = found->second;
            if (action) {
                action();
            }
        },
        Qt::QueuedConnection);
}

void install(Registry& r) {
    r.installed = true;
    r.grabber = KeyGrabber::create([](std::uint32_t keysym, std::uint16_t modifiers) {
        const Registry& reg = registry();
        const auto found = reg.combinations.find({keysym, modifiers});
        if (found != reg.combinations.end()) {
            GlobalHotKey::dispatch(found->second);
        }
    });
    if (r.grabber) {
        r.grabber->setUnboundHandler([](std::uint32_t keysym, std::uint16_t modifiers) {
            const Registry& reg = registry();
            const auto found = reg.combinations.find({keysym, modifiers});
            if (found != reg.combinations.end()) {
                runLater(&Registry::unboundHandlers, found->second);
            }
        });
    }
    // The grabber reads through the application's event loop: it has to go before the
    // application object does, not with the other statics at exit.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QObject::destroyed, [] { registry().grabber.reset(); });
    }
}

} // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::make(std::uint32_t keyCode, std::uint32_t modifiers,
                                                 Action action, Action onUnbound) {
    Registry& r = registry();
    const std::uint32_t id = r.nextID++;
    if (!r.installed) {
        install(r);
    }
    const std::optional<std::uint32_t> keysym = keysymForKeyCode(keyCode);
    const std::optional<std::uint16_t> mask = grabModifiersFor(modifiers);
    if (!r.grabber || !keysym || !mask || r.combinations.contains({*keysym, *mask})) {
        return nullptr;
    }
    if (!r.grabber->grab(*keysym, *mask)) {
        return nullptr;
    }
    r.handlers[id] = std::move(action);
    r.unboundHandlers[id] = std::move(onUnbound);
    r.combinations[{*keysym, *mask}] = id;
    return std::unique_ptr<GlobalHotKey>(new GlobalHotKey(id, *keysym, *mask));
}

GlobalHotKey::GlobalHotKey(std::uint32_t id, std::uint32_t keysym, std::uint16_t grabModifiers)
    : m_id(id)
    , m_keysym(keysym)
    , m_grabModifiers(grabModifiers) {}

GlobalHotKey::~GlobalHotKey() {
    Registry& r = registry();
    if (r.grabber) {
        r.grabber->ungrab(m_keysym, m_grabModifiers);
    }
    r.combinations.erase({m_keysym, m_grabModifiers});
    r.handlers.erase(m_id);
    r.unboundHandlers.erase(m_id);
}

std::uint32_t GlobalHotKey::nextID() {
    return registry().nextID;
}

void GlobalHotKey::dispatch(std::uint32_t id) {
    runLater(&Registry::handlers, id);
}

} // namespace zin
