/*
 * Runs one flashing session from the command line. The arguments are read first, and only a valid,
 * non-help set goes on to open the HEX file and then the port; each failure ends with its own exit
 * code. Both open handles go to runUpdate together, so the file is closed here only when the port
 * fails to open.
 */
#include "burnport.h"

#include "options.h"
#include "protocol.h"
#include "serialio.h"

#include "platform/files.h"

#include <cstdio>

namespace burnport {

int runBurnport(const std::vector<std::string>& args, Console& console)
{
    ArgumentResult parsed = readArguments(args);
    if (parsed.outcome == ArgumentOutcome::Invalid) {
        console.print(parsed.message);
        return ExitBadArgument;
    }
    if (parsed.outcome == ArgumentOutcome::Help) {
        console.print(HelpText);
        return ExitDone;
    }
    FlasherOptions options = parsed.options;
    FastMode = parsed.fastMode;
    MinCount = BurstPollBudget;

    console.setTitle("Burnport: (" + options.hexFile + ")");
    // Only a regular file opens here, so a FIFO or device name fails at once instead of blocking.
    std::FILE* hex = platform::openRegularFile(options.hexFile);
    if (!hex) {
        console.writeLine("Error: could not open HEX-File!\n");
        console.waitForEnter();
        return ExitNoHexFile;
    }
    Handle port = openPort(options.portName);
    if (port == InvalidHandle) {
        std::fclose(hex);
        console.writeLine("Error: could not set up and open com port!\n");
        console.writeLine("Maybe the port is already in use?\n");
        console.waitForEnter();
        return ExitNoPort;
    }
    return runUpdate(hex, port, options, console);
}

} // namespace burnport
