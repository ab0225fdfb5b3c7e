#include "fifo.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

Fifo::Fifo(std::string path) : path_(std::move(path))
{
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path_);
    watcher_ = std::jthread([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Far beyond what an open that does not wait takes, even on a loaded machine.
        std::chrono::milliseconds wait = std::chrono::seconds(20);
        for (;;) {
            wake.wait_for(lock, stop, wait, [] { return false; }); // ends early only when stopped
            if (stop.stop_requested())
                return;
            // Opening without waiting succeeds only while a reader has the FIFO open;
            // the writer's close then ends the reader's wait with the end of the file.
            if (const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
                released_ = true;
                ::close(fd);
            }
            wait = std::chrono::milliseconds(100);
        }
    });
}

} // namespace testsupport
