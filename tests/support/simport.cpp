/*
 * Provides test helpers: a temporary folder removed with its contents, a guard that restores an
 * environment variable, a simulated serial module reached through a map file, and small file and
 * descriptor helpers. SimPort combines them: it names the map file inside its own folder, points
 * the variable at it, then starts the module and registers its COM name there.
 */
#include "simport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace testsupport {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "voltdesk-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl names the created folder afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner permissions are added back first so remove_all can enter folders a test locked; errors
    // are ignored so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name) : name_(name)
{
    // had_ decides whether the destructor sets the old value back or unsets the variable.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name)
{
    set(value);
}

void ScopedEnv::set(const std::string& value)
{
    ::setenv(name_.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset()
{
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

SimPort::SimPort(int comNumber) : com_(comNumber)
{
    mapFile_ = dir_.file("serialcomm");
    // The variable is set before the module starts and registers, so the process reads this map
    // file.
    env_ = std::make_unique<ScopedEnv>("VOLTDESK_SERIALCOMM", mapFile_);
    module_ = std::make_unique<sim::SerialModule>(commands_);
    if (!module_->start())
        throw std::runtime_error("cannot open a pseudo-terminal");
    module_->registerAs(mapFile_, "COM" + std::to_string(comNumber));
}

void SimPort::settle()
{
    module_->settle(false);
}

SimPort::~SimPort()
{
    module_->stop();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

long openDescriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
}

std::string makeFifo(const std::string& path)
{
    if (::mkfifo(path.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo " + path);
    return path;
}

} // namespace testsupport
