#include "files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool writeAll(int fd, std::string_view bytes)
{
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Only the part past the old end is reserved: glibc's stand-in for a file system
// without fallocate reads the blocks below it, which a write-only descriptor cannot.
bool reserve(int fd, off_t oldSize, off_t newSize)
{
    if (newSize <= oldSize)
        return true;
    int err;
    while ((err = ::posix_fallocate(fd, oldSize, newSize - oldSize)) == EINTR) {
    }
    if (err == 0)
        return true;
    // The stand-in may have grown the file before it failed.
    [[maybe_unused]] const int cut = ::ftruncate(fd, oldSize);
    return false;
}

// The old bytes are overwritten only once the room for the new ones is taken, so that
// a full disk leaves the file as it was (save on a copy-on-write file system, where an
// overwrite needs room too).
bool writeInPlace(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto size = static_cast<off_t>(bytes.size());
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && reserve(fd, st.st_size, size) && writeAll(fd, bytes)
                    && ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// A new file beside the target that the target's owner could have made; -1 where the
// folder takes no new file or the process may not give it away.
int createTwin(const std::string& target, const struct stat& st, std::string& twin)
{
    twin = target + ".XXXXXX";
    const int fd = ::mkostemp(twin.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A change of owner clears the set-ID bits, so the mode comes after it.
    if (::fchown(fd, st.st_uid, st.st_gid) == 0 && ::fchmod(fd, st.st_mode & 07777) == 0)
        return fd;
    ::close(fd);
    ::unlink(twin.c_str());
    return -1;
}

bool replaceByTwin(int fd, const std::string& twin, const std::string& target, std::string_view bytes)
{
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok && ::rename(twin.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(twin.c_str());
    return ok;
}

} // namespace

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

bool replaceFileContents(const std::string& path, std::string_view bytes)
{
    // A link stays a link: its target is what gets replaced.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return false;
    const std::string target = resolved;
    std::free(resolved);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string twin;
    const int fd = createTwin(target, st, twin);
    // Writing in place keeps the owner where the process may not give a new file away
    // (root in a user's folder keeps its own) and needs no room in the folder.
    if (fd < 0)
        return writeInPlace(target, bytes);
    return replaceByTwin(fd, twin, target, bytes);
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
