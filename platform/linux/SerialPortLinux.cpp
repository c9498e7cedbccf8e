// The serial port on Linux, over POSIX termios.
//
// It lives in a file of its own because everything Linux-specific about a port is here: the
// exclusive open (TIOCEXCL keeps other openers out, but the administrator bypasses it, so a
// non-blocking flock on the device as well), the raw mode that lets every byte value through
// unchanged as a Windows port does, and the queue count and purge that the receive pass needs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "SerialPort.h"

namespace platform {
namespace {

class LinuxSerialPort : public SerialPort {
public:
    ~LinuxSerialPort() override { Close(); }

    bool Open(const std::string& name) override {
        if (IsOpen()) return false;
        const std::string path = ResolvePortName(name);
        // Non-blocking so that a port without carrier cannot hold the open; cleared below.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        if (::ioctl(fd, TIOCEXCL) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
        fd_.store(fd);
        return true;
    }

    bool Configure() override {
        const int fd = fd_.load();
        termios tio{};
        if (fd < 0 || ::tcgetattr(fd, &tio) != 0) return false;
        ::cfmakeraw(&tio);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        // Reads return what is queued at once, never waiting for the line.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0) return false;
        return ::tcsetattr(fd, TCSANOW, &tio) == 0;
    }

    bool IsOpen() const override { return fd_.load() >= 0; }

    void Close() override {
        const int fd = fd_.exchange(-1);
        if (fd < 0) return;
        // The exclusive flag belongs to the tty, not to our descriptor: it would outlive us
        // while anyone else (a pty's master side, say) keeps the tty open.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);  // also releases the flock
    }

    bool Write(const std::uint8_t* data, std::size_t count) override {
        const int fd = fd_.load();
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, data + done, count - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool QueuedCount(std::size_t& count) override {
        const int fd = fd_.load();
        int queued = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &queued) != 0 || queued < 0) return false;
        count = static_cast<std::size_t>(queued);
        return true;
    }

    bool PurgeReceive() override {
        const int fd = fd_.load();
        return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
    }

    bool Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) override {
        got = 0;
        const int fd = fd_.load();
        if (fd < 0) return false;
        if (max == 0) return true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, max);
            if (n >= 0) {
                got = static_cast<std::size_t>(n);
                return true;
            }
            if (errno != EINTR) return false;
        }
    }

private:
    // Atomic because the receive thread reads it while the sender's thread owns the port;
    // the link only opens and closes while no receive pass runs.
    std::atomic<int> fd_{-1};
};

}  // namespace

std::unique_ptr<SerialPort> CreateSerialPort() { return std::make_unique<LinuxSerialPort>(); }

}  // namespace platform
