/*
 * Tests the script loader and the answer checker. LoadScript and LoadScriptFrom fill the global
 * tables ScriptCommands and ScriptAnswers and set ScriptLineCount, and CheckAnswer matches an
 * answer against a Boost regular expression. All tests share those globals, so a test that needs a
 * known starting table loads a good script first. The ScriptFile fixture writes bytes into a fresh
 * temporary folder, loads them, and reads back only the first ScriptLineCount entries, because a
 * load leaves older entries beyond its count in place. StartState checks once, before any test
 * runs, that the tables start empty.
 */
#include "scripts/script.h"
#include "tests/support/simport.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The table as the program starts with it, seen before any test has loaded a file.
struct StartState : testing::Environment {
    // Google Test calls an environment's SetUp before every repeat of the whole run; std::exchange
    // returns the old flag and sets it, so only the first repeat checks.
    void SetUp() override
    {
        if (std::exchange(checked_, true))
            return; // a repeated run starts with what the last one loaded
        EXPECT_EQ(ScriptLineCount, 0);
        EXPECT_FALSE(StopScript.load());
        // Each of the 2000 entries is checked, which matches the line limit that
        // LengthAndCountLimits expects.
        for (int i = 0; i < 2000; ++i) {
            EXPECT_EQ(ScriptCommands[i], "") << i;
            EXPECT_EQ(ScriptAnswers[i], "") << i;
        }
    }
    // The flag outlives each repeat because Google Test keeps the registered environment for the
    // whole program.
    bool checked_ = false;
};
// AddGlobalTestEnvironment takes ownership of the object; binding the result to a namespace-scope
// constant makes the registration happen during static initialisation, before the tests run.
[[maybe_unused]] testing::Environment* const startState = testing::AddGlobalTestEnvironment(new StartState);

using Line = std::pair<std::string, std::string>; // command, expected answer
using Lines = std::vector<Line>;

// Gives each test its own temporary folder, which TearDown removes with everything written into
// it.
class ScriptFile : public testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "voltdesk-script-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
        // data(); a null result means no folder was made.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& bytes, const std::string& name = "test.txt")
    {
        std::string path = (dir_ / name).string();
        // Binary mode keeps CR LF and every other byte as given. The temporary stream is flushed
        // and closed at the end of this statement, before the loader opens the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    // Every load rewrites the same test.txt, truncating what an earlier load left.
    bool load(const std::string& bytes) { return LoadScript(write(bytes).c_str()); }

    static Lines loaded()
    {
        Lines out;
        // Only entries below ScriptLineCount belong to the last load; the rest may be left from
        // older ones.
        for (int i = 0; i < ScriptLineCount; ++i)
            out.emplace_back(ScriptCommands[i], ScriptAnswers[i]);
        return out;
    }

    // "<prefix>0", "<prefix>1", ... one per line, each with the answer "A<i>".
    static std::string numberedLines(int n, const std::string& prefix)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += prefix + std::to_string(i) + "\tA" + std::to_string(i) + "\n";
        return s;
    }

    fs::path dir_;
};

TEST_F(ScriptFile, SplitsLinesIntoCommandAndExpectedAnswer)
{
    std::string everyByte;
    // Bytes 0 to 255 in order, used by the last case below.
    for (int b = 0; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    struct Case {
        const char* what;
        std::string file;
        Lines lines;
    };
    // For the every-byte case: the first line, bytes 0 to 9, is cut at its leading NUL and
    // skipped. The next line starts at 0x0B, and the 0x1A at 0x0B + 15 ends the text, so 15 bytes
    // load with no TAB in them.
    const Case cases[] = {
        {"LF line ends", "*IDN?\tHV.*\nVOLT 100\n:MEAS:VOLT?\t\\d+\n",
         {{"*IDN?", "HV.*"}, {"VOLT 100", ""}, {":MEAS:VOLT?", "\\d+"}}},
        {"CR LF line ends", "*IDN?\tHV.*\r\nVOLT 100\r\n:MEAS:VOLT?\t\\d+\r\n",
         {{"*IDN?", "HV.*"}, {"VOLT 100", ""}, {":MEAS:VOLT?", "\\d+"}}},
        {"a run of TABs", "A\t\t\tB", {{"A", "B"}}},
        {"a later TAB belongs to the answer", "A\tB\tC", {{"A", "B\tC"}}},
        {"TAB first", "\tX", {{"", "X"}}},
        {"TAB last", "A\t\nB\t\t\t\n", {{"A", ""}, {"B", ""}}},
        {"TABs only", "\t\t\n", {{"", ""}}},
        {"blanks are kept", " A \t B \n", {{" A ", " B "}}},
        {"comments only in column 1", "//x\n  //x\n/x\n//\tX\n", {{"  //x", ""}, {"/x", ""}}},
        {"keywords are loaded as written", "SDC \nSDC\nSLEEP 500\nSLEEP\t500\nSTOP\n",
         {{"SDC ", ""}, {"SDC", ""}, {"SLEEP 500", ""}, {"SLEEP", "500"}, {"STOP", ""}}},
        {"empty lines are skipped", "\n\r\nA\n\n\r\n", {{"A", ""}}},
        {"the last line needs no line end", "A\nB\tC", {{"A", ""}, {"B", "C"}}},
        {"a CR not before LF stays", "A\rB\tC\rD\r\n", {{"A\rB", "C\rD"}}},
        {"CR CR LF keeps one CR", "A\r\r\nB\n", {{"A\r", ""}, {"B", ""}}},
        {"a CR at the end of the file stays", "A\tB\r", {{"A", "B\r"}}},
        {"LF CR", "A\n\rB\n", {{"A", ""}, {"\rB", ""}}},
        {"CR-only line ends make one line", "A\tB\rC\tD\r", {{"A", "B\rC\tD\r"}}},
        {"Ctrl-Z ends the text", "A\nB\x1A\tC\nD\n", {{"A", ""}, {"B", ""}}},
        {"Ctrl-Z at a line start", "A\n\x1A" "B\n", {{"A", ""}}},
        {"a NUL ends the command", "A\0B\tC\nD\tE"s, {{"A", ""}, {"D", "E"}}},
        {"a NUL ends the answer", "A\tB\0C\tD\n"s, {{"A", "B"}}},
        {"a line cut to nothing is empty", "\0\tX\nY\n"s, {{"Y", ""}}},
        {"a cut line is not a comment", "/\0/x\n"s, {{"/", ""}}},
        {"8-bit bytes as read", "\xB5" "A\t\xFF\xE4\n", {{"\xB5" "A", "\xFF\xE4"}}},
        // Bytes 0 to 9 hold a NUL and the TAB; 0x0A ends the line; 0x1A ends the text.
        {"every byte value once", everyByte, {{everyByte.substr(0x0B, 0x0F), ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the table, so cases do not depend on each other.
        EXPECT_TRUE(load(c.file));
        EXPECT_EQ(loaded(), c.lines);
    }
}

TEST_F(ScriptFile, FilesWithoutScriptLinesLoadNothing)
{
    // A 256-byte line fails the whole file even though a good line follows, and so does a comment
    // of 256 bytes, "//" plus 254.
    const std::string files[] = {"", "\n", "\r\n\r\n", "//only\n// comments", "\x1A" "A\tB", "\0\0\n\0"s,
                                 std::string(256, 'x') + "\nA\tB\n", "//" + std::string(254, 'x') + "\nA\n"};
    for (const std::string& file : files) {
        SCOPED_TRACE(testing::PrintToString(file.substr(0, 20)));
        // A good script is loaded first, so the check below shows that a failed load sets the
        // count to 0 rather than merely keeping it.
        ASSERT_TRUE(load("A\tB\n"));
        EXPECT_FALSE(load(file));
        EXPECT_EQ(ScriptLineCount, 0);
    }
}

TEST_F(ScriptFile, CannotBeOpened)
{
    // A missing file, a folder, an empty name and a FIFO must each fail to load.
    const std::string names[] = {(dir_ / "missing.txt").string(), dir_.string(), "",
                                 testsupport::makeFifo((dir_ / "fifo.txt").string())};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(load("A\tB\n"));
        EXPECT_FALSE(LoadScript(name.c_str()));
        EXPECT_EQ(ScriptLineCount, 0);
    }
    ASSERT_TRUE(load("A\tB\n"));
    EXPECT_FALSE(LoadScript(nullptr));
    EXPECT_EQ(ScriptLineCount, 0);
}

// Run Script loads the file at every press: a handle left open each time would run out.
TEST_F(ScriptFile, LeavesNoFileOpen)
{
    // Descriptors are counted around a load that succeeds and one that fails, so a handle left
    // open on either path shows.
    const auto before = testsupport::openDescriptors();
    EXPECT_TRUE(load("A\tB\n"));
    EXPECT_FALSE(load("// nothing\n"));
    EXPECT_EQ(testsupport::openDescriptors(), before);
}

TEST_F(ScriptFile, LengthAndCountLimits)
{
    // 255 bytes is the longest line that loads; 256 is one too many.
    const std::string x255(255, 'x'), x256(256, 'x');
    struct Case {
        const char* what;
        std::string file;
        int count;
        std::string lastCommand; // of the lines loaded
    };
    // An overlong line ends the load. Lines before it stay, and the result is true only if there
    // are some: "256 as the third line" keeps 2. A CR that stays counts as a byte, so 255 plus CR
    // is 256 and fails. Comments do not count toward the 2000 lines.
    const Case cases[] = {
        {"255 characters load", x255 + "\nB\n", 2, "B"},
        {"255 without a line end", "A\n" + x255, 2, x255},
        {"255 and CR LF", x255 + "\r\nB\r\n", 2, "B"},
        {"254 and a CR that stays", std::string(254, 'x') + "\r\r\nB\n", 2, "B"},
        {"255 and a CR that stays", x255 + "\r\r\nB\n", 0, ""},
        {"256 as the third line", "A\nB\n" + x256 + "\nC\n", 2, "B"},
        {"256 as the first line", x256 + "\nA\n", 0, ""},
        {"a comment of 256", "A\n//" + std::string(254, '/') + "\nB\n", 1, "A"},
        {"a NUL does not shorten the line", "A\nB\0"s + std::string(254, 'x') + "\nC\n", 1, "A"},
        {"a 1 MB line", std::string(1 << 20, 'x'), 0, ""},
        {"a 1 MB line after three", "A\nB\nC\n" + std::string(1 << 20, 'x') + "\nD\n", 3, "C"},
        {"2000 lines", numberedLines(2000, "L"), 2000, "L1999"},
        {"2001 lines", numberedLines(2001, "L"), 2000, "L1999"},
        {"100,000 lines", numberedLines(100000, "L"), 2000, "L1999"},
        {"2000 lines and an overlong one", numberedLines(2000, "L") + x256 + "\n", 2000, "L1999"},
        {"100,000 comments, then a line", numberedLines(100000, "//") + "LAST\n", 1, "LAST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is true exactly when at least one line was loaded.
        EXPECT_EQ(load(c.file), c.count != 0);
        EXPECT_EQ(ScriptLineCount, c.count);
        if (c.count) {
            EXPECT_EQ(ScriptCommands[c.count - 1], c.lastCommand);
        }
    }
    // The split of a full-length line.
    ASSERT_TRUE(load(std::string(100, 'c') + "\t" + std::string(154, 'a')));
    EXPECT_EQ(loaded(), (Lines{{std::string(100, 'c'), std::string(154, 'a')}}));
}

TEST_F(ScriptFile, AnOverlongLineIsNotReadFurther)
{
    for (const std::string& head : {""s, "A\tB\r\n"s}) {
        // LoadScriptFrom reads from an open FILE*, which lets the test ask where reading stopped;
        // the test closes the file itself.
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        std::string huge = head + std::string(1 << 20, 'x') + "\n";
        ASSERT_EQ(std::fwrite(huge.data(), 1, huge.size(), f), huge.size());
        std::rewind(f);
        EXPECT_EQ(LoadScriptFrom(f), !head.empty());
        // The loader reads at most 256 bytes of the overlong line and then stops. With the head
        // "A\tB\r\n", that puts the position at 5 + 256 = 261.
        EXPECT_EQ(std::ftell(f), static_cast<long>(head.size()) + 256);
        std::fclose(f);
    }
}

TEST_F(ScriptFile, AShorterScriptLeavesTheOldEntriesBeyondItsCount)
{
    // Five lines that fill entries 0 to 4, so left-over entries can be seen.
    const std::string five = "C0\tA0\nC1\tA1\nC2\tA2\nC3\tA3\nC4\tA4\n";
    struct Case {
        const char* what;
        std::string file; // or a missing file when empty
        bool result;
        Lines table; // entries 0 to 4 afterwards
        int count;
    };
    const Case cases[] = {
        {"two lines", "N0\nN1\tB1\n", true,
         {{"N0", ""}, {"N1", "B1"}, {"C2", "A2"}, {"C3", "A3"}, {"C4", "A4"}}, 2},
        {"an empty file", "", false, {{"C0", "A0"}, {"C1", "A1"}, {"C2", "A2"}, {"C3", "A3"}, {"C4", "A4"}}, 0},
        {"an overlong first line", std::string(300, 'x'), false,
         {{"C0", "A0"}, {"C1", "A1"}, {"C2", "A2"}, {"C3", "A3"}, {"C4", "A4"}}, 0},
    };
    // A successful shorter load overwrites only its own entries; a failed load sets the count to 0
    // and leaves every entry as it was.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(load(five));
        EXPECT_EQ(load(c.file), c.result);
        EXPECT_EQ(ScriptLineCount, c.count);
        Lines table;
        for (int i = 0; i < 5; ++i)
            table.emplace_back(ScriptCommands[i], ScriptAnswers[i]);
        EXPECT_EQ(table, c.table);
    }
    ASSERT_TRUE(load(five));
    // A file that cannot be opened also keeps the old entries and only clears the count.
    EXPECT_FALSE(LoadScript((dir_ / "missing.txt").c_str()));
    EXPECT_EQ(ScriptLineCount, 0);
    EXPECT_EQ(ScriptCommands[4], "C4");
    EXPECT_EQ(ScriptAnswers[0], "A0");
}

TEST(CheckAnswer, MatchesTheWholeAnswerInPerlSyntax)
{
    struct Case {
        std::string answer;
        const char* expected;
        bool result;
    };
    // The whole answer must match, not just part of it: "ab" fails against "a|b" and "aaa" fails
    // against "a{2}". Perl syntax allows lookahead and the inline (?i) flag.
    const Case cases[] = {
        {"OK", "OK", true},
        {"OK ", "OK", false},
        {"OKAY", "OK", false},
        {"ok", "OK", false},
        {"", ".*", true},
        {"HV 1.20 kV", ".*", true},
        {"A\r\nB", ".*", true},
        {"", "", true},
        {"OK", "", false},
        {"HV 1.20", "HV \\d\\.\\d+", true},
        {"HV 1,20", "HV \\d\\.\\d+", false},
        {"ab", "a|b", false},
        {"b", "a|b", true},
        {"OK", "(?=O)OK", true},
        {"OK", "(?i)ok", true},
        {"A", "\\x41", true},
        {"aaa", "a{2}", false},
        {"a+b", "a\\+b", true},
        {"ON 12", "(ON|OFF) \\d{1,3}", true},
        // The answer ends at its first zero byte.
        {"OK\0junk"s, "OK", true},
        {"OK\0junk"s, "OK.junk", false},
        {"\0OK"s, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer) + " against " + c.expected);
        // c_str() passes a C string, so an answer with a NUL ends there: "OK\0junk" is seen as
        // "OK".
        EXPECT_EQ(CheckAnswer(c.answer.c_str(), c.expected), c.result);
    }
    // The expression is a C string too, so this literal is seen as "OK".
    EXPECT_TRUE(CheckAnswer("OK", "OK\0junk"));
}

TEST(CheckAnswer, RaisesTheLibraryErrorForAnInvalidExpression)
{
    // Each of these fails when the expression is built; the last refers to a group name that was
    // never defined.
    const char* invalid[] = {"(", "OK)", "[", "*", "a{2,1}", "\\", "(?<", "[z-a]", "(?P<n>a)(?P=m)"};
    for (const char* expected : invalid) {
        SCOPED_TRACE(expected);
        EXPECT_THROW(CheckAnswer("OK", expected), boost::regex_error);
    }
    try {
        CheckAnswer("", "(");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) { // callers may catch the standard base
        EXPECT_EQ(dynamic_cast<const boost::regex_error&>(e).code(), boost::regex_constants::error_paren);
    }
}

TEST(CheckAnswer, GivesUpOnTooComplexMatchesSoon)
{
    std::string alternatives, optionals;
    // Groups of 7 bytes until at least 248: 36 groups give 252 bytes, plus "y" gives 253. The
    // optionals give 250 + 1 = 251. Both fit in the 255-byte line limit.
    while (alternatives.size() < 248)
        alternatives += "(x|xx)*";
    while (optionals.size() < 250)
        optionals += "x?";
    struct Case {
        const char* what;
        std::string answer, expected;
        boost::regex_constants::error_type code;
    };
    // The answers never contain the final "c" or "y", so the matcher tries every split until Boost
    // gives up, with a complexity or stack error code.
    const Case cases[] = {
        {"nested repeats", std::string(30, 'a'), "(a|aa)*c", boost::regex_constants::error_complexity},
        {"nested pluses", std::string(255, 'x'), "(x+x+)+y", boost::regex_constants::error_complexity},
        {"a full line of alternatives", std::string(255, 'x'), alternatives + "y",
         boost::regex_constants::error_complexity},
        {"a full line of optionals", std::string(255, 'x'), optionals + "y", boost::regex_constants::error_complexity},
        {"backtracking out of memory", std::string(50000, 'x'), "(x)*y", boost::regex_constants::error_stack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto start = std::chrono::steady_clock::now();
        try {
            CheckAnswer(c.answer.c_str(), c.expected.c_str());
            ADD_FAILURE() << "no error";
        } catch (const boost::regex_error& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        // Well under a second on an idle machine; the margin is for loaded ones.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    // Nothing is kept from a call that gave up.
    EXPECT_TRUE(CheckAnswer("xxy", "(x+x+)+y"));
    EXPECT_FALSE(CheckAnswer("xy", "(x+x+)+y"));
}

// Older builds of the regex library never returned from building this pattern; its
// test program has a short time limit, so such a build fails here at once.
TEST(CheckAnswer, APossessiveRepeatBeforeACommentBuildsAndMatches)
{
    // "k++" takes every k and gives none back, so a following "k" can never match; the empty
    // comment "(?#)" must not get in the way.
    EXPECT_TRUE(CheckAnswer("kk1", "k++(?#)1"));
    EXPECT_FALSE(CheckAnswer("kk1", "k++(?#)k1"));
}

TEST(CheckAnswer, RunsOnSeveralThreadsAtOnce)
{
    struct Case {
        const char* answer;
        const char* expected;
        int result; // 1 match, 0 none, -1 error
    };
    static const Case cases[] = {{"HV 1.20", "HV \\d\\.\\d+", 1}, {"HV 1,20", "HV \\d\\.\\d+", 0},
                                 {"OK", "(", -1}, {"ON 1", "(ON|OFF) \\d", 1}};
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    // Four threads, 400 calls each. The index (t + i) % 4 gives threads different expressions at
    // the same moment, including the one that throws.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 400; ++i) {
                const Case& c = cases[(t + i) % 4];
                int result;
                try {
                    result = CheckAnswer(c.answer, c.expected) ? 1 : 0;
                } catch (const boost::regex_error&) {
                    result = -1;
                }
                // Each thread counts into its own element, so no counter is shared between
                // threads.
                wrong[t] += result != c.result;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong, (std::vector<int>{0, 0, 0, 0}));
}

} // namespace
