// The link to the card reader/issuer on one serial port.
//
// This file holds the frame layer of the link: wrapping a command payload into a request frame,
// and checking a reply frame that the receive thread has cut out of the byte stream.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "sharevar.h"

// A programming fault of the link (a command on a closed port, an empty command). Reader
// failures are not exceptions: operations report them through their Boolean result.
class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr char kErrEmptyCommand[] = "操作指令不能为空！";
inline constexpr char kErrCommandTooLong[] = "操作指令过长！";

class TCommClass {
public:
    TCommClass();
    virtual ~TCommClass();
    TCommClass(const TCommClass&) = delete;
    TCommClass& operator=(const TCommClass&) = delete;

    // Wraps Payload (1 to 249 bytes) into a request frame. Touches no field, so any thread
    // may call it. Throws ECommError for an empty or an over-long payload.
    static TByteString BuildFrame(const TByteString& Payload, std::uint16_t Code);

    // The receive thread's frame handler: checks one reply frame of Len bytes at Data and, when
    // it is valid, copies its payload to the start of FRecvData, traces it and sets OK.
    // OK must come in false. Receive thread only; never throws.
    void HandleRecvFrame(const std::uint8_t* Data, int Len, bool& OK) noexcept;

    // Payload of the latest accepted reply at its start; the bytes behind it keep what earlier
    // replies left (or FF after a reply that failed its CRC). Written only by HandleRecvFrame;
    // a command reads it only after its exchange reported a valid reply.
    TArrayByte FRecvData;
};
