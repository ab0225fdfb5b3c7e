#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string currentDirectory()
{
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        return {};
    return buf;
}

bool isReadOnly(const std::string& path)
{
    struct stat st {};
    // Writing a FIFO or a device would wait for a reader or never end.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), W_OK) != 0)
        return true;
    // A file nobody may write is read-only even for root, like the attribute it stands for.
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::FILE* openRegularFile(const std::string& path)
{
    // Without O_NONBLOCK the open of a FIFO waits for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes)
{
    std::FILE* file = openRegularFile(path);
    if (!file)
        return std::nullopt;
    std::string text;
    char buf[8192];
    while (text.size() < maxBytes) {
        const std::size_t n = std::fread(buf, 1, std::min(sizeof buf, maxBytes - text.size()), file);
        if (n == 0)
            break;
        text.append(buf, n);
    }
    std::fclose(file);
    return text;
}

void keepStandardStreamsOpen()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // Every lower descriptor is open, so this one is the lowest free and the open takes it.
        [[maybe_unused]] const int null = ::open("/dev/null", O_RDWR);
    }
}

} // namespace platform
