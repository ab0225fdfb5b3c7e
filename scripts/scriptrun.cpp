/*
 * Runs a loaded script over the open link line by line, going back to the first line until STOP, a
 * failed line or the caller's hurry flag ends it. ExecuteScript loads the file, raises the timer
 * resolution, seeds std::rand and drives a ScriptRun, whose loop handles SDC, SLEEP, STOP and
 * CLEAR itself and passes every other line to deviceStep. deviceStep fills in random numbers,
 * sends the line, and reads and checks the answer when the script expects one. Each line leaves
 * one message, which loop hands to the log. The counts feed the two statistics lines written at
 * the end.
 */
#include "scriptrun.h"

#include "script.h"

#include "devices/rs232.h"
#include "platform/clocalescope.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "link/gpibexchange.h"
#include "link/rs232exchange.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace scripts {
namespace {

constexpr const char* LineEnd = "\r\n";
// A long pause is slept in slices, so that a window waiting for the run is not held.
constexpr std::uint32_t PauseSliceMs = 100;

bool hasLineEnd(const std::string& s)
{
    return s.find(LineEnd) != std::string::npos;
}

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Counts of a run. Kept wider than the 32 bits the window shows, so a run of many
// nights cannot overflow them.
struct Counters {
    std::int64_t commands = 0;
    std::int64_t bytesSent = 0;
    std::int64_t answers = 0;
    std::int64_t bytesReceived = 0;
};

class ScriptRun {
public:
    // Holds references only, so the settings, link, log and hurry flag must outlive the run.
    ScriptRun(const RunSettings& settings, links::Link& link, LogSink& log, const std::atomic<bool>& hurry)
        : settings_(settings), link_(link), log_(log), hurry_(hurry)
    {
    }

    void loop();
    const Counters& counters() const { return counters_; }

private:
    // false: the line failed and the run ends.
    bool deviceStep(const std::string& command, const std::string& expected);
    void sleepStep(int index, const std::string& command);
    // false: told to finish (the window closes, the port is wanted), so nothing more
    // goes out.
    bool pause(std::int64_t ms);
    void show(std::string text)
    {
        LogMessage = std::move(text);
        log_.UpdateLog(LogMessage);
    }

    const RunSettings& settings_;
    links::Link& link_;
    LogSink& log_;
    const std::atomic<bool>& hurry_;
    Counters counters_;
    // The one line handed to the window next; empty shows nothing.
    std::string LogMessage;
};

// Sleeps in slices of at most PauseSliceMs and checks hurry before each one, so 250 ms sleeps 100,
// 100 and 50. Once hurry is set the result is false, even for a wait of zero.
bool ScriptRun::pause(std::int64_t ms)
{
    // A negative time waits nothing.
    while (ms > 0 && !hurry_.load()) {
        const auto slice = static_cast<std::uint32_t>(std::min<std::int64_t>(ms, PauseSliceMs));
        platform::Sleep(slice);
        ms -= slice;
    }
    return !hurry_.load();
}

void ScriptRun::loop()
{
    int index = 0;
    while (!StopScript.load()) {
        // The command delay comes before every line, SLEEP and STOP included; a hurry seen here
        // ends the run before anything is sent.
        if (!pause(link_.commandDelay()))
            return;
        const std::string command = ScriptCommands[static_cast<std::size_t>(index)];
        const std::string expected = ScriptAnswers[static_cast<std::size_t>(index)];
        // Only GPIB clears the device and counts it as a command; other links just report the
        // line.
        if (command == "SDC") {
            if (settings_.link == links::LinkKind::Gpib) {
                ++counters_.commands;
                LogMessage = "Selected Device Clear";
                auto exchange = link_.exchange();
                links::GpibClearDevice(exchange.gpibDevice());
            } else {
                LogMessage = "Warning: Ignoring command SDC";
            }
        } else if (command.starts_with("SLEEP")) {
            sleepStep(index, command);
        } else if (command == "STOP") {
            LogMessage = "Stopping Script";
            StopScript = true;
        } else if (command == "CLEAR") {
            LogMessage.clear();
            log_.ClearLog();
        } else if (!deviceStep(command, expected)) {
            // A failed device line returns before the update below, so deviceStep logs its own
            // failure.
            return;
        }
        log_.UpdateLog(LogMessage);
        // After the last line index goes back to 0, so the script repeats.
        if (++index >= ScriptLineCount)
            index = 0;
    }
}

// The answer slot of a SLEEP line holds its time in ms. When the script left it empty, the text
// after SLEEP is parsed once and stored there for later rounds: 'SLEEP 500' stores '500'.
void ScriptRun::sleepStep(int index, const std::string& command)
{
    std::string& answer = ScriptAnswers[static_cast<std::size_t>(index)];
    if (answer.empty() && command.size() > 5)
        answer = SleepArgumentOf(command);
    const int ms = platform::StrToInt(answer);
    LogMessage.clear();
    pause(ms);
}

bool ScriptRun::deviceStep(const std::string& command, const std::string& expected)
{
    const std::string line = SubstituteRand(command, [] { return static_cast<std::int32_t>(std::rand()); });
    const bool rs232 = settings_.link == links::LinkKind::Rs232;
    const bool gpib = settings_.link == links::LinkKind::Gpib;
    // Cut to the link's command limit; only these bytes are sent and counted, and the RS-232 line
    // end is not counted.
    const std::string written = line.substr(0, rs232 ? Rs232CommandLimit : GpibCommandLimit);
    counters_.bytesSent += static_cast<std::int64_t>(written.size());

    bool sent = true;
    std::string answer;
    {
        // The send and the reading of its answer are one exchange.
        auto exchange = link_.exchange();
        if (rs232) {
            const std::string wire = written + LineEnd;
            CRS232* port = exchange.port();
            sent = port && port->WriteEchoed(static_cast<unsigned>(wire.size()), wire.data());
            if (sent && !expected.empty())
                answer = ReadScriptAnswer(*port, settings_.rvx);
        } else if (gpib) {
            sent = links::GpibTalk(exchange.gpibDevice(), written, false);
            if (sent && !expected.empty()) {
                // A hurry in the wait before listening skips the read but still counts an empty
                // answer; the run then ends at the next loop pause.
                if (!pause(link_.commandDelay())) {
                    // Its answer was due but never read: an answer of nothing.
                    LogMessage.clear();
                    ++counters_.answers;
                    return true;
                }
                answer = links::GpibListen(exchange.gpibDevice()).text;
            }
        }
    }
    if (!sent) {
        show(line + " failed.");
        return false;
    }
    if (expected.empty()) {
        LogMessage = line + " sent.";
        if (rs232)
            pause(SentPauseMs);
        ++counters_.commands;
        return true;
    }
    if (rs232)
        pause(link_.commandDelay());
    // The answer is a zero-terminated text from here on.
    answer.resize(strnlen(answer.c_str(), answer.size()));
    // An answer of 'OK', a NUL and 'junk' is therefore checked as 'OK' and counts as 2 bytes
    // received.
    ++counters_.answers;
    counters_.bytesReceived += static_cast<std::int64_t>(answer.size());
    // A passing line counts as an answer and as a command; a failing one counts only as an answer,
    // and it ends the run.
    if (CheckAnswer(answer.c_str(), expected.c_str())) {
        LogMessage = line + " passed: '" + answer + "'";
        ++counters_.commands;
        return true;
    }
    show(line + " failed: '" + answer + "'");
    return false;
}

std::string format(const char* pattern, auto... values)
{
    char text[160];
    // "%.1f" seconds with a point, whatever the user's locale.
    platform::CLocaleScope c;
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

} // namespace

// Returns NotLoaded for a script without lines, Error when the run threw, and Statistics after
// logging the counts.
RunEnd ExecuteScript(const RunSettings& settings, links::Link& link, LogSink& log, const std::atomic<bool>& hurry)
{
    LoadScript(settings.fileName.c_str());
    if (ScriptLineCount == 0)
        return RunEnd::NotLoaded;

    platform::clock().beginPeriod(TimerResolutionMs);
    const std::uint32_t start = platform::timeGetTime();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    ScriptRun run(settings, link, log, hurry);
    try {
        run.loop();
    } catch (...) {
        // A SLEEP time or bound that is no number, or an invalid pattern: the run ends
        // where it stands, without statistics.
        platform::clock().endPeriod(TimerResolutionMs);
        return RunEnd::Error;
    }
    platform::clock().endPeriod(TimerResolutionMs);

    // The difference is taken in 32 bits, so it holds across one wrap of the millisecond counter:
    // a start of 4294967000 and an end of 704 give 1000, shown as 1.0 seconds.
    const double seconds = static_cast<std::uint32_t>(platform::timeGetTime() - start) * 0.001;
    const Counters& c = run.counters();
    log.UpdateLog(format("%" PRId64 " commands (%" PRId64 " bytes) send in %.1f seconds.", c.commands, c.bytesSent,
                         seconds));
    log.UpdateLog(format("%" PRId64 " answers (%" PRId64 " bytes) received.", c.answers, c.bytesReceived));
    return RunEnd::Statistics;
}

// Replaces the first RandMarker pattern. The text after the marker up to ',' is the low bound, the
// text after ',' up to ')' is the high one, and everything from the marker through ')' gives way
// to the number. Bounds 10 and 20 give 10 to 19, and equal bounds give the low bound. Without ')'
// the rest of the line is removed.
std::string SubstituteRand(const std::string& command, const std::function<std::int32_t()>& random)
{
    const std::size_t dollar = command.find(RandMarker);
    if (dollar == std::string::npos)
        return command;
    const std::size_t lowStart = dollar + std::strlen(RandMarker);
    const std::size_t lowEnd = std::min(command.find(',', lowStart), command.size());
    const std::size_t highStart = std::min(lowEnd + 1, command.size());
    const std::size_t close = command.find(')', highStart);
    const std::size_t highEnd = std::min(close, command.size());
    const std::size_t removedEnd = close == std::string::npos ? command.size() : close + 1;

    const std::int64_t high = platform::StrToInt(command.substr(highStart, highEnd - highStart));
    const std::int64_t low = platform::StrToInt(command.substr(lowStart, lowEnd - lowStart));
    const std::int64_t n = high - low;
    // The remainder of a non-negative number is never negative, also for n < 0.
    const std::int64_t value = n == 0 ? low : low + std::int64_t{random()} % n;
    // Bounds 20 and 10 give n = -10; the remainder takes the dividend's sign, so the value lies
    // from 20 to 29.
    return command.substr(0, dollar) + std::to_string(value) + command.substr(removedEnd);
}

// Polls every AnswerPollMs until a CR LF arrives or AnswerPolls empty polls have passed. It
// returns the text before the first CR LF, or everything received when none came.
std::string ReadScriptAnswer(CRS232& port, bool rvx)
{
    std::string answer;
    int polls = 0;
    for (;;) {
        links::PollAnswer(port, answer);
        platform::Sleep(AnswerPollMs);
        if (hasLineEnd(answer) || ++polls >= AnswerPolls)
            break;
    }
    // Modules in RVX mode send an acknowledgement line before the answer.
    if (rvx && polls < RvxAnswerPolls) {
        // Reached only when fewer than RvxAnswerPolls polls came up empty. The acknowledgement is
        // dropped through its CR LF, and polling starts over for the answer.
        answer.erase(0, answer.find(LineEnd) + 2);
        for (polls = 0;;) {
            links::PollAnswer(port, answer);
            platform::Sleep(AnswerPollMs);
            if (hasLineEnd(answer) || ++polls >= RvxAnswerPolls)
                break;
        }
    }
    const std::size_t end = answer.find(LineEnd);
    if (end != std::string::npos)
        answer.resize(end);
    return answer;
}

// Skips white space after the five letters of SLEEP and keeps at most SleepArgumentLimit
// characters: 'SLEEP 250' gives '250'.
std::string SleepArgumentOf(const std::string& command)
{
    std::size_t from = 5;
    while (from < command.size() && isWhiteSpace(command[from]))
        ++from;
    return command.substr(std::min(from, command.size()), SleepArgumentLimit);
}

// Gives 255 when the first 'failed' in the line lies past its start, as in 'X failed.', and 0
// otherwise.
std::uint32_t LogLineColour(const std::string& line)
{
    const std::size_t at = line.find("failed");
    return at != std::string::npos && at > 0 ? 255u : 0u;
}

} // namespace scripts
