#include "clientsocket.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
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

void systemLookup(const QString& name, QObject* context, std::function<void(const QList<QHostAddress>&)> done)
{
    QHostInfo::lookupHost(name, context, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

HostLookup& hostLookup()
{
    static HostLookup lookup = systemLookup;
    return lookup;
}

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
        // A link-local address means nothing without its interface (fe80::1%eth0).
        const QString zone = address.scopeId();
        bool number = false;
        const uint index = zone.toUInt(&number);
        a.sin6_scope_id = number ? index : zone.isEmpty() ? 0 : ::if_nametoindex(zone.toLocal8Bit().constData());
        return sizeof a;
    }
    auto& a = reinterpret_cast<sockaddr_in&>(out);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<quint16>(port));
    a.sin_addr.s_addr = htonl(address.toIPv4Address());
    return sizeof a;
}

} // namespace

void setHostLookup(HostLookup lookup)
{
    hostLookup() = lookup ? std::move(lookup) : systemLookup;
}

ClientSocket::ClientSocket(QObject* parent)
    : QObject(parent), nextAddress_(new QTimer(this)), reader_(new QSocketNotifier(QSocketNotifier::Read, this)),
      writer_(new QSocketNotifier(QSocketNotifier::Write, this))
{
    nextAddress_->setSingleShot(true);
    connect(nextAddress_, &QTimer::timeout, this, [this] { connectNext(); });
    connect(reader_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    connect(writer_, &QSocketNotifier::activated, this, [this] { flush(); });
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
    const auto found = [this, attempt](const QList<QHostAddress>& addresses) {
        if (attempt == attempt_)
            begin(addresses);
    };
    QHostAddress numeric;
    if (numeric.setAddress(Address)) {
        // Started from the event loop like a looked-up name: every outcome is an event.
        QMetaObject::invokeMethod(this, [found, numeric] { found({numeric}); }, Qt::QueuedConnection);
        return;
    }
    hostLookup()(Address, this, found);
}

void ClientSocket::begin(const QList<QHostAddress>& addresses)
{
    if (addresses.isEmpty()) {
        fail(SocketErrorEvent::Lookup, EHOSTUNREACH);
        return;
    }
    addresses_ = addresses;
    connectNext();
}

void ClientSocket::connectNext()
{
    // Runs when a try failed or has waited long enough: the next address goes alongside
    // the tries still under way (localhost: ::1 and 127.0.0.1).
    while (!addresses_.isEmpty()) {
        sockaddr_storage to;
        const socklen_t size = endpointOf(addresses_.takeFirst(), Port, to);
        const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && (::connect(fd, reinterpret_cast<const sockaddr*>(&to), size) == 0 || errno == EINPROGRESS)) {
            auto* attempt = new QSocketNotifier(fd, QSocketNotifier::Write, this);
            connect(attempt, &QSocketNotifier::activated, this, [this, attempt] { onConnectDone(attempt); });
            attempts_.push_back(attempt);
            state_ = State::Connecting;
            if (!addresses_.isEmpty())
                nextAddress_->start(NextAddressAfter);
            arm();
            return;
        }
        connectError_ = errno;
        if (fd >= 0)
            ::close(fd);
    }
    if (attempts_.empty())
        fail(SocketErrorEvent::Connect, connectError_);
}

void ClientSocket::onConnectDone(QSocketNotifier* attempt)
{
    const int fd = static_cast<int>(attempt->socket());
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        connectError_ = error;
        dropAttempt(attempt, true);
        if (!addresses_.isEmpty())
            connectNext();
        else if (attempts_.empty())
            fail(SocketErrorEvent::Connect, connectError_);
        return;
    }
    // The first to connect wins; every other try is closed.
    dropAttempt(attempt, false);
    while (!attempts_.empty())
        dropAttempt(attempts_.back(), true);
    nextAddress_->stop();
    addresses_.clear();
    fd_ = fd;
    reader_->setSocket(fd_);
    writer_->setSocket(fd_);
    state_ = State::Connected;
    active_ = true;
    deliver(OnConnect);
}

void ClientSocket::dropAttempt(QSocketNotifier* attempt, bool closeDescriptor)
{
    attempts_.erase(std::find(attempts_.begin(), attempts_.end(), attempt));
    attempt->setEnabled(false);
    if (closeDescriptor)
        ::close(static_cast<int>(attempt->socket()));
    // It may be the notifier whose event is being handled.
    attempt->deleteLater();
}

void ClientSocket::Close()
{
    ++attempt_;
    release();
    endConnection();
}

void ClientSocket::SendText(const QByteArray& text)
{
    // After an error the descriptor is gone while Active still holds until the
    // disconnect event: such a send goes nowhere, like one on a closed socket.
    if (!active_ || state_ != State::Connected || text.isEmpty())
        return;
    const bool waiting = !unsent_.isEmpty();
    unsent_ += text;
    // Bytes already waiting go first; the writable event sends the rest.
    if (!waiting)
        flush();
}

QByteArray ClientSocket::ReceiveText()
{
    return std::exchange(received_, {});
}

void ClientSocket::onReadable()
{
    if (state_ != State::Connected)
        return;
    // Read straight into what is kept, not into a block on the stack.
    const qsizetype kept = received_.size();
    received_.resize(kept + ReadBlock);
    ssize_t n;
    do
        n = ::recv(fd_, received_.data() + kept, ReadBlock, 0);
    while (n < 0 && errno == EINTR);
    const int error = errno;
    received_.resize(kept + std::max<qsizetype>(n, 0));
    if (n > 0) {
        deliver(OnRead);
    } else if (n == 0) {
        Close(); // an orderly close by the peer: the disconnect event says it all
    } else if (error != EAGAIN) {
        // A reset is the peer's close with an error; anything else failed the read itself.
        fail(error == ECONNRESET ? SocketErrorEvent::Disconnect : SocketErrorEvent::Receive, error);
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
    arm();
}

void ClientSocket::fail(SocketErrorEvent kind, int code)
{
    // Closed at once, so that this descriptor reports and sends nothing more.
    release();
    if (handlersRunning_ == 0) {
        report(kind, code);
        return;
    }
    // A send from a tick under a handler's message box: reported after that handler.
    heldError_ = HeldError{attempt_, kind, code};
}

void ClientSocket::report(SocketErrorEvent kind, int code)
{
    const bool alive = deliver([&] {
        if (OnError)
            OnError(kind, code);
        // Not handled: handed to the owner rather than thrown through the socket's own code.
        if (code != 0 && OnUnhandledError)
            OnUnhandledError(QStringLiteral("Socket error %1 (%2)")
                                 .arg(code)
                                 .arg(QString::fromStdString(std::generic_category().message(code))));
    });
    if (alive)
        endConnection();
}

void ClientSocket::release()
{
    nextAddress_->stop();
    addresses_.clear();
    while (!attempts_.empty())
        dropAttempt(attempts_.back(), true);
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
    deliver(OnDisconnect);
}

bool ClientSocket::deliver(std::function<void()> handler)
{
    if (!handler)
        return true;
    // A copy: the handler may replace itself. Leaves the socket as it found it also
    // when the handler throws or the socket is deleted inside it.
    struct Running {
        QPointer<ClientSocket> socket;
        explicit Running(ClientSocket* s) : socket(s)
        {
            ++s->handlersRunning_;
            s->arm();
        }
        ~Running()
        {
            if (!socket || --socket->handlersRunning_ > 0)
                return;
            socket->arm();
            if (socket->heldError_)
                QMetaObject::invokeMethod(socket, [s = socket] { if (s) s->reportHeldError(); }, Qt::QueuedConnection);
        }
    } running(this);
    handler();
    return !running.socket.isNull();
}

void ClientSocket::arm()
{
    // All off while a handler runs, so that none of the socket's events nests in it;
    // level-triggered, so what came meanwhile is reported once they are on again.
    const bool free = handlersRunning_ == 0;
    reader_->setEnabled(free && state_ == State::Connected);
    writer_->setEnabled(free && state_ == State::Connected && !unsent_.isEmpty());
    for (QSocketNotifier* attempt : attempts_)
        attempt->setEnabled(free);
}

void ClientSocket::reportHeldError()
{
    // A handler that began since it was posted posts it again when it ends.
    if (handlersRunning_ > 0 || !heldError_)
        return;
    const HeldError held = *std::exchange(heldError_, std::nullopt);
    if (held.attempt == attempt_)
        report(held.kind, held.code);
}

} // namespace platform
