#pragma once

#include <functional>
#include <string>
#include <vector>

// The command line of the host programs, one convention for both: options start with "--"; an
// option with a value takes it as "--name value" or "--name=value"; "--help" or "-h" shows the
// usage text; "--" makes every later argument an operand. A bad command line is reported one way:
// "PROGRAM: error: REASON", a blank line and the usage text on stderr, exit status 2.
namespace orrishost {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// What an option or operand handler does with what it was given: false with the reason in error.
using OptionHandler = std::function<bool(const std::string& value, std::string& error)>;
using OperandHandler =
    std::function<bool(int position, const std::string& operand, std::string& error)>;

struct Option {
    const char* name;  // with its leading "--"
    bool takesValue;
    OptionHandler apply;  // value is empty for an option without one
};

struct CommandLineRules {
    const char* program;
    const char* usage;
    std::vector<Option> options;
    // Every argument that is no option, with its position in argv.
    OperandHandler operand;
    // Runs once every argument is applied: what needs the whole command line to judge.
    std::function<bool(std::string& error)> validate;
};

// Applies argv to the rules' handlers. True when the program goes on; false with exitStatus set when
// it ends here: 0 once "--help" printed the usage text on stdout, 2 once a bad command line was
// reported. Each value is zero-filled after its handler ran, as it may be a key.
bool parseCommandLine(int argc, char** argv, const CommandLineRules& rules, int& exitStatus);

// Reports a bad command line (or an operand that cannot be used) the one way; gives kExitUsage.
int commandLineFailure(const char* program, const std::string& reason, const char* usage);

}  // namespace orrishost
