// The Linux serial port on a pty, and how the program's port names map onto devices.
#include "SerialPort.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "LinkFixture.h"
#include "SkipPolicy.h"
#include "sharevar.h"

namespace {

using namespace std::chrono_literals;

struct NameCase {
    const char* name;
    const char* linkPath;  // the /dev/comN that wins when it exists; nullptr: none applies
    const char* resolved;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, ComNDenotesTheLinkOrTtyS) {
    const NameCase& c = GetParam();
    const bool linked = c.linkPath != nullptr && std::filesystem::exists(c.linkPath);
    EXPECT_EQ(platform::ResolvePortName(c.name), linked ? c.linkPath : c.resolved);
}

INSTANTIATE_TEST_SUITE_P(Names, PortNames,
                         ::testing::Values(NameCase{"com1", "/dev/com1", "/dev/ttyS0"},
                                           NameCase{"COM3", "/dev/com3", "/dev/ttyS2"},
                                           NameCase{"Com15", "/dev/com15", "/dev/ttyS14"},
                                           NameCase{"com0", nullptr, "com0"},
                                           NameCase{"com01", nullptr, "com01"},
                                           NameCase{"com", nullptr, "com"},
                                           NameCase{"com1a", nullptr, "com1a"},
                                           NameCase{"com-1", nullptr, "com-1"},
                                           NameCase{"/dev/ttyUSB0", nullptr, "/dev/ttyUSB0"},
                                           NameCase{"", nullptr, ""}));

TEST(PortNameOverrides, WinCaseInsensitivelyAndAnEmptyMapRemovesThem) {
    platform::SetPortNameOverrides({{"COM3", "/dev/pts/77"}, {"reader", "/tmp/x"}});
    EXPECT_EQ(platform::ResolvePortName("com3"), "/dev/pts/77");
    EXPECT_EQ(platform::ResolvePortName("Reader"), "/tmp/x");
    platform::SetPortNameOverrides({});
    EXPECT_EQ(platform::ResolvePortName("reader"), "reader");
}

// A pty whose slave the port under test opens as "com7". The test reads and writes the master
// side with plain calls and never touches the terminal settings from there.
class PortOnPty : public ::testing::Test {
protected:
    PortOnPty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::ptsname(master);
        platform::SetPortNameOverrides({{"com7", slave}});
    }
    ~PortOnPty() override {
        platform::SetPortNameOverrides({});
        if (master >= 0) ::close(master);
    }

    void SetUp() override {
        ASSERT_GE(master, 0);
        ASSERT_TRUE(port->Open("com7"));
        ASSERT_TRUE(port->Configure());
    }

    // Waits until `count` bytes are queued at the port (bounded).
    bool WaitQueued(std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        std::size_t queued = 0;
        while (port->QueuedCount(queued) && queued < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return queued >= count;
    }

    TByteString ReadMaster(std::size_t count) {
        TByteString got;
        std::uint8_t buf[512];
        pollfd p{master, POLLIN, 0};
        while (got.size() < count && ::poll(&p, 1, 2000) == 1) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

    static TByteString EveryByteValue() {
        TByteString all(256);
        for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
        return all;
    }

    int master = -1;
    std::string slave;
    std::unique_ptr<platform::SerialPort> port = platform::CreateSerialPort();
};

TEST_F(PortOnPty, EveryByteValuePassesUnchangedBothWays) {
    const TByteString all = EveryByteValue();
    ASSERT_TRUE(port->Write(all.data(), all.size()));
    EXPECT_EQ(ReadMaster(all.size()), all);

    ASSERT_EQ(::write(master, all.data(), all.size()), 256);
    ASSERT_TRUE(WaitQueued(all.size()));
    TByteString got(300);
    std::size_t n = 0;
    ASSERT_TRUE(port->Read(got.data(), got.size(), n));
    got.resize(n);
    EXPECT_EQ(got, all);
}

TEST_F(PortOnPty, ReadTakesWhatIsQueuedAndNeverWaits) {
    TByteString buf(16);
    std::size_t n = 99;
    {
        // A read that waits for the line after all is released by a byte from the far end.
        Watchdog dog(2s, "Read waited for the line", [this] {
            const std::uint8_t byte = 0x7F;
            [[maybe_unused]] const ssize_t written = ::write(master, &byte, 1);
        });
        ASSERT_TRUE(port->Read(buf.data(), buf.size(), n));
    }
    EXPECT_EQ(n, 0u);

    const TByteString three{1, 2, 3};
    ASSERT_EQ(::write(master, three.data(), 3), 3);
    ASSERT_TRUE(WaitQueued(3));
    ASSERT_TRUE(port->Read(buf.data(), 2, n));
    EXPECT_EQ(n, 2u);
    std::size_t queued = 0;
    ASSERT_TRUE(port->QueuedCount(queued));
    EXPECT_EQ(queued, 1u);
}

// The master reports the settings of its slave. A pty forces eight data bits and the receiver
// on and drops parity, whatever the port asks for, so those go unchecked here.
TEST_F(PortOnPty, LineIs9600BaudOneStopBitWithoutFlowControl) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(master, &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u) << "modem lines must not matter";
}

TEST_F(PortOnPty, PurgeDiscardsTheReceiveQueue) {
    const TByteString some(40, 0x5A);
    ASSERT_EQ(::write(master, some.data(), some.size()), 40);
    ASSERT_TRUE(WaitQueued(40));
    ASSERT_TRUE(port->PurgeReceive());
    std::size_t queued = 99;
    ASSERT_TRUE(port->QueuedCount(queued));
    EXPECT_EQ(queued, 0u);
}

TEST_F(PortOnPty, VanishedDeviceFailsQueriesAndWrites) {
    ::close(master);
    master = -1;
    std::size_t queued = 0;
    EXPECT_FALSE(port->QueuedCount(queued));
    const TByteString probe{0x01, 0x00};
    EXPECT_FALSE(port->Write(probe.data(), probe.size()));
}

TEST_F(PortOnPty, SecondOpenerInThisProcessIsRefused) {
    auto other = platform::CreateSerialPort();
    EXPECT_FALSE(other->Open("com7"));
    port->Close();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_TRUE(other->Open("com7")) << "free again once closed";
}

// TIOCEXCL refuses other openers unless they hold the admin capability, and the suites run as
// root. Capabilities belong to a thread on Linux, so a thread that drops its own can play
// another program. The errno of its open (0 when it opened), or nothing when it could not drop
// the capability.
std::optional<int> OpenAsOtherProgram(const std::string& path) {
    std::optional<int> openErrno;
    std::thread other([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) return;
        for (auto& d : data) d.effective = 0;
        if (::syscall(SYS_capset, &header, data) != 0) return;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        openErrno = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
    });
    other.join();
    return openErrno;
}

TEST_F(PortOnPty, OtherProgramWithoutAdminCapabilityIsRefused) {
    const std::optional<int> openErrno = OpenAsOtherProgram(slave);
    if (!openErrno) {
        if (SkipIsFailure()) FAIL() << "cannot give up the admin capability, and BRINDLE_NO_SKIP=1";
        GTEST_SKIP() << "cannot give up the admin capability here";
    }
    EXPECT_EQ(*openErrno, EBUSY);
}

// The flag stays on the tty while its master is open, so a port that did not clear it on
// closing would keep every other program out of the reader it let go.
TEST_F(PortOnPty, OtherProgramOpensTheDeviceOnceClosed) {
    port->Close();
    const std::optional<int> openErrno = OpenAsOtherProgram(slave);
    if (!openErrno) {
        if (SkipIsFailure()) FAIL() << "cannot give up the admin capability, and BRINDLE_NO_SKIP=1";
        GTEST_SKIP() << "cannot give up the admin capability here";
    }
    EXPECT_EQ(*openErrno, 0) << std::strerror(*openErrno);
}

TEST(SerialPortOpen, MissingDeviceOrNonTerminalIsRefused) {
    auto port = platform::CreateSerialPort();
    EXPECT_FALSE(port->Open("/dev/brindle-no-such-port"));
    EXPECT_FALSE(port->Open("/dev/null"));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(port->Configure());
}

}  // namespace
