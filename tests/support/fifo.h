#pragma once
// A FIFO in a test's folder, for readers that must never wait on one. Should a reader
// open it and wait after all, a writer comes by after a while to end that wait, so
// the test fails on released() instead of hanging.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class Fifo {
public:
    explicit Fifo(std::string path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::string& path() const { return path_; }
    // A reader was found waiting on the FIFO and had to be let go.
    bool released() const { return released_; }

private:
    void watch();

    std::string path_;
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watcher_;
};

} // namespace testsupport
