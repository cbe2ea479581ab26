// SPDX-License-Identifier: GPL-3.0-or-later
// The left button read from input devices: records fed through pipes stand in for the
// kernel's devices, and a made-up /dev/input for the search.
#include "backends/evdev/EvdevButtons.h"

#include <linux/input.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zin {
namespace {

// Starts from a zeroed event, so the timestamp stays zero in every record written here; only type,
// code and value tell records apart.
input_event record(unsigned type, unsigned code, int value) {
    input_event e{};
    e.type = std::uint16_t(type);
    e.code = std::uint16_t(code);
    e.value = value;
    return e;
}

// For EV_KEY the value tells what happened: 1 is a press, 0 a release and 2 an autorepeat. The
// tests build the autorepeat with record() directly.
input_event press(unsigned code = BTN_LEFT) {
    return record(EV_KEY, code, 1);
}
input_event release(unsigned code = BTN_LEFT) {
    return record(EV_KEY, code, 0);
}
// Marks the end of one packet of events. Some steps leave it out, so a press has to count even
// before its report has come.
input_event report() {
    return record(EV_SYN, SYN_REPORT, 0);
}

std::vector<unsigned char> bytesOf(const std::vector<input_event>& events) {
    std::vector<unsigned char> bytes(events.size() * sizeof(input_event));
    // An empty vector may give a null data(), which memcpy must not be handed even for zero bytes.
    if (!events.empty()) {
        std::memcpy(bytes.data(), events.data(), bytes.size());
    }
    return bytes;
}

// A device the test writes records into. The pipe's read end is blocking on purpose: the
// reader must make it non-blocking itself.
class PipeDevice {
public:
    PipeDevice() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        m_read = ends[0];
        m_write = ends[1];
    }
    // Closes the write end only. The read end was given to the reader, and closing it here too
    // could hit a descriptor number that is in use again.
    ~PipeDevice() { unplug(); }
    // A copy would hold the same write end and close it a second time.
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    // The read end, for the reader to own.
    int take() { return m_read; }
    void write(const std::vector<unsigned char>& bytes) {
        // A failed ASSERT leaves only this method, not the test that called it. An empty vector
        // writes zero bytes, which on a pipe succeeds and gives the reader nothing, so a step
        // without records means a read with no news.
        ASSERT_EQ(::write(m_write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void write(const std::vector<input_event>& events) { write(bytesOf(events)); }
    // The device goes away: the reader sees the end of its stream.
    void unplug() {
        if (m_write >= 0) {
            ::close(m_write);
            // Makes a second call do nothing, so a test can unplug the device and leave the
            // destructor to run as usual. Bytes already in the pipe can still be read; the end of
            // the stream comes after them.
            m_write = -1;
        }
    }

private:
    int m_read = -1;
    int m_write = -1;
};

// The steps of one case share a reader, so what is held carries over from step to step. In the
// first case a press and release arrive together and the read gives true although the button is up
// again; the next read finds nothing new and gives false.
TEST(EvdevButtonReader, CountsOnlyTheLeftButtonAndATapOnce) {
    struct Step {
        std::vector<input_event> written;
        bool down; // readDown after the write
    };
    // With the press added this makes 151 records. The press is the last one, so a reader that
    // stopped after its first chunk would answer false.
    std::vector<input_event> burst(150, record(EV_REL, REL_X, 3)); // more than one read
    burst.push_back(press());
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a tap between two reads is seen once",
         {{{press(), report(), release(), report()}, true}, {{}, false}}},
        {"a held button is down in every read until released",
         {{{press(), report()}, true},
          {{record(EV_REL, REL_X, 5), report()}, true},
          {{}, true},
          {{release(), report()}, false},
          {{}, false}}},
        {"a press and release in one read while held before",
         {{{press()}, true}, {{release(), press(), release()}, true}, {{}, false}}},
        {"other buttons, keys, touches and motion are no press",
         {{{press(BTN_RIGHT), press(BTN_MIDDLE), press(BTN_SIDE), press(KEY_A),
            record(EV_KEY, KEY_A, 2), press(BTN_TOUCH), record(EV_REL, REL_WHEEL, -1),
            record(EV_ABS, ABS_X, 100), record(EV_MSC, MSC_SCAN, 0x90001), report()},
           false},
          {{release(BTN_RIGHT), release(KEY_A), report()}, false}}},
        {"the left button's code under another type is no press",
         {{{record(EV_REL, BTN_LEFT, 1), record(EV_ABS, BTN_LEFT, 1), report()}, false}}},
        {"autorepeat is no press and no release",
         {{{record(EV_KEY, BTN_LEFT, 2)}, false},
          {{press(), record(EV_KEY, BTN_LEFT, 2)}, true},
          {{record(EV_KEY, BTN_LEFT, 2)}, true}}},
        {"a release of a press never seen", {{{release(), report()}, false}}},
        {"a press after a long burst of motion", {{burst, true}, {{release()}, false}}},
        {"after lost events the records up to the next report are skipped",
         {{{record(EV_SYN, SYN_DROPPED, 0), press(), report()}, false},
          {{press(), report()}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PipeDevice device;
        // The reader gets a fresh pipe for each case, so a button left held at the end of one case
        // cannot leak into the next.
        EvdevButtonReader reader({device.take()});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            device.write(c.steps[i].written);
            EXPECT_EQ(reader.readDown(), c.steps[i].down) << "read " << i;
        }
        // Running out of records must not be taken for the end of the device: several cases read
        // an empty pipe, and the device still has to be there.
        EXPECT_EQ(reader.deviceCount(), 1u);
    }
}

// With 24-byte records, as on 64-bit Linux, the three make 72 bytes and the splits fall at 1, 23,
// 29 and 71. The first two cut the press, the third cuts the report and the last holds back one
// byte of the release.
TEST(EvdevButtonReader, PutsARecordSplitAcrossWritesBackTogether) {
    const std::vector<unsigned char> bytes = bytesOf({press(), report(), release()});
    for (const std::size_t split :
         {std::size_t(1), sizeof(input_event) - 1, sizeof(input_event) + 5, bytes.size() - 1}) {
        SCOPED_TRACE(split);
        PipeDevice device;
        const int fd = device.take();
        EvdevButtonReader reader({fd});
        EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads must never wait";
        device.write(std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(split)));
        // The press is whole only when the split falls after it.
        EXPECT_EQ(reader.readDown(), split >= sizeof(input_event));
        device.write(std::vector<unsigned char>(bytes.begin() + long(split), bytes.end()));
        // If the press was cut, it becomes whole only now, together with its release, and the tap
        // shows in this read. If it was whole before, only the release is news and the button is
        // up.
        EXPECT_EQ(reader.readDown(), split < sizeof(input_event)) << "the rest of the tap";
        EXPECT_FALSE(reader.readDown());
        EXPECT_EQ(reader.deviceCount(), 1u);
    }
}

TEST(EvdevButtonReader, DropsADeviceThatGoesAwayAndReadsTheOthers) {
    PipeDevice mouse;
    PipeDevice touchpad;
    EvdevButtonReader reader({mouse.take(), touchpad.take()});
    ASSERT_EQ(reader.deviceCount(), 2u);

    mouse.write({press(), report()});
    EXPECT_TRUE(reader.readDown());
    EXPECT_TRUE(reader.readDown()) << "held on the mouse";
    mouse.unplug();
    EXPECT_FALSE(reader.readDown()) << "a button held on a device that went away is up";
    EXPECT_EQ(reader.deviceCount(), 1u);

    touchpad.write({press(), report()});
    EXPECT_TRUE(reader.readDown());
    touchpad.write({release(), report()});
    EXPECT_FALSE(reader.readDown());
    EXPECT_EQ(reader.deviceCount(), 1u);

    // A tap read in the same call in which its device ends still counts once.
    touchpad.write({press(), release()});
    // The tap is still in the pipe when the write end closes, so one readDown meets both the two
    // records and the end of the stream.
    touchpad.unplug();
    EXPECT_TRUE(reader.readDown());
    EXPECT_FALSE(reader.readDown());
    // The two reads before this also show that a reader which has lost its last device goes on
    // answering false.
    EXPECT_EQ(reader.deviceCount(), 0u);
}

// The held state is kept for each device and then combined. With a single shared flag, the mouse's
// release would also clear the button that the touchpad still holds.
TEST(EvdevButtonReader, EitherOfTwoDevicesHoldsTheButton) {
    PipeDevice mouse;
    PipeDevice touchpad;
    EvdevButtonReader reader({mouse.take(), touchpad.take()});
    mouse.write({press()});
    touchpad.write({press()});
    EXPECT_TRUE(reader.readDown());
    mouse.write({release()});
    EXPECT_TRUE(reader.readDown()) << "still held on the touchpad";
    touchpad.write({release()});
    EXPECT_FALSE(reader.readDown());
}

class InputFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test's name keep test processes that run side by side out of each
        // other's folders. A folder left by an earlier run with the same ID is removed first.
        m_folder = std::filesystem::temp_directory_path() /
                   ("zin-evdev-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    // Gives event9 its permissions back, because one test takes them all away. The other test has
    // no such file, so errors go into a code instead of being thrown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(m_folder / "event9", std::filesystem::perms::owner_all,
                                     ignored);
        std::filesystem::remove_all(m_folder, ignored);
    }
    void file(const std::string& name) { std::ofstream(m_folder / name) << "not a device"; }

    std::filesystem::path m_folder;
};

TEST_F(InputFolder, NodesThatAreNoInputDevicesAreSkipped) {
    // Set to the opposite of the expected answer before each call, so the check passes only if the
    // function wrote its reason.
    EvdevAccess why = EvdevAccess::available;
    EXPECT_EQ(openPointerButtonDevices(&why, m_folder), nullptr);
    EXPECT_EQ(why, EvdevAccess::noDevices) << "an empty folder";

    why = EvdevAccess::available;
    EXPECT_EQ(openPointerButtonDevices(&why, m_folder / "missing"), nullptr);
    EXPECT_EQ(why, EvdevAccess::noDevices) << "no folder at all";

    // A FIFO opens without waiting (O_NONBLOCK) and fails the device query, as does a
    // plain file; names other than event<N> are not even opened.
    ASSERT_EQ(::mkfifo((m_folder / "event0").c_str(), 0600), 0);
    file("event1");
    ASSERT_EQ(::mkfifo((m_folder / "mouse0").c_str(), 0600), 0);
    file("eventful");
    why = EvdevAccess::available;
    EXPECT_EQ(openPointerButtonDevices(&why, m_folder), nullptr);
    EXPECT_EQ(why, EvdevAccess::noDevices);
    EXPECT_EQ(openPointerButtonDevices(nullptr, m_folder), nullptr) << "no reason wanted";
}

TEST_F(InputFolder, ADeviceThatRefusesTheUserIsReportedAsNotPermitted) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens every file";
    }
    // event3 can be opened but is no input device, while event9 cannot be opened at all. The
    // refusal must decide the reason, even with another node beside it that was merely skipped.
    file("event3");
    file("event9");
    std::filesystem::permissions(m_folder / "event9", std::filesystem::perms::none);
    EvdevAccess why = EvdevAccess::available;
    EXPECT_EQ(openPointerButtonDevices(&why, m_folder), nullptr);
    EXPECT_EQ(why, EvdevAccess::notPermitted);
}

} // namespace
} // namespace zin
