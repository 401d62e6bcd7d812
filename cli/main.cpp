// cli/main.cpp
//
// The velkor tool's entry point: parse the command line, run the command,
// and turn every failure into its exit status and one stderr line,
// "identifier: message" for a failed read. Messages carry file names and
// header text as given, which may hold any byte: bytes outside printable
// ASCII are printed as \xNN, as the header reader quotes them, so stderr
// stays one line of ASCII.
#include <iostream>

#include <new>
#include <optional>
#include "host/error_identifiers.h"

#include "cli/arguments.h"
#include "cli/cli_error.h"
#include "cli/extract_command.h"
#include "cli/info_printer.h"
#include "cli/read_command.h"
#include "describe/describe.h"
#include "describe/record_json.h"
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

// The headers of one file, or the error that stopped them: one bad file
// in a list must not hide the others.
struct HeadersOrError {
    std::optional<nitf::NitfFile> file;
    std::string identifier, message;
};

HeadersOrError readHeaders(const std::string& path)
{
    HeadersOrError out;
    try {
        out.file = nitf::readNitf(path);
    } catch (const velkor::IdentifiedError& e) {
        out.identifier = e.identifier, out.message = e.what();
    } catch (const std::bad_alloc&) {
        out.identifier = error_id::cliOutOfMemory, out.message = "not enough memory for the file's headers";
    }
    return out;
}

// {"file", "error": {"identifier", "message"}} of a file that failed.
void printErrorJson(const std::string& path, const HeadersOrError& failed, int depth)
{
    velkor_embed::RecordBuilder b;
    b.beginObject({});
    b.addText("file", path);
    b.beginObject("error");
    b.addText("identifier", failed.identifier);
    b.addText("message", failed.message);
    b.end();
    b.end();
    velkor_embed::writeJson(std::cout, b.finish().root(), 2, depth);
}

// Exit status 1 when any file failed, after every file was described. Each
// file is printed as soon as it is read, one segment at a time: the
// description of a file is never held whole.
// One file's record of `info --json`: the k-th element of the array when
// several files are described.
void printJsonEntry(const std::string& path, const HeadersOrError& read, size_t k, bool array)
{
    if (k != 0) std::cout << ",\n";
    if (array) std::cout << "  ";
    if (read.file) velkor_embed::writeDescriptionJson(std::cout, path, *read.file, array ? 1 : 0);
    else printErrorJson(path, read, array ? 1 : 0);
}

// One file's text page, or the line saying why it could not be read (naming
// the file when there are several).
void printTextEntry(const std::string& path, const HeadersOrError& read, size_t files, bool verbose)
{
    if (read.file) return printInfoText(std::cout, path, *read.file, verbose);
    std::cout.flush();
    readFailure(read.identifier, files == 1 ? read.message : path + ": " + read.message);
}

int runInfo(const InfoOptions& o)
{
    bool anyFailed = false;
    // With several files --json prints an array of records.
    const bool array = o.json && o.files.size() != 1;
    if (array) std::cout << (o.files.empty() ? "[" : "[\n");
    for (size_t k = 0; k < o.files.size(); ++k) {
        const std::string& path = o.files[k];
        const HeadersOrError read = readHeaders(path);
        anyFailed |= !read.file;
        if (o.json) printJsonEntry(path, read, k, array);
        else printTextEntry(path, read, o.files.size(), o.verbose);
    }
    if (array) std::cout << (o.files.empty() ? "]" : "\n]");
    if (o.json) std::cout << '\n';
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
        return std::cout ? status : readFailure(error_id::cliStdout, "standard output could not be written");
    } catch (const UsageError& e) {
        std::cerr << "velkor: " << (e.identifier.empty() ? "" : e.identifier + ": ") << nitf::printableBytes(e.what())
                  << "\nRun 'velkor " << commandName(command) << " --help' for the options.\n";
        return kExitUsage;
    } catch (const velkor::IdentifiedError& e) {  // the tool's, the header reader's and the host's
        return readFailure(e.identifier, e.what());
    } catch (const std::bad_alloc&) {
        return readFailure(error_id::cliOutOfMemory, "not enough memory for the read");
    } catch (const std::exception& e) {
        return readFailure(error_id::cliInternal, e.what());
    }
}
