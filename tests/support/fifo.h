#pragma once
// A FIFO in a test's folder, for readers that must never wait on one. Should a reader
// open it and wait after all, a writer comes by after a while to end that wait, so
// the test fails on released() instead of hanging.
#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

class Fifo {
public:
    explicit Fifo(std::string path);
    const std::string& path() const { return path_; }
    // A reader was found waiting on the FIFO and had to be let go.
    bool released() const { return released_; }

private:
    std::string path_;
    std::atomic<bool> released_{false};
    std::jthread watcher_; // last: stopped and joined before the members it uses go
};

} // namespace testsupport
