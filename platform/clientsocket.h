#pragma once
// A non-blocking TCP client socket with the events the window's handlers expect:
// connect, disconnect, one read event per received block, and errors by kind with
// a code the handler may clear to keep the socket from reporting the error itself.
//
// While a handler of the socket runs (and a message box it opens spins the event
// loop), no further event of the socket enters: what arrives meanwhile is read, and
// an error that happens meanwhile is reported, once the handler has returned.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

enum class SocketErrorEvent { General = 0, Send = 1, Receive = 2, Connect = 3, Disconnect = 4, Accept = 5, Lookup = 6 };

// The lookup of a host name: `done` gets its addresses, none when it failed. The
// default asks the system; a test may put its own in place.
using HostLookup = std::function<void(const QString& name, QObject* context,
                                      std::function<void(const QList<QHostAddress>&)> done)>;
void setHostLookup(HostLookup lookup);

class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    QString Address;
    int Port = 0;
    // A name may stand for several addresses: one that has not taken the connection
    // in this time gets the next tried alongside it; the first to connect wins.
    std::chrono::milliseconds NextAddressAfter{250};
    // True from the connect event until the disconnect event.
    bool Active() const { return active_; }

    // Starts connecting and returns at once; the connect or an error event follows.
    void Open();
    // Ends the connection, or the connect under way; the disconnect event follows at
    // once when the connection was up.
    void Close();
    // All bytes in one send; what the system does not take at once goes out in order as
    // soon as it can. Nothing happens while not connected, nor once an error has
    // closed the connection.
    void SendText(const QByteArray& text);
    // Everything queued now, as one block.
    QByteArray ReceiveText();

    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void()> OnRead;
    // errorCode may be set to 0 to handle the error; otherwise the socket reports it.
    std::function<void(SocketErrorEvent kind, int& errorCode)> OnError;
    // The socket's own report of an error that OnError left standing; the owner shows it.
    std::function<void(const QString& message)> OnUnhandledError;

private:
    enum class State { Closed, LookingUp, Connecting, Connected };

    void begin(const QList<QHostAddress>& addresses);
    void connectNext();
    void onConnectDone(QSocketNotifier* attempt);
    void dropAttempt(QSocketNotifier* attempt, bool closeDescriptor);
    void onReadable();
    void flush();
    void fail(SocketErrorEvent kind, int code);
    void report(SocketErrorEvent kind, int code);
    void release();
    void endConnection();
    bool deliver(std::function<void()> handler);
    void arm();
    void reportHeldError();

    int fd_ = -1;
    State state_ = State::Closed;
    // Counts Open and Close calls; a lookup or start that belongs to an earlier one is dropped.
    unsigned attempt_ = 0;
    QList<QHostAddress> addresses_;          // still to be tried by the connect under way
    std::vector<QSocketNotifier*> attempts_; // connects under way, one per address
    QTimer* nextAddress_;
    int connectError_ = 0;
    QByteArray received_;
    QByteArray unsent_;
    QSocketNotifier* reader_;
    QSocketNotifier* writer_;
    bool active_ = false;
    int handlersRunning_ = 0;
    // An error found while a handler ran, reported once it has returned; dropped when
    // the socket was closed or opened again meanwhile.
    struct HeldError {
        unsigned attempt;
        SocketErrorEvent kind;
        int code;
    };
    std::optional<HeldError> heldError_;
};

} // namespace platform
