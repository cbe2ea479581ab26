// SPDX-License-Identifier: GPL-3.0-or-later
#include "backends/evdev/EvdevButtons.h"

#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string.h> // explicit_bzero
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zin {

namespace {

constexpr std::size_t kRecord = sizeof(input_event);
constexpr std::size_t kLongBits = sizeof(unsigned long) * CHAR_BIT;

// A bitmap as the EVIOCG*/EVIOCSMASK calls fill and read it.
template <std::size_t Bits>
using Bitmap = std::array<unsigned long, (Bits + kLongBits - 1) / kLongBits>;

template <std::size_t Bits>
bool testBit(const Bitmap<Bits>& map, unsigned bit) {
    return bit < Bits && (map[bit / kLongBits] >> (bit % kLongBits) & 1UL) != 0;
}

template <std::size_t Bits>
void setBit(Bitmap<Bits>& map, unsigned bit) {
    map[bit / kLongBits] |= 1UL << (bit % kLongBits);
}

// The left button's state as the device itself reports it; none when the descriptor is
// not an input device. The other keys' states pass through here and are wiped.
std::optional<bool> heldNow(int fd) {
    Bitmap<KEY_CNT> keys{};
    if (::ioctl(fd, EVIOCGKEY(sizeof keys), keys.data()) < 0) {
        return std::nullopt;
    }
    const bool held = testBit<KEY_CNT>(keys, BTN_LEFT);
    explicit_bzero(keys.data(), sizeof keys);
    return held;
}

// A pointer with a left button: EV_KEY with BTN_LEFT, and EV_REL or EV_ABS. Keyboards
// have no BTN_LEFT; files that are not input devices fail the ioctl.
bool isPointerWithLeftButton(int fd) {
    Bitmap<EV_CNT> types{};
    if (::ioctl(fd, EVIOCGBIT(0, sizeof types), types.data()) < 0) {
        return false;
    }
    if (!testBit<EV_CNT>(types, EV_KEY) ||
        !(testBit<EV_CNT>(types, EV_REL) || testBit<EV_CNT>(types, EV_ABS))) {
        return false;
    }
    Bitmap<KEY_CNT> keys{};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys.data()) < 0) {
        return false;
    }
    return testBit<KEY_CNT>(keys, BTN_LEFT);
}

// Asks the kernel to queue nothing for this descriptor but EV_KEY BTN_LEFT (and the
// EV_SYN records, which it never filters): no keys of a keyboard with a touchpad reach
// this process, and pointer motion cannot overflow the queue between two reads. Kernels
// before 4.4 have no masks; the reader skips the rest itself then.
void restrictToLeftButton(int fd) {
    Bitmap<EV_CNT> types{};
    setBit<EV_CNT>(types, EV_KEY);
    input_mask typeMask{};
    typeMask.type = EV_SYN; // the mask of types
    typeMask.codes_size = sizeof types;
    typeMask.codes_ptr = reinterpret_cast<std::uintptr_t>(types.data());
    Bitmap<KEY_CNT> keys{};
    setBit<KEY_CNT>(keys, BTN_LEFT);
    input_mask keyMask{};
    keyMask.type = EV_KEY;
    keyMask.codes_size = sizeof keys;
    keyMask.codes_ptr = reinterpret_cast<std::uintptr_t>(keys.data());
    // The key mask first: a moment with only the type mask would let every key through.
    if (::ioctl(fd, EVIOCSMASK, &keyMask) == 0) {
        (void)::ioctl(fd, EVIOCSMASK, &typeMask);
    }
}

bool isEventNode(const std::string& name) {
    constexpr std::string_view prefix = "event";
    return name.size() > prefix.size() && name.starts_with(prefix) &&
           std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

struct EvdevButtonReader::Device {
    int fd = -1;
    bool held = false;
    // Lost events were reported: the records up to the next SYN_REPORT are skipped.
    bool resyncing = false;
    // The start of a record whose rest has not arrived yet.
    std::array<unsigned char, kRecord> partial{};
    std::size_t partialSize = 0;
};

EvdevButtonReader::EvdevButtonReader(std::vector<int> fds) {
    m_devices.reserve(fds.size());
    for (const int fd : fds) {
        if (fd < 0) {
            continue;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        Device device;
        device.fd = fd;
        device.held = heldNow(fd).value_or(false);
        m_devices.push_back(device);
    }
}

EvdevButtonReader::~EvdevButtonReader() {
    for (const Device& device : m_devices) {
        ::close(device.fd);
    }
}

std::size_t EvdevButtonReader::deviceCount() const {
    return m_devices.size();
}

bool EvdevButtonReader::readDown() {
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (drain(*it)) {
            ++it;
        } else {
            ::close(it->fd);
            explicit_bzero(it->partial.data(), it->partial.size());
            it = m_devices.erase(it);
        }
    }
    const bool down = m_pressed || std::any_of(m_devices.begin(), m_devices.end(),
                                               [](const Device& d) { return d.held; });
    m_pressed = false;
    return down;
}

bool EvdevButtonReader::drain(Device& device) {
    constexpr std::size_t kRecords = 64;
    std::array<unsigned char, kRecord * kRecords> buffer;
    bool alive = true;
    for (;;) {
        const std::size_t carried = device.partialSize;
        std::memcpy(buffer.data(), device.partial.data(), carried);
        const ssize_t n = ::read(device.fd, buffer.data() + carried, buffer.size() - carried);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // EAGAIN: nothing more queued. End of file (a closed pipe) or an error such
            // as ENODEV (unplugged): the device is gone.
            alive = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        const std::size_t have = carried + std::size_t(n);
        const std::size_t whole = have - have % kRecord;
        for (std::size_t at = 0; at < whole; at += kRecord) {
            take(device, buffer.data() + at);
        }
        device.partialSize = have - whole;
        std::memcpy(device.partial.data(), buffer.data() + whole, device.partialSize);
        explicit_bzero(buffer.data(), have);
    }
    return alive;
}

void EvdevButtonReader::take(Device& device, const unsigned char* record) {
    input_event e;
    std::memcpy(&e, record, kRecord);
    if (e.type == EV_SYN) {
        if (e.code == SYN_DROPPED) {
            device.resyncing = true;
        } else if (e.code == SYN_REPORT && device.resyncing) {
            // A press and its release may both have been lost; what is held now is
            // still seen, and counted as a press.
            device.resyncing = false;
            device.held = heldNow(device.fd).value_or(false);
            m_pressed = m_pressed || device.held;
        }
    } else if (!device.resyncing && e.type == EV_KEY && e.code == BTN_LEFT) {
        if (e.value == 1) {
            device.held = true;
            m_pressed = true;
        } else if (e.value == 0) {
            device.held = false;
        }
    }
    explicit_bzero(&e, sizeof e);
}

std::unique_ptr<EvdevButtonReader> openPointerButtonDevices(EvdevAccess* why,
                                                            const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> nodes;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (isEventNode(it->path().filename().string())) {
            nodes.push_back(it->path());
        }
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<int> fds;
    bool refused = false;
    for (const std::filesystem::path& node : nodes) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            refused = refused || errno == EACCES || errno == EPERM;
            continue;
        }
        if (!isPointerWithLeftButton(fd)) {
            ::close(fd);
            continue;
        }
        restrictToLeftButton(fd);
        fds.push_back(fd);
    }

    const EvdevAccess access = !fds.empty() ? EvdevAccess::available
                               : refused    ? EvdevAccess::notPermitted
                                            : EvdevAccess::noDevices;
    if (why != nullptr) {
        *why = access;
    }
    if (fds.empty()) {
        return nullptr;
    }
    return std::make_unique<EvdevButtonReader>(std::move(fds));
}

} // namespace zin
