#include "platform/clientsocket.h"
#include "platform/ui.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
    void TearDown() override { platform::ui::setMessageHandler({}); }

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
            pollfd arrived{client, 0, 0}; // waits in the kernel, not in the event loop
            ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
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
