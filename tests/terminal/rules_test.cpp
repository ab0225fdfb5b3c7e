#include "terminal/rules.h"

#include "platform/files.h"
#include "tests/support/simport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace terminal;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The write in a child process, as nobody when the suite runs as root, so that a
// folder's mode holds; `room` stands in for a full disk. 0: written, 1: not written.
int writeAsOrdinaryUser(const std::string& path, const QStringList& entries, rlim_t room = RLIM_INFINITY)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = room;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        ::_exit(WriteHistoryFile(QString::fromStdString(path), entries) ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Caption, CutsTheLastNumberAndTheCharacterBeforeIt)
{
    EXPECT_EQ(CaptionFromVersion("1.0.20.0"), "Voltdesk v1.0.20");
    EXPECT_EQ(CaptionFromVersion("2.1"), "Voltdesk v2");
    EXPECT_EQ(CaptionFromVersion("1.0.20.0b"), "Voltdesk v1.0.20.0");
    EXPECT_EQ(CaptionFromVersion("1.0.123456"), "Voltdesk v1.0");
    // No version, or nothing but digits: nothing to cut.
    EXPECT_EQ(CaptionFromVersion(""), "Voltdesk v");
    EXPECT_EQ(CaptionFromVersion("5"), "Voltdesk v5");
}

TEST(CommandLine, OptionsTakeTheNextArgumentAndEverythingElseIsIgnored)
{
    struct Case {
        QStringList args;
        bool factory;
        std::optional<QString> ip, port;
    };
    const Case cases[] = {
        {{"v"}, false, {}, {}},
        {{"v", "--ip", "10.0.0.5", "-p", "2000"}, false, "10.0.0.5", "2000"},
        {{"v", "-i", "10.0.0.6", "--port", "23"}, false, "10.0.0.6", "23"},
        {{"v", "--ip"}, false, {}, {}},                         // option as the last argument
        {{"v", "--IP", "1.2.3.4", "--ip=1.2.3.4"}, false, {}, {}}, // capitals, joined value
        {{"v", "x", "mrtq", "y"}, true, {}, {}},
        {{"v", "--ip", "mrtq"}, false, "mrtq", {}},             // a value is not examined
        {{"v", "MRTQ"}, false, {}, {}},
        {{"v", "-p", "1", "-p", "2"}, false, {}, "2"},
    };
    for (const auto& c : cases) {
        auto s = ParseCommandLine(c.args);
        EXPECT_EQ(s.factoryMode, c.factory) << c.args.join(' ').toStdString();
        EXPECT_EQ(s.ipAddress, c.ip) << c.args.join(' ').toStdString();
        EXPECT_EQ(s.tcpPort, c.port) << c.args.join(' ').toStdString();
    }
}

TEST(History, ReadsAllLineEndsStopsAtNulAndWritesCrLf)
{
    EXPECT_EQ(ParseHistory("A\r\n\r\nB\nC\rD"), QStringList({"A", "", "B", "C", "D"}));
    EXPECT_EQ(ParseHistory("A\r\n"), QStringList({"A"}));
    EXPECT_EQ(ParseHistory("\r\n"), QStringList({""}));
    EXPECT_EQ(ParseHistory(""), QStringList());
    EXPECT_EQ(ParseHistory(QByteArray("A\nB\0C\nD", 7)), QStringList({"A", "B"}));
    EXPECT_EQ(ParseHistory("\xE4\xFF\n"), QStringList({QString::fromLatin1("\xE4\xFF")}));
    QByteArray longLine(100000, 'X');
    EXPECT_EQ(ParseHistory(longLine + "\r\nY").size(), 2);

    QStringList entries{"*IDN?", "", QString::fromLatin1("VOLT \xB5")};
    EXPECT_EQ(FormatHistory(entries), QByteArray("*IDN?\r\n\r\nVOLT \xB5\r\n"));
    EXPECT_EQ(ParseHistory(FormatHistory(entries)), entries);
}

TEST(History, OnlyARegularFileIsReadOrWrittenBack)
{
    testsupport::TempDir dir;
    const std::string fifo = testsupport::makeFifo(dir.file("fifo.txt"));
    EXPECT_EQ(ReadHistoryFile(QString::fromStdString(fifo)), std::nullopt);
    EXPECT_TRUE(platform::isReadOnly(fifo)); // so the close writes nothing into it
    // Nor does a write that gets there, and the FIFO stays one.
    EXPECT_FALSE(WriteHistoryFile(QString::fromStdString(fifo), {"A"}));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(History, AWriteThatCannotFinishLeavesTheOldFileByteForByte)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("history.txt");
    std::string old;
    for (int i = 0; i < 4000; ++i)
        old += "VOLT 10\n";
    // A full disk, for root as well: writes past the limit fail with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // 4,000 commands that no longer fit in 32 KiB with CR LF, written past the buffer;
    // and a short list that fails only once the buffer goes to disk.
    const std::pair<rlim_t, QStringList> cases[] = {{32768, QStringList(4000, "VOLT 10")}, {8, {"*IDN?", "VOLT 1"}}};
    for (const auto& [room, entries] : cases) {
        writeFile(path, old);
        const rlimit full{room, unlimited.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
        const bool written = WriteHistoryFile(QString::fromStdString(path), entries);
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        EXPECT_FALSE(written) << room;
        EXPECT_EQ(readFile(path).size(), 32000u) << room; // a cut file reads as a short message
        EXPECT_TRUE(readFile(path) == old) << room;
    }
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"history.txt"}); // no unfinished copy
    // Nowhere to put the new text at all.
    EXPECT_FALSE(WriteHistoryFile(QString::fromStdString(dir.file("gone/history.txt")), {"A"}));
}

TEST(History, WhereNoNewFileCanBeMadeOrGivenAwayTheFileIsWrittenOverWholeOrLeftAsItWas)
{
    testsupport::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string folder = dir.file("shared");
    const std::string path = folder + "/history.txt";
    std::filesystem::create_directory(folder);
    writeFile(path, "*IDN?\r\n");
    std::filesystem::permissions(path, std::filesystem::perms(0666));
    std::filesystem::permissions(folder, std::filesystem::perms(0555));

    const std::pair<QStringList, std::string> steps[] = {
        {{"*IDN?", "VOLT 1"}, "*IDN?\r\nVOLT 1\r\n"}, // longer
        {{"OUTP ON"}, "OUTP ON\r\n"},                // shorter: nothing of the old text stays
    };
    for (const auto& [entries, text] : steps) {
        ASSERT_EQ(writeAsOrdinaryUser(path, entries), 0) << "nobody must reach " << folder;
        EXPECT_EQ(readFile(path), text);
    }
    // 36,000 bytes where 32 KiB fit: none of them overwrites the old text.
    EXPECT_EQ(writeAsOrdinaryUser(path, QStringList(4000, "VOLT 10"), 32768), 1);
    EXPECT_TRUE(readFile(path) == "OUTP ON\r\n") << readFile(path).size() << " bytes";
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    EXPECT_EQ(writeAsOrdinaryUser(path, {"A"}), 1);
    EXPECT_EQ(readFile(path), "OUTP ON\r\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"history.txt"});

    // Someone else's file in a folder open to all: a new file could not be handed to
    // its owner, so it is written over and stays theirs.
    const std::string open = dir.file("open");
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms(0777));
    writeFile(open + "/history.txt", "A\r\n");
    std::filesystem::permissions(open + "/history.txt", std::filesystem::perms(0666));
    EXPECT_EQ(writeAsOrdinaryUser(open + "/history.txt", {"B"}), 0);
    EXPECT_EQ(readFile(open + "/history.txt"), "B\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((open + "/history.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(namesIn(open), std::vector<std::string>{"history.txt"});
}

TEST(History, RootWritingAUsersFileThroughALinkKeepsItsOwnerGroupModeAndTheLink)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root may hand a file to another owner";
    testsupport::TempDir dir;
    const std::string folder = dir.file("user");
    const std::string target = folder + "/history.txt";
    std::filesystem::create_directory(folder);
    writeFile(target, "OLD\r\n");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("user/history.txt", dir.file("history.txt"));

    EXPECT_TRUE(WriteHistoryFile(QString::fromStdString(dir.file("history.txt")), {"OUTP ON"}));
    EXPECT_EQ(readFile(target), "OUTP ON\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("history.txt")));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"history.txt"});
}

TEST(ComPortList, StripsComKeepsOrderAndDuplicatesAndStopsAtAnOverlongName)
{
    std::vector<platform::SerialPortEntry> map{
        {"/dev/a", "COM3"}, {"/dev/b", "COM1"}, {"/dev/a", "COM3"}, {"/dev/c", "MODEM"}, {"/dev/d", "COM10"}};
    EXPECT_EQ(ComPortListEntries(map), QStringList({"3", "1", "3", "MODEM", "10"}));
    map.insert(map.begin() + 2, {"/dev/e", "COM" + std::string(300, '9')});
    EXPECT_EQ(ComPortListEntries(map), QStringList({"3", "1"}));
}

TEST(LogFile, NameCarriesDateAndTimeToTheMinute)
{
    EXPECT_EQ(LogFileName(QDateTime(QDate(2014, 3, 25), QTime(14, 7, 59))), "LOG_2014_03_25_14_07.TXT");
    EXPECT_EQ(LogFileName(QDateTime(QDate(2026, 12, 8), QTime(0, 0))), "LOG_2026_12_08_00_00.TXT");
}

TEST(UpperCase, StaysInsideLatin1)
{
    EXPECT_EQ(UpperLatin1(QString::fromLatin1("*idn? volt 1.5e3")), "*IDN? VOLT 1.5E3");
    // Accented letters with Latin-1 capitals go up; the rest stays as it is.
    EXPECT_EQ(UpperLatin1(QString::fromLatin1("\xE0\xE9\xF8\xFE")), QString::fromLatin1("\xC0\xC9\xD8\xDE"));
    EXPECT_EQ(UpperLatin1(QString::fromLatin1("\xB5\xDF\xFF\xF7\xAA")), QString::fromLatin1("\xB5\xDF\xFF\xF7\xAA"));
}
