#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The process's current directory ("" when it cannot be read).
std::string currentDirectory();
// A file counts as read-only when it does not exist, is no regular file, the process
// may not write it, or its mode gives nobody write access.
bool isReadOnly(const std::string& path);

// Opens a regular file for reading; nullptr for anything else (a FIFO, a device, a
// folder) and for a file that cannot be opened. The open itself never waits.
std::FILE* openRegularFile(const std::string& path);
// At most maxBytes of a regular file; nullopt where openRegularFile gives nothing.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);
// Gives an existing regular file (or a link's target) the new bytes: all of them or,
// on a full disk, none. The file keeps its owner, group and mode, and is written also
// where its folder takes no new file.
bool replaceFileContents(const std::string& path, std::string_view bytes);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file,
// port or socket the program opens later becomes its standard input or output.
void keepStandardStreamsOpen();

} // namespace platform
