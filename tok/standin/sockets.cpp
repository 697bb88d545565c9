// Kernel socket buffers and sends. Each send is a real UDP datagram to 127.0.0.1, so a client
// socket sees exactly the bytes the driver sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "standin.h"
#include "tokstub.h"

namespace tokstub {

namespace {

// Hands out socket buffers, sends their contents as loopback UDP datagrams and records each send
// with its result. A buffer is created first, then either sent or released: a successful send
// frees it, while after a failed one it still belongs to the caller. UdpReceiver is the client
// side, bound to a port of its own on which the datagrams arrive. One mutex guards the buffer
// table, the send log and the failure counters; the receiver does not use it.
struct Buffer {
    uint32_t size;
};

struct SocketState {
    std::mutex lock;
    std::unordered_map<void*, Buffer> buffers;
    std::vector<SocketSend> sends;
    uint64_t creations = 0;
    uint64_t failCreationAt = 0;
    uint64_t sendCalls = 0;
    uint64_t failSendAt = 0;
    int32_t failSendCode = kTOKFailure;
    // Opened by the first send and then kept for all later ones; a reset does not close it.
    int sender = -1;
};

SocketState& sockets()
{
    static SocketState state;
    return state;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Callers hold sockets().lock.
int32_t sendDatagram(uint32_t port, const void* data, uint32_t length)
{
    auto& state = sockets();
    if (state.sender < 0) {
        state.sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (state.sender < 0) {
            return kTOKFailure;
        }
    }
    // The cast loses nothing, because the caller has already refused ports above 0xFFFF.
    sockaddr_in to = loopback(static_cast<uint16_t>(port));
    ssize_t sent =
        ::sendto(state.sender, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // A send of fewer bytes than asked counts as a failure as well.
    return sent == static_cast<ssize_t>(length) ? 0 : kTOKFailure;
}

} // namespace

std::vector<SocketSend> socketSends()
{
    std::lock_guard<std::mutex> guard(sockets().lock);
    return sockets().sends;
}

void failSocketBufferCreation(uint64_t nth)
{
    std::lock_guard<std::mutex> guard(sockets().lock);
    sockets().failCreationAt = nth == 0 ? 0 : sockets().creations + nth;
}

void failSocketSend(uint64_t nth, int32_t code)
{
    std::lock_guard<std::mutex> guard(sockets().lock);
    // With 2 sends made, nth 1 stores 3, so the next send fails with the given code.
    sockets().failSendAt = nth == 0 ? 0 : sockets().sendCalls + nth;
    sockets().failSendCode = code;
}

UdpReceiver::UdpReceiver()
{
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        detail::misuse(std::string("UdpReceiver: socket: ") + std::strerror(errno));
    }
    // Port 0 lets the system pick a free port, so several receivers can exist side by side;
    // getsockname then tells which one it picked.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        detail::misuse(std::string("UdpReceiver: bind: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
}

UdpReceiver::~UdpReceiver()
{
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

// No value means that nothing arrived in time or that polling or reading failed. A datagram
// without payload gives an empty vector instead, so the two can be told apart.
std::optional<std::vector<uint8_t>> UdpReceiver::receive(int timeoutMs)
{
    pollfd ready{socket_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) != 1) {
        return std::nullopt;
    }
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    std::vector<uint8_t> datagram(65536);
    // poll can report a datagram that is then dropped, for instance for a bad checksum; without
    // MSG_DONTWAIT the read could then block past the timeout.
    ssize_t length = ::recv(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (length < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<size_t>(length));
    return datagram;
}

bool UdpReceiver::empty()
{
    pollfd ready{socket_, POLLIN, 0};
    // Looks without reading, so a waiting datagram stays for receive. A poll error gives -1 and so
    // counts as not empty.
    return ::poll(&ready, 1, 0) == 0;
}

namespace detail {

void resetSockets()
{
    // Buffers still held by a caller stay in the table, so they can be sent or released after the
    // reset.
    std::lock_guard<std::mutex> guard(sockets().lock);
    sockets().sends.clear();
    sockets().creations = 0;
    sockets().failCreationAt = 0;
    sockets().sendCalls = 0;
    sockets().failSendAt = 0;
}

const ResetRegistration kResetSockets(&resetSockets);

} // namespace detail

} // namespace tokstub

extern "C" {

void* nZQTOK250_createKernelSocketBuffer(uint32_t size)
{
    auto& state = tokstub::sockets();
    std::lock_guard<std::mutex> guard(state.lock);
    if (++state.creations == state.failCreationAt) {
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failed creation; one byte gives a
    // zero-sized buffer an address of its own to serve as its key.
    void* buffer = std::malloc(size == 0 ? 1 : size);
    if (buffer == nullptr) {
        return nullptr;
    }
    state.buffers.emplace(buffer, tokstub::Buffer{size});
    tokstub::countResource("socket buffer", 1);
    return buffer;
}

int32_t nZQTOK250_kernelSocketSend(void* buffer, uint32_t port, uint32_t messageType,
                                   const void* data, uint32_t length)
{
    auto& state = tokstub::sockets();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.buffers.find(buffer);
    if (found == state.buffers.end()) {
        tokstub::detail::misuse("nZQTOK250_kernelSocketSend with an unknown socket buffer");
    }
    int32_t result = 0;
    // A planned failure comes before the argument checks, so its code is returned even for a bad
    // port or length. Nothing is sent in that case.
    if (++state.sendCalls == state.failSendAt) {
        result = state.failSendCode;
    } else if (port == 0 || port > 0xFFFF || length > found->second.size ||
               (length != 0 && data == nullptr)) {
        result = kTOKInvalidArgument;
    } else {
        std::memcpy(buffer, data, length);
        // The datagram is sent from the buffer, after the copy that the size check above has
        // bounded.
        result = tokstub::sendDatagram(port, buffer, length);
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Failed sends are logged too, with their result. The bytes come from data, not from the
    // buffer, so data must be readable for the whole length even when the send is refused; a null
    // data is logged as empty.
    state.sends.push_back({port, messageType,
                           std::vector<uint8_t>(bytes, bytes == nullptr ? bytes : bytes + length),
                           result});
    if (result == 0) {
        // TOK owns a buffer once it is sent.
        std::free(buffer);
        // Dropping the entry makes a later send or release of this pointer count as an unknown
        // buffer.
        state.buffers.erase(found);
        tokstub::countResource("socket buffer", -1);
    }
    return result;
}

// For buffers that were never sent or whose send failed; a successful send has already freed its
// buffer.
void nZQTOK250_releaseKernelSocketBuffer(void* buffer)
{
    auto& state = tokstub::sockets();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.buffers.find(buffer);
    if (found == state.buffers.end()) {
        tokstub::detail::misuse("nZQTOK250_releaseKernelSocketBuffer of an unknown socket buffer");
    }
    std::free(buffer);
    state.buffers.erase(found);
    tokstub::countResource("socket buffer", -1);
}

} // extern "C"
