#include "CLIRunner.h"

#include <ostream>

#include "CLIParser.h"

namespace duvi::cli::CLIRunner {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

} // namespace

int run(const std::vector<std::string>& arguments, CLIStreams streams) {
    CLICommand command;
    try {
        command = CLIParser::parse(arguments);
    } catch (const CLIParseError& error) {
        streams.err << "Error: " << error.message() << "\n";
        return exitUsage;
    }
    return std::visit(
        Overloaded{
            [&](const HelpCommand&) {
                streams.out << CLIParser::usageText() << "\n";
                return exitSuccess;
            },
            [&](const VersionCommand&) {
                streams.out << "kestrune-disk-cli " << CLIParser::cliVersion << "\n";
                return exitSuccess;
            },
            [&](const auto&) {
                streams.err << "Error: this command is not available in this build.\n";
                return exitFailure;
            },
        },
        command);
}

} // namespace duvi::cli::CLIRunner
