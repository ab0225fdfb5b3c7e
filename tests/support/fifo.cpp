#include "fifo.h"

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

Fifo::Fifo(std::string path) : path_(std::move(path))
{
    if (::mkfifo(path_.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path_);
    watcher_ = std::thread([this] { watch(); });
}

Fifo::~Fifo()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

void Fifo::watch()
{
    // Far beyond what an open that does not wait takes, even on a loaded machine.
    std::chrono::milliseconds wait = std::chrono::seconds(20);
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, wait, [this] { return done_; })) {
        // Opening without waiting succeeds only while a reader has the FIFO open; the
        // writer's close then ends the reader's wait with the end of the file.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            released_ = true;
            ::close(fd);
        }
        wait = std::chrono::milliseconds(100);
    }
}

} // namespace testsupport
