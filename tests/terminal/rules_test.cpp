#include "terminal/rules.h"

#include "platform/files.h"
#include "tests/support/simport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace terminal;
using testsupport::readFile;
using testsupport::writeFile;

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
    // Nowhere to put the new text at all.
    EXPECT_FALSE(WriteHistoryFile(QString::fromStdString(dir.file("gone/history.txt")), {"A"}));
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
