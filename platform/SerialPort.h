// The serial port as the reader link sees it: one interface, with the operating system's
// implementation in a file of its own that the build picks (linux/SerialPortLinux.cpp), and a
// test double wherever a test needs one. Also the platform's naming of ports: the program
// speaks of "com1".."com15", and this layer says which device such a name denotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace platform {

// One serial port. A port object is opened and closed any number of times.
//
// Threads: Open, Configure and Close run on one thread while no other call is in progress.
// While the port is open, one thread may write (Write, PurgeReceive) while another reads
// (QueuedCount, Read); the reader link keeps the two sides apart in time as well.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Opens the named port for reading and writing, exclusively: a port that another user
    // holds open is refused. The name goes through ResolvePortName. False when the port
    // cannot be opened; the object then stays closed. Never blocks on modem lines.
    virtual bool Open(const std::string& name) = 0;
    // Raw binary mode (every byte value passes unchanged both ways), 9600 baud, 8 data bits,
    // no parity, one stop bit, receiver on, modem lines ignored. False when the port refuses
    // the settings; the port stays open, and the caller closes it.
    virtual bool Configure() = 0;
    virtual bool IsOpen() const = 0;
    // Closes when open; otherwise does nothing.
    virtual void Close() = 0;

    // Writes all `count` bytes, retrying partial writes; blocks until the system has taken them.
    // False when the port is not open or the write failed (e.g. the device has gone).
    virtual bool Write(const std::uint8_t* data, std::size_t count) = 0;
    // Number of bytes waiting in the receive queue. False when the query failed.
    virtual bool QueuedCount(std::size_t& count) = 0;
    // Discards what the receive queue holds. False when that failed.
    virtual bool PurgeReceive() = 0;
    // Reads up to `max` bytes that are already queued, without waiting for the line; `got`
    // is the number read. False when the read failed.
    virtual bool Read(std::uint8_t* buffer, std::size_t max, std::size_t& got) = 0;
};

// A closed port of this platform's kind.
std::unique_ptr<SerialPort> CreateSerialPort();

// "comN" (any case, N a decimal number from 1 without leading zeros) denotes /dev/comN when
// that path exists (a link the administrator makes, e.g. with a udev rule), else
// /dev/ttyS<N-1>. Any other name is returned unchanged. Overrides win over both. Thread-safe.
std::string ResolvePortName(const std::string& name);

// Tests only: the listed names (compared case-insensitively) resolve to the given paths, so
// that "com3" can denote a pty without any setting a user could see. An empty map removes all
// overrides. Thread-safe.
void SetPortNameOverrides(std::map<std::string, std::string> overrides);

}  // namespace platform
