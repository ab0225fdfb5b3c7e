#include "clientsocket.h"

#include <QHostInfo>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// The most one read event takes; a peer that sends without pause still lets the
// event loop run between blocks.
constexpr qsizetype ReadBlock = 65536;

socklen_t endpointOf(const QHostAddress& address, int port, sockaddr_storage& out)
{
    out = {};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto& a = reinterpret_cast<sockaddr_in6&>(out);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<quint16>(port));
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        static_assert(sizeof bytes == sizeof a.sin6_addr);
        std::memcpy(&a.sin6_addr, &bytes, sizeof bytes);
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<quint16>(port));
    a.sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof a;
}

} // namespace

ClientSocket::ClientSocket(QObject* parent)
    : QObject(parent), reader_(new QSocketNotifier(QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(QSocketNotifier::Write, this))
{
    connect(reader_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    connect(writer_, &QSocketNotifier::activated, this, [this] { onWritable(); });
}

ClientSocket::~ClientSocket()
{
    release();
}

void ClientSocket::Open()
{
    if (active_ || state_ != State::Closed)
        return;
    state_ = State::LookingUp;
    const unsigned attempt = ++attempt_;
    QHostAddress numeric;
    if (numeric.setAddress(Address)) {
        // Started from the event loop like a looked-up name: every outcome is an event.
        QMetaObject::invokeMethod(
            this,
            [this, attempt, numeric] {
                if (attempt != attempt_)
                    return;
                addresses_ = {numeric};
                connectNext();
            },
            Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(Address, this, [this, attempt](const QHostInfo& info) {
        if (attempt != attempt_)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            fail(SocketErrorEvent::Lookup, EHOSTUNREACH);
            return;
        }
        addresses_ = info.addresses();
        connectNext();
    });
}

void ClientSocket::connectNext()
{
    // A name may stand for several addresses (localhost: ::1 and 127.0.0.1); the first
    // that takes the connection wins, as before.
    while (!addresses_.isEmpty()) {
        release(); // the try before
        sockaddr_storage to;
        const socklen_t size = endpointOf(addresses_.takeFirst(), Port, to);
        fd_ = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), size) == 0 || errno == EINPROGRESS)) {
            state_ = State::Connecting;
            reader_->setSocket(fd_);
            writer_->setSocket(fd_);
            writer_->setEnabled(true);
            return;
        }
        connectError_ = errno;
    }
    fail(SocketErrorEvent::Connect, connectError_);
}

void ClientSocket::Close()
{
    ++attempt_;
    release();
    endConnection();
}

void ClientSocket::SendText(const QByteArray& text)
{
    if (!active_ || text.isEmpty())
        return;
    unsent_ += text;
    // Bytes already waiting go first; the writable event sends the rest.
    if (!writer_->isEnabled())
        flush();
}

QByteArray ClientSocket::ReceiveText()
{
    return std::exchange(received_, {});
}

void ClientSocket::onWritable()
{
    if (state_ != State::Connecting) {
        flush();
        return;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        connectError_ = error;
        connectNext();
        return;
    }
    state_ = State::Connected;
    writer_->setEnabled(false);
    reader_->setEnabled(true);
    active_ = true;
    if (OnConnect)
        OnConnect();
}

void ClientSocket::onReadable()
{
    char block[ReadBlock];
    ssize_t n;
    do
        n = ::recv(fd_, block, sizeof block, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        received_.append(block, n);
        if (OnRead)
            OnRead();
    } else if (n == 0) {
        Close(); // an orderly close by the peer: the disconnect event says it all
    } else if (errno != EAGAIN) {
        // A reset is the peer's close with an error; anything else failed the read itself.
        fail(errno == ECONNRESET ? SocketErrorEvent::Disconnect : SocketErrorEvent::Receive, errno);
    }
}

void ClientSocket::flush()
{
    while (!unsent_.isEmpty()) {
        // MSG_NOSIGNAL: a peer gone away is an error event here, not a SIGPIPE.
        const ssize_t n = ::send(fd_, unsent_.constData(), static_cast<std::size_t>(unsent_.size()), MSG_NOSIGNAL);
        if (n >= 0)
            unsent_.remove(0, n);
        else if (errno == EAGAIN)
            break;
        else if (errno != EINTR) {
            fail(SocketErrorEvent::Send, errno);
            return;
        }
    }
    writer_->setEnabled(!unsent_.isEmpty());
}

void ClientSocket::fail(SocketErrorEvent kind, int code)
{
    // Closed before the handler runs: a message box it opens spins the event loop, and
    // this descriptor must report nothing more meanwhile.
    release();
    raise(kind, code);
    endConnection();
}

void ClientSocket::release()
{
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    received_.clear();
    unsent_.clear();
}

void ClientSocket::endConnection()
{
    if (!active_)
        return;
    active_ = false;
    if (OnDisconnect)
        OnDisconnect();
}

void ClientSocket::raise(SocketErrorEvent kind, int code)
{
    if (OnError)
        OnError(kind, code);
    // Not handled: handed to the owner rather than thrown through the socket's own code.
    if (code != 0 && OnUnhandledError)
        OnUnhandledError(QStringLiteral("Socket error %1 (%2)")
                             .arg(code)
                             .arg(QString::fromStdString(std::generic_category().message(code))));
}

} // namespace platform
