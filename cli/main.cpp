// cli/main.cpp
//
// The velkor tool's entry point: parse the command line, run the command,
// and turn every failure into its exit status and one stderr line,
// "identifier: message" for a failed read. Messages carry file names and
// header text as given, which may hold any byte: bytes outside printable
// ASCII are printed as \xNN, as the header reader quotes them, so stderr
// stays one line of ASCII.
// Relies on: cli/arguments.h, cli/extract_command.h, cli/info_printer.h,
// files/output_file.h, cli/read_command.h, describe/describe.h, host/identified_error.h, nitf/error.h,
// nitf/header.h.
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>

#include "cli/arguments.h"
#include "cli/cli_error.h"
#include "cli/extract_command.h"
#include "cli/info_printer.h"
#include "cli/read_command.h"
#include "describe/describe.h"
#include "files/output_file.h"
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

// The description of one file, or {"file", "error"} when it cannot be read:
// one bad file in a list must not hide the others.
nlohmann::ordered_json describeOrError(const std::string& path, bool& failed)
{
    std::string identifier, message;
    try {
        return velkor_embed::describeFile(path, nitf::readNitf(path));
    } catch (const velkor::IdentifiedError& e) {
        identifier = e.identifier, message = e.what();
    } catch (const std::bad_alloc&) {
        identifier = "cli:outOfMemory", message = "not enough memory for the file's headers";
    }
    failed = true;
    return {{"file", path}, {"error", {{"identifier", identifier}, {"message", message}}}};
}

// Exit status 1 when any file failed, after every file was described.
int runInfo(const InfoOptions& o)
{
    bool anyFailed = false;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const std::string& path : o.files) {
        bool failed = false;
        nlohmann::ordered_json record = describeOrError(path, failed);
        anyFailed |= failed;
        if (o.json) {
            records.push_back(std::move(record));
        } else if (failed) {
            const auto& error = record.at("error");
            const std::string message = error.at("message").get<std::string>();
            // With several files the line names which one failed.
            std::cout.flush();
            readFailure(error.at("identifier").get<std::string>(),
                        o.files.size() == 1 ? message : path + ": " + message);
        } else {
            printInfoText(std::cout, record, o.verbose);
        }
    }
    if (o.json) {
        const nlohmann::ordered_json& out = o.files.size() == 1 ? records.at(0) : records;
        // Header text may hold bytes that are not UTF-8; they are replaced,
        // never allowed to stop the listing.
        std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return anyFailed ? kExitReadFailure : kExitSuccess;
}

const char* commandName(const Command& command)
{
    switch (command.which) {
    case Command::Info: return "info";
    case Command::Read: return "read";
    case Command::Extract: return "extract";
    }
    return "read";
}

}  // namespace

int main(int argc, char** argv)
{
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    if (!parsed.command) return parsed.exitStatus;
    const Command& command = *parsed.command;
    try {
        int status = kExitSuccess;
        if (command.which == Command::Info) {
            status = runInfo(command.info);
        } else if (command.which == Command::Extract) {
            velkor_files::syncOutputsOnCommit(command.extract.sync);
            runExtract(command.extract);
        } else {
            velkor_files::syncOutputsOnCommit(command.read.sync);
            runRead(command.read);
        }
        std::cout.flush();
        return std::cout ? status : readFailure("cli:stdout", "standard output could not be written");
    } catch (const UsageError& e) {
        std::cerr << "velkor: " << (e.identifier.empty() ? "" : e.identifier + ": ") << nitf::printableBytes(e.what())
                  << "\nRun 'velkor " << commandName(command) << " --help' for the options.\n";
        return kExitUsage;
    } catch (const velkor::IdentifiedError& e) {  // the tool's, the header reader's and the host's
        return readFailure(e.identifier, e.what());
    } catch (const std::bad_alloc&) {
        return readFailure("cli:outOfMemory", "not enough memory for the read");
    } catch (const std::exception& e) {
        return readFailure("cli:internal", e.what());
    }
}
