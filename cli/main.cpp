// cli/main.cpp
//
// The velkor tool's entry point: parse the command line, run the command,
// and turn every failure into its exit status and one stderr line,
// "identifier: message" for a failed read. Messages carry file names and
// header text as given, which may hold any byte: bytes outside printable
// ASCII are printed as \xNN, as the header reader quotes them, so stderr
// stays one line of ASCII.
// Relies on: cli/arguments.h, cli/info_printer.h, cli/output_file.h,
// cli/read_command.h, embed/describe.h, host/identified_error.h, nitf/error.h,
// nitf/header.h.
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "cli/cli_error.h"
#include "cli/info_printer.h"
#include "cli/output_file.h"
#include "cli/read_command.h"
#include "embed/describe.h"
#include "host/identified_error.h"
#include "nitf/error.h"
#include "nitf/header.h"

namespace {

using namespace velkor_cli;

int readFailure(const std::string& identifier, const std::string& message)
{
    std::cerr << nitf::printableBytes(identifier) << ": " << nitf::printableBytes(message) << '\n';
    return kExitReadFailure;
}

void runInfo(const InfoOptions& o)
{
    const nlohmann::ordered_json record = velkor_embed::describeFile(o.file, nitf::readNitf(o.file));
    if (o.json) {
        // Header text may hold bytes that are not UTF-8; they are replaced,
        // never allowed to stop the listing.
        std::cout << record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else {
        printInfoText(std::cout, record);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.command) return parsed.exitStatus;
    const Command& command = *parsed.command;
    try {
        if (command.which == Command::Info) runInfo(command.info);
        else {
            syncOutputsOnCommit(command.read.sync);
            runRead(command.read);
        }
        std::cout.flush();
        return std::cout ? kExitSuccess : readFailure("cli:stdout", "standard output could not be written");
    } catch (const UsageError& e) {
        std::cerr << "velkor: " << nitf::printableBytes(e.what()) << "\nRun 'velkor "
                  << (command.which == Command::Info ? "info" : "read") << " --help' for the options.\n";
        return kExitUsage;
    } catch (const velkor::IdentifiedError& e) {  // the tool's, the header reader's and the host's
        return readFailure(e.identifier, e.what());
    } catch (const std::bad_alloc&) {
        return readFailure("cli:outOfMemory", "not enough memory for the read");
    } catch (const std::exception& e) {
        return readFailure("cli:internal", e.what());
    }
}
