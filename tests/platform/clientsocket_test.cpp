#include "platform/clientsocket.h"
#include "platform/ui.h"
#include "tests/support/fulllistener.h"
#include "tests/support/simport.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using platform::ClientSocket;
using platform::SocketErrorEvent;

namespace {

struct ClientSocketTest : ::testing::Test {
    QTcpServer server;
    ClientSocket sock;
    std::vector<std::string> events;
    std::vector<QString> messages;
    std::vector<QString> reported;
    bool handleErrors = true;

    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        sock.Address = "127.0.0.1";
        sock.Port = server.serverPort();
        sock.OnConnect = [this] { events.push_back("connect"); };
        sock.OnDisconnect = [this] { events.push_back("disconnect"); };
        sock.OnRead = [this] { events.push_back("read " + sock.ReceiveText().toStdString()); };
        sock.OnError = [this](SocketErrorEvent kind, int& code) {
            events.push_back("error " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(code));
            if (handleErrors)
                code = 0;
        };
        sock.OnUnhandledError = [this](const QString& t) { reported.push_back(t); };
        platform::ui::setMessageHandler([this](const QString& t) { messages.push_back(t); });
    }
    void TearDown() override
    {
        platform::ui::setMessageHandler({});
        platform::setHostLookup({});
    }

    // The socket's own descriptor for the connection peer accepted, found by its ports.
    static int clientEnd(const QTcpSocket& peer)
    {
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in local{}, remote{};
            socklen_t a = sizeof local, b = sizeof remote;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &a) == 0 &&
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &b) == 0 && local.sin_family == AF_INET &&
                ntohs(local.sin_port) == peer.peerPort() && ntohs(remote.sin_port) == peer.localPort())
                return fd;
        }
        return -1;
    }

    // Waits in the kernel, not in the event loop, until the socket's descriptor has news.
    static bool arrived(int fd, short events = POLLIN)
    {
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, 5000) == 1;
    }

    // Waits in the kernel until this many bytes wait unread at the descriptor.
    static bool queued(int fd, int bytes)
    {
        for (int i = 0; i < 5000; ++i) {
            int n = 0;
            if (::ioctl(fd, FIONREAD, &n) == 0 && n >= bytes)
                return true;
            ::usleep(1000);
        }
        return false;
    }

    QTcpSocket* connectAndAccept()
    {
        sock.Open();
        if (!QTest::qWaitFor([&] { return sock.Active(); }, 5000))
            return nullptr;
        return accept();
    }

    QTcpSocket* accept()
    {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return nullptr;
        return server.nextPendingConnection();
    }
};

} // namespace

TEST_F(ClientSocketTest, ConnectsSendsReceivesAndClosesWithItsEvents)
{
    // Closed without ever being opened, the socket closes no descriptor: not 0, which
    // the probe is when it is free.
    const int probe = ::open("/dev/null", O_RDONLY);
    sock.Close();
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    ::close(probe);

    sock.Address = "localhost"; // a name, looked up first
    EXPECT_FALSE(sock.Active());
    sock.SendText("lost\r\n"); // not connected: nothing happens
    sock.Open();
    EXPECT_FALSE(sock.Active()); // the connect event comes later
    ASSERT_TRUE(QTest::qWaitFor([&] { return sock.Active(); }, 5000));
    QTcpSocket* peer = accept();
    ASSERT_TRUE(peer);
    EXPECT_EQ(events, std::vector<std::string>{"connect"});

    sock.SendText("*IDN?\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->bytesAvailable() >= 7; }, 5000));
    EXPECT_EQ(peer->readAll(), "*IDN?\r\n");

    peer->write("OK\r\n");
    peer->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events[1], "read OK\r\n");

    // More than the system takes at once: the rest follows, in order.
    QByteArray big(4 << 20, 'x');
    big[big.size() - 1] = 'y';
    sock.SendText(big);
    QByteArray through;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (through += peer->readAll()).size() >= big.size(); }, 10000));
    EXPECT_TRUE(through == big);

    sock.Close();
    EXPECT_FALSE(sock.Active());
    EXPECT_EQ(events.back(), "disconnect"); // at once
    sock.Close();
    EXPECT_EQ(events.size(), 3u);
    EXPECT_TRUE(messages.empty());
}

// One connection however often Open is called; an orderly close is only a
// disconnect; a send after a reset has arrived, before its read event, is a failed send.
TEST_F(ClientSocketTest, APeerThatClosesGivesADisconnectAndASendAfterAResetAnErrorFirst)
{
    for (const bool reset : {false, true}) {
        events.clear();
        sock.Open();
        QCoreApplication::processEvents(); // the connect is under way: a second Open changes nothing
        sock.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return sock.Active(); }, 5000));
        QTcpSocket* peer = accept();
        ASSERT_TRUE(peer);
        EXPECT_FALSE(server.hasPendingConnections() || server.waitForNewConnection(100));
        const linger abort{1, 0};
        if (reset) {
            ASSERT_EQ(::setsockopt(peer->socketDescriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
        }
        const int client = clientEnd(*peer);
        peer->close();
        if (reset) {
            ASSERT_TRUE(arrived(client, 0)); // the reset
            sock.SendText("x");
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sock.Active(); }, 5000));
        const std::vector<std::string> expected =
            reset ? std::vector<std::string>{"connect", "error 1 " + std::to_string(ECONNRESET), "disconnect"}
                  : std::vector<std::string>{"connect", "disconnect"};
        EXPECT_EQ(events, expected);
    }
}

TEST_F(ClientSocketTest, ARefusedConnectIsAConnectErrorReportedToTheOwnerUnlessHandled)
{
    const quint16 port = server.serverPort();
    server.close();
    sock.Port = port;
    sock.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events[0], "error 3 " + std::to_string(ECONNREFUSED));
    EXPECT_FALSE(sock.Active());
    EXPECT_TRUE(reported.empty());

    handleErrors = false;
    events.clear();
    sock.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(reported[0].startsWith("Socket error " + QString::number(ECONNREFUSED))) << reported[0].toStdString();
    EXPECT_TRUE(messages.empty()); // the socket opens no message box of its own
}

// A message box in a handler spins the event loop: the socket's next event waits until
// the handler has returned, and what came meanwhile is then read in order.
TEST_F(ClientSocketTest, AHandlerThatSpinsTheEventLoopGetsNoOtherEventOfItsSocketUntilItReturns)
{
    QTcpSocket* peer = connectAndAccept();
    ASSERT_TRUE(peer);
    const int client = clientEnd(*peer);
    int running = 0;
    QByteArray got;
    sock.OnRead = [&] {
        events.push_back("read in " + std::to_string(running++));
        got += sock.ReceiveText();
        if (got == "A") {
            for (const int unread : {1, 2}) {
                peer->write(unread == 1 ? "B" : "C");
                peer->flush();
                EXPECT_TRUE(queued(client, unread));
                QTest::qWait(50);
            }
        } else if (got == "ABC") {
            // The module resets while this handler waits; a send from a tick meanwhile
            // fails, and its error comes once the handler is done.
            const linger abort{1, 0};
            ::setsockopt(peer->socketDescriptor(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            peer->close();
            EXPECT_TRUE(arrived(client));
            sock.SendText("x");
            QTest::qWait(50);
        }
        --running;
    };
    sock.OnError = [&](SocketErrorEvent kind, int& code) {
        events.push_back("error " + std::to_string(static_cast<int>(kind)) + " in " + std::to_string(running));
        code = 0;
    };
    events.clear();
    peer->write("A");
    peer->flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sock.Active(); }, 5000));
    EXPECT_EQ(got, "ABC");
    const std::vector<std::string> expected{"read in 0", "read in 0", "error 1 in 0", "disconnect"};
    EXPECT_EQ(events, expected);
}

// Without MSG_NOSIGNAL the second send to a peer that has gone raises SIGPIPE, which
// ends the program.
TEST_F(ClientSocketTest, ASendToAPeerThatHasGoneIsASendErrorNeverASignal)
{
    static volatile std::sig_atomic_t pipes = 0;
    const auto old = std::signal(SIGPIPE, [](int) { pipes = pipes + 1; });
    QTcpSocket* peer = connectAndAccept();
    ASSERT_TRUE(peer);
    const int client = clientEnd(*peer);
    peer->close(); // in order; the client's next bytes are answered with a reset
    ASSERT_TRUE(arrived(client));
    sock.SendText("x");
    ASSERT_TRUE(arrived(client, POLLERR)); // the reset that answers it
    sock.SendText("y");
    std::signal(SIGPIPE, old);
    EXPECT_EQ(pipes, 0);
    const std::vector<std::string> expected{"connect", "error 1 " + std::to_string(EPIPE), "disconnect"};
    EXPECT_EQ(events, expected);
}

// fe80::1%eth0: the zone picks the interface, by name or by number; an address
// without a zone needs none.
TEST_F(ClientSocketTest, ALinkLocalAddressConnectsThroughTheInterfaceOfItsZone)
{
    QHostAddress local;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (local.isNull() && e.ip().isLinkLocal() && e.ip().protocol() == QAbstractSocket::IPv6Protocol &&
                !e.ip().scopeId().isEmpty())
                local = e.ip();
    if (local.isNull())
        GTEST_SKIP() << "this machine has no IPv6 link-local address to listen on";
    server.close();
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv6));
    sock.Port = server.serverPort();
    const QString zone = local.scopeId();
    const QString number = QString::number(QNetworkInterface::interfaceIndexFromName(zone));
    for (const QString& address : {local.toString(), local.toString().replace("%" + zone, "%" + number), QString("::1")}) {
        events.clear();
        sock.Address = address;
        QTcpSocket* peer = connectAndAccept();
        ASSERT_TRUE(peer) << address.toStdString();
        EXPECT_EQ(events, std::vector<std::string>{"connect"});
        sock.Close();
    }
}

// A name for two addresses, the first of which drops the connect (a full queue, as
// behind a firewall) or refuses it: the second is tried after the wait set, or at once,
// and wins; the first try is closed.
TEST_F(ClientSocketTest, AnAddressThatNeverAnswersOrRefusesGivesWayToTheNextAndIsClosed)
{
    testsupport::FullListener stuck(INADDR_LOOPBACK + 1, server.serverPort()); // 127.0.0.2, the same port
    ASSERT_TRUE(stuck.full()) << "a connect to a full listener does not stay under way here";
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"127.0.0.2", std::chrono::milliseconds(100)}, {"127.0.0.3", std::chrono::hours(1)}};
    for (const auto& [first, wait] : cases) {
        platform::setHostLookup([first](const QString& name, QObject*, auto done) {
            EXPECT_EQ(name, "module.example");
            done({QHostAddress(first), QHostAddress("127.0.0.1")});
        });
        events.clear();
        const long before = testsupport::openDescriptors();
        sock.Address = "module.example";
        sock.NextAddressAfter = wait;
        sock.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 10000)) << first;
        QTcpSocket* peer = accept();
        ASSERT_TRUE(peer);
        EXPECT_EQ(events, std::vector<std::string>{"connect"});
        QCoreApplication::processEvents();
        EXPECT_EQ(testsupport::openDescriptors(), before + 2) << first; // the connection's two ends, no try left behind
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(sock.findChildren<QSocketNotifier*>().size(), 2) << first; // the connection's own two
        sock.Close();
        delete peer;
    }
}
